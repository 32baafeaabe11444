/*
 * Holds keyboard shortcuts and their groups, saves and loads them as maps, and decides whether a
 * shortcut's action may run. Shortcuts in a menu group find the target of their action through the
 * router and show their key through the menu binder; both are set by the program and may be null.
 * Changes to the keys raise a shared counter, so that a user of the keys can tell when its own
 * copy is out of date.
 */
#include "VLShortcut.h"

#include "VLValue.h"

#include <string_view>

namespace {

VLCommandRouter *g_router = nullptr;
VLMenuBinder *g_binder = nullptr;
// Making, destroying, loading or rekeying a shortcut raises this; switching one on or off does
// not.
uint64_t g_keysGeneration = 0;

// One exact set of modifiers, with the characters reserved under it; each character of the string
// is a key of its own.
struct ReservedRow {
    uint32_t modifiers;
    std::u16string_view characters;
};

using K = VLShortcutKey;

// Compared exactly, after the first rule (command with anything plus space).
const ReservedRow kReserved[] = {
    {0, u"\x1B"},
    {K::kShift, u"\t"},
    {K::kCommand, u"\t$`-h"},
    {K::kShift | K::kCommand, u"\t`=34q"},
    {K::kControl, u"\t\xF704\xF705\xF706\xF707\xF708\xF709\xF70A"},
    {K::kControl | K::kShift, u"\t\xF707\xF709"},
    {K::kOption | K::kCommand, u"\x1B-/=8dh"},
    {K::kControl | K::kOption | K::kCommand, u".,8"},
    {K::kControl | K::kShift | K::kCommand, u"34"},
    {K::kShift | K::kOption | K::kCommand, u"q"},
    {K::kControl | K::kShift | K::kOption | K::kCommand, u"q"},
};

QString keyGlyph(uint16_t c, uint32_t modifiers)
{
    switch (c) {
    case K::kEnter: return QStringLiteral("\u2324");
    case K::kTab:
    case K::kBackTab: return QStringLiteral("\u21E5");
    case K::kReturn: return QStringLiteral("\u23CE");
    case K::kEscape: return QStringLiteral("\u238B");
    case K::kSpace: return QStringLiteral("[space]");
    case K::kDelete: return QStringLiteral("\u232B");
    case K::kUpArrow: return QStringLiteral("\u2191");
    case K::kDownArrow: return QStringLiteral("\u2193");
    case K::kLeftArrow: return QStringLiteral("\u2190");
    case K::kRightArrow: return QStringLiteral("\u2192");
    case K::kForwardDelete: return QStringLiteral("\u2326");
    case K::kHome: return QStringLiteral("\u21F1");
    case K::kEnd: return QStringLiteral("\u21F2");
    case K::kPageUp: return QStringLiteral("\u21DE");
    case K::kPageDown: return QStringLiteral("\u21DF");
    case K::kClear: return QStringLiteral("\u2327");
    default: break;
    }
    // Function keys have consecutive codes: 0xF706 less 0xF703 is 3, shown as F3.
    if (c >= K::kF1 && c <= K::kF15)
        return QStringLiteral("F%1").arg(c - 0xF703);
    QChar ch(c);
    if (c < 0x80)
        ch = ch.toUpper();
    const QString glyph(ch);
    // A keypad 5 reads [5]. The named keys have returned above, so they get no keypad brackets.
    return (modifiers & K::kNumericPad) ? QStringLiteral("[%1]").arg(glyph) : glyph;
}

uint16_t lowerAscii(uint16_t c)
{
    return (c >= 'A' && c <= 'Z') ? uint16_t(c - 'A' + 'a') : c;
}

} // namespace

// --- VLShortcutKey ------------------------------------------------------------------------

void VLShortcutKey::setFromEvent(uint16_t character, uint32_t modifiers)
{
    // Character 0 leaves the present key as it was; it does not clear it.
    if (character == 0)
        return;
    // 'A' is stored as 'a', so the case of a letter makes no second key and shift is told by its
    // modifier bit alone. The reserved table lists its letters in lower case to match.
    m_character = lowerAscii(character);
    m_modifiers = modifiers & kEventMask;
}

bool VLShortcutKey::isReserved() const
{
    // Holds whatever other modifiers are down, unlike the rows below.
    if ((m_modifiers & kCommand) && m_character == kSpace)
        return true;
    // The rows need the exact modifiers: command with h is reserved, control and command with h is
    // not. The mask is applied again because setState() stores modifiers unmasked.
    const uint32_t mods = m_modifiers & kEventMask;
    for (const ReservedRow &row : kReserved)
        if (row.modifiers == mods)
            if (row.characters.find(char16_t(m_character)) != std::u16string_view::npos)
                return true;
    return false;
}

