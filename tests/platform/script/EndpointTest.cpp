// The application's socket: one event in, one answer out; peers of another user and
// events that break the wire's rules are closed unanswered while others are served.
#include "ZarvoTest.h"

#include "script/Endpoint.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform::script;

namespace {

// Generous bound for things that happen at once; a hang fails instead of blocking CI.
constexpr qint64 kPatienceMs = 20000;

// The structure is zeroed first, so the copied path is followed by a null byte. The path must be
// shorter than sun_path.
sockaddr_un addressOf(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return address;
}

// A peer driven by hand from the test's thread, which keeps the endpoint's events going.
class RawPeer {
public:
    explicit RawPeer(const QString &path)
    {
        // Non-blocking, because the endpoint runs on this same thread: a recv that waited would
        // keep it from ever answering.
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_un address = addressOf(path);
        // On a Unix stream socket connect succeeds once the connection is queued at the listener,
        // so no events have to run before this returns.
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    }
    ~RawPeer() { ::close(m_fd); }

    // Ends only the sending side. The endpoint sees the end of the input while this peer can still
    // receive.
    void finish() { ::shutdown(m_fd, SHUT_WR); }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    void send(const QByteArray &bytes) { EXPECT_EQ(::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size()); }

    // Collects what arrives until the endpoint closes the connection (true) or `untilBytes`
    // are in (false).
    bool receive(qsizetype untilBytes = -1)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kPatienceMs) {
            // Gives the endpoint up to 10 ms to accept, read and answer before the socket is
            // looked at again.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, n);
                // With the default of -1 this never applies, and the loop runs until the endpoint
                // closes.
                if (untilBytes >= 0 && received.size() >= untilBytes)
                    return false;
                continue;
            }
            // Zero is an orderly close. An error other than "nothing there yet" counts as closed
            // too, for example a reset when the endpoint closes with input still unread.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
        }
        ADD_FAILURE() << "the endpoint neither answered nor closed";
        return false;
    }

    // Kept after receive() returns, so a test can check that a closed connection brought no bytes
    // at all.
    QByteArray received;

private:
    int m_fd = -1;
};

// Gives nothing unless the bytes make up a complete frame, so a partial answer is not taken for a
// reply.
std::optional<Reply> replyIn(const QByteArray &bytes)
{
    FrameReader reader;
    if (reader.feed(bytes.constData(), bytes.size()) != FrameReader::State::Complete)
        return std::nullopt;
    return decodeReply(reader.body());
}

QByteArray eventFrame(const QString &code, const Descriptor &direct = {})
{
    return frame(encodeEvent(Event{code, direct, {}}));
}

// Every test gets an endpoint listening in a temporary folder. Its handler records each event and
// echoes the direct parameter, except for the code "hold", whose responder is kept unanswered so
// that a test can see what happens to a waiting command.
class ScriptEndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = ZarvoTest::makeTempDir(QStringLiteral("endpoint")) + QStringLiteral("/Test.script");
        m_endpoint = std::make_unique<Endpoint>([this](const Event &event, const std::shared_ptr<Responder> &r) {
            events.append(event);
            if (event.code == QLatin1String("hold")) {
                held.append(r);
                r->setClosedHandler([this] { ++closedWhileHeld; });
                return;
            }
            r->reply(Reply::success(event.direct));
        });
        QString message;
        ASSERT_TRUE(m_endpoint->listen(m_path, &message)) << message.toStdString();
    }
    void TearDown() override
    {
        // The handlers capture this fixture, and events, held and closedWhileHeld are declared
        // after m_endpoint, so they would be destroyed before it. Resetting the endpoint here ends
        // it while they still exist.
        m_endpoint.reset();
        // Mode and deadline are static settings shared by all endpoints in the process, so they
        // are put back for the next test.
        Endpoint::setSocketModeForTesting(0700);
        Endpoint::setEventDeadlineForTesting(Endpoint::kEventDeadlineMs);
    }

    QString m_path;
    std::unique_ptr<Endpoint> m_endpoint;
    QList<Event> events;
    QList<std::shared_ptr<Responder>> held;
    int closedWhileHeld = 0;
};

} // namespace

TEST_F(ScriptEndpointTest, SocketIsClosedToOthers)
{
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The endpoint answers and then closes by itself: the peer does not end its side, yet receive()
// must return true. The value mixes two number types and a text beyond ASCII, and has to survive
// the wire in both directions.
TEST_F(ScriptEndpointTest, AnswersOneEventPerConnection)
{
    const Descriptor value = Descriptor::list({Descriptor::int64(1), Descriptor::float32(0.5f), Descriptor::text("µ")});
    RawPeer peer(m_path);
    peer.send(eventFrame(QStringLiteral("echo"), value));
    EXPECT_TRUE(peer.receive());
    const auto reply = replyIn(peer.received);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, value);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(m_endpoint->connectionCount(), 0);
}

