#include "VLFile.h"
#include "VLStagedSave.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace {

// A journal that remembers what it was told, and checks that each path is listed before
// anything exists under it.
class RecordingJournal : public VLStagedSave::Journal {
public:
    bool record(const QStringList &paths, const QStringList &inFolders, VLError *error) override
    {
        if (refuse)
            return VLSetError(error, VLError::posixError(ENOSPC, QStringLiteral("Recording"), paths.value(0)));
        for (const QString &p : paths) {
            EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString() << " existed before it was listed";
            listed.append(p);
        }
        folders += inFolders;
        return true;
    }
    void forget(const QStringList &paths) override
    {
        for (const QString &p : paths)
            listed.removeAll(p);
        forgotten += paths;
    }
    bool recordSavesInFolder(const QString &folder, VLError *error) override
    {
        if (refuse)
            return VLSetError(error, VLError::posixError(ENOSPC, QStringLiteral("Recording"), folder));
        for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
            EXPECT_FALSE(VLStagedSave::isHiddenName(name)) << name.toStdString() << " was made before its folder was recorded";
        saveFolders.append(folder);
        return true;
    }
    bool refuse = false;
    QStringList listed;
    QStringList forgotten;
    QStringList folders;
    QStringList saveFolders;
};

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Every hidden name a save makes is of one family the journal's recovery knows: each kind's
// prefix with a stamp, and the "._" sidecar of one; nothing else is.
TEST(VLStagedSaveTest, HiddenNamesAreOneFamily)
{
    using Kind = VLStagedSave::Kind;
    for (const Kind kind : {Kind::Save, Kind::Keep, Kind::Move, Kind::Replace}) {
        const QString name = VLStagedSave::hiddenPrefix(kind) + QStringLiteral("1765000000123456");
        Kind found = Kind::Save;
        qint64 stamp = 0;
        EXPECT_TRUE(VLStagedSave::isHiddenName(name, &found, &stamp)) << name.toStdString();
        EXPECT_EQ(found, kind);
        EXPECT_EQ(stamp, 1765000000123456);
        EXPECT_TRUE(VLStagedSave::isHiddenName(QStringLiteral("._") + name)) << name.toStdString();
    }
    for (const char *other : {".zarvo-save-", ".zarvo-save-12a", "a.zarvo-save-1", ".zarvo-fork-1", ".zarvo-staging-1",
                              "zarvo-save-1", "._._.zarvo-save-1", ".zarvo-save-1/x"})
        EXPECT_FALSE(VLStagedSave::isHiddenName(QString::fromLatin1(other))) << other;
}

// The name loop: each candidate is on the journal before it is tried, a name another file
// holds is taken off again and the next stamp tried; any other failure ends the loop with
// its error and nothing of it stays listed.
TEST(VLStagedSaveTest, UniqueNamesAreListedFirstAndTakenOnlyOnce)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString stem = dir + QStringLiteral("/.zarvo-keep-");
    RecordingJournal journal;
    int tries = 0;
    const QString name = VLStagedSave::takeUniqueName(
        stem, QStringLiteral(".aif"),
        [&](const QString &candidate, VLError *e) {
            EXPECT_TRUE(journal.listed.contains(candidate));
            if (++tries <= 2) {
                ZarvoTest::writeFile(candidate, "another file's");
                return VLSetError(e, VLError::posixError(EEXIST, QString(), candidate));
            }
            ZarvoTest::writeFile(candidate, "ours");
            return true;
        },
        &journal, nullptr);
    ASSERT_FALSE(name.isEmpty());
    EXPECT_EQ(tries, 3);
    EXPECT_TRUE(name.startsWith(stem) && name.endsWith(QStringLiteral(".aif"))) << name.toStdString();
    EXPECT_EQ(journal.listed, QStringList{name});
    EXPECT_EQ(journal.forgotten.size(), 2);
    EXPECT_EQ(ZarvoTest::readFile(name), QByteArray("ours"));
    EXPECT_EQ(journal.folders.value(0), dir);

    // A failure other than a taken name stops at once, unlisted.
    RecordingJournal second;
    tries = 0;
    VLError error;
    EXPECT_TRUE(VLStagedSave::takeUniqueName(
                    stem, QString(),
                    [&](const QString &candidate, VLError *e) {
                        ++tries;
                        return VLSetError(e, VLError::posixError(EACCES, QString(), candidate));
                    },
                    &second, &error)
                    .isEmpty());
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(error.code(), -EACCES);
    EXPECT_TRUE(second.listed.isEmpty());

    // A journal that cannot list the name: nothing is made.
    RecordingJournal refusing;
    refusing.refuse = true;
    tries = 0;
    EXPECT_TRUE(VLStagedSave::takeUniqueName(
                    stem, QString(), [&](const QString &, VLError *) { return ++tries > 0; }, &refusing, &error)
                    .isEmpty());
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(error.code(), -ENOSPC);
}

