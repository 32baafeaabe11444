// The exports on the work thread: an encoder's alert waits on the worker while main shows
// it, and what the answer asks of the desktop is done on main.
#include "RunFixtures.h"

#include "VLThreads.h"
#include "ZVExportAction.h"
#include "ZVFileEntry.h"
#include "ZVLAMELibrary.h"
#include "ZVPlatformWorkspace.h"

#include <QDir>

#include <atomic>

namespace {

// Records the addresses it is asked to open, and on which thread.
class RecordingWorkspace : public ZVPlatformWorkspace {
public:
    bool open(const QString &) override { return true; }
    bool reveal(const QStringList &) override { return true; }
    bool openWithApplication(const QString &, const QString &) override { return true; }
    bool launchApplication(const QString &) override { return true; }
    void keepAwake() override {}
    bool openURL(const QString &url) override
    {
        urls << url;
        // The flag only ever falls: one call off main leaves it false for good. It also stays true
        // when nothing is opened, so it proves something only together with the count of urls.
        onMain = onMain && VLMainThread::isMainThread();
        return true;
    }
    QStringList urls;
    bool onMain = true;
};

class ExportThreadsTest : public RunFixtures::RunTest {
protected:
    void TearDown() override
    {
        // The library name outlives a test, so it is put back here; ws is still needed for the
        // next line, so the base class tears down last.
        ZVLAMELibraryTesting::setLibraryName({});
        ws->setPlatformWorkspace(nullptr);
        RunTest::TearDown();
    }
};

TEST_F(ExportThreadsTest, MP3AlertWaitsOnTheWorkerAndOpensThePageOnMain)
{
    // No library has this name, so loading the encoder fails on any machine, even one with LAME
    // installed, and the alert comes up.
    ZVLAMELibraryTesting::setLibraryName(QStringLiteral("libzarvo-no-such-encoder.so.0"));
    auto desktop = std::make_shared<RecordingWorkspace>();
    ws->setPlatformWorkspace(desktop);
    // Atomic because the hook may run on a different thread from the one that reads it below.
    std::atomic<bool> shownOnMain{true};
    presenter->whileShown = [&] { shownOnMain = shownOnMain && VLMainThread::isMainThread(); };
    QStringList paths;
    for (const auto &entry : addFiles(2))
        paths << entry->path();
    const QString out = QDir(dir).filePath(QStringLiteral("out"));
    QDir().mkpath(out);

    RunFixtures::CallbackRecorder recorder(ws);
    const ZVRunTag tag = ws->runController().performInstructions(
        {QVariantMap{{QStringLiteral("class"), QString::fromLatin1(ZVActionExportMP3::kClassName)},
                     {QStringLiteral("source"), 3},
                     {QStringLiteral("paths"), paths},
                     {QStringLiteral("destination"),
                      QVariantMap{{QStringLiteral("toNewFile"), true}, {QStringLiteral("directory"), out}}}}},
        true);
    ASSERT_TRUE(RunFixtures::waitForEnd(recorder, tag));
    EXPECT_EQ(recorder.of(tag).back().argument.toInt(), ZVActionResult::kStop);
    // Two files are queued but one alert is shown and one page opened: the stop ends the run
    // instead of asking again for the second file.
    EXPECT_EQ(presenter->shown().size(), 1u);
    EXPECT_TRUE(shownOnMain);
    EXPECT_EQ(desktop->urls.size(), 1);
    EXPECT_TRUE(desktop->onMain);
    EXPECT_TRUE(QDir(out).isEmpty());
}

} // namespace
