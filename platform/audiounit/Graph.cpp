/*
 * Keeps a model of nodes, edges and input callbacks and mirrors it onto audio units while those
 * exist. Edits in a closed graph change only the model; opening makes the units and replays edges
 * and callbacks onto them, and later edits reach the units at once. Each state step pulls in the
 * one before it: start initializes, initialize opens, and close uninitializes and stops first.
 * Methods that touch the model take the mutex, and the Locked helpers expect it to be held.
 */
#include "Graph.h"

#include "ComponentRegistry.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace platform::audiounit {

namespace {

// The unit lives only from open to close; the other fields outlast it, so a closed graph can be
// opened again with the same nodes.
struct Node {
    AUNode id = 0;
    ComponentDescription description;   // the component's own, not the wildcard asked for
    Component *component = nullptr;
    AudioUnit *unit = nullptr;
    QVariant classData;                 // restored when the unit is made
    bool isOutput = false;
};

// Ends are named by node id, not by pointer, because adding or erasing nodes can move them in
// their vector.
struct Edge {
    AUNode source = 0;
    uint32_t sourceOutput = 0;
    AUNode destination = 0;
    uint32_t destinationInput = 0;
};

struct InputCallback {
    AUNode destination = 0;
    uint32_t destinationInput = 0;
    RenderCallbackStruct callback;
};

// A unit that does not answer the element count is taken to have zero buses, so every bus number
// on it is refused.
uint32_t busCount(AudioUnit &unit, AudioUnitScope scope)
{
    uint32_t count = 0;
    return getPropertyAs(unit, kPropertyElementCount, scope, 0, count) == kNoErr ? count : 0;
}

} // namespace

struct Graph::Impl {
    mutable std::mutex mutex;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::vector<InputCallback> callbacks;
    // Ids count up from 1 and a removed node's id is not handed out again, so an old id cannot
    // come to mean a later node.
    AUNode nextId = 1;
    bool open = false;
    bool initialized = false;
    // Atomic, like the load below, because isRunning and recordRenderCycle work without the mutex.
    std::atomic<bool> running{false};
    std::atomic<float> load{0.0f};

    // The pointer leads into the vector and holds only until a node is added or erased.
    Node *find(AUNode id)
    {
        for (Node &n : nodes)
            if (n.id == id)
                return &n;
        return nullptr;
    }
    const Node *find(AUNode id) const { return const_cast<Impl *>(this)->find(id); }

    // Makes a node's unit and restores its state; closes it again on failure.
    OSStatus makeUnit(Node &n)
    {
        AudioUnit *unit = nullptr;
        OSStatus s = ComponentRegistry::shared().openInstance(n.component, &unit);
        if (s != kNoErr)
            return s;
        // State is restored before n.unit is set, so the node never points to a unit whose restore
        // failed.
        if (n.classData.isValid()) {
            s = unit->setProperty(kPropertyClassInfo, kScopeGlobal, 0, n.classData);
            if (s != kNoErr) {
                ComponentRegistry::shared().closeInstance(unit);
                return s;
            }
        }
        n.unit = unit;
        return kNoErr;
    }

    // Without both units there is nothing to ask, so the edge passes unchecked and openLocked
    // tests it later. Buses count from 0: with two outputs, source bus 1 passes and bus 2 gives
    // kGraphInvalidConnectionErr.
    OSStatus checkBuses(const Node &src, uint32_t srcOut, const Node &dst, uint32_t dstIn) const
    {
        if (!src.unit || !dst.unit)
            return kNoErr;
        if (srcOut >= busCount(*src.unit, kScopeOutput) || dstIn >= busCount(*dst.unit, kScopeInput))
            return kGraphInvalidConnectionErr;
        return kNoErr;
    }

    // Both units must exist: callers come here after a successful openLocked or in an initialized
    // graph. Nothing here converts, so the two formats must compare equal.
    OSStatus checkFormats(const Node &src, uint32_t srcOut, const Node &dst, uint32_t dstIn) const
    {
        VLAudioStreamDescription from, to;
        if (getPropertyAs(*src.unit, kPropertyStreamFormat, kScopeOutput, srcOut, from) != kNoErr ||
            getPropertyAs(*dst.unit, kPropertyStreamFormat, kScopeInput, dstIn, to) != kNoErr)
            return kGraphInvalidConnectionErr;
        return from == to ? kNoErr : kFormatNotSupportedErr;
    }

