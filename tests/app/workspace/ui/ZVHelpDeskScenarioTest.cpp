// The help desk in the real program on a private X server, against the local https
// stand-in service: Zarvo killed by SIGSEGV (its crash reporter writes the report), the
// next launch offers the report once, "Yes" opens Support prefilled; a request with a
// category, the system profile, the crash log and two attached files is filed, and
// Python's zipfile reads the three archives the service received; the request found by
// e-mail and answered; the information panes; a clean quit, and no offer at the launch
// after it.
#include "HelpDeskServer.h"
#include "VLCrashReporter.h"
#include "VLDefaults.h"
#include "VLHelpDeskFeeds.h"
#include "VLHelpDeskLaunch.h"
#include "VLPaths.h"
#include "VLPropertyList.h"
#include "VLUtilitiesCore.h"
#include "VLValue.h"
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <signal.h>

namespace {

const QString kEmail = QStringLiteral("sam@example.org");
const QString kHelpDesk = QStringLiteral("^Zarvo Help Desk$");

// Each archive's members and their SHA-256, as Python's zipfile reads them.
const char *const kReadZips = R"(
import hashlib, json, sys, zipfile
out = {}
for path in sys.argv[1:]:
    with zipfile.ZipFile(path) as archive:
        out[path] = {"bad": archive.testzip(),
                     "members": {i.filename: hashlib.sha256(archive.read(i)).hexdigest() for i in archive.infolist()}}
print(json.dumps(out))
)";

class ZVHelpDeskScenarioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox");
        ZARVO_REQUIRE_ORACLE(HelpDeskServer::missingTools());
        root = ZVAppTest::isolateFolders(QStringLiteral("helpdesk"));
        QString problem;
        ASSERT_TRUE(server.start(&problem)) << problem.toStdString();

        VLDefaults &defaults = VLDefaults::standardUserDefaults();
        defaults.setObject(server.site().toString(), QString::fromLatin1(VLHelpDeskKey::kSite));
        // The feeds the panes show: an update no newer than this build (no alert), the
        // manual's feed and one tutorial (a first look announces nothing).
        const VLHelpDeskFeeds::Addresses feeds = VLHelpDeskFeeds::currentAddresses();
        ASSERT_FALSE(feeds.base.isEmpty());
        server.serveFile(feeds.appCast(),
                         "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><item><title>Zarvo 0.9</title>"
                         "<description>&lt;h3&gt;What changed&lt;/h3&gt;&lt;p&gt;Faster folders.&lt;/p&gt;</description>"
                         "<enclosure url=\"https://example.org/z\" version=\"0\"/></item></channel></rss>");
        server.serveFile(feeds.documentation(),
                         VLPropertyList::toXML(QVariantMap{{QStringLiteral("version"), QStringLiteral("3.1")},
                                                           {QStringLiteral("published"), QStringLiteral("Tue, 03 Mar 2026 14:30:00 +0000")}}));
        const QVariantMap child{{QStringLiteral("title"), QStringLiteral("Adding files")},
                                {QStringLiteral("published"), QStringLiteral("2026-03-02 10:00:00 +0000")},
                                {QStringLiteral("downloadURL"), QStringLiteral("https://example.org/t/add.mov")}};
        server.serveFile(feeds.tutorials(),
                         VLPropertyList::toXML(QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("Basics")},
                                                                        {QStringLiteral("published"), QStringLiteral("2026-01-10 10:00:00 +0000")},
                                                                        {QStringLiteral("items"), QVariantList{child}}}}));

        defaults.setBool(false, QStringLiteral("Auto Analyze"));
        // The debug pane is on the toolbar only when the user put it there.
        defaults.setObject(QVariantList{QStringLiteral("documentation"), QStringLiteral("tutorials"),
                                        QStringLiteral("softwareUpdate"), QStringLiteral("releaseNotes"),
                                        QStringLiteral("debug"), QStringLiteral("support")},
                           QStringLiteral("Help Desk Toolbar Items"));
        ASSERT_TRUE(defaults.synchronize());

        const QString kit = QDir(root).filePath(QStringLiteral("kit"));
        ASSERT_TRUE(QDir().mkpath(kit));
        for (const QString &name : {QStringLiteral("kick 1.wav"), QStringLiteral("snare.wav")}) {
            const QString path = QDir(kit).filePath(name);
            const auto made = ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                                     path, QStringLiteral("synth"), QStringLiteral("0.2"),
                                                                     QStringLiteral("sine"), QStringLiteral("220")});
            ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
            attachments << path;
        }

        ASSERT_TRUE(x.start(QStringLiteral("1600x1000"))) << x.error().toStdString();
        // The Attach Files panel opens in the program's working folder.
        x.process().setWorkingDirectory(kit);
        x.env().insert(QStringLiteral("ZARVO_TEST_CA_FILE"), qEnvironmentVariable("ZARVO_TEST_CA_FILE"));
        x.env().insert(QStringLiteral("EMAIL"), kEmail);
        // The crash reporter, not the sanitizer, must take the signal.
        const QString asan = x.env().value(QStringLiteral("ASAN_OPTIONS"));
        x.env().insert(QStringLiteral("ASAN_OPTIONS"),
                       asan.isEmpty() ? QStringLiteral("handle_segv=0") : asan + QStringLiteral(":handle_segv=0"));
    }

    // Answers the alert on the screen with a key: the keyboard goes to the window under
    // the pointer once the test focuses it (no window manager does).
    bool answerAlert(const QString &key)
    {
        const auto alert = x.widget(QStringLiteral("VLPromptAlert"), 1000);
        if (!alert)
            return false;
        const QRect r = ZVScenario::rectOf(*alert);
        if (!x.moveTo(r.left() + 20, r.top() + 20))
            return false;
        const QString at = QString::fromLatin1(
            x.run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")}).out);
        const QString window = QRegularExpression(QStringLiteral("WINDOW=(\\d+)")).match(at).captured(1);
        if (window.isEmpty() || x.xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) != 0)
            return false;
        x.key(key);
        return ZVAppTest::XSession::waitFor([&] { return !x.widget(QStringLiteral("VLPromptAlert"), 0); }, 10000);
    }

    bool sheetSays(const QString &text, int ms)
    {
        return x.waitForWidget(
            QStringLiteral("progressTitleText"),
            [&](const QJsonObject &o) { return o.value(QStringLiteral("text")).toString() == text; }, ms);
    }

    // The progress sheet closed: the window takes input again.
    bool sheetGone()
    {
        return ZVAppTest::XSession::waitFor([&] { return !x.widget(QStringLiteral("progressTitleText"), 0); }, 30000);
    }

    QJsonObject requestOnServer()
    {
        const QJsonArray requests = server.requests();
        return requests.size() == 1 ? requests.at(0).toObject() : QJsonObject();
    }

    QString root;
    QStringList attachments;
    HelpDeskServer server;
    ZVAppTest::XSession x;
};

} // namespace

