/*
 * Exercises a cache that keeps analysis records for audio files: one numbered file per record in a
 * folder, plus a directory.xml index that maps each audio path to its record file and modification
 * date and holds the total size. The fixture gives its tests a private defaults store and folder,
 * and they compare what the cache answers with what is on disk. Later tests cover relocation, a
 * second process, the shared instance over the standard defaults, and two threads. A record is
 * valid only while the audio file's date matches, so audio files must get their dates before their
 * entries are added.
 */
#include "VLWaveformCache.h"

#include "VLAudioFileLibrary.h"
#include "VLBase.h"
#include "VLChunk.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLPaths.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "VLWritingFile.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

const QString kEnabled = QLatin1String(VLWaveformCache::kEnabledKey);
const QString kLocation = QLatin1String(VLWaveformCache::kLocationKey);

// Sets a file's modification time to `seconds` plus `nanoseconds` since 1970.
void setModificationTime(const QString &path, qint64 seconds, long nanoseconds = 0)
{
    // The access time gets the same value as the modification time. An assertion here ends only
    // this helper, but it still marks the test as failed.
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = nanoseconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The wildcard alone would accept names such as x12.analysis, so the anchored pattern keeps digits
// only. QDir::Files leaves out folders with a matching name.
QStringList analysisFiles(const QString &folder)
{
    static const QRegularExpression name(QStringLiteral("^[0-9]+\\.analysis$"));
    return QDir(folder).entryList({QStringLiteral("*.analysis")}, QDir::Files, QDir::Name).filter(name);
}

// Gives one fixed answer and keeps the prompts, so a test can check both the wording and how often
// the user was asked.
class Confirmation : public VLWaveformCacheConfirmation {
public:
    explicit Confirmation(bool reply) : answer(reply) {}
    bool confirm(const VLPrompt &prompt) override
    {
        prompts.push_back(prompt);
        return answer;
    }
    bool answer;
    std::vector<VLPrompt> prompts;
};

// A cache over a defaults store and a folder of its own, enabled.
class VLWaveformCacheTest : public ::testing::Test {
protected:
    // The Cache folder is deliberately not created here, since creating it is part of what the
    // tests check. Enabling comes after registration because the registered default is off.
    void SetUp() override
    {
        m_dir = ZarvoTest::makeTempDir(QStringLiteral("wfc"));
        m_defaults = std::make_unique<VLDefaults>(m_dir + "/defaults.plist");
        VLWaveformCache::registerDefaults(*m_defaults);
        m_defaults->setBool(true, kEnabled);
        m_defaults->setObject(m_dir + "/Cache", kLocation);
        QDir().mkpath(m_dir + "/audio");
    }
    // The clock is set through a static function, so one left in place would carry over into later
    // tests.
    void TearDown() override { VLFile::setMicrosecondClock({}); }

    // Calling this again within a test gives a second cache over the same folder, which has to
    // load the index from disk. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    std::shared_ptr<VLWaveformCache> makeCache()
    {
        auto cache = VLWaveformCache::createWithDefaults(m_defaults.get());
        EXPECT_TRUE(cache);
        return cache;
    }
    QString audio(const QString &name, qint64 seconds = 1700000000)
    {
        const QString path = m_dir + "/audio/" + name;
        ZarvoTest::writeFile(path, "audio " + name.toUtf8());
        // Must follow the write, which would itself set the date to now.
        setModificationTime(path, seconds);
        return path;
    }
    QString cacheFolder() const { return m_dir + "/Cache"; }
    // Parses the file anew on each call, so the tests see what was really saved and not the
    // cache's copy in memory.
    QVariantMap indexOnDisk() const
    {
        return VLValue::toMap(VLPropertyList::fromFile(cacheFolder() + "/directory.xml"));
    }

    QString m_dir;
    std::unique_ptr<VLDefaults> m_defaults;
};

TEST_F(VLWaveformCacheTest, FirstUseCreatesFolderAndFreshIndex)
{
    auto cache = makeCache();
    EXPECT_TRUE(VLFile::directoryExistsAtPath(cacheFolder()));
    // Making the cache already writes an index, holding nothing but a zero total.
    EXPECT_EQ(indexOnDisk(), QVariantMap({{"Size", qint64(0)}}));
    EXPECT_EQ(cache->folder(), cacheFolder());
    EXPECT_TRUE(cache->_entryForPath(m_dir + "/audio/none.wav").isNull());
    EXPECT_FALSE(cache->_chunkForPath(m_dir + "/audio/none.wav"));
}

TEST_F(VLWaveformCacheTest, AddThenLookUp)
{
    auto cache = makeCache();
    const QString kick = audio("kick.wav");
    // The explicit length is needed because the data starts with a zero byte, where a plain C
    // string would end. Two bytes, twelve characters and a final 0xff make 15.
    const QByteArray record("\x00\x01record bytes\xff", 15);
    cache->_addEntry(record, kick);

    EXPECT_EQ(cache->_entryForPath(kick), record);
    auto chunk = cache->_chunkForPath(kick);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->type(), VLFourCC("VLAn"));
    EXPECT_EQ(chunk->data(), record);

    const QVariantMap index = indexOnDisk();
    EXPECT_EQ(VLValue::int64ForKey(index, "Size"), record.size());
    const QVariantMap entry = VLValue::mapForKey(index, kick);
    const QString name = VLValue::stringForKey(entry, "filename");
    EXPECT_TRUE(QRegularExpression("^[0-9]+\\.analysis$").match(name).hasMatch()) << name.toStdString();
    EXPECT_EQ(ZarvoTest::readFile(cacheFolder() + "/" + name), record);
    // The stored date is the audio file's own modification time, not the moment the record was
    // added.
    EXPECT_EQ(VLValue::toDate(entry.value("modDate")).toSecsSinceEpoch(), 1700000000);
    EXPECT_EQ(analysisFiles(cacheFolder()), QStringList{name});

    // The key is the path exactly as given: another spelling of it is another key.
    EXPECT_TRUE(cache->_entryForPath(m_dir + "/audio/./kick.wav").isNull());
}

