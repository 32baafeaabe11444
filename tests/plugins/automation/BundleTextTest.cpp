// The script text each bundle writes, built from its class directly (no Zarvo, no module),
// compared byte for byte, and compiled with the shipped scripting definition.
#include "AutomationTestSupport.h"
#include "ScriptTestSupport.h"
#include "ZarvoTest.h"

#include "automationhost/ParameterValues.h"
#include "script/Compiler.h"
#include "script/Runner.h"

#include "VLBase.h"

#include <gtest/gtest.h>

#include <QDir>

#include <clocale>
#include <cmath>
#include <functional>

using namespace AutomationTest;
using platform::automationhost::ActionError;
using platform::automationhost::Parameters;
using platform::script::Descriptor;

namespace {

// The opening text ends with a line break and the closing text begins with one, so the expected
// text of a row carries neither.
const QString kOpen = QStringLiteral("with timeout of 3600 seconds\ntell application \"Zarvo\"\n");
const QString kClose = QStringLiteral("\nend tell\nend timeout");

// Builds a reference by name. A container nests: entry("b", entry("Drums")) is written as entry
// "b" of entry "Drums", while the default null container writes no "of" part.
Descriptor entry(const QString &name, const Descriptor &container = {})
{
    return Descriptor::specifier(QStringLiteral("entry"), Descriptor::Form::Name, Descriptor::text(name), container);
}

// Builds bundle information as Info.plist would supply it. The names map a parameter's key to the
// word written in the script; with none given, ZVParameterNames is left out altogether, so the
// rows also cover information that lacks it.
QVariantMap command(const QString &name, const QVariantMap &names = {})
{
    QVariantMap info{{QStringLiteral("ZVCommandName"), name}};
    if (!names.isEmpty())
        info.insert(QStringLiteral("ZVParameterNames"), names);
    return info;
}

// One table entry: an action to make, what to give it, and the exact text it must write.
struct Row {
    const char *what;
    // A function and not a finished object: a unique_ptr cannot be copied, which filling a QList
    // from a braced list requires, and each pass over the table needs a fresh action.
    std::function<std::unique_ptr<ZVBundleAction>()> make;
    Parameters parameters;
    // Null in the rows whose source is not 2.
    Descriptor input;
    // Quotes and backslashes are escaped twice in the literals, once for the script and once for
    // C++. The name say "hi" is written with one backslash before each quote in the script, and so
    // with three in the literal.
    QString expected;   // the line(s) between the opening and closing lines
    // False for the two rows where a number is written for want of a term. The action still
    // returns such a text without an error; it is the compiler that rejects it.
    bool compiles = true;
};

// Uses one concrete class to carry any command: the name written comes from the information passed
// in, so with "reverse" the text says reverse and not export as ogg vorbis.
std::unique_ptr<ZVBundleAction> plain(const QVariantMap &info)
{
    auto a = std::make_unique<ExportAsOggVorbis>();
    a->setBundleInfo(info);
    return a;
}

// Defers the work until a row or case is run. Only the pointer is captured, so the argument has to
// outlive the returned function, as a string literal does.
std::function<std::unique_ptr<ZVBundleAction>()> shipped(const char *bundle)
{
    return [bundle] { return shippedAction(QString::fromLatin1(bundle)); };
}

// Captures the information by copy, because callers pass temporaries that are gone before the
// function runs.
std::function<std::unique_ptr<ZVBundleAction>()> custom(const QVariantMap &info)
{
    return [info] { return plain(info); };
}

// As a source, 1 stands for the selected entries.
const Descriptor kOne = Descriptor::int32(1);

// The source decides what a command acts on: 0 writes entries, 1 selected entries, 2 the
// references from the input in parentheses, and another number such as 7 nothing at all. The
// remaining parameters follow in the order they were given, not sorted: ascending, numberStep,
// numberStart come out in just that order. Adding a parameter to a row therefore means adding its
// words at the same place in the expected text.
QList<Row> rows()
{
    // A leading ~/ is replaced by the home folder of whoever runs the test, so the expected path
    // is built from the same value. ~root/out names another user's home and must come through
    // untouched.
    const QString home = QDir::homePath();
    // How a number is written depends on its kind. A double gets five decimals: 1.0 / 3.0 gives
    // 0.33333 and 123.456789 gives 123.45679. A 32-bit float 0.5 stays 0.5, but SetPropertyAction
    // quotes a float, as "1.5". The interval is an integer in thousandths, so 250 becomes 0.25000.
    // Codes turn into their terms, and two codes may share one, as uLaw and ULAW do. A code
    // without a term is written in decimal: XXXX is 0x58585858, or 1482184792. Text equal to an
    // enumerator's term stays bare; other text is quoted.
    return {
        {"selected, no parameters", custom(command(QStringLiteral("reverse"))), {{"source", kOne}}, {},
         QStringLiteral("reverse selected entries")},
        {"every entry", custom(command(QStringLiteral("reverse"))), {{"source", Descriptor::int32(0)}}, {},
         QStringLiteral("reverse entries")},
        {"input with a container", custom(command(QStringLiteral("reverse"))), {{"source", Descriptor::int32(2)}},
         Descriptor::list({entry("a"), entry("b", entry("Drums"))}),
         QStringLiteral("reverse (entry \"a\", entry \"b\" of entry \"Drums\")")},
        {"names escaped", custom(command(QStringLiteral("reverse"))), {{"source", Descriptor::int32(2)}},
         Descriptor::list({entry(QStringLiteral("say \"hi\""), entry(QStringLiteral("back\\slash")))}),
         QStringLiteral("reverse (entry \"say \\\"hi\\\"\" of entry \"back\\\\slash\")")},
        {"source outside 0-2 addresses nothing", custom(command(QStringLiteral("reverse"))),
         {{"source", Descriptor::int32(7)}}, {}, QStringLiteral("reverse")},
        {"folder with a tilde", custom(command(QStringLiteral("reverse"))),
         {{"source", kOne}, {"directory", Descriptor::text(QStringLiteral("~/out"))}}, {},
         QStringLiteral("reverse selected entries to folder POSIX file \"%1/out\"").arg(home)},
        {"~user stays as written", custom(command(QStringLiteral("reverse"))),
         {{"source", kOne}, {"directory", Descriptor::text(QStringLiteral("~root/out"))}}, {},
         QStringLiteral("reverse selected entries to folder POSIX file \"~root/out\"")},
        {"empty folder writes no clause", custom(command(QStringLiteral("reverse"))),
         {{"source", kOne}, {"directory", Descriptor::text({})}, {"temporary items path", Descriptor::text("/tmp/x")}},
         {}, QStringLiteral("reverse selected entries")},
        {"display name as the command", custom({{QStringLiteral("AMName"), QStringLiteral("Reverse")}}),
         {{"source", kOne}}, {}, QStringLiteral("reverse selected entries")},
        {"interval in seconds", shipped("ExtractAtThresholdsAction"),
         {{"source", kOne}, {"interval", Descriptor::int32(250)}}, {},
         QStringLiteral("extract thresholds selected entries interval 0.25000")},
        {"a third", custom(command(QStringLiteral("change gain"))),
         {{"source", kOne}, {"level", Descriptor::float64(1.0 / 3.0)}}, {},
         QStringLiteral("change gain selected entries level 0.33333")},
        {"single precision", custom(command(QStringLiteral("change gain"))),
         {{"source", kOne}, {"level", Descriptor::float64(123.456789)}}, {},
         QStringLiteral("change gain selected entries level 123.45679")},
        {"key under its own name", shipped("ConvertRangeAction"),
         {{"source", kOne}, {"depth", Descriptor::int32(24)}, {"dither", Descriptor::enumerator(VLFourCC("TYPI"))}}, {},
         QStringLiteral("convert range selected entries depth 24 dither Type I")},
        {"script names", shipped("RenameAction"),
         {{"source", kOne}, {"numberStart", Descriptor::int32(3)}, {"expression", Descriptor::text("a\"b\\c")}}, {},
         QStringLiteral("rename selected entries number start 3 expression \"a\\\"b\\\\c\"")},
        {"label type and beat", shipped("MakeLabelsAtTempoAction"),
         {{"source", kOne}, {"type", Descriptor::int32(2)}, {"beat", Descriptor::int32(8)},
          {"zeroCross", Descriptor::boolean(true)}},
         {}, QStringLiteral("make labels for tempo selected entries type Regions beat eighthNote zero cross yes")},
        {"unlisted beat written raw", shipped("MakeLabelsAtTempoAction"),
         {{"source", kOne}, {"beat", Descriptor::int32(3)}}, {},
         QStringLiteral("make labels for tempo selected entries beat 3"), false},
        {"older mu-law code", shipped("ConvertFormatAction"),
         {{"source", kOne}, {"format", Descriptor::enumerator(VLFourCC("uLaw"))}}, {},
         QStringLiteral("convert format selected entries format \u00B5Law")},
        {"mu-law container code", shipped("ConvertFormatAction"),
         {{"source", kOne}, {"format", Descriptor::enumerator(VLFourCC("ULAW"))}}, {},
         QStringLiteral("convert format selected entries format \u00B5Law")},
        {"CAF and Apple Loop", shipped("ConvertFormatAction"),
         {{"source", kOne}, {"format", Descriptor::enumerator(VLFourCC("CAFF"))}}, {},
         QStringLiteral("convert format selected entries format CAF")},
        {"an enumerator term as text is written bare", shipped("ConvertFormatAction"),
         {{"source", kOne}, {"format", Descriptor::text(QStringLiteral("Apple Loop"))}}, {},
         QStringLiteral("convert format selected entries format Apple Loop")},
        {"other text is quoted", shipped("ExportAsOggVorbisAction"),
         {{"source", kOne}, {"quality", Descriptor::text(QStringLiteral("high \"q\""))}}, {},
         QStringLiteral("export as ogg vorbis selected entries quality \"high \\\"q\\\"\"")},
        {"kinds: Boolean, 32-bit, 64-bit", shipped("RenameAction"),
         {{"source", kOne}, {"ascending", Descriptor::boolean(false)}, {"numberStep", Descriptor::int32(-2)},
          {"numberStart", Descriptor::int64(5000000000)}},
         {}, QStringLiteral("rename selected entries ascending no number step -2 number start 5000000000")},
        {"kinds: double, float", shipped("ExportAsOggVorbisAction"),
         {{"source", kOne}, {"quality", Descriptor::float32(0.5f)}}, {},
         QStringLiteral("export as ogg vorbis selected entries quality 0.5")},
        {"kinds: an unmapped code is a number", shipped("ConvertFormatAction"),
         {{"source", kOne}, {"format", Descriptor::enumerator(VLFourCC("XXXX"))}}, {},
         QStringLiteral("convert format selected entries format %1").arg(VLFourCC("XXXX")), false},
        {"property: title to 120", shipped("SetPropertyAction"),
         {{"source", Descriptor::int32(0)}, {"key", Descriptor::text("Title")}, {"value", Descriptor::int32(120)}}, {},
         QStringLiteral("set title of entries to 120")},
        {"property: text quoted", shipped("SetPropertyAction"),
         {{"source", kOne}, {"key", Descriptor::text("meta name")}, {"value", Descriptor::text("Kick \"A\"")}}, {},
         QStringLiteral("set meta name of selected entries to \"Kick \\\"A\\\"\"")},
        {"property: a double", shipped("SetPropertyAction"),
         {{"source", kOne}, {"key", Descriptor::text("tempo")}, {"value", Descriptor::float64(0.25)}}, {},
         QStringLiteral("set tempo of selected entries to 0.25000")},
        {"property: a float is quoted", shipped("SetPropertyAction"),
         {{"source", kOne}, {"key", Descriptor::text("comments")}, {"value", Descriptor::float32(1.5f)}}, {},
         QStringLiteral("set comments of selected entries to \"1.5\"")},
        {"property: each entry of the input", shipped("SetPropertyAction"),
         {{"source", Descriptor::int32(2)}, {"key", Descriptor::text("meta name")}, {"value", Descriptor::text("Kit")}},
         Descriptor::list({entry("a"), entry("b", entry("Drums"))}),
         QStringLiteral("set meta name of (entry \"a\", entry \"b\" of entry \"Drums\") to \"Kit\"")},
        {"the common settings by their labels", shipped("ConvertFormatAction"),
         {{"source", kOne}, {"format", Descriptor::enumerator(VLFourCC("WAVE"))}, {"toNewFile", Descriptor::boolean(true)},
          {"addToList", Descriptor::boolean(false)}},
         {}, QStringLiteral("convert format selected entries format WAVE to new file yes add to list no")},
        {"property: only source, key and value", shipped("SetPropertyAction"),
         {{"source", Descriptor::int32(2)}, {"key", Descriptor::text("clipped")}, {"value", Descriptor::boolean(true)},
          {"directory", Descriptor::text("/x")}, {"other", Descriptor::int32(1)}},
         Descriptor::list({entry("a")}), QStringLiteral("set clipped of (entry \"a\") to yes")},
    };
}

// Runs the whole table; kept apart from its test so that the locale test can repeat it. A failed
// ASSERT here leaves only this function, so the caller still carries on after it.
void checkRows()
{
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.what);
        auto action = row.make();
        action->setParameters(row.parameters);
        ActionError error;
        const auto text = action->scriptText(row.input, ScriptTestSupport::shippedTerminology(), &error);
        // The text is dereferenced below, so a row that was refused has to stop here.
        ASSERT_TRUE(text.has_value()) << error.message.toStdString();
        // Compared as UTF-8 strings, which covers the bytes of the µ in µLaw and lets a failure
        // print both texts.
        EXPECT_EQ(text->toStdString(), (kOpen + row.expected + kClose).toStdString());
        const auto compiled = platform::script::compile(*text, ScriptTestSupport::shippedTerminology());
        // The compiler returns either a script or an error. Comparing with the flag also catches a
        // row that was expected not to compile and now does.
        EXPECT_EQ(std::holds_alternative<platform::script::Script>(compiled), row.compiles);
    }
}

