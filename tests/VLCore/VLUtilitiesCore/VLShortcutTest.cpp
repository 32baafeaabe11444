/*
 * Covers a single shortcut from its key value up to its group: reserved combinations, displayed
 * glyphs, reading from events and stored state, and what performing it does. The perform tests
 * install a recording router and menu in process-wide hooks and build their groups from state
 * maps. Performing a menu shortcut first validates through the router, then sends its action and
 * tag. The returned value says whether the key press was consumed; false lets it go on to normal
 * dispatch.
 */
#include "ShortcutFixtures.h"
#include "VLShortcut.h"

#include <gtest/gtest.h>

using namespace ShortcutFixtures;

namespace {

struct Reserved {
    uint16_t character;
    uint32_t modifiers;
    bool reserved;
};

TEST(VLShortcutKeyTest, ReservedCombinationsCompareModifiersExactly)
{
    // Most rows come in pairs, one reserved and one a modifier or a key away from it. The function
    // keys run on from 0xF704 for F1, so F7 is 0xF704 + 6 = 0xF70A. With control and shift the
    // range ends earlier: 0xF707 is reserved and 0xF708 is not.
    const Reserved rows[] = {
        {'3', kCmd | kShift, true},
        {'3', kCmd, false},
        {' ', kCmd | kOpt, true},        // command with anything, plus space
        {' ', kCmd | kShift | kCtl, true},
        {' ', kOpt, false},
        {0x1B, 0, true},
        {0x1B, kShift, false},
        {0x09, kShift, true},
        {'h', kCmd, true},
        {'h', kCmd | kShift, false},
        {0xF704, kCtl, true},            // F1 .. F7 with control
        {0xF70A, kCtl, true},
        {0xF70B, kCtl, false},           // F8
        {0xF707, kCtl | kShift, true},
        {0xF708, kCtl | kShift, false},
        {'d', kOpt | kCmd, true},
        {'q', kCtl | kShift | kOpt | kCmd, true},
        {'q', kCmd, false},
        {'.', kCtl | kOpt | kCmd, true},
        // The numeric-pad bit is not a modifier of the table.
        {'3', kCmd | kShift | VLShortcutKey::kNumericPad, true},
    };
    for (const Reserved &r : rows)
        EXPECT_EQ(VLShortcutKey(r.character, r.modifiers).isReserved(), r.reserved)
            << std::hex << r.character << " " << r.modifiers;
}

TEST(VLShortcutKeyTest, DisplayStringGlyphs)
{
    // Modifiers are shown in a fixed order, control, option, shift, command, before the key.
    // Without a character nothing is shown, even if modifiers are set. Function keys are numbered
    // from 0xF704: 0xF712 is 14 further on and reads F15.
    const struct {
        uint16_t character;
        uint32_t modifiers;
        const char16_t *shown;
    } rows[] = {
        {0, kCmd, u""},
        {'a', kCtl | kOpt | kShift | kCmd, u"\u2303\u2325\u21E7\u2318A"},
        {'s', kShift | kCmd, u"\u21E7\u2318S"},
        {0xF708, kCtl | kOpt, u"\u2303\u2325F5"},
        {0xF712, 0, u"F15"},
        {0x20, kCmd, u"\u2318[space]"},
        {0x7F, kCmd, u"\u2318\u232B"},
        {0xF728, 0, u"\u2326"},
        {0xF700, 0, u"\u2191"},
        {0xF703, 0, u"\u2192"},
        {0x0D, 0, u"\u23CE"},
        {0x19, 0, u"\u21E5"},
        {0xF739, 0, u"\u2327"},
        {'5', VLShortcutKey::kNumericPad, u"[5]"},
        {',', kCmd, u"\u2318,"},
        {0xE9, 0, u"\u00E9"},          // not ASCII: not upper-cased
    };
    for (const auto &r : rows)
        EXPECT_EQ(VLShortcutKey(r.character, r.modifiers).displayString(), QString::fromUtf16(r.shown));
}

TEST(VLShortcutKeyTest, FromEventLowersLettersAndKeepsOnlyEventModifiers)
{
    VLShortcutKey key;
    // The letter is lowered even with shift held, so shift is carried by its modifier bit alone.
    // The numeric-pad bit and 0x10000 are dropped.
    key.setFromEvent('K', kCmd | kShift | VLShortcutKey::kNumericPad | 0x10000);
    EXPECT_EQ(key.character(), 'k');
    EXPECT_EQ(key.modifiers(), kCmd | kShift);
    // No characters (a dead key): unchanged.
    key.setFromEvent(0, kOpt);
    // The whole event is ignored, so the option modifier that came with it is not taken over
    // either.
    EXPECT_EQ(key, VLShortcutKey('k', kCmd | kShift));
    EXPECT_TRUE(VLShortcutKey() == VLShortcutKey());
}

TEST(VLShortcutKeyTest, StateKeepsFieldsForAbsentOrOutOfRangeValues)
{
    VLShortcutKey key('a', kCmd);
    // 0x10000 is one above the 16-bit range and would be cut to 0 if it were simply narrowed. The
    // text for the modifiers is skipped as well, so both fields keep their values.
    key.setState({{QStringLiteral("character"), qint64(0x10000)}, {QStringLiteral("modifiers"), QStringLiteral("x")}});
    EXPECT_EQ(key, VLShortcutKey('a', kCmd));
    // Only the character is given, so the command modifier stays from before.
    key.setState({{QStringLiteral("character"), qint64('b')}});
    EXPECT_EQ(key, VLShortcutKey('b', kCmd));
    VLShortcutKey back;
    back.setState(key.state());
    EXPECT_EQ(back, key);
}

class VLShortcutPerformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The router treats these actions as having a receiver; any other, such as redo: below,
        // finds none.
        router.known = {QStringLiteral("undo:"), QStringLiteral("zoomIn:")};
        VLShortcuts::setCommandRouter(&router);
        VLShortcuts::setMenuBinder(&menu);
    }
    void TearDown() override
    {
        // The hooks point at members of this fixture, so they are cleared before those are
        // destroyed.
        VLShortcuts::setCommandRouter(nullptr);
        VLShortcuts::setMenuBinder(nullptr);
    }
    // isMenu decides two things: whether the group's keys reach menu items, and whether a command
    // without a receiver lets the key press go on.
    std::unique_ptr<VLShortcutGroup> makeGroup(bool isMenu, const QVariantList &shortcuts)
    {
        return VLShortcutGroup::shortcutGroupWithState(group(QStringLiteral("Edit"), isMenu, shortcuts));
    }
    RecordingRouter router;
    RecordingMenu menu;
};

