// Analysis: the pass that feeds the channels list, direct measurements of a frame range
// (peak, RMS, pitch), the statistics report and the loudest sample.
//
// Every loop here steps by a fixed block and treats a read of fewer frames as the end of
// what can be read, so no loop waits on a read that does not advance.
#include "VLAudioFile.h"

#include "VLAudioBuffer.h"
#include "VLAudioFileBlockReader.h"
#include "VLAudioFileInternal.h"
#include "VLChannelsKernels.h"
#include "VLChannelsList.h"
#include "VLEditList.h"
#include "VLFFT.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The pass hands the channels list blocks of this many frames, and each of its two buffers is
// sized for exactly one such block per channel.
constexpr uint32_t kPassFrames = VLAudioFile::kBufferFrames;
// Frames covered by one entry of a waveform table: entry i stands for frames i * kEntryFrames up
// to the next multiple, so pass boundaries and entry indexes convert through this constant.
constexpr uint32_t kEntryFrames = VLWaveform::kSamplesPerEntry;
constexpr uint32_t kMeasureFrames = 1024;
constexpr uint32_t kSpectrumPoints = 4096;
// Bin k lies at k * rate / 4096 Hz, so the 2048 bins reach up to, but not including, half the
// rate.
constexpr uint32_t kSpectrumBins = kSpectrumPoints / 2;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const QString kAnalyzingTitle = QStringLiteral("Analyzing");

// Adds the magnitudes of Hann-windowed 4096-sample blocks into a 2048-bin spectrum. The
// transform is unnormalised, |X_k| for k below 2048; only ratios of bins matter to the
// note, so any constant scale gives the same answer.
class SpectrumAccumulator {
public:
    SpectrumAccumulator()
        : m_window(VLFFT::hannWindow(kSpectrumPoints)), m_windowed(kSpectrumPoints),
          m_magnitudes(kSpectrumPoints + 2)
    {
    }
    bool isValid() const { return m_window && m_windowed.data() && m_magnitudes.data(); }

    // Reads 4096 samples from `block` and adds to 2048 bins of `spectrum`, so the caller zeroes
    // the spectrum before the first block and pads a short block itself. The member buffers are
    // scratch space: one accumulator can serve several channels in turn, each with its own
    // spectrum, but not two threads at once.
    void add(const float *block, float *spectrum)
    {
        // Without the window or the buffers nothing is added. A spectrum that stays all zero later
        // makes pitchForFFT return 0, which means no pitch.
        if (!isValid())
            return;
        for (uint32_t k = 0; k < kSpectrumPoints; ++k)
            m_windowed[k] = block[k] * m_window[k];
        // The transform writes to m_magnitudes, so a failure here skips the block and leaves the
        // sums gathered so far intact.
        if (!VLFFT::magnitudes(m_windowed.data(), m_magnitudes.data(), kSpectrumPoints))
            return;
        for (uint32_t k = 0; k < kSpectrumBins; ++k)
            spectrum[k] += m_magnitudes[k];
    }

private:
    const float *m_window;
    VLFFTBuffer<float> m_windowed;
    VLFFTBuffer<float> m_magnitudes;
};

// The frame view of a range at the file's rate.
VLSampleRange framesOfRange(const VLRange &range, uint32_t rate)
{
    // The rate is set on a copy, so the caller's range keeps its own.
    VLRange r = range;
    r.setRate(double(rate));
    return r.sampleRange();
}

double secondsOfFrame(uint64_t frame, uint32_t rate)
{
    // A file with a rate of 0 gives position 0 instead of a division by zero.
    return rate ? double(frame) / double(rate) : 0.0;
}