    // The connection is a property of the destination's input bus; the source unit is not told. In
    // a closed graph this answers kNoErr, and openLocked applies the edge later.
    OSStatus applyEdge(const Edge &e)
    {
        Node *src = find(e.source);
        Node *dst = find(e.destination);
        if (!src || !dst || !src->unit || !dst->unit)
            return kNoErr;
        return dst->unit->setProperty(kPropertyMakeConnection, kScopeInput, e.destinationInput,
                                      Connection{src->unit, e.sourceOutput, e.destinationInput});
    }

    OSStatus applyCallback(const InputCallback &c)
    {
        Node *dst = find(c.destination);
        if (!dst || !dst->unit)
            return kNoErr;
        return dst->unit->setProperty(kPropertySetRenderCallback, kScopeInput, c.destinationInput, c.callback);
    }

    // Clears whatever feeds a destination input, in the model and on the unit.
    void clearInput(AUNode destination, uint32_t input)
    {
        // The flags remember what was erased from the model, so the unit is reset only for the
        // kind of feed it had.
        bool hadEdge = false, hadCallback = false;
        std::erase_if(edges, [&](const Edge &e) {
            const bool hit = e.destination == destination && e.destinationInput == input;
            hadEdge |= hit;
            return hit;
        });
        std::erase_if(callbacks, [&](const InputCallback &c) {
            const bool hit = c.destination == destination && c.destinationInput == input;
            hadCallback |= hit;
            return hit;
        });
        Node *dst = find(destination);
        if (!dst || !dst->unit)
            return;
        // A connection with a null source disconnects the bus.
        if (hadEdge)
            dst->unit->setProperty(kPropertyMakeConnection, kScopeInput, input, Connection{nullptr, 0, input});
        if (hadCallback)
            dst->unit->setProperty(kPropertySetRenderCallback, kScopeInput, input, RenderCallbackStruct{});
    }

    Node *outputNode()
    {
        for (Node &n : nodes)
            if (n.isOutput)
                return &n;
        return nullptr;
    }

    OSStatus stopLocked()
    {
        if (!running.load())
            return kNoErr;
        OSStatus s = kNoErr;
        if (Node *out = outputNode(); out && out->unit)
            s = out->unit->stop();
        // An output unit that could not stop its device still runs: say so.
        if (s != kNoErr)
            return s;
        running.store(false);
        load.store(0.0f, std::memory_order_relaxed);
        return s;
    }

    // The stop status is not passed on, because the units are uninitialized either way. Stopping
    // comes first so that the output unit is asked to cease before the units behind it are taken
    // down.
    OSStatus uninitializeLocked()
    {
        stopLocked();
        for (Node &n : nodes)
            if (n.unit)
                n.unit->uninitialize();
        // Uninitialized, an output unit has let go of its device whatever its stop said.
        running.store(false);
        load.store(0.0f, std::memory_order_relaxed);
        initialized = false;
        return kNoErr;
    }

    // Only the units go. Nodes, edges and callbacks stay in the model, so a later open rebuilds
    // the same graph.
    OSStatus closeLocked()
    {
        uninitializeLocked();
        // Destinations first lose their connections, so no unit keeps a pointer to a
        // closed one.
        for (Node &n : nodes)
            if (n.unit) {
                ComponentRegistry::shared().closeInstance(n.unit);
                n.unit = nullptr;
            }
        open = false;
        return kNoErr;
    }

