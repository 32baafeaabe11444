// Window frames as the defaults store them: "{{x, y}, {w, h}}", the origin at the frame's
// lower left corner with y going up from the bottom of the primary screen.
#pragma once

#include <QRect>
#include <QString>

#include <optional>

class QWidget;

namespace VLWindowFrame {
// Converts between a top-down window geometry and the stored text, against a screen of
// `screenHeight` pixels (the primary screen's height when 0 or less).
QString stringFromRect(const QRect &geometry, int screenHeight = 0);
// nullopt for text that is not a rectangle, or one of zero or negative size.
std::optional<QRect> rectFromString(const QString &text, int screenHeight = 0);
} // namespace VLWindowFrame
