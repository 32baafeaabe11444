// The zip runner against Info-ZIP's zip, with unzip and Python's zipfile as the readers of
// what it made: member names, contents (sha256), and what is left after a failure or a stop.
#include "VLZip.h"
#include "ZarvoTest.h"
#include "ZipOracle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// Hex digits, the form in which members() gives contents, so the two compare directly.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Gives a test a temporary folder, made in SetUp(), with helpers to fill it and to list what a run
// left there. The archives are made in the same folder as their sources, so leftovers() has to be
// told of both.
class VLZipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL(VLZip::defaultProgram(), QStringLiteral("unzip"), QStringLiteral("/usr/bin/python3"));
        m_dir = ZarvoTest::makeTempDir(QStringLiteral("zip"));
    }
    // Returns the full path, ready to hand to createArchive(). A name such as a/kick.wav needs its
    // subfolder made beforehand.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(m_dir).filePath(name);
        ZarvoTest::writeFile(path, bytes);
        return path;
    }
    // Maps a member's name to the digest of its content. A QMap is sorted by key, so the order of
    // members in the archive plays no part in comparisons.
    static QMap<QString, QByteArray> members(const QString &archive) { return ZarvoTest::zipMembers(archive); }
    // What the folder holds besides the given names: a stray archive, zip's temporary or
    // the folder it was made in.
    QStringList leftovers(const QStringList &expected) const
    {
        // Without Hidden, names that begin with a dot would go unseen. The listing covers the top
        // level only: a stray file inside a subfolder is not reported.
        QStringList names = QDir(m_dir).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        // Only extras remain: an expected name that is absent from the folder is not noticed here.
        for (const QString &name : expected)
            names.removeAll(name);
        return names;
    }
    QString m_dir;
};

} // namespace

TEST_F(VLZipTest, ArchivesHoldEveryFileByItsName)
{
    // The second set holds names that are easy to mangle on the way to zip: a space, brackets that
    // form a wildcard pattern, a leading hyphen like that of an option, and letters outside ASCII.
    const QStringList sets[] = {
        {QStringLiteral("kick.wav")},
        {QStringLiteral("my kick.wav"), QStringLiteral("snare [1].wav"), QStringLiteral("-hat.wav"),
         QStringLiteral("Grüße.wav")},
    };
    for (const QStringList &names : sets) {
        QStringList paths;
        // Each file's content is its own name repeated, so contents swapped between two members
        // would show up as wrong digests.
        for (const QString &name : names)
            paths.append(file(name, name.toUtf8().repeated(100)));
        // A single file lends the archive its name, kick.wav giving kick.zip; several together
        // become Archive.zip. Neither exists yet, so the path offered carries no number.
        const QString stem = names.size() == 1 ? QFileInfo(paths[0]).completeBaseName() : QStringLiteral("Archive");
        const QString archive = VLZip::availableArchivePath(m_dir, stem);
        EXPECT_EQ(QFileInfo(archive).fileName(), stem + QStringLiteral(".zip"));
        const VLZip::Result r = VLZip().createArchive(archive, paths);
        ASSERT_EQ(r.outcome, VLZip::Outcome::Done) << r.message.toStdString();
        // No folder of the sender's goes along: each member is the file's own name.
        QMap<QString, QByteArray> expected;
        for (const QString &path : paths)
            expected.insert(QFileInfo(path).fileName(), sha256(ZarvoTest::readFile(path)));
        EXPECT_EQ(members(archive), expected);
    }
    // Both rounds used the same folder, so the five sources and two archives are listed together.
    EXPECT_EQ(leftovers({QStringLiteral("kick.wav"), QStringLiteral("kick.zip"), QStringLiteral("my kick.wav"),
                         QStringLiteral("snare [1].wav"), QStringLiteral("-hat.wav"), QStringLiteral("Grüße.wav"),
                         QStringLiteral("Archive.zip")}),
              QStringList());
}

