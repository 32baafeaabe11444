// Scripts driving the real program on a private X server: zarvo-script lists and changes
// the files of the open window, a second command meanwhile is refused as busy, and the
// Scripts menu's "Reverse Selected" reverses the selected file; one script normalizes and
// then fades out, and a long run a script waits for is stopped from the toolbar; what is not
// there is an error, and `add to list` puts its file where the selection says. Files
// against sox.
#include "VLDefaults.h"
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace {

constexpr int kFiles = 6;
constexpr int kRunMs = 180000;

class ZVScriptScenarioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox");
        root = ZVAppTest::isolateFolders(QStringLiteral("scriptscene"));
        VLDefaults::standardUserDefaults().setBool(false, QStringLiteral("Auto Analyze"));
        ASSERT_TRUE(VLDefaults::standardUserDefaults().synchronize());
        dir = QDir(root).filePath(QStringLiteral("kit"));
        ASSERT_TRUE(QDir().mkpath(dir));
        // Long enough that a run is still going when the second command comes.
        files = ZVScenario::soxTones(dir, kFiles, 20);
        ASSERT_EQ(files.size(), kFiles);
        ASSERT_TRUE(x.start()) << x.error().toStdString();
    }

    QProcess *startScript(const QString &body, const QString &folder = {})
    {
        auto *p = new QProcess();
        m_processes.emplace_back(p);
        p->setProcessEnvironment(x.env());
        p->setWorkingDirectory(folder.isEmpty() ? dir : folder);
        p->start(QFileInfo(ZVAppTest::programPath()).absolutePath() + QStringLiteral("/zarvo-script"),
                 {QStringLiteral("-")});
        p->write(QStringLiteral("tell application \"Zarvo\"\n%1\nend tell\n").arg(body).toUtf8());
        // Without an event loop here, the text reaches the runner only when written out now.
        EXPECT_TRUE(p->waitForBytesWritten(10000));
        p->closeWriteChannel();
        return p;
    }
    static bool finished(QProcess *p, int ms = kRunMs) { return p->waitForFinished(ms); }
    // sox's "Pk lev dB" of the left channel between two times (seconds; `to` < 0: the end).
    static double peakDb(const QString &path, double from, double to = -1)
    {
        QStringList args{path, QStringLiteral("-n"), QStringLiteral("remix"), QStringLiteral("1"),
                         QStringLiteral("trim"), QString::number(from)};
        if (to >= 0)
            args << QString::number(to - from);
        args << QStringLiteral("stats");
        const auto r = ZarvoTest::run(QStringLiteral("sox"), args);
        const auto m = QRegularExpression(QStringLiteral("Pk lev dB\\s+(\\S+)")).match(r.err);
        EXPECT_TRUE(m.hasMatch()) << r.err.toStdString();
        return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
    }
    static QByteArray sha256(const QString &path)
    {
        return QCryptographicHash::hash(ZarvoTest::readFile(path), QCryptographicHash::Sha256);
    }

    QString root, dir;
    QStringList files;
    ZVAppTest::XSession x;

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(ZVScriptScenarioTest, ScriptsDriveTheOpenWindow)
{
    ASSERT_TRUE(x.launch(files));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &w) {
        return w.value(QStringLiteral("text")).toString() == QStringLiteral("6 items");
    }, 30000));

    QProcess *names = startScript(QStringLiteral("get name of entries"));
    ASSERT_TRUE(finished(names));
    EXPECT_EQ(names->exitCode(), 0) << names->readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(names->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(),
              kFiles);

    const auto before = ZarvoTest::soxDecoded(files[0], 2);
    QProcess *gain = startScript(QStringLiteral("change gain entries level -6"));
    // The second command while the first waits for its run. On a loaded machine the first
    // runner may take long to connect, so the window is wide; the last answer says why not.
    QString lastAnswer;
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] {
        QProcess *busy = startScript(QStringLiteral("set undo enabled to yes"));
        if (!finished(busy, 60000))
            return false;
        // Sent before the first command arrived, it simply runs; try again.
        lastAnswer = QStringLiteral("exit %1: %2").arg(busy->exitCode()).arg(QString::fromUtf8(busy->readAllStandardError()));
        return busy->exitCode() == 1 && lastAnswer.contains(QStringLiteral("Script Busy Error (8)"));
    }, 90000)) << lastAnswer.toStdString() << "; first command "
               << (gain->state() == QProcess::NotRunning ? "ended: " + gain->readAllStandardError().toStdString()
                                                         : std::string("still running"));
    ASSERT_TRUE(finished(gain));
    EXPECT_EQ(gain->exitCode(), 0) << gain->readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(gain->readAllStandardOutput()).count(QLatin1Char('\n')), kFiles);
    const auto after = ZarvoTest::soxDecoded(files[0], 2);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_EQ(after[0].size(), before[0].size());
    const double factor = std::pow(10.0, -6.0 / 20.0);
    for (size_t i = 0; i < before[0].size(); i += 4099)
        EXPECT_NEAR(after[0][i], before[0][i] * factor, 2.0 / 32768) << i;
    x.screenshot(QStringLiteral("zarvo-script-gain.png"));

    // The Scripts menu (the seeded scripts, by name: "Convert Selected to WAVE", "Reverse
    // Selected") on the first row.
    ASSERT_TRUE(ZVScenario::selectFirstRow(x, QStringLiteral("1 of 6 selected")));
    const QString oracle = QDir(ZarvoTest::makeTempDir(QStringLiteral("oracle"))).filePath(QStringLiteral("r.wav"));
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {files[0], oracle, QStringLiteral("reverse")}).exitCode, 0);
    const auto expected = ZarvoTest::soxDecoded(oracle, 2);
    ASSERT_TRUE(ZVScenario::menuCommand(x, 6, 2));
    EXPECT_TRUE(ZVAppTest::XSession::waitFor([&] { return ZarvoTest::soxDecoded(files[0], 2) == expected; }, kRunMs));
    x.screenshot(QStringLiteral("zarvo-script-menu.png"));
    EXPECT_TRUE(ZVScenario::quit(x)) << x.process().exitCode() << " "
                                     << x.process().readAllStandardError().right(3000).toStdString();
}

