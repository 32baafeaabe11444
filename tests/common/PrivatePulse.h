// A PulseAudio server of the caller's own: its config, socket and state in a folder the caller
// gives (as root it warns and runs). Clients reach it through PULSE_SERVER, set while it lives.
// `modules` are the config lines after the socket's: the sinks and the defaults.
#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

class PrivatePulse {
public:
    PrivatePulse(const QString &dir, const QString &modules)
    {
        QFile config(dir + QStringLiteral("/default.pa"));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n")
                         .arg(dir)
                         .toUtf8());
        config.write(modules.toUtf8());
        config.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "XDG_CONFIG_HOME"})
            env.insert(QString::fromLatin1(name), dir);
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--daemonize=no"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"), QStringLiteral("-F"),
                        config.fileName()});
        qputenv("PULSE_SERVER", QStringLiteral("unix:%1/native").arg(dir).toLocal8Bit());
        for (int i = 0; i < 100 && !answers(); ++i)
            QThread::msleep(100);
    }
    ~PrivatePulse()
    {
        qunsetenv("PULSE_SERVER");
        m_server.terminate();
        if (!m_server.waitForFinished(10000))
            m_server.kill();
        m_server.waitForFinished();
    }
    PrivatePulse(const PrivatePulse &) = delete;
    PrivatePulse &operator=(const PrivatePulse &) = delete;

    bool answers() const
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        return pactl.waitForFinished(60000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
    }
    QString log() { return QString::fromLocal8Bit(m_server.readAll()); }

private:
    QProcess m_server;
};
