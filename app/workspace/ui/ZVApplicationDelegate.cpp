#include "ZVApplicationDelegate.h"

#include "ZVPlatformWorkspace.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZVQtApplication.h"
#include "ZVResponderChain.h"
#include "ZVSaveInfo.h"
#include "ZVWorkspaceWindow.h"

#include "VLAboutPanel.h"
#include "VLAudioDevice.h"
#include "VLApplicationLog.h"
#include "VLKeyboardShortcuts.h"
#include "VLDefaults.h"
#include "VLDialogPresenter.h"
#include "VLHelpDesk.h"
#include "VLHelpDeskFeeds.h"
#include "VLFile.h"
#include "VLMIDIManager.h"
#include "VLPaths.h"
#include "VLPrompt.h"
#include "rex/REX.h"
#include "transfer/Transfer.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>

#include <utility>

namespace {

const QString kScriptsTitle = QStringLiteral("Scripts");
const QString kScriptExtension = QStringLiteral(".scpt");
const QString kLogDomain = QStringLiteral("Launch");

#define ZV_STEP(text) VL_LOG_INFO(kLogDomain, nullptr, QStringLiteral(text))

QString supportDirectory()
{
    return VLApplication::sharedApplication()->supportDirectory();
}

QString undoDirectory()
{
    return supportDirectory() + QStringLiteral("/Undo");
}

} // namespace

ZVApplicationDelegate::ZVApplicationDelegate(ZVWorkspaceWindow *window, QObject *parent)
    : QObject(parent), m_window(window), m_presenter(std::make_shared<VLDialogPresenter>(window))
{
    m_launcher = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    m_opener = [](const QString &path) {
        const auto desktop = ZVWorkspace::workspace()->platformWorkspace();
        return desktop && desktop->open(path);
    };
    VLPrompts::setPresenter(m_presenter);
    if (auto app = ZVApplication::shared())
        app->setDelegate(this);
    connect(m_window, &ZVWorkspaceWindow::closeRequested, this, &ZVApplicationDelegate::requestQuit);
    connect(m_window, &ZVWorkspaceWindow::quitTriggered, this, &ZVApplicationDelegate::requestQuit);
    connect(m_window, &ZVWorkspaceWindow::audioMIDISetupTriggered, this, &ZVApplicationDelegate::openAudioMIDISetup);
    m_chain = std::make_unique<ZVResponderChain>(m_window, this);
    m_chain->install();
    VLKeyboardShortcuts::setMenuBar(m_window->menuBar());
    // Legal and Acknowledgements open with the desktop's viewer.
    VLAboutPanel::setDocumentOpener([this](const QString &path) { return m_opener && m_opener(path); });
    // The help desk's log opens the same way; its system profile lists the output devices.
    VLHelpDesk::setFileOpener([this](const QString &path) { return m_opener && m_opener(path); });
    VLHelpDeskSupportChain::setOutputDeviceQuery([] {
        QStringList names;
        for (const VLAudioDevice &device : VLAudioDevice::outputDevices().value_or(std::vector<VLAudioDevice>()))
            names.append(device.name());
        return names;
    });
}

ZVApplicationDelegate::~ZVApplicationDelegate()
{
    if (ZVResponderChain::installed() == m_chain.get()) {
        VLKeyboardShortcuts::setMenuBar(nullptr);
        VLAboutPanel::setDocumentOpener({});
        VLHelpDesk::setFileOpener({});
        VLHelpDeskSupportChain::setOutputDeviceQuery({});
    }
    if (auto app = ZVApplication::shared(); app && app->delegate() == this)
        app->setDelegate(nullptr);
    if (VLPrompts::presenter() == m_presenter)
        VLPrompts::setPresenter(nullptr);
}

