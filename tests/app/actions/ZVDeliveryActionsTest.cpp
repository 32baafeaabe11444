// The delivery actions run by their instruction dictionaries: archives read back by unzip
// and Python's zipfile, uploads to pyftpdlib and rclone's WebDAV server (what lands on their
// disk and what their logs say), passwords through an in-memory credential store.
#include "OwnLoopFixtures.h"
#include "TransferTestSupport.h"
#include "VLDefaults.h"
#include "VLZip.h"
#include "ZVDeliveryActions.h"
#include "ZVFileEntry.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowDocument.h"
#include "ZVWorkflowsLibrary.h"
#include "ZVWorkspace.h"
#include "ZarvoTest.h"
#include "ZipOracle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace secrets = platform::secrets;

namespace {

// The account that the servers, the store and the instructions share. TearDown searches the logged
// messages for this exact password, so a test that needs a refused one writes its own literal,
// which that search does not cover.
const QString kUser = QStringLiteral("sam");
const QString kPassword = QStringLiteral("s3cret-Pa55");

// Every message the process logs during a test: none may hold the password.
std::mutex g_messagesLock;
// Guarded by g_messagesLock, because a message handler runs on whichever thread logs and some
// tests run actions beside a second thread.
QStringList g_messages;
// What was installed before SetUp: recordMessage passes each message on to it, and TearDown puts
// it back.
QtMessageHandler g_previousHandler = nullptr;

// The inner block ends the lock before the message is passed on, so the earlier handler runs
// without the mutex held.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        std::lock_guard lock(g_messagesLock);
        g_messages.append(text);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// Hex text, the form in which ZarvoTest::zipMembers gives a member's contents, so the expected and
// the real maps compare directly and a mismatch prints short strings instead of whole files.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Leaves the password out on purpose: a test either puts it in the store under the same server and
// user or inserts a "password" key itself. An empty user means an anonymous login.
QVariantMap ftpInstructions(const QString &server, const QString &user, const QString &path)
{
    return {{QStringLiteral("class"), QString::fromLatin1(ZVActionSendFTP::kClassName)},
            {QStringLiteral("server"), server},
            {QStringLiteral("username"), user},
            {QStringLiteral("path"), path}};
}

// Gives each test its own credential store, served folder and command log. The message handler,
// the installed store, the zip program and the certificate variable belong to the whole process,
// so whatever a test changes there has to be undone in TearDown.
class DeliveryTest : public OwnLoopFixtures::OwnLoopTest {
protected:
    void SetUp() override
    {
        OwnLoopTest::SetUp();
        {
            std::lock_guard lock(g_messagesLock);
            g_messages.clear();
        }
        // Installed after the list was emptied, so the list holds messages of this test alone.
        g_previousHandler = qInstallMessageHandler(recordMessage);
        store = std::make_shared<secrets::MemoryStore>();
        // The same object stays in the member, so a test can fill it beforehand and count
        // afterwards what the action wrote.
        secrets::installStore(store);
        served = ZarvoTest::makeTempDir(QStringLiteral("served"));
        // Kept in a folder apart from the served one, so the log never shows up among the
        // delivered files.
        log = QDir(ZarvoTest::makeTempDir(QStringLiteral("log"))).filePath(QStringLiteral("commands.log"));
    }
    void TearDown() override
    {
        server.stop();
        secrets::installStore(nullptr);
        ZVActionCreateArchive::setZipProgramForTesting({});
        // Put back before the list is searched, so the search's own output is no longer recorded.
        // The lock is still taken, since another thread may be inside recordMessage at this
        // moment.
        qInstallMessageHandler(g_previousHandler);
        qunsetenv("ZARVO_TEST_CA_FILE");
        {
            std::lock_guard lock(g_messagesLock);
            // An EXPECT and not an ASSERT: a fatal failure would return from here and skip the
            // base class's TearDown.
            for (const QString &m : g_messages)
                EXPECT_FALSE(m.contains(kPassword)) << m.toStdString();
        }
        OwnLoopTest::TearDown();
    }

