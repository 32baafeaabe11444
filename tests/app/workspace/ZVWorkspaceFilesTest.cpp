/*
 * Checks what handing a list of paths to ZVWorkspaceFiles::addFiles does to the workspace's tree,
 * to its workflow and to the prompts shown. The fixture fills a temporary directory with audio, a
 * folder, a text file and unreadable documents, and each test then compares the file names under a
 * container with an expected list. The workspace is shared by the tests, so its rows are removed
 * before and after each one. The last test also sets its own workflow and prompt presenter and has
 * to undo both before it ends.
 */
#include "ui/ZVAppTestSupport.h"

#include "ZVFirstActions.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkflow.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZarvoTest.h"

#include "VLPrompt.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class ZVWorkspaceFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = ZarvoTest::makeTempDir(QStringLiteral("add"));
        ZVAppTest::writeWavs(m_dir, {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
        QDir().mkpath(m_dir + QStringLiteral("/Kits"));
        ZVAppTest::writeWav(m_dir + QStringLiteral("/Kits/c.wav"));
        ZarvoTest::writeFile(m_dir + QStringLiteral("/notes.txt"), "not audio");
        ZarvoTest::writeFile(m_dir + QStringLiteral("/flow.zvwf"), "<plist/>");
        ZarvoTest::writeFile(m_dir + QStringLiteral("/damaged.zarvo"), "not a document");
        ZarvoTest::writeFile(m_dir + QStringLiteral("/Old.ZARVO"), "not a document either");
        root()->removeAllEntries();
    }
    void TearDown() override { root()->removeAllEntries(); }

    static std::shared_ptr<ZVGroupEntry> root() { return ZVWorkspace::workspace()->tree().rootGroup(); }
    QString p(const char *name) const { return m_dir + QLatin1Char('/') + QLatin1String(name); }

    static QStringList names(const std::shared_ptr<ZVEntry> &container)
    {
        QStringList out;
        for (const auto &e : container->entries())
            out << QFileInfo(e->path()).fileName();
        return out;
    }

    QString m_dir;
};

// Each path makes the entry its kind asks for, in order; what makes none leaves no gap.
TEST_F(ZVWorkspaceFilesTest, PathsBecomeEntriesInOrder)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    // Attached before the call, so it counts the reloads of the whole batch: nine paths must cause
    // one, not one for each row.
    QSignalSpy reloads(&ws->tree(), &ZVEntryTree::entriesReloaded);
    const auto result = ZVWorkspaceFiles::addFiles(
        ws,
        {p("missing.wav"), p("a.wav"), p("notes.txt"), p("Kits"), p("flow.zvwf"), p("damaged.zarvo"), p("Old.ZARVO"),
         QString(), p("a.wav")},
        nullptr, -1);
    // Of nine paths three make rows. The missing file, the text file, the three unreadable
    // documents and the empty path are dropped, while a.wav given twice stays twice, as duplicates
    // are not merged.
    EXPECT_EQ(names(root()), (QStringList{QStringLiteral("a.wav"), QStringLiteral("Kits"), QStringLiteral("a.wav")}));
    EXPECT_EQ(result.added, 3);
    EXPECT_FALSE(result.refusedReadOnly);
    EXPECT_NE(std::dynamic_pointer_cast<ZVFolderEntry>(root()->entries()[1]), nullptr);
    EXPECT_EQ(reloads.size(), 1);

    // The rows build on one another, so their order matters: b.wav goes to index 1 of a, Kits, a;
    // then index 99 is taken as the end of those four; then index 0 moves the five down.
    const struct {
        const char *name;
        long long index;
        QStringList expected;
    } rows[] = {
        {"at an index", 1, {"a.wav", "b.wav", "Kits", "a.wav"}},
        {"past the end", 99, {"a.wav", "b.wav", "Kits", "a.wav", "b.wav"}},
        {"at the start", 0, {"b.wav", "a.wav", "b.wav", "Kits", "a.wav", "b.wav"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ZVWorkspaceFiles::addFiles(ws, {p("b.wav")}, nullptr, row.index).added, 1);
        EXPECT_EQ(names(root()), row.expected);
    }
}

// A mirrored folder decides its own children: adding into it changes nothing.
TEST_F(ZVWorkspaceFilesTest, ImmutableContainerRefusesQuietly)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    ZVWorkspaceFiles::addFiles(ws, {p("Kits")}, nullptr, -1);
    ASSERT_EQ(root()->entryCount(), 1u);
    const auto folder = root()->entries()[0];
    const QStringList before = names(folder);
    // Index 0 would be in range for any container, so the refusal comes from the folder and not
    // from the index.
    const auto result = ZVWorkspaceFiles::addFiles(ws, {p("a.wav")}, folder, 0);
    EXPECT_EQ(result.added, 0);
    EXPECT_EQ(names(folder), before);
    EXPECT_EQ(root()->entryCount(), 1u);
}

// A workflow document given to the list replaces the workflow and makes no row; one that
// cannot be read changes nothing and says why.
TEST_F(ZVWorkspaceFilesTest, WorkflowDocumentReplacesTheWorkflow)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    ZVWorkflow saved;
    saved.addActionOfClass(QString::fromLatin1(ZVActionReverse::kClassName));
    saved.addActionOfClass(QString::fromLatin1(ZVActionChangeGain::kClassName));
    ASSERT_TRUE(saved.saveDocument(p("good.zvwf")));
    ZVWorkflow current;
    current.addActionOfClass(QString::fromLatin1(ZVActionFilterDC::kClassName));
    // current is local while the transport outlives this test, so the former pointer is kept here
    // and set again at the end, before current is destroyed.
    ZVWorkflow *before = ws->transport().workflow();
    ws->transport().setWorkflow(&current);
    const auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0});
    VLPrompts::setPresenter(presenter);

    const auto result = ZVWorkspaceFiles::addFiles(ws, {p("a.wav"), p("good.zvwf"), p("b.wav")}, nullptr, -1);
    EXPECT_EQ(names(root()), (QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav")}));
    EXPECT_EQ(result.added, 2);
    // Equal states on current show that the workflow already set was refilled in place.
    EXPECT_EQ(current.state(), saved.state());
    EXPECT_TRUE(presenter->shown().empty());

    ZVWorkspaceFiles::addFiles(ws, {p("flow.zvwf")}, nullptr, -1);
    EXPECT_EQ(current.state(), saved.state()) << "a bad document keeps the workflow";
    ASSERT_EQ(presenter->shown().size(), 1u);
    const VLPrompt alert = presenter->shown().front();
    EXPECT_TRUE(alert.messageText.contains(QStringLiteral("flow.zvwf"))) << alert.messageText.toStdString();
    EXPECT_FALSE(alert.informativeText.isEmpty()) << "the reason";
    EXPECT_EQ(root()->entryCount(), 2u);

    VLPrompts::setPresenter(nullptr);
    ws->transport().setWorkflow(before);
}

} // namespace
