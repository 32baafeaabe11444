// The workspace window offscreen: the file list's view (type-ahead, renaming, columns,
// sorting, drops), the status cell's drawing, the menus' validation per kind of selection,
// the toolbar and the split views' dividers.
#include "ZVAppTestSupport.h"

#include "ZVBarHeaderView.h"
#include "ZVEntryStatusCell.h"
#include "ZVFileEntry.h"
#include "ZVFilesTable.h"
#include "ZVFilesTableModel.h"
#include "ZVGroupEntry.h"
#include "ZVPlatformWorkspace.h"
#include "ZVSplitView.h"
#include "ZVEntryLoader.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWorkspaceUnits.h"
#include "ZVWorkspaceWindow.h"
#include "ZarvoTest.h"

#include "VLDefaults.h"
#include "VLError.h"
#include "VLPrompt.h"
#include "VLFile.h"
#include "VLFormatters.h"
#include "VLPaths.h"
#include "VLSlider.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QDropEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QUrl>
#include <gtest/gtest.h>

#include <map>
#include <string_view>

namespace {

std::shared_ptr<ZVGroupEntry> group(const QString &name)
{
    auto g = ZVGroupEntry::create();
    g->setName(name);
    return g;
}

// Gives the names of the direct children in tree order and does not descend into groups, so
// comparing the result with a list checks membership and order together.
QStringList names(const ZVEntry &container)
{
    QStringList out;
    for (const auto &e : container.entries())
        out << e->name();
    return out;
}

// Builds a new window per test on a workspace that is shared between tests. Helpers that look at
// visible things, such as the open editor or row positions, need the test to show the window
// first; SetUp leaves it hidden.
class ZVWindowFilesTest : public ::testing::Test {
protected:
    // The folders are switched before the workspace is fetched and the window is built, so
    // whatever those two read at start-up comes after the switch.
    void SetUp() override
    {
        m_root = ZVAppTest::isolateFolders(QStringLiteral("window"));
        m_workspace = ZVWorkspace::workspace();
        // Entries left in the shared tree would shift positions, and tests address rows by number,
        // such as entryAtIndex(0) for the first one they add.
        m_workspace->tree().rootGroup()->removeAllEntries();
        m_window = std::make_unique<ZVWorkspaceWindow>();
        // The lambda captures the fixture and reads m_chosen when the panel is asked, not now. A
        // test can therefore change the answer between two commands, as the copy test does with
        // its two target folders.
        m_window->setTestPanels([this](const QString &) { return m_chosen; });
        // This presenter has no scripted answers. Tests that expect a question replace it with one
        // built from a list of button numbers.
        m_presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
        VLPrompts::setPresenter(m_presenter);
        m_table = m_window->filesTable();
    }

    // The window goes while its entries are still in the tree, and the tree is emptied afterwards
    // for the next test. The platform workspace is not reset here, so a test that replaces it puts
    // the previous one back itself.
    void TearDown() override
    {
        VLPrompts::setPresenter(nullptr);
        m_window.reset();
        m_workspace->tree().rootGroup()->removeAllEntries();
        m_workspace->tree().reloadEntryAndChildren(m_workspace->tree().rootGroup());
    }

    // Without a target the entry goes to the root group. The cast gives both branches of the
    // conditional the same pointer type. The reload starts at the root whichever group received
    // the entry.
    void add(const std::shared_ptr<ZVEntry> &e, const std::shared_ptr<ZVEntry> &to = nullptr)
    {
        (to ? to : std::shared_ptr<ZVEntry>(m_workspace->tree().rootGroup()))->addEntry(e);
        m_workspace->tree().reloadEntryAndChildren(m_workspace->tree().rootGroup());
    }

    // Opens the direct parent of a nested entry before selecting, so that the entry has a visible
    // row. Groups further up are not opened. Entries at the top level need no step, since the root
    // has no row of its own, and an empty array goes straight to the table.
    void select(const ZVEntryArray &entries)
    {
        for (const auto &e : entries)
            if (e->parent() && e->parent() != m_workspace->tree().rootGroup().get())
                m_table->expand(m_window->filesTableModel()->indexForEntry(e->parent()));
        m_table->selectEntries(entries);
    }

    // The open editor (a closed one lingers until deferred deletion).
    QLineEdit *editor() const
    {
        // A widget counts as visible only when its ancestors are shown too, so this finds nothing
        // until the test has shown the window. Callers check for null before typing.
        for (QLineEdit *e : m_table->findChildren<QLineEdit *>())
            if (e->isVisible())
                return e;
        return nullptr;
    }

    // The command's title and state as its menu shows them.
    std::pair<QString, bool> shown(const QString &selector)
    {
        QAction *a = m_window->commandAction(selector);
        // A fatal assertion cannot be used in a function that returns a value, so a missing
        // command is recorded as a failure and the caller gets an empty title and false.
        EXPECT_NE(a, nullptr) << selector.toStdString();
        if (!a)
            return {};
        // Titles and states are brought up to date when a menu is about to open. Emitting that
        // signal by hand on the menus holding the action triggers the update without opening
        // anything; the search is recursive, so submenus are covered.
        for (QMenu *menu : m_window->menuBar()->findChildren<QMenu *>())
            if (menu->actions().contains(a))
                emit menu->aboutToShow();
        return {a->text(), a->isEnabled()};
    }

    QString m_root;
    // Shared and not owned by the fixture; it remains after the window is gone.
    ZVWorkspace *m_workspace = nullptr;
    std::unique_ptr<ZVWorkspaceWindow> m_window;
    // A plain pointer obtained from the window, not to be used once TearDown has destroyed it.
    ZVFilesTable *m_table = nullptr;
    // Held here and by VLPrompts. A test that assigns a new presenter must also pass it to
    // setPresenter, or shown() would be read from a script that no prompt uses.
    std::shared_ptr<ZarvoTest::ScriptedPresenter> m_presenter;
    QStringList m_chosen;
};

// --- The status cell ----------------------------------------------------------------

QImage drawStatus(double status)
{
    // An odd size puts the centre in the middle of a pixel, so one-point spokes fill it.
    QImage image(33, 33, QImage::Format_ARGB32);
    // A new QImage has undefined contents. White gives unpainted pixels the grey value 255, and
    // black painted at alpha a then reads as 255 × (1 - a), which the checks below calculate with.
    image.fill(Qt::white);
    QPainter p(&image);
    ZVEntryStatusCell().drawWithFrame(p, QRectF(0, 0, 33, 33), status);
    return image;
}

TEST(ZVEntryStatusCellTest, SpinnerPhaseRoundsHalvesAwayFromZero)
{
    // The phase is the fraction times 12, rounded, with 12 wrapping to 0. For 1/24 that is 0.5 and
    // gives 1, and for 21/24 it is 10.5 and gives 11; rounding halves to even would give 0 and 10.
    // 23/24 makes 11.5, rounds to 12 and wraps to 0, as does 0.99 with 11.88.
    const struct {
        double fraction;
        int phase;
    } rows[] = {{0.0, 0}, {1.0 / 24.0, 1}, {0.5, 6}, {11.0 / 24.0, 6}, {21.0 / 24.0, 11}, {23.0 / 24.0, 0}, {0.99, 0}};
    for (const auto &r : rows)
        EXPECT_EQ(ZVEntryStatusCell::spinnerPhase(r.fraction), r.phase) << r.fraction;
}

TEST(ZVEntryStatusCellTest, SpokesStartLeftAndTurnClockwise)
{
    const ZVEntryStatusCell cell;
    // A pair holds the inner and the outer end of a spoke relative to the centre, so spoke 0 runs
    // from (-3, 0) to (-7, 0). Neighbours are 30 degrees apart, which puts spoke 3 a quarter turn
    // on and spoke 6 opposite spoke 0.
    const auto &spokes = cell.progressCoords();
    EXPECT_NEAR(spokes[0].first.x(), -3.0, 1e-5);
    EXPECT_NEAR(spokes[0].second.x(), -7.0, 1e-5);
    EXPECT_NEAR(spokes[0].second.y(), 0.0, 1e-5);
    // Spoke 3 points up on screen (y down), spoke 6 right.
    EXPECT_NEAR(spokes[3].second.y(), -7.0, 1e-5);
    EXPECT_NEAR(spokes[6].second.x(), 7.0, 1e-5);
}

TEST(ZVEntryStatusCellTest, DrawsPieSpinnerImagesOrNothing)
{
    const auto grey = [](const QImage &img, int x, int y) { return qGray(img.pixel(x, y)); };
    // 2.25: a quarter pie from the top to the right.
    const QImage pie = drawStatus(2.25);
    // Pixel 16 is the centre of the 33 pixel image. Five pixels sideways and five up or down land
    // on the diagonal of a quarter, away from the straight edges where smoothing could change the
    // value.
    EXPECT_NEAR(grey(pie, 16 + 5, 16 - 5), 192, 6) << "top-right quarter filled";
    EXPECT_EQ(grey(pie, 16 - 5, 16 - 5), 255) << "top-left quarter empty";
    EXPECT_EQ(grey(pie, 16 + 5, 16 + 5), 255) << "bottom-right quarter empty";

    // 6.5: phase 6, the darkest spoke (alpha 15/16) points right, the next clockwise is
    // the lightest (1/4), spoke 0 on the left has (5 + 4) / 16.
    const QImage spin = drawStatus(6.5);
    // Counting clockwise from the spoke after the darkest, a spoke's alpha is (steps + 4) / 16. In
    // phase 6, spoke 7 has 0 steps, spoke 0 has 5 and spoke 6 has 11. Black at 15/16 on white
    // leaves about 16, and at 9/16 about 112; the tolerance of 4 allows for rounding. Radius 5
    // lies between the spoke's ends at 3 and 7.
    EXPECT_NEAR(grey(spin, 16 + 5, 16), 255 * (1 - 0.9375), 4);
    EXPECT_NEAR(grey(spin, 16 - 5, 16), 255 * (1 - 0.5625), 4);
    // The point four right and three down is about 37 degrees below the horizontal, close to spoke
    // 7 at 30 degrees but not on its middle line. That is why it is compared with spoke 6 and not
    // with an exact grey.
    EXPECT_GT(grey(spin, 16 + 4, 16 + 3), grey(spin, 16 + 5, 16)) << "spoke 7 lighter";

    // 6.99 wraps to phase 0: spoke 0, on the left, is the darkest, never none of them.
    const QImage wrap = drawStatus(6.99);
    EXPECT_NEAR(grey(wrap, 16 - 5, 16), 255 * (1 - 0.9375), 4);

    // 3, 0, 5 and values outside -3...7 draw nothing.
    for (double status : {3.0, 0.0, 5.0, 1.0, 8.0, -4.0}) {
        const QImage none = drawStatus(status);
        // Comparing whole images needs the same size and format on both sides, and it catches a
        // stray pixel that sampling a few points would miss.
        QImage white(none.size(), none.format());
        white.fill(Qt::white);
        EXPECT_EQ(none, white) << status;
    }

    // The four images fill the top-left 16 points and nothing else.
    for (double status : {7.0, -1.0, -2.0, -3.0}) {
        const QImage img = drawStatus(status);
        int inside = 0, outside = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) != qRgb(255, 255, 255))
                    ++(x < 16 && y < 16 ? inside : outside);
        // The lower bound makes sure that an image was drawn at all. Without it a blank cell would
        // pass, because nothing would lie outside the corner either.
        EXPECT_GT(inside, 20) << status;
        EXPECT_EQ(outside, 0) << status;
    }
}

