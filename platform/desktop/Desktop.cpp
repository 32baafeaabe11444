/*
 * Opens files and addresses, shows files in the file manager, launches applications, sends
 * notifications and supplies the inhibitor that keeps the machine awake. Programs are started
 * detached through startProgram, so success means started, not finished well. D-Bus work uses a
 * private connection for each exchange; the asynchronous calls share its ownership with their
 * reply handlers, which keeps it open until the answer is in. Showing files falls back to opening
 * their folders when the bus or the file manager does not answer.
 */
#include "desktop/Desktop.h"

#include "VLApplicationLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>
#include <unistd.h>

namespace platform::desktop {

namespace {

// Also passed as the interface name in showItemsCall, since the two are spelled the same for this
// service.
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kLoginService = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
// How long logind may take to hand out an inhibitor. Nobody waits for it (KeepAwake's
// own thread takes it), and a failure ends keeping awake for the session, so a busy
// logind gets as long as D-Bus gives any call, not the file manager's short wait.
constexpr std::chrono::seconds kInhibitTimeout{25};
const QString kOpener = QStringLiteral("xdg-open");
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotificationsInterface = QStringLiteral("org.freedesktop.Notifications");

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Absolute and clean, so that no path handed to a program starts with '-'.
QString absolutePath(const QString &path)
{
    // An empty path stays empty and is not resolved against the working folder; callers test for
    // it.
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The configured address wins, then the environment variable, then the usual socket in the runtime
// folder: /run/user/1000 gives unix:path=/run/user/1000/bus. An empty answer means no bus, and
// BusConnection then stays unconnected.
QString sessionBusAddress(const QString &configured)
{
    if (!configured.isEmpty())
        return configured;
    const QByteArray env = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!env.isEmpty())
        return QString::fromUtf8(env);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QString socket = QFile::decodeName(runtime) + QStringLiteral("/bus");
    return QFileInfo::exists(socket) ? QStringLiteral("unix:path=") + socket : QString();
}

QString systemBusAddress(const QString &configured)
{
    if (!configured.isEmpty())
        return configured;
    const QByteArray env = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The well-known socket is named without looking whether it exists; if it does not, the
    // connection fails and the caller sees that through isConnected.
    return env.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : QString::fromUtf8(env);
}

// A private connection for one exchange: a changed address is followed, and blocking
// calls never wait on a connection that other code shares.
class BusConnection {
public:
    // connectToBus hands back an existing connection when a name is reused, so the counter makes
    // each name unique. It is atomic because inhibitors are taken on another thread than the one
    // that may be showing files.
    explicit BusConnection(const QString &address)
        : m_name(QStringLiteral("zarvo-desktop-%1").arg(s_counter.fetch_add(1))),
          m_connection(address.isEmpty() ? QDBusConnection(m_name) : QDBusConnection::connectToBus(address, m_name))
    {
    }
    ~BusConnection()
    {
        // Lets go of this object's reference first; the connection closes once the name is given
        // up and no reference is left.
        m_connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(m_name);
    }
    // A copy's destructor would disconnect the name while the first object still used it.
    BusConnection(const BusConnection &) = delete;
    BusConnection &operator=(const BusConnection &) = delete;

