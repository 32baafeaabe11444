/*
 * Checks a group whose children are the audio files a search finds under a scope folder, using
 * real searches over small libraries written with sox. A test builds a group with group(), starts
 * it with refreshSmartGroup(), setState(), refresh() or the editor, then turns the event loop in
 * waitForSearch() before it looks at the children. The status tells the phases apart: from 6 up to
 * 7 while searching, 3 when done. SlicedDeliveryTest builds on SmartGroupTest and slows delivery
 * to one entry a turn, so that a search can be interrupted halfway. The editor and the batch time
 * belong to the class, so tests that change them put them back.
 */
#include "EntryFixtures.h"
#include "VLAudioFile.h"
#include "VLDefaults.h"
#include "VLPaths.h"
#include "VLRegistry.h"
#include "ZVAudioAttributeProvider.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVSmartGroupEntry.h"
#include "ZVWorkspace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// sox, into a folder made first.
void writeSox(const QString &path, int channels, int rate, int bits, double seconds)
{
    QDir().mkpath(QFileInfo(path).path());
    EntryFixtures::writeSox(path, channels, rate, bits, seconds);
}

// Builds one criterion in the shape that setPredicate() takes and predicate() returns, so the same
// helper also serves to check defaults. The value stays a QVariant; the tests pass numbers and
// dates as text, as in "48000".
QVariantMap criterion(const char *key, const char *comparator, const QVariant &value)
{
    return {{QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("comparator"), QString::fromLatin1(comparator)},
            {QStringLiteral("value"), value}};
}

// A library made with sox once per program: what the groups search.
class SmartGroupTest : public EntryFixtures::WorkspaceTest {
protected:
    static void SetUpTestSuite()
    {
        // The folder is made before the check for sox, so s_library is set even when the files
        // cannot be written; SetUp() then skips or fails each test. SlicedDeliveryTest inherits
        // this function, so gtest runs it again for that suite and assigns s_library anew.
        s_library = ZarvoTest::makeTempDir(QStringLiteral("library"));
        if (!ZarvoTest::missingPrograms({QStringLiteral("sox")}).empty())
            return;
        // The expectations below count on these names, folders and formats. Case differs between
        // "Kick" and "kick", two files are at 48000 and lie in a sub-folder, and two text files
        // have names that match the searches but must not show. Another audio file here can change
        // the result of several tests.
        writeSox(s_library + QStringLiteral("/Kick 1.wav"), 1, 44100, 16, 0.1);
        writeSox(s_library + QStringLiteral("/drums/kick_2.aif"), 2, 48000, 24, 0.2);
        writeSox(s_library + QStringLiteral("/drums/Snare.wav"), 2, 48000, 16, 0.1);
        writeSox(s_library + QStringLiteral("/drums/hat.wav"), 1, 96000, 16, 0.1);
        writeSox(s_library + QStringLiteral("/it's \"x\".wav"), 1, 44100, 16, 0.1);
        ZarvoTest::writeFile(s_library + QStringLiteral("/kick notes.txt"), "kick");
        ZarvoTest::writeFile(s_library + QStringLiteral("/snare.txt"), "snare");
    }

    void SetUp() override
    {
        WorkspaceTest::SetUp();
        const std::string missing = ZarvoTest::missingPrograms({QStringLiteral("sox"), QStringLiteral("soxi")});
        // A missing program skips the test, or fails it where the oracles are required. Both
        // macros return from this function only: gtest then leaves out the test body but still
        // runs TearDown(), and the SetUp() of a derived fixture carries on after its call to this
        // one.
        if (!missing.empty()) {
            if (ZarvoTest::oraclesRequired())
                FAIL() << "missing oracle: " << missing;
            GTEST_SKIP() << "missing oracle: " << missing;
        }
        // The expected lists are compared in order, so the order has to be fixed here; group()
        // hands the same context to groups that are never put in the tree.
        ZVWorkspace::workspace()->tree().setSortDescriptors({{QStringLiteral("name"), true}});
    }

