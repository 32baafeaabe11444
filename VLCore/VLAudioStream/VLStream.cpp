/*
 * Keeps the graph a stream renders through and the list of entries bound to its nodes, and turns
 * the graph's statuses into VLError. Opening, closing, initializing and uninitializing share one
 * helper, step(), which leaves the graph alone when it is already in the wanted state; start and
 * stop ask the graph directly. The entry list holds raw pointers without owning them, and serves
 * to tell entries when their unit handles go stale or the stream goes away. Changes to the nodes
 * of a running graph go through whileStopped(), which stops and restarts around them.
 */
#include "VLStream.h"

#include "VLAudioStreamErrors.h"
#include "VLAudioUnitEntry.h"

using namespace platform::audiounit;

VLStream::VLStream() = default;

VLStream::~VLStream()
{
    destroy(nullptr);
}

bool VLStream::fail(OSStatus status, const QString &action, VLError *error)
{
    return VLSetError(error, VLStreamError::errorWithCode(status, action));
}

void VLStream::forgetUnits()
{
    // Only the cached handles go: the list and the node numbers stay, so the entries remain bound
    // to this stream.
    for (VLAudioUnitEntry *e : m_entries)
        e->forgetAudioUnit();
}

bool VLStream::create(VLError *)
{
    if (!m_graph)
        m_graph = std::make_unique<Graph>();
    return true;
}

bool VLStream::destroy(VLError *)
{
    if (!m_graph)
        return true;
    // Entries copied first: unbinding an entry takes it off the list.
    const std::vector<VLAudioUnitEntry *> entries = m_entries;
    m_entries.clear();
    for (VLAudioUnitEntry *e : entries)
        e->setStream(nullptr, 0);
    // The graph goes last, once no entry is bound to a node in it.
    m_graph.reset();
    return true;
}

bool VLStream::step(bool alreadyThere, OSStatus (Graph::*operation)(), const char *action, VLError *error)
{
    // A missing graph counts as done, for opening as for closing; isOpen() and isInitialized()
    // still answer false then.
    if (!m_graph || alreadyThere)
        return true;
    const OSStatus s = (m_graph.get()->*operation)();
    return s == kNoErr || fail(s, QString::fromLatin1(action), error);
}

bool VLStream::open(VLError *error)
{
    return step(isOpen(), &Graph::open, "Opening the stream", error);
}

bool VLStream::isOpen() const
{
    return m_graph && m_graph->isOpen();
}

bool VLStream::close(VLError *error)
{
    const bool closed = step(!isOpen(), &Graph::close, "Closing the stream", error);
    // The handles go even when closing failed, so no entry relies on a unit the graph may already
    // have disposed of.
    forgetUnits();
    return closed;
}

bool VLStream::initialize(VLError *error)
{
    return step(isInitialized(), &Graph::initialize, "Initializing the stream", error);
}

bool VLStream::isInitialized() const
{
    return m_graph && m_graph->isInitialized();
}

bool VLStream::uninitialize(VLError *error)
{
    return step(!isInitialized(), &Graph::uninitialize, "Uninitializing the stream", error);
}

bool VLStream::start(VLError *error)
{
    if (!m_graph)
        return false;
    const OSStatus s = m_graph->start();
    return s == kNoErr || fail(s, QStringLiteral("Starting the stream"), error);
}

bool VLStream::isRunning() const
{
    return m_graph && m_graph->isRunning();
}

bool VLStream::stop(VLError *error)
{
    if (!m_graph)
        return true;
    // One request: the output unit waits for its device within a bound and says whether it
    // stopped. Asking again and again would hang on a device that never stops.
    OSStatus s = m_graph->stop();
    // A graph that reports success but still runs is turned into an error here, so whileStopped()
    // does not change nodes under a live render.
    if (s == kNoErr && m_graph->isRunning())
        s = kGraphCannotDoInCurrentContextErr;
    return s == kNoErr || fail(s, QStringLiteral("Stopping the stream"), error);
}

bool VLStream::whileStopped(const std::function<bool(VLError *)> &change, VLError *error)
{
    const bool wasRunning = isRunning();
    if (wasRunning && !stop(error))
        return false;
    // The two errors are kept apart so that a failed restart cannot hide why the change failed. If
    // both fail, the caller gets the change's error and the stream stays stopped.
    VLError changeError;
    const bool changed = change(&changeError);
    VLError startError;
    const bool started = !wasRunning || start(&startError);
    if (!changed)
        return VLSetError(error, changeError);
    return started || VLSetError(error, startError);
}

