// The upload tests' and benchmark's local servers: a test certificate authority made with
// openssl, the FTP and WebDAV servers of this folder run by Debian's python3, and rclone's
// WebDAV server, each on 127.0.0.1 with a port of its own, stopped with the object. Needs
// nothing of the test support, so the benchmark builds it too.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace TransferTest {

// A CA and a server certificate for 127.0.0.1 signed by it, made in `dir`; empty paths
// (and `error`) when openssl failed.
struct Certificates {
    QString caFile;
    QString certFile;
    QString keyFile;
    QString error;
};
Certificates makeCertificates(const QString &dir);

class Server {
public:
    ~Server();
    // Starts a script of this folder (its path) with arguments under Debian's python3
    // (stopping the server started before) and waits for its port; false with the script's
    // error output otherwise.
    bool start(const QString &script, const QStringList &args, QString *error);
    // `rclone serve webdav` of ROOT over https with the certificate and one user.
    bool startRclone(const QString &root, const QString &user, const QString &password, const Certificates &c,
                     QString *error);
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
