// The generic processing loop: checks that touch nothing, -3 passing through, new-file
// numbering, in-place saves with their kept copies, cancel and stop, the alert and its
// panel, split naming, writers that fail, and the run signals.
#include "ActionFixtures.h"

#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLAudioFileWriter.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLPaths.h"
#include "VLThreads.h"
#include "ZVActionSupport.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVStrings.h"
#include "ZVWorkspace.h"
#include "ZVWriterExtension.h"
#include "ZarvoAppCore.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cerrno>
#include <string_view>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ActionFixtures;

namespace {

QString undoFolder()
{
    return ZVSaveInfo::undoDirectory();
}

QStringList undoNames()
{
    return QDir(undoFolder()).entryList(QDir::Files | QDir::Hidden);
}

void clearUndo()
{
    VLFile::emptyDirectoryAtPath(undoFolder());
}

} // namespace

TEST_F(ActionTest, UnknownClassGivesNoAction)
{
    EXPECT_EQ(ZVAction::createWithClassName(QStringLiteral("ZVNoSuchAction")), nullptr);
    EXPECT_NE(ZVAction::createWithClassName(QString::fromLatin1(TestWriteAction::kClassName)), nullptr);
}

// Checks before any change: each row leaves every file, the tree and the signals alone.
TEST_F(ActionTest, RefusedInstructionsTouchNothing)
{
    const auto kick = addFile(QStringLiteral("kick.wav"));
    ASSERT_TRUE(kick);
    const QByteArray before = ZarvoTest::readFile(kick->path());
    const QString aFile = QDir(dir).filePath(QStringLiteral("plain.txt"));
    ZarvoTest::writeFile(aFile, "x");
    const QString readOnly = ZarvoTest::makeTempDir(QStringLiteral("ro"));
    ::chmod(QFile::encodeName(readOnly).constData(), 0555);
    const bool rootBypasses = ::access(QFile::encodeName(readOnly).constData(), W_OK) == 0;

    struct Row {
        const char *name;
        QVariantMap instructions;
        int code;
        bool needsPermissions;
    };
    const std::vector<Row> rows = {
        {"missing directory", {{"destination", newFile(dir + QStringLiteral("/nowhere"))}}, -4, false},
        {"directory is a file", {{"destination", newFile(aFile)}}, -4, false},
        {"no destination", {}, -5, false},
        {"unwritable directory", {{"destination", newFile(readOnly)}}, -6, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsPermissions && rootBypasses) {
            // Covered for every user by the bind-mounted row of ZVSaveTest.
            std::cout << "[ row skipped: " << row.name << " (permissions do not bind this user) ]\n";
            continue;
        }
        record = RunRecord();
        const QStringList names = namesIn(dir);
        const VLError e = run({kick}, row.instructions);
        EXPECT_EQ(e.code(), row.code);
        EXPECT_EQ(e.domain(), QStringLiteral("ZVActionError"));
        EXPECT_EQ(namesIn(dir), names);
        EXPECT_EQ(ZarvoTest::readFile(kick->path()), before);
        EXPECT_TRUE(record.tags.empty());
        EXPECT_EQ(ZVWorkspace::workspace()->tree().rootGroup()->entryCount(), 1u);
    }
    ::chmod(QFile::encodeName(readOnly).constData(), 0755);
}

TEST_F(ActionTest, ReadOnlySourceFolderWithoutDirectoryIsRefused)
{
    const auto kick = addFile(QStringLiteral("kick.wav"));
    ::chmod(QFile::encodeName(dir).constData(), 0555);
    if (::access(QFile::encodeName(dir).constData(), W_OK) == 0) {
        ::chmod(QFile::encodeName(dir).constData(), 0755);
        GTEST_SKIP() << "permissions do not bind this user; ZVSaveTest.ReadOnlyMountIsRefused covers it";
    }
    const VLError e = run({kick}, {{"destination", newFile()}});
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    EXPECT_EQ(e.code(), -6);
    EXPECT_EQ(e.action(), QStringLiteral("Confirming the destination"));
}

