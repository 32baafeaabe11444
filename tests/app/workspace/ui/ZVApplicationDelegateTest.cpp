#include "ZVAppTestSupport.h"

#include "ZVApplication.h"
#include "ZVApplicationDelegate.h"
#include "ZVEntryLoader.h"
#include "ZVFilesTableModel.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceWindow.h"
#include "ZarvoTest.h"

#include "VLApplicationLog.h"
#include "VLBase.h"
#include "VLDefaults.h"
#include "VLDialogPresenter.h"
#include "VLFile.h"
#include "VLPaths.h"
#include "VLThreads.h"
#include "VLHelpDesk.h"
#include "VLHelpDeskPanes.h"
#include "audiohw/NullBackend.h"
#include "audiounit/ComponentRegistry.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

const QString kUndoStray = QStringLiteral("Undo/kick.wav.undo");

class ZVApplicationDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = ZVAppTest::isolateFolders(QStringLiteral("launch"));
        // The keyboard shortcuts' editor would open at this first launch.
        VLDefaults::standardUserDefaults().setBool(false, QStringLiteral("Keyboard Shortcuts Open"));
        m_resources = m_root + QStringLiteral("/resources");
        QDir().mkpath(m_resources + QStringLiteral("/Zarvo Scripts"));
        ZarvoTest::writeFile(m_resources + QStringLiteral("/Zarvo Scripts/Seed.scpt"), "-- seed\n");
        // The script endpoint reads its terminology from the resources.
        QFile::copy(ZarvoTest::sourcePath(QStringLiteral("resources/scripting.xml")),
                    m_resources + QStringLiteral("/scripting.xml"));
        ZVApplication::shared()->setResourcesDirectory(m_resources);
        ZVWorkspace::workspace()->tree().rootGroup()->removeAllEntries();
        VLMainThread::resetShutdown();
        m_window = std::make_unique<ZVWorkspaceWindow>();
        m_delegate = std::make_unique<ZVApplicationDelegate>(m_window.get());
        m_delegate->setLauncher([this](const QString &program, const QStringList &arguments) {
            m_launched.push_back(QStringList{program} + arguments);
            return true;
        });
        m_delegate->setOpener([this](const QString &path) {
            m_opened << path;
            return true;
        });
    }

    void TearDown() override
    {
        m_delegate.reset();
        m_window.reset();
        VLApplicationLog::dispose();
        // The window started the work thread; a quit has ended it already.
        ZVWorkspace::workspace()->shutdown();
        VLMainThread::resetShutdown();
        VLPrompts::setAnswerCancelled(false);
        ZVWorkspace::workspace()->tree().rootGroup()->removeAllEntries();
    }

    void launch(const QStringList &files = {})
    {
        m_delegate->applicationWillFinishLaunching();
        if (!files.isEmpty())
            m_delegate->openFiles(files);
        m_delegate->applicationDidFinishLaunching();
        m_delegate->applicationDidBecomeActive();
    }

    void quit()
    {
        m_delegate->requestQuit();
        m_delegate->applicationWillTerminate();
    }

    QString support() const { return VLPaths::supportDirectory(); }

    void plantUndo() const
    {
        QDir().mkpath(support() + QStringLiteral("/Undo"));
        ZarvoTest::writeFile(support() + QLatin1Char('/') + kUndoStray, "undo copy");
    }

    QStringList rootPaths() const
    {
        QStringList paths;
        for (const auto &e : ZVWorkspace::workspace()->tree().rootGroup()->entries())
            paths << e->path();
        return paths;
    }

    QStringList scriptTitles() const
    {
        QStringList titles;
        for (QAction *a : m_delegate->scriptsMenu()->actions())
            titles << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        return titles;
    }

    QString m_root;
    QString m_resources;
    std::unique_ptr<ZVWorkspaceWindow> m_window;
    std::unique_ptr<ZVApplicationDelegate> m_delegate;
    std::vector<QStringList> m_launched;
    QStringList m_opened;
};

