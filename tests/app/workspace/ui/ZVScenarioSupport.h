// What the whole-window scenarios share beyond ZVAppTest::XSession: the program's widget
// map read whole (every widget of a name, per window), the keyboard given to a window
// (there is no window manager), the menu bar driven by keys, and file digests.
#pragma once

#include "ZVXSession.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace ZVScenario {

// SHA-256 of a file's bytes (hex), empty when it cannot be read.
QByteArray sha256(const QString &path);
// SHA-256 of what `sox FILE -t raw -` writes: the samples alone.
QByteArray soxSamplesSha256(const QString &path);

// `count` stereo 16-bit 44.1 kHz sines of `seconds` made by sox in `dir`, tone1.wav upward
// at 237 Hz, 274 Hz, ... and -6 dB; their paths, or none when sox failed.
QStringList soxTones(const QString &dir, int count, int seconds);

// Every visible widget of that name in the map, in the map's order, of the window titled
// `window` (a tool window is described both alone and inside its parent's window).
QList<QJsonObject> widgets(ZVAppTest::XSession &x, const QString &name, const QString &window = QStringLiteral("Zarvo"));
QRect rectOf(const QJsonObject &widget);
// The first widget of that name and class in `window`, waiting up to 10 s.
std::optional<QRect> find(ZVAppTest::XSession &x, const QString &name, const QString &className,
                          const QString &window = QStringLiteral("Zarvo"));

// Gives the keyboard to the visible window whose title matches `title` (a regular
// expression). Without a window manager the keyboard stays with the window last focused.
bool focus(ZVAppTest::XSession &x, const QString &title = QStringLiteral("^Zarvo$"));

// Clicks the file list's first row until the info line reads `infoText` (the list has read
// its files and the row is selected), for up to 20 s.
bool selectFirstRow(ZVAppTest::XSession &x, const QString &infoText);

// Adds the action `name` from the actions library (shown in the window's map as
// "actionsView"): selects its row by typing the name, then double-clicks it.
bool addActionByDoubleClick(ZVAppTest::XSession &x, const QString &name);

// Ctrl+Q to the main window until the program has quit with exit code 0 (a key sent
// while the keyboard is still on its way back from a closed dialog is lost).
bool quit(ZVAppTest::XSession &x);

// Opens the main window's menu `index` places right of the first one (Zarvo, File, Edit,
// View, Workflow, Window, Scripts, Help), each key sent once the menu before it shows; a menu
// reached by the keyboard opens on its first enabled command.
bool openMenu(ZVAppTest::XSession &x, int index);
// ...and takes its `item`-th enabled command (from 1).
bool menuCommand(ZVAppTest::XSession &x, int index, int item);

} // namespace ZVScenario
