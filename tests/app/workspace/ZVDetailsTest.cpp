// The details panel's model over real files made by sox: what the rows show for a
// selection, the rows' state and order, and edits sent through the property actions,
// read back in our model and by ffprobe, sndfile-info and soundfile; the workspace's
// time and range units beside it.
#include "EntryFixtures.h"

#include "VLDefaults.h"
#include "VLError.h"
#include "VLFile.h"
#include "VLFormatters.h"
#include "VLMetadata.h"
#include "VLValidation.h"
#include "VLPrompt.h"
#include "VLThreads.h"
#include "ZVDetails.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVUndoManager.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceUnits.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <functional>

namespace {

using EntryFixtures::WorkspaceTest;

// How often a signal came (the core-only builds have no QtTest).
template <class Sender, class Signal>
std::shared_ptr<int> counter(Sender *sender, Signal signal)
{
    // The count is owned by both the lambda and the caller, so a signal that comes after the test
    // has dropped its pointer still writes to live memory. With the sender as context, a signal
    // emitted on another thread is queued to the sender's thread, and the count changes once that
    // thread's event loop runs.
    auto count = std::make_shared<int>(0);
    QObject::connect(sender, signal, sender, [count] { ++*count; });
    return count;
}

// Runs the event loop until `done` holds or 30 s pass; answers `done`.
bool waitFor(const std::function<bool()> &done)
{
    // The condition is polled every 5 ms on the calling thread, so it may run many times and
    // should have no side effects. It is tested before the loop starts, to return at once when it
    // already holds, and again at the end, because the loop may have been stopped by the time
    // limit.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    poll.start(5);
    if (!done())
        loop.exec();
    return done();
}

// Gives each test a details panel with the usual rows over the workspace. The workspace is
// fetched, not owned, so whatever a test leaves in it, such as undo actions or a selection, has to
// be cleared around the test.
class DetailsTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since it prepares the empty tree and the folder that the rest
        // works on. Old undo actions are dropped because some tests undo until nothing is left, or
        // expect that nothing can be undone.
        WorkspaceTest::SetUp();
        ws = ZVWorkspace::workspace();
        ws->runController().undoManager().removeAllActions();
        details = std::make_unique<ZVDetails>(*ws);
        details->setState(ZVDetails::defaultTitles());
    }
    void TearDown() override
    {
        // A fatal assertion returns from a test early, possibly while a file hook is still set, so
        // the hook is removed here as well. The panel keeps working on the workspace and is
        // therefore destroyed before the base class takes its part down.
        VLFileTesting::setStageHook({});
        ws->tree().selection().setEntries({});
        details.reset();
        ws->runController().undoManager().removeAllActions();
        WorkspaceTest::TearDown();
    }

    // A file made by sox (type from the extension), its entry read, in the root group.
    // A comment, when given, is written by libsndfile's sndfile-metadata-set.
    std::shared_ptr<ZVFileEntry> addSox(const QString &name, int rate = 44100, int channels = 2,
                                        const QString &comment = {})
    {
        // The comment must be in the file before refreshNow() reads it, or the entry would hold
        // the file's state without it. A failing tool is reported with EXPECT, because the ASSERT
        // macros return without a value and cannot be used in a function that returns one.
        const QString path = QDir(dir).filePath(name);
        EntryFixtures::writeSox(path, channels, rate, 16, 0.1);
        if (!comment.isEmpty()) {
            const auto r = ZarvoTest::run("sndfile-metadata-set", {"--str-comment", comment, path});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
        auto entry = ZVFileEntry::createWithPath(path);
        entry->refreshNow();
        ws->tree().rootGroup()->addEntry(entry);
        return entry;
    }
    void select(const std::vector<std::shared_ptr<ZVFileEntry>> &entries)
    {
        ws->tree().selection().setEntries(ZVEntryArray(entries.begin(), entries.end()));
    }
    // The map is empty when no row with that title is shown.
    QVariantMap row(const QString &title) const { return details->detailWithTitle(title); }
    // A row without a value and a row with an empty value both give "" here; a test that must tell
    // them apart looks at the map from row().
    QString value(const QString &title) const { return row(title).value("value").toString(); }
    int rowOf(const QString &title) const { return details->rowWithTitle(title); }

    ZVWorkspace *ws = nullptr;
    std::unique_ptr<ZVDetails> details;
};

// --------------------------------------------------------------------------- refresh

