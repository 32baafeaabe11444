// Uploads over FTP and WebDAV through libcurl: the stand-in for the platform's FTP write
// stream and the online-storage client.
//
// Addresses are built from parts, never from raw text: the server ("host" or "host:port"),
// the folder (segments split at "/", empty ones dropped, so "/a/b/", "a/b" and "a/b/" are one
// folder) and the file name. Each segment is percent-encoded whole (only RFC 3986's
// unreserved characters stay), so "#", "?", "%" or "/" inside a name stay part of the name.
// User name and password never go into an address; they travel as libcurl options.
//
// Security: an FTP upload that sends a password requires TLS (AUTH TLS before USER and PASS,
// data channel encrypted too); without a password it stays plain. WebDAV is https only, over
// HTTP/1.1, Basic or Digest authentication, redirects never followed. Peers are verified
// against the system's certificate store; ZARVO_TEST_CA_FILE, when set, names the
// certificate authorities to trust instead (tests). Messages never hold the password.
//
// Threads: upload() runs on the calling thread and blocks it, calling `turn` about every
// 250 ms on that thread. Any number of uploads may run at once on different threads once
// globalInit() has run.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace platform::transfer {

// libcurl's process-wide set-up and tear-down: globalInit once before the first upload (at
// start-up, while one thread runs), globalCleanup at quit after every upload ended.
// False (with libcurl's reason) when libcurl could not be set up.
bool globalInit(QString *error = nullptr);
void globalCleanup();

// The folder segments of a path as the user typed it: split at "/", empty segments dropped.
QStringList folderSegments(const QString &path);

// "ftp://host[:port]/seg/.../name", or empty with a reason when the server is not a host
// name, IPv4 address or bracketed IPv6 address with an optional port, when any part holds a
// control character, or a segment is "." or "..". An empty name gives the folder's URL
// (ending in "/").
QString ftpUrl(const QString &server, const QStringList &folder, const QString &name, QString *error = nullptr);

// The WebDAV account's folder URL (https, no user, password, query or fragment) followed by
// the folder segments and the name; empty with a reason otherwise (an http:// account
// included), as for ftpUrl.
QString webDavUrl(const QString &accountUrl, const QStringList &folder, const QString &name,
                  QString *error = nullptr);

struct Upload {
    // A URL made by ftpUrl or webDavUrl; its scheme chooses the protocol.
    QString url;
    QString localPath;
    // Empty user: anonymous FTP, no authentication for WebDAV.
    QString user;
    QString password;
    // WebDAV's User-Agent; empty: libcurl's none.
    QString userAgent;
};

enum class Phase {
    Connecting, // resolving, connecting, TLS, logging in, changing folder, asking to store
    Sending     // the file's bytes are going out
};

struct Progress {
    Phase phase = Phase::Connecting;
    int64_t sent = 0; // bytes handed to the connection so far
    int64_t size = 0; // the file's size when the upload began
};

enum class Outcome {
    Done,    // the server confirmed the file: FTP's 226 (or 250), HTTP 200, 201 or 204
    Failed,  // anything else; `message` says why
    Stopped  // `turn` answered false; the transfer was aborted
};

struct Result {
    Outcome outcome = Outcome::Failed;
    // For Failed: the server's reply ("550 No such file or directory.", "HTTP/1.1 409
    // Conflict") or libcurl's reason; never the password.
    QString message;
    // The last reply code seen (FTP or HTTP); 0 when none came.
    long replyCode = 0;
};

// Called on the uploading thread about every 250 ms and once as the file's bytes begin;
// answer false to stop: the transfer is aborted at once and upload() answers Stopped.
using Turn = std::function<bool(const Progress &)>;

// Sends one local file to one URL. The file's size is taken before connecting; exactly that
// many bytes are sent, and a file that shrinks meanwhile fails the upload. An unreadable
// file, or a URL whose scheme is neither ftp nor https, fails before connecting.
Result upload(const Upload &request, const Turn &turn = {});

// The message for an FTP server that refused AUTH TLS when a password was to be sent.
QString noTlsMessage();

} // namespace platform::transfer
