#include "Descriptor.h"

#include <cstring>

namespace platform::script {

struct Descriptor::Specifier {
    QString className;
    Form form = Form::Every;
    Descriptor key;
    Descriptor container;
};

namespace {

const Descriptor &nullDescriptor()
{
    static const Descriptor null;
    return null;
}

const QList<Descriptor> &emptyList()
{
    static const QList<Descriptor> empty;
    return empty;
}

} // namespace

Descriptor::Descriptor() = default;

Descriptor Descriptor::boolean(bool value)
{
    Descriptor d;
    d.m_type = Type::Boolean;
    d.m_integer = value ? 1 : 0;
    return d;
}

Descriptor Descriptor::int32(int32_t value)
{
    Descriptor d;
    d.m_type = Type::Int32;
    d.m_integer = value;
    return d;
}

Descriptor Descriptor::int64(int64_t value)
{
    Descriptor d;
    d.m_type = Type::Int64;
    d.m_integer = value;
    return d;
}

Descriptor Descriptor::float32(float value)
{
    Descriptor d;
    d.m_type = Type::Float;
    d.m_real = value;
    return d;
}

Descriptor Descriptor::float64(double value)
{
    Descriptor d;
    d.m_type = Type::Double;
    d.m_real = value;
    return d;
}

Descriptor Descriptor::text(const QString &value)
{
    Descriptor d;
    d.m_type = Type::Text;
    d.m_text = value;
    return d;
}

Descriptor Descriptor::list(const QList<Descriptor> &items)
{
    Descriptor d;
    d.m_type = Type::List;
    d.m_items = std::make_shared<const QList<Descriptor>>(items);
    return d;
}

Descriptor Descriptor::enumerator(uint32_t code)
{
    Descriptor d;
    d.m_type = Type::Enumerator;
    d.m_integer = code;
    return d;
}

Descriptor Descriptor::file(const QString &path)
{
    Descriptor d;
    d.m_type = Type::File;
    d.m_text = path;
    return d;
}

Descriptor Descriptor::specifier(const QString &className, Form form, const Descriptor &key,
                                 const Descriptor &container)
{
    Descriptor d;
    d.m_type = Type::Specifier;
    d.m_specifier = std::make_shared<const Specifier>(Specifier{className, form, key, container});
    return d;
}

bool Descriptor::isNumber() const
{
    return m_type == Type::Int32 || m_type == Type::Int64 || m_type == Type::Float || m_type == Type::Double;
}

bool Descriptor::containsSpecifier() const
{
    if (m_type == Type::Specifier)
        return true;
    for (const Descriptor &item : items()) {
        if (item.containsSpecifier())
            return true;
    }
    return false;
}

bool Descriptor::isContainer() const
{
    if (m_type == Type::Specifier)
        return true;
    if (m_type != Type::List)
        return false;
    for (const Descriptor &item : items()) {
        if (item.type() != Type::Specifier)
            return false;
    }
    return true;
}

bool Descriptor::boolValue() const
{
    return m_type == Type::Boolean && m_integer != 0;
}

int64_t Descriptor::integerValue() const
{
    return (m_type == Type::Int32 || m_type == Type::Int64) ? m_integer : 0;
}

double Descriptor::realValue() const
{
    if (m_type == Type::Int32 || m_type == Type::Int64)
        return double(m_integer);
    return (m_type == Type::Float || m_type == Type::Double) ? m_real : 0.0;
}

QString Descriptor::textValue() const
{
    return (m_type == Type::Text || m_type == Type::File) ? m_text : QString();
}

uint32_t Descriptor::code() const
{
    return m_type == Type::Enumerator ? uint32_t(m_integer) : 0;
}

const QList<Descriptor> &Descriptor::items() const
{
    return (m_type == Type::List && m_items) ? *m_items : emptyList();
}

QString Descriptor::className() const
{
    return m_specifier ? m_specifier->className : QString();
}

Descriptor::Form Descriptor::form() const
{
    return m_specifier ? m_specifier->form : Form::Every;
}

const Descriptor &Descriptor::key() const
{
    return m_specifier ? m_specifier->key : nullDescriptor();
}

const Descriptor &Descriptor::container() const
{
    return m_specifier ? m_specifier->container : nullDescriptor();
}

QVariant Descriptor::toPropertyList() const
{
    switch (m_type) {
    case Type::Boolean:
        return boolValue();
    case Type::Int32:
    case Type::Int64:
        return qint64(m_integer);
    case Type::Float:
    case Type::Double:
        return m_real;
    case Type::Text:
    case Type::File:
        return m_text;
    case Type::Enumerator:
        return qint64(code());
    case Type::List: {
        QVariantList values;
        for (const Descriptor &item : items()) {
            const QVariant v = item.toPropertyList();
            if (!v.isValid())
                return {};
            values.append(v);
        }
        return values;
    }
    case Type::Null:
    case Type::Specifier:
        break;
    }
    return {};
}

bool Descriptor::operator==(const Descriptor &other) const
{
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::Null:
        return true;
    case Type::Boolean:
    case Type::Int32:
    case Type::Int64:
    case Type::Enumerator:
        return m_integer == other.m_integer;
    case Type::Float:
    case Type::Double:
        return std::memcmp(&m_real, &other.m_real, sizeof m_real) == 0;
    case Type::Text:
    case Type::File:
        return m_text == other.m_text;
    case Type::List:
        return items() == other.items();
    case Type::Specifier:
        return className() == other.className() && form() == other.form() && key() == other.key() &&
               container() == other.container();
    }
    return false;
}

QString Descriptor::typeName(Type t)
{
    switch (t) {
    case Type::Null: return QStringLiteral("null");
    case Type::Boolean: return QStringLiteral("boolean");
    case Type::Int32: return QStringLiteral("int32");
    case Type::Int64: return QStringLiteral("int64");
    case Type::Float: return QStringLiteral("float");
    case Type::Double: return QStringLiteral("double");
    case Type::Text: return QStringLiteral("text");
    case Type::List: return QStringLiteral("list");
    case Type::Enumerator: return QStringLiteral("enumerator");
    case Type::File: return QStringLiteral("file");
    case Type::Specifier: return QStringLiteral("specifier");
    }
    return {};
}

QString Descriptor::formName(Form f)
{
    switch (f) {
    case Form::Name: return QStringLiteral("name");
    case Form::Index: return QStringLiteral("index");
    case Form::Every: return QStringLiteral("every");
    case Form::Property: return QStringLiteral("property");
    }
    return {};
}

} // namespace platform::script
