// A small sysfs tree as the kernel lays out input devices: /sys/class/input/eventN links
// to the event device, whose "device" link is its input device, whose parent device
// names its subsystem ("rc" for a remote-control receiver, "hid" for a USB keyboard).
// Device nodes are regular files under dev/input.
#pragma once

#include <QString>

#include <vector>

namespace RemoteTest {

struct FakeInput {
    QString event;           // "event3"
    QString parentSubsystem; // "rc", "hid", ...
    bool deviceLink = true;  // false: an event device without its "device" link
};

// Makes root/sys and root/dev with those inputs.
void makeSysfs(const QString &root, const std::vector<FakeInput> &inputs);

} // namespace RemoteTest