TEST(BundleTextTest, EachRowByteForByte)
{
    checkRows();
}

// The five lines are the timeout, the tell, the command, end tell and end timeout.
TEST(BundleTextTest, FiveLinesAndNoFinalLineBreak)
{
    auto action = plain(command(QStringLiteral("reverse")));
    action->setParameters({{"source", kOne}});
    ActionError error;
    const QString text = *action->scriptText({}, ScriptTestSupport::shippedTerminology(), &error);
    // Split keeps empty parts, so a final line break would show up as a sixth, empty line.
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[2], QStringLiteral("reverse selected entries"));
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
}

// Under a locale whose decimal separator is a comma, "0,25000" would be a list of two
// numbers: the text must not change.
TEST(BundleTextTest, SameTextUnderAGermanLocale)
{
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingPrograms({QStringLiteral("localedef")}));
    // The locale is compiled into a temporary folder, so the test does not depend on German being
    // installed on the system.
    const QString folder = ZarvoTest::makeTempDir(QStringLiteral("locales"));
    const auto made = ZarvoTest::run(QStringLiteral("localedef"),
                                     {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                      QStringLiteral("UTF-8"), folder + QStringLiteral("/de_DE.UTF-8")});
    ASSERT_TRUE(made.exitCode == 0 || made.exitCode == 1) << made.err.toStdString();   // 1: warnings only
    // The C library looks for locales in the folder named by LOCPATH, so this has to be set before
    // setlocale is called.
    qputenv("LOCPATH", QFile::encodeName(folder));
    const char *set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_NE(set, nullptr) << "de_DE.UTF-8 could not be made";
    // Without this probe, a locale that had no effect would let the table pass and prove nothing
    // about commas.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 0.25);
    EXPECT_STREQ(probe, "0,25");   // the locale really is in force
    // The same expected texts as before: a double of 0.25 must still be written 0.25000, although
    // printf now writes a comma.
    checkRows();
    // The locale belongs to the whole process, so without this the tests that run later would
    // format numbers the German way.
    std::setlocale(LC_ALL, "C");
    qunsetenv("LOCPATH");
}

