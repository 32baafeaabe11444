// A smart group made in the real program on a private X server: a sox-made library in the
// home folder, New Smart Group with two criteria joined by "any", OK; the group lists what
// find and soxi find, and it returns with its results after Ctrl+Q and a restart.
#include "VLDefaults.h"
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class ZVSmartGroupScenarioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "sox", "soxi", "find");
        ZARVO_REQUIRE_PYTHON_MODULE("plistlib");
        ZVAppTest::isolateFolders(QStringLiteral("smartscene"));
        library = QDir::home().filePath(QStringLiteral("Samples"));
        ASSERT_TRUE(QDir().mkpath(library + QStringLiteral("/Drums")));
        const struct {
            const char *name;
            int rate;
        } made[] = {{"Drums/kick_deep.wav", 44100}, {"Drums/Kick_tight.wav", 48000}, {"Drums/snare.wav", 48000},
                    {"Drums/hat.wav", 44100},       {"loop_96k.wav", 96000},         {"pad.aiff", 48000},
                    {"kickstart.aiff", 22050}};
        for (const auto &m : made) {
            const auto r = ZarvoTest::run(QStringLiteral("sox"),
                                          {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
                                           QString::number(m.rate), QStringLiteral("-c"), QStringLiteral("1"),
                                           QStringLiteral("-b"), QStringLiteral("16"),
                                           QDir(library).filePath(QString::fromLatin1(m.name)), QStringLiteral("synth"),
                                           QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("300")});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
        // Not audio: a name alone does not make it a sample.
        ZarvoTest::writeFile(QDir(library).filePath(QStringLiteral("kick_notes.txt")), "notes");
        ASSERT_TRUE(x.start()) << x.error().toStdString();
    }

    // What find and soxi say: audio files under home whose name contains "kick" (any case)
    // or whose rate is 48000.
    QStringList expected()
    {
        const auto found = ZarvoTest::run(QStringLiteral("find"),
                                          {QDir::homePath(), QStringLiteral("-type"), QStringLiteral("f"),
                                           QStringLiteral("("), QStringLiteral("-iname"), QStringLiteral("*.wav"),
                                           QStringLiteral("-o"), QStringLiteral("-iname"), QStringLiteral("*.aif*"),
                                           QStringLiteral(")")});
        QStringList out;
        for (const QString &path : QString::fromUtf8(found.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString rate =
                QString::fromUtf8(ZarvoTest::run(QStringLiteral("soxi"), {QStringLiteral("-r"), path}).out).trimmed();
            if (QFileInfo(path).fileName().contains(QLatin1String("kick"), Qt::CaseInsensitive) ||
                rate == QLatin1String("48000"))
                out << QFileInfo(path).fileName();
        }
        out.sort();
        return out;
    }
    // The names the list shows below the group, read one by one through the details'
    // filename as the keyboard walks down from the group's row.
    QStringList listedBelowGroup(qsizetype files)
    {
        QStringList out;
        ZVScenario::focus(x);
        x.key(QStringLiteral("Home"));
        QString previous;
        for (qsizetype i = 0; i < files; ++i) {
            x.key(QStringLiteral("Down"));
            QString shown;
            ZVAppTest::XSession::waitFor(
                [&] {
                    const auto w = x.widget(QStringLiteral("filenameText"), 0);
                    shown = w ? w->value(QStringLiteral("text")).toString() : QString();
                    return !shown.isEmpty() && shown != previous && !shown.startsWith(QLatin1Char('('));
                },
                5000);
            out << shown;
            previous = shown;
        }
        out.sort();
        return out;
    }
    // The file list's status line.
    QString info()
    {
        const auto w = x.widget(QStringLiteral("filesTableInfoText"));
        return w ? w->value(QStringLiteral("text")).toString() : QString();
    }

    // With the group the selected row: opens it and selects every row; answers whether the
    // list counts the group and `files` files.
    bool selectAllOfGroup(qsizetype files)
    {
        const QString all = QStringLiteral("%1 of %1 selected").arg(1 + files);
        return ZVAppTest::XSession::waitFor(
            [&] {
                ZVScenario::focus(x);
                x.key(QStringLiteral("Right"));
                x.key(QStringLiteral("ctrl+a"));
                return ZVAppTest::XSession::waitFor([&] { return info() == all; }, 2000);
            },
            30000);
    }

    QString library;
    ZVAppTest::XSession x;
};

