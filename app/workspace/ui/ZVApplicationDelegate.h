// The application delegate: the launch and quit sequences, the Scripts menu and the
// application-wide commands. It answers the core's delegate interface, so the headless
// workspace can ask for REX and the beta flag without seeing a widget.
//
// Main thread only. Order of a run (ZVQtApplication::run): applicationWillFinishLaunching,
// openFiles when files were given, applicationDidFinishLaunching, applicationDidBecomeActive
// (and at each later activation), the event loop, applicationWillTerminate.
//
// Quitting has one path, requestQuit(): Quit, SIGTERM, SIGINT and the window's close box
// all come here. It ends any run, then closes the workspace window, which saves the tree,
// and only then leaves the event loop; the Undo folder is emptied after that.
#pragma once

#include "ZVApplication.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class VLDialogPresenter;
class ZVResponderChain;
class ZVWorkspaceWindow;

class ZVApplicationDelegate : public QObject, public ZVApplicationDelegateInterface {
    Q_OBJECT
public:
    explicit ZVApplicationDelegate(ZVWorkspaceWindow *window, QObject *parent = nullptr);
    ~ZVApplicationDelegate() override;

    void applicationWillFinishLaunching();
    // Adds the paths at the end of the root group. Before the window has opened they wait,
    // so they land after the saved tree rather than being overwritten by it.
    void openFiles(const QStringList &paths);
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void applicationWillTerminate();

    // The one quit request. Safe to call more than once; later calls do nothing.
    void requestQuit();
    bool isQuitting() const { return m_quitting; }

    void setUpScriptsMenu();
    QMenu *scriptsMenu() const;
    // Opens the item's script when Alt (the platform's Option) is held; otherwise starts
    // zarvo-script beside this program on it, not waited for.
    void runScript(QAction *item, Qt::KeyboardModifiers modifiers);
    void openAudioMIDISetup();
    // Zarvo > About Zarvo.
    void openAboutPanel();
    // The one chain of commands that shortcuts and the application's items send through.
    ZVResponderChain *responderChain() const { return m_chain.get(); }
    // The Help menu's rows: the row's title picks the help desk's pane or action.
    static void openHelpDesk(const QString &title);

    bool REXLibraryAvailable() const override { return m_REXLibraryLoaded; }
    bool isBetaVersion() const override { return false; }

    // --- Seams: what starts other programs ----------------------------------------------
    // Starts a program with an argument vector, not waited for; the default is
    // QProcess::startDetached. Answers whether it started.
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;
    void setLauncher(Launcher launcher) { m_launcher = std::move(launcher); }
    // Opens a file with the desktop's default application.
    using Opener = std::function<bool(const QString &path)>;
    void setOpener(Opener opener) { m_opener = std::move(opener); }

    // The programs that stand in for "Audio MIDI Setup", first found wins.
    static const QStringList &audioSetupPrograms();

    VLDialogPresenter *presenter() const { return m_presenter.get(); }

private:
    void openQueuedFiles();
    // Scripts reach the application at Zarvo.script in the private runtime folder.
    void openScriptEndpoint();

    ZVWorkspaceWindow *m_window;
    std::shared_ptr<VLDialogPresenter> m_presenter;
    std::unique_ptr<ZVResponderChain> m_chain;
    Launcher m_launcher;
    Opener m_opener;
    QStringList m_queuedFiles;
    bool m_windowOpen = false;
    bool m_quitting = false;
    bool m_collectionsWereOpen = false;
    bool m_REXLibraryLoaded = false;
};
