// A recording chain and menu for the shortcut model, and small tables written as resources.
#pragma once

#include "VLShortcut.h"
#include "VLShortcutTable.h"

#include <QHash>
#include <QSet>

#include <map>
#include <vector>

namespace ShortcutFixtures {

constexpr uint32_t kCmd = VLShortcutKey::kCommand;
constexpr uint32_t kShift = VLShortcutKey::kShift;
constexpr uint32_t kOpt = VLShortcutKey::kOption;
constexpr uint32_t kCtl = VLShortcutKey::kControl;

// Answers every selector it knows; records what was performed.
class RecordingRouter : public VLCommandRouter, public VLCommandTarget {
public:
    QSet<QString> known;
    QSet<QString> disabled;
    bool validates = true;
    std::vector<std::pair<QString, int>> performed;
    std::vector<QString> validated;

    VLCommandTarget *targetForAction(QStringView selector) override
    {
        return known.contains(selector.toString()) ? this : nullptr;
    }
    bool validatesCommands() const override { return validates; }
    bool validateCommand(QStringView selector, int tag) override
    {
        validated.push_back(selector.toString());
        (void)tag;
        return !disabled.contains(selector.toString());
    }
    bool performCommand(QStringView selector, int tag) override
    {
        performed.emplace_back(selector.toString(), tag);
        return true;
    }
};

// Menu items by path; bound keys recorded (null key: cleared).
class RecordingMenu : public VLMenuBinder {
public:
    struct Item {
        bool hasKey = false;
        VLShortcutKey key;
        QString action;
        int tag = 0;
    };
    QSet<QString> paths;
    std::map<QString, Item> items;

    bool bindMenuItem(const QStringList &path, const VLShortcutKey *key, const QString &action, int tag) override
    {
        const QString joined = path.join(QLatin1Char('>'));
        if (!paths.contains(joined))
            return false;
        items[joined] = {key != nullptr, key ? *key : VLShortcutKey(), action, tag};
        return true;
    }
};

// One shortcut's state.
QVariantMap shortcut(const QString &name, const QString &action, uint16_t character, uint32_t modifiers,
                     bool enabled = true, bool prohibitRepeats = false, int tag = 0);
QVariantMap group(const QString &name, bool isMenu, const QVariantList &shortcuts);
// Writes the groups as an XML property list in a fresh folder; answers its path.
QString writeResource(const QVariantList &groups);
// "File": New Group Cmd+Shift+N, Add to List... Cmd+O, Analyze (no key); "Edit": Undo Cmd+Z;
// "Waveform" (not a menu): Zoom In Cmd+Up.
QVariantList smallTable();

} // namespace ShortcutFixtures
