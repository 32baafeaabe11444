/*
 * Appends a report to a log file when the process dies by one of the listed signals or an uncaught
 * exception. install() does the preparation ahead of time: it trims and opens the log, sets up a
 * separate stack and registers both handlers, which then write to the descriptor already open. The
 * handlers share one flag, so only the first to set it writes a report. Afterwards the process
 * still ends by the signal or by abort.
 */
#include "VLCrashReporter.h"

#include "VLPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <typeinfo>
#include <unistd.h>
#include <cxxabi.h>

namespace {

// Opened by install() and kept open, so that a handler need not open the log itself; -1 means
// there is none.
int g_fd = -1;
std::atomic<bool> g_installed{false};
// Set by the first handler to run and not cleared again, since the process is about to end.
std::atomic<bool> g_reporting{false};
// The first install()'s outcome, which later calls repeat together with the problem text.
bool g_installResult = false;
QString g_installProblem;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// --- async-signal-safe writing ------------------------------------------------------------

void put(const char *text, size_t length)
{
    // write() may take only part of the text or be interrupted by a signal, so the loop carries on
    // with the rest. Any other failure drops the remainder, as a dying process has nowhere to
    // report it.
    while (length > 0) {
        const ssize_t n = ::write(g_fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

void put(const char *text) { put(text, std::strlen(text)); }

// printf may not be used in a signal handler, so the digits are made by hand from the buffer's
// end: 305 puts 5, 0 and 3 at indexes 23, 22 and 21 and writes from 21. The do loop makes a 0 come
// out as one digit.
void putNumber(unsigned long long value)
{
    char digits[24];
    int i = sizeof digits;
    do {
        digits[--i] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 && i > 0);
    put(digits + i, sizeof digits - size_t(i));
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Libraries are loaded at changing addresses, so the backtrace's raw addresses can be matched to a
// library only with the map of this very process.
void copyMemoryMap()
{
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(maps, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        put(buffer, size_t(n));
    }
    ::close(maps);
}

// The report's body: the backtrace from here and the memory map.
void writeReport(const char *cause, const char *detail)
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    put("\n");
    put(VLCrashReporter::kReportHeader);
    put(cause);
    if (detail && *detail) {
        put(": ");
        put(detail);
    }
    put("\nTime: ");
    putNumber((unsigned long long)now.tv_sec);
    put(" (seconds since 1970)\nProcess: ");
    putNumber((unsigned long long)getpid());
    put("\nBacktrace:\n");
    void *frames[128];
    const int count = backtrace(frames, 128);
    // Writes straight to the descriptor; backtrace_symbols would allocate, which can hang when the
    // fault happened inside malloc.
    backtrace_symbols_fd(frames, count, g_fd);
    put("Memory map:\n");
    copyMemoryMap();
    put("*** end of report\n");
    ::fsync(g_fd);
}

void onSignal(int sig, siginfo_t *, void *)
{
    // A fault while reporting (or a second thread's) only ends the process.
    if (!g_reporting.exchange(true) && g_fd >= 0)
        writeReport(signalName(sig), nullptr);
    // SA_RESETHAND restored the default action: raising ends the process by the same
    // signal, which the parent and core dumps see.
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so this one is delivered when the handler
    // returns.
    raise(sig);
}

void onTerminate()
{
    // Not a signal handler: the exception may be asked for its type and text.
    char detail[512] = "no active exception";
    if (std::exception_ptr current = std::current_exception()) {
        const std::type_info *type = abi::__cxa_current_exception_type();
        int status = 0;
        char *name = type ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr;
        // The mangled name stands in when demangling fails.
        std::snprintf(detail, sizeof detail, "%s", name ? name : (type ? type->name() : "unknown type"));
        std::free(name);
        try {
            // Rethrowing is how the text is reached from an exception_ptr: a std::runtime_error
            // gives its type, a colon and what(), while a type outside std::exception leaves only
            // its name.
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            const size_t used = std::strlen(detail);
            // At most 511 characters are used by now, so there is room for the terminating null
            // and a long text is cut.
            std::snprintf(detail + used, sizeof detail - used, ": %s", e.what());
        } catch (...) {
        }
    }
    if (!g_reporting.exchange(true) && g_fd >= 0)
        writeReport("uncaught exception", detail);
    // With the default action back, abort() ends the process without entering onSignal.
    signal(SIGABRT, SIG_DFL);
    std::abort();
}

// Keeps the newest kMaximumLogSize bytes, from the start of a report where one begins.
void trimLog(const QString &path)
{
    QFile file(path);
    if (file.size() <= VLCrashReporter::kMaximumLogSize || !file.open(QIODevice::ReadOnly))
        return;
    file.seek(file.size() - VLCrashReporter::kMaximumLogSize);
    QByteArray tail = file.readAll();
    file.close();
    // The cut usually falls inside a report, whose remains are dropped up to the next header; a
    // log 1000 bytes too long thus loses at least its first 1000. Without a header the whole tail
    // stays.
    const qsizetype report = tail.indexOf(QByteArray("\n") + VLCrashReporter::kReportHeader);
    if (report >= 0)
        tail = tail.mid(report);
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(tail);
}

} // namespace

QString VLCrashReporter::crashLogPath()
{
    return VLPaths::stateHome() + QStringLiteral("/Velmora/Zarvo.crash.log");
}

bool VLCrashReporter::isInstalled() { return g_installed.load(); }

bool VLCrashReporter::install(QString *problem)
{
    if (g_installed.exchange(true)) {
        if (problem)
            *problem = g_installProblem;
        return g_installResult;
    }
    const QString path = crashLogPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    trimLog(path);
    // O_APPEND keeps the earlier reports, O_CLOEXEC keeps the descriptor out of programs started
    // later, and O_NOFOLLOW makes the opening fail when the log's name is a symbolic link.
    g_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (g_fd < 0) {
        g_installProblem = QStringLiteral("The crash log \"%1\" cannot be opened: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (problem)
            *problem = g_installProblem;
        return g_installResult = false;
    }
    // An existing log made by another umask closes to others too.
    ::fchmod(g_fd, 0600);

    // backtrace() loads its unwinder at the first call, which may allocate.
    void *prime[4];
    backtrace(prime, 4);

    static char *alternateStack = nullptr;
    // After a stack overflow the normal stack has no room for a handler, so it runs on this one,
    // which must therefore stay allocated. The setting holds for the calling thread only.
    const size_t stackSize = size_t(SIGSTKSZ) > 65536 ? size_t(SIGSTKSZ) : 65536;
    alternateStack = static_cast<char *>(std::malloc(stackSize));
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = stackSize;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        sigaction(sig, &action, nullptr);
    std::set_terminate(onTerminate);
    return g_installResult = true;
}
