// VLPlaythroughStream: plays an input device live through an output device. Its input
// stream stores the captured buffers in a circular buffer by sample time; a varispeed in the
// output graph pulls them back, the two devices' latency later, converts between the two
// devices' rates and feeds the output matrix, whose ties route input channels to output
// channels. Every re-assembly clears the ties: nothing reaches a speaker until they are set.
//
// Running state: a device change, a new capture format or buffer size leave it as they
// found it; only start runs the stream. Each start measures the delay afresh: the latency
// is computed on the main thread from the devices' counts, and the first render after the
// first store corrects it once by how far the two clocks stand apart. A frame that is not
// (or no longer) stored plays as silence and counts as a miss; a miss past the start's
// silence measures again, so drifting clocks glitch once per margin instead of playing stale
// audio, and an output that ran ahead at its start catches up with the input. Misses in a
// row add a margin; a ring's worth of input without one gives back what of it no burst used,
// and the delay returns to the computed latency.
//
// Threads: main (set-up, changes, start, stop), the input device's capture thread (input),
// the output device's render thread (renderAudioToBuffer); no lock is taken between them.
#pragma once

#include "VLInputStream.h"
#include "VLOutputStream.h"

#include <atomic>

class VLCircularAudioBuffer;
class VLVarispeedEntry;

class VLPlaythroughStream : public VLOutputStream, public VLInputStreamDelegate {
public:
    // The circular buffer holds this many input buffers, and at least half a second.
    static constexpr uint32_t kBuffersKept = 20;

    VLPlaythroughStream();
    ~VLPlaythroughStream() override;

    bool init(VLError *error = nullptr) override;
    bool start(VLError *error = nullptr) override;
    bool isRunning() const override;
    bool stop(VLError *error = nullptr) override;

    VLInputStream *inputStream() const { return m_inputStream.get(); }
    VLOutputStream *outputStream() { return this; }
    VLVarispeedEntry *varispeed() const { return m_varispeed.get(); }
    std::optional<VLAudioDevice> inputDevice();
    bool setInputDevice(const std::optional<VLAudioDevice> &device, VLError *error = nullptr);
    std::optional<VLAudioDevice> outputDevice() { return device(); }
    bool setOutputDevice(const std::optional<VLAudioDevice> &device, VLError *error = nullptr)
    {
        return setDevice(device, error);
    }
    // The input device's buffer size; VLAudioDevice::kUnknown when it cannot tell.
    uint32_t bufferFrames();
    // Both devices' buffer size; keeps the ties and the running state.
    bool setBufferFrames(uint32_t frames, VLError *error = nullptr);

    // The delay between storing and retrieving, in input frames: as computed before the
    // first render after a start, as corrected after it.
    double latency() const { return m_latency.load(std::memory_order_relaxed); }
    // The last computeLatency's sum (any thread).
    double computedLatency() const { return m_computedLatency.load(std::memory_order_relaxed); }
    // Input safety offset + buffer frames + output safety offset + buffer frames, on main.
    // False when a device cannot tell one of them.
    bool computeLatency(VLError *error = nullptr);
    // Frames the render found missing, and how often it measured again since creation.
    uint64_t misses() const;
    uint64_t resyncs() const { return m_resyncs.load(std::memory_order_relaxed); }
    // Frames the render keeps behind the newest store beyond the computed latency, after
    // misses in a row; given back once the input flows steadily.
    uint64_t margin() const { return m_margin.load(std::memory_order_relaxed); }
    uint64_t overruns() const { return m_inputStream ? m_inputStream->overruns() : 0; }

    // --- VLInputStreamDelegate ---
    bool streamFormatDidChange(VLInputStream &stream, VLError *error) override;
    void input(const VLNativeAudioBuffer &buffer, double sampleTime) override;
    void inputDeviceChanged() override {}

protected:
    bool addEntries(VLError *error) override;
    bool setEntryProperties(VLError *error) override;
    bool setStreamFormats(VLAudioStreamDescription &description, VLError *error) override;
    bool connect(VLError *error) override;
    bool setEntryParameters(VLError *error) override;
    bool renderAudioToBuffer(VLNativeAudioBuffer &buffer, double sampleTime) override;

private:
    // Resets the measurement and starts the output graph alone.
    bool startOutput(VLError *error);
    void resetMeasurement();
    // Render thread, after a buffer played in full: gives the margin back once the input has
    // flowed steadily, so the delay comes back to the computed latency.
    void settle(const VLCircularAudioBuffer &ring, uint64_t at, uint32_t frames);

    std::shared_ptr<VLInputStream> m_inputStream;
    std::shared_ptr<VLVarispeedEntry> m_varispeed;
    std::shared_ptr<VLCircularAudioBuffer> m_circularBuffer;
    // What the device threads use: replaced only while both are stopped.
    std::atomic<VLCircularAudioBuffer *> m_ring{nullptr};
    std::atomic<double> m_firstRenderSampleTime{-1.0};
    std::atomic<double> m_computedLatency{0.0};
    std::atomic<double> m_latency{0.0};
    // The render thread's: whether audio flowed since the last measurement, and whether the
    // next measurement starts from the newest store rather than the first.
    bool m_flowing = false;
    bool m_resync = false;
    uint64_t m_measuredFrom = 0;   // the store time the last measurement started from
    uint64_t m_playedTo = 0;       // the store time just past the last frame played
    // Frames the output keeps behind the newest store when it measures again: grows while
    // misses follow each other (a sound server's bursts), so that the output stops running
    // past what was stored. Written on the render thread.
    std::atomic<uint64_t> m_margin{0};
    double m_measuredAt = -1.0;    // the output time of the last measurement again
    // Since the last miss or settling: output frames played, and the least distance from
    // what played to the newest store. Render thread.
    uint64_t m_steadyFrames = 0;
    uint64_t m_leastBehind = UINT64_MAX;
    std::atomic<uint64_t> m_resyncs{0};
};
