/*
 * Delivers an event over a connection of its own: one framed request out, one framed reply back.
 * connectTo() fills a Socket, whose destructor closes the descriptor on each return path.
 * sendEvent() then encodes, writes, reads and decodes in that order, and each way out leaves its
 * outcome in the Delivery's status. isListening() uses connectTo() alone, as a probe that sends
 * nothing.
 */
#include "Client.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::script {

namespace {

// Owns one descriptor; -1 means that none was made, so there is nothing to close.
class Socket {
public:
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

// Connects to the socket at `path`; false (with errno) when nothing listens there.
bool connectTo(Socket &socket, const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room in sun_path for a terminating null, which the zeroed address
    // supplies. Where the array has 108 bytes, as on Linux, 107 is the longest path.
    if (native.isEmpty() || size_t(native.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket.fd < 0)
        return false;
    int rc;
    do {
        rc = ::connect(socket.fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Never negative, because poll() would take that as waiting forever: with 500 ms allowed and 620
// gone the result is 0, not -120.
int remaining(const QElapsedTimer &clock, qint64 timeoutMs)
{
    const qint64 left = timeoutMs - clock.elapsed();
    return int(std::clamp<qint64>(left, 0, 1 << 30));
}

} // namespace

bool isListening(const QString &path)
{
    Socket socket;
    return connectTo(socket, path);
}

Delivery sendEvent(const QString &path, const Event &event, qint64 timeoutMs)
{
    Delivery d;
    Socket socket;
    QElapsedTimer clock;
    clock.start();
    const bool connected = connectTo(socket, path);
    d.connectNs = clock.nsecsElapsed();
    if (!connected) {
        d.status = Delivery::Status::Unreachable;
        d.detail = QString::fromLocal8Bit(std::strerror(errno));
        return d;
    }
    // Restarts the clock: connecting counts towards connectNs, not towards the timeout, which
    // sending and receiving share.
    clock.start();
    const QByteArray bytes = frame(encodeEvent(event));
    // The 4 bytes in front of the body do not count towards the limit.
    if (bytes.size() - 4 > kMaxFrameBytes) {
        d.status = Delivery::Status::BadReply;
        d.detail = QStringLiteral("the command is too large to send");
        return d;
    }
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        pollfd p{socket.fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, remaining(clock, timeoutMs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            d.status = Delivery::Status::TimedOut;
            return d;
        }
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and
        // MSG_DONTWAIT keeps a full buffer from blocking past the deadline.
        const ssize_t n = ::send(socket.fd, bytes.constData() + sent, size_t(bytes.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            d.status = Delivery::Status::Gone;
            d.detail = QString::fromLocal8Bit(std::strerror(errno));
            return d;
        }
        sent += n;
    }
    FrameReader reader;
    char buffer[65536];
    // A reply may arrive in pieces, so reading goes on until the reader has a whole frame or
    // rejects it.
    while (reader.state() == FrameReader::State::NeedMore) {
        pollfd p{socket.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining(clock, timeoutMs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            d.status = Delivery::Status::TimedOut;
            return d;
        }
        const ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            d.status = Delivery::Status::Gone;
            return d;
        }
        reader.feed(buffer, n);
    }
    if (reader.state() == FrameReader::State::Invalid) {
        d.status = Delivery::Status::BadReply;
        d.detail = QStringLiteral("the answer is larger than the wire allows");
        return d;
    }
    QString problem;
    const auto reply = decodeReply(reader.body(), &problem);
    if (!reply) {
        d.status = Delivery::Status::BadReply;
        d.detail = problem;
        return d;
    }
    d.status = Delivery::Status::Answered;
    d.reply = *reply;
    d.answerNs = clock.nsecsElapsed();
    return d;
}

} // namespace platform::script
