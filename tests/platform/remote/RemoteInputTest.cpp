/*
 * Tests how a remote-control receiver is found and how opening a wrong node fails. The search runs
 * on trees made by makeSysfs, one for each row, and must return the path of the device node or an
 * empty string. Opening is tried on a regular file, a missing path and a directory, and must pass
 * on the system's own reason.
 */
#include "FakeSysfs.h"
#include "ZarvoTest.h"
#include "remote/RemoteInput.h"

#include <gtest/gtest.h>

using namespace platform::remote;
using RemoteTest::FakeInput;

namespace {

TEST(RemoteInputTest, FindsTheFirstRemoteControlReceiverOnly)
{
    struct Row {
        const char *what;
        std::vector<FakeInput> inputs;
        const char *expected; // event name, or nullptr for none
    };
    // As text, "event10" would sort before "event9", so that row needs a comparison by number.
    // "mouse0" and "eventx" have an "rc" parent, so only their names can rule them out. An event
    // device without its link is skipped and the search goes on to event3.
    const Row rows[] = {
        {"a keyboard alone is never taken", {{"event0", "hid"}, {"event1", "serio"}}, nullptr},
        {"the receiver beside keyboards", {{"event0", "hid"}, {"event4", "rc"}, {"event5", "hid"}}, "event4"},
        {"by number: event9 before event10", {{"event10", "rc"}, {"event9", "rc"}, {"event2", "hid"}}, "event9"},
        {"a receiver's event device without its device link", {{"event1", "rc", false}, {"event3", "rc"}}, "event3"},
        {"other entries of the class", {{"mouse0", "rc"}, {"eventx", "rc"}}, nullptr},
        {"no inputs at all", {}, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets its own root, because links and nodes left by an earlier row would be
        // found again.
        const QString root = ZarvoTest::makeTempDir();
        RemoteTest::makeSysfs(root, row.inputs);
        const QString found = findReceiver(root + QStringLiteral("/sys"), root + QStringLiteral("/dev"));
        EXPECT_EQ(found, row.expected ? root + QStringLiteral("/dev/input/") + QLatin1String(row.expected) : QString());
    }
    EXPECT_EQ(findReceiver(QStringLiteral("/nonexistent/sys"), QStringLiteral("/dev")), QString());
}

TEST(RemoteInputTest, OpeningWhatIsNotAnInputDeviceFailsWithItsReason)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString regular = dir + QStringLiteral("/event0");
    ZarvoTest::writeFile(regular, QByteArray(64, '\0'));
    struct Row {
        QString node;
        const char *reason;
    };
    // The reasons are the C library's texts for ENOTTY and ENOENT. A file and a directory both
    // open without error and fail only at the first device request.
    const Row rows[] = {
        {regular, "Inappropriate ioctl for device"},
        {dir + QStringLiteral("/missing"), "No such file or directory"},
        {dir, "Inappropriate ioctl for device"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.node.toStdString());
        QString error;
        EXPECT_FALSE(openDevice(row.node, &error));
        EXPECT_EQ(error, QLatin1String(row.reason));
    }
}

} // namespace