QString VLShortcutKey::displayString() const
{
    if (isClear())
        return {};
    // The order of the symbols is fixed: shift and command with q read as U+21E7, U+2318, Q.
    QString s;
    if (m_modifiers & kControl)
        s += QChar(0x2303);
    if (m_modifiers & kOption)
        s += QChar(0x2325);
    if (m_modifiers & kShift)
        s += QChar(0x21E7);
    if (m_modifiers & kCommand)
        s += QChar(0x2318);
    return s + keyGlyph(m_character, m_modifiers);
}

QVariantMap VLShortcutKey::state() const
{
    return {{QStringLiteral("character"), qint64(m_character)}, {QStringLiteral("modifiers"), qint64(m_modifiers)}};
}

void VLShortcutKey::setState(const QVariantMap &state)
{
    // A value outside its field's range is not a key of ours: the field keeps its value.
    const QVariant c = state.value(QStringLiteral("character"));
    if (VLValue::isNumber(c)) {
        const int64_t v = VLValue::toInt64(c);
        // Checked before narrowing, since 65537 cut to 16 bits would become 1, a different key.
        if (v >= 0 && v <= 0xFFFF)
            m_character = uint16_t(v);
    }
    const QVariant m = state.value(QStringLiteral("modifiers"));
    if (VLValue::isNumber(m)) {
        const int64_t v = VLValue::toInt64(m);
        if (v >= 0 && v <= 0xFFFFFFFF)
            m_modifiers = uint32_t(v);
    }
}

// --- VLShortcut ---------------------------------------------------------------------------

VLShortcut::VLShortcut()
{
    ++g_keysGeneration;
}

VLShortcut::~VLShortcut()
{
    // Covers removal as well: a group that drops its shortcuts raises the counter through their
    // destructors.
    ++g_keysGeneration;
}

std::unique_ptr<VLShortcut> VLShortcut::shortcutWithState(const QVariantMap &state)
{
    auto shortcut = std::make_unique<VLShortcut>();
    shortcut->setState(state);
    return shortcut;
}

QVariantMap VLShortcut::state() const
{
    // The key's two entries lie in the same flat map as the shortcut's own, which is why
    // setState() hands the whole map to the key.
    QVariantMap s = m_key.state();
    s.insert(QStringLiteral("name"), m_name);
    s.insert(QStringLiteral("action"), m_action);
    s.insert(QStringLiteral("tag"), qint64(m_tag));
    s.insert(QStringLiteral("prohibitRepeats"), m_prohibitRepeats);
    s.insert(QStringLiteral("enabled"), m_enabled);
    return s;
}

void VLShortcut::setState(const QVariantMap &state)
{
    // Entries that are absent leave their fields alone, so a partial map changes just what it
    // names.
    const auto has = [&state](const char *key) { return state.contains(QLatin1String(key)); };
    if (VLValue::isString(state.value(QStringLiteral("name"))))
        m_name = VLValue::stringForKey(state, QStringLiteral("name"));
    if (VLValue::isString(state.value(QStringLiteral("action"))))
        m_action = VLValue::stringForKey(state, QStringLiteral("action"));
    if (has("tag"))
        m_tag = VLValue::intForKey(state, QStringLiteral("tag"), m_tag);
    if (has("prohibitRepeats"))
        m_prohibitRepeats = VLValue::boolForKey(state, QStringLiteral("prohibitRepeats"), m_prohibitRepeats);
    if (has("enabled"))
        m_enabled = VLValue::boolForKey(state, QStringLiteral("enabled"), m_enabled);
    // The menu is not touched here. A shortcut being loaded gets its group only afterwards, so the
    // menu is brought up to date by refreshMenu().
    m_key.setState(state);
    ++g_keysGeneration;
}

void VLShortcut::setKey(const VLShortcutKey &key)
{
    m_key.setCharacter(key.character());
    m_key.setModifiers(key.modifiers());
    ++g_keysGeneration;
    refreshMenuItem();
}

void VLShortcut::clearKey()
{
    m_key.clear();
    ++g_keysGeneration;
    refreshMenuItem();
}

void VLShortcut::setEnabled(bool enabled)
{
    m_enabled = enabled;
    // A disabled shortcut gives up its key in the menu, so the item has to be bound again.
    refreshMenuItem();
}

void VLShortcut::refreshMenuItem()
{
    VLMenuBinder *binder = g_binder;
    if (!binder || !m_group || !m_group->isMenu())
        return;
    // The name is a path: "File>Open" becomes "File" and "Open". A disabled shortcut passes no key
    // but still its action and tag.
    binder->bindMenuItem(m_name.split(QLatin1Char('>')), m_enabled ? &m_key : nullptr, m_action, m_tag);
}

bool VLShortcut::wouldPerform(bool autoRepeat) const
{
    if (!m_enabled || (m_prohibitRepeats && autoRepeat))
        return false;
    // Outside a menu group no target is asked, so being enabled (and not a prohibited repeat) is
    // enough.
    if (!m_group || !m_group->isMenu())
        return true;
    VLCommandTarget *target = g_router ? g_router->targetForAction(m_action) : nullptr;
    if (!target)
        return false;
    // A bare item: the action alone, no title, no tag.
    return !target->validatesCommands() || target->validateCommand(m_action, 0);
}

