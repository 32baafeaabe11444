// A private X server (Xvfb) for a probe program of these tests: start() answers the
// display it took (":N"), empty when it did not start; the server ends with the object.
#pragma once

#include <QProcess>
#include <QString>

class PrivateX {
public:
    QString start()
    {
        // Tests run in parallel: the server picks a free display and writes its number.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("320x240x24"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10000))
            return {};
        QByteArray out;
        while (!out.contains('\n') && m_server.waitForReadyRead(30000))
            out += m_server.readAllStandardOutput();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        return ok ? QStringLiteral(":%1").arg(number) : QString();
    }
    ~PrivateX()
    {
        m_server.terminate();
        m_server.waitForFinished(10000);
    }

private:
    QProcess m_server;
};
