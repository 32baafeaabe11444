// What the transfer tests of every program share on top of the servers: one CA a process,
// this folder's server scripts, and the FTP server's command line.
#pragma once

#include "TransferServers.h"
#include "ZarvoTest.h"

namespace TransferTest {

// Made at first use, once per process: openssl is slow enough to matter per test.
inline const Certificates &testCertificates()
{
    static const Certificates made = makeCertificates(ZarvoTest::makeTempDir(QStringLiteral("ca")));
    return made;
}

inline QString serverScript(const char *name)
{
    return ZarvoTest::sourcePath(QStringLiteral("tests/platform/transfer/") + QLatin1String(name));
}

// ftp_server.py serving `root` and logging commands to `log`; TLS required with the test
// certificate when `tls`. `accounts` are the script's own flags (--user NAME PASSWORD, --anonymous).
inline QStringList ftpServerArguments(const QString &root, const QString &log, bool tls, const QStringList &accounts)
{
    QStringList args{root, log};
    if (tls)
        args << QStringLiteral("--tls") << testCertificates().certFile << testCertificates().keyFile;
    return args + accounts;
}

} // namespace TransferTest
