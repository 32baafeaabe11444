/*
 * Exercises the process-wide application object: the identity and folders it answers, its
 * temporary folder, the holds on that folder, the creator code and the kept modal error. The tests
 * reach one shared object and one support folder under the test home, so those that install a
 * subclass take it out again before they end. Those that work on the shared temporary folder
 * delete it first, so that nothing left by an earlier test decides the outcome. The last two tests
 * use the shared object from a worker thread.
 */
#include "VLApplication.h"
#include "VLBase.h"
#include "VLPaths.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace {

// The kind of subclass the program installs.
class TestApplication : public VLApplication {
public:
    explicit TestApplication(QString support, QString code = QStringLiteral("Tst1"))
        : m_support(std::move(support)), m_code(std::move(code)) {}
    // Differs from the plain application's "Zarvo", so a test can tell from the name which object
    // answered.
    QString name() const override { return QStringLiteral("Zarvo Test"); }
    QString code() const override { return m_code; }
    QString supportDirectory() const override { return m_support; }

private:
    QString m_support;
    QString m_code;
};

TEST(VLApplicationTest, PlainApplicationAnswersTheProgramsIdentityAndFolders)
{
    // Relies on no subclass being installed at this point; without one the shared application is
    // the plain VLApplication.
    const auto app = VLApplication::sharedApplication();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name(), QStringLiteral("Zarvo"));
    EXPECT_EQ(app->code(), QStringLiteral("ZRVO"));
    EXPECT_EQ(app->creatorCode(), VLFourCC("ZRVO"));
    EXPECT_EQ(app->supportDirectory(), VLPaths::supportDirectory());
    // Inside the test's own home, never the real one.
    EXPECT_TRUE(app->supportDirectory().startsWith(ZarvoTest::home() + QLatin1Char('/')));
    EXPECT_TRUE(app->supportDirectory().endsWith(QStringLiteral("/Velmora/Zarvo")));
}

TEST(VLApplicationTest, TempDirectoryIsCreatedOnDemand)
{
    const auto app = VLApplication::sharedApplication();
    const QString temp = app->supportDirectory() + QStringLiteral("/Temp");
    // The result is not checked because removing a missing folder also counts as success; the
    // assertion below is what proves that the folder is gone.
    QDir(temp).removeRecursively();
    ASSERT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(app->tempDirectory(), temp);
    EXPECT_TRUE(QFileInfo(temp).isDir());
    // Existing and holding files: left as it is.
    ZarvoTest::writeFile(temp + QStringLiteral("/TWTemp_1.00"), "x");
    // This second call meets an existing folder. Removing and remaking it would give the same
    // path, so the file written above is what shows that the contents survive.
    EXPECT_EQ(app->tempDirectory(), temp);
    EXPECT_TRUE(QFileInfo::exists(temp + QStringLiteral("/TWTemp_1.00")));
}

TEST(VLApplicationTest, TempDirectoryIsTheUsersAlone)
{
    const auto app = VLApplication::sharedApplication();
    const QString temp = app->supportDirectory() + QStringLiteral("/Temp");
    // lstat() measures a link itself and not its target. The mask 07777 keeps the permission bits
    // and drops the file type; its largest result is 0xFFF, so the 0xFFFF of a failed call can
    // never pass for a real mode.
    const auto mode = [](const QString &path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFu;
    };
    QDir(temp).removeRecursively();
    EXPECT_EQ(app->tempDirectory(), temp);
    EXPECT_EQ(mode(temp), 0700u);
    // Left open to others by an older copy: closed again.
    ::chmod(QFile::encodeName(temp).constData(), 0755);
    // The folder exists already, so setting the mode at creation is not enough: 0755 has to come
    // back as 0700 on this call.
    EXPECT_EQ(app->tempDirectory(), temp);
    EXPECT_EQ(mode(temp), 0700u);

    // A link in its place is not followed: files would land in the link's target.
    const QString elsewhere = ZarvoTest::makeTempDir(QStringLiteral("elsewhere"));
    // The real folder has to go first, because QFile::link() does not replace an existing entry.
    QDir(temp).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere, temp));
    const QString used = app->tempDirectory();
    // Where the substitute folder lies is left open. It must be neither the link nor inside the
    // link's target, and must be as private as the usual folder.
    EXPECT_NE(used, temp);
    EXPECT_FALSE(used.startsWith(elsewhere));
    EXPECT_FALSE(used.isEmpty());
    EXPECT_EQ(mode(used), 0700u);
    // Removes the link itself, not the folder it points to, so that a real folder can be made at
    // this path again.
    QFile::remove(temp);
}

