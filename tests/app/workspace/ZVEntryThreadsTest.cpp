// The work thread analyses, refreshes and processes entries while the main thread walks
// and reads the tree: the shared fields must hold under the thread sanitizer.
#include "EntryFixtures.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include <QDir>

#include <atomic>
#include <thread>

using namespace EntryFixtures;

class ZVEntryThreadsTest : public WorkspaceTest {};

// A file that is back after it went missing: two threads that refresh its entry at once
// take the "not found" status off once, so the status from before comes back.
TEST_F(ZVEntryThreadsTest, TwoRefreshesOfAReturnedFilePopOnce)
{
    const QString p = QDir(dir).filePath(QStringLiteral("back.wav"));
    ZarvoTest::writeFile(p, wavBytes(1, 8000, 100));
    const auto e = ZVFileEntry::createWithPath(p);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->status(), float(ZVEntryStatus::kNeedsAnalysis));
    constexpr int kRounds = 5000;
    // Both threads spin, so that they leave the start line together: a blocking barrier
    // wakes one of them microseconds after the other. A long wait yields (a busy machine).
    std::atomic<int> started{0}, finished{0};
    const auto waitFor = [](const std::atomic<int> &flag, int round) {
        for (int spins = 0; flag.load() != round; ++spins)
            if (spins > 10000)
                std::this_thread::yield();
    };
    int poppedTwice = 0;
    std::thread other([&] {
        for (int round = 1; round <= kRounds; ++round) {
            waitFor(started, round);
            e->refresh();
            finished.store(round);
        }
    });
    for (int round = 1; round <= kRounds; ++round) {
        e->pushStatus(ZVEntryStatus::kNotFound);
        started.store(round);
        e->refresh();
        waitFor(finished, round);
        if (e->status() != float(ZVEntryStatus::kNeedsAnalysis)) {
            ++poppedTwice;
            e->setStatus(ZVEntryStatus::kNeedsAnalysis);
        }
    }
    other.join();
    EXPECT_EQ(poppedTwice, 0) << "of " << kRounds << " rounds";
}

TEST_F(ZVEntryThreadsTest, TheWorkerChangesEntriesWhileMainWalksThem)
{
    auto root = ZVWorkspace::workspace()->tree().rootGroup();
    auto group = ZVGroupEntry::create();
    root->addEntry(group);
    std::vector<std::shared_ptr<ZVFileEntry>> files;
    for (int i = 0; i < 4; ++i) {
        const QString p = QDir(dir).filePath(QStringLiteral("t%1.wav").arg(i));
        ZarvoTest::writeFile(p, wavBytes(1 + i % 2, 22050, 1100));
        auto e = ZVFileEntry::createWithPath(p);
        ASSERT_TRUE(e);
        (i % 2 ? root : group)->addEntry(e);
        files.push_back(e);
    }
    ZVWorkspace::workspace()->tree().setSortDescriptors({{"name", true}});

    std::atomic<bool> done{false};
    std::thread worker([&files, &done] {
        for (int round = 0; round < 3; ++round) {
            for (const auto &e : files) {
                e->analyze();
                e->pushStatus(4);
                e->reset();
                e->showProgress(0.5f);
                e->refresh();
                e->refreshNow();
                e->setPath(e->path());
                e->popStatus();
            }
        }
        done.store(true);
    });
    int walks = 0;
    while (!done.load()) {
        VLMainThread::processPosted();
        float sum = 0.0f;
        root->forEachDescendant([&sum](const std::shared_ptr<ZVEntry> &e) {
            sum += e->status();
            (void)e->info();
            (void)e->path();
            (void)e->name();
            (void)e->isRemovable();
        });
        root->sortEntriesWithDescriptors({{"name", (walks % 2) == 0}});
        (void)ZVWorkspace::workspace()->tree().fileEntries();
        ++walks;
        (void)sum;
    }
    worker.join();
    VLMainThread::processPosted();
    for (const auto &e : files) {
        const float s = e->status();
        EXPECT_TRUE(s == 1.0f || s == 3.0f) << s;
        EXPECT_EQ(e->info().value("path").toString(), e->path());
    }
}