// --- The table ------------------------------------------------------------------------

TEST_F(ZVWindowFilesTest, TypeAheadFindsNamesWithinASecond)
{
    for (const char *n : {"Kick", "bass", "Banjo", "snare"})
        add(group(QLatin1String(n)));
    // Times are passed in, so no real waiting is needed. "b" finds bass, the first match in list
    // order without regard to case; "ba" keeps it and "ban" moves to Banjo. The "n" comes 1.4 s
    // after the "b" but 0.9 s after the "a", so the second counts from the previous key. "s" after
    // 1.1 s starts anew. "sK" matches nothing, yet the key is handled and the selection stays.
    // Space and minus are not taken.
    const struct {
        const char *typed;
        double at;
        bool handled;
        const char *selected;
    } rows[] = {{"b", 10.0, true, "bass"},   {"a", 10.5, true, "bass"},  {"n", 11.4, true, "Banjo"},
                {"s", 12.5, true, "snare"},  {"K", 12.6, true, "snare"}, {" ", 12.7, false, "snare"},
                {"-", 12.8, false, "snare"}, {"k", 14.0, true, "Kick"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.typed);
        EXPECT_EQ(m_table->typeAhead(QLatin1String(r.typed), r.at), r.handled);
        const ZVEntryArray selected = m_table->selectedRowEntries();
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(selected.front()->name(), QLatin1String(r.selected));
    }
}

// A row's tip is its path; a file that does not open adds the reason the model gave.
TEST_F(ZVWindowFilesTest, TipsOfFilesThatDoNotOpenSayWhy)
{
    const QString bad = QDir(m_root).filePath("bad.wav");
    // The length is given because the header contains zero bytes, at which a plain C string would
    // end. The size field of 4 covers just the word WAVE, so no chunk follows and the file cannot
    // be opened as audio.
    ZarvoTest::writeFile(bad, QByteArray("RIFF\x04\x00\x00\x00WAVE", 12));
    const auto entry = ZVFileEntry::createWithPath(bad);
    ASSERT_TRUE(entry);
    const auto plain = group("Kit");
    add(entry);
    add(plain);
    const auto tip = [this](const ZVEntry &e) {
        // Asks the model for the tip by role at the name column, so no pointer has to hover over a
        // row.
        return m_window->filesTableModel()->indexForEntry(&e, ZVFilesTableModel::NameColumn).data(Qt::ToolTipRole).toString();
    };
    EXPECT_EQ(tip(*entry), bad + "\nThe chunk verification failed.");
    EXPECT_EQ(tip(*plain), plain->path());
}

TEST_F(ZVWindowFilesTest, ReturnRenamesAndReturnEndsTheEditInPlace)
{
    auto kits = group(QStringLiteral("Kits"));
    add(group(QStringLiteral("Loops")));
    add(kits);
    m_window->show();
    select({kits});
    m_table->setFocus();
    QTest::keyClick(m_table, Qt::Key_Return);
    ASSERT_TRUE(m_table->isEditing());
    auto *editor = m_table->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    // The whole name is selected when the edit begins, so the typing below replaces it. Otherwise
    // the result would be a mixture of the old and new names.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("Kits"));
    QTest::keyClicks(editor, QStringLiteral("Drums"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits on its next turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_table->isEditing());
    EXPECT_EQ(kits->name(), QStringLiteral("Drums"));
    const ZVEntryArray selected = m_table->selectedRowEntries();
    ASSERT_EQ(selected.size(), 1u);
    // Return has to end the edit on the same row. The comparison is by entry, so moving on to
    // another row would fail here even though the rename itself had worked.
    EXPECT_EQ(selected.front(), kits);

    // Alt-click on another row selects it alone and edits it.
    const QModelIndex loops = m_window->filesTableModel()->index(0, 0);
    // Mouse events of an item view go to its viewport, and visualRect is in viewport coordinates,
    // so the row's centre can be used unchanged. Loops was added first and is row 0.
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, Qt::AltModifier, m_table->visualRect(loops).center());
    EXPECT_TRUE(m_table->isEditing());
    EXPECT_EQ(m_table->selectedRowEntries().front()->name(), QStringLiteral("Loops"));
}

TEST_F(ZVWindowFilesTest, ContextMenuSelectsTheRowUnderThePointerFirst)
{
    auto a = group(QStringLiteral("a")), b = group(QStringLiteral("b")), c = group(QStringLiteral("c"));
    for (const auto &g : {a, b, c})
        add(g);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    // Sends a context-menu event to the centre of the entry's row and tells whether a menu came
    // up. sendEvent returns after the handler has run, so the handler must not wait for a choice,
    // or the lines after it would not be reached.
    const auto menuAt = [this](const std::shared_ptr<ZVEntry> &e) {
        const QPoint at = m_table->visualRect(m_window->filesTableModel()->indexForEntry(e.get())).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, m_table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(m_table->viewport(), &event);
        auto *menu = m_table->findChild<QMenu *>();
        // The state is noted before the menu is hidden, because hiding would turn the answer to
        // false. Hiding it also leaves no open menu for the next call.
        const bool open = menu && menu->isVisible();
        if (menu)
            menu->hide();
        return open;
    };
    // A selected row keeps the selection as it is; another row becomes the only one.
    select({a, b});
    EXPECT_TRUE(menuAt(b));
    EXPECT_EQ(m_table->selectedRowEntries(), (ZVEntryArray{a, b}));
    EXPECT_TRUE(menuAt(c));
    EXPECT_EQ(m_table->selectedRowEntries(), ZVEntryArray{c});
}