void ZVApplicationDelegate::applicationWillFinishLaunching()
{
    VLApplicationLog::create();
    ZV_STEP("launch: log created");
    m_REXLibraryLoaded = platform::rex::loadLibrary() == platform::rex::Status::Ok;
    m_window->workspace()->setREXLibraryAvailable(m_REXLibraryLoaded);
    const QString support = supportDirectory();
    VLFile::createDirectoryAtPath(undoDirectory());
    VLFile::createDirectoryAtPath(support + QStringLiteral("/Workflows"));
    // The scripts folder's parent; seeding happens only when the folder itself is missing,
    // so a user's emptied folder stays empty.
    const QString scripts = VLPaths::scriptsDirectory();
    VLFile::createDirectoryAtPath(VLPaths::makerDirectory());
    if (!VLFile::existsAtPath(scripts)) {
        const QString seed = ZVApplication::shared()
                                 ? ZVApplication::shared()->resourcesDirectory() + QStringLiteral("/Zarvo Scripts")
                                 : QString();
        if (!VLFile::copyPath(seed, scripts))
            VL_LOG_WARNING(kLogDomain, this, QStringLiteral("launch: no scripts copied from %1").arg(seed));
    }
    ZV_STEP("launch: folders ready");
    if (QMenu *menu = scriptsMenu())
        menu->menuAction()->setIcon(QIcon::fromTheme(QStringLiteral("text-x-script")));
    ZVSaveInfo::emptyUndoDirectory();
    ZV_STEP("launch: Undo emptied");
    // The other subsystems' singletons, in order: the keyboard shortcuts first.
    VLKeyboardShortcuts::loadShortcuts(QStringLiteral(":/shortcuts.xml"));
    if (auto app = ZVApplication::shared())
        VLAboutPanel::setDocumentsFolder(app->resourcesDirectory());
    ZV_STEP("launch: shortcuts loaded");
    // The MIDI client: a machine without a sequencer gets the empty one, with no alert.
    VLMIDIManager::defaultManager();
    ZV_STEP("launch: MIDI ready");
    // The update feed asks for test builds when this is one.
    VLHelpDeskFeeds::setBetaVersionQuery([this] { return isBetaVersion(); });
    VLHelpDesk::startup();
    ZV_STEP("launch: help desk");
}

void ZVApplicationDelegate::openHelpDesk(const QString &title)
{
    VLHelpDesk::openWindow(title);
}

void ZVApplicationDelegate::openFiles(const QStringList &paths)
{
    VL_LOG_INFO(kLogDomain, this, QStringLiteral("open files: %1").arg(paths.size()));
    m_queuedFiles += paths;
    if (m_windowOpen)
        openQueuedFiles();
}

void ZVApplicationDelegate::openQueuedFiles()
{
    if (m_queuedFiles.isEmpty())
        return;
    const QStringList paths = std::exchange(m_queuedFiles, {});
    ZVWorkspaceFiles::addFiles(m_window->workspace(), paths, nullptr, -1);
}

void ZVApplicationDelegate::applicationDidFinishLaunching()
{
    // Before the files: reading the definition takes a while, and a command can only be
    // served once the event loop runs anyway.
    openScriptEndpoint();
    m_window->openWindow();
    m_windowOpen = true;
    ZV_STEP("launch: window open");
    openQueuedFiles();
    if (VLDefaults::standardUserDefaults().boolForKey(QStringLiteral("Collections Open")))
        m_window->showCollectionsPanel();
}

void ZVApplicationDelegate::openScriptEndpoint()
{
    const auto app = ZVApplication::shared();
    if (!app)
        return;
    QString problem;
    const QString runtime = VLPaths::privateRuntimeDirectory(&problem);
    if (runtime.isEmpty() || !app->openScriptEndpoint(runtime + QStringLiteral("/Zarvo.script"), &problem))
        VL_LOG_WARNING(kLogDomain, this, QStringLiteral("launch: scripts cannot reach Zarvo: %1").arg(problem));
    else
        ZV_STEP("launch: script endpoint open");
}

void ZVApplicationDelegate::applicationDidBecomeActive()
{
    if (m_quitting)
        return;
    ZVWorkspaceFiles::refreshEntries(m_window->workspace());
    m_window->workspace()->runController().analyzeEntries();
    setUpScriptsMenu();
}