    // Returns a group that has not searched yet; the caller starts it. With `all` false one
    // matching criterion is enough, with true a file must match them all. The default scope is
    // evaluated at each call, so it is the folder SetUpTestSuite() assigned and not the empty
    // string from before.
    static std::shared_ptr<ZVSmartGroupEntry> group(const QVariantList &criteria, bool all = false,
                                                     const QString &scope = s_library)
    {
        auto g = ZVSmartGroupEntry::create();
        g->setContext(ZVWorkspace::workspace()->tree().context()); // results in the list's order
        g->setPath(scope);
        g->setPredicate(criteria);
        g->setCriteriaOperator(all);
        return g;
    }

    static void waitForSearch(const std::shared_ptr<ZVSmartGroupEntry> &g)
    {
        // Results come in while main turns its event loop, so sleeping here would never end the
        // search. The minute is a bound for a search that hangs. The assertion leaves only this
        // helper: the calling test goes on with its own checks. A group that is not searching
        // returns at once.
        QDeadlineTimer deadline(60000);
        while (g->isSearching() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        ASSERT_FALSE(g->isSearching());
    }

    static QStringList childNames(const ZVEntry &g)
    {
        // Names are taken in the order of entries(), so comparing the list checks the sorting as
        // well as the contents.
        QStringList names;
        for (const auto &child : g.entries())
            names.append(QFileInfo(child->path()).fileName());
        return names;
    }

    static inline QString s_library;
};

} // namespace

// Pins what a group is before anyone edits it: a scope on the home folder, one criterion on the
// name, and live updates on. It has not searched yet, so its status is 0 and not 3.
TEST_F(SmartGroupTest, NewGroupDefaults)
{
    auto g = ZVSmartGroupEntry::create();
    EXPECT_EQ(g->name(), QStringLiteral("New Smart Group"));
    EXPECT_EQ(g->path(), QDir::homePath());
    EXPECT_EQ(g->predicate(), QVariantList{criterion("Name", "LIKE[cd]", QStringLiteral("bongo"))});
    EXPECT_FALSE(g->criteriaOperator());
    EXPECT_TRUE(g->liveUpdates());
    EXPECT_EQ(g->status(), 0.0f);
    EXPECT_EQ(g->image(), QStringLiteral("entry_smart_group"));
    EXPECT_FALSE(g->isLeaf());
    EXPECT_TRUE(g->containerIsImmutable());
    // The user cannot drop entries into it.
    g->addEntry(ZVFileEntry::create());
    // addEntry() reports nothing when it refuses, so the count is what shows that the entry was
    // not taken.
    EXPECT_EQ(g->entryCount(), 0u);
    // "Name" is offered as a string key.
    EXPECT_EQ(ZVSmartGroupEntry::classOfKey(QStringLiteral("Name")), QStringLiteral("NSString"));
    // A none argument is ignored.
    g->setPredicate(QVariant());
    // The default criterion is still there: an invalid QVariant means no argument, which differs
    // from an empty list, a predicate that finds nothing.
    EXPECT_EQ(g->predicate().size(), 1);
    // The string is the one the saved tree stores under "Class", so renaming the class without
    // keeping this name would break both.
    auto made = VLClassRegistry<ZVEntry>::create(QStringLiteral("ZVSmartGroupEntry"));
    EXPECT_TRUE(std::dynamic_pointer_cast<ZVSmartGroupEntry>(made));
}

// Each offered key is read from a file by someone: the search itself or the provider.
TEST_F(SmartGroupTest, OfferedKindsAreTheProvidersKinds)
{
    // Formats can share a kind, so the provided list is collected with repeats and loses them
    // below.
    QStringList provided;
    for (const VLAudioFile::FormatInfo &info : VLAudioFile::formatTable())
        provided += ZVAudioAttributeProvider::kindsOfFormat(info.format);
    QStringList offered;
    for (const QVariant &key : ZVSmartGroupEntry::queryKeys()) {
        const QVariantMap k = key.toMap();
        EXPECT_TRUE(QStringList({"NSString", "NSNumber", "NSDate", "NSArray"}).contains(k.value("class").toString()));
        for (const QVariant &v : k.value(QStringLiteral("values")).toList())
            offered.append(v.toMap().value(QStringLiteral("value")).toString());
    }
    // Repeats are left in the offered list on purpose of the comparison: a kind offered twice
    // makes it longer than the provided one and fails the test. Keys without "values" add nothing,
    // as toList() of a missing value is empty.
    offered.sort();
    provided.removeDuplicates();
    provided.sort();
    EXPECT_EQ(offered, provided);
}

