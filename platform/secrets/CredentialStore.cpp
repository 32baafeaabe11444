/*
 * Turns a key into an entry name and runs each read, write or removal through the store's three
 * virtual entry calls, so escaping and the move from legacy names stay in the base class and a
 * backend handles plain names only. The process-wide store sits behind one mutex, while the
 * in-memory store guards its own map and counter with another.
 */
#include "CredentialStore.h"

namespace platform::secrets {

namespace {
std::mutex g_storeLock;
std::shared_ptr<CredentialStore> g_store; // g_storeLock
} // namespace

namespace {
QString prefixOf(Kind kind)
{
    return kind == Kind::Ftp ? QStringLiteral("ftp:") : QStringLiteral("webdav:");
}
} // namespace

QString accountName(const Key &key)
{
    QString user = key.user;
    // "%" must be escaped first: "a%@b" becomes "a%25@b", then "a%25%40b". In the other order the
    // "%" of "%40" would be escaped again.
    user.replace(QLatin1Char('%'), QStringLiteral("%25")).replace(QLatin1Char('@'), QStringLiteral("%40"));
    return prefixOf(key.kind) + user + QLatin1Char('@') + key.server;
}

QString legacyAccountName(const Key &key)
{
    return prefixOf(key.kind) + key.user + QLatin1Char('@') + key.server;
}

Answer CredentialStore::read(const Key &key)
{
    const QString name = accountName(key);
    const Answer answer = readEntry(name);
    const QString legacy = legacyAccountName(key);
    // Only Absent leads to the legacy lookup; NoStore and Error go straight back. A user name
    // without "%" or "@" has one name for both, so a second read is pointless.
    if (answer.status != Status::Absent || legacy == name)
        return answer;
    const Answer old = readEntry(legacy);
    if (old.status == Status::Absent)
        return answer;
    // Moved once; should the write fail, the old entry stays to be found again.
    if (old.status == Status::Found && writeEntry(name, old.password).status == Status::Found)
        removeEntry(legacy);
    return old;
}

Answer CredentialStore::write(const Key &key, const QString &password)
{
    if (password.isEmpty())
        return remove(key);
    const Answer answer = writeEntry(accountName(key), password);
    // An old entry would come back by the move in read() once this one is removed.
    if (answer.status == Status::Found && legacyAccountName(key) != accountName(key))
        removeEntry(legacyAccountName(key));
    return answer;
}

Answer CredentialStore::remove(const Key &key)
{
    const Answer answer = removeEntry(accountName(key));
    // The legacy entry is tried only after the first removal succeeded, and its answer is
    // returned, so Absent means both names are gone.
    if (answer.status == Status::Absent && legacyAccountName(key) != accountName(key))
        return removeEntry(legacyAccountName(key));
    return answer;
}

QString noStoreMessage()
{
    return QStringLiteral("No password store is available");
}

void installStore(std::shared_ptr<CredentialStore> store)
{
    std::lock_guard lock(g_storeLock);
    g_store = std::move(store);
}

std::shared_ptr<CredentialStore> installedStore()
{
    std::lock_guard lock(g_storeLock);
    // The caller gets a shared reference, so a store replaced meanwhile lives until that caller
    // lets go.
    return g_store;
}

Answer MemoryStore::readEntry(const QString &name)
{
    if (!m_available)
        return {Status::NoStore, {}, noStoreMessage()};
    std::lock_guard lock(m_lock);
    const auto it = m_passwords.constFind(name);
    if (it == m_passwords.cend())
        return {Status::Absent, {}, {}};
    return {Status::Found, *it, {}};
}

Answer MemoryStore::writeEntry(const QString &name, const QString &password)
{
    if (!m_available)
        return {Status::NoStore, {}, noStoreMessage()};
    std::lock_guard lock(m_lock);
    m_passwords.insert(name, password);
    ++m_writes;
    return {Status::Found, {}, {}};
}

Answer MemoryStore::removeEntry(const QString &name)
{
    if (!m_available)
        return {Status::NoStore, {}, noStoreMessage()};
    std::lock_guard lock(m_lock);
    m_passwords.remove(name);
    // Removals count too, even of a missing name, so moving a legacy entry adds two.
    ++m_writes;
    return {Status::Absent, {}, {}};
}

int MemoryStore::count() const
{
    std::lock_guard lock(m_lock);
    return int(m_passwords.size());
}

void MemoryStore::putEntryForTesting(const QString &name, const QString &password)
{
    std::lock_guard lock(m_lock);
    m_passwords.insert(name, password);
}

QStringList MemoryStore::entryNames() const
{
    std::lock_guard lock(m_lock);
    QStringList names = m_passwords.keys();
    // QHash keeps no order; sorting makes the list repeatable.
    names.sort();
    return names;
}

int MemoryStore::writes() const
{
    std::lock_guard lock(m_lock);
    return m_writes;
}

} // namespace platform::secrets
