/*
 * Builds the shortcut groups from the default resource, lays the user's changes over them, and
 * gets those changes back by comparing the live keys with a fresh read of the resource. Stored
 * data and shortcut files take one path: changesFromData decodes the bytes, then loadChanges
 * validates each entry and settles key conflicts. loadChanges saves nothing; importChanges saves
 * by itself, while after other edits the caller has to call saveToDefaults. Key searches use a
 * sorted index, rebuilt when VLShortcuts::keysGeneration has moved.
 */
#include "VLShortcutTable.h"

#include "VLApplicationLog.h"
#include "VLDefaults.h"
#include "VLPropertyList.h"
#include "VLStrings.h"
#include "VLValue.h"

#include <QFile>

#include <algorithm>

namespace {

const char *const kLogDomain = "VLKeyboardShortcuts";
// The modifier bits a stored key may carry.
constexpr uint32_t kStoredModifiers = VLShortcutKey::kEventMask | VLShortcutKey::kNumericPad;

VLError fileError(int code, const QString &reason)
{
    return VLError::errorWithReason(code, QStringLiteral("Reading the shortcuts"), reason);
}

} // namespace

QVariantList VLShortcutTable::readResource() const
{
    if (m_resourcePath.isEmpty())
        return {};
    VLError error;
    const QVariant list = VLPropertyList::fromFile(m_resourcePath, &error);
    if (!VLValue::isArray(list)) {
        VL_LOG_WARNING(kLogDomain, this, QStringLiteral("no default shortcuts in %1").arg(m_resourcePath));
        return {};
    }
    return VLValue::toList(list);
}

void VLShortcutTable::loadShortcutsFromPreferencesWithChanges(bool withChanges)
{
    // The groups own their shortcuts, so VLShortcut and VLShortcutGroup pointers handed out
    // earlier, for example by displayResults, dangle from here on.
    m_groups.clear();
    for (const QVariant &state : readResource())
        if (VLValue::isDictionary(state))
            m_groups.push_back(VLShortcutGroup::shortcutGroupWithState(VLValue::toMap(state)));
    for (const auto &group : m_groups)
        group->refreshMenu();
    if (!withChanges)
        return;
    const QByteArray data = VLDefaults::standardUserDefaults().dataForKey(QLatin1String(kCustomKey));
    if (data.isEmpty())
        return;
    VLError error;
    if (const auto changes = changesFromData(data, &error))
        loadChanges(*changes);
    else
        VL_LOG_WARNING(kLogDomain, this, QStringLiteral("stored shortcut changes ignored: %1").arg(error.failureReason()));
}

std::optional<QVariantMap> VLShortcutTable::validChange(const QVariant &change)
{
    if (!VLValue::isDictionary(change))
        return std::nullopt;
    const QVariantMap m = VLValue::toMap(change);
    const QVariant action = m.value(QStringLiteral("action"));
    const QVariant character = m.value(QStringLiteral("character"));
    const QVariant modifiers = m.value(QStringLiteral("modifiers"));
    // Integers only: a real or a text is not a key code.
    const auto isInteger = [](const QVariant &v) {
        const int t = v.typeId();
        return t == QMetaType::LongLong || t == QMetaType::ULongLong || t == QMetaType::Int || t == QMetaType::UInt;
    };
    if (!VLValue::isString(action) || VLValue::toString(action).isEmpty() || !isInteger(character) || !isInteger(modifiers))
        return std::nullopt;
    const int64_t c = VLValue::toInt64(character);
    // Checked before the value becomes a 16-bit character: cut to 16 bits, 0x10073 would pass for
    // 0x73, the letter s. Zero is accepted and leaves the action without a key.
    if (c < 0 || c > 0xFFFF)
        return std::nullopt;
    // A new map drops any other entries of the change. The mask is 0x3E0000, so modifiers of
    // 0x100001 are kept as 0x100000.
    return QVariantMap{{QStringLiteral("action"), VLValue::toString(action)},
                       {QStringLiteral("character"), qint64(c)},
                       {QStringLiteral("modifiers"), qint64(VLValue::toUInt64(modifiers) & kStoredModifiers)}};
}

// Each change sees the result of those before it, which lets two shortcuts swap keys. With A on
// Ctrl+S and B on Ctrl+T, the change of A to Ctrl+T first clears B and then sets A; the change of
// B to Ctrl+S finds no holder left and sets B.
int VLShortcutTable::loadChanges(const QVariantList &changes)
{
    int applied = 0;
    for (const QVariant &v : changes) {
        const auto change = validChange(v);
        if (!change)
            continue;
        VLShortcutKey key;
        key.setState(*change);
        const QString action = change->value(QStringLiteral("action")).toString();
        // A clear key holds nothing: many shortcuts may be without one.
        if (!key.isClear())
            if (VLShortcut *holder = shortcutWithKey(key); holder && holder->action() != action)
                holder->clearKey();
        if (VLShortcut *target = shortcutWithAction(action)) {
            target->setKey(key);
            ++applied;
        }
    }
    return applied;
}

