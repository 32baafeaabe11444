// The language against the shipped terminology: what each statement sends, and where a
// script that does not compile is at fault.
#include "ScriptTestSupport.h"
#include "ZarvoTest.h"

#include "script/Compiler.h"

#include "VLBase.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace platform::script;
using ScriptTestSupport::shippedTerminology;
using ScriptTestSupport::statementText;

namespace {

// A compile error is reported as a non-fatal failure with its message, line and column, and an
// empty Script comes back. The caller keeps running after that, so a test must check the number of
// statements before it indexes them. The base is passed on in CompileOptions and matters only to
// scripts that name relative files.
Script compiled(const QString &text, const QString &base = {})
{
    const auto result = compile(text, shippedTerminology(), CompileOptions{base});
    // std::get_if gives null when the result holds a Script instead, and otherwise a pointer into
    // result, good only while result lives.
    if (const auto *error = std::get_if<CompileError>(&result)) {
        ADD_FAILURE() << "does not compile: " << error->message.toStdString() << " at " << error->line << ":"
                      << error->column;
        return {};
    }
    return std::get<Script>(result);
}

// Only the last statement is rendered, so a script of several statements is judged by its final
// one. A script that fails to compile gives an empty string, which equals no expected text in the
// table below, so the row fails as well.
QString lastStatement(const QString &text, const QString &base = {})
{
    const Script s = compiled(text, base);
    return s.statements.isEmpty() ? QString() : statementText(s.statements.last());
}

} // namespace

