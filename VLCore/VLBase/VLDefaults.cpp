/*
 * Keeps two maps behind one mutex, stored and registered, and answers reads from the first with
 * the second as fallback. A change is validated and normalized, then compared under the lock; if
 * it differs, markDirty() wakes or starts a writer job, which waits out the delay and calls
 * flush(). flush() copies stored under the lock and writes the copy without it, so getters and
 * setters do not wait for the disk. Notification and observers follow once the lock is released.
 * Destruction has a fixed order: stop the writer job, then flush once more on the calling thread.
 */
#include "VLDefaults.h"

#include "VLJobQueue.h"
#include "VLNotificationCenter.h"
#include "VLPaths.h"
#include "VLPropertyList.h"
#include "VLValue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantHash>
#include <QtDebug>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace {

// Changes made within this window go to disk in one write.
constexpr std::chrono::milliseconds kWriteDelay{300};
constexpr int kMaxCorruptCopies = 1000;

// Brings values to the types they have after a trip through the file, so a value reads
// the same before and after the store is reloaded.
QVariant normalized(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::UShort:
    case QMetaType::UChar: return QVariant(qint64(v.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 u = v.toULongLong();
        // Unsigned values become signed whenever they fit: quint64 5 turns into qint64 5, while
        // 9223372036854775808, one past the signed maximum, stays unsigned because the conversion
        // would make it negative.
        return u > quint64(std::numeric_limits<qint64>::max()) ? QVariant(u) : QVariant(qint64(u));
    }
    case QMetaType::Float: return QVariant(double(v.toFloat()));
    case QMetaType::QDateTime: return QVariant(v.toDateTime().toUTC());
    case QMetaType::QStringList:
    // A string list becomes a plain list of variants, so strictlyEqual() can compare it element by
    // element with a list that was loaded.
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &e : v.toList())
            out.append(normalized(e));
        return out;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash h = v.toHash();
        QVariantMap out;
        for (auto it = h.cbegin(); it != h.cend(); ++it)
            out.insert(it.key(), normalized(it.value()));
        return out;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        QVariantMap out;
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out.insert(it.key(), normalized(it.value()));
        return out;
    }
    default: return v;
    }
}

// QVariant's == calls 1 and 1.0 equal (and 1 and true); a change of type is a change.
bool strictlyEqual(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap ma = a.toMap();
        const QVariantMap mb = b.toMap();
        if (ma.size() != mb.size())
            return false;
        // Both maps iterate in key order, so equal maps line up pair by pair. The size check above
        // keeps ib from running past its end.
        for (auto ia = ma.cbegin(), ib = mb.cbegin(); ia != ma.cend(); ++ia, ++ib)
            if (ia.key() != ib.key() || !strictlyEqual(ia.value(), ib.value()))
                return false;
        return true;
    }
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList la = a.toList();
        const QVariantList lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (qsizetype i = 0; i < la.size(); ++i)
            if (!strictlyEqual(la.at(i), lb.at(i)))
                return false;
        return true;
    }
    if (a.typeId() == QMetaType::Double) {
        // Tells -0.0 from 0.0; a NaN equals itself here.
        const double x = a.toDouble();
        const double y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

} // namespace

struct VLDefaults::Impl {
    mutable std::mutex mutex;
    std::condition_variable wake;
    // Serializes file writes; taken before `mutex`, never after it.
    std::mutex writeMutex;

    QString path;
    bool loaded = false;
    // False when the file exists but could not be read or kept aside: writing would
    // destroy bytes we never saw.
    bool writable = true;
    QVariantMap stored;
    QVariantMap registered;
    bool dirty = false;
    bool lastWriteFailed = false;

    std::optional<VLJobToken> writer; // the writer job while it runs
    bool stopping = false;

    struct ObserverEntry {
        QString key;
        Observer observer;
    };
    std::map<int, ObserverEntry> observers;
    int nextToken = 1;

    void ensureLoaded(); // mutex held
    void load();         // mutex held
    void markDirty();    // mutex held
    void writerLoop(const VLJobToken &token);
    // Waits `delay` or until stopping (lock held, released while waiting).
    void waitUnlessStopping(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds delay,
                            const VLJobToken &token);
    bool flush(VLError *error);
    // Ends the writer job; `final` keeps it from being started again.
    void stopWriter(bool final);

    // Last: its thread ends before the members the writer uses go.
    VLJobQueue writerQueue{QStringLiteral("Defaults writer")};
};

void VLDefaults::Impl::ensureLoaded()
{
    // Runs one load attempt per store, or per reset: loaded is set first, so a failed read is not
    // tried again at the next access.
    if (!loaded) {
        loaded = true;
        load();
    }
}

