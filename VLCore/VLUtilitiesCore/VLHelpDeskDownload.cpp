/*
 * Streams one https reply into a QSaveFile and reports the outcome in one finished signal. start()
 * makes its checks, opens the file and connects the reply; readyRead then appends blocks, and the
 * finished handler writes the remainder, compares lengths and commits. A cancel or a failed write
 * sets its flag and aborts the reply, and the finished handler reads the flags to tell these
 * endings apart. A started download ends in end(), which clears the state for the next start(),
 * unless the object is destroyed first.
 */
#include "VLHelpDeskDownload.h"

#include "VLApplicationLog.h"
#include "VLHelpDeskNetwork.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QStandardPaths>

VLHelpDeskDownload::VLHelpDeskDownload(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_network(network ? network : new QNetworkAccessManager(this))
{
}

VLHelpDeskDownload::~VLHelpDeskDownload()
{
    // Disconnected first, because abort() emits finished, and the handler would call end() on an
    // object being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    // An uncommitted QSaveFile removes its temporary file.
}

QString VLHelpDeskDownload::downloadDirectory()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    return folder;
}

QString VLHelpDeskDownload::fileNameForURL(const QUrl &url)
{
    // The last segment as the address spells it: an encoded "/" in it is no file name.
    const QString segment = url.path(QUrl::FullyEncoded).section(QLatin1Char('/'), -1);
    // Decoding comes after the split, so "a%2Fb.pdf" stays one segment, becomes "a/b.pdf" here and
    // is refused by the loop below, while "My%20File.pdf" gives "My File.pdf". A path ending in
    // "/" has an empty last segment and is refused too.
    const QString name = QUrl::fromPercentEncoding(segment.toUtf8());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.startsWith(QLatin1Char('.')))
        return {};
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control || c.isNull())
            return {};
    return name;
}

bool VLHelpDeskDownload::start(const QUrl &url, const QString &folder, QString *problem)
{
    const auto refuse = [problem](const QString &text) {
        if (problem)
            *problem = text;
        return false;
    };
    if (m_reply)
        return refuse(QStringLiteral("a download is running"));
    if (!VLHelpDeskNetwork::isHttps(url))
        return refuse(QStringLiteral("not an https address"));
    const QString name = fileNameForURL(url);
    if (name.isEmpty())
        return refuse(QStringLiteral("the address names no file"));
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return refuse(QStringLiteral("there is no download folder"));
    m_destination = QDir(folder).filePath(name);
    m_file = std::make_unique<QSaveFile>(m_destination);
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString reason = m_file->errorString();
        m_file.reset();
        return refuse(reason);
    }
    m_received = 0;
    m_expected = -1;
    m_cancelled = m_writeFailed = false;
    // The counters and flags are reset before the request, since the handlers read them.
    m_reply = m_network->get(VLHelpDeskNetwork::request(url));
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        // A reply without an HTTP status reads as 0 and so fails the range check. The address
        // tested is the reply's own, which after followed redirects is the final one.
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A redirect's or an error page's body is not the file.
        if (status < 200 || status >= 300 || !VLHelpDeskNetwork::isHttps(m_reply->url()))
            return;
        const QByteArray block = m_reply->readAll();
        if (m_file->write(block) != block.size()) {
            // abort() runs the finished handler before it returns, so end() has already dropped
            // m_file and m_reply; nothing after it may touch them.
            m_writeFailed = true;
            m_reply->abort();
            return;
        }
        m_received += block.size();
        // The length as the reply announced it, 0 or less when it did not.
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        m_expected = length > 0 ? length : -1;
        emit progress(m_received, m_expected);
    });
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        QString reason;
        // The flags come before the reply's own error, because an aborted reply has failed as well
        // and would hide the real cause.
        if (m_cancelled)
            return end(false, true, QStringLiteral("cancelled"));
        if (m_writeFailed)
            return end(false, false, m_file->errorString());
        if (!VLHelpDeskNetwork::replySucceeded(m_reply, &reason))
            return end(false, false, reason);
        const QByteArray rest = m_reply->readAll();
        if (m_file->write(rest) != rest.size())
            return end(false, false, m_file->errorString());
        m_received += rest.size();
        // With 1000 bytes announced and 900 received this is a failure; an unknown length (-1)
        // skips the test.
        if (m_expected >= 0 && m_received != m_expected)
            return end(false, false, QStringLiteral("the download ended early"));
        if (!m_file->commit())
            return end(false, false, m_file->errorString());
        end(true, false, QString());
    });
    return true;
}

void VLHelpDeskDownload::cancel()
{
    if (!m_reply)
        return;
    // Set before abort(), whose finished handler reads it and ends the download.
    m_cancelled = true;
    m_reply->abort();
}

double VLHelpDeskDownload::fraction() const
{
    if (m_expected <= 0)
        return -1.0;
    return std::clamp(double(m_received) / double(m_expected), 0.0, 1.0);
}

void VLHelpDeskDownload::end(bool ok, bool cancelled, const QString &problem)
{
    if (!ok) {
        if (m_file)
            m_file->cancelWriting();
        VL_LOG_INFO("HelpDesk", nullptr, QStringLiteral("download failed: %1").arg(problem));
    }
    m_file.reset();
    // Deleted later, since end() runs inside the reply's own signal.
    if (m_reply)
        m_reply->deleteLater();
    m_reply.clear();
    // Emitted last, with the file and reply already released, so a slot may call start() again.
    emit finished(ok, cancelled, problem);
}