// The value is in capitals and one match lies in a sub-folder, so this also covers case and
// descent. "kick notes.txt" matches by name but is no audio file. The status is read before the
// event loop turns, so 6 must be set by refreshSmartGroup() itself.
TEST_F(SmartGroupTest, SearchListsTheAudioFilesFoundSorted)
{
    auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("KICK"))});
    ZVWorkspace::workspace()->tree().rootGroup()->addEntry(g);
    g->refreshSmartGroup();
    EXPECT_EQ(g->status(), 6.0f);
    waitForSearch(g);
    EXPECT_EQ(g->status(), 3.0f);
    EXPECT_EQ(childNames(*g), (QStringList{"Kick 1.wav", "kick_2.aif"}));
    // Made from the crawl's info, without opening the file again.
    EXPECT_EQ(g->entryAtIndex(1)->rate(), 48000);
    EXPECT_EQ(g->entryAtIndex(1)->parent(), g.get());
}

// Two criteria joined by OR still find only audio files; numbers compare as soxi reads them.
TEST_F(SmartGroupTest, OrOfTwoCriteriaFindsOnlyAudio)
{
    auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("snare")),
                    criterion("kMDItemAudioSampleRate", "=", QStringLiteral("48000"))});
    g->refreshSmartGroup();
    waitForSearch(g);
    // The expected names come from soxi and not from the code under test. Only "drums" is listed,
    // because the audio files above it are all at 44100 and none has "snare" in its name. That
    // leaves kick_2.aif by its rate and Snare.wav by both criteria, so AND further down keeps
    // Snare.wav alone.
    QStringList expected;
    for (const QString &name : QDir(s_library + QStringLiteral("/drums")).entryList(QDir::Files)) {
        const QString path = s_library + QStringLiteral("/drums/") + name;
        if (name.contains(QLatin1String("snare"), Qt::CaseInsensitive) ||
            ZarvoTest::soxi(QStringLiteral("-r"), path) == QLatin1String("48000"))
            expected.append(name);
    }
    // A plain sort would put "Snare.wav" before "kick_2.aif", since capitals come first; the list
    // ignores case.
    expected.sort(Qt::CaseInsensitive);
    EXPECT_EQ(childNames(*g), expected);
    EXPECT_FALSE(childNames(*g).contains(QStringLiteral("snare.txt")));

    g->setCriteriaOperator(true); // AND
    g->refreshSmartGroup();
    waitForSearch(g);
    EXPECT_EQ(childNames(*g), QStringList{"Snare.wav"});
}

// What the user types is data for the comparison and cannot break or widen the search. Quotes
// match themselves, while "?" stands for one character, so "k?ck" finds both kicks. A criterion
// that is not understood matches nothing, and neither does an empty list; beside a good criterion
// it is passed over, which leaves hat.wav. All of these searches still end with status 3.
TEST_F(SmartGroupTest, ValuesNeverChangeTheSearch)
{
    struct {
        const char *what;
        QVariantList criteria;
        QStringList expected;
    } rows[] = {
        {"a quote is text", {criterion("Name", "LIKE[cd]", QStringLiteral("'s \"x"))}, {"it's \"x\".wav"}},
        {"a wildcard in the value", {criterion("Name", "LIKE[cd]", QStringLiteral("k?ck"))}, {"Kick 1.wav", "kick_2.aif"}},
        {"an empty list", {}, {}},
        {"an unknown comparator", {criterion("Name", "MATCHES", QStringLiteral(".*"))}, {}},
        {"an unknown key", {criterion("kMDItemAuthors", "LIKE[cd]", QStringLiteral("a"))}, {}},
        {"a number that is not one", {criterion("kMDItemAudioSampleRate", "<", QStringLiteral("abc"))}, {}},
        {"an unknown criterion beside a good one",
         {criterion("Name", "~", QStringLiteral("x")), criterion("Name", "BEGINSWITH[cd]", QStringLiteral("HAT"))},
         {"hat.wav"}},
    };
    for (const auto &row : rows) {
        auto g = group(row.criteria);
        g->refreshSmartGroup();
        waitForSearch(g);
        EXPECT_EQ(childNames(*g), row.expected) << row.what;
        EXPECT_EQ(g->status(), 3.0f) << row.what;
    }
}

