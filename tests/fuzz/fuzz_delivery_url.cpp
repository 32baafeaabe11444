// Feeds arbitrary server, folder and name bytes (split at the first two NUL bytes) to the
// upload addresses. Each answer is a URL or a refusal; a URL must parse back through
// libcurl to the same host and port and to exactly the folder segments and name given,
// with no control character anywhere: nothing in a part can move the file elsewhere or
// reach the FTP command line.
#include "transfer/Transfer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <curl/curl.h>

namespace {

QString part(CURLU *url, CURLUPart which)
{
    char *value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK)
        return {};
    const QString text = QString::fromUtf8(value);
    curl_free(value);
    return text;
}

void check(const QString &made, const QString &host, const QString &port, QStringList segments)
{
    if (made.isEmpty())
        return;
    for (const QChar c : made) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            std::abort();
    }
    CURLU *url = curl_url();
    if (curl_url_set(url, CURLUPART_URL, made.toLatin1().constData(), 0) != CURLUE_OK)
        std::abort();
    if (part(url, CURLUPART_HOST).compare(host, Qt::CaseInsensitive) != 0 || part(url, CURLUPART_PORT) != port)
        std::abort();
    QStringList decoded;
    const QStringList encoded = part(url, CURLUPART_PATH).split(QLatin1Char('/')).mid(1);
    for (const QString &segment : encoded)
        decoded.append(QString::fromUtf8(QByteArray::fromPercentEncoding(segment.toLatin1())));
    if (decoded != segments)
        std::abort();
    curl_url_cleanup(url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace platform::transfer;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> fields = bytes.split('\0');
    const QString server = QString::fromUtf8(fields.value(0));
    const QString folderText = QString::fromUtf8(fields.value(1));
    const QString name = QString::fromUtf8(fields.value(2));
    const QStringList folder = folderSegments(folderText);
    QStringList expected = folder;
    expected.append(name);

    const QString ftp = ftpUrl(server, folder, name);
    if (!ftp.isEmpty()) {
        // The host as it went in (an international name in its ASCII form), the port as digits.
        const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
        const bool hasPort = colon >= 0 && !server.endsWith(QLatin1Char(']'));
        const QString host = hasPort ? server.left(colon) : server;
        const QString port = hasPort ? QString::number(server.mid(colon + 1).toInt()) : QString();
        const QString asciiHost = host.startsWith(QLatin1Char('[')) ? host : QString::fromLatin1(QUrl::toAce(host));
        check(ftp, asciiHost, port, expected);
    }
    const QString dav = webDavUrl(QStringLiteral("https://dav.example/files"), folder, name);
    if (!dav.isEmpty())
        check(dav, QStringLiteral("dav.example"), QString(), QStringList{QStringLiteral("files")} + expected);
    return 0;
}
