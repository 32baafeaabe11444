// VLEditBlock: rendering (fillBuffer) and the shared-read scope. A render runs in named
// steps: take a snapshot of the block, map the requested window onto the source, read
// and decode the source frames, apply the effects and fades, mix into the caller's
// buffer. Built with -O3 (CMakeLists.txt): every sample a render reads passes through
// the loops below.
#include "VLEditBlock.h"

#include "VLAudioStreamDescription.h"
#include "VLConverter.h"
#include "VLFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <vector>

namespace {

__extension__ typedef __int128 Int128;

// A half-open frame interval in 64 bits: timeline arithmetic that never wraps.
struct Span {
    uint64_t start = 0;
    uint64_t end = 0;
    bool isEmpty() const { return end <= start; }
    uint64_t length() const { return isEmpty() ? 0 : end - start; }
};

Span spanOf(VLSampleRange r)
{
    return {r.location, r.end()};
}

Span intersect(Span a, Span b)
{
    Span s{std::max(a.start, b.start), std::min(a.end, b.end)};
    if (s.end < s.start)
        s.end = s.start;
    return s;
}

// Whole frames per positional read when the source is read frame by frame in runs. A
// frame wider than kMaxFrameBytes (a damaged channel count) is read one sample at a time
// so that a size field never turns into a huge allocation.
constexpr size_t kReadChunkBytes = 256 * 1024;
constexpr size_t kMaxFrameBytes = 64 * 1024;
// What a thread keeps between renders (scratch) and between shared-read scopes; anything
// larger is released when the render or scope ends, so one huge render does not pin its
// memory for the thread's life.
constexpr size_t kKeptBytes = 2 * 1024 * 1024;

// --- Shared reads ----------------------------------------------------------------------

// The reads of the open shared-read scope on this thread: whole runs of frames, by source
// path and byte position. Their buffers are kept for the thread's next scope, up to a bound.
struct SharedRead {
    QString path;
    qint64 position = 0;
    qint64 length = 0;          // bytes asked for
    std::vector<uint8_t> bytes; // what the read gave (may be fewer)
};
struct SharedReads {
    // What one scope may hold.
    static constexpr size_t kMaxBytes = 16 * 1024 * 1024;
    int depth = 0;
    int keepOpen = 0; // open VLEditBlockOpenSources scopes
    std::vector<SharedRead> reads; // the first `used` belong to the open scope
    size_t used = 0;
    size_t bytes = 0;
    // The sources the scope opened, by path: each opens once per scope, not once per block.
    std::vector<std::pair<QString, std::shared_ptr<VLFile>>> files;

    VLFile *open(const QString &path)
    {
        for (const auto &[openPath, file] : files)
            if (openPath == path)
                return file.get();
        auto file = VLFile::createForReadingWithPath(path);
        if (!file)
            return nullptr;
        files.emplace_back(path, file);
        return file.get();
    }