void VLDefaults::Impl::load()
{
    stored.clear();
    writable = true;
    QFile file(path);
    // A missing file is the normal first run: stored stays empty and writable stays true, so the
    // first flush creates the file.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        writable = false;
        qWarning("VLDefaults: cannot read %s (%s); settings will not be saved this session.",
                 qPrintable(path), qPrintable(file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    const bool readOk = file.error() == QFileDevice::NoError;
    file.close();
    // A partly read file must not be parsed: a cut-off text would look damaged and be renamed,
    // though the bytes on disk may be fine.
    if (!readOk) {
        writable = false;
        qWarning("VLDefaults: cannot read %s; settings will not be saved this session.", qPrintable(path));
        return;
    }
    VLError error;
    const QVariant root = VLPropertyList::fromData(bytes, &error);
    if (root.typeId() == QMetaType::QVariantMap) {
        stored = root.toMap();
        return;
    }
    // Corrupt: keep the bytes under a new name, start empty.
    for (int n = 1; n <= kMaxCorruptCopies; ++n) {
        const QString aside = QStringLiteral("%1.corrupt-%2").arg(path).arg(n);
        if (QFile::exists(aside))
            continue;
        if (QFile::rename(path, aside)) {
            qWarning("VLDefaults: %s is damaged (%s); kept as %s, starting with empty settings.",
                     qPrintable(path),
                     qPrintable(error.isNull() ? QStringLiteral("not a dictionary") : error.failureReason()),
                     qPrintable(aside));
            return;
        }
    }
    writable = false;
    qWarning("VLDefaults: %s is damaged and could not be kept aside; settings will not be saved this session.",
             qPrintable(path));
}

void VLDefaults::Impl::markDirty()
{
    // dirty is set even when no job may start, since a later flush() depends on it. A cancelled
    // writer counts as none, because its loop ends without writing.
    dirty = true;
    // Refused once the process quits: the exit's synchronize writes what is left.
    if ((!writer || writer->isCancelled()) && !stopping)
        writer = writerQueue.submit([this](const VLJobToken &token) { writerLoop(token); });
    wake.notify_all();
}

void VLDefaults::Impl::waitUnlessStopping(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds delay,
                                          const VLJobToken &token)
{
    // Not std::condition_variable::wait_for: libstdc++ implements timed waits with
    // pthread_cond_clockwait, which ThreadSanitizer does not intercept, so it misses the
    // unlock inside the wait and reports races that are not there. pthread_cond_timedwait
    // on the same objects is seen. A clock jump only changes this short delay.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    // The deadline is absolute, and tv_nsec must stay below one second or the wait fails with
    // EINVAL. For a delay of 300 ms at tv_nsec 900000000 the sum is 1200000000, which carries into
    // one more second and 200000000 ns.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
    deadline.tv_sec += time_t(ns / 1000000000);
    deadline.tv_nsec += long(ns % 1000000000);
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    // markDirty() notifies the same condition, so a wakeup may just mean another change. The loop
    // then waits again for the same deadline, which keeps a steady stream of changes from
    // postponing the write.
    while (!stopping && !token.isCancelled()) {
        if (pthread_cond_timedwait(wake.native_handle(), lock.mutex()->native_handle(), &deadline) == ETIMEDOUT)
            return;
    }
}

void VLDefaults::Impl::writerLoop(const VLJobToken &token)
{
    // Registered before mutex is taken, because the callback locks it itself. Locking before the
    // notify closes the gap between a waiter's check of its condition and its going to sleep,
    // where a wakeup would be lost.
    token.onCancel([this] {
        std::lock_guard<std::mutex> lock(mutex);
        wake.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    const auto ending = [&] { return stopping || token.isCancelled(); };
    for (;;) {
        wake.wait(lock, [&] { return ending() || dirty; });
        if (ending())
            break;
        // Let a burst of changes finish before writing once.
        waitUnlessStopping(lock, kWriteDelay, token);
        // Leaves with dirty still set; writing the rest is up to whoever stopped the job, as the
        // destructor does.
        if (ending())
            break;
        // flush() locks writeMutex and then mutex, so mutex must be free here: holding it would
        // deadlock on a non-recursive mutex and reverse the lock order. After a failed write dirty
        // is false, so the loop sleeps until the next change instead of retrying at once.
        lock.unlock();
        flush(nullptr);
        lock.lock();
    }
    // Still under mutex, so markDirty() cannot see a job that has decided to stop but is still
    // listed as the writer. With writer empty, the first change after a non-final stop submits a
    // new job.
    if (writer && writer->state() == token.state())
        writer.reset();
}

bool VLDefaults::Impl::flush(VLError *error)
{
    // Held for the whole write, so an older snapshot cannot land on disk after a newer one. A
    // synchronize() that arrives during a background write waits here and then sees its outcome in
    // lastWriteFailed.
    std::lock_guard<std::mutex> writeLock(writeMutex);
    QVariantMap snapshot;
    QString target;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A failed write leaves dirty false but lastWriteFailed true, so the next call tries again
        // even without a new change.
        if (!dirty && !lastWriteFailed)
            return true;
        if (!writable) {
            dirty = false;
            return VLSetError(error, VLError::errorWithReason(
                                         VLPropertyList::WriteFailed, QStringLiteral("Saving the settings"),
                                         QStringLiteral("The settings file could not be read, so it is left untouched (%1).")
                                             .arg(path)));
        }
        snapshot = stored;
        target = path;
        // Cleared before the write, not after: a change made while the file is being written sets
        // it again and gets a write of its own.
        dirty = false;
    }
    VLError writeError;
    // The folder may not exist yet on a first run. The result is not checked, as a missing folder
    // makes the write below fail and report.
    QDir().mkpath(QFileInfo(target).absolutePath());
    const bool ok = VLPropertyList::writeToFile(snapshot, target, &writeError);
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastWriteFailed = !ok;
    }
    if (!ok) {
        qWarning("VLDefaults: %s", qPrintable(writeError.description()));
        return VLSetError(error, writeError);
    }
    return true;
}

void VLDefaults::Impl::stopWriter(bool final)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    // Waits without mutex, because writerLoop() needs it to wake up and return. The job does not
    // write pending changes on its way out.
    writerQueue.waitForIdle();
    std::lock_guard<std::mutex> lock(mutex);
    // With final false the flag drops again, so markDirty() may start another job; with true the
    // store accepts changes but leaves them for flush().
    stopping = final;
}

// ---- VLDefaults ----

VLDefaults &VLDefaults::standardUserDefaults()
{
    // Destroyed at exit, which writes what is still pending. Pending changes are also
    // written when the application object goes, while the program's folders surely exist.
    static VLDefaults store(VLPaths::defaultsFile());
    // A local static is initialized once, so the routine is registered a single time however often
    // the store is asked for. The lambda captures nothing because qAddPostRoutine takes a plain
    // function pointer.
    static const bool flushWithApplication = [] {
        qAddPostRoutine([] { VLDefaults::standardUserDefaults().synchronize(); });
        return true;
    }();
    (void)flushWithApplication;
    return store;
}

VLDefaults::VLDefaults(const QString &path) : d(std::make_unique<Impl>())
{
    d->path = path;
}

VLDefaults::~VLDefaults()
{
    // The job must be gone before the last flush, which then writes all remaining changes on this
    // thread while the members still exist.
    d->stopWriter(true);
    d->flush(nullptr);
}

QString VLDefaults::path() const
{
    // Locked because resetForTesting() can replace the path.
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->path;
}

void VLDefaults::registerDefaults(const QVariantMap &defaults)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Does not load the file or mark anything dirty, and tells no observers. Invalid values are
    // skipped, so they cannot erase an earlier registration.
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        if (!it.value().isValid())
            continue;
        d->registered.insert(it.key(), normalized(it.value()));
    }
}

