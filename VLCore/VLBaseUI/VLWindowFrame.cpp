/*
 * Converts window rectangles to stored text and back, flipping the y axis against a screen height;
 * both directions need the same height for a rectangle to survive the round trip.
 */
#include "VLWindowFrame.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

namespace {

int primaryHeight(int screenHeight)
{
    if (screenHeight > 0)
        return screenHeight;
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

} // namespace

QString VLWindowFrame::stringFromRect(const QRect &geometry, int screenHeight)
{
    // On a screen 1000 pixels high, a window at y 100 and 300 high is stored with y 600.
    const int y = primaryHeight(screenHeight) - geometry.y() - geometry.height();
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(geometry.x()).arg(y).arg(geometry.width()).arg(geometry.height());
}

std::optional<QRect> VLWindowFrame::rectFromString(const QString &text, int screenHeight)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^\s*\{\s*\{\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*\}\s*,\s*\{\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto value = [&m](int i) { return qRound(m.captured(i).toDouble()); };
    const int w = value(3), h = value(4);
    // Checked after rounding, so a width of 0.4 becomes 0 and is refused.
    if (w <= 0 || h <= 0)
        return std::nullopt;
    return QRect(value(1), primaryHeight(screenHeight) - value(2) - h, w, h);
}
