// The file list's commands without a window: a fake view stands for the widgets.
#include "EntryFixtures.h"

#include "ZVEntryFiles.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVSmartGroupEntry.h"
#include "ZVUndoManager.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWorkspaceMenu.h"
#include "ZVWorkspaceView.h"

#include "VLDefaults.h"
#include "VLError.h"
#include "VLPrompt.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <set>

using namespace EntryFixtures;
namespace Files = ZVWorkspaceFiles;

namespace {

// What a signal carried, call by call (QtTest is not in the core-only builds).
class Spy {
public:
    // The signal's parameter types are deduced from the member pointer, so one constructor serves
    // signals of different signatures. Each argument is decayed before it is wrapped, which turns
    // a const reference into a plain value, so the recorded copy stays valid after the emission.
    // The argument types have to be ones QVariant can hold.
    template <class Sender, class... Args>
    Spy(Sender *sender, void (Sender::*signal)(Args...))
    {
        // With m_context as the receiver the connection ends when the Spy is destroyed, so a
        // sender that outlives the test, such as the workspace, cannot call into a dead object.
        // The lambda holds this, so a Spy must stay where it was constructed.
        QObject::connect(sender, signal, &m_context, [this](Args... args) {
            m_calls.push_back(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...});
        });
    }
    int size() const { return int(m_calls.size()); }
    // Both accessors are unchecked: i must be below size(), and last() needs at least one recorded
    // call. Assert the size first where the count is in doubt.
    const QVariantList &operator[](int i) const { return m_calls[size_t(i)]; }
    const QVariantList &last() const { return m_calls.back(); }

private:
    QObject m_context;
    // One list per emission, oldest first, with the arguments in signal order: calls[1].at(0) is
    // the first argument of the second emission.
    std::vector<QVariantList> m_calls;
};

// Gives each test the workspace with a fake view attached, an empty selection and helpers that
// build entries. The workspace is not owned here, so whatever a test leaves in it has to be undone
// in TearDown or by the test itself.
class ZVFileListTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so what it provides is in place for
        // as long as the workspace is used here.
        WorkspaceTest::SetUp();
        ws = ZVWorkspace::workspace();
        view = std::make_unique<FakeView>(ws);
        ws->setView(view.get());
        ws->tree().selection().setEntries({});
    }
    void TearDown() override
    {
        // The loader has to be idle before the rows go, or a read still under way could finish
        // against a tree that is being emptied. The view is detached here too, because the
        // workspace was given a bare pointer and the fixture destroys the view soon after.
        ws->tree().loader().waitUntilIdle(20000);
        ws->tree().selection().setEntries({});
        ws->setView(nullptr);
        ws->tree().rootGroup()->removeAllEntries();
        WorkspaceTest::TearDown();
    }
    std::shared_ptr<ZVGroupEntry> root() const { return ws->tree().rootGroup(); }
    // A file entry for a silent WAVE written here (no process).
    std::shared_ptr<ZVEntry> file(const QString &name)
    {
        const QString p = QDir(dir).filePath(name);
        QFile f(p);
        // EXPECT rather than ASSERT: the fatal macros return without a value, which does not
        // compile in a function that returns an entry.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wavBytes(1, 8000, 80));
        f.close();
        auto e = ZVFileEntry::createUnloaded(p);
        // The read runs right here and its result is applied before the entry is handed out, so a
        // test can use the entry at once without waiting for the loader.
        e->applyRead(ZVFileEntry::readFile(p, std::nullopt));
        return e;
    }
    // The children are added in the given order while the group still stands alone. It becomes
    // part of the tree only when the test inserts it somewhere.
    std::shared_ptr<ZVGroupEntry> group(const QString &name, const ZVEntryArray &children = {})
    {
        auto g = ZVGroupEntry::create();
        g->setName(name);
        for (const auto &c : children)
            g->addEntry(c);
        return g;
    }
    static QStringList names(const std::shared_ptr<ZVEntry> &container)
    {
        // Direct children only, in row order; nested entries are not visited.
        QStringList out;
        for (const auto &e : container->entries())
            out << e->name();
        return out;
    }
    ZVWorkspace *ws = nullptr;
    // Owned by the fixture and only lent to the workspace, so it has to outlive the time between
    // the two setView calls.
    std::unique_ptr<FakeView> view;
};

} // namespace

