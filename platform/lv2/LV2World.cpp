/*
 * Reads LV2 plug-ins through lilv into plain records and keeps the process-wide state this needs.
 * A lookup by URI tries the cached records first, then loads the plug-in's bundle if it is new and
 * walks the ports, presets and X11 UIs into a PluginInfo. info(), shutdown() and the unit counts
 * take the world's lock themselves; world(), node() and plugin() touch the same members without
 * taking it, so their caller must hold it. The map between URIs and numbers stands apart, under a
 * mutex of its own.
 */
#include "LV2World.h"

#include "LV2Host.h"
#include "VLApplicationLog.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::lv2 {

using namespace audiounit;

// ---------------------------------------------------------------------------
// URID map

URIDMap::URIDMap()
{
    // The C callbacks receive only a handle, so each struct carries this object's address; the
    // object must stay where it is while a plug-in can call them.
    m_map.handle = this;
    m_map.map = [](LV2_URID_Map_Handle h, const char *uri) { return static_cast<URIDMap *>(h)->map(uri); };
    m_unmap.handle = this;
    m_unmap.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<URIDMap *>(h)->unmap(urid); };
}

// An ID is the URI's position in m_uris plus one: the first URI gets 1, the second 2, and 0 is
// left to mean none. A known URI gets its earlier ID back, and entries are not removed here, so an
// ID keeps its meaning.
LV2_URID URIDMap::map(const char *uri)
{
    if (!uri)
        return 0;
    const QByteArray key(uri);
    std::lock_guard lock(m_mutex);
    const auto found = m_ids.constFind(key);
    if (found != m_ids.constEnd())
        return found.value();
    // Each string has its own allocation because unmap() hands out pointers into it after the lock
    // is released; when the vector grows, only the owning pointers move.
    m_uris.push_back(std::make_unique<QByteArray>(key));
    const LV2_URID id = LV2_URID(m_uris.size());
    m_ids.insert(key, id);
    return id;
}

const char *URIDMap::unmap(LV2_URID urid)
{
    std::lock_guard lock(m_mutex);
    // With two URIs mapped, 1 and 2 are answered, while 0 and 3 give null.
    if (urid == 0 || urid > m_uris.size())
        return nullptr;
    return m_uris[urid - 1]->constData();
}

// ---------------------------------------------------------------------------
// Features

bool hostOffersFeature(const char *uri)
{
    static const char *const offered[] = {
        LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength,
        LV2_LOG__log, LV2_WORKER__schedule, LV2_STATE__loadDefaultState,
        // Properties some plug-ins list as features: the host honours both (separate
        // buffers for input and output, no blocking in run).
        LV2_CORE__isLive, LV2_CORE__inPlaceBroken, LV2_CORE__hardRTCapable};
    return std::any_of(std::begin(offered), std::end(offered),
                       [&](const char *o) { return std::strcmp(o, uri) == 0; });
}

// ---------------------------------------------------------------------------
// Reading a plug-in

namespace {

// Makes URI nodes that live until the end of the scope. The nodes it returns must not be freed by
// the caller or kept beyond it.
struct Nodes {
    explicit Nodes(LilvWorld *w)
        : world(w)
    {
    }
    LilvWorld *world;
    std::vector<LilvNode *> made;
    LilvNode *operator()(const char *uri)
    {
        made.push_back(lilv_new_uri(world, uri));
        return made.back();
    }
    ~Nodes()
    {
        for (LilvNode *n : made)
            lilv_node_free(n);
    }
};

QString text(const LilvNode *node)
{
    return node ? QString::fromUtf8(lilv_node_as_string(node)) : QString();
}

// Only units given as one of four known URIs have a match here; a unit described by a blank node,
// or any other URI, becomes generic.
ParameterUnit unitFor(const LilvNode *unit)
{
    if (!unit || !lilv_node_is_uri(unit))
        return kParameterUnitGeneric;
    const char *u = lilv_node_as_uri(unit);
    if (!std::strcmp(u, LV2_UNITS__db))
        return kParameterUnitDecibels;
    if (!std::strcmp(u, LV2_UNITS__s))
        return kParameterUnitSeconds;
    if (!std::strcmp(u, LV2_UNITS__pc))
        return kParameterUnitPercent;
    if (!std::strcmp(u, LV2_UNITS__cent))
        return kParameterUnitCents;
    return kParameterUnitGeneric;
}

} // namespace

