/*
 * Turns events, replies and single descriptors into JSON bytes and back, and carries such bytes in
 * frames with a length in front. Writing appends to one byte array, with writeDescriptor calling
 * itself for list items, keys and containers. Reading goes through parseObject, which bounds size
 * and nesting before Qt parses, and then decodeDescriptor rebuilds the values, where the first bad
 * one refuses the whole message and leaves its reason in `problem`. The frame reader is separate
 * from the JSON: it gathers one frame over any number of feeds and keeps its state between them.
 */
#include "Wire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <utility>

namespace platform::script {

namespace {

// Reads both shapes writeReal produces, a JSON number or one of three texts. Any value that is not
// a string gives an empty text, matches none of them and is refused.
std::optional<double> readReal(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    const QString text = value.toString();
    if (text == QLatin1String("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("inf"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-inf"))
        return -std::numeric_limits<double>::infinity();
    return std::nullopt;
}

// The JSON is written straight into its bytes: QJsonObjects copy a nested value into each
// level that holds it, which a reply of a thousand entry references paid over and over.
void writeString(QByteArray &out, QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // Walking bytes is enough here: in UTF-8 every byte of a multi-byte character is 0x80 or
    // above, so none can pass for a quote, a backslash or a control character, and they go out
    // unchanged.
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// The key is not escaped, so it must be a literal without quotes, backslashes or control
// characters. Names that come from data, such as argument keys, go through writeString instead.
void writeKey(QByteArray &out, const char *key)
{
    out += '"';
    out += key;
    out += "\":";
}

// Reals that JSON cannot carry travel as text.
void writeReal(QByteArray &out, double value)
{
    if (std::isnan(value))
        out += "\"nan\"";
    else if (std::isinf(value))
        out += value > 0 ? "\"inf\"" : "\"-inf\"";
    else
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// Appends exactly one JSON object, which is what lets a list item, a key or a container be written
// in place by the same function.
void writeDescriptor(QByteArray &out, const Descriptor &d)
{
    out += '{';
    writeKey(out, "type");
    writeString(out, Descriptor::typeName(d.type()));
    // Null is told by its type alone, and a specifier spreads over fields of its own, so neither
    // has a "value".
    if (d.type() != Descriptor::Type::Null && d.type() != Descriptor::Type::Specifier) {
        out += ',';
        writeKey(out, "value");
    }
    // For each type whose "value" key was written above, its case must append one JSON value, or
    // the key stands with nothing after it. A new type needs a case here and a branch in
    // decodeDescriptor.
    switch (d.type()) {
    case Descriptor::Type::Null:
        break;
    case Descriptor::Type::Boolean:
        out += d.boolValue() ? "true" : "false";
        break;
    case Descriptor::Type::Int32:
        out += QByteArray::number(d.integerValue());
        break;
    case Descriptor::Type::Int64:
        // As text: a JSON number is a double and would round beyond 2^53.
        writeString(out, QString::number(d.integerValue()));
        break;
    case Descriptor::Type::Float:
    case Descriptor::Type::Double:
        // A float is written with the digits of its value as a double: the float nearest 0.1 goes
        // out as 0.10000000149011612, which decodeDescriptor can narrow again without loss.
        writeReal(out, d.realValue());
        break;
    case Descriptor::Type::Text:
    case Descriptor::Type::File:
        writeString(out, d.textValue());
        break;
    case Descriptor::Type::Enumerator:
        out += QByteArray::number(d.code());
        break;
    case Descriptor::Type::List: {
        out += '[';
        bool first = true;
        for (const Descriptor &item : d.items()) {
            // The exchange yields the old flag and clears it, so only the first item goes without
            // a comma.
            if (!std::exchange(first, false))
                out += ',';
            writeDescriptor(out, item);
        }
        out += ']';
        break;
    }
    case Descriptor::Type::Specifier:
        out += ',';
        writeKey(out, "class");
        writeString(out, d.className());
        out += ',';
        writeKey(out, "form");
        writeString(out, Descriptor::formName(d.form()));
        // A null key or container is left out altogether; the reader starts both as null and so
        // gets the same specifier back.
        if (!d.key().isNull()) {
            out += ',';
            writeKey(out, "key");
            writeDescriptor(out, d.key());
        }
        if (!d.container().isNull()) {
            out += ',';
            writeKey(out, "container");
            writeDescriptor(out, d.container());
        }
        break;
    }
    out += '}';
}

// An integral JSON number within [low, high].
std::optional<int64_t> readInteger(const QJsonValue &value, double low, double high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double v = value.toDouble();
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. 3.0 passes, 3.5 does not.
    if (!(v >= low && v <= high) || std::trunc(v) != v)
        return std::nullopt;
    // The conversion is exact because the callers' bounds lie within 32 bits, signed or unsigned.
    // Bounds beyond 2^53 would admit numbers already rounded as doubles.
    return int64_t(v);
}

// Recursion is bounded only by the depth check in parseObject, so JSON from outside must pass
// through there first. Fields that a type does not use are ignored.
std::optional<Descriptor> decodeDescriptor(const QJsonValue &json, QString *problem)
{
    auto fail = [problem](const QString &why) -> std::optional<Descriptor> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    if (!json.isObject())
        return fail(QStringLiteral("a value is not an object"));
    const QJsonObject o = json.toObject();
    // A missing type, or one that is not text, reads as empty, matches no branch and ends in the
    // refusal at the bottom.
    const QString type = o.value(QStringLiteral("type")).toString();
    const QJsonValue value = o.value(QStringLiteral("value"));
    if (type == QLatin1String("null"))
        return Descriptor();
    if (type == QLatin1String("boolean")) {
        if (!value.isBool())
            return fail(QStringLiteral("a boolean is not true or false"));
        return Descriptor::boolean(value.toBool());
    }
    if (type == QLatin1String("int32")) {
        const auto v = readInteger(value, -2147483648.0, 2147483647.0);
        if (!v)
            return fail(QStringLiteral("an int32 is not a 32-bit integer"));
        return Descriptor::int32(int32_t(*v));
    }
    if (type == QLatin1String("int64")) {
        bool ok = false;
        // Text outside the 64-bit range, such as 9223372036854775808, clears `ok` and is refused
        // rather than wrapped.
        const qint64 v = value.toString().toLongLong(&ok);
        if (!value.isString() || !ok)
            return fail(QStringLiteral("an int64 is not a 64-bit integer in text"));
        return Descriptor::int64(v);
    }
    if (type == QLatin1String("float") || type == QLatin1String("double")) {
        const auto v = readReal(value);
        if (!v)
            return fail(QStringLiteral("a real is not a number"));
        if (type == QLatin1String("double"))
            return Descriptor::float64(*v);
        // 0.5 survives narrowing and is taken; a plain 0.1 is refused, as its nearest float widens
        // to 0.10000000149011612. Infinity equals itself and passes, while NaN never does and
        // needs the exception below.
        const float f = float(*v);
        // A float that does not survive the trip is not a float the sender had.
        if (!std::isnan(*v) && double(f) != *v)
            return fail(QStringLiteral("a float is not a single-precision value"));
        return Descriptor::float32(f);
    }
    if (type == QLatin1String("text") || type == QLatin1String("file")) {
        if (!value.isString())
            return fail(QStringLiteral("a text is not a string"));
        return type == QLatin1String("text") ? Descriptor::text(value.toString()) : Descriptor::file(value.toString());
    }
    if (type == QLatin1String("enumerator")) {
        const auto v = readInteger(value, 0.0, 4294967295.0);
        if (!v)
            return fail(QStringLiteral("an enumerator is not a 32-bit code"));
        return Descriptor::enumerator(uint32_t(*v));
    }
    if (type == QLatin1String("list")) {
        if (!value.isArray())
            return fail(QStringLiteral("a list is not an array"));
        QList<Descriptor> items;
        for (const QJsonValue &item : value.toArray()) {
            auto d = decodeDescriptor(item, problem);
            // The nested call has already set the reason, so it is passed up without being
            // overwritten by a vaguer one.
            if (!d)
                return std::nullopt;
            items.append(*d);
        }
        return Descriptor::list(items);
    }
    if (type == QLatin1String("specifier")) {
        const QJsonValue cls = o.value(QStringLiteral("class"));
        const QString formText = o.value(QStringLiteral("form")).toString();
        if (!cls.isString() || cls.toString().isEmpty())
            return fail(QStringLiteral("a specifier has no class"));
        std::optional<Descriptor::Form> form;
        // Compares against the same names the writer uses, so the two cannot drift apart. A form
        // absent from this list could be written but would be refused on reading.
        for (auto f : {Descriptor::Form::Name, Descriptor::Form::Index, Descriptor::Form::Every,
                       Descriptor::Form::Property}) {
            if (Descriptor::formName(f) == formText)
                form = f;
        }
        if (!form)
            return fail(QStringLiteral("a specifier has an unknown form"));
        Descriptor key, container;
        if (o.contains(QStringLiteral("key"))) {
            auto k = decodeDescriptor(o.value(QStringLiteral("key")), problem);
            if (!k)
                return std::nullopt;
            key = *k;
        }
        if (o.contains(QStringLiteral("container"))) {
            auto c = decodeDescriptor(o.value(QStringLiteral("container")), problem);
            if (!c)
                return std::nullopt;
            if (!c->isContainer())
                return fail(QStringLiteral("a specifier's container is not a specifier or a list of them"));
            container = *c;
        }
        const bool keyed = *form == Descriptor::Form::Name || *form == Descriptor::Form::Index;
        // Name and Index need a key, Every and Property must not have one. Index without a key
        // gives true against false and is refused; Every with a key gives false against true and
        // is refused as well. A key sent as a null value counts as absent.
        if (keyed != !key.isNull())
            return fail(QStringLiteral("a specifier's key does not suit its form"));
        return Descriptor::specifier(cls.toString(), *form, key, container);
    }
    return fail(QStringLiteral("a value has an unknown type"));
}

// Nesting of arrays and objects, counted outside strings before Qt parses anything: the
// parser recurses, and a frame of 16 MiB of brackets must not reach it.
bool withinDepth(const QByteArray &json)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets following it are still taken as text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Exactly kMaxDepth open levels pass and one more is refused. A list descriptor uses
            // two levels, its object and its array; a specifier's container adds one.
            if (++depth > kMaxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            // Pairing is not checked: mismatched brackets are left for the parser to refuse.
            --depth;
        }
    }
    return true;
}

std::optional<QJsonObject> parseObject(const QByteArray &json, QString *problem)
{
    // The size is tested first, so an oversized message is not even scanned.
    if (json.size() > kMaxFrameBytes || !withinDepth(json)) {
        if (problem)
            *problem = QStringLiteral("the message is too large or too deep");
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Qt also accepts an array as a whole document, hence the separate test for an object.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        if (problem)
            *problem = QStringLiteral("the message is not a JSON object");
        return std::nullopt;
    }
    return doc.object();
}

} // namespace

// "direct" appears only when there is a direct parameter, while "args" is written even when empty.
QByteArray encodeEvent(const Event &event)
{
    QByteArray out = "{";
    writeKey(out, "code");
    writeString(out, event.code);
    if (!event.direct.isNull()) {
        out += ',';
        writeKey(out, "direct");
        writeDescriptor(out, event.direct);
    }
    out += ',';
    writeKey(out, "args");
    out += '{';
    for (auto it = event.args.cbegin(); it != event.args.cend(); ++it) {
        if (it != event.args.cbegin())
            out += ',';
        writeString(out, it.key());
        out += ':';
        writeDescriptor(out, it.value());
    }
    out += "}}";
    return out;
}

// Writes either an error with its message or a result, never both, as decodeReply looks at the
// error first.
QByteArray encodeReply(const Reply &reply)
{
    QByteArray out = "{";
    if (reply.failed) {
        writeKey(out, "error");
        out += QByteArray::number(reply.errorNumber);
        out += ',';
        writeKey(out, "message");
        writeString(out, reply.message);
    } else {
        writeKey(out, "result");
        writeDescriptor(out, reply.result);
    }
    out += '}';
    return out;
}

std::optional<Event> decodeEvent(const QByteArray &json, QString *problem)
{
    const auto o = parseObject(json, problem);
    if (!o)
        return std::nullopt;
    auto fail = [problem](const QString &why) -> std::optional<Event> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    Event event;
    const QJsonValue code = o->value(QStringLiteral("code"));
    if (!code.isString() || code.toString().isEmpty())
        return fail(QStringLiteral("the event has no code"));
    event.code = code.toString();
    if (o->contains(QStringLiteral("direct"))) {
        auto d = decodeDescriptor(o->value(QStringLiteral("direct")), problem);
        if (!d)
            return std::nullopt;
        event.direct = *d;
    }
    const QJsonValue args = o->value(QStringLiteral("args"));
    // Absent arguments are allowed and read as none, since an undefined value converts to an empty
    // object. An explicit JSON null is refused.
    if (!args.isUndefined() && !args.isObject())
        return fail(QStringLiteral("the event's arguments are not an object"));
    const QJsonObject argObject = args.toObject();
    for (auto it = argObject.begin(); it != argObject.end(); ++it) {
        auto d = decodeDescriptor(it.value(), problem);
        if (!d)
            return std::nullopt;
        event.args.insert(it.key(), *d);
    }
    return event;
}

std::optional<Reply> decodeReply(const QByteArray &json, QString *problem)
{
    const auto o = parseObject(json, problem);
    if (!o)
        return std::nullopt;
    // The error decides: when it is present, a result beside it is not read.
    if (o->contains(QStringLiteral("error"))) {
        const auto number = readInteger(o->value(QStringLiteral("error")), -2147483648.0, 2147483647.0);
        const QJsonValue message = o->value(QStringLiteral("message"));
        if (!number || !message.isString()) {
            if (problem)
                *problem = QStringLiteral("the error reply has no number or message");
            return std::nullopt;
        }
        return Reply::failure(int(*number), message.toString());
    }
    if (!o->contains(QStringLiteral("result"))) {
        if (problem)
            *problem = QStringLiteral("the reply has neither a result nor an error");
        return std::nullopt;
    }
    auto d = decodeDescriptor(o->value(QStringLiteral("result")), problem);
    if (!d)
        return std::nullopt;
    return Reply::success(*d);
}

QByteArray encodeValue(const Descriptor &value)
{
    QByteArray out;
    writeDescriptor(out, value);
    return out;
}

// The counterpart of encodeValue. It takes a whole descriptor object, so a bare JSON number or
// string is refused by parseObject.
std::optional<Descriptor> decodeValue(const QByteArray &json, QString *problem)
{
    const auto object = parseObject(json, problem);
    if (!object)
        return std::nullopt;
    return decodeDescriptor(*object, problem);
}

// The length is big-endian and counts the body alone, not its own four bytes: a body of 300 bytes
// is preceded by 00 00 01 2C.
QByteArray frame(const QByteArray &body)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(body.size()), bytes.data());
    return bytes + body;
}