// Where new entries go, per kind of selection.
TEST_F(ZVFileListTest, TheInsertionRuleFollowsTheSelection)
{
    const auto a = file("a.wav"), b = file("b.wav");
    const auto g = group("G", {file("c.wav")});
    QDir().mkpath(QDir(dir).filePath("Mirror"));
    // The file is copied before the folder entry is created, so that the entry has a child to
    // select. The table below calls entryAtIndex(0) on it, hence the fatal check on the count.
    QFile::copy(a->path(), QDir(dir).filePath("Mirror/m.wav"));
    const auto folder = ZVFolderEntry::createWithPath(QDir(dir).filePath("Mirror"));
    // This fixes the indexes the table relies on: a 0, g 1, b 2, folder 3. With nothing selected,
    // new entries go to the end, 4. With b selected they go just after it, 2 + 1 = 3. For the file
    // at index 0 of g the answer is g and 0 + 1 = 1.
    root()->insertEntries({a, g, b, folder}, 0);
    ASSERT_EQ(folder->entryCount(), 1u);

    // The three answers are independent. For a folder, parentForEntryAdd and indexForEntryAdd
    // still name a place although canAddEntries says no, so a caller must ask canAddEntries first.
    // Two selected rows give the root together with kNoIndex, which is not a usable position.
    const struct {
        const char *name;
        ZVEntryArray selected;
        bool can;
        std::shared_ptr<ZVEntry> parent;
        size_t index;
    } rows[] = {
        {"nothing", {}, true, root(), 4},
        {"a group", {g}, true, g, 0},
        {"a file", {b}, true, root(), 3},
        {"a file in a group", {g->entryAtIndex(0)}, true, g, 1},
        {"two rows", {a, b}, false, root(), Files::kNoIndex},
        {"a folder", {folder}, false, folder, 0},
        {"a file in a folder", {folder->entryAtIndex(0)}, false, folder, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ws->tree().selection().setEntries(row.selected);
        EXPECT_EQ(Files::canAddEntries(ws), row.can);
        EXPECT_EQ(Files::parentForEntryAdd(ws), row.parent);
        EXPECT_EQ(Files::indexForEntryAdd(ws), row.index);
    }

    // New Group at each place; with two rows selected nothing happens.
    ws->tree().selection().setEntries({a, b});
    EXPECT_EQ(Files::newGroup(ws), nullptr);
    ws->tree().selection().setEntries({g});
    // With g selected the rule gives parent g and index 0, so the new group lands ahead of c.wav.
    // The receiving group is expanded so that the new row can be seen, and that row becomes both
    // the one being edited and the whole selection.
    const auto made = Files::newGroup(ws);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(g->entryAtIndex(0), made);
    EXPECT_TRUE(view->isEntryExpanded(*g));
    EXPECT_EQ(view->edited, made);
    EXPECT_EQ(ws->tree().selection().entries(), ZVEntryArray{made});
}

// The line under the list counts visible rows only.
TEST_F(ZVFileListTest, TheInfoLineCountsVisibleRowsAndTheSelection)
{
    // Connected before the first change. infoText computes the line on request while the signal
    // pushes it, and the test wants both to give the same text.
    Spy texts(ws, &ZVWorkspace::filesInfoTextChanged);
    root()->addEntry(file("one.wav"));
    EXPECT_EQ(Files::infoText(ws), "1 item");
    const auto g = group("G", {file("x.wav"), file("y.wav"), file("z.wav")});
    root()->addEntry(g);
    EXPECT_EQ(Files::infoText(ws), "2 items");
    // Collapsed, G counts as one row: one.wav and G make 2. Expanded, its three children join
    // them: 2 + 3 = 5. The selection below is then measured against these 5 visible rows.
    view->expandEntry(g);
    EXPECT_EQ(Files::infoText(ws), "5 items");
    view->selectEntries({g->entryAtIndex(0), g->entryAtIndex(2)});
    EXPECT_EQ(Files::infoText(ws), "2 of 5 selected");
    EXPECT_EQ(texts.last().at(0).toString(), "2 of 5 selected");
    // Clearing the fake's set collapses G again, so the count falls back to 2, and with an empty
    // selection the line returns to its plain form.
    view->expanded.clear();
    view->selectEntries({});
    EXPECT_EQ(Files::infoText(ws), "2 items");
}

// Rows moved by a drag land where they were dropped, counted as the list showed them.
TEST_F(ZVFileListTest, DraggedRowsMoveAndRefusedDropsChangeNothing)
{
    const auto g = group("G");
    for (const char *n : {"f0", "f1", "f2", "f3", "f4"}) {
        auto e = group(QString::fromLatin1(n));
        g->addEntry(e);
    }
    root()->addEntry(g);
    view->expandEntry(g);
    // The index is a gap in the list as it was before the dragged rows left it. For rows 0 and 1
    // dropped at 3, both lie above the gap, so they go in at 3 - 2 = 1 of the remaining f2 f3 f4,
    // giving f2 f0 f1 f3 f4. An index of -1 means on the group's own row and appends.
    const struct {
        const char *name;
        std::vector<int> rows;
        long long index;
        QStringList expected;
    } drags[] = {
        {"two rows down past themselves", {0, 1}, 3, {"f2", "f0", "f1", "f3", "f4"}},
        {"two rows onto their own place", {1, 2}, 3, {"f0", "f1", "f2", "f3", "f4"}},
        {"onto the group's row: at its end", {0}, -1, {"f1", "f2", "f3", "f4", "f0"}},
        {"to the top", {4}, 0, {"f4", "f0", "f1", "f2", "f3"}},
    };
    for (const auto &d : drags) {
        SCOPED_TRACE(d.name);
        // The previous drop reordered the group, so each case starts again from fresh entries in
        // the order f0 to f4.
        g->removeAllEntries();
        for (const char *n : {"f0", "f1", "f2", "f3", "f4"})
            g->addEntry(group(QString::fromLatin1(n)));
        // The entries are collected before the drop, because row numbers stop matching afterwards.
        // The same objects are expected in the selection later, which shows that the rows were
        // moved and not copied.
        ZVEntryArray dragged;
        for (int r : d.rows)
            dragged.push_back(g->entryAtIndex(size_t(r)));
        ASSERT_TRUE(Files::beginDrag(ws, dragged));
        EXPECT_TRUE(Files::acceptRowsDrop(ws, g, d.index));
        EXPECT_EQ(names(g), d.expected);
        EXPECT_EQ(ws->tree().selection().entries(), dragged);
        // An accepted drop ends the drag by itself; endDrag is needed only when a drag finishes
        // without one.
        EXPECT_TRUE(Files::draggedEntries(ws).empty());
    }

    // Refusals.
    const auto inner = group("inner");
    const auto outer = group("outer", {inner});
    const auto loose = file("loose.wav");
    root()->insertEntries({outer, loose}, 0);
    QDir().mkpath(QDir(dir).filePath("M"));
    const auto folder = ZVFolderEntry::createWithPath(QDir(dir).filePath("M"));
    root()->addEntry(folder);
    const auto leaf = g->entryAtIndex(0)->entryCount() == 0 ? file("leaf.wav") : nullptr;
    g->addEntry(leaf);

    // This has to run before the next beginDrag. The last accepted drop left no dragged entries,
    // and a Rows drop is judged by those.
    EXPECT_FALSE(Files::validateDrop(ws, Files::DropKind::Rows, g, 0)) << "no drag under way";
    ASSERT_TRUE(Files::beginDrag(ws, {outer}));
    EXPECT_FALSE(Files::validateDrop(ws, Files::DropKind::Rows, outer, 0)) << "onto itself";
    // inner is a child of outer. Taking this drop would make outer its own descendant and cut both
    // off from the root.
    EXPECT_FALSE(Files::validateDrop(ws, Files::DropKind::Rows, inner, -1)) << "into a group inside it";
    EXPECT_FALSE(Files::validateDrop(ws, Files::DropKind::Rows, folder, 0)) << "into a folder";
    EXPECT_FALSE(Files::validateDrop(ws, Files::DropKind::Rows, leaf, -1)) << "onto a file row";
    EXPECT_TRUE(Files::validateDrop(ws, Files::DropKind::Rows, g, 2));
    // The same target, g at 2, was valid one line earlier. Only the end of the drag makes the drop
    // fail, so acceptRowsDrop checks for itself and does not rely on an earlier validateDrop.
    Files::endDrag(ws);
    EXPECT_FALSE(Files::acceptRowsDrop(ws, g, 2)) << "the drag ended";
    // The parent of inner is outer and that of loose is the root. One drag takes its rows from a
    // single parent.
    EXPECT_FALSE(Files::beginDrag(ws, {inner, loose})) << "two parents";
    const auto mirrored = QDir(dir).filePath("M/m.wav");
    QFile::copy(loose->path(), mirrored);
    // The copy reached the disk after the folder entry was created, so the entry is refreshed
    // before its child is asked for.
    folder->refreshNow();
    ASSERT_EQ(folder->entryCount(), 1u);
    EXPECT_FALSE(Files::beginDrag(ws, {folder->entryAtIndex(0)})) << "out of a folder";
    // A Files drop needs no row drag: none is under way here, and the second call still succeeds.
    // A folder is refused as the target, while a null parent with -1 is accepted.
    EXPECT_FALSE(Files::validateDrop(ws, Files::DropKind::Files, folder, -1));
    EXPECT_TRUE(Files::validateDrop(ws, Files::DropKind::Files, nullptr, -1));

    // Only local files are taken from a drop.
    bool allLocal = true;
    // The flag starts as true, so finding it false shows that the call wrote it. The second call
    // then has to turn it back to true. The remote URL is left out of the result without spoiling
    // the local one.
    EXPECT_EQ(Files::localPathsFromUrls({QUrl::fromLocalFile(mirrored), QUrl("https://example.com/a.wav")}, &allLocal),
              QStringList{mirrored});
    EXPECT_FALSE(allLocal);
    Files::localPathsFromUrls({QUrl::fromLocalFile(mirrored)}, &allLocal);
    EXPECT_TRUE(allLocal);
}

// Remove leaves busy entries and what immutable containers hold; Delete asks, deletes
// each file once, and keeps what could not be deleted.
TEST_F(ZVFileListTest, RemoveAndDeleteKeepWhatTheyMust)
{
    const auto busy = ProbeEntry::make();
    busy->statusValue = 2.5f;
    const auto processing = ProbeEntry::make();
    processing->statusValue = 4.25f;
    const auto idle = ProbeEntry::make();
    root()->insertEntries({busy, idle, processing}, 0);
    // All three are selected, but only idle goes. The selection ends up empty even though busy and
    // processing keep their rows.
    ws->tree().selection().setEntries({busy, idle, processing});
    Files::remove(ws);
    EXPECT_EQ(root()->entries(), (ZVEntryArray{busy, processing}));
    EXPECT_TRUE(ws->tree().selection().entries().empty());
    root()->removeAllEntries();

    const auto shared = file("shared.wav");
    // Two entries now stand for one path, each in its own group. Only shared gets selected below,
    // so the emptying of g2 shows that deleting the file also removes the other row for it.
    const auto twin = ZVFileEntry::createUnloaded(shared->path());
    twin->cancelRead();
    const auto g1 = group("one", {shared}), g2 = group("two", {twin});
    root()->insertEntries({g1, g2}, 0);

    // The script lists the button index to answer with, one per prompt in order. Here 1 is No and
    // 0 goes ahead with the deletion. A new presenter for each step also starts the list of shown
    // prompts afresh.
    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1});
    VLPrompts::setPresenter(presenter);
    ws->tree().selection().setEntries({shared});
    EXPECT_FALSE(Files::deleteSelected(ws)) << "No";
    EXPECT_TRUE(QFileInfo::exists(shared->path()));

    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0});
    VLPrompts::setPresenter(presenter);
    ws->tree().selection().setEntries({shared});
    EXPECT_TRUE(Files::deleteSelected(ws));
    EXPECT_FALSE(QFileInfo::exists(shared->path()));
    EXPECT_EQ(g1->entryCount(), 0u);
    EXPECT_EQ(g2->entryCount(), 0u);
    // One prompt means the confirmation alone, with no failure alert. It speaks of 1 file although
    // two rows stood for it.
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_TRUE(presenter->shown()[0].informativeText.contains("1 file"));

    // A folder: the wording says everything in it goes. Entries whose files stay keep
    // their rows, with one alert for the command.
    struct Stubborn : ProbeEntry {
        using ProbeEntry::ProbeEntry;
        // Reports its failure the way a real entry would and leaves the file in place. Two of
        // these in one command would raise two alerts if each report were shown separately; the
        // test expects them to be joined.
        bool deleteFiles() override
        {
            ZVEntryFiles::alertFailure(QStringLiteral("Delete Failed Alert"), QStringLiteral("Delete Failed"), path());
            return false;
        }
    };
    const auto stuck1 = std::make_shared<Stubborn>(QDir(dir).filePath("stuck1"));
    const auto stuck2 = std::make_shared<Stubborn>(QDir(dir).filePath("stuck2"));
    ZarvoTest::writeFile(stuck1->path(), "x");
    ZarvoTest::writeFile(stuck2->path(), "x");
    const QString gone = QDir(dir).filePath("Gone");
    QDir().mkpath(gone);
    const auto goneFolder = ZVFolderEntry::createWithPath(gone);
    root()->insertEntries({stuck1, goneFolder, stuck2}, 0);
    // Two answers for two prompts: the confirmation and then the single failure alert, which has
    // to name both stuck1 and stuck2.
    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0, 0});
    VLPrompts::setPresenter(presenter);
    ws->tree().selection().setEntries({stuck1, goneFolder, stuck2});
    // The result is true although two of the three entries could not be deleted. It tells that the
    // command went ahead, not that everything is gone.
    EXPECT_TRUE(Files::deleteSelected(ws));
    const auto shown = presenter->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].informativeText.contains("1 folder"));
    EXPECT_TRUE(shown[0].informativeText.contains("also files the list does not show"));
    EXPECT_TRUE(shown[1].informativeText.contains("stuck1"));
    EXPECT_TRUE(shown[1].informativeText.contains("stuck2"));
    // g1 and g2 are still in the root from the step above. The new entries were inserted at 0, so
    // the survivors stand before them in their old order.
    EXPECT_EQ(root()->entries(), (ZVEntryArray{stuck1, stuck2, g1, g2}));
    EXPECT_FALSE(QFileInfo::exists(gone));
}

