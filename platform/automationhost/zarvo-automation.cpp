// zarvo-automation: runs Zarvo's automation bundles from a shell.
//
//   zarvo-automation list
//   zarvo-automation run BUNDLE [-p key[:type]=value]... [--input FILE|-] [--json]
//   zarvo-automation chain FILE
//
// Bundles come from lib/zarvo/automation beside this program, by name only. Each step
// sends its script to the Zarvo answering at the script socket, started (the `zarvo`
// beside this program) when none answers. The output is one entry reference a line, or
// with --json the result as JSON, which --input takes back. Exit status as zarvo-script's:
// 0 done; 1 Zarvo answered an error, the input holds no entries, or a chain's step made
// none for the next (which is then never sent); 2 usage, a bad bundle, chain or parameter,
// a script that would not be sent or did not compile; 3 Zarvo unreachable or gone; 4 timed
// out.
#include "automationhost/Host.h"
#include "automationhost/ParameterValues.h"
#include "script/CommandLine.h"
#include "script/Runner.h"
#include "script/Wire.h"

#include "VLPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <cstdio>

using namespace platform::automationhost;
using namespace platform::script;

namespace {

enum Exit { Done = 0, AppError = 1, Usage = 2, Unreachable = 3, TimedOut = 4 };

void printError(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

int usage()
{
    printError(QStringLiteral("usage: zarvo-automation list\n"
                              "       zarvo-automation run BUNDLE [-p key[:type]=value]... [--input FILE|-] [--json]\n"
                              "       zarvo-automation chain FILE\n"
                              "types: text, bool, int, int64, double, float, code"));
    return Usage;
}

QString valueText(const Descriptor &value)
{
    switch (value.type()) {
    case Descriptor::Type::Boolean:
        return value.boolValue() ? QStringLiteral("yes") : QStringLiteral("no");
    case Descriptor::Type::Int32:
    case Descriptor::Type::Int64:
        return QString::number(value.integerValue());
    case Descriptor::Type::Float:
    case Descriptor::Type::Double:
        return QString::number(value.realValue(), 'g', 9);
    case Descriptor::Type::Enumerator: {
        QString code;
        for (int shift = 24; shift >= 0; shift -= 8)
            code += QChar(char16_t((value.code() >> shift) & 0xFF));
        return QLatin1Char('\'') + code + QLatin1Char('\'');
    }
    default:
        return QLatin1Char('"') + value.textValue() + QLatin1Char('"');
    }
}

QString kindName(const Descriptor &value)
{
    switch (value.type()) {
    case Descriptor::Type::Boolean: return QStringLiteral("bool");
    case Descriptor::Type::Int32: return QStringLiteral("int");
    case Descriptor::Type::Int64: return QStringLiteral("int64");
    case Descriptor::Type::Float: return QStringLiteral("float");
    case Descriptor::Type::Double: return QStringLiteral("double");
    case Descriptor::Type::Enumerator: return QStringLiteral("code");
    default: return QStringLiteral("text");
    }
}

int list(const BundleLoader &loader)
{
    QTextStream out(stdout);
    int status = Done;
    for (const QString &name : loader.names()) {
        QString problem;
        const auto bundle = loader.read(name, &problem);
        if (!bundle) {
            printError(QStringLiteral("zarvo-automation: %1").arg(problem));
            status = Usage;
            continue;
        }
        const QString display = bundle->info.value(QStringLiteral("AMName")).toString();
        out << name << (display.isEmpty() ? QString() : QStringLiteral(" (") + display + QLatin1Char(')')) << '\n';
        for (const Parameter &p : bundle->defaults)
            out << "  " << p.key << ':' << kindName(p.value) << " = " << valueText(p.value) << '\n';
    }
    out.flush();
    return status;
}

int exitFor(const ActionError &error, const QString &where)
{
    if (error.kind == ActionError::Kind::NothingMade) {
        printError(QStringLiteral("%1 %2").arg(where, error.message));
        return AppError;
    }
    const QString place = error.place();
    const QString prefix = where + (place.isEmpty() ? QString() : QLatin1Char(':') + place);
    printError(QStringLiteral("%1: %2 (%3)").arg(prefix, error.message).arg(error.number));
    switch (error.kind) {
    case ActionError::Kind::Failed:
    case ActionError::Kind::EmptyInput: return AppError;
    case ActionError::Kind::Unreachable: return Unreachable;
    case ActionError::Kind::TimedOut: return TimedOut;
    default: return Usage;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args[0];
    BundleLoader loader(BundleLoader::installedFolder());
    if (command == QLatin1String("list"))
        return args.size() == 1 ? list(loader) : usage();

    QString bundle;
    QString chainFile;
    Parameters overrides;
    QString inputName;
    bool json = false;
    if (command == QLatin1String("run")) {
        if (args.size() < 2 || args[1].startsWith(QLatin1Char('-')))
            return usage();
        bundle = args[1];
        for (qsizetype i = 2; i < args.size(); ++i) {
            if (args[i] == QLatin1String("-p") && i + 1 < args.size()) {
                QString problem;
                auto p = parseAssignment(args[++i], &problem);
                if (!p) {
                    printError(QStringLiteral("zarvo-automation: %1").arg(problem));
                    return Usage;
                }
                overrides.append(*p);
            } else if (args[i] == QLatin1String("--input") && i + 1 < args.size() && inputName.isEmpty()) {
                inputName = args[++i];
            } else if (args[i] == QLatin1String("--json")) {
                json = true;
            } else {
                return usage();
            }
        }
    } else if (command == QLatin1String("chain")) {
        if (args.size() != 2)
            return usage();
        chainFile = args[1];
    } else {
        return usage();
    }

    QList<ChainStep> steps;
    if (!chainFile.isEmpty()) {
        QString problem;
        auto read = readChain(chainFile, &problem);
        if (!read) {
            printError(QStringLiteral("zarvo-automation: %1: %2").arg(chainFile, problem));
            return Usage;
        }
        steps = *read;
    } else {
        steps.append({bundle, overrides});
    }
    Descriptor input;
    if (!inputName.isEmpty()) {
        QString problem;
        // A previous output is a few lines; anything past the wire's own limit is no output.
        const auto bytes = readFileOrStandardInput(inputName, kMaxFrameBytes, &problem);
        if (!bytes) {
            printError(QStringLiteral("zarvo-automation: %1").arg(problem));
            return Usage;
        }
        auto value = inputFromJson(*bytes, &problem);
        if (!value) {
            printError(QStringLiteral("zarvo-automation: %1: %2").arg(inputName, problem));
            return Usage;
        }
        input = *value;
    }

    QString problem;
    bool runtimeMissing = false;
    auto setUp = setUpRunner({QStringLiteral("zarvo/scripting.xml"), QStringLiteral("Zarvo.script"), QStringLiteral("zarvo")},
                             &problem, &runtimeMissing);
    if (!setUp) {
        printError(QStringLiteral("zarvo-automation: %1").arg(problem));
        return runtimeMissing ? Unreachable : Usage;
    }
    RunnerOptions &options = setUp->options;
    // Test seam: no wait longer than this, the scripts' own hour included.
    bool ok = false;
    const qint64 cap = qEnvironmentVariableIntValue("ZARVO_AUTOMATION_TIMEOUT_MS", &ok);
    if (ok && cap > 0)
        options.timeoutCapMs = cap;

    Runner runner(std::move(setUp->terminology), options);
    Host host(loader, &runner);
    ActionError error;
    int failedStep = 0;
    const auto result = host.runChain(steps, input, &error, &failedStep);
    if (!result) {
        const QString where = chainFile.isEmpty()
                                  ? steps[0].bundle
                                  : QStringLiteral("%1: step %2 (%3)").arg(chainFile).arg(failedStep + 1).arg(steps[failedStep].bundle);
        return exitFor(error, where);
    }
    if (json) {
        QTextStream out(stdout);
        out << QString::fromUtf8(encodeValue(*result)) << '\n';
    } else {
        printResultLines(*result, runner.terminology());
    }
    return Done;
}