    void requireServers()
    {
        ZARVO_REQUIRE_TOOL(QStringLiteral("openssl"), QStringLiteral("/usr/bin/python3"));
        ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("pyftpdlib"), QStringLiteral("OpenSSL"));
        ASSERT_TRUE(TransferTest::testCertificates().error.isEmpty()) << TransferTest::testCertificates().error.toStdString();
        // Names the CA file of the test certificates for the rest of the test; TearDown unsets it,
        // so a later test does not inherit it.
        qputenv("ZARVO_TEST_CA_FILE", TransferTest::testCertificates().caFile.toLocal8Bit());
    }
    // pyftpdlib on served/: TLS required with the user and password, or plain and anonymous.
    void startFtp(bool tls, const QStringList &extra = {})
    {
        // The named account exists on the plain server too, where anonymous is added in front of
        // it. A refusal with a user on the plain server therefore comes from the action and not
        // from an unknown account.
        QStringList accounts{QStringLiteral("--user"), kUser, kPassword};
        if (!tls)
            accounts.prepend(QStringLiteral("--anonymous"));
        QString error;
        ASSERT_TRUE(server.start(TransferTest::serverScript("ftp_server.py"),
                                 TransferTest::ftpServerArguments(served, log, tls, accounts) + extra, &error))
            << error.toStdString();
    }
    // Needs a started server, because the port is the server's own. The same text serves as the
    // "server" instruction and as part of the store's key; if the two differed, the stored
    // password would not be found.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(server.port()); }
    // Keeps the first word of each log line in the order received: "USER sam" becomes "USER".
    // Tests compare positions in this list to show which command came first.
    QStringList commands() const
    {
        QStringList verbs;
        for (const QString &line : QString::fromUtf8(ZarvoTest::readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            verbs.append(line.section(QLatin1Char(' '), 0, 0));
        return verbs;
    }
    // Writes into the sender's folder, not the served one. The bytes need not be audio: uploads
    // are tested with plain text under a .wav name.
    std::shared_ptr<ZVFileEntry> addBytes(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(dir).filePath(name);
        ZarvoTest::writeFile(path, bytes);
        return addEntry(path);
    }
    QByteArray servedBytes(const QString &relative) const { return ZarvoTest::readFile(QDir(served).filePath(relative)); }

    static QMap<QString, QByteArray> members(const QString &archive) { return ZarvoTest::zipMembers(archive); }
    // A member is the file's own name: the sender's folders stay home.
    static QString member(const QString &path) { return QFileInfo(path).fileName(); }

    // The store that is installed. A test that replaces it has to install the new one as well, or
    // it would look at a store the action does not use.
    std::shared_ptr<secrets::MemoryStore> store;
    TransferTest::Server server;
    QString served;
    QString log;
};

// The runs stopped from another thread, as main stops them.
class DeliveryThreadsTest : public DeliveryTest {};

// Without a directory the key is left out altogether, and the archive is expected in the folder of
// the files themselves.
QVariantMap archiveInstructions(const QString &directory = {})
{
    QVariantMap destination{{QStringLiteral("toNewFile"), true}};
    if (!directory.isEmpty())
        destination.insert(QStringLiteral("directory"), directory);
    return {{QStringLiteral("class"), QString::fromLatin1(ZVActionCreateArchive::kClassName)},
            {QStringLiteral("destination"), destination}};
}

} // namespace

// ------------------------------------------------------------------------ archives

TEST_F(DeliveryTest, ArchivesAreNamedNumberedAndHoldEveryFile)
{
    ZARVO_REQUIRE_TOOL(VLZip::defaultProgram(), QStringLiteral("unzip"), QStringLiteral("/usr/bin/python3"));
    auto kick = addWave(QStringLiteral("kick.wav"));
    auto dotted = addWave(QStringLiteral("my.kick.wav"));
    // Spaces and brackets show that the name is taken literally, neither split into several
    // arguments nor matched as a pattern.
    auto spaced = addWave(QStringLiteral("snare [1] take.wav"), {}, 300);
    auto third = addWave(QStringLiteral("hat.wav"), {}, 200);
    // An archive already there: never opened, never changed.
    const QString old = QDir(dir).filePath(QStringLiteral("kick.zip"));
    // Takes the name the first case would otherwise get, which forces the number. Its text is no
    // valid archive, so adding to it or replacing it would change the sum compared at the end.
    ZarvoTest::writeFile(old, "not an archive");
    const QByteArray oldSum = sha256(ZarvoTest::readFile(old));

    struct Case {
        const char *what;
        ZVFileEntryArray entries;
        QString archive;
    };
    // The order matters: the fourth case gets its number because the third left Archive.zip
    // behind. One file lends its name less the last extension, so my.kick.wav gives my.kick.zip;
    // several files share the name Archive.
    const Case cases[] = {
        {"one file beside a kick.zip", {kick}, QStringLiteral("kick_01.zip")},
        {"a name with dots keeps them", {dotted}, QStringLiteral("my.kick.zip")},
        {"three files", {kick, spaced, third}, QStringLiteral("Archive.zip")},
        {"three files again", {kick, spaced, third}, QStringLiteral("Archive_01.zip")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the run, so that the check afterwards compares with what each entry showed
        // and not with an assumed idle value.
        std::vector<float> statuses;
        for (const auto &e : c.entries)
            statuses.push_back(e->status());
        ZVFileEntryArray results;
        const VLError error = runAction(archiveInstructions(), c.entries, &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        // The action hands back the entries it was given, in their order; the new archive is not
        // added to them.
        EXPECT_EQ(results, c.entries);
        QMap<QString, QByteArray> expected;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const auto &e = c.entries[i];
            expected.insert(member(e->path()), sha256(ZarvoTest::readFile(e->path())));
            // The processing status is gone again.
            EXPECT_EQ(e->status(), statuses[i]);
        }
        // Comparing whole maps catches a missing member, an extra one, a changed name and altered
        // contents at once.
        EXPECT_EQ(members(QDir(dir).filePath(c.archive)), expected);
    }
    EXPECT_EQ(sha256(ZarvoTest::readFile(old)), oldSum);
    // The destination folder, when given, receives the archive.
    const QString elsewhere = ZarvoTest::makeTempDir(QStringLiteral("elsewhere"));
    // The name is free in this folder, so no number is added, although the files' own folder
    // already holds kick.zip and kick_01.zip. Numbering looks at the destination alone.
    ASSERT_TRUE(runAction(archiveInstructions(elsewhere), {kick}).isNull());
    EXPECT_TRUE(QFileInfo::exists(QDir(elsewhere).filePath(QStringLiteral("kick.zip"))));
}

// Files of two folders: zipinfo lists bare names, no account or folder of the sender's.
// Two files of one name cannot both be unpacked: refused before zip runs, naming both.
TEST_F(DeliveryTest, ArchivesOfSeveralFoldersHoldBareNamesAndRefuseTwoOfOneName)
{
    ZARVO_REQUIRE_TOOL(VLZip::defaultProgram(), QStringLiteral("zipinfo"));
    const QString drums = QDir(dir).filePath(QStringLiteral("drums"));
    const QString loops = QDir(dir).filePath(QStringLiteral("loops/old"));
    QDir().mkpath(drums);
    QDir().mkpath(loops);
    auto kick = addWave(QStringLiteral("kick.wav"), drums);
    auto snare = addWave(QStringLiteral("snare.wav"), drums);
    auto loop = addWave(QStringLiteral("loop.wav"), loops);
    // The file from the other folder stands between the two from drums, so the listing below also
    // shows that members follow the order of the entries and are not grouped by folder.
    ASSERT_TRUE(runAction(archiveInstructions(dir), {kick, loop, snare}).isNull());
    // With -1 zipinfo prints bare member names, one to a line and without header or totals, so the
    // split lines are the complete contents.
    const ZarvoTest::ProcessResult listed =
        ZarvoTest::run(QStringLiteral("zipinfo"), {QStringLiteral("-1"), QDir(dir).filePath(QStringLiteral("Archive.zip"))});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(listed.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("kick.wav"), QStringLiteral("loop.wav"), QStringLiteral("snare.wav")}));

