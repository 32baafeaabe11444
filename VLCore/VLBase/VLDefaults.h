// The user-defaults store: the program's settings, one property-list value per key.
//
// Values come from two layers: what the user stored (persisted as an XML property list
// at VLPaths::defaultsFile(), read at first use) and what the libraries registered at
// init (the fallback, never written to disk). Typed getters convert with the platform's
// semantics through VLValue: "NO" reads false, 2.9 reads as the integer 2.
//
// Thread-safe: every member may be called from any thread. Changes are written shortly
// after they are made, on a writer thread of the store, and at the latest when the store
// is destroyed (the standard store: at exit); synchronize() writes at once.
//
// After a stored value changes, the store posts the notification "VLDefaultsDidChange"
// (sender: the store, userInfo {"key": key}) through VLNotificationCenter, delivered on
// the main thread, and calls the direct observers on the thread that made the change.
// No lock is held while observers run, so they may read and write the store.
//
// A file that cannot be parsed is kept aside as "<name>.corrupt-<n>" and the store starts
// empty; the old bytes are never overwritten.
#pragma once

#include "VLError.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>

class VLDefaults {
public:
    static constexpr const char *DidChangeNotification = "VLDefaultsDidChange";

    // The program's store, over VLPaths::defaultsFile() as it was at first use.
    static VLDefaults &standardUserDefaults();

    // A store over a file of its own (tools, tests). Writes pending changes when destroyed.
    explicit VLDefaults(const QString &path);
    ~VLDefaults();
    VLDefaults(const VLDefaults &) = delete;
    VLDefaults &operator=(const VLDefaults &) = delete;

    QString path() const;

    // Adds fallback values; later registrations of a key replace earlier ones.
    void registerDefaults(const QVariantMap &defaults);
    QVariantMap registeredDefaults() const;

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant objectForKey(const QString &key) const;
    // Stores a value; an invalid QVariant removes the key. Values that are not property
    // lists (see VLPropertyList::validate) are refused: answers false and stores nothing.
    bool setObject(const QVariant &value, const QString &key);
    void removeObjectForKey(const QString &key);

    bool boolForKey(const QString &key) const;
    int64_t integerForKey(const QString &key) const;
    float floatForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    // Texts, and numbers as text; empty for anything else or a missing key.
    QString stringForKey(const QString &key) const;
    // Empty unless the value is of that type.
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;
    QByteArray dataForKey(const QString &key) const;

    void setBool(bool value, const QString &key);
    void setInteger(int64_t value, const QString &key);
    void setFloat(float value, const QString &key);
    void setDouble(double value, const QString &key);

    // Registered values overlaid with stored ones.
    QVariantMap dictionaryRepresentation() const;
    // Only what the user stored: what the file holds once written.
    QVariantMap persistentDomain() const;

    // Writes pending changes now. Answers false (and fills error) when writing failed or
    // the file is not ours to write (it could not be read at load).
    bool synchronize(VLError *error = nullptr);

    // Direct observers of a key (empty: every key), called after a stored value changed,
    // on the changing thread, with the key and the new effective value. Answers a token.
    using Observer = std::function<void(const QString &key, const QVariant &value)>;
    int addObserver(const QString &key, Observer observer);
    void removeObserver(int token);

    // For tests: writes nothing more, forgets stored and registered values and observers,
    // and reads the file again at next use (from `path` when given).
    void resetForTesting(const QString &path = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
