// The NeXT/Sun reader: files written by sox, ffmpeg and libsndfile open with the fields
// those tools report and render the samples they decode; hand-built headers check every
// damaged-header outcome.
#include "IFFTestFiles.h"
#include "ParseOracles.h"
#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "ZarvoTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using IFFTestFiles::be32;
using namespace ParseOracles;

namespace {

using ZarvoTest::soxi;

// The first stream's fields as ffprobe reports them.
QJsonObject ffprobeStream(const QString &path)
{
    // A failed run or unreadable output gives an empty object, because each Qt JSON step falls
    // back to an empty value. The caller's field comparisons then fail instead of crashing.
    const auto r = ZarvoTest::run(QStringLiteral("ffprobe"),
                                  {"-v", "error", "-show_entries", "stream=channels,sample_rate", "-of", "json", path});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return QJsonDocument::fromJson(r.out).object().value("streams").toArray().at(0).toObject();
}

// A header: offset, data size, encoding, rate, channels.
QByteArray auHeader(uint32_t offset, uint32_t size, uint32_t encoding, uint32_t rate, uint32_t channels)
{
    // Four magic bytes and five big-endian words make 24 bytes, so 24 is the smallest offset that
    // clears the header. Callers append the sample bytes themselves, which lets offset and size
    // disagree with what follows.
    return ".snd" + be32(offset) + be32(size) + be32(encoding) + be32(rate) + be32(channels);
}

} // namespace

// --- Files written by the tools -------------------------------------------------------------

struct AUToolCase {
    // Also the output file name, so its extension makes sox write an AU file. The suite's name
    // generator keeps only the part before the dot.
    const char *name;
    QStringList soxEncoding; // sox output options
    int channels;
    int rate;
    // Bits per sample as stored, so the companded mu-law and A-law rows say 8.
    uint32_t depth;
    uint32_t encoding;
    bool floating;
};

class VLAudioFileParseAUSoxTest : public ::testing::TestWithParam<AUToolCase> {};

TEST_P(VLAudioFileParseAUSoxTest, FieldsAndSamplesMatchSox)
{
    const AUToolCase &tc = GetParam();
    ZARVO_REQUIRE_TOOL("sox", "soxi");
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("au")) + QLatin1Char('/') + tc.name;
    // Order matters to sox: with -n as the input, the options before the path describe the output
    // file, and everything after the path is the effects chain.
    QStringList args{"-n", "-r", QString::number(tc.rate), "-c", QString::number(tc.channels)};
    args += tc.soxEncoding;
    args += {path, "synth", "0.05", "sine", "300-3000", "gain", "-1"};
    const auto made = ZarvoTest::run(QStringLiteral("sox"), args);
    // Stop here on failure, since the checks below need the file.
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();

    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.code();
    EXPECT_FALSE(error);
    EXPECT_EQ(file->format(), VLAudioFile::kFormatAU);
    EXPECT_EQ(file->encoding(), tc.encoding);
    EXPECT_EQ(file->depth(), tc.depth);
    EXPECT_EQ(file->isFloatingPoint(), tc.floating);
    EXPECT_EQ(file->numberOfChannels(), soxi("-c", path).toUInt());
    EXPECT_EQ(file->rate(), soxi("-r", path).toUInt());
    EXPECT_EQ(file->frames(), soxi("-s", path).toUInt());
    ASSERT_TRUE(file->fileConverter());
    // The tolerance is far below one 16-bit step (1/32768, about 3.1e-5), so a sample off by a
    // single step fails, while float rounding of the deeper formats passes.
    expectSamplesNear(renderInterleaved(*file), decodeWithSox(path), 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, VLAudioFileParseAUSoxTest,
    ::testing::Values(AUToolCase{"ulaw.au", {"-e", "mu-law"}, 1, 8000, 8, VLAudioFormatULaw, false},
                      AUToolCase{"alaw.au", {"-e", "a-law"}, 2, 8000, 8, VLAudioFormatALaw, false},
                      AUToolCase{"s8.au", {"-e", "signed", "-b", "8"}, 1, 11025, 8, VLAudioFormatLinearPCM, false},
                      AUToolCase{"s16.snd", {"-b", "16"}, 2, 44100, 16, VLAudioFormatLinearPCM, false},
                      AUToolCase{"s24.au", {"-b", "24"}, 3, 48000, 24, VLAudioFormatLinearPCM, false},
                      AUToolCase{"s32.au", {"-b", "32"}, 1, 96000, 32, VLAudioFormatLinearPCM, false},
                      AUToolCase{"f32.au", {"-e", "floating-point", "-b", "32"}, 2, 44100, 32,
                                 VLAudioFormatLinearPCM, true}),
    [](const auto &row) { return QString::fromLatin1(row.param.name).section('.', 0, 0).toStdString(); });