// A second search must reuse the entry of a file it finds again, or the list would lose whatever
// is tied to that object.
TEST_F(SmartGroupTest, ReSearchKeepsTheEntriesStillFound)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("keep"));
    writeSox(dir + QStringLiteral("/b kick.wav"), 1, 44100, 16, 0.05);
    writeSox(dir + QStringLiteral("/c kick.wav"), 1, 44100, 16, 0.05);
    auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick"))}, false, dir);
    g->refreshSmartGroup();
    waitForSearch(g);
    ASSERT_EQ(childNames(*g), (QStringList{"b kick.wav", "c kick.wav"}));
    // Holding the pointer keeps the entry alive, so no new entry can get its address and the
    // comparisons below really prove that it is the same object.
    const auto kept = g->entryAtIndex(0);

    ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/c kick.wav")));
    // The new file sorts first, so the kept entry moves from index 0 to 1 while "c kick.wav" drops
    // out.
    writeSox(dir + QStringLiteral("/a kick.wav"), 2, 22050, 16, 0.05);
    g->refreshSmartGroup();
    waitForSearch(g);
    EXPECT_EQ(childNames(*g), (QStringList{"a kick.wav", "b kick.wav"}));
    EXPECT_EQ(g->entryAtIndex(1), kept);
    EXPECT_EQ(g->entryAtIndex(0)->channels(), 2);

    // A file changed in place: the same entry, its info read again.
    writeSox(dir + QStringLiteral("/b kick.wav"), 2, 32000, 16, 0.05);
    g->refreshSmartGroup();
    waitForSearch(g);
    EXPECT_EQ(g->entryAtIndex(1), kept);
    EXPECT_EQ(kept->rate(), 32000);
}

// A scope that is gone, on an unplugged disk for example, ends as a normal search with no results,
// and its path stays in the state so that it can be found again later.
TEST_F(SmartGroupTest, MissingScopeMatchesNothingAndIsKept)
{
    const QString gone = ZarvoTest::home() + QStringLiteral("/no such folder");
    auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick"))}, false, gone);
    g->refreshSmartGroup();
    waitForSearch(g);
    EXPECT_EQ(g->status(), 3.0f);
    EXPECT_EQ(g->entryCount(), 0u);
    EXPECT_EQ(g->state().value(QStringLiteral("scope")).toString(), gone);

    // Restored without a scope: nothing, never the home folder.
    auto restored = ZVSmartGroupEntry::create();
    QVariantMap state = g->state();
    state.remove(QStringLiteral("scope"));
    // With live updates off setState() searches at once, so the empty result below comes from a
    // finished search and not from one that never ran. The path must be empty too, because a new
    // group starts on the home folder.
    state.insert(QStringLiteral("liveUpdates"), false);
    restored->setState(state);
    waitForSearch(restored);
    EXPECT_TRUE(restored->path().isEmpty());
    EXPECT_EQ(restored->entryCount(), 0u);
}

// The maker's own folder is never searched, whatever the scope.
TEST_F(SmartGroupTest, SupportFolderIsNeverSearched)
{
    // No other file written by these tests has "kick_copy" in its name, so a single result could
    // only be this copy.
    writeSox(VLPaths::makerDirectory() + QStringLiteral("/Zarvo/Undo/kick_copy.wav"), 1, 44100, 16, 0.05);
    auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick_copy"))}, false, ZarvoTest::home());
    g->refreshSmartGroup();
    waitForSearch(g);
    EXPECT_EQ(g->entryCount(), 0u);
}