// The first index of the largest (or smallest) value of n samples; NaN never wins.
uint32_t firstIndexOfExtreme(const float *x, uint32_t n, bool largest)
{
    // Index 0 is also the answer for an empty block or one of nothing but NaN, so a caller must
    // know that n is above 0 before it uses x[0]. The comparison is strict, so ties keep the
    // earliest index: 0.2, 0.5, 0.5 gives 1 for the largest.
    uint32_t at = 0;
    float best = largest ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    for (uint32_t k = 0; k < n; ++k)
        if (largest ? x[k] > best : x[k] < best) {
            best = x[k];
            at = k;
        }
    return at;
}

uint32_t firstIndexOfLargestMagnitude(const float *x, uint32_t n)
{
    uint32_t at = 0;
    float best = -1.0f;
    for (uint32_t k = 0; k < n; ++k)
        if (std::fabs(x[k]) > best) {
            best = std::fabs(x[k]);
            at = k;
        }
    return at;
}

} // namespace

// ------------------------------------------------------------------------ reading helpers

VLIndexSet VLAudioFile::Internal::existingChannels(const VLAudioFile &model, const VLIndexSet &channels)
{
    VLIndexSet result;
    for (uint32_t c : channels) {
        // Stopping at the first channel out of range relies on the set iterating in ascending
        // order: for a stereo file {0, 1, 5} becomes {0, 1}. The same order makes the end the
        // right insertion hint.
        if (c >= model.m_numberOfChannels)
            break;
        result.insert(result.end(), c);
    }
    return result;
}

// Gathers up to `count` frames of one channel by repeated reads, and returns how many were really
// read. The rest of the requested span is filled with zeros, so a caller may either use the
// returned count or treat the whole span as padded. Requests above kMaxReadFrames are cut to it,
// and `dst` beyond the cut is not touched.
uint32_t VLAudioFile::Internal::readChannelFrames(VLAudioFile &model, float *dst, uint32_t start, uint32_t count,
                                                  uint32_t channel)
{
    count = std::min(count, kMaxReadFrames);
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = count - done;
        // n goes in as the frames wanted and comes back as the frames delivered. The position is
        // added in 64 bits so that it cannot wrap near the top of the 32-bit frame range.
        model.readSamplesToBuffer(dst + done, int64_t(start) + done, &n, channel);
        if (n == 0)
            break;
        done += n;
    }
    std::fill(dst + done, dst + count, 0.0f);
    return done;
}

// ------------------------------------------------------------------------ the pass

bool VLAudioFile::analyze(bool write)
{
    // State 0 is the one that calls for a pass; in any other state the existing analysis is kept
    // and the call succeeds at once.
    if (!m_channelsList || m_channelsList->analysisState() != 0)
        return true;
    const bool analysed = analyzeRange(VLRange::rangeWithAllTime(double(m_rate)), channelSet());
    // The result of the write is not passed on: the return value tells whether the analysis itself
    // ran to its end.
    if (analysed && write)
        writeAnalysisHeader(nullptr);
    return analysed;
}

