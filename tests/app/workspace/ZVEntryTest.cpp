// The tree: structure, searches by path, properties, saved states, sorting and the
// scripting reference.
#include "EntryFixtures.h"
#include "VLMetadata.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include <cmath>

using EntryFixtures::ProbeEntry;

namespace {

// Adds nothing to the shared fixture. The specifier test and the collecting test put entries into
// the workspace's root group, and the collecting one counts on finding it empty: it expects
// exactly four file entries and reads its pathless file at index 3. The others build detached
// trees of their own.
class ZVEntryTest : public EntryFixtures::WorkspaceTest {};

// Nothing is read from disk here: the entry comes from create() and not from createWithPath(), so
// paths such as "/x" need no file behind them. A test that relies on an entry's name passes "name"
// in the info.
std::shared_ptr<ZVFileEntry> fileWithInfo(const QString &path, const QVariantMap &info = {})
{
    auto e = ZVFileEntry::create();
    e->setPath(path);
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        e->setInfoValue(it.key(), it.value());
    return e;
}

// Keeps the order of the entries, so one comparison of string lists checks a whole sort result.
QStringList names(const ZVEntryArray &entries)
{
    QStringList n;
    for (const auto &e : entries)
        n.append(e->name());
    return n;
}

} // namespace

TEST_F(ZVEntryTest, RemovalClearsTheParentOnlyWhenItStillPointsHere)
{
    auto a = ZVGroupEntry::create();
    auto child = ZVGroupEntry::create();
    a->addEntry(child);
    EXPECT_EQ(child->parent(), a.get());
    a->removeEntry(child.get());
    EXPECT_EQ(child->parent(), nullptr);

    // Taken over by another group first: removal from the old one leaves the new parent.
    a->addEntry(child);
    // Converting a group makes a second group around the same children and points their parent at
    // it, while a still refers to the old group. The old group may therefore clear a child's
    // parent only after checking that it is itself that parent.
    auto converted = ZVGroupEntry::createWithEntry(a);
    EXPECT_EQ(child->parent(), converted.get());
    a->removeEntry(child.get());
    EXPECT_EQ(child->parent(), converted.get());

    // A container that ends lets go of children held elsewhere.
    auto held = ZVGroupEntry::create();
    {
        // The only reference to this group goes at the closing brace, while held lives on outside
        // the block. Its parent must then read null and not the address of a group that has been
        // destroyed.
        auto shortLived = ZVGroupEntry::create();
        shortLived->addEntry(held);
    }
    EXPECT_EQ(held->parent(), nullptr);
}

TEST_F(ZVEntryTest, ImmutableContainersRefuseInsertionsButNotDeletion)
{
    auto folder = ProbeEntry::make(dir, false, true);
    auto child = ProbeEntry::make(dir + "/a.wav");
    // The probe's add() puts the child in although the container is immutable. The public calls
    // that follow could not set this up.
    folder->add(child);
    folder->addEntry(ProbeEntry::make());
    folder->insertEntry(ProbeEntry::make(), 0);
    folder->removeEntry(child.get());
    folder->removeAllEntries();
    // One count covers four refusals: addEntry, insertEntry, removeEntry and removeAllEntries must
    // each leave the single child where it was.
    EXPECT_EQ(folder->entryCount(), 1u);

    // deleteEntry removes only once the files went.
    child->deletable = false;
    // The result of deleting the child decides what happens to the row: while that fails,
    // deleteEntry answers false and the child stays. Once it succeeds, the child leaves even an
    // immutable container and its parent is cleared.
    EXPECT_FALSE(folder->deleteEntry(child));
    EXPECT_EQ(folder->entryCount(), 1u);
    child->deletable = true;
    EXPECT_TRUE(folder->deleteEntry(child));
    EXPECT_EQ(folder->entryCount(), 0u);
    EXPECT_EQ(child->parent(), nullptr);
}

