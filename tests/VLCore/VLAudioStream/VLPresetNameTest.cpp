// Preset names typed by the user become file names that stay inside their folder.
#include "VLPresetName.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of names through fileName and checks the result and the reason together. In these
// cases a slash, tab, newline or 0x7f each becomes one underscore, a leading dot or an empty name
// is refused, and accented letters and the arrow pass unchanged.
TEST(VLPresetNameTest, NamesBecomeFileNamesInsideTheFolder)
{
    const struct {
        QString name;
        QString expected;   // empty: refused
    } cases[] = {
        {QStringLiteral("Studio"), QStringLiteral("Studio")},
        {QStringLiteral("A/B"), QStringLiteral("A_B")},
        {QStringLiteral("../x"), QString()},
        {QStringLiteral("x/../y"), QStringLiteral("x_.._y")},
        {QStringLiteral("tab\there\nnew"), QStringLiteral("tab_here_new")},
        {QString(QChar(0x7f)) + QStringLiteral("del"), QStringLiteral("_del")},
        {QStringLiteral("Mic \u00e9t\u00e9 \u2192 Out"), QStringLiteral("Mic \u00e9t\u00e9 \u2192 Out")},
        {QStringLiteral(".hidden"), QString()},
        {QStringLiteral(".."), QString()},
        {QString(), QString()},
    };
    for (const auto &c : cases) {
        QString reason;
        EXPECT_EQ(VLPresetName::fileName(c.name, &reason), c.expected) << c.name.toStdString();
        // A reason must come with a refusal and only then.
        EXPECT_EQ(reason.isEmpty(), !c.expected.isEmpty()) << c.name.toStdString();
    }
    // The reason pointer may be null, even for a refused name.
    EXPECT_TRUE(VLPresetName::fileName(QStringLiteral("."), nullptr).isEmpty());
}

} // namespace