// A file the user may not write is refused before anything is staged, and its mode
// stays; a file saved in place keeps its mode and owner. Tests run as root, whom a mode
// does not bind: the stage hook answers the permission check ("write-access") with the
// EACCES the kernel gives another user for the 0444 file.
TEST_F(ActionTest, ReadOnlyFilesAreRefusedAndSavesKeepModeAndOwner)
{
    const auto locked = addFile(QStringLiteral("locked.wav"));
    const QByteArray lockedPath = QFile::encodeName(locked->path());
    ASSERT_EQ(::chmod(lockedPath.constData(), 0444), 0);
    const QByteArray before = ZarvoTest::readFile(locked->path());
    const QStringList names = namesIn(dir);
    clearUndo();
    const QString refused = locked->path();
    VLFileTesting::setStageHook([refused](const char *stage, const QString &path) {
        return std::string_view(stage) == "write-access" && path == refused ? EACCES : 0;
    });
    const VLError e = run({locked}, {{"destination", inPlace()}});
    EXPECT_EQ(e.code(), ZVActionResult::kReadOnly);
    EXPECT_TRUE(e.failureReason().contains(QStringLiteral("locked.wav"))) << e.failureReason().toStdString();
    EXPECT_EQ(ZarvoTest::readFile(locked->path()), before);
    EXPECT_EQ(namesIn(dir), names);
    EXPECT_TRUE(undoNames().isEmpty());
    EXPECT_EQ(record.willProcessEntries, 0);
    struct stat st {};
    ASSERT_EQ(::stat(lockedPath.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    // As a new file beside it, the read-only source is only read.
    EXPECT_TRUE(run({locked}, {{"destination", newFile()}}).isNull());
    VLFileTesting::setStageHook({});

    // A file the user may write keeps its mode, and its owner where this user may give it.
    const auto shared = addFile(QStringLiteral("shared.wav"));
    const QByteArray sharedPath = QFile::encodeName(shared->path());
    ASSERT_EQ(::chmod(sharedPath.constData(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(sharedPath.constData(), 4321, 4322), 0);
    }
    ASSERT_EQ(::stat(sharedPath.constData(), &st), 0);
    const struct stat owner = st;
    const QByteArray old = ZarvoTest::readFile(shared->path());
    EXPECT_TRUE(run({shared}, {{"destination", inPlace()}}).isNull());
    EXPECT_NE(ZarvoTest::readFile(shared->path()), old);
    ASSERT_EQ(::stat(sharedPath.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, owner.st_uid);
    EXPECT_EQ(st.st_gid, owner.st_gid);
}

// What a script's answer and the status line show: one sentence with the file's name and
// the reason; the domain, the class name and the code only in the description (the log).
TEST(ActionFailureTextTest, OneSentenceNamingTheFileAndTheReason)
{
    const VLError unsupported = VLAudioFileError::errorWithCode(VLAudioFileError::UnsupportedFormat, "Opening the file");
    const auto failures = [](std::initializer_list<std::pair<const char *, VLError>> added) {
        ZVActionFailures f;
        for (const auto &[name, cause] : added)
            f.add(QString::fromUtf8(name), cause);
        return f;
    };
    struct Row {
        const char *what;
        VLError error;
        const char *text;
    };
    const Row rows[] = {
        {"one file that does not open", failures({{"kick.wav", unsupported}}).error(1, ZVAction::kProcessingFiles, "opened"),
         "kick.wav could not be opened: the file format is unsupported."},
        {"two of five", failures({{"kick.wav", unsupported}, {"hat.wav", unsupported}}).error(5, "Renaming", "renamed"),
         "2 of 5 files could not be renamed; the first, kick.wav: the file format is unsupported."},
        {"a cause without words", failures({{"kick.wav", VLError()}}).error(1, "Changing", "changed"),
         "kick.wav could not be changed: unknown cause."},
        {"a code of the action's table", ZVActionError::errorWithCode(ZVActionResult::kMissingInstructions, "Confirming"),
         "Required instructions are missing."},
        {"a system error's own words", VLError::posixError(ENOENT, "Moving", "/x/kick.wav"),
         "No such file or directory (/x/kick.wav)."},
        {"a reason over lines, without a period",
         VLError::errorWithReason(-2, "Sending", QStringLiteral("the server said:\n  550 no such folder")),
         "The server said: 550 no such folder."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const QString text = r.error.userMessage();
        EXPECT_EQ(text, QString::fromUtf8(r.text));
        for (const char *internal : {"ZVActionError", "VLAudioFileError", "Domain", "error occurred", "-999", "["})
            EXPECT_FALSE(text.contains(QLatin1String(internal))) << internal;
        // The log keeps what the user is not shown.
        EXPECT_TRUE(r.error.description().contains(QStringLiteral("[%1 %2]").arg(r.error.domain()).arg(r.error.code())));
    }
}

// A file that no longer opens is passed over, but the progress counts it and the run
// ends with an error naming it; the other files are processed.
TEST_F(ActionTest, AFileThatNoLongerOpensIsCountedAndReported)
{
    const auto a = addFile(QStringLiteral("a.wav"));
    const auto gone = addFile(QStringLiteral("gone.wav"));
    const auto c = addFile(QStringLiteral("c.wav"));
    ZarvoTest::writeFile(gone->path(), "no longer audio");
    const QByteArray bytesA = ZarvoTest::readFile(a->path());
    ZVFileEntryArray results;
    const VLError e = run({a, gone, c}, {{"destination", inPlace()}}, &results);
    EXPECT_EQ(record.willProcess.size(), 1u);
    EXPECT_EQ(record.willProcess[0].value("maximum").toULongLong(), 3u);
    EXPECT_EQ(record.didProcessEntries, 3);
    EXPECT_EQ(e.code(), ZVActionResult::kModalError);
    EXPECT_TRUE(e.failureReason().startsWith(QStringLiteral("1 of 3 files could not be opened; the first, gone.wav: ")))
        << e.failureReason().toStdString();
    EXPECT_EQ(results, (ZVFileEntryArray{a, c}));
    EXPECT_NE(ZarvoTest::readFile(a->path()), bytesA);
    EXPECT_EQ(ZarvoTest::readFile(gone->path()), QByteArray("no longer audio"));
    EXPECT_EQ(record.didProcess.size(), 1u); // the two saves keep their undo step
}

TEST_F(ActionTest, UnchangedInPlacePassesSourcesThrough)
{
    const auto a = addFile(QStringLiteral("a.wav"));
    const auto b = addFile(QStringLiteral("b.wav"));
    const QByteArray bytesA = ZarvoTest::readFile(a->path());
    clearUndo();
    ZVFileEntryArray results;
    const VLError e = run({a, b}, {{"destination", inPlace()}, {"codes", QVariantList{-3, -3}}}, &results);
    EXPECT_TRUE(e.isNull()) << e.description().toStdString();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], a);
    EXPECT_EQ(results[1], b);
    EXPECT_EQ(ZarvoTest::readFile(a->path()), bytesA);
    EXPECT_TRUE(undoNames().isEmpty());
    ASSERT_EQ(record.didProcess.size(), 1u);
    ZVSaveInfoList undo;
    ASSERT_TRUE(ZVSaveInfo::listFromData(record.didProcess[0].value("undoList").toByteArray(), &undo));
    EXPECT_TRUE(undo.empty());
    EXPECT_EQ(record.didProcess[0].value("results").toStringList(), (QStringList{a->path(), b->path()}));
    EXPECT_EQ(record.didProcess[0].value("undoSelector").toString(), QStringLiteral("undoProcess:"));
}

// New files: numbering from _001 for saves (forced or not), from _000 for unchanged
// copies beside the source; "addToList" NO keeps results out of the tree.
TEST_F(ActionTest, NewFileNamesAndPlacement)
{
    const auto kick = addFile(QStringLiteral("kick.wav"));
    const QString out = ZarvoTest::makeTempDir(QStringLiteral("out"));
    struct Row {
        const char *name;
        QVariantMap instructions;
        QString expected;
        bool inTree;
    };
    const std::vector<Row> rows = {
        {"beside the source", {{"destination", newFile()}}, dir + "/kick_001.wav", true},
        {"again beside the source", {{"destination", newFile()}}, dir + "/kick_002.wav", true},
        {"free name in a folder", {{"destination", newFile(out)}}, out + "/kick.wav", true},
        {"taken name in a folder", {{"destination", newFile(out)}}, out + "/kick_001.wav", true},
        {"unchanged copy beside", {{"destination", newFile()}, {"codes", QVariantList{-3}}}, dir + "/kick_000.wav", true},
        {"not added to the list", {{"destination", newFile(out, false)}}, out + "/kick_002.wav", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZVFileEntryArray results;
        const VLError e = run({kick}, row.instructions, &results);
        ASSERT_TRUE(e.isNull()) << e.description().toStdString();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]->path(), row.expected);
        EXPECT_TRUE(VLFile::existsAtPath(row.expected));
        const bool inTree = ZVWorkspace::workspace()->tree().rootGroup()->containsEntry(results[0].get());
        EXPECT_EQ(inTree, row.inTree);
    }
    // The unchanged copy is the source's bytes.
    EXPECT_EQ(ZarvoTest::readFile(dir + "/kick_000.wav"), ZarvoTest::readFile(kick->path()));
    // New entries sit right after their source.
    EXPECT_EQ(ZVWorkspace::workspace()->tree().rootGroup()->entryAtIndex(1)->path(), dir + "/kick_000.wav");

    const QString empty = ZarvoTest::makeTempDir(QStringLiteral("forced"));
    ZVFileEntryArray results;
    ASSERT_TRUE(run({kick}, {{"destination", newFile(empty)}, {"forceCounting", true}}, &results).isNull());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->path(), empty + "/kick_001.wav");
}

// An unchanged source copied as a new file is numbered from _000 in whatever folder it
// goes to, and a file that takes its number between the check and the copy moves it on.
TEST_F(ActionTest, UnchangedCopiesAreNumberedWhereverTheyGo)
{
    const auto kick = addFile(QStringLiteral("kick.wav"));
    const QByteArray source = ZarvoTest::readFile(kick->path());
    const QString folder = ZarvoTest::makeTempDir(QStringLiteral("copies"));
    const QVariantMap unchanged{{"destination", newFile(folder)}, {"codes", QVariantList{-3}}};
    struct Row {
        const char *name;
        QString racer; // made just before the copy, as another program would
        QString expected;
    };
    const Row rows[] = {
        {"empty folder", {}, folder + "/kick_000.wav"},
        {"the number taken meanwhile", folder + "/kick_001.wav", folder + "/kick_002.wav"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        VLFileTesting::setStageHook([&row](const char *stage, const QString &path) {
            if (QByteArray(stage) == "unchanged-copy" && path == row.racer)
                ZarvoTest::writeFile(path, "another program's file");
            return 0;
        });
        ZVFileEntryArray results;
        const VLError e = run({kick}, unchanged, &results);
        VLFileTesting::setStageHook({});
        ASSERT_TRUE(e.isNull()) << e.description().toStdString();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]->path().toStdString(), row.expected.toStdString());
        EXPECT_EQ(ZarvoTest::readFile(row.expected), source);
        if (!row.racer.isEmpty()) {
            EXPECT_EQ(ZarvoTest::readFile(row.racer), QByteArray("another program's file"));
        }
    }
    EXPECT_EQ(namesIn(folder), (QStringList{"kick_000.wav", "kick_001.wav", "kick_002.wav"}));
}

