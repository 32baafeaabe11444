/*
 * Runs a GUI program on its own virtual X display and lets a test act on it as a user would.
 * start() brings up Xvfb and builds m_env, which carries the display and the widget map's path to
 * the processes that launch() and run() start. Lookups by widget name reread the JSON map from
 * disk, and the coordinates found there feed the xdotool calls for pointer and keys. Screen checks
 * go through PNG files written by import. The order is start(), changes to env(), launch(), then
 * input and lookups, and finally quit() or the destructor.
 */
#include "ZVXSession.h"

#include "VLPropertyList.h"
#include "VLValue.h"

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QUuid>

namespace ZVAppTest {

XSession::XSession() = default;

// Stops the program before the server it draws on. Each gets five seconds to end after terminate()
// and is then killed, so a hung process cannot block the test run for long.
XSession::~XSession()
{
    for (QProcess *p : {&m_program, &m_xvfb}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    if (!m_mapPath.isEmpty())
        QFile::remove(m_mapPath);
}

bool XSession::start(const QString &screen)
{
    // Tests run in parallel: the server picks a free display and writes its number.
    m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), screen + QStringLiteral("x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_xvfb.waitForStarted(10000)) {
        m_error = QStringLiteral("Xvfb does not start");
        return false;
    }
    QByteArray out;
    QElapsedTimer t;
    t.start();
    // The number may arrive in pieces, so reading goes on until the newline that ends it. After 30
    // seconds without one the loop gives up, and empty output then fails the conversion below.
    while (!out.contains('\n') && t.elapsed() < 30000) {
        m_xvfb.waitForReadyRead(500);
        out += m_xvfb.readAllStandardOutput();
    }
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(m_xvfb.readAllStandardError());
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    m_mapPath = QDir::tempPath() + QStringLiteral("/zarvo-widgets-%1.json")
                                       .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // This replaces m_env as a whole, so variables set through env() before start() are lost. Set
    // them between start() and launch().
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("DISPLAY"), m_display);
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("ZARVO_AUDIO_API"), QStringLiteral("null"));
    m_env.insert(QStringLiteral("ZARVO_TEST_WIDGET_MAP"), m_mapPath);
    return true;
}

bool XSession::launch(const QStringList &arguments, const QString &program, const QString &title)
{
    // The keyboard shortcuts' editor opens at a first launch; scenarios start without it
    // unless they chose otherwise.
    const QString config = m_env.value(QStringLiteral("XDG_CONFIG_HOME"));
    // The folder comes from m_env and not from this process, so a value set through env() counts.
    // The other defaults in the file are kept, and a value already stored for this key wins.
    if (!config.isEmpty()) {
        const QString path = config + QStringLiteral("/Velmora/Zarvo.plist");
        QVariantMap defaults = VLValue::toMap(VLPropertyList::fromFile(path));
        if (!defaults.contains(QStringLiteral("Keyboard Shortcuts Open"))) {
            defaults.insert(QStringLiteral("Keyboard Shortcuts Open"), false);
            QDir().mkpath(config + QStringLiteral("/Velmora"));
            VLPropertyList::writeToFile(defaults, path);
        }
    }
    m_program.setProcessEnvironment(m_env);
    m_program.start(program.isEmpty() ? ZarvoTest::builtPath("zarvo") : program, arguments);
    if (!m_program.waitForStarted(10000)) {
        m_error = QStringLiteral("the program does not start");
        return false;
    }
    // With --sync, xdotool blocks until a matching window is visible. The 60-second limit in run()
    // ends that wait, and the empty output then takes the error path below.
    const auto found = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                       QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title});
    // xdotool prints one window id per line; when several windows match, the first is used.
    const QString window = QString::fromLatin1(found.out).split(QLatin1Char('\n')).value(0).trimmed();
    if (found.exitCode != 0 || window.isEmpty()) {
        m_error = QStringLiteral("no window: ") + QString::fromLocal8Bit(m_program.readAllStandardError());
        return false;
    }
    xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    // The map's first write shows the window laid out.
    return waitFor([this] { return !readMap().value(QStringLiteral("widgets")).toArray().isEmpty(); }, 10000);
}

