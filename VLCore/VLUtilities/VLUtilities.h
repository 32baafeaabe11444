// VLUtilities: the application utilities' widgets.
#pragma once

// Registers the library's defaults (the editor frames from the primary screen, so after
// the application object exists); calls the init functions of the libraries below.
void VLUtilitiesInit();
