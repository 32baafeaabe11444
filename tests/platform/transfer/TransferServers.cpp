/*
 * Provides the local servers that transfer tests connect to, all on the loopback address.
 * Certificates come from the openssl tool and are handed to rclone, which serves a folder over
 * WebDAV with TLS; other servers are Python scripts run as child processes. The port is not fixed
 * beforehand for rclone or the silent socket: it is read back once they listen, while a script
 * reports its own. For a Server, port 0 means that none is running or that the start failed.
 */
#include "TransferServers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TransferTest {

namespace {

// Returns an empty string on success, otherwise the command line with the error text. Failing to
// start, running over 60 seconds, crashing and a non-zero exit all count as failure.
QString openssl(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), args);
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    return QStringLiteral("openssl %1: %2 %3")
        .arg(args.join(QLatin1Char(' ')), process.errorString(), QString::fromLocal8Bit(process.readAllStandardError()));
}

} // namespace

// Makes a test authority, then a server key with a signing request, then has the authority sign
// it. Each step needs the files of the one before, so the first error skips the rest. The paths
// are filled in only when everything succeeded.
Certificates makeCertificates(const QString &folder)
{
    const QDir dir(folder);
    Certificates c;
    const QString caKey = dir.filePath(QStringLiteral("ca.key"));
    const QString csr = dir.filePath(QStringLiteral("server.csr"));
    const QString extensions = dir.filePath(QStringLiteral("server.ext"));
    QFile ext(extensions);
    // Clients match the address they connect to against these names, so both the IP and localhost
    // are listed.
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n") < 0) {
        c.error = ext.errorString();
        return c;
    }
    // Closing flushes the text to disk before openssl, a separate process, reads it.
    ext.close();
    // With -nodes the keys are written unencrypted, so neither openssl nor a server has to ask for
    // a passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    const QString cert = dir.filePath(QStringLiteral("server.pem"));
    const QString key = dir.filePath(QStringLiteral("server.key"));
    QString error = openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                            + QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), ca,
                                          QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                          QStringLiteral("/CN=Zarvo Test CA")});
    if (error.isEmpty())
        error = openssl(QStringList{QStringLiteral("req")} + ec
                        + QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                                      QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    if (error.isEmpty())
        error = openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                         QStringLiteral("-CA"), ca, QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAcreateserial"),
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensions,
                         QStringLiteral("-out"), cert});
    if (!error.isEmpty()) {
        c.error = error;
        return c;
    }
    c.caFile = ca;
    c.certFile = cert;
    c.keyFile = key;
    return c;
}

Server::~Server()
{
    stop();
}

// Kills the child without asking it to shut down, and waits up to 5 seconds so that it is reaped
// before its QProcess is destroyed. Without a process it only clears the port.
void Server::stop()
{
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
    }
    m_port = 0;
}

// Replaces any server already running. The script must print its port on a line of its own as the
// first thing on standard output; error is written on failure, so it must not be null.
bool Server::start(const QString &script, const QStringList &args, QString *error)
{
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral("/usr/bin/python3"));
    m_process->setArguments(QStringList{script} + args);
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        *error = m_process->errorString();
        return false;
    }
    QByteArray line;
    // The line may arrive in pieces, so reading goes on until a newline. It also ends when the
    // script exits or stays silent for 15 seconds.
    while (!line.contains('\n') && m_process->waitForReadyRead(15000))
        line += m_process->readAllStandardOutput();
    // Text that is not a number converts to 0, and so counts as a failed start like no output at
    // all.
    m_port = line.trimmed().toInt();
    if (m_port <= 0) {
        // Gives a failing script time to exit, so that its whole error output is in the message.
        m_process->waitForFinished(2000);
        *error = QStringLiteral("%1 did not start: %2").arg(script, QString::fromLocal8Bit(m_process->readAllStandardError()));
        return false;
    }
    return true;
}

bool Server::startRclone(const QString &root, const QString &user, const QString &password, const Certificates &c,
                         QString *error)
{
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral("rclone"));
    // Port 0 lets the system choose a free one, which avoids clashes between tests run at the same
    // time.
    m_process->setArguments({QStringLiteral("serve"), QStringLiteral("webdav"), root, QStringLiteral("--addr"),
                             QStringLiteral("127.0.0.1:0"), QStringLiteral("--cert"), c.certFile, QStringLiteral("--key"),
                             c.keyFile, QStringLiteral("--user"), user, QStringLiteral("--pass"), password});
    // rclone logs to standard error. Merging the channels lets one loop find the port and keeps
    // the log for the error message.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        *error = m_process->errorString();
        return false;
    }
    static const QRegularExpression started(QStringLiteral("started on https://127\\.0\\.0\\.1:([0-9]+)/"));
    QByteArray output;
    QRegularExpressionMatch match;
    // The whole output so far is matched again after each read, since the address may be split
    // between two of them. The 15 seconds apply to each wait, not to the total.
    while (!(match = started.match(QString::fromUtf8(output))).hasMatch() && m_process->waitForReadyRead(15000))
        output += m_process->readAll();
    m_port = match.hasMatch() ? match.captured(1).toInt() : 0;
    if (m_port <= 0) {
        *error = QStringLiteral("rclone did not start: %1").arg(QString::fromUtf8(output));
        return false;
    }
    return true;
}

// Listens but never accepts. The kernel still completes connections into the backlog, so a client
// connects and then waits for an answer that does not come.
SilentSocket::SilentSocket()
{
    // Close-on-exec keeps child processes from inheriting the socket and holding the port open.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the kernel picks one, and getsockname() reads it back
    // into the same structure. If a step fails, the port is not set.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_fd, 8) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
}

SilentSocket::~SilentSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace TransferTest