TEST_F(VLShortcutPerformTest, MenuShortcutValidatesABareItemThenSendsItsTag)
{
    // The last three arguments are the enabled switch, the no-repeat switch and the tag, here 7,
    // which must arrive with the action.
    auto g = makeGroup(true, {shortcut(QStringLiteral("Undo"), QStringLiteral("undo:"), 'z', kCmd, true, false, 7)});
    VLShortcut *undo = g->shortcuts().front().get();
    ASSERT_EQ(undo->group(), g.get());
    // The argument tells whether the key press is an auto-repeat.
    EXPECT_TRUE(undo->perform(false));
    ASSERT_EQ(router.performed.size(), 1u);
    EXPECT_EQ(router.performed[0], std::make_pair(QStringLiteral("undo:"), 7));
    EXPECT_EQ(router.validated, std::vector<QString>{QStringLiteral("undo:")});

    // Validation says no: nothing is sent and the key goes on.
    router.disabled.insert(QStringLiteral("undo:"));
    EXPECT_FALSE(undo->perform(false));
    EXPECT_EQ(router.performed.size(), 1u);
    // A target that does not validate menu items: a receiver is enough.
    router.validates = false;
    EXPECT_TRUE(undo->perform(false));
}

TEST_F(VLShortcutPerformTest, DisabledRepeatsAndMissingReceivers)
{
    // Redo has no receiver, while Undo has one and is set not to repeat.
    auto menuGroup = makeGroup(true, {shortcut(QStringLiteral("Redo"), QStringLiteral("redo:"), 'z', kCmd | kShift),
                                      shortcut(QStringLiteral("Undo"), QStringLiteral("undo:"), 'z', kCmd, true, true)});
    auto other = makeGroup(false, {shortcut(QStringLiteral("Nowhere"), QStringLiteral("nowhere:"), 'x', kCmd)});
    // A menu command no one handles: the key goes on to normal dispatch.
    EXPECT_FALSE(menuGroup->shortcuts()[0]->perform(false));
    // Not a menu: consumed whatever the send did.
    EXPECT_TRUE(other->shortcuts()[0]->perform(false));
    VLShortcut *undo = menuGroup->shortcuts()[1].get();
    EXPECT_TRUE(undo->perform(false));
    EXPECT_FALSE(undo->perform(true)) << "auto-repeat of a no-repeat shortcut";
    undo->setEnabled(false);
    EXPECT_FALSE(undo->perform(false));
    // Just the first press of Undo was sent; the repeat, the disabled press and the two commands
    // without a receiver left no record.
    EXPECT_EQ(router.performed.size(), 1u);
}