    OSStatus openLocked()
    {
        if (open)
            return kNoErr;
        OSStatus s = kNoErr;
        // All units are made before any edge is applied, because an edge may join two nodes
        // whatever their order in the vector.
        for (Node &n : nodes)
            if (!n.unit && (s = makeUnit(n)) != kNoErr)
                break;
        if (s == kNoErr)
            for (const Edge &e : edges) {
                const Node *src = find(e.source);
                const Node *dst = find(e.destination);
                if ((s = checkBuses(*src, e.sourceOutput, *dst, e.destinationInput)) != kNoErr ||
                    (s = applyEdge(e)) != kNoErr)
                    break;
            }
        if (s == kNoErr)
            for (const InputCallback &c : callbacks) {
                const Node *dst = find(c.destination);
                // A callback set while the graph was closed had no unit to check its bus against,
                // so the check is made here.
                if (c.destinationInput >= busCount(*dst->unit, kScopeInput)) {
                    s = kGraphInvalidConnectionErr;
                    break;
                }
                if ((s = applyCallback(c)) != kNoErr)
                    break;
            }
        // Opening is all or nothing: a failure in any pass closes every unit made so far and
        // leaves the model intact, so open can be tried again.
        if (s != kNoErr) {
            for (Node &n : nodes)
                if (n.unit) {
                    ComponentRegistry::shared().closeInstance(n.unit);
                    n.unit = nullptr;
                }
            return s;
        }
        open = true;
        return kNoErr;
    }

    OSStatus initializeLocked()
    {
        if (initialized)
            return kNoErr;
        if (OSStatus s = openLocked(); s != kNoErr)
            return s;
        // Formats are compared before the first unit is initialized, so a mismatch needs no
        // undoing. The graph stays open, and the caller can change a format and try again.
        for (const Edge &e : edges)
            if (OSStatus s = checkFormats(*find(e.source), e.sourceOutput, *find(e.destination), e.destinationInput);
                s != kNoErr)
                return s;
        for (Node &n : nodes) {
            if (OSStatus s = n.unit->initialize(); s != kNoErr) {
                // Every unit is taken down, also those not reached yet: if the second of three
                // fails, all three get uninitialize. The graph stays open.
                for (Node &opened : nodes)
                    opened.unit->uninitialize();
                return s;
            }
        }
        initialized = true;
        return kNoErr;
    }
};

Graph::Graph() : m(std::make_unique<Impl>()) {}

// Nodes hold raw unit pointers, so the units must be closed explicitly; destroying the Impl alone
// would leave them open.
Graph::~Graph()
{
    std::lock_guard lock(m->mutex);
    m->closeLocked();
}

OSStatus Graph::open()
{
    std::lock_guard lock(m->mutex);
    return m->openLocked();
}

OSStatus Graph::close()
{
    std::lock_guard lock(m->mutex);
    return m->closeLocked();
}

OSStatus Graph::initialize()
{
    std::lock_guard lock(m->mutex);
    return m->initializeLocked();
}

OSStatus Graph::uninitialize()
{
    std::lock_guard lock(m->mutex);
    return m->uninitializeLocked();
}

OSStatus Graph::start()
{
    std::lock_guard lock(m->mutex);
    if (m->running.load())
        return kNoErr;
    if (OSStatus s = m->initializeLocked(); s != kNoErr)
        return s;
    // Reset before the output unit starts, so that cycles recorded from its first render on are
    // not wiped.
    m->load.store(0.0f, std::memory_order_relaxed);
    // If the output unit fails to start, the graph stays initialized but not running. Without an
    // output unit it simply counts as running.
    if (Node *out = m->outputNode())
        if (OSStatus s = out->unit->start(); s != kNoErr)
            return s;
    m->running.store(true);
    return kNoErr;
}

OSStatus Graph::stop()
{
    std::lock_guard lock(m->mutex);
    return m->stopLocked();
}

bool Graph::isOpen() const
{
    std::lock_guard lock(m->mutex);
    return m->open;
}

bool Graph::isInitialized() const
{
    std::lock_guard lock(m->mutex);
    return m->initialized;
}

bool Graph::isRunning() const
{
    return m->running.load();
}

