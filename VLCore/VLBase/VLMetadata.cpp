/*
 * Keeps one process-wide table of key descriptions, as a list in registration order plus a hash
 * from key to list position. Lookups by key go through the hash, while lookups by title, format
 * name or category scan the list, so the earliest registered match comes first. Readers share a
 * lock and return copies, so no result refers into the table after the lock is released. Writers
 * hold the lock exclusively and must change the list and the hash together.
 */
#include "VLMetadata.h"

#include <QHash>

#include <mutex>
#include <shared_mutex>

namespace {

// Each key occurs once in the list, and its hash entry holds its exact index there. Lookups use
// that index without checking it against the key.
struct Registry {
    std::shared_mutex mutex;
    QList<VLMetadataKey> keys;        // registration order
    QHash<QString, qsizetype> byKey;  // index into keys
};

Registry &registry()
{
    static Registry *r = new Registry; // never destroyed: read during exit too
    return *r;
}

// Runs `f` on the description of `key` under the read lock.
template <class F>
auto withKey(const QString &key, F f) -> decltype(f(std::declval<const VLMetadataKey &>()))
{
    // The callback runs under the read lock, so it must not register or unregister keys, which
    // would wait for this same lock. It should return a value, not a reference into the table.
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    const auto it = r.byKey.constFind(key);
    if (it == r.byKey.cend())
        return {};
    return f(r.keys.at(it.value()));
}

// Linear in the number of keys. Both callbacks run under the read lock.
template <class Pred, class Get>
QString firstMatching(Pred pred, Get get)
{
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    for (const VLMetadataKey &k : r.keys)
        if (pred(k))
            return get(k);
    return {};
}

} // namespace

bool VLMetadata::registerKey(const VLMetadataKey &description)
{
    if (description.key.isEmpty())
        return false;
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    const auto it = r.byKey.constFind(description.key);
    if (it != r.byKey.cend()) {
        // The position and the key text stay the same, so the hash needs no change.
        r.keys[it.value()] = description;
    } else {
        // The size before the append is the index the new entry will get: with 3 keys registered,
        // the fourth is stored under 3.
        r.byKey.insert(description.key, r.keys.size());
        r.keys.append(description);
    }
    return true;
}

void VLMetadata::registerKeys(const QList<VLMetadataKey> &descriptions)
{
    // Each key takes the lock by itself, so a reader on another thread may see only part of the
    // list registered. Entries with an empty key are skipped without notice.
    for (const VLMetadataKey &d : descriptions)
        registerKey(d);
}

bool VLMetadata::unregisterKey(const QString &key)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    const auto it = r.byKey.constFind(key);
    if (it == r.byKey.cend())
        return false;
    // Removal shifts the later entries down, so the hash is rebuilt: from a, b, c at 0, 1, 2,
    // removing a leaves b at 0 and c at 1. The iterator is not used after the clear, which
    // invalidates it. A key registered again later goes to the end.
    r.keys.removeAt(it.value());
    r.byKey.clear();
    for (qsizetype i = 0; i < r.keys.size(); ++i)
        r.byKey.insert(r.keys.at(i).key, i);
    return true;
}

std::optional<VLMetadataKey> VLMetadata::descriptionForKey(const QString &key)
{
    // An unknown key gives an empty optional, which tells it apart from a key whose fields are
    // blank.
    return withKey(key, [](const VLMetadataKey &k) { return std::optional<VLMetadataKey>(k); });
}

QStringList VLMetadata::allKeys()
{
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    QStringList out;
    out.reserve(r.keys.size());
    for (const VLMetadataKey &k : r.keys)
        out.append(k.key);
    return out;
}

QString VLMetadata::titleForKey(const QString &key)
{
    return withKey(key, [](const VLMetadataKey &k) { return k.title; });
}

QString VLMetadata::keyForTitle(const QString &title)
{
    // Keys without a title store an empty one, so an empty search would otherwise match the first
    // of them.
    if (title.isEmpty())
        return {};
    return firstMatching([&](const VLMetadataKey &k) { return k.title == title; },
                         [](const VLMetadataKey &k) { return k.key; });
}

QStringList VLMetadata::keysForCategoryMask(uint32_t mask)
{
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    QStringList out;
    for (const VLMetadataKey &k : r.keys)
        if (k.categoryMask & mask)
            out.append(k.key);
    return out;
}

QStringList VLMetadata::titlesForCategoryMask(uint32_t mask)
{
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    QStringList out;
    // Since untitled keys are skipped, positions here need not line up with those from
    // keysForCategoryMask(). A title shared by two keys appears twice.
    for (const VLMetadataKey &k : r.keys)
        if ((k.categoryMask & mask) && !k.title.isEmpty())
            out.append(k.title);
    return out;
}

QString VLMetadata::formatterSelectorForKey(const QString &key)
{
    return withKey(key, [](const VLMetadataKey &k) { return k.formatterSelector; });
}

QString VLMetadata::actionClassNameForKey(const QString &key)
{
    return withKey(key, [](const VLMetadataKey &k) { return k.actionClassName; });
}

QString VLMetadata::infoDictionaryFormatKeyForKey(const QString &key)
{
    return withKey(key, [](const VLMetadataKey &k) { return k.infoDictionaryFormatKey; });
}

QString VLMetadata::keyForInfoDictionaryFormatKey(const QString &name)
{
    // Many keys may have no such name, and an empty search would return the first of those.
    if (name.isEmpty())
        return {};
    return firstMatching([&](const VLMetadataKey &k) { return k.infoDictionaryFormatKey == name; },
                         [](const VLMetadataKey &k) { return k.key; });
}

QString VLMetadata::oggVorbisFormatKeyForKey(const QString &key)
{
    return withKey(key, [](const VLMetadataKey &k) { return k.oggVorbisFormatKey; });
}

QString VLMetadata::keyForOggVorbisFormatKey(const QString &name)
{
    if (name.isEmpty())
        return {};
    return firstMatching(
        [&](const VLMetadataKey &k) {
            // Compares whole names, so "ARTIST" finds a key registered as "Artist" but not one
            // registered as "ArtistSort".
            return k.oggVorbisFormatKey.compare(name, Qt::CaseInsensitive) == 0;
        },
        [](const VLMetadataKey &k) { return k.key; });
}

QVariantMap VLMetadata::infoForTitle(const QString &title)
{
    if (title.isEmpty())
        return {};
    Registry &r = registry();
    std::shared_lock lock(r.mutex);
    // Stops at the first key with this title, the same one keyForTitle() answers.
    for (const VLMetadataKey &k : r.keys) {
        if (k.title != title)
            continue;
        QVariantList exclude;
        for (uint32_t f : k.excludeFormats)
            exclude.append(uint(f));
        QVariantMap info{
            {QStringLiteral("title"), k.title},
            {QStringLiteral("key"), k.key},
            {QStringLiteral("mutable"), k.isMutable},
            {QStringLiteral("minimumStatus"), qlonglong(k.minimumStatus)},
            {QStringLiteral("excludeFormats"), exclude},
            {QStringLiteral("inlineEditing"), k.inlineEditing},
        };
        if (!k.formatterSelector.isEmpty())
            info.insert(QStringLiteral("formatterSelector"), k.formatterSelector);
        return info;
    }
    return {};
}
