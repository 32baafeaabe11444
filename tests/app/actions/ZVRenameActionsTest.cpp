// The renaming actions on real files: a table of token expressions, a table of names
// files, copies, and undo and redo through the workspace (split sets, mirrored folders
// and two entries of one file included).
#include "OwnLoopFixtures.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLFile.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "ZVActionError.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVRenameActions.h"
#include "ZVUndoManager.h"
#include "ZVWorkspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using OwnLoopFixtures::OwnLoopTest;

namespace {

// Undo instructions carry this class too, even those recorded by a rename from a text file,
// because an old name is simply an expression without tokens.
const QString kTokens = QString::fromLatin1(ZVActionRenameFromTokens::kClassName);
const QString kTextFile = QString::fromLatin1(ZVActionRenameFromTextFile::kClassName);

// How many files the action's error says failed (0: no error).
int failedCount(const VLError &error)
{
    // A null error is the one case that counts as 0. An error that refuses the whole run, such as
    // a missing instruction, would count as 1, so tests of those check the code instead.
    if (error.isNull())
        return 0;
    // "N of M files could not be ..." for several; one failed file is named instead.
    const QString reason = error.failureReason();
    if (!reason.contains(QStringLiteral(" files could not be ")))
        return 1;
    // The first word of the reason is the count: "2 of 3 files could not be ..." gives 2. toInt
    // returns 0 for text that is no number, which the next check reports.
    const int n = reason.section(' ', 0, 0).toInt();
    EXPECT_GT(n, 0) << reason.toStdString();
    return n;
}

// The helpers work on `dir`. The table tests point it at a new folder for each row, so makeFiles
// and names() deal with that row's files and no others.
class RenameTest : public OwnLoopTest {
protected:
    // Files by name: ".aif" ones by sox, "broken…" ones unreadable, the rest WAVE.
    ZVFileEntryArray makeFiles(const QStringList &files)
    {
        ZVFileEntryArray entries;
        for (const QString &f : files) {
            const QString path = QDir(dir).filePath(f);
            // The extension is tested before the prefix, so a file called "broken.aif" would come
            // out readable.
            if (f.endsWith(".aif"))
                EntryFixtures::writeSox(path, 1, 44100, 16, 0.01);
            else if (f.startsWith("broken"))
                ZarvoTest::writeFile(path, "not audio at all");
            else
                ZarvoTest::writeFile(path, EntryFixtures::wavBytes(1, 44100, 100));
            // Unreadable files get an entry as well, so that they reach the action and fail there.
            // The order of `files` is the order of the entries, and so the order in which the
            // counter numbers them.
            entries.push_back(addEntry(path));
        }
        return entries;
    }

    // Every entry points at a file that is there and shows the name a fresh entry of
    // it shows.
    void expectEntriesFollow(const ZVFileEntryArray &entries)
    {
        for (const auto &e : entries) {
            SCOPED_TRACE(e->path().toStdString());
            EXPECT_TRUE(QFileInfo::exists(e->path()));
            // An entry can have the new path and still show the old name. A second entry, read
            // from the disk at that path, gives the name to compare with.
            auto fresh = ZVFileEntry::create();
            fresh->setPath(e->path());
            fresh->refreshNow();
            EXPECT_EQ(e->name(), fresh->name());
        }
    }

