// The WAVE, Wave64 and CAF parsers: files made by independent tools open with the fields
// those tools report and render the samples they decode; hand-built files check the
// labels, metadata and every damaged-header outcome.
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLChannelsList.h"
#include "VLConverter.h"
#include "VLEditList.h"
#include "OracleDecode.h"
#include "ByteFields.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// --- Little builders for hand-made containers ---------------------------------------------

using ZarvoTest::be32;
using ZarvoTest::be64;
using ZarvoTest::le16;
using ZarvoTest::le32;
using ZarvoTest::le64;
// The double's bits are copied into an integer so that be64 alone sets the byte order. memcpy
// keeps the exact bit pattern, including that of a NaN, where a numeric cast would round the
// value.
QByteArray beDouble(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return be64(bits);
}
// Carries the float's bits unchanged into be32, for the CAF and 'anal' fields. A cast to an
// integer would turn 59.75 into 59.
QByteArray beFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return be32(bits);
}
// The little-endian twin of beFloat, for the tempo that ends the 'acid' chunk.
QByteArray leFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return le32(bits);
}

// A RIFF chunk with its pad byte.
QByteArray riffChunk(const char *id, const QByteArray &body)
{
    // The id is cut to exactly four characters, so a shorter name must bring its own space, as
    // "fmt " does. The size field holds the body length alone: a body of 3 bytes is stored with
    // size 3 but takes 12 bytes in all, 8 of header, 3 of body and 1 of padding.
    QByteArray c = QByteArray(id, 4) + le32(uint32_t(body.size())) + body;
    if (body.size() & 1)
        c.append('\0');
    return c;
}

// Builds the 16-byte 'fmt ' body. A block align of 0 asks for the natural one, with the depth
// rounded up to whole bytes: 2 channels of 20 bits give 2 * ((20 + 7) / 8) = 6. Zero channels or
// zero depth would derive 0 as well, so cases that damage those fields pass a block align of their
// own and leave just one field wrong.
QByteArray fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t depth, uint16_t blockAlign = 0)
{
    if (blockAlign == 0)
        blockAlign = uint16_t(channels * ((depth + 7) / 8));
    // The byte rate follows the block align, so an unusual sample container still gets a
    // consistent header: 44100 Hz at 3 bytes per frame gives 132300.
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * blockAlign) + le16(blockAlign) + le16(depth);
}

// Wraps finished chunks in the RIFF header. The size counts the four bytes of "WAVE" and the
// chunks but not the first eight bytes of the file. For simpleWave({}) the chunks take 24 + 208 =
// 232 bytes, the field says 236 and the file is 244 bytes long.
QByteArray riffFile(const QByteArray &chunks)
{
    return QByteArray("RIFF") + le32(uint32_t(chunks.size() + 4)) + QByteArray("WAVE") + chunks;
}

// A 16-bit mono 44.1 kHz WAVE file of `frames` frames plus extra chunks.
QByteArray simpleWave(const QByteArray &extra, uint32_t frames = 100)
{
    // Two zero bytes per frame, so the audio is silent and the length alone matters. Tests whose
    // labels lie beyond the default 100 frames pass a larger count so that the positions fall
    // inside the audio.
    QByteArray samples(int(frames * 2), 0);
    return riffFile(riffChunk("fmt ", fmtBody(1, 1, 44100, 16)) + riffChunk("data", samples) + extra);
}

// CAF chunk sizes are 64-bit and big-endian, and unlike riffChunk this adds no pad byte, so the
// next chunk may start at an odd offset.
QByteArray cafChunk(const char *id, const QByteArray &body)
{
    return QByteArray(id, 4) + be64(uint64_t(body.size())) + body;
}

// Builds the 32-byte body of 'desc': the rate as a double, the format id, then five 32-bit fields.
// Frames per packet is fixed at 1, as uncompressed audio has it, so bytesPerPacket is the size of
// one frame: 4 for 16-bit stereo.
QByteArray descBody(double rate, const char *formatID, uint32_t flags, uint32_t bytesPerPacket,
                    uint32_t channels, uint32_t bits)
{
    return beDouble(rate) + QByteArray(formatID, 4) + be32(flags) + be32(bytesPerPacket) + be32(1) +
           be32(channels) + be32(bits);
}

// The CAF header carries no total size, so a cut file shows only in a chunk that runs past the
// end, not in the header as with RIFF.
QByteArray cafFile(const QByteArray &chunks)
{
    return QByteArray("caff") + QByteArray::fromHex("00010000") + chunks;
}

// A 16-bit big-endian mono 44.1 kHz CAF file of `frames` frames plus extra chunks.
QByteArray simpleCAF(const QByteArray &extra, uint32_t frames = 100)
{
    // 'desc' must come first in a CAF file. The extra chunks go before 'data' here, where
    // simpleWave puts them after it. The 'data' body opens with a 4-byte edit count that is not
    // audio, so 100 frames give a chunk size of 204.
    return cafFile(cafChunk("desc", descBody(44100, "lpcm", 0, 2, 1, 16)) + extra +
                   cafChunk("data", be32(0) + QByteArray(int(frames * 2), 0)));
}

// One marker record of 28 bytes: type, frame position as a double, the id of its name in 'strg', 8
// zero bytes for the SMPTE time and a channel. The 'mark' and 'regn' bodies are rows of these, so
// a walk that gets a count wrong lands in the middle of a record.
QByteArray cafMarker(uint32_t type, double position, uint32_t stringID)
{
    return be32(type) + beDouble(position) + be32(stringID) + QByteArray(8, 0) + be32(0);
}

// Builds a string table: a count, one 12-byte id and offset entry per string, then the
// NUL-terminated texts.
QByteArray strgBody(const QList<QPair<uint32_t, QByteArray>> &strings)
{
    QByteArray ids, text;
    for (const auto &s : strings) {
        // The offset is taken before the text is appended and counts from the start of the text
        // area, not of the chunk. For "Hit", "Verse" and "Loop A" the offsets are 0, 4 and 10.
        ids += be32(s.first) + be64(uint64_t(text.size()));
        text += s.second + '\0';
    }
    return be32(uint32_t(strings.size())) + ids + text;
}

// Keeps the model and its error side by side, because both can be set at once: a file opened with
// a warning has a model and a non-empty error.
struct Opened {
    std::shared_ptr<VLAudioFile> file;
    VLError error;
};

// Writes the bytes under the given name and opens them by path, as a caller would. No assertion is
// made here: each test judges the model and the error itself.
Opened openBytes(const QByteArray &bytes, const QString &name)
{
    // The directory is made on the first call and shared by later ones, so a name used twice, such
    // as an.wav, lands on the same path. The earlier file is removed before the new bytes are
    // written.
    static const QString dir = ZarvoTest::makeTempDir(QStringLiteral("parse"));
    const QString path = dir + QLatin1Char('/') + name;
    QFile::remove(path);
    ZarvoTest::writeFile(path, bytes);
    Opened o;
    o.file = VLAudioFile::createWithPath(path, &o.error);
    return o;
}

// Looks for a chunk type among those the parser kept as unrecognised. A model that kept none has a
// null list, which counts as not found.
bool hasUnusedChunk(const VLAudioFile &file, const char *type)
{
    if (!file.unusedChunkList())
        return false;
    // The four characters are packed with the first in the top byte. Each goes through uint8_t
    // first, since a negative char would otherwise extend its sign over the bytes above it.
    for (const auto &c : *file.unusedChunkList())
        if (c->type() == (uint32_t(uint8_t(type[0])) << 24 | uint32_t(uint8_t(type[1])) << 16 |
                          uint32_t(uint8_t(type[2])) << 8 | uint8_t(type[3])))
            return true;
    return false;
}

// The model's samples rendered through its edit list, interleaved.
std::vector<float> render(VLAudioFile &file)
{
    const uint32_t channels = file.numberOfChannels();
    const uint32_t frames = file.frames();
    // The buffer is made for at least one frame, so a file with no audio still gets a real buffer,
    // and setFrames then gives it the true length.
    auto buffer = VLNativeAudioBuffer::createWithChannels(channels, std::max(frames, 1u));
    buffer->setFrames(frames);
    // Reading through the edit list and the file converter means the comparison covers the
    // decoding of the stored samples as well as the header fields that select it.
    file.editList()->fillBuffer(*buffer, {0, frames}, file.fileConverter());
    // Interleaved like the tools' output: in stereo, frame 1 of the right channel is at index 1 *
    // 2 + 1 = 3. The size is computed in size_t, so frames times channels does not wrap at 32
    // bits.
    std::vector<float> out(size_t(frames) * channels);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t t = 0; t < frames; ++t)
            out[size_t(t) * channels + c] = buffer->sampleValueAtIndex(t, c);
    return out;
}

using ZarvoTest::soxi;

} // namespace

// --- Files made by independent tools --------------------------------------------------------

struct ToolCase {
    // The extension also ends up in the test's name, so two rows need different file names even
    // when their containers differ.
    const char *name;      // file name (its extension tells sox the container)
    const char *tool;      // "sox" or "python"
    QStringList soxFormat; // sox output options, or python's sample width in bytes
    int channels;
    int rate;
    int depth;
    bool floating;
    uint32_t format;
    // Largest allowed difference per sample; 0 demands equal values.
    float tolerance;
    // sox scales float CAF samples by their 'peak' chunk when it reads them: ffmpeg
    // decodes those as stored.
    bool decodeWithFFmpeg = false;
};

class VLAudioFileParseToolTest : public ::testing::TestWithParam<ToolCase> {};

