// The file and folder commands in the test HOME: move, copy, trash, delete and repair,
// with their alerts.
#include "EntryFixtures.h"
#include "VLDefaults.h"
#include "VLPaths.h"
#include "VLWaveformCache.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace EntryFixtures;

namespace {

// Runs each entry command on real files and then compares three things: what is on disk, what the
// entry tree holds, and which alerts were raised. The audio is made with sox under the fixture's
// `dir`, entries are built from those paths, and they join the workspace root or a separate group
// passed as the target of a copy. Alerts pile up in the scripted presenter over a whole test, so a
// later count or index includes earlier ones unless the presenter is replaced. Folders made
// immutable are remembered and released in TearDown, before the base class finishes.
class ZVEntryCommandsTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        // Required here once, since every test below makes audio through writeSox.
        ZARVO_REQUIRE_TOOL("sox");
        root = ZVWorkspace::workspace()->tree().rootGroup();
    }
    void TearDown() override
    {
        // Never leave an immutable folder behind in the test HOME.
        for (const QString &d : m_immutable)
            ZarvoTest::run(QStringLiteral("chattr"), {QStringLiteral("-i"), d});
        // The base tear-down comes last, once the flags are cleared: an immutable directory
        // refuses to have its entries unlinked. TearDown also runs after a fatal assertion in the
        // test body, so a test that stops early still releases its folders.
        WorkspaceTest::TearDown();
    }
    QString path(const QString &name) const { return QDir(dir).filePath(name); }
    QString makeDir(const QString &name) const
    {
        QDir().mkpath(path(name));
        return path(name);
    }
    // Sets the immutable flag, which stops even root from unlinking files in the folder, as mode
    // bits would not. Put the contents in first, because new files are refused afterwards. A
    // failed ASSERT returns from this helper only, not from the test that called it.
    void makeImmutable(const QString &d)
    {
        const auto r = ZarvoTest::run(QStringLiteral("chattr"), {QStringLiteral("+i"), d});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        m_immutable.append(d);
    }
    // A split AIFF pair name.L / name.R with the type code that admits it.
    void writeSplitSet(const QString &folder, const QString &name)
    {
        for (const char *ext : {".L", ".R"}) {
            const QString p = QDir(folder).filePath(name + ext);
            // The type is named because `.L` and `.R` tell sox nothing about the format. Each half
            // is one mono channel of the pair.
            writeSox(p, 1, 44100, 16, 0.05, "aiff");
            setTypeCodeWithPython(p, "AIFF");
        }
    }
    // Entries added here have a parent, so the tests can see whether a command also took them out
    // of the tree.
    std::shared_ptr<ZVGroupEntry> root;

private:
    // Holds only folders whose `chattr +i` succeeded.
    QStringList m_immutable;
};

bool exists(const QString &p)
{
    return QFileInfo::exists(p);
}

} // namespace