// Convert to Group changes folders only; Copy To into a new group selects it.
TEST_F(ZVFileListTest, ConvertToGroupAndCopyToANewGroup)
{
    const QString kit = QDir(dir).filePath("Kit");
    QDir().mkpath(kit);
    const auto a = file("a.wav");
    QFile::copy(a->path(), kit + "/k.wav");
    const auto folder = ZVFolderEntry::createWithPath(kit);
    root()->insertEntries({a, folder}, 0);
    ws->tree().selection().setEntries({a, folder});
    Files::convertToGroup(ws);
    EXPECT_EQ(root()->entryAtIndex(0), a) << "a file stays a file";
    // The group takes the folder's place at index 1 and its name. The folder's child has to point
    // to the new group as its parent, and the file on disk is left alone: only the list changes.
    const auto made = std::dynamic_pointer_cast<ZVGroupEntry>(root()->entryAtIndex(1));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name(), "Kit");
    ASSERT_EQ(made->entryCount(), 1u);
    EXPECT_EQ(made->entryAtIndex(0)->parent(), made.get());
    EXPECT_TRUE(QFileInfo::exists(kit + "/k.wav"));

    const QString dest = QDir(dir).filePath("Dest");
    QDir().mkpath(dest);
    ws->tree().selection().setEntries({a});
    // The last argument asks for a new group to hold the copies. That group goes to the end of the
    // root, is expanded and becomes the selection, while a itself stays in the list.
    const auto copied = Files::copyToFolder(ws, dest, true);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->name(), "Copied items");
    EXPECT_EQ(root()->entries().back(), copied);
    EXPECT_EQ(ws->tree().selection().entries(), ZVEntryArray{copied});
    EXPECT_TRUE(view->isEntryExpanded(*copied));
    ASSERT_EQ(copied->entryCount(), 1u);
    QFile original(a->path()), copy(dest + "/a.wav");
    // Both opens are required. Reading from files that failed to open gives two empty arrays,
    // which would compare as equal.
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), copy.readAll());
}