// Makes the file with the row's tool, then checks it from two sides: the fields against soxi and
// the row, and the samples against a decode by sox or ffmpeg.
TEST_P(VLAudioFileParseToolTest, FieldsAndSamplesMatchTheTools)
{
    const ToolCase &tc = GetParam();
    ZARVO_REQUIRE_TOOL("sox", "soxi", tc.decodeWithFFmpeg ? "ffmpeg" : "",
                       QLatin1String(tc.tool) == QLatin1String("python") ? "/usr/bin/python3" : "");
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("tool"));
    const QString path = dir + QLatin1Char('/') + QLatin1String(tc.name);
    if (QLatin1String(tc.tool) == QLatin1String("sox")) {
        // sox's null input, -n, supplies no audio: the synth effect makes it. The rate and channel
        // options come before the path and so describe the output file, while what follows the
        // path is effects.
        QStringList args{QStringLiteral("-n"), QStringLiteral("-r"), QString::number(tc.rate), QStringLiteral("-c"),
                         QString::number(tc.channels)};
        args += tc.soxFormat;
        // A sine swept from 300 to 3000 Hz for 0.05 seconds, which is 2205 frames at 44100 Hz. The
        // gain of -1 dB keeps the peaks below full scale.
        args += {path, QStringLiteral("synth"), QStringLiteral("0.05"), QStringLiteral("sine"),
                 QStringLiteral("300-3000"), QStringLiteral("gain"), QStringLiteral("-1")};
        const auto r = ZarvoTest::run(QStringLiteral("sox"), args);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    } else {
        // Python's wave module writes plain PCM (tag 1) at every width, where sox and
        // ffmpeg switch to the extensible header above 16 bits.
        const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, wave, math, random
path, width, ch, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
random.seed(7)
frames = bytearray()
for i in range(2000):
    for c in range(ch):
        v = int(math.sin(i * 0.05 * (c + 1)) * (2 ** (8 * width - 1) - 1) * 0.9) + random.randint(-3, 3)
        frames += v.to_bytes(width, 'little', signed=True)
w = wave.open(path, 'wb'); w.setnchannels(ch); w.setsampwidth(width); w.setframerate(rate)
w.writeframes(bytes(frames)); w.close()
)"),
                                         {path, tc.soxFormat.value(0), QString::number(tc.channels),
                                          QString::number(tc.rate)});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }

    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.code();
    EXPECT_EQ(file->format(), tc.format);
    // soxi reads the same header on its own, so these checks need no known frame count. The
    // comparison with the row below also catches a tool that wrote another layout than the one
    // asked for.
    EXPECT_EQ(file->numberOfChannels(), soxi("-c", path).toUInt());
    EXPECT_EQ(file->rate(), soxi("-r", path).toUInt());
    EXPECT_EQ(file->frames(), soxi("-s", path).toUInt());
    EXPECT_EQ(int(file->numberOfChannels()), tc.channels);
    EXPECT_EQ(int(file->depth()), tc.depth);
    EXPECT_EQ(file->isFloatingPoint(), tc.floating);
    ASSERT_TRUE(file->fileConverter());

    // The sizes are asserted equal before the loop, which indexes both vectors by the length of
    // the first.
    const std::vector<float> ours = render(*file);
    const std::vector<float> theirs = ZarvoTest::oracleDecode(
        ZarvoTest::oracleFile(tc.decodeWithFFmpeg ? ZarvoTest::OracleTool::FFmpeg : ZarvoTest::OracleTool::Sox, path));
    ASSERT_EQ(ours.size(), theirs.size());
    size_t bad = 0;
    // The test is written as "not within tolerance" so that a NaN, which fails every ordered
    // comparison, counts as a mismatch. The counter rises on each mismatch, but just the first
    // five are printed, so a wholly wrong decode does not flood the log.
    for (size_t i = 0; i < ours.size(); ++i)
        if (!(std::fabs(ours[i] - theirs[i]) <= tc.tolerance) && bad++ < 5)
            ADD_FAILURE() << "sample " << i << ": " << ours[i] << " vs " << theirs[i];
    EXPECT_EQ(bad, 0u);
}

// The 16-bit output option shared by the WAVE, Wave64 and CAF stereo rows.
const QStringList kS16{QStringLiteral("-b"), QStringLiteral("16")};

// Tolerance 0 is used where each stored value fits a float exactly: integers up to 24 bits and
// 32-bit floats. A 32-bit integer or a 64-bit float has more significant bits than a float's 24
// and must be rounded, hence 1e-7. The mu-law row allows 1e-3 between the two decoders' values.
INSTANTIATE_TEST_SUITE_P(
    Tools, VLAudioFileParseToolTest,
    ::testing::Values(
        ToolCase{"s16_stereo.wav", "sox", kS16, 2, 44100, 16, false, VLAudioFile::kFormatWAVE, 0},
        ToolCase{"u8_mono.wav", "sox", {QStringLiteral("-b"), QStringLiteral("8")}, 1, 22050, 8, false,
                 VLAudioFile::kFormatWAVE, 0},
        ToolCase{"f32_stereo.wav", "sox", {QStringLiteral("-e"), QStringLiteral("floating-point"),
                 QStringLiteral("-b"), QStringLiteral("32")}, 2, 48000, 32, true, VLAudioFile::kFormatWAVE, 0},
        ToolCase{"f64_mono.wav", "sox", {QStringLiteral("-e"), QStringLiteral("floating-point"),
                 QStringLiteral("-b"), QStringLiteral("64")}, 1, 96000, 64, true, VLAudioFile::kFormatWAVE, 1e-7f},
        ToolCase{"ulaw.wav", "sox", {QStringLiteral("-e"), QStringLiteral("mu-law")}, 1, 8000, 8, false,
                 VLAudioFile::kFormatWAVE, 1e-3f},
        ToolCase{"s24_mono.wav", "python", {QStringLiteral("3")}, 1, 44100, 24, false, VLAudioFile::kFormatWAVE, 0},
        ToolCase{"s32_stereo.wav", "python", {QStringLiteral("4")}, 2, 44100, 32, false, VLAudioFile::kFormatWAVE,
                 1e-7f},
        ToolCase{"s16_stereo.w64", "sox", kS16, 2, 48000, 16, false, VLAudioFile::kFormatWave64, 0},
        ToolCase{"s24_mono.w64", "sox", {QStringLiteral("-b"), QStringLiteral("24")}, 1, 44100, 24, false,
                 VLAudioFile::kFormatWave64, 0},
        ToolCase{"s16_stereo.caf", "sox", kS16, 2, 44100, 16, false, VLAudioFile::kFormatCAF, 0},
        ToolCase{"s24_6ch.caf", "sox", {QStringLiteral("-b"), QStringLiteral("24")}, 6, 48000, 24, false,
                 VLAudioFile::kFormatCAF, 0},
        ToolCase{"f32_mono.caf", "sox", {QStringLiteral("-e"), QStringLiteral("floating-point"),
                 QStringLiteral("-b"), QStringLiteral("32")}, 1, 44100, 32, true, VLAudioFile::kFormatCAF, 0, true}),
    [](const ::testing::TestParamInfo<ToolCase> &p) {
        // Google Test does not accept a dot in a parameter name, so s16_stereo.wav becomes
        // s16_stereo_wav. The extension is kept because s16_stereo exists in three containers and
        // names must be unique.
        QString n = QLatin1String(p.param.name);
        n.replace(QLatin1Char('.'), QLatin1Char('_'));
        return n.toStdString();
    });

// The sox CAF rows say nothing of the byte order, so this case asks ffmpeg for pcm_s16le and
// checks that the order read from the file reaches both the field and the decoded samples.
TEST(VLAudioFileParseRIFFTest, LittleEndianCAFFromFFmpegMatchesFFprobe)
{
    ZARVO_REQUIRE_TOOL("ffmpeg", "ffprobe");
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("ff")) + QStringLiteral("/le.caf");
    auto r = ZarvoTest::run(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                             QStringLiteral("-i"), QStringLiteral("sine=frequency=500:sample_rate=32000:duration=0.1"),
                             QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                             QStringLiteral("pcm_s16le"), path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.code();
    // 1 stands for little-endian data here; the big-endian CAF in CAFDataToTheEndOfTheFile reports
    // 2.
    EXPECT_EQ(file->audioDataByteOrder(), 1);
    r = ZarvoTest::run(QStringLiteral("ffprobe"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                        QStringLiteral("stream=channels,sample_rate"), QStringLiteral("-of"),
                        QStringLiteral("csv=p=0"), path});
    // The expected text puts the rate before the channels, although the request names them the
    // other way round: ffprobe prints fields in its own order. For this file it is "32000,2".
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed(),
              QStringLiteral("%1,%2").arg(file->rate()).arg(file->numberOfChannels()));
    const std::vector<float> ours = render(*file);
    const std::vector<float> theirs =
        ZarvoTest::oracleDecode(ZarvoTest::oracleFile(ZarvoTest::OracleTool::FFmpeg, path), qint64(ours.size()));
    ASSERT_EQ(ours.size(), theirs.size());
    // Compares the bits, which is stricter than comparing values: 0.0 and -0.0 would differ. The
    // size check above keeps memcmp inside both vectors.
    EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), ours.size() * sizeof(float)), 0);
}

// The sample container comes from the block align: 20 bits in 3 bytes read as the same
// left-justified 24-bit samples.
TEST(VLAudioFileParseRIFFTest, BlockAlignFixesTheSampleContainer)
{
    QByteArray samples;
    for (int i = 0; i < 30; ++i) {
        // The values run from -450000 to 420000, inside the signed 20-bit range of -524288 to
        // 524287. Multiplying by 16 moves them to the top of 24 bits and leaves the low four bits
        // zero.
        const int32_t v = (i * 30000 - 450000) * 16; // left-justified 20-bit values
        // Takes the first three bytes in memory, which are the low three, in file order, on a
        // little-endian host.
        samples += QByteArray(reinterpret_cast<const char *>(&v), 3);
    }
    const Opened o = openBytes(riffFile(riffChunk("fmt ", fmtBody(1, 1, 44100, 20, 3)) + riffChunk("data", samples)),
                               QStringLiteral("b20.wav"));
    ASSERT_TRUE(o.file) << o.error.code();
    // The depth stays the 20 bits the header states, while the bytes per sample come from the
    // block align of 3. With 90 bytes of data that gives 30 frames.
    EXPECT_EQ(o.file->depth(), 20u);
    EXPECT_EQ(o.file->bytesPerSample(), 3u);
    EXPECT_EQ(o.file->frames(), 30u);
    const std::vector<float> ours = render(*o.file);
    // Full scale is 2^23 = 8388608, that of the 24-bit container and not of 20 bits. The first
    // sample is -7200000 / 8388608, about -0.858.
    for (int i = 0; i < 30; ++i)
        EXPECT_FLOAT_EQ(ours[size_t(i)], float(double((i * 30000 - 450000) * 16) / 8388608.0)) << i;
}