// Runs one analysis pass over the range and returns true also when there is nothing to do. False
// means that a buffer could not be made, the user stopped, or a read ended before the file's last
// frame; in the last two cases the analysis is removed.
bool VLAudioFile::analyzeRange(const VLRange &range, const VLIndexSet &channels)
{
    if (range.length() == 0.0 || channels.empty())
        return true;
    const VLIndexSet passChannels = Internal::existingChannels(*this, channels);
    if (!m_channelsList || passChannels.empty())
        return true;

    // Whole 256-frame blocks around the range, cut to the edit list's end.
    const VLSampleRange frames = framesOfRange(range, m_rate);
    const uint64_t editEnd = m_editList ? m_editList->range().end() : 0;
    // Table entries can only be computed from whole blocks, so the start is rounded down and the
    // end up. Frames 300 to 700 become 256 to 768, and with an edit list ending at 600 the pass
    // covers 256 to 600.
    const uint64_t first = uint64_t(frames.location) / kEntryFrames * kEntryFrames;
    const uint64_t last = (frames.end() + kEntryFrames - 1) / kEntryFrames * kEntryFrames;
    const uint64_t passStart = std::min(first, editEnd);
    const uint64_t passEnd = std::min(last, editEnd);
    // A pass is partial when it misses frames at either end or leaves out a channel; beginAnalysis
    // is told so before any block arrives.
    const bool partial = passStart != 0 || passEnd != editEnd || passChannels.size() != m_numberOfChannels;

    // Two pass buffers: while one block is analysed, the next is read into the other.
    std::shared_ptr<VLNativeAudioBuffer> buffers[2];
    for (auto &b : buffers) {
        // The buffers have a slot for every channel of the file, so channel numbers index them
        // directly, but just the channels of this pass are enabled. A failure here returns before
        // beginAnalysis, with the channels list still untouched.
        b = VLNativeAudioBuffer::createWithNumberOfBuffers(m_numberOfChannels, size_t(kPassFrames) * sizeof(float));
        if (!b)
            return false;
        b->setAllChannelsEnabled(false);
        for (uint32_t c : passChannels)
            b->setChannelEnabled(c, true);
    }
    VLAudioFileBlockReader reader(*this);

    VLProgressDelegate *progress = m_progressDelegate;
    progress->setTitle(kAnalyzingTitle);
    // This covers the waveforms of all channels, also those outside the pass, and comes before
    // beginAnalysis so that the tables have the file's current length when the pass starts.
    for (const auto &channel : m_channelsList->channels())
        for (const auto &w : channel->waveforms())
            w->setSampleLength(m_frames);
    m_channelsList->beginAnalysis(partial);
    progress->reset();

    bool stopped = false;
    const double total = double(passEnd - passStart);
    // The first block is read before the loop. From then on, n is the number of frames waiting in
    // buffers[0], which begin at frame p.
    uint32_t n = reader.read(*buffers[0], passStart, passEnd);
    for (uint64_t p = passStart; p < passEnd && !stopped;) {
        if (n == 0) {
            // Nothing more to read: the end of the samples when the edit list promised
            // more than the file holds, otherwise a read that failed.
            stopped = p < m_frames;
            break;
        }
        VLNativeAudioBuffer &buffer = *buffers[0];
        // The next position follows from the frames really delivered, so a short read leaves no
        // gap. The read ahead goes into buffers[1] while buffers[0] is being analysed; neither may
        // be touched by the other side until finishReading.
        const uint64_t next = p + n;
        if (next < passEnd)
            reader.startReading(*buffers[1], next, passEnd);
        buffer.setFrames(n);
        buffer.setRange({uint32_t(p), n});
        m_channelsList->analyzeBuffer(buffer);
        p = next;
        stopped = progress->update(float(double(p - passStart) / total)) != VLProgressContinue;
        // This runs even when the user has just stopped, because a read started above must be
        // collected before the buffers go away. The swap then makes the block just read the
        // current one.
        if (next < passEnd) {
            n = reader.finishReading();
            std::swap(buffers[0], buffers[1]);
        }
    }
    reader.finishReading();

    // An interrupted pass would leave tables that are filled in part, so they are dropped instead
    // of being closed with endAnalysis.
    if (stopped) {
        m_channelsList->removeAnalysis();
        return false;
    }
    m_channelsList->endAnalysis();
    return true;
}

// ------------------------------------------------------------------------ measurements

float VLAudioFile::maximumFrom(uint32_t from, uint32_t to, const VLIndexSet &channels)
{
    // The result is the largest magnitude over all the channels asked for, and 0 for an empty
    // range or when none of the channels exists.
    const VLIndexSet set = Internal::existingChannels(*this, channels);
    float result = 0.0f;
    std::vector<float> block(kMeasureFrames);
    for (uint64_t p = from; p < std::min(to, m_frames) && !set.empty(); p += kMeasureFrames) {
        // `want` is measured against `to`, not the file's end, so the last read may come back
        // shorter; just the n frames delivered are summarised.
        const uint32_t want = uint32_t(std::min<uint64_t>(kMeasureFrames, to - p));
        for (uint32_t c : set) {
            const uint32_t n = Internal::readChannelFrames(*this, block.data(), uint32_t(p), want, c);
            result = std::max(result, VLChannelsKernels::summarize(block.data(), n).maxMagnitude);
        }
    }
    return result;
}

