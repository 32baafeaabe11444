// The terminology reader: what a definition must hold, and how terms match.
#include "ScriptTestSupport.h"

#include "script/Compiler.h"
#include "script/Terminology.h"

#include "VLBase.h"

#include <gtest/gtest.h>

using namespace platform::script;

namespace {

// One argument of a command as the property list holds it: the words a script writes, the key the
// event carries, and the type of its value.
QVariantMap entry(const char *name, const char *key, const char *type = "any")
{
    return {{QStringLiteral("name"), QString::fromUtf8(name)}, {QStringLiteral("key"), QString::fromUtf8(key)},
            {QStringLiteral("type"), QString::fromUtf8(type)}};
}

// A small definition that is accepted, from which the refusal rows are derived by one change each.
// Its command name has capitals and two blanks, yet scripts write "do it", so both case and
// spacing have to be evened out. The enumerators give one code as four characters and one as a
// number, the two forms a definition may use.
QVariantMap minimal()
{
    return {
        {QStringLiteral("application"), QStringLiteral("App")},
        {QStringLiteral("commands"),
         QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Do  It")},
                                  {QStringLiteral("code"), QStringLiteral("doIt")},
                                  {QStringLiteral("direct"), QStringLiteral("list of codec")},
                                  {QStringLiteral("arguments"), QVariantList{entry("Fast Mode", "fast", "boolean")}}}}},
        {QStringLiteral("enumerations"),
         QVariantList{QVariantMap{
             {QStringLiteral("name"), QStringLiteral("codec")},
             {QStringLiteral("enumerators"),
              QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("\u00b5Law")}, {QStringLiteral("code"), QStringLiteral("ULAW")}},
                           QVariantMap{{QStringLiteral("name"), QStringLiteral("Raw")}, {QStringLiteral("code"), qint64(7)}}}}}}},
    };
}

} // namespace

TEST(ScriptTerminologyTest, TermsMatchWithoutRegardToCase)
{
    const auto terms = Terminology::fromPropertyList(minimal());
    ASSERT_TRUE(terms);
    // The direct type is a list, so a single enumerator is sent as a list of one: "do it" with one
    // codec gives {'ULAW'}. Writing "with" before the boolean argument's name sends it as yes,
    // under its key fast rather than its words.
    const struct {
        const char *script;
        const char *sends;
    } rows[] = {
        {"do it \u00b5law", "doIt {'ULAW'}"},
        {"DO IT \u00b5LAW", "doIt {'ULAW'}"},
        {"do it \u039cLAW", "doIt {'ULAW'}"},   // capital mu folds as the micro sign does
        {"Do It {\u00b5Law, \u00b5law} with FAST mode", "doIt {'ULAW', 'ULAW'} fast=yes"},
    };
    for (const auto &row : rows) {
        const auto result = compile(QString::fromUtf8(row.script), *terms);
        // The streamed message is evaluated only when the assertion fails, which is when the
        // result holds a CompileError; std::get would throw on a Script.
        ASSERT_TRUE(std::holds_alternative<Script>(result)) << row.script << ": "
                                                            << std::get<CompileError>(result).message.toStdString();
        const Script &s = std::get<Script>(result);
        ASSERT_EQ(s.statements.size(), 1);
        EXPECT_EQ(ScriptTestSupport::statementText(s.statements[0]), QString::fromUtf8(row.sends)) << row.script;
    }
    // Matching ignores case, but the name handed back keeps the spelling of the definition.
    EXPECT_EQ(terms->enumeratorName(VLFourCC("ULAW")), QStringLiteral("\u00b5Law"));
}

TEST(ScriptTerminologyTest, DefinitionsThatDoNotHoldAreRefused)
{
    // Replaces one top-level key in a fresh copy, so the rest of the definition stays acceptable
    // and the refusal can be traced to that key.
    const auto with = [](const QString &key, const QVariant &value) {
        QVariantMap m = minimal();
        m.insert(key, value);
        return m;
    };
    // Does the same one level down: one key of the only command is replaced, and the command is
    // put back as the whole command list.
    const auto commandWith = [&](const QString &key, const QVariant &value) {
        QVariantMap c = minimal().value(QStringLiteral("commands")).toList().first().toMap();
        c.insert(key, value);
        return with(QStringLiteral("commands"), QVariantList{c});
    };
    const QVariantMap doIt = minimal().value(QStringLiteral("commands")).toList().first().toMap();
    // Rows that replace the enumerations keep the name codec, because the command's direct type
    // refers to it and would otherwise be unknown, a different reason for refusal. The numeric
    // code is 4294967296, one more than 32 bits hold; cut to 32 bits it would become 0 and pass
    // unnoticed. In the row with a key twice the names differ, so the shared key alone is at
    // fault.
    const struct {
        const char *what;
        QVariant plist;
    } rows[] = {
        {"not a dictionary", QVariantList{}},
        {"no application", with(QStringLiteral("application"), QString())},
        {"no commands", with(QStringLiteral("commands"), QVariantList{})},
        {"a command without a code", commandWith(QStringLiteral("code"), QString())},
        {"a command of blank words", commandWith(QStringLiteral("name"), QStringLiteral("  "))},
        {"an unknown type", commandWith(QStringLiteral("direct"), QStringLiteral("colour"))},
        {"a command twice", with(QStringLiteral("commands"), QVariantList{doIt, doIt})},
        {"an argument key twice",
         commandWith(QStringLiteral("arguments"), QVariantList{entry("fast", "fast"), entry("quick", "fast")})},
        {"a code of five characters",
         with(QStringLiteral("enumerations"),
              QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("codec")},
                                       {QStringLiteral("enumerators"),
                                        QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("x")},
                                                                 {QStringLiteral("code"), QStringLiteral("ULAWS")}}}}}})},
        {"a code beyond 32 bits",
         with(QStringLiteral("enumerations"),
              QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("codec")},
                                       {QStringLiteral("enumerators"),
                                        QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("x")},
                                                                 {QStringLiteral("code"), qint64(1) << 32}}}}}})},
        {"an empty enumeration",
         with(QStringLiteral("enumerations"), QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("codec")}}})},
    };
    for (const auto &row : rows) {
        // New for each row, so a message left by an earlier row cannot satisfy the check that a
        // refusal gives its reason.
        QString problem;
        EXPECT_FALSE(Terminology::fromPropertyList(row.plist, &problem)) << row.what;
        EXPECT_FALSE(problem.isEmpty()) << row.what;
    }
}

TEST(ScriptTerminologyTest, ShippedDefinitionHoldsEveryCommand)
{
    const Terminology &terms = ScriptTestSupport::shippedTerminology();
    // Scripts depend on these names, so renaming or dropping one in the shipped definition fails
    // here.
    for (const char *name : {"change gain", "trim beginning of", "send to online storage", "add to list",
                             "remove from list", "play", "stop", "set", "get", "export as ogg vorbis", "filter dc"})
        EXPECT_NE(terms.commandWithName(QString::fromUtf8(name)), nullptr) << name;
    const Command *trim = terms.commandWithName(QStringLiteral("trim beginning of"));
    // The arguments are read through this pointer, so the test stops here if the command is gone.
    ASSERT_NE(trim, nullptr);
    QStringList keys;
    for (const Argument &a : trim->arguments)
        keys.append(a.key);
    // Only presence is checked: further arguments may be added without touching this list, but
    // these keys have to stay.
    for (const char *key : {"beginningTo", "units", "zeroCross", "beginningBelow", "offset", "toNewFile", "directory", "addToList"})
        EXPECT_TRUE(keys.contains(QString::fromUtf8(key))) << key;
}
