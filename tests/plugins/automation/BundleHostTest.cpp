// The host: loading bundles by name, chains and their limits, and zarvo-automation's exit
// statuses, all without a Zarvo (a socket that never answers stands in where one is needed).
#include "AutomationTestSupport.h"
#include "ScriptTestSupport.h"
#include "ZarvoTest.h"

#include "automationhost/Host.h"
#include "automationhost/ParameterValues.h"
#include "script/Runner.h"
#include "script/Wire.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

using namespace AutomationTest;
using namespace platform::automationhost;
using platform::script::Descriptor;

namespace {

// Compared whole with BundleLoader::names(), so the order counts: it is alphabetical, and a new
// bundle has to be inserted at its sorted place.
const QStringList kShipped = {"ConvertFormatAction",  "ConvertRangeAction", "ExportAsOggVorbisAction",
                              "ExtractAtThresholdsAction", "MakeLabelsAtTempoAction", "RenameAction",
                              "SetPropertyAction"};

QString bundlesFolder()
{
    return ZarvoTest::builtPath("bundles");
}

// Runs the built program and returns its exit code and both outputs. The extra variables are put
// into the test process's own environment for the child to inherit. Afterwards they are unset, not
// restored, so pass only variables that the test process does not need itself.
ZarvoTest::ProcessResult automation(const QStringList &args, const QMap<QString, QString> &environment = {},
                                    const QByteArray &input = {})
{
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        qputenv(it.key().toLatin1().constData(), it.value().toUtf8());
    const auto result = ZarvoTest::run(ZarvoTest::builtPath("zarvo-automation"), args, input);
    // Left in place, a variable such as the short timeout would also apply to the program's next
    // run.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        qunsetenv(it.key().toLatin1().constData());
    return result;
}

// Writes a chain document with one step for each name, all with source 1. The names are escaped,
// so one holding markup characters still gives well-formed XML and reaches the name check as it
// was passed in.
QByteArray chain(const QStringList &bundles)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n";
    for (const QString &b : bundles)
        xml += "<dict><key>bundle</key><string>" + b.toHtmlEscaped().toUtf8()
               + "</string><key>parameters</key><dict><key>source</key><integer>1</integer></dict></dict>\n";
    return xml + "</array>\n</plist>\n";
}

// Loads the built modules into this process first, then has the program list the same bundles in a
// process of its own.
TEST(BundleHostTest, ShippedBundlesLoadAndList)
{
    BundleLoader loader(bundlesFolder());
    EXPECT_EQ(loader.names(), kShipped);
    for (const QString &name : kShipped) {
        QString problem;
        auto action = loader.load(name, &problem);
        ASSERT_TRUE(action) << problem.toStdString();
        // Nothing has set parameters on the action yet, so source 1 can only be the bundle's own
        // default.
        EXPECT_EQ(action->parameter(QStringLiteral("source")), Descriptor::int32(1)) << name.toStdString();
    }
    const auto listed = automation({QStringLiteral("list")});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    for (const QString &name : kShipped)
        EXPECT_TRUE(listed.out.contains(name.toUtf8() + " (")) << name.toStdString();
    // Defaults are listed as key:kind = value, with the kind names that parseAssignment also
    // reads; a code shows as its four characters and a Boolean as yes or no.
    EXPECT_TRUE(listed.out.contains("  format:code = 'AIFF'\n"));
    EXPECT_TRUE(listed.out.contains("  zeroCross:bool = no\n"));
}

