/*
 * Tests how a desktop entry becomes a command line: cutting Exec into words, filling in field
 * codes, parsing the entry's bytes and finding an entry by name. The table-driven tests compare
 * results as text made by show(), so a failed case prints readable words. The search tests build a
 * temporary tree of home, system and bin folders and point the XDG variables and PATH at it first,
 * since the search takes its folders from the environment.
 */
#include "desktop/DesktopEntry.h"

#include "DesktopFixture.h"
#include "ZarvoTest.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace platform::desktop;

namespace {

// Puts each word in angle brackets, so that the single word "a b" differs from the two words "a"
// and "b". An empty list gives an empty string, which stays distinct from the (none) of a refused
// line.
std::string show(const std::optional<QStringList> &words)
{
    if (!words)
        return "(none)";
    std::string out;
    for (const QString &w : *words)
        out += "<" + w.toStdString() + ">";
    return out;
}

} // namespace

TEST(DesktopEntryTest, ExecSplitsByTheQuotingRules)
{
    struct Case {
        const char *exec;
        std::optional<QStringList> words;
    };
    const Case cases[] = {
        {"app %f", QStringList{"app", "%f"}},
        {"  app\t-x   %U ", QStringList{"app", "-x", "%U"}},
        {R"("/opt/my app/run" --title "a \"b\" c")", QStringList{"/opt/my app/run", "--title", R"(a "b" c)"}},
        {R"(app "\$HOME" "\`x\`" "back\\slash")", QStringList{"app", "$HOME", "`x`", R"(back\slash)"}},
        {R"(app "keep\q")", QStringList{"app", R"(keep\q)"}},
        {R"(app 'single $quoted')", QStringList{"app", "single $quoted"}},
        {R"(app with\ space)", QStringList{"app", "with space"}},
        {R"(app "" end)", QStringList{"app", "", "end"}},
        {R"(app a"b c"d)", QStringList{"app", "ab cd"}},
        {R"(app "open)", std::nullopt},
        {"app 'open", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(show(splitExec(QString::fromUtf8(c.exec))), show(c.words)) << c.exec;
}

TEST(DesktopEntryTest, FieldCodesExpandToOneArgumentEach)
{
    // Characters a shell would act on, spaces, a newline and a field code inside the path.
    const QString path = QStringLiteral("/tmp/a b/$(touch x); `y` \"q\" 'r' %f\nz.wav");
    struct Case {
        const char *exec;
        QString path;
        std::optional<QStringList> argv;
    };
    // The codes from %i to %m vanish without leaving empty arguments, and %%f becomes a literal %f
    // that is not expanded again. A line without a file code gets the path appended; so does app
    // 100%, whose trailing percent sign is dropped. With an empty path, a word that is just the
    // file code disappears: app --x %U --y becomes app, --x, --y.
    const Case cases[] = {
        {"app %f", path, QStringList{"app", path}},
        {"app %F", path, QStringList{"app", path}},
        {"app %u", path, QStringList{"app", path}},
        {"app --file=%U", path, QStringList{"app", "--file=" + path}},
        {"app %%f %f", path, QStringList{"app", "%f", path}},
        {"app %i %d %D %n %N %v %m %f", path, QStringList{"app", path}},
        {"app --name=%c %k", path, QStringList{"app", "--name=Player", "/apps/player.desktop", path}},
        {"app --new-window", path, QStringList{"app", "--new-window", path}},
        {"app %f", QString(), QStringList{"app"}},
        {"app --x %U --y", QString(), QStringList{"app", "--x", "--y"}},
        {"app 100%", path, QStringList{"app", "100", path}},
        {"app \"\" %f", path, QStringList{"app", "", path}},
        // The file must never become the program.
        {"%f", path, std::nullopt},
        {"%u --x", path, std::nullopt},
        {"app \"open", path, std::nullopt},
    };
    for (const Case &c : cases) {
        DesktopEntry entry;
        entry.name = QStringLiteral("Player");
        entry.file = QStringLiteral("/apps/player.desktop");
        entry.exec = QString::fromUtf8(c.exec);
        EXPECT_EQ(show(execArguments(entry, c.path)), show(c.argv)) << c.exec;
    }
}

TEST(DesktopEntryTest, ParsesOnlyTheDesktopEntryGroup)
{
    // The Exec value passes two layers of escapes. The file holds "/opt/a\\$b/run"\s%f; the parser
    // turns the double backslash into one and \s into a space, giving "/opt/a\$b/run" %f, and
    // splitting then reads \$ as a plain dollar sign. Keys of the groups before and after must not
    // leak in, Name[de] is not taken for Name, and the first of two Name lines is kept.
    const QByteArray bytes = "# comment\r\n"
                             "[Desktop Action New]\r\n"
                             "Name=Wrong\r\n"
                             "Exec=wrong\r\n"
                             "[Desktop Entry]\r\n"
                             "Type = Application\r\n"
                             "Name[de]=Spieler\r\n"
                             "Name=Sample Player\r\n"
                             "Name=Second\r\n"
                             "Exec=\"/opt/a\\\\$b/run\"\\s%f\r\n"
                             "Path=/work\\tdir\r\n"
                             "no equals sign\r\n"
                             "Hidden=false\r\n"
                             "Terminal=true\r\n"
                             "[Other]\r\n"
                             "Name=Other\r\n";
    const auto entry = parseDesktopEntry(bytes);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->type, "Application");
    EXPECT_EQ(entry->name, "Sample Player");
    EXPECT_EQ(entry->exec, "\"/opt/a\\$b/run\" %f");
    EXPECT_EQ(entry->workingDirectory, "/work\tdir");
    EXPECT_FALSE(entry->hidden);
    EXPECT_TRUE(entry->terminal);
    EXPECT_EQ(show(execArguments(*entry, QStringLiteral("/x"))), show(QStringList{"/opt/a$b/run", "/x"}));

    EXPECT_FALSE(parseDesktopEntry("Name=No group\nExec=app\n"));
    EXPECT_FALSE(parseDesktopEntry(QByteArray(kMaxEntryBytes + 1, 'x')));
    // The length is given explicitly because the literal starts with a NUL byte, where a
    // conversion from a plain C string would stop.
    EXPECT_FALSE(parseDesktopEntry(QByteArray("\0\xff\xfe[", 4)));
}

// Entries in a fixture's data folders, found by Name with the XDG precedence rules.
class DesktopEntrySearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = ZarvoTest::makeTempDir(QStringLiteral("entries"));
        m_home = m_root + QStringLiteral("/home");
        m_system = m_root + QStringLiteral("/system");
        m_bin = m_root + QStringLiteral("/bin");
        QDir().mkpath(m_bin);
        m_env.emplace_back(std::make_unique<DesktopTest::ScopedEnv>("XDG_DATA_HOME", QFile::encodeName(m_home)));
        // XDG folders have to be absolute, so the relative one in front must be skipped.
        m_env.emplace_back(std::make_unique<DesktopTest::ScopedEnv>(
            "XDG_DATA_DIRS", QFile::encodeName(QStringLiteral("relative/ignored:") + m_system)));
        // With PATH cut down to m_bin, TryExec=present is met by a file the test puts there, and
        // no program installed on the machine can meet TryExec=absent by chance.
        m_env.emplace_back(std::make_unique<DesktopTest::ScopedEnv>("PATH", QFile::encodeName(m_bin)));
    }
    void entry(const QString &dataDir, const QString &relative, const QByteArray &body)
    {
        const QString file = dataDir + QStringLiteral("/applications/") + relative;
        QDir().mkpath(QFileInfo(file).path());
        ZarvoTest::writeFile(file, "[Desktop Entry]\n" + body);
    }
    QString m_root, m_home, m_system, m_bin;
    std::vector<std::unique_ptr<DesktopTest::ScopedEnv>> m_env;
};

TEST_F(DesktopEntrySearchTest, FolderOrderFollowsTheEnvironment)
{
    // Home comes before system, and both are listed although SetUp has created neither.
    EXPECT_EQ(applicationFolders(),
              (QStringList{m_home + QStringLiteral("/applications"), m_system + QStringLiteral("/applications")}));
}

TEST_F(DesktopEntrySearchTest, FirstEntryOfEachIdWins)
{
    ZarvoTest::writeFile(m_bin + QStringLiteral("/present"), "#!/bin/sh\n");
    QFile::setPermissions(m_bin + QStringLiteral("/present"), QFile::ReadOwner | QFile::ExeOwner);

    // The user's copy of an ID replaces the system's, also when it renames or hides it.
    entry(m_home, QStringLiteral("player.desktop"), "Type=Application\nName=Player\nExec=user-player %f\n");
    entry(m_system, QStringLiteral("player.desktop"), "Type=Application\nName=Player\nExec=system-player %f\n");
    entry(m_home, QStringLiteral("editor.desktop"), "Type=Application\nName=Editor\nExec=e\nHidden=true\n");
    entry(m_system, QStringLiteral("editor.desktop"), "Type=Application\nName=Editor\nExec=system-editor\n");
    entry(m_home, QStringLiteral("old.desktop"), "Type=Application\nName=Renamed\nExec=renamed\n");
    entry(m_system, QStringLiteral("old.desktop"), "Type=Application\nName=Old\nExec=old\n");
    // Passed over: not an application, no Exec, TryExec missing.
    entry(m_system, QStringLiteral("link.desktop"), "Type=Link\nName=Site\nURL=https://example.invalid\n");
    entry(m_system, QStringLiteral("noexec.desktop"), "Type=Application\nName=Empty\n");
    entry(m_system, QStringLiteral("tryexec.desktop"), "Type=Application\nName=Tool\nTryExec=absent\nExec=absent\n");
    entry(m_system, QStringLiteral("tryexec2.desktop"), "Type=Application\nName=Tool\nTryExec=present\nExec=present\n");
    // In a subfolder, the ID joins the folders with '-'.
    entry(m_home, QStringLiteral("velmora/brindle.desktop"), "Type=Application\nName=Brindle\nExec=brindle\n");
    // Shares its ID with the user's velmora/brindle.desktop once the slash there becomes a dash,
    // so it is shadowed in spite of its different path.
    entry(m_system, QStringLiteral("velmora-brindle.desktop"), "Type=Application\nName=Shadowed\nExec=x\n");

    struct Case {
        const char *name;
        const char *exec; // nullptr: no entry
        const char *id;
    };
    // Old finds nothing because the user's old.desktop, now named Renamed, has taken that ID;
    // Editor finds nothing because a hidden copy claims its ID too. The lowercase player shows
    // that upper and lower case matter in a name.
    const Case cases[] = {
        {"Player", "user-player %f", "player.desktop"},
        {"Editor", nullptr, ""},
        {"Old", nullptr, ""},
        {"Renamed", "renamed", "old.desktop"},
        {"Site", nullptr, ""},
        {"Empty", nullptr, ""},
        {"Tool", "present", "tryexec2.desktop"},
        {"Brindle", "brindle", "velmora-brindle.desktop"},
        {"Shadowed", nullptr, ""},
        {"player", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const Case &c : cases) {
        const auto found = findApplicationEntry(QString::fromUtf8(c.name));
        if (!c.exec) {
            EXPECT_FALSE(found) << c.name << " found " << (found ? found->file.toStdString() : "");
            continue;
        }
        // Stops the test here on failure, since the lines below dereference the result.
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->exec, c.exec) << c.name;
        EXPECT_EQ(found->id, c.id) << c.name;
    }
}
