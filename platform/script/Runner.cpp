/*
 * Executes a compiled script one statement at a time and, if the socket has no listener, starts
 * the application and sends the event again. A statement without an event only yields its value,
 * otherwise the answer's result is kept, and the last one stands as the script's result. The first
 * refusal, timeout or broken connection stops the run. The started process is remembered between
 * runs, so the destructor can end it if it was started offscreen.
 */
#include "Runner.h"

#include "Client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform::script {

namespace {

constexpr int kLaunchPollMs = 50;

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

Runner::Runner(Terminology terminology, RunnerOptions options)
    : m_terminology(std::move(terminology)), m_options(std::move(options))
{
}

Runner::~Runner()
{
    endLaunched(false);
}

std::variant<Script, CompileError> Runner::compile(const QString &text, const QString &baseDirectory) const
{
    return platform::script::compile(text, m_terminology, CompileOptions{baseDirectory});
}

RunResult Runner::run(const Script &script)
{
    RunResult out;
    for (const Statement &statement : script.statements) {
        if (!statement.send) {
            out.result = statement.value;
            continue;
        }
        qint64 timeoutMs =
            statement.timeoutSeconds >= 0 ? qint64(statement.timeoutSeconds) * 1000 : m_options.defaultTimeoutMs;
        // A script's 5 seconds become 5000 ms, and with a cap of 1000 the wait is 1000 ms. A cap
        // of 0 or below leaves the time as it is.
        if (m_options.timeoutCapMs > 0)
            timeoutMs = std::min(timeoutMs, m_options.timeoutCapMs);
        Delivery d = sendEvent(m_options.socketPath, statement.event, timeoutMs);
        out.connectNs += d.connectNs;
        // Only Unreachable leads to a second sending; after Gone or TimedOut the application may
        // already have acted on the event. While a started process is on record, no second one is
        // launched.
        if (d.status == Delivery::Status::Unreachable && !m_launched && !m_options.applicationProgram.isEmpty()) {
            QString problem;
            if (!launch(&problem)) {
                out.status = RunResult::Status::Unreachable;
                out.errorNumber = scriptErrorNumber(ScriptErrorCode::Unreachable);
                out.message = scriptErrorMessage(ScriptErrorCode::Unreachable, problem);
                return out;
            }
            d = sendEvent(m_options.socketPath, statement.event, timeoutMs);
            out.connectNs += d.connectNs;
        }
        out.answerNs += d.answerNs;
        switch (d.status) {
        case Delivery::Status::Answered:
            if (d.reply.failed) {
                out.status = RunResult::Status::Failed;
                out.errorNumber = d.reply.errorNumber;
                out.message = d.reply.message;
                // A value from an earlier statement must not pass for the result of a failed run.
                out.result = {};
                return out;
            }
            out.result = d.reply.result;
            break;
        case Delivery::Status::Unreachable:
            out.status = RunResult::Status::Unreachable;
            out.errorNumber = scriptErrorNumber(ScriptErrorCode::Unreachable);
            out.message = scriptErrorMessage(ScriptErrorCode::Unreachable, d.detail);
            return out;
        case Delivery::Status::Gone:
            out.status = RunResult::Status::Unreachable;
            out.errorNumber = scriptErrorNumber(ScriptErrorCode::Gone);
            out.message = scriptErrorMessage(ScriptErrorCode::Gone);
            return out;
        case Delivery::Status::BadReply:
            out.status = RunResult::Status::Unreachable;
            out.errorNumber = scriptErrorNumber(ScriptErrorCode::BadReply);
            out.message = scriptErrorMessage(ScriptErrorCode::BadReply, d.detail);
            return out;
        case Delivery::Status::TimedOut:
            out.status = RunResult::Status::TimedOut;
            out.errorNumber = scriptErrorNumber(ScriptErrorCode::TimedOut);
            out.message = scriptErrorMessage(ScriptErrorCode::TimedOut, QString::number(timeoutMs / 1000.0));
            return out;
        }
    }
    return out;
}

bool Runner::launch(QString *problem)
{
    const QByteArray program = QFile::encodeName(m_options.applicationProgram);
    // Checked here because the parent can name this reason; a failed execve() in the child shows
    // only as an early end.
    if (::access(program.constData(), X_OK) != 0) {
        *problem = QStringLiteral("%1 cannot be run: %2")
                       .arg(m_options.applicationProgram, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_offscreen = !hasDisplay();
    // Everything the child needs is built before fork: after it, only async-signal-safe calls.
    QList<QByteArray> environment;
    for (char **e = environ; *e; ++e) {
        // The inherited platform is dropped first, since a name listed twice would leave it open
        // which value counts. The 16 covers the name with its equals sign, so longer names with
        // the same start stay.
        if (m_offscreen && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) == 0)
            continue;
        environment.append(QByteArray(*e));
    }
    if (m_offscreen)
        environment.append(QByteArrayLiteral("QT_QPA_PLATFORM=offscreen"));
    // envp holds bare pointers into the byte arrays of environment, which therefore has to be
    // complete before this loop and live until execve().
    std::vector<char *> envp;
    for (QByteArray &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    QByteArray argv0 = program;
    char *argv[] = {argv0.data(), nullptr};

    const pid_t pid = ::fork();
    if (pid < 0) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A session of its own keeps signals of the caller's terminal, such as Ctrl-C, from the
    // program. _exit() leaves without running the parent's exit handlers or flushing its buffered
    // output, both of which the child has inherited; the wait below then notices the end.
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    m_launched = pid;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (isListening(m_options.socketPath))
            return true;
        int status = 0;
        // WNOHANG only looks. Once the child is reaped its number may belong to another process,
        // so the record is cleared and endLaunched() will not signal it.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            m_launched = 0;
            *problem = QStringLiteral("%1 ended at start").arg(m_options.applicationProgram);
            return false;
        }
        if (clock.elapsed() >= m_options.launchWaitMs) {
            *problem = QStringLiteral("%1 did not answer within %2 seconds")
                           .arg(m_options.applicationProgram)
                           .arg(m_options.launchWaitMs / 1000.0);
            endLaunched(true);
            return false;
        }
        QThread::msleep(kLaunchPollMs);
    }
}

void Runner::endLaunched(bool always)
{
    if (!m_launched)
        return;
    if (m_offscreen || always) {
        ::kill(m_launched, SIGTERM);
        int status = 0;
        // Waiting collects the child's exit status, so no zombie stays; a signal that interrupts
        // the wait only repeats it.
        while (::waitpid(m_launched, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_launched = 0;
}

} // namespace platform::script
