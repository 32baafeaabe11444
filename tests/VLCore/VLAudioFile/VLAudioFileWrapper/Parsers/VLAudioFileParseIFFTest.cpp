/*
 * Checks how AIFF and AIFF-C files are read, by opening real files through
 * VLAudioFile::createWithPath and comparing format fields, samples, labels, metadata and analysis.
 * Most inputs are built in memory from chunk helpers, written to a temporary directory and opened
 * by path; the others come from sox, ffmpeg or Python, with independent tools giving the expected
 * values. Samples go through the model's edit list and converter, so a test sees the same floats
 * whatever the storage format. Split sets are pairs of mono files opened through the left one's
 * path. The cache tests switch a setting in the shared user defaults, and the tests that expect no
 * analysis need it off again.
 */
#include "VLAudioFile.h"
#include "VLAudioFileInternal.h"

#include "IFFTestFiles.h"
#include "VLAudioBuffer.h"
#include "VLAudioFileError.h"
#include "VLChannelsList.h"
#include "VLChunk.h"
#include "VLConverter.h"
#include "VLDefaults.h"
#include "VLEditList.h"
#include "VLWaveformCache.h"
#include "OracleDecode.h"
#include "ZarvoTest.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace IFFTestFiles;

// A plain mono 16-bit file at 1000 Hz with 100 frames, plus extra chunks.
QByteArray simpleAIFF(const QByteArray &extra)
{
    // At 1000 Hz a frame number is also a time in milliseconds, which keeps expected positions
    // easy to read: frame 500 is 0.5 s. The audio itself lasts only 0.1 s, so several tests place
    // markers or slices beyond its end and still expect them to be kept.
    return form(comm(1, 100, 16, 1000) + ssnd(ramp16(100)) + extra);
}

// The default name has no channel suffix such as the ".L" and ".R" used for split sets further
// down, so the file is opened on its own.
QString writeTemp(const QByteArray &bytes, const QString &name = QStringLiteral("f.aif"))
{
    const QString path = ZarvoTest::makeTempDir() + QLatin1Char('/') + name;
    ZarvoTest::writeFile(path, bytes);
    return path;
}

// Leaves error handling to the caller: a refused file comes back as a null pointer, and the reason
// is stored only when an error object is passed in.
std::shared_ptr<VLAudioFile> openBytes(const QByteArray &bytes, VLError *error = nullptr)
{
    return VLAudioFile::createWithPath(writeTemp(bytes), error);
}

// Every channel of the model's samples, through its edit list and converter.
std::vector<std::vector<float>> render(VLAudioFile &file)
{
    // The result is indexed as [channel][frame], with full scale at 1.0. That is why expected
    // values are written as the stored 16-bit number divided by 32768.
    return renderChannels(*file.editList(), file.numberOfChannels(), file.frames(),
                          file.fileConverter());
}

// --- Files made by other tools ------------------------------------------------------------

const QString kSox = QStringLiteral("sox");
const QString kFF = QStringLiteral("ffmpeg");

// One file to be made by an outside program. The largest difference accepted between our samples
// and the tool's depends on the encoding, so each case carries its own.
struct ToolCase {
    const char *name;
    QStringList command; // {program, args...}; "%o" is the output path
    const char *extension;
    double tolerance;
};

class VLAudioFileParseIFFToolTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(VLAudioFileParseIFFToolTest, FormatAndSamplesMatchIndependentDecoder)
{
    const ToolCase &tc = GetParam();
    // The case's own program and both inspection tools are required together, although a single
    // case uses only one of the inspectors.
    ZARVO_REQUIRE_TOOL(tc.command.first(), "soxi", "ffprobe");
    const QString path =
        ZarvoTest::makeTempDir() + QStringLiteral("/in.") + QLatin1String(tc.extension);
    QStringList args = tc.command.mid(1);
    // The output path exists only once the test has its temporary directory, while the argument
    // lists are built when the suite is registered. The placeholder joins the two.
    args.replaceInStrings(QStringLiteral("%o"), path);
    const auto made = ZarvoTest::run(tc.command.first(), args);
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();

    VLError error;
    auto file = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.code();

    // The format fields and samples as the other tool reads them.
    uint32_t channels = 0, rate = 0;
    if (tc.command.first() == QLatin1String("sox")) {
        // Each flag makes soxi print one number. If the run fails, the empty output converts to 0,
        // so the comparison with the file's value fails instead of passing unnoticed.
        const auto soxi = [&](const char *flag) {
            return uint32_t(ZarvoTest::run(QStringLiteral("soxi"), {QLatin1String(flag), path})
                                .out.trimmed()
                                .toLongLong());
        };
        channels = soxi("-c");
        rate = soxi("-r");
        // The frame count is compared directly only for sox. In the ffmpeg cases it is compared
        // with the length of the decoded channels below.
        EXPECT_EQ(file->frames(), soxi("-s"));
    } else {
        const auto probe = ZarvoTest::run(
            QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=channels,sample_rate"), QStringLiteral("-of"),
             QStringLiteral("json"), path});
        // A missing key or an empty array gives an empty object here, so the fields become 0 and
        // the comparisons fail without a crash. ffprobe writes the channel count as a JSON number
        // but the sample rate as a string, hence the two ways of converting them.
        const QJsonObject stream =
            QJsonDocument::fromJson(probe.out).object().value("streams").toArray().at(0).toObject();
        channels = uint32_t(stream.value("channels").toInt());
        rate = stream.value("sample_rate").toString().toUInt();
    }
    EXPECT_EQ(file->numberOfChannels(), channels);
    EXPECT_EQ(file->rate(), rate);
    EXPECT_TRUE(file->isInterleaved());
    ASSERT_TRUE(file->channelsList());
    EXPECT_EQ(file->channelsList()->count(), file->numberOfChannels());
    ASSERT_TRUE(file->unusedChunkList().has_value());

    const uint32_t n = file->numberOfChannels();
    const auto theirs = ZarvoTest::oracleDecodeChannels(
        ZarvoTest::oracleFile(tc.command.first() == kSox ? ZarvoTest::OracleTool::Sox : ZarvoTest::OracleTool::FFmpeg,
                              path),
        n, file->frames());
    // Both sizes are asserted, not just expected, because the loop below indexes the decoded
    // channels by our own channel and frame counts and would read past their ends if they were
    // shorter.
    ASSERT_EQ(theirs.size(), n);
    ASSERT_EQ(theirs[0].size(), file->frames());
    const auto samples = render(*file);
    // Only the largest difference is kept, so a wrong decode gives one failure with a telling
    // number and not one for each sample.
    double worst = 0;
    for (uint32_t f = 0; f < file->frames(); ++f)
        for (uint32_t c = 0; c < n; ++c)
            worst = std::max(worst, std::fabs(double(samples[c][f]) - theirs[c][f]));
    EXPECT_LE(worst, tc.tolerance);
}

// Dither is turned off with -D so that sox adds no noise. The two sines go to the channels in
// turn, which makes swapped channels show up as wrong samples, and the final gain of -1 dB keeps
// the peaks below full scale. At 44100 Hz the 0.05 s come to 2205 frames.
QStringList soxSynth(const char *rate, const char *channels, const char *bits,
                     const char *encoding = "signed-integer")
{
    return {kSox, QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
            QLatin1String(rate), QStringLiteral("-c"), QLatin1String(channels),
            QStringLiteral("-e"), QLatin1String(encoding), QStringLiteral("-b"),
            QLatin1String(bits), QStringLiteral("%o"), QStringLiteral("synth"),
            QStringLiteral("0.05"), QStringLiteral("sine"), QStringLiteral("440"),
            QStringLiteral("sine"), QStringLiteral("1234"), QStringLiteral("gain"),
            QStringLiteral("-1")};
}

