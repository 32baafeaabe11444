// What the command-line programs over scripts share: reading their input from a file or
// standard input, and printing a result one item a line.
#pragma once

#include "Compiler.h"
#include "Runner.h"
#include "TerminologyCache.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform::script {

// The bytes of `name` ("-": standard input), at most `maxBytes`; nothing, with `problem`
// set, when it cannot be read or is larger.
std::optional<QByteArray> readFileOrStandardInput(const QString &name, qint64 maxBytes, QString *problem);

// A result's items one a line (a list item by item, null as nothing), as displayText
// writes them, on standard output.
void printResultLines(const Descriptor &result, const Terminology &terminology);

// Where a command-line runner finds the application installed beside it: its terminology
// below <prefix>/share, its socket in the user's private runtime folder, its program in the
// runner's own folder.
struct InstalledApplication {
    QString terminology;   // e.g. "app/scripting.xml"
    QString socketName;
    QString program;
};

// The terminology and runner options for `app`; nothing, with `problem` set, when the
// terminology cannot be read (`runtimeMissing` false) or there is no private runtime folder
// (`runtimeMissing` true). The options' waits are the runner's defaults.
struct RunnerSetUp {
    Terminology terminology;
    RunnerOptions options;
};
// `source` says whether the terminology came from the cache of compiled forms.
std::optional<RunnerSetUp> setUpRunner(const InstalledApplication &app, QString *problem, bool *runtimeMissing,
                                       TerminologySource *source = nullptr);

} // namespace platform::script