    bool isConnected() const { return m_connection.isConnected(); }
    QString lastError() const
    {
        const QString e = m_connection.lastError().message();
        return e.isEmpty() ? QStringLiteral("no bus") : e;
    }
    QDBusConnection &connection() { return m_connection; }

private:
    static inline std::atomic<int> s_counter{0};
    // Must stay declared before m_connection, whose initialiser reads it.
    QString m_name;
    QDBusConnection m_connection;
};

QString replyError(const QDBusMessage &reply)
{
    // The error name is kept in front because a D-Bus error may come without a text.
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

// Takes a logind inhibitor; answers its descriptor, or -1 with the reason.
int takeInhibitor(const QString &address, QString *why)
{
    // This connection closes on return, but the inhibitor lives on: logind ties it to the
    // descriptor, not to the caller's connection. `why` must not be null.
    BusConnection bus(address);
    if (!bus.isConnected()) {
        *why = QStringLiteral("no system bus (%1)").arg(bus.lastError());
        return -1;
    }
    // The inhibitor is the descriptor itself, so a bus that cannot carry one is given up before
    // logind is asked.
    if (!(bus.connection().connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        *why = QStringLiteral("the system bus cannot pass file descriptors");
        return -1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLoginService, kLoginPath, kLoginManager,
                                                       QStringLiteral("Inhibit"));
    // In order: what to hold off (suspend and idle), who asks, the reason shown to users, and the
    // mode. "block" holds until the last copy of the descriptor is closed, where "delay" would
    // only postpone.
    call << QStringLiteral("sleep:idle") << QStringLiteral("Zarvo") << QStringLiteral("Processing audio files")
         << QStringLiteral("block");
    const QDBusMessage reply =
        bus.connection().call(call, QDBus::Block, int(std::chrono::milliseconds(kInhibitTimeout).count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("logind refused or did not answer (%1)").arg(replyError(reply));
        return -1;
    }
    const QVariantList args = reply.arguments();
    // An empty reply and an argument of another type both end as an invalid descriptor, so the one
    // test below covers them.
    const auto fd = args.isEmpty() ? QDBusUnixFileDescriptor() : args.first().value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) {
        *why = QStringLiteral("logind answered no inhibitor");
        return -1;
    }
    // The descriptor object closes its own copy.
    const int held = ::dup(fd.fileDescriptor());
    // The -1 from dup is returned as it is. Otherwise the caller owns the copy, and closing it is
    // what ends the inhibitor.
    if (held < 0)
        *why = QStringLiteral("cannot keep the inhibitor");
    return held;
}

// A bare name is looked up in PATH; a name with a slash must be an absolute path to an executable
// file, so "./tool" is refused and does not depend on the working folder. Arguments go to the
// program as a list, without a shell, and need no quoting.
bool startProgram(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                  QString *error)
{
    QString resolved;
    if (program.contains(u'/')) {
        const QFileInfo info(program);
        if (info.isAbsolute() && info.isFile() && info.isExecutable())
            resolved = program;
    } else {
        resolved = QStandardPaths::findExecutable(program);
    }
    if (resolved.isEmpty()) {
        setError(error, QStringLiteral("%1: no such program").arg(program));
        return false;
    }
    // Reports only whether the program could be started. If xdg-open then finds no handler, that
    // does not come back here.
    if (!QProcess::startDetached(resolved, arguments, workingDirectory)) {
        setError(error, QStringLiteral("%1: cannot be started").arg(resolved));
        return false;
    }
    return true;
}

// The paths that exist, absolute, each once.
QStringList existingFiles(const QStringList &paths)
{
    QStringList files;
    for (const QString &p : paths) {
        const QString abs = absolutePath(p);
        // Compared after cleaning, so /a/b and /a/./b count as one file. The order of first
        // appearance is kept.
        if (!abs.isEmpty() && QFileInfo::exists(abs) && !files.contains(abs))
            files << abs;
    }
    return files;
}

QDBusMessage showItemsCall(const QStringList &files)
{
    // The file manager interface takes URIs, not paths; full encoding turns a space into %20, for
    // example.
    QStringList uris;
    for (const QString &f : files)
        uris << QUrl::fromLocalFile(f).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService,
                                                       QStringLiteral("ShowItems"));
    call << uris << QString(); // no startup notification id
    return call;
}

// Without a file manager: the distinct folders, in order, at most kMaxRevealFolders.
bool openFolders(const QStringList &files, QString *error)
{
    // Files /a/1, /a/2 and /b/3 open /a and /b, once each. The limit keeps a long selection from
    // starting a program for every folder.
    QStringList folders;
    for (const QString &f : files) {
        const QString folder = QFileInfo(f).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
        if (folders.size() == Desktop::kMaxRevealFolders)
            break;
    }
    bool all = true;
    // The call stands left of &&, so the remaining folders are still opened after one fails.
    // `error` then holds the text of the last failure.
    for (const QString &folder : folders)
        all = startProgram(kOpener, {folder}, {}, error) && all;
    return all;
}

} // namespace

Desktop::Desktop() : Desktop(Options{}) {}

// Both lambdas reach m_options through `this`, and the hold time is read from it here, so
// m_options must be declared before m_keepAwake. The bus address is worked out at each taking, so
// a change in the environment is noticed.
Desktop::Desktop(Options options)
    : m_options(std::move(options)),
      m_keepAwake(
          [this](QString *why) {
              return takeInhibitor(systemBusAddress(m_options.systemBusAddress), why);
          },
          m_options.keepAwakeHold,
          [this](const QString &m) { warn(m); })
{
}

void Desktop::warn(const QString &message) const
{
    // A callback in the options replaces the log; a message does not go to both.
    if (m_options.warn)
        m_options.warn(message);
    else
        VL_LOG_WARNING("Desktop", this, message);
}

Desktop::~Desktop() = default;

bool Desktop::open(const QString &path, QString *error)
{
    // Tested here because a missing file would otherwise only fail inside the detached opener,
    // where no error reaches the caller.
    const QString abs = absolutePath(path);
    if (abs.isEmpty() || !QFileInfo::exists(abs)) {
        setError(error, QStringLiteral("%1: no such file or folder").arg(path));
        return false;
    }
    return startProgram(kOpener, {abs}, {}, error);
}

bool Desktop::openUrl(const QString &url, QString *error)
{
    const QUrl u(url, QUrl::TolerantMode);
    // A scheme is required, so a plain word or path is refused. It also means the argument begins
    // with a letter and cannot be read as an option by the opener.
    if (!u.isValid() || u.scheme().isEmpty()) {
        setError(error, QStringLiteral("%1: not an address").arg(url));
        return false;
    }
    return startProgram(kOpener, {u.toString(QUrl::FullyEncoded)}, {}, error);
}

// Blocks the caller for up to busTimeout while the file manager answers; revealAsync does the same
// work without waiting.
bool Desktop::reveal(const QStringList &paths, QString *error)
{
    const QStringList files = existingFiles(paths);
    if (files.isEmpty()) {
        setError(error, QStringLiteral("nothing to show: no such file"));
        return false;
    }
    BusConnection bus(sessionBusAddress(m_options.sessionBusAddress));
    if (bus.isConnected()) {
        const QDBusMessage reply =
            bus.connection().call(showItemsCall(files), QDBus::Block, int(m_options.busTimeout.count()));
        // An error reply, such as one for a service that is not there, and a timeout both go on to
        // the folders.
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return openFolders(files, error);
}

// False means there was nothing to show and `done` is not called. True means the attempt was taken
// up, and `done` gets its outcome, including a failure to open the folders.
bool Desktop::revealAsync(const QStringList &paths, RevealDone done)
{
    const QStringList files = existingFiles(paths);
    if (files.isEmpty())
        return false;
    // Nothing of this Desktop is used once the call is on its way: it may go first.
    const auto finish = [files, done = std::move(done)](bool shown) {
        QString error;
        const bool ok = shown || openFolders(files, &error);
        if (done)
            done(ok, error);
    };
    auto bus = std::make_shared<BusConnection>(sessionBusAddress(m_options.sessionBusAddress));
    if (!bus->isConnected()) {
        // Without a bus the folders are opened at once, so `done` runs before this function
        // returns. Callers must be ready for that.
        finish(false);
        return true;
    }
    // Has no parent and is the context of its own connection, so the answer is handled even when
    // this Desktop is gone. It needs a running event loop.
    auto *watcher = new QDBusPendingCallWatcher(
        bus->connection().asyncCall(showItemsCall(files), int(m_options.busTimeout.count())));
    // The connection lives as long as the watcher's slot, which holds it.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, bus, finish] {
        // Deferred, because deleting the watcher here would destroy the running lambda along with
        // the `bus` and `finish` it holds.
        watcher->deleteLater();
        finish(!watcher->isError());
    });
    return true;
}

void Desktop::notify(const QString &summary, const QString &body)
{
    auto bus = std::make_shared<BusConnection>(sessionBusAddress(m_options.sessionBusAddress));
    if (!bus->isConnected()) {
        // exchange gives the earlier value, so only the first failure is logged and later
        // notifications are dropped quietly.
        if (!m_warnedNoBus.exchange(true))
            warn(QStringLiteral("no desktop notifications: no session bus (%1)").arg(bus->lastError()));
        return;
    }
    // Whether the body is read as markup decides its escaping; the answer is awaited on
    // the event loop, then the notification goes out without waiting for its answer.
    const QDBusMessage capabilities = QDBusMessage::createMethodCall(
        kNotificationsService, kNotificationsPath, kNotificationsInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(bus->connection().asyncCall(capabilities));
    // The texts are captured by value and nothing of this Desktop is, as it may be gone when the
    // answer arrives.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, bus, summary, body] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        const QVariantList args = reply.arguments();
        // Without a list of capabilities the right escaping is unknown, so no notification is
        // sent.
        if (reply.type() != QDBusMessage::ReplyMessage || args.isEmpty())
            return;
        // A server that reads markup needs the body escaped, or characters such as an ampersand
        // would be taken as markup; one that does not would show the escapes literally. The
        // summary is plain text in both cases.
        const bool markup = args.first().toStringList().contains(QStringLiteral("body-markup"));
        QDBusMessage call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                           kNotificationsInterface, QStringLiteral("Notify"));
        // In order: application name, 0 to replace no earlier notification, no icon, summary,
        // body, no actions, no hints, and -1 for the server's own display time. The 0 must be
        // unsigned, as the call's D-Bus signature depends on the C++ types.
        call << QStringLiteral("Zarvo") << 0u << QString() << summary << (markup ? body.toHtmlEscaped() : body)
             << QStringList() << QVariantMap() << -1;
        auto *sent = new QDBusPendingCallWatcher(bus->connection().asyncCall(call));
        // Holds the connection until the server answers or the call times out.
        QObject::connect(sent, &QDBusPendingCallWatcher::finished, sent, [sent, bus] { sent->deleteLater(); });
    });
}