TEST_F(ZVEntryTest, PathSearchesFollowTheTreeAndAnEmptyPathMatchesNothing)
{
    // root: g1 { x (grandchild), a }, x, (no path)
    auto root = ZVGroupEntry::create();
    auto g1 = ZVGroupEntry::create();
    auto grandchild = fileWithInfo("/x");
    auto a = fileWithInfo("/a");
    auto x = fileWithInfo("/x");
    auto pathless = ZVFileEntry::create();
    g1->addEntry(grandchild);
    g1->addEntry(a);
    root->addEntry(g1);
    root->addEntry(x);
    root->addEntry(pathless);

    // An index equal to the count is one past the end and gives null.
    EXPECT_EQ(root->entryAtIndex(root->entryCount()), nullptr);
    // With false the search looks at direct children only, so it finds x. With true it goes down
    // into g1, the first child, before it reaches x, so the grandchild wins. "/a" exists only
    // inside g1, hence null without the descent.
    EXPECT_EQ(root->entryWithPath("/x", false), x);
    EXPECT_EQ(root->entryWithPath("/x", true), grandchild);
    EXPECT_EQ(root->entryWithPath("/a", false), nullptr);

    // Groups have no path; an empty search must not find them (nor the pathless file).
    EXPECT_EQ(root->entryWithPath(QString(), true), nullptr);
    EXPECT_EQ(root->entryWithPath(QStringLiteral(""), true), nullptr);
    EXPECT_TRUE(root->entriesWithPath(QString()).empty());

    EXPECT_EQ(root->entriesWithPath("/x"), (ZVEntryArray{grandchild, x}));
    ZVEntryArray twice;
    // Results follow the order of the requested paths, and within one path the order of the tree.
    // "/a" gives a, "/x" gives grandchild and x, the second "/a" gives a again because repeats are
    // kept, and "" adds nothing.
    root->addEntriesWithPaths({"/a", "/x", "/a", ""}, twice);
    EXPECT_EQ(twice, (ZVEntryArray{a, grandchild, x, a}));
    EXPECT_TRUE(root->containsEntry(grandchild.get()));
    EXPECT_FALSE(g1->containsEntry(x.get()));

    // The answers follow the tree as it changes: an entry put ahead of the others, one
    // taken out (still alive), a path changed, an entry of the same path in another tree.
    auto elsewhere = ZVGroupEntry::create();
    auto outside = fileWithInfo("/x");
    elsewhere->addEntry(outside);
    auto first = fileWithInfo("/x");
    root->insertEntry(first, 0);
    EXPECT_EQ(root->entriesWithPath("/x"), (ZVEntryArray{first, grandchild, x}));
    EXPECT_EQ(root->entryWithPath("/x", false), first);
    // The local variable keeps the grandchild alive, so a lookup that only checked whether an
    // entry still exists would go on returning it. Leaving the tree has to be enough to drop it.
    g1->removeEntry(grandchild.get());
    EXPECT_EQ(root->entriesWithPath("/x"), (ZVEntryArray{first, x}));
    x->setPath("/y");
    EXPECT_EQ(root->entriesWithPath("/x"), (ZVEntryArray{first}));
    EXPECT_EQ(root->entryWithPath("/y", false), x);
    // The search stays inside the group it is asked of: x now has the path "/y", but it is a child
    // of root and not of g1.
    EXPECT_EQ(g1->entryWithPath("/y", true), nullptr);
    EXPECT_EQ(elsewhere->entriesWithPath("/x"), (ZVEntryArray{outside}));
}

TEST_F(ZVEntryTest, RefreshByPathReachesEveryCopyAndEveryParent)
{
    auto root = ProbeEntry::make({}, false);
    auto g1 = ProbeEntry::make({}, false);
    auto g2 = ProbeEntry::make({}, false);
    auto one = ProbeEntry::make("/s.wav"), two = ProbeEntry::make("/s.wav"), three = ProbeEntry::make("/s.wav");
    g1->add(one);
    g2->add(two);
    g2->add(three);
    root->add(g1);
    root->add(g2);
    root->refreshEntriesWithPath("/s.wav");
    EXPECT_EQ(one->refreshes + two->refreshes + three->refreshes, 3);
    root->refreshParentsOfPath("/s.wav");
    EXPECT_EQ(g1->refreshes, 1);
    EXPECT_EQ(g2->refreshes, 2); // once per match it holds
    root->refreshEntriesWithPath(QString());
    // Still 1 + 2 from the step before. Both groups are without a path, so an empty search path
    // that matched them would raise the sum.
    EXPECT_EQ(g1->refreshes + g2->refreshes, 3);
}