    // The undo instructions name renamed files and their old names.
    void expectUndoInstructions(const QVariantList &undo, const QStringList &oldNames)
    {
        // An empty list passes, so a caller that expects a certain number of instructions has to
        // check the size itself.
        for (const QVariant &item : undo) {
            const QVariantMap u = VLValue::toMap(item);
            EXPECT_EQ(u.value("class").toString(), kTokens);
            EXPECT_EQ(VLValue::intForKey(u, "source"), 3);
            // The default is true, so an instruction that leaves out "toNewFile" fails here: an
            // undo has to say itself that it renames in place.
            EXPECT_FALSE(VLValue::boolForKey(VLValue::mapForKey(u, "destination"), "toNewFile", true));
            const QVariantList paths = VLValue::listForKey(u, "paths");
            // Each renamed file has an instruction of its own. The assertion guards the reads of
            // paths[0] below, and on failure leaves this helper but not the test that called it.
            ASSERT_EQ(paths.size(), 1);
            // The path must be the present name, since that is the file an undo has to find, while
            // "expression" holds the name to go back to.
            EXPECT_TRUE(QFileInfo::exists(paths[0].toString())) << paths[0].toString().toStdString();
            EXPECT_TRUE(oldNames.contains(u.value("expression").toString())) << u.value("expression").toString().toStdString();
        }
    }
};

// The last two fields have defaults, so most rows can end after `failed`.
struct TokenRow {
    const char *name;
    QStringList files;
    QVariantMap instructions; // besides "class" and "destination"
    QStringList expected;     // the folder afterwards
    // A file that ends up with the name it had records nothing and is no failure either: the "same
    // name" row has 0 here and 0 in `failed`.
    int undo;                 // instructions recorded
    int failed;               // files the error counts
    bool noReplaceUnsupported = false;
    QVariantMap firstInfo = {}; // values put in the first entry's info
};

TEST_F(RenameTest, TokenTable)
{
    // A pair of slashes encloses a token and the text between pairs is taken literally. For a.wav
    // with number 1 and three digits this reads a, "_", 001, ".", wav, so a_001.wav.
    const QString counted = "/Name/_/Number/./Extension/";
    // In "unpaired slash" /Name/ is a token, "Number" is literal and the lone slash turns into
    // "-". The same replacement keeps "../x" inside the folder. An unknown token yields nothing:
    // "xy.wav" is still a name, but an empty result fails. Descending from 0 gives a.wav 000 and
    // b.wav -001. Twelve digits are cut to eight. In "taken name" a.wav fails and b.wav already
    // has the name, so no undo is recorded. An unreadable file uses up its number, which is why
    // c.wav becomes 3.wav.
    const std::vector<TokenRow> rows = {
        {"example", {"a.wav", "b.aif"}, {{"expression", counted}, {"numberStart", 1}, {"numberDigits", 3}},
         {"a_001.wav", "b_002.aif"}, 2, 0},
        {"descending", {"a.wav", "b.wav"},
         {{"expression", counted}, {"numberStart", 10}, {"numberDigits", 3}, {"ascending", false}},
         {"a_010.wav", "b_009.wav"}, 2, 0},
        {"below zero", {"a.wav", "b.wav"},
         {{"expression", "n/Number/.wav"}, {"numberStart", 0}, {"numberDigits", 3}, {"ascending", false}},
         {"n-001.wav", "n000.wav"}, 2, 0},
        {"digits clamped", {"a.wav"}, {{"expression", "/Number/.wav"}, {"numberStart", 7}, {"numberDigits", 12}},
         {"00000007.wav"}, 1, 0},
        {"name alone drops the extension", {"a.wav", "b.aif"}, {{"expression", "/Name/"}}, {"a", "b"}, 2, 0},
        {"same name", {"a.wav"}, {{"expression", "/Name/./Extension/"}}, {"a.wav"}, 0, 0},
        {"unknown title", {"a.wav"}, {{"expression", "x/No Such Title/y.wav"}}, {"xy.wav"}, 1, 0},
        {"slashed value", {"a.wav"}, {{"expression", "/Title/.wav"}}, {"Kick-Hard.wav"}, 1, 0, false,
         {{"metaName", "Kick/Hard"}}},
        {"formatted value", {"a.wav"}, {{"expression", "/Name/ (/Channels/).wav"}}, {"a (Mono).wav"}, 1, 0},
        {"unpaired slash", {"a.wav"}, {{"expression", "/Name/Number/"}}, {"aNumber-"}, 1, 0},
        {"parent folder", {"a.wav"}, {{"expression", "../x"}}, {"..-x"}, 1, 0},
        {"nothing left", {"a.wav"}, {{"expression", "/Unknown/"}}, {"a.wav"}, 0, 1},
        {"letter case only", {"kick.WAV"}, {{"expression", "/Name/.wav"}}, {"kick.wav"}, 1, 0},
        {"taken name", {"a.wav", "b.wav"}, {{"expression", "b.wav"}}, {"a.wav", "b.wav"}, 0, 1},
        {"member-like name", {"kick.wav"}, {{"expression", "/Name/.L"}}, {"kick.L"}, 1, 0},
        {"counter runs past failures", {"a.wav", "broken.wav", "c.wav"},
         {{"expression", "/Number/.wav"}, {"numberStart", 1}, {"numberDigits", 1}},
         {"1.wav", "3.wav", "broken.wav"}, 2, 1},
        {"no RENAME_NOREPLACE", {"a.wav", "b.wav", "b_x.wav"}, {{"expression", "/Name/_x.wav"}},
         {"a_x.wav", "b.wav", "b_x_x.wav"}, 2, 1, true},
    };
    for (const TokenRow &row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder and an empty list for each row: a file left from the row before could
        // occupy a name that this row expects to be free.
        dir = ZarvoTest::makeTempDir("tokens");
        ZVWorkspace::workspace()->tree().rootGroup()->removeAllEntries();
        const ZVFileEntryArray entries = makeFiles(row.files);
        // These values are set on the entry and not written to the file. "slashed value" puts
        // Kick/Hard under metaName, and the /Title/ token must find it there.
        for (auto it = row.firstInfo.cbegin(); it != row.firstInfo.cend(); ++it)
            entries.front()->setInfoValue(it.key(), it.value());
        // Makes the rename do without the kernel's own refusal to replace a file. The rule must
        // hold all the same: b.wav wants b_x.wav, which is still there when its turn comes, so it
        // fails, while a.wav and b_x.wav are renamed.
        VLFileTesting::setRenameNoReplaceUnsupported(row.noReplaceUnsupported);
        QVariantMap instructions = row.instructions;
        instructions.insert("class", kTokens);
        instructions.insert("destination", inPlace());
        ZVFileEntryArray results;
        const VLError error = runAction(instructions, entries, &results);
        // The switch is global, so it goes back right after the run, before any check and before
        // the next row.
        VLFileTesting::setRenameNoReplaceUnsupported(false);

        QStringList expected = row.expected;
        // names() is compared in sorted order, so a row may list its names in the order of its
        // files.
        expected.sort();
        EXPECT_EQ(names(), expected);
        EXPECT_EQ(failedCount(error), row.failed) << error.description().toStdString();
        const QVariantList undo = lastUndoList();
        EXPECT_EQ(undo.size(), row.undo);
        expectUndoInstructions(undo, row.files);
        // The same entry objects must come back, failed ones included, because a rename in place
        // makes no new entries.
        EXPECT_EQ(results, entries);
        expectEntriesFollow(entries);
    }
}

TEST_F(RenameTest, MissingInstructionsChangeNothing)
{
    // One file serves all the rows, since none of them may change it.
    const ZVFileEntryArray entries = makeFiles({"a.wav"});
    const struct {
        const char *name;
        QVariantMap instructions;
    } rows[] = {
        {"no expression", {{"class", kTokens}, {"destination", inPlace()}}},
        {"no destination", {{"class", kTokens}, {"expression", "x.wav"}}},
        {"no text file", {{"class", kTextFile}}},
        {"text file missing", {{"class", kTextFile}, {"textFile", dir + "/none.txt"}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The record collects callbacks over several runs. Cleared here, it shows whether this row
        // got as far as a file.
        record = {};
        const VLError error = runAction(row.instructions, entries);
        // Missing instructions stop the run as a whole with a code of their own and are not
        // counted per file. A names file that does not exist is treated like one that was not
        // given.
        EXPECT_EQ(error.code(), ZVActionResult::kInvalid);
        EXPECT_EQ(error.action(), "Renaming the files");
        EXPECT_TRUE(record.didProcess.empty());
        EXPECT_EQ(names(), QStringList{"a.wav"});
    }
}

// Two entries of one file: renamed once, both follow.
TEST_F(RenameTest, TwoEntriesOfOneFileRenameItOnce)
{
    const ZVFileEntryArray entries = makeFiles({"a.wav"});
    // A separate entry with the same path, as when a file is in the list twice.
    auto twin = addEntry(entries[0]->path());
    // Without "numberDigits" the number has two digits. If the file were renamed once for each
    // entry, the second pass would look for a path that is gone or use number 2; a_01.wav and a
    // single undo instruction rule out both.
    const VLError error = runAction({{"class", kTokens},
                                     {"expression", "/Name/_/Number/.wav"},
                                     {"numberStart", 1},
                                     {"destination", inPlace()}},
                                    {entries[0], twin});
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(names(), QStringList{"a_01.wav"});
    // The twin's path has to be updated even though the rename was carried out for the other
    // entry.
    EXPECT_EQ(twin->path(), entries[0]->path());
    EXPECT_EQ(twin->name(), "a_01.wav");
    EXPECT_EQ(lastUndoList().size(), 1);
}

// ------------------------------------------------------------------------ copies

TEST_F(RenameTest, CopiesUnderNewNames)
{
    // Made before the loop but used after it, for the copy onto a taken name.
    const QString elsewhere = ZarvoTest::makeTempDir("copies");
    for (const bool addToList : {true, false}) {
        SCOPED_TRACE(addToList);
        dir = ZarvoTest::makeTempDir("sources");
        ZVWorkspace *ws = ZVWorkspace::workspace();
        ws->tree().rootGroup()->removeAllEntries();
        const ZVFileEntryArray entries = makeFiles({"a.wav", "b.wav"});
        // The copies go to a folder of their own, so the sources' folder can be checked for having
        // stayed as it was.
        const QString target = ZarvoTest::makeTempDir("target");
        ZVFileEntryArray results;
        // "directory" says where the copies go. The last run of this test leaves it out, and its
        // copy is then aimed at the source's own folder.
        const VLError error = runAction({{"class", kTokens},
                                         {"expression", "/Name/-copy.wav"},
                                         {"destination", QVariantMap{{"toNewFile", true},
                                                                     {"directory", target},
                                                                     {"addToList", addToList}}}},
                                        entries, &results);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        EXPECT_EQ(names(), (QStringList{"a.wav", "b.wav"}));
        EXPECT_EQ(names(target), (QStringList{"a-copy.wav", "b-copy.wav"}));
        // For copies the results are new entries at the new paths, in the order of their sources.
        // The size is asserted because both are indexed below.
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0]->path(), target + "/a-copy.wav");
        EXPECT_EQ(results[1]->path(), target + "/b-copy.wav");
        // Copying changes no existing file, so it records no undo instructions.
        EXPECT_TRUE(lastUndoList().isEmpty());
        // In the list right after their sources, or not at all.
        const ZVEntryArray &root = ws->tree().rootGroup()->entries();
        // Each copy goes in directly behind its source: a, a-copy, b, b-copy. Adding them all at
        // the end would give a, b, a-copy, b-copy.
        if (addToList) {
            ASSERT_EQ(root.size(), 4u);
            EXPECT_EQ(root[0], entries[0]);
            EXPECT_EQ(root[1], results[0]);
            EXPECT_EQ(root[2], entries[1]);
            EXPECT_EQ(root[3], results[1]);
        } else {
            EXPECT_EQ(root.size(), 2u);
        }
    }
    // A copy onto a taken name fails and counts; the source stays the result.
    dir = elsewhere;
    // Both files exist beforehand, but only a.wav is handed to the run, so the one failure comes
    // from the name a-copy.wav being taken.
    const ZVFileEntryArray entries = makeFiles({"a.wav", "a-copy.wav"});
    const QByteArray taken = ZarvoTest::readFile(dir + "/a-copy.wav");
    ZVFileEntryArray results;
    const VLError error = runAction({{"class", kTokens},
                                     {"expression", "/Name/-copy.wav"},
                                     {"destination", QVariantMap{{"toNewFile", true}}}},
                                    {entries[0]}, &results);
    EXPECT_EQ(failedCount(error), 1);
    EXPECT_EQ(results, ZVFileEntryArray{entries[0]});
    EXPECT_EQ(ZarvoTest::readFile(dir + "/a-copy.wav"), taken);
}

// ------------------------------------------------------------------------ names files

// The text as UTF-16 with its byte-order mark.
QByteArray utf16(const QString &text, bool littleEndian)
{
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    // Goes by 16-bit units, so a character outside the basic plane comes out as its two surrogates
    // in order, which is what UTF-16 needs.
    for (const QChar c : text) {
        // For ü, U+00FC, low is FC and high is 00: FC 00 in little-endian order, 00 FC in
        // big-endian.
        const char low = char(c.unicode() & 0xFF), high = char(c.unicode() >> 8);
        out.append(littleEndian ? low : high);
        out.append(littleEndian ? high : low);
    }
    return out;
}

// Line n of `text` is the new name of file n.
struct TextRow {
    const char *name;
    QByteArray text;
    QStringList expected; // the folder afterwards (files a.wav, b.wav, c.wav)
    int failed = 0;
};

TEST_F(RenameTest, TextFileTable)
{
    const QByteArray ue = "\xC3\xBC"; // ü in UTF-8
    // CR LF must count as one line end: read as two, b.wav would get an empty line and c.wav would
    // become y.wav. An empty or absent line leaves its file alone and is no failure, but "." and
    // ".." are refused and counted. A byte-order mark must be dropped, or it would become part of
    // the first name. E9 followed by a full stop is invalid UTF-8, which is what sends the
    // Windows-1252 row to the other decoding.
    const std::vector<TextRow> rows = {
        {"LF", "x.wav\ny.wav\nz.wav\n", {"x.wav", "y.wav", "z.wav"}},
        {"CR", "x.wav\ry.wav\rz.wav", {"x.wav", "y.wav", "z.wav"}},
        {"CR LF", "x.wav\r\ny.wav\r\nz.wav\r\n", {"x.wav", "y.wav", "z.wav"}},
        {"NEL", "x.wav\xC2\x85y.wav\xC2\x85z.wav", {"x.wav", "y.wav", "z.wav"}},
        {"LS", "x.wav\xE2\x80\xA8y.wav\xE2\x80\xA8z.wav", {"x.wav", "y.wav", "z.wav"}},
        {"PS", "x.wav\xE2\x80\xA9y.wav\xE2\x80\xA9z.wav", {"x.wav", "y.wav", "z.wav"}},
        {"UTF-8 mark", "\xEF\xBB\xBF" + ue + ".wav\n", {"b.wav", "c.wav", QString::fromUtf8(ue + ".wav")}},
        {"UTF-16 LE mark", utf16(QString::fromUtf8("x.wav\n" + ue + ".wav"), true),
         {"c.wav", "x.wav", QString::fromUtf8(ue + ".wav")}},
        {"UTF-16 BE mark", utf16(QString::fromUtf8("x.wav\n" + ue + ".wav"), false),
         {"c.wav", "x.wav", QString::fromUtf8(ue + ".wav")}},
        // Not UTF-8: Windows-1252, where 0x85 is an ellipsis and no line end.
        {"Windows-1252", "caf\xE9.wav\nx\x85y.wav\n", {"c.wav", QString::fromUtf8("café.wav"), QString::fromUtf8("x…y.wav")}},
        {"fewer lines", "x.wav", {"b.wav", "c.wav", "x.wav"}},
        {"empty lines", "\ny.wav\n\n", {"a.wav", "c.wav", "y.wav"}},
        {"dot names", ".\n..\nz.wav\n", {"a.wav", "b.wav", "z.wav"}, 2},
        {"slashes", "../x.wav\nd/y.wav\n", {"..-x.wav", "c.wav", "d-y.wav"}},
    };
    for (const TextRow &row : rows) {
        SCOPED_TRACE(row.name);
        dir = ZarvoTest::makeTempDir("lines");
        ZVWorkspace::workspace()->tree().rootGroup()->removeAllEntries();
        const ZVFileEntryArray entries = makeFiles({"a.wav", "b.wav", "c.wav"});
        // Kept outside `dir`, as names() would otherwise list the names file among the renamed
        // ones.
        const QString textFile = ZarvoTest::makeTempDir("names") + "/names.txt";
        ZarvoTest::writeFile(textFile, row.text);
        // No "destination" is needed here: a rename from a text file works in place.
        const VLError error = runAction({{"class", kTextFile}, {"textFile", textFile}}, entries);
        QStringList expected = row.expected;
        expected.sort();
        EXPECT_EQ(names(), expected);
        EXPECT_EQ(failedCount(error), row.failed) << error.description().toStdString();
        expectEntriesFollow(entries);
        // Although the names came from a file, the undo is recorded as token instructions, so it
        // does not depend on the text file still being there.
        expectUndoInstructions(lastUndoList(), {"a.wav", "b.wav", "c.wav"});
    }
}

// A FIFO would block the run for ever, a huge file would fill memory: both refused.
TEST_F(RenameTest, TextFileMustBeASmallRegularFile)
{
    const ZVFileEntryArray entries = makeFiles({"a.wav"});
    const QString folder = ZarvoTest::makeTempDir("special");
    const QString fifo = folder + "/names.txt";
    // Nothing writes to this FIFO, and opening one for reading waits for a writer. If the action
    // opened it in the ordinary way, the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = folder + "/huge.txt";
    {
        // The inner scope closes the file, so its contents and size are on disk before the action
        // looks at it.
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file starts with a usable name, so a refusal can only come from its size.
        f.write("x.wav\n");
        // One byte above the limit, the smallest size that has to be refused.
        ASSERT_TRUE(f.resize(ZVActionRenameFromTextFile::kMaxTextFileBytes + 1)); // sparse
    }
    // The folder is the third case: a path that exists but is no regular file.
    for (const QString &path : {fifo, huge, folder}) {
        SCOPED_TRACE(path.toStdString());
        const VLError error = runAction({{"class", kTextFile}, {"textFile", path}}, entries);
        EXPECT_EQ(error.code(), ZVActionResult::kInvalid);
        EXPECT_EQ(names(), QStringList{"a.wav"});
    }
}

// ------------------------------------------------------------------------ undo and redo

namespace {

// A split Sound Designer II set of two members, made by our writer; its lead path.
QString writeSplitSet(const QString &folder, const QString &name)
{
    auto w = VLAudioFileWriter::create();
    w->setFormat(VLAudioFile::kFormatSDII);
    w->setDepth(16);
    w->setChannels(2);
    w->setRate(44100);
    // Two channels that are not interleaved are saved as one file per channel, which makes the
    // set.
    w->setInterleaved(false);
    w->setTempDirectory(folder);
    EXPECT_TRUE(ActionFixtures::writeConstant(*w, 0.25f, 100));
    EXPECT_TRUE(w->saveToPath(QDir(folder).filePath(name)));
    // Opened again from the writer to learn the real path, since the members' names need not be
    // the name passed to saveToPath.
    const auto opened = VLAudioFile::createWithWriter(*w);
    // ASSERT_TRUE cannot be used in a function that returns a value. A failed open gives an empty
    // path, which the caller asserts on.
    EXPECT_TRUE(opened);
    return opened ? opened->path() : QString();
}

} // namespace

TEST_F(RenameTest, UndoAndRedoRestoreNamesAndEntries)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    // The files as the user sees them: resource-fork sidecars travel along unseen.
    auto visible = [this] {
        QStringList shown;
        for (const QString &n : names())
            if (!n.startsWith("._"))
                shown << n;
        return shown;
    };
    const QString lead = writeSplitSet(dir, "Piano.sd2");
    ASSERT_FALSE(lead.isEmpty());
    ASSERT_EQ(visible().size(), 2) << visible().join(", ").toStdString();
    // One entry stands for both members of the set, and the rename must treat them as one file.
    const auto set = addEntry(lead);
    const auto single = addWave("kick.wav");
    const auto twin = addEntry(single->path());
    // A mirrored folder shows the same files.
    auto mirror = ZVFolderEntry::createWithPath(dir);
    ws->tree().rootGroup()->addEntry(mirror);
    // Three files on the disk but two children: the mirrored folder also shows the set as one.
    ASSERT_EQ(mirror->entries().size(), 2u);
    // This list includes the sidecars, so an undo that left one behind under its new name would
    // fail the comparison.
    const QStringList before = names();

