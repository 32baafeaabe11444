// The secret-service store over a private session bus: first no bus at all, then a bus
// without a secret service, then gnome-keyring's secret component on it (its login keyring
// made and unlocked at start) as the service, with secret-tool as the independent reader of
// what was stored. One bus for the whole program: libsecret keeps the first session bus it
// connected to for the life of the process.
#include "DesktopFixture.h"
#include "ZarvoTest.h"
#include "secrets/KeychainStore.h"

#include <QDir>
#include <QDirIterator>
// Qt's "signals" keyword is a member name in GIO's headers.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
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

// What secret-tool finds under the attributes QtKeychain gives the entry.
ZarvoTest::ProcessResult lookupName(const QString &name)
{
    return ZarvoTest::run(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                                          KeychainStore::serviceName(), QStringLiteral("user"), name});
}

ZarvoTest::ProcessResult lookup(const Key &key)
{
    return lookupName(accountName(key));
}

// An entry as QtKeychain writes one, made by secret-tool: what an older Zarvo left.
bool plant(const QString &name, const QString &password)
{
    return ZarvoTest::run(QStringLiteral("secret-tool"),
                          {QStringLiteral("store"), QStringLiteral("--label=Zarvo"), QStringLiteral("server"),
                           KeychainStore::serviceName(), QStringLiteral("user"), name, QStringLiteral("type"),
                           QStringLiteral("plaintext")},
                          password.toUtf8())
               .exitCode == 0;
}

void expectNoStore(KeychainStore &store)
{
    for (const Answer &a : {store.write(kKey, kPassword), store.read(kKey), store.remove(kKey)}) {
        EXPECT_EQ(a.status, Status::NoStore) << a.message.toStdString();
        EXPECT_EQ(a.message, noStoreMessage());
    }
}

} // namespace

TEST(KeychainStoreTest, NoServiceThenTheSecretServiceHoldsWhatIsStored)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("dbus-daemon"), QStringLiteral("dbus-send"), QStringLiteral("gnome-keyring-daemon"),
                       QStringLiteral("secret-tool"));
    KeychainStore store;
    {
        SCOPED_TRACE("no session bus");
        DesktopTest::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", QByteArray());
        expectNoStore(store);
    }
    DesktopTest::PrivateBus bus(ZarvoTest::makeTempDir(QStringLiteral("bus")));
    ASSERT_TRUE(bus.isRunning());
    DesktopTest::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    {
        SCOPED_TRACE("a bus without a secret service");
        expectNoStore(store);
    }
    // libsecret's connection (GIO's shared one) ends the process when its bus goes away,
    // as this test's will at its end.
    if (GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    }

    ASSERT_TRUE(bus.startSecretService());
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

    // A user name holding "@" had one name with the user before the "@" on a server named
    // by the rest: now each has its own entry.
    const Key mail{Kind::Ftp, QStringLiteral("ftp.example.com"), QStringLiteral("sam@home.net")};
    const Key split{Kind::Ftp, QStringLiteral("home.net@ftp.example.com"), QStringLiteral("sam")};
    ASSERT_EQ(legacyAccountName(mail), legacyAccountName(split));
    EXPECT_EQ(store.write(mail, kPassword).status, Status::Found);
    EXPECT_EQ(store.read(split).status, Status::Absent);
    EXPECT_EQ(QString::fromUtf8(lookupName(QStringLiteral("ftp:sam%40home.net@ftp.example.com")).out), kPassword);
    EXPECT_EQ(store.remove(mail).status, Status::Absent);

    // Stored by an older program under the old name: found there once and moved, so that
    // an emptied field later removes it for good.
    ASSERT_TRUE(plant(legacyAccountName(mail), QStringLiteral("older")));
    const Answer moved = store.read(mail);
    EXPECT_EQ(moved.status, Status::Found) << moved.message.toStdString();
    EXPECT_EQ(moved.password, QStringLiteral("older"));
    EXPECT_EQ(QString::fromUtf8(lookup(mail).out), QStringLiteral("older"));
    EXPECT_NE(lookupName(legacyAccountName(mail)).exitCode, 0);
    EXPECT_EQ(store.write(mail, QString()).status, Status::Absent);
    EXPECT_EQ(store.read(mail).status, Status::Absent);
    // A user without "@" or "%" keeps the name it always had: nothing to move.
    EXPECT_EQ(accountName(kKey), legacyAccountName(kKey));

    // The keyring on disk is encrypted: no file of the test's home holds the password.
    EXPECT_EQ(filesHolding(ZarvoTest::home(), kPassword), QStringList());
}