TEST_F(ActionTest, InPlaceSaveKeepsCopyNamedByTheClock)
{
    const auto loop = addFile(QStringLiteral("loop.wav"));
    const QByteArray before = ZarvoTest::readFile(loop->path());
    clearUndo();
    VLFile::setMicrosecondClock([] { return qint64(1700000000123456); });
    ZVFileEntryArray results;
    const VLError e = run({loop}, {{"destination", inPlace()}}, &results);
    ASSERT_TRUE(e.isNull()) << e.description().toStdString();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], loop);
    EXPECT_EQ(loop->path(), dir + "/loop.wav");
    EXPECT_NE(ZarvoTest::readFile(loop->path()), before);
    EXPECT_EQ(undoNames(), QStringList{QStringLiteral("loop_1700000000123456.wav")});
    EXPECT_EQ(ZarvoTest::readFile(undoFolder() + "/loop_1700000000123456.wav"), before);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(undoFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No staging names are left beside the file.
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("loop.wav")});

    ASSERT_EQ(record.didProcess.size(), 1u);
    ZVSaveInfoList undo;
    ASSERT_TRUE(ZVSaveInfo::listFromData(record.didProcess[0].value("undoList").toByteArray(), &undo));
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_EQ(undo[0].currentPaths(), QStringList{loop->path()});
    EXPECT_EQ(undo[0].formerPaths(), QStringList{loop->path()});
    EXPECT_EQ(undo[0].undoPaths(), QStringList{undoFolder() + "/loop_1700000000123456.wav"});

    // A file without extension: the copy's name ends with the stamp; a taken stamp moves on.
    const QString bare = dir + "/bare";
    EntryFixtures::writeSox(bare, 1, 44100, 16, 0.01, QStringLiteral("wav"));
    ZarvoTest::writeFile(undoFolder() + "/bare_1700000000123456", "taken");
    EXPECT_EQ(ZVSaveInfo::copyPathToUndo(bare), undoFolder() + "/bare_1700000000123457");
}

