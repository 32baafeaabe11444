// The scan and the registration of LV2 plug-ins.
#include "LV2Host.h"

#include "LV2Scan.h"
#include "LV2Unit.h"
#include "LV2World.h"
#include "VLApplicationLog.h"
#include "VLJobQueue.h"
#include "audiounit/ComponentRegistry.h"

#include <QHash>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform::lv2 {

using namespace audiounit;

namespace {

const QString kDomain = QStringLiteral("LV2");

struct Host {
    std::mutex mutex;
    std::condition_variable scanned;
    bool scanStarted = false;
    bool scanRunning = false;
    bool scanDone = false;
    // The job started on its owner's queue, and whether it is inside the scan now.
    VLJobToken scanJob;
    bool scanJobInside = false;
    bool shutDown = false;
    // Registered plug-ins by the words that identify them (subtype, manufacturer).
    QHash<quint64, QByteArray> uris;
};

Host &host()
{
    static Host *h = new Host;   // outlives static destruction: units may close late
    return *h;
}

quint64 keyOf(const ComponentDescription &d)
{
    return (quint64(d.componentSubType) << 32) | d.componentManufacturer;
}

void finishScan()
{
    Host &h = host();
    std::lock_guard lock(h.mutex);
    h.scanRunning = false;
    h.scanDone = true;
    h.scanned.notify_all();
}

// The scan itself: the cache's plug-ins and those of the bundles that changed, registered
// in search order, and lookups let go, before the world is freed and the cache written;
// `cancelled` is polled between bundles and plug-ins.
void scan(const std::function<bool()> &cancelled)
{
    findPlugins(scanCachePath(), cancelled, [](const ScanResult &found) {
        for (const FoundPlugin &plugin : found.plugins)
            registerPlugin(plugin.uri, plugin.bundle, plugin.musicEffect, plugin.name);
        finishScan();
    });
    finishScan();
}

// A lookup of an effect that finds nothing while the scan runs waits for it.
void waitForLookup(const ComponentDescription &wanted)
{
    if (wanted.componentType != 0 && wanted.componentType != kTypeEffect && wanted.componentType != kTypeMusicEffect)
        return;
    waitForScan();
}

} // namespace

uint64_t fnv1a64(const QByteArray &bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= uint8_t(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

ComponentDescription descriptionForURI(const QByteArray &uri, bool musicEffect)
{
    const uint64_t hash = fnv1a64(uri);
    return ComponentDescription{musicEffect ? kTypeMusicEffect : kTypeEffect, uint32_t(hash >> 32), uint32_t(hash), 0,
                                0};
}

QByteArray uriForDescription(const ComponentDescription &description)
{
    Host &h = host();
    std::lock_guard lock(h.mutex);
    return h.uris.value(keyOf(description));
}

bool registerPlugin(const QByteArray &uri, const QByteArray &bundle, bool musicEffect, const QString &name)
{
    const ComponentDescription d = descriptionForURI(uri, musicEffect);
    {
        Host &h = host();
        std::lock_guard lock(h.mutex);
        const auto found = h.uris.constFind(keyOf(d));
        if (found != h.uris.constEnd()) {
            if (found.value() != uri)
                VL_LOG_WARNING(kDomain, nullptr,
                               QStringLiteral("%1 left out: its description is %2's")
                                   .arg(QString::fromUtf8(uri), QString::fromUtf8(found.value())));
            return found.value() == uri;
        }
        h.uris.insert(keyOf(d), uri);
    }
    ComponentRegistry::shared().registerComponent(
        d, name, [uri, bundle](ComponentInstance *instance) -> AudioUnit * {
            return new LV2Unit(instance, uri, bundle);
        });
    return true;
}

void startScan(VLJobQueue &queue)
{
    Host &h = host();
    {
        std::lock_guard lock(h.mutex);
        if (h.scanStarted || h.shutDown)
            return;
        h.scanStarted = true;
        h.scanRunning = true;
    }
    ComponentRegistry::shared().setLookupWait(waitForLookup);
    const VLJobToken token = queue.submit([](const VLJobToken &t) {
        Host &self = host();
        {
            std::lock_guard lock(self.mutex);
            if (self.shutDown)
                return;
            self.scanJobInside = true;
        }
        scan([&] { return t.isCancelled(); });
        std::lock_guard lock(self.mutex);
        self.scanJobInside = false;
        self.scanned.notify_all();
    });
    {
        std::lock_guard lock(h.mutex);
        h.scanJob = token;
    }
    // A job dropped or refused (quitting) never runs: lookups stop waiting for it then.
    token.onCancel(finishScan);
}

void scanNow()
{
    Host &h = host();
    {
        std::unique_lock lock(h.mutex);
        if (h.scanStarted) {
            h.scanned.wait(lock, [&] { return !h.scanRunning; });
            if (h.scanDone)
                return;
        }
        h.scanStarted = true;
        h.scanRunning = true;
    }
    scan([] { return false; });
    finishScan();
}

void waitForScan()
{
    Host &h = host();
    std::unique_lock lock(h.mutex);
    h.scanned.wait(lock, [&] { return !h.scanRunning; });
}

void shutdown()
{
    ComponentRegistry::shared().setLookupWait(nullptr);
    Host &h = host();
    VLJobToken job;
    {
        std::lock_guard lock(h.mutex);
        h.shutDown = true;
        job = h.scanJob;
    }
    // Normally over already (the job shutdown ended its queue); otherwise told to stop
    // and waited for, since it registers units that use the world freed below.
    job.cancel();
    {
        std::unique_lock lock(h.mutex);
        h.scanned.wait(lock, [&] { return !h.scanJobInside; });
        h.scanRunning = false;
        h.scanned.notify_all();
    }
    SharedWorld::shared().shutdown();
}

} // namespace platform::lv2
