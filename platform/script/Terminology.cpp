/*
 * Builds the dictionary that scripts and events are checked against, from a property list or from
 * its own compact binary form, and answers lookups on it. The property list is read enumerations
 * first, because types refer to them by index, then classes, the application's properties and
 * commands; the first fault fills the problem text and nothing is returned. compiledForm() and
 * fromCompiledForm() must walk the same fields in the same order. coerce() fits a value to a
 * declared type and calls itself for list elements.
 */
#include "Terminology.h"

#include "VLPropertyList.h"
#include "VLValue.h"

#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace platform::script {

namespace {

class Reader {
public:
    explicit Reader(QString *problem) : m_problem(problem) {}

    bool fail(const QString &why)
    {
        // The first fault is kept and later ones are ignored, so a caller may read two fields and
        // test both afterwards, as readProperties() does with key and type. The constant false
        // lets bool functions report and leave in one statement.
        if (m_problem && m_problem->isEmpty())
            *m_problem = why;
        return false;
    }

    bool readWords(const QVariantMap &m, const QString &field, const QString &where, QStringList *out)
    {
        const QVariant v = m.value(field);
        if (!VLValue::isString(v) || Terminology::words(VLValue::toString(v)).isEmpty())
            return fail(QStringLiteral("%1 has no %2").arg(where, field));
        *out = Terminology::words(VLValue::toString(v));
        return true;
    }

    // An empty result means failure, since empty text is itself refused; the callers test for it.
    QString readText(const QVariantMap &m, const QString &field, const QString &where)
    {
        const QVariant v = m.value(field);
        if (!VLValue::isString(v) || VLValue::toString(v).isEmpty()) {
            fail(QStringLiteral("%1 has no %2").arg(where, field));
            return {};
        }
        return VLValue::toString(v);
    }

    // The code is given as four Latin-1 characters or as a whole number of 32 bits. The characters
    // are packed with the first in the highest byte: abcd gives 0x61626364. A character above 0xFF
    // does not fit a byte, so the text is refused rather than cut.
    std::optional<uint32_t> readCode(const QVariant &v, const QString &where)
    {
        if (VLValue::isString(v)) {
            const QString text = VLValue::toString(v);
            if (text.size() == 4) {
                uint32_t code = 0;
                bool latin1 = true;
                for (QChar c : text) {
                    latin1 = latin1 && c.unicode() <= 0xFF;
                    code = (code << 8) | (c.unicode() & 0xFF);
                }
                if (latin1)
                    return code;
            }
        } else if (VLValue::isNumber(v) && v.typeId() != QMetaType::Bool) {
            const int64_t n = VLValue::toInt64(v);
            // Comparing as doubles refuses fractions: no whole n equals 3.5. The range test keeps
            // the cast from wrapping, which would turn 4294967296 into 0.
            if (n >= 0 && n <= int64_t(UINT32_MAX) && double(n) == VLValue::toDouble(v))
                return uint32_t(n);
        }
        fail(QStringLiteral("%1 has no four-character code").arg(where));
        return std::nullopt;
    }

    // Types name enumerations, which are read first.
    std::optional<ScriptType> readType(const QString &text, const QList<Enumeration> &enumerations,
                                       const QString &where)
    {
        ScriptType type;
        QStringList w = Terminology::words(text);
        // "list of integer" becomes an integer type with list set. At least three words are asked
        // for, and the prefix is taken off once, so "list of list of integer" leaves words that
        // name no built-in type.
        if (w.size() > 2 && w[0] == QLatin1String("list") && w[1] == QLatin1String("of")) {
            type.list = true;
            w = w.mid(2);
        }
        static const QList<std::pair<QString, ScriptType::Kind>> kinds = {
            {QStringLiteral("any"), ScriptType::Kind::Any},         {QStringLiteral("boolean"), ScriptType::Kind::Boolean},
            {QStringLiteral("integer"), ScriptType::Kind::Integer}, {QStringLiteral("real"), ScriptType::Kind::Real},
            {QStringLiteral("text"), ScriptType::Kind::Text},       {QStringLiteral("file"), ScriptType::Kind::File},
            {QStringLiteral("specifier"), ScriptType::Kind::Specifier},
        };
        // Built-in names win over an enumeration of the same name.
        for (const auto &[name, kind] : kinds) {
            if (w == QStringList{name}) {
                type.kind = kind;
                return type;
            }
        }
        for (int i = 0; i < enumerations.size(); ++i) {
            if (enumerations[i].words == w) {
                type.kind = ScriptType::Kind::Enumeration;
                // The index, not the enumeration itself, is stored, so m_enumerations must keep
                // its order once a type has been read.
                type.enumeration = i;
                return type;
            }
        }
        fail(QStringLiteral("%1 has an unknown type").arg(where));
        return std::nullopt;
    }