// The columns fill the table: with name and status alone the name takes the spare width
// (the status column keeps its indicator's), otherwise the last column does; the column
// state keeps each column's own width, and a column that stops filling gets it back.
TEST_F(ZVWindowFilesTest, TheLastColumnFillsTheTable)
{
    m_window->resize(1200, 700);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    QHeaderView *header = m_table->header();
    ZVFilesTableModel *model = m_window->filesTableModel();
    // Adds up the widths on screen. A hidden section counts as 0, so the sum can be compared
    // directly with the width of the viewport.
    const auto used = [&] {
        int width = 0;
        for (int i = 0; i < header->count(); ++i)
            width += header->isSectionHidden(i) ? 0 : header->sectionSize(i);
        return width;
    };
    // Reads the widths the table would save, which differ from the header's for the column that
    // fills: rate is saved as 80 while its section on screen is wider.
    const auto ownWidths = [this] {
        std::map<QString, int> out;
        for (const QVariant &c : m_table->columnState())
            out[c.toMap().value("identifier").toString()] = c.toMap().value("width").toInt();
        return out;
    };
    const auto width = [&](const char *id) { return header->sectionSize(model->columnForIdentifier(id)); };
    // The steps build on one another. The first gives the name column 220, and the later ones pass
    // 0.0, which leaves a column's own width as it was, so 220 has to come through all three. The
    // last step checks that name fills again once rate has gone.
    struct Step {
        const char *name;
        QVariantList state;
        const char *filling;
    } steps[] = {
        {"name and status", {QVariantMap{{"identifier", "name"}, {"width", 220.0}}}, "name"},
        {"a column after them",
         {QVariantMap{{"identifier", "name"}, {"width", 0.0}}, QVariantMap{{"identifier", "status"}, {"width", 0.0}},
          QVariantMap{{"identifier", "rate"}, {"width", 80.0}}},
         "rate"},
        {"the column taken off again", {QVariantMap{{"identifier", "name"}, {"width", 0.0}}}, "name"},
    };
    const int status = width("status"); // its indicator's, at least the style's smallest section
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        m_table->setColumnState(step.state);
        // Lets posted layout work run before the widths are measured.
        QCoreApplication::processEvents();
        EXPECT_GE(used(), m_table->viewport()->width() - 1) << "no empty band right of the columns";
        EXPECT_LE(used(), m_table->viewport()->width() + 1);
        // The filling column must be strictly wider than its own width, 220 for name and 80 for
        // rate, which shows that it took the spare room. string_view compares the text; comparing
        // the two char pointers would compare addresses.
        EXPECT_GT(width(step.filling), std::string_view(step.filling) == "name" ? 220 : 80);
        EXPECT_EQ(width("status"), status);
        EXPECT_EQ(ownWidths()["name"], 220);
        if (std::string_view(step.filling) == "rate") {
            EXPECT_EQ(width("name"), 220) << "a column that stops filling has its own width back";
            EXPECT_EQ(ownWidths()["rate"], 80);
        }
    }
}

// A metadata cell shows its entry's value of the moment: after the value changes, when
// it is of another type than the file's own, in a column of many values, and after the
// time units change.
TEST_F(ZVWindowFilesTest, MetadataCellsShowTheValueOfTheMoment)
{
    ZVFilesTableModel *model = m_window->filesTableModel();
    for (const char *column : {"rate", "channels", "samples", "fileSize", "length"})
        model->addColumn(QString::fromLatin1(column));
    // Makes an entry with no file behind it from values set by key. The types matter, as the
    // changes below replace some of them with a value of another type for the same key.
    const auto file = [](uint rate, uint channels) {
        auto e = ZVFileEntry::create();
        e->setInfoValue("name", QStringLiteral("a.wav"));
        e->setInfoValue("rate", rate);
        e->setInfoValue("channels", channels);
        e->setInfoValue("samples", uint(88200));
        e->setInfoValue("fileSize", qulonglong(176444));
        e->setInfoValue("length", 2.0f);
        return e;
    };
    const auto a = file(44100, 2), b = file(44100, 2);
    add(a);
    add(b);
    // Reads the cell through the model's default display role, which is the text a view would
    // paint.
    const auto cell = [model](const ZVEntry &e, const char *column) {
        return model->indexForEntry(&e, model->columnForIdentifier(QString::fromLatin1(column))).data().toString();
    };
    EXPECT_EQ(cell(*a, "rate"), "44.1 kHz");
    EXPECT_EQ(cell(*a, "channels"), "Stereo");
    EXPECT_EQ(cell(*a, "samples"), "88,200");
    // The size is divided by 1024: 176444 / 1024 is 172.3.
    EXPECT_EQ(cell(*a, "fileSize"), "172.3 KB");

    // The changes are applied one after another to the same entry, so a text kept from an earlier
    // value would show up. The rate goes from a whole number to a fraction, then to a word and
    // back to a whole number. An invalid QVariant has to give an empty cell, and -2048 has to keep
    // its sign as -2.0 KB.
    struct Change {
        const char *key;
        QVariant value;
        const char *text;
    } changes[] = {
        {"rate", uint(48000), "48 kHz"},
        {"channels", uint(1), "Mono"},
        {"rate", 22050.5, "22.0505 kHz"}, // a double: kept beside the typed values
        {"rate", QStringLiteral("fast"), "fast"},
        {"rate", uint(44100), "44.1 kHz"},
        {"fileSize", qlonglong(-2048), "-2.0 KB"},
        {"samples", QVariant(), ""},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.text);
        a->setInfoValue(QString::fromLatin1(c.key), c.value);
        EXPECT_EQ(cell(*a, c.key), c.text);
    }
    EXPECT_EQ(cell(*b, "channels"), "Stereo") << "the other row keeps its own";
    EXPECT_EQ(cell(*b, "samples"), "88,200");

    // More rates than a column keeps texts of, each row read twice.
    ZVEntryArray many;
    // The rates run from 8000 to 10093 in steps of 7 and are all different, while the channel
    // counts repeat from 1 to 12. The second pass reads rows again after many other values have
    // been shown, so a text kept for the wrong value would be noticed.
    for (uint i = 0; i < 300; ++i) {
        many.push_back(file(8000 + 7 * i, 1 + i % 12));
        m_workspace->tree().rootGroup()->addEntry(many.back());
    }
    // One reload after the loop covers the 300 new entries, where the add helper would reload the
    // tree after each one.
    m_workspace->tree().reloadEntryAndChildren(m_workspace->tree().rootGroup());
    const VLSampleRateFormatter rates;
    const VLChannelsFormatter channels;
    for (int pass = 0; pass < 2; ++pass)
        for (uint i = 0; i < many.size(); ++i) {
            // The expected texts come from formatters made here, so the comparison checks which
            // value a cell shows, not the wording of the format.
            ASSERT_EQ(cell(*many[i], "rate"), rates.stringForObjectValue(QVariant(8000 + 7 * i))) << i;
            ASSERT_EQ(cell(*many[i], "channels"), channels.stringForObjectValue(QVariant(1 + i % 12))) << i;
        }

    // The length's text follows the time units.
    const auto *time = dynamic_cast<const VLTimeFormatter *>(m_workspace->formatter(QStringLiteral("timeFormatter")));
    ASSERT_NE(time, nullptr);
    // The formatter belongs to the shared workspace, so its format is remembered here and put back
    // at the end for the tests that follow.
    const int was = time->timeFormat();
    // The units are stored in a separate defaults file under the test's root, so the standard
    // defaults are not passed to the change.
    VLDefaults units(m_root + QStringLiteral("/units.plist"));
    ASSERT_TRUE(ZVWorkspaceUnits::changeTimeUnits(*m_workspace, VLTimeFormatter::Milliseconds, &units));
    EXPECT_EQ(cell(*b, "length"), "2000 ms");
    ASSERT_TRUE(ZVWorkspaceUnits::changeTimeUnits(*m_workspace, VLTimeFormatter::MinutesSeconds, &units));
    EXPECT_EQ(cell(*b, "length"), "0:02.000");
    ZVWorkspaceUnits::changeTimeUnits(*m_workspace, was, &units);
}