bool VLStream::clearConnections(VLError *error)
{
    if (!m_graph)
        return true;
    const OSStatus s = m_graph->clearConnections();
    return s == kNoErr || fail(s, QStringLiteral("Clearing the stream connections"), error);
}

float VLStream::cpuLoad() const
{
    return m_graph ? m_graph->cpuLoad() : 0.0f;
}

bool VLStream::addEntry(VLAudioUnitEntry &entry, VLError *error)
{
    const QString action = QStringLiteral("Adding %1").arg(entry.displayName());
    if (!m_graph)
        return fail(kGraphInvalidAudioUnitErr, action, error);
    ComponentDescription d;
    if (!VLAudioUnitEntry::descriptionFromData(entry.component(), &d))
        return fail(kComponentNotFoundErr, action, error);
    AUNode node = 0;
    const OSStatus s = m_graph->addNode(d, &node);
    if (s != kNoErr)
        return fail(s, action, error);
    // Binding comes after the node exists, so the failures above leave the entry as it was. The
    // list keeps the entry's address: the entry must not move or be freed while it is bound.
    entry.setStream(this, node);
    m_entries.push_back(&entry);
    return true;
}

bool VLStream::removeEntry(VLAudioUnitEntry &entry, VLError *error)
{
    entry.closeEditor();
    // An entry of another stream is answered with "node not found" before its node number is used,
    // since the same number may name a different node in this graph.
    const OSStatus s = m_graph && entry.stream() == this ? m_graph->removeNode(entry.node()) : kGraphNodeNotFoundErr;
    std::erase(m_entries, &entry);
    entry.setStream(nullptr, 0);
    return s == kNoErr || fail(s, QStringLiteral("Removing %1").arg(entry.displayName()), error);
}

AudioUnit *VLStream::audioUnitForEntry(const VLAudioUnitEntry &entry) const
{
    AudioUnit *unit = nullptr;
    if (!m_graph || m_graph->nodeInfo(entry.node(), nullptr, &unit) != kNoErr)
        return nullptr;
    return unit;
}

void VLStream::setOfflineRender(bool offline)
{
    // Entries whose node gives no unit are passed over, and the choice is not remembered: a unit
    // that comes later needs another call.
    for (const VLAudioUnitEntry *entry : m_entries)
        if (AudioUnit *unit = audioUnitForEntry(*entry))
            unit->setProperty(kPropertyOfflineRender, kScopeGlobal, 0, uint32_t(offline ? 1 : 0));
}

QByteArray VLStream::componentDataForEntry(const VLAudioUnitEntry &entry) const
{
    ComponentDescription d;
    if (!m_graph || m_graph->nodeInfo(entry.node(), &d, nullptr) != kNoErr)
        return {};
    return VLAudioUnitEntry::dataFromDescription(d);
}

QVariant VLStream::settingsForEntry(const VLAudioUnitEntry &entry) const
{
    QVariant settings;
    if (!m_graph || m_graph->nodeClassData(entry.node(), settings) != kNoErr)
        return {};
    return settings;
}

bool VLStream::connectOuputOfEntry(VLAudioUnitEntry &source, VLAudioUnitEntry &destination, VLError *error)
{
    return connectOuputOfEntry(source, 0, destination, 0, error);
}

bool VLStream::connectOuputOfEntry(VLAudioUnitEntry &source, VLAudioUnitEntry &destination, uint32_t bus,
                                   VLError *error)
{
    return connectOuputOfEntry(source, 0, destination, bus, error);
}

bool VLStream::connectOuputOfEntry(VLAudioUnitEntry &source, uint32_t sourceBus, VLAudioUnitEntry &destination,
                                   uint32_t bus, VLError *error)
{
    const QString action = QStringLiteral("Connecting the output of %1 to the input of %2")
                               .arg(source.displayName(), destination.displayName());
    // Node numbers mean something only within their own graph, so both ends must be bound to this
    // stream before the numbers are handed over.
    if (!m_graph || source.stream() != this || destination.stream() != this)
        return fail(kGraphNodeNotFoundErr, action, error);
    const OSStatus s = m_graph->connectNodeInput(source.node(), sourceBus, destination.node(), bus);
    return s == kNoErr || fail(s, action, error);
}
