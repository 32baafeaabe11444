/*
 * Converts parameter values from command-line text and property lists into descriptors. Text is
 * matched against fixed number patterns and an optional type name; property-list values keep their
 * own kind unless a type is given, in which case they are written out as text and take the same
 * path as command-line values. Assignments are split into key, type and value before that
 * conversion, and dictionaries are converted entry by entry. An input that cannot be converted
 * gives an empty optional and a reason, to which the outer readers add the parameter's key.
 */
#include "ParameterValues.h"

#include "VLValue.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace platform::automationhost {

namespace {

bool fail(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
    return false;
}

// Packs four characters into 32 bits, the first in the highest byte: "abcd" gives 0x61626364. Each
// must fit one byte and be no ASCII control character, or the shifts would mix neighbouring
// characters.
std::optional<uint32_t> codeFromText(const QString &text)
{
    if (text.size() != 4)
        return std::nullopt;
    uint32_t code = 0;
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0xFF || c.unicode() == 0x7F)
            return std::nullopt;
        code = (code << 8) | c.unicode();
    }
    return code;
}

// Picks the narrowest form: 2147483647 becomes a 32-bit value, 2147483648 a 64-bit one.
Descriptor integer(int64_t v)
{
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Descriptor::int32(int32_t(v));
    return Descriptor::int64(v);
}

// Serves only the message about an unknown type. The branches of valueFromText decide what is
// accepted, so a new type has to be added in both places.
const QStringList kTypes = {QStringLiteral("text"),   QStringLiteral("bool"),  QStringLiteral("int"),
                            QStringLiteral("int64"),  QStringLiteral("double"), QStringLiteral("float"),
                            QStringLiteral("code")};

} // namespace

std::optional<Descriptor> valueFromText(const QString &text, const QString &type, QString *problem)
{
    static const QRegularExpression integerForm(QStringLiteral("^[+-]?[0-9]+$"));
    // Takes "1.", ".5", "3" and "2e-4", but not a lone "." or an exponent without digits.
    static const QRegularExpression decimalForm(
        QStringLiteral("^[+-]?([0-9]+\\.[0-9]*|\\.[0-9]+|[0-9]+)([eE][+-]?[0-9]+)?$"));
    const auto bad = [&](const QString &what) -> std::optional<Descriptor> {
        fail(problem, QStringLiteral("the value is not %1").arg(what));
        return std::nullopt;
    };
    const QString t = type.toLower();
    if (t.isEmpty()) {
        // Without a type only these two lower-case words are Booleans: "true" stays text and "1"
        // becomes an integer, though both are accepted once the type is bool.
        if (text == QLatin1String("yes") || text == QLatin1String("no"))
            return Descriptor::boolean(text == QLatin1String("yes"));
        if (integerForm.match(text).hasMatch()) {
            bool ok = false;
            const qlonglong v = text.toLongLong(&ok);
            if (ok)
                return integer(v);
            // Digits beyond 64 bits, such as 9223372036854775808, stay text so that none are lost
            // by rounding to a double.
            return Descriptor::text(text);
        }
        if (decimalForm.match(text).hasMatch()) {
            bool ok = false;
            const double v = text.toDouble(&ok);
            // A decimal too large for a double, such as 1e999, falls through to text as well.
            if (ok && std::isfinite(v))
                return Descriptor::float64(v);
        }
        return Descriptor::text(text);
    }
    if (t == QLatin1String("text"))
        return Descriptor::text(text);
    if (t == QLatin1String("bool")) {
        if (text == QLatin1String("yes") || text == QLatin1String("true") || text == QLatin1String("1"))
            return Descriptor::boolean(true);
        if (text == QLatin1String("no") || text == QLatin1String("false") || text == QLatin1String("0"))
            return Descriptor::boolean(false);
        return bad(QStringLiteral("yes or no"));
    }
    if (t == QLatin1String("int") || t == QLatin1String("int64")) {
        bool ok = false;
        // When the pattern does not match, ok stays false, so the 0 is never taken for a value.
        const qlonglong v = integerForm.match(text).hasMatch() ? text.toLongLong(&ok) : 0;
        if (!ok)
            return bad(QStringLiteral("an integer"));
        // A named type fixes the width: "5" as int64 stays 64-bit, and 3000000000 as int is
        // refused, not widened.
        if (t == QLatin1String("int64"))
            return Descriptor::int64(v);
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            return bad(QStringLiteral("a 32-bit integer"));
        return Descriptor::int32(int32_t(v));
    }
    if (t == QLatin1String("double") || t == QLatin1String("float")) {
        bool ok = false;
        const double v = decimalForm.match(text).hasMatch() ? text.toDouble(&ok) : 0;
        // The float limit is tested while the value is still a double: 1e39 is finite there but
        // has no finite float form.
        if (!ok || !std::isfinite(v) || (t == QLatin1String("float") && std::abs(v) > std::numeric_limits<float>::max()))
            return bad(QStringLiteral("a finite number"));
        return t == QLatin1String("float") ? Descriptor::float32(float(v)) : Descriptor::float64(v);
    }
    if (t == QLatin1String("code")) {
        const auto code = codeFromText(text);
        if (!code)
            return bad(QStringLiteral("a code of four characters"));
        return Descriptor::enumerator(*code);
    }
    fail(problem, QStringLiteral("unknown type \"%1\" (one of %2)").arg(type, kTypes.join(QStringLiteral(", "))));
    return std::nullopt;
}