TEST(VLApplicationTest, AHoldAnswersTheFolderItFoundUntilRenewedOrEnded)
{
    const auto app = VLApplication::sharedApplication();
    const QString temp = app->supportDirectory() + QStringLiteral("/Temp");
    QDir(temp).removeRecursively();
    {
        // The hold lasts as long as this object, to the end of the enclosing block.
        const VLApplication::TempDirectoryHold run;
        EXPECT_EQ(app->tempDirectory(), temp);
        EXPECT_TRUE(QFileInfo(temp).isDir());
        // Held: not made again while the hold lives, until a caller that found it gone renews it.
        ASSERT_TRUE(QDir(temp).removeRecursively());
        {
            // A second hold inside the first does not start over: the same path is answered and
            // the folder removed above stays missing, as the check after this block shows.
            const VLApplication::TempDirectoryHold nested;
            EXPECT_EQ(app->tempDirectory(), temp);
        }
        EXPECT_FALSE(QFileInfo::exists(temp));
        EXPECT_EQ(app->renewTempDirectory(), temp);
        EXPECT_TRUE(QFileInfo(temp).isDir());
        // Removed once more while the hold still lives, so that the call after the block has to
        // make the folder itself.
        ASSERT_TRUE(QDir(temp).removeRecursively());
    }
    // Without a hold every answer checks the folder again.
    EXPECT_EQ(app->tempDirectory(), temp);
    EXPECT_TRUE(QFileInfo(temp).isDir());
}

TEST(VLApplicationTest, InstalledSubclassAnswersUntilRemoved)
{
    const QString support = ZarvoTest::makeTempDir(QStringLiteral("support"));
    // Kept in a variable so that the object outlives its removal. The pointer comparison further
    // down then involves two live objects; a freed address could be used again and make them look
    // equal.
    const auto installed = std::make_shared<TestApplication>(support);
    VLApplication::setSharedApplication(installed);
    const auto app = VLApplication::sharedApplication();
    EXPECT_EQ(app.get(), installed.get());
    EXPECT_EQ(app->name(), QStringLiteral("Zarvo Test"));
    EXPECT_EQ(app->creatorCode(), VLFourCC("Tst1"));
    // The base class's temporary folder follows the subclass's support folder.
    EXPECT_EQ(app->tempDirectory(), support + QStringLiteral("/Temp"));
    EXPECT_TRUE(QFileInfo(support + QStringLiteral("/Temp")).isDir());

    // Null takes the subclass out. The shared application is still not null afterwards, as a plain
    // one answers.
    VLApplication::setSharedApplication(nullptr);
    const auto plain = VLApplication::sharedApplication();
    ASSERT_TRUE(plain);
    EXPECT_NE(plain.get(), installed.get());
    EXPECT_EQ(plain->name(), QStringLiteral("Zarvo"));
    // A caller that still holds the old one keeps a working object.
    EXPECT_EQ(app->name(), QStringLiteral("Zarvo Test"));
}