// True only for a normal exit with code 0. A timeout also sets m_error, while a crash or another
// exit code is reported by the return value alone.
bool XSession::quit(int ms)
{
    key(QStringLiteral("ctrl+q"));
    if (!m_program.waitForFinished(ms)) {
        m_error = QStringLiteral("the program did not quit");
        return false;
    }
    return m_program.exitStatus() == QProcess::NormalExit && m_program.exitCode() == 0;
}

// An absent file or text that does not parse as JSON gives an empty object, so polling callers see
// "no widgets yet" and try again.
QJsonObject XSession::readMap() const
{
    QFile file(m_mapPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// With ms = 0 the map is read exactly once, because waitFor() tests its condition before it looks
// at the clock.
std::optional<QJsonObject> XSession::widget(const QString &name, int ms)
{
    std::optional<QJsonObject> found;
    waitFor(
        [&] {
            const std::vector<QJsonObject> all = widgets(name);
            if (!all.empty())
                found = all.front();
            return found.has_value();
        },
        ms);
    return found;
}

std::vector<QJsonObject> XSession::widgets(const QString &name) const
{
    std::vector<QJsonObject> out;
    for (const QJsonValue &v : readMap().value(QStringLiteral("widgets")).toArray())
        if (v.toObject().value(QStringLiteral("name")).toString() == name)
            out.push_back(v.toObject());
    return out;
}

std::optional<QRect> XSession::rect(const QString &name, int ms)
{
    const auto w = widget(name, ms);
    if (!w)
        return std::nullopt;
    return QRect(w->value(QStringLiteral("x")).toInt(), w->value(QStringLiteral("y")).toInt(),
                 w->value(QStringLiteral("w")).toInt(), w->value(QStringLiteral("h")).toInt());
}

bool XSession::waitForWidget(const QString &name, const std::function<bool(const QJsonObject &)> &test, int ms)
{
    return waitFor(
        [&] {
            // A single look without waiting: the outer waitFor() does the polling, so `ms` bounds
            // the whole wait and `test` sees a fresh description each time.
            const auto w = widget(name, 0);
            return w && test(*w);
        },
        ms);
}

ZarvoTest::ProcessResult XSession::run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start(program, arguments);
    ZarvoTest::ProcessResult r;
    // On a failed start or a timeout the process is killed and the result keeps its initial
    // values, without any output collected.
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    // exitCode() has no meaning after a crash, so a crash is reported as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

int XSession::xdo(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments).exitCode;
}

bool XSession::click(const QString &name, int count, std::optional<QPoint> at)
{
    const auto r = rect(name);
    if (!r) {
        m_error = QStringLiteral("no visible widget named ") + name;
        return false;
    }
    // For a widget at (100, 50) sized 80x20, the centre is (139, 59), while `at` = (5, 5) gives
    // (105, 55).
    const QPoint p = at ? r->topLeft() + *at : r->center();
    return clickAt(p.x(), p.y(), count);
}

bool XSession::moveTo(int x, int y)
{
    // A synced move to where the pointer already is waits for a motion that never comes.
    const QByteArray at = run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")}).out;
    // The newline is part of the match so that X=64 is not found in "X=640".
    if (at.contains(QByteArray("X=") + QByteArray::number(x) + '\n') &&
        at.contains(QByteArray("Y=") + QByteArray::number(y) + '\n'))
        return true;
    return xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x), QString::number(y)}) == 0;
}

bool XSession::clickAt(int x, int y, int count, int button)
{
    // No click is sent when the move fails, so it cannot land on whatever lies under the old
    // position.
    return moveTo(x, y) && xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
                                QStringLiteral("--delay"), QStringLiteral("80"), QString::number(button)}) == 0;
}

