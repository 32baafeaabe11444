// Runs scripts: compiles the text against a terminology, starts the application when
// nothing answers at its socket, sends each statement's event and waits for its answer.
// Serves the command-line runner and the automation host.
//
// Launching: the program given (never one found on PATH) is started in a session of its
// own, its standard streams on /dev/null. Without DISPLAY and WAYLAND_DISPLAY it runs
// offscreen and is ended with SIGTERM (its clean quit) when the Runner is destroyed, and
// waited for; on a display it is left running. The Runner waits at most launchWaitMs
// for the started program to answer.
//
// One thread at a time; run() blocks.
#pragma once

#include "Compiler.h"
#include "Terminology.h"

#include <QString>
#include <sys/types.h>

namespace platform::script {

struct RunnerOptions {
    QString socketPath;
    QString applicationProgram;          // empty: never start one
    qint64 launchWaitMs = 30000;
    qint64 defaultTimeoutMs = 120000;   // for commands outside `with timeout`
    qint64 timeoutCapMs = -1;           // test seam: no wait longer than this (-1: none)
};

struct RunResult {
    enum class Status {
        Done,          // result holds the last statement's value
        Failed,        // the application answered an error: number, message
        Unreachable,   // no application answered, or it went away; message says why
        TimedOut,      // a command was not answered in time
    };
    Status status = Status::Done;
    Descriptor result;
    int errorNumber = 0;
    QString message;
    // Summed over the events sent: connecting, and from connected until answered.
    qint64 connectNs = 0;
    qint64 answerNs = 0;
};

class Runner {
public:
    Runner(Terminology terminology, RunnerOptions options);
    ~Runner();
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;

    const Terminology &terminology() const { return m_terminology; }

    std::variant<Script, CompileError> compile(const QString &text, const QString &baseDirectory = {}) const;
    RunResult run(const Script &script);

    // The process this Runner started, 0 when none.
    pid_t launchedProcess() const { return m_launched; }

private:
    bool launch(QString *problem);
    // Ends the started program when it runs offscreen, or `always`, and waits for it.
    void endLaunched(bool always);

    Terminology m_terminology;
    RunnerOptions m_options;
    pid_t m_launched = 0;
    bool m_offscreen = false;
};

} // namespace platform::script