// Takes the bytes in whatever pieces they arrive. A negative m_expected means the length is not
// known yet. Once Invalid, the reader stays so, whatever follows.
FrameReader::State FrameReader::feed(const char *data, qint64 size)
{
    if (size <= 0)
        return m_state;
    // One reader holds one frame: even a single byte after a complete one makes it Invalid. An
    // empty feed, returned above, changes nothing.
    if (m_state != State::NeedMore)
        return m_state = State::Invalid;
    qint64 used = 0;
    if (m_expected < 0) {
        // Takes only what the header still lacks. After a first piece of 3 bytes, a second of 10
        // gives 1 to the header and 9 to the body.
        const qint64 take = std::min<qint64>(4 - m_header.size(), size);
        m_header.append(data, take);
        used = take;
        if (m_header.size() < 4)
            return m_state;
        m_expected = qFromBigEndian<quint32>(m_header.constData());
        // The announced length is checked before any of the body is stored, so a huge one cannot
        // make the buffer grow.
        if (m_expected > kMaxFrameBytes)
            return m_state = State::Invalid;
    }
    const qint64 rest = size - used;
    // Bytes past the announced length are refused before being appended, even when they come in
    // the same piece as the end of the body.
    if (m_body.size() + rest > m_expected)
        return m_state = State::Invalid;
    m_body.append(data + used, rest);
    // An announced length of zero completes here at once, with an empty body.
    if (m_body.size() == m_expected)
        m_state = State::Complete;
    return m_state;
}

} // namespace platform::script