TEST_F(ZVEntryCommandsTest, MoveAndCopyCarryTheWholeSplitSetAndItsCacheEntries)
{
    VLDefaults::standardUserDefaults().setBool(true, QLatin1String(VLWaveformCache::kEnabledKey));
    const QString src = makeDir("src"), moved = makeDir("moved"), copied = makeDir("copied");
    writeSplitSet(src, "Pad");
    // Created from the right half, yet the paths checked below end in `Pad.L`: the entry stands
    // for the whole set under its left file, the same name the cache entry is stored under.
    auto e = ZVFileEntry::createWithPath(QDir(src).filePath("Pad.R"));
    ASSERT_TRUE(e);
    root->addEntry(e);
    // The bytes are arbitrary; the checks only ask whether an entry is found for a path.
    VLWaveformCache::addEntry(QByteArray(64, '\x01'), QDir(src).filePath("Pad.L"));
    ASSERT_FALSE(VLWaveformCache::entryForPath(QDir(src).filePath("Pad.L")).isNull());

    e->moveToPath(moved);
    EXPECT_EQ(e->path(), QDir(moved).filePath("Pad.L"));
    EXPECT_EQ(e->info().value("path").toString(), e->path());
    for (const char *n : {"Pad.L", "Pad.R"}) {
        EXPECT_TRUE(exists(QDir(moved).filePath(n))) << n;
        EXPECT_FALSE(exists(QDir(src).filePath(n))) << n;
    }
    // The lookup goes by path, so it finds something only if the move carried the cache entry to
    // the new name.
    EXPECT_FALSE(VLWaveformCache::entryForPath(QDir(moved).filePath("Pad.L")).isNull());

    auto group = ZVGroupEntry::create();
    // The copy gets an entry of its own in the group passed in, while `e` goes on pointing at the
    // moved files.
    e->copyToPath(copied, group);
    ASSERT_EQ(group->entryCount(), 1u);
    const auto copy = std::dynamic_pointer_cast<ZVFileEntry>(group->entryAtIndex(0));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->path(), QDir(copied).filePath("Pad.L"));
    EXPECT_EQ(copy->status(), 0.0f); // not refreshed until the list refreshes
    EXPECT_EQ(e->path(), QDir(moved).filePath("Pad.L"));
    for (const char *n : {"Pad.L", "Pad.R"}) {
        EXPECT_TRUE(exists(QDir(copied).filePath(n))) << n;
        EXPECT_TRUE(exists(QDir(moved).filePath(n))) << n;
    }
    EXPECT_FALSE(VLWaveformCache::entryForPath(QDir(copied).filePath("Pad.L")).isNull());
    EXPECT_TRUE(presenter->shown().empty());
    // Takes the override away, which leaves the key unset rather than false.
    VLDefaults::standardUserDefaults().removeObjectForKey(QLatin1String(VLWaveformCache::kEnabledKey));
}

TEST_F(ZVEntryCommandsTest, RefusedMovesAndCopiesAlertAndChangeNothing)
{
    const QString src = makeDir("src"), dest = makeDir("dest");
    const QString name = QStringLiteral("100%@ %1.wav"); // placeholders in a name stay text
    writeSox(QDir(src).filePath(name));
    // The same name in the target makes the collision for the "Exists" cases.
    writeSox(QDir(dest).filePath(name));
    ZarvoTest::writeFile(path("plain-file"), "x");
    auto e = ZVFileEntry::createWithPath(QDir(src).filePath(name));
    ASSERT_TRUE(e);

    // An empty identifier marks a target that is already the file's own folder: nothing happens
    // and nobody is told. `src + "/../src/"` differs from `src` as text but leads to the same
    // place, so a plain string comparison would miss it and report the file as colliding with
    // itself.
    struct Case {
        bool copy;
        QString folder;
        QString identifier; // empty: no alert
        QString named;
    } cases[] = {
        {false, path("plain-file"), "ZVEntry:Move Failed No Directory", "plain-file"},
        {false, path("missing"), "ZVEntry:Move Failed No Directory", "missing"},
        {false, dest, "ZVEntry:Move Failed Exists", name},
        {false, src, "", ""},
        {false, src + "/../src/", "", ""},
        {true, path("plain-file"), "ZVEntry:Copy Failed No Directory", "plain-file"},
        {true, dest, "ZVEntry:Copy Failed Exists", name},
        {true, src, "", ""},
    };
    auto group = ZVGroupEntry::create();
    for (const Case &c : cases) {
        // A fresh presenter for each case keeps `shown()` down to that case's alerts, so the size
        // check can ask for exactly one. Both the member and the installed presenter have to
        // change together.
        presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
        VLPrompts::setPresenter(presenter);
        if (c.copy)
            e->copyToPath(c.folder, group);
        else
            e->moveToPath(c.folder);
        const auto shown = presenter->shown();
        const QString what = c.folder + (c.copy ? " copy" : " move");
        if (c.identifier.isEmpty()) {
            EXPECT_TRUE(shown.empty()) << what.toStdString();
        } else {
            ASSERT_EQ(shown.size(), 1u) << what.toStdString();
            EXPECT_EQ(shown[0].identifier, c.identifier);
            // With `100%@ %1.wav` this fails if the name is run through a second round of
            // substitution, since `%1` would then be replaced.
            EXPECT_TRUE(shown[0].informativeText.contains("\"" + c.named + "\"")) << shown[0].informativeText.toStdString();
            EXPECT_EQ(shown[0].messageText, c.copy ? "Copy Failed" : "Move Failed");
            EXPECT_EQ(shown[0].buttons, QStringList{"OK"});
        }
        EXPECT_EQ(e->path(), QDir(src).filePath(name)) << what.toStdString();
        // Checked for the quiet cases too: copying into the file's own folder adds no entry.
        EXPECT_EQ(group->entryCount(), 0u);
    }
    EXPECT_TRUE(exists(QDir(src).filePath(name)));
}

