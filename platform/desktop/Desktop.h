// The desktop workspace: opening files with their default application, revealing them in
// the file manager, opening them with a named application, launching applications, and
// keeping the machine awake during long work.
//
// Usage: the application makes one Desktop and hands it to the parts that need it. Every
// process is started detached with an argument vector (program + arguments), never through
// a shell; relative paths are made absolute first, so a path can never be read as an
// option. Answers are false with a reason in the optional `error` when nothing was
// started; a started program's own success is not waited for.
//
// Buses: the session bus is $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; the system
// bus $DBUS_SYSTEM_BUS_ADDRESS, else /run/dbus/system_bus_socket (each read at the time of
// use unless Options names one). Each use opens a private connection of its own, so a
// changed address is followed and nothing is shared with other users of QtDBus.
//
// Threads: open, reveal, openWithApplication, launchApplication and applicationPath run on
// the calling thread (a QCoreApplication must exist); reveal waits at most
// Options::busTimeout for the file manager, revealAsync not at all. keepAwake may be called
// from any thread and never waits: a thread of the Desktop takes and drops the inhibitor
// (KeepAwake), waiting for logind as long as D-Bus allows any call. The destructor
// releases the inhibitor and joins that thread, so it waits for an answer logind has not
// given yet (25 s at the most).
#pragma once

#include "desktop/DesktopEntry.h"
#include "desktop/KeepAwake.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>

namespace platform::desktop {

class Desktop {
public:
    struct Options {
        // How long reveal waits for the file manager's answer before it opens the folder.
        std::chrono::milliseconds busTimeout{1500};
        // How long the inhibitor outlives the last keepAwake().
        std::chrono::milliseconds keepAwakeHold{std::chrono::minutes(1)};
        // Bus addresses; empty: from the environment (above).
        QString sessionBusAddress;
        QString systemBusAddress;
        // Where the one warning about a missing inhibitor service goes; empty: the
        // application log. Called on the Desktop's own thread.
        std::function<void(const QString &)> warn;
    };

    Desktop();
    explicit Desktop(Options options);
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    // Opens a file or folder with its default application (xdg-open). False when the path
    // does not exist or xdg-open cannot be started.
    bool open(const QString &path, QString *error = nullptr);
    // Opens an address (a web page, a mail) with xdg-open. False for an address without
    // a scheme.
    bool openUrl(const QString &url, QString *error = nullptr);
    // Shows the files selected in the file manager (org.freedesktop.FileManager1.ShowItems);
    // when no file manager answers in time, opens their folders with xdg-open (the distinct
    // parents, at most kMaxRevealFolders). Paths that do not exist are left out; false
    // when none is left or nothing could be shown.
    bool reveal(const QStringList &paths, QString *error = nullptr);
    // reveal that never waits: false at once when no path exists; otherwise true, and
    // `done` gets the outcome on this thread's event loop (before revealAsync returns when
    // there is no session bus). Call it from a thread with an event loop.
    using RevealDone = std::function<void(bool shown, const QString &error)>;
    bool revealAsync(const QStringList &paths, RevealDone done = {});
    // Opens the file with the application whose desktop entry has this Name; with no such
    // entry, with the program of that name on PATH (a name with '/' is not looked up).
    // Entries that run in a terminal are refused: none is offered here.
    bool openWithApplication(const QString &path, const QString &appName, QString *error = nullptr);
    // Starts the application (its desktop entry, else the program on PATH) with no file.
    bool launchApplication(const QString &appName, QString *error = nullptr);
    // Where the application is: its desktop entry's file, else the program's path; empty
    // when there is none.
    QString applicationPath(const QString &appName) const;

    // Asks logind to block idle sleep ("sleep:idle", mode "block") until keepAwakeHold after
    // the last call. Without a system bus or logind it does nothing and warns once.
    void keepAwake() { m_keepAwake.keepAwake(); }
    // Whether the inhibitor is held now (for tests and diagnostics).
    bool isKeepingAwake() const { return m_keepAwake.isHolding(); }

    // Shows a desktop notification (org.freedesktop.Notifications.Notify: application
    // "Zarvo", no icon, no actions, the server's own timeout). Never waits: the calls go
    // out and their answers come on this thread's event loop, so a server that never
    // answers holds nothing up. The body is escaped when the server reads markup in
    // bodies. Without a session bus nothing is shown, and the first time warns once.
    void notify(const QString &summary, const QString &body);

    static constexpr int kMaxRevealFolders = 8;

private:
    // The application's entry, else the program on PATH, with `file` (none when empty).
    bool launch(const QString &appName, const QString &file, QString *error);

    void warn(const QString &message) const;

    const Options m_options;
    std::atomic<bool> m_warnedNoBus{false};
    KeepAwake m_keepAwake; // after m_options: its thread reads them
};

} // namespace platform::desktop