TEST_F(ActionTest, UndoOffKeepsNoCopies)
{
    const auto kick = addFile(QStringLiteral("kick.wav"));
    clearUndo();
    VLDefaults::standardUserDefaults().setObject(false, QString::fromLatin1(ZVDefaultsKey::kUndoEnabled));
    const VLError e = run({kick}, {{"destination", inPlace()}});
    EXPECT_TRUE(e.isNull());
    EXPECT_TRUE(undoNames().isEmpty());
}

// Cancel after two in-place saves restores both byte for byte and the entries follow;
// stop keeps both and reports them for undo.
TEST_F(ActionTest, CancelRestoresAndStopKeeps)
{
    for (const int code : {ZVActionResult::kCancel, ZVActionResult::kStop}) {
        SCOPED_TRACE(code);
        ZVWorkspace::workspace()->tree().rootGroup()->removeAllEntries();
        record = RunRecord();
        const auto a = addFile(QStringLiteral("a%1.aif").arg(-code));
        const auto b = addFile(QStringLiteral("b%1.aif").arg(-code));
        const auto c = addFile(QStringLiteral("c%1.aif").arg(-code));
        // A second entry showing the same file as a.
        auto twin = ZVFileEntry::createWithPath(a->path());
        ZVWorkspace::workspace()->tree().rootGroup()->addEntry(twin);
        const QByteArray bytesA = ZarvoTest::readFile(a->path());
        const QByteArray bytesB = ZarvoTest::readFile(b->path());
        const QByteArray bytesC = ZarvoTest::readFile(c->path());
        const QString pathA = a->path();
        const QString pathB = b->path();
        // Saved as WAVE: the names change, so entries must follow.
        const QVariantMap instructions{{"destination", inPlace()},
                                       {"format", quint64(VLFourCC("WAVE"))},
                                       {"codes", QVariantList{-1002, -1002, code}}};
        const VLError e = run({a, b, c}, instructions);
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(ZarvoTest::readFile(c->path()), bytesC);
        if (code == ZVActionResult::kCancel) {
            EXPECT_EQ(ZarvoTest::readFile(pathA), bytesA);
            EXPECT_EQ(ZarvoTest::readFile(pathB), bytesB);
            EXPECT_EQ(a->path(), pathA);
            EXPECT_EQ(twin->path(), pathA);
            EXPECT_FALSE(VLFile::existsAtPath(dir + QStringLiteral("/a%1.wav").arg(-code)));
            EXPECT_TRUE(record.didProcess.empty());
        } else {
            EXPECT_FALSE(VLFile::existsAtPath(pathA));
            EXPECT_EQ(a->path(), dir + QStringLiteral("/a%1.wav").arg(-code));
            EXPECT_EQ(twin->path(), a->path());
            ASSERT_EQ(record.didProcess.size(), 1u);
            ZVSaveInfoList undo;
            ASSERT_TRUE(ZVSaveInfo::listFromData(record.didProcess[0].value("undoList").toByteArray(), &undo));
            ASSERT_EQ(undo.size(), 2u);
            EXPECT_EQ(ZarvoTest::readFile(undo[0].undoPaths().value(0)), bytesA);
            // Undo and redo through the records.
            EXPECT_TRUE(undo[1].switchPaths());
            EXPECT_EQ(ZarvoTest::readFile(pathB), bytesB);
            EXPECT_FALSE(VLFile::existsAtPath(undo[1].formerLeadPath()));
            EXPECT_TRUE(undo[1].switchPaths());
            EXPECT_FALSE(VLFile::existsAtPath(pathB));
            EXPECT_TRUE(VLFile::existsAtPath(undo[1].currentLeadPath()));
        }
    }
}