// Each shipped bundle, with its defaults and "source" 1, writes a text that compiles: its
// command, script names and values are terms of the definition; so do the settings every
// processing command shares, under their labels.
TEST(BundleTextTest, ShippedBundlesWriteTermsOfTheDefinition)
{
    const QStringList bundles = {"SetPropertyAction",   "MakeLabelsAtTempoAction", "ConvertFormatAction",
                                 "ExtractAtThresholdsAction", "ConvertRangeAction", "RenameAction",
                                 "ExportAsOggVorbisAction"};
    // Takes each bundle's real Info.plist, turns its defaults into parameters, and puts the
    // written text through the compiler. A misspelt command, script name or default value in a
    // plist fails here under the bundle's name.
    for (const QString &bundle : bundles) {
        SCOPED_TRACE(bundle.toStdString());
        auto action = shippedAction(bundle);
        QString problem;
        const QVariant info = action->bundleInfo();
        // The defaults and their declared types are separate dictionaries in Info.plist, so both
        // are passed along. A default that cannot be converted ends the test with the reason.
        auto defaults = platform::automationhost::parametersFromPropertyList(
            info.toMap().value(QStringLiteral("AMDefaultParameters")).toMap(),
            info.toMap().value(QStringLiteral("ZVParameterTypes")).toMap(), &problem);
        ASSERT_TRUE(defaults.has_value()) << problem.toStdString();
        // SetPropertyAction writes only its source, key and value, as a row of the table above
        // shows, so these settings would leave no trace in its text.
        if (bundle != QLatin1String("SetPropertyAction")) {
            defaults->append({QStringLiteral("toNewFile"), Descriptor::boolean(true)});
            defaults->append({QStringLiteral("addToList"), Descriptor::boolean(false)});
        }
        action->setParameters(*defaults);
        ActionError error;
        // The input can stay null, since source 1 addresses the selection and not the input.
        const auto text = action->scriptText({}, ScriptTestSupport::shippedTerminology(), &error);
        ASSERT_TRUE(text.has_value()) << error.message.toStdString();
        const auto compiled = platform::script::compile(*text, ScriptTestSupport::shippedTerminology());
        EXPECT_TRUE(std::holds_alternative<platform::script::Script>(compiled)) << text->toStdString();
    }
}