// The codec decides the AIFF-C compression type: pcm_s16le gives 'sowt', for example. The source
// is a single tone, so with two channels both carry the same signal; the sox cases are the ones
// that tell channels apart.
QStringList ffSynth(const char *codec, const char *channels)
{
    return {kFF, QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=300:sample_rate=22050:duration=0.05"),
            QStringLiteral("-ac"), QLatin1String(channels), QStringLiteral("-c:a"),
            QLatin1String(codec), QStringLiteral("-f"), QStringLiteral("aiff"),
            QStringLiteral("%o")};
}

// One 16-bit step is about 3.05e-5, so a limit of 1e-6 catches an error of a single step. The
// companded formats are allowed 1e-4, roughly three such steps. The lambda turns each case's name
// into part of the test name, so names must be unique and made of characters that GoogleTest
// accepts there.
INSTANTIATE_TEST_SUITE_P(
    Tools, VLAudioFileParseIFFToolTest,
    ::testing::Values(ToolCase{"sox16stereo", soxSynth("44100", "2", "16"), "aiff", 1e-6},
                      ToolCase{"sox24mono", soxSynth("48000", "1", "24"), "aiff", 1e-6},
                      ToolCase{"sox8", soxSynth("8000", "1", "8"), "aiff", 1e-6},
                      ToolCase{"sox32quad", soxSynth("96000", "4", "32"), "aiff", 1e-6},
                      ToolCase{"ffSowt", ffSynth("pcm_s16le", "2"), "aifc", 1e-6},
                      ToolCase{"ffFloat", ffSynth("pcm_f32be", "1"), "aifc", 1e-7},
                      ToolCase{"ffUlaw", ffSynth("pcm_mulaw", "1"), "aifc", 1e-4},
                      ToolCase{"ffAlaw", ffSynth("pcm_alaw", "2"), "aifc", 1e-4}),
    [](const auto &p) { return std::string(p.param.name); });

// --- Damaged and refused files -------------------------------------------------------------

struct FailureCase {
    const char *name;
    QByteArray bytes;
    int code; // 0: opens
};

// Separate from the tool suite because these files need no outside program: the bytes of each case
// are built in memory.
class VLAudioFileParseIFFFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VLAudioFileParseIFFFailureTest, GivesExpectedOutcome)
{
    const FailureCase &tc = GetParam();
    VLError error;
    auto file = openBytes(tc.bytes, &error);
    // A case that opens is checked no further. The point is only that damage in optional chunks
    // does not refuse the whole file.
    if (tc.code == 0) {
        EXPECT_TRUE(file);
        return;
    }
    EXPECT_FALSE(file);
    EXPECT_EQ(error.code(), tc.code);
}

// Two channels of 10 frames at 16 bits need 40 bytes: 19 samples give 38 and are refused, 20 give
// exactly 40 and open. In the offset case, 9 samples after 2 skipped bytes fill 20 bytes, which
// looks enough for 10 mono frames unless the offset is subtracted. The huge frame count asks for
// more than 8 GB and must be refused, not read. In the last case counts and lengths promise more
// than follows: MARK announces 30 markers and holds none, and COMT claims 200 bytes of text.
INSTANTIATE_TEST_SUITE_P(
    Cases, VLAudioFileParseIFFFailureTest,
    ::testing::Values(
        FailureCase{"noCOMM", form(ssnd(ramp16(10))), VLAudioFileError::MissingRequiredData},
        FailureCase{"noSSND", form(comm(1, 10, 16, 1000)), VLAudioFileError::MissingRequiredData},
        FailureCase{"ssndOneFrameShort", form(comm(2, 10, 16, 1000) + ssnd(ramp16(19))),
                    VLAudioFileError::MissingRequiredData},
        FailureCase{"ssndExact", form(comm(2, 10, 16, 1000) + ssnd(ramp16(20))), 0},
        FailureCase{"ssndOffsetPushesPastEnd",
                    form(comm(1, 10, 16, 1000) + ssnd(ramp16(9), 2)),
                    VLAudioFileError::MissingRequiredData},
        FailureCase{"ima4", form(comm(1, 10, 16, 1000, "ima4") + ssnd(ramp16(10)), true),
                    VLAudioFileError::UnsupportedFormat},
        FailureCase{"zeroChannels", form(comm(0, 10, 16, 1000) + ssnd(ramp16(10))),
                    VLAudioFileError::Corrupt},
        FailureCase{"negativeChannels", form(comm(-2, 10, 16, 1000) + ssnd(ramp16(10))),
                    VLAudioFileError::Corrupt},
        FailureCase{"zeroDepth", form(comm(1, 10, 0, 1000) + ssnd(ramp16(10))),
                    VLAudioFileError::Corrupt},
        FailureCase{"depth65", form(comm(1, 10, 65, 1000) + ssnd(ramp16(10))),
                    VLAudioFileError::Corrupt},
        FailureCase{"zeroRate", form(comm(1, 10, 16, 0) + ssnd(ramp16(10))),
                    VLAudioFileError::Corrupt},
        FailureCase{"shortCOMM", form(chunk("COMM", be16(1)) + ssnd(ramp16(10))),
                    VLAudioFileError::Corrupt},
        FailureCase{"hugeFrameCount", form(comm(1, 0xFFFFFFFFu, 16, 1000) + ssnd(ramp16(10))),
                    VLAudioFileError::MissingRequiredData},
        // Short optional chunks read as zeros or are skipped.
        FailureCase{"shortOptionalChunks",
                    simpleAIFF(chunk("MARK", be16(30)) + chunk("INST", be16(1)) +
                               appl("auFM", be16(5)) + appl("REX ", be16(1)) +
                               appl("ReCy", QByteArray(3, '\1')) + chunk("basc", be16(1)) +
                               chunk("trns", QByteArray(75, '\xff')) +
                               chunk("cate", QByteArray(221, 'x')) +
                               chunk("COMT", be16(1) + QByteArray(6, 0) + be16(200)) +
                               chunk("anal", QByteArray(7, 0)) + chunk("VLAn", "junk") +
                               chunk("VLmd", "junk") + chunk("iXML", "<BWFXML><a>")),
                    0}),
    [](const auto &p) { return std::string(p.param.name); });

// --- Layout details -----------------------------------------------------------------------