// A cancel whose restore fails is no plain cancel: the run fails with an alert naming
// where the original is kept, and that copy survives the emptying of the Undo folder
// that every launch and quit runs.
TEST_F(ActionTest, FailedRestoreAfterCancelNamesTheKeptOriginal)
{
    // A Cancel pressed, and the cancel of a quit (where other prompts answer unseen).
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "the quit's cancel" : "Cancel");
        const QString stem = quitting ? QStringLiteral("q") : QStringLiteral("c");
        const auto a = addFile(stem + QStringLiteral("a.wav"));
        const auto b = addFile(stem + QStringLiteral("b.wav"));
        const auto c = addFile(stem + QStringLiteral("c.wav"));
        const QByteArray bytesA = ZarvoTest::readFile(a->path());
        const QByteArray bytesB = ZarvoTest::readFile(b->path());
        clearUndo();
        const size_t earlier = presenter->shown().size();
        // a's save replaces a.wav once; the restore's replace of a.wav is refused.
        int replacesOfA = 0;
        const QString pathA = a->path();
        VLFileTesting::setStageHook([&](const char *stage, const QString &path) {
            return std::string_view(stage) == "replace" && path == pathA && ++replacesOfA > 1 ? EIO : 0;
        });
        VLPrompts::setAnswerCancelled(quitting);
        const VLError e = run({a, b, c}, {{"destination", inPlace()},
                                          {"codes", QVariantList{ZVActionResult::kGoOn, ZVActionResult::kGoOn,
                                                                 ZVActionResult::kCancel}}});
        VLPrompts::setAnswerCancelled(false);
        VLFileTesting::setStageHook({});
        EXPECT_NE(e.code(), ZVActionResult::kCancel);
        EXPECT_EQ(ZarvoTest::readFile(b->path()), bytesB); // the other file was put back
        EXPECT_NE(ZarvoTest::readFile(pathA), bytesA);

        const auto prompts = presenter->shown();
        ASSERT_EQ(prompts.size(), earlier + 1);
        EXPECT_EQ(prompts.back().identifier, "Restore Failed Alert");
        const QString shown = prompts.back().informativeText;
        QString kept;
        QDirIterator it(undoFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            if (ZarvoTest::readFile(p) == bytesA)
                kept = p;
        }
        ASSERT_FALSE(kept.isEmpty()) << "the original of a.wav is gone";
        EXPECT_TRUE(shown.contains(kept)) << shown.toStdString();
        EXPECT_TRUE(e.failureReason().contains(kept)) << e.failureReason().toStdString();

        // What the next launch does to the Undo folder: the original stays, the rest goes.
        const QString other = undoFolder() + QStringLiteral("/other_1.wav");
        ZarvoTest::writeFile(other, "x");
        EXPECT_TRUE(ZVSaveInfo::emptyUndoDirectory());
        EXPECT_EQ(ZarvoTest::readFile(kept), bytesA);
        EXPECT_FALSE(VLFile::existsAtPath(other));
        QDir(undoFolder()).removeRecursively(); // the next round's original is found anew
    }
}

