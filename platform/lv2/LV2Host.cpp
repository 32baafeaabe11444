// The scan and the registration of LV2 plug-ins.
#include "LV2Host.h"

#include "LV2Unit.h"
#include "LV2World.h"
#include "VLApplicationLog.h"
#include "VLJobQueue.h"
#include "audiounit/ComponentRegistry.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/event/event.h>
#include <lv2/midi/midi.h>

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
    std::unique_ptr<VLJobQueue> queue;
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

QString nodeText(LilvNode *node)
{
    const QString s = node ? QString::fromUtf8(lilv_node_as_string(node)) : QString();
    lilv_node_free(node);
    return s;
}

// "Maker: Name": the author, else the project's name, else "LV2".
QString displayName(LilvWorld *world, const LilvPlugin *plugin)
{
    QString maker = nodeText(lilv_plugin_get_author_name(plugin));
    if (maker.isEmpty()) {
        if (LilvNode *project = lilv_plugin_get_project(plugin)) {
            LilvNode *doapName = lilv_new_uri(world, "http://usefulinc.com/ns/doap#name");
            LilvNode *label = lilv_new_uri(world, LILV_NS_RDFS "label");
            for (LilvNode *predicate : {doapName, label}) {
                if (maker.isEmpty())
                    maker = nodeText(lilv_world_get(world, project, predicate, nullptr));
            }
            lilv_node_free(doapName);
            lilv_node_free(label);
            lilv_node_free(project);
        }
    }
    if (maker.isEmpty())
        maker = QStringLiteral("LV2");
    return maker + QStringLiteral(": ") + nodeText(lilv_plugin_get_name(plugin));
}

bool requiredFeaturesOffered(const LilvPlugin *plugin, QString *missing)
{
    LilvNodes *required = lilv_plugin_get_required_features(plugin);
    bool ok = true;
    LILV_FOREACH (nodes, it, required) {
        const char *uri = lilv_node_as_uri(lilv_nodes_get(required, it));
        if (!hostOffersFeature(uri)) {
            ok = false;
            *missing = QString::fromUtf8(uri);
            break;
        }
    }
    lilv_nodes_free(required);
    return ok;
}

// Whether the plug-in takes MIDI: an atom or event input that supports MIDI events.
bool hasMidiInput(LilvWorld *world, const LilvPlugin *plugin)
{
    LilvNode *input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode *midi = lilv_new_uri(world, LV2_MIDI__MidiEvent);
    bool found = false;
    for (uint32_t i = 0, n = lilv_plugin_get_num_ports(plugin); i < n && !found; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
        found = lilv_port_is_a(plugin, port, input) && lilv_port_supports_event(plugin, port, midi);
    }
    lilv_node_free(input);
    lilv_node_free(midi);
    return found;
}

// Counts the non-side-chain audio inputs and outputs.
void audioCounts(LilvWorld *world, const LilvPlugin *plugin, uint32_t &ins, uint32_t &outs)
{
    LilvNode *audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode *input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode *sideChain = lilv_new_uri(world, LV2_CORE_PREFIX "isSideChain");
    ins = outs = 0;
    for (uint32_t i = 0, n = lilv_plugin_get_num_ports(plugin); i < n; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
        if (!lilv_port_is_a(plugin, port, audio) || lilv_port_has_property(plugin, port, sideChain))
            continue;
        ++(lilv_port_is_a(plugin, port, input) ? ins : outs);
    }
    lilv_node_free(audio);
    lilv_node_free(input);
    lilv_node_free(sideChain);
}

// The scan itself, in a world of its own; `cancelled` is polled between plug-ins.
void scan(const std::function<bool()> &cancelled)
{
    LilvWorld *world = lilv_world_new();
    lilv_world_load_all(world);
    const LilvPlugins *plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH (plugins, it, plugins) {
        if (cancelled())
            break;
        const LilvPlugin *plugin = lilv_plugins_get(plugins, it);
        const QByteArray uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        QString missing;
        if (!requiredFeaturesOffered(plugin, &missing)) {
            VL_LOG_DEBUG(kDomain, nullptr,
                         QStringLiteral("%1 left out: needs %2").arg(QString::fromUtf8(uri), missing));
            continue;
        }
        uint32_t ins = 0, outs = 0;
        audioCounts(world, plugin, ins, outs);
        // Audio in equals audio out; none at all (a plug-in of events and state) passes the
        // sound through.
        if (ins != outs)
            continue;
        registerPlugin(uri, lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), hasMidiInput(world, plugin),
                       displayName(world, plugin));
    }
    lilv_world_free(world);
}

void finishScan()
{
    Host &h = host();
    std::lock_guard lock(h.mutex);
    h.scanRunning = false;
    h.scanDone = true;
    h.scanned.notify_all();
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

void startScan()
{
    Host &h = host();
    {
        std::lock_guard lock(h.mutex);
        if (h.scanStarted)
            return;
        h.scanStarted = true;
        h.scanRunning = true;
        h.queue = std::make_unique<VLJobQueue>(QStringLiteral("LV2 scan"));
    }
    ComponentRegistry::shared().setLookupWait(waitForLookup);
    const VLJobToken token = h.queue->submit([](const VLJobToken &t) {
        scan([&] { return t.isCancelled(); });
        finishScan();
    });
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
    std::unique_ptr<VLJobQueue> queue;
    {
        std::lock_guard lock(h.mutex);
        queue = std::move(h.queue);
    }
    queue.reset();   // cancels the scan and waits for it
    {
        std::lock_guard lock(h.mutex);
        h.scanRunning = false;
        h.scanned.notify_all();
    }
    SharedWorld::shared().shutdown();
}

} // namespace platform::lv2
