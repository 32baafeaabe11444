// Addresses made from parts: what reaches the server is the folder and name the user gave,
// read back by an independent parser (QUrl), and raw text that would change the address is
// refused.
#include "ZarvoTest.h"
#include "transfer/Transfer.h"

#include <QUrl>
#include <gtest/gtest.h>

using namespace platform::transfer;

namespace {

struct Parsed {
    QString scheme, host;
    int port = -1;
    QStringList segments; // decoded
};

Parsed parse(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    Parsed p;
    p.scheme = u.scheme();
    p.host = u.host();
    p.port = u.port();
    // Decode each encoded segment on its own: a decoded "/" would otherwise split a name.
    for (const QString &segment : u.path(QUrl::FullyEncoded).split(QLatin1Char('/')).mid(1))
        p.segments.append(QUrl::fromPercentEncoding(segment.toLatin1()));
    return p;
}

} // namespace

TEST(TransferUrlTest, FolderFormsNameOneFolder)
{
    const QString name = QStringLiteral("kick.wav");
    const QString expected = ftpUrl(QStringLiteral("127.0.0.1:2121"), {QStringLiteral("a"), QStringLiteral("b")}, name);
    EXPECT_EQ(expected, QStringLiteral("ftp://127.0.0.1:2121/a/b/kick.wav"));
    for (const char *form : {"/a/b/", "a/b", "a/b/", "//a//b//"})
        EXPECT_EQ(ftpUrl(QStringLiteral("127.0.0.1:2121"), folderSegments(QString::fromUtf8(form)), name), expected) << form;
    EXPECT_EQ(ftpUrl(QStringLiteral("example.org"), folderSegments(QStringLiteral("/")), name),
              QStringLiteral("ftp://example.org/kick.wav"));
    EXPECT_EQ(ftpUrl(QStringLiteral("example.org"), {QStringLiteral("in")}, {}), QStringLiteral("ftp://example.org/in/"));
}

TEST(TransferUrlTest, EachSegmentIsEncodedWhole)
{
    const QStringList names{QStringLiteral("my kick.wav"), QStringLiteral("kick#2.wav"), QStringLiteral("100%.wav"),
                            QStringLiteral("what?.wav"),   QStringLiteral("Grüße ♪.wav"), QStringLiteral("a+b&c=d;e.wav"),
                            QStringLiteral("[1].wav"),     QStringLiteral("~_-.wav"),    QStringLiteral("50%2F.wav")};
    const QStringList folder{QStringLiteral("in box"), QStringLiteral("Ünïcode #1"), QStringLiteral("a/b")};
    for (const QString &name : names) {
        // A "/" inside a folder segment is refused, not taken as a separator.
        QString error;
        EXPECT_TRUE(ftpUrl(QStringLiteral("h"), folder, name, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
        const QStringList good = folder.mid(0, 2);
        for (const QString &url : {ftpUrl(QStringLiteral("h.example:21"), good, name),
                                   webDavUrl(QStringLiteral("https://h.example/dav%20files/"), good, name)}) {
            SCOPED_TRACE(url.toStdString());
            ASSERT_FALSE(url.isEmpty());
            const Parsed p = parse(url);
            EXPECT_EQ(p.host, QStringLiteral("h.example"));
            QStringList expected = good;
            expected.append(name);
            if (p.scheme == QLatin1String("https"))
                expected.prepend(QStringLiteral("dav files"));
            EXPECT_EQ(p.segments, expected);
        }
    }
}

TEST(TransferUrlTest, ServerIsHostAndPortOnly)
{
    struct Case {
        const char *server;
        const char *url; // empty: refused
    };
    const Case cases[] = {
        {"ftp.example.org", "ftp://ftp.example.org/f"},
        {"ftp.example.org:2121", "ftp://ftp.example.org:2121/f"},
        {"[::1]:21", "ftp://[::1]:21/f"},
        {"bücher.example", "ftp://xn--bcher-kva.example/f"},
        {"127.0.0.1:2121", "ftp://127.0.0.1:2121/f"},
        // libcurl would read these as IPv4 addresses in short form (0.0.0.1, 127.0.0.1).
        {"1", ""},
        {"127.1", ""},
        {"host/x?y", ""},
        {"u:p@host", ""},
        {"host#frag", ""},
        {"host:0", ""},
        {"host:65536", ""},
        {"host:", ""},
        {"ho st", ""},
        {"host\r\nPASS x", ""},
        {"", ""},
        {"ftp://host", ""},
    };
    for (const Case &c : cases) {
        QString error;
        const QString url = ftpUrl(QString::fromUtf8(c.server), {}, QStringLiteral("f"), &error);
        EXPECT_EQ(url, QString::fromUtf8(c.url)) << c.server;
        EXPECT_EQ(error.isEmpty(), !url.isEmpty()) << c.server;
    }
}

TEST(TransferUrlTest, RefusesWhatWouldChangeTheCommandOrPlace)
{
    const QStringList badNames{QStringLiteral("a\r\nDELE b"), QStringLiteral("tab\t.wav"), QStringLiteral(".."),
                               QStringLiteral("."), QString(QChar(0x85)) + QStringLiteral(".wav")};
    for (const QString &name : badNames) {
        EXPECT_TRUE(ftpUrl(QStringLiteral("h"), {}, name).isEmpty()) << name.toStdString();
        EXPECT_TRUE(ftpUrl(QStringLiteral("h"), {name}, QStringLiteral("f")).isEmpty()) << name.toStdString();
        EXPECT_TRUE(webDavUrl(QStringLiteral("https://h/"), {}, name).isEmpty()) << name.toStdString();
    }
}

TEST(TransferUrlTest, WebDavAccountIsAnHttpsFolder)
{
    struct Case {
        const char *account;
        const char *url; // empty: refused
    };
    const Case cases[] = {
        {"https://dav.example/remote.php/dav", "https://dav.example/remote.php/dav/in/f.wav"},
        {"https://dav.example/remote.php/dav/", "https://dav.example/remote.php/dav/in/f.wav"},
        {"https://dav.example:8443", "https://dav.example:8443/in/f.wav"},
        {"http://dav.example/dav/", ""},
        {"ftp://dav.example/", ""},
        {"dav.example/dav", ""},
        {"https://user:secret@dav.example/", ""},
        {"https://user@dav.example/", ""},
        {"https://dav.example/dav?x=1", ""},
        {"https://dav.example/dav#x", ""},
        {"https://dav.example/\ndav", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        QString error;
        const QString url = webDavUrl(QString::fromUtf8(c.account), {QStringLiteral("in")}, QStringLiteral("f.wav"), &error);
        EXPECT_EQ(url, QString::fromUtf8(c.url)) << c.account;
        EXPECT_EQ(error.isEmpty(), !url.isEmpty()) << c.account;
    }
}
