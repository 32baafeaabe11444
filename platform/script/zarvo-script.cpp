// zarvo-script FILE|-: runs a script against Zarvo and prints its result, one item a line.
//
// The script comes from a file or standard input, never from the arguments (it may hold
// a password). Relative POSIX files are taken against the working folder. When no Zarvo
// answers, the `zarvo` beside this program is started.
//
// ZARVO_SCRIPT_TIMES set: each stage's time on standard error, for the benchmark; its
// value, when a CLOCK_MONOTONIC time in nanoseconds taken before the process was started,
// gives the start too (exec, dynamic linking, static initialisers).
//
// Exit status: 0 done; 1 Zarvo answered an error ("message (number)"); 2 usage, an
// unreadable file or a compile error ("file:line:col: message (number)"); 3 Zarvo
// unreachable or gone; 4 timed out.
#include "script/CommandLine.h"
#include "script/Runner.h"
#include "script/TerminologyCache.h"
#include "script/Wire.h"

#include "VLPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>

using namespace platform::script;

namespace {

enum Exit { Done = 0, AppError = 1, Usage = 2, Unreachable = 3, TimedOut = 4 };

const InstalledApplication kZarvo{QStringLiteral("zarvo/scripting.xml"), QStringLiteral("Zarvo.script"),
                                  QStringLiteral("zarvo")};

void printError(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

// The time of each stage, printed at exit when asked for.
class StageTimes {
public:
    StageTimes() : m_enabled(qEnvironmentVariableIsSet("ZARVO_SCRIPT_TIMES"))
    {
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        bool ok = false;
        const qint64 spawned = qEnvironmentVariable("ZARVO_SCRIPT_TIMES").toLongLong(&ok);
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const qint64 at = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
        if (m_enabled && ok && spawned > 1 && spawned <= at)
            add(QStringLiteral("start"), at - spawned);
    }
    ~StageTimes()
    {
        if (m_enabled)
            std::fprintf(stderr, "zarvo-script times (us): %s\n", qPrintable(m_line));
    }
    // The time since the last mark, as `stage`.
    void mark(const QString &stage)
    {
        const qint64 now = m_clock.nsecsElapsed();
        add(stage, now - m_last);
        m_last = now;
    }
    void add(const QString &stage, qint64 ns)
    {
        if (m_enabled)
            m_line += QStringLiteral("%1%2 %3").arg(m_line.isEmpty() ? QString() : QStringLiteral(", "), stage).arg(ns / 1000);
    }

private:
    bool m_enabled;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    QString m_line;
};

} // namespace

int main(int argc, char **argv)
{
    StageTimes times;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 || (args[1].startsWith(QLatin1Char('-')) && args[1] != QLatin1String("-"))) {
        printError(QStringLiteral("usage: zarvo-script FILE|-"));
        return Usage;
    }
    const QString name = args[1];
    QString problem;
    // A script is text a person wrote: the wire's own limit is far beyond any.
    const auto bytes = readFileOrStandardInput(name, kMaxFrameBytes, &problem);
    if (!bytes) {
        printError(QStringLiteral("zarvo-script: %1").arg(problem));
        return Usage;
    }

    times.mark(QStringLiteral("set-up"));

    bool runtimeMissing = false;
    TerminologySource source = TerminologySource::Definition;
    auto setUp = setUpRunner(kZarvo, &problem, &runtimeMissing, &source);
    if (!setUp) {
        printError(QStringLiteral("zarvo-script: %1").arg(problem));
        return runtimeMissing ? Unreachable : Usage;
    }
    RunnerOptions &options = setUp->options;
    // Test seam: a shorter wait for commands outside `with timeout`.
    bool ok = false;
    const qint64 timeout = qEnvironmentVariableIntValue("ZARVO_SCRIPT_TIMEOUT_MS", &ok);
    if (ok && timeout > 0)
        options.defaultTimeoutMs = timeout;

    times.mark(source == TerminologySource::Cache ? QStringLiteral("terminology (cached)")
                                                  : QStringLiteral("terminology (compiled)"));

    Runner runner(std::move(setUp->terminology), options);
    const auto compiled = runner.compile(QString::fromUtf8(*bytes), QDir::currentPath());
    times.mark(QStringLiteral("compile"));
    if (const auto *error = std::get_if<CompileError>(&compiled)) {
        printError(QStringLiteral("%1:%2:%3: %4 (%5)")
                       .arg(name)
                       .arg(error->line)
                       .arg(error->column)
                       .arg(error->message)
                       .arg(error->number));
        return Usage;
    }
    const RunResult result = runner.run(std::get<Script>(compiled));
    times.mark(QStringLiteral("run"));
    times.add(QStringLiteral("connect"), result.connectNs);
    times.add(QStringLiteral("answer"), result.answerNs);
    switch (result.status) {
    case RunResult::Status::Done:
        printResultLines(result.result, runner.terminology());
        return Done;
    case RunResult::Status::Failed:
        printError(QStringLiteral("%1 (%2)").arg(result.message).arg(result.errorNumber));
        return AppError;
    case RunResult::Status::Unreachable:
        printError(QStringLiteral("zarvo-script: %1 (%2)").arg(result.message).arg(result.errorNumber));
        return Unreachable;
    case RunResult::Status::TimedOut:
        printError(QStringLiteral("zarvo-script: %1 (%2)").arg(result.message).arg(result.errorNumber));
        return TimedOut;
    }
    return AppError;
}