// Text that would add a command, refused before anything reaches Zarvo.
TEST(BundleTextTest, InjectionIsRefusedAndNothingSent)
{
    // The runner below is pointed at this socket, so a script that slipped through the checks
    // would really connect and be noticed.
    SilentEndpoint endpoint(scriptSocketPath());
    ASSERT_TRUE(endpoint.isListening());
    // If the line break were written out as it is, the second half would become a statement of its
    // own inside the tell block.
    const QString evil = QStringLiteral("x\nremove from list entries");
    struct Case {
        const char *what;
        std::function<std::unique_ptr<ZVBundleAction>()> make;
        Parameters parameters;
        Descriptor input;
    };
    // The first cases try the different places where outside text enters a script: values,
    // parameter keys, script names, the command, entry names and the folder. A command that is
    // well formed but not in the definition is refused as well. Then come references of the wrong
    // shape: by index instead of by name, inside a list of containers, or plain text in place of a
    // reference. The last two are numbers that have no decimal form to write.
    const QList<Case> cases = {
        {"a text value with a line break", shipped("ExportAsOggVorbisAction"),
         {{"source", kOne}, {"quality", Descriptor::text(evil)}}, {}},
        {"the property's key", shipped("SetPropertyAction"),
         {{"source", kOne}, {"key", Descriptor::text("title of entries to 1\nremove from list entries --")},
          {"value", Descriptor::int32(1)}},
         {}},
        {"a key that is no label", shipped("ExportAsOggVorbisAction"),
         {{"source", kOne}, {"to folder POSIX file \"/etc\" quality", Descriptor::int32(1)}}, {}},
        {"a script name with a line break",
         custom(command(QStringLiteral("export as ogg vorbis"), {{QStringLiteral("quality"), evil}})),
         {{"source", kOne}, {"quality", Descriptor::int32(1)}}, {}},
        {"the command name", custom(command(QStringLiteral("reverse entries\nremove from list"))), {{"source", kOne}}, {}},
        {"a command Zarvo does not have", custom(command(QStringLiteral("format disk"))), {{"source", kOne}}, {}},
        {"an entry name with a line break", custom(command(QStringLiteral("reverse"))), {{"source", Descriptor::int32(2)}},
         Descriptor::list({entry(evil)})},
        {"the renaming expression with a line break", shipped("RenameAction"),
         {{"source", kOne}, {"expression", Descriptor::text(evil)}}, {}},
        {"the folder with a line break", custom(command(QStringLiteral("reverse"))),
         {{"source", kOne}, {"directory", Descriptor::text(QStringLiteral("/tmp\"\nremove from list entries"))}}, {}},
        {"an entry by index", custom(command(QStringLiteral("reverse"))), {{"source", Descriptor::int32(2)}},
         Descriptor::list({Descriptor::specifier(QStringLiteral("entry"), Descriptor::Form::Index, Descriptor::int32(3))})},
        {"an entry of a list of entries", custom(command(QStringLiteral("reverse"))), {{"source", Descriptor::int32(2)}},
         Descriptor::list({entry("a", Descriptor::list({entry("b"), entry("c")}))})},
        {"an item that is no reference", custom(command(QStringLiteral("reverse"))), {{"source", Descriptor::int32(2)}},
         Descriptor::list({Descriptor::text(QStringLiteral("a"))})},
        {"not a number", custom(command(QStringLiteral("change gain"))),
         {{"source", kOne}, {"level", Descriptor::float64(std::nan(""))}}, {}},
        {"infinity", custom(command(QStringLiteral("change gain"))),
         {{"source", kOne}, {"level", Descriptor::float64(INFINITY)}}, {}},
    };
    // Uses the same path as the endpoint; with a different one, the check that nothing was sent
    // would pass whatever the action did.
    platform::script::RunnerOptions options;
    options.socketPath = scriptSocketPath();
    platform::script::Runner runner(ScriptTestSupport::shippedTerminology(), options);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto action = c.make();
        action->setParameters(c.parameters);
        // The action only borrows the runner, which is declared outside the loop and so outlives
        // each action made in it.
        action->setRunner(&runner);
        ActionError error;
        // Goes through the full run and not just scriptText, so that writing, checking and sending
        // are tested together and in that order.
        const Descriptor result = action->runWithInput(c.input, nullptr, &error);
        // A null result alone does not say why nothing came back; the kind checked next tells a
        // refusal from a failure to reach Zarvo.
        EXPECT_TRUE(result.isNull());
        EXPECT_EQ(error.kind, ActionError::Kind::Refused);
        EXPECT_FALSE(error.message.isEmpty());
        EXPECT_FALSE(error.message.contains(QStringLiteral("remove from list")));   // values are never echoed
        // This stays true once a client has connected, so the first case to fail here is the one
        // that sent something.
        EXPECT_FALSE(endpoint.wasReached());
    }
    // An input with no entries is nothing to work on: said as such, not as the compiler's
    // complaint about an empty list, and nothing is sent.
    for (const Descriptor &input : {Descriptor::list({}), Descriptor()}) {
        auto action = plain(command(QStringLiteral("reverse")));
        // Source 2 makes the input the target; with source 1 the command would address the
        // selection and an empty input would not matter.
        action->setParameters({{"source", Descriptor::int32(2)}});
        action->setRunner(&runner);
        ActionError error;
        EXPECT_TRUE(action->runWithInput(input, nullptr, &error).isNull());
        // A kind of its own, separate from Refused: the program's exit status for an empty input
        // is 1, while a refused script gives 2.
        EXPECT_EQ(error.kind, ActionError::Kind::EmptyInput);
        EXPECT_EQ(error.message, QStringLiteral("The input holds no entries."));
        EXPECT_FALSE(endpoint.wasReached());
    }
}

} // namespace
