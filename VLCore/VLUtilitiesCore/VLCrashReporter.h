// The user's crash log: when the program dies by a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) or an uncaught exception, a report with the cause, the backtrace and
// the process's memory map (to resolve the frames with addr2line) is appended to
// $XDG_STATE_HOME/Velmora/Zarvo.crash.log, and the signal is raised again so that the
// process ends as it would have.
//
// The handlers run on an alternate stack (a stack overflow still reports) and use only
// async-signal-safe calls on a file opened at install; backtrace() is primed at install,
// since its first call loads libgcc.
#pragma once

#include <QString>

class VLCrashReporter {
public:
    VLCrashReporter() = delete;

    static QString crashLogPath();
    // Keeps the last kMaximumLogSize bytes of the log, opens it (0600) and installs the
    // handlers. Once per process; later calls answer the first one's outcome.
    static bool install(QString *problem = nullptr);
    static bool isInstalled();

    static constexpr qint64 kMaximumLogSize = qint64(1) << 20;
    // The line that begins each report.
    static constexpr const char *kReportHeader = "*** Zarvo crashed: ";
};