TEST_F(SmartGroupTest, SpinnerStepsAndEnds)
{
    // The event loop does not turn between here and waitForSearch(), so the search cannot end
    // while the steps are checked. Twelve steps make a turn: step 3 gives 6.25, step 11 about
    // 6.917, and the twelfth goes back to exactly 6 instead of reaching 7.
    auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick"))});
    g->refreshSmartGroup();
    ASSERT_EQ(g->status(), 6.0f);
    float previous = g->status();
    for (int step = 1; step < 12; ++step) {
        g->updateProgress();
        EXPECT_NEAR(g->status(), 6.0 + step / 12.0, 1e-5) << step; // float steps
        EXPECT_GT(g->status(), previous);
        previous = g->status();
    }
    g->updateProgress(); // a full turn
    EXPECT_EQ(g->status(), 6.0f);
    waitForSearch(g);
    EXPECT_EQ(g->status(), 3.0f);
}

// The saved tree as Python's plistlib reads it, and back.
TEST_F(SmartGroupTest, SavedStateReadsInPythonAndRestores)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick")),
                    criterion("kMDItemFSContentChangeDate", ">", QStringLiteral("2024-03-11"))},
                   true);
    g->setName(QStringLiteral("Kicks"));
    g->setLiveUpdates(false);
    ws->tree().rootGroup()->addEntry(g);
    ws->tree().saveEntries();
    // Python reads the file itself, so the defaults have to be written out first.
    VLDefaults::standardUserDefaults().synchronize();
    const QString plist = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("Velmora/Zarvo.plist"));
    const ZarvoTest::ProcessResult r = ZarvoTest::python(QStringLiteral(R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    root = plistlib.load(f)
group = [e for e in root['Entries']['entries'] if e['Class'] == 'ZVSmartGroupEntry'][0]
print(json.dumps(group, sort_keys=True))
)"),
                                                         {plist});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonObject saved = QJsonDocument::fromJson(r.out).object();
    // The list is exact: a key added to the saved state has to be added here. The files found are
    // not among them, as a restored group searches for them again.
    EXPECT_EQ(QStringList(saved.keys()), (QStringList{"Class", "criteriaOperator", "liveUpdates", "name", "predicate",
                                                      "scope"}));
    EXPECT_EQ(saved.value("name").toString(), QStringLiteral("Kicks"));
    EXPECT_EQ(saved.value("scope").toString(), s_library);
    EXPECT_TRUE(saved.value("criteriaOperator").toBool());
    EXPECT_FALSE(saved.value("liveUpdates").toBool());
    // The values are strings, the date included, so they come through the property list and JSON
    // unchanged and can be compared with the predicate directly.
    EXPECT_EQ(saved.value("predicate").toVariant().toList(), g->predicate());

    // Live updates off: the restored group searches at once.
    ws->tree().rootGroup()->removeAllEntries();
    // The tree was emptied first, so its one entry can only come from the saved state. The
    // variable g keeps the old group alive for the comparison of the two states.
    ws->tree().restoreEntries();
    ASSERT_EQ(ws->tree().entries().size(), 1u);
    auto restored = std::dynamic_pointer_cast<ZVSmartGroupEntry>(ws->tree().entries().front());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->state(), g->state());
    EXPECT_TRUE(restored->isSearching());
    waitForSearch(restored);
}

// With live updates on, restoring does not search and refresh() does; with them off it is the
// other way round. Either way refreshSmartGroup() starts a search. Each wait ends the search
// before the next call, so isSearching() tells of that call alone.
TEST_F(SmartGroupTest, LiveUpdatesDecideWhenARestoredGroupSearches)
{
    auto source = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick"))});
    for (bool live : {true, false}) {
        source->setLiveUpdates(live);
        auto g = ZVSmartGroupEntry::create();
        g->setState(source->state());
        EXPECT_EQ(g->isSearching(), !live) << live;
        waitForSearch(g);
        g->refresh(); // the window opens, the application becomes active
        EXPECT_EQ(g->isSearching(), live) << live;
        waitForSearch(g);
        g->refreshSmartGroup(); // after runs, analyses and undo: always
        EXPECT_TRUE(g->isSearching());
        waitForSearch(g);
    }
}