bool Desktop::openWithApplication(const QString &path, const QString &appName, QString *error)
{
    // Made absolute before the launch, since the application's entry may set another working
    // folder, where a relative path would point elsewhere.
    const QString abs = absolutePath(path);
    if (abs.isEmpty() || !QFileInfo::exists(abs)) {
        setError(error, QStringLiteral("%1: no such file or folder").arg(path));
        return false;
    }
    return launch(appName, abs, error);
}

bool Desktop::launchApplication(const QString &appName, QString *error)
{
    return launch(appName, {}, error);
}

// A desktop entry comes first; only when none matches is the name tried as a program in PATH. An
// empty `file` means starting without a document.
bool Desktop::launch(const QString &appName, const QString &file, QString *error)
{
    if (appName.isEmpty()) {
        setError(error, QStringLiteral("no application named"));
        return false;
    }
    if (const auto entry = findApplicationEntry(appName)) {
        // Started detached without a terminal it would end at once, unseen.
        if (entry->terminal) {
            setError(error, QStringLiteral("%1 runs in a terminal").arg(appName));
            return false;
        }
        // Only an answer that holds at least the program may pass, as first() below needs a
        // non-empty list.
        const auto argv = execArguments(*entry, file);
        if (!argv) {
            setError(error, QStringLiteral("%1: its Exec line cannot be read").arg(entry->file));
            return false;
        }
        return startProgram(argv->first(), argv->mid(1), entry->workingDirectory, error);
    }
    // startProgram would run an absolute path, so the slash is stopped here: the fallback is for
    // bare program names only.
    if (appName.contains(u'/')) {
        setError(error, QStringLiteral("%1: no such application").arg(appName));
        return false;
    }
    // Without a file the list is empty, not a list with one empty string, which the program would
    // receive as an argument.
    return startProgram(appName, file.isEmpty() ? QStringList() : QStringList{file}, {}, error);
}

// Follows the same lookup as launch and answers the entry's own file or else the executable, empty
// when there is neither. A path is no promise that launch succeeds: an entry that needs a terminal
// is found here but refused there.
QString Desktop::applicationPath(const QString &appName) const
{
    if (appName.isEmpty())
        return {};
    if (const auto entry = findApplicationEntry(appName))
        return entry->file;
    return appName.contains(u'/') ? QString() : QStandardPaths::findExecutable(appName);
}

} // namespace platform::desktop
