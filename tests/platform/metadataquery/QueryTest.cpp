/*
 * Runs metadata queries over real folders and checks the paths they report. One fixture builds a
 * tree once for its suite and compares the crawl with the find program, with a list of files it
 * must pass over, and with scopes that cannot be searched. The other gives each test its own
 * folder and repeats one search while files change, under three cache settings. The provider, the
 * excluded folders and the cache are shared between queries, so the fixtures set them before a
 * search runs and later put the exclusions and cache settings back.
 */
#include "MetadataQueryFixture.h"

#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::metadataquery;
using namespace MetadataQueryTest;

namespace {

// Makes the parent folders first, so a caller can name a deep path in one step. The fill byte is
// also the file's first byte, which searches on FirstByte look at.
void writeSized(const QString &path, int size, char fill = 'k')
{
    QDir().mkpath(QFileInfo(path).path());
    ZarvoTest::writeFile(path, QByteArray(size, fill));
}

// ReadWrite opens the file without truncating it, so size and contents stay and only the time
// moves. A failed ASSERT leaves this helper alone; the calling test runs on with the failure
// recorded.
void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Local time, because find reads a -newermt date without a zone as local, and the two sides must
// agree on where a day begins.
QDateTime local(int y, int m, int d, int h, int min, int s)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::LocalTime);
}

// Ignores case like find's -iname, so "*kick*" takes kick01.wav, Kick_Deep.WAV and KICK.aif alike.
Predicate name(const char *pattern)
{
    return Predicate::comparison(QString::fromLatin1(kAttributeName), Operator::Like, QString::fromUtf8(pattern),
                                 CaseInsensitive | DiacriticInsensitive);
}

Predicate size(Operator op, qint64 bytes)
{
    return Predicate::comparison(QString::fromLatin1(kAttributeFSSize), op, QString::number(bytes));
}

// The operand is a whole day, not a moment: Equal takes in everything from its midnight to the
// next, and Greater starts only when the day is over.
Predicate modified(Operator op, const char *day)
{
    return Predicate::comparison(QString::fromLatin1(kAttributeModified), op, QString::fromLatin1(day));
}

// A tree with everything a crawl must get right, made once: nested, hidden and unreadable
// folders, a link cycle, a link out of the tree, a link to a file, a FIFO, a name that is
// not UTF-8, and inside HOME the maker's support folder and the trash.
class QueryTreeTest : public ::testing::Test {
protected:
    // Order matters: files go in before the links and times that need them, and the locked folder
    // loses its permissions last, once its file has been written.
    static void SetUpTestSuite()
    {
        s_home = ZarvoTest::home();
        s_outside = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/zarvo-mq-outside-XXXXXX"));
        const QString lib = s_home + QStringLiteral("/lib");
        // Sizes lie around the limits the searches use. KICK.aif has exactly 900 bytes, so an "at
        // most 900" that left out its limit would lose it; 1600 and 2000 pass both 1000 and 1500.
        writeSized(lib + QStringLiteral("/kick01.wav"), 300);
        writeSized(lib + QStringLiteral("/Kick_Deep.WAV"), 2000);
        writeSized(lib + QStringLiteral("/sub/KICK.aif"), 900);
        writeSized(lib + QStringLiteral("/sub/deeper/snare.aif"), 50);
        writeSized(lib + QStringLiteral("/sub/deeper/Snare Room.wav"), 1600);
        writeSized(lib + QStringLiteral("/.hidden/kick_hidden.wav"), 300);
        writeSized(lib + QStringLiteral("/.kick_dot.wav"), 300);
        writeSized(lib + QStringLiteral("/locked/kick_locked.wav"), 300);
        writeSized(s_outside->path() + QStringLiteral("/kick_out.wav"), 300);
        writeSized(s_home + QStringLiteral("/xdg/data/Trash/files/kick_trashed.wav"), 300);
        writeSized(s_home + QStringLiteral("/xdg/data/Velmora/Zarvo/Undo/kick_undo.wav"), 300);
        // The target is relative to the link's own folder, lib/sub, so it leads back to lib. A
        // crawl that followed it would go round through sub/cycle/sub/cycle.
        ASSERT_EQ(::symlink("..", QFile::encodeName(lib + QStringLiteral("/sub/cycle")).constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(s_outside->path()).constData(),
                            QFile::encodeName(lib + QStringLiteral("/outside")).constData()),
                  0);
        ASSERT_EQ(::symlink("kick01.wav", QFile::encodeName(lib + QStringLiteral("/kick_link.wav")).constData()), 0);
        // Opening a FIFO for reading can block until a writer comes, so a crawl that opened
        // whatever matched by name could hang here.
        ASSERT_EQ(::mkfifo(QFile::encodeName(lib + QStringLiteral("/kick.fifo")).constData(), 0600), 0);
        // The byte 0xFF never occurs in UTF-8, so this name is put together as raw bytes and
        // opened with the system call rather than through a QString.
        const QByteArray raw = QFile::encodeName(lib) + "/kick\xff.wav";
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        // Two files lie one second either side of the midnight that begins 11 March, the third at
        // noon on the 12th. On the 11th there is thus only Kick_Deep.WAV and before it only
        // kick01.wav, while files left at their creation time count as later.
        setModified(lib + QStringLiteral("/kick01.wav"), local(2024, 3, 10, 23, 59, 59));
        setModified(lib + QStringLiteral("/Kick_Deep.WAV"), local(2024, 3, 11, 0, 0, 1));
        setModified(lib + QStringLiteral("/sub/KICK.aif"), local(2024, 3, 12, 12, 0, 0));
        ::chmod(QFile::encodeName(lib + QStringLiteral("/locked")).constData(), 0);
        s_provider = std::make_shared<CountingProvider>();
        setAttributeProvider(s_provider);
        // Only the support folder is excluded by name. The trash is not in this list, so the crawl
        // has to leave it out by itself.
        setExcludedFolders({s_home + QStringLiteral("/xdg/data/Velmora")});
    }

