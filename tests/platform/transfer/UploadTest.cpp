// Uploads to local servers: pyftpdlib (plain, and TLS required on control and data) and an
// https WebDAV stand-in. What the servers received and logged is the oracle: the bytes on
// their disk, the command order, the authentication scheme.
#include "TransferTestSupport.h"
#include "ZarvoTest.h"
#include "transfer/Transfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace platform::transfer;
using TransferTest::Server;
using TransferTest::serverScript;
using TransferTest::testCertificates;

namespace {

const QString kUser = QStringLiteral("sam");
const QString kPassword = QStringLiteral("s3cret-Pa55");

// Names that a URL built from raw text would cut, split or move.
const QStringList kNames{QStringLiteral("my kick.wav"), QStringLiteral("kick#2.wav"), QStringLiteral("100% snare.wav"),
                         QStringLiteral("why?.wav"),    QStringLiteral("Grüße ♪ [1].wav")};

QByteArray contentFor(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    for (int i = 0; i < 2000; ++i)
        bytes += char(i * 7 + name.size());
    return bytes;
}

class TransferUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL(QStringLiteral("openssl"), QStringLiteral("/usr/bin/python3"));
        ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("pyftpdlib"), QStringLiteral("OpenSSL"));
        const TransferTest::Certificates &c = testCertificates();
        ASSERT_TRUE(c.error.isEmpty()) << c.error.toStdString();
        qputenv("ZARVO_TEST_CA_FILE", c.caFile.toLocal8Bit());
        m_root = ZarvoTest::makeTempDir(QStringLiteral("served"));
        m_local = ZarvoTest::makeTempDir(QStringLiteral("local"));
        m_log = QDir(ZarvoTest::makeTempDir(QStringLiteral("log"))).filePath(QStringLiteral("commands.log"));
    }
    void TearDown() override { qunsetenv("ZARVO_TEST_CA_FILE"); }

    // pyftpdlib with TLS required (tls) or plain; the user with the password, or anonymous.
    void startFtp(bool tls, bool anonymous, const QStringList &extra = {})
    {
        const QStringList accounts = anonymous ? QStringList{QStringLiteral("--anonymous")}
                                               : QStringList{QStringLiteral("--user"), kUser, kPassword};
        QString error;
        ASSERT_TRUE(m_server.start(serverScript("ftp_server.py"),
                                   TransferTest::ftpServerArguments(m_root, m_log, tls, accounts) + extra, &error))
            << error.toStdString();
    }
    void startWebDav(const QStringList &extra)
    {
        const TransferTest::Certificates &c = testCertificates();
        QString error;
        ASSERT_TRUE(m_server.start(serverScript("webdav_server.py"), QStringList{m_root, m_log, c.certFile, c.keyFile} + extra,
                                   &error))
            << error.toStdString();
    }
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.port()); }
    QString account() const { return QStringLiteral("https://%1/").arg(server()); }

    QString localFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(m_local).filePath(name);
        ZarvoTest::writeFile(path, bytes);
        return path;
    }
    Result send(const QString &url, const QString &path, const QString &user, const QString &password,
                const Turn &turn = {})
    {
        Upload request;
        request.url = url;
        request.localPath = path;
        request.user = user;
        request.password = password;
        request.userAgent = QStringLiteral("Zarvo (VLQX)");
        const Result result = upload(request, turn);
        EXPECT_FALSE(result.message.contains(kPassword));
        return result;
    }
    QStringList logLines() const
    {
        return QString::fromUtf8(ZarvoTest::readFile(m_log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList commands() const
    {
        QStringList verbs;
        for (const QString &line : logLines())
            verbs.append(line.section(QLatin1Char(' '), 0, 0).toUpper());
        return verbs;
    }
    QString served(const QStringList &segments) const { return m_root + QLatin1Char('/') + segments.join(QLatin1Char('/')); }

    Server m_server;
    QString m_root, m_local, m_log;
};

} // namespace

TEST_F(TransferUploadTest, FtpOverTlsDeliversNamesByteIdentical)
{
    startFtp(true, false);
    QDir(m_root).mkpath(QStringLiteral("in box/Ünï"));
    const QStringList folderForms{QStringLiteral("/in box/Ünï/"), QStringLiteral("in box/Ünï"),
                                  QStringLiteral("in box/Ünï/")};
    for (qsizetype i = 0; i < kNames.size(); ++i) {
        const QString &name = kNames[i];
        const QString url = ftpUrl(server(), folderSegments(folderForms[i % folderForms.size()]), name);
        const Result r = send(url, localFile(name, contentFor(name)), kUser, kPassword);
        EXPECT_EQ(r.outcome, Outcome::Done) << name.toStdString() << ": " << r.message.toStdString();
        EXPECT_EQ(r.replyCode, 226);
        EXPECT_EQ(ZarvoTest::readFile(served({QStringLiteral("in box"), QStringLiteral("Ünï"), name})), contentFor(name))
            << name.toStdString();
    }
    // AUTH TLS before the credentials, and the data channel protected.
    const QStringList verbs = commands();
    ASSERT_GE(verbs.indexOf(QStringLiteral("USER")), 0);
    EXPECT_EQ(verbs.first(), QStringLiteral("AUTH"));
    EXPECT_TRUE(logLines().first().endsWith(QStringLiteral("TLS"))) << logLines().first().toStdString();
    EXPECT_LT(verbs.indexOf(QStringLiteral("PROT")), verbs.indexOf(QStringLiteral("STOR")));
    EXPECT_LT(verbs.indexOf(QStringLiteral("AUTH")), verbs.indexOf(QStringLiteral("PASS")));
}

TEST_F(TransferUploadTest, FtpAnonymousToPlainServerAndEmptyFile)
{
    startFtp(false, true);
    const QString path = localFile(QStringLiteral("empty.wav"), {});
    const Result r = send(ftpUrl(server(), {}, QStringLiteral("empty.wav")), path, {}, {});
    EXPECT_EQ(r.outcome, Outcome::Done) << r.message.toStdString();
    EXPECT_TRUE(QFileInfo::exists(served({QStringLiteral("empty.wav")})));
    EXPECT_FALSE(commands().contains(QStringLiteral("AUTH")));
    EXPECT_TRUE(logLines().contains(QStringLiteral("USER anonymous")));
}

TEST_F(TransferUploadTest, FtpPasswordNeverGoesToAServerWithoutTls)
{
    startFtp(false, false);
    const Result r = send(ftpUrl(server(), {}, QStringLiteral("a.wav")), localFile(QStringLiteral("a.wav"), "abc"), kUser,
                          kPassword);
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.message, noTlsMessage());
    EXPECT_FALSE(commands().contains(QStringLiteral("PASS")));
    EXPECT_FALSE(commands().contains(QStringLiteral("USER")));
    EXPECT_FALSE(ZarvoTest::readFile(m_log).contains(kPassword.toUtf8()));
    EXPECT_FALSE(QFileInfo::exists(served({QStringLiteral("a.wav")})));
}

