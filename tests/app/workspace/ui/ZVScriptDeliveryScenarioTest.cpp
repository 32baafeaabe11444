// `send ftp` from zarvo-script against the real program on a private X server and a private
// session bus with gnome-keyring's secret service: the password the script gives logs in to
// pyftpdlib (TLS), the password the user saved stays as it was, and two scripts sent at once
// are each answered (one done, or refused as busy) long before the runner's 120 s.
#include "DesktopFixture.h"
#include "TransferServers.h"
#include "VLDefaults.h"
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const QString kUser = QStringLiteral("sam");
const QString kSaved = QStringLiteral("Saved-Pa55word");
const QString kGiven = QStringLiteral("Script-Pa55word");

class ZVScriptDeliveryScenarioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox", "dbus-daemon", "dbus-send", "gnome-keyring-daemon",
                           "secret-tool", "openssl", "/usr/bin/python3");
        ZARVO_REQUIRE_PYTHON_MODULE("pyftpdlib", "OpenSSL");
        root = ZVAppTest::isolateFolders(QStringLiteral("scriptdelivery"));
        VLDefaults::standardUserDefaults().setBool(false, QStringLiteral("Auto Analyze"));
        ASSERT_TRUE(VLDefaults::standardUserDefaults().synchronize());
        dir = QDir(root).filePath(QStringLiteral("kit"));
        served = QDir(root).filePath(QStringLiteral("served"));
        ASSERT_TRUE(QDir().mkpath(dir) && QDir().mkpath(served));
        files = ZVScenario::soxTones(dir, 2, 1);
        ASSERT_EQ(files.size(), 2);

        // The server knows only the password the script gives.
        certificates = TransferTest::makeCertificates(ZarvoTest::makeTempDir(QStringLiteral("ca")));
        ASSERT_TRUE(certificates.error.isEmpty()) << certificates.error.toStdString();
        QString error;
        ASSERT_TRUE(ftp.start(ZarvoTest::sourcePath(QStringLiteral("tests/platform/transfer/ftp_server.py")),
                              {served, QDir(root).filePath(QStringLiteral("ftp.log")), QStringLiteral("--tls"),
                               certificates.certFile, certificates.keyFile, QStringLiteral("--user"), kUser, kGiven},
                              &error))
            << error.toStdString();

        bus = std::make_unique<DesktopTest::PrivateBus>(ZarvoTest::makeTempDir(QStringLiteral("bus")));
        ASSERT_TRUE(bus->isRunning());
        ASSERT_TRUE(bus->startSecretService());
        // The password the user saved for this server and user, as the editor's field saves it.
        const auto stored = bus->runOnBus(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("printf %s \"$0\" | secret-tool store --label=Zarvo server Zarvo user \"$1\""), kSaved,
             QStringLiteral("ftp:%1@127.0.0.1:%2").arg(kUser).arg(ftp.port())});
        ASSERT_EQ(stored.exitCode, 0) << stored.err.toStdString();
        ASSERT_EQ(secrets(), QStringList{kSaved});

        ASSERT_TRUE(x.start()) << x.error().toStdString();
        x.env().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        x.env().insert(QStringLiteral("ZARVO_TEST_CA_FILE"), certificates.caFile);
    }

    // Every secret the service holds for Zarvo, whatever its key.
    QStringList secrets() const
    {
        QStringList out;
        const auto found = bus->runOnBus(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                                                         QStringLiteral("--unlock"), QStringLiteral("server"),
                                                                         QStringLiteral("Zarvo")});
        for (const QString &line : QString::fromUtf8(found.out + found.err).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("secret = ")))
                out.append(line.mid(9));
        out.sort();
        return out;
    }

    QProcess *startSend(const QString &name)
    {
        auto *p = new QProcess();
        m_processes.emplace_back(p);
        p->setProcessEnvironment(x.env());
        p->setWorkingDirectory(dir);
        p->start(QFileInfo(ZVAppTest::programPath()).absolutePath() + QStringLiteral("/zarvo-script"), {QStringLiteral("-")});
        p->write(QStringLiteral("tell application \"Zarvo\"\nsend ftp entry \"%1\" server \"127.0.0.1:%2\" "
                                "username \"%3\" password \"%4\" path \"/\"\nend tell\n")
                     .arg(name)
                     .arg(ftp.port())
                     .arg(kUser, kGiven)
                     .toUtf8());
        EXPECT_TRUE(p->waitForBytesWritten(10000));
        p->closeWriteChannel();
        return p;
    }

    QString root, dir, served;
    QStringList files;
    TransferTest::Certificates certificates;
    TransferTest::Server ftp;
    std::unique_ptr<DesktopTest::PrivateBus> bus;
    ZVAppTest::XSession x;

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(ZVScriptDeliveryScenarioTest, ScriptPasswordLivesOnlyInItsRun)
{
    ASSERT_TRUE(x.launch(files)) << x.error().toStdString();
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("2 items");
    }, 30000));

    // Two at once, until they meet: one is answered, the other refused as busy; neither
    // waits for the runner's timeout.
    bool met = false;
    for (int attempt = 0; attempt < 5 && !met; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        QProcess *first = startSend(QStringLiteral("tone1.wav"));
        QProcess *second = startSend(QStringLiteral("tone2.wav"));
        ASSERT_TRUE(first->waitForFinished(90000));
        ASSERT_TRUE(second->waitForFinished(90000));
        EXPECT_LT(clock.elapsed(), 90000);
        int done = 0;
        int busy = 0;
        for (QProcess *p : {first, second}) {
            const QString err = QString::fromUtf8(p->readAllStandardError());
            if (p->exitCode() == 0)
                ++done;
            else if (p->exitCode() == 1 && err.trimmed() == QLatin1String("Script Busy Error (8)"))
                ++busy;
            else
                ADD_FAILURE() << p->exitCode() << " " << err.toStdString();
        }
        EXPECT_GE(done, 1);
        met = done == 1 && busy == 1;
    }
    EXPECT_TRUE(met) << "the two scripts never met";

    // Delivered with the script's password, byte for byte.
    bool any = false;
    for (const QString &f : files) {
        const QString copy = QDir(served).filePath(QFileInfo(f).fileName());
        if (!QFileInfo::exists(copy))
            continue;
        any = true;
        EXPECT_EQ(ZVScenario::sha256(copy), ZVScenario::sha256(f)) << f.toStdString();
    }
    EXPECT_TRUE(any);
    // The user's saved password is all the store holds, unchanged.
    EXPECT_EQ(secrets(), QStringList{kSaved});
    x.screenshot(QStringLiteral("zarvo-script-send.png"));
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
    // The script's password is in no file of the home (the server's log is outside it).
    QDirIterator it(ZarvoTest::home(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == QDir(root).filePath(QStringLiteral("ftp.log")))
            continue;
        EXPECT_FALSE(ZarvoTest::readFile(path).contains(kGiven.toUtf8())) << path.toStdString();
    }
}

} // namespace