    bool readProperties(const QVariant &v, const QList<Enumeration> &enumerations, const QString &where,
                        QList<Property> *out)
    {
        // Names have to differ within one owner; keys are not compared here, so the reading of
        // commands checks its argument keys itself.
        QSet<QString> seen;
        for (const QVariant &item : VLValue::toList(v)) {
            const QVariantMap m = VLValue::toMap(item);
            Property p;
            if (!readWords(m, QStringLiteral("name"), where, &p.words))
                return false;
            const QString name = p.words.join(QLatin1Char(' '));
            p.key = readText(m, QStringLiteral("key"), name);
            const auto type = readType(VLValue::stringForKey(m, QStringLiteral("type"), QStringLiteral("any")),
                                       enumerations, name);
            if (p.key.isEmpty() || !type)
                return false;
            if (seen.contains(name))
                return fail(QStringLiteral("%1 has the property %2 twice").arg(where, name));
            seen.insert(name);
            p.type = *type;
            out->append(p);
        }
        return true;
    }

private:
    QString *m_problem;
};

} // namespace

// Definitions and lookups both go through this, which makes terms insensitive to case and spacing:
// "Make   New" and "make new" both give the words make and new.
QStringList Terminology::words(const QString &term)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return term.toCaseFolded().split(space, Qt::SkipEmptyParts);
}

std::optional<Terminology> Terminology::fromFile(const QString &path, QString *problem)
{
    VLError error;
    const QVariant plist = VLPropertyList::fromFile(path, &error);
    if (!plist.isValid()) {
        if (problem)
            *problem = QStringLiteral("%1 cannot be read: %2").arg(path, error.description());
        return std::nullopt;
    }
    return fromPropertyList(plist, problem);
}