// A staged file goes into place without replacing (a taken name is refused, both files as
// they were) or replacing in one rename, its sidecar along; a fork the replaced file had
// and the new one has not goes.
TEST(VLStagedSaveTest, StagedFileCommitsWithOrWithoutReplacing)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString source = dir + QStringLiteral("/work.tmp");
    const QString target = dir + QStringLiteral("/kick.aif");
    ZarvoTest::writeFile(source, "new bytes");
    ZarvoTest::writeFile(target, "old bytes");
    ZarvoTest::writeFile(VLFile::sidecarPathForPath(target), "old fork");

    RecordingJournal journal;
    VLStagedSave save(&journal);
    const auto file = VLFile::createWithPath(source);
    ASSERT_TRUE(file);
    VLError error;
    ASSERT_TRUE(save.stageFile(*file, dir, &error)) << error.description().toStdString();
    const QString staged = file->path();
    EXPECT_TRUE(VLStagedSave::isHiddenName(QFileInfo(staged).fileName())) << staged.toStdString();
    EXPECT_EQ(journal.listed, QStringList{staged});
    EXPECT_FALSE(QFileInfo::exists(source));

    EXPECT_FALSE(VLStagedSave::commitFile(*file, target, false, &error));
    EXPECT_EQ(error.code(), -EEXIST);
    EXPECT_EQ(file->path(), staged);
    EXPECT_EQ(ZarvoTest::readFile(target), QByteArray("old bytes"));
    EXPECT_EQ(ZarvoTest::readFile(staged), QByteArray("new bytes"));

    ASSERT_TRUE(VLStagedSave::commitFile(*file, target, true, &error)) << error.description().toStdString();
    EXPECT_EQ(file->path(), target);
    EXPECT_EQ(ZarvoTest::readFile(target), QByteArray("new bytes"));
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("kick.aif")});

    // Into a free name; the sidecar comes along.
    const QString other = dir + QStringLiteral("/snare.aif");
    ZarvoTest::writeFile(dir + QStringLiteral("/x"), "snare");
    ZarvoTest::writeFile(dir + QStringLiteral("/._x"), "snare fork");
    const auto second = VLFile::createWithPath(dir + QStringLiteral("/x"));
    ASSERT_TRUE(second && save.stageFile(*second, dir, &error)) << error.description().toStdString();
    ASSERT_TRUE(VLStagedSave::commitFile(*second, other, false, &error)) << error.description().toStdString();
    EXPECT_EQ(ZarvoTest::readFile(VLFile::sidecarPathForPath(other)), QByteArray("snare fork"));
    EXPECT_EQ(entries(dir), (QStringList{"._snare.aif", "kick.aif", "snare.aif"}));
}

// A staged folder (a document) goes into place whole: refused on a taken name without
// replacing, or exchanged with the old folder, which is then deleted.
TEST(VLStagedSaveTest, StagedFolderReplacesTheOldOneWhole)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString document = dir + QStringLiteral("/kick.tdwl");
    ASSERT_TRUE(QDir().mkpath(document));
    ZarvoTest::writeFile(document + QStringLiteral("/kick.00"), "old part");
    ZarvoTest::writeFile(document + QStringLiteral("/kick.info"), "old list");

    RecordingJournal journal;
    VLStagedSave save(&journal);
    VLError error;
    const QString staged = save.stageFolder(dir, &error);
    ASSERT_FALSE(staged.isEmpty()) << error.description().toStdString();
    EXPECT_EQ(journal.listed, QStringList{staged});
    ZarvoTest::writeFile(staged + QStringLiteral("/kick.00"), "new part");

    EXPECT_FALSE(VLStagedSave::commitFolder(staged, document, false, &error));
    EXPECT_EQ(entries(document), (QStringList{"kick.00", "kick.info"}));
    EXPECT_EQ(entries(staged), QStringList{QStringLiteral("kick.00")});

    ASSERT_TRUE(VLStagedSave::commitFolder(staged, document, true, &error)) << error.description().toStdString();
    EXPECT_EQ(entries(document), QStringList{QStringLiteral("kick.00")});
    EXPECT_EQ(ZarvoTest::readFile(document + QStringLiteral("/kick.00")), QByteArray("new part"));
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("kick.tdwl")});
}