void ZVApplicationDelegate::requestQuit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    ZV_STEP("quit: requested");
    m_collectionsWereOpen = m_window->isCollectionsPanelVisible();
    // A run's prompts answer "cancelled" from now on; the one on screen closes.
    m_presenter->cancelAll();
    // No script command arrives for a workspace that is going away.
    if (const auto app = ZVApplication::shared())
        app->closeScriptEndpoint();
    // Cancels the run, waits for its restores (serving their blocking calls) and joins
    // the work thread; only then is the tree saved, with the paths the restores set.
    m_window->workspace()->shutdown();
    m_window->windowWillClose();
    m_window->hide();
    m_window->collectionsPanel()->hide();
    ZV_STEP("quit: state saved");
    // Queued: a request during launch must still end the loop that starts afterwards.
    if (auto *app = qobject_cast<ZVQtApplication *>(QCoreApplication::instance()))
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

void ZVApplicationDelegate::applicationWillTerminate()
{
    ZVSaveInfo::emptyUndoDirectory();
    ZV_STEP("quit: Undo emptied");
    const bool open = m_quitting ? m_collectionsWereOpen : m_window->isCollectionsPanelVisible();
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    defaults.setBool(open, QStringLiteral("Collections Open"));
    defaults.synchronize();
    VLMIDIManager::dispose();
    ZV_STEP("quit: MIDI disposed");
    VLHelpDesk::dispose();
    if (m_REXLibraryLoaded)
        platform::rex::unloadLibrary();
    m_REXLibraryLoaded = false;
    // Only once requestQuit has joined the work thread: no upload can run any more.
    if (m_quitting)
        platform::transfer::globalCleanup();
    ZV_STEP("quit: done");
    VLApplicationLog::dispose();
}

QMenu *ZVApplicationDelegate::scriptsMenu() const
{
    for (QAction *a : m_window->menuBar()->actions())
        if (a->text() == kScriptsTitle && a->menu())
            return a->menu();
    return nullptr;
}

void ZVApplicationDelegate::setUpScriptsMenu()
{
    QMenu *menu = scriptsMenu();
    if (!menu)
        return;
    const QString folder = VLPaths::scriptsDirectory();
    const QStringList names = VLFile::contentsOfDirectoryAtPath(folder);
    menu->clear();
    for (const QString &name : names) {
        // Exactly "scpt", case and all; a name that is only the extension has none.
        if (!name.endsWith(kScriptExtension) || name.size() == kScriptExtension.size())
            continue;
        QAction *item = menu->addAction(name.chopped(kScriptExtension.size()));
        item->setData(folder + QLatin1Char('/') + name);
        connect(item, &QAction::triggered, this,
                [this, item] { runScript(item, QGuiApplication::queryKeyboardModifiers()); });
    }
    if (menu->isEmpty())
        menu->addAction(tr("No scripts found"))->setEnabled(false);
}

void ZVApplicationDelegate::runScript(QAction *item, Qt::KeyboardModifiers modifiers)
{
    const QString path = item ? item->data().toString() : QString();
    if (path.isEmpty())
        return;
    if (modifiers & Qt::AltModifier) {
        if (!m_opener(path))
            VL_LOG_WARNING(QStringLiteral("Scripts"), this, QStringLiteral("could not open the script %1").arg(path));
        return;
    }
    // The runner beside this program, never one found on PATH; the script's text stays
    // in its file.
    const QString runner = QCoreApplication::applicationDirPath() + QStringLiteral("/zarvo-script");
    if (!m_launcher(runner, {QFileInfo(path).absoluteFilePath()}))
        VL_LOG_WARNING(QStringLiteral("Scripts"), this, QStringLiteral("could not start the script %1").arg(path));
}

const QStringList &ZVApplicationDelegate::audioSetupPrograms()
{
    static const QStringList programs{QStringLiteral("pavucontrol"), QStringLiteral("qpwgraph"),
                                      QStringLiteral("qjackctl")};
    return programs;
}

void ZVApplicationDelegate::openAboutPanel()
{
    VLAboutPanel::open();
}

void ZVApplicationDelegate::openAudioMIDISetup()
{
    for (const QString &name : audioSetupPrograms()) {
        const QString program = QStandardPaths::findExecutable(name);
        if (!program.isEmpty() && m_launcher(program, {}))
            return;
    }
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Warning;
    prompt.messageText = tr("No audio setup program was found.");
    prompt.informativeText = tr("Install pavucontrol, qpwgraph or qjackctl to set up audio and MIDI devices.");
    prompt.identifier = QStringLiteral("ZVAudioMIDISetup");
    VLPrompts::run(prompt);
}