    // perform goes through the workspace, which gives the run an undo step. Just the set and the
    // single file are named; the twin and the mirrored folder have to follow by themselves.
    const VLError error = perform({{"class", kTokens},
                                   {"expression", "/Name/_/Number/./Extension/"},
                                   {"numberStart", 1},
                                   {"numberDigits", 3},
                                   {"destination", inPlace()},
                                   {"source", 3},
                                   {"paths", QStringList{set->path(), single->path()}}});
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    const QStringList after = names();
    const QStringList afterVisible = visible();
    // The set keeps its scheme under the new name; the single file takes it whole.
    EXPECT_EQ(afterVisible.size(), 3);
    EXPECT_TRUE(afterVisible.contains("kick_002.wav")) << afterVisible.join(", ").toStdString();
    // The set counts as one file and gets number 1, shared by both members, so kick.wav gets 2 and
    // not 3.
    for (const QString &n : afterVisible)
        EXPECT_TRUE(n == "kick_002.wav" || n.startsWith("Piano_001")) << n.toStdString();
    // Opening the renamed lead must still find the other member. Had the two been given names that
    // do not match, the set would fall apart.
    const auto reopened = VLAudioFile::createWithPath(set->path());
    ASSERT_TRUE(reopened) << set->path().toStdString();
    EXPECT_EQ(reopened->paths().size(), 2);
    EXPECT_EQ(twin->path(), single->path());
    // Reads the folder's children at each call, because undo and redo may replace them.
    auto mirroredPaths = [&] {
        QStringList paths;
        for (const auto &child : mirror->entries())
            paths << QFileInfo(child->path()).fileName();
        paths.sort();
        return paths;
    };
    EXPECT_EQ(mirroredPaths().size(), 2);
    EXPECT_TRUE(mirroredPaths().contains("kick_002.wav"));

