// The keyboard shortcut model: one key combination (VLShortcutKey), one shortcut of the
// table (VLShortcut) and a named group of them (VLShortcutGroup). A menu group's shortcuts
// stand for items of the main menu: they bind those items through a VLMenuBinder and are
// validated and sent through a VLCommandRouter, both supplied by the program.
//
// Key codes are those the shortcut files store, whatever the desktop: modifier bits
// command 0x100000 (Ctrl here), control 0x40000 (Meta), option 0x80000 (Alt), shift
// 0x20000, numeric pad 0x200000; characters lower-cased for ASCII letters, arrows
// 0xF700-0xF703, F1-F15 0xF704-0xF712, Backspace 0x7F. A file's Cmd+S is Ctrl+S here.
//
// Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantMap>

#include <memory>
#include <vector>

class VLShortcutKey {
public:
    static constexpr uint32_t kShift = 0x20000;
    static constexpr uint32_t kControl = 0x40000;
    static constexpr uint32_t kOption = 0x80000;
    static constexpr uint32_t kCommand = 0x100000;
    static constexpr uint32_t kNumericPad = 0x200000;
    // What a key taken from an event keeps.
    static constexpr uint32_t kEventMask = 0x1E0000;

    enum Character : uint16_t {
        kEnter = 0x03, kTab = 0x09, kReturn = 0x0D, kBackTab = 0x19, kEscape = 0x1B, kSpace = 0x20,
        kDelete = 0x7F, kUpArrow = 0xF700, kDownArrow = 0xF701, kLeftArrow = 0xF702,
        kRightArrow = 0xF703, kF1 = 0xF704, kF15 = 0xF712, kForwardDelete = 0xF728, kHome = 0xF729,
        kEnd = 0xF72B, kPageUp = 0xF72C, kPageDown = 0xF72D, kClear = 0xF739,
    };

    VLShortcutKey() = default;
    VLShortcutKey(uint16_t character, uint32_t modifiers) : m_character(character), m_modifiers(modifiers) {}

    uint16_t character() const { return m_character; }
    void setCharacter(uint16_t c) { m_character = c; }
    uint32_t modifiers() const { return m_modifiers; }
    void setModifiers(uint32_t m) { m_modifiers = m; }

    // A key from an event's character (before lower-casing) and modifier bits: letters
    // lower-cased, modifiers masked with kEventMask. A character of 0 (no characters)
    // leaves the key unchanged.
    void setFromEvent(uint16_t character, uint32_t modifiers);

    bool isEqualToShortcutKey(const VLShortcutKey &other) const
    {
        return m_character == other.m_character && m_modifiers == other.m_modifiers;
    }
    bool operator==(const VLShortcutKey &other) const { return isEqualToShortcutKey(other); }

    void clear() { m_character = 0, m_modifiers = 0; }
    bool isClear() const { return m_character == 0; }
    // The combinations the desktop keeps for itself.
    bool isReserved() const;
    // Glyphs: ⌃ control (Super here), ⌥ option (Alt), ⇧ shift, ⌘ command (Ctrl), then the key.
    QString displayString() const;

    // "character" and "modifiers"; absent or unreadable keys leave a field unchanged.
    QVariantMap state() const;
    void setState(const QVariantMap &state);

private:
    uint16_t m_character = 0;
    uint32_t m_modifiers = 0;
};

class VLShortcut;
class VLShortcutGroup;

// A command's receiver as the chain finds it.
class VLCommandTarget {
public:
    virtual ~VLCommandTarget() = default;
    // Whether the target answers menu validation at all; when not, a receiver existing is
    // enough.
    virtual bool validatesCommands() const { return true; }
    // A bare item: only the selector (and the tag, 0 for a bare item) are known.
    virtual bool validateCommand(QStringView selector, int tag) = 0;
    virtual bool performCommand(QStringView selector, int tag) = 0;
};

// The program's one responder chain.
class VLCommandRouter {
public:
    virtual ~VLCommandRouter() = default;
    // The first responder that handles `selector`; null when none does.
    virtual VLCommandTarget *targetForAction(QStringView selector) = 0;
};

// The main menu, for the shortcuts of menu groups.
class VLMenuBinder {
public:
    virtual ~VLMenuBinder() = default;
    // Finds the item at `path` (titles below a top-level menu) under any top-level menu, in
    // order, and gives it `key` (null: no key equivalent), the action and the tag. Answers
    // whether an item was found.
    virtual bool bindMenuItem(const QStringList &path, const VLShortcutKey *key, const QString &action, int tag) = 0;
};

class VLShortcut {
public:
    VLShortcut();
    ~VLShortcut();
    VLShortcut(const VLShortcut &) = delete;
    VLShortcut &operator=(const VLShortcut &) = delete;
    static std::unique_ptr<VLShortcut> shortcutWithState(const QVariantMap &state);

    QVariantMap state() const;
    void setState(const QVariantMap &state);

    VLShortcutGroup *group() const { return m_group; }
    void setGroup(VLShortcutGroup *group) { m_group = group; }
    const QString &name() const { return m_name; }
    const QString &action() const { return m_action; }
    int tag() const { return m_tag; }
    bool prohibitRepeats() const { return m_prohibitRepeats; }
    const VLShortcutKey &key() const { return m_key; }
    bool enabled() const { return m_enabled; }

    void setKey(const VLShortcutKey &key);
    void clearKey();
    void setEnabled(bool enabled);
    // Binds the menu item of a menu group's shortcut; nothing otherwise.
    void refreshMenuItem();

    // Whether the shortcut took a key press (`autoRepeat`: the key is held).
    bool perform(bool autoRepeat);
    // perform's answer without sending anything: what decides whether a key press goes on
    // to normal dispatch.
    bool wouldPerform(bool autoRepeat) const;

private:
    VLShortcutGroup *m_group = nullptr;
    QString m_name;
    QString m_action;
    int m_tag = 0;
    bool m_prohibitRepeats = false;
    VLShortcutKey m_key;
    bool m_enabled = true;
};

class VLShortcutGroup {
public:
    static std::unique_ptr<VLShortcutGroup> shortcutGroupWithState(const QVariantMap &state);

    QVariantMap state() const;
    // "shortcuts" replaces the contents; entries that are not dictionaries are skipped.
    void setState(const QVariantMap &state);
    std::unique_ptr<VLShortcutGroup> copy() const;

    void refreshMenu();
    VLShortcut *shortcutWithAction(QStringView action) const;
    VLShortcut *shortcutWithKey(const VLShortcutKey &key) const;

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    bool isMenu() const { return m_isMenu; }
    void setIsMenu(bool isMenu) { m_isMenu = isMenu; }
    const std::vector<std::unique_ptr<VLShortcut>> &shortcuts() const { return m_shortcuts; }
    void setShortcuts(std::vector<std::unique_ptr<VLShortcut>> shortcuts);

    // 1 all enabled, 0 all disabled, -1 mixed or empty.
    int enabled() const;
    void setEnabled(bool enabled);

private:
    std::vector<std::unique_ptr<VLShortcut>> m_shortcuts;
    QString m_name;
    bool m_isMenu = false;
};

// The program's chain and menus; set once at start (null: nothing bound, nothing sent).
namespace VLShortcuts {
void setCommandRouter(VLCommandRouter *router);
VLCommandRouter *commandRouter();
void setMenuBinder(VLMenuBinder *binder);
VLMenuBinder *menuBinder();
// Changes whenever a shortcut is made or destroyed, changes its key or its place in a
// group: an index of keys built at one value is current while it holds.
uint64_t keysGeneration();
} // namespace VLShortcuts