TEST_F(ZVWindowFilesTest, ColumnStateKeepsNameAndStatusAndSkipsBadItems)
{
    const auto ids = [this] {
        QStringList out;
        for (const QVariant &c : m_table->columnState())
            out << c.toMap().value(QStringLiteral("identifier")).toString();
        return out;
    };
    EXPECT_EQ(ids(), (QStringList{"name", "status"}));
    // Five items go in and three columns come out. The number 5 as an identifier and the bare
    // string are skipped, while a text key without a known title still gets a column. Name and
    // status are missing from the list but stay in front.
    m_table->setColumnState({QVariantMap{{"identifier", "rate"}, {"width", 80.0}},
                             QVariantMap{{"identifier", "untitledKey"}, {"width", "wide"}},
                             QVariantMap{{"identifier", 5}}, QStringLiteral("junk"),
                             QVariantMap{{"identifier", "channels"}, {"width", -3.0}}});
    EXPECT_EQ(ids(), (QStringList{"name", "status", "rate", "untitledKey", "channels"}));
    const int rate = m_window->filesTableModel()->columnForIdentifier(QStringLiteral("rate"));
    EXPECT_EQ(m_table->header()->sectionSize(rate), 80);
    // untitledKey follows rate, so it is at rate + 1. Its width is the word "wide", which is no
    // number.
    EXPECT_EQ(m_table->header()->sectionSize(rate + 1), 60) << "a bad width counts as 0: 60 for a new column";
    EXPECT_EQ(m_window->filesTableModel()->headerData(rate, Qt::Horizontal).toString(), QStringLiteral("Rate"));
    EXPECT_EQ(m_window->filesTableModel()->headerData(rate + 1, Qt::Horizontal).toString(), QString());

    // A state without name and status keeps them; columns that stay keep their width.
    m_table->setColumnState({QVariantMap{{"identifier", "rate"}, {"width", 0.0}},
                             QVariantMap{{"identifier", "max"}, {"width", 0.0}}});
    EXPECT_EQ(ids(), (QStringList{"name", "status", "rate", "max"}));
    // A width of 0 for a column that is already there means no change, so rate still has the 80
    // from the first call.
    EXPECT_EQ(m_table->header()->sectionSize(m_window->filesTableModel()->columnForIdentifier("rate")), 80);

    // Saved and restored through the defaults, with the sort.
    m_table->setSortDescriptorWithTableColumn(m_window->filesTableModel()->columnForIdentifier("rate"));
    m_table->setSortDescriptorWithTableColumn(m_window->filesTableModel()->columnForIdentifier("rate"));
    VLDefaults store(m_root + QStringLiteral("/columns.plist"));
    m_table->saveTableColumns(&store);
    const QVariantList sort = store.arrayForKey(QStringLiteral("ZVFilesTable Sort"));
    ASSERT_EQ(sort.size(), 1);
    EXPECT_EQ(sort[0].toMap().value("key").toString(), QStringLiteral("rate"));
    EXPECT_EQ(sort[0].toMap().value("ascending").toBool(), false);
    EXPECT_EQ(sort[0].toMap().value("comparator").toString(), QStringLiteral("compare:"));

    // A second table on the same workspace takes its columns and sort from the store alone, so
    // agreement with the first one shows that saving and reading match. Its column number for rate
    // is looked up again in its own model.
    ZVFilesTable restored(m_workspace);
    restored.awakeFromNib(&store);
    EXPECT_EQ(restored.columnState(), m_table->columnState());
    const int restoredRate = restored.filesModel()->columnForIdentifier("rate");
    EXPECT_TRUE(restored.header()->isSortIndicatorShown());
    EXPECT_EQ(restored.header()->sortIndicatorSection(), restoredRate);
    EXPECT_EQ(restored.header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(ZVWindowFilesTest, SortClicksAndStoredSorts)
{
    const int name = ZVFilesTableModel::NameColumn;
    const int status = ZVFilesTableModel::StatusColumn;
    // A repeated click on a column reverses it, and a click on another column starts ascending.
    // Name was descending when status was clicked, yet it comes back ascending, so the earlier
    // direction is not remembered. There is one descriptor after each click.
    const struct {
        int clicked;
        const char *key;
        bool ascending;
    } clicks[] = {{name, "name", true}, {name, "name", false}, {status, "status", true}, {name, "name", true}};
    for (const auto &c : clicks) {
        m_table->setSortDescriptorWithTableColumn(c.clicked);
        ASSERT_EQ(m_table->sortDescriptors().size(), 1);
        EXPECT_EQ(m_table->sortDescriptors().first().key, QLatin1String(c.key));
        EXPECT_EQ(m_table->sortDescriptors().first().ascending, c.ascending);
        EXPECT_EQ(m_table->header()->sortIndicatorSection(), c.clicked);
    }
    // Items of the wrong types are skipped.
    const QList<ZVSortDescriptor> read = ZVWorkspaceFiles::sortDescriptorsFromValue(
        QVariantList{QVariantMap{{"key", 5}}, QStringLiteral("x"), QVariantMap{{"key", "rate"}, {"ascending", "NO"}},
                     QVariantMap{{"key", "name"}, {"ascending", false}}, QVariantMap{{"ascending", true}}});
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read.first().key, QStringLiteral("name"));
    EXPECT_FALSE(read.first().ascending);
    EXPECT_TRUE(ZVWorkspaceFiles::sortDescriptorsFromValue(QByteArray("data")).isEmpty());
    // A key naming no column shows no indicator.
    m_table->setSortDescriptors({{QStringLiteral("tempo"), true}});
    EXPECT_FALSE(m_table->header()->isSortIndicatorShown());
}

TEST_F(ZVWindowFilesTest, HeaderClickSortsAndKeepsTheSelection)
{
    for (const char *n : {"b", "C", "a"})
        add(group(QLatin1String(n)));
    // C is the middle row before the sort. It is held as an entry, not as a row number, because
    // its row is about to change.
    auto c = m_workspace->tree().rootGroup()->entryAtIndex(1);
    m_window->show();
    select({c});
    QHeaderView *header = m_table->header();
    // The click lands ten pixels into the first section, clear of its left edge, where a press
    // could be taken for the start of a resize.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    // Capital C sorts after b, so the order ignores case; comparing character codes would put it
    // first.
    EXPECT_EQ(names(*m_workspace->tree().rootGroup()), (QStringList{"a", "b", "C"}));
    ASSERT_EQ(m_table->selectedRowEntries().size(), 1u);
    EXPECT_EQ(m_table->selectedRowEntries().front(), c);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    EXPECT_EQ(names(*m_workspace->tree().rootGroup()), (QStringList{"C", "b", "a"}));
    EXPECT_EQ(m_table->selectedRowEntries().front(), c);
}

TEST_F(ZVWindowFilesTest, TreeChangesKeepExpansionSelectionAndEdits)
{
    auto kits = group(QStringLiteral("Kits"));
    auto snare = group(QStringLiteral("snare"));
    kits->addEntry(group(QStringLiteral("kick")));
    kits->addEntry(snare);
    add(kits);
    m_window->show();
    select({snare});
    // A model reset invalidates persistent indexes, and with them the expanded rows, the selection
    // and an open editor. Counting resets proves that the changes below arrive as separate row
    // insertions, removals and moves.
    QSignalSpy resets(m_window->filesTableModel(), &QAbstractItemModel::modelReset);
    const auto root = m_workspace->tree().rootGroup();
    root->insertEntry(group(QStringLiteral("Above")), 0);
    kits->removeEntry(kits->entryAtIndex(0).get());
    root->addEntry(group(QStringLiteral("Below")));
    kits->sortEntriesWithDescriptors({{QStringLiteral("name"), false}});
    m_workspace->tree().reloadEntryAndChildren(root);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_TRUE(m_table->isExpanded(m_window->filesTableModel()->indexForEntry(kits.get())));
    EXPECT_EQ(m_table->selectedRowEntries(), ZVEntryArray{snare});
    // Three rows at the top level: Above, Kits and Below. The child of Kits is not counted, since
    // rowCount without a parent looks at the top level.
    EXPECT_EQ(m_window->filesTableModel()->rowCount(), 3);

    // An edit in progress survives rows coming and going elsewhere.
    m_table->editName(m_window->filesTableModel()->indexForEntry(snare.get()));
    ASSERT_TRUE(m_table->isEditing());
    QLineEdit *edit = editor();
    root->insertEntry(group(QStringLiteral("Top")), 0);
    // The last entry of the root is Below, so one row arrives above the edited one and one leaves
    // below it.
    root->removeEntry(root->entryAtIndex(root->entryCount() - 1).get());
    // The same widget must still be open. A new editor in its place would have lost whatever had
    // been typed.
    EXPECT_EQ(editor(), edit);
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, QStringLiteral("clap"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(snare->name(), QStringLiteral("clap"));
}

TEST_F(ZVWindowFilesTest, DroppedRowsLandWhereTheyWereDropped)
{
    // The index refers to the list as it is before the rows are taken out. Rows 0 and 1 dropped at
    // 3 go before row 3 and give 2,0,1,3,4. Rows 1 and 2 dropped at 3 are already there, as is row
    // 4 at 5. An index of -1 appends, so row 0 moves to the end.
    const struct {
        std::vector<int> dragged;
        long long index;
        const char *order;
    } rows[] = {{{0, 1}, 3, "2,0,1,3,4"}, {{1, 2}, 3, "0,1,2,3,4"}, {{3}, 0, "3,0,1,2,4"}, {{0}, -1, "1,2,3,4,0"},
                {{4}, 5, "0,1,2,3,4"}};
    for (const auto &r : rows) {
        auto parent = group(QStringLiteral("g"));
        for (int i = 0; i < 5; ++i)
            parent->addEntry(group(QString::number(i)));
        add(parent);
        ZVEntryArray dragged;
        for (int i : r.dragged)
            dragged.push_back(parent->entryAtIndex(size_t(i)));
        // acceptRowsDrop is given a target but no rows, so it depends on the drag begun here. The
        // drag is ended afterwards, and the next case starts its own with a new group.
        ASSERT_TRUE(m_table->beginDraggingRows(dragged));
        EXPECT_TRUE(ZVWorkspaceFiles::acceptRowsDrop(m_workspace, parent, r.index));
        m_table->endDraggingRows();
        EXPECT_EQ(names(*parent).join(QLatin1Char(',')), QLatin1String(r.order)) << r.order;
        m_workspace->tree().rootGroup()->removeAllEntries();
    }
}

TEST_F(ZVWindowFilesTest, DropsAreRefusedWhereTheyCannotGo)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("drops"));
    QDir().mkpath(dir + QStringLiteral("/Folder"));
    ZVAppTest::writeWavs(dir + QStringLiteral("/Folder"), {QStringLiteral("a.wav")});
    auto kits = group(QStringLiteral("Kits"));
    auto inner = group(QStringLiteral("Inner"));
    kits->addEntry(inner);
    add(kits);
    add(group(QStringLiteral("Other")));
    ZVWorkspaceFiles::addFiles(m_workspace, {dir + QStringLiteral("/Folder")}, nullptr, -1);
    // The folder's children are read in the background. Without this wait the folder entry could
    // still be empty when its first file is fetched below.
    ASSERT_TRUE(m_workspace->tree().loader().waitUntilIdle(20000));
    const auto root = std::shared_ptr<ZVEntry>(m_workspace->tree().rootGroup());
    const auto folder = root->entryAtIndex(2);
    ASSERT_EQ(folder->className(), QStringLiteral("ZVFolderEntry"));
    const auto file = folder->entryAtIndex(0);

    // The row format carries no data. It only marks the kind of drag, and the rows themselves are
    // known to the table from beginDraggingRows.
    QMimeData rows;
    rows.setData(QStringLiteral("application/x-zventry"), {});
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(dir + QStringLiteral("/Folder/a.wav"))});
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.com/a.wav"))});

    // Files from outside: local ones only, never into a folder entry or onto a file.
    EXPECT_TRUE(m_table->canDrop(&files, nullptr, root, -1));
    EXPECT_TRUE(m_table->canDrop(&files, nullptr, kits, 0));
    EXPECT_FALSE(m_table->canDrop(&remote, nullptr, root, -1));
    EXPECT_FALSE(m_table->canDrop(&files, nullptr, folder, -1));
    EXPECT_FALSE(m_table->canDrop(&files, nullptr, file, -1));
    EXPECT_EQ(ZVFilesTable::localPaths(&remote), QStringList());

    // Rows: only while this list drags them.
    EXPECT_FALSE(m_table->canDrop(&rows, m_table, root, 0)) << "no drag under way";
    ASSERT_TRUE(m_table->beginDraggingRows({kits}));
    EXPECT_TRUE(m_table->canDrop(&rows, m_table, root, 2));
    EXPECT_FALSE(m_table->canDrop(&rows, nullptr, root, 2)) << "from another application";
    EXPECT_FALSE(m_table->canDrop(&rows, m_table, kits, -1)) << "onto itself";
    EXPECT_FALSE(m_table->canDrop(&rows, m_table, inner, -1)) << "into a group inside it";
    EXPECT_FALSE(m_table->canDrop(&rows, m_table, folder, -1)) << "into a folder entry";
    m_table->endDraggingRows();
    EXPECT_FALSE(m_table->isDraggingRows());

    // Rows of two parents, or out of a folder entry, start no drag.
    EXPECT_FALSE(m_table->beginDraggingRows({kits, inner}));
    EXPECT_FALSE(m_table->beginDraggingRows({file}));
    // The drag state does not keep a removed row alive.
    {
        auto gone = group(QStringLiteral("Gone"));
        add(gone);
        ASSERT_TRUE(m_table->beginDraggingRows({gone}));
        // This drops the tree's reference, and the end of the block drops the local one. If the
        // drag held a strong reference, the entry would live on and the drop below could still be
        // accepted.
        root->removeEntry(gone.get());
    }
    EXPECT_FALSE(m_table->canDrop(&rows, m_table, root, 0));
}

