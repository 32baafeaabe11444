// The combining actions on files numpy makes here (one with cue markers written byte by
// byte): samples against numpy's concatenate, stack and mean, the shape ffprobe reads,
// regions named after the files and markers moved with their file, sources never
// touched, and writers that fail leaving no file and no entry.
#include "ProcessingFixtures.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLLabel.h"
#include "VLLabelList.h"
#include "ZVFileEntry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <string_view>

using namespace ProcessingFixtures;

namespace {

constexpr int kRate = 44100;

class CombineActionsTest : public ProcessingTest {
protected:
    void SetUp() override
    {
        ProcessingTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        const QStringList made = makeNumpy({
            {"a.wav", 2, 20000, "y[0] = 0.4 * np.sin(2 * np.pi * 300 * t)\ny[1] = 0.3 * np.sin(2 * np.pi * 500 * t)"},
            {"b.wav", 2, 12000, "y[:] = 0.5 * np.sin(2 * np.pi * 700 * t)"},
            {"m.wav", 1, 15000, "y[0] = 0.25 * np.cos(2 * np.pi * 900 * t)", "PCM_24"},
        });
        a = made.value(0);
        b = made.value(1);
        mono = made.value(2);
        // A marker at frame 3000 of b, named "hit": a cue point and its label.
        const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, struct
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
cue = struct.pack('<I', 1) + struct.pack('<II4sIII', 1, 3000, b'data', 0, 0, 3000)
labl = b'labl' + struct.pack('<I', 8) + struct.pack('<I', 1) + b'hit\0'
adtl = b'adtl' + labl
d += b'cue ' + struct.pack('<I', len(cue)) + cue + b'LIST' + struct.pack('<I', len(adtl)) + adtl
d[4:8] = struct.pack('<I', len(d) - 8)
open(p, 'wb').write(d)
)"),
                                         {b});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    void TearDown() override
    {
        VLAudioFileWriterTesting::setMaxFileSize(0);
        ProcessingTest::TearDown();
    }

    QString a, b, mono;
};

} // namespace

// Append, Join and Mix, in the destination folder and beside the first file: the
// samples numpy computes, the shape ffprobe reads, the sources unchanged.
TEST_F(CombineActionsTest, SamplesMatchNumpy)
{
    ZARVO_REQUIRE_TOOL("ffprobe");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString pad = QStringLiteral(
        "n = max(s.shape[1] for s in xs)\n"
        "c = max(s.shape[0] for s in xs)\n"
        "P = [np.pad(np.vstack([s] * (c // s.shape[0])) if s.shape[0] < c else s, ((0, 0), (0, n - s.shape[1]))) "
        "for s in xs]\n");
    // Longer than a block, so that the shorter one ends inside a block after a full one.
    const QString shorter =
        makeNumpy(QStringLiteral("short.wav"), 2, 50000, QStringLiteral("y[:] = 0.3 * np.sin(2 * np.pi * 350 * t)"));
    const QString longer = makeNumpy(QStringLiteral("long.wav"), 2, 70000,
                                     QStringLiteral("y[0] = 0.2 * np.sin(2 * np.pi * 200 * t)\ny[1] = -y[0]"));
    const QString join = QStringLiteral(
        "n = max(s.shape[1] for s in xs)\ny = np.vstack([np.pad(s, ((0, 0), (0, n - s.shape[1]))) for s in xs])");
    struct Row {
        const char *name;
        QString className;
        QStringList sources;
        bool inPlace;
        QString model;
        int channels;
        long long frames;
        const char *codec;
        double tolerance;
    };
    const std::vector<Row> rows = {
        {"append", "ZVActionAppend", {a, b}, false, "y = np.concatenate(xs, axis=1)", 2, 32000, "pcm_s16le", 0.0},
        {"append beside the first", "ZVActionAppend", {b, a, b}, true, "y = np.concatenate(xs, axis=1)", 2, 44000,
         "pcm_s16le", 0.0},
        // A mono 24-bit file before a stereo 16-bit one: its second channel silent.
        {"append of a mono and a stereo file", "ZVActionAppend", {mono, a}, false,
         "y = np.concatenate([np.vstack([s, np.zeros_like(s)]) if s.shape[0] == 1 else s for s in xs], axis=1)", 2,
         35000, "pcm_s24le", 0.0},
        {"join", "ZVActionJoinChannels", {mono, a}, false, join, 3, 20000, "pcm_s24le", 0.0},
        {"join of files longer than a block", "ZVActionJoinChannels", {shorter, longer}, false, join, 4, 70000,
         "pcm_s16le", 0.0},
        {"mix", "ZVActionMix", {a, b}, false, pad + "y = sum(P) / len(P)", 2, 20000, "pcm_s16le", kLSB16},
        {"mix of three", "ZVActionMix", {b, a, b}, true, pad + "y = sum(P) / len(P)", 2, 20000, "pcm_s16le", kLSB16},
    };
    std::vector<ModelCheck> checks;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZVFileEntryArray entries;
        std::vector<Identity> before;
        for (const QString &s : row.sources) {
            entries.push_back(entryFor(s));
            before.push_back(identity(s));
        }
        ZVFileEntryArray results;
        const VLError error = runAction(row.className, entries, {}, row.inPlace ? inPlace() : newFile(out), &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        ASSERT_EQ(results.size(), 1u);
        const QString result = results[0]->path();
        EXPECT_EQ(QFileInfo(result).absolutePath(),
                  row.inPlace ? QFileInfo(row.sources[0]).absolutePath() : QFileInfo(out).absoluteFilePath());
        for (qsizetype k = 0; k < row.sources.size(); ++k)
            EXPECT_TRUE(identity(row.sources[k]) == before[size_t(k)]);
        const QVariantMap p = probe(result);
        EXPECT_EQ(p.value("channels").toInt(), row.channels);
        EXPECT_EQ(p.value("duration_ts").toLongLong(), row.frames);
        EXPECT_EQ(p.value("codec_name").toString(), QString::fromLatin1(row.codec));
        EXPECT_EQ(p.value("sample_rate").toString(), QString::number(kRate));
        checks.push_back({row.sources, result, row.model, {}});
    }
    const std::vector<double> differences = modelDifferences(checks);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_LE(differences[i], rows[i].tolerance) << rows[i].name;
}

