// The folder mirror: accepted files and sub-folders, split sets as one entry, changes on
// disk, links back up the chain, and the folders it never enters.
#include "EntryFixtures.h"
#include "VLPaths.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include <QDir>
#include <QDateTime>
#include <QFile>

using namespace EntryFixtures;

namespace {

class ZVFolderEntryTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        ZARVO_REQUIRE_TOOL("sox");
        ZVWorkspace::workspace()->tree().setSortDescriptors({{"name", true}});
    }
    QString path(const QString &name) const { return QDir(dir).filePath(name); }
    // A mirror in the workspace's order, as the list shows it.
    static std::shared_ptr<ZVFolderEntry> mirror(const QString &folder)
    {
        return ZVFolderEntry::createWithPath(folder, ZVWorkspace::workspace()->tree().context());
    }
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
    auto folder = mirror(dir);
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

TEST_F(ZVFolderEntryTest, EachEntryHoldsItsOwnFilesHeaderAfterEveryRefresh)
{
    // Enough files that they are read on several threads: every result must reach the
    // entry of its own file, and a refresh must read again exactly the files that changed.
    constexpr int kFiles = 150;
    const auto name = [](int i) { return QString("f%1.wav").arg(i, 3, 10, QLatin1Char('0')); };
    const auto write = [&](int i, int frames) {
        ZarvoTest::writeFile(path(name(i)), wavBytes(1 + i % 2, i % 3 == 0 ? 48000 : 44100, frames));
    };
    for (int i = 0; i < kFiles; ++i)
        write(i, 100 + i);
    ZarvoTest::writeFile(path("broken.wav"), "RIFF....WAVEnothing");
    // soxi reads them all in one go, one answer a line, in the files' order.
    const auto soxiAll = [&](const char *option) {
        QStringList paths;
        for (int i = 0; i < kFiles; ++i)
            paths << path(name(i));
        const auto r = ZarvoTest::run("soxi", QStringList{option} + paths);
        return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    };
    const auto expectHeaders = [&](const std::shared_ptr<ZVFolderEntry> &folder) {
        const QStringList frames = soxiAll("-s"), rates = soxiAll("-r"), channels = soxiAll("-c");
        ASSERT_EQ(frames.size(), kFiles);
        ASSERT_EQ(folder->entryCount(), size_t(kFiles) + 1);
        EXPECT_EQ(folder->entryAtIndex(0)->name(), "broken.wav");
        EXPECT_EQ(ZVEntryStatus::stateOfStatus(folder->entryAtIndex(0)->status()), ZVEntryStatus::kBadFile);
        for (int i = 0; i < kFiles; ++i) {
            const auto e = folder->entryAtIndex(size_t(i) + 1);
            ASSERT_EQ(e->name(), name(i));
            EXPECT_EQ(e->samples(), frames[i].toInt()) << e->name().toStdString();
            EXPECT_EQ(e->rate(), rates[i].toInt()) << e->name().toStdString();
            EXPECT_EQ(e->channels(), channels[i].toInt()) << e->name().toStdString();
            EXPECT_NE(ZVEntryStatus::stateOfStatus(e->status()), ZVEntryStatus::kBusy);
        }
    };
    ZARVO_REQUIRE_TOOL("soxi");
    auto folder = mirror(dir);
    expectHeaders(folder);

    // Every third file rewritten (its time moved on, so that a coarse clock still sees it).
    std::vector<std::shared_ptr<ZVEntry>> before(folder->entries().begin(), folder->entries().end());
    for (int i = 0; i < kFiles; i += 3) {
        write(i, 1000 + i);
        QFile f(path(name(i)));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    folder->refreshNow();
    expectHeaders(folder);
    EXPECT_EQ(std::vector<std::shared_ptr<ZVEntry>>(folder->entries().begin(), folder->entries().end()), before);
    EXPECT_EQ(folder->entryAtIndex(1)->samples(), 1000);
}

TEST_F(ZVFolderEntryTest, LinksBackUpTheChainAreNotDescended)
{
    QDir().mkpath(path("top/inner"));
    QDir().mkpath(path("other"));
    writeSox(path("top/inner/x.wav"));
    writeSox(path("other/y.wav"));
    ASSERT_TRUE(QFile::link(path("top"), path("top/inner/up")));
    ASSERT_TRUE(QFile::link(path("other"), path("top/inner/side")));
    auto folder = mirror(path("top"));
    const auto inner = folder->entryAtIndex(0);
    ASSERT_TRUE(inner);
    EXPECT_EQ(childNames(inner), (QStringList{"side", "up", "x.wav"}));
    EXPECT_EQ(childNames(inner->entryAtIndex(0)), QStringList{"y.wav"}); // not on the chain
    EXPECT_EQ(inner->entryAtIndex(1)->entryCount(), 0u);
    // A folder refreshed on its own still knows its ancestors.
    inner->refresh();
    EXPECT_EQ(inner->entryAtIndex(1)->entryCount(), 0u);
}

// The sub-folders of a folder are listed on several threads: each lands in its place, a
// link back to the top is descended from none of them, and a link to a sibling is
// descended as that sibling's own listing; the same after a refresh.
TEST_F(ZVFolderEntryTest, SubFoldersListedTogetherKeepTheirPlacesAndTheirChains)
{
    constexpr int kFolders = 8;
    const QString top = path("top");
    const auto sub = [&](int i) { return QString("%1/s%2").arg(top).arg(i); };
    const auto wav = [](int i) { return QString("w%1.wav").arg(i); };
    for (int i = 0; i < kFolders; ++i) {
        QDir().mkpath(sub(i) + "/deep");
        ZarvoTest::writeFile(sub(i) + "/" + wav(i), wavBytes(1, 44100, 10 + i));
        ZarvoTest::writeFile(sub(i) + "/deep/z.wav", wavBytes(2, 48000, 5));
        ASSERT_TRUE(QFile::link(top, sub(i) + "/up"));
        if (i % 2 == 0)
            ASSERT_TRUE(QFile::link(sub(i + 1), sub(i) + "/next"));
    }
    const auto expectTree = [&](const std::shared_ptr<ZVFolderEntry> &folder) {
        ASSERT_EQ(folder->entryCount(), size_t(kFolders));
        for (int i = 0; i < kFolders; ++i) {
            SCOPED_TRACE(i);
            const auto s = folder->entryAtIndex(size_t(i));
            EXPECT_EQ(s->path(), sub(i));
            const bool even = i % 2 == 0;
            EXPECT_EQ(childNames(s), (even ? QStringList{"deep", "next", "up", wav(i)} : QStringList{"deep", "up", wav(i)}));
            EXPECT_EQ(childNames(s->entryAtIndex(0)), QStringList{"z.wav"});
            EXPECT_EQ(s->entryAtIndex(even ? 2 : 1)->entryCount(), 0u) << "the top is on every sub-folder's chain";
            if (even) {
                const auto next = s->entryAtIndex(1);
                EXPECT_EQ(childNames(next), (QStringList{"deep", "up", wav(i + 1)}));
                EXPECT_EQ(next->entryAtIndex(1)->entryCount(), 0u);
            }
            EXPECT_EQ(s->entryAtIndex(s->entryCount() - 1)->samples(), 10 + i);
        }
    };
    auto folder = mirror(top);
    expectTree(folder);
    folder->refreshNow();
    expectTree(folder);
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
    auto home = mirror(ZarvoTest::home());
    QStringList found;
    home->forEachDescendant([&found](const std::shared_ptr<ZVEntry> &e) { found.append(e->path()); });
    EXPECT_TRUE(found.contains(path("kept.wav")));
    for (const QString &p : found) {
        EXPECT_FALSE(p.startsWith(support)) << p.toStdString();
        EXPECT_FALSE(p.startsWith(QDir(VLPaths::dataHome()).filePath("Trash"))) << p.toStdString();
    }
}