TEST_F(ZVHelpDeskScenarioTest, CrashReportFiledFoundAndAnswered)
{
    // A run that dies by a signal from outside: the reporter writes its report.
    const QString crashLog = VLCrashReporter::crashLogPath();
    ASSERT_TRUE(x.launch()) << x.error().toStdString();
    EXPECT_TRUE(QFileInfo::exists(VLHelpDeskLaunch::launchFilePath()));
    ASSERT_EQ(::kill(pid_t(x.process().processId()), SIGSEGV), 0);
    ASSERT_TRUE(x.process().waitForFinished(30000));
    EXPECT_EQ(x.process().exitStatus(), QProcess::CrashExit);
    const QByteArray report = ZarvoTest::readFile(crashLog);
    EXPECT_TRUE(report.contains("SIGSEGV")) << report.left(2000).toStdString();
    EXPECT_TRUE(report.contains("*** end of report")) << report.right(2000).toStdString();

    // The next launch offers the report, once; "Yes" opens Support prefilled.
    ASSERT_TRUE(x.launch()) << x.error().toStdString();
    const auto alert = x.widget(QStringLiteral("VLPromptAlert"), 20000);
    ASSERT_TRUE(alert) << "no crash alert";
    // Mapped before it is painted: the screenshot waits for its light background.
    const QPoint inside = ZVScenario::rectOf(*alert).topLeft() + QPoint(6, 6);
    EXPECT_TRUE(ZVAppTest::XSession::waitFor([&] { return qGray(x.pixel(inside.x(), inside.y())) > 128; }, 10000));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-helpdesk-crash-alert.png")));
    ASSERT_TRUE(answerAlert(QStringLiteral("Return"))) << "the alert did not take Yes";
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("submitCrashLog1Button"),
                                [](const QJsonObject &o) { return o.value(QStringLiteral("checked")).toBool(); }, 20000))
        << "Support without the crash-log box on";
    EXPECT_FALSE(x.widget(QStringLiteral("VLPromptAlert"), 2000)) << "a second alert";
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("emailText"),
                                [](const QJsonObject &o) { return o.value(QStringLiteral("text")).toString() == kEmail; }));

    // A category (once the service listed them), the profile, two files.
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("categoryPopup"),
                                [](const QJsonObject &o) { return o.value(QStringLiteral("enabled")).toBool(); }, 30000))
        << "no categories from the service";
    ASSERT_TRUE(ZVScenario::focus(x, kHelpDesk));
    ASSERT_TRUE(x.click(QStringLiteral("categoryPopup")));
    QThread::msleep(300); // the popup list opens
    x.type(QStringLiteral("Crashes"));
    x.key(QStringLiteral("Return"));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("categoryPopup"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("Crashes");
    }));
    ASSERT_TRUE(x.click(QStringLiteral("submitSystemProfileButton")));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("submitSystemProfileButton"),
                                [](const QJsonObject &o) { return o.value(QStringLiteral("checked")).toBool(); }));
    ASSERT_TRUE(x.click(QStringLiteral("attachFilesButton")));
    ASSERT_TRUE(x.widget(QStringLiteral("fileNameEdit"), 20000)) << "no Attach Files panel";
    ASSERT_TRUE(ZVScenario::focus(x, QStringLiteral("^Attach Files$")));
    ASSERT_TRUE(x.click(QStringLiteral("fileNameEdit")));
    x.key(QStringLiteral("ctrl+a"));
    // Two names of the panel's folder, as a user types them.
    x.type(QStringLiteral("\"%1\" \"%2\"").arg(QFileInfo(attachments[0]).fileName(), QFileInfo(attachments[1]).fileName()));
    x.key(QStringLiteral("Return"));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return !x.widget(QStringLiteral("fileNameEdit"), 0); }, 10000))
        << "the panel stayed";
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-helpdesk-support-filled.png")));

    ASSERT_TRUE(x.click(QStringLiteral("submitButton")));
    const bool sent = sheetSays(QStringLiteral("Request sent successfully!"), 120000);
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-helpdesk-request-sent.png")));
    ASSERT_TRUE(sent) << x.widget(QStringLiteral("progressTitleText"), 0)
                             .value_or(QJsonObject())
                             .value(QStringLiteral("text"))
                             .toString()
                             .toStdString();
    ASSERT_TRUE(sheetGone()) << "the message stayed";

    // The service holds the request and its three archives, each whole.
    const QJsonObject request = requestOnServer();
    ASSERT_FALSE(request.isEmpty());
    const QString requestID = request.value(QStringLiteral("xRequest")).toString();
    const QJsonObject fields = request.value(QStringLiteral("fields")).toObject();
    EXPECT_EQ(fields.value(QStringLiteral("sEmail")).toString(), kEmail);
    EXPECT_EQ(fields.value(QStringLiteral("xCategory")).toString(), QStringLiteral("1"));
    EXPECT_TRUE(fields.value(QStringLiteral("tBody")).toString().startsWith(QStringLiteral("I had a crash! Here's what happened...")));
    QMap<QString, QString> archives;
    for (const QJsonValue &d : request.value(QStringLiteral("documents")).toArray())
        archives.insert(d.toObject().value(QStringLiteral("name")).toString(), d.toObject().value(QStringLiteral("path")).toString());
    ASSERT_EQ(archives.keys(), (QStringList{requestID, QStringLiteral("crash_log"), QStringLiteral("system_profile")}));
    const auto read = ZarvoTest::run(QStringLiteral("/usr/bin/python3"),
                                     QStringList{QStringLiteral("-c"), QString::fromLatin1(kReadZips)} + archives.values());
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    const QJsonObject zips = QJsonDocument::fromJson(read.out).object();
    const auto members = [&](const QString &name) {
        const QJsonObject zip = zips.value(archives.value(name)).toObject();
        EXPECT_TRUE(zip.value(QStringLiteral("bad")).isNull()) << name.toStdString();
        return zip.value(QStringLiteral("members")).toObject();
    };
    EXPECT_EQ(members(requestID), (QJsonObject{{QStringLiteral("kick 1.wav"), QString::fromLatin1(ZVScenario::sha256(attachments[0]))},
                                               {QStringLiteral("snare.wav"), QString::fromLatin1(ZVScenario::sha256(attachments[1]))}}));
    EXPECT_EQ(members(QStringLiteral("crash_log")),
              (QJsonObject{{QFileInfo(crashLog).fileName(), QString::fromLatin1(ZVScenario::sha256(crashLog))}}));
    EXPECT_EQ(members(QStringLiteral("system_profile")).keys(), QStringList{QStringLiteral("system_profile.spx")});
    // The boxes and the files went with the request.
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("submitCrashLog1Button"),
                                [](const QJsonObject &o) { return !o.value(QStringLiteral("checked")).toBool(); }));

    // The staff answer; the request found by e-mail and answered in turn.
    server.command({{QStringLiteral("cmd"), QStringLiteral("answer")}, {QStringLiteral("request"), requestID},
                    {QStringLiteral("note"), QStringLiteral("Which version of the kit was open?")}});
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("emailSearchText"),
                                [](const QJsonObject &o) { return o.value(QStringLiteral("text")).toString() == kEmail; }));
    ASSERT_TRUE(x.click(QStringLiteral("findButton")));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("requestPopup"), [&](const QJsonObject &o) {
        return o.value(QStringLiteral("enabled")).toBool() && o.value(QStringLiteral("text")).toString() == requestID;
    }, 30000)) << "the request was not found";
    ASSERT_TRUE(sheetGone());
    const QString reply = QStringLiteral("The drum kit of yesterday.");
    ASSERT_TRUE(ZVScenario::focus(x, kHelpDesk));
    ASSERT_TRUE(x.click(QStringLiteral("requestResponseText")));
    x.type(reply);
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-helpdesk-history.png")));
    ASSERT_TRUE(x.click(QStringLiteral("updateRequestButton")));
    EXPECT_TRUE(ZVAppTest::XSession::waitFor([&] {
        const QJsonArray history = requestOnServer().value(QStringLiteral("history")).toArray();
        return history.size() == 3 && history.at(2).toObject().value(QStringLiteral("tNote")).toString() == reply;
    }, 30000)) << QJsonDocument(requestOnServer()).toJson().toStdString();
    ASSERT_TRUE(sheetGone());

    // The information panes, each from its toolbar item.
    const struct {
        const char *item, *shows, *shot;
    } panes[] = {{"releaseNotesToolbarItem", "notesView", "zarvo-helpdesk-release-notes.png"},
                 {"tutorialsToolbarItem", "tutorialTable", "zarvo-helpdesk-tutorials.png"},
                 {"debugToolbarItem", "enabledButton", "zarvo-helpdesk-debug.png"}};
    for (const auto &pane : panes) {
        ASSERT_TRUE(x.click(QLatin1String(pane.item))) << pane.item;
        EXPECT_TRUE(x.widget(QLatin1String(pane.shows), 10000)) << pane.shows;
        EXPECT_TRUE(x.screenshot(QLatin1String(pane.shot)));
    }
    // The log's setting, changed here, outlives the run.
    const bool logging = x.widget(QStringLiteral("enabledButton"))->value(QStringLiteral("checked")).toBool();
    // On its box: the row is wider than the box and its text.
    ASSERT_TRUE(x.click(QStringLiteral("enabledButton"), 1, QPoint(8, 8)));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("enabledButton"), [&](const QJsonObject &o) {
        return o.value(QStringLiteral("checked")).toBool() != logging;
    }));

    // A clean quit; the next launch offers nothing.
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
    EXPECT_FALSE(QFileInfo::exists(VLHelpDeskLaunch::launchFilePath()));
    const QVariantMap kept = VLValue::toMap(VLPropertyList::fromFile(VLPaths::defaultsFile()));
    ASSERT_TRUE(kept.contains(QStringLiteral("Debug Log Active")));
    EXPECT_EQ(VLValue::toBool(kept.value(QStringLiteral("Debug Log Active"))), !logging);
    ASSERT_TRUE(x.launch()) << x.error().toStdString();
    EXPECT_FALSE(x.widget(QStringLiteral("VLPromptAlert"), 5000)) << "an alert after a clean quit";
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
    EXPECT_EQ(ZarvoTest::readFile(crashLog), report) << "the crash log changed";
}

