// The real program under a private X server, as a person uses it: Trim Beginning Below and
// Extract at Thresholds added from the actions library by double-click, their values typed
// into the editors, the workflow run on a file; numpy and soundfile check the trimmed file
// and the extracted files, and a screenshot shows the editors.
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVTrimActions.h"
#include "ZVWorkflow.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include "VLDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class EditWorkflowRealWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "convert");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
        m_root = ZVAppTest::isolateFolders(QStringLiteral("xedit"));
        // The actions library opens with the window.
        VLDefaults &defaults = VLDefaults::standardUserDefaults();
        defaults.setBool(true, QStringLiteral("Collections Open"));
        ASSERT_TRUE(defaults.synchronize());
        ASSERT_TRUE(m_x.start(QStringLiteral("1600x900"))) << m_x.error().toStdString();
    }

    // The centre line of the selected row in a column of the screen (the style's blue
    // highlight), or -1.
    int selectedRow(int column, int top, int bottom)
    {
        const QString shot = m_root + QStringLiteral("/rows.png");
        if (!m_x.screenshot(shot))
            return -1;
        const QByteArray txt = m_x.run(QStringLiteral("convert"),
                                       {shot, QStringLiteral("-crop"),
                                        QStringLiteral("1x%1+%2+%3").arg(bottom - top).arg(column).arg(top),
                                        QStringLiteral("+repage"), QStringLiteral("-depth"), QStringLiteral("8"),
                                        QStringLiteral("txt:-")})
                                   .out;
        int first = -1, last = -1;
        for (const QByteArray &line : txt.split('\n')) {
            // "0,12: (48,140,198)  #308CC6  srgb(...)"
            const int comma = line.indexOf(','), colon = line.indexOf(':');
            const int open = line.indexOf('('), close = line.indexOf(')');
            if (comma < 0 || colon < comma || open < 0 || close < open)
                continue;
            const QList<QByteArray> rgb = line.mid(open + 1, close - open - 1).split(',');
            if (rgb.size() < 3)
                continue;
            const int r = rgb[0].toInt(), g = rgb[1].toInt(), b = rgb[2].toInt();
            if (b > 150 && r < 120 && g < 190 && b - r > 80) {
                const int y = line.mid(comma + 1, colon - comma - 1).toInt();
                if (first < 0)
                    first = y;
                last = y;
            }
        }
        return first < 0 ? -1 : top + (first + last) / 2;
    }

    // The actions library's list: the tab view's area above the description ("table"
    // alone also names the details table).
    std::optional<QRect> libraryTable()
    {
        const auto tabs = m_x.rect(QStringLiteral("collectionsTabView"));
        const auto description = m_x.rect(QStringLiteral("descriptionText"));
        if (!tabs || !description)
            return std::nullopt;
        return QRect(QPoint(tabs->x() + 4, tabs->y() + 32), QPoint(tabs->right() - 20, description->y() - 6));
    }

    // Gives the keyboard to the window with that title (no window manager does it on click).
    bool focus(const QString &title)
    {
        return m_x.xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title,
                        QStringLiteral("windowfocus"), QStringLiteral("--sync")}) == 0;
    }

    // Finds the action in the library by typing its name, then double-clicks its row.
    bool addAction(const QString &name)
    {
        const auto table = libraryTable();
        if (!table)
            return false;
        // A click on the category row's arrow column focuses the table without adding.
        m_x.clickAt(table->x() + table->width() - 10, table->y() + 4);
        focus(QStringLiteral("^Collections$"));
        QThread::msleep(1100); // ends an earlier type-ahead
        m_x.type(name);
        int y = -1;
        ZVAppTest::XSession::waitFor(
            [&] { return (y = selectedRow(table->x() + table->width() / 2, table->y(), table->bottom())) >= 0; },
            10000);
        if (y < 0)
            return false;
        return m_x.clickAt(table->x() + table->width() / 2, y, 2);
    }

    // Types a value into the named field of the workflow editor and applies it.
    bool enter(const QString &field, const QString &value)
    {
        if (!m_x.click(field, 3) || !focus(QStringLiteral("^Zarvo$")))
            return false;
        m_x.key(QStringLiteral("ctrl+a"));
        m_x.type(value);
        m_x.key(QStringLiteral("Return"));
        const bool shown = m_x.waitForWidget(field, [&](const QJsonObject &w) {
            return w.value(QStringLiteral("text")).toString().toDouble() == value.toDouble();
        });
        if (!shown) {
            m_x.screenshot(ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-trim-extract-failed.png"));
            ADD_FAILURE() << field.toStdString() << ": "
                          << QJsonDocument(m_x.widget(field).value_or(QJsonObject())).toJson().toStdString();
        }
        return shown;
    }

    QString m_root;
    ZVAppTest::XSession m_x;
};

} // namespace

