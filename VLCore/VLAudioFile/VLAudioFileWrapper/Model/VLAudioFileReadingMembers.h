// VLAudioFile's members for reading samples and for playback: part of the class body,
// included by VLAudioFile.h inside the class (the model stays one class; its concerns are
// declared one to a file). Frame positions here are signed 64-bit: a caller passes its own
// arithmetic as it stands, and a position before 0 or past the file reads as silence (or
// a short count), never as a wrapped frame.
#ifndef VL_AUDIO_FILE_CLASS_BODY
#error "This file declares members of VLAudioFile: include VLAudioFile.h"
#endif

    // --- Playback (the stream engine; any thread: see VLAudioFileRenderState.h) ---------
    // The repeat range for play-buffer prediction: the range's frames at the file's rate
    // (clamped to 0 ... 2^32 - 1, the frames a file can have) and the repeat mode (0
    // forward, 1 alternate, 2 backward, other values none).
    void setPlaybackRepeatRange(const VLRange &range, int32_t direction);
    int64_t playbackRepeatStart() const { return m_renderState->repeatStart(); }
    int64_t playbackRepeatEnd() const { return m_renderState->repeatEnd(); }
    int32_t playbackRepeatDirectionType() const { return m_renderState->repeatMode(); }
    // The next frame the pull callback reads; callers set it before the first pull.
    int64_t callbackReadLoc() const { return m_renderState->callbackReadLoc(); }
    void setCallbackReadLoc(int64_t location) { m_renderState->setCallbackReadLoc(location); }
    // Whether predicted play buffers load on a loader thread (true for a new model).
    bool useThreadedPlayBufferLoading() const { return m_renderState->threadedLoading(); }
    void setUseThreadedPlayBufferLoading(bool threaded) { m_renderState->setThreadedLoading(threaded); }

    // === Sample reading (VLAudioFileReadWrite.cpp) ======================================
    // Random access for analysis, processing and the views, on the caller's thread: one
    // read window of kBufferFrames frames, reloaded when a request leaves it. Frames
    // beyond the file (before 0 or at frames() and past, however far), and channels the
    // file lacks, read as silence or a count of 0.
    static constexpr uint32_t kBufferFrames = VLAudioFileRenderState::kWindowFrames;
    // The longest request readSamplesToBuffer accepts.
    static constexpr uint32_t kMaxReadFrames = 122880;

    // One sample; 0.0 outside the file or for a channel it lacks (no mono fallback).
    float readSample(int64_t frame, uint32_t channel);
    // Zeroes *count floats of dst, then copies up to *count frames of `channel` from
    // `start` (channel 1 of a mono file reads channel 0). *count comes back as the frames
    // delivered, cut at the end of the window: callers loop.
    void readSamplesToBuffer(float *dst, int64_t start, uint32_t *count, uint32_t channel);
    // Every channel k of the file into channel k of the buffer, up to its frames(); the
    // same count for every channel, which is the answer; the frames past it are silent.
    uint32_t readSamplesToBuffer(VLNativeAudioBuffer &buffer, int64_t start);
    // The listed file channels, ascending, into the buffer's channels 0, 1, ...; 0 when
    // the set's size is not the buffer's channel count.
    uint32_t readSamplesToBuffer(VLNativeAudioBuffer &buffer, int64_t start, const VLIndexSet &channels);
    // Where `range` starts inside the read window, reloading it when the range is not
    // wholly inside; 0 for a range past the file or longer than a window.
    uint32_t offsetInBufferForRange(VLSampleRange range);
    const VLNativeAudioBuffer *readBuffer() const { return m_readBuffer.get(); }

    // Loading: a window of kBufferFrames from `frame` (ending at it when reverse) into
    // any buffer; the answer is the range loaded, which the caller stores. A frame before
    // 0 loads from 0, one past 2^32 - 1 from there.
    VLSampleRange loadReadBufferFrom(int64_t frame, bool reverse);
    VLSampleRange loadBuffer(VLNativeAudioBuffer &buffer, int64_t frame, bool reverse);
    VLSampleRange loadBufferFromPCMSource(int64_t frame, VLNativeAudioBuffer &buffer, bool reverse);
    VLSampleRange loadBufferFromREX2Source(int64_t frame, VLNativeAudioBuffer &buffer, bool reverse);
    void createReadBuffers();
    void destroyReadBuffers();
    void createPlayBuffers() { m_renderState->createWindows(); }
    void destroyPlayBuffers() { m_renderState->destroyWindows(); }
    // Empties the read and play buffers so that every read reloads (after the edit list
    // changed). Withdraws a pending play-buffer load and waits out a running one.
    virtual void resetBuffers();
    // Window loads of any buffer since the model was made (tests watch it).
    uint64_t bufferLoadCount() const { return m_readLoads + m_renderState->loadCount(); }

    // === Playback (VLAudioFileRenderState.h) =============================================
    // The play windows, their loader and their thread rules; the members below answer
    // through it. Owner thread: prime, load, create, destroy. Render thread (real-time
    // safe with threaded loading on, the default): play, playSample, predict.
    VLAudioFileRenderState &renderState() const { return *m_renderState; }
    void primePlayBuffersWithHintStart(int64_t hint) { m_renderState->prime(hint); }
    void preloadPlayBuffersFrom(int64_t frame) { m_renderState->preload(frame); }
    void playSamplesToBuffers(VLNativeAudioBuffer &out, uint32_t position, int64_t start,
                              uint32_t *count, bool reverse)
    {
        m_renderState->play(out, position, start, count, reverse);
    }
    float playSample(int64_t frame, uint32_t channel) { return m_renderState->sample(frame, channel); }
    void predictNextPlayBuffer() { m_renderState->predictNext(); }
    void loadPlayBuffer(int32_t index, int64_t frame) { m_renderState->loadWindow(index, frame); }
    // The same from a packed request: index in the high 32 bits, the frame (unsigned, as
    // every frame of a file fits) in the low ones.
    void loadPlayBuffer(int64_t request)
    {
        loadPlayBuffer(int32_t(request >> 32), int64_t(uint32_t(uint64_t(request))));
    }
    uint64_t playBufferMissCount() const { return m_renderState->missCount(); }
    VLSampleRange playBufferRange(int32_t index) const { return m_renderState->windowRange(index); }
    int32_t currentPlayBufferIndex() const { return m_renderState->currentWindow(); }
    int32_t currentPlaybackDirection() const { return m_renderState->direction(); }