TEST_F(ZVWindowFilesTest, FilesDroppedOnAGroupRowGoIntoIt)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("dropfiles"));
    const QStringList paths = ZVAppTest::writeWavs(dir, {QStringLiteral("d1.wav"), QStringLiteral("d2.wav")});
    auto drums = group(QStringLiteral("Drums"));
    add(group(QStringLiteral("Above")));
    add(drums);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])});
    // The centre of the row means onto the group. Nearer to its edge the position could be read as
    // between two rows.
    const QPoint at = m_table->visualRect(m_window->filesTableModel()->indexForEntry(drums.get())).center();
    // The events follow the order Qt uses for a real drag: enter, move, drop. They are sent to the
    // viewport, which is where an item view receives them.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(m_table->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(m_table->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(m_table->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The names are read at once, with no wait for the loader, so the entries have to be in the
    // group, in the order of the dropped paths, when the drop event returns.
    EXPECT_EQ(names(*drums), (QStringList{"d1.wav", "d2.wav"}));
    EXPECT_TRUE(m_table->isExpanded(m_window->filesTableModel()->indexForEntry(drums.get())));
}

// What the desktop was asked to open.
class RecordingDesktop : public ZVPlatformWorkspace {
public:
    // Nothing is really opened. Plain paths, application requests and addresses go into the same
    // list, so one comparison shows what was requested and that nothing else was.
    bool open(const QString &path) override
    {
        opened << path;
        return true;
    }
    bool reveal(const QStringList &) override { return true; }
    bool openWithApplication(const QString &path, const QString &application) override
    {
        // The application's name is put in front of the path, which keeps such a request apart
        // from a plain open of the same file.
        opened << application + QLatin1Char(':') + path;
        return true;
    }
    bool launchApplication(const QString &) override { return true; }
    bool openURL(const QString &url) override
    {
        // The address is noted even when the answer is going to be a failure, so a test can look
        // for it in the alert that follows.
        opened << url;
        return urlOpens;
    }
    void keepAwake() override {}
    QStringList opened;
    // Lets a test decide whether opening an address succeeds.
    bool urlOpens = true;
};

// A desktop without the editors: nothing opens with them.
class DesktopWithoutEditors : public RecordingDesktop {
public:
    // Refuses without calling the base class, so a failed attempt leaves no trace in the list, and
    // what is recorded there came by another route.
    bool openWithApplication(const QString &, const QString &) override { return false; }
};

// An editor that is not there, or a download page that cannot open, is said, never silence.
TEST_F(ZVWindowFilesTest, EditorCommandsThatCannotActSaySo)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("editors"));
    const QStringList paths = ZVAppTest::writeWavs(dir, {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    ZVWorkspaceFiles::addFiles(m_workspace, paths, nullptr, -1);
    ASSERT_TRUE(m_workspace->tree().loader().waitUntilIdle(20000));
    auto desktop = std::make_shared<DesktopWithoutEditors>();
    const auto previous = m_workspace->platformWorkspace();
    m_workspace->setPlatformWorkspace(desktop);
    select(m_workspace->tree().rootGroup()->entries());

    // The command counts as performed although no editor opened. What the user gets is one alert
    // for the whole selection, naming both files, not one for each file.
    ASSERT_TRUE(m_window->performCommand(QStringLiteral("openTidewell:")));
    ASSERT_EQ(m_presenter->shown().size(), 1u);
    EXPECT_TRUE(m_presenter->shown()[0].messageText.contains(QStringLiteral("Tidewell")));
    EXPECT_TRUE(m_presenter->shown()[0].informativeText.contains(QStringLiteral("a.wav, b.wav")))
        << m_presenter->shown()[0].informativeText.toStdString();

    // Brindle's alert: Download opens the registered page; a page that cannot open is said.
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens);
        // A new presenter per pass makes shown() start from zero. The first answer presses
        // Download and the second closes the follow-up alert, which appears only when the page
        // does not open; hence one alert in the first pass and two in the second.
        m_presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0, 0});
        VLPrompts::setPresenter(m_presenter);
        // The desktop is reused for both passes, so the address recorded in the first has to go
        // before the second is compared.
        desktop->opened.clear();
        desktop->urlOpens = opens;
        ASSERT_TRUE(m_window->performCommand(QStringLiteral("openBrindle:")));
        EXPECT_EQ(desktop->opened, QStringList{QStringLiteral("https://www.velmora.com/brindle/")});
        ASSERT_EQ(m_presenter->shown().size(), opens ? 1u : 2u);
        EXPECT_EQ(m_presenter->shown()[0].messageText, QStringLiteral("Brindle not installed"));
        if (!opens)
            EXPECT_TRUE(m_presenter->shown()[1].informativeText.contains(desktop->opened.value(0)));
    }
    // The fixture does not restore this, and the workspace would otherwise keep the refusing
    // desktop for later tests.
    m_workspace->setPlatformWorkspace(previous);
}