TEST_F(VLZipTest, FolderContentsAreFlatAndTwoOfOneNameAreRefused)
{
    QDir().mkpath(QDir(m_dir).filePath(QStringLiteral("a/folder")));
    QDir().mkpath(QDir(m_dir).filePath(QStringLiteral("b")));
    const QString kick = file(QStringLiteral("a/kick.wav"), "kick");
    const QString inFolder = file(QStringLiteral("a/folder/hat.wav"), "hat");
    const QString otherKick = file(QStringLiteral("b/kick.wav"), "other");
    const QString archive = QDir(m_dir).filePath(QStringLiteral("flat.zip"));
    // A file and a folder are passed side by side: hat.wav is reached through its folder but is
    // stored as hat.wav, not folder/hat.wav.
    const VLZip::Result r = VLZip().createArchive(archive, {kick, QDir(m_dir).filePath(QStringLiteral("a/folder"))});
    ASSERT_EQ(r.outcome, VLZip::Outcome::Done) << r.message.toStdString();
    EXPECT_EQ(members(archive), (QMap<QString, QByteArray>{{QStringLiteral("kick.wav"), sha256("kick")},
                                                           {QStringLiteral("hat.wav"), sha256("hat")}}));
    // Two members of one name cannot be told apart: refused before zip runs (a program
    // that is not there would fail otherwise), naming both; no archive is left.
    const QString twice = QDir(m_dir).filePath(QStringLiteral("twice.zip"));
    const VLZip::Result refused = VLZip(QStringLiteral("/nonexistent/zip")).createArchive(twice, {kick, otherKick});
    EXPECT_EQ(refused.outcome, VLZip::Outcome::Failed);
    // Compared whole: the message gives the shared name once and then both full paths in the order
    // they were passed.
    EXPECT_EQ(refused.message,
              QStringLiteral("Two files are named \u201ckick.wav\u201d: %1 and %2.").arg(kick, otherKick));
    // Inside folders only zip finds them; it refuses too.
    const VLZip::Result inFolders =
        VLZip().createArchive(twice, {QDir(m_dir).filePath(QStringLiteral("a")), QDir(m_dir).filePath(QStringLiteral("b"))});
    // Here a and b each bring a kick.wav, so the clash appears only once the folders are walked.
    // The list below does not name twice.zip, so an archive left by either refusal would fail the
    // test.
    EXPECT_EQ(inFolders.outcome, VLZip::Outcome::Failed);
    EXPECT_EQ(leftovers({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("flat.zip")}), QStringList());
}

TEST_F(VLZipTest, ANameTakenWhileZipRunsIsNeverReplaced)
{
    // A zip that, as it starts, lets another program take the archive's first name.
    const QString taken = QDir(m_dir).filePath(QStringLiteral("Archive.zip"));
    // The script writes its own bytes to the archive's path, then becomes the real zip through
    // exec with the same arguments. The name is therefore taken on every run, after the caller has
    // checked it and without depending on timing.
    const QString program = file(QStringLiteral("zip-racing"), QStringLiteral("#!/bin/sh\nprintf theirs > '%1'\nexec %2 \"$@\"\n")
                                                                   .arg(taken, VLZip::defaultProgram())
                                                                   .toUtf8());
    // Starting the script needs the execute bit, and the shell that interprets it needs to read
    // it.
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString kick = file(QStringLiteral("kick.wav"), "kick");

    // One name: refused, and the other program's file keeps its bytes.
    const VLZip::Result one = VLZip(program).createArchive(taken, {kick});
    EXPECT_EQ(one.outcome, VLZip::Outcome::Failed);
    EXPECT_EQ(ZarvoTest::readFile(taken), "theirs");
    // Numbered: the next free name.
    QFile::remove(taken);
    QString placed;
    // Archive.zip is free when this call begins, since the file was just removed, and is taken by
    // the script during the run. The archive lands in Archive_01.zip, a name the caller cannot
    // predict and learns through placed.
    const VLZip::Result numbered =
        VLZip(program).createNumberedArchive(m_dir, QStringLiteral("Archive"), {kick}, {}, &placed);
    ASSERT_EQ(numbered.outcome, VLZip::Outcome::Done) << numbered.message.toStdString();
    EXPECT_EQ(placed, QDir(m_dir).filePath(QStringLiteral("Archive_01.zip")));
    EXPECT_EQ(ZarvoTest::readFile(taken), "theirs");
    EXPECT_EQ(members(placed), (QMap<QString, QByteArray>{{QStringLiteral("kick.wav"), sha256("kick")}}));
    // This covers the refused run as well: neither call may leave a temporary file behind.
    EXPECT_EQ(leftovers({QStringLiteral("zip-racing"), QStringLiteral("kick.wav"), QStringLiteral("Archive.zip"),
                         QStringLiteral("Archive_01.zip")}),
              QStringList());
}

