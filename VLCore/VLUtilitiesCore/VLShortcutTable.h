// The one table of the program's keyboard shortcuts: built from the default-shortcut
// resource (an array of group states), with the user's changes from the defaults applied.
// Only keys that differ from the defaults are stored ("Keyboard Shortcuts Custom", binary
// property-list data) and exchanged as shortcut files (an XML property-list array); they
// are matched to the table by action, so a file of another table applies wherever its
// actions exist.
//
// Shortcut files are outside input: a change needs a string "action", a "character" of
// 0-0xFFFF and an integer "modifiers" (unknown bits dropped), else it is skipped; a file
// that is not an array changes nothing and fails with its reason.
//
// Main thread only.
#pragma once

#include "VLShortcut.h"

#include "VLError.h"

#include <QVariantList>

#include <optional>
#include <vector>

class VLShortcutTable {
public:
    static constexpr const char *kOpenKey = "Keyboard Shortcuts Open";
    static constexpr const char *kFrameKey = "Keyboard Shortcuts Frame";
    static constexpr const char *kCustomKey = "Keyboard Shortcuts Custom";
    static constexpr const char *kFileExtension = "vlshortcuts";
    static constexpr const char *kOtherFileExtension = "tdwlshortcuts";

    // The default-shortcut resource (read at every load; missing or unreadable: an empty
    // table).
    void setResourcePath(const QString &path) { m_resourcePath = path; }
    QString resourcePath() const { return m_resourcePath; }

    // Rebuilds the table from the resource, binds the menus and, `withChanges`, applies
    // the stored changes (unreadable ones are logged and ignored).
    void loadShortcutsFromPreferencesWithChanges(bool withChanges);
    // Applies changes in order: a shortcut holding a change's key with another action
    // loses it, then the change's action takes the key. Entries that are not valid
    // changes are skipped. Answers how many were applied.
    int loadChanges(const QVariantList &changes);
    QVariantList changedShortcuts() const;
    // Stores the changes, or removes the key when there are none.
    void saveToDefaults() const;
    // Restore: the defaults alone, and no stored changes.
    void restoreDefaults();

    // Shortcut files.
    bool exportChanges(const QString &path, VLError *error = nullptr) const;
    // Reads, validates and applies a file, then saves. A file that is not a property-list
    // array changes nothing and answers false with the reason.
    bool importChanges(const QString &path, VLError *error = nullptr);
    // The changes of a file's bytes; nullopt (with the reason) when the data is not a
    // property-list array.
    static std::optional<QVariantList> changesFromData(const QByteArray &bytes, VLError *error = nullptr);
    // A valid change: "action", "character" and "modifiers" only; nullopt otherwise.
    static std::optional<QVariantMap> validChange(const QVariant &change);

    VLShortcut *shortcutWithAction(QStringView action) const;
    // The first shortcut in table order with `key`: one binary search of an index of the
    // keys, rebuilt on the first search after a key or the table changed (no allocation
    // otherwise), since every key press of the program asks.
    VLShortcut *shortcutWithKey(const VLShortcutKey &key) const;
    const std::vector<std::unique_ptr<VLShortcutGroup>> &groups() const { return m_groups; }

    // What the editor lists: every group while `search` is empty, else each group with
    // the shortcuts whose name contains it (case and accents ignored); groups without
    // one are left out.
    struct DisplayGroup {
        VLShortcutGroup *group;
        std::vector<VLShortcut *> shortcuts;
    };
    std::vector<DisplayGroup> displayResults(const QString &search) const;

private:
    QVariantList readResource() const;

    // A key as one number: equal keys, equal numbers.
    static uint64_t packedKey(const VLShortcutKey &key) { return uint64_t(key.modifiers()) << 16 | key.character(); }
    struct IndexRow {
        uint64_t key;
        uint32_t order; // in the table, to keep the first of equal keys
        VLShortcut *shortcut;
    };

    QString m_resourcePath;
    std::vector<std::unique_ptr<VLShortcutGroup>> m_groups;
    mutable std::vector<IndexRow> m_keyIndex;
    mutable std::optional<uint64_t> m_indexedGeneration;
};