TEST_F(VLWaveformCacheTest, AddingAgainReplacesTheRecord)
{
    auto cache = makeCache();
    const QString kick = audio("kick.wav");
    cache->_addEntry(QByteArray(100, 'a'), kick);
    cache->_addEntry(QByteArray(7, 'b'), kick);
    EXPECT_EQ(cache->_entryForPath(kick), QByteArray(7, 'b'));
    EXPECT_EQ(analysisFiles(cacheFolder()).size(), 1);
    // The replaced record has to be subtracted: 100 - 100 + 7 leaves 7, not 107.
    EXPECT_EQ(VLValue::int64ForKey(indexOnDisk(), "Size"), 7);
    EXPECT_EQ(indexOnDisk().size(), 2); // "Size" and one entry
}

// Record files are named after the microsecond clock. With the clock stopped, the second add finds
// its name taken and must use the next number, or it would overwrite the first record.
TEST_F(VLWaveformCacheTest, TwoAddsInTheSameMicrosecondGiveTwoFiles)
{
    auto cache = makeCache();
    static constexpr qint64 stamp = 1700000000123456;
    VLFile::setMicrosecondClock([] { return stamp; });
    const QString a = audio("a.wav"), b = audio("b.wav");
    cache->_addEntry("first", a);
    cache->_addEntry("second", b);
    EXPECT_EQ(analysisFiles(cacheFolder()),
              QStringList({QString::number(stamp) + ".analysis", QString::number(stamp + 1) + ".analysis"}));
    EXPECT_EQ(cache->_entryForPath(a), QByteArray("first"));
    EXPECT_EQ(cache->_entryForPath(b), QByteArray("second"));
    // Five bytes for "first" and six for "second".
    EXPECT_EQ(cache->totalSize(), 11);
}

