/*
 * Follows a shortcut table through loading from a resource file, laying the user's changes over
 * it, and storing, exporting and importing those changes. Each fixture test starts with no stored
 * changes and a small table, and a recording menu shows which keys the items received. The
 * defaults and the menu binder are shared by the whole process, so they are reset around each of
 * these tests. Refused input is checked by comparing the keys before and after. The final test
 * leaves the fixture aside and checks the shipped resource itself.
 */
#include "ShortcutFixtures.h"
#include "VLDefaults.h"
#include "VLPropertyList.h"
#include "VLShortcutTable.h"
#include "ZarvoTest.h"

#include <QFile>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

using namespace ShortcutFixtures;

namespace {

const QString kCustom = QLatin1String(VLShortcutTable::kCustomKey);

class VLShortcutTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The load below lays stored changes over the resource, so a leftover entry would alter
        // the starting keys.
        VLDefaults::standardUserDefaults().removeObjectForKey(kCustom);
        menu.paths = {QStringLiteral("New Group"), QStringLiteral("Add to List..."), QStringLiteral("Analyze"),
                      QStringLiteral("Undo")};
        // The binder is set before the load so that it is already in place for whatever the load
        // does to the menu.
        VLShortcuts::setMenuBinder(&menu);
        table.setResourcePath(writeResource(smallTable()));
        table.loadShortcutsFromPreferencesWithChanges(true);
    }
    void TearDown() override
    {
        // The binder holds a pointer to a member of this fixture, so it is cleared before that
        // member is destroyed.
        VLShortcuts::setMenuBinder(nullptr);
        VLDefaults::standardUserDefaults().removeObjectForKey(kCustom);
    }
    // The lookup result is dereferenced unchecked, so the action must be one the loaded table has.
    VLShortcutKey keyOf(const char *action) const { return table.shortcutWithAction(QString::fromLatin1(action))->key(); }
    // The keys of every shortcut, in table order: what must stay as it was after a refusal.
    QVariantList keys() const
    {
        // Each key goes in as its state, which compares by value, so two lists are equal only if
        // the same keys stand in the same places.
        QVariantList out;
        for (const auto &g : table.groups())
            for (const auto &s : g->shortcuts())
                out << s->key().state();
        return out;
    }
    QString dir() { return ZarvoTest::makeTempDir(QStringLiteral("files")); }

    RecordingMenu menu;
    VLShortcutTable table;
};

TEST_F(VLShortcutTableTest, NoChangesExportsAnEmptyArrayAndStoresNothing)
{
    EXPECT_TRUE(table.changedShortcuts().isEmpty());
    table.saveToDefaults();
    // Saving without changes leaves no entry at all, whereas the export below still writes a file
    // whose root is an empty array.
    EXPECT_FALSE(VLDefaults::standardUserDefaults().objectForKey(kCustom).isValid());
    const QString path = dir() + QStringLiteral("/none.vlshortcuts");
    ASSERT_TRUE(table.exportChanges(path));
    EXPECT_EQ(VLPropertyList::fromFile(path), QVariant(QVariantList()));
}

