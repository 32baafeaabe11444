/*
 * Lets one process per runtime folder own the session and passes later launches' paths to it.
 * ZVInstanceClaim::claim() takes the lock file, or else sends the paths to the holder's local
 * socket and waits for a one-byte answer. The winner hands its claim to ZVInstanceServer, which
 * keeps it while it listens, reads each message with ZVHandOver::decode(), answers, and emits
 * filesReceived(). encode() and decode() define the shared format and must change together.
 */
#include "ZVSingleInstance.h"

#include "VLPaths.h"
#include "VLSocketPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <memory>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMagicBytes = 8;
// The magic takes bytes 0 to 7, the payload length bytes 8 to 11, and the payload starts at byte
// 12.
constexpr qsizetype kHeaderBytes = kMagicBytes + 4;
constexpr unsigned long kRetryIntervalMs = 100;
// A peer that connects and then says nothing is dropped after this.
constexpr int kReadTimeoutMs = 5000;

// Writes all of `data`, or fails.
bool writeAll(int fd, const QByteArray &data)
{
    // send() may take just part of the data, so the loop continues from what was sent.
    // MSG_NOSIGNAL turns a peer that has gone away into a failed call instead of a SIGPIPE that
    // would end the process.
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

namespace ZVHandOver {

// Each path ends in a zero byte, which no file path can contain. "/a" and "/bc" give a payload of
// 3 + 4 = 7 bytes and a message of 19. No paths still give a valid 12-byte message, so an empty
// result means the payload was too large.
QByteArray encode(const QStringList &paths)
{
    QByteArray payload;
    for (const QString &p : paths)
        payload += p.toUtf8() + '\0';
    if (payload.size() > kMaxPayloadBytes)
        return {};
    QByteArray message(kMagic, kMagicBytes);
    char length[4];
    qToBigEndian(quint32(payload.size()), length);
    message.append(length, 4);
    return message + payload;
}

bool decode(const QByteArray &message, QStringList *paths, bool *complete)
{
    *complete = false;
    // Compares as much of the magic as has arrived, so a foreign sender is refused at its first
    // wrong byte while a short but matching start counts as incomplete. True with *complete unset
    // means "read more".
    const qsizetype magicSeen = qMin(message.size(), kMagicBytes);
    if (message.left(magicSeen) != QByteArray(kMagic, magicSeen))
        return false;
    if (message.size() < kHeaderBytes)
        return true;
    const quint32 length = qFromBigEndian<quint32>(message.constData() + kMagicBytes);
    // The limit is applied to the announced length before the payload is awaited, which bounds
    // what the receiver buffers. Bytes beyond the announced end make the message invalid.
    if (length > kMaxPayloadBytes || message.size() > kHeaderBytes + qsizetype(length))
        return false;
    if (message.size() < kHeaderBytes + qsizetype(length))
        return true;
    const QByteArray payload = message.mid(kHeaderBytes);
    if (!payload.isEmpty() && !payload.endsWith('\0'))
        return false;
    paths->clear();
    // Splitting after the final zero byte yields an empty last piece, which is skipped here, as
    // are empty paths.
    for (const QByteArray &p : payload.split('\0'))
        if (!p.isEmpty())
            paths->append(QString::fromUtf8(p));
    *complete = true;
    return true;
}

} // namespace ZVHandOver

// Plain sockets: the second launch hands over before any application object exists.
bool ZVSendPathsToInstance(const QString &socketPath, const QStringList &paths, std::chrono::milliseconds timeout)
{
    const QByteArray message = ZVHandOver::encode(paths);
    const QByteArray name = QFile::encodeName(socketPath);
    sockaddr_un address{};
    // The name must be shorter than sun_path so that a terminating zero from the cleared structure
    // remains after the copy.
    if (message.isEmpty() || name.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool accepted = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0 &&
        writeAll(fd, message)) {
        // Waits for the receiver's verdict. A timeout, a connection closed without an answer and a
        // refusal all count as not accepted.
        pollfd p{fd, POLLIN, 0};
        int ready = 0;
        do
            ready = ::poll(&p, 1, int(timeout.count()));
        while (ready < 0 && errno == EINTR);
        char answer = 0;
        accepted = ready == 1 && ::recv(fd, &answer, 1, 0) == 1 && answer == ZVHandOver::kAccepted;
    }
    ::close(fd);
    return accepted;
}

ZVInstanceClaim::ZVInstanceClaim() = default;
ZVInstanceClaim::ZVInstanceClaim(ZVInstanceClaim &&) noexcept = default;
ZVInstanceClaim &ZVInstanceClaim::operator=(ZVInstanceClaim &&) noexcept = default;
ZVInstanceClaim::~ZVInstanceClaim() = default;

QString ZVInstanceClaim::lockPath(const QString &directory) { return directory + QStringLiteral("/Zarvo.lock"); }
QString ZVInstanceClaim::socketPath(const QString &directory) { return directory + QStringLiteral("/Zarvo.socket"); }

// Ends as Primary with the lock held, as HandedOver once the holder has accepted the paths, or
// with a message that says why neither was possible.
ZVInstanceClaim ZVInstanceClaim::claim(const QStringList &paths, std::chrono::milliseconds wait)
{
    ZVInstanceClaim c;
    QString problem;
    c.directory = VLPaths::privateRuntimeDirectory(&problem);
    if (c.directory.isEmpty()) {
        c.message = QStringLiteral("zarvo: no private runtime folder: %1").arg(problem);
        return c;
    }
    auto lock = std::make_unique<QLockFile>(lockPath(c.directory));
    // Only a dead holder makes the lock stale, never its age: a long session keeps it.
    lock->setStaleLockTime(0);
    QElapsedTimer elapsed;
    elapsed.start();
    // The holder may be starting up and not listen yet: try again for a while.
    for (;;) {
        // The lock is tried anew in each round, so if the holder quits meanwhile, this process
        // takes its place.
        if (lock->tryLock(0)) {
            c.outcome = Outcome::Primary;
            c.lock = std::move(lock);
            return c;
        }
        // LockFailedError means somebody else holds the lock; other errors would not go away by
        // waiting.
        if (lock->error() != QLockFile::LockFailedError) {
            c.message = QStringLiteral("zarvo: cannot create the lock file %1").arg(lockPath(c.directory));
            return c;
        }
        if (ZVSendPathsToInstance(socketPath(c.directory), paths, wait)) {
            c.outcome = Outcome::HandedOver;
            return c;
        }
        // Checked after an attempt, so even a zero wait makes one. A round begun just before the
        // limit may still wait for its own answer, so the total can exceed `wait`.
        if (elapsed.elapsed() >= wait.count())
            break;
        QThread::msleep(kRetryIntervalMs);
    }
    qint64 pid = 0;
    QString host, app;
    lock->getLockInfo(&pid, &host, &app);
    c.message = QStringLiteral("zarvo: another Zarvo (process %1) holds %2 but does not answer; nothing was changed")
                    .arg(pid)
                    .arg(lockPath(c.directory));
    return c;
}

// Taking over the claim keeps the lock file held for as long as the server lives.
ZVInstanceServer::ZVInstanceServer(ZVInstanceClaim claim, QObject *parent)
    : QObject(parent), m_claim(std::move(claim))
{
    connect(&m_server, &QLocalServer::newConnection, this, &ZVInstanceServer::accept);
}

ZVInstanceServer::~ZVInstanceServer()
{
    m_server.close();
}

bool ZVInstanceServer::listen(QString *message)
{
    const QString path = ZVInstanceClaim::socketPath(m_claim.directory);
    // We hold the lock: a socket file left there belongs to a dead instance.
    QLocalServer::removeServer(path);
    // Restricts the socket file to the current user; it has to be set before listen() creates the
    // file.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server.listen(path))
        return true;
    if (message)
        *message = QStringLiteral("zarvo: cannot listen on %1: %2").arg(path, m_server.errorString());
    return false;
}

void ZVInstanceServer::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        // Checked before a byte is read, so another user's process cannot submit paths.
        if (!VLPeerIsSameUser(int(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Owned by the connection below, which ends with the socket (or with this server).
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            // A stream may deliver the message in pieces, so they are collected and decoded from
            // the start each time.
            buffer->append(socket->readAll());
            QStringList paths;
            bool complete = false;
            const bool valid = ZVHandOver::decode(*buffer, &paths, &complete);
            // m_accepting is asked once the message is complete; when it is unset, valid messages
            // are accepted.
            if (!valid || (complete && m_accepting && !m_accepting())) {
                socket->write(&ZVHandOver::kRefused, 1);
                socket->disconnectFromServer();
                return;
            }
            if (!complete)
                return;
            // Data arriving after this is not decoded together with a message already handled.
            buffer->clear();
            // Acknowledge first: the sender's wait ends, whatever opening the paths costs.
            socket->write(&ZVHandOver::kAccepted, 1);
            socket->flush();
            socket->disconnectFromServer();
            emit filesReceived(paths);
        });
        // With the socket as context, the timer is dropped if the socket is deleted first.
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
    }
}