// One script normalizes two files and then fades them out; a Change Speed of a five-minute
// file that a script waits for is stopped by the toolbar's Stop: the script fails, the file
// is as it was.
TEST_F(ZVScriptScenarioTest, NormalizeThenFadeAndAStoppedRun)
{
    const QString longFile = QDir(dir).filePath(QStringLiteral("long.wav"));
    const auto made = ZarvoTest::run(QStringLiteral("sox"),
                                     {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                      QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
                                      longFile, QStringLiteral("synth"), QStringLiteral("300"), QStringLiteral("pinknoise"),
                                      QStringLiteral("gain"), QStringLiteral("-10")});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    // Without a window manager the collections panel would lie over the toolbar's Run/Stop.
    VLDefaults::standardUserDefaults().setObject(false, QStringLiteral("Collections Open"));
    ASSERT_TRUE(VLDefaults::standardUserDefaults().synchronize());
    ASSERT_TRUE(x.launch({files[0], files[1], longFile}));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &w) {
        return w.value(QStringLiteral("text")).toString() == QStringLiteral("3 items");
    }, 30000));

    QProcess *levels = startScript(QStringLiteral("normalize entry \"tone1.wav\" level -3\n"
                                                  "normalize entry \"tone2.wav\" level -3\n"
                                                  "fade out entry \"tone1.wav\" for 2 units seconds\n"
                                                  "fade out entry \"tone2.wav\" for 2 units seconds"));
    ASSERT_TRUE(finished(levels));
    EXPECT_EQ(levels->exitCode(), 0) << levels->readAllStandardError().toStdString();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i].toStdString());
        // Normalized before the fade: the body peaks at the level asked for...
        EXPECT_NEAR(peakDb(files[i], 0, 17.5), -3.0, 0.1);
        // ...and the last two seconds fall away under it to silence at the end.
        const double middle = peakDb(files[i], 18.8, 19.0);
        const double tail = peakDb(files[i], 19.9);
        EXPECT_LT(middle, -3.5);
        EXPECT_LT(tail, middle - 10.0);
    }
    EXPECT_EQ(ZarvoTest::soxi(QStringLiteral("-s"), files[0]), ZarvoTest::soxi(QStringLiteral("-s"), files[2]));

    const QByteArray before = sha256(longFile);
    QProcess *speed = startScript(QStringLiteral("change speed entry \"long.wav\" factor 0.5 retain pitch yes"));
    const auto says = [](const char *text) {
        return [text](const QJsonObject &o) { return o.value(QStringLiteral("text")).toString() == QLatin1String(text); };
    };
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("ZVRunButton"), says("Stop"), 60000)) << "the run did not begin";
    ASSERT_TRUE(x.click(QStringLiteral("ZVRunButton")));
    ASSERT_TRUE(finished(speed));
    EXPECT_EQ(speed->exitCode(), 1) << speed->readAllStandardError().toStdString();
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("ZVRunButton"), says("Run"), 30000));
    EXPECT_EQ(sha256(longFile), before);
    // Nothing staged is left beside the files.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), kFiles + 1)
        << QDir(dir).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
    x.screenshot(ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-script-stopped.png"));
    EXPECT_TRUE(ZVScenario::quit(x)) << x.process().readAllStandardError().right(3000).toStdString();
}

