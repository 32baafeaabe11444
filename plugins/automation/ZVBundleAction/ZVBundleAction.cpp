/*
 * Writes a bundle's work as one script, compiles that text in memory and runs it. runWithInput
 * drives the steps: scriptText joins the opening, command name, target, labelled parameters,
 * optional folder and closing, and the text reaches the compiler only if no piece was refused.
 * Helpers signal refusal by returning false or an empty optional after filling the caller's
 * ActionError, which must therefore not be null and should arrive unset. numberText may also
 * return nothing without setting an error, so callers here test isSet. Subclasses either swap
 * single values through applescriptValueForParameter or replace scriptText.
 */
#include "ZVBundleAction.h"

#include "script/Compiler.h"
#include "script/Runner.h"

#include "VLPaths.h"

#include <QDir>

#include <cmath>

using platform::script::Command;
using platform::script::ScriptErrorCode;
using platform::script::ScriptType;
using platform::script::scriptErrorNumber;

// The opening ends with a line break and the closing starts with one, so the command between them
// needs none of its own. The closing ends the two blocks in reverse order, so change both strings
// together.
const QString ZVBundleAction::kOpening = QStringLiteral("with timeout of 3600 seconds\ntell application \"Zarvo\"\n");
const QString ZVBundleAction::kClosing = QStringLiteral("\nend tell\nend timeout");

namespace {

// These keys are settings of the action rather than labelled arguments, so scriptText skips them
// in its parameter loop.
const QString kSource = QStringLiteral("source");
const QString kDirectory = QStringLiteral("directory");
const QString kTemporaryItems = QStringLiteral("temporary items path");

// Terms compare by their words, without regard to case; anything but letters, digits and
// single blanks is no term.
bool isTermText(const QString &text)
{
    // simplified() trims the ends and turns each run of whitespace into one blank, so a leading
    // blank, a tab or two blanks in a row make the texts differ.
    if (text.isEmpty() || text != text.simplified())
        return false;
    for (QChar c : text) {
        if (!c.isLetterOrNumber() && c != QLatin1Char(' '))
            return false;
    }
    return true;
}

// Text that passes here is later written into the script without quotes, so the character check
// has to go together with the word comparison.
bool sameTerm(const QString &text, const QStringList &words)
{
    return isTermText(text) && platform::script::Terminology::words(text) == words;
}

} // namespace

// The constant false lets a bool function refuse in one return statement; functions returning an
// optional call this and then return nullopt themselves.
bool ZVBundleAction::refuse(ActionError *error, const QString &message, ScriptErrorCode code)
{
    error->kind = ActionError::Kind::Refused;
    error->message = message;
    error->number = scriptErrorNumber(code);
    return false;
}

bool ZVBundleAction::hasControlCharacter(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Covers the C0 and C1 ranges, DEL and the Unicode line and paragraph separators. A line
        // break inside a value would otherwise split the one-line command; tabs are refused too.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

QString ZVBundleAction::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the input keeps added backslashes from being escaped again: a"b\c becomes
    // a\"b\\c. Control characters pass through unchanged, so callers must check for them
    // separately.
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

std::optional<ZVBundleAction::Descriptor> ZVBundleAction::applescriptValueForParameter(const QString &, const Descriptor &) const
{
    // With no mapping, scriptText writes the raw value by its own type.
    return std::nullopt;
}

// Writes the innermost entry first and then recurses outward, so "b" inside "a" gives entry "b" of
// entry "a". A null container ends the chain. After a refusal the text may hold a partial
// reference, and the caller has to discard it.
bool ZVBundleAction::addEntry(const Descriptor &entry, QString &text, ActionError *error) const
{
    if (entry.type() != Descriptor::Type::Specifier || entry.form() != Descriptor::Form::Name
        || entry.key().type() != Descriptor::Type::Text)
        return refuse(error, QStringLiteral("The input holds an item that is no entry named by its name."),
                      ScriptErrorCode::WrongType);
    const QString name = entry.key().textValue();
    if (hasControlCharacter(name))
        return refuse(error, QStringLiteral("The input names an entry with a control character in its name."),
                      ScriptErrorCode::WrongType);
    text += QStringLiteral("entry \"") + escaped(name) + QLatin1Char('"');
    if (entry.container().type() == Descriptor::Type::Specifier) {
        text += QStringLiteral(" of ");
        return addEntry(entry.container(), text, error);
    }
    if (!entry.container().isNull())
        return refuse(error, QStringLiteral("The input holds an entry inside something that is no entry."),
                      ScriptErrorCode::WrongType);
    return true;
}

// A single reference counts as a list of one, and a null input falls through as an empty list.
// Entries "a" and "b" give (entry "a", entry "b") with a blank in front.
std::optional<QString> ZVBundleAction::sourcesFromInput(const Descriptor &input, ActionError *error) const
{
    QList<Descriptor> items;
    if (input.type() == Descriptor::Type::List)
        items = input.items();
    else if (input.type() == Descriptor::Type::Specifier)
        items = {input};
    else if (!input.isNull()) {
        refuse(error, QStringLiteral("The input is not a list of entries."), ScriptErrorCode::WrongType);
        return std::nullopt;
    }
    if (items.isEmpty()) {
        // Nothing to work on: said before a script is written, not as the compiler's
        // complaint about an empty list.
        error->kind = ActionError::Kind::EmptyInput;
        error->message = QStringLiteral("The input holds no entries.");
        error->number = scriptErrorNumber(ScriptErrorCode::NoSuchEntry);
        return std::nullopt;
    }
    QString text = QStringLiteral(" (");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += QStringLiteral(", ");
        if (!addEntry(items[i], text, error))
            return std::nullopt;
    }
    return text + QLatin1Char(')');
}