namespace {
// Plays the user at the editor: `answer` is OK or Cancel, and `shown` counts the calls, cancelled
// ones included. On Cancel it returns before touching the entry, so any change seen then would
// come from editPredicate().
class ScriptedEditor : public ZVSmartGroupEditor {
public:
    bool editSmartGroup(ZVSmartGroupEntry &entry) override
    {
        ++shown;
        if (!answer)
            return false;
        entry.setName(QStringLiteral("Edited"));
        entry.setPredicate(QVariantList{criterion("Name", "ENDSWITH[cd]", QStringLiteral(".AIF"))});
        return true;
    }
    bool answer = true;
    int shown = 0;
};
} // namespace

TEST_F(SmartGroupTest, EditPredicateSearchesOnOkOnly)
{
    auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick"))});
    EXPECT_FALSE(g->editPredicate()); // no editor installed
    ScriptedEditor editor;
    ZVSmartGroupEntry::setEditor(&editor);
    editor.answer = false;
    EXPECT_FALSE(g->editPredicate());
    EXPECT_FALSE(g->isSearching());
    EXPECT_EQ(g->name(), QStringLiteral("New Smart Group"));
    editor.answer = true;
    EXPECT_TRUE(g->editPredicate());
    EXPECT_TRUE(g->isSearching());
    waitForSearch(g);
    EXPECT_EQ(childNames(*g), QStringList{"kick_2.aif"});
    EXPECT_EQ(editor.shown, 2);
    // The editor is a local variable and the class has its address, so it must be taken out before
    // the test returns. The checks above do not leave the test early, so this line is reached.
    ZVSmartGroupEntry::setEditor(nullptr);
}

// Delete of a group erases the files of its last search, and nothing else: not a folder
// entry on its scope, not another group on it.
TEST_F(SmartGroupTest, DeleteErasesOnlyItsOwnResults)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("delete"));
    writeSox(dir + QStringLiteral("/kick.wav"), 1, 44100, 16, 0.05);
    writeSox(dir + QStringLiteral("/snare.wav"), 1, 44100, 16, 0.05);
    ZVWorkspace *ws = ZVWorkspace::workspace();
    auto folder = ZVFolderEntry::createWithPath(dir);
    auto kicks = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick"))}, false, dir);
    auto snares = group({criterion("Name", "LIKE[cd]", QStringLiteral("snare"))}, false, dir);
    for (const auto &e : ZVEntryArray{folder, kicks, snares})
        ws->tree().rootGroup()->addEntry(e);
    // Only this group searches, so the other one is still empty. The assertion below matters: with
    // no results, the deletion would have nothing to erase and the test would prove little.
    kicks->refreshSmartGroup();
    waitForSearch(kicks);
    ASSERT_EQ(kicks->entryCount(), 1u);
    EXPECT_TRUE(ws->tree().rootGroup()->deleteEntry(kicks));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/kick.wav")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/snare.wav")));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_TRUE(ws->tree().rootGroup()->containsEntry(folder.get()));
    EXPECT_TRUE(ws->tree().rootGroup()->containsEntry(snares.get()));
    EXPECT_EQ(snares->predicate().size(), 1);
}