    // The second round undoes what a redo did, so it also shows that redo leaves a step that can
    // be undone.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(ws->runController().undo());
        QCoreApplication::sendPostedEvents(); // the folder refresh after the burst
        EXPECT_EQ(names(), before);
        // The entries made before the rename must follow back and forth. Restored file names alone
        // would leave the list pointing at paths that are gone.
        EXPECT_EQ(set->path(), lead);
        EXPECT_EQ(single->path(), dir + "/kick.wav");
        EXPECT_EQ(twin->path(), single->path());
        EXPECT_EQ(single->name(), "kick.wav");
        EXPECT_TRUE(mirroredPaths().contains("kick.wav"));
        ASSERT_TRUE(ws->runController().redo());
        // The mirrored folder's refresh is posted again by the redo and has to run before the next
        // undo changes the same files.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(names(), after);
        EXPECT_EQ(single->path(), dir + "/kick_002.wav");
        EXPECT_EQ(twin->path(), single->path());
        EXPECT_TRUE(QFileInfo::exists(set->path()));
    }
}

// A rename that gives every file the name it has leaves no step: Undo would do nothing.
TEST_F(RenameTest, RenameToTheSameNamesLeavesNoUndoStep)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    const auto a = addWave("a.wav");
    const auto b = addWave("b.wav");
    // Both expressions expand to the present name, so the run succeeds without an undo
    // instruction, and an empty list must not become a step.
    const VLError error = perform({{"class", kTokens},
                                   {"expression", "/Name/./Extension/"},
                                   {"destination", inPlace()},
                                   {"source", 3},
                                   {"paths", QStringList{a->path(), b->path()}}});
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(names(), (QStringList{"a.wav", "b.wav"}));
    EXPECT_FALSE(ws->runController().undoManager().canUndo());
}

} // namespace