float VLAudioFile::maximumOfRange(const VLRange &range, const VLIndexSet &channels)
{
    const VLSampleRange r = framesOfRange(range, m_rate);
    return maximumFrom(r.location, uint32_t(r.end()), channels);
}

float VLAudioFile::rmsFrom(uint32_t from, uint32_t to, const VLIndexSet &channels)
{
    // This returns before the division below could have a zero or wrapped length as its divisor.
    if (to <= from)
        return kNaN;
    const VLIndexSet set = Internal::existingChannels(*this, channels);
    // The squares of all channels go into one total: two channels at a constant 0.5 give sqrt(0.25
    // + 0.25), about 0.707. `sum` is filled because addPreciseSums produces both totals, and it is
    // not used here.
    double squares = 0.0, sum = 0.0;
    std::vector<float> block(kMeasureFrames);
    for (uint64_t p = from; p < std::min(to, m_frames) && !set.empty(); p += kMeasureFrames) {
        const uint32_t want = uint32_t(std::min<uint64_t>(kMeasureFrames, to - p));
        for (uint32_t c : set) {
            const uint32_t n = Internal::readChannelFrames(*this, block.data(), uint32_t(p), want, c);
            VLChannelsKernels::addPreciseSums(block.data(), n, squares, sum);
        }
    }
    // The frame count, not frames × channels: several channels give their summed power.
    return float(std::sqrt(squares / double(to - from)));
}

float VLAudioFile::rmsOfRange(const VLRange &range, const VLIndexSet &channels)
{
    const VLSampleRange r = framesOfRange(range, m_rate);
    return rmsFrom(r.location, uint32_t(r.end()), channels);
}

// Returns a MIDI note number, where 69 is 440 Hz, or 0 when no pitch is found. The blocks do not
// overlap, and all channels add to one spectrum; since magnitudes are added, channels of opposite
// phase do not cancel.
int32_t VLAudioFile::pitchFrom(uint32_t from, uint32_t to, const VLIndexSet &channels)
{
    const VLIndexSet set = Internal::existingChannels(*this, channels);
    SpectrumAccumulator accumulator;
    std::vector<float> spectrum(kSpectrumBins, 0.0f);
    std::vector<float> block(kSpectrumPoints);
    for (uint64_t p = from; p < std::min(to, m_frames) && !set.empty(); p += kSpectrumPoints) {
        const uint32_t want = uint32_t(std::min<uint64_t>(kSpectrumPoints, to - p));
        for (uint32_t c : set) {
            // A short last block is zero-filled beyond what was read, never left holding
            // an earlier read (possibly of another channel).
            std::fill(block.begin(), block.end(), 0.0f);
            Internal::readChannelFrames(*this, block.data(), uint32_t(p), want, c);
            accumulator.add(block.data(), spectrum.data());
        }
    }
    return pitchForFFT(spectrum.data(), kSpectrumBins, double(m_rate));
}

float VLAudioFile::pitchOfRange(const VLRange &range, const VLIndexSet &channels)
{
    const VLSampleRange r = framesOfRange(range, m_rate);
    return float(pitchFrom(r.location, uint32_t(r.end()), channels));
}