TEST_F(ZVEntryTest, PropertiesReadTheInfoThroughTheFormatters)
{
    // The info holds raw values and the getters turn them into text. The two packed values carry
    // one number per byte: 0x0608 reads as 6 and 8, giving "6/8", and 0x0200 as 2 and 0, giving "2
    // | 0". The tempo is stored as text and must still come out as a number.
    auto e = fileWithInfo("/p.wav", {{"format", uint(VLFourCC("WAVE"))},
                                     {"rate", 44100.9},
                                     {"baseNote", 60},
                                     {"timeSignature", uint(0x0608)},
                                     {"barsBeats", uint(0x0200)},
                                     {"key", 1},
                                     {"scale", 2},
                                     {"playbackType", 2},
                                     {"creator", uint(VLFourCC("ZRVO"))},
                                     {"description", "desc"},
                                     {"smpteUMID", QByteArray("\x01\x02", 2)},
                                     {"tempo", "120.5"}});
    EXPECT_EQ(e->rate(), 44100); // truncated, not rounded
    EXPECT_EQ(e->formatString(), "WAVE");
    EXPECT_EQ(e->baseNote(), "C3");
    EXPECT_EQ(e->timeSignature(), "6/8");
    EXPECT_EQ(e->barsBeats(), "2 | 0");
    EXPECT_EQ(e->key(), "C#");
    EXPECT_EQ(e->scale(), "Major");
    EXPECT_EQ(e->playbackType(), "One-Shot");
    EXPECT_EQ(e->creator(), "ZRVO");
    EXPECT_FLOAT_EQ(e->tempo(), 120.5f);
    // Property names are not always the info's keys: "metaDescription" reads "description" and
    // "SMPTEUMID" reads "smpteUMID". The value is the formatted one where a formatter exists, so
    // "baseNote" answers "C3" and not 60.
    EXPECT_EQ(e->valueForProperty("metaDescription"), QVariant("desc"));
    EXPECT_EQ(e->valueForProperty("SMPTEUMID"), QVariant(QByteArray("\x01\x02", 2)));
    EXPECT_EQ(e->valueForProperty("baseNote"), QVariant("C3"));
    EXPECT_FALSE(e->valueForProperty("album").isValid());
    EXPECT_FALSE(e->valueForProperty("noSuchProperty").isValid());
    // Pins the size of the property list; adding or removing a property means changing this number
    // too.
    EXPECT_EQ(ZVEntry::metadataProperties().size(), 42);

    // Never analysed: max -1, rms NaN; groups (no info) answer the same.
    for (const std::shared_ptr<ZVEntry> &x : {std::shared_ptr<ZVEntry>(e), std::shared_ptr<ZVEntry>(ZVGroupEntry::create())}) {
        EXPECT_EQ(x->max(), -1.0f);
        EXPECT_TRUE(std::isnan(x->rms()));
    }

    // A creator is a four-character code. Seven characters do not fit, so the call leaves the old
    // value in place, while a shorter text is padded with spaces: "ab" is stored as "ab  ".
    e->setCreator("toolong");
    EXPECT_EQ(e->creator(), "ZRVO");
    e->setCreator("ab");
    EXPECT_EQ(e->infoValue("creator").toUInt(), VLFourCC("ab  "));
}

TEST_F(ZVEntryTest, GroupStatesRestoreKnownClassesAndKeepTheirName)
{
    const QVariantMap file{{"Class", "ZVFileEntry"}, {"path", dir + "/gone.wav"}};
    struct Case {
        const char *what;
        QVariantMap state;
        QString name;
        // Direct children expected after the restore. The first case lists four items, a file, an
        // unknown class, the number 12 and an empty map, and only the file survives. The nested
        // case counts 3, because the two files inside the inner group belong to that group.
        size_t children;
    } cases[] = {
        {"a file and an unknown class",
         {{"Class", "ZVGroupEntry"}, {"name", "Drums"},
          {"entries", QVariantList{file, QVariantMap{{"Class", "NSObject"}}, QVariant(12), QVariantMap{}}}},
         "Drums", 1},
        {"no name", {{"entries", QVariantList{file}}}, "New Group", 1},
        {"a name that is no text", {{"name", QVariantList{}}}, "New Group", 0},
        {"nested groups",
         {{"entries", QVariantList{QVariantMap{{"Class", "ZVGroupEntry"}, {"entries", QVariantList{file, file}}},
                                   QVariantMap{{"Class", "ZVServerEntry"}},
                                   QVariantMap{{"Class", "ZVFolderEntry"}, {"path", dir}}}}},
         "New Group", 3},
    };
    for (const Case &c : cases) {
        auto g = ZVGroupEntry::create();
        g->setState(c.state);
        EXPECT_EQ(g->name(), c.name) << c.what;
        EXPECT_EQ(g->entryCount(), c.children) << c.what;
        for (const auto &child : g->entries())
            EXPECT_EQ(child->parent(), g.get()) << c.what;
    }
    // The state holds the Part's keys and gives back an equal tree.
    auto g = ZVGroupEntry::create();
    g->setState(cases[3].state);
    auto again = ZVGroupEntry::create();
    // Restoring creates new entry objects, so the two trees are compared through their states and
    // not by pointer.
    again->setState(g->state());
    EXPECT_EQ(again->state(), g->state());
    EXPECT_EQ(g->state().value("Class"), QVariant("ZVGroupEntry"));
    // A restored folder only holds its path until it is refreshed.
    EXPECT_EQ(g->entryAtIndex(2)->entryCount(), 0u);

    // An empty name puts the default back, the same one a state without a usable name gets.
    g->setName(QString());
    EXPECT_EQ(g->name(), "New Group");
}

