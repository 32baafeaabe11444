// A private X server (Xvfb) for tests of the real program, and the hands that drive it:
// xdotool for the pointer and keys, ImageMagick's import for screenshots, and the program's
// widget map (ZARVO_TEST_WIDGET_MAP) to find a control by its object name.
//
//     ZVAppTest::XSession x;
//     ASSERT_TRUE(x.start()) << x.error();          // in a test, after isolateFolders()
//     ASSERT_TRUE(x.launch({file}));                   // `zarvo` of this build, window up
//     ASSERT_TRUE(x.click("playButton"));
//     x.screenshot("zarvo-play.png");                  // beside the test program
//     ASSERT_TRUE(x.quit());                           // Ctrl+Q, exit code 0
//
// The environment is this process's (the test's isolated folders) with
// DISPLAY, QT_QPA_PLATFORM=xcb and ZARVO_AUDIO_API=null; add to env() before launch().
// There is no window manager: the window under the pointer takes the keys, so launch()
// focuses the window and key() goes to it.
#pragma once

#include "ZarvoTest.h"

#include <QColor>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ZVAppTest {

class XSession {
public:
    XSession();
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Starts the server (the screen size as WxH); false with error() on failure.
    bool start(const QString &screen = QStringLiteral("1280x800"));
    QString error() const { return m_error; }
    QString display() const { return m_display; }
    QProcessEnvironment &env() { return m_env; }

    // --- The program ----------------------------------------------------------------------
    // Starts `program` (default: zarvo of this build) with arguments, waits until a visible
    // window titled `title` (a regular expression) exists and focuses it.
    bool launch(const QStringList &arguments = {}, const QString &program = {},
                const QString &title = QStringLiteral("^Zarvo$"));
    QProcess &process() { return m_program; }
    // Ctrl+Q, then waits for a clean exit (code 0).
    bool quit(int ms = 30000);

    // --- Finding widgets ------------------------------------------------------------------
    // The visible widget with that object name as the map last described it (the first
    // when several share it), waiting up to `ms` for it to appear. Keys: name, class,
    // window, x, y, w, h (screen), enabled, text, checked, horizontalZoom (a waveform view).
    std::optional<QJsonObject> widget(const QString &name, int ms = 10000);
    std::optional<QRect> rect(const QString &name, int ms = 10000);
    // Every visible widget with that object name as the map last described it, at once.
    std::vector<QJsonObject> widgets(const QString &name) const;
    // Waits until the named widget's description satisfies `test`.
    bool waitForWidget(const QString &name, const std::function<bool(const QJsonObject &)> &test,
                       int ms = 10000);

    // --- Hands ----------------------------------------------------------------------------
    ZarvoTest::ProcessResult run(const QString &program, const QStringList &arguments);
    int xdo(const QStringList &arguments);
    // Clicks the centre of the named widget (or a point inside it, from its top left).
    bool click(const QString &name, int count = 1, std::optional<QPoint> at = std::nullopt);
    bool clickAt(int x, int y, int count = 1, int button = 1);
    bool moveTo(int x, int y);
    // A press, moves in steps, a release: a drag that Qt's threshold recognises.
    bool drag(QPoint from, QPoint to, int button = 1);
    bool key(const QString &keys);
    bool type(const QString &text);

    // --- Looking --------------------------------------------------------------------------
    // The whole screen as a PNG at `path` (a bare name lands beside the test program).
    bool screenshot(const QString &path);
    // The screen's pixel at (x, y); 0 when it cannot be read.
    QRgb pixel(int x, int y);
    // The vertical runs (taller than 6 pixels) of the style's blue selection colour in the
    // screen's column x, from y = top over `height` pixels (to the bottom when -1): the
    // selected rows of a list, as (top, bottom) screen coordinates.
    std::vector<std::pair<int, int>> highlightedRows(int x, int top = 0, int height = -1);

    // Polls until `done` holds.
    static bool waitFor(const std::function<bool()> &done, int ms = 20000);

private:
    QJsonObject readMap() const;

    QString m_error;
    QString m_display;
    QString m_mapPath;
    QProcessEnvironment m_env;
    QProcess m_xvfb;
    QProcess m_program;
};

} // namespace ZVAppTest