TEST_F(DetailsTest, RowsFollowTheSelection)
{
    const auto a = addSox("a.wav", 44100);
    const auto b = addSox("b.wav", 44100);
    const auto c48 = addSox("c.wav", 48000);
    const auto caf = addSox("d.caf", 44100);
    const auto analysed = addSox("e.wav", 44100);
    // The status is raised by hand and no analysis runs. The status alone therefore decides that
    // Max shows an empty text for this file, where a file of lower status shows "--".
    analysed->setStatus(3);

    struct Case {
        const char *name;
        std::vector<std::shared_ptr<ZVFileEntry>> selected;
        QString filename;
        bool filenameBlack;
        const char *title;
        QVariant value; // invalid: no value at all
        bool black;
        bool editable;
    };
    // Three outcomes have to stay apart: no value with nothing selected, "--" where the value
    // differs, is excluded or is not known yet, and "" where the row applies but the file holds
    // nothing. Two files at 44100 share "44.1 kHz" but are not black, and a single CAF among the
    // selected files is enough to make Base Note "--" and not editable.
    const std::vector<Case> cases = {
        {"no selection", {}, "(no file selected)", false, "Rate", QVariant(), false, false},
        {"no selection, comments", {}, "(no file selected)", false, "Comments", QVariant(), false, false},
        {"one file", {a}, "a.wav", true, "Rate", "44.1 kHz", true, false},
        {"one file, channels", {a}, "a.wav", true, "Channels", "Stereo", true, false},
        {"one file, comments", {a}, "a.wav", true, "Comments", "", true, true},
        {"same rates", {a, b}, "(multiple files selected)", false, "Rate", "44.1 kHz", false, false},
        {"different rates", {a, c48}, "(multiple files selected)", false, "Rate", "--", false, false},
        {"different paths", {a, b}, "(multiple files selected)", false, "Path", "--",
         false, false},
        {"status below the minimum", {a}, "a.wav", true, "Max", "--", false, false},
        {"status reached", {analysed}, "e.wav", true, "Max", "", true, false},
        {"excluded format", {caf}, "d.caf", true, "Comments", "--", false, false},
        {"excluded format among others", {a, caf}, "(multiple files selected)", false, "Base Note", "--", false,
         false},
        {"one WAVE's base note", {a}, "a.wav", true, "Base Note", "", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        select(c.selected);
        EXPECT_EQ(details->filenameText(), c.filename);
        EXPECT_EQ(details->filenameIsBlack(), c.filenameBlack);
        const QVariantMap d = row(QString::fromLatin1(c.title));
        ASSERT_FALSE(d.isEmpty());
        // These keys count by being present, not by what they hold: a row that is not black or not
        // editable has no such key at all.
        EXPECT_EQ(d.contains("value"), c.value.isValid());
        if (c.value.isValid())
            EXPECT_EQ(d.value("value").toString(), c.value.toString());
        EXPECT_EQ(d.contains("black"), c.black);
        EXPECT_EQ(d.contains("editable"), c.editable);
        EXPECT_EQ(details->isEditable(rowOf(QString::fromLatin1(c.title))), c.editable);
    }
}

// A reload of a shown file refreshes the rows once the loop comes round; with nothing
// selected, a run's reloads of other files leave the panel alone.
TEST_F(DetailsTest, ReloadsRefreshWhatTheyCanChange)
{
    const auto a = addSox("a.wav", 44100);
    const auto b = addSox("b.wav", 44100);
    // The counter is connected once and set to zero for each case, after the events caused by
    // select() have been handled; otherwise the selection's own refresh would be counted as the
    // reload's.
    const auto changed = counter(details.get(), &ZVDetails::changed);
    const struct {
        const char *name;
        std::vector<std::shared_ptr<ZVFileEntry>> selected;
        std::shared_ptr<ZVFileEntry> reloaded;
        int refreshes;
    } cases[] = {
        {"the selected file", {a}, a, 1},
        {"another file beside a selection", {a}, b, 1},
        {"nothing selected", {}, b, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        select(c.selected);
        QCoreApplication::processEvents();
        *changed = 0;
        // Three reloads come before the event loop runs and may cost one refresh at most, so a
        // burst of reloads is gathered into a single change signal.
        for (int i = 0; i < 3; ++i)
            ws->tree().reloadEntry(c.reloaded);
        QCoreApplication::processEvents();
        EXPECT_EQ(*changed, c.refreshes);
    }
}

// A file that does not open shows, beside its "--" rows, the reason the model gave; a
// good file or a selection of several shows none.
TEST_F(DetailsTest, AFileThatDoesNotOpenShowsTheModelsReason)
{
    const auto good = addSox("good.wav");
    const QString extensible = QDir(dir).filePath("s24.wav");
    // addSox() makes 16-bit files, so sox is run directly here: at 24 bits it writes the
    // extensible WAVE header that the model refuses.
    ASSERT_EQ(ZarvoTest::run("sox", {"-n", "-b", "24", extensible, "synth", "0.01", "sine", "440"}).exitCode, 0);
    auto refused = ZVFileEntry::createWithPath(extensible);
    ws->tree().rootGroup()->addEntry(refused);
    // No refreshNow() is needed: creating the entry and adding it to the tree is enough for the
    // refusal to be known.
    ASSERT_EQ(refused->status(), float(ZVEntryStatus::kUnsupported));

    select({refused});
    EXPECT_EQ(details->filenameText(), "s24.wav");
    EXPECT_EQ(value("Format"), "--");
    EXPECT_EQ(details->problemText(),
              "The file format is unsupported. WAVE format tag 0xFFFE (extensible) is not supported.");
    select({good});
    EXPECT_EQ(details->problemText(), "");
    select({good, refused});
    EXPECT_EQ(details->problemText(), "");
}

TEST_F(DetailsTest, MalformedValuesShowAsBoundedText)
{
    // The formatter's plain text: a list is joined, data shows as hex, a long text ends
    // in "…" within the bound.
    EXPECT_EQ(VLFormatter::plainText(QVariantList{"a", "b"}), "a, b");
    // The mark is the single character U+2026, and it counts towards the bound: a text of 5000
    // characters is cut short enough to leave room for it.
    const QString longText = VLFormatter::plainText(QString(5000, QChar('x')));
    EXPECT_LE(longText.size(), VLFormatter::kPlainTextLength);
    EXPECT_TRUE(longText.endsWith(QChar(0x2026)));
}

// Rows leave out the formats whose files their action cannot change: an edit there
// could not be read back.
TEST_F(DetailsTest, ExcludedFormatsAreThoseTheActionsCannotWrite)
{
    // Turns a title's excluded format codes into readable names and sorts them, so that two lists
    // compare equal whenever they hold the same formats, in whatever order the table has them.
    auto excluded = [this](const char *title) {
        QStringList codes;
        for (const QVariant &f : VLMetadata::infoForTitle(QString::fromLatin1(title)).value("excludeFormats").toList())
            codes.append(ws->formatFormatter()->stringForObjectValue(f));
        codes.sort();
        return codes;
    };
    const QStringList none;
    EXPECT_EQ(excluded("Creator"), none); // beside the file, whatever its format
    EXPECT_EQ(excluded("Rate"), none);    // not editable at all
    // Comments, Tempo and Base Note must leave out the same six formats. When a format becomes
    // writable or a new one is added, the count has to change together with the table.
    const QStringList comments = excluded("Comments");
    EXPECT_EQ(comments.size(), 6) << comments.join(", ").toStdString();
    EXPECT_EQ(excluded("Tempo"), comments);
    EXPECT_EQ(excluded("Base Note"), comments);
    for (const char *kept : {"WAVE", "AIFF", "ACID", "Apple Loops", "Sound Designer II"})
        EXPECT_FALSE(comments.contains(QString::fromLatin1(kept))) << kept;
}

// ----------------------------------------------------------------------- rows, order

TEST_F(DetailsTest, StateKeepsPlacesAndAppendsInOrder)
{
    EXPECT_EQ(details->state(), ZVDetails::defaultTitles());
    EXPECT_EQ(details->count(), 23);
    // All four titles are already shown, so the given order is ignored and they keep the order
    // they have among the usual rows.
    details->setState({"Comments", "Tempo", "Path", "Rate"});
    EXPECT_EQ(details->state(), (QStringList{"Path", "Rate", "Tempo", "Comments"}));
    // Rate and Comments are shown and keep their places, Path and Tempo are not in the new list
    // and go, the unknown title is skipped, and Name is new and comes last: Rate, Comments, Name.
    details->setState({"Comments", "No Such Title", "Name", "Rate"});
    EXPECT_EQ(details->state(), (QStringList{"Rate", "Comments", "Name"}));
    EXPECT_TRUE(details->detailWithTitle("Path").isEmpty());
    EXPECT_EQ(details->detailWithTitle("Name").value("key").toString(), "name");
}

TEST_F(DetailsTest, RestoredStateOfTheWrongTypeGivesTheUsualRows)
{
    VLDefaults store(QDir(dir).filePath("defaults.plist"));
    // One wrong element spoils the whole list: the valid "Path" beside the number is not kept on
    // its own.
    const std::vector<std::pair<const char *, QVariant>> stored = {
        {"a number", qint64(5)},
        {"a text", "Path"},
        {"a list with a number", QVariantList{"Path", qint64(3)}},
    };
    for (const auto &[name, v] : stored) {
        SCOPED_TRACE(name);
        // The rows are emptied first, so that finding the usual titles afterwards proves that
        // restoreState() put them there.
        details->setState({});
        ASSERT_TRUE(store.setObject(v, "Details"));
        details->restoreState(&store);
        EXPECT_EQ(details->state(), ZVDetails::defaultTitles());
        // Nothing is written back until the window closes.
        EXPECT_EQ(store.objectForKey("Details"), v);
    }
    details->setState({"Tempo", "Comments"});
    details->saveState(&store);
    EXPECT_EQ(store.objectForKey("Details"), (QVariantList{"Tempo", "Comments"}));
    // Shown titles keep their places in setState(), so the rows are emptied again; the order read
    // back then comes from the store and not from what was already on the panel.
    details->setState({});
    details->restoreState(&store);
    EXPECT_EQ(details->state(), (QStringList{"Tempo", "Comments"}));
}

TEST_F(DetailsTest, RowDrags)
{
    const QStringList before = details->state();
    const auto changed = counter(details.get(), &ZVDetails::changed);
    struct Case {
        int source, proposed;
        bool accepted;
    };
    // A proposed position names the gap above a row, from 0 to 23 for 23 rows. Gaps 3 and 4 lie on
    // either side of row 3, so a drop there would move nothing and is refused, as are source -1
    // and gap 24, which are out of range.
    for (const Case &c : {Case{3, 3, false}, Case{3, 4, false}, Case{-1, 0, false}, Case{3, 24, false}}) {
        SCOPED_TRACE(testing::Message() << c.source << "->" << c.proposed);
        EXPECT_EQ(details->canMoveRow(c.source, c.proposed), c.accepted);
        EXPECT_FALSE(details->moveRow(c.source, c.proposed));
    }
    EXPECT_EQ(details->state(), before);
    EXPECT_EQ(*changed, 0);

    ASSERT_TRUE(details->moveRow(3, 0)); // above row 0: first
    QStringList expected = before;
    expected.move(3, 0);
    EXPECT_EQ(details->state(), expected);
    // The gap is counted before the row is taken out, while QStringList::move() wants the final
    // index. Taking out row 0 shifts the rest up by one, so gap 5 becomes index 4; in the same way
    // gap 23 below becomes index 22.
    ASSERT_TRUE(details->moveRow(0, 5)); // down: lands above the old row 5
    expected.move(0, 4);
    EXPECT_EQ(details->state(), expected);
    ASSERT_TRUE(details->moveRow(1, 23)); // to the end
    expected.move(1, 22);
    EXPECT_EQ(details->state(), expected);
    // One signal for each of the three moves made, and none for the refused ones.
    EXPECT_EQ(*changed, 3);
}

// --------------------------------------------------------------------------- editing

TEST_F(DetailsTest, InlineEditsSendOnlyChangedReadableText)
{
    const auto a = addSox("a.wav");
    select({a});
    // Each edit that is sent starts one run, so counting the runs that begin shows whether a text
    // went out.
    const auto began = counter(&ws->runController(), &ZVRunController::processBegan);
    const int note = rowOf("Base Note");
    ASSERT_TRUE(details->isInlineEditing(note));
    EXPECT_FALSE(details->isInlineEditing(rowOf("Comments"))); // edited in the sheet

    struct Case {
        const char *text;
        bool accepted;
        bool sent;
    };
    // The cases run in order on one file and build on each other: the second D3 is unchanged just
    // because the first was written. Accepted but not sent means that the text is dropped without
    // a word, as with "--", which must not end up in a file as if it had been typed.
    const std::vector<Case> cases = {
        {"--", true, false},  // the different-values mark
        {"", true, false},    // unchanged (no base note yet)
        {"300", false, false}, // out of MIDI's range: refused with a sentence
        {"H9", false, false},
        {"D3", true, true},
        {"D3", true, false}, // now unchanged
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const int runsBefore = *began;
        QString refusal;
        EXPECT_EQ(details->setInlineValue(note, QString::fromLatin1(c.text), &refusal), c.accepted);
        // A refusal sentence is given exactly when the text is refused.
        EXPECT_EQ(refusal.isEmpty(), c.accepted) << refusal.toStdString();
        EXPECT_EQ(*began - runsBefore, c.sent ? 1 : 0);
    }
    EXPECT_EQ(value("Base Note"), "D3");
    // A row that cannot be edited takes nothing either.
    EXPECT_TRUE(details->setInlineValue(rowOf("Rate"), "48 kHz"));
    // The call above answers true although nothing was sent, so its result does not tell whether a
    // value changed; the row still shows the file's own rate.
    EXPECT_EQ(value("Rate"), "44.1 kHz");
}

TEST_F(DetailsTest, DifferentValuesEditedInTheSheetSetEveryFile)
{
    ZARVO_REQUIRE_TOOL("sox", "sndfile-metadata-set");
    const auto a = addSox("a.wav", 44100, 2, "first");
    const auto b = addSox("b.wav", 44100, 2, "second");
    select({a, b});
    EXPECT_EQ(value("Comments"), "--");
    EXPECT_TRUE(details->isEditable(rowOf("Comments")));
    // The editor starts empty instead of with "--", so confirming it untouched does not offer the
    // mark as a comment.
    EXPECT_EQ(details->editingText(rowOf("Comments")), "");
    const auto began = counter(&ws->runController(), &ZVRunController::processBegan);
    ASSERT_TRUE(details->setSheetValue("Comments", "shared"));
    // A single run covers both files.
    EXPECT_EQ(*began, 1);
    // Both files changed: the panel shows their new common value without a reselection.
    EXPECT_EQ(value("Comments"), "shared");
    EXPECT_EQ(a->info().value("comments").toString(), "shared");
    EXPECT_EQ(b->info().value("comments").toString(), "shared");
}

// With the work thread running the edit runs there, behind the window; its end shows
// the new value.
TEST_F(DetailsTest, EditsRunOnTheWorkThreadWhenItRuns)
{
    ZARVO_REQUIRE_TOOL("sox", "sndfile-metadata-set");
    const auto a = addSox("a.wav", 44100, 2, "old");
    const auto b = addSox("b.wav", 44100, 2, "old");
    select({a, b});
    ws->runController().startWorkThread();
    // The start may ask for an analysis: the edit's run is the next to end.
    ASSERT_TRUE(waitFor([this] { return !ws->runController().isWorking(); }));
    // The counter is connected after the runner has become idle, so a run caused by the start is
    // not taken for the edit's.
    const auto ended = counter(&ws->runController(), &ZVRunController::processEnded);
    // True means that the edit was handed over, not that it is done; the file may be read once the
    // run has ended.
    ASSERT_TRUE(details->setSheetValue("Comments", "threaded"));
    EXPECT_TRUE(waitFor([&ended] { return *ended == 1; }));
    // Later tests expect edits to be finished when the call returns, so the work thread is stopped
    // here and the static state of the main thread and the prompts is put back. What was posted to
    // the main thread is then run, so that the panel is up to date when it is read.
    ws->shutdown();
    VLMainThread::resetShutdown();
    VLPrompts::setAnswerCancelled(false);
    VLMainThread::processPosted();
    EXPECT_EQ(value("Comments"), "threaded");
    const auto probe = ZarvoTest::run("sndfile-info", {b->path()});
    EXPECT_TRUE(probe.out.contains("threaded")) << probe.out.toStdString();
}

// The creator action reads its text under "creator": an edit from the panel reaches the
// file, in every format.
TEST_F(DetailsTest, CreatorEditReachesTheFile)
{
    // A CAF is used on purpose: its Comments row cannot be edited, but the creator code is kept
    // beside the file's contents and does not depend on the container.
    const auto caf = addSox("c.caf");
    const QString probe = dir + "/xattr-probe";
    ZarvoTest::writeFile(probe, "x");
    // Not every file system takes extended attributes, so a code is written to a scratch file and
    // read back. The answer decides just the last two checks; the edit must be accepted without an
    // error in either case.
    const bool xattrs = VLFile::setCreatorCode(VLFourCC("TEST"), probe) && VLFile::creatorCodeAtPath(probe) != 0;
    details->setState({"Creator"});
    select({caf});
    const int row = rowOf("Creator");
    ASSERT_TRUE(details->isEditable(row));
    std::vector<VLError> failures;
    QObject::connect(details.get(), &ZVDetails::editFailed, [&](const VLError &e) { failures.push_back(e); });
    ASSERT_TRUE(details->setInlineValue(row, "ZRVO"));
    EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front().description().toStdString());
    if (xattrs) {
        EXPECT_EQ(VLFile::creatorCodeAtPath(caf->path()), VLFourCC("ZRVO"));
        EXPECT_EQ(value("Creator"), "ZRVO");
    }
}

TEST_F(DetailsTest, MIDINoteFillsANoteRowBeingEdited)
{
    // Each element holds the text put into the editor and the length sent along with it.
    std::vector<std::pair<QString, int>> replaced;
    QObject::connect(details.get(), &ZVDetails::editorTextReplaced,
                     [&replaced](const QString &text, int length) { replaced.emplace_back(text, length); });
    EXPECT_FALSE(details->midiNoteEntry(62)); // nothing edited: the note goes to playback
    // Tempo is being edited but does not hold a note, so the MIDI note is not consumed there
    // either.
    details->setInlineEditingRow(rowOf("Tempo"));
    EXPECT_FALSE(details->midiNoteEntry(62));
    details->setInlineEditingRow(rowOf("Low Note"));
    EXPECT_TRUE(details->midiNoteEntry(62));
    ASSERT_EQ(replaced.size(), 1u);
    const QString name = replaced[0].first;
    EXPECT_EQ(name, ws->midiNoteFormatter()->stringForObjectValue(qint64(62)));
    // The length is the whole name, but no more than four characters: a name of two characters
    // gives 2.
    EXPECT_EQ(replaced[0].second, qMin(4, int(name.size())));
    // Row -1 stands for no row being edited.
    details->setInlineEditingRow(-1);
    EXPECT_FALSE(details->midiNoteEntry(62));
}

// Every mutable row of the usual rows, per container: the typed value reads back in our
// model, or the row is not editable; the samples stay as they were; undo restores.
TEST_F(DetailsTest, EditsPerContainerReadBackAndKeepTheAudio)
{
    ZARVO_REQUIRE_TOOL("sox", "ffmpeg", "ffprobe", "sndfile-info");
    ZARVO_REQUIRE_PYTHON_MODULE("soundfile", "numpy");
    // The decoded samples are hashed and not the file, since an edit is meant to change the file's
    // other bytes. The rate is printed too, so a changed rate shows up as well.
    const QString audioHash = QStringLiteral(
        "import sys, hashlib, soundfile\n"
        "d, r = soundfile.read(sys.argv[1], dtype='int16')\n"
        "print(hashlib.sha256(d.tobytes()).hexdigest(), r)\n");
    // sox's WAVE, AIFF and CAF, and ffmpeg's WAVE (with a LIST chunk of its own).
    const std::vector<std::pair<QString, bool>> containers = {
        {"w.wav", true}, {"a.aif", true}, {"c.caf", false}, {"ffmpeg.wav", true}};
    const std::vector<std::pair<QString, QString>> typed = {
        {"Base Note", "D3"}, {"Low Note", "C1"}, {"High Note", "G7"}, {"Tempo", "128 BPM"},
        {"Time Signature", "3/4"}, {"Copyright", "(c) Zarvo tests"}, {"Comments", "details comment"}};
    for (const auto &[name, editable] : containers) {
        SCOPED_TRACE(name.toStdString());
        std::shared_ptr<ZVFileEntry> entry;
        if (name.startsWith("ffmpeg")) {
            const QString made = QDir(dir).filePath(name);
            const auto r = ZarvoTest::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=0.1", "-ac", "2",
                                                     "-c:a", "pcm_s16le", made});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            entry = ZVFileEntry::createWithPath(made);
            entry->refreshNow();
            ws->tree().rootGroup()->addEntry(entry);
        } else {
            entry = addSox(name);
        }
        const QString path = entry->path();
        const auto before = ZarvoTest::python(audioHash, {path});
        ASSERT_EQ(before.exitCode, 0) << before.err.toStdString();
        select({entry});
        // Holds the values in the order of the typed list; the check after the undo pairs the two
        // by index.
        QStringList valuesBefore;
        for (const auto &t : typed)
            valuesBefore.append(value(t.first));
        // The edits pile up on one file, so each of them also has to leave alone what the earlier
        // ones wrote.
        for (const auto &[title, text] : typed) {
            SCOPED_TRACE(title.toStdString());
            const int r = rowOf(title);
            ASSERT_GE(r, 0);
            EXPECT_EQ(details->isEditable(r), editable);
            if (!editable)
                continue;
            QString refusal;
            // The panel decides which way a row is edited, and the test follows it, as the inline
            // editor and the sheet have separate entry points.
            const bool sent = details->isInlineEditing(r) ? details->setInlineValue(r, text, &refusal)
                                                          : details->setSheetValue(title, text, &refusal);
            ASSERT_TRUE(sent) << refusal.toStdString();
            // What a fresh entry of the file shows is what was typed, as its formatter
            // writes it.
            const QString selector = row(title).value("formatterSelector").toString();
            // The typed text goes through the row's own formatter, parsed and written again,
            // because the panel may spell the value differently. A row without a formatter must
            // show the text as typed.
            QString expected = text;
            if (VLFormatter *f = selector.isEmpty() ? nullptr : ws->formatter(selector)) {
                QVariant parsed;
                ASSERT_TRUE(f->getObjectValue(&parsed, text));
                expected = f->stringForObjectValue(parsed);
            }
            EXPECT_EQ(value(title), expected);
            // A second entry reads the file anew. Comparing it with the entry in the tree shows
            // that the value is on disk and not merely held in memory.
            auto fresh = ZVFileEntry::createWithPath(path);
            fresh->refreshNow();
            EXPECT_EQ(fresh->info().value(VLMetadata::keyForTitle(title)), entry->info().value(VLMetadata::keyForTitle(title)));
        }
        EXPECT_EQ(ZarvoTest::python(audioHash, {path}).out, before.out);
        if (!editable)
            continue;
        if (name.endsWith(".wav")) {
            // The output options leave out the section wrapper and the key, so the trimmed output
            // is the comment alone.
            const auto probe = ZarvoTest::run("ffprobe", {"-v", "error", "-show_entries", "format_tags=comment", "-of",
                                                          "default=nw=1:nk=1", path});
            EXPECT_EQ(probe.out.trimmed(), "details comment");
            const auto info = ZarvoTest::run("sndfile-info", {path});
            EXPECT_TRUE(info.out.contains("details comment")) << info.out.toStdString();
        }
        // Undo puts every value back.
        while (ws->runController().undoManager().canUndo())
            ASSERT_TRUE(ws->runController().undo());
        // The panel is refreshed explicitly, so the comparison does not depend on a refresh that
        // still waits for the event loop.
        details->refresh();
        for (qsizetype i = 0; i < qsizetype(typed.size()); ++i)
            EXPECT_EQ(value(typed[size_t(i)].first), valuesBefore[i]) << typed[size_t(i)].first.toStdString();
        // Undo writes to the file again, so the samples are checked a second time.
        EXPECT_EQ(ZarvoTest::python(audioHash, {path}).out, before.out);
    }
}

