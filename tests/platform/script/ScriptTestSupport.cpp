/*
 * Renders compiled statements and values as short typed strings that tests can compare, and loads
 * the terminology shipped with the application. A statement is written by passing its direct value
 * and each argument through the value rendering, which calls itself for lists and needs the
 * terminology to word references. The terminology is a function-local static, so the first caller
 * reads the file and later callers share the same object.
 */
#include "ScriptTestSupport.h"

#include "ZarvoTest.h"

#include <gtest/gtest.h>

using namespace platform::script;

namespace ScriptTestSupport {

const Terminology &shippedTerminology()
{
    static const Terminology terms = [] {
        QString problem;
        auto t = Terminology::fromFile(ZarvoTest::sourcePath(QStringLiteral("resources/scripting.xml")), &problem);
        EXPECT_TRUE(t.has_value()) << problem.toStdString();
        // The load failure is already reported above. This terminology with the single command get
        // gives callers a valid object, where dereferencing the empty optional would be undefined.
        return t ? *t : *Terminology::fromPropertyList(
                            QVariantMap{{QStringLiteral("application"), QStringLiteral("Zarvo")},
                                        {QStringLiteral("commands"),
                                         QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("get")},
                                                                  {QStringLiteral("code"), QStringLiteral("get")}}}}});
    }();
    return terms;
}

QString typed(const Descriptor &v)
{
    switch (v.type()) {
    case Descriptor::Type::Null: return QStringLiteral("null");
    case Descriptor::Type::Boolean: return v.boolValue() ? QStringLiteral("yes") : QStringLiteral("no");
    // The prefix keeps numbers of equal value apart: 1 is "i32 1", "i64 1", "f32 1" or "f64 1" by
    // its type.
    case Descriptor::Type::Int32: return QStringLiteral("i32 %1").arg(v.integerValue());
    case Descriptor::Type::Int64: return QStringLiteral("i64 %1").arg(v.integerValue());
    case Descriptor::Type::Float: return QStringLiteral("f32 %1").arg(v.realValue());
    case Descriptor::Type::Double: return QStringLiteral("f64 %1").arg(v.realValue());
    case Descriptor::Type::Text: return QLatin1Char('"') + v.textValue() + QLatin1Char('"');
    case Descriptor::Type::File: return QStringLiteral("file ") + v.textValue();
    case Descriptor::Type::Enumerator: {
        QString code;
        // The code's four bytes become characters from the highest down: 0x4D41524B gives 'MARK'.
        for (int shift = 24; shift >= 0; shift -= 8)
            code += QChar(char16_t((v.code() >> shift) & 0xFF));
        return QLatin1Char('\'') + code + QLatin1Char('\'');
    }
    case Descriptor::Type::List: {
        QStringList items;
        for (const Descriptor &item : v.items())
            items.append(typed(item));
        return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case Descriptor::Type::Specifier:
        return displayText(v, shippedTerminology());
    }
    return {};
}

QString statementText(const Statement &s)
{
    if (!s.send)
        return QStringLiteral("= ") + typed(s.value);
    // The parts are joined by blanks, as in "doIt {'ULAW'} fast=yes". A null direct value is left
    // out rather than written as null.
    QString text = s.event.code;
    if (!s.event.direct.isNull())
        text += QLatin1Char(' ') + typed(s.event.direct);
    for (auto it = s.event.args.cbegin(); it != s.event.args.cend(); ++it)
        text += QStringLiteral(" %1=%2").arg(it.key(), typed(it.value()));
    return text;
}

} // namespace ScriptTestSupport
