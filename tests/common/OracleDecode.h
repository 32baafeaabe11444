// Samples as sox or ffmpeg decode them: the one way tests ask an independent decoder.
//
// Every run fails the test (non-fatally) naming the command, its exit code and what the
// tool printed, and answers nothing, when the tool fails or answers another length than
// the one expected; callers assert on the length they need. Call ZARVO_REQUIRE_TOOL first.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace ZarvoTest {

enum class OracleTool { Sox, FFmpeg };

// What the tool reads, and how.
struct OracleSource {
    OracleTool tool = OracleTool::Sox;
    // The file to read; empty: `bytes` go to the tool's standard input.
    QString path;
    QByteArray bytes;
    // How to read headerless samples, in the tool's own options, placed before the input
    // (sox: "-t raw -e signed-integer -b 16 -L -r 8000 -c 1"; ffmpeg: "-f s16le ...").
    QStringList format;
    // sox only: output options besides the sample encoding ("-r 48000"), and the effects
    // after the output ("rate -v").
    QStringList outputOptions;
    QStringList effects;
};

// A file the tool reads: by its header, or as `format` describes its headerless samples.
OracleSource oracleFile(OracleTool tool, const QString &path, const QStringList &format = {});
// Headerless samples on sox's standard input, as `format` describes them.
OracleSource oracleBytes(const QByteArray &bytes, const QStringList &format);

// The headerless samples the tool writes in `outputFormat` (sox: "-e signed-integer -b 16
// -L"; ffmpeg: "-f s16le"); sox never dithers. `expectedBytes` < 0: any length.
QByteArray oracleConvert(const OracleSource &source, const QStringList &outputFormat, qint64 expectedBytes = -1);

// The samples as floats, interleaved. `bits` 64 decodes through doubles, rounded once to
// float: sox's 32-bit float output loses precision on values of more than 24 significant
// bits, its 64-bit output does not. `expectedSamples` counts every channel's samples.
std::vector<float> oracleDecode(const OracleSource &source, qint64 expectedSamples = -1, int bits = 32);

// The same, one vector per channel ([channel][frame]).
std::vector<std::vector<float>> oracleDecodeChannels(const OracleSource &source, size_t channels,
                                                     qint64 expectedFrames = -1);

} // namespace ZarvoTest
