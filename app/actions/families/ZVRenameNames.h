// Names for the renaming actions: the token expression, the counter's text, a metadata
// value as text, the lines of a names file, and the rule that turns any of them into
// one path component. Plain functions of their arguments: any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class VLFormatter;

namespace ZVRenameNames {

// What the tokens of an expression stand for, for one file.
struct Tokens {
    QString name;      // "/Name/": the file's name without its extension
    QString number;    // "/Number/": the counter's text
    QString extension; // "/Extension/": the extension of the file's format
    // Any other "/Title/": the text of the file's value for the metadata key with that
    // display title; "" when there is none. Null: every title is "".
    std::function<QString(const QString &title)> valueForTitle;
};

// Every "/Name/", then every "/Number/", then every "/Extension/" (matched literally and
// case-sensitively); then, from the left, the text between a slash and the next one is
// a title and every occurrence of that whole "/Title/" becomes its value, with the
// value's slashes as "-"; until no pair of slashes is left. An unpaired slash stays.
// *usedExtension tells whether "/Extension/" occurred.
QString expand(const QString &expression, const Tokens &tokens, bool *usedExtension = nullptr);

// Whether the expression holds a "/Number/" token.
bool usesNumber(const QString &expression);
// Whether a title token is left once the three named tokens are gone (a slash pair).
bool usesTitles(const QString &expression);

// The counter with at least `digits` digits (clamped to 1-8), zero-padded, a negative
// one with its sign before the zeros: (7, 3) "007", (-5, 3) "-005".
QString numberText(qint64 counter, int digits);

// A metadata value as text for a name: the formatter's text when one is given, else an
// array's first element (as text), else VLFormatter::plainText.
QString valueText(const QVariant &value, const VLFormatter *formatter);

// The name as one path component: every "/" becomes "-". None for "", "." and "..",
// and for a name holding a NUL.
std::optional<QString> pathComponent(const QString &name);

// The text of a names file: a byte-order mark picks UTF-8 or UTF-16 (either byte
// order); without one valid UTF-8 is read as UTF-8, anything else as Windows-1252.
QString decodeText(const QByteArray &bytes);

// The line that starts at *position, without its terminator (LF, CR, CR LF, NEL, LS or
// PS), and *position moved past the terminator. None at or past the end of the text.
std::optional<QString> nextLine(const QString &text, qsizetype *position);

} // namespace ZVRenameNames
