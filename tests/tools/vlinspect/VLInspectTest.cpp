// vlinspect, run as the built program: its property list agrees with what ffprobe reports
// of files that ffmpeg generates here, and its --samples output with ffmpeg's decoding.
#include "VLPropertyList.h"
#include "OracleDecode.h"
#include "ZarvoTest.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

namespace {

const QString kInspect = ZarvoTest::builtPath("vlinspect");

// Returns the result unchecked, because Usage expects non-zero exit codes; inspectFiles is the
// wrapper that demands success.
ZarvoTest::ProcessResult inspect(const QStringList &args)
{
    return ZarvoTest::run(kInspect, args);
}

// The printed array; empty when the output is no property list.
QVariantList inspectFiles(const QStringList &paths)
{
    // The checks here are EXPECT because a gtest ASSERT cannot be used in a function that returns
    // a value. After a failure the caller still gets a list, possibly empty, so each test asserts
    // its size before indexing.
    const auto r = inspect(paths);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    VLError error;
    const QVariant list = VLPropertyList::fromData(r.out, &error);
    EXPECT_TRUE(list.isValid()) << error.description().toStdString();
    return list.toList();
}

QJsonObject probe(const QString &path)
{
    // The interval "%+#1" stops ffprobe after one packet, which is enough for the position of the
    // first sample data. ffprobe's JSON gives sample_rate, size and pos as strings but channels
    // and bits_per_sample as numbers, hence the differing conversions in the test.
    const auto r = ZarvoTest::run(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-show_entries",
         "stream=channels,sample_rate,codec_name,bits_per_sample,duration_ts:format=size:"
         "format_tags:packet=pos",
         "-read_intervals", "%+#1", "-of", "json", path});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return QJsonDocument::fromJson(r.out).object();
}

// One generated file and what vlinspect should say of it. An errorCode of 0 means the file must
// open and its fields are compared; any other value is the exact code expected.
struct Made {
    const char *name;
    const char *format;     // VLAudioFile's format code
    QStringList ffmpegArgs; // between the input and the output path
    int errorCode = 0;      // the file is refused
};

const QString kSine = QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2");

QStringList ffmpegMake(const QString &rate, const char *seconds, const QStringList &args,
                       const QString &out)
{
    // ffmpeg applies output options to the file name that follows them, so args must stand between
    // the input and out. With -bitexact the muxer leaves its own version tags out of the file.
    return QStringList{"-v",    "error", "-f",
                       "lavfi", "-i",    kSine.arg(rate, QLatin1String(seconds))} +
           args + QStringList{"-bitexact", out};
}

} // namespace

