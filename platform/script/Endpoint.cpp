/*
 * Accepts peers on a Unix-domain socket, reads one framed event from each and sends back one
 * framed reply. Qt notifiers drive it: the listening socket's makes a Connection per peer, and
 * that connection's own feeds a FrameReader until the event is complete and goes to the handler
 * with a responder. The endpoint's list owns the connections, while timers, notifiers and
 * responders hold weak references, so whichever ends a connection first (reply, peer's end,
 * deadline or close) leaves the others nothing to act on.
 */
#include "Endpoint.h"

#include "VLSocketPeer.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::script {

namespace {

// Process-wide, so a change by the test setters counts for the next listen() and the next accepted
// peer, not for those already set up.
std::atomic<unsigned> socketMode{0700};
std::atomic<int> eventDeadlineMs{Endpoint::kEventDeadlineMs};

// Writes all of `bytes` to a non-blocking socket, waiting at most `timeoutMs` in all.
bool writeAll(int fd, const QByteArray &bytes, int timeoutMs)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            // send() may take only part: of 100 bytes with 60 taken, the next round offers the 40
            // from offset 60.
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

// One accepted peer: reads its event, then waits for the handler's answer or the peer's
// end, whichever comes first.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Endpoint *endpoint, int fd) : m_endpoint(endpoint), m_fd(fd) {}
    ~Connection() { shut(); }

    // Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns
    // the object.
    void start()
    {
        std::weak_ptr<Connection> weak = shared_from_this();
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [weak] {
            if (auto self = weak.lock())
                self->readable();
        });
        m_deadline = new QTimer();
        m_deadline->setSingleShot(true);
        QObject::connect(m_deadline, &QTimer::timeout, m_deadline, [weak] {
            if (auto self = weak.lock())
                self->end(false);
        });
        m_deadline->start(eventDeadlineMs.load(std::memory_order_relaxed));
    }

    bool isOpen() const
    {
        if (m_fd < 0)
            return false;
        // The peer may have gone before our notifier ran: a runner that timed out must
        // not keep the next one waiting behind it.
        pollfd p{m_fd, POLLRDHUP, 0};
        // A zero timeout makes this a mere look. POLLRDHUP also fires when the peer shuts only its
        // sending side, so a peer has to keep both directions open until it is answered.
        return !(::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)));
    }

    void reply(const Reply &reply)
    {
        if (m_fd < 0 || !m_waiting)
            return;
        m_waiting = false;
        writeAll(m_fd, frame(encodeReply(reply)), Endpoint::kEventDeadlineMs);
        end(false);
    }

    void setClosedHandler(std::function<void()> handler) { m_closed = std::move(handler); }

    // Closes the connection; `notify`: tell whoever waits to answer that nobody listens.
    void end(bool notify)
    {
        // drop() may release the last shared_ptr to this object while the function is still
        // running.
        auto keep = shared_from_this();
        const bool wasWaiting = m_waiting;
        m_waiting = false;
        shut();
        if (notify && wasWaiting && m_closed) {
            // Moved out before the call: the handler runs at most once, even if it leads back
            // here, and its captures go when this block ends.
            auto closed = std::move(m_closed);
            m_closed = nullptr;
            closed();
        }
        if (m_endpoint)
            m_endpoint->drop(this);
    }

    void detach() { m_endpoint = nullptr; }

