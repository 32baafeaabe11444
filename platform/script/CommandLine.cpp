/*
 * Does the work around a command-line script run: bounded reading of its input, finding the
 * installed application relative to the running executable, and writing the result. The functions
 * share no state, and the two that can fail explain themselves through `problem`, which must not
 * be null. setUpRunner() needs a QCoreApplication to exist, since it asks it for the executable's
 * folder.
 */
#include "CommandLine.h"

#include "VLPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace platform::script {

std::optional<QByteArray> readFileOrStandardInput(const QString &name, qint64 maxBytes, QString *problem)
{
    QFile file;
    // The comma expression sets the file name before open() runs.
    const bool opened = name == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                  : (file.setFileName(name), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *problem = QStringLiteral("cannot read %1: %2").arg(name, file.errorString());
        return std::nullopt;
    }
    // Asks for one byte more than allowed, so that too large an input shows without being read
    // whole: with a limit of 10, an 11th byte is proof.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        *problem = QStringLiteral("cannot read %1: %2").arg(name, file.errorString());
        return std::nullopt;
    }
    if (bytes.size() > maxBytes) {
        *problem = QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(maxBytes);
        return std::nullopt;
    }
    return bytes;
}

void printResultLines(const Descriptor &result, const Terminology &terminology)
{
    QTextStream out(stdout);
    const QList<Descriptor> items = result.type() == Descriptor::Type::List ? result.items()
                                    : result.isNull()                       ? QList<Descriptor>{}
                                                                            : QList<Descriptor>{result};
    for (const Descriptor &item : items)
        out << displayText(item, terminology) << '\n';
    out.flush();
}

std::optional<RunnerSetUp> setUpRunner(const InstalledApplication &app, QString *problem, bool *runtimeMissing,
                                       TerminologySource *source)
{
    *runtimeMissing = false;
    const QString bin = QCoreApplication::applicationDirPath();
    auto terminology = loadTerminology(QDir::cleanPath(bin + QStringLiteral("/../share/") + app.terminology),
                                       terminologyCacheFolder(), problem, source);
    if (!terminology)
        return std::nullopt;
    // Tried after the terminology, so a missing runtime folder is reported only once the
    // terminology has loaded.
    const QString runtime = VLPaths::privateRuntimeDirectory(problem);
    if (runtime.isEmpty()) {
        *runtimeMissing = true;
        return std::nullopt;
    }
    RunnerOptions options;
    options.socketPath = runtime + QLatin1Char('/') + app.socketName;
    options.applicationProgram = bin + QLatin1Char('/') + app.program;
    return RunnerSetUp{std::move(*terminology), options};
}

} // namespace platform::script