// Every entry showing a file saved in place under its own name shows the new file, also
// one in another group; after a cancel, every one shows the restored file again.
TEST_F(ActionTest, EveryEntryOfASavedFileShowsTheNewFile)
{
    for (const int last : {ZVActionResult::kGoOn, ZVActionResult::kCancel}) {
        SCOPED_TRACE(last);
        ZVWorkspace::workspace()->tree().rootGroup()->removeAllEntries();
        const auto loop = addFile(QStringLiteral("loop%1.wav").arg(-last));
        const auto other = addFile(QStringLiteral("other%1.wav").arg(-last));
        auto group = ZVGroupEntry::create();
        ZVWorkspace::workspace()->tree().rootGroup()->addEntry(group);
        const auto twin = ZVFileEntry::createWithPath(loop->path());
        group->addEntry(twin);
        const int before = twin->samples();
        ASSERT_NE(before, 500);
        const VLError e = run({loop, other}, {{"destination", inPlace()},
                                              {"frames", 500},
                                              {"codes", QVariantList{ZVActionResult::kGoOn, last}}});
        EXPECT_EQ(e.code(), last == ZVActionResult::kGoOn ? 0 : last);
        const int expected = last == ZVActionResult::kGoOn ? 500 : before;
        EXPECT_EQ(loop->samples(), expected);
        EXPECT_EQ(twin->samples(), expected);
        EXPECT_EQ(twin->path(), loop->path());
        EXPECT_EQ(twin->status(), loop->status());
    }
}

// The existing-file alert comes before any change: Cancel cancels the run with the
// source untouched; Rename takes the panel's path.
TEST_F(ActionTest, ExistingFileAlertAndPanel)
{
    const auto snare = addFile(QStringLiteral("snare.aif"));
    const QString taken = dir + "/snare.wav";
    ZarvoTest::writeFile(taken, "someone else's file");
    const QByteArray source = ZarvoTest::readFile(snare->path());
    const QVariantMap instructions{{"destination", inPlace()}, {"format", quint64(VLFourCC("WAVE"))}};

    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1});
    VLPrompts::setPresenter(presenter);
    VLError e = run({snare}, instructions);
    EXPECT_EQ(e.code(), ZVActionResult::kCancel);
    EXPECT_EQ(promptIdentifiers(), QStringList{QStringLiteral("File Exists Alert")});
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].buttons, (QStringList{QStringLiteral("Rename"), QStringLiteral("Cancel")}));
    // The texts are the application's strings, the name in place of the title's placeholder.
    EXPECT_EQ(presenter->shown()[0].messageText, QStringLiteral("A file named \u201csnare.wav\u201d already exists."));
    EXPECT_EQ(presenter->shown()[0].messageText,
              ZVStrings::localizedStringWithName(QStringLiteral("File Exists Alert"), QStringLiteral("snare.wav")));
    EXPECT_EQ(presenter->shown()[0].informativeText, ZVStrings::localizedString(QStringLiteral("File Exists Message")));
    EXPECT_FALSE(presenter->shown()[0].informativeText.isEmpty());
    EXPECT_EQ(ZarvoTest::readFile(snare->path()), source);
    EXPECT_EQ(ZarvoTest::readFile(taken), QByteArray("someone else's file"));

    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0});
    presenter->setPaths({dir + "/snare-new"});
    VLPrompts::setPresenter(presenter);
    e = run({snare}, instructions);
    EXPECT_TRUE(e.isNull()) << e.description().toStdString();
    ASSERT_EQ(presenter->pathRequests().size(), 1u);
    EXPECT_TRUE(presenter->pathRequests()[0].save);
    EXPECT_EQ(presenter->pathRequests()[0].fileTypes, QStringList{QStringLiteral("wav")});
    EXPECT_EQ(snare->path(), dir + "/snare-new.wav");
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/snare.aif"));
    EXPECT_EQ(ZarvoTest::readFile(taken), QByteArray("someone else's file"));

    // Rename, then cancelling the panel, is a cancel too.
    const auto hat = addFile(QStringLiteral("hat.aif"));
    ZarvoTest::writeFile(dir + "/hat.wav", "taken");
    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0});
    VLPrompts::setPresenter(presenter);
    EXPECT_EQ(run({hat}, instructions).code(), ZVActionResult::kCancel);
    EXPECT_TRUE(VLFile::existsAtPath(dir + "/hat.aif"));
}

