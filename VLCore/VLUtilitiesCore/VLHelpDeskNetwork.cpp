/*
 * Builds the help desk's addresses, requests and multipart forms, and judges the finished replies.
 * site() lets only an https address through; baseURL() and serviceURL() append their paths to it
 * and stay empty when it is empty. requestWithURL() packs fields and files into a form and takes
 * its request from request(), which sets the user agent, redirect policy and timeout. After a
 * reply has finished, replySucceeded() decides whether its body may be used. The timeout is the
 * one value kept between calls, in an atomic.
 */
#include "VLHelpDeskNetwork.h"

#include "VLApplicationLog.h"
#include "VLDefaults.h"
#include "VLUtilitiesCore.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <atomic>

#ifndef ZARVO_BUILD_VERSION
#define ZARVO_BUILD_VERSION "0"
#endif

namespace VLHelpDeskNetwork {

namespace {
std::atomic<int> g_timeoutMs{30000};
}

bool isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QUrl site()
{
    const QString text = VLDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(VLHelpDeskKey::kSite)).trimmed();
    if (text.isEmpty())
        return {};
    // StrictMode turns malformed text into an invalid URL instead of repairing it, so isHttps()
    // rejects it.
    QUrl url(text, QUrl::StrictMode);
    if (!isHttps(url)) {
        VL_LOG_WARNING("HelpDesk", nullptr, QStringLiteral("the help-desk site is not an https address; no service"));
        return {};
    }
    // No trailing slash, so the paths below join cleanly.
    QString path = url.path();
    // A path of "/desk//" becomes "/desk" and "/" becomes empty, so the suffix "/support" gives
    // "/desk/support" or "/support".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path);
    return url;
}

static QUrl below(const QString &suffix)
{
    QUrl url = site();
    if (url.isEmpty())
        return {};
    url.setPath(url.path() + suffix);
    return url;
}

QUrl baseURL() { return below(QStringLiteral("/support")); }
QUrl serviceURL() { return below(QStringLiteral("/support/helpdesk/helpspot_api.php")); }

QString userAgent()
{
    return QStringLiteral("Zarvo/%1 (Linux) ZarvoUpdate/1.0").arg(QLatin1String(ZARVO_BUILD_VERSION));
}

int transferTimeoutMs() { return g_timeoutMs.load(); }
void setTransferTimeoutMsForTesting(int ms) { g_timeoutMs.store(ms); }

QNetworkRequest request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs());
    const QByteArray caFile = qgetenv("ZARVO_TEST_CA_FILE");
    if (!caFile.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The certificates join the default authorities rather than replace them, and peer
        // verification stays on.
        ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(caFile)));
        request.setSslConfiguration(ssl);
    }
    return request;
}

bool replySucceeded(const QNetworkReply *reply, QString *problem)
{
    if (reply->error() != QNetworkReply::NoError) {
        if (problem)
            *problem = reply->errorString();
        return false;
    }
    // The reply's url() is the address after redirects, so this tests where the body really came
    // from.
    if (!isHttps(reply->url())) {
        if (problem)
            *problem = QStringLiteral("the reply did not come over https");
        return false;
    }
    // A missing status converts to 0 and fails the range test.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300) {
        if (problem)
            *problem = QStringLiteral("HTTP status %1").arg(status);
        return false;
    }
    return true;
}

static QString fieldText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        // Seventeen significant digits let a double survive the trip through text; 0.1 is sent as
        // 0.10000000000000001.
        return QString::number(value.toDouble(), 'g', 17);
    default:
        return value.toString();
    }
}

static QHttpPart formPart(const QString &name)
{
    QHttpPart part;
    // Quotes and line breaks in a name would break the header; ours are fixed keys.
    QString safe = name;
    safe.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(safe));
    return part;
}

MultipartRequest requestWithURL(const QUrl &url, const QVariantMap &form, const QMap<QString, QString> &fileFields)
{
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto it = form.cbegin(); it != form.cend(); ++it) {
        QHttpPart part = formPart(it.key());
        part.setBody(fieldText(it.value()).toUtf8());
        multipart->append(part);
    }
    for (auto it = fileFields.cbegin(); it != fileFields.cend(); ++it) {
        // The body device is read during the upload and is not owned by the part, so the file is
        // made a child of the multipart. Deleting the multipart also closes the files opened
        // before a failing one.
        auto *file = new QFile(it.value(), multipart);
        if (!file->open(QIODevice::ReadOnly)) {
            delete multipart;
            return {};
        }
        QHttpPart part = formPart(it.key());
        part.setBodyDevice(file);
        multipart->append(part);
    }
    return {request(url), multipart};
}

} // namespace VLHelpDeskNetwork