// Refresh Smart Group needs every selected row to be a smart group, and searches each
// of them again.
TEST_F(ZVFileListTest, RefreshSmartGroupSearchesEverySelectedSmartGroup)
{
    ZVWorkspaceMenu menu(ws);
    std::vector<std::shared_ptr<ZVSmartGroupEntry>> smart;
    for (int i = 0; i < 2; ++i) {
        auto g = ZVSmartGroupEntry::create();
        g->setPath(dir);
        // With live updates off, no search is running before the command, which the assertion
        // further down confirms. A search seen after perform was therefore started by it.
        g->setLiveUpdates(false);
        smart.push_back(g);
    }
    const auto a = file("a.wav");
    root()->insertEntries({smart[0], smart[1], a}, 0);
    ws->tree().selection().setEntries({smart[0], a});
    EXPECT_FALSE(menu.validate(u"refreshSmartGroup:").enabled) << "a file among them";
    ws->tree().selection().setEntries({smart[0], smart[1]});
    ASSERT_TRUE(menu.validate(u"refreshSmartGroup:").enabled);
    ASSERT_FALSE(smart[0]->isSearching() || smart[1]->isSearching());
    EXPECT_TRUE(menu.perform(u"refreshSmartGroup:"));
    EXPECT_TRUE(smart[0]->isSearching());
    EXPECT_TRUE(smart[1]->isSearching());
    // No event loop runs inside a test body, so events are processed by hand until both searches
    // are done. The deadline, 60000 ms, keeps a stuck search from hanging the run.
    QDeadlineTimer deadline(60000);
    while ((smart[0]->isSearching() || smart[1]->isSearching()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

// Which commands the menus offer, per kind of selection, and their titles.
TEST_F(ZVFileListTest, MenuValidationFollowsTheSelection)
{
    ZVWorkspaceMenu menu(ws);
    const auto a = file("a.wav");
    // The status is set after file() has applied its read, which would otherwise overwrite it. The
    // cast is valid because file() makes a ZVFileEntry, though it returns the base type.
    std::static_pointer_cast<ZVFileEntry>(a)->setStatus(ZVEntryStatus::kNeedsAnalysis);
    const auto bad = file("bad.wav");
    std::static_pointer_cast<ZVFileEntry>(bad)->setStatus(ZVEntryStatus::kBadFile);
    const auto server = ZVServerEntry::create();
    const auto served = ProbeEntry::make();
    server->insertEntries({}, 0);
    const auto g = group("Drums", {bad});
    root()->insertEntries({a, g, server}, 0);
    // A server's children come from elsewhere: put one there as a folder would.
    struct Filler : ZVEntry {
        static void put(ZVEntry &container, const std::shared_ptr<ZVEntry> &child)
        {
            static_cast<Filler &>(container).appendChild(child);
        }
    };
    Filler::put(*server, served);

    // Used in both directions: all of these are disabled with nothing selected and enabled for a
    // single file.
    const QStringList fileCommands = {"showInFinder:", "openInFinder:", "moveTo:", "moveToTrash:", "copyTo:",
                                      "remove:", "delete:", "openTidewell:", "openBrindle:", "openOtherEditor:"};
    // Each row names only the commands it checks; anything left out is untested for that
    // selection. A new command has to be added to the rows where its state matters. The server's
    // child shows that commands on files and on rows differ: it can go to the trash, but it cannot
    // be removed from its container.
    const struct {
        const char *name;
        ZVEntryArray selection;
        QStringList enabled;
        QStringList disabled;
    } rows[] = {
        {"nothing", {}, {"newGroup:", "newSmartGroup:", "addToList:", "removeAll:"},
         fileCommands + QStringList{"analyze:", "repair:", "editSmartGroup:", "refreshSmartGroup:"}},
        {"a file needing analysis", {a}, fileCommands + QStringList{"analyze:", "newGroup:"}, {"repair:", "convertToGroup:"}},
        {"a bad file in a group", {bad}, {"repair:", "remove:"}, {"analyze:"}},
        {"a server", {server}, {"remove:", "openTidewell:"}, {"showInFinder:", "openInFinder:", "moveTo:", "moveToTrash:", "copyTo:", "delete:", "newGroup:"}},
        {"a server's child", {served}, {"showInFinder:", "moveToTrash:"}, {"delete:", "remove:", "newGroup:"}},
        {"two rows", {a, g}, {"remove:"}, {"newGroup:", "newSmartGroup:", "addToList:", "editSmartGroup:"}},
        {"one file: Play and the modes; no preview selection, no workflow", {a}, {"play:", "toggleAutoplay:", "toggleRepeat:"},
         {"crop:", "snip:", "runWorkflow:", "saveWorkflow:"}},
        {"two rows cannot play", {a, g}, {}, {"play:"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ws->tree().selection().setEntries(row.selection);
        // These checks are not fatal, so one run reports every command with the wrong state, each
        // with its name.
        for (const QString &s : row.enabled)
            EXPECT_TRUE(menu.validate(s).enabled) << s.toStdString();
        for (const QString &s : row.disabled)
            EXPECT_FALSE(menu.validate(s).enabled) << s.toStdString();
    }

    // Titles: the receiving group, the other editor, the panes; a bare name answers too.
    ws->tree().selection().setEntries({g});
    // The title names the group that would receive the entries, following the same selection as
    // the insertion rule. With nothing selected that is the root, and the title says List.
    EXPECT_EQ(menu.validate(u"addToList:").title, "Add to Drums...");
    EXPECT_EQ(menu.validate(u"addToList").title, "Add to Drums...");
    ws->tree().selection().setEntries({});
    EXPECT_EQ(menu.validate(u"addToList:").title, "Add to List...");
    // User defaults are shared state, so a value left there would change the first title checked.
    // The key is removed again below for the same reason.
    VLDefaults::standardUserDefaults().removeObjectForKey("Other Editor Name");
    ws->tree().selection().setEntries({a});
    EXPECT_EQ(menu.validate(u"openOtherEditor:").title, "Open in...");
    VLDefaults::standardUserDefaults().setObject(QStringLiteral("Audacity"), "Other Editor Name");
    EXPECT_EQ(menu.validate(u"openOtherEditor:").title, "Open in Audacity...");
    VLDefaults::standardUserDefaults().removeObjectForKey("Other Editor Name");
    // The title tells what the command would do next, so performing it once turns Hide into Show.
    EXPECT_EQ(menu.validate(u"toggleDetails:").title, "Hide Details");
    EXPECT_TRUE(menu.perform(u"toggleDetails:"));
    EXPECT_EQ(menu.validate(u"toggleDetails:").title, "Show Details");
    // An unknown command validates as enabled but perform returns false. An enabled answer is
    // therefore no proof that a command exists.
    EXPECT_TRUE(menu.validate(u"noSuchCommand:").enabled);
    EXPECT_FALSE(menu.perform(u"noSuchCommand:"));

    // Undo and Redo carry the step's name; a run disables them, Stop and Cancel need one.
    QObject target;
    ZVUndoManager &undo = ws->runController().undoManager();
    undo.removeAllActions();
    EXPECT_FALSE(menu.validate(u"undo:").enabled);
    EXPECT_EQ(menu.validate(u"undo:").title, "Undo");
    undo.beginUndoGrouping();
    // The selector is never called, because the test only looks at titles and states and does not
    // undo. The step refers to a local target, so it is cleared before the test returns.
    undo.registerUndo(&target, QStringLiteral("noSuchSelector:"), {});
    undo.setActionName(QStringLiteral("Normalize"));
    undo.endUndoGrouping();
    EXPECT_TRUE(menu.validate(u"undo:").enabled);
    EXPECT_EQ(menu.validate(u"undo:").title, "Undo Normalize");
    EXPECT_TRUE(menu.validate(u"flushUndo:").enabled);
    EXPECT_FALSE(menu.validate(u"stopWorkflow:").enabled);
    // Nothing is executed; the run is only registered. The Normalize step is still on the stack,
    // so it is the run alone that disables undo. The tag has to go back to endRun, or the run
    // would count as active after this test.
    const ZVRunTag tag = ws->runController().runs().beginRun();
    EXPECT_FALSE(menu.validate(u"undo:").enabled);
    EXPECT_FALSE(menu.validate(u"flushUndo:").enabled);
    EXPECT_TRUE(menu.validate(u"stopWorkflow:").enabled);
    EXPECT_TRUE(menu.validate(u"cancelWorkflow:").enabled);
    ws->runController().runs().endRun(tag);
    undo.removeAllActions();
}

// Renaming: a file by the rename action, that row only; refused names alert; a folder
// moves; a group takes any text.
TEST_F(ZVFileListTest, RenamesRefuseBadNamesAndRenameOnlyTheEditedRow)
{
    const auto a = file("a.wav"), b = file("b.wav");
    root()->insertEntries({a, b}, 0);
    // Both rows are selected on purpose: a rename that worked on the selection would also change
    // b.wav.
    ws->tree().selection().setEntries({a, b});
    EXPECT_EQ(Files::renameEntry(ws, a, "a.wav"), Files::RenameResult::Unchanged);
    for (const QString &refused : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("x") + QChar(u'\0')})
        EXPECT_EQ(Files::renameEntry(ws, a, refused), Files::RenameResult::Refused);
    // Four alerts for the four refused names: empty, a single dot, two dots, and one with a NUL
    // character. The unchanged name before them raised none.
    EXPECT_EQ(presenter->shown().size(), 4u);
    QString runError;
    QObject context;
    // Connected before the rename so that an error from its run is caught. context is declared
    // after runError and so is destroyed first, which ends the connection while the string still
    // exists.
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &context,
                     [&runError](ZVRunTag, const VLError &e, bool) {
                         if (!e.isNull())
                             runError = e.description();
                     });
    EXPECT_EQ(Files::renameEntry(ws, a, "kick.wav"), Files::RenameResult::Renamed);
    EXPECT_TRUE(runError.isEmpty()) << runError.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(dir).filePath("kick.wav")));
    EXPECT_TRUE(QFileInfo::exists(QDir(dir).filePath("b.wav"))) << "the other selected row keeps its name";
    EXPECT_EQ(a->path(), QDir(dir).filePath("kick.wav"));
    // The slash is replaced, not refused: sub/snare.wav becomes sub-snare.wav in the same
    // directory. A folder gets stricter treatment below, where x/y is refused.
    EXPECT_EQ(Files::renameEntry(ws, b, "sub/snare.wav"), Files::RenameResult::Renamed);
    EXPECT_TRUE(QFileInfo::exists(QDir(dir).filePath("sub-snare.wav"))) << "no rename leaves its folder";

    const QString one = QDir(dir).filePath("One"), two = QDir(dir).filePath("Two");
    QDir().mkpath(one);
    QDir().mkpath(two);
    QFile::copy(a->path(), one + "/k.wav");
    const auto folder = ZVFolderEntry::createWithPath(one);
    root()->addEntry(folder);
    // A new presenter counts from zero, so the 2 at the end stands for the refused x/y and the
    // failed rename to Two, which already exists. The successful rename adds none.
    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
    VLPrompts::setPresenter(presenter);
    EXPECT_EQ(Files::renameEntry(ws, folder, "x/y"), Files::RenameResult::Refused);
    EXPECT_EQ(Files::renameEntry(ws, folder, "Two"), Files::RenameResult::Failed);
    EXPECT_EQ(folder->path(), one);
    EXPECT_EQ(Files::renameEntry(ws, folder, "Three"), Files::RenameResult::Renamed);
    EXPECT_EQ(folder->path(), QDir(dir).filePath("Three"));
    // The paths of the children have to follow the folder, or they would point into a directory
    // that no longer exists.
    EXPECT_EQ(folder->entryAtIndex(0)->path(), QDir(dir).filePath("Three/k.wav"));
    EXPECT_EQ(presenter->shown().size(), 2u);

    const auto g = group("G");
    root()->addEntry(g);
    // A group has no file behind it, so even the empty text that was refused for a file is a valid
    // name.
    EXPECT_EQ(Files::renameEntry(ws, g, ""), Files::RenameResult::Renamed);
    EXPECT_EQ(g->name(), "");

    // A double click on a missing file does nothing; action 4 opens only the clicked row.
    VLDefaults::standardUserDefaults().setObject(0, "Double Click Action");
    EXPECT_TRUE(Files::doubleClick(ws, g));
    const auto missing = ZVFileEntry::createUnloaded(QDir(dir).filePath("missing.wav"));
    // Reading a path with no file gives an entry with status -1, and the double click is refused
    // because of that, while the group just above accepts it.
    missing->applyRead(ZVFileEntry::readFile(missing->path(), std::nullopt));
    EXPECT_EQ(missing->status(), -1.0f);
    EXPECT_FALSE(Files::doubleClick(ws, missing));
    VLDefaults::standardUserDefaults().removeObjectForKey("Double Click Action");
}

// Sorting keeps the selection; the saved sort skips rows of the wrong type.
TEST_F(ZVFileListTest, SortingReselectsAndTheSavedSortSkipsWrongTypes)
{
    const auto c = group("c"), a = group("A"), b = group("b");
    const auto inside = group("inside");
    c->addEntry(inside);
    root()->insertEntries({c, a, b}, 0);
    // The selection is given as b, c, against the row order c, A, b. After each sort it holds the
    // same entries in their new row order.
    view->selectEntries({b, c});
    Spy reorders(&ws->tree(), &ZVEntryTree::entriesReordered);
    Files::sortByKey(ws, "name");
    EXPECT_EQ(names(root()), (QStringList{"A", "b", "c"}));
    EXPECT_EQ(ws->tree().selection().entries(), (ZVEntryArray{b, c}));
    EXPECT_EQ(reorders.size(), 1);
    // Sorting by the key already in use reverses the direction, so the second call gives c b A and
    // the descriptor is no longer ascending.
    Files::sortByKey(ws, "name");
    EXPECT_EQ(names(root()), (QStringList{"c", "b", "A"}));
    EXPECT_EQ(ws->tree().selection().entries(), (ZVEntryArray{c, b})) << "row order";
    EXPECT_EQ(ws->tree().sortDescriptors().front().ascending, false);

    const QVariantList saved = VLDefaults::standardUserDefaults().arrayForKey(Files::kSortKey);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].toMap().value("key"), "name");
    EXPECT_EQ(saved[0].toMap().value("ascending"), false);
    EXPECT_TRUE(saved[0].toMap().contains("comparator"));

    // Of the five items two survive. The second has a number as its key, the third a string for
    // ascending, and the fourth is no map. The last one lacks ascending and a comparator, and
    // reads as ascending by default.
    const QVariantList mixed = {QVariantMap{{"key", "rate"}, {"ascending", true}, {"comparator", "compare:"}},
                                QVariantMap{{"key", 12}, {"ascending", true}},
                                QVariantMap{{"key", "name"}, {"ascending", "yes"}},
                                QStringLiteral("not a dictionary"),
                                QVariantMap{{"key", "tempo"}}};
    const auto read = Files::sortDescriptorsFromValue(mixed);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0], ZVSortDescriptor("rate", true, "compare:"));
    EXPECT_EQ(read[1], ZVSortDescriptor("tempo", true));
    EXPECT_TRUE(Files::sortDescriptorsFromValue(QStringLiteral("rate")).isEmpty());
    // TearDown does not touch the descriptors, and the tree is used by later tests, so the sort is
    // cleared here.
    ws->tree().setSortDescriptors({});
}

