// The application's script commands, headless: scripts compiled against the shipped
// definition, checked by the dispatcher as the endpoint would, run on the real work thread
// over files sox made, and their answers and files compared with sox's own processing.
#include "RunFixtures.h"

#include "ZVAction.h"
#include "ZVApplication.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVScriptCommand.h"
#include "ZVWorkspace.h"
#include "ZarvoTest.h"

#include "VLDefaults.h"
#include "VLAudioFileLayer.h"
#include "VLLayer.h"
#include "ZVWorkspacePlayback.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"
#include "audiounit/ComponentRegistry.h"
#include "script/Compiler.h"
#include "script/Dispatcher.h"
#include "script/ScriptError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cmath>

using namespace platform::script;
using RunFixtures::pumpUntil;

namespace {

// The runner's end as the application sees it: records the one reply, can go away.
class RecordingResponder : public Responder {
public:
    void reply(const Reply &r) override
    {
        if (m_replied || !m_open)
            return;
        m_replied = true;
        m_reply = r;
    }
    bool isOpen() const override { return m_open; }
    void setClosedHandler(std::function<void()> handler) override { m_closed = std::move(handler); }
    // The peer goes away unanswered.
    void close()
    {
        m_open = false;
        if (auto closed = std::exchange(m_closed, nullptr))
            closed();
    }
    bool replied() const { return m_replied; }
    const Reply &answer() const { return m_reply; }

private:
    bool m_open = true;
    bool m_replied = false;
    Reply m_reply;
    std::function<void()> m_closed;
};

std::shared_ptr<ZVGroupEntry> namedGroup(const QString &name)
{
    auto group = ZVGroupEntry::create();
    group->setName(name);
    return group;
}

QByteArray sha256(const QString &path)
{
    return QCryptographicHash::hash(ZarvoTest::readFile(path), QCryptographicHash::Sha256);
}

// The names and containers of the entries a reply refers to, as a script would print them.
QStringList referenceTexts(const Reply &reply, const Terminology &terms)
{
    QStringList out;
    const QList<Descriptor> items =
        reply.result.type() == Descriptor::Type::List ? reply.result.items() : QList<Descriptor>{reply.result};
    for (const Descriptor &d : items)
        if (!d.isNull())
            out.append(displayText(d, terms));
    return out;
}

} // namespace

class ZVApplicationScriptingTest : public RunFixtures::RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
        m_previous = VLApplication::sharedApplication();
        app = std::make_shared<ZVApplication>();
        app->setResourcesDirectory(ZarvoTest::sourcePath(QStringLiteral("resources")));
        app->setPreferencesHook([this] { ++hookCalls; });
        VLApplication::setSharedApplication(app);
        QString problem;
        auto terms = Terminology::fromFile(ZarvoTest::sourcePath(QStringLiteral("resources/scripting.xml")), &problem);
        ASSERT_TRUE(terms) << problem.toStdString();
        dispatcher = std::make_unique<Dispatcher>(*terms);
        for (const auto &[code, handler] : ZVApplication::scriptHandlers())
            dispatcher->setHandler(code, [this](const Event &e, const std::shared_ptr<Responder> &r) {
                app->executeScriptCommand(e, r);
            });
        QObject::connect(&ws->runController(), &ZVRunController::runDidProcessWithAction, &context,
                         [this](ZVRunTag, const QVariantMap &info) {
                             if (!info.isEmpty())
                                 actionsRun.append(info.value(QStringLiteral("actionName")).toString());
                         });
    }
    void TearDown() override
    {
        VLApplication::setSharedApplication(m_previous);
        ws->tree().rootGroup()->removeAllEntries();
        ws->tree().selection().setEntries({});
        RunTest::TearDown();
    }

    // A sine made by sox in the test folder, in the list at the root.
    std::shared_ptr<ZVFileEntry> addSoxFile(const QString &name, const std::shared_ptr<ZVEntry> &parent = nullptr,
                                            const QString &folder = {})
    {
        const QString path = QDir(folder.isEmpty() ? dir : folder).filePath(name);
        if (!QFile::exists(path))
            EntryFixtures::writeSox(path, 1, 22050, 16, 0.05);
        auto e = ZVFileEntry::createWithPath(path);
        EXPECT_TRUE(e);
        (parent ? parent : std::static_pointer_cast<ZVEntry>(ws->tree().rootGroup()))->addEntry(e);
        return e;
    }

    // The event the script's last statement sends.
    Event eventOf(const QString &script)
    {
        const auto compiled = compile(QStringLiteral("tell application \"Zarvo\"\n%1\nend tell\n").arg(script),
                                      dispatcher->terminology());
        if (const auto *error = std::get_if<CompileError>(&compiled)) {
            ADD_FAILURE() << error->message.toStdString();
            return {};
        }
        return std::get<Script>(compiled).statements.constLast().event;
    }
    std::shared_ptr<RecordingResponder> send(const Event &event)
    {
        auto responder = std::make_shared<RecordingResponder>();
        dispatcher->dispatch(event, responder);
        return responder;
    }
    // Sends the script's command and waits for its answer.
    Reply run(const QString &script) { return answerOf(send(eventOf(script))); }
    Reply answerOf(const std::shared_ptr<RecordingResponder> &responder)
    {
        EXPECT_TRUE(pumpUntil([&] { return responder->replied(); }));
        // The run's other news (reloads, smart groups) lands before the next step.
        pumpUntil([this] { return !ws->runController().isWorking(); });
        return responder->answer();
    }
    QStringList names(const Reply &reply) { return referenceTexts(reply, dispatcher->terminology()); }

    // sox's reversal of a file, decoded.
    std::vector<std::vector<float>> soxReversed(const QString &path)
    {
        const QString out = QDir(ZarvoTest::makeTempDir(QStringLiteral("oracle"))).filePath(QStringLiteral("r.wav"));
        EXPECT_EQ(ZarvoTest::run(QStringLiteral("sox"), {path, out, QStringLiteral("reverse")}).exitCode, 0);
        return ZarvoTest::soxDecoded(out, 1);
    }

    std::shared_ptr<ZVApplication> app;
    std::unique_ptr<Dispatcher> dispatcher;
    QObject context;
    QStringList actionsRun;
    int hookCalls = 0;

