// The application's script commands, headless: scripts compiled against the shipped
// definition, checked by the dispatcher as the endpoint would, run on the real work thread
// over files sox made, and their answers and files compared with sox's own processing.
#include "RunFixtures.h"

#include "ZVAction.h"
#include "ZVApplication.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVSmartGroupEntry.h"
#include "ZVGroupEntry.h"
#include "ZVScriptCommand.h"
#include "ZVUnitActions.h"
#include "ZVWorkspace.h"
#include "ZarvoTest.h"

#include "VLDefaults.h"
#include "VLValue.h"
#include "VLAudioFileLayer.h"
#include "VLLayer.h"
#include "ZVWorkspacePlayback.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"
#include "audiounit/ComponentRegistry.h"
#include "secrets/CredentialStore.h"
#include "script/Compiler.h"
#include "script/Dispatcher.h"
#include "script/ScriptError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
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
        for (const QString &code : ZVApplication::scriptCommandCodes())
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

// The shipped definition, the table of actions and the actions agree: every command reaches
// one handler or one action, every action is registered, and every argument of a command is
// an instruction key of its action (or of the destination).
TEST_F(ZVApplicationScriptingTest, DefinitionTableAndActionsAgree)
{
    QStringList defined;
    for (const Command &c : dispatcher->terminology().commands())
        defined.append(c.code);
    QStringList handled = ZVApplication::scriptCommandCodes();
    defined.sort();
    handled.sort();
    EXPECT_EQ(defined, handled);
    EXPECT_EQ(handled.removeDuplicates(), 0);

    const QSet<QString> destination{QStringLiteral("toNewFile"), QStringLiteral("directory"),
                                    QStringLiteral("addToList")};
    for (const auto &row : ZVApplication::scriptActions()) {
        SCOPED_TRACE(row.code);
        QStringList classes{QLatin1String(row.actionClass)};
        if (row.otherClass)
            classes.append(QLatin1String(row.otherClass));
        QSet<QString> keys;
        for (const QString &name : classes) {
            const auto action = ZVAction::createWithClassName(name);
            ASSERT_TRUE(action) << name.toStdString();
            for (const QString &key : action->allInstructionKeys())
                keys.insert(key);
        }
        if (row.key) {
            EXPECT_TRUE(row.otherKey && row.otherClass && row.neither);
            EXPECT_TRUE(keys.contains(QLatin1String(row.key))) << row.key;
            EXPECT_TRUE(row.otherKey && keys.contains(QLatin1String(row.otherKey)));
        }
        const Command *command = nullptr;
        for (const Command &c : dispatcher->terminology().commands())
            if (c.code == QLatin1String(row.code))
                command = &c;
        ASSERT_TRUE(command);
        for (const Argument &argument : command->arguments)
            if (!destination.contains(argument.key))
                EXPECT_TRUE(keys.contains(argument.key)) << argument.key.toStdString();
    }
}