TEST_F(ZVWindowFilesTest, DoubleClickFollowsTheSetting)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("dclick"));
    const QStringList paths = ZVAppTest::writeWavs(dir, {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    ZVWorkspaceFiles::addFiles(m_workspace, paths, nullptr, -1);
    ASSERT_TRUE(m_workspace->tree().loader().waitUntilIdle(20000));
    auto desktop = std::make_shared<RecordingDesktop>();
    const auto previous = m_workspace->platformWorkspace();
    m_workspace->setPlatformWorkspace(desktop);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    const auto root = m_workspace->tree().rootGroup();
    // The position is looked up at each call, since it is valid only for the layout of that
    // moment.
    const auto rowOf = [this](const std::shared_ptr<ZVEntry> &e) {
        return m_table->visualRect(m_window->filesTableModel()->indexForEntry(e.get())).center();
    };
    // A double click as the platform delivers it: press, release, double-click, release.
    const auto doubleClick = [this](const QPoint &at) {
        QTest::mouseClick(m_table->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(m_table->viewport(), Qt::LeftButton, {}, at);
    };
    VLDefaults &defaults = VLDefaults::standardUserDefaults();

    // 4: only the row clicked opens.
    defaults.setInteger(4, QStringLiteral("Double Click Action"));
    doubleClick(rowOf(root->entryAtIndex(1)));
    EXPECT_EQ(desktop->opened, QStringList{paths[1]});
    EXPECT_FALSE(m_table->isEditing());

    // 0: the name is edited in place; a missing file's row does nothing.
    defaults.setInteger(0, QStringLiteral("Double Click Action"));
    doubleClick(rowOf(root->entryAtIndex(0)));
    EXPECT_TRUE(m_table->isEditing());
    // Escape ends the edit without changing the name. Letting the event loop run closes the
    // editor, so the checks for the missing file do not find this edit still open.
    QTest::keyClick(editor(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    // Removing the file is not enough, because the entry keeps the status it had. The refresh and
    // the wait bring it up to date, and the status is asserted before a double click relies on it.
    QFile::remove(paths[1]);
    ZVWorkspaceFiles::refreshEntries(m_workspace);
    ASSERT_TRUE(m_workspace->tree().loader().waitUntilIdle(20000));
    ASSERT_EQ(root->entryAtIndex(1)->status(), float(ZVEntryStatus::kNotFound));
    desktop->opened.clear();
    // Both settings are tried on the missing file: with 0 no edit may start, and with 4 nothing
    // may be passed to the desktop.
    for (int action : {0, 4}) {
        defaults.setInteger(action, QStringLiteral("Double Click Action"));
        doubleClick(rowOf(root->entryAtIndex(1)));
        EXPECT_FALSE(m_table->isEditing()) << action;
        EXPECT_TRUE(desktop->opened.isEmpty()) << action;
    }
    m_workspace->setPlatformWorkspace(previous);
}

// --- Menus and commands ---------------------------------------------------------------

TEST_F(ZVWindowFilesTest, MenuTitlesAndStatesPerKindOfSelection)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("menus"));
    QDir().mkpath(dir + QStringLiteral("/Folder"));
    ZVAppTest::writeWavs(dir + QStringLiteral("/Folder"), {QStringLiteral("in.wav")});
    ZVAppTest::writeWavs(dir, {QStringLiteral("loose.wav")});
    auto kits = group(QStringLiteral("Kits"));
    // The order of adding fixes the positions used below: Kits is 0, the loose file 1, the folder
    // 2 and the server entry 3.
    add(kits);
    ZVWorkspaceFiles::addFiles(m_workspace, {dir + QStringLiteral("/loose.wav"), dir + QStringLiteral("/Folder")},
                               nullptr, -1);
    ASSERT_TRUE(m_workspace->tree().loader().waitUntilIdle(20000));
    auto server = ZVServerEntry::create();
    add(server);
    const auto root = m_workspace->tree().rootGroup();
    const auto loose = root->entryAtIndex(1);
    const auto folder = root->entryAtIndex(2);
    ASSERT_TRUE(loose && folder && folder->entryCount() == 1);
    const auto inFolder = folder->entryAtIndex(0);

    // The add title names a group only when that group is the sole selection; with two rows it
    // goes back to the list. The show column stands for the five commands that work on files on
    // disk. A file in a folder entry can be deleted but not removed from the list, while a server
    // entry is the reverse.
    const struct {
        const char *name;
        ZVEntryArray selection;
        const char *addTitle;
        bool add, newGroup, show, remove, del, convert;
    } rows[] = {
        {"nothing", {}, "Add to List...", true, true, false, false, false, false},
        {"a group", {kits}, "Add to Kits...", true, true, true, true, true, false},
        {"a file", {loose}, "Add to List...", true, true, true, true, true, false},
        {"a folder entry", {folder}, "Add to List...", false, false, true, true, true, true},
        {"a file in a folder entry", {inFolder}, "Add to List...", false, false, true, false, true, false},
        {"a server entry", {server}, "Add to List...", false, false, false, true, false, false},
        {"two rows", {kits, loose}, "Add to List...", false, false, true, true, true, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        select(r.selection);
        // Title and state are compared as a pair, because the add command can keep its usual title
        // and still be disabled, as it is for a folder entry.
        EXPECT_EQ(shown("addToList:"), std::make_pair(QString::fromLatin1(r.addTitle), r.add));
        EXPECT_EQ(shown("newGroup:").second, r.newGroup);
        EXPECT_EQ(shown("newSmartGroup:").second, r.newGroup) << "a smart group goes where a group goes";
        for (const char *s : {"showInFinder:", "openInFinder:", "moveTo:", "moveToTrash:", "copyTo:"})
            EXPECT_EQ(shown(QLatin1String(s)).second, r.show) << s;
        EXPECT_EQ(shown("remove:").second, r.remove);
        EXPECT_EQ(shown("delete:").second, r.del);
        EXPECT_EQ(shown("convertToGroup:").second, r.convert);
        EXPECT_EQ(shown("openTidewell:").second, !r.selection.empty());
        // Play needs one row; crop and snip a preview selection; Run an action in the workflow.
        EXPECT_EQ(shown("play:").second, r.selection.size() == 1);
        EXPECT_TRUE(shown("toggleAutoplay:").second);
        for (const char *s : {"crop:", "snip:", "runWorkflow:"})
            EXPECT_FALSE(shown(QLatin1String(s)).second) << s;
        EXPECT_FALSE(shown("stopWorkflow:").second);
        EXPECT_FALSE(shown("undo:").second);
    }

    // The editor's name, once chosen.
    select({loose});
    EXPECT_EQ(shown("openOtherEditor:").first, QStringLiteral("Open in..."));
    VLDefaults::standardUserDefaults().setObject(QStringLiteral("Audacity"), QStringLiteral("Other Editor Name"));
    EXPECT_EQ(shown("openOtherEditor:").first, QStringLiteral("Open in Audacity..."));

    // The pane commands say what they will do.
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    for (const char *pane : {"Waveform", "Details", "Workflow"}) {
        // Each pane is toggled twice, so it ends as it began and the next pane is tested with the
        // others open.
        const QString selector = QStringLiteral("toggle%1:").arg(QLatin1String(pane));
        EXPECT_EQ(shown(selector).first, QStringLiteral("Hide %1").arg(QLatin1String(pane)));
        EXPECT_TRUE(m_window->performCommand(selector));
        EXPECT_EQ(shown(selector).first, QStringLiteral("Show %1").arg(QLatin1String(pane)));
        EXPECT_TRUE(m_window->performCommand(selector));
        EXPECT_EQ(shown(selector).first, QStringLiteral("Hide %1").arg(QLatin1String(pane)));
    }
}

TEST_F(ZVWindowFilesTest, NewGroupGoesToTheInsertionPointAndStartsRenaming)
{
    auto kits = group(QStringLiteral("Kits"));
    kits->addEntry(group(QStringLiteral("Old")));
    add(kits);
    add(group(QStringLiteral("Last")));
    m_window->show();
    // With nothing selected the group goes after the two at the top level, at index 2. With Kits
    // selected it goes into Kits at index 0, ahead of the child already there.
    const struct {
        const char *name;
        ZVEntryArray selection;
        std::shared_ptr<ZVEntry> parent;
        size_t index;
    } rows[] = {{"nothing", {}, m_workspace->tree().rootGroup(), 2}, {"a group", {kits}, kits, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        select(r.selection);
        ASSERT_TRUE(m_window->performCommand(QStringLiteral("newGroup:")));
        const auto made = r.parent->entryAtIndex(r.index);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->name(), QStringLiteral("New Group"));
        EXPECT_EQ(m_table->selectedRowEntries(), ZVEntryArray{made});
        EXPECT_TRUE(m_table->isEditing());
        // The helper is needed here because the editor of the first pass may still exist, hidden,
        // and a plain search for a line edit could return that one.
        QLineEdit *edit = editor();
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, QStringLiteral("Snares"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(made->name(), QStringLiteral("Snares"));
    }
}

TEST_F(ZVWindowFilesTest, DeleteAsksFirstAndRemovesOnlyWhatIsGone)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("delete"));
    const QStringList paths = ZVAppTest::writeWavs(dir, {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    auto g1 = group(QStringLiteral("One"));
    auto g2 = group(QStringLiteral("Two"));
    add(g1);
    add(g2);
    // The same file is added to both groups, giving two entries for one path. The loader is left
    // to finish between the calls, so each group is complete before the test goes on.
    ZVWorkspaceFiles::addFiles(m_workspace, {paths[0]}, g1, -1);
    ASSERT_TRUE(m_workspace->tree().loader().waitUntilIdle(20000));
    ZVWorkspaceFiles::addFiles(m_workspace, {paths[0], paths[1]}, g2, -1);
    ASSERT_TRUE(m_workspace->tree().loader().waitUntilIdle(20000));
    const auto a1 = g1->entryAtIndex(0);
    select({a1});

    // Answer 1 declines. The file must still be on disk and the entry in its group, so asking
    // alone changes nothing.
    m_presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1});
    VLPrompts::setPresenter(m_presenter);
    m_window->performCommand(QStringLiteral("delete:"));
    ASSERT_EQ(m_presenter->shown().size(), 1u);
    // The count in the question is of files: the one selected row stands for one file, although
    // another group lists it as well.
    EXPECT_TRUE(m_presenter->shown()[0].informativeText.contains(QStringLiteral("1 file")));
    EXPECT_TRUE(VLFile::existsAtPath(paths[0]));
    EXPECT_EQ(g1->entryCount(), 1u);

    // Yes: the file goes once, and every entry standing for it leaves; b.wav stays.
    m_presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0});
    VLPrompts::setPresenter(m_presenter);
    select({a1});
    EXPECT_TRUE(m_window->performCommand(QStringLiteral("delete:")));
    EXPECT_FALSE(VLFile::existsAtPath(paths[0]));
    EXPECT_TRUE(VLFile::existsAtPath(paths[1]));
    EXPECT_EQ(g1->entryCount(), 0u);
    // The entry in the second group was not selected and still goes, because its file no longer
    // exists.
    EXPECT_EQ(names(*g2), QStringList{QStringLiteral("b.wav")});
}

