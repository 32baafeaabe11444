// The property, renaming and export editors in the real program on a private X server:
// actions added from the actions library, set through their controls, run on two
// selected files; Ctrl+Z puts the files back. Independent readers check the files.
#include "ZVAppTestSupport.h"
#include "ZVXSession.h"

#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class SettingsRealWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "ffprobe");
        ZVAppTest::isolateFolders(QStringLiteral("xsettings"));
        m_dir = ZarvoTest::makeTempDir(QStringLiteral("xsettings-files"));
        ASSERT_TRUE(m_x.start()) << m_x.error().toStdString();
    }
    void TearDown() override { shot(QStringLiteral("zarvo-settings-last.png")); }

    void shot(const QString &name) { m_x.screenshot(name); }

    // Two one-second WAVE files, "a.wav" and "b.wav", listed by the program.
    QStringList launchWithTwoFiles()
    {
        QStringList paths;
        for (const char *name : {"a.wav", "b.wav"}) {
            paths << m_dir + QLatin1Char('/') + QString::fromLatin1(name);
            ZVAppTest::writeWav(paths.last(), 44100);
        }
        EXPECT_TRUE(m_x.launch(paths)) << m_x.error().toStdString();
        return paths;
    }

    bool focus(const QString &title)
    {
        return m_x.xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--name"), title, QStringLiteral("windowfocus"), QStringLiteral("--sync")}) == 0;
    }

    // The actions library (the Collections panel, shown at the first start, else from
    // Window > Collections), moved below the workflow's editors.
    bool openActionsLibrary()
    {
        if (!m_x.widget(QStringLiteral("collectionsTabView"), 3000)) {
            // The menu's title is found by walking the titles with the arrow keys.
            const auto window = m_x.rect(QStringLiteral("window"));
            if (!window || !m_x.clickAt(window->x() + 12, window->y() + 10))
                return false;
            for (int i = 0; i < 10 && !m_x.widget(QStringLiteral("windowMenu"), 300); ++i)
                m_x.key(QStringLiteral("Right"));
            const auto menu = m_x.rect(QStringLiteral("windowMenu"), 1000);
            if (!menu || !m_x.clickAt(menu->x() + 30, menu->y() + 12)) // its first item
                return false;
        }
        return m_x.xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--name"), QStringLiteral("^Collections$"), QStringLiteral("windowmove"),
                        QStringLiteral("--sync"), QStringLiteral("1000"), QStringLiteral("420")}) == 0 &&
               m_x.waitForWidget(QStringLiteral("collectionsTabView"),
                                 [](const QJsonObject &w) { return w.value("y").toInt() >= 420; });
    }

    // Types the start of an action's name in the library (from its top), goes `down` rows
    // further (past a group of the same name) and presses Return.
    bool addAction(const QString &prefix, const QString &outlet, int down = 0)
    {
        const auto library = m_x.rect(QStringLiteral("collectionsTabView"));
        if (!library || !focus(QStringLiteral("^Collections$")) ||
            !m_x.clickAt(library->x() + 100, library->y() + 60))
            return false;
        QThread::msleep(500); // a new type-ahead
        m_x.key(QStringLiteral("Home"));
        m_x.type(prefix);
        for (int i = 0; i < down; ++i)
            m_x.key(QStringLiteral("Down"));
        m_x.key(QStringLiteral("Return"));
        const bool added = m_x.rect(outlet).has_value();
        return focus(QStringLiteral("^Zarvo$")) && added;
    }

    // Replaces a field's text and presses Return.
    bool typeInto(const QString &field, const QString &text)
    {
        return m_x.click(field) && m_x.key(QStringLiteral("ctrl+a")) && m_x.type(text) &&
               m_x.key(QStringLiteral("Return")) &&
               m_x.waitForWidget(field, [&](const QJsonObject &w) { return w.value("text").toString() == text; });
    }

    bool selectAllAndRun()
    {
        return m_x.click(QStringLiteral("filesTable")) && m_x.key(QStringLiteral("ctrl+a")) &&
               m_x.key(QStringLiteral("ctrl+r"));
    }

    QString title(const QString &path)
    {
        return QString::fromUtf8(ZarvoTest::run(QStringLiteral("ffprobe"),
                                                {QStringLiteral("-v"), QStringLiteral("error"),
                                                 QStringLiteral("-show_entries"), QStringLiteral("format_tags=title"),
                                                 QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), path})
                                     .out)
            .trimmed();
    }

    bool exist(const QStringList &names, bool there = true)
    {
        return ZVAppTest::XSession::waitFor([&] {
            for (const QString &n : names)
                if (QFile::exists(m_dir + QLatin1Char('/') + n) != there)
                    return false;
            return true;
        });
    }

    QString m_dir;
    ZVAppTest::XSession m_x;
};

} // namespace