// The smart groups of the "Entries" tree in the defaults file as Python's plistlib reads it:
// name and scope. Their files are not saved: a group searches again when it is restored.
QStringList savedGroups(const QString &defaultsPath)
{
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
def walk(node):
    if isinstance(node, dict):
        if 'predicate' in node and 'scope' in node:
            print('%s in %s' % (node['name'], node['scope']))
        for v in node.values():
            walk(v)
    elif isinstance(node, list):
        for v in node:
            walk(v)
walk(d.get('Entries'))
)"),
                                     {defaultsPath});
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST_F(ZVSmartGroupScenarioTest, TwoCriteriaJoinedByAnyListWhatFindAndSoxiFindAndReturn)
{
    const QStringList wanted = expected();
    ASSERT_EQ(wanted, (QStringList{"Kick_tight.wav", "kick_deep.wav", "kickstart.aiff", "pad.aiff", "snare.wav"}));
    ASSERT_TRUE(x.launch()) << x.error().toStdString();

    // File > New Smart Group...
    ASSERT_TRUE(ZVScenario::menuCommand(x, 1, 2));
    const QString panel = QStringLiteral("Smart Group");
    ASSERT_TRUE(ZVScenario::find(x, QStringLiteral("okButton"), {}, panel));
    ASSERT_TRUE(ZVScenario::focus(x, QStringLiteral("^Smart Group$")));
    const auto field = [&](const QString &name, int index) -> std::optional<QRect> {
        std::optional<QRect> r;
        ZVAppTest::XSession::waitFor(
            [&] {
                // Rows top to bottom (the map lists them in the order they were made).
                auto all = ZVScenario::widgets(x, name, panel);
                if (all.size() <= index)
                    return false;
                std::sort(all.begin(), all.end(), [](const QJsonObject &a, const QJsonObject &b) {
                    return a.value(QStringLiteral("y")).toInt() < b.value(QStringLiteral("y")).toInt();
                });
                r = ZVScenario::rectOf(all[index]);
                return true;
            },
            10000);
        return r;
    };
    const auto typeInto = [&](const QRect &r, const QString &text) {
        x.clickAt(r.center().x(), r.center().y(), 3);
        x.key(QStringLiteral("ctrl+a"));
        x.type(text);
    };
    const QString name = QStringLiteral("Kicks or 48k");
    ASSERT_TRUE(field(QStringLiteral("nameText"), 0));
    typeInto(*field(QStringLiteral("nameText"), 0), name);
    ASSERT_TRUE(field(QStringLiteral("valueText"), 0));
    typeInto(*field(QStringLiteral("valueText"), 0), QStringLiteral("kick"));

    // A second row: Sample Rate is 48000.
    const auto add = field(QStringLiteral("addButton"), 0);
    ASSERT_TRUE(add);
    ASSERT_TRUE(x.clickAt(add->center().x(), add->center().y()));
    const auto key = field(QStringLiteral("keyPopup"), 1);
    ASSERT_TRUE(key);
    ASSERT_TRUE(x.clickAt(key->center().x(), key->center().y()));
    QThread::msleep(300); // the popup list opens
    x.type(QStringLiteral("Sample"));
    x.key(QStringLiteral("Return"));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor(
        [&] {
            const auto keys = ZVScenario::widgets(x, QStringLiteral("keyPopup"), panel);
            return keys.size() == 2 && std::any_of(keys.begin(), keys.end(), [](const QJsonObject &k) {
                       return k.value(QStringLiteral("text")).toString() == QLatin1String("Sample Rate");
                   });
        },
        10000));
    ASSERT_TRUE(field(QStringLiteral("valueText"), 1));
    typeInto(*field(QStringLiteral("valueText"), 1), QStringLiteral("48000"));
    ASSERT_TRUE(x.waitForWidget(QStringLiteral("criteriaOperatorPopup"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("text")).toString() == QLatin1String("any of the following");
    }));
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-smart-group-panel.png")));
    ASSERT_TRUE(x.click(QStringLiteral("okButton")));

    // The group lists its files: opened and all selected, the list counts them.
    ASSERT_TRUE(selectAllOfGroup(wanted.size())) << info().toStdString();
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-smart-group.png")));
    EXPECT_EQ(listedBelowGroup(wanted.size()), wanted);
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
    const QString defaults = VLDefaults::standardUserDefaults().path();
    const QStringList saved = {QStringLiteral("%1 in %2").arg(name, QDir::homePath())};
    EXPECT_EQ(savedGroups(defaults), saved);

    // After a restart the group and its results are back.
    ASSERT_TRUE(x.launch()) << x.error().toStdString();
    ASSERT_TRUE(x.click(QStringLiteral("filesTable"), 1, QPoint(60, 30)));
    ASSERT_TRUE(selectAllOfGroup(wanted.size())) << info().toStdString();
    EXPECT_TRUE(x.screenshot(QStringLiteral("zarvo-smart-group-restarted.png")));
    EXPECT_EQ(listedBelowGroup(wanted.size()), wanted);
    ASSERT_TRUE(ZVScenario::quit(x)) << x.error().toStdString();
    EXPECT_EQ(savedGroups(defaults), saved);
}