private:
    std::shared_ptr<VLApplication> m_previous;
};

// Every command of the shipped definition reaches a handler, and every handler a command.
TEST_F(ZVApplicationScriptingTest, HandlerTableMatchesTheDefinition)
{
    QStringList defined;
    for (const Command &c : dispatcher->terminology().commands())
        defined.append(c.code);
    QStringList handled;
    for (const auto &[code, handler] : ZVApplication::scriptHandlers())
        handled.append(code);
    defined.sort();
    handled.sort();
    EXPECT_EQ(defined, handled);
}

// Commands that must be refused run nothing: the reply names the fault, no action runs
// and every file keeps its bytes.
TEST_F(ZVApplicationScriptingTest, RefusedCommandsRunNothing)
{
    const QString other = ZarvoTest::makeTempDir(QStringLiteral("other"));
    addSoxFile(QStringLiteral("a.wav"));
    addSoxFile(QStringLiteral("b.wav"));
    // Same name, another file: a reference by name cannot tell them apart.
    EntryFixtures::writeSox(QDir(other).filePath(QStringLiteral("b.wav")), 1, 22050, 16, 0.07);
    addSoxFile(QStringLiteral("b.wav"), nullptr, other);
    const QStringList files{QDir(dir).filePath(QStringLiteral("a.wav")), QDir(dir).filePath(QStringLiteral("b.wav")),
                            QDir(other).filePath(QStringLiteral("b.wav"))};
    Event withClass = eventOf(QStringLiteral("reverse entry \"a.wav\""));
    withClass.args.insert(QStringLiteral("class"), Descriptor::text(QStringLiteral("ZVActionSnip")));
    Event unknownProperty;
    unknownProperty.code = QStringLiteral("setScriptCommand:");
    unknownProperty.direct = Descriptor::specifier(QStringLiteral("frobnicate"), Descriptor::Form::Property);
    unknownProperty.args.insert(QStringLiteral("value"), Descriptor::boolean(true));

    const struct {
        const char *name;
        Event event;
        int number;
        QString message;   // what the reply's message starts with
    } rows[] = {
        {"fade in with neither for nor below", eventOf(QStringLiteral("fade in entry \"a.wav\" curve 0.5")), 8,
         QStringLiteral("The 'Fade In' command requires either 'for' or 'below' as a parameter.")},
        {"trim end with neither", eventOf(QStringLiteral("trim end of entry \"a.wav\" units seconds")), 8,
         QStringLiteral("The 'Trim End Of' command requires either 'for' or 'below' as a parameter.")},
        {"an action without the settings it requires",
         eventOf(QStringLiteral("compress entry \"a.wav\" threshold -10")), 8,
         QStringLiteral("An action error occurred required instructions are missing.")},
        {"a name for siblings with different files", eventOf(QStringLiteral("reverse entry \"b.wav\"")), 8,
         QStringLiteral("The reference entry \u201Cb.wav\u201D names more than one entry")},
        {"a name for different files inside a list",
         eventOf(QStringLiteral("reverse {entry \"a.wav\", entry \"b.wav\"}")), 8,
         QStringLiteral("The reference entry \u201Cb.wav\u201D")},
        {"an entry property no action sets", eventOf(QStringLiteral("set rate of entry \"a.wav\" to 3")), 8,
         QStringLiteral("Parameter Not Writable Error")},
        {"an argument key that names the action",
         withClass, scriptErrorNumber(ScriptErrorCode::StrayArgument), QString()},
        {"an application property that is not one", unknownProperty, 8,
         QStringLiteral("Parameter Not Writable Error")},
    };
    std::vector<QByteArray> before;
    for (const QString &f : files)
        before.push_back(sha256(f));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const Reply reply = answerOf(send(row.event));
        EXPECT_TRUE(reply.failed);
        EXPECT_EQ(reply.errorNumber, row.number);
        EXPECT_TRUE(reply.message.startsWith(row.message)) << reply.message.toStdString();
        EXPECT_FALSE(app->scriptCommand());
    }
    EXPECT_TRUE(actionsRun.isEmpty()) << actionsRun.join(QLatin1Char(',')).toStdString();
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(sha256(files[i]), before[size_t(i)]) << files[i].toStdString();
}