TEST(VLAudioFileParseIFFTest, CompressionTypesSetByteOrderFloatAndEncoding)
{
    // 'sowt' samples are little-endian: 0x0100 stored as 00 01 reads as 1/32768.
    QByteArray little;
    little.append('\x00').append('\x01');
    auto sowt = openBytes(form(comm(1, 1, 16, 1000, "sowt") + ssnd(little), true));
    ASSERT_TRUE(sowt);
    // Byte order 1 stands for little-endian here; the plain file below reports 2 for big-endian.
    EXPECT_EQ(sowt->audioDataByteOrder(), 1);
    // The bytes 00 01 read low byte first make 0x0100, which is 256, so the sample is 256 / 32768
    // = 1/128. Read high byte first they would give 1/32768, which is how a missed swap would
    // show.
    EXPECT_FLOAT_EQ(render(*sowt)[0][0], 256.0f / 32768.0f);

    // 0x3f000000 is 0.5 as an IEEE single. Taken as a 32-bit integer it would come out near 0.492,
    // so the value alone shows which reading was used.
    auto fl32 = openBytes(form(comm(1, 1, 32, 1000, "fl32") + ssnd(be32(0x3f000000)), true));
    ASSERT_TRUE(fl32);
    EXPECT_TRUE(fl32->isFloatingPoint());
    EXPECT_FLOAT_EQ(render(*fl32)[0][0], 0.5f);

    // Plain AIFF: COMM of 18 bytes, no compression type.
    auto plain = openBytes(simpleAIFF({}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->format(), VLAudioFile::kFormatAIFF);
    EXPECT_EQ(plain->audioDataByteOrder(), 2);
    EXPECT_FALSE(plain->isFloatingPoint());
    EXPECT_EQ(plain->depth(), 16u);
}

TEST(VLAudioFileParseIFFTest, DoubleSamplesUnderEveryCompressionName)
{
    // 0.25 as a big-endian double; 'fl32' at 64 bits is what our older files carry.
    const QByteArray quarter = be32(0x3fd00000) + be32(0);
    struct Case {
        const char *compression;
        int depth;
        bool opens;
    };
    // The depth in COMM, not the compression name, settles the sample size: 'fl32' at 64 bits is
    // read as doubles. The names also match in capitals. The last two pairs must be refused
    // because of the mismatch itself, since the 8 bytes supplied are more than one 32-bit or
    // 16-bit frame needs.
    const Case cases[] = {{"fl64", 64, true}, {"FL64", 64, true}, {"fl32", 64, true},
                          {"fl64", 32, false}, {"fl32", 16, false}};
    for (const Case &c : cases) {
        // Names the pair in any failure message, since the assertions in the loop are the same for
        // all cases.
        SCOPED_TRACE(std::string(c.compression) + " " + std::to_string(c.depth));
        auto file = openBytes(form(comm(1, 1, c.depth, 1000, c.compression) + ssnd(quarter), true));
        ASSERT_EQ(bool(file), c.opens);
        if (!c.opens)
            continue;
        EXPECT_TRUE(file->isFloatingPoint());
        EXPECT_EQ(file->depth(), 64u);
        EXPECT_FLOAT_EQ(render(*file)[0][0], 0.25f);
    }
}

TEST(VLAudioFileParseIFFTest, SSNDOffsetIsHonoured)
{
    // The audio starts 6 bytes, or three samples, into the sample data. A reader that ignored the
    // offset would return the skipped bytes as the three frames. The negative value also checks
    // that samples are read as signed.
    auto file = openBytes(form(comm(1, 3, 16, 1000) + ssnd(be16(1000) + be16(-2000) + be16(3), 6)));
    ASSERT_TRUE(file);
    const auto s = render(*file);
    EXPECT_FLOAT_EQ(s[0][0], 1000.0f / 32768.0f);
    EXPECT_FLOAT_EQ(s[0][1], -2000.0f / 32768.0f);
    EXPECT_FLOAT_EQ(s[0][2], 3.0f / 32768.0f);
}

TEST(VLAudioFileParseIFFTest, TwelveBitSamplesTakeTwoBytes)
{
    // A 12-bit sample sits in the upper bits of its two bytes, with the lowest four bits zero, so
    // one 12-bit step is stored as 16. The largest value, 2047, becomes 0x7ff0 = 32752, and 32752
    // / 32768 equals 2047 / 2048. Scaling is therefore the same as for 16-bit data.
    auto file = openBytes(form(comm(2, 2, 12, 1000) + ssnd(be16(0x7ff0) + be16(-16) +
                                                             be16(16) + be16(0))));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->depth(), 12u);
    EXPECT_EQ(file->bytesPerSample(), 2u);
    const auto s = render(*file);
    EXPECT_FLOAT_EQ(s[0][0], float(0x7ff0) / 32768.0f);
    // The four stored samples alternate between channels, so the second one, -16, is channel 1 at
    // frame 0, and the third is channel 0 at frame 1.
    EXPECT_FLOAT_EQ(s[1][0], -16.0f / 32768.0f);
    EXPECT_FLOAT_EQ(s[0][1], 16.0f / 32768.0f);
}

// Markers with names of odd and even length, a region, a sustain loop and a release loop
// naming a marker the sustain loop already took.
TEST(VLAudioFileParseIFFTest, MarkersRegionsAndLoops)
{
    // Writes one MARK entry: id, frame position, then a name with a length byte in front. Length
    // byte and name together must take an even number of bytes, so the pad goes after names of
    // even length: "abc" takes 1 + 3 = 4 and needs none, "de" takes 3 and gets one, and the empty
    // name becomes two bytes.
    const auto marker = [](int id, int32_t position, const QByteArray &name) {
        QByteArray b = be16(id) + be32(uint32_t(position)) + char(name.size()) + name;
        if (name.size() % 2 == 0)
            b.append('\0');
        return b;
    };
    // A wrong step over any name would misread each entry after it, so the short, empty and odd
    // names come before the markers that are checked at the end.
    const QByteArray mark = be16(6) + marker(1, 100, "abc") + marker(2, 200, "de") +
                            marker(3, 300, "") + marker(4, 400, "four") +
                            marker(5, 500, "x") + marker(-7, 600, "neg");
    // The name "reg" takes four bytes with its length byte, so no pad follows. The region then
    // refers to its ends by marker id, here 1 and 2, and not by frame.
    QByteArray region = QByteArray(2, 0) + char(3) + "reg" + be16(1) + be16(2) + QByteArray(8, 0);
    const QByteArray aufm = be16(1) + region;
    // Sustain: play mode 2 over markers 3 and 4; release: play mode 1 over 4 and 5 (4 is
    // taken by then, so it is skipped).
    const QByteArray inst = QByteArray("\x3c\xfb\x10\x70\x01\x7f", 6) + be16(-3) + be16(2) +
                            be16(3) + be16(4) + be16(1) + be16(4) + be16(5);
    auto file = openBytes(simpleAIFF(chunk("MARK", mark) + appl("auFM", aufm) +
                                     chunk("INST", inst)));
    ASSERT_TRUE(file);

    // Markers used as the ends of a region or loop are taken out of the marker list. The region
    // uses 1 and 2 and the sustain loop 3 and 4, which leaves 5 and -7. Marker 5 stays because the
    // release loop that names it was skipped.
    const auto &markers = *file->markerList();
    ASSERT_EQ(markers.count(), 2);
    EXPECT_EQ(markers.labelAtIndex(0)->labelID(), 5u);
    EXPECT_DOUBLE_EQ(markers.labelAtIndex(0)->position(), 0.5);
    EXPECT_EQ(markers.labelAtIndex(0)->name(), std::optional<QString>(QStringLiteral("x")));
    // The 16-bit id is sign-extended before it becomes unsigned, giving 4294967289. Widening it
    // without the sign would give 65529 instead.
    EXPECT_EQ(markers.labelAtIndex(1)->labelID(), uint32_t(-7));
    EXPECT_EQ(markers.labelAtIndex(1)->name(), std::optional<QString>(QStringLiteral("neg")));

    ASSERT_EQ(file->regionList()->count(), 1);
    const auto reg = file->regionList()->labelAtIndex(0);
    EXPECT_DOUBLE_EQ(reg->range().location(), 0.1);
    EXPECT_DOUBLE_EQ(reg->range().length(), 0.1);
    EXPECT_EQ(reg->name(), std::optional<QString>(QStringLiteral("reg")));

    // Only the sustain loop remains. It runs from marker 3 at frame 300 to marker 4 at frame 400,
    // so it starts at 0.3 s and lasts 0.1 s.
    ASSERT_EQ(file->loopList()->count(), 1);
    const auto loop = std::dynamic_pointer_cast<VLLoop>(file->loopList()->labelAtIndex(0));
    ASSERT_TRUE(loop);
    // Play mode 2 in the chunk becomes loop type 1 in the model; the two numberings differ by one
    // here.
    EXPECT_EQ(loop->loopType(), 1u);
    EXPECT_DOUBLE_EQ(loop->range().location(), 0.3);
    EXPECT_DOUBLE_EQ(loop->range().length(), 0.1);

    EXPECT_EQ(file->MIDIBaseNote(), 60);
    EXPECT_EQ(file->detune(), -5);
    EXPECT_EQ(file->MIDILowNote(), 16);
    EXPECT_EQ(file->MIDIHighNote(), 112);
    EXPECT_EQ(file->MIDILowVelocity(), 1);
    EXPECT_EQ(file->MIDIHighVelocity(), 127);
    EXPECT_EQ(file->gain(), -3);
}

