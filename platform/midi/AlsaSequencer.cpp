/*
 * Passes the services' sequencer calls on to libasound through one handle. openSequencer() opens
 * and names the client, then gives the handle to an object that closes it when destroyed. The
 * listing is gathered by querying each client and then its ports, and a change to a port reads its
 * settings before writing them back.
 */
#include "AlsaSequencer.h"

#include <mutex>

namespace platform::midi::alsa {

namespace {

class SystemSequencer final : public Sequencer {
public:
    explicit SystemSequencer(snd_seq_t *seq) : m_seq(seq) {}
    ~SystemSequencer() override { snd_seq_close(m_seq); }

    int clientID() override { return snd_seq_client_id(m_seq); }

    std::vector<ClientListing> clients() override
    {
        std::vector<ClientListing> out;
        snd_seq_client_info_t *client;
        snd_seq_port_info_t *port;
        // Memory from alloca lasts until the method returns, so both records are made once,
        // outside the loops; inside them the stack would grow with every client.
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // The query looks for the next number above the one in the record, so -1 makes client 0
        // the first candidate; the ports below start the same way.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(m_seq, client) >= 0) {
            ClientListing c;
            c.client = snd_seq_client_info_get_client(client);
            c.name = QString::fromUtf8(snd_seq_client_info_get_name(client));
            snd_seq_port_info_set_client(port, c.client);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(m_seq, port) >= 0)
                c.ports.push_back({snd_seq_port_info_get_port(port), QString::fromUtf8(snd_seq_port_info_get_name(port)),
                                   snd_seq_port_info_get_capability(port)});
            out.push_back(std::move(c));
        }
        return out;
    }

    int createPort(const char *name, unsigned capability, unsigned type) override
    {
        return snd_seq_create_simple_port(m_seq, name, capability, type);
    }
    int deletePort(int port) override { return snd_seq_delete_simple_port(m_seq, port); }
    int renamePort(int port, const char *name) override
    {
        snd_seq_port_info_t *info;
        snd_seq_port_info_alloca(&info);
        // The record is read first and written back whole, so the port's capabilities and type
        // stay as they were.
        if (const int err = snd_seq_get_port_info(m_seq, port, info); err < 0)
            return err;
        snd_seq_port_info_set_name(info, name);
        return snd_seq_set_port_info(m_seq, port, info);
    }
    int setPortCapability(int port, unsigned capability) override
    {
        snd_seq_port_info_t *info;
        snd_seq_port_info_alloca(&info);
        if (const int err = snd_seq_get_port_info(m_seq, port, info); err < 0)
            return err;
        snd_seq_port_info_set_capability(info, capability);
        return snd_seq_set_port_info(m_seq, port, info);
    }
    int connectFrom(int port, int sourceClient, int sourcePort) override
    {
        return snd_seq_connect_from(m_seq, port, sourceClient, sourcePort);
    }
    int disconnectFrom(int port, int sourceClient, int sourcePort) override
    {
        return snd_seq_disconnect_from(m_seq, port, sourceClient, sourcePort);
    }
    int outputDirect(snd_seq_event_t &event) override { return snd_seq_event_output_direct(m_seq, &event); }

    std::vector<pollfd> pollDescriptors() override
    {
        const int count = snd_seq_poll_descriptors_count(m_seq, POLLIN);
        // A negative count would turn into a huge size, so it is taken as none.
        std::vector<pollfd> fds(size_t(count > 0 ? count : 0));
        snd_seq_poll_descriptors(m_seq, fds.data(), unsigned(fds.size()), POLLIN);
        return fds;
    }
    int eventInput(snd_seq_event_t **event) override { return snd_seq_event_input(m_seq, event); }

private:
    snd_seq_t *const m_seq;
};

} // namespace

namespace {
void silentAlsaErrors(const char *, int, const char *, int, const char *, ...) {}
} // namespace

std::unique_ptr<Sequencer> openSequencer(const QString &clientName, int *error)
{
    // libasound prints its own errors to stderr; the services say what failed, once.
    static std::once_flag quiet;
    // The handler holds for the whole process, so setting it once is enough however many
    // sequencers are opened.
    std::call_once(quiet, [] { snd_lib_error_set_handler(silentAlsaErrors); });
    snd_seq_t *seq = nullptr;
    // The input thread relies on the non-blocking mode: its drain ends when no event is left,
    // where a blocking read would hold up the thread and the destructor that joins it.
    if (const int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); err < 0) {
        if (error)
            *error = err;
        return nullptr;
    }
    snd_seq_set_client_name(seq, clientName.toUtf8().constData());
    if (error)
        *error = 0;
    return std::make_unique<SystemSequencer>(seq);
}

} // namespace platform::midi::alsa
