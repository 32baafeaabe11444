// One MIDI source or destination of the MIDI services, kept across setup changes (re-bound
// by unique ID, then by name), running only while somebody listens to it or sends through
// it, and handing its input to the registered receivers.
//
// - Kinds: hardware inputs and outputs (VLMIDIPhysicalInput/Output), which open a port of
//   their own while running, and the virtual endpoints this process offers other programs
//   (VLMIDIVirtualInput/Output).
// - Receivers and senders are not owned: each removes itself (VLMIDIManager::removeObserver)
//   before it goes. A removal waits for a delivery under way.
// - Input: on the services' input thread, under the endpoint's lock, every receiver gets the
//   packet list, then the messages it completes (system-exclusive messages reassembled,
//   platform/midi/InputAssembler.h). A receiver must not add or remove receivers of the same
//   endpoint from inside its callback.
// Everything else runs on the main thread. Endpoints belong to the manager's lists.
#pragma once

#include "VLMIDIMessage.h"
#include "midi/InputAssembler.h"
#include "midi/MIDIServices.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class VLError;
class VLMIDIEndpoint;
class VLMIDIManager;

class VLMIDIReceiver {
public:
    virtual ~VLMIDIReceiver() = default;
    // Input thread, under the endpoint's lock.
    virtual void midiInputPackets(VLMIDIEndpoint &endpoint, const uint8_t *list, size_t size)
    {
        (void)endpoint, (void)list, (void)size;
    }
    virtual void midiInputMessages(VLMIDIEndpoint &endpoint, const VLMIDIMessageList &messages)
    {
        (void)endpoint, (void)messages;
    }
};

// A reference to an endpoint that can be stored: its state is {"name", "uniqueID"}.
struct VLMIDIEndpointDescriptor {
    QString name;
    int32_t uniqueID = 0;
    static VLMIDIEndpointDescriptor descriptorWithName(const QString &name, int32_t uniqueID) { return {name, uniqueID}; }
    QVariantMap state() const;
    static VLMIDIEndpointDescriptor fromState(const QVariantMap &state);
};

class VLMIDIEndpoint {
public:
    using Ref = platform::midi::ObjectRef;
    virtual ~VLMIDIEndpoint();

    QString description() const;
    VLMIDIEndpointDescriptor descriptor() const { return {m_name, uniqueID()}; }

    // Re-binds to the system: the bound reference while it is valid, else by unique ID,
    // else by name; none leaves it offline, which is no failure.
    virtual bool refresh(VLError *error = nullptr);

    Ref endpointID() const { return m_endpointID; }
    const QString &name() const { return m_name; }
    // Any thread: receivers read it during input while a rescan on main may rewrite it.
    int32_t uniqueID() const { return m_uniqueID.load(std::memory_order_relaxed); }
    // The stored display name, with " (offline)" while not online (as the last refresh saw it).
    QString displayName() const;
    virtual bool isOnline() const { return m_endpointID != 0; }
    bool hasDelegates() const;
    virtual bool isRunning() const { return false; }

    bool setName(const QString &name, VLError *error = nullptr);
    bool setUniqueID(int32_t uniqueID, VLError *error = nullptr);

    bool addReceiver(VLMIDIReceiver *receiver, VLError *error = nullptr);
    bool removeReceiver(VLMIDIReceiver *receiver, VLError *error = nullptr);
    bool addSender(const void *sender, VLError *error = nullptr);
    bool removeSender(const void *sender, VLError *error = nullptr);

    // Starts an endpoint that is bound; false without an error when it is not.
    virtual bool start(VLError *error = nullptr);
    virtual bool stop(VLError *error = nullptr);

