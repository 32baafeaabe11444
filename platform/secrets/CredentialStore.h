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

// "ftp:<user>@<server>" or "webdav:<user>@<URL>": the entry's name in the store.
QString accountName(const Key &key);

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
    virtual Answer read(const Key &key) = 0;
    // An empty password removes the entry.
    virtual Answer write(const Key &key, const QString &password) = 0;
    virtual Answer remove(const Key &key) = 0;
};

// The process's store; null: none (every answer is NoStore). Install at start-up.
void installStore(std::shared_ptr<CredentialStore> store);
std::shared_ptr<CredentialStore> installedStore();

// A store in memory, for tests. `available` false answers NoStore to everything.
class MemoryStore final : public CredentialStore {
public:
    explicit MemoryStore(bool available = true) : m_available(available) {}
    Answer read(const Key &key) override;
    Answer write(const Key &key, const QString &password) override;
    Answer remove(const Key &key) override;
    // How many entries are stored; each write, for tests that check nothing was stored.
    int count() const;
    int writes() const;

private:
    const bool m_available;
    mutable std::mutex m_lock;
    QHash<QString, QString> m_passwords; // m_lock
    int m_writes = 0;                    // m_lock
};

} // namespace platform::secrets
