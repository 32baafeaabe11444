// VLMetadata: the registry of metadata keys.
//
// Every key of an audio file's metadata dictionary that the application shows or edits
// is described here: its display title, the categories it belongs to (a bit mask),
// the name of the workspace's formatter accessor for its values, the action class
// that edits it, its names in CAF 'info' chunks and Vorbis comments, and how the
// details panel treats it. The library that owns the key table registers it from its
// init function (`registerKeys`); lookups answer in registration order.
//
// Thread-safe: registration takes a write lock, lookups a read lock. Unknown keys
// and titles answer empty values.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <optional>

// Category bits. A key belongs to every category whose bit its mask has; a lookup by
// mask finds the keys that share at least one bit with it.
enum VLMetadataCategory : uint32_t {
    VLMetadataCategoryListAndDetails = 0xF80, // the file list's and details panel's categories
    VLMetadataCategoryIXML = 0x1000,
    VLMetadataCategoryOggVorbis = 0x2000,
    VLMetadataCategoryAll = 0x7FFFFFFF,
};

struct VLMetadataKey {
    QString key;                    // the dictionary key ("metaName")
    QString title;                  // display title ("Name"); may be empty
    uint32_t categoryMask = 0;
    QString formatterSelector;      // workspace formatter accessor ("midiNoteFormatter"), or ""
    QString actionClassName;        // class that edits the key ("ZVActionSetMetadata"), or ""
    QString infoDictionaryFormatKey; // name in a CAF 'info' chunk, or ""
    QString oggVorbisFormatKey;     // Vorbis comment field name, or ""
    // Details panel: whether the value may be changed, the lowest entry status at
    // which it is known, format codes it does not apply to, and whether it is edited
    // in the table cell.
    bool isMutable = false;
    int minimumStatus = 0;
    QList<uint32_t> excludeFormats;
    bool inlineEditing = false;
};

class VLMetadata {
public:
    // Adds a key, or replaces the description of a key already registered (it keeps
    // its place in the order). False for an empty key.
    static bool registerKey(const VLMetadataKey &description);
    static void registerKeys(const QList<VLMetadataKey> &descriptions);
    static bool unregisterKey(const QString &key);

    static std::optional<VLMetadataKey> descriptionForKey(const QString &key);
    static QStringList allKeys();

    // Title <-> key. Titles are compared exactly; when two keys share a title, the one
    // registered first answers.
    static QString titleForKey(const QString &key);
    static QString keyForTitle(const QString &title);

    // Keys (or titles, skipping keys without one) whose category mask shares a bit with
    // `mask`, in registration order.
    static QStringList keysForCategoryMask(uint32_t mask);
    static QStringList titlesForCategoryMask(uint32_t mask);

    static QString formatterSelectorForKey(const QString &key);
    static QString actionClassNameForKey(const QString &key);

    // CAF 'info' names: key -> name, and name -> key ("" when no key has that name).
    static QString infoDictionaryFormatKeyForKey(const QString &key);
    static QString keyForInfoDictionaryFormatKey(const QString &name);
    // Vorbis comment field names; the reverse lookup ignores case, as Vorbis does.
    static QString oggVorbisFormatKeyForKey(const QString &key);
    static QString keyForOggVorbisFormatKey(const QString &name);

    // A new detail dictionary for a title: "title", "key", "mutable", "minimumStatus",
    // "excludeFormats" (array of numbers), "inlineEditing", and "formatterSelector"
    // when the key names one. Empty for an unknown title.
    static QVariantMap infoForTitle(const QString &title);
};
