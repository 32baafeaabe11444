// The audio-file library (subsystems 1 and 2).
#pragma once

// Registers the library's classes and defaults; calls VLBaseInit() first.
void VLAudioFileInit();