TEST(VLAudioFileParseIFFTest, REX1SlicesAndLength)
{
    // The tempo of 120 is 120000 / 1000, and the 32 eighth beats are 15360 / 480. The list holds
    // the two slice frames.
    auto file = openBytes(simpleAIFF(appl("REX ", rex1Body(15360, 120000, {0, 1000}))));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->format(), VLAudioFile::kFormatREX1);
    EXPECT_EQ(file->eighthBeats(), 32);
    EXPECT_EQ(file->meterNumerator(), 4);
    EXPECT_EQ(file->meterDenominator(), 4);
    EXPECT_FLOAT_EQ(file->tempo(), 120.0f);
    ASSERT_EQ(file->sliceList()->count(), 2);
    // Kept in time order: the record at frame 0 comes first.
    EXPECT_DOUBLE_EQ(file->sliceList()->labelAtIndex(0)->position(), 0.242);
    // Both slices come out 242 frames later than their stored frame: 0 becomes 0.242 s and 1000
    // becomes 1.242 s. The shift is the same for each record, so the distance between slices is
    // unchanged.
    EXPECT_DOUBLE_EQ(file->sliceList()->labelAtIndex(1)->position(), 1.242);
}

TEST(VLAudioFileParseIFFTest, ReCycleSlicesAboveThreshold)
{
    // A fixed part of 162 bytes, then three records of 8 bytes, each starting with a 32-bit
    // position followed by a 16-bit level. The record count sits at byte 158 and has to agree with
    // the room left for the records.
    QByteArray rcy(162 + 8 * 3, '\0');
    rcy[6] = 3;
    rcy[7] = 4;
    rcy[8] = 2;
    rcy[9] = 1;
    rcy.replace(10, 4, be32(95500));
    rcy.replace(20, 2, be16(499)); // threshold (1 - 0.5) × 32767 = 16383.5
    rcy.replace(158, 2, be16(3));
    // Positions are stored in 1/256 of a frame, so 100 * 256 is frame 100, or 0.1 s. The first two
    // levels, 16384 and 16383, lie on either side of the threshold of 16383.5, so an error of one
    // step would change the slice count.
    rcy.replace(162, 4, be32(100 * 256));
    rcy.replace(166, 2, be16(16384));
    rcy.replace(170, 4, be32(200 * 256));
    rcy.replace(174, 2, be16(16383));
    // The last record is loud enough to pass the threshold, so only its position of -1 frame can
    // keep it out.
    rcy.replace(178, 4, be32(uint32_t(-256)));
    rcy.replace(182, 2, be16(30000));
    auto file = openBytes(simpleAIFF(appl("ReCy", rcy)));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->format(), VLAudioFile::kFormatReCycle);
    EXPECT_EQ(file->meterNumerator(), 3);
    EXPECT_EQ(file->meterDenominator(), 4);
    // Two bars of 3/4 hold 12 eighths, and one more quarter beat adds 2, which makes 14.
    EXPECT_EQ(file->eighthBeats(), 14);
    EXPECT_FLOAT_EQ(file->tempo(), 95.5f);
    // The negative position makes no slice; the quiet one is below the threshold.
    ASSERT_EQ(file->sliceList()->count(), 1);
    EXPECT_DOUBLE_EQ(file->sliceList()->labelAtIndex(0)->position(), 0.1);
}

TEST(VLAudioFileParseIFFTest, AppleLoopsChunks)
{
    // The lambda leaves just the root note open, so that the second file below can differ from the
    // first in that field alone. The 8 beats at byte 4 come back as 16 eighth beats.
    const auto basc = [](int root) {
        QByteArray b(20, '\0');
        b.replace(4, 4, be32(8));
        b.replace(8, 2, be16(root));
        b.replace(10, 2, be16(2));
        b.replace(12, 2, be16(4));
        b.replace(14, 2, be16(4));
        b.replace(16, 2, be16(1));
        return b;
    };
    // The transient count is at byte 72 and the records start at byte 80, 24 bytes apart, with the
    // frame position in the first four bytes of each. The second record, at byte 104, holds frame
    // 500 and so gives 0.5 s.
    QByteArray trns(80 + 48, '\0');
    trns.replace(72, 4, be32(2));
    trns.replace(80, 4, be32(250));
    trns.replace(104, 4, be32(500));
    // The text fields are 50 bytes wide, at bytes 4, 54 and 104, and the descriptors follow from
    // byte 222 at the same width. Names shorter than their field end at the first zero byte.
    QByteArray cate(222 + 100, '\0');
    cate.replace(4, 5, "Drums");
    cate.replace(54, 4, "Kick");
    cate.replace(104, 50, QByteArray(50, 'g')); // fills its field: no NUL
    // Claims three descriptors although the chunk has room for two (100 bytes after byte 222). The
    // list expected below has just the two that fit.
    cate.replace(220, 2, be16(3));
    cate.replace(222, 6, "Single");
    cate.replace(272, 5, "Dry");
    auto file = openBytes(simpleAIFF(chunk("basc", basc(60)) + chunk("trns", trns) +
                                     chunk("cate", cate)));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->format(), VLAudioFile::kFormatAppleLoops);
    EXPECT_EQ(file->key(), 12);
    EXPECT_EQ(file->scaleType(), 2);
    EXPECT_EQ(file->playbackType(), 1);
    EXPECT_EQ(file->eighthBeats(), 16);
    // These chunks carry no tempo, so the file reports its own estimate.
    EXPECT_FLOAT_EQ(file->tempo(), file->tempoGuess());
    ASSERT_EQ(file->sliceList()->count(), 2);
    EXPECT_DOUBLE_EQ(file->sliceList()->labelAtIndex(1)->position(), 0.5);
    EXPECT_EQ(file->metadata().value("instrumentCategory").toString(), "Drums");
    EXPECT_EQ(file->metadata().value("instrument").toString(), "Kick");
    // All 50 bytes and nothing more: the text has to stop at the width of its field when no zero
    // byte ends it.
    EXPECT_EQ(file->metadata().value("genre").toString(), QString(50, QLatin1Char('g')));
    EXPECT_EQ(file->metadata().value("descriptors").toStringList(),
              QStringList({"Single", "Dry"}));

    auto low = openBytes(simpleAIFF(chunk("basc", basc(40))));
    ASSERT_TRUE(low);
    // A root of 60 gives key 12, while 40 gives no usable key and is reported as -1.
    EXPECT_EQ(low->key(), -1);
}