// Inside a deferred sync's scope staged files still go into place; nothing is synced until
// flush, which syncs each folder the saves touched once (a second flush has nothing left),
// answers the first folder the disk refused, and the scope ends with its block.
TEST(VLStagedSaveTest, DeferredSyncSyncsEachFolderOnceAtFlush)
{
    struct Row {
        const char *name;
        int err; // what the disk answers for the first folder's sync
    };
    for (const Row &row : {Row{"the disk syncs", 0}, Row{"the disk refuses", EIO}}) {
        SCOPED_TRACE(row.name);
        const QStringList folders{ZarvoTest::makeTempDir(QStringLiteral("deferred-a")),
                                  ZarvoTest::makeTempDir(QStringLiteral("deferred-b"))};
        auto synced = std::make_shared<QStringList>();
        VLFileTesting::setStageHook([synced, first = folders[0], err = row.err](const char *stage, const QString &at) {
            if (QByteArray(stage) != "sync-new-files")
                return 0;
            synced->append(at);
            return at == first ? err : 0;
        });
        VLStagedSave::DeferredSync sync;
        {
            VLStagedSave::DeferredSync::Scope scope(sync);
            EXPECT_TRUE(VLStagedSave::DeferredSync::isDeferring());
            int n = 0;
            for (const QString &folder : {folders[0], folders[1], folders[0]}) {
                const QString source = folder + QStringLiteral("/work%1.tmp").arg(n);
                const QString target = folder + QStringLiteral("/take%1.wav").arg(n++);
                ZarvoTest::writeFile(source, "new bytes");
                VLStagedSave save;
                const auto file = VLFile::createWithPath(source);
                VLError error;
                ASSERT_TRUE(file && save.stageFile(*file, folder, &error)) << error.description().toStdString();
                ASSERT_TRUE(VLStagedSave::commitFile(*file, target, false, &error)) << error.description().toStdString();
                VLStagedSave::syncFolders({target});
                EXPECT_EQ(ZarvoTest::readFile(target), QByteArray("new bytes"));
            }
        }
        EXPECT_FALSE(VLStagedSave::DeferredSync::isDeferring());
        EXPECT_TRUE(synced->isEmpty());
        VLError error;
        EXPECT_EQ(sync.flush(&error), row.err == 0);
        EXPECT_EQ(*synced, folders);
        EXPECT_EQ(error.code(), row.err ? -row.err : 0) << error.description().toStdString();
        synced->clear();
        EXPECT_TRUE(sync.flush());
        EXPECT_TRUE(synced->isEmpty());
        VLFileTesting::setStageHook({});
    }
}