// --- Damaged and unusual headers ------------------------------------------------------------

struct DamageCase {
    // Used as the file name, and with its dot replaced as the test name, so it must be unique in
    // the table.
    const char *name;
    QByteArray bytes;
    int code; // 0 opens cleanly, -10 opens with the warning, else the error
};

class VLAudioFileParseDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Sorts the outcome into three kinds: a clean open, an open with a warning, and a refusal.
// Checking the model alone could not tell the first two apart, as both return one.
TEST_P(VLAudioFileParseDamageTest, GivesTheExpectedOutcome)
{
    const DamageCase &dc = GetParam();
    const Opened o = openBytes(dc.bytes, QLatin1String(dc.name));
    if (dc.code == 0) {
        ASSERT_TRUE(o.file) << o.error.code();
        // A clean open must leave the error empty; a warning would also come with a file and slip
        // past the check above.
        EXPECT_FALSE(o.error) << o.error.code();
    } else if (dc.code == VLAudioFileError::FileSizeAdjusted) {
        ASSERT_TRUE(o.file) << o.error.code();
        EXPECT_TRUE(VLAudioFileError::isWarning(o.error));
    } else {
        EXPECT_FALSE(o.file);
        EXPECT_EQ(o.error.code(), dc.code);
        // The numeric code means something just within its error domain, so the domain is checked
        // too: the same number from another source would otherwise pass.
        EXPECT_TRUE(o.error.isInDomain(VLAudioFileError::instance()));
    }
}

namespace {

// A WAVE file with a chosen 'fmt ' body and by default 200 bytes of data, enough for at least one
// frame in the rows that rely on it, so a refusal comes from the format fields.
QByteArray withFmt(const QByteArray &fmt, const QByteArray &data = QByteArray(200, 0))
{
    return riffFile(riffChunk("fmt ", fmt) + riffChunk("data", data));
}

// The CAF counterpart of withFmt. The default data is the 4-byte edit count followed by 200 bytes
// of samples.
QByteArray cafWithDesc(const QByteArray &desc, const QByteArray &data = be32(0) + QByteArray(200, 0))
{
    return cafFile(cafChunk("desc", desc) + cafChunk("data", data));
}

// Builds the table of files and expected codes. Each row starts from a valid layout and damages as
// little as it can, so that the code can be traced to one cause.
std::vector<DamageCase> damageCases()
{
    std::vector<DamageCase> cases;
    const QByteArray good = simpleWave({});
    cases.push_back({"good.wav", good, 0});
    cases.push_back({"no_fmt.wav", riffFile(riffChunk("data", QByteArray(200, 0))), -5});
    cases.push_back({"no_data.wav", riffFile(riffChunk("fmt ", fmtBody(1, 1, 44100, 16))), -5});
    cases.push_back({"empty_data.wav", withFmt(fmtBody(1, 1, 44100, 16), {}), -5});
    // Two 16-bit channels make a frame of 4 bytes, and the chunk holds 3. The pad byte that
    // riffChunk adds brings it to 4 on disk, but the size field still says 3, so there is no whole
    // frame.
    cases.push_back({"less_than_a_frame.wav", withFmt(fmtBody(1, 2, 44100, 16), QByteArray(3, 0)), -5});
    cases.push_back({"extensible.wav", withFmt(fmtBody(0xFFFE, 1, 44100, 16)), -6});
    cases.push_back({"adpcm.wav", withFmt(fmtBody(2, 1, 44100, 4)), -6});
    // Tag 3 is floating point, which this parser refuses at 16 bits; the tool rows above open it
    // at 32 and 64.
    cases.push_back({"float16.wav", withFmt(fmtBody(3, 1, 44100, 16)), -6});
    // The block align is given as 2 because the derived one would be 0 and add a second fault to
    // the header.
    cases.push_back({"zero_channels.wav", withFmt(fmtBody(1, 0, 44100, 16, 2)), -7});
    // 0xFFFF is -1 when the channel count is read as a signed 16-bit number. The outcome is that
    // of zero channels, not that of too many.
    cases.push_back({"negative_channels.wav", withFmt(fmtBody(1, 0xFFFF, 44100, 16, 2)), -7});
    // The block align of 5000 and the 5000 bytes of data make exactly one valid frame, so the
    // channel count is the sole ground for refusal.
    cases.push_back({"too_many_channels.wav", withFmt(fmtBody(1, 5000, 8000, 8, 5000), QByteArray(5000, 0)), -6});
    cases.push_back({"zero_rate.wav", withFmt(fmtBody(1, 1, 0, 16)), -7});
    cases.push_back({"zero_depth.wav", withFmt(fmtBody(1, 1, 44100, 0, 2)), -7});
    // 65 bits round up to 9 bytes, so the block align agrees with the depth and the depth itself
    // is what is out of range.
    cases.push_back({"depth_65.wav", withFmt(fmtBody(1, 1, 44100, 65, 9)), -7});
    // The body ends after the tag and the channel count, 4 bytes where 16 are needed.
    cases.push_back({"short_fmt.wav", withFmt(le16(1) + le16(1)), -7});
    {
        QByteArray b = good;
        b.replace(4, 4, le32(uint32_t(b.size()))); // claims 8 bytes more than the file holds
        cases.push_back({"riff_size_too_big.wav", b, -4});
    }
    // The RIFF size still describes the file without the 16 extra bytes. A file longer than its
    // header says opens with a warning, while one shorter than its header says is refused.
    cases.push_back({"trailing_bytes.wav", good + QByteArray(16, 'x'), -10});
    // The RIFF size is left at 236, which calls for 244 bytes, and 234 remain. The mismatch of the
    // whole file gives -4, before the next row's finer case applies.
    cases.push_back({"truncated_data.wav", good.left(good.size() - 10), -4});
    {
        QByteArray b = good.left(good.size() - 10);
        // The RIFF size is set to match the shortened file, 234 - 8 = 226, so the outer check
        // passes. What remains wrong is the 'data' chunk, which claims 200 bytes where 190 are
        // left, and that gives -8.
        b.replace(4, 4, le32(uint32_t(b.size() - 8)));
        cases.push_back({"data_runs_past_end.wav", b, -8});
    }
    // Damaged optional chunks never stop the file from opening.
    cases.push_back({"short_smpl.wav", simpleWave(riffChunk("smpl", QByteArray(28, 0) + le32(1000000))), 0});
    // The count promises five cue points of 24 bytes each, but 10 bytes follow, less than one
    // point.
    cases.push_back({"short_cue.wav", simpleWave(riffChunk("cue ", le32(5) + QByteArray(10, 1))), 0});
    cases.push_back({"short_anal.wav", simpleWave(riffChunk("anal", QByteArray(4, 1))), 0});
    cases.push_back({"short_bext.wav", simpleWave(riffChunk("bext", QByteArray("abc"))), 0});
    cases.push_back({"short_acid.wav", simpleWave(riffChunk("acid", QByteArray(5, 1))), 0});
    // The count says 0x7FFFFFFF entries and 40 bytes follow, so the walk has to end with the body
    // and the count cannot be used to reserve memory unchecked.
    cases.push_back({"huge_strc_count.wav", simpleWave(riffChunk("strc", le32(0) + le32(0x7FFFFFFF) + QByteArray(40, 0))), 0});
    // The 'labl' size is close to 2^32: added to an offset of 16 or more in 32 bits, it would wrap
    // round to a small number and seem to fit.
    cases.push_back({"bad_adtl_sizes.wav",
                     simpleWave(riffChunk("cue ", le32(1) + le32(1) + le32(5) + QByteArray(16, 0)) +
                                riffChunk("LIST", QByteArray("adtl") + QByteArray("labl") + le32(0xFFFFFFF0) + le32(1) +
                                                      QByteArray("name"))),
                     0});
    cases.push_back({"bad_info_sizes.wav",
                     simpleWave(riffChunk("LIST", QByteArray("INFO") + QByteArray("INAM") + le32(0xFFFFFFFF) + "t")), 0});
    cases.push_back({"damaged_VLmd.wav", simpleWave(riffChunk("VLmd", QByteArray("garbage!"))), 0});
    // Not well-formed XML: the entity is undefined and the elements are never closed.
    cases.push_back({"damaged_iXML.wav", simpleWave(riffChunk("iXML", QByteArray("<BWFXML><a>&xx;"))), 0});

    // Wave64.
    {
        // Wave64 ids are 16 bytes long: four characters and a 12-byte tail. The inner chunks and
        // "wave" share this tail; the leading "riff" has its own.
        const QByteArray suffix = QByteArray::fromHex("f3acd3118cd100c04f8edb8a");
        auto w64Chunk = [&](const char *id, const QByteArray &body) {
            // Unlike RIFF, the size includes the chunk's own 24-byte header, so a 16-byte 'fmt '
            // body is stored as 40. The zeros that follow align the next chunk to 8 bytes and are
            // not counted.
            QByteArray c = QByteArray(id, 4) + suffix + le64(uint64_t(body.size()) + 24) + body;
            while (c.size() % 8)
                c.append('\0');
            return c;
        };
        auto w64File = [&](const QByteArray &chunks) {
            // The total covers the whole file: 40 is the 16-byte "riff" id, the 8-byte size and
            // the 16-byte "wave" id. For good.w64 the chunks take 40 + 424 bytes and the field
            // says 504.
            return QByteArray("riff") + QByteArray::fromHex("2e91cf11a5d628db04c10000") +
                   le64(uint64_t(chunks.size()) + 40) + QByteArray("wave") + suffix + chunks;
        };
        cases.push_back({"good.w64", w64File(w64Chunk("fmt ", fmtBody(1, 2, 48000, 16)) + w64Chunk("data", QByteArray(400, 0))), 0});
        cases.push_back({"no_fmt.w64", w64File(w64Chunk("data", QByteArray(400, 0))), -5});
        cases.push_back({"extensible.w64", w64File(w64Chunk("fmt ", fmtBody(0xFFFE, 2, 48000, 16)) + w64Chunk("data", QByteArray(400, 0))), -6});
    }

    // CAF.
    cases.push_back({"good.caf", simpleCAF({}), 0});
    cases.push_back({"no_desc.caf", cafFile(cafChunk("data", be32(0) + QByteArray(20, 0))), -5});
    cases.push_back({"no_data.caf", cafFile(cafChunk("desc", descBody(44100, "lpcm", 0, 2, 1, 16))), -5});
    // Two bytes cannot hold the 4-byte edit count that opens a 'data' body, so the chunk counts as
    // absent.
    cases.push_back({"data_under_4.caf", cafWithDesc(descBody(44100, "lpcm", 0, 2, 1, 16), QByteArray(2, 0)), -5});
    cases.push_back({"aac.caf", cafWithDesc(descBody(44100, "aac ", 0, 0, 2, 0)), -6});
    cases.push_back({"zero_channels.caf", cafWithDesc(descBody(44100, "lpcm", 0, 2, 0, 16)), -7});
    cases.push_back({"too_many_channels.caf", cafWithDesc(descBody(44100, "lpcm", 0, 2, 0x40000000, 16)), -6});
    // CAF stores the rate as a double. 0.5 is above zero, but as a whole number of frames per
    // second it is 0 and is refused like it.
    cases.push_back({"zero_rate.caf", cafWithDesc(descBody(0.5, "lpcm", 0, 2, 1, 16)), -7});
    // A NaN makes both rate < 1 and rate > limit false, so a range check built from such tests
    // alone would let it through.
    cases.push_back({"nan_rate.caf", cafWithDesc(descBody(std::nan(""), "lpcm", 0, 2, 1, 16)), -7});
    cases.push_back({"depth_99.caf", cafWithDesc(descBody(44100, "lpcm", 0, 13, 1, 99)), -7});
    // A 'data' chunk with its edit count and no samples opens as an empty file, whereas a WAVE
    // file with empty data is refused with -5.
    cases.push_back({"empty_data.caf", cafWithDesc(descBody(44100, "lpcm", 0, 2, 1, 16), be32(0)), 0});
    // The body stops after the 8 bytes of the rate, so no format id can be read. The outcome is an
    // unknown format, -6, and not a damaged field.
    cases.push_back({"short_desc.caf", cafFile(cafChunk("desc", beDouble(44100)) + cafChunk("data", be32(0))), -6});
    // The cut at 80 bytes falls inside 'data': 8 bytes of header, 44 of 'desc', 12 of chunk header
    // and 4 of edit count leave 12 bytes of samples where 200 are claimed.
    cases.push_back({"truncated_chunk.caf", simpleCAF({}).left(80), -8});
    // One marker follows a count of 0x10000000. At 28 bytes each that is 0x1C0000000 bytes, more
    // than 32 bits hold, so the check against the body needs 64-bit arithmetic.
    cases.push_back({"regn_counts_past_end.caf",
                     simpleCAF(cafChunk("regn", be32(0) + be32(3) + be32(1) + be32(3) + be32(0x10000000) +
                                                    cafMarker(VLFourCC("rbeg"), 0, 0))),
                     0});
    // The count says nine pairs, one follows, and its value has no closing NUL. The explicit
    // length of 7 keeps the NUL inside the literal, at which a plain C string would end.
    cases.push_back({"info_without_nul.caf", simpleCAF(cafChunk("info", be32(9) + QByteArray("key\0val", 7))), 0});
    cases.push_back({"mark_count_huge.caf", simpleCAF(cafChunk("mark", be32(0) + be32(0xFFFFFFFF) + cafMarker(0, 1, 0))), 0});
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Files, VLAudioFileParseDamageTest, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase> &p) {
                             QString n = QLatin1String(p.param.name);
                             n.replace(QLatin1Char('.'), QLatin1Char('_'));
                             return n.toStdString();
                         });

