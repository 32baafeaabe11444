// VLProcessStream: one audio file rendered offline through one audio-unit node into a file
// writer, on the caller's thread (the work thread). The node's input reads the file; the
// stream pulls the node's output in slices of 128 frames, can drop the unit's latency at
// the start and keep its tail after the end. One stream serves a run's files in turn: the
// graph is initialized for each file and uninitialized after it, whatever the outcome.
//
// Instructions: "outputChannels" (0 or absent: the file's), "range" (absent: the whole
// file), "latencyCompensation", "retainTail", "retainTailMax" (seconds). A range that does
// not start at frame 0 counts windows and progress from its first frame.
//
// VLConfluence: the process-wide stream with an empty graph.
#pragma once

#include "VLAudioUnitEntry.h"
#include "VLStream.h"

#include <memory>

class VLAudioFile;
class VLAudioFileWriter;

class VLProcessStream : public VLStream {
public:
    // The graph with the entry as its only node, the settings applied, set up and enabled;
    // null with the failing step's error.
    static std::shared_ptr<VLProcessStream> createWithEntry(std::shared_ptr<VLAudioUnitEntry> entry,
                                                           const QVariantMap &settings = {},
                                                           VLError *error = nullptr);
    ~VLProcessStream() override;

    VLAudioUnitEntry *entry() const { return m_entry.get(); }
    // NO with the error on failure (a render failure included). A stop by the user answers
    // YES with the progress result (-1000, -1001) as the error's code.
    bool processAudioFile(VLAudioFile &file, const QVariantMap &instructions, VLAudioFileWriter &writer,
                          VLError *error = nullptr);

    VLProcessStream() = default;

private:
    static platform::audiounit::OSStatus processCallback(void *userData, uint32_t *ioActionFlags,
                                                         const platform::audiounit::TimeStamp *timeStamp,
                                                         uint32_t bus, uint32_t frames,
                                                         platform::audiounit::AudioBufferList *ioData);

    std::shared_ptr<VLAudioUnitEntry> m_entry;
    VLAudioFile *m_audioFile = nullptr;
};

class VLConfluence : public VLStream {
public:
    static VLConfluence &confluence();

private:
    VLConfluence();
};
