// VLAudioFileRenderState: what playback of one audio file shares between threads: the two
// play windows, the loader's request slot, the play direction, the repeat range and the
// pull position. Each model owns one for its life (VLAudioFile::renderState()) and answers
// its playback members through it; the stream engine's file layer and the waveform view
// may hold the reference while they hold the model.
//
// Two windows of kWindowFrames frames per channel: playback reads one while the other is
// filled ahead of it, following the direction and the repeat mode. A threaded prime that
// finds neither window holding its start loads only kHeadFrames there (for a file longer
// than a window), so that the first sound waits for a short read; the loader fills the
// full window after it meanwhile.
//
// Threads. Three take part, each with its own group of members below.
// - The owner: the one thread that uses the model at a time (VLAudioFile.h). It prepares
//   playback and replaces or empties the windows. Its calls may block: they wait out a
//   load in progress and a render in progress, so never make them on the render thread.
// - The render thread: the stream engine's audio callback. With threaded loading on (the
//   default) its calls are real-time safe: they never allocate, free, lock, wait or touch
//   a file. A window that is not ready plays as silence, counted as a miss, and the
//   loader fills it meanwhile. Until the owner primes playback there is no window at all:
//   every render plays silence and counts a miss. With threaded loading off (offline
//   work, tests) the render calls load at once and belong to the owner's thread.
// - The loader: one thread for the whole process, serving every model. It fills the
//   window the render thread is not reading, from a snapshot of the model (edit list,
//   converter, frame count) that the owner refreshes while the loader is paused, so that
//   the owner may change the model at any time without a lock.
// The members under "Any thread" are atomics (relaxed: each value stands on its own).
#pragma once

#include "VLRange.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class VLAudioFile;
class VLNativeAudioBuffer;
struct VLLoadSource;

class VLAudioFileRenderState {
public:
    static constexpr uint32_t kWindowFrames = 30720;
    // Long enough for the first periods of any device (the loader has this long to bring
    // the next window), short enough that Play sounds at once.
    static constexpr uint32_t kHeadFrames = 8192;

    // Made by the model, for the model; the model outlives it.
    explicit VLAudioFileRenderState(VLAudioFile &model);
    // Owner: withdraws from the loader, waiting out a load of its windows.
    ~VLAudioFileRenderState();
    VLAudioFileRenderState(const VLAudioFileRenderState &) = delete;
    VLAudioFileRenderState &operator=(const VLAudioFileRenderState &) = delete;

    // --- Owner thread --------------------------------------------------------------------
    // Prepares playback from `hint`: the window that holds it becomes current (loaded at
    // once when neither does: only its head when threaded and the file is longer than a
    // window), the next one is predicted (threaded, by the second render when the window
    // was ready and holds at least two heads from `hint`). Loads from here on read the
    // model as it stands now.
    void prime(int64_t hint);
    // Reads the whole window that starts at `frame` now, unless a window holds it already,
    // so that a later prime there finds it and reads nothing. Renders stay silent until
    // that prime.
    void preload(int64_t frame);
    // Loads window `index` (0 or 1; others are clamped) forward from `frame` at once, from
    // the model as it stands, and publishes its range. Makes the windows when missing.
    void loadWindow(int32_t index, int64_t frame);
    // Makes both windows when missing, for the model's channel count.
    void createWindows();
    // Releases both windows; until the next prime, threaded renders play silence.
    void destroyWindows();
    // Empties both windows (remade when the model's channel count changed) and refreshes
    // what loads read, after the owner changed the model: every render reloads.
    void resetWindows();

    // --- Render thread (real-time safe with threaded loading) ------------------------------
    // Copies up to *count frames from file frame `start` (backward: the frames start - 1
    // down to start - *count, written backward) to `position` of every channel of `out`;
    // channel 1 of a mono file takes channel 0, channels the file lacks stay untouched.
    // *count comes back as the frames delivered; the caller calls again for the rest. A
    // miss writes silence over what it delivers (at least one frame, so that the caller
    // moves on). A request wholly outside the file writes nothing and leaves *count as it
    // was; part of a request outside the file is written as silence and counted.
    void play(VLNativeAudioBuffer &out, uint32_t position, int64_t start, uint32_t *count,
              bool reverse);
    // One sample through the windows; 0.0 outside the file, for a channel the file lacks
    // or on a miss.
    float sample(int64_t frame, uint32_t channel);
    // Asks for (threaded) or loads (not threaded) the window playback needs next.
    void predictNext();