TEST_F(VLWaveformCacheTest, ModificationDateDecidesFreshness)
{
    // Describes what happens to the audio file after its record is stored, and whether a lookup
    // should still return the record.
    struct Case {
        const char *name;
        qint64 seconds;   // new modification time; -1: the audio file is deleted
        long nanoseconds;
        bool fresh;
    };
    // The record is stored while the file's time is 1700000000.250.
    const Case cases[] = {
        {"unchanged", 1700000000, 250000000, true},
        {"same second", 1700000000, 900000000, true},
        {"next second", 1700000001, 0, false},
        {"earlier", 1690000000, 0, false},
        {"deleted", -1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = makeCache();
        const QString path = audio(QStringLiteral("%1.wav").arg(c.name));
        // Set before the add, because the entry takes its date from the file at that moment.
        setModificationTime(path, 1700000000, 250000000);
        cache->_addEntry("record", path);
        // Read before the lookup, since a stale lookup deletes the entry that holds this name.
        const QString file = cacheFolder() + "/" +
            VLValue::stringForKey(VLValue::mapForKey(indexOnDisk(), path), "filename");
        ASSERT_TRUE(VLFile::existsAtPath(file));
        if (c.seconds < 0)
            ASSERT_TRUE(QFile::remove(path));
        else
            setModificationTime(path, c.seconds, c.nanoseconds);

        // This lookup must come before the three checks below: it is what drops a stale entry, its
        // record file and its share of the total. Dates are compared in whole seconds in both
        // directions, so .250 to .900 stays fresh while an earlier date is as stale as a later
        // one.
        EXPECT_EQ(cache->_entryForPath(path).isNull(), !c.fresh);
        EXPECT_EQ(indexOnDisk().contains(path), c.fresh);
        EXPECT_EQ(VLFile::existsAtPath(file), c.fresh);
        EXPECT_EQ(cache->totalSize(), c.fresh ? 6 : 0);
        // All cases share one folder, so a surviving entry would add its 6 bytes to the next
        // case's total.
        cache->_removeEntryAtPath(path);
    }
}

TEST_F(VLWaveformCacheTest, DisabledCacheStoresNothingButStillAnswers)
{
    auto cache = makeCache();
    const QString kept = audio("kept.wav"), other = audio("other.wav");
    cache->_addEntry("kept", kept);
    const QVariantMap before = indexOnDisk();

    // The same cache object must notice the change, so the setting has to be consulted on each
    // operation and not only at creation.
    m_defaults->setBool(false, kEnabled);
    cache->_addEntry("other", other);
    cache->_moveEntry(kept, other);
    cache->_copyEntry(kept, other);
    cache->_removeEntryAtPath(kept);
    cache->_removeEntriesAtPaths({kept});
    EXPECT_EQ(indexOnDisk(), before);
    EXPECT_EQ(analysisFiles(cacheFolder()).size(), 1);
    // Lookups ignore the setting, and the earlier removals were refused, so the record is still
    // there.
    EXPECT_EQ(cache->_entryForPath(kept), QByteArray("kept"));
    EXPECT_TRUE(cache->_entryForPath(other).isNull());
}

TEST_F(VLWaveformCacheTest, MoveKeepsTheEntryAndReleasesAReplacedOne)
{
    auto cache = makeCache();
    const QString a = audio("a.wav", 1700000000), b = audio("b.wav", 1700000500);
    cache->_addEntry("aaaa", a);
    cache->_addEntry("bbbbbbbb", b);
    // Both are saved before the move, after which a's key and b's old entry are gone from the
    // index.
    const QVariantMap entryA = VLValue::mapForKey(indexOnDisk(), a);
    const QString fileB = VLValue::stringForKey(VLValue::mapForKey(indexOnDisk(), b), "filename");

    // The audio file moves over b; the entry follows it with its own date and file.
    ASSERT_TRUE(QFile::remove(b));
    // A rename keeps the modification time, so a's stored date still fits the file at its new
    // path.
    ASSERT_TRUE(VLFile::movePath(a, b));
    cache->_moveEntry(a, b);
    const QVariantMap index = indexOnDisk();
    EXPECT_FALSE(index.contains(a));
    // The whole entry moves unchanged. Had it been given b's old date, the lookup below would find
    // it stale.
    EXPECT_EQ(VLValue::mapForKey(index, b), entryA);
    EXPECT_FALSE(VLFile::existsAtPath(cacheFolder() + "/" + fileB));
    EXPECT_EQ(analysisFiles(cacheFolder()).size(), 1);
    // The replaced 8-byte record leaves the total: 4 + 8 - 8.
    EXPECT_EQ(VLValue::int64ForKey(index, "Size"), 4);
    EXPECT_EQ(cache->_entryForPath(b), QByteArray("aaaa"));

    // Onto itself or from a path without an entry: nothing changes.
    cache->_moveEntry(b, b);
    cache->_moveEntry(m_dir + "/audio/none.wav", a);
    EXPECT_EQ(cache->_entryForPath(b), QByteArray("aaaa"));
    EXPECT_FALSE(indexOnDisk().contains(a));
}

// Unlike a move, a copy needs its own record file and the date of the destination audio file; with
// the source's date, the copy would look stale at once.
TEST_F(VLWaveformCacheTest, CopyTakesTheCopysDate)
{
    auto cache = makeCache();
    const QString a = audio("a.wav", 1700000000);
    const QString b = audio("b.wav", 1700000777);
    cache->_addEntry("aaaa", a);
    cache->_addEntry("old b record", b);
    cache->_copyEntry(a, b);

    const QVariantMap index = indexOnDisk();
    const QVariantMap ea = VLValue::mapForKey(index, a), eb = VLValue::mapForKey(index, b);
    // Two entries sharing one record file would lose both records when either was removed.
    EXPECT_NE(VLValue::stringForKey(ea, "filename"), VLValue::stringForKey(eb, "filename"));
    EXPECT_EQ(VLValue::toDate(eb.value("modDate")).toSecsSinceEpoch(), 1700000777);
    // The replaced record's file is gone and no longer counted.
    EXPECT_EQ(analysisFiles(cacheFolder()).size(), 2);
    // Starts at 4 + 12; the old 12-byte record goes and a 4-byte copy arrives, giving 8.
    EXPECT_EQ(VLValue::int64ForKey(index, "Size"), 8);
    EXPECT_EQ(cache->_entryForPath(a), QByteArray("aaaa"));
    EXPECT_EQ(cache->_entryForPath(b), QByteArray("aaaa"));

    // The source's record is missing: the destination gets no entry.
    const QString c = audio("c.wav");
    // Only the record file is deleted, so the index still lists a source that can no longer be
    // read.
    ASSERT_TRUE(QFile::remove(cacheFolder() + "/" + VLValue::stringForKey(ea, "filename")));
    cache->_copyEntry(a, c);
    EXPECT_FALSE(indexOnDisk().contains(c));
}

TEST_F(VLWaveformCacheTest, RemovingEntries)
{
    auto cache = makeCache();
    const QString a = audio("a.wav"), b = audio("b.wav"), c = audio("c.wav");
    cache->_addEntry("a", a);
    cache->_addEntry("bb", b);
    cache->_addEntry("ccc", c);
    // The unknown path in the middle must be skipped without ending the loop before c.
    cache->_removeEntriesAtPaths({a, m_dir + "/audio/none.wav", c});
    // The entry for b is read from the same index, so this checks the set of keys and the total: 1
    // + 2 + 3 less 1 and 3 is 2.
    EXPECT_EQ(indexOnDisk(), (QVariantMap{{"Size", qint64(2)}, {b, VLValue::mapForKey(indexOnDisk(), b)}}));
    EXPECT_EQ(analysisFiles(cacheFolder()).size(), 1);

    // A path without an entry writes nothing.
    ASSERT_TRUE(QFile::remove(cacheFolder() + "/directory.xml"));
    cache->_removeEntryAtPath(a);
    EXPECT_FALSE(VLFile::existsAtPath(cacheFolder() + "/directory.xml"));
    // A real removal saves the index again from memory, so the missing file comes back.
    cache->_removeEntryAtPath(b);
    EXPECT_EQ(indexOnDisk(), QVariantMap({{"Size", qint64(0)}}));
    EXPECT_TRUE(analysisFiles(cacheFolder()).isEmpty());
}

TEST_F(VLWaveformCacheTest, UpdateDropsStaleEntriesAfterAsking)
{
    auto cache = makeCache();
    const QString fresh = audio("fresh.wav"), touched = audio("touched.wav"), gone = audio("gone.wav");
    cache->_addEntry("fresh", fresh);
    cache->_addEntry("touched", touched);
    cache->_addEntry("gone", gone);
    // One entry goes stale through a changed date and the next through a missing file; the update
    // must catch both.
    setModificationTime(touched, 1800000000);
    ASSERT_TRUE(QFile::remove(gone));
    const QVariantMap before = indexOnDisk();

    auto no = std::make_shared<Confirmation>(false);
    cache->setConfirmation(no);
    cache->_updateCache();
    // A refusal must leave even the stale entries in place.
    EXPECT_EQ(indexOnDisk(), before);
    ASSERT_EQ(no->prompts.size(), 1u);
    EXPECT_EQ(no->prompts[0].messageText, QString("Are you sure you want to update the waveform cache?"));
    EXPECT_EQ(no->prompts[0].informativeText, QString("This action is not undoable."));
    EXPECT_EQ(no->prompts[0].buttons, QStringList({"Yes", "No"}));
    EXPECT_EQ(no->prompts[0].style, VLPrompt::Style::Critical);

    cache->setConfirmation(std::make_shared<Confirmation>(true));
    cache->_updateCache();
    const QVariantMap after = indexOnDisk();
    // Map keys come out sorted, and a path starting with a slash sorts before "Size".
    EXPECT_EQ(after.keys(), QStringList({fresh, "Size"}));
    EXPECT_EQ(VLValue::int64ForKey(after, "Size"), 5);
    EXPECT_EQ(analysisFiles(cacheFolder()).size(), 1);
}

TEST_F(VLWaveformCacheTest, EmptyDeletesOnlyTheCachesOwnFiles)
{
    auto cache = makeCache();
    cache->_addEntry("a", audio("a.wav"));
    cache->_addEntry("b", audio("b.wav"));
    const QString folder = cacheFolder();
    // These names resemble record files without matching digits plus .analysis exactly, so
    // emptying must leave them alone.
    ZarvoTest::writeFile(folder + "/notes.txt", "mine");
    ZarvoTest::writeFile(folder + "/12.analysis.bak", "mine");
    ZarvoTest::writeFile(folder + "/x12.analysis", "mine");
    QDir().mkpath(folder + "/99.analysis"); // a folder that looks like a record
    ZarvoTest::writeFile(folder + "/99.analysis/inside", "mine");

    // Through the default confirmation: the program's prompt presenter.
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1});
    VLPrompts::setPresenter(presenter);
    cache->_emptyCache();
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].messageText, QString("Are you sure you want to empty the waveform cache?"));
    EXPECT_EQ(analysisFiles(folder).size(), 2); // "No": nothing changed
    // The total and two entries.
    EXPECT_EQ(indexOnDisk().size(), 3);

    auto yes = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0});
    VLPrompts::setPresenter(yes);
    cache->_emptyCache();
    // The presenter is global to the program and must not stay behind for later tests.
    VLPrompts::setPresenter(nullptr);
    EXPECT_EQ(yes->shown().size(), 1u);
    EXPECT_EQ(indexOnDisk(), QVariantMap({{"Size", qint64(0)}}));
    EXPECT_EQ(cache->totalSize(), 0);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              QStringList({"12.analysis.bak", "99.analysis", "directory.xml", "notes.txt", "x12.analysis"}));
    EXPECT_EQ(ZarvoTest::readFile(folder + "/99.analysis/inside"), QByteArray("mine"));
}

