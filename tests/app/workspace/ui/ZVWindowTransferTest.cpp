// The workspace window offscreen while Copy To of many files runs on the work thread:
// the progress view shows the run, the toolbar offers Stop, and Stop from the menu ends
// the run between two files with what was copied kept whole.
#include "ZVAppTestSupport.h"

#include "CopyGate.h"

#include "ZVFilesTable.h"
#include "ZVGroupEntry.h"
#include "ZVProgressModel.h"
#include "ZVProgressView.h"
#include "ZVEntryLoader.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWorkspaceWindow.h"
#include "ZarvoTest.h"

#include "VLFile.h"
#include "VLPrompt.h"
#include "VLThreads.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>


namespace {

// Qt's event loop turns until done() holds, asking again on each round, and false comes back after
// 60 s. What was posted to the main thread is run before each question, so done() judges the state
// with that news taken in.
bool pumpUntil(const std::function<bool()> &done)
{
    return QTest::qWaitFor(
        [&] {
            VLMainThread::processPosted();
            return done();
        },
        60000);
}

} // namespace

TEST(ZVWindowTransferTest, ProgressAndStopOfACopyOnTheWorkThread)
{
    const QString root = ZVAppTest::isolateFolders(QStringLiteral("transfer"));
    ZVWorkspace *ws = ZVWorkspace::workspace();
    ws->tree().rootGroup()->removeAllEntries();
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
    VLPrompts::setPresenter(presenter);
    const QString target = ZarvoTest::makeTempDir(QStringLiteral("target"));
    auto window = std::make_unique<ZVWorkspaceWindow>();
    // The test panel answers with the target folder, so copyTo: gets its destination without a
    // dialog that would wait for a person.
    window->setTestPanels([&target](const QString &) { return QStringList{target}; });
    ws->runController().startWorkThread();
    ASSERT_TRUE(pumpUntil([ws] { return !ws->runController().isWorking(); }));

    QStringList names;
    const int count = 20;
    // Numbers are padded to two digits, t00.wav to t19.wav, so order by name is order by number
    // and the head of this list can be compared with a sorted folder listing.
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("t%1.wav").arg(i, 2, 10, QLatin1Char('0'));
    const QString source = ZarvoTest::makeTempDir(QStringLiteral("source"));
    ZVWorkspaceFiles::addFiles(ws, ZVAppTest::writeWavs(source, names), nullptr, -1);
    ASSERT_TRUE(ws->tree().loader().waitUntilIdle(20000));
    ASSERT_TRUE(pumpUntil([ws] { return !ws->runController().isWorking(); })) << "the analysis of the new files";
    window->filesTable()->selectEntries(ws->tree().rootGroup()->entries());
    window->selectionDidChange();

    // The third copy waits until the test has looked and pressed Stop.
    const int held = 3;
    CopyGate gate(held);
    ASSERT_TRUE(window->performCommand(QStringLiteral("copyTo:")));
    // The gate tells that the third copy has begun; the other two conditions tell that the main
    // thread shows a run and has counted two copies. Without them the checks below could read an
    // earlier count.
    ASSERT_TRUE(pumpUntil(
        [&] { return gate.reached() && ws->runController().runs().shownRun() != 0 && ws->runController().progressModel().value() >= held - 1; }));

    const ZVProgressModel &model = ws->runController().progressModel();
    EXPECT_EQ(model.title(), "Copying...");
    EXPECT_EQ(model.maximum(), count);
    EXPECT_EQ(model.value(), held - 1);
    auto *view = window->findChild<ZVProgressView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_GE(view->dockBarWidth(), 0) << "the window icon carries the bar while the run goes on";
    // The pie at the top right, where no title reaches: its grey wedge on a white disc.
    view->resize(220, 18);
    const QImage drawn = view->grab().toImage();
    // A pixel counts as wedge when each channel is within 8 of 128, and as disc when it is pure
    // white. Two of 20 files is a tenth, so white must outweigh grey.
    int wedge = 0, disc = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = drawn.width() - 20; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            wedge += std::abs(c.red() - 128) <= 8 && std::abs(c.green() - 128) <= 8 && std::abs(c.blue() - 128) <= 8;
            disc += c == Qt::white;
        }
    EXPECT_GT(wedge, 0) << "no pie drawn";
    EXPECT_GT(disc, wedge) << "a tenth done is a small wedge";
    auto *run = window->findChild<QAction *>(QStringLiteral("ZVRun"));
    ASSERT_NE(run, nullptr);
    window->validateToolbarItems();
    EXPECT_EQ(run->data().toString(), "stopWorkflow:");
    EXPECT_TRUE(run->isEnabled());

    // Stop is asked for while the third copy is still held, and the gate opens after that.
    // Released first, the run could go on to a fourth file before Stop reached it.
    EXPECT_TRUE(window->performCommand(QStringLiteral("stopWorkflow:")));
    gate.release();
    ASSERT_TRUE(pumpUntil([ws] { return !ws->runController().isWorking(); }));
    EXPECT_EQ(model.title(), "Process stopped");
    QStringList expected = names.mid(0, held);
    // Hidden files are listed too, so a partial copy left under a dot name would fail the
    // comparison as well as a fourth file would.
    EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    for (const QString &name : expected)
        EXPECT_EQ(ZarvoTest::readFile(QDir(target).filePath(name)), ZarvoTest::readFile(QDir(source).filePath(name)));
    window->validateToolbarItems();
    EXPECT_EQ(run->data().toString(), "runWorkflow:");

    ws->tree().loader().waitUntilIdle(20000);
    ws->shutdown();
    VLMainThread::resetShutdown();
    VLPrompts::setAnswerCancelled(false);
    VLMainThread::processPosted();
    ws->tree().selection().setEntries({});
    window.reset();
    ws->tree().rootGroup()->removeAllEntries();
    VLPrompts::setPresenter(nullptr);
    (void)root;
}