TEST(BundleHostTest, BadBundlesAreNamedAndNothingLoads)
{
    // Each bundle made here stops loading at a different stage, and the message must tell which:
    // no Info.plist, one that is not a dictionary, no module, or a module without the entry point.
    const QString folder = ZarvoTest::makeTempDir(QStringLiteral("bundles"));
    const QByteArray info = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ZVCommandName</key>"
                            "<string>reverse</string></dict></plist>";
    QDir(folder).mkpath(QStringLiteral("NoModule.zvaction"));
    ZarvoTest::writeFile(folder + QStringLiteral("/NoModule.zvaction/Info.plist"), info);
    QDir(folder).mkpath(QStringLiteral("NoEntry.zvaction"));
    ZarvoTest::writeFile(folder + QStringLiteral("/NoEntry.zvaction/Info.plist"), info);
    // The copy gets the file name the loader derives from the bundle, NoEntry.so, so that the
    // module is found and only the lookup of its entry point fails.
    ASSERT_TRUE(QFile::copy(ZarvoTest::builtPath("no-entry-module"), folder + QStringLiteral("/NoEntry.zvaction/NoEntry.so")));
    QDir(folder).mkpath(QStringLiteral("BadInfo.zvaction"));
    // A readable property list whose root is an array, to tell this case apart from a missing
    // file.
    ZarvoTest::writeFile(folder + QStringLiteral("/BadInfo.zvaction/Info.plist"), "<plist><array/></plist>");
    QDir(folder).mkpath(QStringLiteral("NoInfo.zvaction"));

    BundleLoader loader(folder);
    // The last three names must be refused for their form, not reported as missing bundles. A name
    // is a plain folder name without its suffix, so one with a path in it or an empty one does not
    // get as far as a lookup.
    const struct {
        const char *name;
        const char *problem;
    } cases[] = {
        {"NoModule", "has no module NoModule.so"},
        {"NoEntry", "has no entry point zvAutomationCreateAction"},
        {"BadInfo", "is not a dictionary"},
        {"NoInfo", "has no readable Info.plist"},
        {"Missing", "there is no bundle \"Missing\""},
        {"../NoModule", "is not the name of a bundle"},
        {"/tmp/NoModule", "is not the name of a bundle"},
        {"", "is not the name of a bundle"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString problem;
        EXPECT_EQ(loader.load(QString::fromLatin1(c.name), &problem), nullptr);
        EXPECT_TRUE(problem.contains(QString::fromLatin1(c.problem))) << problem.toStdString();
    }
}

TEST(BundleHostTest, ChainDocumentsAreChecked)
{
    // 101 steps are one over the limit of 100. Each names a well-formed bundle, so that the count
    // is the only thing to complain about.
    QByteArray hundredAndOne = "<plist version=\"1.0\"><array>";
    for (int i = 0; i < 101; ++i)
        hundredAndOne += "<dict><key>bundle</key><string>RenameAction</string></dict>";
    hundredAndOne += "</array></plist>";
    // Messages count steps from 1: the second case has a good first step and must blame step 2.
    // The oversized input is (1 << 20) + 1 = 1048577 bytes of spaces, one byte over 1 MiB. It is
    // no property list either, so the size has to be reported ahead of a parse error.
    const struct {
        const char *what;
        QByteArray bytes;
        const char *problem;
    } cases[] = {
        {"a path", chain({QStringLiteral("/tmp/Evil")}), "step 1 does not name a bundle"},
        {"a relative path", chain({QStringLiteral("RenameAction"), QStringLiteral("../lib/Evil")}),
         "step 2 does not name a bundle"},
        {"no steps", "<plist version=\"1.0\"><array/></plist>", "has no steps"},
        {"not a list", "<plist version=\"1.0\"><dict/></plist>", "not a property list of steps"},
        {"too many steps", hundredAndOne, "more than 100 steps"},
        {"too large", QByteArray((1 << 20) + 1, ' '), "larger than 1 MiB"},
        {"parameters not a dictionary",
         "<plist version=\"1.0\"><array><dict><key>bundle</key><string>RenameAction</string>"
         "<key>parameters</key><string>x</string></dict></array></plist>",
         "are not a dictionary"},
        {"a value of no kind",
         "<plist version=\"1.0\"><array><dict><key>bundle</key><string>RenameAction</string>"
         "<key>parameters</key><dict><key>a</key><array/></dict></dict></array></plist>",
         "must be text, a Boolean or a number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString problem;
        EXPECT_FALSE(chainFromData(c.bytes, &problem).has_value());
        EXPECT_TRUE(problem.contains(QString::fromLatin1(c.problem))) << problem.toStdString();
    }
    QString problem;
    // The path given is a directory, which exists but cannot be read as a chain.
    EXPECT_FALSE(readChain(ZarvoTest::makeTempDir(), &problem).has_value());
    EXPECT_TRUE(problem.contains(QStringLiteral("is not a file")));
}

// A chain whose later step names an unknown bundle sends nothing for its first step.
TEST(BundleHostTest, ChainIsCheckedBeforeItsFirstStep)
{
    // The endpoint has to listen before the chain runs; otherwise a failed connection attempt
    // would look the same as no attempt.
    SilentEndpoint endpoint(scriptSocketPath());
    ASSERT_TRUE(endpoint.isListening());
    platform::script::RunnerOptions options;
    options.socketPath = scriptSocketPath();
    platform::script::Runner runner(ScriptTestSupport::shippedTerminology(), options);
    // The host gets the runner by address, so the runner is declared first and destroyed after it.
    Host host(BundleLoader(bundlesFolder()), &runner);
    ActionError error;
    int failed = -1;
    // The document itself is accepted, because NoSuchAction has the form of a bundle name. That no
    // such bundle exists comes out only in the host, which has the loader.
    const auto steps = chainFromData(chain({QStringLiteral("RenameAction"), QStringLiteral("NoSuchAction")}));
    ASSERT_TRUE(steps.has_value());
    EXPECT_FALSE(host.runChain(*steps, {}, &error, &failed).has_value());
    // This index counts from 0, unlike the step numbers in the chain messages: 1 is the second
    // step, NoSuchAction. Starting from -1 shows that the host set it.
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(error.kind, ActionError::Kind::Refused);
    EXPECT_FALSE(endpoint.wasReached());
}

TEST(BundleHostTest, AssignmentsKeepTheirKinds)
{
    // Without a kind, the text decides: yes and no are Booleans, and whole numbers take 32 bits if
    // they fit. -3000000000 is below -2147483648 and so becomes 64-bit. A fraction or exponent
    // gives a double, and the rest is text. A kind after the colon overrides this, so a:text=12
    // stays text. Codes put the first character in the highest byte: WAVE is 57 41 56 45 in hex.
    // Only the first equals sign separates, so a:code=a=b= has the value a=b=, or 0x613D623D.
    const struct {
        const char *text;
        Descriptor value;
    } good[] = {
        {"a=yes", Descriptor::boolean(true)},
        {"a=no", Descriptor::boolean(false)},
        {"a=12", Descriptor::int32(12)},
        {"a=-3000000000", Descriptor::int64(-3000000000)},
        {"a=0.25", Descriptor::float64(0.25)},
        {"a=1e3", Descriptor::float64(1000)},
        {"a=hello world", Descriptor::text(QStringLiteral("hello world"))},
        {"a=", Descriptor::text({})},
        {"a:text=12", Descriptor::text(QStringLiteral("12"))},
        {"a:int64=12", Descriptor::int64(12)},
        {"a:float=0.5", Descriptor::float32(0.5f)},
        {"a:double=2", Descriptor::float64(2)},
        {"a:bool=true", Descriptor::boolean(true)},
        {"a:code=WAVE", Descriptor::enumerator(0x57415645)},
        {"a:code=a=b=", Descriptor::enumerator(0x613D623D)},
    };
    for (const auto &g : good) {
        SCOPED_TRACE(g.text);
        QString problem;
        const auto p = parseAssignment(QString::fromLatin1(g.text), &problem);
        ASSERT_TRUE(p.has_value()) << problem.toStdString();
        EXPECT_EQ(p->key, QStringLiteral("a"));
        EXPECT_EQ(p->value, g.value);
    }
    // The first three lack an equals sign, a key or a kind. Then come values that do not fit the
    // kind named: 5000000000 is above the 32-bit maximum of 2147483647, and WAV has three
    // characters where a code needs four. The last names an unknown kind.
    for (const char *bad : {"a", "=1", "a:=1", "a:int=1.5", "a:int=5000000000", "a:code=WAV", "a:bool=maybe",
                            "a:double=nan", "a:colour=red"}) {
        SCOPED_TRACE(bad);
        QString problem;
        EXPECT_FALSE(parseAssignment(QString::fromLatin1(bad), &problem).has_value());
        EXPECT_FALSE(problem.isEmpty());
    }
}

// zarvo-automation's statuses where no Zarvo answers a command: a refused script (2,
// nothing sent), an input of no entries (1, nothing sent), a socket that never answers
// (4), usage (2).
TEST(BundleHostTest, ExitStatuses)
{
    // One endpoint serves all the runs, and wasReached() stays true after the first connection.
    // The runs that must send nothing therefore come first and the one that connects comes last.
    SilentEndpoint endpoint(scriptSocketPath());
    ASSERT_TRUE(endpoint.isListening());

    // The value holds a line break with a whole command after it, which would run as a second
    // statement if it were written into the script as it stands.
    const auto refused = automation({QStringLiteral("run"), QStringLiteral("ExportAsOggVorbisAction"), QStringLiteral("-p"),
                                     QStringLiteral("quality=x\nremove from list entries")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.startsWith("ExportAsOggVorbisAction: ")) << refused.err.toStdString();
    // The message names the action but must not repeat the refused value.
    EXPECT_FALSE(refused.err.contains("remove from list"));
    EXPECT_FALSE(endpoint.wasReached());

    // An input of no entries: nothing to work on, said so (not as a compile error), and
    // nothing sent.
    const auto empty = automation({QStringLiteral("run"), QStringLiteral("RenameAction"), QStringLiteral("-p"),
                                   QStringLiteral("source=2"), QStringLiteral("--input"), QStringLiteral("-")},
                                  {}, "{\"type\":\"list\",\"value\":[]}");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err.trimmed(), QByteArray("RenameAction: The input holds no entries. (-1728)"));
    EXPECT_FALSE(endpoint.wasReached());

    // In order: no arguments, run without a bundle, a value that does not fit its kind, chain
    // without a file, an unknown command, and a path where a bundle name belongs.
    for (const QStringList &args : {QStringList{}, QStringList{QStringLiteral("run")},
                                    QStringList{QStringLiteral("run"), QStringLiteral("RenameAction"), QStringLiteral("-p"),
                                                QStringLiteral("x:int=y")},
                                    QStringList{QStringLiteral("chain")}, QStringList{QStringLiteral("frobnicate")},
                                    QStringList{QStringLiteral("run"), QStringLiteral("../RenameAction")}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(automation(args).exitCode, 2);
    }
    EXPECT_FALSE(endpoint.wasReached());

    // Connecting succeeds although nobody accepts, because the kernel queues the connection in the
    // backlog. The program then waits for an answer, and the variable cuts that wait to 300 ms.
    const auto timedOut = automation({QStringLiteral("run"), QStringLiteral("RenameAction")},
                                     {{QStringLiteral("ZARVO_AUTOMATION_TIMEOUT_MS"), QStringLiteral("300")}});
    EXPECT_EQ(timedOut.exitCode, 4) << timedOut.err.toStdString();
    EXPECT_TRUE(timedOut.err.startsWith("RenameAction: ")) << timedOut.err.toStdString();
    EXPECT_TRUE(timedOut.err.trimmed().endsWith(")")) << timedOut.err.toStdString();
    // The program has exited by now, but its connection still sits in the backlog until it is
    // accepted or the endpoint closes.
    EXPECT_TRUE(endpoint.wasReached());
}

// Encodes a list of references as one run would print it and reads it back as the next run's
// input; the two must be equal, kinds included.
TEST(BundleHostTest, InputTakesAPreviousJsonOutput)
{
    const Descriptor refs = Descriptor::list(
        {Descriptor::specifier(QStringLiteral("entry"), Descriptor::Form::Name, Descriptor::text(QStringLiteral("a")))});
    QString problem;
    // The added line break stands for the end of a printed line, which the reader has to tolerate.
    const auto back = inputFromJson(platform::script::encodeValue(refs) + "\n", &problem);
    ASSERT_TRUE(back.has_value()) << problem.toStdString();
    EXPECT_EQ(*back, refs);
    // Well-formed JSON, but a bare array lacks the type and value members that the encoding uses.
    EXPECT_FALSE(inputFromJson("[1,2]", &problem).has_value());
    // 1e20 lies far outside the 32-bit range and must be refused, not cut down to fit.
    EXPECT_FALSE(inputFromJson("{\"type\":\"int32\",\"value\":1e20}", &problem).has_value());
}

} // namespace