TEST_F(EditWorkflowRealWindowTest, TrimThenExtractFromTheEditors)
{
    // Silence, a burst, silence, a quieter burst in channel 1 only, silence: 1.5 s.
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("xedit-files"));
    const QString take = dir + QStringLiteral("/take.wav");
    const QString original = m_root + QStringLiteral("/original.wav");
    const auto made = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy as np, soundfile as sf
rate = 44100
t = np.arange(int(1.5 * rate)) / rate
x = np.zeros((len(t), 2))
a = (t >= 0.3) & (t < 0.5)
x[a, 0] = x[a, 1] = 0.5 * np.sin(2 * np.pi * 441 * t[a])
b = (t >= 0.9) & (t < 1.1)
x[b, 1] = 0.25 * np.sin(2 * np.pi * 331 * t[b])
for path in sys.argv[1:]:
    sf.write(path, x, rate, subtype='PCM_16')
)"),
                                        {take, original});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    ASSERT_TRUE(m_x.launch({take})) << m_x.error().toStdString();
    ASSERT_TRUE(m_x.rect(QStringLiteral("collectionsTabView"), 20000)) << "the actions library is not open";
    // The library beside the window, not over the workflow's editors (there is no window
    // manager to place it).
    ASSERT_EQ(m_x.xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                       QStringLiteral("^Collections$"),
                       QStringLiteral("windowmove"), QStringLiteral("1300"), QStringLiteral("0")}),
              0);
    ASSERT_TRUE(m_x.waitForWidget(QStringLiteral("collectionsTabView"),
                                  [](const QJsonObject &w) { return w.value(QStringLiteral("x")).toInt() >= 1300; }));

    ASSERT_TRUE(addAction(QStringLiteral("Trim Beginning Below")));
    ASSERT_TRUE(m_x.widget(QStringLiteral("offsetText"))) << "no Trim Beginning Below editor";
    ASSERT_TRUE(enter(QStringLiteral("valueText"), QStringLiteral("-30")));
    ASSERT_TRUE(enter(QStringLiteral("offsetText"), QStringLiteral("-10")));

    ASSERT_TRUE(addAction(QStringLiteral("Extract at Thresholds")));
    ASSERT_TRUE(m_x.widget(QStringLiteral("attackText"))) << "no Extract at Thresholds editor";
    ASSERT_TRUE(enter(QStringLiteral("attackText"), QStringLiteral("-20")));
    ASSERT_TRUE(enter(QStringLiteral("releaseText"), QStringLiteral("-40")));
    ASSERT_TRUE(enter(QStringLiteral("intervalText"), QStringLiteral("100")));

    // The file selected in the list (type-ahead), then Run.
    const auto files = m_x.rect(QStringLiteral("filesTable"));
    ASSERT_TRUE(files);
    m_x.clickAt(files->x() + files->width() / 2, files->bottom() - 10);
    focus(QStringLiteral("^Zarvo$"));
    QThread::msleep(1100);
    m_x.type(QStringLiteral("take"));
    ASSERT_TRUE(ZVAppTest::XSession::waitFor(
        [&] { return selectedRow(files->x() + 30, files->y(), files->bottom()) >= 0; }, 10000));
    m_x.screenshot(ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-trim-extract-editors.png"));
    m_x.key(QStringLiteral("ctrl+r"));

    const QStringList parts{dir + QStringLiteral("/take_001.wav"), dir + QStringLiteral("/take_002.wav")};
    ASSERT_TRUE(ZVAppTest::XSession::waitFor([&] { return QFile::exists(parts[0]) && QFile::exists(parts[1]); },
                                             30000))
        << QDir(dir).entryList(QDir::Files).join(' ').toStdString();
    m_x.screenshot(ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-trim-extract-done.png"));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/take_003.wav")));

    // The trim: the file from 10 ms before its first sample at -30 dB. Each extracted file: a slice
    // of the trimmed file starting on a 256-frame block, in order, holding its burst whole.
    const auto checked = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy as np, soundfile as sf
