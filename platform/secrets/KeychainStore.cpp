#include "KeychainStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace platform::secrets {

namespace {

constexpr int kWaitMs = 60 * 1000;

// What a finished job said. Shared with the job's signal: a job that outlives the wait
// (deleted by itself once it ends) still has somewhere to write.
struct Finished {
    bool done = false;
    QKeychain::Error error = QKeychain::NoError;
    QString message;
    QString password;
};

Answer failure(QKeychain::Error error, const QString &message)
{
    switch (error) {
    case QKeychain::NoError:
        return {Status::Found, {}, {}};
    case QKeychain::EntryNotFound:
        return {Status::Absent, {}, {}};
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return {Status::NoStore, {}, noStoreMessage()};
    default:
        return {Status::Error, {}, message.isEmpty() ? QStringLiteral("The password store failed.") : message};
    }
}

// Runs the job (which deletes itself when it ends) and waits for it.
std::shared_ptr<Finished> runJob(QKeychain::Job *job, const QString &name)
{
    auto finished = std::make_shared<Finished>();
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(name);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [finished, &loop](QKeychain::Job *j) {
        finished->done = true;
        finished->error = j->error();
        finished->message = j->errorString();
        if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(j))
            finished->password = reader->textData();
        loop.quit();
    });
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished->done)
        loop.exec();
    return finished;
}

// Whether a secret service answers on the session bus or can be started there. Asked
// first: libsecret would try to start a bus for an X display where there is none, and
// reports a bus without the service only as an error text. A connection of its own, not
// QDBusConnection::sessionBus(), which keeps the first address it ever saw.
bool hasSecretService()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return false;
    const QString name = QStringLiteral("zarvo-secrets-probe");
    bool found = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (QDBusConnectionInterface *daemon = bus.isConnected() ? bus.interface() : nullptr) {
            // The freedesktop service (gnome-keyring, KeePassXC, recent KWallet), or KWallet's own.
            const QStringList services{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd5"),
                                       QStringLiteral("org.kde.kwalletd6")};
            const QStringList activatable = daemon->activatableServiceNames().value();
            for (const QString &service : services)
                found = found || daemon->isServiceRegistered(service).value() || activatable.contains(service);
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return found;
}

Answer answerOf(const Finished &f)
{
    if (!f.done)
        return {Status::Error, {}, QStringLiteral("The password store did not answer.")};
    Answer answer = failure(f.error, f.message);
    if (answer.status == Status::Found)
        answer.password = f.password;
    return answer;
}

} // namespace

Answer KeychainStore::readEntry(const QString &name)
{
    if (!hasSecretService())
        return {Status::NoStore, {}, noStoreMessage()};
    const auto f = runJob(new QKeychain::ReadPasswordJob(serviceName()), name);
    return answerOf(*f);
}

Answer KeychainStore::writeEntry(const QString &name, const QString &password)
{
    if (!hasSecretService())
        return {Status::NoStore, {}, noStoreMessage()};
    auto *job = new QKeychain::WritePasswordJob(serviceName());
    job->setTextData(password);
    const auto f = runJob(job, name);
    Answer answer = answerOf(*f);
    return answer;
}

Answer KeychainStore::removeEntry(const QString &name)
{
    if (!hasSecretService())
        return {Status::NoStore, {}, noStoreMessage()};
    const auto f = runJob(new QKeychain::DeletePasswordJob(serviceName()), name);
    Answer answer = answerOf(*f);
    // Nothing there to remove is what was asked.
    if (answer.status == Status::Found)
        answer.status = Status::Absent;
    return answer;
}

} // namespace platform::secrets