// What a script names that is not there fails with its number and the name; `add to list`
// answers the entries it made, placed as the selection says: a file inside a folder entry
// selected (the root after the folder), a group selected (its top), nothing selected (the
// root's end). The list is read back with `get name of entries`.
TEST_F(ZVScriptScenarioTest, AnswersSayWhatWasDone)
{
    const QString drums = QDir(root).filePath(QStringLiteral("drums"));
    ASSERT_TRUE(QDir().mkpath(drums));
    for (const char *name : {"kick.wav", "snare.wav", "hat.wav"})
        ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                         QStringLiteral("-b"), QStringLiteral("16"),
                                                         QDir(drums).filePath(QLatin1String(name)), QStringLiteral("synth"),
                                                         QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("200")})
                      .exitCode,
                  0);
    ASSERT_TRUE(x.launch({dir}));
    const auto infoIs = [&](const QString &text) {
        return x.waitForWidget(QStringLiteral("filesTableInfoText"), [text](const QJsonObject &w) {
            return w.value(QStringLiteral("text")).toString() == text;
        }, 30000);
    };
    ASSERT_TRUE(infoIs(QStringLiteral("1 item")));
    const auto script = [&](const QString &body) {
        QProcess *p = startScript(body, root);
        EXPECT_TRUE(finished(p, 60000));
        return std::tuple<int, QString, QString>{p->exitCode(), QString::fromUtf8(p->readAllStandardOutput()).trimmed(),
                                                 QString::fromUtf8(p->readAllStandardError()).trimmed()};
    };
    const auto names = [&] { return std::get<1>(script(QStringLiteral("get name of entries"))).split(QLatin1Char('\n')); };

    // Nothing there: exit 1, the number and the name; nothing changes.
    const struct {
        const char *name;
        QString body;
        QString error;
    } missing[] = {
        {"an entry", QStringLiteral("normalize entry \"nope.wav\" of entry \"kit\" level -1"),
         QStringLiteral("Zarvo cannot find entry \"nope.wav\" of entry \"kit\". (-1728)")},
        {"a file", QStringLiteral("add to list POSIX file \"nothere.wav\""),
         QStringLiteral("The file \u201C%1\u201D does not exist. (-43)").arg(QDir(root).filePath(QStringLiteral("nothere.wav")))},
    };
    for (const auto &row : missing) {
        SCOPED_TRACE(row.name);
        const auto [code, out, err] = script(row.body);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(err, row.error);
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    }
    EXPECT_EQ(names(), QStringList{QStringLiteral("kit")});

    // A file inside the folder entry selected.
    ASSERT_TRUE(ZVScenario::selectFirstRow(x, QStringLiteral("1 of 1 selected")));
    ASSERT_TRUE(ZVScenario::focus(x));
    x.key(QStringLiteral("Right"));
    x.key(QStringLiteral("Down"));
    ASSERT_TRUE(infoIs(QStringLiteral("1 of %1 selected").arg(kFiles + 1)));
    const struct {
        const char *name;
        QString file;
        QString answer;
        QStringList list;
    } adds[] = {
        {"inside a folder entry", QStringLiteral("kick.wav"), QStringLiteral("entry \"kick.wav\""),
         {QStringLiteral("kit"), QStringLiteral("kick.wav")}},
        {"a group", QStringLiteral("snare.wav"), QStringLiteral("entry \"snare.wav\" of entry \"New Group\""),
         {QStringLiteral("kit"), QStringLiteral("kick.wav"), QStringLiteral("New Group")}},
        {"nothing", QStringLiteral("hat.wav"), QStringLiteral("entry \"hat.wav\""),
         {QStringLiteral("kit"), QStringLiteral("kick.wav"), QStringLiteral("New Group"), QStringLiteral("hat.wav")}},
    };
    for (const auto &row : adds) {
        SCOPED_TRACE(row.name);
        if (row.file == QLatin1String("snare.wav")) {
            // The last row (kick.wav at the top level), then a new group after it, selected.
            ASSERT_TRUE(ZVScenario::focus(x));
            x.key(QStringLiteral("End"));
            ASSERT_TRUE(infoIs(QStringLiteral("1 of %1 selected").arg(kFiles + 2)));
            x.key(QStringLiteral("ctrl+shift+n"));
            ASSERT_TRUE(infoIs(QStringLiteral("1 of %1 selected").arg(kFiles + 3)));
            x.key(QStringLiteral("Return"));
        } else if (row.file == QLatin1String("hat.wav")) {
            // A click below the rows, at the table's foot, selects nothing.
            const QList<QJsonObject> tables = ZVScenario::widgets(x, QStringLiteral("filesTable"));
            ASSERT_FALSE(tables.isEmpty());
            const int foot = ZVScenario::rectOf(tables.front()).height() - 30;
            ASSERT_GT(foot, 260) << "the table is too short for its rows";
            ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] {
                x.click(QStringLiteral("filesTable"), 1, QPoint(200, foot));
                return x.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &w) {
                    return w.value(QStringLiteral("text")).toString().endsWith(QLatin1String(" items"));
                }, 1000);
            }));
        }
        const auto [code, out, err] = script(QStringLiteral("add to list POSIX file \"drums/%1\"").arg(row.file));
        EXPECT_EQ(code, 0) << err.toStdString();
        EXPECT_EQ(out, row.answer);
        EXPECT_EQ(names(), row.list);
    }
    x.screenshot(QStringLiteral("zarvo-script-added.png"));
    EXPECT_TRUE(ZVScenario::quit(x)) << x.process().readAllStandardError().right(3000).toStdString();
}

} // namespace
