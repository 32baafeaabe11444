// A separate process on a private bus that stands in for the file manager or logind, and
// records every call it gets as one JSON line in a file. A separate process, because QtDBus
// delivers a call to a name its own connection owns without going through the bus.
//
//   DesktopBusPeer ADDRESS ROLE RECORD
//
// ROLE: "filemanager" answers ShowItems; "silent-filemanager" records it and never answers;
// "login1" answers Inhibit with the write end of a pipe and records "release" when every
// copy of that end is closed; "slow-login1" does the same, answering only after
// kSlowAnswerMs, as a busy logind may. "notifications" is a notification server that
// reads markup in bodies, "plain-notifications" one that does not, "silent-notifications"
// one that records calls and never answers. Prints "ready" once the name is owned.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// Longer than any wait for the file manager (Desktop::Options::busTimeout).
constexpr int kSlowAnswerMs = 1800;

class Recorder {
public:
    explicit Recorder(const QString &path) : m_file(path) { m_file.open(QIODevice::Append | QIODevice::WriteOnly); }
    void record(const QString &event, const QStringList &args)
    {
        QJsonObject o{{QStringLiteral("event"), event}, {QStringLiteral("args"), QJsonArray::fromStringList(args)}};
        m_file.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
        m_file.flush();
    }

private:
    QFile m_file;
};

QStringList argumentTexts(const QDBusMessage &m)
{
    QStringList out;
    for (const QVariant &v : m.arguments()) {
        if (v.canConvert<QStringList>() && v.userType() == QMetaType::QStringList)
            out << QStringLiteral("[") + v.toStringList().join(QStringLiteral("\n")) + QStringLiteral("]");
        else
            out << v.toString();
    }
    return out;
}

class Peer : public QDBusVirtualObject {
public:
    Peer(QString role, Recorder *recorder) : m_role(std::move(role)), m_recorder(recorder) {}

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        m_recorder->record(message.member(), argumentTexts(message));
        if (m_role.startsWith(QLatin1String("silent-")))
            return true;
        if (m_role.endsWith(QLatin1String("notifications"))) {
            if (message.member() == QLatin1String("GetCapabilities")) {
                QStringList caps{QStringLiteral("body")};
                if (m_role == QLatin1String("notifications"))
                    caps << QStringLiteral("body-markup");
                connection.send(message.createReply(QVariant(caps)));
            } else {
                connection.send(message.createReply(QVariant(quint32(1))));
            }
            return true;
        }
        if (m_role.endsWith(QLatin1String("login1")) && message.member() == QLatin1String("Inhibit")) {
            if (m_role == QLatin1String("slow-login1"))
                QTimer::singleShot(kSlowAnswerMs, this, [this, message, connection] { inhibit(message, connection); });
            else
                inhibit(message, connection);
            return true;
        }
        connection.send(message.createReply());
        return true;
    }

private:
    void inhibit(const QDBusMessage &message, const QDBusConnection &connection)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]);
        auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        QObject::connect(notifier, &QSocketNotifier::activated, this, [this, notifier, fd = ends[0]] {
            char byte;
            if (::read(fd, &byte, 1) > 0)
                return;
            notifier->setEnabled(false);
            ::close(fd);
            m_recorder->record(QStringLiteral("release"), {});
        });
    }

    QString m_role;
    Recorder *m_recorder;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QString address = QString::fromLocal8Bit(argv[1]);
    const QString role = QString::fromLocal8Bit(argv[2]);
    Recorder recorder(QString::fromLocal8Bit(argv[3]));
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("peer"));
    if (!bus.isConnected())
        return 3;
    QString service = QStringLiteral("org.freedesktop.FileManager1");
    QString path = QStringLiteral("/org/freedesktop/FileManager1");
    if (role.endsWith(QLatin1String("login1"))) {
        service = QStringLiteral("org.freedesktop.login1");
        path = QStringLiteral("/org/freedesktop/login1");
    } else if (role.endsWith(QLatin1String("notifications"))) {
        service = QStringLiteral("org.freedesktop.Notifications");
        path = QStringLiteral("/org/freedesktop/Notifications");
    }
    Peer peer(role, &recorder);
    if (!bus.registerVirtualObject(path, &peer) || !bus.registerService(service))
        return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