TEST_F(ZVWindowFilesTest, CopyToANewGroupAddsItSelected)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("copy"));
    const QString target = ZarvoTest::makeTempDir(QStringLiteral("copyto"));
    const QStringList paths = ZVAppTest::writeWavs(dir, {QStringLiteral("a.wav")});
    ZVWorkspaceFiles::addFiles(m_workspace, paths, nullptr, -1);
    ASSERT_TRUE(m_workspace->tree().loader().waitUntilIdle(20000));
    select({m_workspace->tree().rootGroup()->entryAtIndex(0)});
    m_chosen = {target};
    // The accessory exists after the first Copy To; its box is kept.
    EXPECT_TRUE(m_window->performCommand(QStringLiteral("copyTo:")));
    EXPECT_TRUE(VLFile::existsAtPath(target + QStringLiteral("/a.wav")));
    // With the box unticked the copy is made on disk only, and the list keeps its single entry.
    EXPECT_EQ(m_workspace->tree().rootGroup()->entryCount(), 1u);
    auto *box = m_window->findChild<QCheckBox *>(QStringLiteral("copyToNewGroupButton"));
    ASSERT_NE(box, nullptr);
    box->setChecked(true);
    const QString second = ZarvoTest::makeTempDir(QStringLiteral("copyto2"));
    // A second target folder keeps this copy apart from the first; the same folder would already
    // contain a file of that name.
    m_chosen = {second};
    select({m_workspace->tree().rootGroup()->entryAtIndex(0)});
    EXPECT_TRUE(m_window->performCommand(QStringLiteral("copyTo:")));
    ASSERT_EQ(m_workspace->tree().rootGroup()->entryCount(), 2u);
    const auto copied = m_workspace->tree().rootGroup()->entryAtIndex(1);
    EXPECT_EQ(copied->name(), QStringLiteral("Copied items"));
    ASSERT_EQ(copied->entryCount(), 1u);
    // The new entry has to point at the copy. Checking its name alone would not tell it from the
    // original, since both are called a.wav.
    EXPECT_EQ(copied->entryAtIndex(0)->path(), second + QStringLiteral("/a.wav"));
    EXPECT_EQ(m_table->selectedRowEntries(), ZVEntryArray{copied});
    EXPECT_TRUE(m_table->isExpanded(m_window->filesTableModel()->indexForEntry(copied.get())));
}

