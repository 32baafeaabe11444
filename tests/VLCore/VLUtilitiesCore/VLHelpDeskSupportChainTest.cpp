// The support requests against the local stand-in service: what the server decodes, the
// chain's documents, and every way a step can fail.
#include "HelpDeskServer.h"
#include "VLHelpDeskNetwork.h"
#include "VLHelpDeskSupportChain.h"
#include "VLCrashReporter.h"

#include "VLApplication.h"
#include "VLDefaults.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "VLUtilitiesCore.h"
#include "ZarvoTest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QSysInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Stands in for the real progress sheet and turns the calls it gets into strings, prefixed
// "title:" or "message:", so a test can compare their order and the final words. Changes to the
// indeterminate and cancelable state leave no trace in the list.
class RecordingSheet : public VLHelpDeskProgressSheet {
public:
    void open() override { events.append(QStringLiteral("open")); isOpen = true; }
    void setTitle(const QString &title) override
    {
        // The event goes into the list before the hook runs, so whatever the hook sets off, such
        // as a cancel, is recorded after the title that caused it.
        events.append(QStringLiteral("title:") + title);
        if (onTitle)
            onTitle(title);
    }
    void setIndeterminate(bool) override {}
    void setCancelable(bool) override {}
    void closeWithMessage(const QString &message) override
    {
        events.append(QStringLiteral("message:") + message);
        isOpen = false;
    }
    void close() override
    {
        events.append(QStringLiteral("close"));
        isOpen = false;
    }
    // Gives a null string when nothing was recorded, because QList::last() must not be called on
    // an empty list. A chain that never touched the sheet then shows up as a failed comparison,
    // not a crash.
    QString last() const { return events.isEmpty() ? QString() : events.last(); }

    QStringList events;
    bool isOpen = false;
    // Runs synchronously inside setTitle(), which lets a test act at an exact step of the chain.
    // Left unset, it does nothing.
    std::function<void(const QString &)> onTitle;
};

// Reduces each posted form to its action, followed by a colon and the name if the form has that
// field. A crash log upload becomes "add_document:crash_log", while the first form of a request
// stays plain "new".
QStringList actions(const QList<QJsonObject> &forms)
{
    QStringList out;
    for (const QJsonObject &form : forms)
        out.append(form.value(QStringLiteral("action")).toString() +
                   (form.contains(QStringLiteral("name")) ? QStringLiteral(":") + form.value(QStringLiteral("name")).toString()
                                                          : QString()));
    return out;
}

// Gives each test its own chain, sheet and log paths, while the server comes from the suite. What
// the server has stored may predate the test, so the tests count forms and requests relative to a
// starting point.
class HelpDeskChainTest : public HelpDeskServerSuite {
protected:

    void SetUp() override
    {
        ZARVO_REQUIRE_ORACLE(HelpDeskServer::missingTools());
        // A fatal failure in SetUp() keeps the test body from running, so the tests use s_server
        // without checking it again.
        ASSERT_NE(s_server, nullptr);
        s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
        // Taken after the reset and before the chain exists, so newForms() returns just what this
        // test causes to be posted.
        m_formsBefore = s_server->forms().size();
        chain = std::make_unique<VLHelpDeskSupportChain>(&sheet);
        chain->setServiceURL(s_server->serviceURL());
        chain->setApplication(QStringLiteral("Zarvo"), QStringLiteral("3.1"));
        const QString logs = ZarvoTest::makeTempDir(QStringLiteral("logs"));
        // Only the paths are fixed here and neither file is created. A test that wants a log sent
        // has to write it first, and a test for a missing log simply leaves it out.
        crashLog = logs + QStringLiteral("/Zarvo.crash.log");
        debugLog = logs + QStringLiteral("/Zarvo.log");
        chain->setLogPaths(crashLog, debugLog);
        // The chain is a member of the fixture, so this connection ends with the chain and never
        // outlives the captured pointer.
        QObject::connect(chain.get(), &VLHelpDeskSupportChain::finished, [this] { ++finishedCount; });
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown() even when SetUp() failed or skipped the test, so the server
        // may be null here.
        if (s_server)
            s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
        // The timeout is set through a static function and would outlast the test that shortened
        // it, so it goes back to 30 seconds after every test.
        VLHelpDeskNetwork::setTransferTimeoutMsForTesting(30000);
    }

