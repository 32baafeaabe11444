/*
 * Carries the process from launch to quit. run() sends the delegate its launch messages in a fixed
 * order, spins the event loop and reports termination once the loop returns. SIGTERM and SIGINT
 * reach the loop through a socket pair: the handler writes a byte, a notifier wakes
 * readSignalPipe(), and that emits quitRequested(). The delegate must be set before run(), and the
 * descriptors stay open while the handlers are installed.
 */
#include "ZVQtApplication.h"

#include "VLHelpDeskReports.h"

#include "ZVApplicationDelegate.h"

#include "VLKeyboardShortcuts.h"
#include "VLPreferencesPanel.h"
#include "VLWaveView.h"
#include "VLWidgetMap.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is read by the event loop, [1] written by the handler.
int g_signalPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int)
{
    // The handler may interrupt code that has yet to look at errno after a failed call, so the
    // value is put back.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a pending request.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

// QApplication keeps the reference to argc and the argv pointer, so both must outlive this object.
ZVQtApplication::ZVQtApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Zarvo"));
    setOrganizationName(QStringLiteral("Velmora"));
    setDesktopFileName(QStringLiteral("zarvo"));
    setApplicationVersion(QStringLiteral(ZARVO_SHORT_VERSION));
    setProperty("buildVersion", QStringLiteral(ZARVO_BUILD_VERSION));
    // Closing the workspace window quits, but only through the delegate's quit request,
    // which saves first.
    setQuitOnLastWindowClosed(false);
    VLWidgetMap::startIfRequested(this, [](const QWidget *w, QJsonObject &o) {
        // A waveform's zoom, which nothing on the screen spells out.
        if (const auto *v = dynamic_cast<const VLWaveView *>(w))
            o.insert(QStringLiteral("horizontalZoom"), v->horizontalZoom());
    });
    // Activations that arrive before m_launched is set are dropped; run() sends the first one
    // itself, after the launch messages.
    connect(this, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_launched && m_delegate)
            m_delegate->applicationDidBecomeActive();
    });
}

ZVQtApplication::~ZVQtApplication()
{
    // Its window goes while QApplication is still whole: torn down after it (as a child of
    // this object), an opened popup list left what Qt allocated then unfreed.
    VLPreferencesPanel::destroySharedInstance();
    if (m_signalNotifier) {
        // Default handling returns before the descriptors close, so a late signal cannot write to
        // a closed one.
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
}

bool ZVQtApplication::watchQuitSignals()
{
    if (m_signalNotifier)
        return true;
    // Non-blocking on both ends: the handler never stalls on a full buffer, and the drain loop in
    // readSignalPipe() ends once nothing is left.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return false;
    m_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, &ZVQtApplication::readSignalPipe);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

void ZVQtApplication::readSignalPipe()
{
    char bytes[64];
    // Emptying the socket merges signals that arrived close together into one quit request.
    while (::read(g_signalPipe[0], bytes, sizeof(bytes)) > 0) {
    }
    emit quitRequested();
}

QStringList ZVQtApplication::fileArguments(const QStringList &arguments)
{
    return arguments.mid(1);
}

QStringList ZVQtApplication::absolutePaths(const QStringList &paths)
{
    QStringList absolute;
    // In /home/u/b, "../a.wav" becomes /home/u/a.wav; empty arguments are dropped.
    for (const QString &p : paths)
        if (!p.isEmpty())
            absolute << QDir::cleanPath(QFileInfo(p).absoluteFilePath());
    return absolute;
}

int ZVQtApplication::run(const QStringList &files)
{
    if (!m_delegate)
        return 1;
    m_delegate->applicationWillFinishLaunching();
    if (!files.isEmpty())
        m_delegate->openFiles(absolutePaths(files));
    m_delegate->applicationDidFinishLaunching();
    m_launched = true;
    m_delegate->applicationDidBecomeActive();
    const int rc = exec();
    m_delegate->applicationWillTerminate();
    return rc;
}

bool ZVQtApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        if (VLKeyboardShortcuts::performShortcut(receiver, event))
            return true;
        return QApplication::notify(receiver, event);
    } catch (...) {
        VLHelpDeskReports::exceptionReachedEventLoop(std::current_exception());
    }
    // After an exception the event counts as not handled.
    return false;
}
