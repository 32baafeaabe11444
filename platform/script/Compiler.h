// The script language, compiled against a Terminology into a list of events.
//
//     with timeout of 600 seconds          -- a timeout for the commands inside
//     tell application "Zarvo"
//         reverse selected entries with to new file
//         change gain {entry "a" of entry "Drums", entry 2} level -6
//         set undo enabled to no
//         get name of entries              -- the last statement's value is the result
//     end tell
//     end timeout
//
// Statements: `with timeout of N seconds` … `end timeout`, `tell application "Name"` …
// `end tell` (or `tell application "Name" to` one statement), a command with an optional
// direct parameter and labelled parameters (`with`/`without` label for Booleans), and
// any expression, which is sent as `get` when it refers to application objects. Values:
// numbers (integers fit into 32 or 64 bits, others are reals), text in double quotes with
// \" \\ \n \t \r, yes/no/true/false, {…} and (…, …) lists, enumerators, `POSIX file "…"`,
// object references (`entries`, `every entry`, `entry "a"`, `entry 2`, `name of …`, each
// `of` another or of a list of them: `name of (entry "a", entry "b")` is the name of
// each). `--` and `#` start a comment; terms are matched without regard to case.
//
// Compiling sends nothing. Errors carry the place of the token at fault.
#pragma once

#include "Descriptor.h"
#include "ScriptError.h"
#include "Terminology.h"
#include "Wire.h"

#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace platform::script {

struct Statement {
    // An event to send, or a value that is the statement's result without sending.
    bool send = false;
    Event event;
    Descriptor value;
    int timeoutSeconds = -1;   // -1: the runner's default
    int line = 0;
};

struct Script {
    QList<Statement> statements;
};

struct CompileOptions {
    // Relative `POSIX file` paths are taken against this folder (absolute); empty leaves
    // them as written.
    QString baseDirectory;
};

std::variant<Script, CompileError> compile(const QString &text, const Terminology &terminology,
                                           const CompileOptions &options = {});

// A value as one line of text: text and files as they are, numbers in their shortest
// form, Booleans "true"/"false", enumerators by their term, references as a script would
// write them. Lists are joined with ", " inside braces.
QString displayText(const Descriptor &value, const Terminology &terminology);

} // namespace platform::script
