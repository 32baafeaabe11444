// Script values: what a compiled script passes to an application and gets back.
//
// A Descriptor is an immutable value of one of the types below. Booleans, 32-bit and
// 64-bit integers, single and double precision reals stay distinct types all the way over
// the wire, so a receiver can tell 1 from 1.0 and true from 1. An object specifier names
// application objects without resolving them: a class (or a property key), a form (by
// name, by index, every, a property) and its container, another specifier, a list of
// specifiers, or the application itself (a null container).
//
// Copies are cheap (lists and specifiers share their parts). Any thread may use a
// Descriptor; none is shared mutably.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>

namespace platform::script {

class Descriptor {
public:
    enum class Type { Null, Boolean, Int32, Int64, Float, Double, Text, List, Enumerator, File, Specifier };
    // How an object specifier picks its objects: Name and Index carry a key (text,
    // integer), Every none; Property names the property key in className().
    enum class Form { Name, Index, Every, Property };

    Descriptor();   // null

    static Descriptor boolean(bool value);
    static Descriptor int32(int32_t value);
    static Descriptor int64(int64_t value);
    static Descriptor float32(float value);
    static Descriptor float64(double value);
    static Descriptor text(const QString &value);
    static Descriptor list(const QList<Descriptor> &items);
    // A four-character code, first character in the most significant byte.
    static Descriptor enumerator(uint32_t code);
    // An absolute path.
    static Descriptor file(const QString &path);
    // `container` null: the object belongs to the application itself.
    static Descriptor specifier(const QString &className, Form form, const Descriptor &key = {},
                                const Descriptor &container = {});

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isNumber() const;
    // Whether this value is a specifier or a list holding one at any depth.
    bool containsSpecifier() const;
    // Whether this value can contain a specifier: another specifier, or a list of them
    // (the specifier then stands for its part of each).
    bool isContainer() const;

    // The stored value of the matching type; other types answer false, 0 or empty.
    bool boolValue() const;
    int64_t integerValue() const;   // Int32 and Int64
    double realValue() const;       // any number
    QString textValue() const;      // Text and File
    uint32_t code() const;          // Enumerator
    const QList<Descriptor> &items() const;   // List; empty otherwise

    // Specifier parts; empty values for other types.
    QString className() const;
    Form form() const;
    const Descriptor &key() const;
    const Descriptor &container() const;

    // The value as property-list data, for instructions and defaults: Booleans as bool,
    // integers as qint64, reals as double, enumerators as their code (an unsigned
    // integer), files as their path, lists as QVariantList. Null and references have no
    // such form: an invalid QVariant (a list holding one too).
    QVariant toPropertyList() const;

    // Same type and same value (reals bit for bit, so NaN equals itself).
    bool operator==(const Descriptor &other) const;
    bool operator!=(const Descriptor &other) const { return !(*this == other); }

    static QString typeName(Type t);
    static QString formName(Form f);

private:
    struct Specifier;

    Type m_type = Type::Null;
    int64_t m_integer = 0;   // Boolean, Int32, Int64, Enumerator
    double m_real = 0;       // Float (exactly representable), Double
    QString m_text;          // Text, File
    std::shared_ptr<const QList<Descriptor>> m_items;
    std::shared_ptr<const Specifier> m_specifier;
};

} // namespace platform::script