OSStatus Graph::addNode(const ComponentDescription &description, AUNode *node, const QVariant *classData)
{
    if (!node)
        return kParamErr;
    // Looked up before the mutex is taken: a lookup that finds nothing may wait for background
    // registration, and other calls on this graph would be held up meanwhile.
    Component *component = ComponentRegistry::shared().findNextComponent(nullptr, description);
    if (!component)
        return kComponentNotFoundErr;
    std::lock_guard lock(m->mutex);
    Node n;
    n.description = component->description();
    n.component = component;
    n.isOutput = n.description.componentType == kTypeOutput;
    if (classData)
        n.classData = *classData;
    // Tested before the unit is made, so a refused second output unit leaves nothing to close.
    if (n.isOutput && m->outputNode())
        return kGraphOutputNodeErr;
    if (m->open) {
        if (OSStatus s = m->makeUnit(n); s != kNoErr)
            return s;
        // A graph already initialized keeps every unit initialized.
        if (m->initialized) {
            if (OSStatus s = n.unit->initialize(); s != kNoErr) {
                ComponentRegistry::shared().closeInstance(n.unit);
                return s;
            }
        }
    }
    // The id is taken and the node stored only after every step that can fail, so a failed call
    // adds nothing.
    n.id = m->nextId++;
    m->nodes.push_back(n);
    *node = n.id;
    return kNoErr;
}

OSStatus Graph::removeNode(AUNode node)
{
    std::lock_guard lock(m->mutex);
    Node *n = m->find(node);
    if (!n)
        return kGraphNodeNotFoundErr;
    if (n->isOutput)
        m->stopLocked();
    // Cut every input the node feeds before its unit goes away.
    std::vector<Edge> fed;
    // The edges are copied first because clearInput erases from the vector being walked, which
    // would invalidate the loop's iterators.
    for (const Edge &e : m->edges)
        if (e.source == node)
            fed.push_back(e);
    for (const Edge &e : fed)
        m->clearInput(e.destination, e.destinationInput);
    // The node's own inputs are dropped from the model only; its unit is closed next, so it gets
    // no property calls.
    std::erase_if(m->edges, [node](const Edge &e) { return e.destination == node; });
    std::erase_if(m->callbacks, [node](const InputCallback &c) { return c.destination == node; });
    n = m->find(node);
    if (n->unit)
        ComponentRegistry::shared().closeInstance(n->unit);
    std::erase_if(m->nodes, [node](const Node &x) { return x.id == node; });
    return kNoErr;
}

OSStatus Graph::nodeInfo(AUNode node, ComponentDescription *description, AudioUnit **unit) const
{
    std::lock_guard lock(m->mutex);
    const Node *n = m->find(node);
    if (!n)
        return kGraphNodeNotFoundErr;
    if (description)
        *description = n->description;
    if (unit)
        *unit = n->unit;
    return kNoErr;
}

OSStatus Graph::nodeClassData(AUNode node, QVariant &classData) const
{
    std::lock_guard lock(m->mutex);
    const Node *n = m->find(node);
    if (!n)
        return kGraphNodeNotFoundErr;
    // State is read from the live unit, so a closed graph has none to give, even for a node added
    // with classData.
    if (!n->unit)
        return kGraphInvalidAudioUnitErr;
    PropertyValue v;
    if (OSStatus s = n->unit->getProperty(kPropertyClassInfo, kScopeGlobal, 0, v); s != kNoErr)
        return s;
    if (const QVariant *q = std::get_if<QVariant>(&v)) {
        classData = *q;
        return kNoErr;
    }
    return kInvalidPropertyValueErr;
}

uint32_t Graph::nodeCount() const
{
    std::lock_guard lock(m->mutex);
    return uint32_t(m->nodes.size());
}

// The index is a position, not an id: with nodes 1, 2 and 3, removing node 2 makes index 1 answer
// 3.
OSStatus Graph::indexedNode(uint32_t index, AUNode *node) const
{
    std::lock_guard lock(m->mutex);
    if (index >= m->nodes.size())
        return kGraphNodeNotFoundErr;
    if (node)
        *node = m->nodes[index].id;
    return kNoErr;
}