TEST_F(SettingsRealWindowTest, SetPropertyAndRenameTwoFilesThenUndoBoth)
{
    launchWithTwoFiles();
    ASSERT_TRUE(openActionsLibrary()) << m_x.error().toStdString();
    ASSERT_TRUE(addAction(QStringLiteral("Set"), QStringLiteral("keyPopup")));
    ASSERT_TRUE(addAction(QStringLiteral("Rename"), QStringLiteral("expressionText")));
    EXPECT_EQ(m_x.widget(QStringLiteral("keyPopup"))->value("text").toString(), "Title");
    ASSERT_TRUE(typeInto(QStringLiteral("valueText"), QStringLiteral("Shared take")));
    ASSERT_TRUE(typeInto(QStringLiteral("numberStartText"), QStringLiteral("7")));
    shot(QStringLiteral("zarvo-settings-property-rename.png"));

    ASSERT_TRUE(selectAllAndRun());
    ASSERT_TRUE(exist({"a_07.wav", "b_08.wav"})) << QDir(m_dir).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_TRUE(exist({"a.wav", "b.wav"}, false));
    EXPECT_EQ(title(m_dir + "/a_07.wav"), "Shared take");
    EXPECT_EQ(title(m_dir + "/b_08.wav"), "Shared take");
    shot(QStringLiteral("zarvo-settings-property-rename-run.png"));

    // The renames first, then the titles: each action is one step.
    ASSERT_TRUE(m_x.key(QStringLiteral("ctrl+z")));
    ASSERT_TRUE(exist({"a.wav", "b.wav"})) << QDir(m_dir).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_TRUE(exist({"a_07.wav", "b_08.wav"}, false));
    // The first undo is a run of the work thread, and Undo stays off until it ends: a press
    // that finds it off is pressed again, as a user would; one too many finds nothing to undo.
    const auto titlesBack = [&] { return title(m_dir + "/a.wav").isEmpty() && title(m_dir + "/b.wav").isEmpty(); };
    for (int press = 0; press < 5 && !titlesBack(); ++press) {
        ASSERT_TRUE(m_x.key(QStringLiteral("ctrl+z")));
        ZVAppTest::XSession::waitFor(titlesBack, 5000);
    }
    EXPECT_TRUE(titlesBack()) << title(m_dir + "/a.wav").toStdString();
    shot(QStringLiteral("zarvo-settings-property-rename-undone.png"));
    EXPECT_TRUE(m_x.quit()) << m_x.error().toStdString();
}

TEST_F(SettingsRealWindowTest, ExportTwoFilesToFLACAndMP3)
{
    ZARVO_REQUIRE_TOOL("flac", "metaflac", "mediainfo");
    launchWithTwoFiles();
    ASSERT_TRUE(openActionsLibrary()) << m_x.error().toStdString();
    ASSERT_TRUE(addAction(QStringLiteral("Export"), QStringLiteral("qualityText"), 1));
    // The FLAC slider's lowest level: the fastest blocks, 1152 frames.
    ASSERT_TRUE(m_x.click(QStringLiteral("qualitySlider")));
    ASSERT_TRUE(m_x.key(QStringLiteral("Home")));
    ASSERT_TRUE(m_x.waitForWidget(QStringLiteral("qualityText"),
                                  [](const QJsonObject &w) { return w.value("text").toString() == "Level 0"; }));
    ASSERT_TRUE(addAction(QStringLiteral("Export"), QStringLiteral("vbrButton"), 2));
    ASSERT_TRUE(m_x.click(QStringLiteral("vbrButton")));
    ASSERT_TRUE(m_x.waitForWidget(QStringLiteral("vbrButton"),
                                  [](const QJsonObject &w) { return w.value("checked").toBool(); }));
    shot(QStringLiteral("zarvo-settings-export.png"));

    ASSERT_TRUE(selectAllAndRun());
    ASSERT_TRUE(exist({"a.flac", "b.flac", "a.mp3", "b.mp3"}))
        << QDir(m_dir).entryList(QDir::Files).join(' ').toStdString();
    // Give the last file its move into place before reading it.
    QThread::msleep(300);
    for (const char *name : {"a", "b"}) {
        const QString flac = m_dir + QLatin1Char('/') + name + QStringLiteral(".flac");
        const QString mp3 = m_dir + QLatin1Char('/') + name + QStringLiteral(".mp3");
        EXPECT_EQ(ZarvoTest::run(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), flac}).exitCode, 0);
        const auto blocks = ZarvoTest::run(QStringLiteral("metaflac"),
                                           {QStringLiteral("--show-max-blocksize"), QStringLiteral("--show-total-samples"), flac});
        EXPECT_EQ(blocks.out, QByteArray("1152\n44100\n")) << name;
        const auto probe = ZarvoTest::run(QStringLiteral("ffprobe"),
                                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                           QStringLiteral("stream=codec_name,channels,sample_rate"), QStringLiteral("-of"),
                                           QStringLiteral("default=nw=1"), mp3});
        EXPECT_EQ(probe.out, QByteArray("codec_name=mp3\nsample_rate=44100\nchannels=2\n")) << name;
        const auto mode = ZarvoTest::run(QStringLiteral("mediainfo"),
                                         {QStringLiteral("--Inform=Audio;%BitRate_Mode%"), mp3});
        EXPECT_EQ(mode.out.trimmed(), QByteArray("VBR")) << name;
    }
    // The sources stay as they were.
    EXPECT_TRUE(QFile::exists(m_dir + "/a.wav") && QFile::exists(m_dir + "/b.wav"));
    shot(QStringLiteral("zarvo-settings-export-run.png"));
    EXPECT_TRUE(m_x.quit()) << m_x.error().toStdString();
}