// Inside a FolderSyncs a replaced file keeps its data until the folders are synced (a
// disk that frees blocks at once would otherwise have the old file gone before the new
// name is durable), and is let go after; without one nothing is held.
TEST(VLStagedSaveTest, ReplacedFileIsLetGoAfterTheFolderSync)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString target = dir + QStringLiteral("/kick.aif");
    // What a descriptor of this process that still holds the replaced file reads.
    const auto held = [&target]() -> QByteArray {
        const QString deleted = target + QStringLiteral(" (deleted)");
        for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
            if (fd.symLinkTarget() == deleted || QFile::symLinkTarget(fd.absoluteFilePath()) == deleted)
                return ZarvoTest::readFile(fd.absoluteFilePath());
        return {};
    };
    const auto replace = [&](const QByteArray &bytes) {
        ZarvoTest::writeFile(dir + QStringLiteral("/work.tmp"), bytes);
        VLStagedSave save;
        const auto file = VLFile::createWithPath(dir + QStringLiteral("/work.tmp"));
        VLError error;
        ASSERT_TRUE(file && save.stageFile(*file, dir, &error)) << error.description().toStdString();
        ASSERT_TRUE(VLStagedSave::commitFile(*file, target, true, &error)) << error.description().toStdString();
        VLStagedSave::syncFolders({target});
    };
    ZarvoTest::writeFile(target, "old bytes");
    {
        VLStagedSave::FolderSyncs folders;
        ASSERT_NO_FATAL_FAILURE(replace("new bytes"));
        EXPECT_EQ(ZarvoTest::readFile(target), QByteArray("new bytes"));
        EXPECT_EQ(held(), QByteArray("old bytes"));
    }
    // Let go on another thread.
    for (int i = 0; i < 1000 && !held().isEmpty(); ++i)
        QThread::msleep(10);
    EXPECT_EQ(held(), QByteArray());
    ASSERT_NO_FATAL_FAILURE(replace("newer bytes"));
    EXPECT_EQ(held(), QByteArray());
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("kick.aif")});
}

// The saves of a deferred scope share one journal from the factory: each folder they stage
// in is recorded once, before the first hidden name there, and no name one by one; the
// journal ends with the scope, and a refused record stops the save with nothing staged.
// Outside a scope every save has its own journal again.
TEST(VLStagedSaveTest, DeferredScopeRecordsEachFolderOnceOnOneJournal)
{
    struct Made {
        int journals = 0;
        int ended = 0;
        std::vector<RecordingJournal *> live;
        bool refuse = false;
    };
    auto made = std::make_shared<Made>();
    struct Counted : RecordingJournal {
        std::shared_ptr<Made> made;
        ~Counted() override { ++made->ended; }
    };
    VLStagedSave::setJournalFactory([made] {
        auto j = std::make_unique<Counted>();
        j->made = made;
        j->refuse = made->refuse;
        ++made->journals;
        made->live.push_back(j.get());
        return j;
    });
    const QStringList folders{ZarvoTest::makeTempDir(QStringLiteral("covered-a")),
                              ZarvoTest::makeTempDir(QStringLiteral("covered-b"))};
    const auto stage = [](const QString &folder, int n, VLError *error) {
        const QString source = folder + QStringLiteral("/work%1.tmp").arg(n);
        ZarvoTest::writeFile(source, "new bytes");
        VLStagedSave save;
        const auto file = VLFile::createWithPath(source);
        return file && save.stageFile(*file, folder, error) &&
               VLStagedSave::commitFile(*file, folder + QStringLiteral("/take%1.wav").arg(n), false, error);
    };
    {
        VLStagedSave::DeferredSync sync;
        VLStagedSave::DeferredSync::Scope scope(sync);
        int n = 0;
        for (const QString &folder : {folders[0], folders[1], folders[0], folders[0]}) {
            VLError error;
            EXPECT_TRUE(stage(folder, n++, &error)) << error.description().toStdString();
        }
        ASSERT_EQ(made->journals, 1);
        EXPECT_EQ(made->live[0]->saveFolders, folders);
        EXPECT_TRUE(made->live[0]->listed.isEmpty());
        EXPECT_EQ(made->ended, 0);
    }
    EXPECT_EQ(made->ended, 1);
    {
        // Refused: the save fails and leaves its file where it was.
        made->refuse = true;
        VLStagedSave::DeferredSync sync;
        VLStagedSave::DeferredSync::Scope scope(sync);
        VLError error;
        EXPECT_FALSE(stage(folders[1], 9, &error));
        EXPECT_EQ(error.code(), -ENOSPC);
        EXPECT_EQ(entries(folders[1]), (QStringList{"take1.wav", "work9.tmp"}));
        made->refuse = false;
    }
    VLError error;
    EXPECT_TRUE(stage(folders[1], 5, &error)) << error.description().toStdString();
    ASSERT_EQ(made->journals, 3);
    EXPECT_EQ(made->live[2]->listed.size(), 1);
    EXPECT_TRUE(made->live[2]->saveFolders.isEmpty());
    VLStagedSave::setJournalFactory({});
}
