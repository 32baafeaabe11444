/*
 * Runs an audio file through one audio unit entry, offline, and hands the result to a file writer.
 * createWithEntry adds the entry to a new stream and sets it up; processAudioFile then makes
 * processCallback the entry's source and calls the unit's render itself, slice by slice, with no
 * device setting the pace. Each render's time stamp carries the file position from which the
 * callback reads. Frames before the compensated latency are rendered but not written, and a
 * retained tail ends at its limit or at the first quiet slice.
 */
#include "VLProcessStream.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLAudioStreamErrors.h"
#include "VLNativeAudioBufferWriter.h"
#include "VLProgressDelegate.h"
#include "VLRange.h"
#include "VLValue.h"

#include <array>
#include <cmath>
#include <cstring>

using namespace platform::audiounit;

namespace {

// Frames per render call, and so also the step at which tail silence is tested and progress is
// reported.
constexpr uint32_t kSlice = 128;
constexpr float kTailSilence = 1.58489319246e-5f;   // -96 dBFS

// Seconds x rate as whole frames, never negative nor beyond 32 bits; `round` or truncate.
uint64_t framesOf(double seconds, double rate, bool round)
{
    const double x = round ? std::round(seconds * rate) : seconds * rate;
    // Written as a negation so that a NaN product also gives 0; converting NaN to an integer is
    // undefined.
    if (!(x > 0.0))
        return 0;
    return x >= 4294967295.0 ? 4294967295u : uint64_t(x);
}

} // namespace

std::shared_ptr<VLProcessStream> VLProcessStream::createWithEntry(std::shared_ptr<VLAudioUnitEntry> entry,
                                                                 const QVariantMap &settings, VLError *error)
{
    if (!entry)
        return nullptr;
    auto stream = std::make_shared<VLProcessStream>();
    stream->m_entry = std::move(entry);
    // The order matters: the entry joins a created stream, which is opened only then. On failure
    // the last reference goes and the destructor undoes what was done.
    if (!stream->create(error) || !stream->addEntry(*stream->m_entry, error) || !stream->open(error))
        return nullptr;
    if (!settings.isEmpty())
        stream->m_entry->setState(settings);
    if (!stream->m_entry->setup(error) || !stream->m_entry->setParameters(error))
        return nullptr;
    stream->m_entry->setEnabled(true);
    return stream;
}

VLProcessStream::~VLProcessStream()
{
    // The entry leaves while the graph still exists, and the graph is then taken down in the
    // reverse order of its set-up. An entry that never joined has no stream to leave.
    if (m_entry && m_entry->stream())
        m_entry->removeFromStream(nullptr);
    m_entry.reset();
    uninitialize(nullptr);
    close(nullptr);
    destroy(nullptr);
}

// The entry's source. It keeps no cursor: each channel is read from the time stamp's position, so
// the render loop alone decides what is played. A null file gives silence.
OSStatus VLProcessStream::processCallback(void *userData, uint32_t *, const TimeStamp *timeStamp, uint32_t,
                                          uint32_t frames, AudioBufferList *ioData)
{
    auto *file = static_cast<VLAudioFile *>(userData);
    if (!ioData)
        return kNoErr;
    const auto start = int64_t(timeStamp ? timeStamp->sampleTime : 0.0);
    for (uint32_t c = 0; c < ioData->numberBuffers; ++c) {
        float *to = ioData->channel(c);
        if (!to)
            continue;
        // The read stops at the end of its window: go on until the slice is full. What it
        // could not deliver is silence.
        uint32_t done = 0;
        while (file && done < frames) {
            uint32_t count = frames - done;
            file->readSamplesToBuffer(to + done, start + done, &count, c);
            // count goes in as the frames wanted and comes back as the frames delivered; at zero,
            // done would never grow and the loop would not end.
            if (count == 0)
                break;
            done += count;
        }
        if (done < frames)
            std::memset(to + done, 0, size_t(frames - done) * sizeof(float));
    }
    return kNoErr;
}