    // --- Any thread ------------------------------------------------------------------------
    // Whether predicted windows load on the loader thread (true for a new model). Switch
    // it while no render runs.
    bool threadedLoading() const { return m_threaded.load(std::memory_order_relaxed); }
    void setThreadedLoading(bool threaded) { m_threaded.store(threaded, std::memory_order_relaxed); }
    // The repeat range in frames and its mode (0 loop forward, 1 alternate, 2 loop
    // backward, anything else none); equal ends mean no repeat.
    void setRepeat(int64_t start, int64_t end, int32_t mode);
    int64_t repeatStart() const { return m_repeatStart.load(std::memory_order_relaxed); }
    int64_t repeatEnd() const { return m_repeatEnd.load(std::memory_order_relaxed); }
    int32_t repeatMode() const { return m_repeatMode.load(std::memory_order_relaxed); }
    // The next frame the offline pull sources read (VLAudioFilePullSource.h).
    int64_t callbackReadLoc() const { return m_callbackReadLoc.load(std::memory_order_relaxed); }
    void setCallbackReadLoc(int64_t frame) { m_callbackReadLoc.store(frame, std::memory_order_relaxed); }
    // The range window `index` holds; empty while it loads or before its first load.
    VLSampleRange windowRange(int32_t index) const;
    // The window playback reads from (0 or 1), and the direction prediction expects
    // (0 forward, 1 backward).
    int32_t currentWindow() const { return m_current.load(std::memory_order_relaxed); }
    int32_t direction() const { return m_direction.load(std::memory_order_relaxed); }
    // Render calls that found no ready window, and window loads, since the model was made.
    uint64_t missCount() const { return m_misses.load(std::memory_order_relaxed); }
    uint64_t loadCount() const { return m_loads.load(std::memory_order_relaxed); }

    // --- Tests -----------------------------------------------------------------------------
    // While latched, the loader stops inside its next load (the window marked loading,
    // nothing written) until unlatched. waitUntilLoaderLatched answers whether it got there
    // within the timeout.
    static void setLoaderLatched(bool latched);
    static bool waitUntilLoaderLatched(int timeoutMs);

private:
    friend class VLPlayLoader;
    enum : int32_t { kIdle = 0, kLoading = 1, kReady = 2 };

    // Runs `change` on the windows with renders kept off them and their states reset;
    // the loader must be paused.
    template <class Change> void replaceWindows(Change &&change);
    // Refreshes the loader's snapshot from the model; the loader must be paused.
    void refreshSource(bool openDocument);
    // The whole load of one window (state, range, counters): paused, or on the loader.
    void loadNow(int32_t index, int64_t frame, uint32_t frames = kWindowFrames);
    // The loader's turn: takes the request, if any, and loads it.
    void serveRequest();
    // Render-safe: asks the loader for a window unless that very load is under way.
    void requestLoad(int32_t index, int64_t frame);
    // The frames a render may ask for.
    int64_t playableFrames(bool threaded) const;
    // Makes the window holding `frame` current, loading it when not threaded; the index,
    // marked as read, or -1 for a miss.
    int32_t locateWindow(int64_t frame, int64_t loadFrom, bool threaded);
    bool readyHolds(int32_t index, int64_t frame) const;
    // Silence over `frames` frames (cut to the buffer) from `from` of every channel.
    static void silence(VLNativeAudioBuffer &out, int64_t from, int64_t frames);

    VLAudioFile &m_model;
    std::array<std::shared_ptr<VLNativeAudioBuffer>, 2> m_windows;
    // Per window: kIdle, kLoading or kReady (sequentially consistent with m_playing: one
    // side always sees the other), its range packed as location << 32 | length (published
    // with release after the samples), and the frame a load in progress started from.
    std::array<std::atomic<int32_t>, 2> m_state{};
    std::array<std::atomic<uint64_t>, 2> m_range{};
    std::array<std::atomic<int64_t>, 2> m_loadingFrom{};
    // The window the render thread is reading (-1 none): the loader leaves it alone.
    std::atomic<int32_t> m_playing{-1};
    // The loader's request: window index << 32 | frame (every frame of a file fits in the
    // low 32 bits); all ones for none.
    std::atomic<uint64_t> m_request;
    // Renders in progress, and the owner's flag that keeps new ones off the windows while
    // it replaces them.
    std::atomic<int32_t> m_renderers{0};
    std::atomic<bool> m_blocked{false};
    // Set by prime, cleared by destroyWindows: threaded renders need a primed snapshot.
    std::atomic<bool> m_primed{false};
    // Set by a prime that found its window ready: the next render skips its prediction.
    std::atomic<bool> m_predictLater{false};
    std::atomic<uint32_t> m_frames{0}; // of the snapshot, for threaded renders
    std::atomic<int32_t> m_current{0};
    std::atomic<int32_t> m_direction{0};
    std::atomic<int64_t> m_repeatStart{0};
    std::atomic<int64_t> m_repeatEnd{0};
    std::atomic<int32_t> m_repeatMode{0};
    std::atomic<bool> m_threaded{true};
    std::atomic<int64_t> m_callbackReadLoc{0};
    std::atomic<uint64_t> m_misses{0};
    std::atomic<uint64_t> m_loads{0};
    // Under the loader's lock: whether the loader serves this object, and the snapshot.
    bool m_registered = false;
    std::unique_ptr<VLLoadSource> m_source;
};
