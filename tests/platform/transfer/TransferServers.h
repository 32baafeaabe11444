// The upload tests' local servers: a test certificate authority made with openssl, and the
// FTP and WebDAV servers of this folder run by Debian's python3, each on 127.0.0.1 with a
// port of its own, stopped with the object.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace TransferTest {

// A CA and a server certificate for 127.0.0.1 signed by it, made once per process in a
// folder of its own; empty paths (and `error`) when openssl failed.
struct Certificates {
    QString caFile;
    QString certFile;
    QString keyFile;
    QString error;
};
const Certificates &certificates();

class Server {
public:
    ~Server();
    // Starts one of this folder's scripts with arguments (stopping the one started before)
    // and waits for its port; false with the script's error output otherwise.
    bool start(const QString &script, const QStringList &args, QString *error);
    // `rclone serve webdav` of ROOT over https with the test certificate and one user.
    bool startRclone(const QString &root, const QString &user, const QString &password, QString *error);
    int port() const { return m_port; }
    void stop();

private:
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};

// A socket on 127.0.0.1 that takes connections (the kernel completes them) and never
// answers a byte.
class SilentSocket {
public:
    SilentSocket();
    ~SilentSocket();
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace TransferTest