// Finds the note of a magnitude spectrum whose bin i lies at i * rate / (2 * size) Hz. The
// spectrum is overwritten with the harmonic product, so a caller cannot use it again afterwards.
int32_t VLAudioFile::pitchForFFT(float *spectrum, uint32_t size, double rate)
{
    // The peak search skips the bins below 5, so offset and rumble cannot win. At 44100 Hz and
    // 2048 bins a bin is about 10.8 Hz wide, which puts the lowest candidate near 54 Hz.
    constexpr uint32_t kLowestBin = 5;
    if (!spectrum || size <= kLowestBin || !(rate > 0.0))
        return 0;
    // Harmonic product spectrum: the spectrum times itself down-sampled by two and three.
    std::vector<float> product(size, 1.0f);
    // Bin 100 is multiplied by the mean of bins 200 and 201 and, below, by the mean of 300 to 302,
    // so a bin with strong second and third harmonics stands out. Bins whose harmonics lie beyond
    // the spectrum keep the neutral factor 1.
    for (uint32_t i = 0; i < size / 2; ++i)
        product[i] = (spectrum[2 * i] + spectrum[2 * i + 1]) / 2.0f;
    std::vector<float> third(size, 1.0f);
    for (uint32_t i = 0; i < size / 3; ++i)
        third[i] = (spectrum[3 * i] + spectrum[3 * i + 1] + spectrum[3 * i + 2]) / 3.0f;
    // Both factors must be complete before this loop, since they are taken from the spectrum it
    // overwrites.
    for (uint32_t i = 0; i < size; ++i)
        spectrum[i] = spectrum[i] * product[i] * third[i];

    // NaN never wins; with nothing positive from bin 5 up there is no pitch.
    const auto largest = [&](uint32_t &at) {
        float best = 0.0f;
        at = 0;
        for (uint32_t i = kLowestBin; i < size; ++i)
            if (spectrum[i] > best) {
                best = spectrum[i];
                at = i;
            }
        return best;
    };
    uint32_t b1 = 0, b2 = 0;
    const float p = largest(b1);
    if (!(p > 0.0f))
        return 0;
    // The highest peak is blanked for the second search and then put back. If nothing else is
    // positive, b2 is 0 and fails the octave test, so the logarithm below never receives 0.
    spectrum[b1] = 0.0f;
    const float q = largest(b2);
    spectrum[b1] = p;

    // A strong peak about an octave below is the fundamental.
    const double b = (b2 > 0.4 * b1 && b2 < 0.6 * b1 && q / p > 0.1f) ? b2 : b1;
    // With b1 = 82, b2 = 41 and q above a tenth of p, b2 lies between 32.8 and 49.2 and is chosen.
    // At 44100 Hz and 2048 bins that is about 441.4 Hz, which rounds to 0 semitones from 440 Hz
    // and gives note 69.
    const double frequency = rate / (2.0 * size) * b;
    return int32_t(std::lround(12.0 * std::log2(frequency / 440.0))) + 69;
}

// ------------------------------------------------------------------------ statistics

namespace {

// Running results of one channel, carried from block to block. The extremes start at 0, so a
// channel that never goes above zero reports a positive maximum of 0 at frame 0, and likewise for
// the negative one.
struct ChannelStatistics {
    float positiveMax = 0.0f, negativeMax = 0.0f, peak = 0.0f;
    uint64_t positiveFrame = 0, negativeFrame = 0, peakFrame = 0;
    double squares = 0.0, sum = 0.0;
    int64_t clipped = 0;
    std::vector<float> spectrum = std::vector<float>(kSpectrumBins, 0.0f);

