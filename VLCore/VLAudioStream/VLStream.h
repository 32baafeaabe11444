// VLStream: one graph of audio units and its render lock. It adds and removes nodes for
// audio-unit entries, connects them, and drives the graph through its life:
// none -> created -> open -> initialized -> running and back. Each step is a no-op in its
// target state, except start, which always asks. Failures answer NO with a VLStreamError
// made from the graph's status and the step's action ("Starting the stream"); hardware
// statuses come back as VLAudioDeviceError.
//
// stop asks the graph once: an output unit that cannot stop its device answers an error
// within its wait and the stream still counts as running.
//
// Render lock: a std::mutex, one per stream. The render thread only ever tries it (and
// renders silence when it cannot take it); other threads take it around unit property
// changes, unit resets and repeat-range changes, never across a stop, close or re-assembly.
//
// Threads: built, connected, started and stopped on the owner's thread (main for live
// streams, the work thread for offline ones).
#pragma once

#include "VLError.h"
#include "audiounit/Graph.h"

#include <QByteArray>
#include <QVariant>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VLAudioUnitEntry;

class VLStream {
public:
    VLStream();
    virtual ~VLStream();
    VLStream(const VLStream &) = delete;
    VLStream &operator=(const VLStream &) = delete;

    // --- Life ---
    virtual bool create(VLError *error = nullptr);
    // Forgets the graph whether or not disposing of it succeeded; entries in it are unbound.
    virtual bool destroy(VLError *error = nullptr);
    virtual bool open(VLError *error = nullptr);
    virtual bool isOpen() const;
    virtual bool close(VLError *error = nullptr);
    virtual bool initialize(VLError *error = nullptr);
    virtual bool isInitialized() const;
    virtual bool uninitialize(VLError *error = nullptr);
    // NO without an error when there is no graph.
    virtual bool start(VLError *error = nullptr);
    virtual bool isRunning() const;
    virtual bool stop(VLError *error = nullptr);
    bool clearConnections(VLError *error = nullptr);
    // Runs `change` (nodes added or removed, connections changed) while the render cannot
    // run: a running graph is stopped first and started again afterwards, also when the
    // change fails. NO, without running `change`, when the graph will not stop; otherwise
    // the first failure of the change or the restart.
    bool whileStopped(const std::function<bool(VLError *)> &change, VLError *error = nullptr);
    // The graph's processor load, a fraction of real time.
    float cpuLoad() const;
    std::mutex &renderLock() { return m_renderLock; }

    // --- Nodes ---
    // A node for the entry's 20-byte component; the entry is bound on success only.
    bool addEntry(VLAudioUnitEntry &entry, VLError *error = nullptr);
    // Closes the entry's editor, removes its node, and unbinds it even when the removal fails.
    bool removeEntry(VLAudioUnitEntry &entry, VLError *error = nullptr);
    platform::audiounit::AudioUnit *audioUnitForEntry(const VLAudioUnitEntry &entry) const;
    // Tells every unit of the graph whether it renders offline (faster or slower than real
    // time, on the caller's thread): a plug-in then does in line what it would hand to a
    // worker live, so a bounce gives the same output however fast it runs.
    void setOfflineRender(bool offline);
    QByteArray componentDataForEntry(const VLAudioUnitEntry &entry) const;
    QVariant settingsForEntry(const VLAudioUnitEntry &entry) const;
    // Output bus 0 (or `sourceBus`) of the source to input bus 0 (or `bus`) of the destination.
    bool connectOuputOfEntry(VLAudioUnitEntry &source, VLAudioUnitEntry &destination, VLError *error = nullptr);
    bool connectOuputOfEntry(VLAudioUnitEntry &source, VLAudioUnitEntry &destination, uint32_t bus,
                             VLError *error = nullptr);
    bool connectOuputOfEntry(VLAudioUnitEntry &source, uint32_t sourceBus, VLAudioUnitEntry &destination,
                             uint32_t bus, VLError *error = nullptr);

    platform::audiounit::Graph *graph() const { return m_graph.get(); }

private:
    // Entries bound to this stream; their cached unit handles go when the graph closes.
    void forgetUnits();
    bool fail(platform::audiounit::OSStatus status, const QString &action, VLError *error);
    // One step of the graph's life, skipped where the graph is already there.
    bool step(bool alreadyThere, platform::audiounit::OSStatus (platform::audiounit::Graph::*operation)(),
              const char *action, VLError *error);

    std::unique_ptr<platform::audiounit::Graph> m_graph;
    std::mutex m_renderLock;
    std::vector<VLAudioUnitEntry *> m_entries;
};