// Fills the ports in index order, so ports[i] describes the plug-in's port i, and enabledPort and
// latencyPort are indices of the same kind. It queries lilv throughout, so the world's lock must
// be held, as info() does.
std::shared_ptr<PluginInfo> readPluginInfo(LilvWorld *world, const LilvPlugin *plugin)
{
    Nodes n(world);
    const LilvNode *audio = n(LV2_CORE__AudioPort), *control = n(LV2_CORE__ControlPort), *cv = n(LV2_CORE__CVPort);
    const LilvNode *atom = n(LV2_ATOM__AtomPort), *input = n(LV2_CORE__InputPort);
    const LilvNode *sideChain = n(LV2_CORE_PREFIX "isSideChain"), *toggled = n(LV2_CORE__toggled);
    const LilvNode *integer = n(LV2_CORE__integer), *enumeration = n(LV2_CORE__enumeration);
    const LilvNode *unitsUnit = n(LV2_UNITS__unit), *minimumSize = n(LV2_RESIZE_PORT__minimumSize);
    const LilvNode *designation = n(LV2_CORE__designation), *enabled = n(LV2_CORE_PREFIX "enabled");
    const LilvNode *latency = n(LV2_CORE__latency), *reportsLatency = n(LV2_CORE__reportsLatency);

    auto info = std::make_shared<PluginInfo>();
    info->uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    info->bundle = lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin));
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    info->ports.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
        PortInfo &p = info->ports[i];
        p.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        // The name is a new node that has to be freed here, unlike the symbol, which belongs to
        // the plug-in.
        LilvNode *name = lilv_port_get_name(plugin, port);
        p.name = text(name);
        lilv_node_free(name);
        const bool in = lilv_port_is_a(plugin, port, input);
        // The first matching class decides, in the order audio, control, atom, CV. A port of none
        // of them keeps the kind its record starts with.
        if (lilv_port_is_a(plugin, port, audio)) {
            const bool side = lilv_port_has_property(plugin, port, sideChain);
            p.kind = side ? (in ? PortInfo::SideChainIn : PortInfo::SideChainOut)
                          : (in ? PortInfo::AudioIn : PortInfo::AudioOut);
            // Side chains stay out of the main channel counts: two plain inputs and one side-chain
            // input give audioIns 2.
            if (!side)
                ++(in ? info->audioIns : info->audioOuts);
        } else if (lilv_port_is_a(plugin, port, control)) {
            p.kind = in ? PortInfo::ControlIn : PortInfo::ControlOut;
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(plugin, port, &def, &min, &max);
            // Missing limits are filled in from what is known. A port that gives only a minimum of
            // -20 gets the range -20 to 1 and the default -20; with only a minimum of 5, the
            // maximum is raised to 5 so that the range is not reversed.
            p.minValue = min ? lilv_node_as_float(min) : 0.0f;
            p.maxValue = max ? lilv_node_as_float(max) : std::max(1.0f, p.minValue);
            p.defaultValue = def ? lilv_node_as_float(def) : p.minValue;
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            p.toggled = lilv_port_has_property(plugin, port, toggled);
            p.integer = lilv_port_has_property(plugin, port, integer);
            p.enumeration = lilv_port_has_property(plugin, port, enumeration);
            LilvNodes *units = lilv_port_get_value(plugin, port, unitsUnit);
            // Toggled wins over enumeration, and both win over a declared unit, so an enumeration
            // marked in decibels is still indexed.
            p.unit = p.toggled ? kParameterUnitBoolean
                     : p.enumeration ? kParameterUnitIndexed
                     : units && lilv_nodes_size(units) ? unitFor(lilv_nodes_get_first(units))
                                                       : kParameterUnitGeneric;
            lilv_nodes_free(units);
            if (LilvScalePoints *points = lilv_port_get_scale_points(plugin, port)) {
                std::vector<std::pair<float, QString>> sorted;
                LILV_FOREACH (scale_points, it, points) {
                    const LilvScalePoint *sp = lilv_scale_points_get(points, it);
                    sorted.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(sp)),
                                        text(lilv_scale_point_get_label(sp)));
                }
                lilv_scale_points_free(points);
                // Values and labels are sorted as pairs and then split, so labelValues[k] always
                // belongs to labels[k].
                std::sort(sorted.begin(), sorted.end(), [](auto &a, auto &b) { return a.first < b.first; });
                for (auto &[value, label] : sorted) {
                    p.labelValues.push_back(value);
                    p.labels.append(label);
                }
            }
            LilvNodes *designations = lilv_port_get_value(plugin, port, designation);
            LILV_FOREACH (nodes, it, designations) {
                const LilvNode *d = lilv_nodes_get(designations, it);
                // The direction matters: an input can only be the enabled port and an output only
                // the latency port, whatever else it is designated as.
                if (in && lilv_node_equals(d, enabled))
                    info->enabledPort = int(i);
                if (!in && lilv_node_equals(d, latency))
                    info->latencyPort = int(i);
            }
            lilv_nodes_free(designations);
            // The reportsLatency property is a fallback, used only while no latency port is known.
            // A later output with the latency designation still replaces it, since the test above
            // does not look at latencyPort.
            if (!in && info->latencyPort < 0 && lilv_port_has_property(plugin, port, reportsLatency))
                info->latencyPort = int(i);
        } else if (lilv_port_is_a(plugin, port, atom)) {
            p.kind = in ? PortInfo::AtomIn : PortInfo::AtomOut;
            LilvNodes *sizes = lilv_port_get_value(plugin, port, minimumSize);
            // The declared size can only raise the record's starting capacity; a smaller one
            // changes nothing.
            if (sizes && lilv_nodes_size(sizes))
                p.atomCapacity = std::max<uint32_t>(p.atomCapacity, uint32_t(lilv_node_as_int(lilv_nodes_get_first(sizes))));
            lilv_nodes_free(sizes);
        } else if (lilv_port_is_a(plugin, port, cv)) {
            p.kind = in ? PortInfo::CVIn : PortInfo::CVOut;
        }
    }

    // Presets, by label.
    LilvNodes *presets = lilv_plugin_get_related(plugin, n(LV2_PRESETS__Preset));
    const LilvNode *label = n(LILV_NS_RDFS "label");
    LILV_FOREACH (nodes, it, presets) {
        const LilvNode *preset = lilv_nodes_get(presets, it);
        // A preset's label may be in a file that the bundle's manifest only refers to, so the
        // preset's resource is loaded before the label is looked up. If none is found, the URI
        // serves as label.
        lilv_world_load_resource(world, preset);
        LilvNodes *labels = lilv_world_find_nodes(world, preset, label, nullptr);
        PresetInfo pi;
        pi.uri = lilv_node_as_uri(preset);
        pi.label = labels && lilv_nodes_size(labels) ? text(lilv_nodes_get_first(labels)) : QString::fromUtf8(pi.uri);
        lilv_nodes_free(labels);
        info->presets.push_back(pi);
    }
    lilv_nodes_free(presets);
    // Stable, so two presets with the same label keep the order in which lilv listed them.
    std::stable_sort(info->presets.begin(), info->presets.end(),
                     [](const PresetInfo &a, const PresetInfo &b) { return a.label < b.label; });

    // X11 UIs.
    LilvUIs *uis = lilv_plugin_get_uis(plugin);
    const LilvNode *x11 = n(LV2_UI__X11UI);
    LILV_FOREACH (uis, it, uis) {
        const LilvUI *ui = lilv_uis_get(uis, it);
        if (!lilv_ui_is_a(ui, x11))
            continue;
        UIInfo u;
        u.uri = lilv_node_as_uri(lilv_ui_get_uri(ui));
        // Turns the file URIs into plain paths. lilv allocates both strings, so they are released
        // with lilv_free once the record has taken its values.
        char *binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
        char *bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
        u.binary = binary;
        u.bundle = bundle;
        lilv_free(binary);
        lilv_free(bundle);
        info->x11UIs.push_back(u);
    }
    lilv_uis_free(uis);
    return info;
}