// The commands that run: the action each chooses and what it answers.
TEST_F(ZVApplicationScriptingTest, CommandsRunTheirActionAndAnswerItsEntries)
{
    const QString out = ZarvoTest::makeTempDir(QStringLiteral("out"));
    auto a = addSoxFile(QStringLiteral("a.wav"));
    const QString aPath = a->path();
    const struct {
        const char *name;
        QString script;
        QString action;
        QStringList answer;
    } rows[] = {
        {"fade in with both for and below fades for", QStringLiteral("fade in entry \"a.wav\" for 0.01 below -20 units seconds curve 0.5"),
         QStringLiteral("Fade In For"), {QStringLiteral("entry \"a.wav\"")}},
        {"trim beginning below", QStringLiteral("trim beginning of entry \"a.wav\" beginning below -90 offset 0 without zero cross"),
         QStringLiteral("Trim Beginning Below"), {QStringLiteral("entry \"a.wav\"")}},
        {"set the creator runs Set Creator on the entry's file",
         QStringLiteral("set creator of entry \"a.wav\" to \"ABCD\""), QStringLiteral("Set Creator"),
         {QStringLiteral("entry \"a.wav\"")}},
        {"an empty list runs and answers nothing", QStringLiteral("reverse {}"), QString(), {}},
        // Last: the new file is a sibling of the same name, which makes "a.wav" ambiguous.
        {"to folder makes a new file although to new file is no",
         QStringLiteral("reverse entry \"a.wav\" to folder POSIX file \"%1\" without to new file").arg(out),
         QStringLiteral("Reverse"), {QStringLiteral("entry \"a.wav\"")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        actionsRun.clear();
        const Reply reply = run(row.script);
        EXPECT_FALSE(reply.failed) << reply.message.toStdString();
        if (!row.action.isEmpty())
            EXPECT_EQ(actionsRun, QStringList{row.action});
        EXPECT_EQ(names(reply).size(), row.answer.size()) << names(reply).join(QLatin1Char('|')).toStdString();
    }
    // The new file went to the folder; the source stayed where it was.
    EXPECT_TRUE(QFile::exists(QDir(out).filePath(QStringLiteral("a.wav"))));
    EXPECT_EQ(a->path(), aPath);
}

// A group's files are each processed once, however often the group holds them: a reverse
// applied twice would give the source back.
TEST_F(ZVApplicationScriptingTest, GroupProcessesEachFileOnce)
{
    auto group = namedGroup(QStringLiteral("Drums"));
    ws->tree().rootGroup()->addEntry(group);
    auto one = namedGroup(QStringLiteral("One"));
    auto two = namedGroup(QStringLiteral("Two"));
    group->addEntry(one);
    group->addEntry(two);
    auto kick = addSoxFile(QStringLiteral("kick.wav"), one);
    addSoxFile(QStringLiteral("kick.wav"), two);
    const auto expected = soxReversed(kick->path());
    const Reply reply = run(QStringLiteral("reverse entry \"Drums\""));
    ASSERT_FALSE(reply.failed) << reply.message.toStdString();
    // Both entries show the one reversed file.
    EXPECT_EQ(names(reply), (QStringList{QStringLiteral("entry \"kick.wav\" of entry \"One\" of entry \"Drums\""),
                                         QStringLiteral("entry \"kick.wav\" of entry \"Two\" of entry \"Drums\"")}));
    EXPECT_EQ(ZarvoTest::soxDecoded(kick->path(), 1), expected);
}

// A property of a list of references is that of each: set changes the files of the named
// entries only (ffprobe reads the title back), get answers one value per entry.
TEST_F(ZVApplicationScriptingTest, PropertyOfAListIsEachEntrysProperty)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("ffprobe"));
    auto group = namedGroup(QStringLiteral("Kit"));
    ws->tree().rootGroup()->addEntry(group);
    auto a = addSoxFile(QStringLiteral("a.wav"));
    auto b = addSoxFile(QStringLiteral("b.wav"), group);
    auto other = addSoxFile(QStringLiteral("other.wav"));
    const QByteArray untouched = sha256(other->path());
    const QString list = QStringLiteral("(entry \"a.wav\", entry \"b.wav\" of entry \"Kit\")");

    const Reply set = run(QStringLiteral("set meta name of %1 to \"Kit \\\"A\\\"\"").arg(list));
    ASSERT_FALSE(set.failed) << set.message.toStdString();
    EXPECT_EQ(names(set), (QStringList{QStringLiteral("entry \"a.wav\""),
                                       QStringLiteral("entry \"b.wav\" of entry \"Kit\"")}));
    for (const auto &entry : {a, b}) {
        const auto probe = ZarvoTest::run(QStringLiteral("ffprobe"),
                                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                           QStringLiteral("format_tags=title"), QStringLiteral("-of"),
                                           QStringLiteral("default=nw=1:nk=1"), entry->path()});
        EXPECT_EQ(probe.out.trimmed(), QByteArray("Kit \"A\"")) << entry->path().toStdString();
    }
    EXPECT_EQ(sha256(other->path()), untouched);

    const Reply got = run(QStringLiteral("get meta name of %1").arg(list));
    ASSERT_FALSE(got.failed) << got.message.toStdString();
    EXPECT_EQ(got.result, Descriptor::list({Descriptor::text(QStringLiteral("Kit \"A\"")),
                                            Descriptor::text(QStringLiteral("Kit \"A\""))}));
    // An element of a list: looked up in each; a name found in none answers nothing.
    EXPECT_EQ(run(QStringLiteral("get name of entry \"b.wav\" of (entry \"a.wav\", entry \"Kit\")")).result,
              Descriptor::list({Descriptor::text(QStringLiteral("b.wav"))}));
    EXPECT_EQ(run(QStringLiteral("get name of {entry \"none\", entry \"other.wav\"}")).result,
              Descriptor::list({Descriptor::text(QStringLiteral("other.wav"))}));
}