TEST_F(VLShortcutPerformTest, MenuItemsFollowKeysAndSwitches)
{
    // The menu has items at these two paths only, so the third shortcut below finds nothing to
    // bind to.
    menu.paths = {QStringLiteral("Undo"), QStringLiteral("Sub>Item")};
    auto g = makeGroup(true, {shortcut(QStringLiteral("Undo"), QStringLiteral("undo:"), 'z', kCmd, true, false, 3),
                              shortcut(QStringLiteral("Sub>Item"), QStringLiteral("item:"), 'i', kCmd),
                              shortcut(QStringLiteral("Missing"), QStringLiteral("missing:"), 'm', kCmd)});
    // From here on setEnabled, setKey and clearKey each bring the item up to date without another
    // refresh.
    g->refreshMenu();
    EXPECT_TRUE(menu.items[QStringLiteral("Undo")].hasKey);
    EXPECT_EQ(menu.items[QStringLiteral("Undo")].key, VLShortcutKey('z', kCmd));
    EXPECT_EQ(menu.items[QStringLiteral("Undo")].tag, 3);
    EXPECT_EQ(menu.items[QStringLiteral("Sub>Item")].action, QStringLiteral("item:"));
    // Uses count because operator[] would create the entry being looked for.
    EXPECT_EQ(menu.items.count(QStringLiteral("Missing")), 0u);

    VLShortcut *undo = g->shortcuts()[0].get();
    undo->setEnabled(false);
    EXPECT_FALSE(menu.items[QStringLiteral("Undo")].hasKey) << "a disabled shortcut's item loses its key";
    undo->setEnabled(true);
    undo->setKey(VLShortcutKey('u', kCmd | kOpt));
    EXPECT_EQ(menu.items[QStringLiteral("Undo")].key, VLShortcutKey('u', kCmd | kOpt));
    undo->clearKey();
    EXPECT_TRUE(menu.items[QStringLiteral("Undo")].key.isClear());

    // A non-menu group binds nothing.
    menu.items.clear();
    // This shortcut has the name of an existing item, so the record can stay empty only because
    // the group is not a menu.
    auto other = makeGroup(false, {shortcut(QStringLiteral("Undo"), QStringLiteral("undo:"), 'z', kCmd)});
    other->refreshMenu();
    other->shortcuts()[0]->setKey(VLShortcutKey('y', kCmd));
    EXPECT_TRUE(menu.items.empty());
}

TEST_F(VLShortcutPerformTest, GroupLookupsAndThreeStateSwitch)
{
    // A and B share a key, A and C share an action, and C starts switched off, which makes the
    // group mixed.
    auto g = makeGroup(true, {shortcut(QStringLiteral("A"), QStringLiteral("a:"), 'k', kCmd),
                              shortcut(QStringLiteral("B"), QStringLiteral("b:"), 'k', kCmd),
                              shortcut(QStringLiteral("C"), QStringLiteral("a:"), 'c', kCmd, false)});
    EXPECT_EQ(g->shortcutWithKey(VLShortcutKey('k', kCmd))->name(), QStringLiteral("A")) << "first in table order";
    EXPECT_EQ(g->shortcutWithAction(u"a:")->name(), QStringLiteral("A"));
    EXPECT_EQ(g->shortcutWithKey(VLShortcutKey('k', kCmd | kShift)), nullptr);
    // The switch has three states: 1 when all shortcuts are on, 0 when all are off, and -1 when
    // they differ. An empty group also gives -1, as checked below.
    EXPECT_EQ(g->enabled(), -1);
    g->setEnabled(false);
    EXPECT_EQ(g->enabled(), 0);
    g->setEnabled(true);
    EXPECT_EQ(g->enabled(), 1);
    EXPECT_EQ(makeGroup(true, {})->enabled(), -1);

    // A copy is built from the state: equal content, its own shortcuts.
    const auto copy = g->copy();
    EXPECT_EQ(copy->state(), g->state());
    EXPECT_NE(copy->shortcuts()[0].get(), g->shortcuts()[0].get());
    // Shortcuts of the copy must point to the copy, otherwise they would refer to a group that may
    // be destroyed before them.
    EXPECT_EQ(copy->shortcuts()[0]->group(), copy.get());
}

TEST(VLShortcutStateTest, ReadsOnlyWellTypedFields)
{
    // Each field is judged alone, so the unusable action does not stop the others from being read.
    auto s = VLShortcut::shortcutWithState({{QStringLiteral("name"), QStringLiteral("Run")},
                                            {QStringLiteral("action"), qint64(5)},
                                            {QStringLiteral("enabled"), QStringLiteral("NO")},
                                            {QStringLiteral("tag"), 2.9},
                                            {QStringLiteral("character"), qint64('r')},
                                            {QStringLiteral("modifiers"), qint64(kCmd)}});
    EXPECT_EQ(s->name(), QStringLiteral("Run"));
    EXPECT_TRUE(s->action().isEmpty()) << "a number is not a selector";
    EXPECT_FALSE(s->enabled()) << "\"NO\" reads false";
    EXPECT_EQ(s->tag(), 2) << "an integer read of a real truncates";
    EXPECT_EQ(s->key(), VLShortcutKey('r', kCmd));
    // The first read has already settled every value, so a second pass through the state must lose
    // nothing.
    auto back = VLShortcut::shortcutWithState(s->state());
    EXPECT_EQ(back->state(), s->state());
}

} // namespace
