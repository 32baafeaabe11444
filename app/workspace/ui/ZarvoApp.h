// The widget library of the program: the application object, its delegate and windows.
#pragma once

// Registers the classes of every library the program links (the core's first); call once
// the application object exists. Only the first call does anything.
void ZarvoAppInit();
