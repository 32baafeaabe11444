/*
 * Builds upload addresses and sends one local file to an FTP or WebDAV server with libcurl,
 * blocking the calling thread until the transfer ends. globalInit() comes before the other libcurl
 * work and globalCleanup() after it. A caller turns typed folder text into segments with
 * folderSegments(), passes them to ftpUrl() or webDavUrl(), and hands the resulting address to
 * upload(). There a libcurl multi handle drives the transfer, and the callbacks share one Sending
 * object that holds the file, the byte counts and the server's last reply. Between rounds the loop
 * reports progress through the caller's Turn, which can stop the transfer, and the reply code then
 * decides the Result.
 */
#include "Transfer.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <chrono>
#include <curl/curl.h>
#include <memory>

namespace platform::transfer {

namespace {

using Clock = std::chrono::steady_clock;
// The usual gap between two calls of the caller's turn, and so also the longest single wait for
// network activity in upload().
constexpr auto kTurn = std::chrono::milliseconds(250);

// Returns false in every case, so a check can store its message and leave in one statement. A null
// error pointer just drops the message.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// Covers U+0000 to U+001F (tab and line breaks included), U+007F, and U+0080 to U+009F. U+00A0,
// the no-break space, is the first character above that range to pass.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            return true;
    }
    return false;
}

struct UrlDeleter {
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Reads one part as libcurl holds it, without decoding. A part that is absent and one that is
// empty both come back as an empty string, so callers test only for emptiness.
QString urlPart(CURLU *url, CURLUPart part)
{
    char *value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value)
        return {};
    const QString text = QString::fromUtf8(value);
    // The string was allocated by libcurl and must go back through curl_free(); the QString above
    // is already its own copy.
    curl_free(value);
    return text;
}

// "/seg/seg/name" (or ".../" without a name), each part percent-encoded whole.
bool encodedPath(const QStringList &folder, const QString &name, QString *path, QString *error)
{
    QStringList parts = folder;
    parts.append(name);
    QString out;
    // Folders {"a b", "", "c"} with the name "x.wav" give "/a%20b/c/x.wav": empty folders are
    // skipped. An empty name is not skipped, and adds the closing "/" of a folder address.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        const bool isName = i == parts.size() - 1;
        if (hasControlCharacter(part))
            return fail(error, QStringLiteral("The name \"%1\" holds a control character.").arg(part.toHtmlEscaped()));
        // Percent-encoding leaves dots as they are, so these two would act as steps within the
        // path instead of as names.
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return fail(error, QStringLiteral("\"%1\" cannot be a folder or file name on the server.").arg(part));
        if (!isName && part.isEmpty())
            continue;
        if (!isName && part.contains(QLatin1Char('/')))
            return fail(error, QStringLiteral("The folder name \"%1\" holds a \"/\".").arg(part));
        out += QLatin1Char('/');
        // The encoder turns the text into UTF-8 and escapes what is not unreserved ASCII, so the
        // Latin-1 conversion loses nothing.
        out += QString::fromLatin1(QUrl::toPercentEncoding(part));
    }
    *path = out;
    return true;
}

// "host", "host:port", "[v6]" or "[v6]:port"; an international name goes in its ASCII form.
bool splitServer(const QString &server, QString *host, QString *port, QString *error)
{
    // Group 1 is the host, with its brackets if it has them, and group 2 the port digits without
    // the colon. The pattern is anchored at both ends, so a user part, a path or a space makes the
    // match fail.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?(?:\.[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?)*\.?)(?::([0-9]{1,5}))?$)"));
    const QString refused = QStringLiteral("The server \"%1\" is not a host name with an optional port.");
    if (hasControlCharacter(server))
        return fail(error, QStringLiteral("The server name holds a control character."));
    QString ascii = server;
    const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
    // A bracketed IPv6 address is full of colons and has no ASCII form to compute, so it goes to
    // the pattern unchanged. Otherwise the text before the last colon is converted and the port
    // put back: "bücher.example:2121" becomes "xn--bcher-kva.example:2121".
    if (!server.startsWith(QLatin1Char('['))) {
        const QString name = colon >= 0 ? server.left(colon) : server;
        const QByteArray ace = QUrl::toAce(name);
        if (ace.isEmpty())
            return fail(error, refused.arg(server));
        ascii = QString::fromLatin1(ace) + (colon >= 0 ? server.mid(colon) : QString());
    }
    const QRegularExpressionMatch match = pattern.match(ascii);
    if (!match.hasMatch())
        return fail(error, refused.arg(server));
    const QString portText = match.captured(2);
    if (!portText.isEmpty()) {
        // The pattern allows five digits at most, so the number fits an int, but 0 and 65536 to
        // 99999 still have to be refused here. Writing the number back drops leading zeros: "0021"
        // becomes "21". Without a port, *port is left untouched, which ftpUrl() reads as "use the
        // default".
        const int value = portText.toInt();
        if (value < 1 || value > 65535)
            return fail(error, refused.arg(server));
        *port = QString::number(value);
    }
    *host = match.captured(1);
    return true;
}