TEST_F(VLShortcutTableTest, ImportTakesTheKeyFromItsHolderAndSavesBoth)
{
    // Cmd+O to New Group while Add to List... holds it.
    const QString path = dir() + QStringLiteral("/mine.vlshortcuts");
    // A change needs just these three fields; name, tag and the enabled switch are not part of it.
    VLPropertyList::writeToFile(QVariantList{QVariantMap{{QStringLiteral("action"), QStringLiteral("newGroup:")},
                                                          {QStringLiteral("character"), qint64('o')},
                                                          {QStringLiteral("modifiers"), qint64(kCmd)}}},
                                path);
    ASSERT_TRUE(table.importChanges(path));
    EXPECT_EQ(keyOf("newGroup:"), VLShortcutKey('o', kCmd));
    // A key has one holder after an import: giving Cmd+O to newGroup: clears it from addToList:.
    EXPECT_TRUE(keyOf("addToList:").isClear());
    // Either form of an empty item passes: no key set, or a clear key set.
    EXPECT_FALSE(menu.items[QStringLiteral("Add to List...")].hasKey && !menu.items[QStringLiteral("Add to List...")].key.isClear());
    EXPECT_EQ(menu.items[QStringLiteral("New Group")].key, VLShortcutKey('o', kCmd));

    QStringList changed;
    for (const QVariant &c : table.changedShortcuts())
        changed << c.toMap().value(QStringLiteral("action")).toString();
    // The cleared holder counts as changed too, because its key now differs from the resource.
    // Both are listed in table order, not in the order of the file, which names just one.
    EXPECT_EQ(changed, (QStringList{QStringLiteral("newGroup:"), QStringLiteral("addToList:")}));

    // Stored as binary property-list data; a new table built from it has the same keys.
    const QByteArray stored = VLDefaults::standardUserDefaults().dataForKey(kCustom);
    EXPECT_TRUE(VLPropertyList::isBinary(stored));
    // The second table reads the same resource, where addToList: has Cmd+O. Its key can be clear
    // only if the cleared state was stored as well.
    VLShortcutTable again;
    again.setResourcePath(table.resourcePath());
    again.loadShortcutsFromPreferencesWithChanges(true);
    EXPECT_EQ(again.shortcutWithAction(u"newGroup:")->key(), VLShortcutKey('o', kCmd));
    EXPECT_TRUE(again.shortcutWithAction(u"addToList:")->key().isClear());

    // Restore: the defaults and nothing stored.
    table.restoreDefaults();
    EXPECT_EQ(keyOf("addToList:"), VLShortcutKey('o', kCmd));
    EXPECT_EQ(menu.items[QStringLiteral("Add to List...")].key, VLShortcutKey('o', kCmd));
    EXPECT_FALSE(VLDefaults::standardUserDefaults().objectForKey(kCustom).isValid());
}

TEST_F(VLShortcutTableTest, SwitchingOffIsNotAChange)
{
    // Changes carry no enabled switch, so the reload below brings undo: back switched on, as the
    // resource has it.
    table.shortcutWithAction(u"undo:")->setEnabled(false);
    EXPECT_TRUE(table.changedShortcuts().isEmpty());
    table.loadShortcutsFromPreferencesWithChanges(true);
    EXPECT_TRUE(table.shortcutWithAction(u"undo:")->enabled());
}

TEST_F(VLShortcutTableTest, ChangesAreCheckedOneByOne)
{
    // An invalid QVariant leaves its field out, so one helper builds both mistyped and incomplete
    // changes.
    const auto change = [](const QVariant &action, const QVariant &character, const QVariant &modifiers) {
        QVariantMap m;
        if (action.isValid())
            m.insert(QStringLiteral("action"), action);
        if (character.isValid())
            m.insert(QStringLiteral("character"), character);
        if (modifiers.isValid())
            m.insert(QStringLiteral("modifiers"), modifiers);
        return m;
    };
    // The bad entries are close misses: 0x10000 is one above the largest 16-bit character, and
    // 1048576.0 equals 0x100000 but is refused for being a real. A bad entry must not stop the
    // ones after it, so the good one comes last.
    const QVariantList changes = {
        QStringLiteral("not a dictionary"),
        change(QStringLiteral("undo:"), qint64(0x10000), qint64(kCmd)),       // character out of range
        change(QStringLiteral("undo:"), QStringLiteral("u"), qint64(kCmd)),   // a text
        change(QStringLiteral("undo:"), qint64('u'), 1048576.0),              // a real
        change(qint64(1), qint64('u'), qint64(kCmd)),                         // action not a text
        change(QStringLiteral("undo:"), qint64('u'), QVariant()),             // no modifiers
        change(QStringLiteral("nothing:"), qint64('z'), qint64(kCmd)),        // unknown action...
        // ... which still takes the key from its holder, as a change does.
        change(QStringLiteral("analyze:"), qint64('a'), qint64(kCmd | 0x8000000 | 0xFFFF)), // unknown bits dropped
    };
    // The result counts the changes applied to a shortcut, here analyze: alone. The unknown action
    // is not counted although it cleared undo:, which held Cmd+Z.
    EXPECT_EQ(table.loadChanges(changes), 1);
    EXPECT_TRUE(keyOf("undo:").isClear());
    // Of the modifiers given, the command bit alone is left after 0x8000000 and the low 16 bits
    // are dropped.
    EXPECT_EQ(keyOf("analyze:"), VLShortcutKey('a', kCmd));
}

