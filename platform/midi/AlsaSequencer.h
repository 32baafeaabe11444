#pragma once

// The sequencer calls the ALSA services make, as one narrow seam: the real one over
// /dev/snd/seq (openSequencer), a scripted fake in tests, so that the services' listing,
// IDs, announcements and coding run where no sequencer exists.
//
// Results are libasound's: 0 or more on success, a negative errno on failure. Main's calls
// and the input thread's (pollDescriptors, eventInput) may run at the same time.

#include <QString>

#include <alsa/asoundlib.h>

#include <memory>
#include <vector>

#include <poll.h>

namespace platform::midi::alsa {

struct PortListing {
    int port = 0;
    QString name;
    unsigned capability = 0; // SND_SEQ_PORT_CAP_*
};

struct ClientListing {
    int client = 0;
    QString name;
    std::vector<PortListing> ports;
};

class Sequencer {
public:
    virtual ~Sequencer() = default;

    virtual int clientID() = 0;
    // Every client with its ports, the system's and ours included, in client order.
    virtual std::vector<ClientListing> clients() = 0;
    // The new port's number.
    virtual int createPort(const char *name, unsigned capability, unsigned type) = 0;
    virtual int deletePort(int port) = 0;
    virtual int renamePort(int port, const char *name) = 0;
    // Replaces the port's SND_SEQ_PORT_CAP_* set.
    virtual int setPortCapability(int port, unsigned capability) = 0;
    // Subscribes our port to another client's port, or ends that.
    virtual int connectFrom(int port, int sourceClient, int sourcePort) = 0;
    virtual int disconnectFrom(int port, int sourceClient, int sourcePort) = 0;
    // Delivers at once, as the event's source and destination say.
    virtual int outputDirect(snd_seq_event_t &event) = 0;

    // --- The input thread ---
    // What to poll for input.
    virtual std::vector<pollfd> pollDescriptors() = 0;
    // The next event that arrived, valid until the next call; negative (-EAGAIN) when none is left.
    virtual int eventInput(snd_seq_event_t **event) = 0;
};

// The system's sequencer as client `clientName`, non-blocking; null with the error when it
// does not open.
std::unique_ptr<Sequencer> openSequencer(const QString &clientName, int *error);

} // namespace platform::midi::alsa
