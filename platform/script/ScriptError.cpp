/*
 * Turns an error code into its fixed number and its English message through one constant table.
 * Both public functions find the row by a linear search for the code, so number and text come from
 * the same place; the message function then fills in up to two arguments.
 */
#include "ScriptError.h"

#include <array>

namespace platform::script {

namespace {

struct Row {
    ScriptErrorCode code;
    int number;
    const char *message;
};

// A new ScriptErrorCode needs a row here. The order of rows carries no meaning except for the
// first, which row() returns for a code it cannot find. The placeholders in a text decide how many
// arguments are used, and CommandFailed passes its argument through unchanged.
constexpr std::array kTable{
    Row{ScriptErrorCode::ExpectedButFound, -2741, "Expected %1 but found %2."},
    Row{ScriptErrorCode::UnknownTerm, -2753, "The word %1 is not a term of this application."},
    Row{ScriptErrorCode::UnknownParameter, -2754, "The command %1 has no parameter %2."},
    Row{ScriptErrorCode::UnknownEnumerator, -2755, "%1 is not one of the values of %2."},
    Row{ScriptErrorCode::OpenText, -2756, "The text has no closing double quote."},
    Row{ScriptErrorCode::UnknownApplication, -2757, "This script can only tell the application %1."},
    Row{ScriptErrorCode::ParameterTwice, -2758, "The parameter %1 is given twice."},
    Row{ScriptErrorCode::WrongType, -2759, "The parameter %1 takes %2."},
    Row{ScriptErrorCode::NumberOutOfRange, -2760, "The number is too large."},
    Row{ScriptErrorCode::TooDeep, -2761, "The script is nested too deeply."},
    Row{ScriptErrorCode::CommandFailed, kCommandFailedNumber, "%1"},
    Row{ScriptErrorCode::Unreachable, -600, "The application is not running and could not be started: %1"},
    Row{ScriptErrorCode::Gone, -609, "The application closed the connection without answering."},
    Row{ScriptErrorCode::TimedOut, -1712, "The application did not answer within %1 seconds."},
    Row{ScriptErrorCode::BadReply, -1700, "The application's answer cannot be read: %1"},
    Row{ScriptErrorCode::UnknownCommand, -1708, "The application does not understand the command %1."},
    Row{ScriptErrorCode::StrayArgument, -1751, "The command %1 has no parameter %2."},
    Row{ScriptErrorCode::ArgumentType, -1703, "The parameter %1 takes %2."},
    Row{ScriptErrorCode::NoSuchEntry, -1728, "Zarvo cannot find %1."},
    Row{ScriptErrorCode::NoSuchFile, -43, "The file %1 does not exist."},
    Row{ScriptErrorCode::RelativePath, -37, "The path %1 is not a full path."},
    Row{ScriptErrorCode::NoEntryMade, -10000, "The file %1 cannot be added to the list: %2"},
};

const Row &row(ScriptErrorCode code)
{
    for (const Row &r : kTable) {
        if (r.code == code)
            return r;
    }
    return kTable[0];
}

} // namespace

int scriptErrorNumber(ScriptErrorCode code)
{
    return row(code).number;
}

QString scriptErrorMessage(ScriptErrorCode code, const QString &a, const QString &b)
{
    // With a as x%2 and b as y, the StrayArgument text becomes: The command x%2 has no parameter
    // y. Two chained arg() calls would put y into the command's name as well.
    QString message = QString::fromUtf8(row(code).message);
    // One pass each, so that a %2 inside the first argument stays as it is.
    if (message.contains(QLatin1String("%2")))
        return message.arg(a, b);
    // Texts without a placeholder, such as that of Gone, skip arg(), which would warn about a
    // missing one.
    if (message.contains(QLatin1String("%1")))
        return message.arg(a);
    return message;
}

} // namespace platform::script
