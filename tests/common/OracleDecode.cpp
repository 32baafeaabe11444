/*
 * Runs sox or ffmpeg as a child process and turns what it writes to standard output into raw
 * bytes, interleaved floats or one vector per channel. Each step rests on the one before:
 * oracleDecodeChannels splits what oracleDecode returns, and that reinterprets the bytes from
 * oracleConvert, which builds the command line and runs it. A failed run is reported once, in
 * oracleConvert, and travels up as an empty result, so the later steps have to cope with zero
 * samples.
 */
#include "OracleDecode.h"

#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace ZarvoTest {

// The tools write little-endian samples, copied as they stand.
static_assert(std::endian::native == std::endian::little);

namespace {

QString toolName(OracleTool tool)
{
    return tool == OracleTool::Sox ? QStringLiteral("sox") : QStringLiteral("ffmpeg");
}

// Both tools apply options to the file named next, so s.format stands before the input and
// outputFormat before the final "-", which is standard output. sox takes its effects after the
// output. outputOptions and effects have no influence on an ffmpeg run.
QStringList arguments(const OracleSource &s, const QStringList &outputFormat)
{
    const QString input = s.path.isEmpty() ? QStringLiteral("-") : s.path;
    // -D turns dithering off: the noise it adds would make exact comparison of samples impossible.
    if (s.tool == OracleTool::Sox)
        return QStringList{QStringLiteral("-D"), QStringLiteral("-V1")} + s.format + QStringList{input} +
               s.outputOptions + QStringList{QStringLiteral("-t"), QStringLiteral("raw")} + outputFormat +
               QStringList{QStringLiteral("-")} + s.effects;
    return QStringList{QStringLiteral("-v"), QStringLiteral("error")} + s.format +
           QStringList{QStringLiteral("-i"), s.path.isEmpty() ? QStringLiteral("pipe:0") : s.path} + outputFormat +
           QStringList{QStringLiteral("-")};
}

} // namespace

OracleSource oracleFile(OracleTool tool, const QString &path, const QStringList &format)
{
    OracleSource s;
    s.tool = tool;
    s.path = path;
    s.format = format;
    return s;
}

// The tool stays at its default, sox, and the empty path is what makes arguments() name standard
// input.
OracleSource oracleBytes(const QByteArray &bytes, const QStringList &format)
{
    OracleSource s;
    s.bytes = bytes;
    s.format = format;
    return s;
}

QByteArray oracleConvert(const OracleSource &source, const QStringList &outputFormat, qint64 expectedBytes)
{
    const QString program = toolName(source.tool);
    const QStringList args = arguments(source, outputFormat);
    const ProcessResult r = run(program, args, source.bytes);
    const std::string command = (program + QLatin1Char(' ') + args.join(QLatin1Char(' '))).toStdString();
    if (r.exitCode != 0) {
        ADD_FAILURE() << command << " failed (exit " << r.exitCode << "): " << r.err.toStdString();
        return {};
    }
    // An exit code of 0 does not prove a full answer, so the length is checked apart from it.
    if (expectedBytes >= 0 && r.out.size() != expectedBytes) {
        ADD_FAILURE() << command << " answered " << r.out.size() << " bytes where " << expectedBytes
                      << " were expected";
        return {};
    }
    return r.out;
}

std::vector<float> oracleDecode(const OracleSource &source, qint64 expectedSamples, int bits)
{
    const int bytes = bits / 8;
    const QStringList format =
        source.tool == OracleTool::Sox
            ? QStringList{QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
                          QString::number(bits), QStringLiteral("-L")}
            : QStringList{QStringLiteral("-f"), bits == 64 ? QStringLiteral("f64le") : QStringLiteral("f32le")};
    // 100 samples at 64 bits must give 800 bytes, at 32 bits 400. bits has to be 32 or 64, to
    // match the float and double copied below.
    const QByteArray raw = oracleConvert(source, format, expectedSamples < 0 ? -1 : expectedSamples * bytes);
    // With no expected length, a partial sample at the end is dropped: 10 bytes at 32 bits make 2
    // floats.
    std::vector<float> out(size_t(raw.size() / bytes));
    if (out.empty())
        return out;   // memcpy must not see the null data of an empty vector
    if (bits == 64) {
        std::vector<double> exact(out.size());
        std::memcpy(exact.data(), raw.constData(), exact.size() * sizeof(double));
        out.assign(exact.begin(), exact.end());
    } else {
        std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    }
    return out;
}

std::vector<std::vector<float>> oracleDecodeChannels(const OracleSource &source, size_t channels,
                                                     qint64 expectedFrames)
{
    const std::vector<float> all =
        oracleDecode(source, expectedFrames < 0 ? -1 : expectedFrames * qint64(channels));
    std::vector<std::vector<float>> out(channels);
    // Returns before the modulo and the division below, which zero channels would break.
    if (channels == 0)
        return out;
    // The failure does not stop the split: 7 samples in 2 channels give 3 frames each, and the
    // last sample is left out.
    if (all.size() % channels)
        ADD_FAILURE() << all.size() << " samples do not make whole frames of " << channels << " channels";
    const size_t frames = all.size() / channels;
    // With 2 channels, frame 3 of channel 1 is all[3 * 2 + 1], the eighth sample.
    for (size_t c = 0; c < channels; ++c) {
        out[c].resize(frames);
        for (size_t f = 0; f < frames; ++f)
            out[c][f] = all[f * channels + c];
    }
    return out;
}

} // namespace ZarvoTest
