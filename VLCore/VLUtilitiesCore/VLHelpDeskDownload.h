// One file fetched over https into a folder, with progress and cancel. The file is written
// through a QSaveFile: it appears under its name only once every byte has arrived, and a
// cancelled or failed download leaves nothing behind (an older file of that name stays).
//
// Threads: main only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

class VLHelpDeskDownload : public QObject {
    Q_OBJECT
public:
    explicit VLHelpDeskDownload(QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);
    ~VLHelpDeskDownload() override;

    // The user's download folder, made when missing; empty when there is none.
    static QString downloadDirectory();
    // The address's last path component when it is a plain file name (no folder part, not
    // "." or "..", no control characters); empty otherwise.
    static QString fileNameForURL(const QUrl &url);

    // Starts fetching `url` into `folder`; false with the reason when it cannot start (not
    // https, no plain name, a download already running, the file not writable).
    bool start(const QUrl &url, const QString &folder, QString *problem = nullptr);
    void cancel();
    bool isRunning() const { return !m_reply.isNull(); }
    QString destination() const { return m_destination; }
    // Received / expected, 0 to 1; negative while the length is unknown.
    double fraction() const;

signals:
    void progress(qint64 received, qint64 expected);
    // ok: the file is complete at destination(); otherwise nothing was left (`cancelled`
    // tells a cancel from a failure).
    void finished(bool ok, bool cancelled, const QString &problem);

private:
    void end(bool ok, bool cancelled, const QString &problem);

    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QString m_destination;
    qint64 m_received = 0, m_expected = -1;
    bool m_cancelled = false, m_writeFailed = false;
};
