// The desktop's secret service through QtKeychain (libsecret): entries of the service
// "Zarvo" named by accountName(). No plain-text fallback: without a secret service every
// answer is NoStore.
//
// Threads: main only. Each call runs its job in a local event loop and waits at most 60 s
// (long enough for the user to answer an unlock prompt).
#pragma once

#include "CredentialStore.h"

namespace platform::secrets {

class KeychainStore final : public CredentialStore {
public:
    static QString serviceName() { return QStringLiteral("Zarvo"); }

protected:
    Answer readEntry(const QString &name) override;
    Answer writeEntry(const QString &name, const QString &password) override;
    Answer removeEntry(const QString &name) override;
};

} // namespace platform::secrets