TEST_F(ZVWindowFilesTest, ConvertToGroupChangesOnlyFolderEntries)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("convert"));
    QDir().mkpath(dir + QStringLiteral("/Kit"));
    ZVAppTest::writeWavs(dir + QStringLiteral("/Kit"), {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    const QStringList loose = ZVAppTest::writeWavs(dir, {QStringLiteral("c.wav")});
    ZVWorkspaceFiles::addFiles(m_workspace, {dir + QStringLiteral("/Kit"), loose[0]}, nullptr, -1);
    ASSERT_TRUE(m_workspace->tree().loader().waitUntilIdle(20000));
    const auto root = m_workspace->tree().rootGroup();
    // The children's names are taken before the conversion, so the later comparison makes no
    // assumption about the order in which the loader lists them.
    const QStringList listed = names(*root->entryAtIndex(0));
    EXPECT_EQ(listed.size(), 2);
    select({root->entryAtIndex(0), root->entryAtIndex(1)});
    EXPECT_TRUE(m_window->performCommand(QStringLiteral("convertToGroup:")));
    ASSERT_EQ(root->entryCount(), 2u);
    EXPECT_EQ(root->entryAtIndex(0)->className(), QStringLiteral("ZVGroupEntry"));
    EXPECT_EQ(root->entryAtIndex(0)->name(), QStringLiteral("Kit"));
    EXPECT_EQ(names(*root->entryAtIndex(0)), listed);
    // Converting puts a new group object where the folder entry was, so the children must be given
    // it as their parent. A child still pointing to the old entry would have the right name and
    // the wrong parent.
    EXPECT_EQ(root->entryAtIndex(0)->entryAtIndex(0)->parent(), root->entryAtIndex(0).get());
    EXPECT_EQ(root->entryAtIndex(1)->className(), QStringLiteral("ZVFileEntry")) << "a file stays a file";
    EXPECT_TRUE(VLFile::existsAtPath(dir + QStringLiteral("/Kit/a.wav")));
}

// --- Toolbar and dividers ----------------------------------------------------------------

TEST_F(ZVWindowFilesTest, ToolbarDefaultsRunStopAndCustomisation)
{
    EXPECT_EQ(ZVWorkspaceWindow::toolbarDefaultItemIdentifiers(),
              (QStringList{"ZVSearch", "NSToolbarFlexibleSpaceItem", "ZVTransport", "NSToolbarSpaceItem",
                           "NSToolbarSpaceItem", "NSToolbarFlexibleSpaceItem", "ZVRun"}));
    EXPECT_EQ(m_window->toolbarItemIdentifiers(), ZVWorkspaceWindow::toolbarDefaultItemIdentifiers());
    auto *toolbar = m_window->findChild<QToolBar *>(QStringLiteral("ZVToolbar"));
    ASSERT_NE(toolbar, nullptr);
    m_window->show();
    QAction *run = m_window->findChild<QAction *>(QStringLiteral("ZVRun"));
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(toolbar->actions().contains(run));
    EXPECT_TRUE(toolbar->widgetForAction(run)->isVisible());
    EXPECT_TRUE(m_window->findChild<QWidget *>(QStringLiteral("volumeSlider"))->isVisible());
    EXPECT_EQ(toolbar->findChild<QWidget *>(QStringLiteral("varispeedSlider")), nullptr)
        << "Varispeed is only in the palette";

    // An empty workflow cannot run; one with actions can.
    EXPECT_EQ(run->text(), QStringLiteral("Run"));
    EXPECT_FALSE(run->isEnabled());
    // The window asks this function whether there is anything to run. The item does not change
    // when the function is set; validateToolbarItems makes the window ask again.
    m_window->setWorkflowHasActions([] { return true; });
    m_window->validateToolbarItems();
    EXPECT_TRUE(run->isEnabled());
    EXPECT_EQ(run->toolTip(), QStringLiteral("Begin execution of the workflow"));

    // While an analysis or a run goes on the item reads Stop and stops it, even with an
    // empty workflow; the menus follow.
    m_window->setWorkflowHasActions({});
    const ZVRunTag tag = m_workspace->runController().runs().beginRun();
    // The tag from beginRun identifies the run in the steps below. Starting the process is what
    // turns the item to Stop.
    m_workspace->runController().beginProcess(tag);
    EXPECT_EQ(run->text(), QStringLiteral("Stop"));
    EXPECT_EQ(run->toolTip(), QStringLiteral("Stop execution"));
    EXPECT_TRUE(run->isEnabled());
    EXPECT_TRUE(shown("stopWorkflow:").second);
    EXPECT_TRUE(shown("cancelWorkflow:").second);
    // Triggering the item only records a stop request under the run's tag. The item goes back to
    // Run when endAnalysis reports the end, here with an empty error for no failure.
    run->trigger();
    EXPECT_EQ(m_workspace->runController().runs().stopCodeOfRun(tag), ZVStopCode::kStop);
    m_workspace->runController().endAnalysis(tag, VLError());
    EXPECT_EQ(run->text(), QStringLiteral("Run"));
    EXPECT_FALSE(run->isEnabled());
    EXPECT_FALSE(shown("stopWorkflow:").second);

    // Unknown identifiers are left out; a view item appears once.
    m_window->setToolbarItemIdentifiers({"ZVExport", "bogus", "ZVExport", "NSToolbarSeparatorItem", "ZVRun"});
    EXPECT_EQ(m_window->toolbarItemIdentifiers(), (QStringList{"ZVExport", "NSToolbarSeparatorItem", "ZVRun"}));
    // The toolbar lays its items out on its next turn.
    QCoreApplication::processEvents();
    auto *varispeed = toolbar->findChild<QWidget *>(QStringLiteral("varispeedSlider"));
    ASSERT_NE(varispeed, nullptr);
    EXPECT_TRUE(varispeed->isVisible());
    EXPECT_EQ(varispeed->parentWidget()->minimumWidth(), 50);
    EXPECT_EQ(varispeed->parentWidget()->maximumWidth(), 75);
    // The volume slider still exists but its item is no longer in the bar, so it has to be hidden
    // and not left floating in the window.
    EXPECT_FALSE(m_window->volumeSlider()->isVisible());

    // Kept in the defaults when the window closes.
    m_window->windowWillClose();
    const QVariantMap saved = VLDefaults::standardUserDefaults().dictionaryForKey(QStringLiteral("ZVToolbar Configuration"));
    EXPECT_EQ(saved.value(QStringLiteral("identifiers")).toStringList(),
              (QStringList{"ZVExport", "NSToolbarSeparatorItem", "ZVRun"}));
}

TEST_F(ZVWindowFilesTest, VolumeTipInDecibels)
{
    EXPECT_EQ(m_window->tipTextForSlider(0.5), VLDecibelFormatter().stringForObjectValue(0.5));
    // 20 × log10(0.5) is -6.02. The first check ties the tip to the formatter and this one fixes
    // the text itself.
    EXPECT_EQ(m_window->tipTextForSlider(0.5), QStringLiteral("-6.02 dB"));
    m_window->volumeSlider()->setDoubleValue(0.5);
    EXPECT_EQ(m_window->volumeSlider()->tipText(), QStringLiteral("-6.02 dB"));
}

TEST(ZVSplitViewTest, GripsGrabTheDividerBesideTheColumn)
{
    const QSize column(300, 600);
    const QPoint topRight(300 - 3, 5), topLeft(3, 5), middle(150, 5), lowRight(297, 40);
    const int none = ZVSplitView::kNotFound;
    // In the split view with tag 0, divider n lies between subviews n and n + 1. The right grip of
    // subview n takes divider n and the left grip takes n - 1, so the left end of 0 and the right
    // end of 2 have none. The middle of the header and a point 40 down, below it, are no grips.
    // With tag 1 neither grip gives a divider.
    const struct {
        int tag, subview;
        QPoint at;
        int divider;
    } rows[] = {{0, 1, topRight, 1}, {0, 2, topRight, none}, {0, 0, topLeft, none}, {0, 1, topLeft, 0},
                {0, 0, topRight, 0}, {0, 2, topLeft, 1},     {0, 1, middle, none},  {0, 1, lowRight, none},
                {1, 0, topRight, none}, {1, 1, topLeft, none}};
    for (const auto &r : rows)
        EXPECT_EQ(ZVSplitView::dividerIndexForGrab(r.tag, column, r.at, r.subview), r.divider)
            << "tag " << r.tag << " subview " << r.subview << " at " << r.at.x() << "," << r.at.y();
}

TEST(ZVBarHeaderViewTest, ResizeCursorOverTheGripsOnly)
{
    ZVBarHeaderView bar;
    bar.resize(300, ZVBarHeaderView::kHeight);
    EXPECT_TRUE(bar.cursorRects().isEmpty());
    bar.setGrips(true, true);
    // Grips are 14 wide and 22 high at the ends of the bar, so the right one starts at 300 - 14 =
    // 286. The arguments of setGrips are left, then right.
    EXPECT_EQ(bar.cursorRects(), (QList<QRect>{QRect(0, 0, 14, 22), QRect(286, 0, 14, 22)}));
    bar.setGrips(false, true);
    EXPECT_EQ(bar.cursorRects(), QList<QRect>{QRect(286, 0, 14, 22)});
    bar.show();
    // x = 290 is inside the right grip, which begins at 286, and x = 150 is outside it. The second
    // move checks that the arrow comes back.
    QTest::mouseMove(&bar, QPoint(290, 10));
    EXPECT_EQ(bar.cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(&bar, QPoint(150, 10));
    EXPECT_EQ(bar.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ZVWindowFilesTest, TitleGripDragsTheDivider)
{
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ZVSplitView *split = m_window->splitView();
    auto *details = m_window->findChild<QWidget *>(QStringLiteral("detailsHeader"));
    ASSERT_NE(details, nullptr);
    const QList<int> before = split->sizes();
    // Four pixels in from the right edge is inside the grip, and the right grip of Details moves
    // the divider between it and the workflow column.
    const QPoint grip(details->width() - 4, details->height() / 2);
    QTest::mousePress(details, Qt::LeftButton, {}, grip);
    // The move is built by hand so that it reports the left button as held, which marks it as part
    // of a drag. Positions are relative to the header, 60 pixels to the left of the press.
    QMouseEvent move(QEvent::MouseMove, QPointF(grip - QPoint(60, 0)), details->mapToGlobal(QPointF(grip - QPoint(60, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(details, &move);
    QTest::mouseRelease(details, Qt::LeftButton, {}, grip - QPoint(60, 0));
    const QList<int> after = split->sizes();
    // Moving the divider 60 to the left takes 60 from Details and gives it to the next column. The
    // first column is not next to that divider and must keep its exact width.
    EXPECT_NEAR(after[1], before[1] - 60, 2) << "the details column narrows";
    EXPECT_NEAR(after[2], before[2] + 60, 2);
    EXPECT_EQ(after[0], before[0]);
}

// Details then Workflow collapsed, then both shown again: each comes back at its own width;
// with "Animate Split Views" the dividers slide there, without it they jump.
TEST_F(ZVWindowFilesTest, CollapsedPanesComeBackAtTheirOwnSize)
{
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ZVSplitView *split = m_window->splitView();
    split->setSizes({500, 230, 330});
    // The sizes are read back because the splitter fits the requested ones to the room it has. The
    // same values are set again before each pass.
    const QList<int> open = split->sizes();
    ASSERT_GT(open[1], 0);
    ASSERT_GT(open[2], 0);
    // The two widths must differ, or a pane coming back at the other one's width would go
    // unnoticed.
    ASSERT_NE(open[1], open[2]);
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    for (const bool animate : {false, true}) {
        SCOPED_TRACE(animate);
        defaults.setBool(animate, QStringLiteral("Animate Split Views"));
        split->setSizes(open);
        // Both panes are closed and then opened in the same order, so Details returns while
        // Workflow is still closed. This is where a width taken from the neighbour, not from the
        // pane itself, would show.
        for (const char *command : {"toggleDetails:", "toggleWorkflow:", "toggleDetails:", "toggleWorkflow:"}) {
            ASSERT_TRUE(m_window->performCommand(QLatin1String(command)));
            // Checked right after the command, before the event loop runs: a slide must have begun
            // in the animated pass and none in the other.
            EXPECT_EQ(split->isAnimating(), animate) << command;
            // The slide has to end before the next command, or that one would start from a width
            // halfway along.
            ASSERT_TRUE(QTest::qWaitFor([split] { return !split->isAnimating(); }, 5000));
        }
        const QList<int> back = split->sizes();
        EXPECT_NEAR(back[1], open[1], 2) << "Details";
        EXPECT_NEAR(back[2], open[2], 2) << "Workflow";
        // The first column takes up what the other two leave, so its tolerance of 4 is the sum of
        // their two.
        EXPECT_NEAR(back[0], open[0], 4);
    }
}

} // namespace