TEST_F(TransferUploadTest, FtpRefusalsCarryTheServersReply)
{
    struct Case {
        const char *what;
        QStringList serverArgs;
        QString password;
        QString folder;
        const char *reply; // the start of the expected message
    };
    const Case cases[] = {
        {"wrong password", {}, QStringLiteral("wrong"), {}, "530 "},
        {"missing folder", {}, kPassword, QStringLiteral("no/such"), "550 "},
        {"refused after the data", {QStringLiteral("--after-data"), QStringLiteral("552 Disk full.")}, kPassword, {},
         "552 Disk full."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        startFtp(true, false, c.serverArgs);
        const Result r = send(ftpUrl(server(), folderSegments(c.folder), QStringLiteral("k.wav")),
                              localFile(QStringLiteral("k.wav"), contentFor(QStringLiteral("k"))), kUser, c.password);
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_TRUE(r.message.startsWith(QString::fromUtf8(c.reply))) << r.message.toStdString();
    }
}

TEST_F(TransferUploadTest, UnreadableLocalFilesFailBeforeConnecting)
{
    // No server at all: a connection attempt would fail with a different message.
    const QString url = ftpUrl(QStringLiteral("127.0.0.1:1"), {}, QStringLiteral("x.wav"));
    for (const QString &path : {m_local, QDir(m_local).filePath(QStringLiteral("vanished.wav"))}) {
        const Result r = send(url, path, {}, {});
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_TRUE(r.message.contains(path)) << r.message.toStdString();
    }
    for (const char *other : {"http://127.0.0.1:1/x.wav", "file:///tmp/x.wav", "ftp://127.0.0.1:1/a\r\nDELE b"}) {
        // Refused as addresses, not by a failed connection.
        const Result r = send(QString::fromUtf8(other), localFile(QStringLiteral("x.wav"), "x"), {}, {});
        EXPECT_EQ(r.outcome, Outcome::Failed) << other;
        EXPECT_TRUE(r.message.contains(QStringLiteral("ftp://"))) << r.message.toStdString();
    }
}

TEST_F(TransferUploadTest, UntrustedCertificateIsRefused)
{
    startFtp(true, false);
    qunsetenv("ZARVO_TEST_CA_FILE");
    const Result r = send(ftpUrl(server(), {}, QStringLiteral("a.wav")), localFile(QStringLiteral("a.wav"), "abc"), kUser,
                          kPassword);
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_FALSE(commands().contains(QStringLiteral("PASS")));
    EXPECT_FALSE(QFileInfo::exists(served({QStringLiteral("a.wav")})));
}

TEST_F(TransferUploadTest, StopWhileConnectingEndsAtTheNextTurn)
{
    TransferTest::SilentSocket silent;
    ASSERT_GT(silent.port(), 0);
    const QString path = localFile(QStringLiteral("a.wav"), "abc");
    for (const QString &url : {ftpUrl(QStringLiteral("127.0.0.1:%1").arg(silent.port()), {}, QStringLiteral("a.wav")),
                               webDavUrl(QStringLiteral("https://127.0.0.1:%1/").arg(silent.port()), {},
                                         QStringLiteral("a.wav"))}) {
        SCOPED_TRACE(url.toStdString());
        int turns = 0;
        QElapsedTimer clock;
        clock.start();
        const Result r = send(url, path, kUser, kPassword, [&](const Progress &p) {
            EXPECT_EQ(p.phase, Phase::Connecting);
            return ++turns < 3;
        });
        EXPECT_EQ(r.outcome, Outcome::Stopped);
        EXPECT_EQ(turns, 3);
        EXPECT_LT(clock.elapsed(), 2000);
    }
}

TEST_F(TransferUploadTest, StopWhileSendingAbortsTheTransfer)
{
    const QString path = QDir(m_local).filePath(QStringLiteral("big.wav"));
    {
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(int64_t(256) << 20));
    }
    for (const bool ftp : {true, false}) {
        SCOPED_TRACE(ftp ? "FTP" : "WebDAV");
        if (ftp)
            startFtp(true, false);
        else
            startWebDav({QStringLiteral("--hang")});
        const QString url = ftp ? ftpUrl(server(), {}, QStringLiteral("big.wav"))
                                : webDavUrl(account(), {}, QStringLiteral("big.wav"));
        Progress last;
        QElapsedTimer clock;
        const Result r = send(url, path, kUser, kPassword, [&](const Progress &p) {
            if (p.phase == Phase::Sending && !clock.isValid())
                clock.start();
            last = p;
            return p.phase == Phase::Connecting;
        });
        EXPECT_EQ(r.outcome, Outcome::Stopped);
        EXPECT_EQ(last.phase, Phase::Sending);
        EXPECT_EQ(last.size, int64_t(256) << 20);
        EXPECT_LT(last.sent, last.size);
        EXPECT_LT(clock.elapsed(), 2000);
    }
}