TEST_F(DetailsTest, AFullDiskShowsTheErrorAndKeepsTheOldValue)
{
    ZARVO_REQUIRE_TOOL("sox", "sndfile-metadata-set");
    const auto a = addSox("a.wav", 44100, 2, "old");
    select({a});
    ASSERT_EQ(value("Comments"), "old");
    std::vector<VLError> failures;
    QObject::connect(details.get(), &ZVDetails::editFailed, [&](const VLError &e) { failures.push_back(e); });
    // Every stage that asks the hook gets "no space left", which imitates a full disk without
    // filling one.
    VLFileTesting::setStageHook([](const char *, const QString &) { return ENOSPC; });
    // The call still answers true, as the text was valid and was sent; the failure arrives through
    // editFailed.
    ASSERT_TRUE(details->setSheetValue("Comments", "new"));
    VLFileTesting::setStageHook({});
    // This has to be fatal, since front() on an empty vector is undefined.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_FALSE(failures.front().isNull());
    EXPECT_TRUE(failures.front().failureReason().contains("a.wav")) << failures.front().failureReason().toStdString();
    EXPECT_EQ(value("Comments"), "old");
    // Read from the disk again: the failed write must have left the old file whole, not just the
    // old text on the panel.
    auto fresh = ZVFileEntry::createWithPath(a->path());
    fresh->refreshNow();
    EXPECT_EQ(fresh->info().value("comments").toString(), "old");
    // An edit that failed must not leave an action behind, or undo would offer to take back a
    // change that was never made.
    EXPECT_FALSE(ws->runController().undoManager().canUndo());
}

