// What the command-line programs over scripts share: reading their input from a file or
// standard input, and printing a result one item a line.
#pragma once

#include "Compiler.h"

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

} // namespace platform::script