TEST_F(VLShortcutTableTest, RefusedFilesChangeNothing)
{
    const QString folder = dir();
    // The 2000 opening tags are never closed. A reader that recursed once per level without a
    // limit would use stack for each of them.
    QByteArray deep;
    for (int i = 0; i < 2000; ++i)
        deep += "<array>";
    // The garbage row passes its length because its first byte is zero, where reading it as a C
    // string would stop.
    const struct {
        const char *name;
        QByteArray bytes;
    } rows[] = {
        {"garbage", QByteArray("\x00\x01garbage\xff", 11)},
        {"dictionary root", VLPropertyList::toXML(QVariantMap{{QStringLiteral("action"), QStringLiteral("undo:")}})},
        {"string root", VLPropertyList::toXML(QStringLiteral("x"))},
        {"deep nesting", "<?xml version=\"1.0\"?><plist version=\"1.0\">" + deep},
        {"empty", QByteArray()},
    };
    // Taken once before the loop, so a change made by any row shows up in that row and in those
    // after it.
    const QVariantList before = keys();
    for (const auto &r : rows) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(r.name) + QStringLiteral(".vlshortcuts");
        ZarvoTest::writeFile(path, r.bytes);
        // A new error for each row, so that one left from the row before cannot satisfy the
        // checks.
        VLError error;
        EXPECT_FALSE(table.importChanges(path, &error)) << r.name;
        EXPECT_FALSE(error.isNull()) << r.name;
        EXPECT_FALSE(error.failureReason().isEmpty()) << r.name;
        EXPECT_EQ(keys(), before) << r.name;
    }
    // 70 MB: refused by size, not read whole.
    const QString big = folder + QStringLiteral("/big.vlshortcuts");
    {
        // The inner scope closes the file before it is imported. Growing it with resize gives 70
        // << 20 = 73400320 bytes without building them in memory.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(70) << 20));
    }
    VLError error;
    EXPECT_FALSE(table.importChanges(big, &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(table.importChanges(folder + QStringLiteral("/missing.vlshortcuts"), &error));
    EXPECT_EQ(keys(), before);
    // Imports store what they change, so this shows that none of the refused files got as far as
    // saving.
    EXPECT_FALSE(VLDefaults::standardUserDefaults().objectForKey(kCustom).isValid());
}

TEST_F(VLShortcutTableTest, CorruptStoredChangesAreIgnored)
{
    // The bytes begin like a binary property list but do not parse, so the keys of the resource
    // stay in force.
    VLDefaults::standardUserDefaults().setObject(QByteArray("bplist00 broken"), kCustom);
    table.loadShortcutsFromPreferencesWithChanges(true);
    EXPECT_EQ(keyOf("undo:"), VLShortcutKey('z', kCmd));
    // This one parses, but its root is a dictionary where an array of changes is expected, and it
    // is ignored just the same.
    VLDefaults::standardUserDefaults().setObject(VLPropertyList::toBinary(QVariantMap()), kCustom);
    table.loadShortcutsFromPreferencesWithChanges(true);
    EXPECT_EQ(keyOf("addToList:"), VLShortcutKey('o', kCmd));
}

TEST_F(VLShortcutTableTest, ExportIsReadByPlistlibAndBothFormsImport)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("/usr/bin/python3"));
    // Exactly one shortcut is changed, so the script's comparison with a one-element list also
    // proves that unchanged shortcuts are not exported.
    table.shortcutWithAction(u"undo:")->setKey(VLShortcutKey('u', kCmd | kOpt));
    const QString folder = dir();
    const QString exported = folder + QStringLiteral("/out.vlshortcuts");
    ASSERT_TRUE(table.exportChanges(exported));
    // plistlib reads ours, and writes the binary form and the other program's files.
    const auto r = ZarvoTest::python(QStringLiteral(
        "import plistlib, sys\n"
        "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "assert [(c['action'], c['character'], c['modifiers']) for c in d] == [('undo:', ord('u'), 0x180000)], d\n"
        "d[0]['character'] = ord('y')\n"
        "plistlib.dump(d, open(sys.argv[2], 'wb'), fmt=plistlib.FMT_BINARY)\n"
        "d[0]['character'] = ord('w')\n"
        "plistlib.dump(d, open(sys.argv[3], 'wb'))\n"),
        {exported, folder + QStringLiteral("/bin.vlshortcuts"), folder + QStringLiteral("/other.tdwlshortcuts")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Back to the resource key first, so the checks below can pass only through the imports. Each
    // stage has its own letter: u exported, y in the binary file, w in the XML one.
    table.restoreDefaults();
    ASSERT_TRUE(table.importChanges(folder + QStringLiteral("/bin.vlshortcuts")));
    EXPECT_EQ(keyOf("undo:"), VLShortcutKey('y', kCmd | kOpt));
    ASSERT_TRUE(table.importChanges(folder + QStringLiteral("/other.tdwlshortcuts")));
    EXPECT_EQ(keyOf("undo:"), VLShortcutKey('w', kCmd | kOpt));
}

TEST_F(VLShortcutTableTest, SearchIgnoresCaseAndAccents)
{
    // Flattens the result into one list, each group's name with a colon followed by its shown
    // shortcuts, so a single comparison covers grouping and order.
    const auto names = [this](const QString &search) {
        QStringList out;
        for (const auto &shown : table.displayResults(search)) {
            out << shown.group->name() + QLatin1Char(':');
            for (const VLShortcut *s : shown.shortcuts)
                out << s->name();
        }
        return out;
    };
    EXPECT_EQ(names(QStringLiteral("GROUP")), (QStringList{QStringLiteral("File:"), QStringLiteral("New Group")}));
    EXPECT_EQ(names(QStringLiteral("\u00E0n")), (QStringList{QStringLiteral("File:"), QStringLiteral("Analyze")}));
    EXPECT_EQ(names(QStringLiteral("zoom")), (QStringList{QStringLiteral("Waveform:"), QStringLiteral("Zoom In")}));
    // A group without a match is left out altogether, otherwise its name would still be in the
    // list.
    EXPECT_TRUE(names(QStringLiteral("nothing")).isEmpty());
    // An empty search shows the whole table: 3 group names and 5 shortcuts make 8 entries.
    EXPECT_EQ(names(QString()).size(), 3 + 5);
    // The shown shortcuts are the live ones.
    EXPECT_EQ(table.displayResults(QStringLiteral("undo")).front().shortcuts.front(), table.shortcutWithAction(u"undo:"));
}

// Every key press asks shortcutWithKey: whatever changes a key or the shortcuts, the next
// answer follows it (a shortcut gone from the table is never answered: ASan sees it).
TEST_F(VLShortcutTableTest, KeyLookupFollowsEveryChange)
{
    const VLShortcutKey cmdK('k', kCmd), cmdO('o', kCmd), cmdJ('j', kCmd);
    // Both pointers are used up to the loadChanges step, which alters keys in place. The last step
    // empties the table and expects null answers, so neither is dereferenced afterwards.
    VLShortcut *newGroup = table.shortcutWithAction(u"newGroup:");
    VLShortcut *add = table.shortcutWithAction(u"addToList:");
    // The steps build on each other and must keep their order. Cmd+O starts with addToList:, goes
    // to newGroup: while both hold it, and returns when newGroup: is cleared. Then addToList:
    // moves to Cmd+J and loses that to newGroup:.
    const struct {
        const char *change;
        std::function<void()> apply;
        std::vector<std::pair<VLShortcutKey, VLShortcut *>> answers;
    } steps[] = {
        {"as loaded", [] {}, {{cmdO, add}, {cmdK, nullptr}}},
        {"setKey", [&] { newGroup->setKey(cmdK); }, {{cmdK, newGroup}, {VLShortcutKey('n', kCmd | kShift), nullptr}}},
        // Two with Cmd+O: the first in table order.
        {"setKey to a held key", [&] { newGroup->setKey(cmdO); }, {{cmdO, newGroup}, {cmdK, nullptr}}},
        {"clearKey", [&] { newGroup->clearKey(); }, {{cmdO, add}}},
        {"setState", [&] { add->setState(cmdJ.state()); }, {{cmdJ, add}, {cmdO, nullptr}}},
        {"loadChanges", [&] { table.loadChanges({QVariantMap{{QStringLiteral("action"), QStringLiteral("newGroup:")},
                                                              {QStringLiteral("character"), qint64('j')},
                                                              {QStringLiteral("modifiers"), qint64(kCmd)}}}); },
         {{cmdJ, newGroup}}},
        {"an empty table", [&] {
             table.setResourcePath(dir() + QStringLiteral("/none.xml"));
             table.loadShortcutsFromPreferencesWithChanges(false);
         }, {{cmdJ, nullptr}, {cmdO, nullptr}}},
    };
    for (const auto &step : steps) {
        step.apply();
        // Many steps also ask for the key just given up, since an outdated lookup would still
        // answer that one.
        for (const auto &[key, expected] : step.answers)
            EXPECT_EQ(table.shortcutWithKey(key), expected) << step.change << " " << key.displayString().toStdString();
    }
}

TEST_F(VLShortcutTableTest, MissingResourceGivesAnEmptyTable)
{
    table.setResourcePath(dir() + QStringLiteral("/none.xml"));
    // Loading with changes is the harder case: there is no shortcut to lay them on, and the table
    // must simply come out empty.
    table.loadShortcutsFromPreferencesWithChanges(true);
    EXPECT_TRUE(table.groups().empty());
    EXPECT_EQ(table.shortcutWithKey(VLShortcutKey('z', kCmd)), nullptr);
    EXPECT_TRUE(table.changedShortcuts().isEmpty());
}

// The shipped table: every row readable, no key twice, none reserved, each with an action.
TEST(VLShippedShortcutsTest, KeysAreUniqueAndFree)
{
    VLShortcutTable table;
    table.setResourcePath(ZarvoTest::sourcePath(QStringLiteral("resources/shortcuts.xml")));
    // Stored changes are left out, so the result depends on the resource alone and not on the
    // defaults of the machine.
    table.loadShortcutsFromPreferencesWithChanges(false);
    // An unreadable resource gives an empty table, and the loops below would then pass without
    // checking anything.
    ASSERT_FALSE(table.groups().empty());
    QStringList actions;
    for (const auto &g : table.groups())
        for (const auto &s : g->shortcuts()) {
            EXPECT_FALSE(s->action().isEmpty()) << s->name().toStdString();
            // Lookups and stored changes name a shortcut by its action alone, so a duplicate could
            // not be told from the first.
            EXPECT_FALSE(actions.contains(s->action())) << s->action().toStdString();
            actions << s->action();
            // A shortcut may come without a key, and several may do so, which is no clash.
            if (s->key().isClear())
                continue;
            EXPECT_FALSE(s->key().isReserved()) << s->name().toStdString();
            // The lookup answers with the first holder in table order, so a second shortcut with
            // the same key gets the earlier one back and fails here.
            EXPECT_EQ(table.shortcutWithKey(s->key()), s.get()) << s->name().toStdString();
        }
}

} // namespace