    static void TearDownTestSuite()
    {
        ::chmod(QFile::encodeName(s_home + QStringLiteral("/lib/locked")).constData(), 0700);
        // Qt cannot spell this name to remove it with the rest of HOME.
        ::unlink((QFile::encodeName(s_home + QStringLiteral("/lib")) + "/kick\xff.wav").constData());
        // Deleting the QTemporaryDir also removes its folder from the disk.
        delete s_outside;
        s_outside = nullptr;
        setExcludedFolders({});
    }

    // find over HOME with the crawl's own exclusions.
    static QStringList findIn(const QStringList &expression)
    {
        // Reads as "(trash or support folder or a dot name) prune, or else a plain file that fits,
        // print". The negated -path keeps HOME itself from being pruned if its own name begins
        // with a dot. The explicit -print belongs to the last branch only; without it find would
        // print the pruned entries too.
        return find(QStringList{s_home, QStringLiteral("-xdev"), QStringLiteral("("), QStringLiteral("-path"),
                                s_home + QStringLiteral("/xdg/data/Trash"), QStringLiteral("-o"),
                                QStringLiteral("-path"), s_home + QStringLiteral("/xdg/data/Velmora"),
                                QStringLiteral("-o"), QStringLiteral("!"), QStringLiteral("-path"), s_home,
                                QStringLiteral("-name"), QStringLiteral(".*"), QStringLiteral(")"),
                                QStringLiteral("-prune"), QStringLiteral("-o"), QStringLiteral("-type"),
                                QStringLiteral("f")} +
                    expression + QStringList{QStringLiteral("-print")});
    }

    static inline QString s_home;
    static inline QTemporaryDir *s_outside = nullptr;
    static inline std::shared_ptr<CountingProvider> s_provider;
};

}  // namespace

