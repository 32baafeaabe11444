// The waveform-view library (subsystem 6).
#pragma once

// Calls VLAudioFileInit() and VLBaseUIInit(); the view itself registers nothing. Only the
// first call does anything.
void VLWaveViewInit();