TEST_F(ZVEntryCommandsTest, TrashFillsTheFreedesktopTrashWithItsInfoFile)
{
    ZARVO_REQUIRE_PYTHON_MODULE("urllib.parse");
    // The space in the first name matters: a trash info file percent-encodes its path, so it has
    // to read `trash%20me.wav` there.
    const QString good = path("trash me.wav"), damaged = path("damaged.wav");
    writeSox(good);
    // Trashing must not depend on the audio being readable, so this file stops right after its
    // first words.
    ZarvoTest::writeFile(damaged, "RIFF but nothing else");
    for (const QString &p : {good, damaged}) {
        auto e = ZVFileEntry::createWithPath(p);
        ASSERT_TRUE(e);
        root->addEntry(e);
        e->moveToTrash();
        EXPECT_FALSE(exists(p));
        // The command itself takes the entry out of its parent, so the root is empty again before
        // the next pass.
        EXPECT_EQ(root->entryCount(), 0u) << p.toStdString();
        const QString trash = QDir(VLPaths::dataHome()).filePath("Trash");
        const QString name = QFileInfo(p).fileName();
        EXPECT_TRUE(exists(trash + "/files/" + name));
        // Python decodes the `Path=` line independently of the application's own encoder, and the
        // result must be the full original path.
        const auto r = ZarvoTest::python(
            QStringLiteral("import sys, urllib.parse\n"
                           "for line in open(sys.argv[1], encoding='utf-8'):\n"
                           "    if line.startswith('Path='):\n"
                           "        print(urllib.parse.unquote(line[5:].strip()))\n"),
            {trash + "/info/" + name + ".trashinfo"});
        EXPECT_EQ(QString::fromUtf8(r.out).trimmed(), p);
    }
    EXPECT_TRUE(presenter->shown().empty());

    // A missing file's entry goes quietly.
    auto gone = ZVFileEntry::create();
    // A blank entry given a path by hand stands for a file that never existed.
    gone->setPath(path("never-there.wav"));
    root->addEntry(gone);
    gone->moveToTrash();
    EXPECT_EQ(root->entryCount(), 0u);
}