// The debug pane as a user finds it: not on the toolbar until Customize Toolbar... puts it
// there; a rule added on it is there again after a relaunch.
TEST_F(ZVHelpDeskScenarioTest, ADebugRuleAddedOnTheCustomizedToolbarOutlivesARelaunch)
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    defaults.removeObjectForKey(QStringLiteral("Help Desk Toolbar Items"));
    defaults.removeObjectForKey(QStringLiteral("Debug Log Rules"));
    ASSERT_TRUE(defaults.synchronize());
    const auto openHelpDesk = [&] {
        // Help (the eighth menu), its first command.
        return ZVScenario::menuCommand(x, 7, 1) && x.widget(QStringLiteral("documentationToolbarItem"), 20000);
    };
    ASSERT_TRUE(x.launch()) << x.error().toStdString();
    ASSERT_TRUE(openHelpDesk()) << "no help desk";
    EXPECT_FALSE(x.widget(QStringLiteral("debugToolbarItem"), 0)) << "Debug is not a default item";

    // The toolbar's own menu, on its empty end.
    ASSERT_TRUE(ZVScenario::focus(x, kHelpDesk));
    const auto toolbar = x.rect(QStringLiteral("Help Desk Toolbar"));
    ASSERT_TRUE(toolbar);
    ASSERT_TRUE(x.clickAt(toolbar->right() - 12, toolbar->center().y(), 1, 3));
    QThread::msleep(400); // the menu opens
    x.key(QStringLiteral("Down"));
    x.key(QStringLiteral("Return"));
    ASSERT_TRUE(x.widget(QStringLiteral("palette"), 10000)) << "no Customize Toolbar dialog";
    ASSERT_TRUE(ZVScenario::focus(x, QStringLiteral("^Customize Toolbar$")));
    ASSERT_TRUE(x.click(QStringLiteral("palette")));
    x.type(QStringLiteral("Debug"));
    ASSERT_TRUE(x.click(QStringLiteral("addButton")));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-helpdesk-customize.png")));
    ASSERT_TRUE(x.click(QStringLiteral("okButton")));
    ASSERT_TRUE(x.widget(QStringLiteral("debugToolbarItem"), 10000)) << "Debug was not added";

    ASSERT_TRUE(x.click(QStringLiteral("debugToolbarItem")));
    ASSERT_TRUE(x.widget(QStringLiteral("addRuleButton"), 10000));
    ASSERT_TRUE(x.click(QStringLiteral("addRuleButton")));
    ASSERT_TRUE(x.widget(QStringLiteral("domainText"), 10000)) << "no add-rule sheet";
    ASSERT_TRUE(x.click(QStringLiteral("domainText")));
    x.type(QStringLiteral("Writing"));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-helpdesk-add-rule.png")));
    ASSERT_TRUE(x.click(QStringLiteral("addRuleOKButton")));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return !x.widget(QStringLiteral("domainText"), 0); }, 10000));
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();

    // Kept in the defaults with the default threshold of the time (Info).
    const QVariantMap kept = VLValue::toMap(VLPropertyList::fromFile(VLPaths::defaultsFile()));
    const QVariantList rules = VLValue::toList(kept.value(QStringLiteral("Debug Log Rules")));
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(VLValue::stringForKey(rules.at(0).toMap(), QStringLiteral("domain")), QStringLiteral("Writing"));
    EXPECT_EQ(VLValue::int64ForKey(rules.at(0).toMap(), QStringLiteral("threshold")), 2);

    // The next run: the toolbar keeps Debug, the pane shows the rule.
    ASSERT_TRUE(x.launch()) << x.error().toStdString();
    ASSERT_TRUE(openHelpDesk()) << "no help desk after the relaunch";
    ASSERT_TRUE(x.click(QStringLiteral("debugToolbarItem")));
    ASSERT_TRUE(x.widget(QStringLiteral("table"), 10000));
    QThread::msleep(300); // painted
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-helpdesk-debug-rule-relaunched.png")));
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
}
