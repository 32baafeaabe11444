// The transport's ear on its MIDI input: notes arrive on the MIDI input thread and go on to
// the transport's note handlers on main, in order; nothing else happens on that thread.
// It leaves every endpoint when it goes, and what it posted that has not run by then is
// dropped.
#pragma once

#include "VLMIDIEndpoint.h"

#include <QObject>

#include <memory>

class ZVTransport;

class ZVTransportMIDIReceiver : public VLMIDIReceiver {
public:
    explicit ZVTransportMIDIReceiver(ZVTransport &transport);
    ~ZVTransportMIDIReceiver() override;

    void midiInputMessages(VLMIDIEndpoint &endpoint, const VLMIDIMessageList &messages) override;

    bool registered = false;    // main: an input has it as receiver
    int setupObserver = 0;      // the "midiSetupChanged" subscription
    QObject context;            // ends that subscription with this object

private:
    ZVTransport &m_transport;
    std::shared_ptr<bool> m_alive; // read on main only
};