x, rate = sf.read(sys.argv[1], dtype='float32')
y, _ = sf.read(sys.argv[2], dtype='float32')
hit = np.nonzero(np.abs(x).max(axis=1) >= np.float32(10 ** (-30 / 20)))[0]
first = int(hit[0]) - int(0.01 * rate)
assert np.array_equal(y, x[first:]), ('trim', first, len(y), len(x))
loud = np.abs(y).max(axis=1) >= np.float32(10 ** (-20 / 20))
bursts = [(0.3, 0.5), (0.9, 1.1)]
at = 0
for k, path in enumerate(sys.argv[3:]):
    p, _ = sf.read(path, dtype='float32')
    offsets = [o for o in range(at, len(y) - len(p) + 1, 256) if np.array_equal(y[o:o + len(p)], p)]
    assert offsets, ('part', path, 'is no block-aligned slice')
    o = offsets[0]
    lo, hi = (int(b * rate) - first for b in bursts[k])
    quiet = np.nonzero(loud[lo:hi])[0]
    assert o <= lo + quiet[0] and lo + quiet[-1] < o + len(p), ('part', k, o, len(p))
    at = o + len(p)
print('ok')
)"),
                                           {original, take, parts[0], parts[1]});
    EXPECT_EQ(checked.exitCode, 0) << checked.err.toStdString();
    EXPECT_TRUE(m_x.quit()) << m_x.error().toStdString() << " exit " << m_x.process().exitCode() << "\n"
                            << m_x.process().readAllStandardError().right(3000).toStdString();
}

// A workflow document dropped on the file list from another application replaces the
// workflow; the list gets no row for it.
TEST_F(EditWorkflowRealWindowTest, WorkflowDocumentDroppedOnTheListReplacesTheWorkflow)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("xdrop-flow"));
    const QString take = dir + QStringLiteral("/take.wav");
    const auto made = ZarvoTest::run("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", take, "synth", "0.5", "sine", "440"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString document = dir + QStringLiteral("/Trim.zvwf");
    {
        ZVWorkflow saved;
        saved.addActionOfClass(QString::fromLatin1(ZVActionTrimBeginningBelow::kClassName));
        ASSERT_TRUE(saved.saveDocument(document));
    }
    ASSERT_TRUE(m_x.launch({take})) << m_x.error().toStdString();
    ASSERT_TRUE(m_x.waitForWidget(QStringLiteral("filesTableInfoText"), [](const QJsonObject &w) {
        return w.value(QStringLiteral("text")).toString() == QStringLiteral("1 item");
    }));
    ASSERT_FALSE(m_x.widget(QStringLiteral("offsetText"), 500)) << "the workflow starts empty";
    const auto files = m_x.rect(QStringLiteral("filesTable"));
    ASSERT_TRUE(files);

    QProcess source;
    source.setProcessEnvironment(m_x.env());
    source.start(ZarvoTest::builtPath("dragsource"), {document});
    ASSERT_TRUE(source.waitForStarted(10000));
    ASSERT_EQ(m_x.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                   QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                   QStringLiteral("^zvdragsource$")})
                  .exitCode,
              0);
    QThread::msleep(300);
    // Below the list's only row.
    ASSERT_TRUE(m_x.drag(QPoint(1080, 640), QPoint(files->x() + files->width() / 2, files->y() + files->height() * 2 / 3)));
    ASSERT_TRUE(source.waitForFinished(20000));
    EXPECT_EQ(source.readAllStandardOutput().trimmed(), QByteArray("dropped"));

    const bool replaced = m_x.widget(QStringLiteral("offsetText"), 10000).has_value();
    const QString shot = ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-workflow-document-dropped.png");
    EXPECT_TRUE(m_x.screenshot(shot));
    EXPECT_TRUE(replaced) << "no Trim Beginning Below editor; see " << shot.toStdString();
    EXPECT_EQ(m_x.widget(QStringLiteral("filesTableInfoText"))->value(QStringLiteral("text")).toString(),
              QStringLiteral("1 item"))
        << "the document made no row";
    EXPECT_TRUE(ZVScenario::quit(m_x)) << m_x.error().toStdString();
}