    // `p` is the file frame of x[0], which turns an index in the block into a frame of the file.
    // Later blocks must exceed the values held, so equal extremes keep the earliest position.
    void add(const float *x, uint32_t n, uint64_t p, float clipLevel)
    {
        // The index helpers answer 0 for an empty block, and x[0] would then be taken for a sample
        // that was read.
        if (n == 0)
            return;
        const uint32_t hi = firstIndexOfExtreme(x, n, true);
        const uint32_t lo = firstIndexOfExtreme(x, n, false);
        const uint32_t pk = firstIndexOfLargestMagnitude(x, n);
        if (x[hi] > positiveMax) {
            positiveMax = x[hi];
            positiveFrame = p + hi;
        }
        if (x[lo] < negativeMax) {
            negativeMax = x[lo];
            negativeFrame = p + lo;
        }
        // The block's peak also decides whether counting is worthwhile: if it stays below the clip
        // level, no sample of the block can reach it.
        const float magnitude = std::fabs(x[pk]);
        if (magnitude > peak) {
            peak = magnitude;
            peakFrame = p + pk;
        }
        // Runs anywhere in the block count, also those before its peak.
        if (magnitude >= clipLevel)
            clipped += VLChannelsKernels::countClipped(x, n, clipLevel);
        VLChannelsKernels::addPreciseSums(x, n, squares, sum);
    }
};

QString statisticsKey(int code, const char *text)
{
    // A code other than 0 becomes a control character in front of the text, so code 1 with "Peak"
    // is U+0001 followed by "Peak". QVariantMap sorts by key, so the coded entries come first, in
    // the order of their codes. Whoever looks up a value needs the same prefix.
    return code ? QString(QChar(code)) + QLatin1String(text) : QLatin1String(text);
}

} // namespace

// Measures each channel on its own and returns lists that run in parallel, one element per
// existing channel in ascending order. The result is empty when the user stops the run.
std::optional<QVariantMap> VLAudioFile::statisticsForRange(const VLRange &range, const VLIndexSet &channels)
{
    const VLIndexSet set = Internal::existingChannels(*this, channels);
    // Cut to the file: a range over all time would otherwise step through four billion
    // frames and divide by them.
    const VLSampleRange r = framesOfRange(range, m_rate);
    const uint64_t e = std::min<uint64_t>(r.end(), m_frames);
    // The start is cut to the end already cut, so e - s cannot wrap. A range starting at frame
    // 1000 of a 600-frame file gives s = e = 600: no block is read, and RMS and DC offset become
    // NaN.
    const uint64_t s = std::min<uint64_t>(r.location, e);
    // (2^depth - 1) / 2^depth; depths beyond the float's precision round to 1.
    const float clipLevel = float(1.0 - std::ldexp(1.0, -int(std::clamp<uint32_t>(m_depth, 1, 64))));

    // Indexed by position in the set, not by channel number: for channels {0, 3} the second
    // element belongs to channel 3.
    std::vector<ChannelStatistics> stats(set.size());
    SpectrumAccumulator accumulator;
    std::vector<float> block(kSpectrumPoints);
    VLProgressDelegate *progress = m_progressDelegate;
    progress->setTitle(kAnalyzingTitle);
    progress->setIsStoppable(true);
    for (uint64_t p = s; p < e; p += kSpectrumPoints) {
        const uint32_t want = uint32_t(std::min<uint64_t>(kSpectrumPoints, e - p));
        size_t k = 0;
        for (uint32_t c : set) {
            // readChannelFrames pads no further than `want`, while the accumulator reads all 4096
            // samples, so the tail is cleared here. The statistics get just the n frames that were
            // read, so padding never enters the extremes or sums.
            std::fill(block.begin(), block.end(), 0.0f);
            const uint32_t n = Internal::readChannelFrames(*this, block.data(), uint32_t(p), want, c);
            stats[k].add(block.data(), n, p, clipLevel);
            accumulator.add(block.data(), stats[k].spectrum.data());
            ++k;
        }
        if (progress->update(float(double(p + want - s) / double(e - s))) != VLProgressContinue)
            return std::nullopt;
    }

    QStringList names;
    QVariantList peak, peakPosition, rms, positiveMax, positivePosition, negativeMax, negativePosition, dc,
        clipped, pitch;
    const double frames = double(e - s);
    size_t k = 0;
    for (uint32_t c : set) {
        ChannelStatistics &st = stats[k++];
        const std::shared_ptr<VLChannel> channel = m_channelsList ? m_channelsList->channel(c) : nullptr;
        names.append(channel ? channel->name() : QString());
        // Single-precision values travel as doubles, the property lists' real type.
        peak.append(double(st.peak));
        // This position passes through single precision, unlike the two below, so it can differ
        // slightly from them for the same frame.
        peakPosition.append(double(float(secondsOfFrame(st.peakFrame, m_rate))));
        rms.append(double(frames > 0 ? float(std::sqrt(st.squares / frames)) : kNaN));
        positiveMax.append(double(st.positiveMax));
        positivePosition.append(secondsOfFrame(st.positiveFrame, m_rate));
        negativeMax.append(double(st.negativeMax));
        negativePosition.append(secondsOfFrame(st.negativeFrame, m_rate));
        dc.append(double(frames > 0 ? float(st.sum / frames) : kNaN));
        clipped.append(qint64(st.clipped));
        // pitchForFFT overwrites the spectrum, so this has to be its last use.
        pitch.append(qint64(pitchForFFT(st.spectrum.data(), kSpectrumBins, double(m_rate))));
    }
    QVariantMap result;
    // Start and End give the range after the cut to the file, not the one asked for.
    result.insert(QStringLiteral("Start"), secondsOfFrame(s, m_rate));
    result.insert(QStringLiteral("End"), secondsOfFrame(e, m_rate));
    result.insert(QStringLiteral("Channels"), names);
    result.insert(statisticsKey(1, "Peak"), peak);
    result.insert(statisticsKey(2, "Peak Position"), peakPosition);
    result.insert(statisticsKey(3, "RMS Power"), rms);
    result.insert(statisticsKey(4, "Positive Max"), positiveMax);
    result.insert(statisticsKey(5, "Positive Max Position"), positivePosition);
    result.insert(statisticsKey(6, "Negative Max"), negativeMax);
    result.insert(statisticsKey(7, "Negative Max Position"), negativePosition);
    result.insert(statisticsKey(8, "DC Offset"), dc);
    result.insert(statisticsKey(0, "Clipped"), clipped);
    result.insert(statisticsKey(0, "Pitch"), pitch);
    return result;
}

