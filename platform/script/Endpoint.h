// The application's end of the script socket: a Unix-domain socket that takes one event
// per connection and answers it once, possibly much later (a command that waits for a
// run).
//
// The socket file is made 0700 inside a folder the caller keeps private; every peer is
// checked with SO_PEERCRED and one of another user is closed before a byte is read.
// An event must arrive whole within kEventDeadlineMs and stay within the wire's limits;
// otherwise the connection is closed without an answer. Nothing here logs an event's
// values (they may hold passwords).
//
// Main thread only (QSocketNotifier): the handler is called there, and a Responder is
// used there.
#pragma once

#include "Wire.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform::script {

class Connection;

// The answer to one event. Reply once; later replies do nothing. When the peer goes away
// first, the closed handler runs (once) and isOpen() turns false.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void reply(const Reply &reply) = 0;
    virtual bool isOpen() const = 0;
    virtual void setClosedHandler(std::function<void()> handler) = 0;
};

class Endpoint : public QObject {
    Q_OBJECT
public:
    static constexpr int kEventDeadlineMs = 10000;

    using Handler = std::function<void(const Event &event, const std::shared_ptr<Responder> &responder)>;

    explicit Endpoint(Handler handler, QObject *parent = nullptr);
    ~Endpoint() override;

    // Listens at `path`, replacing a socket file left there (the caller holds the lock that
    // makes it ours). False with `message` set when it cannot.
    bool listen(const QString &path, QString *message = nullptr);
    // Stops listening, closes every connection unanswered and removes the socket file.
    void close();
    bool isListening() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // Open connections (accepted and not yet closed).
    int connectionCount() const;

    // Test seam: the mode the socket file gets (0700 unless set), so a test can reach the
    // peer check behind the file's own permission.
    static void setSocketModeForTesting(unsigned mode);
    // Test seam: how long an event may take to arrive (kEventDeadlineMs unless set).
    static void setEventDeadlineForTesting(int ms);

private:
    void accept();
    void drop(Connection *connection);

    Handler m_handler;
    int m_fd = -1;
    QString m_path;
    QSocketNotifier *m_notifier = nullptr;
    std::vector<std::shared_ptr<Connection>> m_connections;
    friend class Connection;
};

} // namespace platform::script
