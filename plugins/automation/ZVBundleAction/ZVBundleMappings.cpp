/*
 * Supplies what differs between the bundles. Five classes override applescriptValueForParameter,
 * which the inherited scriptText consults for each labelled parameter, to turn a stored code, a
 * unit or a text into what the script needs. Returning nothing leaves the raw value to the base
 * class, while returned text is written without quotes. ZVBundlePropertyAction replaces scriptText
 * instead, because its sentence has another shape, and it does not consult that hook.
 */
#include "ZVBundleMappings.h"

#include "VLBase.h"

namespace {

using Descriptor = platform::script::Descriptor;

// Decoded as UTF-8 because one of the terms contains the non-ASCII character µ.
std::optional<Descriptor> term(const char *text)
{
    return Descriptor::text(QString::fromUtf8(text));
}

// Integers of either width; anything else is not one of the mapped values.
std::optional<int64_t> integer(const Descriptor &value)
{
    // A Double of 4.0 or a Boolean does not count as a code, even though it could be converted to
    // one.
    if (value.type() == Descriptor::Type::Int32 || value.type() == Descriptor::Type::Int64)
        return value.integerValue();
    return std::nullopt;
}

} // namespace

// Reads only "key", "value" and, through targetText, "source"; other parameters have no effect on
// the text. With source 1 and a value of 12 the command reads: set, the property, of selected
// entries to 12.
std::optional<QString> ZVBundlePropertyAction::scriptText(const Descriptor &input, const Terminology &terms,
                                                          ActionError *error) const
{
    const auto key = parameter(QStringLiteral("key"));
    const QString name = key && key->type() == Descriptor::Type::Text ? key->textValue().toLower() : QString();
    bool known = false;
    for (const auto &c : terms.classes()) {
        if (c.name != QLatin1String("entry"))
            continue;
        for (const auto &p : c.properties)
            known = known || (!hasControlCharacter(name) && name == name.simplified()
                              && Terminology::words(name) == p.words);
    }
    // The name is written without quotes, so beyond matching a property's words it may hold only
    // letters, digits and blanks.
    for (QChar c : name)
        known = known && (c.isLetterOrNumber() || c == QLatin1Char(' '));
    if (!known) {
        refuse(error, QStringLiteral("The property to set is not a property of entries."),
               platform::script::ScriptErrorCode::UnknownTerm);
        return std::nullopt;
    }
    QString text = kOpening + QStringLiteral("set ") + name + QStringLiteral(" of");
    const auto target = targetText(input, error);
    if (!target)
        return std::nullopt;
    text += *target + QStringLiteral(" to");
    // A missing value is treated as empty text and written as a pair of quotes with nothing
    // between them.
    const Descriptor value = parameter(QStringLiteral("value")).value_or(Descriptor::text({}));
    QString valueText;
    switch (value.type()) {
    case Descriptor::Type::Text:
        valueText = QStringLiteral(" \"") + escaped(value.textValue()) + QLatin1Char('"');
        break;
    case Descriptor::Type::Boolean:
    case Descriptor::Type::Int32:
    case Descriptor::Type::Int64:
    case Descriptor::Type::Double: {
        // For these four types numberText returns nothing only after setting the error, so isSet
        // need not be tested here.
        const auto number = numberText(value, error, QStringLiteral("value"));
        if (!number)
            return std::nullopt;
        valueText = *number;
        break;
    }
    case Descriptor::Type::Float:
    case Descriptor::Type::Enumerator: {
        const auto number = numberText(value, error, QStringLiteral("value"));
        if (!number)
            return std::nullopt;
        // Float and Enumerator values are sent as quoted text. mid(1) drops the blank numberText
        // puts in front, so 0.25 becomes "0.25" and not " 0.25".
        valueText = QStringLiteral(" \"") + number->mid(1) + QLatin1Char('"');
        break;
    }
    default:
        refuse(error, QStringLiteral("The parameter \"value\" has a value that cannot be written."),
               platform::script::ScriptErrorCode::WrongType);
        return std::nullopt;
    }
    // escaped() leaves control characters in place, so the finished text is tested before it is
    // joined to the command.
    if (hasControlCharacter(valueText)) {
        refuse(error, QStringLiteral("The parameter \"value\" has a control character in its value."),
               platform::script::ScriptErrorCode::WrongType);
        return std::nullopt;
    }
    return text + valueText + kClosing;
}