// Names in the index are used to read and delete files, so a name is acceptable only if it is
// digits followed by .analysis, with no folder part. The test plants other names and runs the
// lookup, removal, update and emptying operations over them.
TEST_F(VLWaveformCacheTest, IndexNamesNeverReachOutsideTheFolder)
{
    // A hostile or damaged index: every name that is not a bare analysis-file name.
    const QString victims = m_dir + "/victims";
    QDir().mkpath(victims);
    QDir().mkpath(cacheFolder() + "/sub");
    ZarvoTest::writeFile(victims + "/1.analysis", "victim");
    ZarvoTest::writeFile(cacheFolder() + "/sub/2.analysis", "victim");
    ZarvoTest::writeFile(cacheFolder() + "/notes", "victim");
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // Covers a relative climb, an absolute path, a subfolder, the dot names, a plain file that is
    // no record, and a valid name followed by a climb.
    const QStringList names = {"../victims/1.analysis", victims + "/1.analysis", "sub/2.analysis",
                               "..", ".", "", "notes", "1.analysis/.."};
    QVariantMap index{{"Size", qint64(100)}};
    QStringList paths;
    for (int i = 0; i < names.size(); ++i) {
        const QString path = audio(QStringLiteral("v%1.wav").arg(i));
        paths << path;
        index.insert(path, QVariantMap{{"filename", names[i]}, {"modDate", date}});
    }
    // Two more malformed entries: one has no date, the other is a string where a dictionary
    // belongs. The update and emptying below must cope with both.
    const QString noDate = audio("nodate.wav");
    index.insert(noDate, QVariantMap{{"filename", "5.analysis"}});
    index.insert(audio("notdict.wav"), QString("5.analysis"));
    ASSERT_TRUE(VLPropertyList::writeToFile(index, cacheFolder() + "/directory.xml"));

    // Created only after the planted index is on disk, so that this is the one it loads.
    auto cache = makeCache();
    for (const QString &path : paths) {
        EXPECT_TRUE(cache->_entryForPath(path).isNull());
        // Removal deletes the record file an entry names, so here it must refuse the name.
        cache->_removeEntryAtPath(path);
    }
    cache->setConfirmation(std::make_shared<Confirmation>(true));
    cache->_updateCache();
    cache->_emptyCache();
    EXPECT_EQ(ZarvoTest::readFile(victims + "/1.analysis"), QByteArray("victim"));
    EXPECT_EQ(ZarvoTest::readFile(cacheFolder() + "/sub/2.analysis"), QByteArray("victim"));
    EXPECT_EQ(ZarvoTest::readFile(cacheFolder() + "/notes"), QByteArray("victim"));
}

