// Every error a script can end with, in one table: compile errors carry their place,
// errors of the run come from the runner or, as the application's own failures, over
// the wire. Error number 8 is the application's command failure and appears here only
// to be named; messages never quote a text literal of the script (it may hold a
// password).
#pragma once

#include <QString>

namespace platform::script {

enum class ScriptErrorCode {
    // Compiling.
    ExpectedButFound,      // "Expected %1 but found %2."
    UnknownTerm,           // "%1 is not a term Zarvo knows here." (the application's name)
    UnknownParameter,      // the command has no such labelled parameter
    UnknownEnumerator,     // a word that is not one of the enumeration's values
    OpenText,              // a text without its closing quote
    UnknownApplication,    // tell application of another name
    ParameterTwice,        // one labelled parameter given twice
    WrongType,             // a value of the wrong type for its parameter
    NumberOutOfRange,      // a number no value type holds
    TooDeep,               // nesting past the limit
    // Running.
    CommandFailed,         // the application's own failure (8), with its message
    Unreachable,           // no application answers, none could be started
    Gone,                  // the application closed the connection without answering
    TimedOut,              // no answer within the timeout
    BadReply,              // the answer cannot be read
    // An event the application receives that its terminology does not allow.
    UnknownCommand,        // no command has the event's code, or none handles it
    StrayArgument,         // an argument key the command does not have
    ArgumentType,          // a value that does not fit its parameter
    // What a command names that is not there.
    NoSuchEntry,           // a reference that finds no entry
    NoSuchFile,            // a file or folder that does not exist
    RelativePath,          // a path that does not begin at "/"
    NoEntryMade,           // a file the list cannot hold (no format Zarvo reads)
};

// The error's number, fixed for every code.
int scriptErrorNumber(ScriptErrorCode code);
// The message, with up to two arguments put in place of %1 and %2.
QString scriptErrorMessage(ScriptErrorCode code, const QString &a = {}, const QString &b = {});

constexpr int kCommandFailedNumber = 8;

struct CompileError {
    ScriptErrorCode code = ScriptErrorCode::ExpectedButFound;
    int number = 0;
    QString message;
    int line = 0;     // 1-based
    int column = 0;   // 1-based, in characters
};

} // namespace platform::script
