// The entry loader's pool against the main thread changing the tree under it.
#include "EntryFixtures.h"

#include "VLJobQueue.h"
#include "ZVEntryFiles.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace EntryFixtures;

namespace {
class ZVEntryLoaderThreadsTest : public WorkspaceTest {
protected:
    // One file in a group of its own, read by the loader: it waits for analysis.
    std::shared_ptr<ZVFileEntry> addReadFile(const QString &name, const QByteArray &bytes)
    {
        ZVWorkspace *ws = ZVWorkspace::workspace();
        const QString path = QDir(dir).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        group = ZVGroupEntry::create();
        ws->tree().rootGroup()->addEntry(group);
        EXPECT_EQ(ZVWorkspaceFiles::addFiles(ws, {path}, group, -1).added, 1);
        EXPECT_TRUE(ws->tree().loader().waitUntilIdle(60000));
        auto file = std::dynamic_pointer_cast<ZVFileEntry>(group->entryAtIndex(0));
        EXPECT_TRUE(file && file->status() == float(ZVEntryStatus::kNeedsAnalysis));
        return file;
    }
    std::shared_ptr<ZVGroupEntry> group;
};
} // namespace

// 2,000 files load while main removes some rows and renames others: every row left ends
// with what its file says now, removed ones are dropped, nothing stays busy.
TEST_F(ZVEntryLoaderThreadsTest, TheLoaderFillsEntriesWhileMainRemovesAndRenames)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    const QString folder = QDir(dir).filePath("many");
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < 2000; ++i) {
        const QString p = QDir(folder).filePath(QStringLiteral("f%1.wav").arg(i, 4, 10, QLatin1Char('0')));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Rates tell the files apart: a stale read would show the wrong one.
        f.write(wavBytes(1, 8000 + i % 7 * 1000, 40));
        paths << p;
    }
    const auto group = ZVGroupEntry::create();
    ws->tree().rootGroup()->addEntry(group);
    const auto result = ZVWorkspaceFiles::addFiles(ws, paths, group, -1);
    ASSERT_EQ(result.added, 2000);

    // While the pool reads (main applies nothing meanwhile): remove every 5th row, point
    // every 7th at a file with another rate.
    std::vector<std::weak_ptr<ZVEntry>> removed;
    for (size_t i = group->entryCount(); i-- > 0;) {
        const auto e = group->entryAtIndex(i);
        if (i % 5 == 0) {
            removed.push_back(e);
            ZVWorkspaceFiles::removeEntries(ws, {e});
        } else if (i % 7 == 0) {
            const QString renamed = e->path() + QStringLiteral(".r.wav");
            QFile f(renamed);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(wavBytes(2, 32000, 40));
            f.close();
            e->setPath(renamed);
        }
    }
    ASSERT_TRUE(ws->tree().loader().waitUntilIdle(60000));
    EXPECT_EQ(group->entryCount(), 2000u - 400u);
    for (const auto &e : group->entries()) {
        SCOPED_TRACE(e->path().toStdString());
        ASSERT_EQ(ZVEntryStatus::stateOfStatus(e->status()), ZVEntryStatus::kNeedsAnalysis);
        if (e->path().endsWith(QLatin1String(".r.wav"))) {
            EXPECT_EQ(e->rate(), 32000);
            EXPECT_EQ(e->channels(), 2);
        } else {
            const int i = QFileInfo(e->path()).completeBaseName().mid(1).toInt();
            EXPECT_EQ(e->rate(), 8000 + i % 7 * 1000);
        }
    }
    for (const auto &weak : removed)
        if (const auto e = weak.lock())
            EXPECT_NE(ZVEntryStatus::stateOfStatus(e->status()), ZVEntryStatus::kBusy);
    ws->tree().rootGroup()->removeAllEntries();
}

// A refresh's read asked for while a file waits for analysis, applied after the analysis
// gave the entry its info: the older read must not put "needs analysis" back (the window
// activated during the launch's analysis showed a preview that never drew).
TEST_F(ZVEntryLoaderThreadsTest, AReadAskedForBeforeAnAnalysisEndedIsDropped)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    const auto file = addReadFile(QStringLiteral("kick.wav"), wavBytes(2, 44100, 441));
    ASSERT_TRUE(file);
    const QString path = file->path();

    // The file changes, so the refresh reads it again (finding no analysis in it)...
    QFile touched(path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    touched.close();
    ws->tree().loader().refresh(group);
    // ...and before main applies that read, the analysis hands over what it measured.
    QVariantMap analysed{{QStringLiteral("name"), QStringLiteral("kick.wav")}, {QStringLiteral("max"), 0.5f}};
    file->loadInfo(analysed, true, ZVEntryFiles::statPath(path));
    ASSERT_TRUE(ws->tree().loader().waitUntilIdle(60000));

    EXPECT_EQ(ZVEntryStatus::stateOfStatus(file->status()), ZVEntryStatus::kReady);
    EXPECT_FLOAT_EQ(file->max(), 0.5f);
    // A later refresh of the unchanged file reads nothing and keeps it.
    ws->tree().loader().refresh(group);
    ASSERT_TRUE(ws->tree().loader().waitUntilIdle(60000));
    EXPECT_EQ(ZVEntryStatus::stateOfStatus(file->status()), ZVEntryStatus::kReady);
    ws->tree().rootGroup()->removeAllEntries();
}

