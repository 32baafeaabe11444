#include "HelpDeskServer.h"

#include "ZarvoTest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

HelpDeskServer::~HelpDeskServer()
{
    if (!m_process)
        return;
    // Closing the channel gives the child an end of file on its standard input. If it is still
    // running 5 s later it is killed, and the second wait collects it before QProcess is
    // destroyed.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    qunsetenv("ZARVO_TEST_CA_FILE");
}

std::string HelpDeskServer::missingTools()
{
    return ZarvoTest::missingPrograms({QStringLiteral("/usr/bin/python3"), QStringLiteral("openssl"), QStringLiteral("zip")});
}

bool HelpDeskServer::start(QString *problem)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setReadChannel(QProcess::StandardOutput);
    const QString folder = ZarvoTest::makeTempDir(QStringLiteral("helpdesk"));
    m_process->start(QStringLiteral("/usr/bin/python3"),
                     {ZarvoTest::sourcePath(QStringLiteral("tests/VLCore/VLUtilities/helpdesk_service.py")),
                      QStringLiteral("--folder"), folder});
    if (!m_process->waitForStarted(10000)) {
        *problem = m_process->errorString();
        return false;
    }
    // Waits up to 60 s for the greeting, in steps of 1 s, but gives up early when the child has
    // already ended, so its error output is reported at once.
    QDeadlineTimer deadline(60000);
    while (!m_process->canReadLine() && !deadline.hasExpired())
        if (!m_process->waitForReadyRead(1000) && m_process->state() != QProcess::Running)
            break;
    const QJsonObject hello = QJsonDocument::fromJson(m_process->readLine()).object();
    // A timeout, an early exit and an unreadable line all end up as an empty object here.
    if (hello.isEmpty()) {
        *problem = QString::fromLocal8Bit(m_process->readAllStandardError());
        return false;
    }
    m_site = QUrl(hello.value(QStringLiteral("site")).toString());
    m_folder = hello.value(QStringLiteral("folder")).toString();
    qputenv("ZARVO_TEST_CA_FILE", QFile::encodeName(hello.value(QStringLiteral("ca")).toString()));
    return true;
}

QUrl HelpDeskServer::serviceURL() const
{
    // Only the path is replaced; the scheme, host and port stay those of the greeting, as the port
    // differs between runs.
    QUrl url = m_site;
    url.setPath(QStringLiteral("/support/helpdesk/helpspot_api.php"));
    return url;
}

QJsonObject HelpDeskServer::command(const QJsonObject &order)
{
    // Compact JSON holds no raw line break, so the appended newline marks the end of the order.
    m_process->write(QJsonDocument(order).toJson(QJsonDocument::Compact) + '\n');
    m_process->waitForBytesWritten(10000);
    QDeadlineTimer deadline(30000);
    while (!m_process->canReadLine() && !deadline.hasExpired())
        m_process->waitForReadyRead(1000);
    // One reply line is taken per order, which keeps replies paired with their orders; a reply
    // that never came gives an empty object.
    return QJsonDocument::fromJson(m_process->readLine()).object();
}

QJsonArray HelpDeskServer::requests()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("state")}}).value(QStringLiteral("requests")).toArray();
}

void HelpDeskServer::fail(const QString &action, const QString &mode)
{
    command({{QStringLiteral("cmd"), QStringLiteral("fail")}, {QStringLiteral("action"), action},
             {QStringLiteral("mode"), mode}});
}

// The data travels as base64 because JSON text cannot carry arbitrary bytes.
void HelpDeskServer::serveFile(const QUrl &url, const QByteArray &data)
{
    command({{QStringLiteral("cmd"), QStringLiteral("file")},
             {QStringLiteral("path"), url.path()},
             {QStringLiteral("data_b64"), QString::fromLatin1(data.toBase64())}});
}

QList<QJsonObject> HelpDeskServer::forms() const
{
    // The file is read afresh on each call; one that does not exist yet gives an empty list, and
    // the empty piece after the last newline is skipped.
    QList<QJsonObject> out;
    QFile file(m_folder + QStringLiteral("/forms.jsonl"));
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
    return out;
}

QList<QJsonObject> HelpDeskServer::forms(const QString &action) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &form : forms())
        if (form.value(QStringLiteral("action")).toString() == action)
            out.append(form);
    return out;
}

bool spinUntil(const std::function<bool()> &done, int watchdogMs)
{
    QDeadlineTimer deadline(watchdogMs);
    // The condition is tested before the deadline, so one that already holds succeeds without
    // running any events. The short sleep keeps the wait from using a whole core.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

HelpDeskServer *HelpDeskServerSuite::s_server = nullptr;

void HelpDeskServerSuite::SetUpTestSuite()
{
    if (!HelpDeskServer::missingTools().empty())
        return;
    s_server = new HelpDeskServer;
    QString problem;
    if (!s_server->start(&problem)) {
        // ADD_FAILURE does not return, so the failed server is still deleted and the tests find a
        // null pointer.
        ADD_FAILURE() << "the stand-in did not start: " << problem.toStdString();
        delete s_server;
        s_server = nullptr;
    }
}

void HelpDeskServerSuite::TearDownTestSuite()
{
    delete s_server;
    s_server = nullptr;
}
