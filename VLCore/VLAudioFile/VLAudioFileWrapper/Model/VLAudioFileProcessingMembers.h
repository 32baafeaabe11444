// VLAudioFile's processing members: every operation that renders the file into a writer,
// and the conversions of rate, depth, time and pitch. Part of the class body, included by
// VLAudioFile.h inside the class.
#ifndef VL_AUDIO_FILE_CLASS_BODY
#error "This file declares members of VLAudioFile: include VLAudioFile.h"
#endif

    // === Processing into a writer (VLAudioFileProcess.cpp) ==============================
    // Each operation renders the file (or a span and a channel set of it) into a writer
    // made from it (VLAudioFileWriter::createWithAudioFile), begins and ends the writer
    // itself, and answers a progress result: -1002 when it ran to the end (the only
    // answer after which the caller may save the writer), -1000/-1001 or another code
    // the progress delegate answered, kProcessWriterFailed when the writer failed (its
    // error then goes to VLApplication::stopModalWithError; nothing more is written), or
    // kProcessInvalidInstructions, with the writer never begun, for what cannot be
    // carried out: a set naming no channel of the file, a span empty after cutting it to
    // a file that has frames, a matrix of 0 or more than 4096 outputs, an unknown fade
    // type. Spans are frames [from, to) and are cut to the file; channel sets become
    // writer channels 0, 1, ... in ascending order. Samples move in blocks of at most
    // kBufferFrames frames, one progress report per block. The caller's thread.
    // (The codes are kProcessInvalidInstructions and kProcessWriterFailed:
    // VLAudioFileTypes.h.)

    // Gain. Keys: "gain" (linear, 1), "start"/"end" (frames; 0 and frames()), "range"
    // (a VLRange in seconds, replacing both), "channels" (an array of channel numbers;
    // all). Writes the span of the set.
    int changeAmplitude(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // Every channel scaled to the mean of the channels' peaks (or RMS levels), measured
    // and stored in the channels list when missing. Only channels with a positive, finite
    // level count in the mean; the others (silent ones) keep factor 1. -2, writer not
    // begun, when fewer than two channels have such a level.
    int balance(VLAudioFileWriter &writer, bool rms);
    // balance's factor of each channel; empty when fewer than two channels have a
    // positive, finite level (nothing to even out).
    std::vector<float> balanceFactors(bool rms);
    // The span's frames of the set, last frame first. Labels are mirrored inside the span
    // on the writer's lists; the file's own lists stay as they are.
    int reverse(VLAudioFileWriter &writer);
    int reverseRange(const VLRange &range, const VLIndexSet &channels, VLAudioFileWriter &writer);
    // Polarity inverted (the sign bit flipped). A channel of the set the file lacks is
    // written silent, here and in the other span-and-set operations.
    int invertPhase(VLAudioFileWriter &writer);
    int invertPhase(VLAudioFileWriter &writer, uint32_t from, uint32_t to, const VLIndexSet &channels);
    // DC removal: y[n] = x[n] - x[n-1] + R y[n-1], R = 1 - 126 / rate, from rest at the
    // span's first frame.
    int filterDCOffset(VLAudioFileWriter &writer);
    int filterDCOffset(VLAudioFileWriter &writer, uint32_t from, uint32_t to, const VLIndexSet &channels);
    // One channel: the sum of the set's existing channels (subtract: the first minus the
    // others), divided by their count when averaging; all frames or the range.
    int sumChannels(const VLIndexSet &channels, bool average, VLAudioFileWriter &writer);
    int sumChannels(const VLIndexSet &channels, bool average, VLSampleRange range, VLAudioFileWriter &writer);
    int subtractChannels(const VLIndexSet &channels, bool average, VLAudioFileWriter &writer);
    int subtractChannels(const VLIndexSet &channels, bool average, VLSampleRange range,
                         VLAudioFileWriter &writer);
    // Fades as quadratic curves with middle value 1 - curve (in, type 0) or curve (out,
    // type 1); 0.5 is a straight line. The anchor form fades in before `anchor` and out
    // after it, over every channel and frame (other types: gain 1). The span form fades
    // across the span.
    int fade(VLAudioFileWriter &writer, int32_t type, uint32_t anchor, float curve);
    int fade(VLAudioFileWriter &writer, uint32_t from, uint32_t to, const VLIndexSet &channels, int32_t type,
             float curve);
    // The gain of an automation curve over the span, all channels. Keys: "start", "end",
    // "range" as for gain; "startValue", "endValue", "type" (control type),
    // "controlPoints" (strings "{x, y}", x from 0 to 1 across the span).
    int fade(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // The whole file in another container: |format|, one file per channel when negative.
    int convertFormat(VLAudioFileWriter &writer, int32_t format);
    // Through a channel matrix: "destinationChannels" (1 ... 4096) and per output "0",
    // "1", ... an array of routes {"sourceChannel", "level", "phase"}; a route without a
    // true "phase" adds its source inverted; a source the file lacks adds silence.
    int convertChannels(VLAudioFileWriter &writer, const QVariantMap &matrix);
    int convertChannels(VLAudioFileWriter &writer, const QVariantMap &matrix, uint32_t from, uint32_t to);
    // Plain copies of the whole file, a range (seconds) or a set's existing channels.
    int copyToWriter(VLAudioFileWriter &writer);
    int copyRange(const VLRange &range, VLAudioFileWriter &writer);
    int copyChannels(const VLIndexSet &channels, VLAudioFileWriter &writer);
    // The range of the set. The writer keeps only the labels within the range, measured
    // from its start. The first form answers a progress result; the second true when it
    // ran to the end, else false with the delegate's or the writer's error (a stopped
    // copy leaves the writer unended: the caller deletes it).
    int copy(const VLRange &range, const VLIndexSet &channels, VLAudioFileWriter &writer);
    bool copy(const VLRange &range, const VLIndexSet &channels, VLAudioFileWriter &writer, VLError *error);
    // The file without the range (seconds); on the writer's label lists the labels in the
    // range go and those after it move earlier.
    int snip(const VLRange &range, VLAudioFileWriter &writer);

    // Frames the pull sources (VLAudioFilePullSource.h) hold for buffers that come without
    // memory of their own: at least `channels` channels of `frames` frames, valid until the
    // next call; null when out of memory. The thread that drives the pulls.
    VLNativeAudioBuffer *pullBuffer(uint32_t channels, uint32_t frames);

    // === Rate, depth, time and pitch conversion (VLAudioFileProcessConvert.cpp) =========
    // Each converts the file into `writer` (made from the file by the caller), begins and
    // ends writing itself and answers a progress result: -1002 when complete, the
    // delegate's answer when stopped, -999 when the writer or an engine failed (the error
    // went to VLApplication::stopModalWithError), kProcessInvalidInstructions, writer not
    // begun, for instructions that cannot be carried out. The file's own samples and
    // labels are never changed.
    // "rate" (frames per second; the writer declares it with its fraction cut off),
    // "convertor" ('APPL'/0 the converter, 'IZOT'/1 the resampler engine), "convertData"
    // or else "resample" (NO: the samples are copied under the new rate), "quality" 0-1,
    // and the engine's filter keys. -1, writing nothing, when "rate" is missing or the
    // file already has that rate.
    int convertRate(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // Both paths give exactly round(frames x new / old) frames: the converter's rate mode
    // pulled through converterCallback, and the resampler engine in fixed blocks.
    int convertRateUsingAppleSRC(const QVariantMap &instructions, VLAudioFileWriter &writer);
    int convertRateUsingIzotopeSRC(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // "depth" (1-32 bits) and "dither" ('NONE', 'TYPI', 'TPII', 'MBIT'). µ-law and A-law
    // files are written as linear PCM at that depth.
    int convertRange(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // "depth" (8, 12, 16, 20 or 24), "type" (0-2), "shape", "numberOfBits", "amount",
    // "autoBlanking", "minimizePeaks", "silenceHarmonics".
    int dither(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // "factor" (output length / input length, 1/64-64), "cents" (within +-4800), the
    // span ("start", "end" or "range") and "channels" (a list of channel indexes);
    // "convertor" non-zero picks the engine. Writes the span only, and stretches the
    // writer's labels of the span (cropped to it, measured from its start).
    int changeTimePitch(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // The factors and shifts changeTimePitch takes.
    static constexpr double kMinTimePitchFactor = 1.0 / 64.0;
    static constexpr double kMaxTimePitchFactor = 64.0;
    static constexpr int32_t kMaxTimePitchCents = 4800;
    int changeTimePitchUsingIzotopeConverter(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // One 'aufc' unit fed by graphCallback in 256-frame renders: 'vari' when the cents are
    // what the speed change alone gives (round(-1200 log2 factor)), else 'tmpt'.
    int changeTimePitchUsingAppleConverter(const QVariantMap &instructions, VLAudioFileWriter &writer);