// An empty result means failure, with the message already stored in error.
QString wholeUrl(CURLU *url, QString *error)
{
    const QString text = urlPart(url, CURLUPART_URL);
    if (text.isEmpty())
        fail(error, QStringLiteral("The address could not be made."));
    return text;
}

} // namespace

bool globalInit(QString *error)
{
    // libcurl counts these calls, so each successful one needs its own globalCleanup().
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
        return fail(error, QString::fromUtf8(curl_easy_strerror(code)));
    return true;
}

void globalCleanup()
{
    curl_global_cleanup();
}

// "/a//b/" gives {"a", "b"}: leading, doubled and closing slashes disappear. "." and ".." stay in
// the list, and encodedPath() refuses them later.
QStringList folderSegments(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString ftpUrl(const QString &server, const QStringList &folder, const QString &name, QString *error)
{
    QString host, port, path;
    if (!splitServer(server, &host, &port, error) || !encodedPath(folder, name, &path, error))
        return {};
    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_HOST, host.toLatin1().constData(), 0) != CURLUE_OK
        || (!port.isEmpty() && curl_url_set(url.get(), CURLUPART_PORT, port.toLatin1().constData(), 0) != CURLUE_OK)
        || curl_url_set(url.get(), CURLUPART_PATH, path.toLatin1().constData(), 0) != CURLUE_OK) {
        fail(error, QStringLiteral("The server \"%1\" is not a host name with an optional port.").arg(server));
        return {};
    }
    const QString made = wholeUrl(url.get(), error);
    // libcurl reads a numeric name such as "1" or "127.1" as an IPv4 address in short form;
    // the server must be the host the user wrote.
    UrlHandle back(curl_url());
    if (made.isEmpty() || !back || curl_url_set(back.get(), CURLUPART_URL, made.toLatin1().constData(), 0) != CURLUE_OK
        || urlPart(back.get(), CURLUPART_HOST).compare(host, Qt::CaseInsensitive) != 0) {
        fail(error, QStringLiteral("The server \"%1\" is not a host name with an optional port.").arg(server));
        return {};
    }
    return made;
}

QString webDavUrl(const QString &accountUrl, const QStringList &folder, const QString &name, QString *error)
{
    const QString refused = QStringLiteral("The online storage address must be an https:// address of a folder.");
    if (accountUrl.isEmpty() || hasControlCharacter(accountUrl)) {
        fail(error, refused);
        return {};
    }
    UrlHandle url(curl_url());
    // CURLU_URLENCODE lets the typed address hold characters such as spaces, which libcurl then
    // encodes. No default scheme is allowed for, so an address without one fails to parse.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, accountUrl.toUtf8().constData(), CURLU_URLENCODE) != CURLUE_OK
        || urlPart(url.get(), CURLUPART_SCHEME) != QLatin1String("https") || urlPart(url.get(), CURLUPART_HOST).isEmpty()) {
        fail(error, refused);
        return {};
    }
    // Credentials belong to libcurl's options, and a query or fragment would cut the file's
    // name off the path.
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
        if (!urlPart(url.get(), part).isEmpty()) {
            fail(error, QStringLiteral("The online storage address must not hold a user, password, query or fragment."));
            return {};
        }
    }
    // The path is read in its encoded form and set again without the encoding flag, so existing
    // escapes are not encoded twice. Its closing slashes go because encodedPath() starts with one;
    // a bare "/" becomes empty.
    QString base = urlPart(url.get(), CURLUPART_PATH);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString path;
    if (!encodedPath(folder, name, &path, error))
        return {};
    if (curl_url_set(url.get(), CURLUPART_PATH, (base + path).toLatin1().constData(), 0) != CURLUE_OK) {
        fail(error, refused);
        return {};
    }
    return wholeUrl(url.get(), error);
}

QString noTlsMessage()
{
    return QStringLiteral("The server does not offer TLS; the password was not sent.");
}

