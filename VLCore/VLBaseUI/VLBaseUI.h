// The widget layer of the foundation: controls, formatters' widgets and presenters.
#pragma once

// Registers VLBaseUI's classes; call after VLBaseInit().
void VLBaseUIInit();