// A split result saved under a single-file name: members named with a dash, in place
// and as new files, sharing one free number.
TEST_F(ActionTest, SplitResultsUseTheDashScheme)
{
    const auto piano = addFile(QStringLiteral("Piano.wav"));
    QVariantMap i{{"interleaved", false}, {"destination", newFile()}};
    ASSERT_TRUE(run({piano}, i).isNull());
    EXPECT_TRUE(VLFile::existsAtPath(dir + "/Piano-L.wav"));
    EXPECT_TRUE(VLFile::existsAtPath(dir + "/Piano-R.wav"));
    // Only the R member of number 1 is taken: the set moves to 2 together.
    ZarvoTest::writeFile(dir + "/Piano_001-R.wav", "foreign");
    ASSERT_TRUE(run({piano}, i).isNull());
    EXPECT_TRUE(VLFile::existsAtPath(dir + "/Piano_002-L.wav"));
    EXPECT_TRUE(VLFile::existsAtPath(dir + "/Piano_002-R.wav"));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/Piano_001-L.wav"));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/Piano_001-R.wav"), QByteArray("foreign"));

    // In place the members never overwrite each other.
    const auto organ = addFile(QStringLiteral("Organ.wav"));
    i.insert("destination", inPlace());
    ASSERT_TRUE(run({organ}, i).isNull());
    EXPECT_TRUE(VLFile::existsAtPath(dir + "/Organ-L.wav"));
    EXPECT_TRUE(VLFile::existsAtPath(dir + "/Organ-R.wav"));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/Organ.wav"));
    EXPECT_EQ(organ->path(), dir + "/Organ-L.wav");
}

// A writer that failed or never finished is never saved: the run ends with an error.
TEST_F(ActionTest, UnfinishedWriterIsNotSaved)
{
    const auto kick = addFile(QStringLiteral("kick.wav"));
    const auto snare = addFile(QStringLiteral("snare.wav"));
    const QByteArray before = ZarvoTest::readFile(kick->path());
    for (const QVariantMap &destination : {inPlace(), newFile()}) {
        const QStringList names = namesIn(dir);
        ZVFileEntryArray results;
        const VLError e = run({kick, snare}, {{"destination", destination}, {"skipEnd", true}}, &results);
        EXPECT_EQ(e.code(), ZVActionResult::kModalError);
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(ZarvoTest::readFile(kick->path()), before);
        EXPECT_EQ(namesIn(dir), names);
    }
}

// A new-file save that fails ends the run with an error; results before it are kept.
TEST_F(ActionTest, FailedNewFileSaveIsAnError)
{
    const auto a = addFile(QStringLiteral("a.wav"));
    const auto b = addFile(QStringLiteral("b.wav"));
    VLFileTesting::setStageHook([](const char *stage, const QString &path) {
        return QByteArray(stage) == "new-file" && path.contains(QStringLiteral("/b")) ? ENOSPC : 0;
    });
    ZVFileEntryArray results;
    const VLError e = run({a, b}, {{"destination", newFile()}}, &results);
    VLFileTesting::setStageHook({});
    EXPECT_EQ(e.code(), ZVActionResult::kModalError);
    ASSERT_NE(e.underlyingError(), nullptr);
    EXPECT_EQ(e.underlyingError()->code(), -ENOSPC);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->path(), dir + "/a_001.wav");
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/b_001.wav"));
    // The run ends: its did-process report still names the kept result.
    ASSERT_EQ(record.didProcess.size(), 1u);
    EXPECT_EQ(record.didProcess[0].value("results").toStringList(), QStringList{dir + "/a_001.wav"});
}

// Notifications carry the tag of the run, also when posted from a worker thread whose
// tree changes go through blocking calls (also run under the thread sanitizer).
class ZVActionThreadsTest : public ActionTest {};