    // Same name and another folder: as bare names the two would collide in the archive. In the run
    // below snare stands between them, so the clash has to be found among entries that are not
    // neighbours.
    auto otherKick = addWave(QStringLiteral("kick.wav"), loops);
    const QStringList before = names();
    const VLError error = runAction(archiveInstructions(dir), {kick, snare, otherKick});
    EXPECT_EQ(error.code(), -2);
    // Both paths go into one arg call, which fills %1 and %2 in a single pass; a percent sign
    // inside the first path could not be taken for a placeholder.
    EXPECT_EQ(error.userMessage(), QStringLiteral("The archive could not be made: Two files are named \u201ckick.wav\u201d: "
                                                  "%1 and %2.")
                                       .arg(kick->path(), otherKick->path()));
    EXPECT_EQ(names(), before);
    // The sources' folder is checked as well as the destination, since a leftover could lie in
    // either.
    EXPECT_EQ(names(drums), (QStringList{QStringLiteral("kick.wav"), QStringLiteral("snare.wav")}));
}

TEST_F(DeliveryTest, ArchiveFailuresAreRefusalsWithZipsTextAndLeaveNothing)
{
    ZARVO_REQUIRE_TOOL(VLZip::defaultProgram());
    auto kick = addWave(QStringLiteral("kick.wav"));
    const QStringList before = names();
    struct Case {
        const char *what;
        QString program;
        QString directory;
        const char *message;
    };
    // An empty program means the default one, so the second case also undoes the first one's
    // setting and can fail through its folder alone.
    const Case cases[] = {
        {"no zip", QStringLiteral("/nonexistent/zip"), {}, "/nonexistent/zip"},
        {"a folder that is not there", {}, QDir(dir).filePath(QStringLiteral("gone")), "gone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZVActionCreateArchive::setZipProgramForTesting(c.program);
        ZVFileEntryArray results;
        const VLError error = runAction(archiveInstructions(c.directory), {kick}, &results);
        EXPECT_EQ(error.code(), -2);
        EXPECT_EQ(error.action(), QStringLiteral("Creating Archive"));
        // Just a part is compared: the path or folder the message has to name, not the wording
        // around it.
        EXPECT_TRUE(error.failureReason().contains(QString::fromLatin1(c.message))) << error.failureReason().toStdString();
        // A refused run still hands its entry back, so the file is not lost from the results.
        EXPECT_EQ(results.size(), 1u);
        EXPECT_EQ(names(), before);
    }
}

// A read-only file system: permissions do not bind root, a read-only mount does. The run
// goes on a thread of its own that made a mount namespace for itself (zip, its child,
// inherits it), so nothing else sees the mount.
TEST_F(DeliveryTest, ArchiveIntoReadOnlyFolderIsRefused)
{
    ZARVO_REQUIRE_TOOL(VLZip::defaultProgram());
    auto kick = addWave(QStringLiteral("kick.wav"));
    const QString readOnly = ZarvoTest::makeTempDir(QStringLiteral("ro"));
    // Written by the thread and read here after join, which makes the unlocked access sound. The
    // thread reports a failed set-up through a string because a skip has to be issued from the
    // test's own function.
    VLError error;
    QString setUp;
    std::thread runner([&] {
        // The order is essential. unshare gives this thread a mount table of its own; making "/"
        // private, with everything below it, keeps later mounts from spreading back to the rest of
        // the system; then the read-only tmpfs covers the folder. The chain ends at the first
        // failure, so errno still belongs to the call that failed.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", readOnly.toLocal8Bit().constData(), "tmpfs", MS_RDONLY, nullptr) != 0) {
            setUp = QString::fromLocal8Bit(strerror(errno));
            return;
        }
        auto action = ZVAction::createWithClassName(QString::fromLatin1(ZVActionCreateArchive::kClassName));
        ZVFileEntryArray results;
        // Called directly on this thread, because a namespace belongs to the thread that made it:
        // the same run on the main thread would find an ordinary writable folder.
        action->processEntries({kick}, archiveInstructions(readOnly), results, &error);
    });
    runner.join();
    // Making a mount namespace needs privileges that many containers and ordinary accounts lack.
    // That says nothing about the action, so the test is skipped and not failed.
    if (!setUp.isEmpty())
        GTEST_SKIP() << "no mount namespace here: " << setUp.toStdString();
    EXPECT_EQ(error.code(), -2);
    EXPECT_TRUE(error.failureReason().contains(readOnly)) << error.failureReason().toStdString();
    // The main thread never saw the mount, so this lists the real folder underneath it and shows
    // that nothing was written there either.
    EXPECT_EQ(QDir(readOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Not a threads suite: the thread sanitizer's runtime (clang 14) aborts in the fork that
// starts zip while the stopping thread runs, so this stop is checked under ASan only.
TEST_F(DeliveryTest, StopEndsZipAndLeavesNoArchive)
{
    ZARVO_REQUIRE_TOOL(VLZip::defaultProgram());
    const QString big = QDir(dir).filePath(QStringLiteral("big.wav"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sets the length without writing data, so on most file systems the 2 GiB take up hardly
        // any disk, yet zip has to read and compress them all and is still busy when the stop
        // comes. The cast comes before the shift because 2 << 30 is 2147483648, one more than a
        // 32-bit int holds.
        ASSERT_TRUE(f.resize(int64_t(2) << 30));
    }
    auto entry = addEntry(big);
    const QStringList before = names();
    for (const int32_t code : {ZVStopCode::kStop, ZVStopCode::kCancel}) {
        SCOPED_TRACE(code);
        // A new run for each code, since the code set in the first round would stop the second
        // before it began.
        auto run = std::make_shared<ZVRun>(1);
        auto action = ZVAction::createWithClassName(QString::fromLatin1(ZVActionCreateArchive::kClassName));
        action->setRun(run);
        std::atomic<bool> stopped{false};
        // Stop once zip is under way: the entry shows processing from just before it starts.
        std::thread stopper([&] {
            while (ZVEntryStatus::stateOfStatus(entry->status()) != ZVEntryStatus::kProcessing)
                std::this_thread::yield();
            run->setStopCode(code);
            stopped = true;
        });
        QElapsedTimer clock;
        clock.start();
        ZVFileEntryArray results;
        VLError error;
        action->processEntries({entry}, archiveInstructions(), results, &error);
        stopper.join();
        EXPECT_TRUE(stopped);
        // The caller gets the stop code itself and not the -2 of a failed archive, so stop and
        // cancel can be told apart from an error and from each other.
        EXPECT_EQ(error.code(), code);
        // Counted from before the run starts, so the limit covers starting zip, noticing the stop
        // and ending the child.
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(names(), before);
    }
}

// ------------------------------------------------------------------------ FTP

TEST_F(DeliveryTest, FtpDeliversEveryNameToOneFolderWithTheStoredPassword)
{
    requireServers();
    startFtp(true);
    // The key has to match what the action looks up: the kind, the server with its port, and the
    // user. The store answers a successful write with Found.
    ASSERT_EQ(store->write({secrets::Kind::Ftp, host(), kUser}, kPassword).status, secrets::Status::Found);
    // Each name has something an address treats specially: a space, "#", "%", "?" or letters
    // outside ASCII. Left unescaped, "kick#2.wav" would be cut at the "#" and arrive as "kick".
    const QStringList fileNames{QStringLiteral("my kick.wav"), QStringLiteral("kick#2.wav"),
                                QStringLiteral("100% snare.wav"), QStringLiteral("why?.wav"), QStringLiteral("Grüße ♪.wav")};
    // Three spellings of one folder, with and without the outer slashes. The index modulo 3 gives
    // the five files forms 0, 1, 2, 0, 1, and every file is looked for in the same a/b.
    const QStringList folderForms{QStringLiteral("/a/b/"), QStringLiteral("a/b"), QStringLiteral("a/b/")};
    // Made beforehand because the server answers a missing folder with a refusal, which another
    // test relies on.
    QDir(served).mkpath(QStringLiteral("a/b"));
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        SCOPED_TRACE(fileNames[i].toStdString());
        // Built from the name, so each file has contents of its own and a mix-up would show: "my
        // kick.wav" has 11 bytes and gives 3300.
        const QByteArray bytes = fileNames[i].toUtf8().repeated(300);
        auto entry = addBytes(fileNames[i], bytes);
        ZVFileEntryArray results;
        const VLError error =
            runAction(ftpInstructions(host(), kUser, folderForms[i % folderForms.size()]), {entry}, &results);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        EXPECT_EQ(results.size(), 1u);
        EXPECT_EQ(servedBytes(QStringLiteral("a/b/") + fileNames[i]), bytes);
    }
    const QStringList verbs = commands();
    // indexOf answers -1 for a verb that is absent, and -1 would pass the first comparison below,
    // so AUTH has to be confirmed first. A missing USER or PASS makes its comparison fail by
    // itself. The order shows that encryption was requested before the user and password were
    // sent.
    ASSERT_TRUE(verbs.contains(QStringLiteral("AUTH")));
    EXPECT_LT(verbs.indexOf(QStringLiteral("AUTH")), verbs.indexOf(QStringLiteral("USER")));
    EXPECT_LT(verbs.indexOf(QStringLiteral("USER")), verbs.indexOf(QStringLiteral("PASS")));
}

TEST_F(DeliveryTest, FtpPasswordSourcesAndRefusals)
{
    requireServers();
    startFtp(false);
    auto entry = addBytes(QStringLiteral("k.wav"), "kick");
    struct Case {
        const char *what;
        QString user;
        QString runPassword;     // the run's own "password"
        QString storedPassword;  // in the store before the run
        bool storeAvailable;
        bool delivered;
        const char *reason;      // a part of the refusal's reason
    };
    // Both sources of a password are tried against the plain server, because each could leak it by
    // a path of its own. The anonymous cases show that a missing store matters only when a user is
    // named.
    const Case cases[] = {
        {"anonymous to a plain server", {}, {}, {}, true, true, ""},
        {"anonymous ignores the store's absence", {}, {}, {}, false, true, ""},
        {"a stored password never goes to a plain server", kUser, {}, kPassword, true, false,
         "the password was not sent"},
        {"a run's password never goes to a plain server", kUser, kPassword, {}, true, false,
         "the password was not sent"},
        {"no password store", kUser, {}, {}, false, false, "No password store is available"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One server serves all the cases, so a file delivered by an earlier one would otherwise
        // make a later refusal look like a delivery.
        QFile::remove(QDir(served).filePath(QStringLiteral("k.wav")));
        QFile::remove(log);
        store = std::make_shared<secrets::MemoryStore>(c.storeAvailable);
        secrets::installStore(store);
        if (!c.storedPassword.isEmpty())
            store->write({secrets::Kind::Ftp, host(), c.user}, c.storedPassword);
        // Taken after the test's own write, so the comparison at the end counts what the run added
        // and nothing else.
        const int writes = store->writes();
        QVariantMap instructions = ftpInstructions(host(), c.user, {});
        if (!c.runPassword.isEmpty())
            instructions.insert(QStringLiteral("password"), c.runPassword);
        const VLError error = runAction(instructions, {entry});
        EXPECT_EQ(error.isNull(), c.delivered) << error.description().toStdString();
        EXPECT_EQ(QFileInfo::exists(QDir(served).filePath(QStringLiteral("k.wav"))), c.delivered);
        if (!c.delivered) {
            EXPECT_EQ(error.code(), -2);
            EXPECT_EQ(error.action(), QStringLiteral("Sending via FTP"));
            EXPECT_TRUE(error.failureReason().contains(QString::fromUtf8(c.reason))) << error.failureReason().toStdString();
            // Checks more than the refusal: the login never got as far as a password command.
            // Delivered cases are left out, since an anonymous login may send that command too.
            EXPECT_FALSE(commands().contains(QStringLiteral("PASS")));
        }
        EXPECT_FALSE(ZarvoTest::readFile(log).contains(kPassword.toUtf8()));
        // A run stores nothing.
        EXPECT_EQ(store->writes(), writes);
    }
}

TEST_F(DeliveryTest, FtpServerRefusalsCarryItsReply)
{
    requireServers();
    auto entry = addBytes(QStringLiteral("k.wav"), QByteArray(20000, 'k'));
    struct Case {
        const char *what;
        QStringList serverArgs;
        QString password;
        QString path;
        const char *reply;
    };
    // One refusal for each stage of a transfer: at login, on entering the folder, and after the
    // data has gone over. The last one shows that having sent all the bytes does not count as
    // success until the server confirms it.
    const Case cases[] = {
        {"a wrong password", {}, QStringLiteral("wrong"), {}, "530"},
        {"a folder that is not there", {}, kPassword, QStringLiteral("/nowhere/"), "550"},
        {"a full disk after the data", {QStringLiteral("--after-data"), QStringLiteral("552 Disk full.")}, kPassword, {},
         "552"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        startFtp(true, c.serverArgs);
        // Has to follow startFtp: the key contains the port of the server just started, and an
        // entry made earlier could name another port.
        store->write({secrets::Kind::Ftp, host(), kUser}, c.password);
        const VLError error = runAction(ftpInstructions(host(), kUser, c.path), {entry});
        EXPECT_EQ(error.code(), -2);
        EXPECT_TRUE(error.failureReason().contains(QString::fromLatin1(c.reply))) << error.failureReason().toStdString();
        // The file and the server's reply, one sentence.
        EXPECT_TRUE(error.userMessage().startsWith(QStringLiteral("k.wav could not be sent: ")))
            << error.userMessage().toStdString();
    }
}

TEST_F(DeliveryTest, FtpInstructionsThatWouldSendElsewhereAreRefusedBeforeConnecting)
{
    auto entry = addBytes(QStringLiteral("k.wav"), "kick");
    struct Case {
        const char *what;
        QString server;
        QString user;
        QString path;
    };
    // The line-break cases would smuggle a second command, DELE, into the control connection if
    // the text were passed on as it stands. Where the server itself is well formed it is port 1 of
    // this machine, so a check that failed to refuse would not reach a real server.
    const Case cases[] = {
        {"a server with a path and query", QStringLiteral("host/x?y"), {}, {}},
        {"a server with a user and password", QStringLiteral("u:p@host"), {}, {}},
        {"a line break in the server", QStringLiteral("host\r\nDELE x"), {}, {}},
        {"a line break in the path", QStringLiteral("127.0.0.1:1"), {}, QStringLiteral("a\r\nDELE x")},
        {"a line break in the user", QStringLiteral("127.0.0.1:1"), QStringLiteral("sam\r\nDELE x"), {}},
        {"a parent folder", QStringLiteral("127.0.0.1:1"), {}, QStringLiteral("../up")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The counts add up over runs, so each case starts from zero.
        record = {};
        const VLError error = runAction(ftpInstructions(c.server, c.user, c.path), {entry});
        // A failed connection gives -2 as well, so this code alone does not show when the refusal
        // came; the count below does.
        EXPECT_EQ(error.code(), -2);
        // Refused before the run began: no file was announced.
        EXPECT_EQ(record.willProcessEntries, 0);
    }
    // No server: the required key is missing.
    QVariantMap noServer = ftpInstructions({}, {}, {});
    // Removed and not left empty, because ftpInstructions always inserts the key. A missing key
    // has a code of its own, -5, while a value that is present but unusable gives -2.
    noServer.remove(QStringLiteral("server"));
    EXPECT_EQ(runAction(noServer, {entry}).code(), -5);
}

TEST_F(DeliveryTest, FtpUnreadableFileEndsTheRunAndFilesSentStay)
{
    requireServers();
    startFtp(false);
    auto first = addBytes(QStringLiteral("a.wav"), "first");
    auto folder = addBytes(QStringLiteral("b.wav"), "second");
    auto third = addBytes(QStringLiteral("c.wav"), "third");
    // A folder in the file's place: root reads any file, nobody reads a folder as one.
    ASSERT_TRUE(QFile::remove(folder->path()));
    // Done after the entry was made, so the entry still looks like an ordinary file and the
    // failure comes when its contents are read.
    ASSERT_TRUE(QDir().mkpath(folder->path()));
    ZVFileEntryArray results;
    const VLError error = runAction(ftpInstructions(host(), {}, {}), {first, folder, third}, &results);
    EXPECT_EQ(error.code(), -2);
    // All three entries come back although the run ended at the second, so the caller loses none
    // of them.
    EXPECT_EQ(results.size(), 3u);
    EXPECT_EQ(servedBytes(QStringLiteral("a.wav")), QByteArray("first"));
    // The third file is readable, so its absence shows that the first failure ends the run and the
    // action does not go on to the next file.
    EXPECT_FALSE(QFileInfo::exists(QDir(served).filePath(QStringLiteral("c.wav"))));
}

TEST_F(DeliveryThreadsTest, StopWhileConnectingAnswersTheStopCode)
{
    // Stands in for a server that gives no answer, which keeps the entry in its connecting state
    // until the other thread sets the stop code.
    TransferTest::SilentSocket silent;
    ASSERT_GT(silent.port(), 0);
    auto entry = addBytes(QStringLiteral("k.wav"), "kick");
    auto run = std::make_shared<ZVRun>(1);
    auto action = ZVAction::createWithClassName(QString::fromLatin1(ZVActionSendFTP::kClassName));
    action->setRun(run);
    // Stop once the entry shows it is connecting.
    std::thread stopper([&] {
        while (ZVEntryStatus::stateOfStatus(entry->status()) != ZVEntryStatus::kBusy)
            std::this_thread::yield();
        run->setStopCode(ZVStopCode::kStop);
    });
    QElapsedTimer clock;
    clock.start();
    ZVFileEntryArray results;
    VLError error;
    action->processEntries({entry}, ftpInstructions(QStringLiteral("127.0.0.1:%1").arg(silent.port()), {}, {}), results,
                           &error);
    stopper.join();
    EXPECT_EQ(error.code(), ZVStopCode::kStop);
    // The stop has to be noticed while waiting for the server. An action that looked at the code
    // only between files, or after a connection timeout, would overrun this limit.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(results.size(), 1u);
}

// A script's command passes the password in the run's instructions: used, never stored.
TEST_F(DeliveryTest, ScriptRunPasswordIsUsedAndNotStored)
{
    requireServers();
    startFtp(true);
    auto entry = addBytes(QStringLiteral("k.wav"), "kick");
    QVariantMap instructions = ftpInstructions(host(), kUser, {});
    instructions.insert(QStringLiteral("password"), kPassword);
    instructions.insert(QStringLiteral("source"), qint64(3));
    // perform gets no entries, so the file to send is named in the instructions themselves; the
    // entry above is needed just for its path.
    instructions.insert(QStringLiteral("paths"), QStringList{entry->path()});
    const VLError error = perform(instructions);
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(servedBytes(QStringLiteral("k.wav")), QByteArray("kick"));
    EXPECT_EQ(store->count(), 0);
    // Both numbers are needed: the count shows that nothing is held now, the writes that nothing
    // was stored for a while and then removed.
    EXPECT_EQ(store->writes(), 0);
}

// ------------------------------------------------------------------------ online storage

TEST_F(DeliveryTest, OnlineStorageDeliversToTheAccountsFolder)
{
    requireServers();
    ZARVO_REQUIRE_TOOL(QStringLiteral("rclone"));
    QString startError;
    ASSERT_TRUE(server.startRclone(served, kUser, kPassword, TransferTest::testCertificates(), &startError)) << startError.toStdString();
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QString account = QStringLiteral("https://%1/").arg(host());
    // This action takes its address and user from the defaults and not from its instructions,
    // which is why the instructions below hold just the class and a path. The defaults outlast the
    // test, so both keys are removed at its end.
    defaults.setObject(account, QString::fromLatin1(ZVActionSendiDisk::kURLDefault));
    defaults.setObject(kUser, QString::fromLatin1(ZVActionSendiDisk::kUserDefault));
    QDir(served).mkpath(QStringLiteral("Music"));
    const QVariantMap base{{QStringLiteral("class"), QString::fromLatin1(ZVActionSendiDisk::kClassName)}};
    const auto withPath = [&](const QString &path) {
        QVariantMap m = base;
        m.insert(QStringLiteral("path"), path);
        return m;
    };

    store->write(ZVActionSendiDisk::accountPasswordKey(), kPassword);
    const QStringList forms{QStringLiteral("/Music/"), QStringLiteral("Music"), QStringLiteral("Music/")};
    for (qsizetype i = 0; i < forms.size(); ++i) {
        // The space and the "#" have to survive as part of an address, as in "take 0 #.wav"; the
        // number keeps the three uploads apart in the one folder they share.
        const QString name = QStringLiteral("take %1 #.wav").arg(i);
        auto entry = addBytes(name, name.toUtf8().repeated(500));
        const VLError error = runAction(withPath(forms[i]), {entry});
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        EXPECT_EQ(servedBytes(QStringLiteral("Music/") + name), name.toUtf8().repeated(500));
    }

    auto entry = addBytes(QStringLiteral("k.wav"), "kick");
    // A folder that is not there is not made.
    VLError error = runAction(withPath(QStringLiteral("/nowhere/")), {entry});
    EXPECT_EQ(error.code(), -2);
    // Stops after the first digit of the status, so any client error is accepted and the test does
    // not depend on which one the server picks for a missing folder.
    EXPECT_TRUE(error.failureReason().startsWith(QStringLiteral("k.wav could not be sent: HTTP/1.1 4")))
        << error.failureReason().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(served).filePath(QStringLiteral("nowhere"))));
    // A wrong password.
    store->write(ZVActionSendiDisk::accountPasswordKey(), QStringLiteral("wrong"));
    // An empty path means the top of the account, which exists, so the wrong password is the one
    // thing left to refuse.
    error = runAction(withPath({}), {entry});
    EXPECT_EQ(error.code(), -2);
    EXPECT_TRUE(error.failureReason().contains(QStringLiteral("401"))) << error.failureReason().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(served).filePath(QStringLiteral("k.wav"))));
    // Accounts that are refused before a connection: none, and plain http.
    for (const QString &url : {QString(), QStringLiteral("http://%1/").arg(host())}) {
        SCOPED_TRACE(url.toStdString());
        defaults.setObject(url, QString::fromLatin1(ZVActionSendiDisk::kURLDefault));
        record = {};
        error = runAction(withPath({}), {entry});
        EXPECT_EQ(error.code(), -2);
        // The http address names the server that is still running, so the refusal has to come from
        // the action's own check of the scheme: no file is announced and none reported done.
        EXPECT_EQ(record.willProcessEntries, 0);
        EXPECT_EQ(record.didProcessEntries, 0);
    }
    defaults.removeObjectForKey(QString::fromLatin1(ZVActionSendiDisk::kURLDefault));
    defaults.removeObjectForKey(QString::fromLatin1(ZVActionSendiDisk::kUserDefault));
}

// ------------------------------------------------------------------------ passwords in editors

// A "password" that arrives with saved instructions (a document, a library item, the
// "Workflow" default, a drop) moves into the store; what is saved again lacks it.
TEST_F(DeliveryTest, ArrivingPasswordsMoveIntoTheStoreAndNeverOut)
{
    // Never contacted: the workflows here are loaded and saved but not run, so the name serves as
    // the store's key and nothing more.
    const QString server = QStringLiteral("ftp.example.com");
    QVariantMap instructions = ftpInstructions(server, kUser, QStringLiteral("/in/"));
    instructions.insert(QStringLiteral("password"), kPassword);
    const QVariantList states{QVariantMap{{QStringLiteral("class"), QString::fromLatin1(ZVActionSendFTP::kClassName)},
                                          {QStringLiteral("instructions"), instructions}}};
    const QString folder = ZarvoTest::makeTempDir(QStringLiteral("docs"));
    const QString oldDocument = QDir(folder).filePath(QStringLiteral("old.zvwf"));
    ASSERT_TRUE(ZVWorkflowDocument::write(states, oldDocument));
    // These bytes still hold the password. They serve as the data of the drop and, at the end, as
    // proof that loading left the document alone.
    const QByteArray oldBytes = ZarvoTest::readFile(oldDocument);
    ZVWorkflowsLibrary library(ZarvoTest::makeTempDir(QStringLiteral("library")));

    struct Form {
        const char *what;
        std::function<bool(ZVWorkflow &)> load;
    };
    const Form forms[] = {
        {"a document", [&](ZVWorkflow &w) { return w.openDocument(oldDocument); }},
        {"a drop", [&](ZVWorkflow &w) { return w.insertWorkflowData(oldBytes, 0); }},
        {"the Workflow default",
         [&](ZVWorkflow &w) {
             // Set inside the load so the password sits in the defaults when restoreFromDefaults
             // reads them. saveToDefaults further down has to overwrite it, or the search of the
             // defaults file would find it.
             VLDefaults::standardUserDefaults().setObject(states, QString::fromLatin1(ZVWorkflow::kDefaultsKey));
             w.restoreFromDefaults();
             return w.hasActions();
         }},
        {"a library item",
         [&](ZVWorkflow &w) {
             // An empty title means that the import failed. In that case the item stays null and
             // the load counts as failed, with no lookup made.
             const QString title = library.importWorkflow(oldDocument);
             const auto *item = title.isEmpty() ? nullptr : library.userItem(title);
             return item && w.insertWorkflow(item->workflow, 0) == 1;
         }},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.what);
        // A fresh store for every form, installed before the load, so the password found below can
        // only have come from this form and not from the one before.
        store = std::make_shared<secrets::MemoryStore>();
        secrets::installStore(store);
        ZVWorkflow workflow;
        ASSERT_TRUE(f.load(workflow));
        ASSERT_EQ(workflow.actions().size(), 1u);
        const secrets::Answer stored = store->read({secrets::Kind::Ftp, server, kUser});
        EXPECT_EQ(stored.status, secrets::Status::Found);
        EXPECT_EQ(stored.password, kPassword);
        // The cast is unchecked, but sound: the states hold a single action of this class, and the
        // count was asserted just above.
        auto &ftp = static_cast<ZVActionSendFTP &>(*workflow.actions().front());
        EXPECT_EQ(ftp.editedServer(), server);
        EXPECT_FALSE(ftp.instructions().contains(QStringLiteral("password")));

        // Every way out: a document, a library file, the defaults file, pasteboard bytes.
        const QString saved = QDir(folder).filePath(QStringLiteral("saved.zvwf"));
        ASSERT_TRUE(workflow.saveDocument(saved));
        EXPECT_FALSE(ZarvoTest::readFile(saved).contains(kPassword.toUtf8()));
        // The library answers with the title it filed the workflow under, and the file has to be
        // looked up by that title.
        const QString title = library.addWorkflow(workflow.state());
        ASSERT_FALSE(title.isEmpty());
        EXPECT_FALSE(ZarvoTest::readFile(library.pathForWorkflowName(title)).contains(kPassword.toUtf8()));
        workflow.saveToDefaults();
        // Forces the defaults onto the disk first; otherwise the next line could search an older
        // file and pass without proving anything.
        ASSERT_TRUE(VLDefaults::standardUserDefaults().synchronize());
        EXPECT_FALSE(ZarvoTest::readFile(VLDefaults::standardUserDefaults().path()).contains(kPassword.toUtf8()));
        EXPECT_FALSE(ZVWorkflowDocument::data(workflow.state()).contains(kPassword.toUtf8()));
    }
    // The old document is not rewritten.
    EXPECT_EQ(ZarvoTest::readFile(oldDocument), oldBytes);
    // Left in place, the key would hand this workflow to a later test that restores from the
    // defaults.
    VLDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(ZVWorkflow::kDefaultsKey));
}
