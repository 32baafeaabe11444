// The headless application library (the workspace and the actions, QtCore only).
#pragma once

// Registers the entry classes, the entry properties, the action classes and the
// application's defaults; calls VLAudioFileInit() first; removes the hidden files of
// in-place saves that a killed process left (ZVSaveJournal). Only the first call does
// anything.
void ZarvoAppCoreInit();

// The application's defaults keys (registered by ZarvoAppCoreInit).
namespace ZVDefaultsKey {
inline constexpr const char *kPlaybackLatencyCompensation = "Playback Latency Compensation";
inline constexpr const char *kPlaybackConvertorQuality = "Playback Convertor Quality";
inline constexpr const char *kPlaybackConvertorType = "Playback Convertor Type";
inline constexpr const char *kCollectionsOpen = "Collections Open";
inline constexpr const char *kRemoveAllAfterProcess = "Remove All After Process";
inline constexpr const char *kDisablePreviewsAfterProcess = "Disable Previews After Process";
inline constexpr const char *kAnimateSplitViews = "Animate Split Views";
inline constexpr const char *kOpenDocumentOnLaunch = "Open Document On Launch";
inline constexpr const char *kAutoAnalyze = "Auto Analyze";
inline constexpr const char *kAutoScrollToZero = "Auto Scroll To Zero";
inline constexpr const char *kDoubleClickAction = "Double Click Action";
inline constexpr const char *kUndoEnabled = "Undo Enabled";
inline constexpr const char *kRetainUnrecognizedData = "Retain Unrecognized Data";
inline constexpr const char *kReverseScrollWheel = "Reverse Scroll Wheel";
// MIDI input: on or off, the port's endpoint identifier, the channel (0: every channel)
// and whether a received note overrides the file's base note.
inline constexpr const char *kMIDIEnabled = "MIDI Enabled";
inline constexpr const char *kMIDIPort = "MIDI Port";
inline constexpr const char *kMIDIChannel = "MIDI Channel";
inline constexpr const char *kMIDIOverrideBaseNote = "MIDI Override Base Note";
// The audio-device layer's chosen output (a device identifier; 0: the system's).
inline constexpr const char *kOutputDevice = "Output Device";
// 16 bytes: red, green, blue and alpha as little-endian float32, each 0...1 (VLColor::data).
inline constexpr const char *kWaveformColor = "Waveform Color";
// The loop-editing application's download page, opened by the "Brindle not installed"
// alert's Download.
inline constexpr const char *kBrindleDownloadAddress = "Brindle Download Address";
// The update reader's check-at-launch switch.
inline constexpr const char *kCheckForUpdatesAtLaunch = "Check For Updates At Launch";
} // namespace ZVDefaultsKey