TEST(VLInspectTest, FieldsAgreeWithFFprobe)
{
    ZARVO_REQUIRE_TOOL("ffmpeg", "ffprobe");
    // The rows vary container, sample width, channel count, byte order and encoding, so that each
    // branch of the comparison below is reached. A new row needs a distinct name, since the name
    // is also the file's path.
    const Made made[] = {
        {"s16.wav", "WAVE", {"-ac", "2", "-c:a", "pcm_s16le", "-metadata", "title=Kick"}},
        {"u8.wav", "WAVE", {"-c:a", "pcm_u8"}},
        {"ulaw.wav", "WAVE", {"-c:a", "pcm_mulaw"}},
        {"s16.w64", "WV64", {"-ac", "2", "-c:a", "pcm_s16le"}},
        // ffmpeg writes float Wave64 with the extensible format tag, which is refused.
        {"f32.w64", "WV64", {"-c:a", "pcm_f32le"}, -6},
        {"s24.aiff", "AIFF", {"-ac", "2", "-c:a", "pcm_s24be"}},
        {"sowt.aifc", "AIFF", {"-c:a", "pcm_s16le", "-f", "aiff"}},
        {"f32.caf", "CAFF", {"-ac", "3", "-c:a", "pcm_f32be"}},
        {"s16le.caf", "CAFF", {"-c:a", "pcm_s16le"}},
    };
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("inspect"));
    QStringList paths;
    for (const Made &m : made) {
        // Appended in table order, so paths[i], made[i] and the i-th printed dictionary all
        // describe the same file.
        paths << dir + QLatin1Char('/') + QLatin1String(m.name);
        const auto r =
            ZarvoTest::run("ffmpeg", ffmpegMake("22050", "0.2", m.ffmpegArgs, paths.last()));
        ASSERT_EQ(r.exitCode, 0) << m.name << r.err.constData();
    }
    // One run over every file, plus an empty one: one dictionary each, in order.
    ZarvoTest::writeFile(dir + "/empty.wav", {});
    // The empty file is added to a temporary list; paths keeps the length of made, and the extra
    // dictionary is the last one.
    const QVariantList list = inspectFiles(paths + QStringList{dir + "/empty.wav"});
    ASSERT_EQ(list.size(), qsizetype(std::size(made)) + 1);
    const QVariantMap empty = list.last().toMap();
    EXPECT_EQ(empty.value("errorCode").toLongLong(), -3);
    EXPECT_EQ(empty.value("errorDomain").toString(), "VLAudioFileErrorDomain");
    EXPECT_FALSE(empty.contains("format"));

    for (size_t i = 0; i < std::size(made); ++i) {
        SCOPED_TRACE(made[i].name);
        const QVariantMap d = list.at(qsizetype(i)).toMap();
        // A refused file is checked for its error alone, and ffprobe is not asked about it, since
        // it may well read what vlinspect refuses.
        if (made[i].errorCode != 0) {
            EXPECT_EQ(d.value("errorCode").toLongLong(), made[i].errorCode);
            EXPECT_EQ(d.value("errorDomain").toString(), "VLAudioFileErrorDomain");
            continue;
        }
        const QJsonObject p = probe(paths.at(qsizetype(i)));
        const QJsonObject stream = p.value("streams").toArray().at(0).toObject();
        const QString codec = stream.value("codec_name").toString();
        EXPECT_EQ(d.value("path").toString(), paths.at(qsizetype(i)));
        EXPECT_EQ(d.value("format").toString(), QLatin1String(made[i].format));
        EXPECT_EQ(d.value("numberOfChannels").toLongLong(), stream.value("channels").toInt());
        EXPECT_EQ(d.value("rate").toLongLong(),
                  stream.value("sample_rate").toString().toLongLong());
        // A PCM stream's time base is one sample period, so duration_ts counts frames: 0.2 s at
        // 22050 Hz is 4410, whatever the channel count.
        EXPECT_EQ(d.value("frames").toLongLong(), stream.value("duration_ts").toInteger());
        EXPECT_EQ(d.value("depth").toLongLong(), stream.value("bits_per_sample").toInt());
        EXPECT_EQ(d.value("encoding").toString(), codec == "pcm_mulaw" ? "ulaw" : "lpcm");
        EXPECT_EQ(d.value("isFloatingPoint").toBool(), codec.startsWith("pcm_f"));
        // Codec names without a byte-order suffix, pcm_u8 and pcm_mulaw, skip this check.
        // Otherwise 1 stands for little-endian and 2 for big-endian, so pcm_s24be expects 2.
        if (codec.endsWith("le") || codec.endsWith("be")) {
            EXPECT_EQ(d.value("audioDataByteOrder").toLongLong(), codec.endsWith("le") ? 1 : 2);
        }
        EXPECT_TRUE(d.value("isInterleaved").toBool());
        EXPECT_EQ(d.value("fileSize").toLongLong(),
                  p.value("format").toObject().value("size").toString().toLongLong());
        EXPECT_EQ(d.value("fileSize").toLongLong(), QFileInfo(paths.at(qsizetype(i))).size());
        // ffprobe's first packet starts where the samples do.
        EXPECT_EQ(
            d.value("dataOffset").toLongLong(),
            p.value("packets").toArray().at(0).toObject().value("pos").toString().toLongLong());
        EXPECT_FALSE(d.contains("warningCode"));
        EXPECT_FALSE(d.contains("errorCode"));
        EXPECT_EQ(d.value("analysis").toList().size(), stream.value("channels").toInt());
        // A missing key yields an invalid QVariant with another type id, so this demands that the
        // lists are present even when they are empty.
        for (const char *key : {"markers", "regions", "loops", "slices", "unusedChunks"})
            EXPECT_EQ(d.value(key).typeId(), QMetaType::QVariantList) << key;
        const QString title =
            p.value("format").toObject().value("tags").toObject().value("title").toString();
        // Only s16.wav is given a title, so the name is compared just where ffprobe finds one.
        if (!title.isEmpty()) {
            EXPECT_EQ(d.value("metadata").toMap().value("metaName").toString(), title);
        }
    }
}

TEST(VLInspectTest, WarningAndUnrecognisedChunks)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("inspect"));
    const QString path = dir + "/w.wav";
    // 0.01 s at 8000 Hz is 80 mono frames, or 160 data bytes. The count is even, so no pad byte
    // comes between the samples and the chunk appended next.
    ASSERT_EQ(
        ZarvoTest::run("sox", {"-n", "-r", "8000", "-b", "16", path, "trim", "0", "0.01"}).exitCode,
        0);
    // An unknown chunk, then 10 bytes the RIFF size does not count.
    QByteArray bytes = ZarvoTest::readFile(path) + QByteArray("abcd\x02\0\0\0xy", 10);
    // The RIFF size at offset 4 counts everything after the first 8 bytes. It is written once the
    // 10-byte "abcd" chunk (id, size 2, "xy") is in place but before the trailing zeros, which
    // therefore stay outside it.
    qToLittleEndian<uint32_t>(uint32_t(bytes.size() - 8), bytes.data() + 4);
    bytes += QByteArray(10, '\0');
    ZarvoTest::writeFile(path, bytes);
    const QVariantList list = inspectFiles({path});
    ASSERT_EQ(list.size(), 1);
    const QVariantMap d = list.first().toMap();
    EXPECT_EQ(d.value("warningCode").toLongLong(), -10);
    // The reported size is the extent the RIFF header declares, not the length on disk, which is
    // 10 bytes more.
    EXPECT_EQ(d.value("fileSize").toLongLong(), bytes.size() - 10);
    EXPECT_EQ(d.value("unusedChunks").toList(), QVariantList{"abcd"});
}