TEST(VLAudioFileParseIFFTest, TextChunksCommentsAndIXML)
{
    const QByteArray ixml =
        "<?xml version=\"1.0\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION><PROJECT>Film</PROJECT>"
        "<SCENE>12</SCENE><BEXT><BWF_DESCRIPTION>desc</BWF_DESCRIPTION>"
        "<BWF_TIME_REFERENCE_HIGH>1</BWF_TIME_REFERENCE_HIGH>"
        "<BWF_TIME_REFERENCE_LOW>4294967295</BWF_TIME_REFERENCE_LOW></BEXT>"
        "<STEINBERG><X>1</X></STEINBERG></BWFXML>";
    // One comment: the count, six bytes left at zero, the text length 5 and the text itself.
    const QByteArray comt = be16(1) + QByteArray(6, 0) + be16(5) + "hello";
    auto file = openBytes(simpleAIFF(chunk("NAME", "Title") + chunk("AUTH", "Me") +
                                     chunk("(c) ", "2024") + chunk("ANNO", "") +
                                     chunk("COMT", comt) + chunk("iXML", ixml) +
                                     chunk("ZZZZ", "keep")));
    ASSERT_TRUE(file);
    const QVariantMap &m = file->metadata();
    EXPECT_EQ(m.value("metaName").toString(), "Title");
    EXPECT_EQ(m.value("author").toString(), "Me");
    EXPECT_EQ(m.value("copyright").toString(), "2024");
    // An empty text chunk adds no key at all, so a lookup can't mistake it for an annotation that
    // was set to nothing.
    EXPECT_FALSE(m.contains("annotation"));
    EXPECT_EQ(m.value("comments").toString(), "hello");
    EXPECT_EQ(m.value("project").toString(), "Film");
    EXPECT_EQ(m.value("scene").toString(), "12");
    EXPECT_EQ(m.value("description").toString(), "desc");
    // The two halves combine to 2^32 + 4294967295 = 8589934591. The low half is the largest
    // unsigned 32-bit number, so reading it as signed, or adding the halves in 32 bits, would give
    // another result.
    EXPECT_EQ(m.value("timeReference").toULongLong(), (1ull << 32) + 4294967295ull);
    // Elements that only group others, and the version number, must not turn into metadata. The
    // content of the STEINBERG block is left out with it, while the fields inside BEXT are taken
    // over under their own names.
    EXPECT_FALSE(m.contains("ixml_version"));
    EXPECT_FALSE(m.contains("bext"));
    EXPECT_FALSE(m.contains("steinberg"));
    EXPECT_FALSE(m.contains("x"));

    // Only the unknown chunk is left over.
    ASSERT_TRUE(file->unusedChunkList().has_value());
    ASSERT_EQ(file->unusedChunkList()->size(), 1u);
    EXPECT_EQ(file->unusedChunkList()->front()->type(), VLFourCC("ZZZZ"));
}

TEST(VLAudioFileParseIFFTest, IXMLWithEntityDeclarationsAddsNothing)
{
    // Expanding b would give six copies of eight letters, 48 characters. The expected result is
    // that no note appears at all, while the audio file still opens.
    const QByteArray ixml = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaa\">"
                            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]><BWFXML><NOTE>&b;</NOTE></BWFXML>";
    auto file = openBytes(simpleAIFF(chunk("iXML", ixml)));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->metadata().contains("note"));
}

TEST(VLAudioFileParseIFFTest, MetadataArchiveIsRead)
{
    // The two values test different paths: the genre is overridden by a text chunk, whereas the
    // tempo is set nowhere else and so must come from the archive.
    QVariantMap meta{{"genre", "Techno"}, {"tempo", 128.0f}};
    const QByteArray archive = VLAudioFile::metadataArchive(meta);
    ASSERT_FALSE(archive.isEmpty());
    auto file = openBytes(simpleAIFF(chunk("VLmd", archive) + chunk("GENR", "Jazz")));
    ASSERT_TRUE(file);
    // The text chunk comes later and wins.
    EXPECT_EQ(file->metadata().value("genre").toString(), "Jazz");
    EXPECT_FLOAT_EQ(file->tempo(), 128.0f);
}

// --- Analysis -----------------------------------------------------------------------------

TEST(VLAudioFileParseIFFTest, OlderAnalChunkIsSplitByChannel)
{
    // Two channels: table values interleaved (ch0: 0.25, 0.5; ch1: 0.75, 1.0).
    QByteArray anal = be32(0x3f400000) /* 0.75 */ + be32(0x3e800000) /* 0.25 */ + be32(10);
    for (float v : {0.25f, 0.75f, 0.5f, 1.0f}) {
        uint32_t bits;
        // Copies the float's bit pattern into an integer so that be32 can store it big-endian; a
        // plain conversion would turn 0.25 into 0.
        std::memcpy(&bits, &v, 4);
        anal += be32(bits);
    }
    auto file = openBytes(form(comm(2, 10, 16, 1000) + ssnd(ramp16(20)) + chunk("anal", anal)));
    ASSERT_TRUE(file);
    const auto &list = *file->channelsList();
    ASSERT_EQ(list.count(), 2u);
    EXPECT_FLOAT_EQ(list.difference(), 0.25f);
    // The header has one maximum and one clip count for both channels. Each channel gets the whole
    // maximum, but the clip count is shared out: 10 / 2 = 5. Of the four table entries, channel 0
    // takes the first and third, channel 1 the second and fourth.
    for (uint32_t c = 0; c < 2; ++c) {
        const auto ch = list.channel(c);
        EXPECT_FLOAT_EQ(ch->max(), 0.75f);
        EXPECT_EQ(ch->clipped(), 5);
        const auto table = ch->waveformForType(VLWaveform::MaxType);
        ASSERT_TRUE(table);
        ASSERT_EQ(table->numberOfEntries(), 2u);
        EXPECT_FLOAT_EQ(table->entries()[0], c == 0 ? 0.25f : 0.75f);
        EXPECT_FLOAT_EQ(table->entries()[1], c == 0 ? 0.5f : 1.0f);
    }
}