// What a command names that is not there is an error with its number and the name, never
// an empty success; nothing runs and no file changes.
TEST_F(ZVApplicationScriptingTest, MissingThingsAreErrorsNamingThem)
{
    auto loops = namedGroup(QStringLiteral("loops"));
    ws->tree().rootGroup()->addEntry(loops);
    auto a = addSoxFile(QStringLiteral("a.wav"));
    const QByteArray before = sha256(a->path());
    const QString notes = QDir(dir).filePath(QStringLiteral("notes.txt"));
    ZarvoTest::writeFile(notes, "not a sound");
    const QString nothere = QDir(dir).filePath(QStringLiteral("nothere.wav"));
    const QString nofolder = QDir(dir).filePath(QStringLiteral("nofolder"));
    Event relative = eventOf(QStringLiteral("reverse entry \"a.wav\" to folder POSIX file \"/\""));
    relative.args.insert(QStringLiteral("directory"), Descriptor::file(QStringLiteral("out")));

    const struct {
        const char *name;
        Event event;
        ScriptErrorCode code;
        QString message;
    } rows[] = {
        {"an entry not in its group",
         eventOf(QStringLiteral("normalize entry \"nope.wav\" of entry \"loops\" level -1")),
         ScriptErrorCode::NoSuchEntry, QStringLiteral("Zarvo cannot find entry \"nope.wav\" of entry \"loops\".")},
        {"a group that is not there", eventOf(QStringLiteral("reverse entry \"a.wav\" of entry \"kit\"")),
         ScriptErrorCode::NoSuchEntry, QStringLiteral("Zarvo cannot find entry \"kit\".")},
        {"an index past the end", eventOf(QStringLiteral("reverse entry 3")), ScriptErrorCode::NoSuchEntry,
         QStringLiteral("Zarvo cannot find entry 3.")},
        {"get of a name found nowhere", eventOf(QStringLiteral("get name of {entry \"none\", entry \"a.wav\"}")),
         ScriptErrorCode::NoSuchEntry, QStringLiteral("Zarvo cannot find entry \"none\".")},
        {"add a file that does not exist", eventOf(QStringLiteral("add to list POSIX file \"%1\"").arg(nothere)),
         ScriptErrorCode::NoSuchFile, QStringLiteral("The file \u201C%1\u201D does not exist.").arg(nothere)},
        {"add a file no format reads", eventOf(QStringLiteral("add to list POSIX file \"%1\"").arg(notes)),
         ScriptErrorCode::NoEntryMade,
         QStringLiteral("The file \u201C%1\u201D cannot be added to the list: Zarvo does not read its format.").arg(notes)},
        {"a folder that does not exist",
         eventOf(QStringLiteral("reverse entry \"a.wav\" to folder POSIX file \"%1\"").arg(nofolder)),
         ScriptErrorCode::NoSuchFile, QStringLiteral("The file \u201C%1\u201D does not exist.").arg(nofolder)},
        {"a relative folder", relative, ScriptErrorCode::RelativePath,
         QStringLiteral("The path \u201Cout\u201D is not a full path.")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const Reply reply = answerOf(send(row.event));
        EXPECT_TRUE(reply.failed);
        EXPECT_EQ(reply.errorNumber, scriptErrorNumber(row.code));
        EXPECT_EQ(reply.message, row.message);
        EXPECT_FALSE(app->scriptCommand());
    }
    EXPECT_TRUE(actionsRun.isEmpty()) << actionsRun.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(sha256(a->path()), before);
    EXPECT_FALSE(QFileInfo::exists(nofolder));
    EXPECT_EQ(ws->tree().rootGroup()->entryCount(), 2u);
}

// `add to list` answers every entry that holds the path, and puts the file where the window
// would; where the window would refuse (inside a folder, a folder or smart group selected),
// into the root right after that container's top-level entry.
TEST_F(ZVApplicationScriptingTest, AddToListPlacesTheFileAndAnswersItsEntries)
{
    const QString folderPath = QDir(dir).filePath(QStringLiteral("Loops"));
    QDir().mkpath(folderPath);
    EntryFixtures::writeSox(QDir(folderPath).filePath(QStringLiteral("l1.wav")), 1, 22050, 16, 0.05);
    auto a = addSoxFile(QStringLiteral("a.wav"));
    auto kit = namedGroup(QStringLiteral("Kit"));
    ws->tree().rootGroup()->addEntry(kit);
    auto kick = addSoxFile(QStringLiteral("kick.wav"), kit);
    auto loops = ZVFolderEntry::createWithPath(folderPath);
    ws->tree().rootGroup()->addEntry(loops);
    ASSERT_EQ(loops->entryCount(), 1u);
    auto smart = ZVSmartGroupEntry::create();
    smart->setName(QStringLiteral("Smart"));
    ws->tree().rootGroup()->addEntry(smart);
    auto last = addSoxFile(QStringLiteral("z.wav"));

    const struct {
        const char *name;
        ZVEntryArray selected;
        std::shared_ptr<ZVEntry> parent; // where the new entry lands
        std::shared_ptr<ZVEntry> after;  // the entry just before it (null: first)
        QString answer;
    } rows[] = {
        {"nothing selected: the root's end", {}, ws->tree().rootGroup(), nullptr, QStringLiteral("entry \"%1\"")},
        {"a group: its top", {kit}, kit, nullptr, QStringLiteral("entry \"%1\" of entry \"Kit\"")},
        {"a file in a group: after it", {kick}, kit, kick, QStringLiteral("entry \"%1\" of entry \"Kit\"")},
        {"a file inside a folder entry: the root after the folder", {loops->entryAtIndex(0)}, ws->tree().rootGroup(),
         loops, QStringLiteral("entry \"%1\"")},
        {"a folder entry: the root after it", {loops}, ws->tree().rootGroup(), loops, QStringLiteral("entry \"%1\"")},
        {"a smart group: the root after it", {smart}, ws->tree().rootGroup(), smart, QStringLiteral("entry \"%1\"")},
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QStringLiteral("new%1.wav").arg(++n);
        const QString path = QDir(ZarvoTest::makeTempDir(QStringLiteral("elsewhere%1").arg(n))).filePath(name);
        EntryFixtures::writeSox(path, 1, 22050, 16, 0.02);
        ws->tree().selection().setEntries(row.selected);
        const Reply reply = run(QStringLiteral("add to list POSIX file \"%1\"").arg(path));
        ASSERT_FALSE(reply.failed) << reply.message.toStdString();
        EXPECT_EQ(names(reply), QStringList{row.answer.arg(name)});
        ZVEntryArray holding;
        ws->tree().rootGroup()->addEntriesWithPath(path, holding);
        ASSERT_EQ(holding.size(), 1u);
        EXPECT_EQ(holding[0]->parent(), row.parent.get());
        const size_t index = row.parent->indexOfEntry(holding[0].get());
        if (row.after)
            EXPECT_EQ(index, row.parent->indexOfEntry(row.after.get()) + 1);
        else if (row.parent == ws->tree().rootGroup())
            EXPECT_EQ(index, row.parent->entryCount() - 1);
        else
            EXPECT_EQ(index, 0u);
    }
    // A file the list already shows inside the folder: that entry and the new one.
    ws->tree().selection().setEntries({});
    const Reply again = run(QStringLiteral("add to list POSIX file \"%1\"").arg(loops->entryAtIndex(0)->path()));
    ASSERT_FALSE(again.failed) << again.message.toStdString();
    EXPECT_EQ(names(again), (QStringList{QStringLiteral("entry \"l1.wav\" of entry \"Loops\""),
                                         QStringLiteral("entry \"l1.wav\"")}));
    EXPECT_EQ(a->parent(), ws->tree().rootGroup().get());
    EXPECT_EQ(last->parent(), ws->tree().rootGroup().get());
}

// A run asked to add its new files to the list adds them to the root after the folder
// that cannot take them; one told not to answers the files it made.
TEST_F(ZVApplicationScriptingTest, RunsAnswerTheFilesTheyMade)
{
    const QString folderPath = QDir(dir).filePath(QStringLiteral("Loops"));
    QDir().mkpath(folderPath);
    EntryFixtures::writeSox(QDir(folderPath).filePath(QStringLiteral("l1.wav")), 1, 22050, 16, 0.05);
    auto loops = ZVFolderEntry::createWithPath(folderPath);
    ws->tree().rootGroup()->addEntry(loops);
    addSoxFile(QStringLiteral("z.wav"));
    const QString out = ZarvoTest::makeTempDir(QStringLiteral("out"));
    const QString other = ZarvoTest::makeTempDir(QStringLiteral("other"));

    const Reply added = run(QStringLiteral("reverse entry \"l1.wav\" of entry \"Loops\" to folder POSIX file \"%1\"").arg(out));
    ASSERT_FALSE(added.failed) << added.message.toStdString();
    EXPECT_EQ(names(added), QStringList{QStringLiteral("entry \"l1.wav\"")});
    ZVEntryArray holding;
    ws->tree().rootGroup()->addEntriesWithPath(QDir(out).filePath(QStringLiteral("l1.wav")), holding);
    ASSERT_EQ(holding.size(), 1u);
    EXPECT_EQ(ws->tree().rootGroup()->indexOfEntry(holding[0].get()), ws->tree().rootGroup()->indexOfEntry(loops.get()) + 1);

    const Reply files = run(QStringLiteral("reverse entry \"l1.wav\" of entry \"Loops\" to folder POSIX file \"%1\" "
                                           "without add to list").arg(other));
    ASSERT_FALSE(files.failed) << files.message.toStdString();
    EXPECT_EQ(files.result, Descriptor::list({Descriptor::file(QDir(other).filePath(QStringLiteral("l1.wav")))}));
}

// A command's settings come from its action's table, with no editor made: a password given
// to `send ftp` lives only in its run and never reaches the secret store.
TEST_F(ZVApplicationScriptingTest, ScriptPasswordIsNeverStored)
{
    auto store = std::make_shared<platform::secrets::MemoryStore>();
    platform::secrets::installStore(store);
    addSoxFile(QStringLiteral("a.wav"));
    // Nothing listens on port 9 of this machine: the upload fails, which is not the point.
    const Reply reply = run(QStringLiteral("send ftp entry \"a.wav\" server \"127.0.0.1:9\" username \"sam\" "
                                           "password \"Script-Pa55\" path \"/\""));
    platform::secrets::installStore(nullptr);
    EXPECT_TRUE(reply.failed);
    EXPECT_FALSE(reply.message.contains(QStringLiteral("Script-Pa55")));
    EXPECT_EQ(store->writes(), 0);
    EXPECT_EQ(store->count(), 0);
}

// Settings read through the table as an editor reads a workflow document's: a stored
// percentage speed, an older key, an out-of-range value clamped.
TEST_F(ZVApplicationScriptingTest, ArgumentsReadThroughTheTable)
{
    const auto speed = ZVAction::createWithClassName(QStringLiteral("ZVActionChangeSpeed"));
    ASSERT_TRUE(speed);
    EXPECT_NEAR(VLValue::toDouble(speed->instructionsFromArguments({{QStringLiteral("factor"), 150.0}})
                                      .value(QStringLiteral("factor"))),
                1.5, 1e-6);
    const auto range = ZVAction::createWithClassName(QStringLiteral("ZVActionConvertRange"));
    ASSERT_TRUE(range);
    const QVariantMap depth = range->instructionsFromArguments({{QStringLiteral("range"), 16}});
    EXPECT_EQ(VLValue::toInt64(depth.value(QStringLiteral("depth"))), 16);
    // Keys outside the table pass as they are (the destination's).
    EXPECT_EQ(range->instructionsFromArguments({{QStringLiteral("toNewFile"), true}}).value(QStringLiteral("toNewFile")),
              QVariant(true));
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
         QStringLiteral("Required instructions are missing.")},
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
    // An element of a list: looked up in each.
    EXPECT_EQ(run(QStringLiteral("get name of entry \"b.wav\" of (entry \"a.wav\", entry \"Kit\")")).result,
              Descriptor::list({Descriptor::text(QStringLiteral("b.wav"))}));
    // A name found in none is an error naming it.
    EXPECT_EQ(run(QStringLiteral("get name of {entry \"none\", entry \"other.wav\"}")).errorNumber,
              scriptErrorNumber(ScriptErrorCode::NoSuchEntry));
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

namespace {

// The playback of the workspace on a null device of one of the two clocks, with the mixer
// module and a window's unit previews, playing `path` once it is selected.
struct NullPlayback {
    NullPlayback(ZVWorkspace *ws, platform::audiohw::NullBackend::Clock clock)
        : ws(ws), backend(std::make_shared<platform::audiohw::NullBackend>(clock)), view(ws)
    {
        using platform::audiounit::ComponentRegistry;
        if (ComponentRegistry::shared().countComponents(VLLayerMixerEntry::componentDescription()) == 0)
            ComponentRegistry::shared().registerModule(ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry",
                                                       VLLayerMixerEntry::componentDescription(),
                                                       QStringLiteral("Velmora: Layer Mixer"));
        device = backend->addDevice({QStringLiteral("Desk"), 0, 2, 48000.0, 256, 14, 4096});
        backend->setDefaultOutputDevice(device);
        platform::audiohw::AudioBackend::setSharedForTesting(backend);
        ws->setView(&view);
        started = ws->transport().playback().startStream();
        // As the window does: an action's editor may preview in this chain.
        ZVUnitActions::setPlayback(&ws->transport().playback());
        for (const char *key : ZVTransport::playbackModeKeys())
            VLDefaults::standardUserDefaults().setBool(false, QString::fromLatin1(key));
    }
    ~NullPlayback()
    {
        ZVUnitActions::setPlayback(nullptr);
        ws->transport().playback().stopStream();
        ws->tree().selection().setEntries({});
        ws->transport().playback().layer()->setAudioFile(nullptr);
        ws->setView(nullptr);
        platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
    }
    bool select(const std::shared_ptr<ZVEntry> &entry)
    {
        view.selectEntries({entry});
        return EntryFixtures::waitForSelectedAudioFile(ws) && ws->transport().selectedAudioFile();
    }

    ZVWorkspace *ws;
    std::shared_ptr<platform::audiohw::NullBackend> backend;
    platform::audiohw::DeviceID device{};
    EntryFixtures::FakeView view;
    bool started = false;
};

} // namespace

// Play and stop as the transport does, on the null device: `playing` follows.
TEST_F(ZVApplicationScriptingTest, PlayAndStop)
{
    NullPlayback playback(ws, platform::audiohw::NullBackend::Clock::Manual);
    ASSERT_TRUE(playback.started);
    EntryFixtures::writeSox(QDir(dir).filePath(QStringLiteral("long.wav")), 2, 48000, 16, 2.0);
    ASSERT_TRUE(playback.select(addSoxFile(QStringLiteral("long.wav"))));
    // The device's clock runs as the test steps it; the stream's news then reach main.
    const auto step = [&] {
        playback.backend->setCapture(playback.device, 4 * 256);
        playback.backend->pump(4);
        ws->transport().stream()->deliverEvents();
    };

    EXPECT_FALSE(run(QStringLiteral("play")).failed);
    step();
    EXPECT_EQ(run(QStringLiteral("get playing")).result, Descriptor::boolean(true));
    EXPECT_FALSE(run(QStringLiteral("stop")).failed);
    step();
    EXPECT_EQ(run(QStringLiteral("get playing")).result, Descriptor::boolean(false));
}

// `compress` and `expand` while a file plays: the commands read their settings with no
// editor, so no previewing dynamics node enters the playing chain. What the device played
// is the source throughout at one gain: no gap, nothing compressed.
TEST_F(ZVApplicationScriptingTest, DynamicsCommandsLeavePlaybackAlone)
{
    NullPlayback playback(ws, platform::audiohw::NullBackend::Clock::Realtime);
    ASSERT_TRUE(playback.started);
    const QString path = QDir(dir).filePath(QStringLiteral("tone.wav"));
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                                     QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                                     QStringLiteral("16"), path, QStringLiteral("synth"), QStringLiteral("3"),
                                                     QStringLiteral("sine"), QStringLiteral("220"), QStringLiteral("gain"),
                                                     QStringLiteral("-3")})
                  .exitCode,
              0);
    const auto source = ZarvoTest::soxDecoded(path, 2);
    ASSERT_TRUE(playback.select(addSoxFile(QStringLiteral("tone.wav"))));
    addSoxFile(QStringLiteral("other.wav"));
    playback.backend->setCapture(playback.device, 48000 * 3);
    ASSERT_FALSE(run(QStringLiteral("play")).failed);
    for (int i = 0; i < 4; ++i) {
        const Reply compress = run(QStringLiteral("compress entry \"other.wav\" attack 0.001 release 0.01 "
                                                  "threshold -40 amount 20 gain 0"));
        EXPECT_FALSE(compress.failed) << compress.message.toStdString();
        const Reply expand = run(QStringLiteral("expand entry \"other.wav\" threshold -1 ratio 10"));
        EXPECT_FALSE(expand.failed) << expand.message.toStdString();
        EXPECT_EQ(ws->transport().playback().layer()->audioUnitCount(), 0);
    }
    // A second more of playing, then what was captured against the source.
    pumpUntil([&] { return playback.backend->captured(playback.device)[0].size() >= 48000 * 2; });
    ASSERT_FALSE(run(QStringLiteral("stop")).failed);
    const auto captured = playback.backend->captured(playback.device);
    const std::vector<float> &out = captured[0];
    const std::vector<float> &in = source[0];
    size_t start = 0;
    while (start < out.size() && std::fabs(out[start]) < 1e-4f)
        ++start;
    ASSERT_LT(start + 48000, out.size()) << "nothing was played";
    // The source frame the output begins with: the best match of the first cycle.
    size_t lag = 0;
    double best = 1e30;
    for (size_t k = 0; k + 512 < in.size() && k < 4800; ++k) {
        double error = 0;
        for (size_t i = 0; i < 512; ++i)
            error += std::fabs(double(out[start + i]) - double(in[k + i]));
        if (error < best) {
            best = error;
            lag = k;
        }
    }
    // One gain over the whole played part (the mixer's law), and every frame on it.
    double inEnergy = 0, outEnergy = 0;
    for (size_t i = 0; i < 4800; ++i) {
        inEnergy += double(in[lag + i]) * in[lag + i];
        outEnergy += double(out[start + i]) * out[start + i];
    }
    const double gain = std::sqrt(outEnergy / inEnergy);
    EXPECT_GT(gain, 0.1);
    size_t wrong = 0;
    size_t firstWrong = 0;
    const size_t frames = std::min(out.size() - start, in.size() - lag) - 1;
    for (size_t i = 0; i < frames; ++i) {
        if (std::fabs(double(out[start + i]) - gain * in[lag + i]) > 2e-3) {
            if (wrong++ == 0)
                firstWrong = i;
        }
    }
    EXPECT_EQ(wrong, 0u) << "from frame " << firstWrong << " of " << frames;
}