std::optional<QString> ZVBundleAction::targetText(const Descriptor &input, ActionError *error) const
{
    const auto source = parameter(kSource);
    // A missing or non-integer "source" stays at -1 and so takes the default case.
    int64_t which = -1;
    if (source && (source->type() == Descriptor::Type::Int32 || source->type() == Descriptor::Type::Int64))
        which = source->integerValue();
    switch (which) {
    case 0: return QStringLiteral(" entries");
    case 1: return QStringLiteral(" selected entries");
    case 2: return sourcesFromInput(input, error);
    // This is an optional that holds an empty string, not an empty optional: the command is
    // written without a target instead of being refused.
    default: return QString();
    }
}

// Each result starts with a blank, so callers can append it directly after a label. Nothing is
// returned with the error set for a number that is not finite, and without it for a type that has
// no number form.
std::optional<QString> ZVBundleAction::numberText(const Descriptor &value, ActionError *error, const QString &key)
{
    switch (value.type()) {
    case Descriptor::Type::Boolean:
        return value.boolValue() ? QStringLiteral(" yes") : QStringLiteral(" no");
    case Descriptor::Type::Int32:
    case Descriptor::Type::Int64:
        return QLatin1Char(' ') + QString::number(value.integerValue());
    case Descriptor::Type::Double:
    case Descriptor::Type::Float: {
        const double v = value.realValue();
        // A Double can be finite and still overflow when narrowed: 1e300 becomes infinity as a
        // float, so the narrowed value is tested as well.
        if (!std::isfinite(v) || (value.type() == Descriptor::Type::Double && !std::isfinite(float(v)))) {
            refuse(error, QStringLiteral("The parameter \"%1\" is not a finite number.").arg(key),
                   ScriptErrorCode::NumberOutOfRange);
            return std::nullopt;
        }
        // Single precision, five decimals, C locale: the script's own notation.
        if (value.type() == Descriptor::Type::Double)
            return QLatin1Char(' ') + QString::number(double(float(v)), 'f', 5);
        // At most seven significant digits and no padding: 0.25 gives 0.25 here, while a Double
        // gives 0.25000.
        return QLatin1Char(' ') + QString::number(v, 'g', 7);
    }
    case Descriptor::Type::Enumerator:
        // An enumerator comes out as its integer code; a bundle that needs the term instead must
        // map it in applescriptValueForParameter.
        return QLatin1Char(' ') + QString::number(value.code());
    default:
        return std::nullopt;
    }
}