TEST_F(ZVEntryTest, AnEntryIsRemovableUnlessAnOperationRunsOnIt)
{
    // The whole part of the status decides and the fraction, which carries progress, does not:
    // 4.99 still counts as 4 and blocks removal, 5.0 does not. -2.5 must not be taken for 2, and
    // NaN has to be handled before any conversion to an integer, which C++ leaves undefined for
    // it.
    const std::pair<float, bool> cases[] = {{2.4f, false}, {2.0f, false}, {4.99f, false}, {6.5f, false},
                                            {3.0f, true},  {5.0f, true},  {-1.0f, true},  {1.0f, true},
                                            {-2.5f, true}, {NAN, true}};
    for (const auto &[status, removable] : cases) {
        auto e = ProbeEntry::make();
        e->statusValue = status;
        EXPECT_EQ(e->isRemovable(), removable) << status;
    }
}

TEST_F(ZVEntryTest, ObjectSpecifiersNameTheApplicationOnlyForTheRootGroup)
{
    auto root = ZVWorkspace::workspace()->tree().rootGroup();
    auto top = fileWithInfo("/t.wav", {{"name", "t.wav"}});
    auto group = ZVGroupEntry::create();
    group->setName("Kicks");
    auto inner = fileWithInfo("/k.wav", {{"name", "k.wav"}});
    group->addEntry(inner);
    root->addEntry(top);
    root->addEntry(group);

    const ZVObjectSpecifier t = top->objectSpecifier();
    EXPECT_TRUE(t.isInApplication());
    EXPECT_EQ(t.name, "t.wav");
    EXPECT_EQ(t.key, "entries");
    const ZVObjectSpecifier k = inner->objectSpecifier();
    // An ASSERT, because the next lines follow k.container, which a specifier placed directly in
    // the application need not have.
    ASSERT_FALSE(k.isInApplication());
    EXPECT_EQ(k.containerClassName, "ZVGroupEntry");
    EXPECT_EQ(k.container->name, "Kicks");
    EXPECT_TRUE(k.container->isInApplication());

    // A user group named "root" is a group like any other.
    auto impostor = ZVGroupEntry::create();
    impostor->setName("root");
    group->addEntry(impostor);
    auto deep = fileWithInfo("/d.wav", {{"name", "d.wav"}});
    impostor->addEntry(deep);
    // The chain runs d.wav, "root", "Kicks". Recognising the root group by its name instead of its
    // identity would end it one step early, at the user's group.
    const ZVObjectSpecifier d = deep->objectSpecifier();
    ASSERT_FALSE(d.isInApplication());
    EXPECT_EQ(d.container->name, "root");
    ASSERT_FALSE(d.container->isInApplication());
    EXPECT_EQ(d.container->container->name, "Kicks");
}

TEST_F(ZVEntryTest, SortingIsStableIgnoresCaseAndPutsMissingValuesLast)
{
    auto g = ZVGroupEntry::create();
    // The list is not rebuilt between sorts, so each sort starts from the order the previous one
    // left. The expected results for equal values depend on that, and moving a sort changes them.
    auto add = [&g](const QString &name, const QVariantMap &info) {
        QVariantMap i = info;
        i.insert("name", name);
        g->addEntry(fileWithInfo("/" + name, i));
    };
    add("b", {{"rate", 48000}, {"baseNote", 61}});
    add("A", {{"rate", 44100}, {"baseNote", 60}});
    add("", {{"rate", 44100}});
    add("c", {{"baseNote", 59}});
    add("B2", {{"rate", 44100}, {"baseNote", 72}});

    // Case-sensitive order would put "B2" before "b". The entry with the empty name counts as
    // having no value and stays last when the direction is reversed.
    g->sortEntriesWithDescriptors({{"name", true}});
    EXPECT_EQ(names(g->entries()), (QStringList{"A", "b", "B2", "c", ""}));
    g->sortEntriesWithDescriptors({{"name", false}});
    EXPECT_EQ(names(g->entries()), (QStringList{"c", "B2", "b", "A", ""}));
    // Equal rates keep their order (stable); no rate goes last in both directions.
    g->sortEntriesWithDescriptors({{"rate", true}});
    EXPECT_EQ(names(g->entries()), (QStringList{"B2", "A", "", "b", "c"}));
    // The second descriptor only settles ties of the first: A, B2 and the nameless entry share
    // 44100 and are ordered by name, while c, without a rate, stays behind them all.
    g->sortEntriesWithDescriptors({{"rate", false}, {"name", true}});
    EXPECT_EQ(names(g->entries()), (QStringList{"b", "A", "B2", "", "c"}));
    // Notes sort by number, not by their names.
    g->sortEntriesWithDescriptors({{"baseNote", true}});
    // The notes behind this order are 59, 60, 61, 72 and none.
    EXPECT_EQ(names(g->entries()), (QStringList{"c", "A", "b", "B2", ""}));
    // An unknown key changes nothing.
    const QStringList before = names(g->entries());
    g->sortEntriesWithDescriptors({{"noSuchKey", true}});
    EXPECT_EQ(names(g->entries()), before);
}

