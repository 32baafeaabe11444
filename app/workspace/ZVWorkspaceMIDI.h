// The workspace's ear on its MIDI input: notes arrive on the MIDI input thread and go on to
// the workspace's note handlers on main, in order; nothing else happens on that thread.
// It leaves every endpoint when it goes, and what it posted that has not run by then is
// dropped.
#pragma once

#include "VLMIDIEndpoint.h"

#include <QObject>

#include <memory>

class ZVWorkspace;

class ZVWorkspaceMIDIReceiver : public VLMIDIReceiver {
public:
    explicit ZVWorkspaceMIDIReceiver(ZVWorkspace &workspace);
    ~ZVWorkspaceMIDIReceiver() override;

    void midiInputMessages(VLMIDIEndpoint &endpoint, const VLMIDIMessageList &messages) override;

    bool registered = false;    // main: an input has it as receiver
    int setupObserver = 0;      // the "midiSetupChanged" subscription
    QObject context;            // ends that subscription with this object

private:
    ZVWorkspace &m_workspace;
    std::shared_ptr<bool> m_alive; // read on main only
};
