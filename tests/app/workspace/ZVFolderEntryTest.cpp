// The folder mirror: accepted files and sub-folders, split sets as one entry, changes on
// disk, links back up the chain, and the folders it never enters.
#include "EntryFixtures.h"
#include "VLPaths.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include <QDir>
#include <QFile>

using namespace EntryFixtures;

namespace {

class ZVFolderEntryTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        ZARVO_REQUIRE_TOOL("sox");
        ZVWorkspace::workspace()->setSortDescriptors({{"name", true}});
    }
    QString path(const QString &name) const { return QDir(dir).filePath(name); }
};

QStringList childNames(const std::shared_ptr<ZVEntry> &e)
{
    QStringList n;
    for (const auto &c : e->entries())
        n.append(QFileInfo(c->path()).fileName());
    return n;
}

} // namespace

TEST_F(ZVFolderEntryTest, TheMirrorFollowsTheFolder)
{
    QDir().mkpath(path("sub"));
    // A folder named like the centre member of a set whose left member is there.
    QDir().mkpath(path("Drums.C"));
    writeSox(path("Drums.C/k.wav"));
    writeSox(path("Drums.L"), 1, 44100, 16, 0.05, "aiff");
    setTypeCodeWithPython(path("Drums.L"), "AIFF");
    writeSox(path("b.wav"));
    writeSox(path("sub/c.aiff"));
    ZarvoTest::writeFile(path("notes.txt"), "refused");
    for (const char *n : {"Pad.L", "Pad.R"}) {
        writeSox(path(n), 1, 44100, 16, 0.05, "aiff");
        setTypeCodeWithPython(path(n), "AIFF");
    }
    auto folder = ZVFolderEntry::createWithPath(dir);
    EXPECT_EQ(folder->status(), 0.0f);
    EXPECT_EQ(childNames(folder), (QStringList{"b.wav", "Drums.C", "Drums.L", "Pad.L", "sub"}));
    EXPECT_EQ(childNames(folder->entryAtIndex(1)), QStringList{"k.wav"});
    EXPECT_EQ(childNames(folder->entryAtIndex(4)), QStringList{"c.aiff"});
    EXPECT_EQ(folder->entryAtIndex(4)->parent(), folder.get());
    EXPECT_EQ(folder->name(), QFileInfo(dir).fileName());

    // Users cannot change a mirror.
    folder->addEntry(ZVGroupEntry::create());
    EXPECT_EQ(folder->entryCount(), 5u);

    // The right member going leaves the set's entry; other changes show.
    const auto pad = folder->entryAtIndex(3);
    QFile::remove(path("Pad.R"));
    QFile::remove(path("b.wav"));
    writeSox(path("a.wav"));
    folder->refreshNow();
    EXPECT_EQ(childNames(folder), (QStringList{"a.wav", "Drums.C", "Drums.L", "Pad.L", "sub"}));
    EXPECT_EQ(folder->entryAtIndex(3), pad); // kept, not remade

    // A missing folder: -1, grey, no children.
    QDir(dir).removeRecursively();
    folder->refreshNow();
    EXPECT_EQ(folder->status(), -1.0f);
    EXPECT_EQ(folder->color(), ZVColor::grey());
    EXPECT_EQ(folder->entryCount(), 0u);
}

TEST_F(ZVFolderEntryTest, LinksBackUpTheChainAreNotDescended)
{
    QDir().mkpath(path("top/inner"));
    QDir().mkpath(path("other"));
    writeSox(path("top/inner/x.wav"));
    writeSox(path("other/y.wav"));
    ASSERT_TRUE(QFile::link(path("top"), path("top/inner/up")));
    ASSERT_TRUE(QFile::link(path("other"), path("top/inner/side")));
    auto folder = ZVFolderEntry::createWithPath(path("top"));
    const auto inner = folder->entryAtIndex(0);
    ASSERT_TRUE(inner);
    EXPECT_EQ(childNames(inner), (QStringList{"side", "up", "x.wav"}));
    EXPECT_EQ(childNames(inner->entryAtIndex(0)), QStringList{"y.wav"}); // not on the chain
    EXPECT_EQ(inner->entryAtIndex(1)->entryCount(), 0u);
    // A folder refreshed on its own still knows its ancestors.
    inner->refresh();
    EXPECT_EQ(inner->entryAtIndex(1)->entryCount(), 0u);
}

TEST_F(ZVFolderEntryTest, TheSupportFolderAndTheTrashNeverBecomeEntries)
{
    const QString support = VLPaths::supportDirectory();
    const QString trash = QDir(VLPaths::dataHome()).filePath("Trash/files");
    QDir().mkpath(support + "/Undo");
    QDir().mkpath(trash);
    writeSox(support + "/Undo/undo-copy.wav");
    writeSox(trash + "/thrown-away.wav");
    writeSox(path("kept.wav"));
    auto home = ZVFolderEntry::createWithPath(ZarvoTest::home());
    QStringList found;
    home->forEachDescendant([&found](const std::shared_ptr<ZVEntry> &e) { found.append(e->path()); });
    EXPECT_TRUE(found.contains(path("kept.wav")));
    for (const QString &p : found) {
        EXPECT_FALSE(p.startsWith(support)) << p.toStdString();
        EXPECT_FALSE(p.startsWith(QDir(VLPaths::dataHome()).filePath("Trash"))) << p.toStdString();
    }
}