std::optional<Terminology> Terminology::fromPropertyList(const QVariant &plist, QString *problem)
{
    // Text left from an earlier call would otherwise make Reader::fail() drop the new fault.
    if (problem)
        problem->clear();
    Reader r(problem);
    if (!VLValue::isDictionary(plist)) {
        r.fail(QStringLiteral("the terminology is not a dictionary"));
        return std::nullopt;
    }
    const QVariantMap root = VLValue::toMap(plist);
    Terminology t;
    t.m_application = r.readText(root, QStringLiteral("application"), QStringLiteral("the terminology"));
    if (t.m_application.isEmpty())
        return std::nullopt;

    QSet<QString> enumerationNames;
    for (const QVariant &item : VLValue::listForKey(root, QStringLiteral("enumerations"))) {
        const QVariantMap m = VLValue::toMap(item);
        Enumeration e;
        if (!r.readWords(m, QStringLiteral("name"), QStringLiteral("an enumeration"), &e.words))
            return std::nullopt;
        const QString name = e.words.join(QLatin1Char(' '));
        if (enumerationNames.contains(name)) {
            r.fail(QStringLiteral("the enumeration %1 is defined twice").arg(name));
            return std::nullopt;
        }
        enumerationNames.insert(name);
        QSet<QString> seen;
        for (const QVariant &en : VLValue::listForKey(m, QStringLiteral("enumerators"))) {
            const QVariantMap em = VLValue::toMap(en);
            Enumerator value;
            if (!r.readWords(em, QStringLiteral("name"), name, &value.words))
                return std::nullopt;
            // The words serve for matching and are case-folded; name keeps the definition's case
            // for showing, with white space reduced to single blanks. "Very   High" matches as
            // very high and shows as Very High.
            value.name = VLValue::stringForKey(em, QStringLiteral("name")).simplified();
            const auto code = r.readCode(em.value(QStringLiteral("code")), value.name);
            if (!code)
                return std::nullopt;
            value.code = *code;
            if (seen.contains(value.words.join(QLatin1Char(' ')))) {
                r.fail(QStringLiteral("%1 has the enumerator %2 twice").arg(name, value.name));
                return std::nullopt;
            }
            seen.insert(value.words.join(QLatin1Char(' ')));
            e.enumerators.append(value);
        }
        if (e.enumerators.isEmpty()) {
            r.fail(QStringLiteral("the enumeration %1 has no enumerators").arg(name));
            return std::nullopt;
        }
        t.m_enumerations.append(e);
    }

    QSet<QString> classNames;
    for (const QVariant &item : VLValue::listForKey(root, QStringLiteral("classes"))) {
        const QVariantMap m = VLValue::toMap(item);
        ScriptClass c;
        if (!r.readWords(m, QStringLiteral("name"), QStringLiteral("a class"), &c.words) ||
            !r.readWords(m, QStringLiteral("plural"), QStringLiteral("a class"), &c.pluralWords))
            return std::nullopt;
        c.name = c.words.join(QLatin1Char(' '));
        // Singular and plural forms share one set across the classes, so a term stands for one
        // class and one form. A class whose plural equals its singular is refused as well.
        for (const QString &n : {c.name, c.pluralWords.join(QLatin1Char(' '))}) {
            if (classNames.contains(n)) {
                r.fail(QStringLiteral("the class term %1 is defined twice").arg(n));
                return std::nullopt;
            }
            classNames.insert(n);
        }
        if (!r.readProperties(m.value(QStringLiteral("properties")), t.m_enumerations, c.name, &c.properties))
            return std::nullopt;
        t.m_classes.append(c);
    }
    if (!r.readProperties(root.value(QStringLiteral("properties")), t.m_enumerations,
                          QStringLiteral("the application"), &t.m_properties))
        return std::nullopt;

    QSet<QString> commandNames;
    for (const QVariant &item : VLValue::listForKey(root, QStringLiteral("commands"))) {
        const QVariantMap m = VLValue::toMap(item);
        Command c;
        if (!r.readWords(m, QStringLiteral("name"), QStringLiteral("a command"), &c.words))
            return std::nullopt;
        const QString name = c.words.join(QLatin1Char(' '));
        c.code = r.readText(m, QStringLiteral("code"), name);
        if (c.code.isEmpty())
            return std::nullopt;
        if (commandNames.contains(name)) {
            r.fail(QStringLiteral("the command %1 is defined twice").arg(name));
            return std::nullopt;
        }
        commandNames.insert(name);
        // The key's presence decides, so a command without it keeps hasDirect as it was and a
        // default directType, which compiledForm() still writes.
        if (m.contains(QStringLiteral("direct"))) {
            const auto type = r.readType(VLValue::stringForKey(m, QStringLiteral("direct")), t.m_enumerations, name);
            if (!type)
                return std::nullopt;
            c.hasDirect = true;
            c.directType = *type;
        }
        QList<Property> arguments;
        if (!r.readProperties(m.value(QStringLiteral("arguments")), t.m_enumerations, name, &arguments))
            return std::nullopt;
        QSet<QString> keys;
        for (const Property &p : arguments) {
            // Two arguments under one key could not be told apart in an event, whose values are
            // stored by key.
            if (keys.contains(p.key)) {
                r.fail(QStringLiteral("%1 has the argument key %2 twice").arg(name, p.key));
                return std::nullopt;
            }
            keys.insert(p.key);
            c.arguments.append(Argument{p.words, p.key, p.type});
        }
        t.m_commands.append(c);
    }
    if (t.m_commands.isEmpty()) {
        r.fail(QStringLiteral("the terminology has no commands"));
        return std::nullopt;
    }
    return t;
}

// The pointer leads into m_commands and lasts no longer than this object's list stays unchanged;
// null means that no command has exactly these words in this order.
const Command *Terminology::commandWithName(const QString &name) const
{
    const QStringList w = words(name);
    for (const Command &c : m_commands) {
        if (c.words == w)
            return &c;
    }
    return nullptr;
}

// The search runs over the enumerations in definition order, and the first enumerator with the
// code gives its name. An unknown code gives an empty string.
QString Terminology::enumeratorName(uint32_t code) const
{
    for (const Enumeration &e : m_enumerations) {
        for (const Enumerator &v : e.enumerators) {
            if (v.code == code)
                return v.name;
        }
    }
    return {};
}