// Frame counts beyond 32 bits are refused rather than cut. The data is a sparse hole, so
// the file costs no disk space.
TEST(VLAudioFileParseRIFFTest, Wave64WithMoreThan32BitsOfFramesIsUnsupported)
{
    const QByteArray suffix = QByteArray::fromHex("f3acd3118cd100c04f8edb8a");
    // Mono 8-bit audio has one byte per frame, so this is 2^32 + 16 frames. Cut to 32 bits it
    // would be 16, and the file would open as a very short one.
    const uint64_t dataBytes = (uint64_t(1) << 32) + 16;
    const QByteArray fmt = QByteArray("fmt ") + suffix + le64(24 + 16) + fmtBody(1, 1, 8000, 8);
    const QByteArray dataHeader = QByteArray("data") + suffix + le64(24 + dataBytes);
    // The sizes in the header are those of the finished file, 40 + 40 + 24 bytes of headers plus
    // the data, although only the headers are written at first.
    const uint64_t total = 40 + uint64_t(fmt.size()) + uint64_t(dataHeader.size()) + dataBytes;
    const QByteArray head = QByteArray("riff") + QByteArray::fromHex("2e91cf11a5d628db04c10000") + le64(total) +
                            QByteArray("wave") + suffix + fmt + dataHeader;
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("big")) + QStringLiteral("/big.w64");
    ZarvoTest::writeFile(path, head);
    // Extends the file to the size its header claims. Without this the size checks would refuse it
    // before the frame count was looked at.
    ASSERT_EQ(::truncate(path.toLocal8Bit().constData(), off_t(total)), 0);
    VLError error;
    EXPECT_FALSE(VLAudioFile::createWithPath(path, &error));
    EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
    QFile::remove(path);
}

TEST(VLAudioFileParseRIFFTest, CAFWithMoreThan32BitsOfFramesIsUnsupported)
{
    // A 'data' size with all bits set means that the audio runs to the end of the file, so the
    // frame count comes from the file's length and not from the chunk header.
    const QByteArray head = cafFile(cafChunk("desc", descBody(8000, "lpcm", 0, 1, 1, 8)) + QByteArray("data") +
                                    be64(~0ull) + be32(0));
    // The head already includes the edit count, so 2^32 + 8 one-byte frames remain; cut to 32 bits
    // that would be 8.
    const uint64_t total = uint64_t(head.size()) + (uint64_t(1) << 32) + 8;
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("big")) + QStringLiteral("/big.caf");
    ZarvoTest::writeFile(path, head);
    ASSERT_EQ(::truncate(path.toLocal8Bit().constData(), off_t(total)), 0);
    VLError error;
    EXPECT_FALSE(VLAudioFile::createWithPath(path, &error));
    EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
    QFile::remove(path);
}

// --- WAVE chunks ------------------------------------------------------------------------------

TEST(VLAudioFileParseRIFFTest, OddDataLengthCountsWholeFrames)
{
    // A frame is 4 bytes, and 1000003 / 4 leaves 3 bytes over, so 250000 whole frames count. The
    // odd body also brings a pad byte that must be stepped over to reach JUNK.
    const QByteArray file = riffFile(riffChunk("fmt ", fmtBody(1, 2, 44100, 16)) +
                                     riffChunk("data", QByteArray(1000003, 0)) + riffChunk("JUNK", QByteArray(8, 0)));
    const Opened o = openBytes(file, QStringLiteral("odd.wav"));
    ASSERT_TRUE(o.file) << o.error.code();
    EXPECT_EQ(o.file->frames(), 250000u);
    // WAVE drops JUNK altogether; JunkStaysOnlyInWave64 shows the other container keeping it.
    EXPECT_FALSE(hasUnusedChunk(*o.file, "JUNK"));
}

TEST(VLAudioFileParseRIFFTest, CuePointsBeyondTheirCountAndAssociatedData)
{
    QByteArray cue = le32(1); // the count says one; three points follow
    // Each point is 24 bytes and lies at 4410 times its id, 0.1 seconds apart at 44100 Hz. Marker
    // 3 is expected below, so points are read to the end of the chunk and not just up to the
    // count.
    for (uint32_t id = 1; id <= 3; ++id)
        cue += le32(id) + le32(id * 4410) + QByteArray("data") + le32(0) + le32(0) + le32(id * 4410);
    QByteArray adtl = QByteArray("adtl");
    adtl += riffChunk("labl", le32(1) + QByteArray("Intro") + '\0');
    adtl += riffChunk("labl", le32(2) + QByteArray("Verse") + '\0');
    // An 'ltxt' with a length turns its cue point into a region: point 2 leaves the marker list
    // and becomes a region from 0.2 seconds, 44100 frames or one second long, keeping the name
    // from its 'labl'.
    adtl += riffChunk("ltxt", le32(2) + le32(44100) + QByteArray("rgn ") + QByteArray(8, 0));
    adtl += riffChunk("ltxt", le32(3) + le32(0) + QByteArray("rgn ") + QByteArray(8, 0));
    // 100000 frames leave room for the region, which ends at frame 8820 + 44100 = 52920.
    const Opened o = openBytes(simpleWave(riffChunk("cue ", cue) + riffChunk("LIST", adtl), 100000),
                               QStringLiteral("cue.wav"));
    ASSERT_TRUE(o.file) << o.error.code();
    const VLMarkerList &markers = *o.file->markerList();
    ASSERT_EQ(markers.count(), 2);
    EXPECT_EQ(markers.markerWithID(1)->name(), QStringLiteral("Intro"));
    EXPECT_DOUBLE_EQ(markers.markerWithID(1)->position(), 0.1);
    EXPECT_TRUE(markers.markerWithID(3)); // an 'ltxt' of length 0 leaves the marker
    EXPECT_FALSE(markers.markerWithID(2));
    ASSERT_EQ(o.file->regionList()->count(), 1);
    const auto region = o.file->regionList()->regionAtIndex(0);
    EXPECT_EQ(region->name(), QStringLiteral("Verse"));
    EXPECT_DOUBLE_EQ(region->range().location(), 0.2);
    EXPECT_DOUBLE_EQ(region->range().length(), 1.0);
    EXPECT_FALSE(o.file->unusedChunkList());
}