TEST_F(ZVEntryTest, ValuesOfDifferentKindsSortByTheirText)
{
    // A metadata property holds what the file held: text in one, a number in another.
    // Numbers compare as numbers, and a number against a text as texts.
    auto g = ZVGroupEntry::create();
    // Two numbers, two texts and three kinds of missing value: no key at all, a null string and
    // NaN.
    const QList<std::pair<QString, QVariant>> rows = {
        {"nine", qint64(9)}, {"abc", QString("abc")}, {"none", QVariant()},
        {"ten", QString("10")}, {"half", 2.5}, {"empty", QString()}, {"NaN", std::nan("")}};
    for (const auto &[name, value] : rows) {
        QVariantMap info{{"name", name}};
        if (value.isValid())
            info.insert("trackNumber", value);
        g->addEntry(fileWithInfo("/" + name, info));
    }
    g->sortEntriesWithDescriptors({{"trackNumber", true}});
    // As texts "10" comes before "2.5" and "9", and these before "abc"; between the two numbers
    // 2.5 is less than 9. The three missing values keep their insertion order at the end, in both
    // directions.
    EXPECT_EQ(names(g->entries()), (QStringList{"ten", "half", "nine", "abc", "none", "empty", "NaN"}));
    g->sortEntriesWithDescriptors({{"trackNumber", false}});
    EXPECT_EQ(names(g->entries()), (QStringList{"abc", "nine", "half", "ten", "none", "empty", "NaN"}));
}

TEST_F(ZVEntryTest, FileEntriesAndTheirPathsAreCollectedOnce)
{
    auto root = ZVWorkspace::workspace()->tree().rootGroup();
    auto a = fileWithInfo("/a.wav"), b = fileWithInfo("/b.wav"), b2 = fileWithInfo("/b.wav");
    auto g = ZVGroupEntry::create();
    g->addEntry(a);
    g->addEntry(b);
    root->addEntry(g);
    root->addEntry(a); // the same object in two places
    root->addEntry(b2);
    root->addEntry(ZVFileEntry::create()); // no path

    // Five places hold a file entry, but a stands in two of them and counts once. Entries are told
    // apart by object, so b and b2 count separately despite their equal path.
    EXPECT_EQ(ZVWorkspace::workspace()->tree().fileEntries().size(), 4u);
    ZVEntryArray seeded{b};
    root->addFileEntriesToArray(seeded);
    // What the array already holds is respected: b is not added again, and the rest follow in tree
    // order, ending with the pathless file at index 3.
    EXPECT_EQ(seeded, (ZVEntryArray{b, a, b2, root->entryAtIndex(3)}));
    QStringList paths{"/b.wav"};
    root->addFileEntryPathsToArray(paths);
    // Paths are compared as text, unlike the entries above, so b2 adds nothing beside "/b.wav",
    // and the file without a path contributes no empty string.
    EXPECT_EQ(paths, (QStringList{"/b.wav", "/a.wav"}));
    // One entry for each known path, in the order asked: b stands before b2 in the tree and is the
    // one returned, and "/none" is skipped without leaving a null.
    EXPECT_EQ(ZVWorkspace::workspace()->tree().entriesFromPaths({"/b.wav", "/none", "/a.wav"}), (ZVEntryArray{b, a}));
}

TEST_F(ZVEntryTest, ConvertingAFileToAGroupGivesAnEmptyGroupWithItsName)
{
    auto f = fileWithInfo("/k.wav", {{"name", "k.wav"}});
    auto g = ZVGroupEntry::createWithEntry(f);
    EXPECT_EQ(g->name(), "k.wav");
    EXPECT_EQ(g->entryCount(), 0u);
    // A null entry is accepted and gives a fresh group with the default name.
    EXPECT_EQ(ZVGroupEntry::createWithEntry(nullptr)->name(), "New Group");
}