TEST_F(ZVEntryCommandsTest, DeleteRemovesTheEntryOnlyWhenTheFilesWent)
{
    ZARVO_REQUIRE_TOOL("chattr");
    const QString locked = makeDir("locked");
    const QString damaged = path("damaged.wav");
    // The length is given because a plain C string would end at the first zero byte and leave the
    // file empty.
    ZarvoTest::writeFile(damaged, QByteArray("\0\0\0\0", 4));
    writeSox(QDir(locked).filePath("kept.wav"));
    writeSplitSet(dir, "Set");
    // The order sets the indexes used below: damaged file 0, locked file 1, split set 2.
    for (const QString &p : {damaged, QDir(locked).filePath("kept.wav"), path("Set.L")}) {
        auto e = ZVFileEntry::createWithPath(p);
        ASSERT_TRUE(e);
        root->addEntry(e);
    }
    makeImmutable(locked);

    // The damaged file and the whole set go; the locked one stays with its entry.
    EXPECT_TRUE(root->deleteEntry(root->entryAtIndex(0)));
    EXPECT_FALSE(exists(damaged));
    // With the damaged file's entry gone, the locked one has moved up to index 0. Its deletion
    // fails, so it stays there and the split set is at index 1 for the next call.
    EXPECT_FALSE(root->deleteEntry(root->entryAtIndex(0)));
    EXPECT_TRUE(exists(QDir(locked).filePath("kept.wav")));
    EXPECT_EQ(promptIdentifiers(), QStringList{"ZVEntry:Delete Failed"});
    EXPECT_TRUE(presenter->shown()[0].informativeText.contains("kept.wav"));
    EXPECT_TRUE(root->deleteEntry(root->entryAtIndex(1)));
    EXPECT_FALSE(exists(path("Set.L")));
    EXPECT_FALSE(exists(path("Set.R")));
    ASSERT_EQ(root->entryCount(), 1u);

    // Trash fails the same way and keeps the entry.
    root->entryAtIndex(0)->moveToTrash();
    EXPECT_EQ(root->entryCount(), 1u);
    // The earlier delete alert is still first in the list, hence `last()`.
    EXPECT_EQ(promptIdentifiers().last(), "ZVEntry:Trash Failed");
}

TEST_F(ZVEntryCommandsTest, RepairMendsAWrongRIFFSize)
{
    ZARVO_REQUIRE_TOOL("sndfile-info");
    const QString p = path("short-riff.wav");
    writeSox(p);
    QByteArray bytes = ZarvoTest::readFile(p);
    // Bytes 4 to 7 hold the RIFF size, little-endian. A size of 4 covers just the `WAVE` form
    // type, so by the header no chunk follows, although all of them are still in the file.
    bytes.replace(4, 4, QByteArray("\x04\x00\x00\x00", 4));
    ZarvoTest::writeFile(p, bytes);
    auto e = ZVFileEntry::createWithPath(p);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->status(), -2.0f);
    e->repair();
    EXPECT_EQ(e->status(), 1.0f);
    EXPECT_TRUE(presenter->shown().empty());
    const QString info = QString::fromUtf8(ZarvoTest::run("sndfile-info", {p}).out);
    // The size field leaves out the 8 bytes of the id and of itself: a file of 1044 bytes must say
    // 1036. The damage replaced 4 bytes with 4, so `bytes` still has the full length.
    EXPECT_TRUE(info.contains(QStringLiteral("RIFF : %1\n").arg(bytes.size() - 8))) << info.toStdString();

    // Nothing to mend: the alert names the file and the status stays.
    const QString empty = path("empty.wav");
    ZarvoTest::writeFile(empty, {});
    auto bad = ZVFileEntry::createWithPath(empty);
    ASSERT_TRUE(bad);
    ASSERT_EQ(bad->status(), -2.0f);
    bad->repair();
    EXPECT_EQ(bad->status(), -2.0f);
    // One alert in all, since the successful repair above raised none.
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].messageText, "'empty.wav' could not be repaired.");
    EXPECT_EQ(presenter->shown()[0].informativeText, "All attempts at repair failed.\nThe file has no data.");
    // A readable file is left alone.
    e->repair();
    EXPECT_EQ(presenter->shown().size(), 1u);
}

