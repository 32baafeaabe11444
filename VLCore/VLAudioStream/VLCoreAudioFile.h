// VLCoreAudioFile: an audio file opened for the file player, under a process-wide 32-bit ID
// that the player's scheduling properties carry. The file is read through VLAudioFile (its
// play buffers), never through another library. A handle lives as long as someone holds it;
// an ID whose handle is gone finds nothing.
//
// Threads: open and look up from any thread (the registry has a lock); the player reads the
// file's play buffers on the render thread.
#pragma once

#include "VLAudioFileTypes.h"
#include "VLAudioStreamDescription.h"
#include "VLError.h"

#include <memory>

class VLCoreAudioFile {
public:
    // Null with the file's error when it does not open.
    static std::shared_ptr<VLCoreAudioFile> openWithPath(const QString &path, VLError *error = nullptr);
    static std::shared_ptr<VLCoreAudioFile> fileWithID(uint32_t fileID);
    ~VLCoreAudioFile();

    uint32_t fileID() const { return m_id; }
    const std::shared_ptr<VLAudioFile> &audioFile() const { return m_file; }
    // The working format at the file's rate and channel count.
    VLAudioStreamDescription format() const;
    // One frame a packet: the packets are the frames.
    uint64_t packetCount() const;
    uint32_t framesPerPacket() const { return 1; }

private:
    VLCoreAudioFile(std::shared_ptr<VLAudioFile> file, uint32_t id) : m_file(std::move(file)), m_id(id) {}
    std::shared_ptr<VLAudioFile> m_file;
    uint32_t m_id;
};
