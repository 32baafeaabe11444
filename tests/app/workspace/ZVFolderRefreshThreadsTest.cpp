// A mirrored folder refreshed through the entry loader's pool while main renames its files
// in place, as a rename run does: entries keep their objects, nothing turns into twins.
#include "EntryFixtures.h"

#include "ZVEntryLoader.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>

using namespace EntryFixtures;

namespace {

class ZVFolderRefreshThreadsTest : public WorkspaceTest {
protected:
    // A mirrored folder of `count` small WAVE files in the tree, loaded.
    std::shared_ptr<ZVFolderEntry> mirror(int count)
    {
        folder = QDir(dir).filePath(QStringLiteral("mirror"));
        QDir().mkpath(folder);
        for (int i = 0; i < count; ++i) {
            QFile f(QDir(folder).filePath(QStringLiteral("f%1.wav").arg(i, 3, 10, QLatin1Char('0'))));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(wavBytes(1, 8000, 16));
        }
        auto entry = ZVFolderEntry::createWithPath(folder);
        ZVWorkspace::workspace()->tree().rootGroup()->addEntry(entry);
        EXPECT_TRUE(ZVWorkspace::workspace()->tree().loader().waitUntilIdle(30000));
        return entry;
    }
    // Renames the child's file and shows the new name on the entry.
    static void renameInPlace(const std::shared_ptr<ZVEntry> &e)
    {
        const QString renamed = e->path().chopped(4) + QStringLiteral("_r.wav");
        ASSERT_TRUE(QFile::rename(e->path(), renamed));
        e->setPath(renamed);
    }
    static std::set<ZVEntry *> objects(const ZVEntry &parent)
    {
        std::set<ZVEntry *> out;
        for (const auto &e : parent.entries())
            out.insert(e.get());
        return out;
    }
    void expectSameEntriesOnDisk(const ZVFolderEntry &entry, const std::set<ZVEntry *> &before)
    {
        EXPECT_EQ(objects(entry), before);
        QStringList shown;
        for (const auto &e : entry.entries())
            shown << QFileInfo(e->path()).fileName();
        shown.sort();
        EXPECT_EQ(shown, QDir(folder).entryList(QDir::Files, QDir::Name));
    }

    QString folder;
};

} // namespace

// A listing taken before the renames reaches main after them: applied as it stands it
// would drop the renamed entries and make entries for names that are gone. It is dropped,
// the folder is listed again, and every entry stays the object it was.
TEST_F(ZVFolderRefreshThreadsTest, AListingOlderThanARenameInPlaceIsListedAgain)
{
    const auto entry = mirror(40);
    ASSERT_EQ(entry->entryCount(), 40u);
    const auto before = objects(*entry);
    ZVFolderEntry::Listing stale = ZVFolderEntry::list(folder, entry->ancestorPaths());
    for (size_t i = 0; i < entry->entryCount(); i += 4)
        renameInPlace(entry->entryAtIndex(i));

    ZVEntryArray newFiles, keptFiles;
    entry->applyListing(stale, newFiles, keptFiles);
    EXPECT_TRUE(newFiles.empty());
    EXPECT_EQ(objects(*entry), before);
    ASSERT_TRUE(ZVWorkspace::workspace()->tree().loader().waitUntilIdle(30000));
    expectSameEntriesOnDisk(*entry, before);

    // A listing taken after the renames applies: a new file shows, the rest are kept, and
    // of those only the file whose modification time moved since its read is read again.
    QFile extra(QDir(folder).filePath(QStringLiteral("new.wav")));
    ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
    extra.write(wavBytes(1, 8000, 16));
    extra.close();
    const auto changed = entry->entryAtIndex(1);
    QFile touched(changed->path());
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    touched.close();
    ZVFolderEntry::Listing fresh = ZVFolderEntry::list(folder, entry->ancestorPaths());
    entry->applyListing(fresh, newFiles, keptFiles);
    ASSERT_EQ(newFiles.size(), 1u);
    EXPECT_EQ(entry->entryCount(), 41u);
    const auto now = objects(*entry);
    EXPECT_TRUE(std::includes(now.begin(), now.end(), before.begin(), before.end()));
    EXPECT_EQ(keptFiles, ZVEntryArray{changed});
}

// The pool lists the folder again and again while main renames its files one by one: at
// the end the entries are the same objects, each showing its file's name now.
TEST_F(ZVFolderRefreshThreadsTest, RefreshesWhileMainRenamesKeepTheEntries)
{
    const auto entry = mirror(120);
    const auto before = objects(*entry);
    ZVEntryLoader &loader = ZVWorkspace::workspace()->tree().loader();
    const ZVEntryArray children = entry->entries();
    for (size_t i = 0; i < children.size(); ++i) {
        if (i % 10 == 0)
            loader.refresh(entry);
        renameInPlace(children[i]);
        if (i % 25 == 0)
            QCoreApplication::processEvents(); // batches land between renames
    }
    loader.refresh(entry);
    ASSERT_TRUE(loader.waitUntilIdle(60000));
    expectSameEntriesOnDisk(*entry, before);
    ZVWorkspace::workspace()->tree().rootGroup()->removeAllEntries();
}