    // Input thread: dispatch to the receivers.
    void input(const uint8_t *list, size_t size);
    void send(const VLMIDIMessageList &messages) { output(messages.packetList().data(), messages.packetList().size()); }
    virtual void output(const uint8_t *list, size_t size) { (void)list, (void)size; }

protected:
    explicit VLMIDIEndpoint(VLMIDIManager &manager) : m_manager(manager) {}
    // Binds `ref` and reads its properties.
    bool initWithEndpointID(Ref ref, VLError *error);
    platform::midi::MIDIServices &services() const;
    // The handler a port or virtual destination calls on the input thread.
    platform::midi::InputHandler inputHandler();

    VLMIDIManager &m_manager;
    Ref m_endpointID = 0;
    QString m_name;
    std::atomic<int32_t> m_uniqueID{0};
    QString m_displayName;
    // What the last refresh found: display names are asked for often (menus, sorting) and
    // answer from here, not from a listing of the system.
    bool m_listedOnline = false;

private:
    mutable std::mutex m_lock; // m_receivers, m_assembler during delivery
    std::vector<VLMIDIReceiver *> m_receivers;
    std::vector<const void *> m_senders; // main thread
    platform::midi::InputAssembler m_assembler;
};

class VLMIDIPhysicalEndpoint : public VLMIDIEndpoint {
public:
    ~VLMIDIPhysicalEndpoint() override;
    bool isRunning() const override { return m_portID != 0; }
    bool isOnline() const override;

protected:
    using VLMIDIEndpoint::VLMIDIEndpoint;
    Ref m_portID = 0;
};

class VLMIDIPhysicalInput : public VLMIDIPhysicalEndpoint {
public:
    static std::shared_ptr<VLMIDIPhysicalInput> endpointWithEndpointID(VLMIDIManager &manager, Ref ref, VLError *error);
    ~VLMIDIPhysicalInput() override;
    bool start(VLError *error = nullptr) override;
    bool stop(VLError *error = nullptr) override;

private:
    using VLMIDIPhysicalEndpoint::VLMIDIPhysicalEndpoint;
};

class VLMIDIPhysicalOutput : public VLMIDIPhysicalEndpoint {
public:
    static std::shared_ptr<VLMIDIPhysicalOutput> endpointWithEndpointID(VLMIDIManager &manager, Ref ref, VLError *error);
    ~VLMIDIPhysicalOutput() override;
    bool start(VLError *error = nullptr) override;
    bool stop(VLError *error = nullptr) override;
    void output(const uint8_t *list, size_t size) override;

private:
    using VLMIDIPhysicalEndpoint::VLMIDIPhysicalEndpoint;
};

// An endpoint of ours that other programs reach; its system endpoint goes with it.
class VLMIDIVirtualEndpoint : public VLMIDIEndpoint {
public:
    ~VLMIDIVirtualEndpoint() override;
    bool isRunning() const override { return m_isRunning; }
    bool start(VLError *) override { return m_isRunning = true; }
    bool stop(VLError *) override { return !(m_isRunning = false); }
    bool isPrivate() const { return m_isPrivate; }
    bool setIsPrivate(bool isPrivate, VLError *error = nullptr);

protected:
    using VLMIDIEndpoint::VLMIDIEndpoint;
    bool m_isRunning = false;
    bool m_isPrivate = false;
};

// A destination of ours: what other programs send to it is its input.
class VLMIDIVirtualInput : public VLMIDIVirtualEndpoint {
public:
    static std::shared_ptr<VLMIDIVirtualInput> createWithName(VLMIDIManager &manager, const QString &name, VLError *error);
    bool isLocal() const;

private:
    using VLMIDIVirtualEndpoint::VLMIDIVirtualEndpoint;
};

// A source of ours: what is sent through it reaches its subscribers.
class VLMIDIVirtualOutput : public VLMIDIVirtualEndpoint {
public:
    static std::shared_ptr<VLMIDIVirtualOutput> createWithName(VLMIDIManager &manager, const QString &name, VLError *error);
    void output(const uint8_t *list, size_t size) override;

private:
    using VLMIDIVirtualEndpoint::VLMIDIVirtualEndpoint;
};