TEST(VLAudioFileParseRIFFTest, AssociatedDataWithoutCueStaysUnread)
{
    // With no cue points there is nothing for the label to name, so the whole LIST chunk is kept
    // as unrecognised, ahead of 'abcd' as in the file. Its subtype tells it from other LIST
    // chunks.
    const QByteArray adtl = QByteArray("adtl") + riffChunk("labl", le32(1) + QByteArray("x\0", 2));
    const Opened o = openBytes(simpleWave(riffChunk("LIST", adtl) + riffChunk("abcd", "xyz")),
                               QStringLiteral("adtl.wav"));
    ASSERT_TRUE(o.file);
    ASSERT_TRUE(o.file->unusedChunkList());
    ASSERT_EQ(o.file->unusedChunkList()->size(), 2u);
    EXPECT_EQ(o.file->unusedChunkList()->at(0)->subtype(), VLFourCC("adtl"));
    EXPECT_EQ(o.file->unusedChunkList()->at(1)->type(), VLFourCC("abcd"));
}

TEST(VLAudioFileParseRIFFTest, SamplerLoopsStopAtTheirCount)
{
    // The 36-byte head ends with the loop count, 2, and the size of the sampler-specific data, 24,
    // which is also the size of a loop record. Reading to the end of the chunk would therefore
    // find a third, false loop.
    QByteArray smpl = QByteArray(28, 0) + le32(2) + le32(24);
    // A loop record holds id, type, start, end, fraction and play count. The length is end minus
    // start: (8820 - 4410) / 44100 = 0.1 seconds.
    smpl += le32(0) + le32(0) + le32(4410) + le32(8820) + le32(0) + le32(0);
    smpl += le32(1) + le32(1) + le32(100) + le32(44100) + le32(0) + le32(0);
    // Sampler-specific data shaped like a third loop.
    smpl += le32(2) + le32(2) + le32(50) + le32(60) + le32(0) + le32(0);
    const Opened o = openBytes(simpleWave(riffChunk("smpl", smpl), 50000), QStringLiteral("smpl.wav"));
    ASSERT_TRUE(o.file);
    const VLLoopList &loops = *o.file->loopList();
    ASSERT_EQ(loops.count(), 2);
    EXPECT_EQ(loops.loopAtIndex(0)->loopType(), 0u);
    EXPECT_DOUBLE_EQ(loops.loopAtIndex(0)->range().location(), 0.1);
    EXPECT_DOUBLE_EQ(loops.loopAtIndex(0)->range().length(), 0.1);
    EXPECT_EQ(loops.loopAtIndex(1)->loopType(), 1u);
}

TEST(VLAudioFileParseRIFFTest, AcidMeterFollowsThePublicLayout)
{
    struct Row {
        uint16_t at16, at18;
        int numerator, denominator;
    };
    // The field at offset 16 is the denominator and the one at 18 the numerator, the reverse of
    // how a meter is written: 4 then 3 reads as 3/4. The second row swaps the values to show that
    // they are taken by position and not by plausibility.
    for (const Row &row : {Row{4, 3, 3, 4}, Row{3, 4, 4, 3}, Row{8, 6, 6, 8}}) {
        const QByteArray acid = le32(1) + le16(60) + le16(0x8000) + le32(0) + le32(4) + le16(row.at16) +
                                le16(row.at18) + leFloat(120.0f);
        const Opened o = openBytes(simpleWave(riffChunk("acid", acid)), QStringLiteral("acid.wav"));
        ASSERT_TRUE(o.file);
        EXPECT_EQ(o.file->format(), VLAudioFile::kFormatACID);
        EXPECT_EQ(o.file->meterNumerator(), row.numerator);
        EXPECT_EQ(o.file->meterDenominator(), row.denominator);
        EXPECT_FLOAT_EQ(o.file->tempo(), 120.0f);
        EXPECT_EQ(o.file->playbackType(), 2);
        // The chunk counts 4 beats; with a quarter-note beat each is two eighths, hence 8. Other
        // denominators are left unchecked here.
        if (row.denominator == 4) {
            EXPECT_EQ(o.file->eighthBeats(), 8);
        }
    }
}

TEST(VLAudioFileParseRIFFTest, StretchEntriesBecomeSlices)
{
    // A 28-byte head with the entry count at offset 4, followed by entries of 32 bytes.
    QByteArray strc = le32(0) + le32(3) + QByteArray(20, 0);
    auto entry = [](int32_t kind, int32_t position, int32_t value) {
        return le32(uint32_t(kind)) + le32(0) + le32(uint32_t(position)) + le32(0) + le32(uint32_t(value)) +
               QByteArray(12, 0);
    };
    // The entry at 4410 is of kind 2 with value 0 and makes no slice, while kind 1 with value 0
    // and kind 2 with value 5 do. That leaves positions 0 and 8820 / 44100 = 0.2 seconds.
    strc += entry(1, 0, 0) + entry(2, 4410, 0) + entry(2, 8820, 5) + entry(1, 13230, 0); // the 4th is uncounted
    const Opened o = openBytes(simpleWave(riffChunk("strc", strc), 20000), QStringLiteral("strc.wav"));
    ASSERT_TRUE(o.file);
    // 'strc' alone, with no 'acid' chunk, is enough to make the format ACID.
    EXPECT_EQ(o.file->format(), VLAudioFile::kFormatACID);
    const VLSliceList &slices = *o.file->sliceList();
    ASSERT_EQ(slices.count(), 2);
    EXPECT_DOUBLE_EQ(slices.sliceAtIndex(0)->position(), 0.0);
    EXPECT_DOUBLE_EQ(slices.sliceAtIndex(1)->position(), 0.2);
}