TEST(VLAudioFileParseAUTest, SoxFloat64IsUnsupported)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("au")) + "/f64.au";
    // 64-bit float is a valid AU encoding, so the refusal has to be UnsupportedFormat and not
    // Corrupt.
    ASSERT_EQ(ZarvoTest::run("sox", {"-n", "-r", "8000", "-e", "floating-point", "-b", "64", path, "synth", "0.01",
                                     "sine", "300"})
                  .exitCode,
              0);
    VLError error;
    EXPECT_FALSE(VLAudioFile::createWithPath(path, &error));
    EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
    EXPECT_EQ(error.action(), "Parsing the AU file");
}

// ffmpeg writes the 24-bit samples itself; piped to standard output it cannot come back
// to fill in the data size, which stays all ones.
TEST(VLAudioFileParseAUTest, FFmpegFilesAndPipesMatchFFprobe)
{
    ZARVO_REQUIRE_TOOL("ffmpeg", "ffprobe");
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("au"));
    // Both outputs share these arguments, so the two files differ only in how ffmpeg could write
    // them.
    const QStringList source{"-v", "error", "-f", "lavfi", "-i", "sine=frequency=441:duration=0.1:sample_rate=44100",
                             "-ac", "2", "-c:a", "pcm_s24be"};
    const QString seekable = dir + "/s24.au";
    ASSERT_EQ(ZarvoTest::run("ffmpeg", source + QStringList{seekable}).exitCode, 0);
    // With no file name to take an extension from, ffmpeg must be told the container.
    const auto piped = ZarvoTest::run("ffmpeg", source + QStringList{"-f", "au", "-"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err.constData();
    // Bytes 8 to 11 are the data size, after the magic and the offset. Without all ones here the
    // piped file would no longer exercise the unknown-size path.
    ASSERT_EQ(piped.out.mid(8, 4), be32(0xFFFFFFFF));
    ZarvoTest::writeFile(dir + "/piped.au", piped.out);

    for (const QString &path : {seekable, dir + "/piped.au"}) {
        SCOPED_TRACE(path.toStdString());
        VLError error;
        const auto file = VLAudioFile::createWithPath(path, &error);
        ASSERT_TRUE(file) << error.code();
        const QJsonObject stream = ffprobeStream(path);
        EXPECT_EQ(int(file->numberOfChannels()), stream.value("channels").toInt());
        // ffprobe gives the sample rate as a JSON string but the channel count as a number, hence
        // the different comparisons.
        EXPECT_EQ(QString::number(file->rate()), stream.value("sample_rate").toString());
        EXPECT_EQ(file->depth(), 24u);
        const std::vector<float> theirs = decodeWithFFmpeg(path);
        // The tool's floats are interleaved, two per frame: 0.1 s at 44100 Hz is 4410 frames and
        // 8820 floats.
        EXPECT_EQ(size_t(file->frames()) * 2, theirs.size());
        expectSamplesNear(renderInterleaved(*file), theirs, 1e-6f);
    }
}

TEST(VLAudioFileParseAUTest, SndfileSigned8MatchesSox)
{
    ZARVO_REQUIRE_TOOL("sox", "soxi", "sndfile-convert");
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("au"));
    ASSERT_EQ(ZarvoTest::run("sox", {"-n", "-r", "22050", "-c", "2", "-b", "16", dir + "/in.wav", "synth", "0.05",
                                     "sine", "200-2000"})
                  .exitCode,
              0);
    const QString path = dir + "/s8.au";
    // The reduction to 8 bits happens here. Both decoders then read the resulting AU file, not
    // in.wav, so the rounding done by the conversion does not affect the comparison.
    ASSERT_EQ(ZarvoTest::run("sndfile-convert", {"-pcms8", dir + "/in.wav", path}).exitCode, 0);
    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.code();
    EXPECT_EQ(file->depth(), 8u);
    EXPECT_EQ(file->encoding(), VLAudioFormatLinearPCM);
    EXPECT_EQ(file->numberOfChannels(), soxi("-c", path).toUInt());
    EXPECT_EQ(file->rate(), soxi("-r", path).toUInt());
    EXPECT_EQ(file->frames(), soxi("-s", path).toUInt());
    expectSamplesNear(renderInterleaved(*file), decodeWithSox(path), 1e-6f);
}

// --- Hand-built headers -----------------------------------------------------------------------

struct AUDamageCase {
    const char *name;
    QByteArray bytes;
    // Otherwise the VLAudioFileError code expected from a refused open.
    int code;             // 0: opens
    uint32_t frames = 0;  // when it opens
};

class VLAudioFileParseAUDamageTest : public ::testing::TestWithParam<AUDamageCase> {};

TEST_P(VLAudioFileParseAUDamageTest, GivesTheExpectedOutcome)
{
    const AUDamageCase &dc = GetParam();
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("au")) + "/damaged.au";
    ZarvoTest::writeFile(path, dc.bytes);
    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);
    if (dc.code == 0) {
        ASSERT_TRUE(file) << error.code();
        // A data size that disagrees with the file is tolerated silently: the file opens and no
        // error code is left behind.
        EXPECT_FALSE(error);
        EXPECT_EQ(file->frames(), dc.frames);
        // Rendering reads only what the file holds.
        renderInterleaved(*file);
    } else {
        EXPECT_FALSE(file);
        EXPECT_EQ(error.code(), dc.code);
        EXPECT_EQ(error.action(), "Parsing the AU file");
    }
}

