// The stream engine (subsystem 5).
#pragma once

// Registers the hardware unit, the entry classes and the defaults ("Output Device",
// "Input Device"); calls VLAudioFileInit() first. Only the first call does anything.
void VLAudioStreamInit();
