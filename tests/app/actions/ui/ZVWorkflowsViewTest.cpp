// The saved-workflows view offscreen: Untitled names opened for editing, renames through
// the table (refused ones keep the old title), factory items that cannot be edited,
// removed or exported, all-or-nothing document drops, drags out with the workflow and a
// file, and the expansion keys.
#include "ZVActionBodyView.h"
#include "ZVFirstActions.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowDocument.h"
#include "ZVWorkflowsView.h"
#include "ZarvoTest.h"

#include "VLDefaults.h"
#include "VLPrompt.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

class WorkflowsViewTest : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body but still run TearDown, so the tests
    // can rely on an exposed view.
    void SetUp() override
    {
        dir = ZarvoTest::makeTempDir(QStringLiteral("wfs"));
        // Only the path is made here; the library gets a folder inside the temporary directory, so
        // nothing is shared between tests.
        folder = QDir(dir).filePath(QStringLiteral("Workflows"));
        presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
        VLPrompts::setPresenter(presenter);
        // One action is enough to make the workflow worth saving; with an empty one addWorkflow
        // would add nothing.
        workflow.addActionOfClass(QString::fromLatin1(ZVActionReverse::kClassName));
        view = std::make_unique<ZVWorkflowsView>(workflow, std::make_unique<ZVWorkflowsLibrary>(folder));
        view->resize(240, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        // The view goes first, while the presenter is still installed and the workflow it was
        // built on still exists.
        view.reset();
        VLPrompts::setPresenter(nullptr);
    }
    // Reads the library rather than the table, and sorts, so expectations don't depend on the
    // order in which the library lists its items.
    QStringList userTitles() const
    {
        QStringList out;
        for (const auto &item : view->library().userLibrary())
            out << item.title;
        out.sort();
        return out;
    }
    // The title editor open in the table, or null.
    QLineEdit *titleEditor() const
    {
        // Hidden editors are passed over, so a line edit that is closed but not yet deleted
        // doesn't count as open.
        for (QLineEdit *e : view->table()->findChildren<QLineEdit *>()) {
            if (e->isVisible())
                return e;
        }
        return nullptr;
    }
    void closeEditor() const
    {
        // Escape abandons the edit and the item keeps its title. Without an open editor this only
        // runs the pending events.
        if (QLineEdit *e = titleEditor())
            QTest::keyClick(e, Qt::Key_Escape);
        QCoreApplication::processEvents();
    }
    // Finds a child by object name. An unknown name gives null, and the callers use the result
    // unchecked.
    QWidget *button(const char *name) const { return view->findChild<QWidget *>(QString::fromLatin1(name)); }

    QString dir, folder;
    // Also held by VLPrompts, so a test can read back which prompts were shown.
    std::shared_ptr<ZarvoTest::ScriptedPresenter> presenter;
    // Declared before the view, so it is destroyed after it even if TearDown has not reset the
    // view.
    ZVWorkflow workflow;
    std::unique_ptr<ZVWorkflowsView> view;
};

} // namespace

TEST_F(WorkflowsViewTest, AddingOpensEachNewItemForItsName)
{
    for (int i = 0; i < 3; ++i) {
        view->addWorkflow();
        ASSERT_NE(titleEditor(), nullptr);
        // The first item has no number and the second starts at 1: i = 0, 1, 2 gives "Untitled",
        // "Untitled 1", "Untitled 2".
        EXPECT_EQ(titleEditor()->text(), i == 0 ? QStringLiteral("Untitled") : QStringLiteral("Untitled %1").arg(i));
        closeEditor();
    }
    EXPECT_EQ(userTitles(), (QStringList{"Untitled", "Untitled 1", "Untitled 2"}));
    // The selection follows the newest item, which is also what enables the remove button.
    EXPECT_EQ(view->selectedTitle(), QStringLiteral("Untitled 2"));
    EXPECT_TRUE(button("removeWorkflowButton")->isEnabled());

    // An empty workflow adds nothing.
    ZVWorkflow empty;
    // The second view opens the same folder, so it finds the three items saved above, and the
    // count must still be 3 after its own add.
    ZVWorkflowsView other(empty, std::make_unique<ZVWorkflowsLibrary>(folder));
    other.addWorkflow();
    EXPECT_EQ(other.library().userLibrary().size(), 3);
    EXPECT_FALSE(other.validate(QStringLiteral("addWorkflow:")));
}

