#include "KeychainStore.h"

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
std::shared_ptr<Finished> runJob(QKeychain::Job *job, const Key &key)
{
    auto finished = std::make_shared<Finished>();
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(accountName(key));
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

// Without a session bus libsecret would try to start one for an X display; no bus is no
// secret service.
bool hasSessionBus()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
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

Answer KeychainStore::read(const Key &key)
{
    if (!hasSessionBus())
        return {Status::NoStore, {}, noStoreMessage()};
    const auto f = runJob(new QKeychain::ReadPasswordJob(serviceName()), key);
    return answerOf(*f);
}

Answer KeychainStore::write(const Key &key, const QString &password)
{
    if (password.isEmpty())
        return remove(key);
    if (!hasSessionBus())
        return {Status::NoStore, {}, noStoreMessage()};
    auto *job = new QKeychain::WritePasswordJob(serviceName());
    job->setTextData(password);
    const auto f = runJob(job, key);
    Answer answer = answerOf(*f);
    return answer;
}

Answer KeychainStore::remove(const Key &key)
{
    if (!hasSessionBus())
        return {Status::NoStore, {}, noStoreMessage()};
    const auto f = runJob(new QKeychain::DeletePasswordJob(serviceName()), key);
    Answer answer = answerOf(*f);
    // Nothing there to remove is what was asked.
    if (answer.status == Status::Found)
        answer.status = Status::Absent;
    return answer;
}

} // namespace platform::secrets