QVariantList VLShortcutTable::changedShortcuts() const
{
    QVariantList changes;
    for (const QVariant &groupState : readResource()) {
        if (!VLValue::isDictionary(groupState))
            continue;
        const auto defaults = VLShortcutGroup::shortcutGroupWithState(VLValue::toMap(groupState));
        for (const auto &def : defaults->shortcuts()) {
            // Matched by action, not by position; a default whose action the live table lacks is
            // passed over. A shortcut whose default key was cleared differs too, so it is listed
            // with its empty key.
            const VLShortcut *live = shortcutWithAction(def->action());
            if (live && !(live->key() == def->key()))
                changes.append(live->state());
        }
    }
    return changes;
}

void VLShortcutTable::saveToDefaults() const
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QVariantList changes = changedShortcuts();
    if (changes.isEmpty()) {
        defaults.removeObjectForKey(QLatin1String(kCustomKey));
        return;
    }
    defaults.setObject(VLPropertyList::toBinary(changes), QLatin1String(kCustomKey));
}

void VLShortcutTable::restoreDefaults()
{
    loadShortcutsFromPreferencesWithChanges(false);
    VLDefaults::standardUserDefaults().removeObjectForKey(QLatin1String(kCustomKey));
}

bool VLShortcutTable::exportChanges(const QString &path, VLError *error) const
{
    return VLPropertyList::writeToFile(changedShortcuts(), path, error);
}

std::optional<QVariantList> VLShortcutTable::changesFromData(const QByteArray &bytes, VLError *error)
{
    VLError readError;
    const QVariant list = VLPropertyList::fromData(bytes, &readError);
    // Data that does not decode passes on the codec's own error; a valid list of another kind,
    // such as a dictionary at the root, is reported as Malformed below. The entries are checked
    // later, in loadChanges.
    if (!list.isValid()) {
        if (error)
            *error = readError;
        return std::nullopt;
    }
    if (!VLValue::isArray(list)) {
        if (error)
            *error = fileError(VLPropertyList::Malformed, QStringLiteral("The file holds no list of shortcuts."));
        return std::nullopt;
    }
    return VLValue::toList(list);
}

bool VLShortcutTable::importChanges(const QString &path, VLError *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = fileError(VLPropertyList::ReadFailed, file.errorString());
        return false;
    }
    // The codec refuses more than this anyway; reading stops just past it.
    const QByteArray bytes = file.read(VLPropertyList::kMaxInputBytes + 1);
    const auto changes = changesFromData(bytes, error);
    if (!changes)
        return false;
    // The steps that can refuse the file lie above, so a failed import leaves the table as it was.
    // The file is laid over the current keys, not over the defaults. The answer is true even when
    // no entry applied.
    loadChanges(*changes);
    saveToDefaults();
    return true;
}

VLShortcut *VLShortcutTable::shortcutWithAction(QStringView action) const
{
    for (const auto &group : m_groups)
        if (VLShortcut *s = group->shortcutWithAction(action))
            return s;
    return nullptr;
}

VLShortcut *VLShortcutTable::shortcutWithKey(const VLShortcutKey &key) const
{
    // Ordering equal keys by table position makes the search land on the first of them: wanted has
    // order 0, so with rows for one key at positions 4 and 9 lower_bound stops at 4.
    const auto before = [](const IndexRow &a, const IndexRow &b) {
        return a.key != b.key ? a.key < b.key : a.order < b.order;
    };
    // The index holds raw pointers, and the generation also moves when a shortcut is destroyed, so
    // rows of a former table are not followed. The optional starts empty, which forces a build on
    // the first search.
    if (m_indexedGeneration != VLShortcuts::keysGeneration()) {
        m_keyIndex.clear();
        for (const auto &group : m_groups)
            for (const auto &s : group->shortcuts())
                m_keyIndex.push_back({packedKey(s->key()), uint32_t(m_keyIndex.size()), s.get()});
        std::sort(m_keyIndex.begin(), m_keyIndex.end(), before);
        m_indexedGeneration = VLShortcuts::keysGeneration();
    }
    // Shortcuts without a key are indexed too, so searching for a cleared key can find one of
    // them; loadChanges tests isClear before it asks.
    const IndexRow wanted{packedKey(key), 0, nullptr};
    const auto it = std::lower_bound(m_keyIndex.begin(), m_keyIndex.end(), wanted, before);
    return it != m_keyIndex.end() && it->key == wanted.key ? it->shortcut : nullptr;
}

std::vector<VLShortcutTable::DisplayGroup> VLShortcutTable::displayResults(const QString &search) const
{
    std::vector<DisplayGroup> results;
    const unsigned fold = VLStrings::FoldCase | VLStrings::FoldDiacritics;
    const QString needle = VLStrings::foldText(search, fold);
    for (const auto &group : m_groups) {
        DisplayGroup shown{group.get(), {}};
        for (const auto &s : group->shortcuts())
            if (needle.isEmpty() || VLStrings::foldText(s->name(), fold).contains(needle))
                shown.shortcuts.push_back(s.get());
        // With an empty search, a group that holds no shortcuts is still listed.
        if (needle.isEmpty() || !shown.shortcuts.empty())
            results.push_back(std::move(shown));
    }
    return results;
}