TEST_F(TransferUploadTest, FileThatShrinksWhileSentFails)
{
    startFtp(true, false);
    const QString path = QDir(m_local).filePath(QStringLiteral("shrinks.wav"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(int64_t(256) << 20));
    }
    const Result r = send(ftpUrl(server(), {}, QStringLiteral("shrinks.wav")), path, kUser, kPassword,
                          [&](const Progress &p) {
                              if (p.phase == Phase::Sending)
                                  QFile::resize(path, 0);
                              return true;
                          });
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_TRUE(r.message.contains(QStringLiteral("shorter"))) << r.message.toStdString();
}

TEST_F(TransferUploadTest, WebDavBasicAndDigestDeliverNamesByteIdentical)
{
    for (const char *scheme : {"basic", "digest"}) {
        SCOPED_TRACE(scheme);
        QFile::remove(m_log);
        startWebDav({QStringLiteral("--user"), kUser, kPassword, QStringLiteral("--auth"), QString::fromUtf8(scheme)});
        const QString folder = QStringLiteral("Müsic %1").arg(QString::fromUtf8(scheme));
        QDir(m_root).mkpath(folder);
        for (const QString &name : kNames) {
            const QString url = webDavUrl(account(), folderSegments(QLatin1Char('/') + folder + QLatin1Char('/')), name);
            const Result r = send(url, localFile(name, contentFor(name)), kUser, kPassword);
            EXPECT_EQ(r.outcome, Outcome::Done) << name.toStdString() << ": " << r.message.toStdString();
            EXPECT_EQ(r.replyCode, 201);
            EXPECT_EQ(ZarvoTest::readFile(served({folder, name})), contentFor(name)) << name.toStdString();
        }
        const QString used = QString::fromUtf8(scheme) == QLatin1String("basic") ? QStringLiteral("auth Basic")
                                                                                   : QStringLiteral("auth Digest");
        EXPECT_TRUE(logLines().contains(used));
    }
}