// Labels laid out by their public descriptions (cue points named by 'labl', one made a
// region by 'ltxt', sampler loops, instrument, ACID) and written by Python; the positions,
// names, loops and ACID values must be those sndfile-info reads from the same file.
TEST(VLAudioFileParseRIFFTest, LabelsAgreeWithSndfileInfo)
{
    ZARVO_REQUIRE_TOOL("sndfile-info");
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("labels")) + QStringLiteral("/l.wav");
    const auto made = ZarvoTest::python(QStringLiteral(R"(
import struct, sys
def ck(t, body):
    return t + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
rate, ch, frames = 44100, 2, 50000
fmt = struct.pack('<HHIIHH', 1, ch, rate, rate * ch * 2, ch * 2, 16)
cues = [(1, 4410), (2, 8820), (3, 22050)]
cue = struct.pack('<I', len(cues)) + b''.join(struct.pack('<II4sIII', i, p, b'data', 0, 0, p) for i, p in cues)
adtl = b'adtl' + ck(b'labl', struct.pack('<I', 1) + b'Intro\0') + ck(b'labl', struct.pack('<I', 2) + b'Verse\0') \
    + ck(b'labl', struct.pack('<I', 3) + b'Drop\0') + ck(b'ltxt', struct.pack('<II4sHHHH', 2, 4410, b'rgn ', 0, 0, 0, 0))
loops = [(0, 0, 1000, 2000), (1, 1, 3000, 9000), (2, 2, 100, 44100)]
smpl = struct.pack('<9I', 0, 0, 22675, 60, 0, 0, 0, len(loops), 0) \
    + b''.join(struct.pack('<6I', i, t, s, e, 0, 0) for i, t, s, e in loops)
inst = struct.pack('<7b', 62, -7, -3, 40, 90, 10, 120)
acid = struct.pack('<IHHfIHHf', 1, 60, 0x8000, 0.0, 6, 4, 3, 93.5)
body = b'WAVE' + ck(b'fmt ', fmt) + ck(b'cue ', cue) + ck(b'LIST', adtl) + ck(b'smpl', smpl) + ck(b'inst', inst) \
    + ck(b'acid', acid) + ck(b'data', bytes(frames * ch * 2))
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
)"), {path});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    const QString info = QString::fromUtf8(ZarvoTest::run(QStringLiteral("sndfile-info"), {path}).out);
    // Runs a pattern over the whole report and returns the captured groups of each match, without
    // the full match that comes first. The multiline option lets ^ and $ match at each line.
    const auto all = [&info](const char *pattern) {
        std::vector<QStringList> rows;
        auto it = QRegularExpression(QLatin1String(pattern), QRegularExpression::MultilineOption).globalMatch(info);
        while (it.hasNext())
            rows.push_back(it.next().capturedTexts().mid(1));
        return rows;
    };
    // at() throws when the report has no such line, so a changed report format fails the test
    // instead of comparing against nothing.
    const double rate = all(R"(^Sample Rate : (\d+))").at(0).at(0).toDouble();
    QMap<uint32_t, QString> names;
    for (const QStringList &row : all(R"(labl : (\d+) : (.*)$)"))
        names.insert(row[0].toUInt(), row[1]);

    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.code();
    EXPECT_EQ(file->rate(), uint32_t(rate));

    // Each cue point is a marker, or the start of the region its 'ltxt' makes.
    const auto cues = all(R"(Cue ID :\s*(\d+)\s+Pos :\s*(\d+))");
    ASSERT_EQ(cues.size(), 3u);
    int regions = 0;
    for (const QStringList &cue : cues) {
        const uint32_t id = cue[0].toUInt();
        const double position = cue[1].toDouble() / rate;
        // Looks for a marker first and otherwise takes the next region. Regions are matched by
        // order and not by id, which holds because a single cue point, number 2, has an 'ltxt'.
        if (const auto marker = file->markerList()->markerWithID(id)) {
            EXPECT_DOUBLE_EQ(marker->position(), position);
            EXPECT_EQ(marker->name(), names.value(id));
            continue;
        }
        ASSERT_LT(regions, file->regionList()->count());
        const auto region = file->regionList()->regionAtIndex(regions++);
        EXPECT_DOUBLE_EQ(region->range().location(), position);
        EXPECT_DOUBLE_EQ(region->range().length(), 4410 / rate); // the 'ltxt' length
        EXPECT_EQ(region->name(), names.value(id));
    }
    EXPECT_EQ(regions, 1);
    // Each cue point has become exactly one label, so nothing was lost or entered twice.
    EXPECT_EQ(file->markerList()->count() + regions, int(cues.size()));

    // The report prints "Cue ID" for loops as well; the Type field after it separates them from
    // cue points, whose pattern expects Pos.
    const auto loops = all(R"(Cue ID :\s*\d+\s+Type :\s*(\d+)\s+Start :\s*(\d+)\s+End :\s*(\d+))");
    ASSERT_EQ(int(loops.size()), file->loopList()->count());
    for (int i = 0; i < file->loopList()->count(); ++i) {
        const auto loop = file->loopList()->loopAtIndex(i);
        EXPECT_EQ(loop->loopType(), loops[size_t(i)][0].toUInt());
        EXPECT_DOUBLE_EQ(loop->range().location(), loops[size_t(i)][1].toDouble() / rate);
        // The model stores a start and a length, so the end is rebuilt from both to match the end
        // frame in the report.
        EXPECT_DOUBLE_EQ(loop->range().location() + loop->range().length(), loops[size_t(i)][2].toDouble() / rate);
    }

    const QStringList meter = all(R"(Meter\s*:\s*(\d+)/(\d+))").at(0);
    EXPECT_EQ(file->format(), VLAudioFile::kFormatACID);
    EXPECT_EQ(file->meterNumerator(), meter[0].toInt());
    EXPECT_EQ(file->meterDenominator(), meter[1].toInt());
    // The report counts beats of a quarter and the model counts eighths: 6 beats are 12.
    EXPECT_EQ(file->eighthBeats(), 2 * all(R"(Beats\s*:\s*(\d+))").at(0).at(0).toInt());
    EXPECT_FLOAT_EQ(file->tempo(), all(R"(Tempo\s*:\s*([\d.]+))").at(0).at(0).toFloat());

    // sndfile-info names the 'inst' chunk without its fields: the values written stand.
    EXPECT_EQ(file->MIDIBaseNote(), 62);
    EXPECT_EQ(file->detune(), -7);
    EXPECT_EQ(file->gain(), -3);
    EXPECT_EQ(file->MIDILowNote(), 40);
    EXPECT_EQ(file->MIDIHighNote(), 90);
    EXPECT_EQ(file->MIDILowVelocity(), 10);
    EXPECT_EQ(file->MIDIHighVelocity(), 120);
    EXPECT_FALSE(file->unusedChunkList());
}

TEST(VLAudioFileParseRIFFTest, InstrumentChunk)
{
    // Seven bytes in the order base note, detune, gain, low and high note, low and high velocity.
    // Detune and gain are signed: f6 is 246 - 256 = -10 and fa is -6.
    const QByteArray inst = QByteArray::fromHex("3cf6fa30504070");
    const Opened o = openBytes(simpleWave(riffChunk("inst", inst)), QStringLiteral("inst.wav"));
    ASSERT_TRUE(o.file);
    EXPECT_EQ(o.file->MIDIBaseNote(), 60);
    EXPECT_EQ(o.file->detune(), -10);
    EXPECT_EQ(o.file->gain(), -6);
    EXPECT_EQ(o.file->MIDILowNote(), 48);
    EXPECT_EQ(o.file->MIDIHighNote(), 80);
    EXPECT_EQ(o.file->MIDILowVelocity(), 64);
    EXPECT_EQ(o.file->MIDIHighVelocity(), 112);
}

TEST(VLAudioFileParseRIFFTest, BroadcastWaveAndInfoTexts)
{
    // The fixed part of 'bext' is 602 bytes with text fields at set offsets. Zeros end the shorter
    // texts, and the coding history is whatever follows the fixed part.
    QByteArray bext(602, 0);
    const QByteArray description(256, 'd'); // a full field has no NUL
    bext.replace(0, 256, description);
    bext.replace(256, 10, "Zarvo Test");
    bext.replace(288, 32, QByteArray(32, 'r'));
    bext.replace(320, 10, "2024-05-06");
    bext.replace(330, 8, "12:34:56");
    // The value needs more than 32 bits, so reading just the low half of the field would give
    // 0x23456789.
    bext.replace(338, 8, le64(0x123456789ull));
    bext.replace(346, 2, le16(1));
    bext.replace(348, 64, QByteArray(64, '\x07'));
    bext += QByteArray("A=PCM,F=48000\r\n");
    QByteArray info = QByteArray("INFO");
    // A lone e9 byte is not valid UTF-8, so the text falls back to Windows-1252, while the comment
    // below is valid UTF-8 and is read as such.
    info += riffChunk("INAM", QByteArray("Caf\xe9 Song") + '\0'); // Windows-1252
    // The literal is split before the final e because a hex escape takes every hex digit that
    // follows, and e is one.
    info += riffChunk("ICMT", QByteArray("Gr\xc3\xbc\xc3\x9f" "e") + '\0'); // UTF-8
    // An INFO entry with an unknown id is passed over; it does not send the LIST chunk to the
    // unrecognised ones, as the last check shows.
    info += riffChunk("IZZZ", QByteArray("skip") + '\0');
    const Opened o = openBytes(simpleWave(riffChunk("bext", bext) + riffChunk("LIST", info)), QStringLiteral("bext.wav"));
    ASSERT_TRUE(o.file);
    const QVariantMap &m = o.file->metadata();
    EXPECT_EQ(m.value(QStringLiteral("description")).toString(), QString(256, QLatin1Char('d')));
    EXPECT_EQ(m.value(QStringLiteral("originator")).toString(), QStringLiteral("Zarvo Test"));
    EXPECT_EQ(m.value(QStringLiteral("originatorReference")).toString(), QString(32, QLatin1Char('r')));
    EXPECT_EQ(m.value(QStringLiteral("originationDate")).toString(), QStringLiteral("2024-05-06"));
    EXPECT_EQ(m.value(QStringLiteral("originationTime")).toString(), QStringLiteral("12:34:56"));
    EXPECT_EQ(m.value(QStringLiteral("timeReference")).toULongLong(), 0x123456789ull);
    EXPECT_EQ(m.value(QStringLiteral("smpteUMID")).toByteArray(), QByteArray(64, '\x07'));
    EXPECT_EQ(m.value(QStringLiteral("codingHistory")).toString(), QStringLiteral("A=PCM,F=48000\r\n"));
    EXPECT_EQ(m.value(QStringLiteral("metaName")).toString(), QString::fromUtf8("Caf\u00e9 Song"));
    EXPECT_EQ(m.value(QStringLiteral("comments")).toString(), QString::fromUtf8("Gr\u00fc\u00dfe"));
    EXPECT_TRUE(o.file->hasBroadcastWaveMetadata());
    EXPECT_FALSE(o.file->unusedChunkList());
}

TEST(VLAudioFileParseRIFFTest, MetadataArchiveIsRead)
{
    // The tempo in the archive is expected both to survive and to reach the model's own tempo.
    // 97.5 is exact in binary, so the trip through a float loses nothing.
    QVariantMap metadata{{QStringLiteral("genre"), QStringLiteral("Drums")}, {QStringLiteral("tempo"), 97.5}};
    const QByteArray archive = VLAudioFile::metadataArchive(metadata);
    ASSERT_FALSE(archive.isEmpty());
    const Opened o = openBytes(simpleWave(riffChunk("VLmd", archive)), QStringLiteral("vlmd.wav"));
    ASSERT_TRUE(o.file);
    EXPECT_EQ(o.file->metadata().value(QStringLiteral("genre")).toString(), QStringLiteral("Drums"));
    EXPECT_FLOAT_EQ(o.file->tempo(), 97.5f);
}

TEST(VLAudioFileParseRIFFTest, FFmpegBroadcastAndInfoMetadata)
{
    ZARVO_REQUIRE_TOOL("ffmpeg");
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("c")) + QStringLiteral("/m.wav");
    const auto r = ZarvoTest::run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=sample_rate=8000:duration=0.01"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
         QStringLiteral("-write_bext"), QStringLiteral("1"), QStringLiteral("-metadata"), QStringLiteral("title=Kick"),
         QStringLiteral("-metadata"), QStringLiteral("comment=made by ffmpeg"), QStringLiteral("-metadata"),
         QStringLiteral("description=desc text"), QStringLiteral("-metadata"), QStringLiteral("originator=orig"),
         QStringLiteral("-metadata"), QStringLiteral("time_reference=1234"), QStringLiteral("-bitexact"), path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.code();
    // 0.01 seconds at 8000 Hz.
    EXPECT_EQ(file->frames(), 80u);
    const QVariantMap &m = file->metadata();
    EXPECT_EQ(m.value(QStringLiteral("metaName")).toString(), QStringLiteral("Kick"));
    EXPECT_EQ(m.value(QStringLiteral("comments")).toString(), QStringLiteral("made by ffmpeg"));
    EXPECT_EQ(m.value(QStringLiteral("description")).toString(), QStringLiteral("desc text"));
    EXPECT_EQ(m.value(QStringLiteral("originator")).toString(), QStringLiteral("orig"));
    EXPECT_EQ(m.value(QStringLiteral("timeReference")).toULongLong(), 1234u);
    EXPECT_FALSE(file->unusedChunkList());
}