// ---------------------------------------------------------------------------
// Shared world

SharedWorld &SharedWorld::shared()
{
    // Never destroyed: units may be closed during static destruction; shutdown() frees lilv.
    static SharedWorld *world = new SharedWorld;
    return *world;
}

// Created on first use. After shutdown() no new world is made, but one that live units still hold
// is returned until it is freed; from then on the result is null, which callers must check.
LilvWorld *SharedWorld::world()
{
    if (!m_world && !m_shutDown)
        m_world = lilv_world_new();
    return m_world;
}

// Returned nodes belong to m_nodes and are released by freeWorld(), so callers must not free them.
const LilvNode *SharedWorld::node(const char *uri)
{
    auto found = m_nodes.constFind(QByteArray(uri));
    if (found != m_nodes.constEnd())
        return found.value();
    LilvWorld *w = world();
    if (!w)
        return nullptr;
    LilvNode *made = lilv_new_uri(w, uri);
    m_nodes.insert(QByteArray(uri), made);
    return made;
}

const LilvPlugin *SharedWorld::plugin(const QByteArray &uri, const QByteArray &bundle)
{
    LilvWorld *w = world();
    if (!w)
        return nullptr;
    // Several plug-ins can share a bundle; remembering its URI keeps the second lookup from
    // loading it again.
    if (!m_bundles.contains(bundle)) {
        LilvNode *b = lilv_new_uri(w, bundle.constData());
        lilv_world_load_bundle(w, b);
        lilv_node_free(b);
        m_bundles.insert(bundle, true);
    }
    const LilvNode *u = node(uri.constData());
    return u ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), u) : nullptr;
}