// What the editors write renames as they show: a new tokens editor numbers from 1 with
// two digits; the text-file editor names the file it chose.
TEST_F(RenameTest, EditorInstructionsRename)
{
    const auto a = addWave(QStringLiteral("a.wav"));
    const auto b = addWave(QStringLiteral("b.wav"));
    const auto tokens = ZVAction::createWithWorkflowView(QString::fromLatin1(ZVActionRenameFromTokens::kClassName), nullptr);
    // The instructions are used as the new editor gives them, so this checks its defaults: a
    // rename in place, the name, "_", a number from 1 and the extension.
    ASSERT_TRUE(runAction(tokens->instructions(), {a, b}).isNull());
    EXPECT_EQ(names(), QStringList({"a_01.wav", "b_02.wav"}));

    const QString list = ZarvoTest::makeTempDir(QStringLiteral("lists")) + QStringLiteral("/names.txt");
    ZarvoTest::writeFile(list, "kick.wav\nsnare.wav\n");
    const auto textFile =
        ZVAction::createWithWorkflowView(QString::fromLatin1(ZVActionRenameFromTextFile::kClassName), nullptr);
    // The cast is not checked at run time. It relies on the class name passed above creating this
    // very type.
    static_cast<ZVActionRenameFromTextFile &>(*textFile).setEditedTextFile(list);
    // The same two entries are used again, now at a_01.wav and b_02.wav. The run works only if the
    // first rename updated their paths.
    ASSERT_TRUE(runAction(textFile->instructions(), {a, b}).isNull());
    EXPECT_EQ(names(), QStringList({"kick.wav", "snare.wav"}));
}