// An analysis that collects its files while a refresh keeps a row busy passes it over; the
// refresh then finds the file unchanged. The loader must still ask for the analysis, or
// the row says "Needs analysis" for good.
TEST_F(ZVEntryLoaderThreadsTest, AnUnchangedReadOfAFileThatNeedsAnalysisAsksForIt)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    ASSERT_TRUE(addReadFile(QStringLiteral("snare.wav"), wavBytes(1, 22050, 300)));

    int asked = 0;
    const auto connection =
        QObject::connect(&ws->tree().loader(), &ZVEntryLoader::filesNeedAnalysis, [&asked] { ++asked; });
    // A refresh no analysis met asks for nothing: the rows needing analysis were already told.
    ws->tree().loader().refresh(group);
    ASSERT_TRUE(ws->tree().loader().waitUntilIdle(60000));
    EXPECT_EQ(asked, 0);

    ws->tree().loader().refresh(group);
    ZVEntryArray collected; // what an analysis starting now takes
    ws->tree().rootGroup()->collectEntriesToAnalyze(collected);
    EXPECT_TRUE(collected.empty());
    ASSERT_TRUE(ws->tree().loader().waitUntilIdle(60000));
    QObject::disconnect(connection);

    EXPECT_EQ(asked, 1);
    ws->tree().rootGroup()->collectEntriesToAnalyze(collected);
    EXPECT_EQ(collected.size(), 1u);
    ws->tree().rootGroup()->removeAllEntries();
}

// A file selected while its header is still read: when the read lands, the preview and
// playback get the file, without the user selecting it again.
TEST_F(ZVEntryLoaderThreadsTest, AFileSelectedWhileItIsReadLoadsWhenTheReadLands)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    FakeView view(ws);
    ws->setView(&view);
    const QString path = QDir(dir).filePath("snare.wav");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wavBytes(2, 44100, 4410));
    }
    ASSERT_EQ(ZVWorkspaceFiles::addFiles(ws, {path}, ws->tree().rootGroup(), -1).added, 1);
    const auto file = std::dynamic_pointer_cast<ZVFileEntry>(ws->tree().rootGroup()->entryAtIndex(0));
    ASSERT_TRUE(file);
    // Main applies nothing before the event loop runs: the entry is still busy.
    ASSERT_EQ(ZVEntryStatus::stateOfStatus(file->status()), ZVEntryStatus::kBusy);
    int refreshed = 0;
    const auto counting = QObject::connect(ws, &ZVWorkspace::selectedItemRefreshed, ws, [&refreshed] { ++refreshed; });
    view.selectEntries({file});
    ASSERT_EQ(ws->tree().selection().fileEntry(), file);
    EXPECT_FALSE(ws->transport().selectedAudioFile()) << "nothing to load while busy";
    refreshed = 0;
    ASSERT_TRUE(ws->tree().loader().waitUntilIdle(60000));
    ASSERT_TRUE(waitForSelectedAudioFile(ws));
    const auto loaded = ws->transport().selectedAudioFile();
    ASSERT_TRUE(loaded) << "the landed read loads the selected file";
    EXPECT_EQ(loaded->path(), path);
    EXPECT_EQ(loaded->frames(), 4410u);
    EXPECT_GE(refreshed, 1) << "the window is told to show it";
    ws->tree().selection().setEntries({});
    ws->transport().loadSelectedAudioFile();
    ws->setView(nullptr);
    QObject::disconnect(counting);
    ws->tree().rootGroup()->removeAllEntries();
}

// Reads the job queue never runs (dropped by the process's shutdown while they waited,
// or refused after it) still end: the loader goes idle, no row stays busy, and once
// submissions are taken again the same rows load. A loader left counting them waited for
// ever in every later suite of the process.
TEST_F(ZVEntryLoaderThreadsTest, ReadsTheQueueNeverRanStillEnd)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    const QString folder = QDir(dir).filePath("dropped");
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < 400; ++i) {
        const QString p = QDir(folder).filePath(QStringLiteral("d%1.wav").arg(i, 3, 10, QLatin1Char('0')));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wavBytes(1, 22050, 40));
        paths << p;
    }
    const struct {
        const char *name;
        bool shutDownFirst; // refused at submission, else dropped while waiting
    } cases[] = {{"dropped", false}, {"refused", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto group = ZVGroupEntry::create();
        ws->tree().rootGroup()->addEntry(group);
        if (c.shutDownFirst)
            VLJobQueue::shutdownAll();
        ASSERT_EQ(ZVWorkspaceFiles::addFiles(ws, paths, group, -1).added, 400);
        if (!c.shutDownFirst)
            VLJobQueue::shutdownAll();
        VLJobQueue::resetShutdown();
        ASSERT_TRUE(ws->tree().loader().waitUntilIdle(60000));
        EXPECT_EQ(ws->tree().loader().totalCount(), 0);
        for (const auto &e : group->entries())
            ASSERT_NE(ZVEntryStatus::stateOfStatus(e->status()), ZVEntryStatus::kBusy) << e->path().toStdString();

        ws->tree().loader().loadFileEntries(group->entries());
        ASSERT_TRUE(ws->tree().loader().waitUntilIdle(60000));
        for (const auto &e : group->entries()) {
            ASSERT_EQ(ZVEntryStatus::stateOfStatus(e->status()), ZVEntryStatus::kNeedsAnalysis) << e->path().toStdString();
            EXPECT_EQ(e->rate(), 22050);
        }
        ws->tree().rootGroup()->removeAllEntries();
    }
}