std::shared_ptr<const PluginInfo> SharedWorld::info(const QByteArray &uri, const QByteArray &bundle)
{
    auto held = lock();
    // The cache comes before any use of the world, and freeWorld() leaves it alone, so a plug-in
    // read earlier is still answered after shutdown. A failed lookup is not stored and is tried
    // again next time.
    if (auto found = m_infos.value(uri))
        return found;
    const LilvPlugin *p = plugin(uri, bundle);
    if (!p)
        return nullptr;
    std::shared_ptr<const PluginInfo> info = readPluginInfo(m_world, p);
    m_infos.insert(uri, info);
    return info;
}

void SharedWorld::shutdown()
{
    auto held = lock();
    // Set before anything is freed, so that world() cannot create another one afterwards. With two
    // units counted, the world survives this call and goes with the second unitGone().
    m_shutDown = true;
    if (m_units == 0)
        freeWorld();
    else
        m_freeWhenUnused = true;
}

void SharedWorld::unitMade()
{
    auto held = lock();
    ++m_units;
}

void SharedWorld::unitGone()
{
    auto held = lock();
    // The decrement stands first in the condition so that it happens on each call, whether or not
    // a shutdown is pending.
    if (--m_units == 0 && m_freeWhenUnused)
        freeWorld();
}

// Called with the lock held. The cached nodes were made in this world, so they go before it;
// plug-in pointers obtained from it are invalid afterwards.
void SharedWorld::freeWorld()
{
    m_freeWhenUnused = false;
    for (LilvNode *n : std::as_const(m_nodes))
        lilv_node_free(n);
    m_nodes.clear();
    m_bundles.clear();
    if (m_world)
        lilv_world_free(m_world);
    m_world = nullptr;
}

} // namespace platform::lv2
