// The application as the core sees it: VLApplication's services (support and temp
// folders, the modal error) plus the answers of the application delegate that the
// headless core needs, through an interface the window side implements. The core never
// includes the widget library.
//
// main installs one with VLApplication::setSharedApplication; ZVApplication::shared()
// answers it (null while another kind of application is installed). Every member may be
// called from any thread, except the scripting side below, which is main's alone.
//
// Scripting (ZVApplicationScripting.cpp): the script endpoint delivers each command to the
// handler its code names, whatever object the script addressed; a processing command is a
// row of one table of actions. A processing or set command becomes one instruction for
// the work thread and waits as `scriptCommand` for that run, and that run only: its end
// resumes the command with the entries its actions reported (`scriptResults`), or fails it
// with the run's error. One command is handled at a time; another is refused "Script Busy
// Error" (`get` answers at any time). A command whose runner goes away is dropped and its
// run goes on. Entries are named by script references that resolve on main; a name that
// stands for siblings with different files is refused, one that finds nothing is an error
// naming it.
#pragma once

#include "VLApplication.h"
#include "ZVRunRegistry.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;
class ZVEntry;
class ZVScriptCommand;
class ZVWorkspace;
namespace platform::script {
class Descriptor;
class Dispatcher;
class Endpoint;
class Responder;
struct Event;
} // namespace platform::script

// What the application delegate answers to the core.
class ZVApplicationDelegateInterface {
public:
    virtual ~ZVApplicationDelegateInterface() = default;
    // Whether the REX library loaded at launch (the file entries' type filter asks).
    virtual bool REXLibraryAvailable() const = 0;
    // A pre-release build (the window title and the help desk ask). NO for shipped builds.
    virtual bool isBetaVersion() const = 0;
};

class ZVApplication : public VLApplication {
public:
    // The installed application when it is a ZVApplication, else null.
    static std::shared_ptr<ZVApplication> shared();

    // Not owned: the delegate sets itself at launch and clears itself before it dies.
    void setDelegate(ZVApplicationDelegateInterface *delegate) { m_delegate.store(delegate); }
    ZVApplicationDelegateInterface *delegate() const { return m_delegate.load(); }

    // Where the program's resources ("Zarvo Scripts", ...) and modules (the mixer) are:
    // share/zarvo and lib/zarvo beside the program's bin folder, unless set.
    QString resourcesDirectory() const;
    void setResourcesDirectory(const QString &dir);
    QString modulesDirectory() const;
    void setModulesDirectory(const QString &dir);

    // --- Scripting (main thread) ------------------------------------------------------------
    using ScriptCommandPtr = std::shared_ptr<ZVScriptCommand>;
    using ScriptHandler = void (ZVApplication::*)(const ScriptCommandPtr &command);
    ZVApplication();
    ~ZVApplication() override;

    // Listens for script commands at `path` with the scripting definition of the resources
    // folder ("scripting.xml"); false with `problem` set when it cannot.
    bool openScriptEndpoint(const QString &path, QString *problem = nullptr);
    // Stops listening; a waiting command is left unanswered (its runner sees Zarvo go).
    void closeScriptEndpoint();
    bool isScriptEndpointOpen() const;
    // What preference setters call after storing a value (the preferences window's
    // update); none unless set.
    void setPreferencesHook(std::function<void()> hook) { m_preferencesHook = std::move(hook); }

    // A command that runs an action, one row each: its code and action, or, for a command
    // that chooses its action by which argument it is given, the first key given of two
    // and the text a command with neither answers. The definition's arguments are the
    // action's instruction keys (a test holds the three together).
    struct ScriptAction {
        const char *code;
        const char *actionClass;
        const char *key = nullptr;
        const char *otherKey = nullptr;
        const char *otherClass = nullptr;
        const char *neither = nullptr;
    };
    static const std::vector<ScriptAction> &scriptActions();
    // The commands that are no action's, by code.
    static const std::vector<std::pair<QString, ScriptHandler>> &scriptHandlers();
    // Every code handled: the actions' and the handlers'.
    static QStringList scriptCommandCodes();
    // Runs one checked event through its handler (the endpoint's dispatcher calls it).
    void executeScriptCommand(const platform::script::Event &event,
                              const std::shared_ptr<platform::script::Responder> &responder);

    // The command being handled (waiting for its run, or for the list's loader); null when
    // none is.
    ScriptCommandPtr scriptCommand() const { return m_scriptCommand; }
    // The paths the waiting command's run has reported so far.
    QStringList scriptResults() const { return m_scriptResults; }

    void addToListScriptCommand(const ScriptCommandPtr &command);
    void removeFromListScriptCommand(const ScriptCommandPtr &command);
    void playScriptCommand(const ScriptCommandPtr &command);
    void stopScriptCommand(const ScriptCommandPtr &command);
    void setScriptCommand(const ScriptCommandPtr &command);
    void getScriptCommand(const ScriptCommandPtr &command);

    // The common body of a processing command: runs the row's action on the entries the
    // direct parameter names, with the command's arguments read through the action's
    // settings table (no editor is made).
    void doScriptCommand(const ScriptCommandPtr &command, const ScriptAction &action);
    // A run's action reported result paths; kept only for the waiting command's own run.
    void addScriptCommandResults(ZVRunTag tag, const QStringList &paths);
    // A run ended: the waiting command of that run is answered (its results, or the error).
    void resumeScriptWithError(ZVRunTag tag, const VLError &error);

    // The script properties of the application.
    std::vector<std::shared_ptr<ZVEntry>> entries() const;
    std::vector<std::shared_ptr<ZVEntry>> selectedEntries() const;
    bool isPlaying() const;
    bool undoEnabled() const;
    void setUndoEnabled(bool value);
    bool retainUnrecognizedData() const;
    void setRetainUnrecognizedData(bool value);
    bool autoAnalyze() const;
    void setAutoAnalyze(bool value);
    bool waveformCacheEnabled() const;
    void setWaveformCacheEnabled(bool value);
    bool waveformCacheExclusive() const;
    void setWaveformCacheExclusive(bool value);

private:
    // Sends the instruction to the work thread and makes the command wait for that run.
    void waitForInstruction(const ScriptCommandPtr &command, const QVariantMap &instruction);
    // A command refused while another is handled.
    bool refuseWhenBusy(const ScriptCommandPtr &command);
    // The command is the one handled until it is answered or its runner goes away.
    void holdScriptCommand(const ScriptCommandPtr &command);
    bool boolPreference(const char *key) const;
    void setBoolPreference(const char *key, bool value);

    ScriptCommandPtr m_scriptCommand;
    QStringList m_scriptResults;
    std::function<void()> m_preferencesHook;
    // The context of the workspace connections and the endpoint's owner.
    std::unique_ptr<QObject> m_scriptContext;
    std::unique_ptr<platform::script::Dispatcher> m_dispatcher;
    platform::script::Endpoint *m_endpoint = nullptr; // child of m_scriptContext

    std::atomic<ZVApplicationDelegateInterface *> m_delegate{nullptr};
    mutable std::mutex m_dirMutex;
    QString m_resourcesDirectory;
    QString m_modulesDirectory;
};