// ----------------------------------------------------------------------------- units

TEST_F(DetailsTest, TimeAndRangeUnits)
{
    VLDefaults store(QDir(dir).filePath("units.plist"));
    // The store is still empty, so this gives the registered units, 2 for times and 10 for ranges.
    ZVWorkspaceUnits::restore(*ws, &store);
    // A formatter of another type gives a null pointer here, which the assertion below catches
    // before it is used.
    const auto *time = dynamic_cast<VLTimeFormatter *>(ws->formatter("timeFormatter"));
    const auto *range = dynamic_cast<VLRangeFormatter *>(ws->formatter("rangeFormatter"));
    ASSERT_TRUE(time && range);
    EXPECT_EQ(time->timeFormat(), 2);
    EXPECT_EQ(range->rangeFormat(), 10);

    const auto a = addSox("a.wav", 44100);
    select({a});
    const auto reloaded = counter(&ws->tree(), &ZVEntryTree::entriesReloaded);
    ASSERT_TRUE(ZVWorkspaceUnits::changeTimeUnits(*ws, 10, &store));
    EXPECT_EQ(store.integerForKey("Time Format"), 10);
    EXPECT_EQ(*reloaded, 1);
    // The length in the selected file's samples.
    EXPECT_EQ(value("Length"), "4,410");
    VLValidation state;
    ASSERT_TRUE(ZVWorkspaceUnits::validate(*ws, "changeTimeUnits:", 10, &state));
    EXPECT_TRUE(state.enabled && state.checked);
    ASSERT_TRUE(ZVWorkspaceUnits::validate(*ws, "changeTimeUnits:", 2, &state));
    EXPECT_FALSE(state.checked);
    // False means that the command is not one of the unit commands, so its menu item is left for
    // others to validate.
    EXPECT_FALSE(ZVWorkspaceUnits::validate(*ws, "viewOptions:", 2, &state));

    // The formats run from 0 to 13, so 14 and -1 lie just outside. A refused change leaves both
    // the formatter and the store as they were.
    EXPECT_FALSE(ZVWorkspaceUnits::changeTimeUnits(*ws, 14, &store));
    EXPECT_FALSE(ZVWorkspaceUnits::changeRangeUnits(*ws, -1, &store));
    EXPECT_EQ(time->timeFormat(), 10);
    EXPECT_EQ(store.integerForKey("Time Format"), 10);
    ASSERT_TRUE(ZVWorkspaceUnits::changeRangeUnits(*ws, 13, &store));
    EXPECT_EQ(range->rangeFormat(), 13);
    EXPECT_EQ(store.integerForKey("Range Format"), 13);

    // With no file selected samples cannot be counted: seconds as format 13 shows them.
    select({});
    // A rate of 0 means that no single file is there to count samples by.
    EXPECT_EQ(time->sampleRate(), 0.0);

    // Stored values the table does not have leave the registered units.
    store.setObject("maybe", "Time Format");
    store.setObject(qint64(99), "Range Format");
    ZVWorkspaceUnits::restore(*ws, &store);
    EXPECT_EQ(time->timeFormat(), 2);
    EXPECT_EQ(range->rangeFormat(), 10);

    // The menu lists each table row once per submenu, tagged by its number.
    const auto items = ZVWorkspaceUnits::menuItems();
    // The time submenu comes first and the range submenu second, so the first and last items show
    // the order of the two as well as the first and last tags, 0 and 13.
    ASSERT_EQ(items.size(), 2 * VLTimeFormatter::formats().size());
    EXPECT_EQ(items.front().command, "changeTimeUnits:");
    EXPECT_EQ(items.front().tag, 0);
    EXPECT_EQ(items.back().command, "changeRangeUnits:");
    EXPECT_EQ(items.back().tag, 13);
}

TEST_F(DetailsTest, TimeFormatterFollowsTheSelectedFile)
{
    const auto a = addSox("a.wav", 48000);
    const auto b = addSox("b.wav", 22050);
    const auto *time = dynamic_cast<VLTimeFormatter *>(ws->formatter("timeFormatter"));
    ASSERT_TRUE(time);
    select({a});
    EXPECT_EQ(time->sampleRate(), 48000.0);
    select({b});
    EXPECT_EQ(time->sampleRate(), 22050.0);
    // Two files with different rates have no common one, so the formatter goes back to 0 and does
    // not keep the 22050 of the file selected before.
    select({a, b});
    EXPECT_EQ(time->sampleRate(), 0.0);
}

} // namespace