TEST_F(ScriptEndpointTest, BadEventsAreClosedUnansweredWhileOthersAreServed)
{
    // The silent peer is only closed when its deadline passes, so 300 ms keeps the test short and
    // far below kPatienceMs.
    Endpoint::setEventDeadlineForTesting(300);
    QByteArray oversized(4, '\0');
    // Only the big-endian length is sent, announcing one byte more than the limit, with no body
    // behind it.
    qToBigEndian(quint32(kMaxFrameBytes + 1), oversized.data());
    QByteArray deep = "{\"code\":\"x\",\"args\":{\"a\":" + QByteArray("[").repeated(kMaxDepth + 1);
    const struct {
        const char *what;
        QByteArray bytes;
        // For the truncated row: the peer sends ten bytes of its frame and then ends its side, so
        // the rest can never come.
        bool closeOurEnd;   // the peer ends its side after sending
    } rows[] = {
        {"truncated", frame("{\"code\":\"echo\"}").left(10), true},
        {"oversized", oversized, false},
        {"deep", frame(deep), false},
        {"not JSON", frame("code: echo"), false},
        {"not an event", frame("{\"args\":{}}"), false},
        {"two events", eventFrame(QStringLiteral("echo")) + eventFrame(QStringLiteral("echo")), false},
        {"silent", QByteArray(), false},
    };
    // A RawPeer closes its descriptor when destroyed, so each one is held by pointer and keeps a
    // single owner when the vector grows.
    std::vector<std::unique_ptr<RawPeer>> bad;
    for (const auto &row : rows) {
        bad.push_back(std::make_unique<RawPeer>(m_path));
        if (!row.bytes.isEmpty())
            bad.back()->send(row.bytes);
        if (row.closeOurEnd)
            bad.back()->finish();
    }
    // A good peer is answered while the bad ones are open or being closed.
    RawPeer good(m_path);
    good.send(eventFrame(QStringLiteral("echo"), Descriptor::boolean(true)));
    EXPECT_TRUE(good.receive());
    const auto reply = replyIn(good.received);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, Descriptor::boolean(true));

    for (size_t i = 0; i < bad.size(); ++i) {
        // Peers were added in the order of the rows, so the index names the right row. Each must
        // see its connection closed without a single byte.
        EXPECT_TRUE(bad[i]->receive()) << rows[i].what;
        EXPECT_TRUE(bad[i]->received.isEmpty()) << rows[i].what;
    }
    // The row with two events sends valid frames back to back, and even the first of them must not
    // be handled.
    EXPECT_EQ(events.size(), 1) << "only the good event reached the handler";
    EXPECT_EQ(m_endpoint->connectionCount(), 0);
}