TEST(ScriptCompilerTest, StatementsSendWhatTheyName)
{
    // The expected text is the command's code, the direct parameter, then name=value pairs. The
    // pairs stand in alphabetical order, not in the script's: "depth" comes before "dither"
    // although the script writes dither first. A row starting with "= " is a value that sends no
    // event. There an integer is i32 while it fits, so -2147483648 stays i32 and 3000000000, above
    // 2147483647, becomes i64. An exponent makes a real: 1e3 is f64 1000.
    const struct {
        const char *script;
        // A bare reference such as "name of entry 2" is expected to send the same getScriptCommand
        // as one written with get.
        const char *sends;
    } rows[] = {
        // The texts the automation actions write.
        {"with timeout of 3600 seconds\ntell application \"Zarvo\"\nreverse selected entries\nend tell\nend timeout",
         "reverseScriptCommand: selected entries"},
        {"tell application \"Zarvo\"\nreverse ( entry \"a\", entry \"b\" of entry \"Drums\")\nend tell",
         "reverseScriptCommand: {entry \"a\", entry \"b\" of entry \"Drums\"}"},
        {"reverse entry \"say \\\"hi\\\" \\\\ now\"", "reverseScriptCommand: entry \"say \\\"hi\\\" \\\\ now\""},
        {"extract thresholds entries interval 0.25000 to folder POSIX file \"/home/u/out\"",
         "extractThresholdsScriptCommand: every entry directory=file /home/u/out interval=f64 0.25"},
        {"set title of entries to 120", "setScriptCommand: title of every entry value=i32 120"},
        {"make labels for tempo entries beat quarterNote type Markers zero cross yes",
         "makeLabelsForTempoScriptCommand: every entry beat='QRTR' type='MARK' zeroCross=yes"},
        {"convert format entries format \u00b5Law", "convertFormatScriptCommand: every entry format='ULAW'"},
        {"CONVERT Format entries FORMAT \u00b5LAW", "convertFormatScriptCommand: every entry format='ULAW'"},
        {"convert format entries format sound designer ii", "convertFormatScriptCommand: every entry format='SDII'"},
        {"convert range selected entries dither Type II depth 16",
         "convertRangeScriptCommand: selected entries depth=i32 16 dither='TPII'"},
        {"remove labels entries types {Markers, Loops}", "removeLabelsScriptCommand: every entry types={'MARK', 'LOOP'}"},
        {"remove labels entries types Slices", "removeLabelsScriptCommand: every entry types={'SLIC'}"},
        {"change gain entries level -6 with to new file without add to list",
         "changeGainScriptCommand: every entry addToList=no level=i32 -6 toNewFile=yes"},
        {"fade in entries for 1.5 units seconds below -40", "fadeInScriptCommand: every entry below=i32 -40 for=f64 1.5 units='SECS'"},
        {"trim end of entries end for 100 units sample frames zero cross no",
         "trimEndScriptCommand: every entry endFor=i32 100 units='FRMS' zeroCross=no"},
        {"rename entries expression \"x-$n\" number start 1", "renameScriptCommand: every entry expression=\"x-$n\" numberStart=i32 1"},
        {"get name of entries", "getScriptCommand: name of every entry"},
        // A property or element of a list of references: that of each of them.
        {"set meta name of ( entry \"a\", entry \"b\" of entry \"Drums\") to \"x\"",
         "setScriptCommand: meta name of {entry \"a\", entry \"b\" of entry \"Drums\"} value=\"x\""},
        {"get name of {entry \"a\", entry 2}", "getScriptCommand: name of {entry \"a\", entry 2}"},
        {"entry \"x\" of (entry \"A\", entries)", "getScriptCommand: entry \"x\" of {entry \"A\", every entry}"},
        {"name of (entry \"a\")", "getScriptCommand: name of entry \"a\""},
        {"get undo enabled", "getScriptCommand: undo enabled"},
        {"set undo enabled to no", "setScriptCommand: undo enabled value=no"},
        {"name of entry 2", "getScriptCommand: name of entry 2"},
        {"meta description of entry \"a\"", "getScriptCommand: meta description of entry \"a\""},
        {"every entry", "getScriptCommand: every entry"},
        {"tell application \"zarvo\" to play", "playScriptCommand:"},
        {"tell application \"Zarvo\" -- the list\n\tstop -- now\n# done\nend", "stopScriptCommand:"},
        {"remove from list entry 1", "removeFromListScriptCommand: entry 1"},
        {"add to list POSIX file \"kick.wav\"", "addToListScriptCommand: file /base/kick.wav"},
        {"add to list POSIX file \"../up/x.wav\"", "addToListScriptCommand: file /up/x.wav"},
        {"add to list POSIX file \"/abs/x.wav\"", "addToListScriptCommand: file /abs/x.wav"},
        {"reverse entries \u00ac\n  with to new file", "reverseScriptCommand: every entry toNewFile=yes"},
        // Values the script keeps for itself.
        {"{1, 2.5, \"x\", yes, {}}", "= {i32 1, f64 2.5, \"x\", yes, {}}"},
        {"get 5", "= i32 5"},
        {"get 3000000000", "= i64 3000000000"},
        {"get -2147483648", "= i32 -2147483648"},
        {"get 1e3", "= f64 1000"},
        {"(1, 2)", "= {i32 1, i32 2}"},
        {"((7))", "= i32 7"},
        {"\"a\\tb\\n\"", "= \"a\tb\n\""},
        {"true", "= yes"},
        {"get quarterNote", "= 'QRTR'"},
    };
    // The literals hold characters beyond ASCII, such as the micro sign and the continuation mark,
    // hence the reading as UTF-8. Every row compiles against /base: "kick.wav" becomes
    // /base/kick.wav, "../up/x.wav" climbs out to /up/x.wav, and an absolute path ignores the
    // base. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const auto &row : rows)
        EXPECT_EQ(lastStatement(QString::fromUtf8(row.script), QStringLiteral("/base")), QString::fromUtf8(row.sends))
            << row.script;
}

// Two nested timeout blocks with a command before, between and after their borders show that the
// innermost block decides and that leaving it brings back the outer value.
TEST(ScriptCompilerTest, TimeoutsApplyInsideTheirBlockOnly)
{
    // Nine lines give five statements, because the lines that open and close a block yield none of
    // their own.
    const Script s = compiled(QStringLiteral("play\nwith timeout of 5 seconds\nstop\nwith timeout of 1 second\nplay\n"
                                             "end timeout\nstop\nend timeout\nplay"));
    // Stops here on a wrong count, since the loop and the line check below index up to statement
    // 4.
    ASSERT_EQ(s.statements.size(), 5);
    // -1 stands for a statement outside any timeout block. The inner block's 1 replaces the outer
    // 5 for one statement, and the 5 is back after the first "end timeout".
    const int expected[] = {-1, 5, 1, 5, -1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.statements[i].timeoutSeconds, expected[i]) << i;
    // The third statement is the play inside the inner block, which is the fifth line of the text
    // when counting from 1.
    EXPECT_EQ(s.statements[2].line, 5);
}

