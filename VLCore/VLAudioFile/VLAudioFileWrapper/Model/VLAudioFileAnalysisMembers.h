// VLAudioFile's analysis and search members: the channels list's values, the overview
// tables, measurements of ranges, threshold and zero-crossing searches. Part of the class
// body, included by VLAudioFile.h inside the class.
#ifndef VL_AUDIO_FILE_CLASS_BODY
#error "This file declares members of VLAudioFile: include VLAudioFile.h"
#endif

    // The channels list's analysis values: peak and RMS (32-bit floats; -1 and NaN
    // before analysis; -1 without a channels list).
    float max() const;
    float maxOfChannels(const VLIndexSet &channels) const;
    float rms() const;
    float rmsOfChannels(const VLIndexSet &channels) const;
    // -2 for a mono file (or without a channels list); else the list's difference.
    float difference() const;
    // The clipped-sample count as a percentage of all samples: a negative count (not
    // counted) unchanged, 0 for a file without frames or channels.
    float clipAsPercentage() const;
    // The two above for a list describing `channels` channels of `frames` frames.
    static float differenceOf(const VLChannelsList *list, uint32_t channels);
    static float clipPercentageOf(const VLChannelsList *list, uint64_t frames, uint32_t channels);
    // The overview table (one value per 256 frames) of that type for a channel,
    // analysing the whole file first when it has none; empty for a channel that does
    // not exist or when the analysis gives none.
    QByteArray waveformOfType(uint32_t type, uint32_t channel);
    // The same table as it stands, never analysing: empty where waveformOfType would
    // analyse first. For readers that must not block (a view's paint).
    QByteArray existingWaveformOfType(uint32_t type, uint32_t channel) const;

    // === Analysis (VLAudioFileAnalysis.cpp) =============================================
    // On the caller's thread; progress and stop requests through the progress delegate.
    // Channel indexes at or beyond numberOfChannels are ignored everywhere.
    //
    // Analyses the whole file unless its channels list already holds some analysis (then
    // true at once); with `write`, a successful pass stores the record
    // (writeAnalysisHeader). False when the pass was stopped.
    bool analyze(bool write);
    // The pass over whole 256-frame blocks around `range` (seconds), cut to the edit
    // list's end, into the channels list. True when it ran to the end or had nothing to
    // do; false when stopped (any progress answer but continue, or a read that ends
    // before the file does), and then every channel's analysis is removed.
    virtual bool analyzeRange(const VLRange &range, const VLIndexSet &channels);
    // Measurements of frames [from, to): the largest magnitude (0 for none), the RMS
    // level (root of the channels' summed powers over the frame count: two equal
    // channels give √2 times one; NaN for an empty range) and the pitch as a MIDI note
    // (0: no pitch). Frames that cannot be read (past frames()) do not contribute; the RMS
    // still divides by the range's frame count.
    float maximumFrom(uint32_t from, uint32_t to, const VLIndexSet &channels);
    float maximumOfRange(const VLRange &range, const VLIndexSet &channels);
    float rmsFrom(uint32_t from, uint32_t to, const VLIndexSet &channels);
    float rmsOfRange(const VLRange &range, const VLIndexSet &channels);
    int32_t pitchFrom(uint32_t from, uint32_t to, const VLIndexSet &channels);
    float pitchOfRange(const VLRange &range, const VLIndexSet &channels);
    // The MIDI note of a magnitude spectrum of `size` bins of a transform at `rate`
    // (harmonic product spectrum; bins below 5 are never chosen). Overwrites the
    // spectrum. 0 when no bin from 5 up holds a positive value. Any thread.
    static int32_t pitchForFFT(float *spectrum, uint32_t size, double rate);
    // Per-channel statistics of the range cut to the file (keys in display order, see the
    // .cpp); none when stopped.
    std::optional<QVariantMap> statisticsForRange(const VLRange &range, const VLIndexSet &channels);
    // {"value", "frame", "channel"} of the loudest sample by the peak tables; none when
    // no table holds a positive entry.
    std::optional<QVariantMap> maximumStatistics();

    // === Searches (VLAudioFileSearch.cpp) ===============================================
    // Levels are linear magnitudes compared with |sample|; a level of 0 or less matches
    // every frame, NaN none. The level searches use the peak tables where they exist
    // (reading one 256-frame block per channel), else scan the samples. Results never
    // pass frames().
    //
    // The first frame reaching the level; UINT32_MAX when none.
    uint32_t startAtThreshold(float level, const VLIndexSet &channels);
    uint32_t startAtThreshold(float level) { return startAtThreshold(level, channelSet()); }
    // The frame after the last frame reaching the level; 0 when none.
    uint32_t endAtThreshold(float level, const VLIndexSet &channels);
    uint32_t endAtThreshold(float level) { return endAtThreshold(level, channelSet()); }
    // The same in seconds (0 at rate 0).
    double firstPositionOverThreshold(float level, const VLIndexSet &channels);
    double firstPositionOverThreshold(float level) { return firstPositionOverThreshold(level, channelSet()); }
    double lastPositionOverThreshold(float level, const VLIndexSet &channels);
    double lastPositionOverThreshold(float level) { return lastPositionOverThreshold(level, channelSet()); }

    // Zero crossings, sample by sample: the frame where any channel's sign changes (or a
    // sample is exactly 0.0 or NaN). next: frames() when none; previous: the first frame
    // of the run holding the frame, 0 when none; nearest: the nearer, a tie the next.
    int64_t nextZeroCross(int64_t frame, const VLIndexSet &channels);
    int64_t nextZeroCross(int64_t frame) { return nextZeroCross(frame, channelSet()); }
    int64_t previousZeroCross(int64_t frame, const VLIndexSet &channels);
    int64_t previousZeroCross(int64_t frame) { return previousZeroCross(frame, channelSet()); }
    int64_t nearestZeroCross(int64_t frame, const VLIndexSet &channels);
    int64_t nearestZeroCross(int64_t frame) { return nearestZeroCross(frame, channelSet()); }
    // The same in seconds, from the frame nearest `seconds`.
    double positionOfZeroCrossingAfter(double seconds, const VLIndexSet &channels);
    double positionOfZeroCrossingAfter(double seconds) { return positionOfZeroCrossingAfter(seconds, channelSet()); }
    double positionOfZeroCrossingBefore(double seconds, const VLIndexSet &channels);
    double positionOfZeroCrossingBefore(double seconds) { return positionOfZeroCrossingBefore(seconds, channelSet()); }
    double positionOfZeroCrossingNearestTo(double seconds, const VLIndexSet &channels);
    double positionOfZeroCrossingNearestTo(double seconds)
    {
        return positionOfZeroCrossingNearestTo(seconds, channelSet());
    }

    // The stretches whose peak-table level rises to `attack` and ends after it stays at
    // or under `release` for `interval` seconds, over the entries of frames [from, to)
    // (analysing the file first when tables are missing). A stretch still open at the
    // end ends at frames(). Ranges at the file's rate, ascending.
    std::vector<VLRange> thresholdArrayAtAttackThreshold(float attack, float release, float interval,
                                                         bool zeroCross, uint32_t from, uint32_t to);
    std::vector<VLRange> thresholdArrayAtAttackThreshold(float attack, float release, float interval,
                                                         bool zeroCross);
    // Instruction forms: "range", "atZeroCross", "sensitivity", and "attack", "release",
    // "interval" for thresholds. The energy forms answer point ranges at onsets.
    std::vector<VLRange> rangesForThresholdsWithInstructions(const QVariantMap &instructions);
    std::vector<VLRange> rangesForEnergyWithInstructions(const QVariantMap &instructions);
    std::vector<VLRange> rangesForEnergyBandsWithInstructions(const QVariantMap &instructions);