// Launch makes the folders, seeds the scripts, empties Undo, brings up the shortcuts, MIDI,
// the help desk and the script endpoint, restores the tree and only then adds the files
// handed over; quit saves the tree before emptying Undo and disposing of the MIDI client,
// and the log tells the steps in that order.
TEST_F(ZVApplicationDelegateTest, LaunchAndQuitRunInOrderAndKeepTheTree)
{
    ZARVO_REQUIRE_PYTHON_MODULE("plistlib", "json");
    const QStringList wavs = ZVAppTest::writeWavs(m_root, {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    const QString &a = wavs[0];
    const QString &b = wavs[1];
    VLDefaults::standardUserDefaults().setObject(
        QVariantMap{{QStringLiteral("Class"), QStringLiteral("ZVGroupEntry")},
                    {QStringLiteral("name"), QStringLiteral("root")},
                    {QStringLiteral("entries"),
                     QVariantList{QVariantMap{{QStringLiteral("Class"), QStringLiteral("ZVFileEntry")},
                                              {QStringLiteral("path"), a}}}}},
        QStringLiteral("Entries"));
    plantUndo();

    launch({b});
    EXPECT_TRUE(VLFile::directoryExistsAtPath(support() + QStringLiteral("/Workflows")));
    EXPECT_TRUE(VLFile::existsAtPath(VLPaths::scriptsDirectory() + QStringLiteral("/Seed.scpt")));
    EXPECT_EQ(VLFile::contentsOfDirectoryAtPath(support() + QStringLiteral("/Undo")), QStringList());
    EXPECT_EQ(rootPaths(), (QStringList{a, b})) << "handed-over files go after the saved tree";
    EXPECT_TRUE(m_window->isVisible());
    // Headers are read off the main thread; the line follows when they land.
    ASSERT_TRUE(m_window->workspace()->tree().loader().waitUntilIdle(20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_window->filesTableInfoText()->text(), QStringLiteral("2 items"));
    EXPECT_EQ(m_window->filesTableModel()->rowCount(), 2);

    plantUndo();
    quit();
    EXPECT_EQ(VLFile::contentsOfDirectoryAtPath(support() + QStringLiteral("/Undo")), QStringList());
    EXPECT_FALSE(m_window->isVisible());
    const QVariantMap saved = ZVAppTest::readDefaultsWithPlistlib(VLPaths::defaultsFile());
    EXPECT_EQ(ZVAppTest::savedEntryPaths(saved), (QStringList{a, b}));
    EXPECT_EQ(saved.value(QStringLiteral("Entries")).toMap().value(QStringLiteral("Class")).toString(),
              QStringLiteral("ZVGroupEntry"));
    EXPECT_TRUE(saved.contains(QStringLiteral("Collections Open")));

    const QString log = QString::fromUtf8(ZarvoTest::readFile(VLPaths::logFile()));
    qsizetype at = 0;
    for (const char *step : {"launch: log created", "launch: folders ready", "launch: Undo emptied",
                             "launch: shortcuts loaded", "launch: MIDI ready", "launch: help desk",
                             "launch: script endpoint open", "launch: window open", "quit: requested",
                             "quit: state saved", "quit: Undo emptied", "quit: MIDI disposed", "quit: done"}) {
        const qsizetype found = log.indexOf(QLatin1String(step), at);
        EXPECT_GE(found, 0) << "missing or out of order: " << step << "\n" << log.toStdString();
        at = qMax(at, found);
    }
}

// The collections panel opens at launch as the setting says, and the setting keeps its
// state at the moment quitting began.
TEST_F(ZVApplicationDelegateTest, CollectionsOpenFollowsThePanel)
{
    const struct {
        const char *name;
        QVariant stored;        // invalid: the registered default (YES)
        bool toggleBeforeQuit;
        bool shownAtLaunch;
        bool storedAtQuit;
    } rows[] = {
        {"default, left open", QVariant(), false, true, true},
        {"default, closed by the user", QVariant(), true, true, false},
        {"stored NO, left closed", QVariant(false), false, false, false},
        {"stored NO, opened by the user", QVariant(false), true, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        if (row.stored.isValid())
            VLDefaults::standardUserDefaults().setObject(row.stored, QStringLiteral("Collections Open"));
        launch();
        EXPECT_EQ(m_window->isCollectionsPanelVisible(), row.shownAtLaunch);
        if (row.toggleBeforeQuit)
            m_window->collectionsPanel()->setVisible(!row.shownAtLaunch);
        quit();
        EXPECT_FALSE(m_window->isCollectionsPanelVisible());
        EXPECT_EQ(VLDefaults::standardUserDefaults().boolForKey(QStringLiteral("Collections Open")), row.storedAtQuit);
    }
}

// The Scripts menu lists exactly the "scpt" files by name, and a folder the user emptied is
// never seeded again.
TEST_F(ZVApplicationDelegateTest, ScriptsMenuListsCompiledScriptsOnly)
{
    const struct {
        const char *name;
        QStringList files;   // null: no scripts folder before launch
        QStringList titles;
    } rows[] = {
        {"seeded on first launch", QStringList(), {QStringLiteral("Seed")}},
        {"empty folder stays empty", QStringList{QString()}, {QStringLiteral("No scripts found (disabled)")}},
        {"case and extension exact",
         {QStringLiteral("Loop.scpt"), QStringLiteral("Loop.SCPT"), QStringLiteral("Loop.applescript"),
          QStringLiteral("Take.2.scpt"), QStringLiteral(".scpt"), QStringLiteral("Loopscpt")},
         {QStringLiteral("Loop"), QStringLiteral("Take.2")}},
        {"none compiled", {QStringLiteral("Notes.txt")}, {QStringLiteral("No scripts found (disabled)")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        if (!row.files.isEmpty()) {
            QDir().mkpath(VLPaths::scriptsDirectory());
            for (const QString &f : row.files)
                if (!f.isEmpty())
                    ZarvoTest::writeFile(VLPaths::scriptsDirectory() + QLatin1Char('/') + f, "--\n");
        }
        launch();
        EXPECT_EQ(scriptTitles(), row.titles);
        quit();
    }
}

// Choosing a script starts the runner beside the program with the script's absolute path
// as its one argument (never through a shell, so the name is only a name); with Alt it is
// opened instead.
TEST_F(ZVApplicationDelegateTest, ChoosingAScriptStartsTheRunnerBesideTheProgram)
{
    QDir().mkpath(VLPaths::scriptsDirectory());
    const QString script = VLPaths::scriptsDirectory() + QStringLiteral("/Loop; rm -rf ~.scpt");
    ZarvoTest::writeFile(script, "--\n");
    launch();
    QAction *item = m_delegate->scriptsMenu()->actions().value(0);
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_EQ(m_launched.size(), 1u);
    EXPECT_EQ(m_launched[0], (QStringList{QCoreApplication::applicationDirPath() + QStringLiteral("/zarvo-script"),
                                          QFileInfo(script).absoluteFilePath()}));
    EXPECT_TRUE(m_opened.isEmpty());

    m_delegate->runScript(item, Qt::AltModifier);
    EXPECT_EQ(m_opened, QStringList{script});
    EXPECT_EQ(m_launched.size(), 1u);
    quit();
}

// Without any audio setup program the command explains itself instead of failing silently.
TEST_F(ZVApplicationDelegateTest, AudioSetupWithoutProgramAlerts)
{
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_root));
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0});
    VLPrompts::setPresenter(presenter);
    m_delegate->openAudioMIDISetup();
    qputenv("PATH", path);
    EXPECT_TRUE(m_launched.empty());
    ASSERT_EQ(presenter->shown().size(), 1u);

    // With one on PATH it is started, with no arguments.
    const QString program = m_root + QStringLiteral("/qjackctl");
    ZarvoTest::writeFile(program, "#!/bin/sh\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(m_root));
    m_delegate->openAudioMIDISetup();
    qputenv("PATH", path);
    ASSERT_EQ(m_launched.size(), 1u);
    EXPECT_EQ(m_launched[0], QStringList{program});
    EXPECT_EQ(presenter->shown().size(), 1u);
}

// The help desk reaches what only the program has: the desktop's opener for the log, and
// the audio devices for the system profile.
TEST_F(ZVApplicationDelegateTest, TheHelpDeskOpensThroughTheProgramAndListsItsDevices)
{
    using platform::audiohw::NullBackend;
    platform::audiohw::AudioBackend::setSharedForTesting(NullBackend::createDefault(NullBackend::Clock::Manual));
    EXPECT_TRUE(VLHelpDeskSupportChain::outputDeviceNames().contains(QStringLiteral("Null Output")))
        << VLHelpDeskSupportChain::outputDeviceNames().join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(VLHelpDeskSupportChain::outputDeviceNames().contains(QStringLiteral("Null Input")));
    platform::audiohw::AudioBackend::setSharedForTesting(nullptr);

    launch();
    VLHelpDesk::openWindow(QStringLiteral("Debug"));
    auto *debug = VLHelpDesk::existing()->window()->findChild<VLHelpDeskDebug *>();
    ASSERT_NE(debug, nullptr);
    debug->openLog();
    EXPECT_EQ(m_opened, QStringList{VLApplicationLog::logFilePath()});
    quit();
}

// Quitting answers a prompt on screen, and every later one, as cancelled.
TEST_F(ZVApplicationDelegateTest, QuitCancelsPrompts)
{
    launch();
    int answer = 0;
    QTimer::singleShot(0, m_delegate.get(), [this] { m_delegate->requestQuit(); });
    answer = m_delegate->presenter()->present(VLPrompt{VLPrompt::Style::Warning, QStringLiteral("Replace?"), {},
                                                       {QStringLiteral("Replace"), QStringLiteral("Cancel")}, {}});
    EXPECT_EQ(answer, VLPrompts::kCancelled);
    EXPECT_EQ(m_delegate->presenter()->present(VLPrompt{}), VLPrompts::kCancelled);
    m_delegate->applicationWillTerminate();
}

} // namespace

namespace {

// The window registers the mixer module once, from the program's modules folder; without
// the module it goes on (and later windows try again).
TEST(ZVWorkspaceWindowTest, MixerModuleRegisteredOnce)
{
    using namespace platform::audiounit;
    const ComponentDescription mixer{VLFourCC("aumx"), VLFourCC("MIXR"), VLFourCC("Vlma"), 0, 0};
    const auto app = ZVApplication::shared();
    app->setModulesDirectory(ZarvoTest::makeTempDir(QStringLiteral("nomodules")));
    { ZVWorkspaceWindow missing; }
    EXPECT_EQ(ComponentRegistry::shared().countComponents(mixer), 0u);
    app->setModulesDirectory(ZarvoTest::builtPath("modules"));
    for (int i = 0; i < 2; ++i) {
        ZVWorkspaceWindow window;
        window.awakeFromNib();
        EXPECT_EQ(ComponentRegistry::shared().countComponents(mixer), 1u);
    }
    app->setModulesDirectory({});
}

} // namespace