bool XSession::drag(QPoint from, QPoint to, int button)
{
    bool ok = moveTo(from.x(), from.y());
    ok = ok && xdo({QStringLiteral("mousedown"), QString::number(button)}) == 0;
    for (int i = 1; ok && i <= 10; ++i) {
        // Multiplying before dividing makes step 10 land exactly on `to`. From (100, 100) to (200,
        // 150) the first step is (110, 105).
        const QPoint p = from + (to - from) * i / 10;
        ok = xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())}) == 0;
        QThread::msleep(30);
    }
    QThread::msleep(100);
    // The release is sent even after a failed step, so the button does not stay down for later
    // input; `ok` still makes the result false.
    return xdo({QStringLiteral("mouseup"), QString::number(button)}) == 0 && ok;
}

bool XSession::key(const QString &keys)
{
    return xdo({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}) == 0;
}

bool XSession::type(const QString &text)
{
    // "--": a text such as "-6" is typed, not read as an option.
    return xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("--"), text}) == 0;
}

bool XSession::screenshot(const QString &path)
{
    const QString shot = path.contains(QLatin1Char('/')) ? path : ZarvoTest::builtPath("output") + QLatin1Char('/') + path;
    // With any older file gone, the exists() check below proves that this call wrote the picture.
    QFile::remove(shot);
    return run(QStringLiteral("import"), {QStringLiteral("-display"), m_display, QStringLiteral("-window"),
                                          QStringLiteral("root"), shot})
                   .exitCode == 0 &&
           QFile::exists(shot);
}

// Captures just one pixel: (10, 20) becomes the crop "1x1+10+20". The random file name keeps
// parallel tests apart in the shared temporary folder.
QRgb XSession::pixel(int x, int y)
{
    const QString shot = QDir::tempPath() + QStringLiteral("/zarvo-pixel-%1.png")
                                                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QRgb value = 0;
    if (run(QStringLiteral("import"), {QStringLiteral("-display"), m_display, QStringLiteral("-window"),
                                       QStringLiteral("root"), QStringLiteral("-crop"),
                                       QStringLiteral("1x1+%1+%2").arg(x).arg(y), shot})
            .exitCode == 0)
        value = QImage(shot).pixel(0, 0);
    QFile::remove(shot);
    return value;
}

// An empty result can mean no highlighted rows, a failed screenshot or an x outside the screen.
std::vector<std::pair<int, int>> XSession::highlightedRows(int x, int top, int height)
{
    std::vector<std::pair<int, int>> runs;
    const QString shot = QDir::tempPath() + QStringLiteral("/zarvo-rows-%1.png")
                                                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!screenshot(shot))
        return runs;
    const QImage image(shot);
    QFile::remove(shot);
    if (x < 0 || x >= image.width())
        return runs;
    const int bottom = height < 0 ? image.height() : std::min(image.height(), top + height);
    int start = -1;
    // `bottom` is exclusive, but the loop visits it once as "not blue" to close a run that reaches
    // the edge.
    for (int y = std::max(top, 0); y <= bottom; ++y) {
        bool blue = false;
        if (y < bottom) {
            const QRgb c = image.pixel(x, y);
            const int r = qRed(c), g = qGreen(c), b = qBlue(c);
            // Blue must be strong and clearly above red: (48, 140, 198) passes, while (110, 120,
            // 180) fails because blue leads red by only 70.
            blue = b > 150 && r < 120 && g < 190 && b - r > 80;
        }
        if (blue && start < 0)
            start = y;
        if (!blue && start >= 0) {
            // Blue rows 40 to 59 close at y = 60 with length 20 and give (40, 59). A run of six
            // rows is dropped, one of seven is kept.
            if (y - start > 6)
                runs.emplace_back(start, y - 1);
            start = -1;
        }
    }
    return runs;
}

// The condition is checked again after the last sleep, before time is called. The clock is read
// only between checks, so a slow `done` can overrun `ms`.
bool XSession::waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() >= ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace ZVAppTest