    // The forms this test posted.
    QList<QJsonObject> newForms() const { return s_server->forms().mid(m_formsBefore); }

    // A form that submit() accepts as it stands, since it has both a category and a body. Tests
    // change the one or two fields they are about and leave the boxes and attachments at their
    // defaults.
    VLHelpDeskSupportChain::Form form(const QString &email = QStringLiteral("sam@example.org")) const
    {
        VLHelpDeskSupportChain::Form f;
        f.firstName = QStringLiteral("Sam");
        f.lastName = QStringLiteral("Rivera");
        f.email = email;
        f.phone = QStringLiteral("555 0100");
        f.category = QStringLiteral("2");
        f.body = QStringLiteral("The meters stay dark.");
        return f;
    }
    // Waits for a finish that comes after this call: with a count of 2 on entry it returns true
    // once the count is 3. The chain must therefore finish from the event loop. A finish already
    // signalled inside submit() would be part of the starting count, and the wait would miss it.
    bool runToEnd()
    {
        const int before = finishedCount;
        return spinUntil([&] { return finishedCount > before; });
    }

    // Declared ahead of the chain on purpose: members are destroyed in reverse order, so the chain
    // goes first, while the sheet it points to still exists.
    RecordingSheet sheet;
    std::unique_ptr<VLHelpDeskSupportChain> chain;
    QString crashLog, debugLog;
    int finishedCount = 0;
    qsizetype m_formsBefore = 0;
};

// The category is checked before the body, which the row with both empty pins down: it must report
// NoCategory. A refused form must not even open the sheet.
TEST_F(HelpDeskChainTest, ValidationStopsBeforeAnythingIsSent)
{
    struct Row {
        const char *category, *body;
        VLHelpDeskSupportChain::Check expected;
    } rows[] = {
        {"", "help", VLHelpDeskSupportChain::Check::NoCategory},
        {"", "", VLHelpDeskSupportChain::Check::NoCategory},
        {"2", "", VLHelpDeskSupportChain::Check::NoMessage},
    };
    for (const Row &row : rows) {
        auto f = form();
        f.category = QString::fromLatin1(row.category);
        f.body = QString::fromLatin1(row.body);
        EXPECT_EQ(chain->submit(f), row.expected);
    }
    // Gives anything that a refused submit might have queued the chance to run, so that the two
    // checks below would notice it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.events.isEmpty());
    EXPECT_TRUE(newForms().isEmpty());
}

TEST_F(HelpDeskChainTest, TheServerDecodesTheFieldsAsSent)
{
    // The first row is an urgent request from version 3.1b2 and expects both optional fields as
    // "1". The second is a plain request from 3.1 and expects neither field to be sent.
    struct Row {
        const char *version;
        bool urgent;
        const char *fUrgent, *custom4; // "" = the field is absent
    } rows[] = {{"3.1b2", true, "1", "1"}, {"3.1", false, "", ""}};
    for (const Row &row : rows) {
        chain->setApplication(QStringLiteral("Zarvo"), QString::fromLatin1(row.version));
        auto f = form();
        f.urgent = row.urgent;
        // Letters outside ASCII, an ampersand, angle brackets, quotes and a line break would each
        // be damaged by a wrong encoding of the form. The server has to decode exactly this text.
        f.body = QStringLiteral("Ünïcode & <markup> \"quoted\"\nsecond line");
        // Both rows post to the same server within one test, so each takes its own starting count
        // instead of using newForms().
        const qsizetype before = s_server->forms().size();
        ASSERT_EQ(chain->submit(f), VLHelpDeskSupportChain::Check::Ok);
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(sheet.last(), QStringLiteral("message:Request sent successfully!"));
        const QList<QJsonObject> sent = s_server->forms().mid(before);
        ASSERT_EQ(sent.size(), 1);
        const QJsonObject got = sent.first();
        const QJsonObject expected{
            {QStringLiteral("action"), QStringLiteral("new")}, {QStringLiteral("sFirstName"), QStringLiteral("Sam")},
            {QStringLiteral("sLastName"), QStringLiteral("Rivera")}, {QStringLiteral("sEmail"), QStringLiteral("sam@example.org")},
            {QStringLiteral("sPhone"), QStringLiteral("555 0100")}, {QStringLiteral("xCategory"), QStringLiteral("2")},
            {QStringLiteral("Custom1"), QStringLiteral("Zarvo")}, {QStringLiteral("Custom3"), QString::fromLatin1(row.version)},
            {QStringLiteral("tBody"), f.body}};
        QJsonObject want = expected;
        // Tests the first character: for "" that is the terminating zero, so the field is not
        // inserted and has to be absent from the form.
        if (*row.fUrgent)
            want.insert(QStringLiteral("fUrgent"), QString::fromLatin1(row.fUrgent));
        if (*row.custom4)
            want.insert(QStringLiteral("Custom4"), QString::fromLatin1(row.custom4));
        // Comparing whole objects makes a surplus field fail as surely as a missing one. That is
        // how the second row proves that the optional fields are left out and not sent empty.
        EXPECT_EQ(got, want) << row.version;
    }
    // Submitting also stores the sender's address in the user defaults, a side effect that the
    // posted form cannot show.
    EXPECT_EQ(VLDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(VLHelpDeskKey::kEmail)),
              QStringLiteral("sam@example.org"));
}

