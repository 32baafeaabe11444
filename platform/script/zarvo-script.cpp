// zarvo-script FILE|-: runs a script against Zarvo and prints its result, one item a line.
//
// The script comes from a file or standard input, never from the arguments (it may hold
// a password). Relative POSIX files are taken against the working folder. When no Zarvo
// answers, the `zarvo` beside this program is started.
//
// Exit status: 0 done; 1 Zarvo answered an error ("message (number)"); 2 usage, an
// unreadable file or a compile error ("file:line:col: message (number)"); 3 Zarvo
// unreachable or gone; 4 timed out.
#include "script/CommandLine.h"
#include "script/Runner.h"
#include "script/Wire.h"

#include "VLPaths.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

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

} // namespace

int main(int argc, char **argv)
{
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

    bool runtimeMissing = false;
    auto setUp = setUpRunner(kZarvo, &problem, &runtimeMissing);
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

    Runner runner(std::move(setUp->terminology), options);
    const auto compiled = runner.compile(QString::fromUtf8(*bytes), QDir::currentPath());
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
