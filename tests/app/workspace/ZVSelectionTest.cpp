// The selection: when it tells the windows it changed, and what a run's snapshot keeps
// while the selection and the tree change under it.
#include "EntryFixtures.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVSelection.h"
#include "ZVWorkspace.h"

#include <QDir>

using namespace EntryFixtures;

namespace {

class ZVSelectionTest : public WorkspaceTest {
protected:
    std::shared_ptr<ZVFileEntry> file(const QString &name)
    {
        const QString p = QDir(dir).filePath(name);
        ZarvoTest::writeFile(p, wavBytes(1, 8000, 10));
        auto e = ZVFileEntry::createWithPath(p);
        EXPECT_TRUE(e);
        return e;
    }
};

} // namespace

TEST_F(ZVSelectionTest, ChangedOnlyWhenTheSelectedEntriesDiffer)
{
    const auto a = file(QStringLiteral("a.wav"));
    const auto b = file(QStringLiteral("b.wav"));
    ZVSelection selection;
    int changes = 0;
    QObject::connect(&selection, &ZVSelection::changed, [&changes] { ++changes; });
    struct Step {
        const char *name;
        ZVEntryArray set;
        int changes; // so far
    };
    const Step steps[] = {
        {"first selection", {a}, 1},
        {"the same again", {a}, 1},
        {"another row added", {a, b}, 2},
        {"the same rows in another order", {b, a}, 3},
        {"cleared", {}, 4},
        {"cleared again", {}, 4},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        selection.setEntries(s.set);
        EXPECT_EQ(changes, s.changes);
        EXPECT_EQ(selection.entries(), s.set);
    }
    // A selected entry that dies drops out; the rows then selected differ from the
    // stored ones, which the windows hear of.
    auto gone = file(QStringLiteral("gone.wav"));
    selection.setEntries({a, gone});
    gone.reset();
    EXPECT_EQ(selection.entries(), ZVEntryArray{a});
    const int before = changes;
    selection.setEntries({a});
    EXPECT_EQ(changes, before + 1);
}

TEST_F(ZVSelectionTest, ASnapshotKeepsTheFilesSelectedWhenItWasTaken)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    const auto a = file(QStringLiteral("a.wav"));
    auto inner = file(QStringLiteral("inner.wav"));
    const auto later = file(QStringLiteral("later.wav"));
    auto group = ZVGroupEntry::create();
    group->addEntry(inner);
    ws->tree().rootGroup()->addEntry(a);
    ws->tree().rootGroup()->addEntry(group);
    ws->tree().rootGroup()->addEntry(later);
    // The group's row and its file's row are both selected: the file counts once.
    ws->tree().selection().setEntries({group, a, inner});
    const ZVSelection::Snapshot snapshot = ws->tree().selection().snapshot();
    EXPECT_EQ(snapshot.fileEntries(), (ZVEntryArray{inner, a}));

    ws->tree().selection().setEntries({later});
    EXPECT_EQ(snapshot.fileEntries(), (ZVEntryArray{inner, a}));
    // A file removed from the list meanwhile is not processed by a run that starts later.
    group->removeEntry(inner.get());
    inner.reset();
    EXPECT_EQ(snapshot.fileEntries(), ZVEntryArray{a});
}