// A command hears its own run only: an analysis and a workflow run that end while it waits
// leave it waiting, and its answer holds its own run's entries. The gain is sox's.
TEST_F(ZVApplicationScriptingTest, OnlyItsOwnRunResumesTheCommand)
{
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"));
    auto a = addSoxFile(QStringLiteral("a.wav"));
    auto b = addSoxFile(QStringLiteral("b.wav"));
    const auto source = ZarvoTest::soxDecoded(a->path(), 1);
    ws->tree().selection().setEntries({b});
    RunFixtures::CallbackRecorder recorder(ws);
    const ZVRunTag analysis = ws->runController().analyzeSelectedEntries();
    const ZVRunTag workflow = ws->runController().performInstructions(
        {QVariantMap{{QStringLiteral("class"), QStringLiteral("ZVActionReverse")},
                     {QStringLiteral("source"), 3},
                     {QStringLiteral("paths"), QStringList{b->path()}},
                     {QStringLiteral("destination"), QVariantMap{{QStringLiteral("toNewFile"), false}}}}},
        true);
    ASSERT_NE(analysis, 0u);
    ASSERT_NE(workflow, 0u);
    bool answeredEarly = false;
    auto responder = send(eventOf(QStringLiteral("change gain entry \"a.wav\" level -6")));
    recorder.onCallback = [&](const RunFixtures::Callback &c) {
        if ((c.tag == analysis || c.tag == workflow) && c.name == QLatin1String("endProcess"))
            answeredEarly = answeredEarly || responder->replied();
    };
    const Reply reply = answerOf(responder);
    EXPECT_TRUE(recorder.ended(analysis));
    EXPECT_TRUE(recorder.ended(workflow));
    EXPECT_FALSE(answeredEarly);
    ASSERT_FALSE(reply.failed) << reply.message.toStdString();
    EXPECT_EQ(names(reply), QStringList{QStringLiteral("entry \"a.wav\"")});
    const auto gained = ZarvoTest::soxDecoded(a->path(), 1);
    ASSERT_EQ(gained[0].size(), source[0].size());
    const double factor = std::pow(10.0, -6.0 / 20.0);
    for (size_t i = 0; i < source[0].size(); i += 97)
        EXPECT_NEAR(gained[0][i], source[0][i] * factor, 1.0 / 16384) << i;
}

