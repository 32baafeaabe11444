// Delivering files in the real program on a private X server and a private session bus that
// carries gnome-keyring's secret service and a recording notification server: Create
// Archive and Send via FTP (the workflow restored from the "Workflow" default), the FTP
// password typed into its field, the workflow run on two files. unzip and zipfile read the
// archive, pyftpdlib's folder holds the uploads, secret-tool finds the typed password, and
// no file of the test's home holds it in the clear.
#include "DesktopFixture.h"
#include "TransferServers.h"
#include "VLDefaults.h"
#include "VLPaths.h"
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kUser = QStringLiteral("sam");
const QString kPassword = QStringLiteral("Typed-Pa55word");

class ZVDeliveryScenarioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "convert", "sox", "dbus-daemon", "dbus-send",
                           "gnome-keyring-daemon", "secret-tool", "openssl", "unzip", "/usr/bin/python3");
        ZARVO_REQUIRE_PYTHON_MODULE("pyftpdlib", "OpenSSL");
        root = ZVAppTest::isolateFolders(QStringLiteral("delivery"));
        VLDefaults &defaults = VLDefaults::standardUserDefaults();
        defaults.setBool(false, QStringLiteral("Auto Analyze"));

        // Two files, an output folder for the archive, the server's folder.
        const QString dir = QDir(root).filePath(QStringLiteral("kit"));
        outDir = QDir(root).filePath(QStringLiteral("out"));
        served = QDir(root).filePath(QStringLiteral("served"));
        ASSERT_TRUE(QDir().mkpath(dir) && QDir().mkpath(outDir) && QDir().mkpath(served + QStringLiteral("/in box")));
        for (const QString &name : {QStringLiteral("kick 1.wav"), QStringLiteral("snare#2.wav")}) {
            const QString path = QDir(dir).filePath(name);
            const auto made = ZarvoTest::run(QStringLiteral("sox"),
                                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                              QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                                              QStringLiteral("0.3"), QStringLiteral("sine"), QStringLiteral("300")});
            ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
            files << path;
        }

        // The FTP server: TLS required, one user.
        certificates = TransferTest::makeCertificates(ZarvoTest::makeTempDir(QStringLiteral("ca")));
        ASSERT_TRUE(certificates.error.isEmpty()) << certificates.error.toStdString();
        QString error;
        ASSERT_TRUE(ftp.start(ZarvoTest::sourcePath(QStringLiteral("tests/platform/transfer/ftp_server.py")),
                              {served, ftpLog(), QStringLiteral("--tls"),
                               certificates.certFile, certificates.keyFile, QStringLiteral("--user"), kUser, kPassword},
                              &error))
            << error.toStdString();

        // The workflow the window opens with: the archive into out/, then the upload.
        const QVariantMap archive{
            {QStringLiteral("class"), QStringLiteral("ZVActionCreateArchive")},
            {QStringLiteral("instructions"),
             QVariantMap{{QStringLiteral("source"), qint64(1)},
                         {QStringLiteral("destination"),
                          QVariantMap{{QStringLiteral("toNewFile"), true}, {QStringLiteral("directory"), outDir}}}}}};
        const QVariantMap send{
            {QStringLiteral("class"), QStringLiteral("ZVActionSendFTP")},
            {QStringLiteral("instructions"),
             QVariantMap{{QStringLiteral("source"), qint64(1)},
                         {QStringLiteral("server"), QStringLiteral("127.0.0.1:%1").arg(ftp.port())},
                         {QStringLiteral("username"), kUser},
                         {QStringLiteral("path"), QStringLiteral("/in box/")}}}};
        defaults.setObject(QVariantList{archive, send}, QStringLiteral("Workflow"));
        ASSERT_TRUE(defaults.synchronize());

        // The session bus: a notification recorder and gnome-keyring's secret service.
        bus = std::make_unique<DesktopTest::PrivateBus>(ZarvoTest::makeTempDir(QStringLiteral("bus")));
        ASSERT_TRUE(bus->isRunning());
        ASSERT_TRUE(bus->startPeer(ZarvoTest::builtPath("bus-peer"), QStringLiteral("notifications")));
        ASSERT_TRUE(bus->startSecretService());

        ASSERT_TRUE(x.start(QStringLiteral("1600x900"))) << x.error().toStdString();
        x.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        x.env().insert(QStringLiteral("ZARVO_TEST_CA_FILE"), certificates.caFile);
    }
    ZarvoTest::ProcessResult secretTool(const QStringList &args) const
    {
        return bus->runOnBus(QStringLiteral("secret-tool"), args);
    }
    QString ftpLog() const { return QDir(root).filePath(QStringLiteral("ftp.log")); }
    // Both files selected in the list, then the workflow started.
    bool selectAllAndRun()
    {
        if (!x.click(QStringLiteral("filesTable"), 1, QPoint(60, 30)) || !ZVScenario::focus(x))
            return false;
        x.key(QStringLiteral("ctrl+a"));
        if (!x.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &o) {
                return o.value(QStringLiteral("text")).toString() == QLatin1String("2 of 2 selected");
            }))
            return false;
        return x.key(QStringLiteral("ctrl+r"));
    }

    QString root, outDir, served;
    QStringList files;
    TransferTest::Certificates certificates;
    TransferTest::Server ftp;
    std::unique_ptr<DesktopTest::PrivateBus> bus;
    ZVAppTest::XSession x;
};

} // namespace