QString Terminology::typeName(const ScriptType &type) const
{
    QString name;
    switch (type.kind) {
    case ScriptType::Kind::Any: name = QStringLiteral("any value"); break;
    case ScriptType::Kind::Boolean: name = QStringLiteral("a boolean"); break;
    case ScriptType::Kind::Integer: name = QStringLiteral("an integer"); break;
    case ScriptType::Kind::Real: name = QStringLiteral("a number"); break;
    case ScriptType::Kind::Text: name = QStringLiteral("a text"); break;
    case ScriptType::Kind::File: name = QStringLiteral("a file"); break;
    case ScriptType::Kind::Specifier: name = QStringLiteral("an object reference"); break;
    case ScriptType::Kind::Enumeration:
        name = type.enumeration >= 0 && type.enumeration < m_enumerations.size()
                   ? QStringLiteral("a %1").arg(m_enumerations[type.enumeration].words.join(QLatin1Char(' ')))
                   : QStringLiteral("an enumerator");
        break;
    }
    // section() drops the first word: "an integer" becomes "a list of integer", and "an object
    // reference" becomes "a list of object reference".
    return type.list ? QStringLiteral("a list of ") + name.section(QLatin1Char(' '), 1) : name;
}

namespace {

// A list counts when every item does, at any depth; an empty list therefore counts as a reference
// too.
bool isReference(const Descriptor &value)
{
    if (value.type() == Descriptor::Type::Specifier)
        return true;
    if (value.type() != Descriptor::Type::List)
        return false;
    for (const Descriptor &item : value.items()) {
        if (!isReference(item))
            return false;
    }
    return true;
}

} // namespace

