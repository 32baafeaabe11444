// A graph of audio units: nodes made from component descriptions, connections from an
// output bus of one node to an input bus of another, and a life of its own:
// new -> open (every node gets its instance) -> initialized (every unit initialized,
// connection formats checked) -> running (its output unit started) and back.
//
// A graph has at most one output unit (type 'auou'); without one it is rendered by
// calling its last unit's render directly (offline work on the work thread).
//
// Statuses: kGraphNodeNotFoundErr for an unknown node, kGraphOutputNodeErr for a second
// output unit, kGraphInvalidConnectionErr for a bus a unit does not have or a node
// connected to itself, kFormatNotSupportedErr when a connection joins different formats
// (checked at initialize and when connecting in an initialized graph),
// kComponentNotFoundErr when no component matches a description.
//
// Threads: every call is safe from any thread (one mutex per graph); rendering is not
// guarded by it (the host's render lock keeps changes out of a render).
#pragma once

#include "AudioUnit.h"

#include <QVariant>
#include <memory>

namespace platform::audiounit {

using AUNode = int32_t;

class Graph {
public:
    Graph();
    ~Graph();   // stops, uninitializes, closes and disposes of everything
    Graph(const Graph &) = delete;
    Graph &operator=(const Graph &) = delete;

    OSStatus open();
    OSStatus close();
    OSStatus initialize();
    OSStatus uninitialize();
    OSStatus start();   // starts the output unit, if any; initializes first when needed
    // Stops the output unit; when that fails the graph still runs (isRunning stays true)
    // until it is uninitialized.
    OSStatus stop();
    bool isOpen() const;
    bool isInitialized() const;
    bool isRunning() const;

    // Adds a node for the first component that matches; in an open graph the unit is
    // made at once (its open status is the answer and no node is added on failure).
    // `classData`, when given, is restored as the unit's state once it exists.
    OSStatus addNode(const ComponentDescription &description, AUNode *node, const QVariant *classData = nullptr);
    // Removes the node and every connection to or from it; its unit is closed.
    OSStatus removeNode(AUNode node);
    // The node's description and unit (null before the graph is open).
    OSStatus nodeInfo(AUNode node, ComponentDescription *description, AudioUnit **unit) const;
    // The unit's class-info state.
    OSStatus nodeClassData(AUNode node, QVariant &classData) const;
    uint32_t nodeCount() const;
    OSStatus indexedNode(uint32_t index, AUNode *node) const;

    OSStatus connectNodeInput(AUNode source, uint32_t sourceOutput, AUNode destination, uint32_t destinationInput);
    OSStatus disconnectNodeInput(AUNode destination, uint32_t destinationInput);
    OSStatus clearConnections();
    // Sets a render callback on a node's input bus (replacing a connection there).
    OSStatus setNodeInputCallback(AUNode destination, uint32_t destinationInput, const RenderCallbackStruct &callback);

    // Share of real time spent rendering the output unit's last cycles (0 to 1 or more;
    // 0 when not running): the output unit's own measure (property 6) when it has one.
    float cpuLoad() const;
    // For output units that drive the graph: record one render cycle's cost.
    void recordRenderCycle(double renderSeconds, double cycleSeconds);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace platform::audiounit