OSStatus Graph::connectNodeInput(AUNode source, uint32_t sourceOutput, AUNode destination, uint32_t destinationInput)
{
    std::lock_guard lock(m->mutex);
    const Node *src = m->find(source);
    const Node *dst = m->find(destination);
    if (!src || !dst)
        return kGraphNodeNotFoundErr;
    if (source == destination)
        return kGraphInvalidConnectionErr;
    if (OSStatus s = m->checkBuses(*src, sourceOutput, *dst, destinationInput); s != kNoErr)
        return s;
    // Before initialization differing formats are accepted here; initializeLocked compares them
    // later.
    if (m->initialized)
        if (OSStatus s = m->checkFormats(*src, sourceOutput, *dst, destinationInput); s != kNoErr)
            return s;
    // The old feed goes only after the checks have passed. If the unit then refuses the new edge,
    // the input is left with no feed, as the old one is not put back.
    m->clearInput(destination, destinationInput);
    const Edge e{source, sourceOutput, destination, destinationInput};
    m->edges.push_back(e);
    if (OSStatus s = m->applyEdge(e); s != kNoErr) {
        m->edges.pop_back();
        return s;
    }
    return kNoErr;
}

OSStatus Graph::disconnectNodeInput(AUNode destination, uint32_t destinationInput)
{
    std::lock_guard lock(m->mutex);
    if (!m->find(destination))
        return kGraphNodeNotFoundErr;
    m->clearInput(destination, destinationInput);
    return kNoErr;
}

OSStatus Graph::clearConnections()
{
    std::lock_guard lock(m->mutex);
    // Inputs are listed first because clearInput changes both vectors.
    std::vector<std::pair<AUNode, uint32_t>> inputs;
    for (const Edge &e : m->edges)
        inputs.emplace_back(e.destination, e.destinationInput);
    for (const InputCallback &c : m->callbacks)
        inputs.emplace_back(c.destination, c.destinationInput);
    for (const auto &[node, input] : inputs)
        m->clearInput(node, input);
    return kNoErr;
}

OSStatus Graph::setNodeInputCallback(AUNode destination, uint32_t destinationInput,
                                     const RenderCallbackStruct &callback)
{
    std::lock_guard lock(m->mutex);
    const Node *dst = m->find(destination);
    if (!dst)
        return kGraphNodeNotFoundErr;
    if (dst->unit && destinationInput >= busCount(*dst->unit, kScopeInput))
        return kGraphInvalidConnectionErr;
    m->clearInput(destination, destinationInput);
    // A null inputProc means removal: the input is already cleared and nothing replaces it.
    if (!callback.inputProc)
        return kNoErr;
    const InputCallback c{destination, destinationInput, callback};
    m->callbacks.push_back(c);
    if (OSStatus s = m->applyCallback(c); s != kNoErr) {
        m->callbacks.pop_back();
        return s;
    }
    return kNoErr;
}

float Graph::cpuLoad() const
{
    if (!m->running.load())
        return 0.0f;
    // An output unit driven by a device measures its own cycles.
    {
        // The mutex keeps the output node and its unit in place during the query. A unit without
        // this property falls through to the recorded average.
        std::lock_guard lock(m->mutex);
        if (Node *out = m->outputNode(); out && out->unit) {
            double load = 0.0;
            if (getPropertyAs(*out->unit, kPropertyCPULoad, kScopeGlobal, 0, load) == kNoErr)
                return float(load);
        }
    }
    return m->load.load(std::memory_order_relaxed);
}

void Graph::recordRenderCycle(double renderSeconds, double cycleSeconds)
{
    // The negated comparisons also refuse NaN, which would otherwise stay in the average.
    if (!(cycleSeconds > 0.0) || !(renderSeconds >= 0.0))
        return;
    // One writer (the render thread): a plain exponential average over ~10 cycles.
    const float sample = float(renderSeconds / cycleSeconds);
    const float previous = m->load.load(std::memory_order_relaxed);
    // Each sample moves the average a tenth of the way: 5 ms of work in a 10 ms cycle is 0.5, so
    // the load goes from 0 to 0.05, then 0.095.
    m->load.store(previous + 0.1f * (sample - previous), std::memory_order_relaxed);
}

} // namespace platform::audiounit