// Finds the loudest sample without reading the whole file: the analysed tables name the loudest
// entry, and just that entry's frames are read to locate the sample. The result is empty when no
// table holds a value above 0.
std::optional<QVariantMap> VLAudioFile::maximumStatistics()
{
    if (!m_channelsList)
        return std::nullopt;
    float best = 0.0f;
    uint32_t bestChannel = 0;
    uint64_t bestEntry = 0;
    bool found = false;
    for (uint32_t c = 0; c < std::min(m_channelsList->count(), m_numberOfChannels); ++c) {
        const auto table = m_channelsList->channel(c)->waveformForType(VLWaveform::MaxType);
        if (!table || table->numberOfEntries() == 0)
            continue;
        const float *entries = table->entries();
        const uint32_t i = firstIndexOfExtreme(entries, table->numberOfEntries(), true);
        // The strict comparison lets the lowest channel and its earliest entry win a tie.
        if (entries[i] > best) {
            best = entries[i];
            bestChannel = c;
            bestEntry = i;
            found = true;
        }
    }
    // The entry index is scaled in 64 bits first, so a start frame that would not fit 32 bits is
    // refused instead of wrapping.
    if (!found || bestEntry * kEntryFrames > UINT32_MAX)
        return std::nullopt;
    float block[kEntryFrames];
    const uint32_t start = uint32_t(bestEntry * kEntryFrames);
    const uint32_t n = Internal::readChannelFrames(*this, block, start, kEntryFrames, bestChannel);
    // If nothing could be read, the block holds zeros, and looking at one sample yields value 0 at
    // the entry's first frame.
    const uint32_t j = firstIndexOfLargestMagnitude(block, std::max(n, 1u));
    QVariantMap result;
    // The value comes from the samples just read, not from the table. For entry 10 with its peak
    // at index 17, the frame is 10 * 256 + 17 = 2577.
    result.insert(QStringLiteral("value"), double(std::fabs(block[j])));
    result.insert(QStringLiteral("frame"), qint64(start) + j);
    result.insert(QStringLiteral("channel"), qint64(bestChannel));
    return result;
}