TEST_F(ZVDeliveryScenarioTest, ArchiveAndFtpWithTheTypedPassword)
{
    ASSERT_TRUE(x.launch(files)) << x.error().toStdString();
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("2 items");
    }));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("server"), [&](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QStringLiteral("127.0.0.1:%1").arg(ftp.port());
    })) << "no Send via FTP editor";

    // The password typed into its field goes to the secret service on Return.
    ASSERT_TRUE(x.click(QStringLiteral("password")));
    ASSERT_TRUE(ZVScenario::focus(x));
    x.type(kPassword);
    x.key(QStringLiteral("Return"));
    const QStringList lookup{QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Zarvo"),
                             QStringLiteral("user"), QStringLiteral("ftp:%1@127.0.0.1:%2").arg(kUser).arg(ftp.port())};
    EXPECT_TRUE(ZVAppTest::XSession::waitFor([&] { return secretTool(lookup).out == kPassword.toUtf8(); }, 20000))
        << secretTool(lookup).err.toStdString();
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-delivery-editors.png")));

    ASSERT_TRUE(selectAllAndRun());
    const bool done =
        ZVAppTest::XSession::waitFor([&] { return bus->notificationBodies().contains(QStringLiteral("Process successful")); }, 120000);
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-delivery-done.png")));
    ASSERT_TRUE(done) << bus->notificationBodies().join(QLatin1Char('|')).toStdString();

    // The archive holds both files whole; the server has both, byte-identical.
    const QString archive = QDir(outDir).filePath(QStringLiteral("Archive.zip"));
    EXPECT_EQ(ZarvoTest::run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}).exitCode, 0);
    QStringList members = QString::fromUtf8(ZarvoTest::run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive}).out)
                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each under its own name: the sender's folders stay home.
    QStringList expected{QFileInfo(files[0]).fileName(), QFileInfo(files[1]).fileName()};
    members.sort();
    expected.sort();
    EXPECT_EQ(members, expected);
    for (const QString &f : files)
        EXPECT_EQ(ZVScenario::sha256(QDir(served).filePath(QStringLiteral("in box/") + QFileInfo(f).fileName())),
                  ZVScenario::sha256(f))
            << f.toStdString();

    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
    // Nowhere in the clear: not the defaults, the log, the workflow kept at quit, anything.
    QDirIterator it(ZarvoTest::home(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == ftpLog())
            continue; // the server's own record of what it was sent
        EXPECT_FALSE(ZarvoTest::readFile(path).contains(kPassword.toUtf8())) << path.toStdString();
    }
}

// Without a secret service the password field says so in a hint that fits it; an archive of
// two files of one name is refused, and the status line shows the whole reason, wrapped.
TEST_F(ZVDeliveryScenarioTest, NoStoreHintAndARefusedArchiveAreReadWhole)
{
    const QString twin = QDir(root).filePath(QStringLiteral("kit 2/") + QFileInfo(files[0]).fileName());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(twin).absolutePath()) && QFile::copy(files[0], twin));
    x.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString());
    ASSERT_TRUE(x.launch({files[0], twin})) << x.error().toStdString();
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("2 items");
    }));
    const std::optional<QJsonObject> password = x.widget(QStringLiteral("password"));
    ASSERT_TRUE(password.has_value()) << "no Send via FTP editor";
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-delivery-no-store.png")));
    const std::optional<QJsonObject> progress = x.widget(QStringLiteral("progressView"));
    ASSERT_TRUE(progress.has_value());
    const int oneLine = progress->value(QStringLiteral("h")).toInt();

    ASSERT_TRUE(selectAllAndRun());
    // The reason names both paths: longer than the column, so the line wraps.
    const bool wrapped = x.waitForWidget(
        QStringLiteral("progressView"), [&](const QJsonObject &o) { return o.value(QStringLiteral("h")).toInt() > oneLine; },
        60000);
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-delivery-refused.png")));
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
}