TEST_F(ZVEntryCommandsTest, RepairOfAnAIFFCutShortKeepsTheFramesThereOrSaysWhatIsWrong)
{
    ZARVO_REQUIRE_TOOL("sox", "soxi");
    // 16-bit stereo: 4 bytes a frame. The cut leaves 1000 whole frames and 3 bytes of the next.
    const QString whole = path("whole.aiff");
    writeSox(whole, 2, 44100, 16, 0.1, "aiff");
    const QByteArray bytes = ZarvoTest::readFile(whole);
    // The samples start 16 bytes after the chunk's id: 4 for the id, then 4 each for size, offset
    // and block size.
    const qsizetype samples = bytes.indexOf("SSND") + 16;
    // A missing chunk gives -1 + 16 = 15 and stops the test here.
    ASSERT_GT(samples, 16);
    const QString cut = path("cut.aiff");
    // The whole file has 0.1 s × 44100 = 4410 frames, or 17640 bytes of samples, so the cut falls
    // well inside them.
    ZarvoTest::writeFile(cut, bytes.left(samples + 4000 + 3));
    // The same file cut inside its 'COMM' chunk: nothing says what it held.
    const QString stub = path("stub.aiff");
    // Twelve bytes take in the id, the size, the channel count and half of the frame count; sample
    // size and rate are lost.
    ZarvoTest::writeFile(stub, bytes.left(bytes.indexOf("COMM") + 12));

    auto e = ZVFileEntry::createWithPath(cut);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->status(), -2.0f);
    e->repair();
    EXPECT_EQ(e->status(), 1.0f) << e->openFailureText().toStdString();
    EXPECT_TRUE(presenter->shown().empty());
    EXPECT_EQ(ZarvoTest::readFile(cut).size(), samples + 4003); // not a byte removed
    // sox reads what the repair left: every whole frame, the same samples.
    EXPECT_EQ(ZarvoTest::soxi("-s", cut), "1000");
    // Raw output leaves headers out of the comparison, and the `s` suffix makes trim count samples
    // instead of seconds, so both files give the same first 1000 frames.
    const auto decode = [](const QString &p, const QString &frames) {
        return ZarvoTest::run("sox", {p, "-t", "raw", "-", "trim", "0s", frames + "s"}).out;
    };
    EXPECT_EQ(decode(cut, "1000"), decode(whole, "1000"));

    auto bad = ZVFileEntry::createWithPath(stub);
    ASSERT_TRUE(bad);
    ASSERT_EQ(bad->status(), -2.0f);
    bad->repair();
    EXPECT_EQ(bad->status(), -2.0f);
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].messageText, "'stub.aiff' could not be repaired.");
    // The alert says what still stops the file from opening.
    EXPECT_EQ(presenter->shown()[0].informativeText,
              "All attempts at repair failed.\n" + bad->openFailureText());
    // Without this, the comparison above would also pass with no reason given at all.
    EXPECT_FALSE(bad->openFailureText().isEmpty());
}

TEST_F(ZVEntryCommandsTest, FoldersMoveWithTheirChildrenAndCopiesShowEmptyUntilRefreshed)
{
    const QString kit = makeDir("kit"), dest = makeDir("dest"), copies = makeDir("copies");
    writeSox(QDir(kit).filePath("kick.wav"));
    auto folder = ZVFolderEntry::createWithPath(kit);
    root->addEntry(folder);
    ASSERT_EQ(folder->entryCount(), 1u);

    folder->moveToPath(dest);
    EXPECT_EQ(folder->path(), QDir(dest).filePath("kit"));
    // The child's path follows the folder without a refresh.
    EXPECT_EQ(folder->entryAtIndex(0)->path(), QDir(dest).filePath("kit/kick.wav"));
    EXPECT_TRUE(exists(QDir(dest).filePath("kit/kick.wav")));

    auto group = ZVGroupEntry::create();
    folder->copyToPath(copies, group);
    ASSERT_EQ(group->entryCount(), 1u);
    EXPECT_EQ(group->entryAtIndex(0)->entryCount(), 0u);
    group->entryAtIndex(0)->refresh();
    EXPECT_EQ(group->entryAtIndex(0)->entryCount(), 1u);
    // The first copy already put a `kit` there, so the second is refused.
    folder->copyToPath(copies, group);
    EXPECT_EQ(promptIdentifiers(), QStringList{"ZVEntry:Copy Failed Exists"});

    folder->moveToTrash();
    EXPECT_FALSE(exists(QDir(dest).filePath("kit")));
    EXPECT_EQ(root->entryCount(), 0u);
    auto copy = group->entryAtIndex(0);
    // The copy is a separate folder on disk, untouched by trashing the original. Deleting it takes
    // the `kick.wav` inside along.
    EXPECT_TRUE(group->deleteEntry(copy));
    EXPECT_FALSE(exists(QDir(copies).filePath("kit")));
}