namespace {

// State shared by upload() and the callbacks, which get its address as their data pointer. size is
// fixed when the file is opened, while sent follows the file position and moves back when the body
// is sent again. started stays set after such a rewind.
struct Sending {
    QFile file;
    int64_t size = 0;
    int64_t sent = 0;
    bool started = false;
    bool shrank = false;
    QString readError;
    QString lastReply; // FTP: the last reply line; HTTP: the last status line
};

// Fills libcurl's buffer with the next bytes of the body; returning 0 ends the body. With a size
// of 100000 and a 65536-byte buffer, full reads give 65536, then 34464, then 0. Bytes added to the
// file after it was opened are not sent, because the count stops at the announced size.
size_t readBody(char *buffer, size_t size, size_t count, void *data)
{
    auto *s = static_cast<Sending *>(data);
    s->started = true;
    const int64_t left = s->size - s->sent;
    if (left <= 0)
        return 0;
    const int64_t want = std::min<int64_t>(left, int64_t(size * count));
    const qint64 got = s->file.read(buffer, want);
    if (got < 0) {
        s->readError = s->file.errorString();
        return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
        // Sending fewer bytes than announced would leave a cut file that the server may
        // still confirm.
        s->shrank = true;
        return CURL_READFUNC_ABORT;
    }
    s->sent += got;
    return size_t(got);
}

// Digest and Basic-or-Digest negotiation send the body again after a 401.
int seekBody(void *data, curl_off_t offset, int origin)
{
    auto *s = static_cast<Sending *>(data);
    // Only positions counted from the start and within the announced size are accepted. sent has
    // to move together with the file, or readBody() would work out the wrong remainder.
    if (origin != SEEK_SET || offset < 0 || offset > s->size || !s->file.seek(offset))
        return CURL_SEEKFUNC_CANTSEEK;
    s->sent = offset;
    return CURL_SEEKFUNC_OK;
}

// Runs once for each header or reply line and keeps the latest that looks like a status. After a
// 401 and a repeated request, lastReply therefore holds the second answer, while lines such as
// "Date: ..." match neither test.
size_t readHeader(char *buffer, size_t size, size_t count, void *data)
{
    auto *s = static_cast<Sending *>(data);
    const size_t bytes = size * count;
    const QString line = QString::fromUtf8(buffer, qsizetype(bytes)).trimmed();
    if (line.startsWith(QLatin1String("HTTP/")) || (line.size() >= 3 && line[0].isDigit() && line[1].isDigit() && line[2].isDigit()))
        s->lastReply = line;
    // Any other count would make libcurl end the transfer with a write error.
    return bytes;
}

// The reply's body is not ours to show: the status line says what happened.
size_t discardBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};

QString scrubbed(QString message, const QString &password)
{
    // An empty search text would match at every position and fill the message with asterisks.
    if (!password.isEmpty())
        message.replace(password, QStringLiteral("********"));
    return message;
}

Result failed(const QString &message, long replyCode = 0)
{
    Result result;
    result.outcome = Outcome::Failed;
    result.message = message;
    result.replyCode = replyCode;
    return result;
}

} // namespace