// One command waits at a time; one whose runner went away is dropped (its run goes on)
// and frees the next.
TEST_F(ZVApplicationScriptingTest, BusyAndClosedPeers)
{
    auto a = addSoxFile(QStringLiteral("a.wav"));
    addSoxFile(QStringLiteral("b.wav"));
    const auto expected = soxReversed(a->path());
    auto first = send(eventOf(QStringLiteral("reverse entry \"a.wav\"")));
    ASSERT_TRUE(app->scriptCommand());
    const Reply busy = answerOf(send(eventOf(QStringLiteral("set undo enabled to no"))));
    EXPECT_TRUE(busy.failed);
    EXPECT_EQ(busy.message, QStringLiteral("Script Busy Error"));
    EXPECT_EQ(busy.errorNumber, 8);
    // The first has its answer meanwhile; now one that goes away before its end.
    EXPECT_FALSE(first->answer().failed);
    auto gone = send(eventOf(QStringLiteral("reverse entry \"a.wav\"")));
    ASSERT_TRUE(app->scriptCommand());
    gone->close();
    EXPECT_FALSE(app->scriptCommand());
    const Reply next = run(QStringLiteral("reverse entry \"b.wav\""));
    EXPECT_FALSE(next.failed) << next.message.toStdString();
    EXPECT_FALSE(gone->replied());
    // Reversed twice: the dropped command's run went on.
    EXPECT_EQ(actionsRun.count(QStringLiteral("Reverse")), 3);
    EXPECT_NE(ZarvoTest::soxDecoded(a->path(), 1), expected);
}

// `add to list` answers once the loader has read what it added, so a folder's files can
// be processed by the next command.
TEST_F(ZVApplicationScriptingTest, FolderAddedThenReversed)
{
    const QString folder = QDir(dir).filePath(QStringLiteral("Loops"));
    QDir().mkpath(folder);
    EntryFixtures::writeSox(QDir(folder).filePath(QStringLiteral("l1.wav")), 1, 22050, 16, 0.05);
    EntryFixtures::writeSox(QDir(folder).filePath(QStringLiteral("l2.wav")), 1, 22050, 16, 0.03);
    const auto r1 = soxReversed(QDir(folder).filePath(QStringLiteral("l1.wav")));
    const auto r2 = soxReversed(QDir(folder).filePath(QStringLiteral("l2.wav")));
    const Reply added = run(QStringLiteral("add to list POSIX file \"%1\"").arg(folder));
    ASSERT_FALSE(added.failed) << added.message.toStdString();
    EXPECT_EQ(names(added), QStringList{QStringLiteral("entry \"Loops\"")});
    const Reply reversed = run(QStringLiteral("reverse entry \"Loops\""));
    ASSERT_FALSE(reversed.failed) << reversed.message.toStdString();
    EXPECT_EQ(names(reversed).size(), 2);
    EXPECT_EQ(ZarvoTest::soxDecoded(QDir(folder).filePath(QStringLiteral("l1.wav")), 1), r1);
    EXPECT_EQ(ZarvoTest::soxDecoded(QDir(folder).filePath(QStringLiteral("l2.wav")), 1), r2);

    // A file the list already holds: the old entry and the new one.
    auto a = addSoxFile(QStringLiteral("a.wav"));
    const Reply twice = run(QStringLiteral("add to list POSIX file \"%1\"").arg(a->path()));
    EXPECT_EQ(names(twice).size(), 2);

    const Reply removed = run(QStringLiteral("remove from list entry \"Loops\""));
    EXPECT_FALSE(removed.failed);
    const Reply left = run(QStringLiteral("get name of entries"));
    EXPECT_EQ(displayText(left.result, dispatcher->terminology()), QStringLiteral("{\"a.wav\", \"a.wav\"}"));
}

