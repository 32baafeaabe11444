// The help desk's network rules, shared by every request it makes: https only,
// certificates verified (never ignored), Qt's redirect policy that refuses a step down
// to http, a transfer timeout, and one user agent.
#pragma once

#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QHttpMultiPart;
class QNetworkReply;

namespace VLHelpDeskNetwork {

// The site of the "Help Desk Site" default when it is an https address; otherwise an
// empty URL (a non-empty, non-https value is logged once per call).
QUrl site();
// site() + "/support", the base of the feeds; empty without a site.
QUrl baseURL();
// The service's API script: site() + "/support/helpdesk/helpspot_api.php"; empty without.
QUrl serviceURL();
bool isHttps(const QUrl &url);

// "Zarvo/<build> (Linux) ZarvoUpdate/1.0".
QString userAgent();
// 30 s; tests shorten it.
int transferTimeoutMs();
void setTransferTimeoutMsForTesting(int ms);

// A GET or POST request with the rules above. Certificates: the system's, plus the CA
// file named by ZARVO_TEST_CA_FILE when set (the tests' stand-in server).
QNetworkRequest request(const QUrl &url);

// True when the finished reply succeeded over https all the way (a redirect included).
bool replySucceeded(const QNetworkReply *reply, QString *problem = nullptr);

// A POST form: one field per entry of `form`, named by its key, holding its value's text
// (numbers as decimal text, Booleans as 1 or 0); each entry of `fileFields` is a field
// whose value is streamed from the file at that path. The caller passes the multipart to
// QNetworkAccessManager::post and parents it to the reply. Answers null when a file cannot
// be opened.
struct MultipartRequest {
    QNetworkRequest request;
    QHttpMultiPart *form = nullptr;
};
MultipartRequest requestWithURL(const QUrl &url, const QVariantMap &form,
                                const QMap<QString, QString> &fileFields = {});

} // namespace VLHelpDeskNetwork