TEST(VLAudioFileParseIFFTest, AnalysisRecordRoundTrips)
{
    // Each channel gets its own maximum (0.5 and 0.75), clip count (3 and 4) and first table entry
    // (0.125 and 0.25), so that swapped or merged channels can't pass.
    auto source = VLChannelsList::createWithChannelCount(2);
    for (uint32_t c = 0; c < 2; ++c) {
        source->channel(c)->setMax(0.5f + 0.25f * float(c));
        source->channel(c)->setClipped(int32_t(c) + 3);
        // Room for two floats of four bytes, which is why the table read back must have two
        // entries.
        QByteArray t(8, '\0');
        const float values[2] = {0.125f * float(c + 1), 0.5f};
        std::memcpy(t.data(), values, 8);
        source->channel(c)->addWaveform(VLMaxWaveform::waveformWithTable(t));
    }
    source->setDifference(0.0625f);
    const QByteArray record = VLAnalysisRecord::analysisDataForChannels(
        *source, source->allChannels(), VLAnalysisRecord::Contents::FullStates);
    ASSERT_FALSE(record.isEmpty());

    auto file = openBytes(form(comm(2, 10, 16, 1000) + ssnd(ramp16(20)) + chunk("VLAn", record)));
    ASSERT_TRUE(file);
    const auto &list = *file->channelsList();
    EXPECT_FLOAT_EQ(list.difference(), 0.0625f);
    for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_FLOAT_EQ(list.channel(c)->max(), 0.5f + 0.25f * float(c));
        EXPECT_EQ(list.channel(c)->clipped(), int32_t(c) + 3);
        const auto table = list.channel(c)->waveformForType(VLWaveform::MaxType);
        ASSERT_TRUE(table);
        ASSERT_EQ(table->numberOfEntries(), 2u);
        EXPECT_FLOAT_EQ(table->entries()[0], 0.125f * float(c + 1));
    }
    // The record was understood and used, so it must not also be listed as an unknown chunk.
    EXPECT_TRUE(file->unusedChunkList()->empty());

    // A damaged record is no error: the file opens without analysis.
    auto damaged = openBytes(form(comm(2, 10, 16, 1000) + ssnd(ramp16(20)) +
                                  chunk("VLAn", record.left(record.size() / 2))));
    ASSERT_TRUE(damaged);
    // A maximum of -1 marks a channel that has not been analysed. The tests below rely on the same
    // value.
    EXPECT_FLOAT_EQ(damaged->channelsList()->channel(0)->max(), -1.0f);
}

} // namespace

// --- Split sets ---------------------------------------------------------------------------

namespace {

// Both files go into one directory under names that differ only in the channel letter. Only the
// left path is returned; opening it is enough for the right member to be found.
QString writeSplitSet(const QByteArray &left, const QByteArray &right)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/Piano.L.aif", left);
    ZarvoTest::writeFile(dir + "/Piano.R.aif", right);
    return dir + "/Piano.L.aif";
}

// The older analysis layout for a single channel: the maximum, a difference of 0, the clip count
// and one table entry. With one channel nothing is shared out, so the clip count is read back
// unchanged.
QByteArray analChunk(float max, int32_t clipped, float entry)
{
    uint32_t maxBits, entryBits;
    std::memcpy(&maxBits, &max, 4);
    std::memcpy(&entryBits, &entry, 4);
    return chunk("anal", be32(maxBits) + be32(0) + be32(uint32_t(clipped)) + be32(entryBits));
}

} // namespace

TEST(VLAudioFileParseIFFTest, SplitSetReadsEachMembersSamplesAndAnalysis)
{
    // The members place their samples at different offsets.
    const QString path = writeSplitSet(
        form(comm(1, 2, 16, 1000) + ssnd(be16(100) + be16(200)) + analChunk(0.5f, 4, 0.25f)),
        form(comm(1, 2, 16, 1000) + chunk("ZZZZ", "r") + ssnd(be16(-300) + be16(400), 4) +
             analChunk(0.75f, 6, 0.125f)));
    VLError error;
    auto file = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.code();
    EXPECT_EQ(file->numberOfChannels(), 2u);
    // Each channel lies in a file of its own, so the set is not interleaved even though it has two
    // channels.
    EXPECT_FALSE(file->isInterleaved());
    const auto s = render(*file);
    EXPECT_FLOAT_EQ(s[0][0], 100.0f / 32768.0f);
    EXPECT_FLOAT_EQ(s[0][1], 200.0f / 32768.0f);
    EXPECT_FLOAT_EQ(s[1][0], -300.0f / 32768.0f);
    EXPECT_FLOAT_EQ(s[1][1], 400.0f / 32768.0f);

    // Channel 0 must carry the values from the left file and channel 1 those from the right; all
    // three values differ between the two.
    const auto &list = *file->channelsList();
    ASSERT_EQ(list.count(), 2u);
    EXPECT_FLOAT_EQ(list.channel(0)->max(), 0.5f);
    EXPECT_EQ(list.channel(0)->clipped(), 4);
    EXPECT_FLOAT_EQ(list.channel(1)->max(), 0.75f);
    EXPECT_EQ(list.channel(1)->clipped(), 6);
    const auto table = list.channel(1)->waveformForType(VLWaveform::MaxType);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->numberOfEntries(), 1u);
    EXPECT_FLOAT_EQ(table->entries()[0], 0.125f);

    // The second member's unknown chunk is kept (file by file).
    ASSERT_EQ(file->unusedChunkList()->size(), 1u);
    EXPECT_EQ(file->unusedChunkList()->front()->type(), VLFourCC("ZZZZ"));
}

TEST(VLAudioFileParseIFFTest, SplitSetFailuresAndMissingAnalysis)
{
    auto source = VLChannelsList::createWithChannelCount(1);
    source->channel(0)->setMax(0.5f);
    const QByteArray record = VLAnalysisRecord::analysisDataForChannels(
        *source, source->allChannels(), VLAnalysisRecord::Contents::FullStates);
    ASSERT_FALSE(record.isEmpty());

    // Only the first member has a record: the set opens without analysis.
    auto file = VLAudioFile::createWithPath(
        writeSplitSet(form(comm(1, 2, 16, 1000) + ssnd(ramp16(2)) + chunk("VLAn", record)),
                      form(comm(1, 2, 16, 1000) + ssnd(ramp16(2)))));
    ASSERT_TRUE(file);
    EXPECT_FLOAT_EQ(file->channelsList()->channel(0)->max(), -1.0f);
    EXPECT_FLOAT_EQ(file->channelsList()->channel(1)->max(), -1.0f);

    // A member without samples, or with too few, refuses the set.
    for (const QByteArray &right : {form(comm(1, 2, 16, 1000)),
                                    form(comm(1, 2, 16, 1000) + ssnd(ramp16(1)))}) {
        VLError error;
        EXPECT_FALSE(VLAudioFile::createWithPath(
            writeSplitSet(form(comm(1, 2, 16, 1000) + ssnd(ramp16(2))), right), &error));
        EXPECT_EQ(error.code(), VLAudioFileError::MissingRequiredData);
    }
}

// --- Records from the waveform cache and from one chunk -----------------------------------

namespace {

// Makes an analysis record with one channel state for each maximum given, in that order. The
// number of states need not match the file that the record is put into, which one test below makes
// use of.
QByteArray recordWithMaxima(std::initializer_list<float> maxima, float difference = 0.0f)
{
    auto list = VLChannelsList::createWithChannelCount(uint32_t(maxima.size()));
    uint32_t c = 0;
    for (float m : maxima)
        list->channel(c++)->setMax(m);
    list->setDifference(difference);
    return VLAnalysisRecord::analysisDataForChannels(*list, list->allChannels(),
                                                     VLAnalysisRecord::Contents::FullStates);
}

// Turns the waveform cache on for each test of this fixture and off afterwards, also when an
// assertion ended the test early. The setting is ended as false, not put back to what it was, and
// tests that expect a maximum of -1 depend on it being off.
class VLAudioFileParseIFFCacheTest : public ::testing::Test {
protected:
    void SetUp() override { enable(true); }
    void TearDown() override { enable(false); }
    static void enable(bool on)
    {
        VLDefaults::standardUserDefaults().setBool(on,
                                                   QLatin1String(VLWaveformCache::kEnabledKey));
    }
};

} // namespace

