/*
 * Turns repeated device listings into change calls for registered clients. The timer runs while
 * there are clients, and each tick polls only if a stream is open. A poll takes a snapshot,
 * compares it with the stored one, stores the new one and then calls the handlers. The first
 * client's arrival renews the stored snapshot, so changes from a time without clients are not
 * reported.
 */
#include "DeviceWatcher.h"

#include "VLApplicationLog.h"

namespace platform::audiohw {

DeviceWatcher &DeviceWatcher::shared()
{
    static DeviceWatcher *watcher = new DeviceWatcher;   // lives as long as the event loop may call it
    return *watcher;
}

DeviceWatcher::DeviceWatcher() : m_timer(std::make_unique<QTimer>())
{
    m_timer->setInterval(int(kInterval.count()));
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
        if (AudioBackend::shared().openStreamCount() > 0)
            poll();
    });
}

int DeviceWatcher::addClient(DeviceID device, Handler devicesChanged, Handler deviceChanged)
{
    // The first client compares with the devices as they are when it comes.
    if (m_clients.empty()) {
        // No failed set is asked for: a stream that has already failed is left for the next poll,
        // which reports it because the record of reported failures is cleared here.
        m_seen = snapshot(nullptr, &m_defaultOutput, &m_defaultInput);
        m_haveSnapshot = true;
        m_failedReported.clear();
    }
    // Tokens only count up and are not reused, so one held by a running poll cannot come to mean a
    // newer client.
    const int token = m_nextToken++;
    m_clients[token] = Client{device, std::move(devicesChanged), std::move(deviceChanged)};
    updateTimer();
    return token;
}

void DeviceWatcher::setClientDevice(int token, DeviceID device)
{
    if (auto it = m_clients.find(token); it != m_clients.end())
        it->second.device = device;
}

void DeviceWatcher::removeClient(int token)
{
    m_clients.erase(token);
    updateTimer();
}

void DeviceWatcher::updateTimer()
{
    if (m_clients.empty())
        m_timer->stop();
    else if (!m_timer->isActive())
        m_timer->start();
}

std::map<DeviceID, DeviceWatcher::Seen> DeviceWatcher::snapshot(std::set<DeviceID> *failed, DeviceID *defaultOutput,
                                                                DeviceID *defaultInput)
{
    AudioBackend &backend = AudioBackend::shared();
    DeviceID output = 0;
    *defaultOutput = backend.defaultOutputDevice(output) == kHardwareNoError ? output : 0;
    DeviceID input = 0;
    *defaultInput = backend.defaultInputDevice(input) == kHardwareNoError ? input : 0;
    std::map<DeviceID, Seen> seen;
    std::vector<DeviceInfo> listed;
    if (backend.devices(listed) == kHardwareNoError)
        for (const DeviceInfo &d : listed)
            seen[d.id] = Seen{d.rate};
    // A failed stream adds no entry of its own, but it does not remove one the listing gave. Where
    // devices in use cannot be probed, the stream's rate replaces the listed one.
    for (const OpenStreamState &s : backend.openStreams()) {
        if (s.failed) {
            if (failed)
                failed->insert(s.device);
            continue;
        }
        if (!backend.probesDevicesInUse())
            seen[s.device] = Seen{s.rate};
    }
    return seen;
}

void DeviceWatcher::poll()
{
    std::set<DeviceID> failed;
    DeviceID defaultOutput = 0;
    DeviceID defaultInput = 0;
    const std::map<DeviceID, Seen> now = snapshot(&failed, &defaultOutput, &defaultInput);
    // Without an earlier snapshot the new one is compared with itself, so only failed streams can
    // be reported.
    const std::map<DeviceID, Seen> before = m_haveSnapshot ? m_seen : now;
    const DeviceID defaultBefore = m_haveSnapshot ? m_defaultOutput : defaultOutput;
    const DeviceID defaultInputBefore = m_haveSnapshot ? m_defaultInput : defaultInput;
    // Stored before any handler runs, so a handler that polls again compares with this listing and
    // does not repeat its changes.
    m_seen = now;
    m_defaultOutput = defaultOutput;
    m_defaultInput = defaultInput;
    m_haveSnapshot = true;

    // Equal sizes do not prove equal lists: going from devices {3, 5} to {3, 8} keeps the size at
    // 2, and the loops below find the 5 gone and the 8 new.
    bool listChanged =
        now.size() != before.size() || defaultOutput != defaultBefore || defaultInput != defaultInputBefore;
    std::set<DeviceID> changed;
    for (const auto &[id, seen] : before) {
        const auto it = now.find(id);
        if (it == now.end()) {
            listChanged = true;
            changed.insert(id);
        } else if (it->second.rate != seen.rate) {
            // A new rate alone does not mark the list as changed, so only clients of this device
            // hear of it.
            changed.insert(id);
        }
    }
    for (const auto &[id, seen] : now)
        if (!before.count(id))
            listChanged = true;
    // The insert succeeds only the first time, so a stream that stays failed over many polls is
    // reported once.
    for (DeviceID id : failed)
        if (m_failedReported.insert(id).second) {
            VL_LOG_WARNING("Audio", nullptr, QStringLiteral("the device %1 failed under its stream").arg(id));
            changed.insert(id);
        }
    // A device whose failed stream is gone may fail again later and be reported again.
    std::erase_if(m_failedReported, [&](DeviceID id) { return !failed.count(id); });

    // Clients may come and go from inside a call: walk the tokens, look each up again.
    std::vector<int> tokens;
    for (const auto &[token, client] : m_clients)
        tokens.push_back(token);
    // Clients of a changed device are called before the general round. The device is read at call
    // time, so a handler's setClientDevice() affects clients still to come.
    for (int token : tokens) {
        auto it = m_clients.find(token);
        if (it == m_clients.end() || !changed.count(it->second.device) || !it->second.deviceChanged)
            continue;
        // The copy keeps the function alive if the handler removes its own client, which destroys
        // the stored one.
        const Handler handler = it->second.deviceChanged;
        handler();
    }
    if (!listChanged)
        return;
    for (int token : tokens) {
        auto it = m_clients.find(token);
        if (it == m_clients.end() || !it->second.devicesChanged)
            continue;
        const Handler handler = it->second.devicesChanged;
        handler();
    }
}

} // namespace platform::audiohw