// After runs, analyses and undo one search comes a second later; several coalesce.
TEST_F(SmartGroupTest, RefreshesComeOnceASecondAfterRunsAnalysesAndUndo)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    int refreshes = 0;
    QElapsedTimer clock;
    qint64 firstAt = -1;
    // Replaces the real refresher with a counter. The lambda refers to locals of this test, and
    // the refresher set further down takes its place before they go.
    ws->runController().setSmartGroupsRefresher([&] {
        if (refreshes++ == 0)
            firstAt = clock.elapsed();
    });
    clock.start();
    // Three triggers come before the event loop turns and must end in one refresh. The lower bound
    // is 900 and not 1000, to leave room for a timer that fires a little early; there is no upper
    // bound, as a busy machine may be late.
    ws->runController().endAnalysis(0, VLError());
    ws->runController().didUndo();
    ws->runController().endAnalysis(0, VLError());
    QDeadlineTimer deadline(30000);
    while (refreshes == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(refreshes, 1);
    EXPECT_GE(firstAt, 900);
    // Nothing else was waiting.
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 1);
    // A trigger after the refresh must start a new wait; coalescing may not swallow it.
    ws->runController().didUndo();
    deadline.setRemainingTime(30000);
    while (refreshes == 1 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(refreshes, 2);

    // The refresher the workspace installs searches with every smart group of the tree.
    ws->runController().setSmartGroupsRefresher([ws] { ws->tree().refreshSmartGroups(); });
    auto nested = ZVGroupEntry::create();
    auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick"))});
    // Live updates are off and the group sits inside another one, so this shows that
    // refreshSmartGroups() goes down the tree and does not ask for live updates.
    g->setLiveUpdates(false);
    nested->addEntry(g);
    ws->tree().rootGroup()->addEntry(nested);
    ws->tree().refreshSmartGroups();
    EXPECT_TRUE(g->isSearching());
    waitForSearch(g);
}

namespace {

// Results made into entries one a turn (a search with thousands of results makes them a
// slice at a time), from copies of one file in two folders whose path order is not their
// names' order.
class SlicedDeliveryTest : public SmartGroupTest {
protected:
    static constexpr int kFiles = 24;

    void SetUp() override
    {
        SmartGroupTest::SetUp();
        library = ZarvoTest::makeTempDir(QStringLiteral("sliced"));
        // The batch time is shared by all groups of the program, so the old value is kept for
        // TearDown(). It is read before it is changed, even when the base SetUp() skipped the
        // test, because TearDown() runs then too.
        m_batchMilliseconds = ZVSmartGroupEntry::batchMilliseconds();
        ZVSmartGroupEntry::setBatchMilliseconds(0);
    }
    void TearDown() override
    {
        ZVSmartGroupEntry::setBatchMilliseconds(m_batchMilliseconds);
        SmartGroupTest::TearDown();
    }

    // The files' paths; `names` gets their names in the list's order.
    static QStringList writeLibrary(const QString &folder, QStringList &names)
    {
        // sox runs once and the rest are copies, which is faster. The name has no "kick" in it, so
        // the source itself is never a result.
        const QString source = folder + QStringLiteral("/source.wav");
        writeSox(source, 1, 44100, 16, 0.05);
        QStringList paths;
        for (int i = 0; i < kFiles; ++i) {
            // Names count down while the folders alternate: i = 0 gives "/b/kick 24.wav", i = 1
            // "/a/kick 23.wav". By path all the odd numbers come before the even ones, by name
            // they mix, so results left in path order would be noticed. Two digits keep "02"
            // before "10" when sorted as text.
            const QString name =
                QStringLiteral("kick %1.wav").arg(kFiles - i, 2, 10, QLatin1Char('0'));
            const QString path =
                folder + (i % 2 ? QStringLiteral("/a/") : QStringLiteral("/b/")) + name;
            QDir().mkpath(QFileInfo(path).path());
            EXPECT_TRUE(QFile::copy(source, path)) << qPrintable(path);
            paths.append(path);
            names.append(name);
        }
        names.sort(Qt::CaseInsensitive);
        return paths;
    }

    // Turns the event loop until the group shows some of its results and makes more.
    static void waitUntilMidDelivery(const std::shared_ptr<ZVSmartGroupEntry> &g)
    {
        QDeadlineTimer deadline(60000);
        // One pass at a time: a pass bounded by time would run slice after slice.
        while (g->isSearching() && g->entryCount() == 0 && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::usleep(200);
        }
        // Halfway means still searching, with some results but not all 24. An assertion here
        // leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(g->isSearching());
        ASSERT_GT(g->entryCount(), 0u);
        ASSERT_LT(g->entryCount(), size_t(kFiles));
    }

    // Counts the entry objects that still exist for these paths, wherever they are held, so it
    // also finds one that is no longer in any group.
    static int liveEntries(const QStringList &paths)
    {
        int live = 0;
        for (const QString &path : paths)
            live += ZVEntry::liveEntriesWithPath(path);
        return live;
    }

