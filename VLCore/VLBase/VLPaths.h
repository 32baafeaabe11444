// Every per-user location of the program, in one module. Each honours HOME and the
// XDG_* variables, read at each call, so tests never touch a real home.
#pragma once

#include <QString>

namespace VLPaths {

QString home();
QString configHome();   // $XDG_CONFIG_HOME or ~/.config
QString dataHome();     // $XDG_DATA_HOME or ~/.local/share
QString stateHome();    // $XDG_STATE_HOME or ~/.local/state
QString cacheHome();    // $XDG_CACHE_HOME or ~/.cache
QString runtimeDir();   // $XDG_RUNTIME_DIR, else a private folder in the temp folder

// runtimeDir()/Velmora, created 0700 when missing (the fallback runtime folder too).
// Answers it only when it and a fallback runtime folder are real folders (no symbolic
// link), owned by this user and closed to everyone else; otherwise an empty string with
// `problem` naming the folder at fault. Locks and sockets live here: another user who
// could plant a link in a shared temp folder must not choose where they go.
QString privateRuntimeDirectory(QString *problem = nullptr);

QString makerDirectory();       // dataHome/Velmora
QString supportDirectory();     // dataHome/Velmora/Zarvo (Undo, Workflows, Temp, Cache)
QString logFile();              // stateHome/Velmora/Zarvo.log
QString defaultsFile();         // configHome/Velmora/Zarvo.plist
QString scriptsDirectory();     // dataHome/Velmora/Zarvo Scripts
QString presetsDirectory();     // dataHome/Velmora/Presets

// "~" and "~/x" become the home folder; other paths are returned unchanged.
QString expandTilde(const QString &path);
// The home folder at the start of a path becomes "~".
QString abbreviateWithTilde(const QString &path);

} // namespace VLPaths