bool VLProcessStream::processAudioFile(VLAudioFile &file, const QVariantMap &instructions, VLAudioFileWriter &writer,
                                       VLError *error)
{
    m_audioFile = &file;
    file.setUseThreadedPlayBufferLoading(false);
    // Every way out puts the file and the graph back as they were.
    bool entryInitialized = false;
    setOfflineRender(true);
    const auto finish = [&](bool result) {
        file.setUseThreadedPlayBufferLoading(true);
        m_audioFile = nullptr;
        if (entryInitialized)
            m_entry->uninitialize(nullptr);
        uninitialize(nullptr);
        setOfflineRender(false);
        return result;
    };

    const double rate = double(file.rate());
    uint32_t channels = VLValue::uintForKey(instructions, QStringLiteral("outputChannels"));
    if (channels == 0)
        channels = file.numberOfChannels();
    if (!(rate > 0.0) || channels == 0)
        return finish(VLSetError(error, VLStreamError::errorWithCode(kFormatNotSupportedErr,
                                                                     QStringLiteral("Processing audio"))));
    m_entry->setStreamFormat(VLAudioStreamDescription::descriptionWithRate(rate, channels));
    if (!m_entry->setRenderCallback(processCallback, &file, error) || !initialize(error))
        return finish(false);
    if (!m_entry->initialize(error))
        return finish(false);
    // Set only now, so that finish does not uninitialize an entry whose initialization failed.
    entryInitialized = true;
    auto buffer = VLNativeAudioBuffer::createWithChannels(channels, kSlice, error);
    if (!buffer)
        return finish(false);
    if (!writer.setChannels(int32_t(channels)) || !writer.setRate(int32_t(rate)) || !writer.beginWrite(error))
        return finish(false);

    VLRange range;
    if (!VLRange::fromVariant(instructions.value(QStringLiteral("range")), &range))
        range = VLRange(0.0, file.length());
    range.setRate(rate);
    const uint64_t first = range.sampleStart();
    const uint64_t length = range.sampleLength();
    const bool compensate = VLValue::boolForKey(instructions, QStringLiteral("latencyCompensation"));
    const uint64_t a = compensate ? framesOf(m_entry->latency(), rate, true) : 0;
    double tailMax = VLValue::boolForKey(instructions, QStringLiteral("retainTail"))
                         ? VLValue::doubleForKey(instructions, QStringLiteral("retainTailMax"))
                         : 0.0;
    // An infinite maximum would be clamped by framesOf to 4294967295 frames of tail; here it means
    // no tail.
    if (!std::isfinite(tailMax))
        tailMax = 0.0;
    const uint64_t t = framesOf(tailMax, rate, false);
    // At 44100 Hz, a latency of 0.01 s, a range of 44100 frames and a tail of 0.5 s give a = 441,
    // audioEnd = 44541 and end = 66591. At most end - a = 66150 frames are written: the range plus
    // the tail.
    const uint64_t audioEnd = a + length, end = audioEnd + t;

    AudioUnit *unit = audioUnitForEntry(*m_entry);
    VLProgressDelegate *progress = file.progressDelegate();
    if (progress)
        progress->reset();
    int answer = VLProgressContinue;
    // Positions count from the range's first frame; the time stamp reads the file there.
    uint64_t p = 0;
    std::vector<AudioBuffer> buffers(channels);
    const uint32_t viewed = std::min<uint32_t>(channels, 64);
    auto view = VLNativeAudioBuffer::createViewWithCapacity(viewed);
    bool done = false;
    // Runs at least once: with end at 0 it renders one slice, writes nothing and stops.
    while (!done) {
        for (uint32_t c = 0; c < channels; ++c)
            buffers[c] = AudioBuffer{1, kSlice * uint32_t(sizeof(float)), buffer->channel(c)};
        AudioBufferList list{channels, buffers.data()};
        TimeStamp ts;
        ts.sampleTime = double(first + p);
        ts.flags = kTimeStampSampleTimeValid;
        uint32_t flags = 0;
        const OSStatus status = unit ? unit->render(&flags, ts, 0, kSlice, list) : kUninitializedErr;
        // A failed render always fails the file: the writer is left unfinished.
        if (status != kNoErr)
            return finish(VLSetError(error, VLStreamError::errorWithCode(status, QStringLiteral("Rendering"))));
        std::array<float *, 64> rendered{};
        // The pointers are read back from the list after the render, so the view follows whatever
        // the list then holds.
        for (uint32_t c = 0; c < channels && c < rendered.size(); ++c)
            rendered[c] = list.channel(c);
        if (!view || !view->wrap(rendered.data(), viewed, kSlice))
            return finish(VLSetError(error, VLStreamError::errorWithCode(kUnspecifiedErr, QStringLiteral("Rendering"))));
        // Only slices that start at or past audioEnd are tested. With audioEnd = 44541 the slice
        // at 44416 is written whatever its level, and the one at 44544 is the first that can end
        // the file; a quiet slice is itself dropped.
        const bool inTail = p >= audioEnd && p < end;
        if (inTail && view->peak() < kTailSilence) {
            done = true;
        } else {
            // Clips the slice to [a, end). With a = 441 the slices at 0, 128 and 256 write
            // nothing, and the one at 384 writes 71 frames from offset 57.
            const uint64_t from = std::max(p, a), to = std::min(p + kSlice, end);
            if (from < to)
                writeToWriter(*view, writer, VLSampleRange{uint32_t(from - p), uint32_t(to - from)});
        }
        p += kSlice;
        if (p >= end)
            done = true;
        // Zero when the range is empty and no latency is compensated; progress is then reported as
        // complete instead of dividing by it.
        const uint64_t divisor = audioEnd;
        answer = progress ? progress->update(divisor == 0 ? 1.0f : float(double(p) / double(divisor)))
                          : int(VLProgressContinue);
        if (answer != VLProgressContinue)
            done = true;
    }
    if (!writer.endWrite(error))
        return finish(false);
    finish(true);
    // A stop asked for by the delegate is no failure: what was written so far has been closed
    // properly, the result stays true, and only error tells the caller of the stop.
    if (answer != VLProgressContinue)
        VLSetError(error, VLProgressError::errorWithCode(answer, QStringLiteral("Processing audio")));
    return true;
}

VLConfluence::VLConfluence()
{
    create(nullptr);
}

VLConfluence &VLConfluence::confluence()
{
    // Created on first use, which the language makes thread-safe for a local static, and never
    // deleted, so its destructor does not run at exit.
    static VLConfluence *shared = new VLConfluence;
    return *shared;
}