TEST_F(TransferUploadTest, WebDavRefusalsCarryTheStatusLine)
{
    struct Case {
        const char *what;
        QStringList serverArgs;
        QString password;
        QString folder;
        const char *status;
    };
    const Case cases[] = {
        {"wrong password", {}, QStringLiteral("wrong"), {}, "HTTP/1.1 401"},
        {"missing folder", {}, kPassword, QStringLiteral("no/such"), "HTTP/1.1 409"},
        {"full", {QStringLiteral("--answer"), QStringLiteral("507")}, kPassword, {}, "HTTP/1.1 507"},
        {"redirect not followed", {QStringLiteral("--answer"), QStringLiteral("307")}, kPassword, {}, "HTTP/1.1 307"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(m_log);
        startWebDav(QStringList{QStringLiteral("--user"), kUser, kPassword} + c.serverArgs);
        const Result r = send(webDavUrl(account(), folderSegments(c.folder), QStringLiteral("k.wav")),
                              localFile(QStringLiteral("k.wav"), "abc"), kUser, c.password);
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_TRUE(r.message.startsWith(QString::fromUtf8(c.status))) << r.message.toStdString();
        EXPECT_FALSE(logLines().join(QLatin1Char('\n')).contains(QStringLiteral("/elsewhere/")));
        EXPECT_FALSE(QFileInfo::exists(served({QStringLiteral("k.wav")})));
    }
}

TEST_F(TransferUploadTest, WebDavToRcloneServe)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("rclone"));
    QString error;
    ASSERT_TRUE(m_server.startRclone(m_root, kUser, kPassword, testCertificates(), &error)) << error.toStdString();
    QDir(m_root).mkpath(QStringLiteral("in box"));
    const QStringList folderForms{QStringLiteral("/in box/"), QStringLiteral("in box"), QStringLiteral("in box/")};
    for (qsizetype i = 0; i < kNames.size(); ++i) {
        const QString &name = kNames[i];
        const Result r = send(webDavUrl(account(), folderSegments(folderForms[i % folderForms.size()]), name),
                              localFile(name, contentFor(name)), kUser, kPassword);
        EXPECT_EQ(r.outcome, Outcome::Done) << name.toStdString() << ": " << r.message.toStdString();
        EXPECT_EQ(ZarvoTest::readFile(served({QStringLiteral("in box"), name})), contentFor(name)) << name.toStdString();
    }
    const QString path = localFile(QStringLiteral("k.wav"), "abc");
    const Result wrong = send(webDavUrl(account(), {}, QStringLiteral("k.wav")), path, kUser, QStringLiteral("wrong"));
    EXPECT_EQ(wrong.outcome, Outcome::Failed);
    EXPECT_TRUE(wrong.message.startsWith(QStringLiteral("HTTP/1.1 401"))) << wrong.message.toStdString();
    const Result missing = send(webDavUrl(account(), {QStringLiteral("no")}, QStringLiteral("k.wav")), path, kUser, kPassword);
    EXPECT_EQ(missing.outcome, Outcome::Failed);
    EXPECT_TRUE(missing.message.startsWith(QStringLiteral("HTTP/1.1 4"))) << missing.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(served({QStringLiteral("k.wav")})));
    EXPECT_FALSE(QFileInfo::exists(served({QStringLiteral("no")})));
}