// The application's settings: the five Booleans are stored and shown at once (the hook);
// the read-only properties refuse and change nothing.
TEST_F(ZVApplicationScriptingTest, SetTable)
{
    VLDefaults &d = VLDefaults::standardUserDefaults();
    const char *const writable[] = {"undo enabled", "retain unrecognized data", "auto analyze",
                                    "waveform cache enabled", "waveform cache exclusive"};
    const char *const keys[] = {"Undo Enabled", "Retain Unrecognized Data", "Auto Analyze",
                                "Waveform Cache Enabled", "Waveform Cache Exclusive"};
    for (size_t i = 0; i < std::size(writable); ++i) {
        SCOPED_TRACE(writable[i]);
        for (bool value : {false, true}) {
            const int calls = hookCalls;
            const Reply reply =
                run(QStringLiteral("set %1 to %2").arg(QLatin1String(writable[i]), value ? "yes" : "no"));
            EXPECT_FALSE(reply.failed) << reply.message.toStdString();
            EXPECT_EQ(d.boolForKey(QLatin1String(keys[i])), value);
            EXPECT_EQ(hookCalls, calls + 1);
            EXPECT_EQ(run(QStringLiteral("get %1").arg(QLatin1String(writable[i]))).result, Descriptor::boolean(value));
        }
    }
    QVariantMap before;
    for (const char *key : keys)
        before.insert(QLatin1String(key), d.boolForKey(QLatin1String(key)));
    const int calls = hookCalls;
    for (const char *readOnly : {"entries", "selected entries", "playing"}) {
        SCOPED_TRACE(readOnly);
        const Reply reply = run(QStringLiteral("set %1 to no").arg(QLatin1String(readOnly)));
        EXPECT_TRUE(reply.failed);
        EXPECT_EQ(reply.message, QStringLiteral("Parameter Not Writable Error"));
    }
    EXPECT_EQ(hookCalls, calls);
    for (const char *key : keys)
        EXPECT_EQ(d.boolForKey(QLatin1String(key)), before.value(QLatin1String(key)).toBool()) << key;
}

// Play and stop as the transport does, on the null device: `playing` follows.
TEST_F(ZVApplicationScriptingTest, PlayAndStop)
{
    using platform::audiohw::NullBackend;
    using platform::audiounit::ComponentRegistry;
    if (ComponentRegistry::shared().countComponents(VLLayerMixerEntry::componentDescription()) == 0)
        ComponentRegistry::shared().registerModule(ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry",
                                                   VLLayerMixerEntry::componentDescription(),
                                                   QStringLiteral("Velmora: Layer Mixer"));
    auto backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
    const auto device = backend->addDevice({QStringLiteral("Desk"), 0, 2, 48000.0, 256, 14, 4096});
    backend->setDefaultOutputDevice(device);
    platform::audiohw::AudioBackend::setSharedForTesting(backend);
    EntryFixtures::FakeView view(ws);
    ws->setView(&view);
    ASSERT_TRUE(ws->transport().playback().startStream());
    for (const char *key : ZVTransport::playbackModeKeys())
        VLDefaults::standardUserDefaults().setBool(false, QString::fromLatin1(key));
    const QString path = QDir(dir).filePath(QStringLiteral("long.wav"));
    EntryFixtures::writeSox(path, 2, 48000, 16, 2.0);
    auto a = addSoxFile(QStringLiteral("long.wav"));
    view.selectEntries({a});
    ASSERT_TRUE(EntryFixtures::waitForSelectedAudioFile(ws));
    ASSERT_TRUE(ws->transport().selectedAudioFile());
    // The device's clock runs as the test steps it; the stream's news then reach main.
    const auto step = [&] {
        backend->setCapture(device, 4 * 256);
        backend->pump(4);
        ws->transport().stream()->deliverEvents();
    };

    EXPECT_FALSE(run(QStringLiteral("play")).failed);
    step();
    EXPECT_EQ(run(QStringLiteral("get playing")).result, Descriptor::boolean(true));
    EXPECT_FALSE(run(QStringLiteral("stop")).failed);
    step();
    EXPECT_EQ(run(QStringLiteral("get playing")).result, Descriptor::boolean(false));

    ws->transport().playback().stopStream();
    ws->tree().selection().setEntries({});
    ws->transport().playback().layer()->setAudioFile(nullptr);
    ws->setView(nullptr);
    platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
}