// Append names a region after each file over its part and moves the file's markers with
// it; sndfile-info sees the moved cue point, our reader the names.
TEST_F(CombineActionsTest, AppendPlacesRegionsAndMarkers)
{
    ZARVO_REQUIRE_TOOL("sndfile-info");
    ZVFileEntryArray results;
    const VLError error = runAction("ZVActionAppend", {entryFor(a), entryFor(b)}, {}, newFile(out), &results);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    ASSERT_EQ(results.size(), 1u);
    auto file = VLAudioFile::createWithPath(results[0]->path());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->regionList());
    const auto &regions = file->regionList()->list();
    ASSERT_EQ(regions.size(), 2u);
    const double starts[] = {0.0, 20000.0 / kRate}, lengths[] = {20000.0 / kRate, 12000.0 / kRate};
    for (size_t k = 0; k < 2; ++k) {
        ASSERT_TRUE(regions[k]->isRangeLabel());
        const auto &region = static_cast<const VLRangeLabel &>(*regions[k]);
        EXPECT_NEAR(region.position(), starts[k], 1e-6) << k;
        EXPECT_NEAR(region.length(), lengths[k], 1e-6) << k;
        EXPECT_TRUE(region.name().has_value());
        EXPECT_TRUE(region.name().value_or(QString()).startsWith(k == 0 ? "a" : "b"))
            << region.name().value_or(QString()).toStdString();
    }
    ASSERT_TRUE(file->markerList());
    const auto &markers = file->markerList()->list();
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_NEAR(markers[0]->position(), (20000.0 + 3000.0) / kRate, 1e-6);
    EXPECT_EQ(markers[0]->name().value_or(QString()), QStringLiteral("hit"));
    // Region starts and the marker are cue points: the marker at frame 23000, b's region
    // at 20000. sndfile-info lists the labels only up to the first region's text.
    const QString info = sndfileInfo(results[0]->path());
    for (const char *pattern :
         {"Pos :\\s*23000\\s", "Pos :\\s*20000\\s", "labl : \\d+ : hit\\n", "labl : \\d+ : a\\.wav\\n"})
        EXPECT_TRUE(info.contains(QRegularExpression(QString::fromLatin1(pattern)))) << pattern << "\n"
                                                                                      << info.toStdString();
}

// A writer that fails in the middle of the samples, or at its start, leaves no file in
// the destination and no entry; the run ends with the writer's error.
TEST_F(CombineActionsTest, FailingWriterLeavesNothing)
{
    struct Row {
        const char *name;
        qint64 limit; // bytes a file may reach
    };
    for (const Row &row : {Row{"mid-write", 60000}, Row{"at its start", 8}}) {
        SCOPED_TRACE(row.name);
        const QString folder = QDir(out).filePath(QString::fromLatin1(row.name).replace(' ', '_'));
        ASSERT_TRUE(QDir().mkpath(folder));
        VLAudioFileWriterTesting::setMaxFileSize(row.limit);
        ZVFileEntryArray results;
        const VLError error = runAction("ZVActionMix", {entryFor(a), entryFor(b)}, {}, newFile(folder), &results);
        VLAudioFileWriterTesting::setMaxFileSize(0);
        EXPECT_EQ(error.code(), -999) << error.description().toStdString();
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    // Nothing opens: the file's error.
    ZVFileEntryArray results;
    const VLError error = runAction("ZVActionJoinChannels", {entryFor(QDir(dir).filePath("gone.wav"))}, {},
                                    newFile(out), &results);
    EXPECT_TRUE(error.failureReason().startsWith(QStringLiteral("gone.wav could not be opened: ")))
        << error.failureReason().toStdString();
    EXPECT_TRUE(results.empty());
}

// A file that does not open among others is passed over: the rest are combined, the
// progress counts it done, and the run ends with an error naming it, never as a success.
TEST_F(CombineActionsTest, FilesThatDoNotOpenAreReported)
{
    const QString broken = QDir(dir).filePath(QStringLiteral("broken.wav"));
    ZarvoTest::writeFile(broken, "not audio at all");
    for (const char *cls : {"ZVActionAppend", "ZVActionJoinChannels", "ZVActionMix"}) {
        SCOPED_TRACE(cls);
        record = {};
        ZVFileEntryArray results;
        const VLError error =
            runAction(QString::fromLatin1(cls), {entryFor(a), entryFor(broken), entryFor(b)}, {}, newFile(out), &results);
        EXPECT_EQ(error.code(), -999);
        EXPECT_TRUE(error.failureReason().startsWith(QStringLiteral("1 of 3 files could not be opened; the first, broken.wav: ")))
            << error.failureReason().toStdString();
        EXPECT_EQ(record.didProcessEntries, 3);
        ASSERT_EQ(results.size(), 1u);
        auto made = VLAudioFile::createWithPath(results[0]->path());
        ASSERT_TRUE(made);
        // Made of a and b alone.
        const uint32_t frames = std::string_view(cls) == "ZVActionAppend" ? 32000u : 20000u;
        EXPECT_EQ(made->frames(), frames);
    }
}