TEST_F(WorkflowsViewTest, TheNameIsTypedIntoTheNewItemWhileAnotherWindowIsActive)
{
    // The library lives in a panel beside the main window, which keeps the keyboard
    // when the panel shows.
    QWidget front;
    auto *field = new QLineEdit(&front);
    front.show();
    front.activateWindow();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front));
    view->addWorkflow();
    // Nothing in the test activates the view; addWorkflow itself has to take the keyboard from the
    // front window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // The keys go to whatever widget has focus, not to an editor looked up in the table, so a
    // title editor without focus would fail the test.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Kit Prep"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(userTitles(), (QStringList{"Kit Prep"}));
    // An empty field shows that no keystroke ended up in the front window.
    EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(WorkflowsViewTest, RenamesThroughTheTable)
{
    view->addWorkflow();
    closeEditor();
    view->addWorkflow();
    closeEditor();
    // Setting the text of column 0 changes the item as a committed edit would, without opening an
    // editor. The item named by `from` must exist, as it is not checked.
    const auto rename = [this](const QString &from, const QString &to) {
        view->userItemWithTitle(from)->setText(0, to);
        QCoreApplication::processEvents();
    };
    // A slash can't stay in a title that also names a file, so "Drums/Loops" is stored as
    // "Drums-Loops".
    rename(QStringLiteral("Untitled 1"), QStringLiteral("Drums/Loops"));
    EXPECT_EQ(userTitles(), (QStringList{"Drums-Loops", "Untitled"}));
    rename(QStringLiteral("Untitled"), QStringLiteral("Drums-Loops")); // taken: both stay
    EXPECT_EQ(userTitles(), (QStringList{"Drums-Loops", "Untitled"}));
    ASSERT_NE(view->userItemWithTitle(QStringLiteral("Untitled")), nullptr);
    // setText had already changed the row before the rename was refused, so the row has to be put
    // back as well as the library.
    EXPECT_EQ(view->userItemWithTitle(QStringLiteral("Untitled"))->text(0), QStringLiteral("Untitled"));
    EXPECT_EQ(presenter->shown().size(), 0u); // refused renames report nothing
}

TEST_F(WorkflowsViewTest, FactoryItemsCannotBeEditedRemovedOrExported)
{
    // Top-level row 0 is the factory group and row 1 the user's own; the test needs at least one
    // factory item.
    QTreeWidgetItem *factory = view->table()->topLevelItem(0)->child(0);
    ASSERT_NE(factory, nullptr);
    view->table()->setCurrentItem(factory);
    EXPECT_FALSE(view->isSelectedItemEditable());
    EXPECT_FALSE(button("removeWorkflowButton")->isEnabled());
    for (const char *selector : {"renameWorkflow:", "removeWorkflow:", "saveSelectedWorkflow:"})
        EXPECT_FALSE(view->validate(QString::fromLatin1(selector))) << selector;
    EXPECT_TRUE(view->validate(QStringLiteral("loadWorkflow:")));
    // Without this flag Qt's own edit triggers can't open an editor on the row either.
    EXPECT_FALSE(factory->flags() & Qt::ItemIsEditable);
    // Called directly, past the disabled button, to show that the method itself refuses.
    view->removeWorkflow();
    EXPECT_EQ(view->table()->topLevelItem(0)->childCount(), view->library().factoryLibrary().size());
}

TEST_F(WorkflowsViewTest, DocumentDropsAreAllOrNothing)
{
    // Written beside the library folder, not in it, so it only becomes a library item by being
    // imported.
    const QString doc = QDir(dir).filePath(QStringLiteral("Mine.zvwf"));
    ASSERT_TRUE(ZVWorkflowDocument::write(workflow.state(), doc));
    const QString wav = QDir(dir).filePath(QStringLiteral("x.wav"));
    ZarvoTest::writeFile(wav, "RIFF");
    // The valid document comes first: an import that saved files as it went would leave "Mine"
    // behind before reaching the wav.
    EXPECT_FALSE(view->importDocuments({doc, wav}));
    EXPECT_TRUE(userTitles().isEmpty());
    EXPECT_TRUE(view->importDocuments({doc}));
    // The title is the file name without its extension.
    EXPECT_EQ(userTitles(), QStringList{"Mine"});
    // Importing it again: an alert, the first copy stays.
    EXPECT_TRUE(view->importDocuments({doc}));
    // One prompt in total, so neither the refused mixed drop nor the first import showed any. The
    // repeated import still returns true, although it ends in an alert.
    EXPECT_EQ(presenter->shown().size(), 1u);
}

TEST_F(WorkflowsViewTest, DraggingOutGivesTheWorkflowAndAFile)
{
    view->addWorkflow();
    closeEditor();
    QTreeWidgetItem *row = view->userItemWithTitle(QStringLiteral("Untitled"));
    ASSERT_NE(row, nullptr);
    // mimeData hands its object to the caller, who must delete it.
    std::unique_ptr<QMimeData> data(view->table()->model()->mimeData({view->table()->indexFromItem(row)}));
    ASSERT_TRUE(data);
    EXPECT_EQ(ZVWorkflowDocument::statesFromData(data->data(QString::fromLatin1(kZVWorkflowMimeType))),
              workflow.state());
    ASSERT_EQ(data->urls().size(), 1);
    const QString copy = data->urls().first().toLocalFile();
    EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("Untitled.zvwf"));
    // The file must hold the same state as the in-memory data, so a drop target may use either
    // one.
    EXPECT_EQ(ZVWorkflowDocument::read(copy), workflow.state());
    // A group drags nothing.
    EXPECT_EQ(view->table()->model()->mimeData({view->table()->indexFromItem(view->table()->topLevelItem(1))}),
              nullptr);
}

TEST_F(WorkflowsViewTest, ExpansionIsRemembered)
{
    QTreeWidgetItem *user = view->table()->topLevelItem(1);
    // Collapsing before expanding makes the stored value change, so the later true can't be a
    // leftover. No events are run in between: the value must be stored by the time setExpanded
    // returns.
    user->setExpanded(false);
    EXPECT_FALSE(VLDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(ZVWorkflowsLibrary::kUserExpandedKey)));
    user->setExpanded(true);
    EXPECT_TRUE(VLDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(ZVWorkflowsLibrary::kUserExpandedKey)));
}
