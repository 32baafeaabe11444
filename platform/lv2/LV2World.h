// Inside the LV2 provider: the shared lilv world the units use, the URID map, and what a
// plug-in's ports and presets are, read once per URI.
#pragma once

#include "audiounit/AudioUnitTypes.h"

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::lv2 {

// Process-wide URI <-> URID map; safe from any thread (never from the render thread, where
// plug-ins map nothing new).
class URIDMap {
public:
    LV2_URID map(const char *uri);
    const char *unmap(LV2_URID urid);
    LV2_URID_Map *mapFeature() { return &m_map; }
    LV2_URID_Unmap *unmapFeature() { return &m_unmap; }
    URIDMap();

private:
    std::mutex m_mutex;
    QHash<QByteArray, LV2_URID> m_ids;
    std::vector<std::unique_ptr<QByteArray>> m_uris;   // index = urid - 1; stable storage
    LV2_URID_Map m_map;
    LV2_URID_Unmap m_unmap;
};

struct PortInfo {
    enum Kind { AudioIn, AudioOut, SideChainIn, SideChainOut, ControlIn, ControlOut, AtomIn, AtomOut, CVIn, CVOut, Other };
    Kind kind = Other;
    QByteArray symbol;
    QString name;
    float minValue = 0, maxValue = 1, defaultValue = 0;
    audiounit::ParameterUnit unit = audiounit::kParameterUnitGeneric;
    bool toggled = false, integer = false, enumeration = false;
    QStringList labels;              // scale points' labels, by value order
    std::vector<float> labelValues;  // the values they stand for
    uint32_t atomCapacity = 8192;
};

struct PresetInfo {
    QString label;
    QByteArray uri;
};

struct UIInfo {
    QByteArray uri, binary, bundle;   // file paths for binary and bundle
};

// What a plug-in is, read in the shared world.
struct PluginInfo {
    QByteArray uri;
    QByteArray bundle;   // the bundle's URI
    std::vector<PortInfo> ports;
    int enabledPort = -1;
    int latencyPort = -1;
    uint32_t audioIns = 0, audioOuts = 0;
    std::vector<PresetInfo> presets;   // by label
    std::vector<UIInfo> x11UIs;
};

// The world the units share. Everything of lilv goes through it under lock().
class SharedWorld {
public:
    static SharedWorld &shared();
    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

    URIDMap &urids() { return m_urids; }
    // Under lock(): the world, made on first use; null after shutdown.
    LilvWorld *world();
    // Under lock(): the plug-in of `uri`, its bundle loaded first; null when not found.
    const LilvPlugin *plugin(const QByteArray &uri, const QByteArray &bundle);
    // The plug-in's ports and presets, read once; null when it cannot be found.
    std::shared_ptr<const PluginInfo> info(const QByteArray &uri, const QByteArray &bundle);
    // Under lock(): a node made from a URI and kept for the world's life.
    const LilvNode *node(const char *uri);
    // Frees the world now, or when the last unit that uses it goes.
    void shutdown();
    // Units count themselves in and out: instances must be freed before their world.
    void unitMade();
    void unitGone();

private:
    void freeWorld();
    SharedWorld() = default;
    int m_units = 0;
    bool m_freeWhenUnused = false;
    std::mutex m_mutex;
    URIDMap m_urids;
    LilvWorld *m_world = nullptr;
    bool m_shutDown = false;
    QHash<QByteArray, bool> m_bundles;
    QHash<QByteArray, LilvNode *> m_nodes;
    QHash<QByteArray, std::shared_ptr<const PluginInfo>> m_infos;
};

// Reads a plug-in's ports, presets and UIs in `world` (its lock held by the caller).
std::shared_ptr<PluginInfo> readPluginInfo(LilvWorld *world, const LilvPlugin *plugin);

// The features the host offers by URI (a plug-in that requires another is left out).
bool hostOffersFeature(const char *uri);

// Registers the plug-in `uri` (in `bundle`) under its description; false on a clash.
bool registerPlugin(const QByteArray &uri, const QByteArray &bundle, bool musicEffect, const QString &name);

} // namespace platform::lv2