TEST_F(VLWaveformCacheTest, UnreadableIndexStartsAFreshOne)
{
    // The second sample is a well-formed property list whose top level is an array, so parsing
    // alone is not enough: the root must be a dictionary.
    const QByteArray damaged[] = {"not a property list", "<?xml version=\"1.0\"?><plist><array/></plist>",
                                  QByteArray(3, '\0')};
    for (const QByteArray &bytes : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        QDir().mkpath(cacheFolder());
        ZarvoTest::writeFile(cacheFolder() + "/directory.xml", bytes);
        auto cache = makeCache();
        EXPECT_EQ(indexOnDisk(), QVariantMap({{"Size", qint64(0)}}));
        const QString a = audio("a.wav");
        cache->_addEntry("abc", a);
        EXPECT_EQ(cache->_entryForPath(a), QByteArray("abc"));
        // The next round overwrites the index, which would leave this record file behind with no
        // entry.
        cache->_removeEntryAtPath(a);
    }
}

TEST_F(VLWaveformCacheTest, TotalIsSixtyFourBitAndStoredClamped)
{
    // An index whose 32-bit "Size" had reached its limit: the total is counted again
    // from the files it lists.
    QDir().mkpath(cacheFolder());
    const QString a = audio("a.wav");
    ZarvoTest::writeFile(cacheFolder() + "/10.analysis", QByteArray(10, 'x'));
    // The stored total of 2147483647 contradicts the single 10-byte file listed here. The date
    // equals the one audio() sets, so the entry is fresh.
    const QVariantMap index{{"Size", qint64(INT32_MAX)},
                            {a, QVariantMap{{"filename", "10.analysis"},
                                            {"modDate", QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)}}}};
    ASSERT_TRUE(VLPropertyList::writeToFile(index, cacheFolder() + "/directory.xml"));
    auto cache = makeCache();
    EXPECT_EQ(cache->totalSize(), 10);
    EXPECT_EQ(cache->_entryForPath(a), QByteArray(10, 'x'));

    // A negative stored total reads as nothing.
    ASSERT_TRUE(VLPropertyList::writeToFile(QVariantMap{{"Size", qint64(-50)}}, cacheFolder() + "/directory.xml"));
    EXPECT_EQ(makeCache()->totalSize(), 0);
}

