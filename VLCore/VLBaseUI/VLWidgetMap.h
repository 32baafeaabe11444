// VLWidgetMap: for tests of a real program under an X server. When ZARVO_TEST_WIDGET_MAP
// names a file, the program keeps that file current with every visible widget that has an
// object name: its class, screen rectangle, enabled state and text (a menu: its items'
// titles and rectangles), so that a test driving the window with xdotool clicks a control
// by name rather than by guessed pixels. Without the variable nothing is started.
#pragma once

#include <functional>

class QJsonObject;
class QObject;
class QWidget;

namespace VLWidgetMap {
// Adds what a program's own widgets show beyond the common keys (a waveform's zoom).
using Describe = std::function<void(const QWidget *, QJsonObject &)>;
// Starts the map's timer (owned by `parent`) when the variable is set. Main thread.
void startIfRequested(QObject *parent, Describe more = {});
} // namespace VLWidgetMap
