/*
 * Drives the program from outside for whole-window tests: external tools make input files and
 * digests, while keys and clicks go through an XSession. Positions come from the JSON widget map,
 * which is read anew at each poll, so a rectangle is only as fresh as the call that returned it.
 * Steps that depend on the screen wait for a visible result before the next input is sent. Failure
 * comes back as an empty value or false, leaving the calling test to assert on it.
 */
#include "ZVScenarioSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <iterator>

namespace ZVScenario {

QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Leaves the file's header out of the digest, so two files with equal samples but different
// headers agree. Empty means that sox failed.
QByteArray soxSamplesSha256(const QString &path)
{
    const auto raw = ZarvoTest::run(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("raw"),
                                                            QStringLiteral("-")});
    if (raw.exitCode != 0)
        return {};
    return QCryptographicHash::hash(raw.out, QCryptographicHash::Sha256).toHex();
}

QStringList soxTones(const QString &dir, int count, int seconds)
{
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        const QString path = QDir(dir).filePath(QStringLiteral("tone%1.wav").arg(i));
        // -D turns dithering off, so the same arguments give the same samples on each run.
        const auto made = ZarvoTest::run(
            QStringLiteral("sox"), {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
                                    QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
                                    QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                                    QString::number(seconds), QStringLiteral("sine"), QString::number(200 + i * 37),
                                    QStringLiteral("gain"), QStringLiteral("-6")});
        // One failure drops the whole list, so checking its size is enough for a caller; tones
        // already written stay in the folder.
        if (made.exitCode != 0)
            return {};
        paths << path;
    }
    return paths;
}

QList<QJsonObject> widgets(ZVAppTest::XSession &x, const QString &name, const QString &window)
{
    QList<QJsonObject> out;
    QFile file(x.env().value(QStringLiteral("ZARVO_TEST_WIDGET_MAP")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // Text that does not parse yields an empty document and so no widgets, which a polling caller
    // treats as "not there yet".
    for (const QJsonValue &v : QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("widgets")).toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("name")).toString() == name && o.value(QStringLiteral("window")).toString() == window)
            out << o;
    }
    return out;
}

QRect rectOf(const QJsonObject &o)
{
    return QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                 o.value(QStringLiteral("w")).toInt(), o.value(QStringLiteral("h")).toInt());
}

std::optional<QRect> find(ZVAppTest::XSession &x, const QString &name, const QString &className, const QString &window)
{
    std::optional<QRect> found;
    // The result of the wait can be ignored: found is set only on a match and stays empty after a
    // timeout. An empty className accepts a widget of whatever class.
    ZVAppTest::XSession::waitFor(
        [&] {
            for (const QJsonObject &o : widgets(x, name, window))
                if (className.isEmpty() || o.value(QStringLiteral("class")).toString() == className) {
                    found = rectOf(o);
                    return true;
                }
            return false;
        },
        10000);
    return found;
}

bool focus(ZVAppTest::XSession &x, const QString &title)
{
    const auto found = x.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                         QStringLiteral("--name"), title});
    // xdotool prints one window id per line and the first is taken. With no match the id is empty
    // and no focus command is sent.
    const QString window = QString::fromLatin1(found.out).split(QLatin1Char('\n')).value(0).trimmed();
    return !window.isEmpty() && x.xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) == 0;
}

bool selectFirstRow(ZVAppTest::XSession &x, const QString &infoText)
{
    // The first row lies just below the table's header.
    return ZVAppTest::XSession::waitFor([&] {
        x.click(QStringLiteral("filesTable"), 1, QPoint(200, 27));
        return x.waitForWidget(
            QStringLiteral("filesTableInfoText"),
            [&](const QJsonObject &w) { return w.value(QStringLiteral("text")).toString() == infoText; }, 1000);
    });
}

bool addActionByDoubleClick(ZVAppTest::XSession &x, const QString &name)
{
    const auto library = x.rect(QStringLiteral("actionsView"), 20000);
    if (!library)
        return false;
    // The tree fills the view above the description.
    const QRect table(library->topLeft(), QSize(library->width(), library->height() - 80));
    // A click on the group title focuses the tree; a pause ends any type-ahead.
    if (!x.clickAt(table.left() + 40, table.top() + 8))
        return false;
    QThread::msleep(1100);
    if (!x.type(name))
        return false;
    // Exactly one highlighted band means the typed name has settled on a row; none or several keep
    // the wait going. The double click goes to the middle of the band: a row from 60 to 78 is
    // clicked at 69. rows[0] is read only when found is true.
    std::vector<std::pair<int, int>> rows;
    const bool found = ZVAppTest::XSession::waitFor(
        [&] {
            rows = x.highlightedRows(table.left() + 40, table.top(), table.height());
            return rows.size() == 1;
        },
        10000);
    return found && x.clickAt(table.left() + 40, (rows[0].first + rows[0].second) / 2, 2);
}

bool quit(ZVAppTest::XSession &x)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        focus(x);
        if (x.quit(10000))
            return true;
        // The program has ended without quit() accepting it, so another key could not help.
        if (x.process().state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

bool openMenu(ZVAppTest::XSession &x, int index)
{
    // In the order of the menu bar, since the index is also the number of steps to the right: 2
    // passes fileMenu and ends at editMenu. Index 0 needs only the click.
    static const char *const menus[] = {"applicationMenu", "fileMenu",   "editMenu",   "viewMenu",
                                        "workflowMenu",    "windowMenu", "scriptsMenu", "helpMenu"};
    if (index < 0 || index >= int(std::size(menus)))
        return false;
    const auto window = x.rect(QStringLiteral("window"));
    if (!window || !x.clickAt(window->left() + 20, window->top() + 8))
        return false;
    if (!x.widget(QLatin1String(menus[0])))
        return false;
    // Each key waits for the menu the last one opened: a key that comes before a menu
    // has taken the keyboard is lost, and the next would open the wrong menu.
    for (int i = 1; i <= index; ++i) {
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            x.key(QStringLiteral("Right"));
            shown = x.widget(QLatin1String(menus[i]), 5000).has_value();
        }
        if (!shown)
            return false;
    }
    return true;
}

bool menuCommand(ZVAppTest::XSession &x, int index, int item)
{
    if (!openMenu(x, index))
        return false;
    // The first enabled command is already current when the menu opens, so item 1 sends no Down
    // and item 3 sends two.
    for (int i = 1; i < item; ++i)
        x.key(QStringLiteral("Down"));
    return x.key(QStringLiteral("Return"));
}

} // namespace ZVScenario