    QString library;

private:
    int m_batchMilliseconds = 0;
};

} // namespace

// Stops once halfway and then lets the delivery finish, so an entry added late has to land among
// those already shown and not at the end.
TEST_F(SlicedDeliveryTest, EveryResultShowsInTheListsOrder)
{
    QStringList names;
    writeLibrary(library, names);
    auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick"))}, false, library);
    ZVWorkspace::workspace()->tree().rootGroup()->addEntry(g);
    g->refreshSmartGroup();
    ASSERT_NO_FATAL_FAILURE(waitUntilMidDelivery(g));
    EXPECT_GE(g->status(), 6.0f); // busy (the spinner) until the last one
    waitForSearch(g);
    EXPECT_EQ(g->status(), 3.0f);
    EXPECT_EQ(childNames(*g), names);
    for (const auto &child : g->entries()) {
        EXPECT_EQ(child->rate(), 44100) << qPrintable(child->path()); // the crawl's info
        EXPECT_EQ(child->parent(), g.get());
    }
}

// A search started again while the last one's entries are still being made: what shows in
// the end is the new search's results, each once, and the old ones it did not find are gone.
TEST_F(SlicedDeliveryTest, ASearchRestartedMidDeliveryLeavesOnlyItsOwnResults)
{
    QStringList firstNames, otherNames;
    const QStringList firstPaths = writeLibrary(library + QStringLiteral("/first"), firstNames);
    writeLibrary(library + QStringLiteral("/other"), otherNames);
    const struct {
        const char *what;
        QString restartScope;
        QStringList expected;
    } rows[] = {
        {"the same scope", library + QStringLiteral("/first"), firstNames},
        {"another scope", library + QStringLiteral("/other"), otherNames},
    };
    for (const auto &row : rows) {
        auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick"))}, false,
                       library + QStringLiteral("/first"));
        g->refreshSmartGroup();
        ASSERT_NO_FATAL_FAILURE(waitUntilMidDelivery(g)) << row.what;
        // The scope changes while slices of the first search are still due. None of them may add
        // to the group after the restart.
        g->setPath(row.restartScope);
        g->refreshSmartGroup();
        waitForSearch(g);
        EXPECT_EQ(childNames(*g), row.expected) << row.what;
        // Both libraries have the same file names, so the list of names cannot tell them apart;
        // the start of the path does.
        for (const auto &child : g->entries())
            EXPECT_TRUE(child->path().startsWith(row.restartScope + QLatin1Char('/'))) << row.what;
        EXPECT_EQ(g->status(), 3.0f) << row.what;
        // The group owns its children and is not in the tree, so it has to go before the count.
        // Anything left after that is an entry that a dropped slice or the first search still
        // holds.
        g.reset();
        EXPECT_EQ(liveEntries(firstPaths), 0) << row.what;
    }
}

// A group removed and released while its entries are being made: no slice runs after it,
// and none of its entries lives on.
TEST_F(SlicedDeliveryTest, AGroupRemovedMidDeliveryLeavesNothingBehind)
{
    QStringList names;
    const QStringList paths = writeLibrary(library, names);
    ZVGroupEntry &root = *ZVWorkspace::workspace()->tree().rootGroup();
    auto g = group({criterion("Name", "LIKE[cd]", QStringLiteral("kick"))}, false, library);
    root.addEntry(g);
    g->refreshSmartGroup();
    ASSERT_NO_FATAL_FAILURE(waitUntilMidDelivery(g));
    root.removeEntry(g.get());
    // The tree has let go of the group, so g is the last owner. If a waiting slice or the search
    // held a strong pointer, the group would outlive the reset and the weak pointer would not
    // expire.
    std::weak_ptr<ZVSmartGroupEntry> weak = g;
    g.reset();
    EXPECT_TRUE(weak.expired());
    // Turns of the event loop in which slices would have come.
    QElapsedTimer turns;
    turns.start();
    // A slice that was still queued would run in these 300 milliseconds and touch a group that no
    // longer exists, or make new entries, which the count below would show.
    while (turns.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(liveEntries(paths), 0);
}