TEST(ScriptCompilerTest, ErrorsNameTheirPlace)
{
    // Positions count from 1 and point at the start of the word at fault: in "reverse entries
    // speed 2" two words of seven letters and their spaces fill 16 columns, so speed is at 17.
    // When something is missing at the end, the place is just past the last character: "get {1, 2"
    // has nine, so column 10. A bad item in a list used as a container is blamed on the list's
    // opening bracket, as in "get name of (entry "a", 3)" at column 13.
    const struct {
        const char *script;
        // A word that is no enumerator at all, such as MP4, is UnknownEnumerator, while WAVE given
        // for dither is a known term of the wrong kind and so WrongType. "with level" is WrongType
        // too, because with supplies a yes and level wants a number.
        ScriptErrorCode code;
        int line;
        int column;
    } rows[] = {
        {"tell application \"Zarvo\"\n  frobnicate entries\nend tell", ScriptErrorCode::UnknownTerm, 2, 3},
        {"reverse entries speed 2", ScriptErrorCode::UnknownParameter, 1, 17},
        {"convert format entries format MP4", ScriptErrorCode::UnknownEnumerator, 1, 31},
        {"remove labels entries types {Markers, Bars}", ScriptErrorCode::UnknownEnumerator, 1, 39},
        {"reverse ()", ScriptErrorCode::ExpectedButFound, 1, 10},
        {"reverse entry \"secret", ScriptErrorCode::OpenText, 1, 15},
        {"tell application \"Other\"\nend tell", ScriptErrorCode::UnknownApplication, 1, 18},
        {"change gain entries level 1 level 2", ScriptErrorCode::ParameterTwice, 1, 29},
        {"reverse entries with to new file, to new file", ScriptErrorCode::ParameterTwice, 1, 35},
        {"change gain entries level \"secret\"", ScriptErrorCode::WrongType, 1, 27},
        {"convert range entries depth 16 dither WAVE", ScriptErrorCode::WrongType, 1, 39},
        {"change gain entries with level", ScriptErrorCode::WrongType, 1, 26},
        {"tell application \"Zarvo\"\nreverse entries", ScriptErrorCode::ExpectedButFound, 2, 16},
        {"with timeout of 5 seconds\nend tell", ScriptErrorCode::ExpectedButFound, 2, 5},
        {"with timeout of 5 minutes\nend timeout", ScriptErrorCode::ExpectedButFound, 1, 19},
        {"end tell", ScriptErrorCode::ExpectedButFound, 1, 1},
        {"play stop", ScriptErrorCode::UnknownParameter, 1, 6},
        {"reverse entries\nreverse entries, 3", ScriptErrorCode::ExpectedButFound, 2, 16},
        {"get entry", ScriptErrorCode::ExpectedButFound, 1, 10},
        {"get entry 1.5", ScriptErrorCode::ExpectedButFound, 1, 11},
        {"get name of 3", ScriptErrorCode::ExpectedButFound, 1, 13},
        {"get name of (entry \"a\", 3)", ScriptErrorCode::ExpectedButFound, 1, 13},
        {"set meta name of {entry \"a\", {entry \"b\"}} to \"x\"", ScriptErrorCode::ExpectedButFound, 1, 18},
        {"get {1, 2", ScriptErrorCode::ExpectedButFound, 1, 10},
        {"get 1e999", ScriptErrorCode::NumberOutOfRange, 1, 5},
        {"send ftp entries password \"secret\" server 5", ScriptErrorCode::WrongType, 1, 43},
    };
    for (const auto &row : rows) {
        // Calls compile directly, since the compiled() helper would count the expected error as a
        // test failure.
        const auto result = compile(QString::fromUtf8(row.script), shippedTerminology());
        const auto *error = std::get_if<CompileError>(&result);
        // A row that compiles by mistake ends the whole test here, because the checks below read
        // through the pointer.
        ASSERT_NE(error, nullptr) << row.script;
        EXPECT_EQ(error->number, scriptErrorNumber(row.code)) << row.script << ": " << error->message.toStdString();
        EXPECT_EQ(error->message.isEmpty(), false);
        // Line and column are joined into one text such as "2:3", so that a mismatch prints both
        // numbers at once.
        EXPECT_EQ(QStringLiteral("%1:%2").arg(error->line).arg(error->column),
                  QStringLiteral("%1:%2").arg(row.line).arg(row.column))
            << row.script << ": " << error->message.toStdString();
        // Three rows carry the word secret inside a text literal, one of them as a password. The
        // message may describe the error but must not quote the literal.
        EXPECT_FALSE(error->message.contains(QStringLiteral("secret"))) << "a text literal in " << row.script;
        // Compile errors keep clear of this number, so that the number alone tells them from a
        // command that failed.
        EXPECT_NE(error->number, kCommandFailedNumber);
    }
}