private:
    void readable()
    {
        // The handler may reply at once, which takes this connection off the endpoint's list in
        // the middle of the loop.
        auto keep = shared_from_this();
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                // Once the event is in, the peer only waits: anything more breaks the rules.
                if (m_waiting || m_reader.feed(buffer, n) == FrameReader::State::Invalid) {
                    end(true);
                    return;
                }
                if (m_reader.state() == FrameReader::State::Complete && !m_waiting) {
                    deliver();
                    // A reply given inside the handler has already closed the descriptor, and
                    // recv() must not be tried on -1.
                    if (m_fd < 0)
                        return;
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            end(true);   // the peer's end, or an error
            return;
        }
    }

    void deliver()
    {
        // The deadline covers the event's arrival only; the answer may take as long as the command
        // does.
        m_deadline->stop();
        const auto event = decodeEvent(m_reader.body());
        if (!event || !m_endpoint) {
            end(false);
            return;
        }
        // Set before the handler runs, since reply() ignores an answer while this is false and the
        // handler may answer immediately.
        m_waiting = true;
        auto responder = std::make_shared<ConnectionResponder>(weak_from_this());
        m_endpoint->m_handler(*event, responder);
    }

    // Runs from end() and again from the destructor, so each resource is cleared once released.
    // The notifier is disabled before its descriptor closes, because the kernel may give the same
    // number to the next peer, and deleteLater() is used because this can run inside the
    // notifier's or timer's own signal.
    void shut()
    {
        if (m_notifier) {
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
            m_notifier = nullptr;
        }
        if (m_deadline) {
            m_deadline->stop();
            m_deadline->deleteLater();
            m_deadline = nullptr;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    class ConnectionResponder : public Responder {
    public:
        explicit ConnectionResponder(std::weak_ptr<Connection> connection) : m_connection(std::move(connection)) {}
        void reply(const Reply &reply) override
        {
            if (auto c = m_connection.lock())
                c->reply(reply);
        }
        bool isOpen() const override
        {
            auto c = m_connection.lock();
            return c && c->isOpen();
        }
        void setClosedHandler(std::function<void()> handler) override
        {
            if (auto c = m_connection.lock())
                c->setClosedHandler(std::move(handler));
        }

    private:
        std::weak_ptr<Connection> m_connection;
    };

    Endpoint *m_endpoint;
    int m_fd;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_deadline = nullptr;
    FrameReader m_reader;
    bool m_waiting = false;
    std::function<void()> m_closed;
};

Endpoint::Endpoint(Handler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler)) {}

Endpoint::~Endpoint()
{
    close();
}

void Endpoint::setSocketModeForTesting(unsigned mode)
{
    socketMode.store(mode, std::memory_order_relaxed);
}

void Endpoint::setEventDeadlineForTesting(int ms)
{
    eventDeadlineMs.store(ms, std::memory_order_relaxed);
}

bool Endpoint::listen(const QString &path, QString *message)
{
    close();
    auto fail = [&](const QString &why) {
        if (message)
            *message = QStringLiteral("cannot listen on %1: %2").arg(path, why);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        return false;
    };
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, so a name that fills it exactly is refused
    // too.
    if (native.isEmpty() || size_t(native.size()) >= sizeof address.sun_path)
        return fail(QStringLiteral("the path is too long for a socket"));
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0) {
        // Only a socket left by an earlier run goes; any other file stays and we fail.
        if (!S_ISSOCK(st.st_mode))
            return fail(QStringLiteral("a file that is not a socket is in the way"));
        ::unlink(native.constData());
    }
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // The mode is set between bind() and listen(): until listen() nobody can connect, so no peer
    // gets in under the mode the umask left.
    if (::chmod(native.constData(), socketMode.load(std::memory_order_relaxed)) != 0 || ::listen(m_fd, 16) != 0) {
        // Read before unlink(), which may overwrite errno.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(native.constData());
        return fail(why);
    }
    m_path = path;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Endpoint::accept);
    return true;
}

void Endpoint::close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        ::unlink(QFile::encodeName(m_path).constData());
    }
    // Copies: ending a connection removes it from the list.
    const auto connections = m_connections;
    for (const auto &c : connections)
        c->end(true);
    // A connection can outlive the list, held by a call still on the stack, and must not reach for
    // an endpoint that may be gone.
    for (const auto &c : connections)
        c->detach();
    m_connections.clear();
}

int Endpoint::connectionCount() const
{
    return int(m_connections.size());
}

void Endpoint::accept()
{
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A peer that gave up before being accepted is no reason to stop; other errors, EAGAIN
            // among them, end the round.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (!VLPeerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>(this, fd);
        m_connections.push_back(connection);
        connection->start();
    }
}

void Endpoint::drop(Connection *connection)
{
    std::erase_if(m_connections, [connection](const auto &c) { return c.get() == connection; });
}

} // namespace platform::script
