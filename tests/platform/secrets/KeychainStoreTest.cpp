// The secret-service store over a private session bus: gnome-keyring's secret component
// (its login keyring unlocked at start) as the service, secret-tool as the independent reader
// of what was stored, and a bus without any secret service.
#include "DesktopFixture.h"
#include "ZarvoTest.h"
#include "secrets/KeychainStore.h"

#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>

using namespace platform::secrets;

namespace {

const QString kPassword = QStringLiteral("s3cret-Pa55 ünï");
const Key kKey{Kind::Ftp, QStringLiteral("ftp.example.com:2121"), QStringLiteral("sam")};

// The files under `folder` whose bytes hold `secret`.
QStringList filesHolding(const QString &folder, const QString &secret)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (ZarvoTest::readFile(path).contains(secret.toUtf8()))
            found.append(path);
    }
    return found;
}

class KeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL(QStringLiteral("dbus-daemon"), QStringLiteral("gnome-keyring-daemon"),
                           QStringLiteral("secret-tool"), QStringLiteral("dbus-send"));
        bus = std::make_unique<DesktopTest::PrivateBus>(ZarvoTest::makeTempDir(QStringLiteral("bus")));
        ASSERT_TRUE(bus->isRunning());
        env = std::make_unique<DesktopTest::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
    }
    void TearDown() override
    {
        env.reset();
        bus.reset();
    }
    // What secret-tool finds under the attributes QtKeychain gives the entry.
    static ZarvoTest::ProcessResult lookup(const Key &key)
    {
        return ZarvoTest::run(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                                              KeychainStore::serviceName(), QStringLiteral("user"),
                                                              accountName(key)});
    }

    std::unique_ptr<DesktopTest::PrivateBus> bus;
    std::unique_ptr<DesktopTest::ScopedEnv> env;
};

} // namespace

TEST_F(KeychainStoreTest, SecretServiceHoldsWhatIsStored)
{
    ASSERT_TRUE(bus->startSecretService());
    KeychainStore store;
    EXPECT_EQ(store.read(kKey).status, Status::Absent);

    const Answer written = store.write(kKey, kPassword);
    ASSERT_EQ(written.status, Status::Found) << written.message.toStdString();
    EXPECT_EQ(QString::fromUtf8(lookup(kKey).out), kPassword);
    const Answer read = store.read(kKey);
    EXPECT_EQ(read.status, Status::Found);
    EXPECT_EQ(read.password, kPassword);
    // Another user or kind on the same server is another entry.
    EXPECT_EQ(store.read({Kind::Ftp, kKey.server, QStringLiteral("other")}).status, Status::Absent);
    EXPECT_EQ(store.read({Kind::WebDav, kKey.server, kKey.user}).status, Status::Absent);

    EXPECT_EQ(store.write(kKey, QStringLiteral("new")).status, Status::Found);
    EXPECT_EQ(store.read(kKey).password, QStringLiteral("new"));
    // An emptied password removes the entry.
    EXPECT_EQ(store.write(kKey, QString()).status, Status::Absent);
    EXPECT_EQ(store.read(kKey).status, Status::Absent);
    EXPECT_NE(lookup(kKey).exitCode, 0);
    EXPECT_EQ(store.remove(kKey).status, Status::Absent);

    // The keyring on disk is encrypted: no file of the test's home holds a password.
    EXPECT_EQ(filesHolding(ZarvoTest::home(), kPassword), QStringList());
}

TEST_F(KeychainStoreTest, NoSecretServiceIsNoStoreAndWritesNothing)
{
    KeychainStore store;
    for (const bool withBus : {true, false}) {
        SCOPED_TRACE(withBus ? "a bus without a secret service" : "no session bus");
        DesktopTest::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", withBus ? bus->address().toUtf8() : QByteArray());
        for (const Answer &a : {store.write(kKey, kPassword), store.read(kKey), store.remove(kKey)}) {
            EXPECT_EQ(a.status, Status::NoStore) << a.message.toStdString();
            EXPECT_EQ(a.message, noStoreMessage());
        }
    }
    EXPECT_EQ(filesHolding(ZarvoTest::home(), kPassword), QStringList());
}