bool VLShortcut::perform(bool autoRepeat)
{
    if (!wouldPerform(autoRepeat))
        return false;
    // The shortcut is the sender: its tag goes with the action.
    if (VLCommandTarget *target = g_router ? g_router->targetForAction(m_action) : nullptr)
        target->performCommand(m_action, m_tag);
    // Outside a menu group this is reached even when no target was found, so true there does not
    // prove that an action ran.
    return true;
}

// --- VLShortcutGroup ----------------------------------------------------------------------

std::unique_ptr<VLShortcutGroup> VLShortcutGroup::shortcutGroupWithState(const QVariantMap &state)
{
    auto group = std::make_unique<VLShortcutGroup>();
    group->setState(state);
    return group;
}

QVariantMap VLShortcutGroup::state() const
{
    QVariantList shortcuts;
    for (const auto &s : m_shortcuts)
        shortcuts.append(s->state());
    return {{QStringLiteral("name"), m_name}, {QStringLiteral("isMenu"), m_isMenu}, {QStringLiteral("shortcuts"), shortcuts}};
}

void VLShortcutGroup::setState(const QVariantMap &state)
{
    if (VLValue::isString(state.value(QStringLiteral("name"))))
        m_name = VLValue::stringForKey(state, QStringLiteral("name"));
    if (state.contains(QStringLiteral("isMenu")))
        m_isMenu = VLValue::boolForKey(state, QStringLiteral("isMenu"), m_isMenu);
    const QVariant list = state.value(QStringLiteral("shortcuts"));
    // Without a list the present shortcuts stay; an empty list removes them all.
    if (!VLValue::isArray(list))
        return;
    // The old shortcuts are destroyed here, so pointers got from shortcutWithAction() or
    // shortcutWithKey() must not be used afterwards.
    m_shortcuts.clear();
    for (const QVariant &v : VLValue::toList(list)) {
        if (!VLValue::isDictionary(v))
            continue;
        auto shortcut = VLShortcut::shortcutWithState(VLValue::toMap(v));
        shortcut->setGroup(this);
        m_shortcuts.push_back(std::move(shortcut));
    }
}

std::unique_ptr<VLShortcutGroup> VLShortcutGroup::copy() const
{
    // Going through the saved form gives the copy shortcuts of its own that point back to the new
    // group.
    return shortcutGroupWithState(state());
}

void VLShortcutGroup::setShortcuts(std::vector<std::unique_ptr<VLShortcut>> shortcuts)
{
    m_shortcuts = std::move(shortcuts);
    // The shortcuts moved in raised the counter when they were made, perhaps long ago; this marks
    // the moment they join the group.
    ++g_keysGeneration;
}

void VLShortcutGroup::refreshMenu()
{
    if (!m_isMenu)
        return;
    for (const auto &s : m_shortcuts)
        s->refreshMenuItem();
}

VLShortcut *VLShortcutGroup::shortcutWithAction(QStringView action) const
{
    for (const auto &s : m_shortcuts)
        if (s->action() == action)
            return s.get();
    return nullptr;
}

VLShortcut *VLShortcutGroup::shortcutWithKey(const VLShortcutKey &key) const
{
    // The first match wins when two share a key, and disabled shortcuts are found too.
    for (const auto &s : m_shortcuts)
        if (s->key() == key)
            return s.get();
    return nullptr;
}

int VLShortcutGroup::enabled() const
{
    if (m_shortcuts.empty())
        return -1;
    // All on gives 1, all off gives 0; a mixture gives -1, as an empty group does.
    const bool first = m_shortcuts.front()->enabled();
    for (const auto &s : m_shortcuts)
        if (s->enabled() != first)
            return -1;
    return first ? 1 : 0;
}

void VLShortcutGroup::setEnabled(bool enabled)
{
    for (const auto &s : m_shortcuts)
        s->setEnabled(enabled);
}

// --- The program's chain and menus --------------------------------------------------------

void VLShortcuts::setCommandRouter(VLCommandRouter *router)
{
    // Not owned. Shortcuts look it up at each use, so a new router counts from the next press, and
    // it must be set to null before the router is destroyed.
    g_router = router;
}

VLCommandRouter *VLShortcuts::commandRouter()
{
    return g_router;
}

void VLShortcuts::setMenuBinder(VLMenuBinder *binder)
{
    // Setting the binder binds nothing by itself; the menu groups need refreshMenu() after it.
    g_binder = binder;
}

VLMenuBinder *VLShortcuts::menuBinder()
{
    return g_binder;
}

uint64_t VLShortcuts::keysGeneration()
{
    // Compare for a difference only, as one change may raise it several times: loading a shortcut
    // adds one when it is made and one in setState().
    return g_keysGeneration;
}