TEST_F(HelpDeskChainTest, EveryDocumentArrivesAsTheZipOfItsSources)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("/usr/bin/python3"));
    ZarvoTest::writeFile(crashLog, "*** Zarvo crashed: SIGSEGV\n");
    ZarvoTest::writeFile(debugLog, "a debug line\n");
    const QString files = ZarvoTest::makeTempDir(QStringLiteral("attach"));
    const QString kick = files + QStringLiteral("/kick.wav");
    const QString notes = files + QStringLiteral("/notes.txt");
    // One byte over 3 MiB, 3145729 bytes, so the size is not a round multiple of a power-of-two
    // buffer and a lost tail would change the hash.
    QByteArray big(3 * 1024 * 1024 + 1, '\0');
    // Fills the buffer with a varying, repeatable pattern, so lost or swapped pieces show. For i =
    // 1, 7919 >> 3 is 989 and the cast keeps its low byte, 221. The products reach about 24.9
    // billion, which needs the 64-bit qsizetype; an int would overflow.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 3);
    ZarvoTest::writeFile(kick, big);
    ZarvoTest::writeFile(notes, "notes");

    auto f = form();
    f.systemProfile = f.crashLog = f.debugLog = true;
    f.attachedFiles = {kick, notes};
    int cleared = 0;
    QObject::connect(chain.get(), &VLHelpDeskSupportChain::extrasCleared, [&] { ++cleared; });
    // The program's device query names the outputs (the devices are above this library).
    VLHelpDeskSupportChain::setOutputDeviceQuery([] { return QStringList{QStringLiteral("Null Output")}; });
    ASSERT_EQ(chain->submit(f), VLHelpDeskSupportChain::Check::Ok);
    ASSERT_TRUE(runToEnd());
    // The query is set through a static function and so belongs to no single chain. It is cleared
    // here to keep the made-up device out of later tests.
    VLHelpDeskSupportChain::setOutputDeviceQuery({});
    EXPECT_EQ(sheet.last(), QStringLiteral("message:Request sent successfully!"));
    EXPECT_EQ(cleared, 1);
    // The chain forgets the request's ID once it ends, which is why the ID is read from the
    // server's own record below.
    EXPECT_TRUE(chain->requestID().isEmpty());

    const QList<QJsonObject> sent = newForms();
    // One form files the request, and four more carry the profile, the two logs and the archive of
    // attached files.
    ASSERT_EQ(sent.size(), 5);
    // The attachments travel as one document named after the request. The server picks that ID, so
    // the expected name can be built only after the run.
    const QString requestID = s_server->requests().last().toObject().value(QStringLiteral("xRequest")).toString();
    EXPECT_EQ(actions(sent), (QStringList{QStringLiteral("new"), QStringLiteral("add_document:system_profile"),
                                          QStringLiteral("add_document:crash_log"), QStringLiteral("add_document:debug_log"),
                                          QStringLiteral("add_document:") + requestID}));
    // Each document's zip, read by Python's zipfile: its members equal their sources.
    const QJsonArray documents = s_server->requests().last().toObject().value(QStringLiteral("documents")).toArray();
    // Fatal because the loop below indexes four documents and four expectations in step.
    ASSERT_EQ(documents.size(), 4);
    struct Expect {
        QString name;
        QMap<QString, QString> members; // member -> source ("" = only present)
    } expects[] = {
        {QStringLiteral("system_profile"), {{QStringLiteral("system_profile.spx"), QString()}}},
        {QStringLiteral("crash_log"), {{QStringLiteral("Zarvo.crash.log"), crashLog}}},
        {QStringLiteral("debug_log"), {{QStringLiteral("Zarvo.log"), debugLog}}},
        {requestID, {{QStringLiteral("kick.wav"), kick}, {QStringLiteral("notes.txt"), notes}}},
    };
    // Prints one line per member, its name and the SHA-256 of its unpacked content, in sorted
    // order. A file that is no valid zip raises an exception in Python and shows up as a non-zero
    // exit code.
    const QString script = QStringLiteral(
        "import sys, zipfile, hashlib\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for n in sorted(z.namelist()): print(n, hashlib.sha256(z.read(n)).hexdigest())\n");
    for (int i = 0; i < 4; ++i) {
        const QJsonObject doc = documents.at(i).toObject();
        EXPECT_EQ(doc.value(QStringLiteral("name")).toString(), expects[i].name);
        const auto out = ZarvoTest::python(script, {doc.value(QStringLiteral("path")).toString()});
        ASSERT_EQ(out.exitCode, 0) << out.err.toStdString();
        QStringList lines = QString::fromUtf8(out.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The loop below reads one line for each expected member, so a difference in number has to
        // stop the test before lines.at() goes out of range. It also catches surplus members in
        // the archive.
        ASSERT_EQ(lines.size(), expects[i].members.size()) << expects[i].name.toStdString();
        int line = 0;
        for (auto it = expects[i].members.cbegin(); it != expects[i].members.cend(); ++it, ++line) {
            // Name and hash are separated by a space, so the split relies on member names without
            // spaces, as all the expected ones are.
            const QStringList parts = lines.at(line).split(QLatin1Char(' '));
            EXPECT_EQ(parts.value(0), it.key());
            if (!it.value().isEmpty())
                EXPECT_EQ(parts.value(1),
                          QString::fromLatin1(QCryptographicHash::hash(ZarvoTest::readFile(it.value()),
                                                                       QCryptographicHash::Sha256).toHex()));
        }
    }
    // The profile names no host or user.
    const auto profile = ZarvoTest::python(
        QStringLiteral("import sys, zipfile\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('system_profile.spx'))\n"),
        {documents.at(0).toObject().value(QStringLiteral("path")).toString()});
    EXPECT_TRUE(profile.out.startsWith("<?xml"));
    // Its audio section lists the outputs.
    const QVariantList sections = VLValue::toList(VLPropertyList::fromData(profile.out));
    // Stays empty if no section has the audio data type, and the fatal size check then stops the
    // test before at(0) is used.
    QVariantList audio;
    for (const QVariant &section : sections)
        if (VLValue::stringForKey(section.toMap(), QStringLiteral("_dataType")) == QLatin1String("SPAudioDataType"))
            audio = VLValue::toList(section.toMap().value(QStringLiteral("_items")));
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(VLValue::stringForKey(audio.at(0).toMap(), QStringLiteral("_name")), QStringLiteral("Null Output"));
    EXPECT_FALSE(profile.out.contains(QSysInfo::machineHostName().toUtf8()));
    // Nothing is left in the temporary folder.
    EXPECT_TRUE(QDir(VLApplication::sharedApplication()->tempDirectory()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// Each row: the boxes, the failure set up, the sheet's last words, the actions sent.
TEST_F(HelpDeskChainTest, EachFailureEndsTheChainWithItsMessage)
{
    struct Row {
        const char *what;
        bool profile, crash, debug, attach;
        // When false, neither log exists while the row runs, whatever boxes are ticked.
        bool haveLogs;
        const char *failAction, *failMode;
        const char *message;
        // A name of "*" stands for the request's ID, which the server assigns anew and the table
        // cannot know.
        QStringList sent;
    };
    const QString missing = QStringLiteral("/nonexistent/file.wav");
    // Several rows ask for more than the failing step to show that nothing follows it. "no crash
    // log" also ticks the debug log and attaches a file, yet "new" is the only form expected. The
    // request itself stays filed when a later document fails.
    const Row rows[] = {
        {"new fails", false, false, false, false, true, "new", "status", "Submit failed!", {QStringLiteral("new")}},
        {"new answers HTML", false, false, false, false, true, "new", "html", "Submit failed!", {QStringLiteral("new")}},
        {"new answers an error", false, false, false, false, true, "new", "errors", "Submit failed!", {QStringLiteral("new")}},
        {"new redirects to http", false, false, false, false, true, "new", "redirect", "Submit failed!", {QStringLiteral("new")}},
        {"profile fails", true, false, false, false, true, "add_document", "status", "Send system profile failed!",
         {QStringLiteral("new"), QStringLiteral("add_document:system_profile")}},
        {"no crash log", false, true, true, true, false, "", "", "Could not find crash log!", {QStringLiteral("new")}},
        {"crash log fails", false, true, false, false, true, "add_document", "errors", "Send crash log failed!",
         {QStringLiteral("new"), QStringLiteral("add_document:crash_log")}},
        {"no debug log", false, false, true, true, false, "", "", "Could not find debug log!", {QStringLiteral("new")}},
        {"debug log fails", false, false, true, false, true, "add_document", "html", "Send debug log failed!",
         {QStringLiteral("new"), QStringLiteral("add_document:debug_log")}},
        {"attachments fail", false, false, false, true, true, "add_document", "status", "Send attached files failed!",
         {QStringLiteral("new"), QStringLiteral("add_document:*")}},
        {"attachments cannot be archived", false, false, false, true, true, "", "", "Send attachments failed!",
         {QStringLiteral("new")}},
    };
    const QString files = ZarvoTest::makeTempDir(QStringLiteral("attach"));
    ZarvoTest::writeFile(files + QStringLiteral("/a.wav"), "RIFF");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // An earlier row may have written the logs, so both are removed first; otherwise the rows
        // about missing logs would find them.
        QFile::remove(crashLog);
        QFile::remove(debugLog);
        if (row.haveLogs) {
            ZarvoTest::writeFile(crashLog, "crash");
            ZarvoTest::writeFile(debugLog, "debug");
        }
        // Each row starts from a reset server, because rows with an empty failAction need it to
        // answer normally.
        s_server->command({{QStringLiteral("cmd"), QStringLiteral("reset")}});
        if (*row.failAction)
            s_server->fail(QString::fromLatin1(row.failAction), QString::fromLatin1(row.failMode));
        auto f = form();
        f.systemProfile = row.profile;
        f.crashLog = row.crash;
        f.debugLog = row.debug;
        if (row.attach)
            f.attachedFiles = {files + QStringLiteral("/a.wav")};
        // The label doubles as a switch here and must match the table's text exactly. Without the
        // match the row would attach the readable a.wav and the chain would succeed.
        if (QByteArray(row.what) == "attachments cannot be archived")
            f.attachedFiles = {missing};
        const qsizetype before = s_server->forms().size();
        // All rows run through the same chain, so this also shows that a chain which ended in a
        // failure accepts the next request.
        ASSERT_EQ(chain->submit(f), VLHelpDeskSupportChain::Check::Ok);
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(sheet.last(), QStringLiteral("message:") + QString::fromLatin1(row.message));
        QStringList sent = actions(s_server->forms().mid(before));
        // Replaces the real ID to match the table: "add_document:17" is cut at the colon to
        // "add_document" and becomes "add_document:*".
        if (!sent.isEmpty() && row.sent.last().endsWith(QLatin1Char('*')))
            sent.last() = sent.last().section(QLatin1Char(':'), 0, 0) + QStringLiteral(":*");
        EXPECT_EQ(sent, row.sent);
        EXPECT_FALSE(chain->isBusy());
    }
}

// The returned Check speaks about the form alone, so submit() answers Ok even though nothing can
// be sent. An empty address and one with plain http are treated alike: the sheet stays untouched
// and no form arrives.
TEST_F(HelpDeskChainTest, WithoutAServiceNothingStarts)
{
    chain->setServiceURL(QUrl());
    EXPECT_EQ(chain->submit(form()), VLHelpDeskSupportChain::Check::Ok);
    chain->search(QStringLiteral("sam@example.org"));
    chain->update(QStringLiteral("1"), QStringLiteral("x"), false, false, {});
    chain->setServiceURL(QUrl(QStringLiteral("http://127.0.0.1/support/helpdesk/helpspot_api.php")));
    chain->submit(form());
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.events.isEmpty());
    EXPECT_TRUE(newForms().isEmpty());
}

// This chain never gets setLogPaths(), so the upload succeeds only if its default crash log path
// is the one the reporter writes to.
TEST_F(HelpDeskChainTest, TheCrashLogSentIsTheReportersOwn)
{
    VLHelpDeskSupportChain defaults(&sheet);
    defaults.setServiceURL(s_server->serviceURL());
    // The fixture's connection belongs to its own chain, so this one needs its own for runToEnd()
    // to see it finish.
    QObject::connect(&defaults, &VLHelpDeskSupportChain::finished, [this] { ++finishedCount; });
    QDir().mkpath(QFileInfo(VLCrashReporter::crashLogPath()).absolutePath());
    ZarvoTest::writeFile(VLCrashReporter::crashLogPath(), "*** Zarvo crashed: SIGBUS\n");
    auto f = form();
    f.crashLog = true;
    ASSERT_EQ(defaults.submit(f), VLHelpDeskSupportChain::Check::Ok);
    ASSERT_TRUE(runToEnd());
    // This path belongs to the crash reporter and not to the fixture's temporary folders, so the
    // file is removed by hand before it can affect another test.
    QFile::remove(VLCrashReporter::crashLogPath());
    EXPECT_EQ(sheet.last(), QStringLiteral("message:Request sent successfully!"));
    EXPECT_EQ(actions(newForms()), (QStringList{QStringLiteral("new"), QStringLiteral("add_document:crash_log")}));
}

TEST_F(HelpDeskChainTest, AStalledServerTimesOut)
{
    // Keeps the wait at 1.5 seconds instead of the usual 30. It is set before the submit so that
    // the request starts with it, and TearDown() puts the normal value back.
    VLHelpDeskNetwork::setTransferTimeoutMsForTesting(1500);
    s_server->fail(QStringLiteral("new"), QStringLiteral("stall"));
    ASSERT_EQ(chain->submit(form()), VLHelpDeskSupportChain::Check::Ok);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(sheet.last(), QStringLiteral("message:Submit failed!"));
}

// Here fail() arms an unusual reply and not an error: the answer comes without its length, and the
// chain must still read it and report success.
TEST_F(HelpDeskChainTest, AReplyWithoutLengthIsRead)
{
    s_server->fail(QStringLiteral("new"), QStringLiteral("nolength"));
    ASSERT_EQ(chain->submit(form()), VLHelpDeskSupportChain::Check::Ok);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(sheet.last(), QStringLiteral("message:Request sent successfully!"));
}

TEST_F(HelpDeskChainTest, CancellingTheProfileEndsTheChainAfterTheRequestWasFiled)
{
    // The cancel comes from inside the chain's own setTitle() call, so the chain has to cope with
    // being cancelled while it is still starting the step.
    sheet.onTitle = [this](const QString &title) {
        if (title == QStringLiteral("Creating system profile..."))
            chain->cancel();
    };
    auto f = form();
    f.systemProfile = true;
    const int requestsBefore = int(s_server->requests().size());
    ASSERT_EQ(chain->submit(f), VLHelpDeskSupportChain::Check::Ok);
    ASSERT_TRUE(runToEnd());
    // A cancelled chain closes the sheet without any message, unlike a failed one, which leaves
    // its reason as the last words.
    EXPECT_EQ(sheet.last(), QStringLiteral("close"));
    EXPECT_EQ(actions(newForms()), QStringList{QStringLiteral("new")});
    // Cancelling does not withdraw what was already sent: the request stays on the server, without
    // the profile.
    EXPECT_EQ(s_server->requests().size(), requestsBefore + 1);
    // The job's late result is dropped and its files removed.
    spinUntil([] { return QDir(VLApplication::sharedApplication()->tempDirectory())
                              .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }, 10000);
    EXPECT_TRUE(QDir(VLApplication::sharedApplication()->tempDirectory()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(HelpDeskChainTest, FindingAnsweringAndClosingRequests)
{
    // The time in milliseconds makes the address new for each run, so the search can find only the
    // two requests filed here.
    const QString email = QStringLiteral("find-%1@example.org").arg(QDateTime::currentMSecsSinceEpoch());
    ASSERT_EQ(chain->submit(form(email)), VLHelpDeskSupportChain::Check::Ok);
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(chain->submit(form(email)), VLHelpDeskSupportChain::Check::Ok);
    ASSERT_TRUE(runToEnd());
    const QJsonArray all = s_server->requests();
    // The server lists requests in the order they were filed, so the last two are the ones from
    // this test.
    const QString first = all.at(all.size() - 2).toObject().value(QStringLiteral("xRequest")).toString();
    const QString second = all.last().toObject().value(QStringLiteral("xRequest")).toString();
    // Closes one request and answers the other directly on the server, so the chain can learn of
    // both changes only through its search.
    s_server->command({{QStringLiteral("cmd"), QStringLiteral("close")}, {QStringLiteral("request"), first}});
    s_server->command({{QStringLiteral("cmd"), QStringLiteral("answer")}, {QStringLiteral("request"), second},
                       {QStringLiteral("note"), QStringLiteral("Try another output.")}});

    chain->search(email);
    EXPECT_TRUE(sheet.events.contains(QStringLiteral("title:Finding requests...")));
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(sheet.last(), QStringLiteral("close"));
    ASSERT_TRUE(chain->requests().has_value());
    // With false the list leaves out the closed request; with true it holds both, in the order
    // they were filed.
    EXPECT_EQ(chain->requests()->requestIDs(false), QStringList{second});
    EXPECT_EQ(chain->requests()->requestIDs(true), (QStringList{first, second}));
    const auto events = HSResults::historyEvents(*chain->requests()->requestForID(second));
    // The history starts with the original message at index 0, and the note added on the server
    // follows at index 1.
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.at(1).toMap().value(QStringLiteral("tNote")).toString(), QStringLiteral("Try another output."));
    EXPECT_EQ(events.at(1).toMap().value(QStringLiteral("xPerson")).toString(), QStringLiteral("7"));

    // Answering with the debug log (its box alone) and an attachment: the response and both
    // documents join the request.
    const QString files = ZarvoTest::makeTempDir(QStringLiteral("answer"));
    ZarvoTest::writeFile(files + QStringLiteral("/take2.wav"), "RIFF....WAVE");
    ZarvoTest::writeFile(debugLog, "opened the meters\n");
    // Marks where the answer's events begin. The two submits above already recorded the success
    // message, so searching the whole list would make the negative check below fail.
    const qsizetype eventsBefore = sheet.events.size();
    chain->update(second, QStringLiteral("It works now."), false, true, {files + QStringLiteral("/take2.wav")});
    EXPECT_TRUE(sheet.events.contains(QStringLiteral("title:Responding to request...")));
    ASSERT_TRUE(runToEnd());
    // A list is loaded: it is fetched again instead of the success message.
    const QStringList answering = sheet.events.mid(eventsBefore);
    EXPECT_TRUE(answering.contains(QStringLiteral("title:Updating requests...")));
    EXPECT_FALSE(answering.contains(QStringLiteral("message:Request sent successfully!")));
    EXPECT_EQ(sheet.last(), QStringLiteral("close"));
    const QJsonObject answered = s_server->requests().last().toObject();
    const QJsonArray history = answered.value(QStringLiteral("history")).toArray();
    // The original message, the note from the server and this answer, which is therefore at index
    // 2.
    ASSERT_EQ(history.size(), 3);
    EXPECT_EQ(history.at(2).toObject().value(QStringLiteral("tNote")).toString(), QStringLiteral("It works now."));
    const QJsonArray docs = answered.value(QStringLiteral("documents")).toArray();
    QStringList names;
    for (const QJsonValue &doc : docs) {
        names.append(doc.toObject().value(QStringLiteral("name")).toString());
        // The documents must hang on the history entry of the answer they came with, not on the
        // request's first message.
        EXPECT_EQ(doc.toObject().value(QStringLiteral("xRequestHistory")),
                  history.at(2).toObject().value(QStringLiteral("xRequestHistory")));
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("debug_log"), second}));
    ASSERT_TRUE(chain->requests().has_value());
    // The chain's own list now has the third event as well, which proves that it was fetched again
    // and not just shown as updated.
    EXPECT_EQ(HSResults::historyEvents(*chain->requests()->requestForID(second)).size(), 3);

    // An answer to a request that does not exist.
    chain->update(QStringLiteral("999999"), QStringLiteral("?"), false, false, {});
    // The loaded list from before changes nothing here: a refused answer ends with its message
    // instead of a fetch.
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(sheet.last(), QStringLiteral("message:Sending response failed!"));
}

// An HTML reply closes the sheet without a message, unlike the other two failures. In all three
// cases requests() stays without a value, so a caller can tell a failed search from one that found
// an empty list.
TEST_F(HelpDeskChainTest, AFailedSearchDoesNotReadAsNoRequests)
{
    struct Row {
        const char *mode, *last;
    } rows[] = {{"status", "message:Finding requests failed!"},
                {"redirect", "message:Finding requests failed!"},
                {"html", "close"}};
    for (const Row &row : rows) {
        s_server->fail(QStringLiteral("list"), QString::fromLatin1(row.mode));
        chain->search(QStringLiteral("sam@example.org"));
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(sheet.last(), QString::fromLatin1(row.last)) << row.mode;
        EXPECT_FALSE(chain->requests().has_value());
    }
}

TEST_F(HelpDeskChainTest, CategoriesComeInReplyOrder)
{
    // Categories arrive through their own signal, so the test waits for this value to be filled
    // instead of using runToEnd().
    std::optional<HSResults> got;
    QObject::connect(chain.get(), &VLHelpDeskSupportChain::categoriesLoaded, [&](const HSResults &r) { got = r; });
    chain->fetchCategories();
    ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
    const QVariantList categories = got->entries(QStringLiteral("category"));
    ASSERT_EQ(categories.size(), 4);
    // Checking the second entry by position is what pins the order; the count alone would accept
    // any arrangement.
    EXPECT_EQ(categories.at(1).toMap().value(QStringLiteral("sCategory")).toString(), QStringLiteral("Sound problems"));
}

// Needs no server, since the check is a static function of the paths. The archive names its
// members by file name alone, so two files called kick.wav from different folders would collide in
// it.
TEST(HelpDeskAttachmentsTest, AFolderOrARepeatedNameIsRefused)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("drops"));
    for (const char *name : {"a/kick.wav", "b/kick.wav", "b/snare.wav"}) {
        QDir().mkpath(QFileInfo(dir + QLatin1Char('/') + QLatin1String(name)).absolutePath());
        ZarvoTest::writeFile(dir + QLatin1Char('/') + QLatin1String(name), "x");
    }
    const QString a = dir + QStringLiteral("/a/kick.wav"), b = dir + QStringLiteral("/b/kick.wav"),
                  s = dir + QStringLiteral("/b/snare.wav");
    // A drop is taken whole or not at all. Dropping a and b together yields nothing, not just the
    // first, because both are kick.wav. With a already attached, b is refused while snare.wav from
    // the same folder is accepted. The last row drops the folder itself.
    struct Row {
        QStringList attached, dropped, accepted;
    } rows[] = {
        {{}, {a, s}, {a, s}},
        {{a}, {s}, {s}},
        {{a}, {b}, {}},
        {{}, {a, b}, {}},
        {{}, {dir + QStringLiteral("/b")}, {}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(VLHelpDeskSupportChain::acceptableAttachments(row.attached, row.dropped), row.accepted);
}

} // namespace
