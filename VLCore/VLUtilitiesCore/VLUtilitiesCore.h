// VLUtilitiesCore: the application utilities below the widgets (QtCore): the keyboard
// shortcut model and table, the scroll-wheel rules and the meter registry.
#pragma once

// Registers the library's defaults; calls the init functions of the libraries below.
void VLUtilitiesCoreInit();
