// The remote-control receiver as an event source: what the kernel's input layer sends for
// it (key presses with value 1, releases 0, auto-repeats 2), read as libevdev reads it.
//
// A receiver is the first /sys/class/input/eventN (by N) whose input device belongs to a
// kernel remote-control (rc-core) device; a keyboard or any other input device is never
// chosen. The sysfs and /dev roots are parameters so that tests use a tree of their own.
//
// An EventSource is used from one thread. Its descriptor becomes readable when events wait.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace platform::remote {

struct Event {
    uint16_t type = 0;
    uint16_t code = 0;
    int32_t value = 0;

    bool operator==(const Event &) const = default;
};

enum class ReadStatus {
    Event,   // an event was read
    Dropped, // the kernel dropped events: read with sync = true until Again for the state change
    Again,   // nothing waits (in sync mode: the resync is over)
    Failed,  // the device failed or went away
};

class EventSource {
public:
    virtual ~EventSource() = default;
    virtual int fd() const = 0;
    // Whether the device declares that key (EV_KEY code).
    virtual bool hasKey(uint16_t code) const = 0;
    // Exclusive access: nothing else on the desktop receives the device's events. False
    // when refused (another process holds it).
    virtual bool grab() = 0;
    virtual void ungrab() = 0;
    // The next event without waiting, as libevdev_next_event answers it.
    virtual ReadStatus next(Event &event, bool sync) = 0;
};

// The device node (devRoot/input/eventN) of the first remote-control receiver; empty
// when there is none.
QString findReceiver(const QString &sysfsRoot = QStringLiteral("/sys"),
                     const QString &devRoot = QStringLiteral("/dev"));

// Opens a device node read-only and non-blocking through libevdev. Null with the reason
// in `error` when the node cannot be opened or is not an input device.
std::unique_ptr<EventSource> openDevice(const QString &node, QString *error = nullptr);

} // namespace platform::remote