TEST_F(VLWaveformCacheTest, SizeText)
{
    auto cache = makeCache();
    EXPECT_EQ(cache->_cacheSize(), QString("0 bytes"));
    // Multiplying first keeps the integer arithmetic exact: 3072 / 2 is 1536 bytes, or 1.5 times
    // 1024.
    cache->_addEntry(QByteArray(3 * 1024 / 2, 'r'), audio("a.wav"));
    EXPECT_EQ(cache->_cacheSize(), QString("1.5 KB"));
}

TEST_F(VLWaveformCacheTest, RelocationAcrossFileSystemsToAHomePath)
{
    // /dev/shm is a memory file system, usually separate from the one holding the home folder. A
    // rename cannot cross that border, so the relocation has to copy and then delete.
    if (!VLFile::directoryExistsAtPath("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir shm("/dev/shm/zarvo-wfc-XXXXXX");
    ASSERT_TRUE(shm.isValid());
    // Replaces the fixture's location, and must happen before the cache is made.
    m_defaults->setObject(shm.path() + "/Cache", kLocation);
    auto cache = makeCache();
    const QString a = audio("a.wav");
    cache->_addEntry("moved record", a);
    ZarvoTest::writeFile(shm.path() + "/Cache/notes.txt", "travels along");

    // The destination's "Cache" is taken: nothing moves, nothing is stored.
    const QString taken = ZarvoTest::makeTempDir(QStringLiteral("taken"));
    // The chosen folder is a parent in which the cache creates its own Cache folder, so an
    // existing one blocks the move.
    QDir().mkpath(taken + "/Cache");
    VLError error;
    EXPECT_FALSE(cache->_setCacheLocation(taken, &error));
    EXPECT_FALSE(error.isNull());
    // After a failure the setting and the records must still agree on the old folder.
    EXPECT_EQ(m_defaults->stringForKey(kLocation), shm.path() + "/Cache");
    EXPECT_EQ(cache->_entryForPath(a), QByteArray("moved record"));

    const QString parent = ZarvoTest::makeTempDir(QStringLiteral("chosen"));
    ASSERT_TRUE(parent.startsWith(VLPaths::home() + "/"));
    ASSERT_TRUE(cache->_setCacheLocation(parent, &error)) << error.description().toStdString();
    // A location under the home folder is stored with a leading tilde, while folder() returns the
    // full path.
    EXPECT_EQ(m_defaults->stringForKey(kLocation), "~" + parent.mid(VLPaths::home().size()) + "/Cache");
    EXPECT_FALSE(VLFile::existsAtPath(shm.path() + "/Cache"));
    EXPECT_EQ(ZarvoTest::readFile(parent + "/Cache/notes.txt"), QByteArray("travels along"));
    EXPECT_EQ(cache->folder(), parent + "/Cache");
    EXPECT_EQ(cache->_entryForPath(a), QByteArray("moved record"));

    // An observer of the setting may use the cache while the relocation stores it.
    QString seenByObserver;
    // The callback calls into the cache during the relocation. If the setting were stored while
    // holding a lock that these calls also need, the test would hang here.
    const int token = m_defaults->addObserver(kLocation, [&](const QString &, const QVariant &) {
        seenByObserver = cache->folder() + " " + cache->_cacheSize();
    });
    const QString again = ZarvoTest::makeTempDir(QStringLiteral("again"));
    ASSERT_TRUE(cache->_setCacheLocation(again));
    // The callback refers to local variables, and the next relocation would trigger it again.
    m_defaults->removeObserver(token);
    // The observer already sees the new folder, with the 12 bytes of "moved record" still counted.
    EXPECT_EQ(seenByObserver, again + "/Cache 12 bytes");
    // A tilde path is accepted as input too. The earlier Cache folder there was moved away, so the
    // name is free again.
    ASSERT_TRUE(cache->_setCacheLocation("~" + parent.mid(VLPaths::home().size())));
    EXPECT_EQ(cache->folder(), parent + "/Cache");

    // Later changes go to the new folder, and a fresh cache finds them there.
    const QString b = audio("b.wav");
    cache->_addEntry("after", b);
    // Reads the location from the same defaults and the index from disk, so both must have been
    // saved properly.
    auto reloaded = makeCache();
    EXPECT_EQ(reloaded->_entryForPath(a), QByteArray("moved record"));
    EXPECT_EQ(reloaded->_entryForPath(b), QByteArray("after"));
    EXPECT_EQ(analysisFiles(parent + "/Cache").size(), 2);
}

// --- A fresh process reads the index ------------------------------------------------------

constexpr const char *kChildFolderVar = "ZARVO_WFC_CHILD_FOLDER";
// Holds both audio paths separated by a newline, in the order in which the child expects their
// records.
constexpr const char *kChildAudioVar = "ZARVO_WFC_CHILD_AUDIO";

// Runs only as the child of ReloadsInAFreshProcess (disabled otherwise): looks the records
// up there.
TEST(VLWaveformCacheChildTest, DISABLED_LooksUpWhatTheParentStored)
{
    const QByteArray folder = qgetenv(kChildFolderVar);
    ASSERT_FALSE(folder.isEmpty()) << "run by VLWaveformCacheTest.ReloadsInAFreshProcess";
    // The child uses a defaults file of its own, so it shares only the cache folder and the audio
    // files with the parent.
    VLDefaults defaults(ZarvoTest::makeTempDir() + "/defaults.plist");
    VLWaveformCache::registerDefaults(defaults);
    // The enabled setting keeps its registered value, off, which does not stop lookups.
    defaults.setObject(QString::fromUtf8(folder), kLocation);
    auto cache = VLWaveformCache::createWithDefaults(&defaults);
    ASSERT_TRUE(cache);
    const QStringList audio = QString::fromUtf8(qgetenv(kChildAudioVar)).split('\n');
    ASSERT_EQ(audio.size(), 2);
    EXPECT_EQ(cache->_entryForPath(audio[0]), QByteArray("first record"));
    EXPECT_EQ(cache->_entryForPath(audio[1]), QByteArray("second record"));
    // The parent searches for this marker, because an exit code of zero would not prove that the
    // filter selected this test or that it ran to the end.
    printf("CHILD-LOOKUPS-DONE\n");
}

TEST_F(VLWaveformCacheTest, ReloadsInAFreshProcess)
{
    auto cache = makeCache();
    // Times with a fraction of a second: the index keeps whole seconds.
    const QString a = audio("a é.wav"), b = audio("b.wav");
    // One nanosecond short of the next second: the date must be cut down to 1700000000, not
    // rounded up, or the lookup in the child would miss.
    setModificationTime(a, 1700000000, 999999999);
    setModificationTime(b, 1600000000, 1);
    cache->_addEntry("first record", a);
    cache->_addEntry("second record", b);

    setenv(kChildFolderVar, QFile::encodeName(cacheFolder()).constData(), 1);
    setenv(kChildAudioVar, (a + "\n" + b).toUtf8().constData(), 1);
    // Starts this same test program again, limited to the child test, which is disabled in normal
    // runs. The child inherits the two variables set above.
    const auto r = ZarvoTest::run(QCoreApplication::applicationFilePath(),
                                  {"--gtest_filter=VLWaveformCacheChildTest.*",
                                   "--gtest_also_run_disabled_tests"});
    unsetenv(kChildFolderVar);
    unsetenv(kChildAudioVar);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("CHILD-LOOKUPS-DONE")) << r.out.toStdString();

    // Python's plistlib reads the index as written.
    const auto py = ZarvoTest::python(
        "import plistlib, json, sys\n"
        "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "out = {k: v if k == 'Size' else {'filename': v['filename'],"
        " 'modDate': int(v['modDate'].replace(tzinfo=__import__('datetime').timezone.utc).timestamp())}"
        " for k, v in d.items()}\n"
        "print(json.dumps(out))\n",
        {cacheFolder() + "/directory.xml"});
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(py.out).object();
    // 12 bytes for "first record" and 13 for "second record".
    EXPECT_EQ(json.value("Size").toInteger(), 25);
    EXPECT_EQ(json.value(a).toObject().value("modDate").toInteger(), 1700000000);
    EXPECT_EQ(json.value(b).toObject().value("modDate").toInteger(), 1600000000);
    const QVariantMap index = indexOnDisk();
    EXPECT_EQ(json.value(a).toObject().value("filename").toString(),
              VLValue::stringForKey(VLValue::mapForKey(index, a), "filename"));
    EXPECT_EQ(json.keys().size(), 3);
}

// --- The shared cache and the program's hooks --------------------------------------------

TEST(VLWaveformCacheSharedTest, RegisteredDefaults)
{
    VLDefaults defaults(ZarvoTest::makeTempDir() + "/defaults.plist");
    VLWaveformCache::registerDefaults(defaults);
    // The cache is off until the user turns it on.
    EXPECT_FALSE(defaults.boolForKey(kEnabled));
    EXPECT_FALSE(defaults.boolForKey(QLatin1String(VLWaveformCache::kExclusiveKey)));
    EXPECT_EQ(defaults.stringForKey(kLocation), VLPaths::supportDirectory() + "/Cache");
}

TEST(VLWaveformCacheSharedTest, ClassOperationsAndTheWritingFileRename)
{
    // The static operations work on the shared instance, which follows the standard defaults, so
    // this test has to change those instead of using a private store.
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("shared"));
    defaults.setObject(dir + "/Cache", kLocation);
    defaults.setBool(false, kEnabled);
    // Disabled: storing does not even create the folder.
    VLWaveformCache::addEntry("x", dir + "/nothing.wav");
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/Cache"));

    defaults.setBool(true, kEnabled);
    VLAudioFileInit(); // as the program starts: installs the rename hook
    auto file = VLWritingFile::writingFileWithPath(dir + "/take.wav");
    ASSERT_TRUE(file);
    // Puts a real file on disk, so that the entry has a modification date to record.
    ASSERT_TRUE(file->writeData("RIFF"));
    VLWaveformCache::addEntry("take record", dir + "/take.wav");
    // Renaming through the writing file triggers the installed hook, which moves the entry without
    // a call from here.
    ASSERT_TRUE(file->setPath(dir + "/renamed.wav"));
    EXPECT_TRUE(VLWaveformCache::entryForPath(dir + "/take.wav").isNull());
    EXPECT_EQ(VLWaveformCache::entryForPath(dir + "/renamed.wav"), QByteArray("take record"));
    auto chunk = VLWaveformCache::chunkForPath(dir + "/renamed.wav");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->data(), QByteArray("take record"));

    // The audio copy must exist first, because the copied entry takes its date from it.
    ASSERT_TRUE(VLFile::copyPath(dir + "/renamed.wav", dir + "/copy.wav"));
    VLWaveformCache::copyEntry(dir + "/renamed.wav", dir + "/copy.wav");
    EXPECT_EQ(VLWaveformCache::entryForPath(dir + "/copy.wav"), QByteArray("take record"));
    // Only the entry moves; there is no audio file at the new path. It still counts in the size,
    // since reading the total does not check freshness, whereas a lookup would drop it.
    VLWaveformCache::moveEntry(dir + "/copy.wav", dir + "/moved.wav");
    VLWaveformCache::removeEntriesAtPaths({dir + "/renamed.wav"});
    EXPECT_TRUE(VLWaveformCache::entryForPath(dir + "/renamed.wav").isNull());
    EXPECT_EQ(VLWaveformCache::cacheSize(), QString("11 bytes"));
    VLWaveformCache::removeEntryAtPath(dir + "/moved.wav");
    EXPECT_EQ(VLWaveformCache::cacheSize(), QString("0 bytes"));
    EXPECT_EQ(VLWaveformCache::sharedInstance(), VLWaveformCache::sharedInstance());
    // The standard defaults outlive this test, so the cache is switched off again.
    defaults.setBool(false, kEnabled);
}

// --- Two threads at once ------------------------------------------------------------------

TEST(VLWaveformCacheThreadsTest, AddsAndLookupsFromTwoThreads)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("threads"));
    VLDefaults defaults(dir + "/defaults.plist");
    VLWaveformCache::registerDefaults(defaults);
    defaults.setBool(true, kEnabled);
    defaults.setObject(dir + "/Cache", kLocation);
    auto cache = VLWaveformCache::createWithDefaults(&defaults);
    ASSERT_TRUE(cache);

    constexpr int kPerThread = 40;
    auto pathOf = [&](int thread, int i) { return QStringLiteral("%1/t%2-%3.wav").arg(dir).arg(thread).arg(i); };
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < kPerThread; ++i)
            ZarvoTest::writeFile(pathOf(t, i), "audio");
    }
    // Both threads may count a mismatch at once, so the counter is atomic; it is checked after
    // they have joined.
    std::atomic<int> wrongRecords{0};
    auto work = [&](int t) {
        for (int i = 0; i < kPerThread; ++i) {
            const QByteArray record = QStringLiteral("record %1-%2").arg(t).arg(i).toUtf8();
            cache->_addEntry(record, pathOf(t, i));
            // Nothing else touches this key yet, so the thread's own record must be readable
            // straight after the add.
            if (cache->_entryForPath(pathOf(t, i)) != record)
                ++wrongRecords;
            // The other thread's records: present or not yet, never damaged.
            const QByteArray other = cache->_entryForPath(pathOf(1 - t, i));
            if (!other.isNull() && other != QStringLiteral("record %1-%2").arg(1 - t).arg(i).toUtf8())
                ++wrongRecords;
            // At i = 3, 7 and so on up to 39, the previous entry moves, ten times per thread. The
            // new paths have no audio file, and nothing looks them up, since a lookup would drop
            // them as stale.
            if (i % 4 == 3)
                cache->_moveEntry(pathOf(t, i - 1), pathOf(t, i - 1) + ".moved");
        }
    };
    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();

    EXPECT_EQ(wrongRecords.load(), 0);
    const QVariantMap index = VLValue::toMap(VLPropertyList::fromFile(dir + "/Cache/directory.xml"));
    // The saved index must equal the one in memory, so no thread's late write may have replaced a
    // newer state.
    EXPECT_EQ(index, cache->directory());
    // Moves change a key but not the number of entries: 80 and the total make 81.
    EXPECT_EQ(index.size(), 1 + 2 * kPerThread);
    qint64 total = 0;
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < kPerThread; ++i)
            total += QStringLiteral("record %1-%2").arg(t).arg(i).toUtf8().size();
    }
    // Single-digit records have 10 bytes and the others 11, so each thread adds 100 + 330 and the
    // total is 860. A lost update would make it differ.
    EXPECT_EQ(VLValue::int64ForKey(index, "Size"), total);
    EXPECT_EQ(analysisFiles(dir + "/Cache").size(), 2 * kPerThread);
}

} // namespace