std::optional<Descriptor> Terminology::coerce(const Descriptor &value, const ScriptType &type) const
{
    // A single value for a list type becomes a list of one, and within a list one unfit item
    // refuses the whole. For a list of integer, 3.0 gives a list holding the integer 3, while a
    // list of 3.0 and 2.5 gives nothing. An empty list passes.
    if (type.list) {
        ScriptType element = type;
        element.list = false;
        if (value.type() != Descriptor::Type::List) {
            const auto one = coerce(value, element);
            return one ? std::optional<Descriptor>(Descriptor::list({*one})) : std::nullopt;
        }
        QList<Descriptor> items;
        for (const Descriptor &item : value.items()) {
            const auto one = coerce(item, element);
            if (!one)
                return std::nullopt;
            items.append(*one);
        }
        return Descriptor::list(items);
    }
    switch (type.kind) {
    case ScriptType::Kind::Any:
        return value;
    case ScriptType::Kind::Boolean:
        return value.type() == Descriptor::Type::Boolean ? std::optional(value) : std::nullopt;
    case ScriptType::Kind::Integer:
        if (value.type() == Descriptor::Type::Int32 || value.type() == Descriptor::Type::Int64)
            return value;
        // A whole floating-point value is turned into an int32: 3.0 gives 3, 2.5 is refused. The
        // bound is tested before the cast, whose result would be undefined beyond the range, and
        // being symmetric it refuses -2147483648.0 as well. NaN fails the first comparison,
        // infinity the bound.
        if ((value.type() == Descriptor::Type::Double || value.type() == Descriptor::Type::Float) &&
            std::trunc(value.realValue()) == value.realValue() && std::abs(value.realValue()) <= 2147483647.0)
            return Descriptor::int32(int32_t(value.realValue()));
        return std::nullopt;
    case ScriptType::Kind::Real:
        return value.isNumber() ? std::optional(value) : std::nullopt;
    case ScriptType::Kind::Text:
        return value.type() == Descriptor::Type::Text ? std::optional(value) : std::nullopt;
    case ScriptType::Kind::File:
        return value.type() == Descriptor::Type::File ? std::optional(value) : std::nullopt;
    case ScriptType::Kind::Specifier:
        return isReference(value) ? std::optional(value) : std::nullopt;
    case ScriptType::Kind::Enumeration:
        // The code must be listed in this very enumeration; being known elsewhere in the
        // terminology is not enough.
        if (value.type() == Descriptor::Type::Enumerator && type.enumeration >= 0 &&
            type.enumeration < m_enumerations.size()) {
            for (const Enumerator &e : m_enumerations[type.enumeration].enumerators) {
                if (e.code == value.code())
                    return value;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace platform::script

// The compiled form, little-endian: counts and codes as 32 bits, text as its UTF-16 units.
namespace platform::script {

namespace {

// The methods for texts, words, types and entries have mirrors of the same name in CompiledReader
// and must change together with them, for the bytes carry no tags that would show a mismatch.
class CompiledWriter {
public:
    void u32(uint32_t v)
    {
        const uint32_t le = qToLittleEndian(v);
        m_bytes.append(reinterpret_cast<const char *>(&le), sizeof le);
    }
    // -1 travels as 0xFFFFFFFF, and the reader's cast back to int restores it.
    void i32(int v) { u32(uint32_t(v)); }
    void text(const QString &s)
    {
        // The length counts UTF-16 units, not bytes: abc takes 4 + 6 = 10 bytes, and a character
        // outside the basic plane counts as two.
        u32(uint32_t(s.size()));
        m_bytes.append(reinterpret_cast<const char *>(s.utf16()), s.size() * qsizetype(sizeof(char16_t)));
    }
    void words(const QStringList &list)
    {
        u32(uint32_t(list.size()));
        for (const QString &s : list)
            text(s);
    }
    void type(const ScriptType &t)
    {
        // The kind is stored as its number, so reordering ScriptType::Kind changes the meaning of
        // bytes already written.
        u32(uint32_t(t.kind));
        u32(t.list ? 1 : 0);
        i32(t.enumeration);
    }
    // Properties and a command's arguments alike: words, key, type.
    template <class Entry>
    void entries(const QList<Entry> &list)
    {
        u32(uint32_t(list.size()));
        for (const Entry &p : list) {
            words(p.words);
            text(p.key);
            type(p.type);
        }
    }
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

// Every read checks what is left; the first failure makes every later read fail too.
class CompiledReader {
public:
    explicit CompiledReader(QByteArrayView bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_bytes.size(); }

    uint32_t u32()
    {
        if (!m_ok || m_bytes.size() - m_at < 4)
            return fail(), 0;
        uint32_t v;
        std::memcpy(&v, m_bytes.data() + m_at, sizeof v);
        m_at += 4;
        return qFromLittleEndian(v);
    }
    // A count of items each at least `itemBytes` long: never more than the bytes left hold.
    qsizetype count(qsizetype itemBytes)
    {
        const uint32_t n = u32();
        // With 40 bytes left and items of at least 20, a count of 3 fails because only 2 could
        // fit. Callers reserve memory for the result, so this limit keeps a damaged count from
        // asking for gigabytes. It does not prove that the items fit; their own reads still check
        // that.
        if (m_ok && qsizetype(n) > (m_bytes.size() - m_at) / itemBytes)
            return fail(), 0;
        return m_ok ? qsizetype(n) : 0;
    }
    QString text()
    {
        const qsizetype n = count(qsizetype(sizeof(char16_t)));
        if (!m_ok)
            return {};
        QString s(n, Qt::Uninitialized);
        std::memcpy(s.data(), m_bytes.data() + m_at, size_t(n) * sizeof(char16_t));
        m_at += n * qsizetype(sizeof(char16_t));
        return s;
    }
    QStringList words()
    {
        QStringList list;
        const qsizetype n = count(4);
        list.reserve(n);
        for (qsizetype i = 0; i < n && m_ok; ++i)
            list.append(text());
        return list;
    }
    ScriptType type(qsizetype enumerations)
    {
        ScriptType t;
        const uint32_t kind = u32();
        const uint32_t list = u32();
        t.enumeration = int(u32());
        // Enumeration has to stay the last kind, as this bound takes it for the highest number.
        if (kind > uint32_t(ScriptType::Kind::Enumeration) || list > 1)
            return fail(), t;
        t.kind = ScriptType::Kind(kind);
        t.list = list == 1;
        const bool enumerated = t.kind == ScriptType::Kind::Enumeration;
        // The index must lie within the enumerations read before, or be exactly -1 for other
        // kinds. This is why the default ScriptType written for a command without a direct
        // parameter has to carry -1.
        if (enumerated ? (t.enumeration < 0 || t.enumeration >= enumerations) : t.enumeration != -1)
            fail();
        return t;
    }
    template <class Entry>
    QList<Entry> entries(qsizetype enumerations)
    {
        QList<Entry> list;
        // The smallest entry takes 20 bytes: 4 for the word count, 4 for the key's length and 12
        // for the type.
        const qsizetype n = count(20);
        list.reserve(n);
        for (qsizetype i = 0; i < n && m_ok; ++i) {
            Entry p;
            p.words = words();
            p.key = text();
            p.type = type(enumerations);
            list.append(std::move(p));
        }
        return list;
    }

private:
    void fail() { m_ok = false; }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

} // namespace

QByteArray Terminology::compiledForm() const
{
    CompiledWriter w;
    w.text(m_application);
    // Enumerations go before whatever holds a type, so the reader knows how many there are when it
    // checks an index.
    w.u32(uint32_t(m_enumerations.size()));
    for (const Enumeration &e : m_enumerations) {
        w.words(e.words);
        w.u32(uint32_t(e.enumerators.size()));
        for (const Enumerator &v : e.enumerators) {
            w.words(v.words);
            w.text(v.name);
            w.u32(v.code);
        }
    }
    w.u32(uint32_t(m_classes.size()));
    for (const ScriptClass &c : m_classes) {
        w.words(c.words);
        w.words(c.pluralWords);
        w.text(c.name);
        w.entries(c.properties);
    }
    w.entries(m_properties);
    w.u32(uint32_t(m_commands.size()));
    for (const Command &c : m_commands) {
        w.words(c.words);
        w.text(c.code);
        w.u32(c.hasDirect ? 1 : 0);
        w.type(c.directType);
        w.entries(c.arguments);
    }
    return w.take();
}

std::optional<Terminology> Terminology::fromCompiledForm(QByteArrayView bytes)
{
    // A failed read does not leave the function at once: later reads give zeros and empty texts,
    // the loops end, and ok() is asked at the end together with atEnd(), which refuses surplus
    // bytes.
    CompiledReader r(bytes);
    Terminology t;
    t.m_application = r.text();
    // 8 bytes at least: a word count and an enumerator count.
    const qsizetype enumerations = r.count(8);
    t.m_enumerations.reserve(enumerations);
    for (qsizetype i = 0; i < enumerations && r.ok(); ++i) {
        Enumeration e;
        e.words = r.words();
        // 12 at least: word count, name length and code.
        const qsizetype n = r.count(12);
        e.enumerators.reserve(n);
        for (qsizetype j = 0; j < n && r.ok(); ++j) {
            Enumerator v;
            v.words = r.words();
            v.name = r.text();
            v.code = r.u32();
            e.enumerators.append(std::move(v));
        }
        t.m_enumerations.append(std::move(e));
    }
    // 16 at least: two word counts, the name's length and the property count, 4 bytes each.
    const qsizetype classes = r.count(16);
    t.m_classes.reserve(classes);
    for (qsizetype i = 0; i < classes && r.ok(); ++i) {
        ScriptClass c;
        c.words = r.words();
        c.pluralWords = r.words();
        c.name = r.text();
        c.properties = r.entries<Property>(enumerations);
        t.m_classes.append(std::move(c));
    }
    t.m_properties = r.entries<Property>(enumerations);
    // 28 at least: word count, code length and direct flag make 12, the type adds 12 and the
    // argument count 4.
    const qsizetype commands = r.count(28);
    t.m_commands.reserve(commands);
    for (qsizetype i = 0; i < commands && r.ok(); ++i) {
        Command c;
        c.words = r.words();
        c.code = r.text();
        const uint32_t direct = r.u32();
        c.hasDirect = direct == 1;
        c.directType = r.type(enumerations);
        c.arguments = r.entries<Argument>(enumerations);
        // The flag is written as 0 or 1, so another value means the bytes are not what
        // compiledForm() writes.
        if (direct > 1)
            return std::nullopt;
        t.m_commands.append(std::move(c));
    }
    // What the definition's reading promises: a name and at least one command.
    if (!r.ok() || !r.atEnd() || t.m_application.isEmpty() || t.m_commands.isEmpty())
        return std::nullopt;
    return t;
}

} // namespace platform::script