// Returns Done only for a reply that confirms the stored file, Stopped when turn returns false,
// and Failed with a message otherwise. An empty turn is allowed and means no progress reports and
// no way to stop.
Result upload(const Upload &request, const Turn &turn)
{
    const bool ftp = request.url.startsWith(QLatin1String("ftp://"));
    const bool https = request.url.startsWith(QLatin1String("https://"));
    if ((!ftp && !https) || hasControlCharacter(request.url))
        return failed(QStringLiteral("Only ftp:// and https:// addresses can receive files."));

    // Declared before both libcurl handles, so it is destroyed after them and the callbacks' data
    // pointer stays valid while they are cleaned up.
    Sending s;
    const QFileInfo info(request.localPath);
    if (!info.isFile())
        return failed(QStringLiteral("\"%1\" is not a file that can be read.").arg(request.localPath));
    s.file.setFileName(request.localPath);
    if (!s.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failed(QStringLiteral("\"%1\" could not be read: %2").arg(request.localPath, s.file.errorString()));
    s.size = s.file.size();

    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    // Declared after the multi handle: it is removed from it and cleaned up first.
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!multi || !easy)
        return failed(QStringLiteral("The connection could not be set up."));
    CURL *e = easy.get();
    char curlError[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toLatin1();
    const QByteArray user = request.user.toUtf8();
    const QByteArray password = request.password.toUtf8();
    const QByteArray agent = request.userAgent.toUtf8();
    const QByteArray caFile = qgetenv("ZARVO_TEST_CA_FILE");

    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    // The size is announced up front, so readBody() must deliver exactly this many bytes or abort.
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(s.size));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(e, CURLOPT_READDATA, &s);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, seekBody);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &s);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, caFile.constData());
    if (ftp) {
        // Limits the handle to the one protocol chosen from the address.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
        // No user: libcurl logs in as "anonymous", and nothing secret crosses the wire.
        if (!request.user.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_USERNAME, user.constData());
            // TLS is demanded only when there is a password to send. CURLUSESSL_ALL then makes the
            // login fail with CURLE_USE_SSL_FAILED if the server offers no TLS, which becomes
            // noTlsMessage() below.
            if (!request.password.isEmpty()) {
                curl_easy_setopt(e, CURLOPT_PASSWORD, password.constData());
                // AUTH TLS first (libcurl would try AUTH SSL first), and the data channel
                // encrypted as well.
                curl_easy_setopt(e, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
                curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
            }
        }
    } else {
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
        // Debian 12's libcurl loses the status when an HTTP/2 server answers an upload early.
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        // A redirect is thus a final answer: its 3xx code is not among the confirming ones, and
        // its status line becomes the message.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        if (!request.user.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(e, CURLOPT_PASSWORD, password.constData());
            // With two methods allowed, libcurl may first have to learn from a 401 which one the
            // server takes; seekBody() makes the second sending possible.
            curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        }
        if (!agent.isEmpty())
            curl_easy_setopt(e, CURLOPT_USERAGENT, agent.constData());
    }

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
        return failed(QStringLiteral("The connection could not be set up."));

    bool finished = false;
    bool stopped = false;
    CURLcode code = CURLE_OK;
    Clock::time_point lastTurn = Clock::now();
    bool announcedSending = false;
    while (!finished) {
        int running = 0;
        // Does whatever work is possible now without waiting; the callbacks run inside this call,
        // on this thread. The end of the transfer is reported only through the message queue read
        // next.
        curl_multi_perform(multi.get(), &running);
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                code = message->data.result;
            }
        }
        if (finished)
            break;
        const Clock::time_point now = Clock::now();
        // Reports the change from connecting to sending at once instead of up to 250 ms later.
        // announcedSending makes this early call happen only one time.
        const bool startedSending = s.started && !announcedSending;
        if (turn && (now - lastTurn >= kTurn || startedSending)) {
            lastTurn = now;
            announcedSending = s.started;
            if (!turn(Progress{s.started ? Phase::Sending : Phase::Connecting, s.sent, s.size})) {
                stopped = true;
                break;
            }
        }
        // Waits for the rest of the turn: 90 ms after the last one, at most 160 ms. Network
        // activity ends the wait sooner. The lower bound of 1 keeps the timeout positive once the
        // turn is already due.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kTurn - (Clock::now() - lastTurn));
        curl_multi_poll(multi.get(), nullptr, 0, int(std::max<int64_t>(1, left.count())), nullptr);
    }
    long replyCode = 0;
    // Read while the easy handle still exists; it stays 0 if no reply arrived.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &replyCode);
    // Removing an unfinished transfer aborts it and closes its connection.
    curl_multi_remove_handle(multi.get(), e);

    if (stopped) {
        Result result;
        result.outcome = Outcome::Stopped;
        result.replyCode = replyCode;
        return result;
    }
    // CURLE_OK alone is not enough: libcurl also returns it for an HTTP 403, since a completed
    // exchange counts as success. The reply code has to say that the file was stored.
    const bool confirmed = ftp ? (replyCode == 226 || replyCode == 250)
                               : (replyCode == 200 || replyCode == 201 || replyCode == 204);
    if (code == CURLE_OK && confirmed && !s.shrank) {
        Result result;
        result.outcome = Outcome::Done;
        result.replyCode = replyCode;
        return result;
    }
    // The most specific reason comes first. When readBody() aborts, libcurl itself knows only that
    // a callback stopped it, so the file's own trouble is checked before the server's reply and
    // libcurl's texts.
    QString message;
    if (ftp && code == CURLE_USE_SSL_FAILED)
        message = noTlsMessage();
    else if (s.shrank)
        message = QStringLiteral("\"%1\" became shorter while it was sent.").arg(request.localPath);
    else if (!s.readError.isEmpty())
        message = QStringLiteral("\"%1\" could not be read: %2").arg(request.localPath, s.readError);
    else if (https ? replyCode >= 300 : (s.lastReply.startsWith(QLatin1Char('4')) || s.lastReply.startsWith(QLatin1Char('5'))))
        message = s.lastReply; // the server's refusal: a final status line, or FTP's 4xx/5xx reply
    else if (curlError[0])
        message = QString::fromUtf8(curlError);
    else
        message = QString::fromUtf8(curl_easy_strerror(code));
    // The message may be a line written by the server, which could repeat the password.
    return failed(scrubbed(message, request.password), replyCode);
}

} // namespace platform::transfer
