// Records what the null device plays into a 32-bit float WAVE file (ZARVO_NULL_CAPTURE): the
// render thread pushes frames into a ring without locking or allocating, and a writer thread
// of this object drains the ring into the file. The header's sizes are brought up to date
// after every drain, so the file is whole even when the process ends abruptly.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::audiohw {

class NullCaptureFile {
public:
    // Null with `error` when the file cannot be created.
    static std::shared_ptr<NullCaptureFile> create(const QString &path, QString *error = nullptr);
    ~NullCaptureFile();

    // A stream that wants to record: the first one decides channels and rate; a stream of
    // another shape is not recorded (false). Main thread.
    bool attach(uint32_t channels, double rate);
    // Render thread: frames of `channels` arrays. Real-time safe; frames that find the ring
    // full are dropped and counted.
    void push(const float *const *channels, uint32_t channelCount, uint32_t frames);
    // Waits until everything pushed so far is in the file. Not on the render thread.
    void flush();
    uint64_t droppedFrames() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    NullCaptureFile() = default;
    void run();
    size_t drain();
    void writeHeader();

    std::FILE *m_file = nullptr;
    std::mutex m_shapeMutex;
    uint32_t m_channels = 0;
    double m_rate = 0.0;
    std::atomic<uint32_t> m_attachedChannels{0};
    uint64_t m_dataBytes = 0;

    // One writer (the render thread), one reader (the writer thread).
    std::vector<float> m_ring;
    size_t m_mask = 0;
    std::atomic<uint64_t> m_written{0};
    std::atomic<uint64_t> m_read{0};
    std::atomic<uint64_t> m_dropped{0};
    std::vector<float> m_chunk;   // writer thread's staging

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    uint64_t m_flushRequests = 0;
    uint64_t m_flushesDone = 0;
    std::thread m_thread;
};

} // namespace platform::audiohw