TEST(VLInspectTest, REXTestBackendOpensCatDocuments)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("inspect")) + "/loop.rx2";
    const auto cat = ZarvoTest::run(QStringLiteral("/usr/bin/python3"),
                                    {ZarvoTest::sourcePath(QStringLiteral("tests/platform/rex/make_cat.py"))},
                                    R"({"slices": [{"ppq": 0, "samples": [[0.5, 0.25]]}]})");
    ASSERT_EQ(cat.exitCode, 0) << cat.err.constData();
    ZarvoTest::writeFile(path, cat.out);

    // The default backend refuses REX2 files; the test backend reads the container.
    const QVariantList refused = inspectFiles({path});
    ASSERT_EQ(refused.size(), 1);
    // The same code as for the refused float Wave64 above: the file exists and is not empty, but
    // it is not opened.
    EXPECT_EQ(refused.first().toMap().value("errorCode").toLongLong(), -6);
    const QVariantList opened = inspectFiles({"--rex-test-backend", path});
    ASSERT_EQ(opened.size(), 1);
    const QVariantMap d = opened.first().toMap();
    EXPECT_EQ(d.value("format").toString(), QStringLiteral("REX2"));
    EXPECT_EQ(d.value("frames").toLongLong(), 88200);
}

TEST(VLInspectTest, SamplesMatchFFmpegDecoding)
{
    ZARVO_REQUIRE_TOOL("ffmpeg");
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("samples"));
    // Longer than one 30720-frame render step; integer samples decode exactly.
    for (const auto &[name, args] :
         {std::pair{"s16.wav", QStringList{"-ac", "2", "-c:a", "pcm_s16le"}},
          std::pair{"s24.aiff", QStringList{"-ac", "2", "-c:a", "pcm_s24be"}},
          std::pair{"s32.caf", QStringList{"-c:a", "pcm_s32be"}}}) {
        SCOPED_TRACE(name);
        const QString path = dir + QLatin1Char('/') + QLatin1String(name);
        const QString out = path + ".f32";
        // 1.5 s at 44100 Hz is 66150 frames: two full render steps (61440) and a partial one of
        // 4710, so both the joins between steps and the short end are covered.
        ASSERT_EQ(ZarvoTest::run("ffmpeg", ffmpegMake("44100", "1.5", args, path)).exitCode, 0);
        const auto r = inspect({"--samples", out, path});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        const std::vector<float> decoded =
            ZarvoTest::oracleDecode(ZarvoTest::oracleFile(ZarvoTest::OracleTool::FFmpeg, path));
        const QByteArray ours = ZarvoTest::readFile(out);
        // Sizes must agree before memcmp, which would otherwise read past the shorter buffer. For
        // the stereo s16.wav that is 66150 * 2 * 4 = 529200 bytes.
        ASSERT_EQ(size_t(ours.size()), decoded.size() * sizeof(float));
        // Compared bit for bit, without a tolerance; even 0.0 against -0.0 would fail.
        EXPECT_EQ(std::memcmp(ours.constData(), decoded.data(), size_t(ours.size())), 0);
    }
}

TEST(VLInspectTest, Usage)
{
    struct Row {
        QStringList args;
        int exitCode;
    };
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("usage"));
    // Exit code 2 is for a command line that cannot be carried out: no file, --samples without its
    // operands or with two inputs, or an unknown option.
    const Row rows[] = {
        {{}, 2},
        {{"--samples"}, 2},
        {{"--samples", dir + "/o", "a.wav", "b.wav"}, 2},
        {{"--bogus", "a.wav"}, 2},
        {{"--help"}, 0},
        {{dir + "/missing.wav"}, 0}, // files that fail to open are reported, not fatal
    };
    for (const Row &row : rows) {
        const auto r = inspect(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.args.join(' ').toStdString();
        if (row.exitCode == 2) {
            // A script reading standard output must not mistake a usage message for a property
            // list.
            EXPECT_TRUE(r.out.isEmpty());
        }
    }
    EXPECT_TRUE(inspect({"--help"}).out.contains("--samples OUT"));
}