TEST(VLApplicationTest, CreatorCodeOfCodesThatAreNotFourCharacters)
{
    struct Case {
        QString code;
        uint32_t expected;
    };
    // The first character lands in the highest byte: Z, é, v, o are 5A, E9, 76, 6F, giving
    // 0x5AE9766F. A code of another length, or with a character above 0xFF, gives 0.
    const Case cases[] = {
        {QStringLiteral("ZRVO"), VLFourCC("ZRVO")},
        {QStringLiteral("ab c"), VLFourCC("ab c")},
        {QStringLiteral("abc"), 0},
        {QStringLiteral("abcde"), 0},
        {QString(), 0},
        {QStringLiteral("Z\u00e9vo"), 0x5AE9766Fu},  // Latin-1 fits one byte
        {QStringLiteral("Z\u20acvo"), 0},            // the euro sign does not
    };
    for (const Case &c : cases) {
        TestApplication app(QStringLiteral("/nowhere"), c.code);
        EXPECT_EQ(app.creatorCode(), c.expected) << c.code.toStdString();
    }
}

TEST(VLApplicationTest, ModalErrorIsKeptUntilCleared)
{
    // A separate object, so no error reported to the shared application can show up here.
    VLApplication app;
    EXPECT_TRUE(app.modalError().isNull());
    const VLError first = VLError::posixError(ENOSPC, QStringLiteral("Writing the file"));
    app.stopModalWithError(first);
    VLError kept = app.modalError();
    // The errno value is stored negated, so ENOSPC reads back as -ENOSPC.
    EXPECT_EQ(kept.code(), -ENOSPC);
    EXPECT_EQ(kept.action(), QStringLiteral("Writing the file"));
    // A later error replaces it.
    app.stopModalWithError(VLError::posixError(EIO, QStringLiteral("Writing the file")));
    EXPECT_EQ(app.modalError().code(), -EIO);
    app.clearModalError();
    EXPECT_TRUE(app.modalError().isNull());
    // The copy handed out earlier is independent of the application's.
    EXPECT_EQ(kept.code(), -ENOSPC);
}

TEST(VLApplicationThreadsTest, ModalErrorSetOnWorkerIsReadOnMain)
{
    VLApplication::setSharedApplication(nullptr);
    const auto app = VLApplication::sharedApplication();
    app->clearModalError();
    std::thread worker([] {
        VLApplication::sharedApplication()->stopModalWithError(
            VLError::posixError(ENOSPC, QStringLiteral("Writing the file"), QStringLiteral("/tmp/x.00")));
    });
    // Joining first puts the worker's report before the read, so the outcome does not depend on
    // timing.
    worker.join();
    const VLError e = app->modalError();
    ASSERT_FALSE(e.isNull());
    EXPECT_EQ(e.code(), -ENOSPC);
    EXPECT_EQ(e.action(), QStringLiteral("Writing the file"));
    app->clearModalError();
}

TEST(VLApplicationThreadsTest, ModalErrorAndInstallationRaceSafely)
{
    // Main reads and swaps the application while a worker keeps reporting errors and
    // asking for the folders, as a writer does.
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        int i = 0;
        while (!stop.load()) {
            // Fetched anew in each round and held through both calls, so a swap on the main thread
            // cannot destroy the object while it is in use.
            const auto app = VLApplication::sharedApplication();
            app->stopModalWithError(VLError::posixError(EIO, QStringLiteral("Writing %1").arg(++i)));
            EXPECT_FALSE(app->supportDirectory().isEmpty());
        }
    });
    const QString support = ZarvoTest::makeTempDir(QStringLiteral("race"));
    for (int i = 0; i < 2000; ++i) {
        // Swaps on every 100th round, 20 times in all: i = 0, 200, 400 and so on install a
        // subclass, i = 100, 300, 500 and so on remove it.
        if (i % 100 == 0)
            VLApplication::setSharedApplication(i % 200 ? nullptr : std::make_shared<TestApplication>(support));
        const VLError e = VLApplication::sharedApplication()->modalError();
        // Null is allowed, since a new application starts without an error. Otherwise code and
        // action must both come from a worker's report.
        EXPECT_TRUE(e.isNull() || e.code() == -EIO);
        if (!e.isNull()) {
            EXPECT_TRUE(e.action().startsWith(QStringLiteral("Writing ")));
        }
    }
    // The worker uses this flag by reference, so it has to be joined before the function returns.
    stop = true;
    worker.join();
    VLApplication::setSharedApplication(nullptr);
}

} // namespace