TEST_F(ZVActionThreadsTest, RunSignalsCarryTheRunTag)
{
    // No sox here: the thread-sanitizer build refuses forks once threads run.
    const QString path = dir + QStringLiteral("/kick.wav");
    ZarvoTest::writeFile(path, EntryFixtures::wavBytes(2, 44100, 2000));
    const auto kick = ZVFileEntry::createWithPath(path);
    ASSERT_TRUE(kick);
    ZVWorkspace::workspace()->tree().rootGroup()->addEntry(kick);
    std::thread worker([&] {
        auto action = ZVAction::createWithClassName(QString::fromLatin1(TestWriteAction::kClassName));
        action->setRun(std::make_shared<ZVRun>(7));
        ZVFileEntryArray results;
        VLError error;
        action->processEntries({kick}, {{"destination", newFile()}}, results, &error);
    });
    while (record.didProcess.empty())
        VLMainThread::processPosted();
    worker.join();
    VLMainThread::processPosted();
    ASSERT_EQ(record.tags.size(), 4u);
    for (const quint64 tag : record.tags)
        EXPECT_EQ(tag, 7u);
    EXPECT_EQ(record.willProcess[0].value("title").toString(), QStringLiteral("Testing..."));
    EXPECT_EQ(record.willProcess[0].value("maximum").toULongLong(), 1u);
    EXPECT_EQ(record.didProcess[0].value("actionName").toString(), QStringLiteral("Test Write"));
    // The new entry was inserted by main, after its source.
    ASSERT_EQ(ZVWorkspace::workspace()->tree().rootGroup()->entryCount(), 2u);
    EXPECT_EQ(ZVWorkspace::workspace()->tree().rootGroup()->entryAtIndex(1)->path(), dir + QStringLiteral("/kick_001.wav"));
}

// The same from a worker: the other entry of the saved file is read again there and
// redrawn by main.
TEST_F(ZVActionThreadsTest, AnotherEntryOfAFileSavedByAWorkerIsReadAgainAndRedrawn)
{
    const QString path = dir + QStringLiteral("/loop.wav");
    ZarvoTest::writeFile(path, EntryFixtures::wavBytes(2, 44100, 2000));
    const auto loop = ZVFileEntry::createWithPath(path);
    const auto twin = ZVFileEntry::createWithPath(path);
    ASSERT_TRUE(loop && twin);
    ZVWorkspace *ws = ZVWorkspace::workspace();
    ws->tree().rootGroup()->addEntry(loop);
    ws->tree().rootGroup()->addEntry(twin);
    std::vector<std::shared_ptr<ZVEntry>> redrawn;
    const auto c = QObject::connect(&ws->tree(), &ZVEntryTree::entryReloaded, ws,
                                    [&redrawn](const std::shared_ptr<ZVEntry> &e) { redrawn.push_back(e); });
    std::thread worker([&] {
        auto action = ZVAction::createWithClassName(QString::fromLatin1(TestWriteAction::kClassName));
        ZVFileEntryArray results;
        VLError error;
        action->processEntries({loop}, {{"destination", inPlace()}, {"frames", 500}}, results, &error);
    });
    while (record.didProcess.empty())
        VLMainThread::processPosted();
    worker.join();
    VLMainThread::processPosted();
    QObject::disconnect(c);
    EXPECT_EQ(twin->samples(), 500);
    EXPECT_EQ(std::count(redrawn.begin(), redrawn.end(), twin), 1);
}

TEST_F(ActionTest, SelectionServices)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    const auto a = addFile(QStringLiteral("a.wav"));
    const auto b = addFile(QStringLiteral("b.wav"));
    auto group = ZVGroupEntry::create();
    ws->tree().rootGroup()->addEntry(group);
    const auto inner = ZVFileEntry::createWithPath(b->path());
    group->addEntry(inner);

    ws->tree().selection().setEntries({a});
    EXPECT_EQ(ws->tree().selection().fileEntry(), a);
    ws->tree().selection().setEntries({group, inner, a});
    EXPECT_EQ(ws->tree().selection().fileEntry(), nullptr);
    // Each file entry once, though its row and its group's row are both selected.
    EXPECT_EQ(ws->tree().selection().fileEntries(), (ZVEntryArray{inner, a}));
    EXPECT_EQ(ws->tree().entriesFromPaths({b->path(), dir + "/none.wav", a->path()}), (ZVEntryArray{b, a}));

    int reloads = 0;
    const auto c = QObject::connect(&ws->tree(), &ZVEntryTree::entriesReloaded, ws, [&] { ++reloads; });
    ws->tree().removeAll();
    QObject::disconnect(c);
    EXPECT_TRUE(ws->tree().entries().empty());
    EXPECT_TRUE(ws->tree().selection().entries().empty());
    EXPECT_EQ(reloads, 1);
}
