// The audio-file library (subsystems 1 and 2).
#pragma once

// Registers the library's classes and defaults; calls VLBaseInit() first. Only the
// first call does anything; later calls (from any thread) return once it is done.
void VLAudioFileInit();