// The tree announces each change in begin/end pairs with its rows, never a reset.
TEST_F(ZVFileListTest, TreeChangesAreAnnouncedAsRows)
{
    Spy willInsert(&ws->tree(), &ZVEntryTree::entriesAboutToBeInserted), inserted(&ws->tree(), &ZVEntryTree::entriesInserted);
    Spy removed(&ws->tree(), &ZVEntryTree::entriesRemoved);
    const auto g = group("G", {group("x"), group("y")});
    root()->addEntry(g); // its children came before it joined the tree: one row
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0].at(1).toInt(), 0);
    g->insertEntries({group("p"), group("q")}, 1);
    // The arguments are the container, the first index and the last index, both inclusive. Two
    // entries inserted at 1 therefore give 1 and 2.
    ASSERT_EQ(willInsert.size(), 2);
    EXPECT_EQ(willInsert[1].at(0).value<const ZVEntry *>(), g.get());
    EXPECT_EQ(willInsert[1].at(1).toInt(), 1);
    EXPECT_EQ(willInsert[1].at(2).toInt(), 2);
    // x p q y: removing x and q gives two runs, the later first.
    g->removeEntries({g->entryAtIndex(0), g->entryAtIndex(2)});
    // The rows were x p q y, so x is at 0 and q at 2. Announcing 2 before 0 keeps each index true
    // at the time it is sent; removing 0 first would shift q to 1.
    ASSERT_EQ(removed.size(), 2);
    EXPECT_EQ(removed[0].at(1).toInt(), 2);
    EXPECT_EQ(removed[1].at(1).toInt(), 0);
    EXPECT_EQ(names(g), (QStringList{"p", "y"}));
    // Outside the tree nothing is announced.
    const auto loose = group("loose");
    loose->addEntry(group("z"));
    EXPECT_EQ(inserted.size(), 2);
}