TEST_F(QueryTreeTest, ResultsEqualFind)
{
    if (!ZarvoTest::haveProgram(QStringLiteral("find")))
        GTEST_FAIL() << "find is missing";
    // Each row says the same thing twice, as a predicate and as find arguments. The suffix c makes
    // find count bytes, and its + and - are strict, so "at most 900" becomes -901c. An expression
    // with -o needs its own parentheses, or it would split the tests that findIn puts before it.
    struct {
        const char *what;
        Predicate predicate;
        QStringList find;
    } rows[] = {
        {"name contains", name("*kick*"), {"-iname", "*kick*"}},
        {"size greater", size(Operator::Greater, 1000), {"-size", "+1000c"}},
        {"size at most and name ends", Predicate::allOf({size(Operator::LessEqual, 900), name("*.aif")}),
         {"-size", "-901c", "-iname", "*.aif"}},
        {"or", Predicate::anyOf({name("*snare*"), size(Operator::Greater, 1500)}),
         {"(", "-iname", "*snare*", "-o", "-size", "+1500c", ")"}},
        {"modified after a day", modified(Operator::Greater, "2024-03-11"), {"-newermt", "2024-03-12 00:00:00"}},
        {"modified on a day", modified(Operator::Equal, "2024-03-11"),
         {"-newermt", "2024-03-11 00:00:00", "!", "-newermt", "2024-03-12 00:00:00"}},
        {"modified before a day", modified(Operator::Less, "2024-03-11"), {"!", "-newermt", "2024-03-11 00:00:00"}},
    };
    for (const auto &row : rows) {
        Query query;
        ASSERT_TRUE(runToEnd(query, row.predicate, s_home)) << row.what;
        EXPECT_TRUE(query.scopeFound());
        const QStringList expected = findIn(row.find);
        // Two empty lists would be equal and prove nothing, so each row must match at least one
        // file.
        EXPECT_FALSE(expected.isEmpty()) << row.what;
        EXPECT_EQ(resultPaths(query), expected) << row.what;
    }
}

// What the crawl must pass over, whatever find says.
TEST_F(QueryTreeTest, PassesOverWhatIsNotTheUsers)
{
    Query query;
    ASSERT_TRUE(runToEnd(query, name("*kick*"), s_home));
    const QStringList paths = resultPaths(query);
    const QString joined = paths.join(QLatin1Char('\n'));
    for (const char *excluded : {"kick_trashed", "kick_undo", "kick_hidden", "kick_dot", "kick_out", "kick_link",
                                 "kick.fifo"})
        EXPECT_FALSE(joined.contains(QLatin1String(excluded))) << excluded;
    // Root reads a folder whatever its mode, so the locked file is hidden from other users only.
    if (::geteuid() != 0)
        EXPECT_FALSE(joined.contains(QLatin1String("kick_locked")));
    // The file with the undecodable name is still reported, with U+FFFD standing in for the bad
    // byte.
    EXPECT_TRUE(joined.contains(QStringLiteral("kick\uFFFD.wav")));
    // The cycle does not repeat anything.
    EXPECT_EQ(paths.size(), QSet<QString>(paths.begin(), paths.end()).size());
}

TEST_F(QueryTreeTest, MissingScopeOrEmptyCriteriaMatchNothing)
{
    // One query serves all four searches, so each must also replace what the one before it found.
    // A search with nowhere to look still has to finish, or runToEnd would not return true.
    Query query;
    ASSERT_TRUE(runToEnd(query, name("*"), s_home + QStringLiteral("/no such folder")));
    EXPECT_FALSE(query.scopeFound());
    EXPECT_TRUE(query.results().empty());
    ASSERT_TRUE(runToEnd(query, name("*"), QString()));
    EXPECT_FALSE(query.scopeFound());
    // Here the folder exists and the criteria can match nothing, so only the results are checked,
    // not the scope.
    ASSERT_TRUE(runToEnd(query, Predicate::never(), s_home));
    EXPECT_TRUE(query.results().empty());
    // A file is not a scope.
    ASSERT_TRUE(runToEnd(query, name("*"), s_home + QStringLiteral("/lib/kick01.wav")));
    EXPECT_FALSE(query.scopeFound());
}

namespace {

// Tiny keeps the watches on but holds so few entries that the cache cannot be relied on to answer
// a repeat. NoWatches has the full capacity, so there changes must be noticed without being told.
enum class CacheMode { Watches, NoWatches, Tiny };

class QueryCacheTest : public ::testing::TestWithParam<CacheMode> {
protected:
    void SetUp() override
    {
        provider = std::make_shared<CountingProvider>();
        setAttributeProvider(provider);
        attributeCache().setWatchesEnabled(GetParam() != CacheMode::NoWatches);
        attributeCache().setCapacity(GetParam() == CacheMode::Tiny ? 4 : 500000);
        dir = ZarvoTest::makeTempDir(QStringLiteral("cache"));
    }
    // The cache outlives the fixture, so a later test would otherwise inherit four entries or no
    // watches.
    void TearDown() override
    {
        attributeCache().setWatchesEnabled(true);
        attributeCache().setCapacity(500000);
    }