QVariantMap VLDefaults::registeredDefaults() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->registered;
}

QVariant VLDefaults::objectForKey(const QString &key) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Even a getter may read the file here, on the calling thread and with mutex held.
    d->ensureLoaded();
    auto it = d->stored.constFind(key);
    if (it != d->stored.cend())
        return it.value();
    return d->registered.value(key);
}

bool VLDefaults::setObject(const QVariant &value, const QString &key)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return true;
    }
    VLError error;
    if (!VLPropertyList::validate(value, &error)) {
        qWarning("VLDefaults: not storing \"%s\": %s", qPrintable(key), qPrintable(error.failureReason()));
        return false;
    }
    const QVariant v = normalized(value);
    std::vector<Observer> toCall;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->ensureLoaded();
        auto it = d->stored.constFind(key);
        // Setting int 1 over a stored qint64 1 ends here, with no write and no observer calls;
        // setting 1.0 goes on, as the type differs. Only the stored layer is compared, so a value
        // equal to the registered one is still stored.
        if (it != d->stored.cend() && strictlyEqual(it.value(), v))
            return true;
        d->stored.insert(key, v);
        d->markDirty();
        // Copies the callbacks so they can run after the lock is released; calling them here would
        // deadlock as soon as one read the store. An observer removed in the meantime can
        // therefore still get this call.
        for (const auto &[token, entry] : d->observers)
            if (entry.key.isEmpty() || entry.key == key)
                toCall.push_back(entry.observer);
    }
    VLNotificationCenter::defaultCenter().post(QString::fromLatin1(DidChangeNotification), this,
                                               {{QStringLiteral("key"), key}});
    // Observers get the normalized value, so an int arrives as a qint64.
    for (const Observer &o : toCall)
        o(key, v);
    return true;
}

