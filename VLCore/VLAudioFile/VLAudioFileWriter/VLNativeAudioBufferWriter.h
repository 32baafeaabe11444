// Writing a float buffer's frames into a writer (the buffer's writer extensions): the
// offline stream and the processing operations hand their blocks on through these.
//
// Every form writes only when the writer's channel count equals the number of channels
// written, frame by frame, each frame's channels in ascending order as writer channels
// 0, 1, ...; otherwise nothing. A writer that failed takes nothing (its first error
// stays). The caller's thread.
#pragma once

#include "VLRange.h"

#include <cstdint>
#include <set>

class VLAudioFileWriter;
class VLNativeAudioBuffer;

// Frames [first, min(first + count, frames())) of the listed buffer channels; a listed
// channel the buffer lacks is written silent.
void writeToWriter(const VLNativeAudioBuffer &buffer, VLAudioFileWriter &writer, uint32_t first,
                   uint32_t count, const std::set<uint32_t> &channels);
// The range of every channel.
void writeToWriter(const VLNativeAudioBuffer &buffer, VLAudioFileWriter &writer,
                   VLSampleRange range);
// Every frame of the enabled channels.
void writeEnabledChannelsToWriter(const VLNativeAudioBuffer &buffer, VLAudioFileWriter &writer);
// Every frame of every channel.
void writeToWriter(const VLNativeAudioBuffer &buffer, VLAudioFileWriter &writer);
