// The terms a script may use with one application: commands with their parameters,
// classes with their properties, the application's own properties and enumerations.
//
// Read from a property list (a dictionary):
//   "application"  text: the name a script tells ("tell application "Zarvo"")
//   "commands"     array of {"name": words, "code": text sent as the event's code,
//                  "direct": type of the direct parameter (absent: none),
//                  "arguments": array of {"name": label words, "key": argument key,
//                  "type": type}}
//   "classes"      array of {"name": singular, "plural": plural, "properties": array of
//                  {"name": words, "key": property key, "type": type}}
//   "properties"   the application's properties, as a class's
//   "enumerations" array of {"name": words, "enumerators": array of {"name": words,
//                  "code": four characters or an unsigned integer}}
// A type is "any", "boolean", "integer", "real", "text", "file", "specifier", the name of
// an enumeration, or "list of " one of these.
//
// Terms are one or more words, matched without regard to case (the micro sign of "µLaw"
// included). A definition that repeats a term where it would be ambiguous, names an
// unknown type, or misses a field is refused with the reason.
#pragma once

#include "Descriptor.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <optional>

namespace platform::script {

struct ScriptType {
    enum class Kind { Any, Boolean, Integer, Real, Text, File, Specifier, Enumeration };
    Kind kind = Kind::Any;
    bool list = false;      // "list of X": a list of X (a single X is taken as a list of one)
    int enumeration = -1;   // Kind::Enumeration: index into Terminology::enumerations()
};

struct Argument {
    QStringList words;
    QString key;
    ScriptType type;
};

struct Command {
    QStringList words;
    QString code;
    bool hasDirect = false;
    ScriptType directType;
    QList<Argument> arguments;
};

struct Property {
    QStringList words;
    QString key;
    ScriptType type;
};

struct ScriptClass {
    QStringList words;
    QStringList pluralWords;
    QString name;   // the singular as written, sent as the specifier's class
    QList<Property> properties;
};

struct Enumerator {
    QStringList words;
    QString name;   // as written, for display
    uint32_t code = 0;
};

struct Enumeration {
    QStringList words;
    QList<Enumerator> enumerators;
};

class Terminology {
public:
    // Answers nothing with `problem` set when the list does not define a terminology.
    static std::optional<Terminology> fromPropertyList(const QVariant &plist, QString *problem = nullptr);
    static std::optional<Terminology> fromFile(const QString &path, QString *problem = nullptr);

    // The compiled form: the terms as read, in a binary form that reads back without the
    // definition's parsing and checks. Reading answers nothing for bytes that are not a
    // whole compiled form (bounds, counts and indexes checked).
    QByteArray compiledForm() const;
    static std::optional<Terminology> fromCompiledForm(QByteArrayView bytes);

    // A term split into its words, folded for comparison.
    static QStringList words(const QString &term);

    const QString &applicationName() const { return m_application; }
    const QList<Command> &commands() const { return m_commands; }
    const QList<ScriptClass> &classes() const { return m_classes; }
    const QList<Property> &applicationProperties() const { return m_properties; }
    const QList<Enumeration> &enumerations() const { return m_enumerations; }

    const Command *commandWithName(const QString &name) const;
    // The term of an enumerator's code (the first enumerator with it), empty if none.
    QString enumeratorName(uint32_t code) const;
    QString typeName(const ScriptType &type) const;

    // `value` as a value of `type`: a single value for a "list of" type becomes a list of
    // one, an integral real an integer; a specifier type takes a reference or a list of
    // them; nothing when the value does not fit.
    std::optional<Descriptor> coerce(const Descriptor &value, const ScriptType &type) const;

private:
    QString m_application;
    QList<Command> m_commands;
    QList<ScriptClass> m_classes;
    QList<Property> m_properties;
    QList<Enumeration> m_enumerations;
};

} // namespace platform::script