// Broadcast-wave and INFO texts as sndfile-metadata-set writes them, against the tags
// ffprobe reads from the same files. ffprobe folds several fields into one tag, so two
// files: one with both chunks (INFO wins the shared tags), one with the broadcast texts alone.
TEST(VLAudioFileParseRIFFTest, SndfileMetadataAgreesWithFFprobe)
{
    ZARVO_REQUIRE_TOOL("sox", "sndfile-metadata-set", "ffprobe");
    struct Case {
        QStringList options;
        QList<QPair<QString, QString>> tags; // ffprobe tag, metadata key
    };
    // The same ffprobe tag stands for different keys in the two cases: "comment" is the INFO
    // comment in the first and the broadcast description in the second, and "date" changes
    // likewise.
    const Case cases[] = {
        {{"--bext-description", "Desc text", "--bext-originator", "Orig", "--bext-orig-ref", "REF123",
          "--bext-time-ref", "123456789", "--bext-coding-hist", "A=PCM,F=8000", "--str-comment", "A comment",
          "--str-title", "The Title", "--str-copyright", "(c) Me", "--str-artist", "Artist", "--str-date", "2024",
          "--str-album", "Album"},
         {{"encoded_by", "originator"}, {"originator_reference", "originatorReference"},
          {"time_reference", "timeReference"}, {"coding_history", "codingHistory"}, {"title", "metaName"},
          {"copyright", "copyright"}, {"artist", "originalArtist"}, {"comment", "comments"},
          {"date", "creationDate"}, {"album", "product"}}},
        {{"--bext-description", "Desc text", "--bext-originator", "Orig", "--bext-orig-date", "2024-05-06",
          "--bext-orig-time", "12:34:56"},
         {{"comment", "description"}, {"encoded_by", "originator"}, {"date", "originationDate"},
          {"creation_time", "originationTime"}, {"time_reference", "timeReference"},
          {"coding_history", "codingHistory"}}},
    };
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("bext"));
    const QString in = dir + QStringLiteral("/in.wav");
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {"-n", "-r", "8000", "-b", "16", in, "trim", "0", "0.01"}).exitCode, 0);
    int n = 0;
    for (const Case &c : cases) {
        const QString out = dir + QStringLiteral("/out%1.wav").arg(++n);
        auto r = ZarvoTest::run(QStringLiteral("sndfile-metadata-set"), c.options + QStringList{in, out});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        r = ZarvoTest::run(QStringLiteral("ffprobe"),
                           {"-v", "error", "-show_entries", "format_tags", "-of", "json", out});
        ASSERT_EQ(r.exitCode, 0);
        const QVariantMap tags =
            QJsonDocument::fromJson(r.out).object().value("format").toObject().value("tags").toObject().toVariantMap();
        VLError error;
        const auto file = VLAudioFile::createWithPath(out, &error);
        ASSERT_TRUE(file) << error.code();
        const QVariantMap &m = file->metadata();
        QStringList mapped;
        for (const auto &[tag, key] : c.tags) {
            SCOPED_TRACE(tag.toStdString());
            // Without this a tag absent from both sides would compare two empty strings and pass.
            ASSERT_TRUE(tags.contains(tag));
            mapped << tag;
            // A time reference of 0 is no time reference.
            if (tag == QLatin1String("time_reference") && tags.value(tag).toString() == QLatin1String("0"))
                EXPECT_FALSE(m.contains(key));
            else
                EXPECT_EQ(m.value(key).toString(), tags.value(tag).toString());
        }
        // Every tag ffprobe found is accounted for.
        QStringList found = tags.keys();
        found.sort();
        // The table lists its tags in no particular order, so both lists are sorted. Equality then
        // also fails when ffprobe finds a tag that the table does not cover.
        mapped.sort();
        EXPECT_EQ(found, mapped);
    }
}

// --- CAF chunks -------------------------------------------------------------------------------

TEST(VLAudioFileParseRIFFTest, CAFLabelsWithTheirOwnMarkerCounts)
{
    const QByteArray strg = strgBody({{1, "Hit"}, {2, "Verse"}, {3, "Loop A"}});
    QByteArray mark = be32(0) + be32(3);
    // Three markers, two kept: the one of type 'edit' is skipped. The last refers to string 9,
    // which the table does not have, and is still kept with its position of 8820 / 44100 = 0.2
    // seconds.
    mark += cafMarker(0, 4410, 1) + cafMarker(VLFourCC("edit"), 100, 0) + cafMarker(0, 8820, 9);
    QByteArray regn = be32(0) + be32(4);
    // A region with one marker is skipped; the next one starts right after it.
    regn += be32(1) + be32(3) + be32(1) + cafMarker(VLFourCC("rbeg"), 0, 0);
    // Each region holds an id, flags and its own marker count. 'rbeg' and 'rend' make a plain
    // region, although the flags are the same 7 as in the loop below, so the marker types decide
    // which list it joins. The name comes from the string id of the start marker.
    regn += be32(2) + be32(7) + be32(2) + cafMarker(VLFourCC("rbeg"), 4410, 2) + cafMarker(VLFourCC("rend"), 8820, 0);
    // The third marker plays no part in the loop, but it must be stepped over by count, or the
    // next region would be read from the wrong offset.
    regn += be32(3) + be32(7) + be32(3) + cafMarker(VLFourCC("slbg"), 0, 3) + cafMarker(VLFourCC("slen"), 44100, 0) +
            cafMarker(0, 1, 0);
    regn += be32(4) + be32(5) + be32(2) + cafMarker(VLFourCC("rlbg"), 100, 0) + cafMarker(VLFourCC("rlen"), 200, 0);
    const Opened o = openBytes(simpleCAF(cafChunk("strg", strg) + cafChunk("mark", mark) + cafChunk("regn", regn) +
                                         cafChunk("free", QByteArray(16, 0)), 50000),
                               QStringLiteral("labels.caf"));
    ASSERT_TRUE(o.file) << o.error.code();
    const VLMarkerList &markers = *o.file->markerList();
    ASSERT_EQ(markers.count(), 2);
    EXPECT_EQ(markers.markerAtIndex(0)->name(), QStringLiteral("Hit"));
    EXPECT_DOUBLE_EQ(markers.markerAtIndex(0)->position(), 0.1);
    EXPECT_DOUBLE_EQ(markers.markerAtIndex(1)->position(), 0.2);
    ASSERT_EQ(o.file->regionList()->count(), 1);
    const auto region = o.file->regionList()->regionAtIndex(0);
    EXPECT_EQ(region->name(), QStringLiteral("Verse"));
    EXPECT_DOUBLE_EQ(region->range().location(), 0.1);
    EXPECT_DOUBLE_EQ(region->range().length(), 0.1);
    const VLLoopList &loops = *o.file->loopList();
    ASSERT_EQ(loops.count(), 2);
    EXPECT_EQ(loops.loopAtIndex(0)->loopType(), 1u);
    EXPECT_DOUBLE_EQ(loops.loopAtIndex(0)->range().length(), 1.0);
    EXPECT_EQ(loops.loopAtIndex(1)->loopType(), 2u);
    // 'strg' and 'free' never reach the unrecognised chunks.
    EXPECT_FALSE(o.file->unusedChunkList());
}

TEST(VLAudioFileParseRIFFTest, CAFInstrumentAndInfo)
{
    // The base note is a fraction: 59.75 rounds to note 60 and leaves (59.75 - 60) * 100 = -25 as
    // detune. The gain of -3.9 is cut toward zero to -3, not rounded to -4.
    const QByteArray inst = beFloat(59.75f) + QByteArray::fromHex("24483070") + beFloat(-3.9f) + QByteArray(16, 0);
    QByteArray info = be32(3);
    // The lengths are explicit because each literal holds NULs inside and at its end: "title" and
    // "Kick 1" with their NULs are 6 + 7 = 13 bytes.
    info += QByteArray("title\0Kick 1\0", 13);
    info += QByteArray("my key\0my value\0", 16);
    info += QByteArray("comments\0", 9); // its value is missing: the walk ends
    const Opened o = openBytes(simpleCAF(cafChunk("inst", inst) + cafChunk("info", info) + cafChunk("abcd", "xyz")),
                               QStringLiteral("inst.caf"));
    ASSERT_TRUE(o.file);
    EXPECT_EQ(o.file->MIDIBaseNote(), 60);
    EXPECT_EQ(o.file->detune(), -25);
    EXPECT_EQ(o.file->MIDILowNote(), 36);
    EXPECT_EQ(o.file->MIDIHighNote(), 72);
    EXPECT_EQ(o.file->MIDILowVelocity(), 48);
    EXPECT_EQ(o.file->MIDIHighVelocity(), 112);
    EXPECT_EQ(o.file->gain(), -3);
    const QVariantMap &m = o.file->metadata();
    EXPECT_EQ(m.value(QStringLiteral("title")).toString(), QStringLiteral("Kick 1"));
    EXPECT_EQ(m.value(QStringLiteral("my key")).toString(), QStringLiteral("my value"));
    EXPECT_FALSE(m.contains(QStringLiteral("comments")));
    ASSERT_TRUE(o.file->unusedChunkList());
    ASSERT_EQ(o.file->unusedChunkList()->size(), 1u);
    EXPECT_EQ(o.file->unusedChunkList()->at(0)->type(), VLFourCC("abcd"));
}

