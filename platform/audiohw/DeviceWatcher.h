// Notices hardware changes: every kInterval while a stream is open, it lists the devices and
// compares IDs and rates with the last listing, then tells its clients on the main thread:
//   - devicesChanged, to every client, when a device came or went, or the system's default
//     output or input changed (ALSA and JACK move no stream by themselves: the clients follow it);
//   - deviceChanged, to the clients of one device, when its rate changed, it went away, or
//     its stream failed (RtAudio's thread only marks a stream failed; it is reported here).
// A device a stream holds open answers from that stream where the backend cannot probe
// devices in use (ALSA): present unless its stream failed, at the stream's rate.
//
// Threads: main thread only. Clients may add and remove clients from inside a call.
#pragma once

#include "AudioBackend.h"

#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace platform::audiohw {

class DeviceWatcher {
public:
    static constexpr std::chrono::milliseconds kInterval{2000};
    using Handler = std::function<void()>;

    static DeviceWatcher &shared();

    // A client watching `device` (0: none yet). Answers a token (> 0).
    int addClient(DeviceID device, Handler devicesChanged, Handler deviceChanged);
    void setClientDevice(int token, DeviceID device);
    void removeClient(int token);

    // Lists and compares now, as the timer does (tests call it instead of waiting).
    void poll();

private:
    DeviceWatcher();
    struct Client {
        DeviceID device = 0;
        Handler devicesChanged;
        Handler deviceChanged;
    };
    struct Seen {
        double rate = 0.0;
    };
    std::map<DeviceID, Seen> snapshot(std::set<DeviceID> *failed, DeviceID *defaultOutput, DeviceID *defaultInput);
    void updateTimer();

    std::map<int, Client> m_clients;
    int m_nextToken = 1;
    bool m_haveSnapshot = false;
    std::map<DeviceID, Seen> m_seen;
    DeviceID m_defaultOutput = 0;   // 0: none answered
    DeviceID m_defaultInput = 0;
    std::set<DeviceID> m_failedReported;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace platform::audiohw