// Covers both ways a waiting command can lose its peer: the peer disconnects, or the endpoint
// itself is closed. Each must call the closed handler once.
TEST_F(ScriptEndpointTest, APeerLeavingWhileItsCommandWaitsIsReported)
{
    {
        RawPeer peer(m_path);
        peer.send(eventFrame(QStringLiteral("hold")));
        QElapsedTimer clock;
        clock.start();
        // The peer must not leave before the handler has stored the responder, otherwise there
        // would be no waiting command to report on.
        while (held.isEmpty() && clock.elapsed() < kPatienceMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(held.size(), 1);
        EXPECT_TRUE(held[0]->isOpen());
    }
    QElapsedTimer clock;
    clock.start();
    // The peer was destroyed at the end of the block above, which closed its socket; the endpoint
    // needs events to notice.
    while (closedWhileHeld == 0 && clock.elapsed() < kPatienceMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(closedWhileHeld, 1);
    EXPECT_FALSE(held[0]->isOpen());
    // The responder outlives its connection because the test still holds it, so replying to it
    // must stay harmless.
    held[0]->reply(Reply::success({}));   // too late: does nothing
    EXPECT_EQ(m_endpoint->connectionCount(), 0);

    // Closing the endpoint ends the commands still waiting the same way.
    RawPeer peer(m_path);
    peer.send(eventFrame(QStringLiteral("hold")));
    // The clock is not restarted, so this wait shares its 20 seconds with the one before.
    while (held.size() < 2 && clock.elapsed() < kPatienceMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    m_endpoint->close();
    // No events run between close() and this check, so close() has to call the closed handler
    // before it returns.
    EXPECT_EQ(closedWhileHeld, 2);
    EXPECT_TRUE(peer.receive());
    EXPECT_TRUE(peer.received.isEmpty());
    EXPECT_FALSE(QFile::exists(m_path));
}

// A regular file at the path makes listen fail with a message and keeps its content, while a
// leftover socket file does not stop a new endpoint.
TEST_F(ScriptEndpointTest, ListeningReplacesOnlyASocket)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("plain")) + QStringLiteral("/Test.script");
    ZarvoTest::writeFile(path, "keep");
    Endpoint other([](const Event &, const std::shared_ptr<Responder> &) {});
    QString message;
    EXPECT_FALSE(other.listen(path, &message));
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(ZarvoTest::readFile(path), QByteArray("keep"));
    // A socket left by an earlier run is replaced.
    m_endpoint.reset();
    // Closing a bound Unix socket does not remove its file, so bind followed by close leaves what
    // a program that ended abruptly would. The bind itself needs the path to be free, which is why
    // the fixture's endpoint is reset first.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(m_path);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(stale);
    Endpoint again([](const Event &, const std::shared_ptr<Responder> &r) { r->reply(Reply::success({})); });
    EXPECT_TRUE(again.listen(m_path, &message)) << message.toStdString();
    RawPeer peer(m_path);
    // Listening alone would not prove the replacement; an answered event shows that the path now
    // leads to the new endpoint.
    peer.send(eventFrame(QStringLiteral("echo")));
    EXPECT_TRUE(peer.receive());
    EXPECT_TRUE(replyIn(peer.received).has_value());
}

// A process of user nobody: as root (CI) the tests can make one.
TEST_F(ScriptEndpointTest, PeersOfAnotherUserAreRefusedUnread)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a peer as user nobody";
    constexpr uid_t kNobody = 65534;
    // A folder nobody may enter, so that only the socket's own mode and our check decide.
    const QString dir = QStringLiteral("/tmp/zarvo-endpoint-%1").arg(::getpid());
    ::mkdir(QFile::encodeName(dir).constData(), 0755);
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    const QString path = dir + QStringLiteral("/Test.script");
    const QByteArray event = eventFrame(QStringLiteral("echo"));

    // What the peer met: 'A' connect refused, 'C' closed without an answer, 'R' answered.
    const auto peerAsNobody = [&]() -> char {
        // The pipe carries the child's single outcome byte back to the test.
        int pipeFds[2];
        EXPECT_EQ(::pipe(pipeFds), 0);
        const sockaddr_un address = addressOf(path);
        // The child is a separate process, so it may block in recv while the parent keeps the
        // endpoint's events running. It leaves through _exit, which skips the exit handlers and
        // destructors copied from the parent.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // 'X' stays when the child could not become nobody, and it matches neither expectation
            // below.
            char outcome = 'X';
            // The group has to change first: once setuid has given up root, setgid would no longer
            // be allowed.
            if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                    outcome = 'A';
                } else {
                    ::send(fd, event.constData(), size_t(event.size()), MSG_NOSIGNAL);
                    char byte;
                    outcome = ::recv(fd, &byte, 1, 0) > 0 ? 'R' : 'C';
                }
            }
            (void)!::write(pipeFds[1], &outcome, 1);
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        char outcome = 'X';
        QElapsedTimer clock;
        clock.start();
        pollfd p{pipeFds[0], POLLIN, 0};
        // poll does not wait itself, the pause is in processEvents. As the parent has closed its
        // writing end, a child that dies without writing also ends the loop, and the outcome stays
        // 'X'.
        while (clock.elapsed() < kPatienceMs && ::poll(&p, 1, 0) == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        (void)!::read(pipeFds[0], &outcome, 1);
        ::close(pipeFds[0]);
        ::waitpid(pid, nullptr, 0);
        return outcome;
    };

    Endpoint closed([this](const Event &e, const std::shared_ptr<Responder> &r) {
        events.append(e);
        r->reply(Reply::success({}));
    });
    ASSERT_TRUE(closed.listen(path));
    // With the default mode the connection fails in the kernel, so the endpoint never sees this
    // peer.
    EXPECT_EQ(peerAsNobody(), 'A') << "the kernel refuses nobody's connect to a 0700 socket";
    closed.close();

    // Opens the socket file to everyone so that connect succeeds and the endpoint's own check is
    // what decides. It is set before listen, which creates the file, and TearDown restores it.
    Endpoint::setSocketModeForTesting(0777);
    Endpoint open([this](const Event &e, const std::shared_ptr<Responder> &r) {
        events.append(e);
        r->reply(Reply::success({}));
    });
    ASSERT_TRUE(open.listen(path));
    EXPECT_EQ(peerAsNobody(), 'C') << "our own check closes the connection unread";
    // Both endpoints append to the same list, so this covers the two attempts together: no event
    // of nobody's reached a handler.
    EXPECT_TRUE(events.isEmpty());
    // The socket file has to be gone before rmdir, which removes only an empty folder.
    open.close();
    ::rmdir(QFile::encodeName(dir).constData());
}