    // The three alternatives rest on three kinds of stored knowledge: size, modification time and
    // a provider attribute. An entry gone stale in any of them therefore changes the answer.
    QStringList search()
    {
        // Named kick and either large, or old, or starting with 'x' (a provider attribute).
        const Predicate p = Predicate::allOf(
            {name("*kick*"),
             Predicate::anyOf({size(Operator::Greater, 100), modified(Operator::Less, "2001-01-01"),
                               Predicate::comparison(QStringLiteral("FirstByte"), Operator::Equal, int('x'))})});
        // A new query each time, so that only the shared cache can carry anything from one search
        // to the next.
        Query query;
        EXPECT_TRUE(runToEnd(query, p, dir));
        QStringList names;
        // Cuts off the folder and the slash after it, leaving names such as sub/kick_c.wav.
        for (const QString &path : resultPaths(query))
            names.append(path.mid(dir.size() + 1));
        return names;
    }

    std::shared_ptr<CountingProvider> provider;
    QString dir;
};

}  // namespace

TEST_P(QueryCacheTest, ChangesShowInTheNextSearch)
{
    // Only kick_a passes: kick_b has the name but just 50 bytes, a recent time and a first byte of
    // b, and snare is large but has the wrong name.
    writeSized(dir + QStringLiteral("/kick_a.wav"), 200, 'a');
    writeSized(dir + QStringLiteral("/kick_b.wav"), 50, 'b');
    writeSized(dir + QStringLiteral("/snare.wav"), 300);
    EXPECT_EQ(search(), QStringList{"kick_a.wav"});

    // A repeat is answered from memory.
    const int calls = provider->attributeCalls;
    EXPECT_EQ(search(), QStringList{"kick_a.wav"});
    // An unchanged call count shows that nothing was read again. Tiny is left out, since entries
    // it dropped may have to be read anew.
    if (GetParam() != CacheMode::Tiny)
        EXPECT_EQ(provider->attributeCalls, calls);

    writeSized(dir + QStringLiteral("/kick_b.wav"), 50, 'x');  // same size, new contents
    EXPECT_EQ(search(), (QStringList{"kick_a.wav", "kick_b.wav"}));

    // The file itself stays the same and only its name changes, so it must leave the results
    // although its attributes still fit.
    ASSERT_TRUE(QFile::rename(dir + QStringLiteral("/kick_a.wav"), dir + QStringLiteral("/snare_a.wav")));
    EXPECT_EQ(search(), QStringList{"kick_b.wav"});

    // The folder is new as well, so the cache must take notice of a place it had not seen before.
    writeSized(dir + QStringLiteral("/sub/kick_c.wav"), 500);
    EXPECT_EQ(search(), (QStringList{"kick_b.wav", "sub/kick_c.wav"}));

    ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/kick_b.wav")));
    EXPECT_EQ(search(), QStringList{"sub/kick_c.wav"});

    // Ten bytes, a recent time and a first byte of d fit none of the alternatives. Moving the time
    // back to June 2000 then brings the file in through the date alone.
    writeSized(dir + QStringLiteral("/kick_d.wav"), 10, 'd');
    EXPECT_EQ(search(), QStringList{"sub/kick_c.wav"});
    setModified(dir + QStringLiteral("/kick_d.wav"), local(2000, 6, 1, 12, 0, 0));
    EXPECT_EQ(search(), (QStringList{"kick_d.wav", "sub/kick_c.wav"}));

    // Nothing inside the folder is touched, yet the paths below it change. The file written next
    // must appear under the new path, so the folder has to be followed through its rename.
    ASSERT_TRUE(QDir(dir).rename(QStringLiteral("sub"), QStringLiteral("sub2")));
    EXPECT_EQ(search(), (QStringList{"kick_d.wav", "sub2/kick_c.wav"}));
    writeSized(dir + QStringLiteral("/sub2/kick_e.wav"), 700);
    EXPECT_EQ(search(), (QStringList{"kick_d.wav", "sub2/kick_c.wav", "sub2/kick_e.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, QueryCacheTest,
                         ::testing::Values(CacheMode::Watches, CacheMode::NoWatches, CacheMode::Tiny),
                         [](const ::testing::TestParamInfo<CacheMode> &info) {
                             switch (info.param) {
                             case CacheMode::Watches:
                                 return "Watches";
                             case CacheMode::NoWatches:
                                 return "NoWatches";
                             case CacheMode::Tiny:
                                 return "Tiny";
                             }
                             // The switch covers each mode; this return only keeps the lambda from
                             // ending without a value.
                             return "";
                         });
