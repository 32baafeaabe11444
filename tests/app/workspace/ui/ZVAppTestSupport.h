// Shared by the start-up tests: a private set of XDG folders per test, WAV files, the
// defaults file as Python's plistlib reads it, and the program under test.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class ZVFileEntry;
class ZVWorkspaceWindow;

namespace ZVAppTest {

// Fresh XDG config, data, state, cache and runtime folders inside the test HOME, set in this
// process's environment; the defaults store is reset onto the new file (keeping what the
// libraries registered). Answers the folder that holds them.
QString isolateFolders(const QString &prefix);
// A small 16-bit stereo PCM WAV of `frames` frames.
void writeWav(const QString &path, int frames = 441);
// writeWav for each name inside `dir`; answers the paths.
QStringList writeWavs(const QString &dir, const QStringList &names);
// The defaults file read by /usr/bin/python3's plistlib (dates as text); empty on failure.
QVariantMap readDefaultsWithPlistlib(const QString &path);
// The paths of the root group's children as saved under "Entries".
QStringList savedEntryPaths(const QVariantMap &defaults);
// The program `zarvo` of this build.
QString programPath();
// This process's environment (the isolated folders included), offscreen.
QProcessEnvironment programEnvironment();

// A stereo 16-bit sine made by sox at `path`, its entry read and appended to the root
// group, the list reloaded. Fails the test when sox fails.
std::shared_ptr<ZVFileEntry> addSoxEntry(const QString &path, int rate = 44100, double seconds = 0.1);
// What a window test leaves behind goes: the selection, the window, the stream, the entries.
void closeWindowAndEmptyList(std::unique_ptr<ZVWorkspaceWindow> &window);

} // namespace ZVAppTest
