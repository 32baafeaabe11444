// VLWaveSamples: the samples a waveform view draws once zoomed in past the overview
// tables, read off the main thread. A rendering asks for the frames it shows: an earlier
// read that holds them answers at once; otherwise it gets nothing, the read goes to a
// serial job queue of its own (one read at a time, the latest asked for each file next), and
// `loaded` runs on main when it lands, so the view renders again. A paint never waits for
// the disk.
//
// The read runs on a copy of the model (a model is used from one thread at a time), made
// on main when the read starts.
//
// Threads: main only; the reads run on the worker, touching only their own copy and
// their own result, and hand it back through a post to main.
#pragma once

#include "VLJobQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class VLAudioFile;

class VLWaveSamples {
public:
    // Frames [first, first + count) of every channel, planar.
    struct Block {
        int64_t first = 0;
        int64_t count = 0;
        uint32_t channels = 0;
        std::vector<float> samples;

        bool holds(int64_t from, int64_t to) const { return from >= first && to <= first + count; }
        // Frames [from, from + n) of `channel`, all inside the block.
        std::span<const float> channel(uint32_t c, int64_t from, int64_t n) const
        {
            return std::span<const float>(samples).subspan(size_t(int64_t(c) * count + (from - first)), size_t(n));
        }
        // A sample; 0 outside the block or for a channel the file lacks.
        float sample(int64_t frame, uint32_t c) const
        {
            return c < channels && frame >= first && frame < first + count
                       ? samples[size_t(int64_t(c) * count + (frame - first))]
                       : 0.0f;
        }
    };

    explicit VLWaveSamples(std::function<void()> loaded);
    // Waits for a read under way; its result is dropped.
    ~VLWaveSamples();
    VLWaveSamples(const VLWaveSamples &) = delete;
    VLWaveSamples &operator=(const VLWaveSamples &) = delete;

    // The block of `file` that holds frames [from, to) (cut to the file's frames), or null
    // after asking for a read of them with `margin` frames on either side, so that a
    // small scroll finds them read.
    const Block *block(const std::shared_ptr<VLAudioFile> &file, int64_t from, int64_t to, int64_t margin);
    // Whether a read is under way or waits.
    bool isReading() const { return m_reading || !m_waiting.empty(); }
    // Forgets every block and waiting read (another owner, or files changed).
    void clear();

private:
    struct Held {
        std::weak_ptr<VLAudioFile> file;
        int64_t frames = 0; // the file's when read: an edit that changes them makes it stale
        Block block;
    };
    struct Request {
        std::weak_ptr<VLAudioFile> file;
        int64_t frames = 0;
        int64_t first = 0;
        int64_t count = 0;
    };
    void startNext();
    void landed();

    std::function<void()> m_loaded;
    // A block per file, the latest first; a block goes with its file (a layer's that is
    // let go) or with a read of other frames.
    std::vector<Held> m_held;
    std::vector<Request> m_waiting; // the latest request per file
    bool m_reading = false;
    // The read under way: its file and request (main, before start) and its result
    // (the worker, before the post that hands it back).
    Request m_current;
    std::shared_ptr<VLAudioFile> m_copy;
    Block m_result;
    std::shared_ptr<VLWaveSamples *> m_alive;
    // Last: destroyed (waiting for the read under way) first, while the fields its job
    // uses still exist.
    VLJobQueue m_worker{QStringLiteral("Wave samples")};
};