// Input nested 5000 levels deep has to come back as a TooDeep error instead of using up the stack.
TEST(ScriptCompilerTest, NestingPastTheLimitIsAnErrorNotACrash)
{
    // None of these openers is ever closed or completed, so the text is also unfinished. Expecting
    // TooDeep means that the limit must be met on the way down, before the missing end is noticed.
    // "name of " nests without any bracket.
    for (const QString &open : {QStringLiteral("{"), QStringLiteral("("), QStringLiteral("name of ")}) {
        const auto result = compile(QStringLiteral("get ") + open.repeated(5000), shippedTerminology());
        const auto *error = std::get_if<CompileError>(&result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->number, scriptErrorNumber(ScriptErrorCode::TooDeep)) << open.toStdString();
    }
    // One-line tells nest statements rather than values, so they need the limit as well. The final
    // play completes the script, which leaves the depth as the error to report.
    const auto tells = compile(QStringLiteral("tell application \"Zarvo\" to ").repeated(5000) + QStringLiteral("play"),
                               shippedTerminology());
    // std::get throws when the variant holds the other type, so the test stops here first.
    ASSERT_TRUE(std::holds_alternative<CompileError>(tells));
    EXPECT_EQ(std::get<CompileError>(tells).number, scriptErrorNumber(ScriptErrorCode::TooDeep));
}

TEST(ScriptCompilerTest, ShippedScriptsCompile)
{
    const QDir folder(ZarvoTest::sourcePath(QStringLiteral("resources/Zarvo Scripts")));
    const QStringList names = folder.entryList({QStringLiteral("*.scpt")}, QDir::Files);
    // A wrong or empty folder would leave the loop below with nothing to check and the test would
    // pass, so two scripts are required by name.
    EXPECT_TRUE(names.contains(QStringLiteral("Reverse Selected.scpt")));
    EXPECT_TRUE(names.contains(QStringLiteral("Convert Selected to WAVE.scpt")));
    for (const QString &name : names) {
        const Script s = compiled(QString::fromUtf8(ZarvoTest::readFile(folder.filePath(name))));
        // compiled() returns an empty Script after an error, and last() must not be called on an
        // empty list.
        ASSERT_FALSE(s.statements.isEmpty()) << name.toStdString();
        // Each script has to end in a statement that sends an event, not in a value it keeps for
        // itself.
        EXPECT_TRUE(s.statements.last().send) << name.toStdString();
    }
}

// A reference is compiled, written out by displayText and compiled again, and both descriptors
// must be equal. This ties the two directions together: a change to the syntax or to the quoting
// on one side only breaks it.
TEST(ScriptCompilerTest, DisplayTextReadsBackAsTheSameReference)
{
    // The first text covers escaped quotes and a chain of containers, the second a list whose
    // items have containers of their own.
    for (const QString &text :
         {QStringLiteral("meta description of entry \"say \\\"hi\\\"\" of entry 2 of entry \"Drums\""),
          QStringLiteral("name of (entry \"a\", entry \"b\" of entry \"Drums\", every entry of entry 1)")}) {
        SCOPED_TRACE(text.toStdString());
        const Script s = compiled(text);
        ASSERT_EQ(s.statements.size(), 1);
        // A bare reference compiles to a get command, so the reference itself is the event's
        // direct parameter.
        const Descriptor reference = s.statements[0].event.direct;
        const Script again = compiled(displayText(reference, shippedTerminology()));
        ASSERT_EQ(again.statements.size(), 1);
        EXPECT_EQ(again.statements[0].event.direct, reference);
    }
    // Enumerators are shown by the term a script would use, not by their four-character code.
    EXPECT_EQ(displayText(Descriptor::enumerator(VLFourCC("ULAW")), shippedTerminology()), QStringLiteral("\u00b5Law"));
    // Widened to a double, 0.1f is about 0.10000000149, so the text has to be made with the
    // precision of the value's own type to read 0.1.
    EXPECT_EQ(displayText(Descriptor::float32(0.1f), shippedTerminology()), QStringLiteral("0.1"));
    EXPECT_EQ(displayText(Descriptor::float64(0.1), shippedTerminology()), QStringLiteral("0.1"));
}
