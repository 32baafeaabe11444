#include "CredentialStore.h"

namespace platform::secrets {

namespace {
std::mutex g_storeLock;
std::shared_ptr<CredentialStore> g_store; // g_storeLock
} // namespace

QString accountName(const Key &key)
{
    return (key.kind == Kind::Ftp ? QStringLiteral("ftp:") : QStringLiteral("webdav:")) + key.user + QLatin1Char('@') +
           key.server;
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
    return g_store;
}

Answer MemoryStore::read(const Key &key)
{
    if (!m_available)
        return {Status::NoStore, {}, noStoreMessage()};
    std::lock_guard lock(m_lock);
    const auto it = m_passwords.constFind(accountName(key));
    if (it == m_passwords.cend())
        return {Status::Absent, {}, {}};
    return {Status::Found, *it, {}};
}

Answer MemoryStore::write(const Key &key, const QString &password)
{
    if (password.isEmpty())
        return remove(key);
    if (!m_available)
        return {Status::NoStore, {}, noStoreMessage()};
    std::lock_guard lock(m_lock);
    m_passwords.insert(accountName(key), password);
    ++m_writes;
    return {Status::Found, {}, {}};
}

Answer MemoryStore::remove(const Key &key)
{
    if (!m_available)
        return {Status::NoStore, {}, noStoreMessage()};
    std::lock_guard lock(m_lock);
    m_passwords.remove(accountName(key));
    ++m_writes;
    return {Status::Absent, {}, {}};
}

int MemoryStore::count() const
{
    std::lock_guard lock(m_lock);
    return int(m_passwords.size());
}

int MemoryStore::writes() const
{
    std::lock_guard lock(m_lock);
    return m_writes;
}

} // namespace platform::secrets
