// Passwords kept for the delivery actions, by kind, server and user name.
//
// The password lives only in a store: never in instructions, documents, defaults, logs or
// messages (a store's messages never hold it). One store is installed per process: the
// program installs the desktop's secret service (KeychainStore), tests a MemoryStore. No
// store installed means "No password store is available": nothing falls back to a file.
//
// Threads: MemoryStore is safe from any thread. KeychainStore runs on the main thread only;
// the work thread reaches it through a blocking call to main (the caller's job).
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace platform::secrets {

enum class Kind {
    Ftp,    // server: "host" or "host:port"
    WebDav  // server: the account's https URL
};

struct Key {
    Kind kind = Kind::Ftp;
    QString server;
    QString user;
};

// "ftp:<user>@<server>" or "webdav:<user>@<URL>": the entry's name in the store, with
// "%" and "@" in the user name escaped as "%25" and "%40", so that the first "@" ends the
// user and two keys never share a name ("a@b" on "c" against "a" on "b@c").
QString accountName(const Key &key);
// The name before the user name was escaped. A password stored under it is moved to
// accountName() when it is first read; it is the same name for most keys.
QString legacyAccountName(const Key &key);

enum class Status {
    Found,   // read: the password is there; write: stored
    Absent,  // read: none stored; remove: none is stored now
    NoStore, // no secret service answers
    Error    // the store refused or failed; `message` says why
};

struct Answer {
    Status status = Status::Error;
    QString password; // read and Found only
    QString message;  // NoStore and Error: why, for the user
};

// The text for Status::NoStore.
QString noStoreMessage();

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Reads the entry of accountName(); none there, an entry of legacyAccountName() is moved
    // to it and answered.
    Answer read(const Key &key);
    // An empty password removes the entry. A legacy entry of the key goes either way.
    Answer write(const Key &key, const QString &password);
    Answer remove(const Key &key);

protected:
    // The store's own entries, by name; a write's password is never empty.
    virtual Answer readEntry(const QString &name) = 0;
    virtual Answer writeEntry(const QString &name, const QString &password) = 0;
    virtual Answer removeEntry(const QString &name) = 0;
};

// The process's store; null: none (every answer is NoStore). Install at start-up.
void installStore(std::shared_ptr<CredentialStore> store);
std::shared_ptr<CredentialStore> installedStore();

// A store in memory, for tests. `available` false answers NoStore to everything.
class MemoryStore final : public CredentialStore {
public:
    explicit MemoryStore(bool available = true) : m_available(available) {}
    // How many entries are stored; each write, for tests that check nothing was stored.
    int count() const;
    int writes() const;
    // Plants an entry under a name as an older program stored it.
    void putEntryForTesting(const QString &name, const QString &password);
    QStringList entryNames() const;

protected:
    Answer readEntry(const QString &name) override;
    Answer writeEntry(const QString &name, const QString &password) override;
    Answer removeEntry(const QString &name) override;

private:
    const bool m_available;
    mutable std::mutex m_lock;
    QHash<QString, QString> m_passwords; // m_lock
    int m_writes = 0;                    // m_lock
};

} // namespace platform::secrets
