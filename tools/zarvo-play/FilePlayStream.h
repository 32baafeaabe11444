// FilePlayStream: an output stream that plays one audio file from its play buffers, through a
// format converter where the file's rate is not the device's, into the output matrix. Used
// by zarvo-play and the output benchmark.
#pragma once

#include "VLAudioFileTypes.h"
#include "VLFixedEntries.h"
#include "VLOutputStream.h"

#include <atomic>
#include <memory>

class FilePlayStream : public VLOutputStream {
public:
    // Initialized, not yet constructed; null with the error when init fails.
    static std::shared_ptr<FilePlayStream> create(std::shared_ptr<VLAudioFile> file, VLError *error = nullptr);
    ~FilePlayStream() override;

    // The file's last frame has been rendered (any thread).
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    // Frames of the file rendered so far (any thread).
    int64_t position() const { return m_position.load(std::memory_order_relaxed); }
    bool converts() const { return m_converter != nullptr; }

protected:
    bool setStreamFormats(VLAudioStreamDescription &description, VLError *error) override;
    bool connect(VLError *error) override;
    bool renderAudioToBuffer(VLNativeAudioBuffer &buffer, double sampleTime) override;

private:
    std::shared_ptr<VLAudioFile> m_file;
    std::shared_ptr<VLFormatterEntry> m_converter;
    std::atomic<int64_t> m_position{0};
    std::atomic<bool> m_finished{false};
};
