// The profile is gathered on the job queue; Cancel between sections stops it.
#include "VLSystemProfile.h"

#include "VLJobQueue.h"
#include "VLPropertyList.h"
#include "ZarvoTest.h"

#include <QDir>
#include <atomic>
#include <gtest/gtest.h>

namespace {

QString fakeRoot()
{
    const QString root = ZarvoTest::makeTempDir(QStringLiteral("root"));
    QDir().mkpath(root + QStringLiteral("/etc"));
    QDir().mkpath(root + QStringLiteral("/proc"));
    // HOME_URL is included so the test can check that it is left out of the profile.
    ZarvoTest::writeFile(root + QStringLiteral("/etc/os-release"),
                         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\nHOME_URL=\"x\"\n");
    // Two "processor" entries make the expected number_processors 2; the serial line must not
    // reach the profile.
    ZarvoTest::writeFile(root + QStringLiteral("/proc/cpuinfo"),
                         "processor\t: 0\nmodel name\t: Test CPU\nprocessor\t: 1\nmodel name\t: Test CPU\n"
                         "serial\t: 1234\n");
    ZarvoTest::writeFile(root + QStringLiteral("/proc/meminfo"), "MemTotal:       16000000 kB\nMemFree: 1 kB\n");
    return root;
}

TEST(VLSystemProfileThreadsTest, GatheredOnTheQueueAndStoppedBetweenSections)
{
    const QString root = fakeRoot();
    VLJobQueue queue(QStringLiteral("profile"));
    std::optional<QVariantList> full;
    queue.submit([&](const VLJobToken &token) {
        full = VLSystemProfile::gather({QStringLiteral("Built-in Audio")}, [&] { return token.isCancelled(); }, root);
    });
    // The job writes full by reference, so the queue has to be idle before full is read here.
    ASSERT_TRUE(queue.waitForIdle(60000));
    ASSERT_TRUE(full.has_value());
    ASSERT_EQ(full->size(), 4);
    // value(0) yields an empty map when the section has no items, so a missing item fails the
    // PRETTY_NAME comparison below instead of indexing out of range.
    const QVariantMap software = full->at(0).toMap().value(QStringLiteral("_items")).toList().value(0).toMap();
    EXPECT_EQ(software.value(QStringLiteral("PRETTY_NAME")).toString(), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_FALSE(software.contains(QStringLiteral("HOME_URL")));
    const QVariantMap cpu = full->at(1).toMap().value(QStringLiteral("_items")).toList().value(0).toMap();
    EXPECT_EQ(cpu.value(QStringLiteral("number_processors")).toLongLong(), 2);
    EXPECT_FALSE(cpu.contains(QStringLiteral("serial")));
    // The file reads back as the same property list.
    EXPECT_EQ(VLPropertyList::fromData(VLSystemProfile::toSpx(*full)).toList(), *full);

    // Cancelled from another thread after the first section: no profile.
    std::atomic<int> asked{0};
    VLJobToken token = queue.submit([&](const VLJobToken &job) {
        full = VLSystemProfile::gather({}, [&] {
            // fetch_add returns the old count, so only the first call sees 0 and cancels; that
            // same call then reports the cancelled state.
            if (asked.fetch_add(1) == 0)
                job.cancel();
            return job.isCancelled();
        }, root);
    });
    ASSERT_TRUE(queue.waitForIdle(60000));
    // full still held the first profile when this job was submitted, so it is empty only if the
    // cancelled gather returned no value.
    EXPECT_FALSE(full.has_value());
    // One call in total: once told to stop, gather does not ask again.
    EXPECT_EQ(asked.load(), 1);
}

} // namespace