void VLDefaults::removeObjectForKey(const QString &key)
{
    std::vector<Observer> toCall;
    QVariant effective;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->ensureLoaded();
        // A key that is only registered has nothing to remove, so no write or notice follows.
        if (d->stored.remove(key) == 0)
            return;
        d->markDirty();
        // Observers hear what a read would now give: the registered value, or an invalid QVariant
        // if there is none.
        effective = d->registered.value(key);
        for (const auto &[token, entry] : d->observers)
            if (entry.key.isEmpty() || entry.key == key)
                toCall.push_back(entry.observer);
    }
    VLNotificationCenter::defaultCenter().post(QString::fromLatin1(DidChangeNotification), this,
                                               {{QStringLiteral("key"), key}});
    for (const Observer &o : toCall)
        o(key, effective);
}

bool VLDefaults::boolForKey(const QString &key) const
{
    return VLValue::toBool(objectForKey(key));
}

int64_t VLDefaults::integerForKey(const QString &key) const
{
    return VLValue::toInt64(objectForKey(key));
}

float VLDefaults::floatForKey(const QString &key) const
{
    return VLValue::toFloat(objectForKey(key));
}

double VLDefaults::doubleForKey(const QString &key) const
{
    return VLValue::toDouble(objectForKey(key));
}

QString VLDefaults::stringForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (VLValue::isString(v) || VLValue::isNumber(v))
        return VLValue::toString(v);
    return {};
}

QVariantList VLDefaults::arrayForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    // The type is checked after the lookup, so a stored value of another type gives an empty list,
    // not the registered list it hides.
    return VLValue::isArray(v) ? VLValue::toList(v) : QVariantList();
}

QVariantMap VLDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return VLValue::isDictionary(v) ? VLValue::toMap(v) : QVariantMap();
}

QByteArray VLDefaults::dataForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QByteArray ? VLValue::toData(v) : QByteArray();
}

void VLDefaults::setBool(bool value, const QString &key)
{
    setObject(QVariant(value), key);
}

void VLDefaults::setInteger(int64_t value, const QString &key)
{
    // int64_t is long on 64-bit Linux, for which QVariant has no constructor of its own; qint64 is
    // long long, which it takes directly.
    setObject(QVariant(qint64(value)), key);
}

void VLDefaults::setFloat(float value, const QString &key)
{
    setObject(QVariant(double(value)), key);
}

void VLDefaults::setDouble(double value, const QString &key)
{
    setObject(QVariant(value), key);
}

QVariantMap VLDefaults::dictionaryRepresentation() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->ensureLoaded();
    // Starts from the fallbacks and lets stored values replace them: registered {a: 1, b: 2} with
    // stored {b: 3} gives {a: 1, b: 3}.
    QVariantMap out = d->registered;
    for (auto it = d->stored.cbegin(); it != d->stored.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QVariantMap VLDefaults::persistentDomain() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->ensureLoaded();
    return d->stored;
}

bool VLDefaults::synchronize(VLError *error)
{
    // Writes on the calling thread and returns when the write is done.
    return d->flush(error);
}

int VLDefaults::addObserver(const QString &key, Observer observer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Tokens grow from 1 and are not reused, even after resetForTesting(), so a stale token cannot
    // remove someone else's observer. The map is ordered by token, so observers run in the order
    // they were added.
    const int token = d->nextToken++;
    d->observers.emplace(token, Impl::ObserverEntry{key, std::move(observer)});
    return token;
}

void VLDefaults::removeObserver(int token)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // An unknown token is ignored. This does not wait for a callback that is already running on
    // another thread.
    d->observers.erase(token);
}

void VLDefaults::resetForTesting(const QString &path)
{
    // Must come before the locks below, since the job needs both to finish. Taking writeMutex next
    // lets a flush on another thread complete before the path and the flags change under it.
    d->stopWriter(false);
    std::lock_guard<std::mutex> writeLock(d->writeMutex);
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!path.isEmpty())
        d->path = path;
    d->stored.clear();
    d->registered.clear();
    d->observers.clear();
    d->dirty = false;
    d->lastWriteFailed = false;
    d->loaded = false;
    d->writable = true;
}