TEST_F(VLAudioFileParseIFFCacheTest, FileWithoutRecordTakesTheCachedOne)
{
    const QString path = writeTemp(form(comm(2, 10, 16, 1000) + ssnd(ramp16(20))));
    // The entry is stored under the file's path, so the file has to be written first and opened
    // under that same path.
    VLWaveformCache::addEntry(recordWithMaxima({0.25f, 0.5f}, 0.125f), path);
    auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    EXPECT_FLOAT_EQ(file->channelsList()->channel(0)->max(), 0.25f);
    EXPECT_FLOAT_EQ(file->channelsList()->channel(1)->max(), 0.5f);
    EXPECT_FLOAT_EQ(file->channelsList()->difference(), 0.125f);

    // Turned off, the cache is not consulted.
    enable(false);
    // The entry is still in place from above, so the missing analysis can only be due to the
    // setting.
    auto without = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(without);
    EXPECT_FLOAT_EQ(without->channelsList()->channel(0)->max(), -1.0f);
}

TEST_F(VLAudioFileParseIFFCacheTest, SplitMemberWithoutRecordTakesItsCacheEntry)
{
    const QString path =
        writeSplitSet(form(comm(1, 2, 16, 1000) + ssnd(ramp16(2)) +
                           chunk("VLAn", recordWithMaxima({0.5f}, 0.0625f))),
                      form(comm(1, 2, 16, 1000) + ssnd(ramp16(2))));
    // Only the right member gets a cache entry, stored under its own path and not under the path
    // the set is opened by.
    VLWaveformCache::addEntry(recordWithMaxima({0.75f}), QFileInfo(path).path() + "/Piano.R.aif");
    auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    EXPECT_FLOAT_EQ(file->channelsList()->channel(0)->max(), 0.5f);
    EXPECT_FLOAT_EQ(file->channelsList()->channel(1)->max(), 0.75f);
    // The left member's record has a difference of 0.0625 and the cached one has 0; the set
    // reports the left member's value.
    EXPECT_FLOAT_EQ(file->channelsList()->difference(), 0.0625f);
}

TEST(VLAudioFileParseIFFTest, RecordFromOneChunk)
{
    auto file = openBytes(form(comm(2, 10, 16, 1000) + ssnd(ramp16(20))));
    ASSERT_TRUE(file);
    // Without a chunk the call is harmless and leaves the channels as they were, not analysed.
    VLAudioFile::Internal::parseVLAnChunk(*file, nullptr);
    EXPECT_FLOAT_EQ(file->channelsList()->channel(0)->max(), -1.0f);
    VLChunk record;
    // The record is put straight into the chunk's data, so this path needs no file that contains
    // it.
    record.data() = recordWithMaxima({0.25f, 0.5f}, 0.375f);
    VLAudioFile::Internal::parseVLAnChunk(*file, &record);
    EXPECT_FLOAT_EQ(file->channelsList()->channel(0)->max(), 0.25f);
    EXPECT_FLOAT_EQ(file->channelsList()->channel(1)->max(), 0.5f);
    EXPECT_FLOAT_EQ(file->channelsList()->difference(), 0.375f);

    // A split set reads each member's own record; the given chunk plays no part, and
    // only the first state of each member's record counts.
    auto split = VLAudioFile::createWithPath(writeSplitSet(
        form(comm(1, 2, 16, 1000) + ssnd(ramp16(2)) + chunk("VLAn", recordWithMaxima({0.5f, 0.9f}))),
        form(comm(1, 2, 16, 1000) + ssnd(ramp16(2)) + chunk("VLAn", recordWithMaxima({0.75f})))));
    ASSERT_TRUE(split);
    // Opening the set has already read both records. Clearing the analysis first makes sure that
    // the values checked below come from the call itself.
    split->channelsList()->removeAnalysis();
    VLAudioFile::Internal::parseVLAnChunk(*split, &record);
    EXPECT_FLOAT_EQ(split->channelsList()->channel(0)->max(), 0.5f);
    EXPECT_FLOAT_EQ(split->channelsList()->channel(1)->max(), 0.75f);
}

// Every prefix and many single-byte corruptions of a file holding each chunk kind either
// open or fail with an error; none crashes (run under the sanitizers).
TEST(VLAudioFileParseIFFTest, DamagedFilesNeverCrash)
{
    // Filling these bodies with 0x7f makes the counts inside them far larger than the data: a
    // 16-bit count reads as 32639. The intact file thus already tests the limits, before any
    // damage is added.
    QByteArray rex(1016 + 24, '\x7f');
    QByteArray rcy(162 + 16, '\x7f');
    QByteArray trns(80 + 48, '\x7f');
    QByteArray cate(222 + 100, 'c');
    // The name "ab" is followed by a zero byte because length byte and text make three bytes; "c"
    // needs none.
    const QByteArray mark = be16(2) + be16(1) + be32(10) + char(2) + "ab" + char(0) + be16(2) +
                            be32(20) + char(1) + "c";
    const QByteArray rich = form(
        comm(2, 10, 16, 1000, "NONE") + chunk("MARK", mark) +
            appl("auFM", be16(1) + QByteArray(2, 0) + char(1) + "r" + be16(1) + be16(2) +
                             QByteArray(8, 0)) +
            chunk("INST", QByteArray(8, 1) + be16(1) + be16(1) + be16(2) + be16(2) + be16(1) +
                              be16(2)) +
            appl("REX ", rex) + appl("ReCy", rcy) + chunk("basc", QByteArray(20, 3)) +
            chunk("trns", trns) + chunk("cate", cate) + chunk("NAME", "n") +
            chunk("COMT", be16(1) + QByteArray(6, 0) + be16(3) + "abc") +
            chunk("anal", QByteArray(20, 1)) +
            chunk("iXML", "<BWFXML><BEXT><BWF_UMID>1</BWF_UMID></BEXT></BWFXML>") +
            ssnd(ramp16(20)),
        true);
    // The undamaged file has to open first. If it were refused, the damaged copies might fail
    // early as well and never reach the chunk readers.
    ASSERT_TRUE(openBytes(rich));
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = dir + "/d.aif";
    // Rewrites the same path for each copy, so the many variants need only one directory. Either
    // outcome is accepted, but a refusal must come with an error code other than 0.
    const auto tryOpen = [&](const QByteArray &bytes) {
        ZarvoTest::writeFile(path, bytes);
        VLError error;
        auto file = VLAudioFile::createWithPath(path, &error);
        if (!file) {
            EXPECT_NE(error.code(), 0);
        }
    };
    forEachDamagedCopy(rich, 3, 400, tryOpen);
}

// Markers as Python's aifc module writes them (its own padding of the names).
TEST(VLAudioFileParseIFFTest, MarkersWrittenByPythonAifc)
{
    // Newer Python releases no longer include aifc, so the module has to be checked for separately
    // from Python itself.
    ZARVO_REQUIRE_PYTHON_MODULE("aifc");
    const QString path = ZarvoTest::makeTempDir() + "/m.aiff";
    const auto made = ZarvoTest::python(QStringLiteral(R"(
import sys, warnings
warnings.simplefilter("ignore")
import aifc
f = aifc.open(sys.argv[1], "wb")
f.aiff()
f.setnchannels(2); f.setsampwidth(2); f.setframerate(8000)
f.setmark(1, 100, b"odd")
f.setmark(2, 250, b"even")
f.setmark(3, 400, b"x")
f.writeframes(bytes(range(256)) * 8)
f.close()
)"),
                                        {path});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    // The script writes 256 * 8 = 2048 bytes; at two channels of two bytes each that makes 512
    // frames.
    EXPECT_EQ(file->frames(), 512u);
    EXPECT_EQ(file->numberOfChannels(), 2u);
    const auto &markers = *file->markerList();
    ASSERT_EQ(markers.count(), 3);
    // The name "even" stands between two others on purpose: if its pad byte were stepped over
    // wrongly, the third marker would come out with a wrong id, position and name.
    const char *names[] = {"odd", "even", "x"};
    const double positions[] = {100 / 8000.0, 250 / 8000.0, 400 / 8000.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(markers.labelAtIndex(i)->labelID(), uint32_t(i + 1));
        EXPECT_DOUBLE_EQ(markers.labelAtIndex(i)->position(), positions[i]);
        EXPECT_EQ(markers.labelAtIndex(i)->name(), std::optional<QString>(QLatin1String(names[i])));
    }
}