TEST(VLAudioFileParseRIFFTest, CAFDataToTheEndOfTheFile)
{
    // The size is all bits set, so the 4002 bytes up to the end of the file count as audio. At 4
    // bytes per frame that is 1000 frames with 2 bytes left over.
    QByteArray bytes = cafFile(cafChunk("desc", descBody(44100, "lpcm", 0, 4, 2, 16)) + QByteArray("data") +
                               be64(~0ull) + be32(0) + QByteArray(4002, 0));
    const Opened o = openBytes(bytes, QStringLiteral("open.caf"));
    ASSERT_TRUE(o.file) << o.error.code();
    EXPECT_EQ(o.file->frames(), 1000u);
    EXPECT_EQ(o.file->audioDataByteOrder(), 2);
}

// ffmpeg cannot seek back into a pipe, so it leaves the 'data' size at all bits set: the
// samples run to the end of the file.
TEST(VLAudioFileParseRIFFTest, CAFStreamedByFFmpegToAPipe)
{
    ZARVO_REQUIRE_TOOL("ffmpeg");
    const auto streamed = ZarvoTest::run(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=500:sample_rate=32000:duration=0.3", "-ac", "2",
         "-c:a", "pcm_s24be", "-f", "caf", "pipe:1"});
    ASSERT_EQ(streamed.exitCode, 0) << streamed.err.constData();
    const qsizetype data = streamed.out.indexOf("data");
    ASSERT_GT(data, 0);
    // Confirms that ffmpeg did leave the size open; with a real size in the header the test would
    // pass without touching the case it is for.
    ASSERT_EQ(streamed.out.mid(data + 4, 8), QByteArray(8, '\xff'));
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("pipe")) + QStringLiteral("/p.caf");
    ZarvoTest::writeFile(path, streamed.out);
    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.code();
    const std::vector<float> theirs = ZarvoTest::oracleDecode(ZarvoTest::oracleFile(ZarvoTest::OracleTool::FFmpeg, path));
    // 0.3 seconds at 32000 Hz.
    EXPECT_EQ(file->frames(), 9600u);
    EXPECT_EQ(size_t(file->frames()) * file->numberOfChannels(), theirs.size());
    // Exact equality can be asked for because each 24-bit integer sample fits a float without
    // rounding.
    EXPECT_TRUE(render(*file) == theirs);
}

TEST(VLAudioFileParseRIFFTest, JunkStaysOnlyInWave64)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("junk"));
    // sox pads its Wave64 header with nothing; add a JUNK chunk by hand after the data.
    const QString path = dir + QStringLiteral("/j.w64");
    auto r = ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"),
                                                    QStringLiteral("-b"), QStringLiteral("16"), path,
                                                    QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("0.01")});
    ASSERT_EQ(r.exitCode, 0);
    QByteArray bytes = ZarvoTest::readFile(path);
    // Wave64 chunks start on 8-byte boundaries, so the file is filled up before the new chunk is
    // appended.
    while (bytes.size() % 8)
        bytes.append('\0');
    bytes += QByteArray("JUNK") + QByteArray::fromHex("f3acd3118cd100c04f8edb8a") + le64(32) + QByteArray(8, 0);
    // The total size lies after the 16-byte "riff" id and counts the whole file. It is written
    // last, once the added chunk is included; a stale value would make the new chunk look like
    // trailing bytes.
    bytes.replace(16, 8, le64(uint64_t(bytes.size())));
    const Opened o = openBytes(bytes, QStringLiteral("j.w64"));
    ASSERT_TRUE(o.file) << o.error.code();
    EXPECT_EQ(o.file->frames(), 80u);
    EXPECT_TRUE(hasUnusedChunk(*o.file, "JUNK"));
}

// --- Analysis, iXML and split sets ------------------------------------------------------------

namespace {

// Gives each channel its own values, maximum 0.5 and 0.75 and clipped count 3 and 4 for two
// channels, so that swapped channels show up. The fractions are exact in binary.
QByteArray analysisRecord(uint32_t channels)
{
    auto source = VLChannelsList::createWithChannelCount(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        source->channel(c)->setMax(0.5f + 0.25f * float(c));
        source->channel(c)->setClipped(int32_t(c) + 3);
    }
    source->setDifference(0.0625f);
    return VLAnalysisRecord::analysisDataForChannels(*source, source->allChannels(),
                                                     VLAnalysisRecord::Contents::FullStates);
}

} // namespace

TEST(VLAudioFileParseRIFFTest, AnalysisRecordsInWaveAndCAF)
{
    const QByteArray record = analysisRecord(2);
    ASSERT_FALSE(record.isEmpty());
    // Holds the newer record and the older 'anal' chunk together, to show which of them wins.
    const QByteArray stereoWave =
        riffFile(riffChunk("fmt ", fmtBody(1, 2, 44100, 16)) + riffChunk("data", QByteArray(40, 0)) +
                 riffChunk("VLAn", record) + riffChunk("anal", QByteArray(16, 0)));
    // CAF has no chunk type for the record, so it travels in a 'uuid' chunk whose first 16 bytes
    // are the identifying UUID and whose rest is the same record as in the WAVE file.
    const QByteArray stereoCAF = cafFile(cafChunk("desc", descBody(44100, "lpcm", 0, 4, 2, 16)) +
                                         cafChunk("data", be32(0) + QByteArray(40, 0)) +
                                         cafChunk("uuid", QByteArray(reinterpret_cast<const char *>(
                                                                          VLUUID::CAFVLAnUUID().bytes().data()),
                                                                      16) +
                                                              record));
    for (const auto &[bytes, name] : {std::pair{stereoWave, QStringLiteral("an.wav")},
                                      std::pair{stereoCAF, QStringLiteral("an.caf")}}) {
        const Opened o = openBytes(bytes, name);
        ASSERT_TRUE(o.file) << o.error.code();
        const VLChannelsList &list = *o.file->channelsList();
        ASSERT_EQ(list.count(), 2u) << name.toStdString();
        EXPECT_FLOAT_EQ(list.difference(), 0.0625f);
        EXPECT_FLOAT_EQ(list.channel(1)->max(), 0.75f);
        EXPECT_EQ(list.channel(1)->clipped(), 4);
    }
    // With a record present, the older 'anal' chunk stays among the unrecognised ones.
    const Opened wave = openBytes(stereoWave, QStringLiteral("an.wav"));
    EXPECT_TRUE(hasUnusedChunk(*wave.file, "anal"));
    EXPECT_FALSE(hasUnusedChunk(*wave.file, "VLAn"));

    // The older chunk alone: maximum, difference, clipped count and the interleaved table.
    const QByteArray anal = beFloat(0.5f) + beFloat(0.25f) + be32(6) + beFloat(0.125f) + beFloat(0.375f);
    const Opened old = openBytes(riffFile(riffChunk("fmt ", fmtBody(1, 2, 44100, 16)) +
                                          riffChunk("data", QByteArray(40, 0)) + riffChunk("anal", anal)),
                                 QStringLiteral("anal.wav"));
    ASSERT_TRUE(old.file);
    EXPECT_FLOAT_EQ(old.file->channelsList()->channel(1)->max(), 0.5f);
    EXPECT_EQ(old.file->channelsList()->channel(1)->clipped(), 3);
    EXPECT_FALSE(old.file->unusedChunkList());
}

TEST(VLAudioFileParseRIFFTest, IXMLMergesIntoTheMetadata)
{
    // Element names become lower-case metadata keys. The version element describes the chunk
    // itself and is left out of the metadata.
    const QByteArray ixml = "<?xml version=\"1.0\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION>"
                            "<PROJECT>Film</PROJECT><SCENE>12</SCENE></BWFXML>";
    const Opened o = openBytes(simpleWave(riffChunk("iXML", ixml)), QStringLiteral("ixml.wav"));
    ASSERT_TRUE(o.file);
    EXPECT_EQ(o.file->metadata().value(QStringLiteral("project")).toString(), QStringLiteral("Film"));
    EXPECT_EQ(o.file->metadata().value(QStringLiteral("scene")).toString(), QStringLiteral("12"));
    EXPECT_FALSE(o.file->metadata().contains(QStringLiteral("ixml_version")));
    EXPECT_FALSE(o.file->unusedChunkList());
}

TEST(VLAudioFileParseRIFFTest, SplitWaveSetReadsOneFilePerChannel)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("split"));
    auto mono = [](int16_t a, int16_t b) {
        // The casts keep the two's complement bits: -300 is written as 65236, which a signed
        // 16-bit read turns back into -300.
        return riffFile(riffChunk("fmt ", fmtBody(1, 1, 44100, 16)) + riffChunk("data", le16(uint16_t(a)) + le16(uint16_t(b))));
    };
    ZarvoTest::writeFile(dir + QStringLiteral("/Pad.L.wav"), mono(100, 200));
    // Both files must be in place before the open, which names just the left one: the right
    // channel has to be found beside it by its name.
    ZarvoTest::writeFile(dir + QStringLiteral("/Pad.R.wav"), mono(-300, 400));
    VLError error;
    const auto file = VLAudioFile::createWithPath(dir + QStringLiteral("/Pad.L.wav"), &error);
    ASSERT_TRUE(file) << error.code();
    EXPECT_EQ(file->numberOfChannels(), 2u);
    EXPECT_FALSE(file->isInterleaved());
    EXPECT_EQ(file->frames(), 2u);
    const std::vector<float> s = render(*file);
    // Two frames of two channels, interleaved by render: 100 and -300 form the first frame, 200
    // and 400 the second. Files read in the wrong order would exchange each pair.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_FLOAT_EQ(s[0], 100.0f / 32768.0f);
    EXPECT_FLOAT_EQ(s[1], -300.0f / 32768.0f);
    EXPECT_FLOAT_EQ(s[2], 200.0f / 32768.0f);
    EXPECT_FLOAT_EQ(s[3], 400.0f / 32768.0f);
}
