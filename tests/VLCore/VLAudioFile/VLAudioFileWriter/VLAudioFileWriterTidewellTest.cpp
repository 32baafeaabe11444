// Tidewell documents from the writer: the property list as plistlib reads it, the parts as
// numpy reads them, our reader opening the result, and saves that never lose the old
// document.
#include "WriterTestSupport.h"

#include "VLAudioFile.h"
#include "VLEditList.h"
#include "VLFile.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace WriterTestSupport;

namespace {

// Floating point at depth 32 lets samples be compared for exact equality later on. Leaving
// byteOrder at its default 0 means configuredWriter does not call setByteOrder, so the container
// picks the order, which the script below expects to be big-endian in the parts.
const Format kTidewell{"tidewell", VLFourCC("TDWL"), 32, true};

// Returns a writer that has ended writing but has not been saved, so its filePaths() still name
// temporaries and each test can pick its own way of saving. With labels there is exactly one
// marker and one loop; the script's list of label keys and the counts in expectDocument rely on
// that.
std::shared_ptr<VLAudioFileWriter> finishedDocument(const QString &tempDir, uint32_t channels, uint32_t frames,
                                                    bool labels)
{
    // The rate 48000 is repeated as a literal in the Python script and in expectDocument, so all
    // three have to change together.
    auto w = configuredWriter(kTidewell, channels, 48000, tempDir);
    if (labels) {
        w->markerList()->addMarkerWithPosition(0.001, QStringLiteral("Hit ü"));
        w->loopList()->addLoopWithLength(0.004);
    }
    // An ASSERT macro returns without a value and would not compile in a function that returns the
    // writer, so a failed write is recorded and the caller carries on.
    EXPECT_TRUE(writeSignal(*w, signal(channels, frames)));
    return w;
}

// argv: info-path channels frames expect-labels(0|1) raw
const char *kInfoScript = R"PY(
import sys, plistlib, datetime, numpy as np
path, ch, frames, labels, raw = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == '1', sys.argv[5]
errors = []
with open(path, 'rb') as f:
    info = plistlib.load(f)
if info.get('Rate') != 48000.0 or not isinstance(info.get('Rate'), float):
    errors.append('Rate %r' % info.get('Rate'))
if info.get('TablesAreBigEndian') is not False:
    errors.append('TablesAreBigEndian %r' % info.get('TablesAreBigEndian'))
if not isinstance(info.get('Date'), datetime.datetime):
    errors.append('Date %r' % info.get('Date'))
if len(info.get('Channels', [])) != ch:
    errors.append('Channels %r' % len(info.get('Channels', [])))
present = sorted(k for k in ('Markers', 'Slices', 'Regions', 'Loops') if k in info)
if present != (['Loops', 'Markers'] if labels else []):
    errors.append('label keys %r' % present)
if labels and info['Markers'][0].get('name') != 'Hit \u00fc':
    errors.append('marker %r' % info['Markers'][0])
x = np.fromfile(raw, dtype='<f4').reshape(-1, ch)
stem = path[:-len('info')]
for c in range(ch):
    part = np.fromfile(stem + '%02d' % c, dtype='>f4')
    if part.shape[0] != frames or not np.array_equal(part, x[:, c]):
        errors.append('part %d differs' % c)
print('\n'.join(errors) if errors else 'OK')
)PY";

// Checks one saved document twice, first with Python and then with our own reader. The expected
// samples are not passed in: signal() is deterministic, so the same channels and frames as in
// finishedDocument rebuild them. A failed ASSERT in here leaves only this helper, not the calling
// test.
void expectDocument(const QString &info, uint32_t channels, uint32_t frames, bool labels, const QString &scratch)
{
    // The reference file stays behind in scratch, which is why the first test allows this one name
    // among its leftovers.
    const QString raw = scratch + "/signal.f32";
    ZarvoTest::writeFile(raw, interleavedBytes(signal(channels, frames)));
    // The arguments must keep the order in which the script reads sys.argv. The script strips
    // "info" from the path and appends two digits to find the parts, so "Doc 2.info" leads to "Doc
    // 2.00" and "Doc 2.01". If it dies early no OK is printed, and the traceback in r.err explains
    // the failure.
    const auto r = ZarvoTest::python(QString::fromUtf8(kInfoScript),
                                     {info, QString::number(channels), QString::number(frames), labels ? "1" : "0", raw});
    EXPECT_EQ(r.out.trimmed().toStdString(), "OK") << r.err.toStdString();
    VLError error;
    auto file = VLAudioFile::audioFileWithPath(info, &error);
    ASSERT_TRUE(file) << error.description().toStdString();
    EXPECT_EQ(file->format(), VLAudioFile::kFormatTidewell);
    EXPECT_EQ(file->numberOfChannels(), channels);
    EXPECT_EQ(file->frames(), frames);
    EXPECT_EQ(file->rate(), 48000u);
    EXPECT_EQ(file->markerList()->count(), labels ? 1 : 0);
    EXPECT_EQ(file->loopList()->count(), labels ? 1 : 0);
    auto buffer = VLNativeAudioBuffer::createWithChannels(channels, frames);
    // Reads through the edit list and converter, whereas the script compared the raw part files.
    file->editList()->fillBuffer(*buffer, VLSampleRange{0, frames}, file->fileConverter());
    const auto s = signal(channels, frames);
    // Equality is exact and covers values beyond full scale: in channel 0, frame 15 gives k = 15
    // and specials[3], so 1.5 must come back unclipped. ASSERT stops at the first difference
    // instead of reporting every frame.
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t f = 0; f < frames; ++f)
            ASSERT_EQ(buffer->sampleValueAtIndex(f, c), s[c][f]) << "frame " << f << " channel " << c;
}

} // namespace

