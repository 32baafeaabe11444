// One Zarvo per user.
//
// The first launch takes a lock file in the private runtime folder and listens on a local
// socket beside it; a later launch sends its paths there and ends, so it never empties
// the Undo folder of the running program. Usage in main, before the log, the folders or
// anything else is touched:
//
//     ZVInstanceClaim claim = ZVInstanceClaim::claim(paths);
//     HandedOver: exit 0. Failed: print claim.message, exit 1. Primary: go on, then,
//     once the application object exists, ZVInstanceServer server(std::move(claim)) and
//     server.listen() right away.
//
// The lock of an instance that died (kill -9) is taken over; a live holder that does not
// take the paths within kHandOverWait is reported as a failure.
//
// The message: the 8 bytes kHandOverMagic (which carry the version), a 32-bit big-endian
// length, then the UTF-8 paths each ended by a NUL byte; at most kMaxHandOverBytes. The
// listener answers one byte, kAccepted or kRefused, and checks the peer is this user.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

class QLockFile;

namespace ZVHandOver {
inline constexpr char kMagic[] = "ZVOPEN01";   // 8 bytes; the digits are the version
inline constexpr qint64 kMaxPayloadBytes = 4 * 1024 * 1024;
inline constexpr char kAccepted = 'A';
inline constexpr char kRefused = 'R';
inline constexpr std::chrono::milliseconds kHandOverWait{5000};

// The message for these paths; empty when it would pass the bound.
QByteArray encode(const QStringList &paths);
// Parses a whole message. Answers false for a message of another version, a wrong
// length or a payload past the bound; `complete` false means more bytes may come.
bool decode(const QByteArray &message, QStringList *paths, bool *complete);
} // namespace ZVHandOver

struct ZVInstanceClaim {
    enum class Outcome { Primary, HandedOver, Failed };
    Outcome outcome = Outcome::Failed;
    QString message;                    // for stderr when Failed
    std::unique_ptr<QLockFile> lock;    // held while Primary
    QString directory;                  // the private runtime folder

    // Takes the lock, or hands `paths` (absolute) to the instance that holds it.
    static ZVInstanceClaim claim(const QStringList &paths,
                                 std::chrono::milliseconds wait = ZVHandOver::kHandOverWait);
    ZVInstanceClaim();
    ZVInstanceClaim(ZVInstanceClaim &&) noexcept;
    ZVInstanceClaim &operator=(ZVInstanceClaim &&) noexcept;
    ~ZVInstanceClaim();

    static QString lockPath(const QString &directory);
    static QString socketPath(const QString &directory);
};

// Sends paths to a listening instance; true once it accepted them.
bool ZVSendPathsToInstance(const QString &socketPath, const QStringList &paths,
                           std::chrono::milliseconds timeout);

// The primary's listener. Holds the lock for as long as it lives.
class ZVInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit ZVInstanceServer(ZVInstanceClaim claim, QObject *parent = nullptr);
    ~ZVInstanceServer() override;

    // Main thread, with the application object in place.
    bool listen(QString *message = nullptr);
    // Asked before paths are taken: while it answers false (quitting, the tree already
    // saved) senders are refused, and they keep trying until they get the lock themselves.
    void setAccepting(std::function<bool()> accepting) { m_accepting = std::move(accepting); }

signals:
    // Paths another launch handed over, in its order.
    void filesReceived(const QStringList &paths);

private:
    void accept();

    ZVInstanceClaim m_claim;
    QLocalServer m_server;
    std::function<bool()> m_accepting;
};
