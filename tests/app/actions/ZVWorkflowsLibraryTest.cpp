// The saved-workflows library on a folder of the test HOME: names taken without
// replacing, renames that never replace, imports of documents only, factory items,
// and copies written for file managers.
#include "ActionFixtures.h"

#include "ZVFirstActions.h"
#include "ZVWorkflowDocument.h"
#include "ZVWorkflowsLibrary.h"

#include <QDir>

#include <sys/stat.h>

namespace {

// Each test builds a ZVWorkflowsLibrary over the fixture's folder path, calls it by title, and
// then checks the answer together with the listed titles and stored workflows, so a refused call
// is also shown to have changed nothing. kStates, a workflow of one reverse action, is the usual
// content; a one-action ZVActionFilterDC workflow is used where two contents must be told apart.
// The fixture derives the folder path from dir, so the base set-up has to run first.
const QVariantList kStates{QVariantMap{{"class", QString::fromLatin1(ZVActionReverse::kClassName)}}};

class WorkflowsLibraryTest : public ActionFixtures::ActionTest {
protected:
    void SetUp() override
    {
        ActionTest::SetUp();
        // Only the path is worked out here; the folder itself is not created.
        folder = QDir(dir).filePath(QStringLiteral("Workflows"));
    }
    QStringList titles(const ZVWorkflowsLibrary &library) const
    {
        QStringList out;
        for (const auto &item : library.userLibrary())
            out << item.title;
        // Sorted so that comparisons do not depend on the library's own order; the rename test
        // also relies on it to pick the first title.
        out.sort();
        return out;
    }
    QString folder;
};

} // namespace