// Markers, the instrument with a sustain loop between two of them, and the text chunks,
// laid out by their public descriptions and written by Python; the values must be those
// sndfile-info reads from the same file.
TEST(VLAudioFileParseIFFTest, LabelsAndTextsAgreeWithSndfileInfo)
{
    ZARVO_REQUIRE_TOOL("sndfile-info", "/usr/bin/python3");
    const QString path = ZarvoTest::makeTempDir() + "/l.aiff";
    // The script builds the chunks by hand, padding odd bodies and names to even lengths. The
    // sample rate is an 80-bit float: 48000 has 16 bits, so the exponent is 16383 + 15 and the
    // number is shifted left by 48 to put its top bit first. The sustain loop uses play mode 2
    // between markers 3 and 4; the release loop has mode 0, so it adds no loop.
    const auto made = ZarvoTest::python(QStringLiteral(R"(
import struct, sys
def ck(t, body):
    return t + struct.pack('>I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
def pstr(s):
    b = bytes([len(s)]) + s
    return b + (b'\0' if len(b) % 2 else b'')
def ext80(v):
    e = v.bit_length() - 1
    return struct.pack('>HQ', 16383 + e, v << (63 - e))
rate, ch, frames = 48000, 2, 48000
comm = struct.pack('>hIh', ch, frames, 16) + ext80(rate)
marks = [(1, 4800, b'Start'), (2, 12000, b'Hit'), (3, 24000, b'LoopA'), (4, 36000, b'LoopB'), (7, 40000, b'odd')]
mark = struct.pack('>h', len(marks)) + b''.join(struct.pack('>hI', i, p) + pstr(n) for i, p, n in marks)
inst = struct.pack('>bbbbbbh', 62, -7, 40, 90, 10, 120, -3) + struct.pack('>hhh', 2, 3, 4) + struct.pack('>hhh', 0, 0, 0)
comt = struct.pack('>HIhH', 1, 0, 0, 11) + b'Hello there' + b'\0'
body = b'AIFF' + ck(b'COMM', comm) + ck(b'MARK', mark) + ck(b'INST', inst) + ck(b'COMT', comt) \
    + ck(b'NAME', b'My Song') + ck(b'AUTH', b'Someone') + ck(b'ANNO', b'A note') + ck(b'(c) ', b'2024 Me') \
    + ck(b'SSND', struct.pack('>II', 0, 0) + bytes(frames * ch * 2))
open(sys.argv[1], 'wb').write(b'FORM' + struct.pack('>I', len(body)) + body)
)"), {path});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    const QString info = QString::fromUtf8(ZarvoTest::run(QStringLiteral("sndfile-info"), {path}).out);
    // Finds the lines of the form "label : value" and returns the nth value, since labels such as
    // "Mark ID" occur once for each marker. The label is escaped because some contain brackets, as
    // in "Gain (dB)". A label that isn't found gives an empty string, which converts to 0.
    const auto field = [&info](const QString &label, int nth = 0) {
        auto it = QRegularExpression(QStringLiteral("^\\s*%1\\s*: (.*)$").arg(QRegularExpression::escape(label)),
                                     QRegularExpression::MultilineOption)
                      .globalMatch(info);
        QStringList values;
        while (it.hasNext())
            values << it.next().captured(1).trimmed();
        return values.value(nth);
    };
    auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    const double rate = field("Sample Rate").toDouble();
    EXPECT_EQ(file->rate(), uint32_t(rate));

    // The sustain loop takes its two markers; the others stay markers.
    const uint32_t loopStart = field("begin").toUInt();
    const uint32_t loopEnd = field("end").toUInt();
    // Positions are printed in frames, so they are divided by the rate to compare with the model's
    // seconds: 4800 / 48000 = 0.1.
    QMap<uint32_t, QPair<double, QString>> marks;
    for (int i = 0; i < field("Count").toInt(); ++i)
        marks.insert(field("Mark ID", i).toUInt(), {field("Position", i).toDouble() / rate, field("Name", i)});
    ASSERT_EQ(marks.size(), 5);
    // Checked before use, since looking up an id that is absent would quietly give position 0 in
    // the loop comparison below.
    ASSERT_TRUE(marks.contains(loopStart) && marks.contains(loopEnd));
    ASSERT_EQ(file->markerList()->count(), marks.size() - 2);
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        const auto marker = file->markerList()->markerWithID(it.key());
        // The two loop markers must be gone from the list and each of the others must still be
        // there, so the same line checks both directions.
        EXPECT_EQ(bool(marker), it.key() != loopStart && it.key() != loopEnd) << it.key();
        if (marker) {
            EXPECT_DOUBLE_EQ(marker->position(), it->first);
            EXPECT_EQ(marker->name(), std::optional<QString>(it->second));
        }
    }
    ASSERT_EQ(file->loopList()->count(), 1);
    const auto loop = std::dynamic_pointer_cast<VLLoop>(file->loopList()->labelAtIndex(0));
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->loopType(), 1u); // play mode 2, "forward/backward"
    EXPECT_TRUE(field("mode").contains(QLatin1String("backward")));
    EXPECT_DOUBLE_EQ(loop->range().location(), marks.value(loopStart).first);
    // The model stores a start and a length while the tool names the end marker, so the two are
    // added before comparing.
    EXPECT_DOUBLE_EQ(loop->range().location() + loop->range().length(), marks.value(loopEnd).first);

    // sndfile-info prints the detune as an unsigned byte.
    const int detune = field("Detune").toInt();
    // The stored detune of -7 is printed as 249, and 249 - 256 = -7. Values up to 127 are already
    // right and stay as they are.
    EXPECT_EQ(file->detune(), detune > 127 ? detune - 256 : detune);
    EXPECT_EQ(file->MIDIBaseNote(), field("Base Note").toInt());
    // The double spaces in this label and in the velocity labels are part of the tool's output and
    // must match exactly.
    EXPECT_EQ(file->MIDILowNote(), field("Low  Note").toInt());
    EXPECT_EQ(file->MIDIHighNote(), field("High Note").toInt());
    EXPECT_EQ(file->MIDILowVelocity(), field("Low  Vel.").toInt());
    EXPECT_EQ(file->MIDIHighVelocity(), field("High Vel.").toInt());
    EXPECT_EQ(file->gain(), field("Gain (dB)").toInt());

    // The tool lists the text chunks under their four-letter ids, apart from the COMT text, which
    // it labels "string". The model files them under its own keys, so each line here pairs the two
    // names.
    const QVariantMap &m = file->metadata();
    EXPECT_EQ(m.value("comments").toString(), field("string"));
    EXPECT_EQ(m.value("metaName").toString(), field("NAME"));
    EXPECT_EQ(m.value("author").toString(), field("AUTH"));
    EXPECT_EQ(m.value("annotation").toString(), field("ANNO"));
    EXPECT_EQ(m.value("copyright").toString(), field("(c)"));
}
