// The process's one client of the MIDI services and its four lists of endpoints: hardware
// inputs and outputs (rescanned whenever the setup changes, then "midiSetupChanged" is
// posted with the manager as sender) and the virtual ones this process made.
//
// Main thread only; input arrives on the services' thread (VLMIDIEndpoint.h). Endpoints
// are never removed from the lists: a device that goes stays as offline and re-binds when
// it returns.
#pragma once

#include "VLMIDIEndpoint.h"

#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class QComboBox;

class VLMIDIEndpointList {
public:
    using Ref = platform::midi::ObjectRef;
    QString description() const;
    const std::vector<std::shared_ptr<VLMIDIEndpoint>> &list() const { return m_list; }

    void addEndpoint(std::shared_ptr<VLMIDIEndpoint> endpoint) { m_list.push_back(std::move(endpoint)); }
    void addEndpoints(const VLMIDIEndpointList &other);
    void removeEndpoint(const VLMIDIEndpoint *endpoint);
    bool containsEndpoint(const VLMIDIEndpoint *endpoint) const;
    size_t numberOfEndpoints() const { return m_list.size(); }
    // Null past the end.
    VLMIDIEndpoint *endpointAtIndex(size_t index) const { return index < m_list.size() ? m_list[index].get() : nullptr; }
    VLMIDIEndpoint *endpointWithID(Ref ref) const;
    VLMIDIEndpoint *endpointWithUniqueID(int32_t uniqueID) const;
    // A unique-ID match anywhere before a name match.
    VLMIDIEndpoint *endpointWithDescription(const VLMIDIEndpointDescriptor &descriptor) const;
    QVariantList uniqueIDs() const;

    // Every endpoint re-binds; the first failure answers false.
    bool refresh(VLError *error = nullptr);
    // By display name (an offline one with its suffix).
    void sort();

    // The same call on every endpoint in order; the first that fails ends the walk.
    bool addReceiver(VLMIDIReceiver *receiver, VLError *error = nullptr);
    bool removeReceiver(VLMIDIReceiver *receiver, VLError *error = nullptr);
    bool addSender(const void *sender, VLError *error = nullptr);
    bool removeSender(const void *sender, VLError *error = nullptr);

private:
    std::vector<std::shared_ptr<VLMIDIEndpoint>> m_list;
};

class VLMIDIManager {
public:
    using Ref = platform::midi::ObjectRef;

    // The shared manager, made on first use; when that fails the error's alert is shown and
    // null answered (the next call tries again).
    static VLMIDIManager *defaultManager();
    // Null until defaultManager made one.
    static VLMIDIManager *existingManager();
    // Ends the client (its ports first), then the lists.
    static void dispose();
    // Tests: the services the next manager is made with (empty: MIDIServices::create).
    static void setServicesFactory(std::function<std::unique_ptr<platform::midi::MIDIServices>()> factory);

    ~VLMIDIManager();
    platform::midi::MIDIServices &services() const { return *m_services; }

    bool endpointIDIsValid(Ref ref) const;
    bool endpointIDIsVirtual(Ref ref) const;
    Ref endpointIDForUniqueID(int32_t uniqueID) const;
    Ref endpointIDForName(const QString &name) const;
    // The device's and the endpoint's names combined; empty when it has neither.
    QString nameForEndpointID(Ref ref) const;
    static QString nameForEndpoint(const QString &deviceName, const QString &endpointName);
    // The MIDI 1.0 name of a controller number; empty past the list.
    static QString controllerNameForNumber(unsigned number);

    // Rescans both directions and posts "midiSetupChanged"; true at once while suspended.
    bool update(VLError *error = nullptr);
    bool updatePhysicalInputs(VLError *error = nullptr);
    bool updatePhysicalOutputs(VLError *error = nullptr);
    void suspendUpdates() { ++m_suspendUpdates; }
    void resumeUpdates() { --m_suspendUpdates; }
    bool isSuspended() const { return m_suspendUpdates > 0; }

    bool hasInputs() const { return m_physicalInputs.numberOfEndpoints() + m_virtualInputs.numberOfEndpoints() > 0; }
    bool hasOutputs() const { return m_physicalOutputs.numberOfEndpoints() + m_virtualOutputs.numberOfEndpoints() > 0; }
    VLMIDIEndpointList inputs() const;
    VLMIDIEndpointList outputs() const;
    VLMIDIEndpointList &physicalInputs() { return m_physicalInputs; }
    VLMIDIEndpointList &physicalOutputs() { return m_physicalOutputs; }
    VLMIDIEndpointList &virtualInputs() { return m_virtualInputs; }
    VLMIDIEndpointList &virtualOutputs() { return m_virtualOutputs; }
    VLMIDIEndpointList inputsWithUniqueIDs(const QVariantList &ids) const;
    VLMIDIEndpointList outputsWithUniqueIDs(const QVariantList &ids) const;
    // The physical endpoint with the ID, else the virtual one; null without.
    VLMIDIEndpoint *inputWithUniqueID(int32_t uniqueID) const;
    VLMIDIEndpoint *outputWithUniqueID(int32_t uniqueID) const;

    bool addVirtualInputWithName(const QString &name, int32_t uniqueID, VLError *error = nullptr);
    bool addVirtualOutputWithName(const QString &name, int32_t uniqueID, VLError *error = nullptr);

    // The object leaves every endpoint of the four lists, as receiver (when it is one: its
    // receiver base is found from its own type, wherever that base lies) and as sender.
    template <class T>
    void removeObserver(const T *object)
    {
        const VLMIDIReceiver *receiver = nullptr;
        if constexpr (std::is_base_of_v<VLMIDIReceiver, T>)
            receiver = object;
        removeReceiverAndSender(receiver, object);
    }

private:
    explicit VLMIDIManager(std::unique_ptr<platform::midi::MIDIServices> services);
    void removeReceiverAndSender(const VLMIDIReceiver *receiver, const void *sender);
    template <class T>
    bool updatePhysical(VLMIDIEndpointList &list, platform::midi::Direction direction, VLError *error);

    std::unique_ptr<platform::midi::MIDIServices> m_services;
    int m_suspendUpdates = 0;
    VLMIDIEndpointList m_physicalInputs, m_physicalOutputs, m_virtualInputs, m_virtualOutputs;
};

// Suspends the manager's rescans while it lives.
class VLMIDIUpdatesSuspended {
public:
    explicit VLMIDIUpdatesSuspended(VLMIDIManager &manager) : m_manager(manager) { m_manager.suspendUpdates(); }
    ~VLMIDIUpdatesSuspended() { m_manager.resumeUpdates(); }

private:
    VLMIDIManager &m_manager;
};