TEST(VLAudioFileWriterTidewellTest, DocumentReadsBackInPlistlibNumpyAndOurReader)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy");
    const QString temp = ZarvoTest::makeTempDir();
    const QString dir = ZarvoTest::makeTempDir();
    struct Case {
        uint32_t channels;
        bool labels;
    };
    for (const Case c : {Case{2, true}, Case{1, false}, Case{3, false}}) {
        SCOPED_TRACE(std::to_string(c.channels) + (c.labels ? " with labels" : ""));
        auto w = finishedDocument(temp, c.channels, 1234, c.labels);
        // The property list is the last output file.
        ASSERT_EQ(w->filePaths().size(), int(c.channels) + 1);
        EXPECT_TRUE(w->filePaths().last().endsWith(".info"));
        // The requested extension does not survive: "Doc 2.wav" becomes the folder "Doc 2.tdwl",
        // and the files inside take the same base name.
        const QString name = QStringLiteral("Doc %1.wav").arg(c.channels);
        VLError error;
        ASSERT_TRUE(w->saveWithInstructions({{"path", dir + "/" + name}}, &error)) << error.description().toStdString();
        const QString folder = dir + QStringLiteral("/Doc %1.tdwl").arg(c.channels);
        EXPECT_EQ(w->filePath(), folder);
        EXPECT_EQ(w->filePaths().last(), folder + QStringLiteral("/Doc %1.info").arg(c.channels));
        QStringList expected;
        // Part numbers start at 0 and are padded to two digits. Sorted by name, digits come before
        // letters, so the parts precede the .info file, as in the list built here.
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            expected << QStringLiteral("Doc %1.%2").arg(c.channels).arg(ch, 2, 10, QLatin1Char('0'));
        expected << QStringLiteral("Doc %1.info").arg(c.channels);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        expectDocument(w->filePaths().last(), c.channels, 1234, c.labels, temp);
        EXPECT_TRUE(VLAudioFile::createWithWriter(*w));
    }
    // Nothing stays in the temporary folder or as a staging name beside the documents.
    for (const QString &n : QDir(temp).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(n == "signal.f32") << n.toStdString();
    // Without NoDotAndDotDot the entries "." and ".." would be listed and fail the check
    // themselves.
    for (const QString &n : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(n.startsWith('.')) << n.toStdString();
}

TEST(VLAudioFileWriterTidewellTest, ReplacingKeepsTheOldDocumentUntilTheNewOneIsComplete)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy");
    const QString temp = ZarvoTest::makeTempDir();
    const QString dir = ZarvoTest::makeTempDir();
    const QString folder = dir + "/Song.tdwl";
    QDir().mkpath(folder);
    ZarvoTest::writeFile(folder + "/Song.info", "old document");
    ZarvoTest::writeFile(folder + "/Song.00", "old part");
    struct Case {
        uint32_t action;
        const char *savedAs; // empty: nothing saved
    };
    // The order matters. Action 1 saves under a numbered name and action 2 saves nothing, so both
    // leave the old document for the next case; action 0 replaces it and has to come last.
    for (const Case c : {Case{1, "Song_000.tdwl"}, Case{2, ""}, Case{0, "Song.tdwl"}}) {
        SCOPED_TRACE(c.action);
        auto w = finishedDocument(temp, 2, 500, false);
        // Copied before the save, because filePaths() changes with it: to the saved files, or to
        // an empty list when nothing is saved.
        const QStringList temporaries = w->filePaths();
        // Starts as false, so the later check also fails if the hook is not called at all.
        bool oldIntactAtRename = false;
        VLAudioFileWriterTesting::setBeforeRenameHook([&](const QString &) {
            oldIntactAtRename = ZarvoTest::readFile(folder + "/Song.info") == "old document";
        });
        VLError error;
        const bool saved =
            w->saveWithInstructions({{"path", dir + "/Song.aif"}, {"existsAction", c.action}}, &error);
        // The hook holds references to locals of this loop pass. It is cleared before the ASSERT,
        // since a failing ASSERT returns from the test and would leave the hook pointing at dead
        // variables.
        VLAudioFileWriterTesting::setBeforeRenameHook({});
        ASSERT_TRUE(saved) << error.description().toStdString();
        // Holds for action 2 as well: the save reports success and its temporaries are gone,
        // though no document was made.
        for (const QString &t : temporaries)
            EXPECT_FALSE(QFile::exists(t));
        if (!*c.savedAs) {
            EXPECT_TRUE(w->filePaths().isEmpty());
            EXPECT_EQ(ZarvoTest::readFile(folder + "/Song.info"), QByteArray("old document"));
            continue;
        }
        EXPECT_TRUE(oldIntactAtRename);
        EXPECT_EQ(w->filePath(), dir + "/" + c.savedAs);
        // The number goes into the inner names too: "Song_000.tdwl" must hold "Song_000.info".
        const QString stem = QFileInfo(c.savedAs).completeBaseName();
        expectDocument(w->filePath() + "/" + stem + ".info", 2, 500, false, temp);
        // The replaced document is gone as a whole: no old part stays beside the new ones.
        EXPECT_EQ(QDir(w->filePath()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }
    for (const QString &n : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(n.startsWith('.')) << n.toStdString();
}

TEST(VLAudioFileWriterTidewellTest, FailedSaveLeavesEverythingWhereItWas)
{
    const QString temp = ZarvoTest::makeTempDir();
    const QString dir = ZarvoTest::makeTempDir();
    // A regular file where the path needs a folder, so "plain/sub" cannot be created and the save
    // has to fail.
    ZarvoTest::writeFile(dir + "/plain", "x");
    auto w = finishedDocument(temp, 2, 100, false);
    const QStringList temporaries = w->filePaths();
    VLError error;
    EXPECT_FALSE(w->saveWithInstructions({{"path", dir + "/plain/sub/Doc"}}, &error));
    EXPECT_FALSE(error.isNull());
    // The unchanged list shows that the writer still holds its output; the same writer is then
    // saved again below.
    EXPECT_EQ(w->filePaths(), temporaries);

    // A name taken by someone else at the last moment is left to them (numbered save).
    VLAudioFileWriterTesting::setBeforeRenameHook([&](const QString &destination) {
        // Late.tdwl is free until the hook creates it just before the rename, so the writer has to
        // move on to Late_000. The exists check keeps the hook from writing a second time.
        if (destination.endsWith("/Late.tdwl") && !QFile::exists(destination)) {
            QDir().mkpath(destination);
            ZarvoTest::writeFile(destination + "/theirs", "someone else");
        }
    });
    const bool saved = w->saveWithInstructions({{"path", dir + "/Late"}, {"existsAction", 1u}}, &error);
    VLAudioFileWriterTesting::setBeforeRenameHook({});
    ASSERT_TRUE(saved) << error.description().toStdString();
    EXPECT_EQ(w->filePath(), dir + "/Late_000.tdwl");
    EXPECT_EQ(QDir(dir + "/Late.tdwl").entryList(QDir::Files), QStringList{"theirs"});
    EXPECT_TRUE(QFile::exists(dir + "/Late_000.tdwl/Late_000.info"));
    EXPECT_TRUE(VLAudioFile::createWithWriter(*w));
}

TEST(VLAudioFileWriterTidewellTest, TemporaryAndDroppedDocumentsOpen)
{
    const QString temp = ZarvoTest::makeTempDir();
    auto w = finishedDocument(temp, 2, 300, true);
    // Returns the path of the .info file inside the document, not the folder.
    const QString info = w->saveToTempDirectory();
    ASSERT_TRUE(info.endsWith(".info"));
    EXPECT_EQ(info, w->filePaths().last());
    EXPECT_TRUE(QFileInfo(info).fileName().startsWith("TWTemp_"));
    auto file = VLAudioFile::audioFileWithPath(info);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->frames(), 300u);

    const QString dir = ZarvoTest::makeTempDir();
    // A drop is numbered from the start, even in an empty folder: "Drop.wav" gives Drop_000.tdwl,
    // and the second pass finds that taken and gets 001. The returned list holds the bare folder
    // name, without the directory or the files inside.
    for (const char *expected : {"Drop_000.tdwl", "Drop_001.tdwl"}) {
        auto d = finishedDocument(temp, 2, 300, false);
        EXPECT_EQ(d->dropToPath(dir, "Drop.wav"), QStringList{expected});
        EXPECT_TRUE(VLAudioFile::createWithWriter(*d));
    }
}