    const SharedRead *find(const QString &path, qint64 position, qint64 length) const
    {
        for (size_t i = 0; i < used; ++i) {
            const SharedRead &r = reads[i];
            if (r.position == position && r.length == length && r.path == path)
                return &r;
        }
        return nullptr;
    }
    // Reads and keeps the bytes. Null with `failed` false when the scope holds too much
    // already (the caller reads for itself); null with `failed` true when the read fails.
    const SharedRead *read(VLFile &file, const QString &path, qint64 position, qint64 length,
                           bool &failed)
    {
        failed = false;
        if (bytes + size_t(length) > kMaxBytes)
            return nullptr;
        if (used == reads.size())
            reads.emplace_back();
        SharedRead &r = reads[used];
        r.path = path;
        r.position = position;
        r.length = length;
        r.bytes.resize(size_t(length));
        const qint64 got = file.readBufferFromPosition(r.bytes.data(), length, position);
        if (got < 0) {
            failed = true;
            return nullptr;
        }
        r.bytes.resize(size_t(got));
        bytes += size_t(length);
        ++used;
        return &r;
    }
    void close()
    {
        used = 0;
        bytes = 0;
        if (keepOpen == 0)
            files.clear();
        size_t kept = 0;
        for (SharedRead &r : reads)
            kept += r.bytes.capacity();
        if (kept > kKeptBytes)
            reads.clear();
    }
};
thread_local SharedReads t_sharedReads;

// --- Scratch ---------------------------------------------------------------------------

// Per-thread scratch: renders run a block at a time, so the buffers are reused from one
// block to the next instead of being allocated and zeroed for each.
struct Scratch {
    std::vector<float> samples; // the block's decoded frames
    std::vector<uint8_t> raw;   // one read run of source bytes
};
thread_local Scratch t_scratch;

// Renders on this thread whose source could not be read as far as the block says it goes.
thread_local uint64_t t_readFailures = 0;

// Lends the thread's scratch to one render and trims it when the render ends, whichever
// way it ends.
class ScratchLease {
public:
    ScratchLease() : m_scratch(t_scratch) {}
    ~ScratchLease()
    {
        if (m_scratch.samples.capacity() * sizeof(float) + m_scratch.raw.capacity() > kKeptBytes) {
            m_scratch.samples = {};
            m_scratch.raw = {};
        }
    }
    ScratchLease(const ScratchLease &) = delete;
    ScratchLease &operator=(const ScratchLease &) = delete;
    Scratch &operator*() const { return m_scratch; }
    Scratch *operator->() const { return &m_scratch; }

private:
    Scratch &m_scratch;
};

// Grows `store` to at least `size` elements; false when memory runs out.
template <class T> bool reserveScratch(std::vector<T> &store, size_t size)
{
    try {
        if (store.size() < size)
            store.resize(size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// --- Steps -----------------------------------------------------------------------------

// The block as one render sees it: read once, so that a render is consistent in itself.
struct RenderSnapshot {
    VLSampleRange body;
    VLSampleRange choke;
    uint32_t startFadeLength = 0;
    uint32_t endFadeLength = 0;
    VLFadeType startFadeType = VLFadeType::Linear;
    VLFadeType endFadeType = VLFadeType::Linear;
    float startFadeValue = 1.0f;
    float endFadeValue = 1.0f;
    uint32_t sourceChannels = 0;
    uint32_t sourceChannel = 0;
    uint64_t sourceLocation = 0; // the source frame of the first body frame
    uint64_t sourceFrames = 0;   // frames the source holds
    uint64_t dataOffset = 0;     // byte position of the source's audio data
    bool effects = true;
    bool reversed = false;
    float gain = 1.0f;
    bool subtract = false;
};

// Window mapping: which timeline frames the block adds to, and which source frames
// feed them.
struct RenderWindow {
    Span requested; // the timeline frames asked for
    Span choke;     // where the block may sound
    Span startFade;
    Span endFade;
    Span region; // the frames the block adds to: its span within request and choke
    // The source frame of the region's first sample. Reversed blocks read the mirrored
    // window (and turn it round later).
    Int128 firstSourceFrame = 0;
    // The source frames that exist, [readFirst, readEnd): only frames inside
    // [0, sourceEnd) are read, anything else would be header or trailing bytes.
    Int128 readFirst = 0;
    Int128 readEnd = 0;

    size_t frames() const { return size_t(region.length()); }
};

std::optional<RenderWindow> mapWindow(const RenderSnapshot &block, VLSampleRange range)
{
    RenderWindow w;
    const VLSampleRange &body = block.body;
    w.requested = spanOf(range);
    w.choke = spanOf(block.choke);
    w.startFade = {body.location >= block.startFadeLength ? body.location - block.startFadeLength
                                                          : 0,
                   body.location};
    w.endFade = {body.end(), body.end() + block.endFadeLength};
    w.region = intersect(intersect({w.startFade.start, w.endFade.end}, w.requested), w.choke);
    if (w.region.isEmpty())
        return std::nullopt;
    // With effects off a block reads forward, so the audio never depends on how a render
    // is split.
    const size_t n = w.frames();
    w.firstSourceFrame =
        block.reversed
            ? Int128(block.sourceLocation) + (Int128(body.end()) - Int128(w.region.start + n))
            : Int128(block.sourceLocation) + (Int128(w.region.start) - Int128(body.location));
    w.readFirst = std::max<Int128>(w.firstSourceFrame, 0);
    w.readEnd = std::min<Int128>(w.firstSourceFrame + Int128(n), Int128(block.sourceFrames));
    return w;
}

// Reading: runs of source frames; the block's channel is decoded from them where they
// lie, one frame apart.
class SourceReader {
public:
    SourceReader(const QString &path, const RenderSnapshot &block, uint32_t sampleBytes,
                 std::vector<uint8_t> &raw)
        : m_path(path), m_block(block), m_sampleBytes(sampleBytes), m_raw(raw),
          m_frameBytes(Int128(sampleBytes) * block.sourceChannels),
          m_wholeFrames(m_frameBytes <= Int128(kMaxFrameBytes))
    {
    }

    // Frames per run: whole frames up to kReadChunkBytes, else one sample at a time.
    size_t runFrames() const
    {
        return m_wholeFrames ? std::max<size_t>(1, kReadChunkBytes / size_t(m_frameBytes)) : 1;
    }
    bool reserve()
    {
        return reserveScratch(m_raw,
                              m_wholeFrames ? runFrames() * size_t(m_frameBytes) : m_sampleBytes);
    }

    // Reads up to `count` frames from source frame `frame`; *got becomes the whole
    // samples of the channel obtained (fewer at the end of the file). False when a read
    // fails; true with *got 0 when the position is out of reach.
    bool readRun(Int128 frame, size_t count, size_t *got)
    {
        *got = 0;
        return m_wholeFrames ? readWholeFrames(frame, count, got) : readOneSample(frame, got);
    }

    // The run's first sample of the channel, and the bytes from one sample to the next:
    // valid until the next read.
    const uint8_t *samples() const { return m_samples; }
    size_t stride() const { return m_stride; }

    // Closes the file opened for this render alone; false when closing fails.
    bool close() { return !m_ownFile || m_ownFile->close(); }

private:
    // The source, opened at the first read that needs it: in a shared-read scope once for
    // the scope, otherwise for this render. Null when it does not open.
    VLFile *file()
    {
        if (t_sharedReads.depth > 0 || t_sharedReads.keepOpen > 0)
            return t_sharedReads.open(m_path);
        if (!m_ownFile)
            m_ownFile = VLFile::createForReadingWithPath(m_path);
        return m_ownFile.get();
    }

    // The run's whole frames, so that the other channels' blocks of an interleaved file
    // ask for the same bytes and, in a shared-read scope, take them from this read.
    bool readWholeFrames(Int128 frame, size_t count, size_t *got)
    {
        const Int128 position = Int128(m_block.dataOffset) + frame * m_frameBytes;
        const size_t length = count * size_t(m_frameBytes);
        if (position > Int128(std::numeric_limits<qint64>::max() - qint64(length)))
            return true;
        const uint8_t *bytes = m_raw.data();
        qint64 bytesRead;
        const SharedRead *shared = nullptr;
        if (t_sharedReads.depth > 0 && m_block.sourceChannels > 1) {
            shared = t_sharedReads.find(m_path, qint64(position), qint64(length));
            bool failed = false;
            if (!shared) {
                VLFile *source = file();
                if (!source)
                    return false;
                shared =
                    t_sharedReads.read(*source, m_path, qint64(position), qint64(length), failed);
            }
            if (failed)
                return false;
        }
        if (shared) {
            bytes = shared->bytes.data();
            bytesRead = qint64(shared->bytes.size());
        } else {
            VLFile *source = file();
            if (!source)
                return false;
            bytesRead =
                source->readBufferFromPosition(m_raw.data(), qint64(length), qint64(position));
            if (bytesRead < 0)
                return false;
        }
        // Whole samples of the channel in what was read.
        const size_t b = m_sampleBytes;
        const size_t skip = size_t(m_block.sourceChannel) * b;
        *got = size_t(bytesRead) < skip + b
                   ? 0
                   : std::min(count, (size_t(bytesRead) - skip - b) / size_t(m_frameBytes) + 1);
        m_samples = bytes + skip;
        m_stride = size_t(m_frameBytes);
        return true;
    }

    bool readOneSample(Int128 frame, size_t *got)
    {
        const Int128 position = Int128(m_block.dataOffset) + frame * m_frameBytes +
                                Int128(m_block.sourceChannel) * m_sampleBytes;
        if (position > Int128(std::numeric_limits<qint64>::max() - qint64(m_sampleBytes)))
            return true;
        VLFile *source = file();
        if (!source)
            return false;
        const qint64 bytesRead =
            source->readBufferFromPosition(m_raw.data(), m_sampleBytes, qint64(position));
        if (bytesRead < 0)
            return false;
        *got = size_t(bytesRead) == m_sampleBytes ? 1 : 0;
        m_samples = m_raw.data();
        m_stride = m_sampleBytes;
        return true;
    }

    std::shared_ptr<VLFile> m_ownFile;
    const QString &m_path;
    const RenderSnapshot &m_block;
    const uint32_t m_sampleBytes;
    std::vector<uint8_t> &m_raw;
    const Int128 m_frameBytes;
    const bool m_wholeFrames;
    const uint8_t *m_samples = nullptr;
    size_t m_stride = 0;
};

// Silences samples[from, to).
void silence(std::span<float> samples, size_t from, size_t to)
{
    if (from < to)
        std::fill(samples.begin() + from, samples.begin() + to, 0.0f);
}

// Reading and decoding: fills `samples` (one per region frame) from the source; frames
// outside the source, or past a short read, stay silent. False when a read or the
// decoding fails.
bool readAndDecode(SourceReader &reader, VLConverter &converter, const RenderWindow &window, std::span<float> samples)
{
    const size_t n = samples.size();
    if (window.readFirst >= window.readEnd) {
        silence(samples, 0, n);
        return true;
    }
    const size_t firstRead = size_t(window.readFirst - window.firstSourceFrame);
    const size_t count = size_t(window.readEnd - window.readFirst);
    silence(samples, 0, firstRead);
    silence(samples, firstRead + count, n);
    if (!reader.reserve())
        return false;
    const size_t runFrames = reader.runFrames();
    size_t decoded = 0; // frames decoded so far
    for (size_t done = 0; done < count;) {
        const size_t asked = std::min(runFrames, count - done);
        size_t got = 0;
        if (!reader.readRun(window.readFirst + Int128(done), asked, &got))
            return false;
        // Decoding: the channel's samples to 32-bit floats, straight into place.
        if (got > 0 && !converter.decodeStrided(reader.samples(), reader.stride(), got,
                                                samples.data() + firstRead + done))
            return false;
        decoded = done + got;
        // A short read ends the source here: what was not read stays silent, and the source
        // is shorter than the block was made for (cut since it was opened).
        if (got < asked) {
            ++t_readFailures;
            break;
        }
        done += asked;
    }
    silence(samples, firstRead + decoded, firstRead + count);
    return true;
}

// Effects: reversal and gain (bypassed while effects are off).
void applyEffects(const RenderSnapshot &block, std::span<float> samples)
{
    if (block.reversed)
        std::reverse(samples.begin(), samples.end());
    if (block.effects && block.gain != 1.0f) {
        for (float &s : samples)
            s *= block.gain;
    }
}

// Fades apply at timeline positions, after the reversal, whether or not effects are on.
void applyFades(const RenderSnapshot &block, const RenderWindow &w, std::span<float> samples)
{
    if (block.startFadeLength > 0) {
        const uint32_t length = block.startFadeLength;
        const Span fade = intersect(intersect(w.startFade, w.requested), w.choke);
        const int64_t fadeStart = int64_t(block.body.location) - int64_t(length);
        for (uint64_t t = fade.start; t < fade.end; ++t)
            samples[t - w.region.start] *=
                VLEditBlock::fadeGain(block.startFadeType, block.startFadeValue,
                                      uint32_t(int64_t(t) - fadeStart), length, true);
    }
    if (block.endFadeLength > 0) {
        const uint32_t length = block.endFadeLength;
        const Span fade = intersect(intersect(w.endFade, w.requested), w.choke);
        for (uint64_t t = fade.start; t < fade.end; ++t)
            samples[t - w.region.start] *=
                VLEditBlock::fadeGain(block.endFadeType, block.endFadeValue,
                                      uint32_t(t - w.endFade.start), length, false);
    }
}

// Mixing: adds (inverted: subtracts) the samples at their place in the caller's buffer.
void mixInto(float *buffer, const RenderWindow &w, std::span<const float> samples, bool subtract)
{
    float *out = buffer + (w.region.start - w.requested.start);
    const size_t n = samples.size();
    if (subtract) {
        for (size_t i = 0; i < n; ++i)
            out[i] -= samples[i];
    } else {
        for (size_t i = 0; i < n; ++i)
            out[i] += samples[i];
    }
}

} // namespace

VLEditBlockSharedReads::VLEditBlockSharedReads()
{
    ++t_sharedReads.depth;
}

VLEditBlockSharedReads::~VLEditBlockSharedReads()
{
    if (--t_sharedReads.depth == 0)
        t_sharedReads.close();
}

VLEditBlockOpenSources::VLEditBlockOpenSources()
{
    ++t_sharedReads.keepOpen;
}

VLEditBlockOpenSources::~VLEditBlockOpenSources()
{
    if (--t_sharedReads.keepOpen == 0 && t_sharedReads.depth == 0)
        t_sharedReads.files.clear();
}

uint64_t VLEditBlock::readFailuresOnThisThread()
{
    return t_readFailures;
}

void VLEditBlock::fillBuffer(float *buffer, VLSampleRange range, VLConverter *converter)
{
    render(buffer, range, converter, false);
}

VLSampleRange VLEditBlock::fillBufferAlone(float *buffer, VLSampleRange range, VLConverter *converter)
{
    return render(buffer, range, converter, true);
}

VLSampleRange VLEditBlock::render(float *buffer, VLSampleRange range, VLConverter *converter,
                                  bool alone)
{
    const bool effects = effectsEnabled();
    if (!m_hasSourcePath.load(std::memory_order_relaxed) || (effects && !active()) || !buffer ||
        !converter)
        return {};

    std::lock_guard lock(m_lock);
    if (m_sourcePath.isEmpty())
        return {};

    RenderSnapshot block;
    block.body = sampleRange();
    block.choke = chokeRange();
    block.startFadeLength = m_startFadeLength.load(std::memory_order_relaxed);
    block.endFadeLength = m_endFadeLength.load(std::memory_order_relaxed);
    block.startFadeType = startFadeType();
    block.endFadeType = endFadeType();
    block.startFadeValue = startFadeValue();
    block.endFadeValue = endFadeValue();
    block.sourceChannels = sourceTotalChannels();
    block.sourceChannel = sourceChannel();
    block.sourceLocation = sourceLocation();
    block.sourceFrames = sourceEnd();
    block.dataOffset = sourceOffset();
    block.effects = effects;
    block.reversed = effects && reverse();
    block.gain = gain();
    block.subtract = effects && invertPhase();

    const std::optional<RenderWindow> window = mapWindow(block, range);
    if (!window)
        return {};

    const VLAudioStreamDescription &output = converter->outputDescription();
    if (!output.isFloat() || output.range() != 32 ||
        output.isBigEndian() != (std::endian::native == std::endian::big))
        return {};
    const uint32_t sampleBytes = converter->inputDescription().bytesPerSample();
    if (sampleBytes == 0 || block.sourceChannels == 0 ||
        block.sourceChannel >= block.sourceChannels)
        return {};

    // Alone, the samples decode straight into their place in the caller's buffer: a
    // failed render there is silenced, as the caller expects nothing written.
    const ScratchLease scratch;
    const size_t offset = size_t(window->region.start - window->requested.start);
    if (!alone && !reserveScratch(scratch->samples, window->frames()))
        return {};
    const std::span<float> samples(alone ? buffer + offset : scratch->samples.data(),
                                   window->frames());
    const auto failed = [&]() -> VLSampleRange {
        ++t_readFailures;
        if (alone)
            silence(samples, 0, samples.size());
        return {};
    };
    SourceReader reader(m_sourcePath, block, sampleBytes, scratch->raw);
    if (!readAndDecode(reader, *converter, *window, samples))
        return failed();
    if (!reader.close())
        return failed();

    applyEffects(block, samples);
    applyFades(block, *window, samples);
    if (!alone) {
        mixInto(buffer, *window, samples, block.subtract);
        return {uint32_t(offset), uint32_t(samples.size())};
    }
    if (block.subtract)
        for (float &s : samples)
            s = -s;
    return {uint32_t(offset), uint32_t(samples.size())};
}