TEST_F(WorkflowsLibraryTest, AddsTakeFreeUntitledNames)
{
    ZVWorkflowsLibrary library(folder);
    EXPECT_TRUE(library.addWorkflow({}).isEmpty()); // an empty workflow: nothing
    // Passes when the folder is missing or has nothing in it, so a refused add may create the
    // folder but not a document.
    EXPECT_FALSE(QDir(folder).exists() && !QDir(folder).isEmpty());
    // The first add gets the bare name; numbering starts at 1 with the second.
    EXPECT_EQ(library.addWorkflow(kStates), QStringLiteral("Untitled"));
    EXPECT_EQ(library.addWorkflow(kStates), QStringLiteral("Untitled 1"));
    EXPECT_EQ(library.addWorkflow(kStates), QStringLiteral("Untitled 2"));
    EXPECT_EQ(titles(library), (QStringList{"Untitled", "Untitled 1", "Untitled 2"}));
    EXPECT_EQ(library.userItem(QStringLiteral("Untitled 1"))->workflow, kStates);
    EXPECT_TRUE(library.userItem(QStringLiteral("Untitled"))->editable);
    // No staged file stays behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(WorkflowsLibraryTest, RenamesNeverReplaceAndTitlesAreOneFileName)
{
    ZVWorkflowsLibrary library(folder);
    library.addWorkflow(kStates);
    const QVariantList other{QVariantMap{{"class", QString::fromLatin1(ZVActionFilterDC::kClassName)}}};
    library.addWorkflow(other);
    // Renaming to the title it already has succeeds: an item is not in conflict with itself.
    EXPECT_TRUE(library.renameWorkflow(QStringLiteral("Untitled"), QStringLiteral("Untitled")));
    VLError taken;
    EXPECT_FALSE(library.renameWorkflow(QStringLiteral("Untitled"), QStringLiteral("Untitled 1"), &taken));
    EXPECT_FALSE(taken.isNull());
    // The two workflows differ, so an overwritten or swapped document would show here.
    EXPECT_EQ(library.userItem(QStringLiteral("Untitled"))->workflow, kStates);
    EXPECT_EQ(library.userItem(QStringLiteral("Untitled 1"))->workflow, other);

    struct Row {
        const char *text;
        const char *title; // empty: refused, the old title stays
    };
    // The rows build on each other: "Untitled" becomes "Drums-Loops", the five refused texts leave
    // that title alone, and the last row turns it into "Kick". "Untitled 1" sorts after both and
    // is never picked.
    for (const Row &row : {Row{"Drums/Loops", "Drums-Loops"}, Row{"", ""}, Row{".", ""}, Row{"..", ""},
                           Row{".hidden", ""}, Row{"tab\there", ""}, Row{"Kick", "Kick"}}) {
        SCOPED_TRACE(row.text);
        const QString current = titles(library).first();
        const bool ok = library.renameWorkflow(current, QString::fromUtf8(row.text));
        EXPECT_EQ(ok, *row.title != 0);
        if (ok)
            EXPECT_TRUE(library.userItem(QString::fromUtf8(row.title)));
        else
            EXPECT_TRUE(library.userItem(current));
        // Two items after each row: a rename neither leaves the old document behind nor swallows
        // the other one.
        EXPECT_EQ(library.userLibrary().size(), 2);
    }
    EXPECT_TRUE(library.removeWorkflow(QStringLiteral("Kick")));
    EXPECT_EQ(library.userLibrary().size(), 1);
}

TEST_F(WorkflowsLibraryTest, ImportsTakeDocumentsUnderTheirNamesWithoutReplacing)
{
    ZVWorkflowsLibrary library(folder);
    const QString doc = QDir(dir).filePath(QStringLiteral("Mine.zvwf"));
    ASSERT_TRUE(ZVWorkflowDocument::write(kStates, doc));
    EXPECT_EQ(library.importWorkflow(doc), QStringLiteral("Mine"));
    EXPECT_EQ(library.userItem(QStringLiteral("Mine"))->workflow, kStates);

    // The same name again: refused, the first stays.
    const QString second = QDir(dir).filePath(QStringLiteral("again/Mine.zvwf"));
    QDir().mkpath(QFileInfo(second).path());
    // Same file name but another action, so the check below can tell which document was kept.
    ASSERT_TRUE(ZVWorkflowDocument::write({QVariantMap{{"class", QString::fromLatin1(ZVActionFilterDC::kClassName)}}},
                                          second));
    VLError error;
    EXPECT_TRUE(library.importWorkflow(second, &error).isEmpty());
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(library.userItem(QStringLiteral("Mine"))->workflow, kStates);

    // Opening a pipe for reading normally blocks until a writer appears, so an import that simply
    // opened it would hang here.
    const QString fifo = QDir(dir).filePath(QStringLiteral("Pipe.zvwf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString garbage = QDir(dir).filePath(QStringLiteral("Garbage.zvwf"));
    ZarvoTest::writeFile(garbage, "garbage");
    const QString wav = QDir(dir).filePath(QStringLiteral("Sound.wav"));
    // The bytes are those of a valid document, so only the file's name can give a reason to refuse
    // it.
    ZarvoTest::writeFile(wav, ZarvoTest::readFile(doc));
    for (const QString &path : {fifo, garbage, wav}) {
        SCOPED_TRACE(path.toStdString());
        // A fresh error for each path, so one set by an earlier refusal cannot satisfy the check.
        VLError e;
        EXPECT_TRUE(library.importWorkflow(path, &e).isEmpty());
        EXPECT_FALSE(e.isNull());
    }
    EXPECT_EQ(titles(library), QStringList{"Mine"});
}

TEST_F(WorkflowsLibraryTest, FactoryItemsAndCopiesForFileManagers)
{
    ZVWorkflowsLibrary library(folder);
    // Asserted, because first() below needs at least one item.
    ASSERT_FALSE(library.factoryLibrary().isEmpty());
    for (const auto &item : library.factoryLibrary()) {
        SCOPED_TRACE(item.title.toStdString());
        EXPECT_FALSE(item.editable);
        EXPECT_FALSE(item.workflow.isEmpty());
    }
    const QString factoryTitle = library.factoryLibrary().first().title;
    EXPECT_FALSE(library.removeWorkflow(factoryTitle));

    library.addWorkflow(kStates);
    // Nothing in this test creates this folder before the copy is asked for.
    const QString target = QDir(dir).filePath(QStringLiteral("Desktop"));
    const QString copy = library.writeCopyOfWorkflow(QStringLiteral("Untitled"), true, target);
    EXPECT_EQ(copy, QDir(target).filePath(QStringLiteral("Untitled.zvwf")));
    EXPECT_EQ(ZVWorkflowDocument::read(copy), kStates);
    // A second drag onto the same folder does not replace the first copy.
    EXPECT_TRUE(library.writeCopyOfWorkflow(QStringLiteral("Untitled"), true, target).isEmpty());

    // A document in the user folder that cannot be read is an item with no workflow.
    ZarvoTest::writeFile(QDir(folder).filePath(QStringLiteral("Broken.zvwf")), "garbage");
    // The broken file was written without going through the library, so the folder is read again
    // before the item is looked up.
    library.updateUserWorkflows();
    ASSERT_TRUE(library.userItem(QStringLiteral("Broken")));
    EXPECT_TRUE(library.userItem(QStringLiteral("Broken"))->workflow.isEmpty());
}