std::optional<QString> ZVBundleAction::scriptText(const Descriptor &input, const Terminology &terms,
                                                  ActionError *error) const
{
    const QVariantMap &info = bundleInfo();
    QString name = info.value(QStringLiteral("ZVCommandName")).toString();
    if (name.isEmpty())
        name = info.value(QStringLiteral("AMName")).toString();
    name = name.toLower();
    // The lookup result alone is not enough: the command's words must equal those of the name,
    // because the name itself is what gets written, unquoted.
    const Command *command = isTermText(name) ? terms.commandWithName(name) : nullptr;
    if (!command || !sameTerm(name, command->words)) {
        refuse(error, QStringLiteral("The bundle's command is not a command of Zarvo."), ScriptErrorCode::UnknownTerm);
        return std::nullopt;
    }

    QString text = kOpening + name;
    const auto target = targetText(input, error);
    if (!target)
        return std::nullopt;
    text += *target;

    const QVariantMap names = info.value(QStringLiteral("ZVParameterNames")).toMap();
    for (const auto &p : parameters()) {
        // targetText has already used the source, the folder is written after the loop, and the
        // temporary items path does not enter the script.
        if (p.key == kSource || p.key == kDirectory || p.key == kTemporaryItems)
            continue;
        // The bundle's table translates a stored key to the script's label; a key without an entry
        // serves as its own label.
        const QString scriptName = names.contains(p.key) ? names.value(p.key).toString() : p.key;
        const platform::script::Argument *argument = nullptr;
        for (const auto &a : command->arguments) {
            if (sameTerm(scriptName, a.words))
                argument = &a;
        }
        if (!argument) {
            refuse(error, QStringLiteral("The parameter \"%1\" is not a parameter of \"%2\".")
                              .arg(hasControlCharacter(p.key) ? QStringLiteral("?") : p.key, name),
                   ScriptErrorCode::UnknownParameter);
            return std::nullopt;
        }
        QString valueText;
        if (const auto mapped = applescriptValueForParameter(p.key, p.value)) {
            if (mapped->type() == Descriptor::Type::Text) {
                // Mapped text goes in bare, which lets a mapping produce a term. A mapping that
                // means a literal must add quotes and escapes itself.
                valueText = QLatin1Char(' ') + mapped->textValue();
            } else if (const auto number = numberText(*mapped, error, p.key)) {
                valueText = *number;
            } else {
                // numberText may already have reported a number that is not finite; the test keeps
                // that more exact message.
                if (!error->isSet())
                    refuse(error, QStringLiteral("The parameter \"%1\" has a value that cannot be written.").arg(p.key),
                           ScriptErrorCode::WrongType);
                return std::nullopt;
            }
        } else if (p.value.type() == Descriptor::Type::Text) {
            const QString raw = p.value.textValue();
            bool term = false;
            // The index is checked before it is used with at(). Only an argument of an enumeration
            // type can have its text written bare; the same word for another argument is quoted.
            if (argument->type.kind == ScriptType::Kind::Enumeration && argument->type.enumeration >= 0) {
                for (const auto &e : terms.enumerations().at(argument->type.enumeration).enumerators)
                    term = term || sameTerm(raw, e.words);
            }
            valueText = term ? QLatin1Char(' ') + raw : QStringLiteral(" \"") + escaped(raw) + QLatin1Char('"');
        } else if (const auto number = numberText(p.value, error, p.key)) {
            valueText = *number;
        } else {
            if (!error->isSet())
                refuse(error, QStringLiteral("The parameter \"%1\" has a value that cannot be written.").arg(p.key),
                       ScriptErrorCode::WrongType);
            return std::nullopt;
        }
        // Checked on the finished text, so mapped, bare and quoted values all pass through this
        // one test.
        if (hasControlCharacter(valueText)) {
            refuse(error, QStringLiteral("The parameter \"%1\" has a control character in its value.").arg(p.key),
                   ScriptErrorCode::WrongType);
            return std::nullopt;
        }
        text += QLatin1Char(' ') + scriptName + valueText;
    }

    if (const auto directory = parameter(kDirectory)) {
        if (directory->type() != Descriptor::Type::Text) {
            refuse(error, QStringLiteral("The folder for new files is not a path."), ScriptErrorCode::WrongType);
            return std::nullopt;
        }
        const QString path = directory->textValue();
        if (hasControlCharacter(path)) {
            refuse(error, QStringLiteral("The folder for new files has a control character in its path."),
                   ScriptErrorCode::WrongType);
            return std::nullopt;
        }
        // An empty path leaves the clause out. The tilde is expanded before escaping, so
        // characters from the expanded path are escaped too.
        if (!path.isEmpty())
            text += QStringLiteral(" to folder POSIX file \"") + escaped(VLPaths::expandTilde(path)) + QLatin1Char('"');
    }
    return text + kClosing;
}

ZVBundleAction::Descriptor ZVBundleAction::runWithInput(const Descriptor &input, AMBundleAction *, ActionError *error)
{
    using platform::script::RunResult;
    // Tested first because the terminology that scriptText checks against comes from the runner.
    if (!runner()) {
        refuse(error, QStringLiteral("The action has no script runner."), ScriptErrorCode::Unreachable);
        return {};
    }
    const auto text = scriptText(input, runner()->terminology(), error);
    if (!text)
        return {};
    // The text stays in memory: it may hold a password. Relative paths are the caller's,
    // as zarvo-script takes them: Zarvo's own folder means nothing to the caller.
    const auto compiled = runner()->compile(*text, QDir::currentPath());
    // The result holds either an error or a script; returning here makes the std::get below valid.
    if (const auto *e = std::get_if<platform::script::CompileError>(&compiled)) {
        error->kind = ActionError::Kind::Compile;
        error->message = e->message;
        error->number = e->number;
        error->line = e->line;
        error->column = e->column;
        return {};
    }
    const RunResult result = runner()->run(std::get<platform::script::Script>(compiled));
    switch (result.status) {
    case RunResult::Status::Done:
        return result.result;
    case RunResult::Status::Failed:
        error->kind = ActionError::Kind::Failed;
        break;
    case RunResult::Status::Unreachable:
        error->kind = ActionError::Kind::Unreachable;
        break;
    case RunResult::Status::TimedOut:
        error->kind = ActionError::Kind::TimedOut;
        break;
    }
    // Done has already returned, so only the three failing statuses arrive here, each with its
    // kind set.
    error->message = result.message;
    error->number = result.errorNumber;
    return {};
}