// "type" counts from zero, while "beat" holds the note's denominator, so 4 is a quarter note. A
// number outside the lists, such as a beat of 3, leaves its switch and returns nothing; the base
// class then writes the plain number.
std::optional<Descriptor> MakeLabelsAtTempo::applescriptValueForParameter(const QString &key,
                                                                         const Descriptor &value) const
{
    const auto v = integer(value);
    if (!v)
        return std::nullopt;
    if (key == QLatin1String("type")) {
        switch (*v) {
        case 0: return term("Markers");
        case 1: return term("Slices");
        case 2: return term("Regions");
        case 3: return term("Loops");
        }
    } else if (key == QLatin1String("beat")) {
        switch (*v) {
        case 1: return term("wholeNote");
        case 2: return term("halfNote");
        case 4: return term("quarterNote");
        case 8: return term("eighthNote");
        case 16: return term("sixteenthNote");
        case 32: return term("thirtySecondNote");
        }
    }
    return std::nullopt;
}

// Codes are compared exactly, letter case included. An unlisted code returns nothing, and the base
// class then writes it as an integer.
std::optional<Descriptor> ConvertFormat::applescriptValueForParameter(const QString &key, const Descriptor &value) const
{
    if (key != QLatin1String("format") || value.type() != Descriptor::Type::Enumerator)
        return std::nullopt;
    switch (value.code()) {
    case VLFourCC("ACID"): return term("ACID");
    case VLFourCC("AIFF"): return term("AIFF");
    case VLFourCC("APLL"): return term("Apple Loop");
    case VLFourCC("CAFF"): return term("CAF");
    case VLFourCC("SDII"): return term("Sound Designer II");
    case VLFourCC("WAVE"): return term("WAVE");
    // The µ-law container's own code, and the older spelling stored settings may hold.
    case VLFourCC("ULAW"):
    case VLFourCC("uLaw"): return term("\u00B5Law");
    }
    return std::nullopt;
}

std::optional<Descriptor> ExtractAtThresholds::applescriptValueForParameter(const QString &key,
                                                                           const Descriptor &value) const
{
    // Boolean and Enumerator are excluded explicitly, so neither is divided as if it were a
    // duration. An interval of 250 becomes 0.25.
    if (key != QLatin1String("interval") || !value.isNumber() || value.type() == Descriptor::Type::Boolean
        || value.type() == Descriptor::Type::Enumerator)
        return std::nullopt;
    return Descriptor::float64(value.realValue() / 1000.0);
}

// Only enumerators are translated; a text value goes to the base class, which writes it bare if it
// matches a term of the argument and quoted otherwise.
std::optional<Descriptor> ConvertRange::applescriptValueForParameter(const QString &key, const Descriptor &value) const
{
    if (key != QLatin1String("dither") || value.type() != Descriptor::Type::Enumerator)
        return std::nullopt;
    switch (value.code()) {
    case VLFourCC("MBIT"): return term("MBIT");
    case VLFourCC("NONE"): return term("None");
    case VLFourCC("TPII"): return term("Type II");
    case VLFourCC("TYPI"): return term("Type I");
    }
    return std::nullopt;
}

std::optional<Descriptor> Rename::applescriptValueForParameter(const QString &key, const Descriptor &value) const
{
    if (key != QLatin1String("expression") || value.type() != Descriptor::Type::Text)
        return std::nullopt;
    // The base class writes mapped text as it stands, so the quotes and escapes are added here:
    // a"b becomes "a\"b". This also keeps the expression a literal when it happens to equal a
    // term. Control characters are still refused afterwards by the base class.
    return Descriptor::text(QLatin1Char('"') + escaped(value.textValue()) + QLatin1Char('"'));
}
