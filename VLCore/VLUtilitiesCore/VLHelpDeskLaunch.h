// The launch marker that tells a crash from a quit, and the temporary folder's emptying.
//
// The marker ".launched" in the support folder exists while the program runs: found at
// launch, the previous run did not quit normally. A normal quit removes it and empties
// the temporary folder.
#pragma once

#include <QString>

namespace VLHelpDeskLaunch {

QString launchFilePath();
// Answers whether the previous run ended without quitting, and (re)creates the marker.
bool checkAndMark();
// At a normal quit: removes the marker and empties the temporary folder.
void markQuit();
// Removes everything inside the application's temporary folder: links themselves, never
// their targets. Refuses (answers false, removes nothing) a folder that is a link or
// belongs to another user.
bool emptyTempDirectory();

} // namespace VLHelpDeskLaunch
