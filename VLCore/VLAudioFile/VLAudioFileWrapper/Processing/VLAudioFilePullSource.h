// The pull sources through which the sample-rate converter and audio-unit graphs take an
// audio file's samples, from its callbackReadLoc() on (callers set it before the first
// pull). Defined with the processing operations (VLAudioFileProcess.cpp).
//
// Apart from VLAudioFile.h because they speak the audio-unit core's types: its namespace
// stays out of every file that only needs the model.
//
// Threads: the thread that drives the offline converter or graph, one at a time per file.
// The pulls load the file's read window and may allocate (offline use only).
#pragma once

#include "VLConverter.h"

#include <cstdint>

class VLAudioFile;
namespace platform::audiounit {
struct AudioBufferList;
struct TimeStamp;
} // namespace platform::audiounit

// Up to *count frames into the list's buffers (buffer i takes channel i; silence for a
// channel the file lacks): at most VLAudioFile::kBufferFrames, the frames left and the
// room of the buffers that have memory (those are zeroed over their byte size first). A
// buffer without memory gets the file's pullBuffer, valid until the next pull; the
// caller may process it in place. *count comes back as the frames delivered, 0 at the
// end. Answers 0, or kOutOfMemoryErr (nothing delivered) when that buffer cannot be made.
int32_t processCallback(VLAudioFile &file, uint32_t *count,
                        platform::audiounit::AudioBufferList *buffers);

// A sample-rate converter's input: the file's channels, read-only pointers into the read
// window (valid until the next pull); 0 frames at the end. The file must outlive the
// answer.
VLConverterInputProc converterCallback(VLAudioFile &file);

// An audio-unit input render callback; user data: the VLAudioFile. Fills exactly
// `frames` frames of every buffer, the file's and then silence past its end, whatever
// the buffers' byte sizes said; buffers without memory get the file's pullBuffer.
// kParamErr without a file or list; kTooManyFramesToProcessErr for memory too small for
// the request (nothing is written then).
int32_t graphCallback(void *userData, uint32_t *actionFlags,
                      const platform::audiounit::TimeStamp *timeStamp, uint32_t bus,
                      uint32_t frames, platform::audiounit::AudioBufferList *buffers);