namespace {

std::vector<AUDamageCase> auDamageCases()
{
    // The frame counts below follow from these 100 bytes, whatever the header claims beyond them.
    const QByteArray samples(100, '\x11');
    const int corrupt = VLAudioFileError::Corrupt;
    const int unsupported = VLAudioFileError::UnsupportedFormat;
    // Each refused row after the first spoils one field of an otherwise good header. In the rows
    // that open, frames are the usable bytes divided by the frame size, rounded down. A size of 40
    // in 16-bit stereo gives 40 / 4 = 10; a size of 4000 is cut to the 100 bytes present, giving
    // 25; 24-bit mono gives 100 / 3 = 33 with one byte left over. An offset of 124 is exactly the
    // file's length (24 + 100), which is allowed and means no frames.
    return {
        {"shorterThanTheHeader", auHeader(24, 100, 3, 8000, 1).left(20), corrupt},
        {"offsetInsideTheHeader", auHeader(16, 100, 3, 8000, 1) + samples, corrupt},
        {"offsetPastTheFile", auHeader(4000, 100, 3, 8000, 1) + samples, corrupt},
        {"zeroChannels", auHeader(24, 100, 3, 8000, 0) + samples, corrupt},
        {"zeroRate", auHeader(24, 100, 3, 0, 1) + samples, corrupt},
        {"tooManyChannels", auHeader(24, 100, 3, 8000, 5000) + samples, unsupported},
        {"float64", auHeader(24, 100, 7, 8000, 1) + samples, unsupported},
        {"compressedG721", auHeader(24, 100, 23, 8000, 1) + samples, unsupported},
        {"aLaw", auHeader(24, 100, 27, 8000, 1) + samples, 0, 100},
        {"offsetAtTheEnd", auHeader(124, 0, 3, 8000, 1) + samples, 0, 0},
        {"sizeSmallerThanTheData", auHeader(24, 40, 3, 8000, 2) + samples, 0, 10},
        {"sizePastTheEnd", auHeader(24, 4000, 3, 8000, 2) + samples, 0, 25},
        {"sizeUnknown", auHeader(24, 0xFFFFFFFF, 5, 8000, 1) + samples, 0, 25},
        {"partialLastFrame", auHeader(24, 0xFFFFFFFF, 4, 8000, 1) + samples, 0, 33},
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Headers, VLAudioFileParseAUDamageTest, ::testing::ValuesIn(auDamageCases()),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(VLAudioFileParseAUTest, AlawHeaderOpensAsEightBitAlaw)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("au")) + "/a.au";
    // The offset of 28 leaves four zero bytes between header and samples. A reader that assumed 24
    // would render those zeros and fail the value checks.
    ZarvoTest::writeFile(path, auHeader(28, 4, 27, 8000, 1) + QByteArray(4, '\0') + QByteArray::fromHex("d5552a55"));
    const auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->encoding(), VLAudioFormatALaw);
    EXPECT_EQ(file->depth(), 8u);
    EXPECT_EQ(file->frames(), 4u);
    // 0xD5 and 0x55 are the two smallest A-law magnitudes, 0x2A the largest negative.
    const std::vector<float> s = renderInterleaved(*file);
    // A-law bytes are stored XORed with 0x55. 0xD5 becomes 0x80, positive with segment and
    // mantissa zero, which decodes to 8. 0x2A becomes 0x7F, negative with segment 7 and mantissa
    // 15: (15 * 16 + 264) * 64 = 32256.
    EXPECT_FLOAT_EQ(s[0], 8.0f / 32768);
    EXPECT_FLOAT_EQ(s[1], -8.0f / 32768);
    EXPECT_FLOAT_EQ(s[2], -32256.0f / 32768);
}

// Frames past 2^32 - 1 are refused, not cut; the file is sparse, so it costs no disk.
TEST(VLAudioFileParseAUTest, MoreThan32BitsOfFramesIsUnsupported)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("au")) + "/huge.au";
    // One-byte mono samples make frames equal bytes, so the data holds 2^32 frames, one more than
    // 32 bits can count; truncation would turn that into 0. The all-ones size leaves the file's
    // length to decide the count.
    ASSERT_TRUE(writeSparseFile(path, auHeader(24, 0xFFFFFFFF, 2, 8000, 1), 24 + 0x100000000ll));
    VLError error;
    EXPECT_FALSE(VLAudioFile::createWithPath(path, &error));
    EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
    // The file's nominal length is over 4 GB, so it is not left behind for something that copies
    // holes as real bytes.
    QFile::remove(path);
}