TEST_F(VLZipTest, ExistingArchivesAreNeverOpened)
{
    const QString kick = file(QStringLiteral("my.kick.wav"), "kick");
    // completeBaseName() drops only the last extension, so my.kick.wav gives my.kick, where
    // baseName() would give just my.
    const QString first = VLZip::availableArchivePath(m_dir, QFileInfo(kick).completeBaseName());
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("my.kick.zip"));
    ASSERT_EQ(VLZip().createArchive(first, {kick}).outcome, VLZip::Outcome::Done);
    // Taken before the later runs and compared after them, so a change made by either the refused
    // or the numbered one is caught.
    const QByteArray before = sha256(ZarvoTest::readFile(first));

    // The same file again: a new, numbered archive; the first keeps its bytes.
    ZarvoTest::writeFile(kick, "changed");
    // Given an existing archive, zip by itself would update the member inside it, so a taken path
    // has to end in failure here.
    const VLZip::Result again = VLZip().createArchive(first, {kick});
    EXPECT_EQ(again.outcome, VLZip::Outcome::Failed);
    const QString second = VLZip::availableArchivePath(m_dir, QStringLiteral("my.kick"));
    EXPECT_EQ(QFileInfo(second).fileName(), QStringLiteral("my.kick_01.zip"));
    ASSERT_EQ(VLZip().createArchive(second, {kick}).outcome, VLZip::Outcome::Done);
    EXPECT_EQ(sha256(ZarvoTest::readFile(first)), before);
    EXPECT_EQ(members(second).value(QStringLiteral("my.kick.wav")), sha256("changed"));
    // With my.kick.zip and my.kick_01.zip both present, the count moves on to _02.
    EXPECT_EQ(QFileInfo(VLZip::availableArchivePath(m_dir, QStringLiteral("my.kick"))).fileName(),
              QStringLiteral("my.kick_02.zip"));
}

TEST_F(VLZipTest, FailuresCarryZipsMessageAndLeaveNothing)
{
    const QString kick = file(QStringLiteral("kick.wav"), "kick");
    const QString notAFolder = file(QStringLiteral("plain"), "x");
    struct Case {
        const char *what;
        QString program;
        QString archive;
        QStringList files;
        const char *message; // a part of the expected message
    };
    // The cases fail for different reasons: an input that does not exist, a target below plain,
    // which is a file and not a folder, and a program that cannot be started. In the first,
    // kick.wav is readable, yet no archive holding just that part may remain.
    const Case cases[] = {
        {"a missing file among others", VLZip::defaultProgram(), QDir(m_dir).filePath(QStringLiteral("A.zip")),
         {kick, QDir(m_dir).filePath(QStringLiteral("gone.wav"))}, "gone.wav"},
        {"an archive that cannot be written", VLZip::defaultProgram(), notAFolder + QStringLiteral("/A.zip"), {kick},
         "plain"},
        {"no zip program", QStringLiteral("/nonexistent/zip"), QDir(m_dir).filePath(QStringLiteral("A.zip")), {kick},
         "/nonexistent/zip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const VLZip::Result r = VLZip(c.program).createArchive(c.archive, c.files);
        EXPECT_EQ(r.outcome, VLZip::Outcome::Failed);
        // Only the fragment that names the culprit is compared, as the wording around it can come
        // from zip or the system.
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.message))) << r.message.toStdString();
        EXPECT_EQ(leftovers({QStringLiteral("kick.wav"), QStringLiteral("plain")}), QStringList());
    }
}

TEST_F(VLZipTest, StopInterruptsZipAndLeavesNothing)
{
    const QString big = QDir(m_dir).filePath(QStringLiteral("big.raw"));
    {
        // The inner scope closes the file before zip opens it.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sets the length to 2 GiB, 2,147,483,648 bytes, without writing data, so the file is
        // quick to make while zip still has a lot to read. The cast matters: the shift would
        // overflow a 32-bit int.
        ASSERT_TRUE(f.resize(int64_t(2) << 30));
    }
    int asked = 0;
    QElapsedTimer clock;
    clock.start();
    // The callback answers false once and then true, so the stop comes while the work is under
    // way. The count of exactly 2 below shows that it is not asked again after saying stop.
    const VLZip::Result r = VLZip().createArchive(QDir(m_dir).filePath(QStringLiteral("big.zip")), {big},
                                                  [&] { return ++asked == 2; });
    EXPECT_EQ(r.outcome, VLZip::Outcome::Stopped);
    EXPECT_EQ(asked, 2);
    // In milliseconds: the call has to return soon after the stop instead of waiting for zip to
    // work through the whole file.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(leftovers({QStringLiteral("big.raw")}), QStringList());
}