std::optional<Descriptor> valueFromPropertyList(const QVariant &value, const QString &type, QString *problem)
{
    const int id = value.typeId();
    const bool isText = id == QMetaType::QString;
    const bool isBool = id == QMetaType::Bool;
    const bool isInteger = id == QMetaType::LongLong || id == QMetaType::ULongLong || id == QMetaType::Int
                           || id == QMetaType::UInt;
    const bool isReal = id == QMetaType::Double || id == QMetaType::Float;
    // Turns away arrays, dictionaries, dates, data and an invalid variant before any conversion is
    // tried.
    if (!isText && !isBool && !isInteger && !isReal) {
        fail(problem, QStringLiteral("a value must be text, a Boolean or a number"));
        return std::nullopt;
    }
    const QString t = type.toLower();
    if (t.isEmpty()) {
        if (isText)
            return Descriptor::text(value.toString());
        if (isBool)
            return Descriptor::boolean(VLValue::toBool(value));
        if (isInteger) {
            // Only the unsigned kind can exceed the signed range, so it is compared as unsigned,
            // before the conversion to a signed integer.
            if (id == QMetaType::ULongLong && value.toULongLong() > uint64_t(std::numeric_limits<int64_t>::max())) {
                fail(problem, QStringLiteral("an integer is too large"));
                return std::nullopt;
            }
            return integer(VLValue::toInt64(value));
        }
        const double v = VLValue::toDouble(value);
        if (!std::isfinite(v)) {
            fail(problem, QStringLiteral("a number is not finite"));
            return std::nullopt;
        }
        return Descriptor::float64(v);
    }
    // Typed: through the text form, so that both sources agree on every rule.
    QString text;
    // The text form decides which kinds convert. Integer 1 becomes "1" and passes as bool; a
    // Boolean becomes "yes" and fails as int. A real 2.0 is written "2" and passes as int, 2.5
    // does not. Seventeen digits bring a double back unchanged, and an infinite one is refused by
    // the number pattern.
    if (isText)
        text = value.toString();
    else if (isBool)
        text = VLValue::toBool(value) ? QStringLiteral("yes") : QStringLiteral("no");
    else if (isInteger)
        text = QString::number(VLValue::toInt64(value));
    else
        text = QString::number(VLValue::toDouble(value), 'g', 17);
    return valueFromText(text, type, problem);
}

std::optional<Parameter> parseAssignment(const QString &assignment, QString *problem)
{
    // Splits at the first equals sign, so the value may contain more of them: "a=b=c" gives key
    // "a" and value "b=c".
    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
    // Covers both a missing equals sign (-1) and one with nothing before it (0).
    if (equals <= 0) {
        fail(problem, QStringLiteral("a parameter is written key[:type]=value"));
        return std::nullopt;
    }
    QString key = assignment.left(equals);
    QString type;
    // Searched only in the part before the equals sign, so "time=12:30" keeps its colon in the
    // value. A key itself cannot contain one.
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        type = key.mid(colon + 1);
        key = key.left(colon);
        if (type.isEmpty()) {
            fail(problem, QStringLiteral("the parameter \"%1\" names no type after the colon").arg(key));
            return std::nullopt;
        }
    }
    // Reached by ":int=5", where the equals sign is at 4 but nothing precedes the colon.
    if (key.isEmpty()) {
        fail(problem, QStringLiteral("a parameter is written key[:type]=value"));
        return std::nullopt;
    }
    QString why;
    // Nothing after the equals sign is allowed here: "key=" gives empty text, while "key:int="
    // fails as no integer.
    auto value = valueFromText(assignment.mid(equals + 1), type, &why);
    if (!value) {
        fail(problem, QStringLiteral("parameter \"%1\": %2").arg(key, why));
        return std::nullopt;
    }
    return Parameter{key, *value};
}

std::optional<Parameters> parametersFromPropertyList(const QVariantMap &dictionary, const QVariantMap &types,
                                                     QString *problem)
{
    Parameters out;
    // QVariantMap iterates in sorted key order, so the result does not follow the order of the
    // document. Entries in `types` without a matching key are ignored.
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        // A key without a type gives an invalid variant, whose toString is empty, and the value
        // keeps its own kind.
        const QVariant typeValue = types.value(it.key());
        if (typeValue.isValid() && typeValue.typeId() != QMetaType::QString) {
            fail(problem, QStringLiteral("the type of parameter \"%1\" is not text").arg(it.key()));
            return std::nullopt;
        }
        QString why;
        auto value = valueFromPropertyList(it.value(), typeValue.toString(), &why);
        // One bad value drops the entries already converted, so no partial set gets out.
        if (!value) {
            fail(problem, QStringLiteral("parameter \"%1\": %2").arg(it.key(), why));
            return std::nullopt;
        }
        out.append({it.key(), *value});
    }
    return out;
}

} // namespace platform::automationhost