// Adding a folder returns at once; the loader fills the rows with what sox wrote.
TEST_F(ZVFileListTest, TheLoaderFillsAddedFoldersWithWhatTheFilesSay)
{
    const QString kit = QDir(dir).filePath("Kit");
    QDir().mkpath(kit + "/Sub");
    writeSox(kit + "/a.wav", 1, 22050);
    writeSox(kit + "/Sub/b.aiff", 2, 48000);
    ZarvoTest::writeFile(kit + "/notes.txt", "no audio");
    // The count is of top-level entries: one folder, whatever it holds. These checks come before
    // any wait, because they describe the state while the loader is still at work.
    const auto result = Files::addFiles(ws, {kit}, nullptr, -1);
    EXPECT_EQ(result.added, 1);
    ASSERT_EQ(root()->entryCount(), 1u);
    EXPECT_TRUE(ws->tree().loader().isLoading());
    EXPECT_TRUE(Files::infoText(ws).startsWith("Reading files:"));
    ASSERT_TRUE(ws->tree().loader().waitUntilIdle(20000));
    const auto folder = root()->entryAtIndex(0);
    // notes.txt gets no row. The subfolder is filled by the same load, so its own child is there
    // as well.
    ASSERT_EQ(names(folder), (QStringList{"a.wav", "Sub"}));
    ASSERT_EQ(folder->entryAtIndex(1)->entryCount(), 1u);
    for (const auto &e : {folder->entryAtIndex(0), folder->entryAtIndex(1)->entryAtIndex(0)}) {
        SCOPED_TRACE(e->path().toStdString());
        EXPECT_EQ(ZVEntryStatus::stateOfStatus(e->status()), ZVEntryStatus::kNeedsAnalysis);
        QProcess soxi;
        // soxi prints the sample rate for -r and the channel count for -c. It gives an answer
        // independent of the program's own reader, for one file at the top and one in the
        // subfolder.
        soxi.start("soxi", {"-r", e->path()});
        ASSERT_TRUE(soxi.waitForFinished(10000));
        EXPECT_EQ(e->rate(), soxi.readAllStandardOutput().trimmed().toInt());
        soxi.start("soxi", {"-c", e->path()});
        ASSERT_TRUE(soxi.waitForFinished(10000));
        EXPECT_EQ(e->channels(), soxi.readAllStandardOutput().trimmed().toInt());
    }
    // The loading text has given way to the count, and the collapsed folder is a single row.
    EXPECT_EQ(Files::infoText(ws), "1 item");
}
