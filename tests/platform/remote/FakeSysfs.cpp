/*
 * Builds a directory tree that imitates sysfs and /dev under a root of the caller's choice. For
 * each input it makes the parent, input and event directories inside one another, then joins them
 * by the subsystem, device and class links, and adds an empty node. A failed step ends the
 * function early and marks the test as failed, but the caller carries on.
 */
#include "FakeSysfs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace RemoteTest {

void makeSysfs(const QString &root, const std::vector<FakeInput> &inputs)
{
    const QString sys = root + QStringLiteral("/sys");
    ASSERT_TRUE(QDir().mkpath(sys + QStringLiteral("/class/input")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/dev/input")));
    int n = 0;
    for (const FakeInput &input : inputs) {
        // The running number fills both places marked %2 and keeps parents of the same subsystem
        // apart: a second input on "rc" becomes devices/bus1/rc1.
        const QString parent = QStringLiteral("%1/devices/bus%2/%3%2").arg(sys).arg(n).arg(input.parentSubsystem);
        const QString inputDir = QStringLiteral("%1/input%2").arg(parent).arg(n);
        const QString eventDir = inputDir + QLatin1Char('/') + input.event;
        ++n;
        ASSERT_TRUE(QDir().mkpath(eventDir));
        // mkpath also succeeds on an existing directory, so several inputs can share a subsystem.
        ASSERT_TRUE(QDir().mkpath(sys + QStringLiteral("/class/") + input.parentSubsystem));
        ASSERT_TRUE(QFile::link(sys + QStringLiteral("/class/") + input.parentSubsystem, parent + QStringLiteral("/subsystem")));
        ASSERT_TRUE(QFile::link(sys + QStringLiteral("/class/input"), inputDir + QStringLiteral("/subsystem")));
        if (input.deviceLink)
            ASSERT_TRUE(QFile::link(inputDir, eventDir + QStringLiteral("/device")));
        ASSERT_TRUE(QFile::link(eventDir, sys + QStringLiteral("/class/input/") + input.event));
        QFile node(root + QStringLiteral("/dev/input/") + input.event);
        ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    }
}

} // namespace RemoteTest
