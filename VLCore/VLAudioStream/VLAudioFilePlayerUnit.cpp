/*
 * A converter unit whose input is fed by readFile from a scheduled file, so the conversion from
 * the file's format to the output's is the base class's work. Properties set it up in order: file
 * IDs, then a region in one of those files, then a start time stamp. They reach the render side
 * through atomics, with m_playing naming the file and m_started opening the gate. m_filePlayed
 * counts frames pulled at the file's rate, while m_outputPlayed counts rendered output frames and
 * is what the play time reports.
 */
#include "VLAudioFilePlayerUnit.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "audiounit/ComponentRegistry.h"

#include <array>
#include <cstring>
#include <mutex>

using namespace platform::audiounit;

namespace {

// Bounds both the view and readFile's stack array; scheduleFiles refuses files with more channels.
constexpr uint32_t kMaxChannels = 64;

// The properties this unit answers itself, in global scope only; the others go to ConverterUnit.
bool globalOnly(AudioUnitPropertyID id)
{
    return id == kPropertyScheduledFileIDs || id == kPropertyScheduledFileRegion || id == kPropertyScheduledFilePrime ||
           id == kPropertyScheduleStartTimeStamp || id == kPropertyCurrentPlayTime;
}

} // namespace

VLAudioFilePlayerUnit::VLAudioFilePlayerUnit(ComponentInstance *instance)
    : ConverterUnit(instance, false), m_view(VLNativeAudioBuffer::createViewWithCapacity(kMaxChannels))
{
    GetInput(0)->SetInputCallback({readFile, this});
}

VLAudioFilePlayerUnit::~VLAudioFilePlayerUnit() = default;

void VLAudioFilePlayerUnit::registerComponent()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ComponentDescription d;
        d.componentType = kTypeGenerator;
        d.componentSubType = kSubType;
        d.componentManufacturer = kManufacturerSystem;
        ComponentRegistry::shared().registerComponent(
            d, QStringLiteral("Zarvo: Audio File Player"),
            [](ComponentInstance *i) -> AudioUnit * { return new VLAudioFilePlayerUnit(i); }, 0x00010000);
    });
}

OSStatus VLAudioFilePlayerUnit::readFile(void *refCon, uint32_t *ioActionFlags, const TimeStamp *, uint32_t,
                                         uint32_t frames, AudioBufferList *io)
{
    auto *self = static_cast<VLAudioFilePlayerUnit *>(refCon);
    std::array<float *, kMaxChannels> channels{};
    const uint32_t count = std::min(io->numberBuffers, kMaxChannels);
    for (uint32_t c = 0; c < count; ++c)
        channels[c] = io->channel(c);
    // Silence goes in first, so whatever the file does not fill below is already zero.
    for (uint32_t c = 0; c < count; ++c)
        if (channels[c])
            std::memset(channels[c], 0, size_t(frames) * sizeof(float));
    // Pairs with the release store in scheduleRegion: a file seen here comes with the region
    // start, length and count stored before it.
    VLAudioFile *file = self->m_playing.load(std::memory_order_acquire);
    const int64_t played = self->m_filePlayed.load(std::memory_order_relaxed);
    const int64_t left = self->m_regionFrames.load(std::memory_order_relaxed) - played;
    if (!file || !self->m_started.load(std::memory_order_acquire) || left <= 0 ||
        !self->m_view->wrap(channels.data(), count, frames)) {
        *ioActionFlags |= kRenderOutputIsSilence;
        return kNoErr;
    }
    const int64_t start = self->m_regionStart.load(std::memory_order_relaxed) + played;
    uint32_t done = 0;
    // The last pull of a region is cut short: with 1000 frames in the region and 768 played, a
    // pull of 512 reads 232 and leaves 280 silent.
    const uint32_t wanted = uint32_t(std::min<int64_t>(frames, left));
    while (done < wanted) {
        // One call may deliver fewer frames than asked, so the loop asks for the rest until it is
        // complete or nothing comes.
        uint32_t n = wanted - done;
        file->playSamplesToBuffers(*self->m_view, done, start + done, &n, false);
        if (n == 0)
            break;
        done += n;
    }
    // Advances by the frames wanted, not those delivered, so a failed read is heard as a gap and
    // does not delay what follows.
    self->m_filePlayed.store(played + wanted, std::memory_order_relaxed);
    return kNoErr;
}

OSStatus VLAudioFilePlayerUnit::Render(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames)
{
    const OSStatus s = ConverterUnit::Render(ioActionFlags, timeStamp, frames);
    // Only successful cycles after the start count. The count runs on through the silence behind
    // the region's end, as m_started stays set there.
    if (s == kNoErr && m_started.load(std::memory_order_relaxed))
        m_outputPlayed.fetch_add(frames, std::memory_order_relaxed);
    return s;
}

OSStatus VLAudioFilePlayerUnit::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    // Closes the gate and forgets the region, while m_files and m_fileIDs stay for the next one.
    // The -1 marks a play time that is not running.
    m_started.store(false);
    m_playing.store(nullptr);
    m_outputPlayed.store(-1);
    m_region = {};
    return ConverterUnit::Reset(scope, element);
}

OSStatus VLAudioFilePlayerUnit::scheduleFiles(const std::vector<uint32_t> &ids)
{
    // All IDs are looked up before anything changes, so one unknown ID leaves the earlier schedule
    // in place. An empty list skips the format step and just clears the files.
    std::vector<std::shared_ptr<VLCoreAudioFile>> files;
    for (uint32_t id : ids) {
        auto file = VLCoreAudioFile::fileWithID(id);
        if (!file)
            return kInvalidPropertyValueErr;
        files.push_back(std::move(file));
    }
    if (!files.empty()) {
        // The input side takes the file's format, as the unit itself sets it.
        const VLAudioStreamDescription format = files.front()->format();
        // Written as a negated comparison so that a NaN rate is refused too.
        if (format.channels() == 0 || format.channels() > kMaxChannels || !(format.rate() > 0.0))
            return kFormatNotSupportedErr;
        if (GetInput(0)->GetStreamFormat() != format) {
            // The format is changed with the unit uninitialized, and the unit is initialized again
            // only if it was before.
            const bool wasInitialized = IsInitialized();
            uninitialize();
            GetInput(0)->SetStreamFormat(format);
            if (wasInitialized)
                if (const OSStatus s = initialize(); s != kNoErr)
                    return s;
        }
    }
    // m_playing is a plain pointer that keeps no file alive, so it is cleared before the list that
    // holds the files is replaced.
    m_started.store(false);
    m_playing.store(nullptr);
    m_files = std::move(files);
    m_fileIDs = ids;
    return kNoErr;
}

OSStatus VLAudioFilePlayerUnit::scheduleRegion(const ScheduledAudioFileRegion &region)
{
    const auto it = std::find(m_fileIDs.begin(), m_fileIDs.end(), region.fileID);
    if (it == m_fileIDs.end() || region.startFrame < 0)
        return kInvalidPropertyValueErr;
    // m_files and m_fileIDs are filled in the same order, so an ID's index also finds its file.
    VLAudioFile &file = *m_files[size_t(it - m_fileIDs.begin())]->audioFile();
    m_region = region;
    // The gate closes before the region's values change, so readFile stays silent until a new
    // start time stamp arrives.
    m_started.store(false);
    m_regionStart.store(region.startFrame);
    // Clipped to the file's end: start 900 in a file of 1000 frames leaves 100, however many were
    // asked for. A start beyond the end leaves 0, which plays as silence.
    m_regionFrames.store(std::min<int64_t>(region.framesToPlay, std::max<int64_t>(0, int64_t(file.frames()) - region.startFrame)));
    m_filePlayed.store(0);
    // The first window loads now, here, so the render thread finds it ready.
    file.primePlayBuffersWithHintStart(region.startFrame);
    // Stored last, with release, so the values above are visible to a reader that sees this file.
    m_playing.store(&file, std::memory_order_release);
    return kNoErr;
}

OSStatus VLAudioFilePlayerUnit::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                                uint32_t &dataSize, bool &writable)
{
    if (!globalOnly(id))
        return ConverterUnit::GetPropertyInfo(id, scope, element, dataSize, writable);
    // The value is fetched to measure it, since the ID list varies in length; a wrong scope fails
    // here as it does in GetProperty.
    PropertyValue value;
    if (const OSStatus s = GetProperty(id, scope, element, value); s != kNoErr)
        return s;
    dataSize = propertyDataSize(value);
    writable = id != kPropertyCurrentPlayTime;
    return kNoErr;
}

OSStatus VLAudioFilePlayerUnit::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                            PropertyValue &value)
{
    if (!globalOnly(id))
        return ConverterUnit::GetProperty(id, scope, element, value);
    if (scope != kScopeGlobal)
        return kInvalidScopeErr;
    switch (id) {
    case kPropertyScheduledFileIDs:
        value = m_fileIDs;
        return kNoErr;
    case kPropertyScheduledFileRegion:
        value = m_region;
        return kNoErr;
    case kPropertyScheduledFilePrime:
        value = uint32_t(0);
        return kNoErr;
    case kPropertyScheduleStartTimeStamp: {
        // A fixed answer: the time stamp set by the caller is not kept.
        TimeStamp ts;
        ts.sampleTime = -1.0;
        ts.flags = kTimeStampSampleTimeValid;
        value = ts;
        return kNoErr;
    }
    // Only kPropertyCurrentPlayTime gets here, because globalOnly has let through just the five
    // IDs.
    default: {
        TimeStamp ts;
        ts.sampleTime = double(m_outputPlayed.load(std::memory_order_relaxed));
        ts.flags = kTimeStampSampleTimeValid;
        value = ts;
        return kNoErr;
    }
    }
}

OSStatus VLAudioFilePlayerUnit::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                            const PropertyValue &value)
{
    // The input is the unit's own: nothing connects to it or feeds it.
    if ((id == kPropertySetRenderCallback || id == kPropertyMakeConnection) ||
        (id == kPropertyStreamFormat && scope == kScopeInput))
        return kPropertyNotWritableErr;
    if (!globalOnly(id))
        return ConverterUnit::SetProperty(id, scope, element, value);
    if (scope != kScopeGlobal)
        return kInvalidScopeErr;
    switch (id) {
    case kPropertyScheduledFileIDs: {
        const auto *ids = std::get_if<std::vector<uint32_t>>(&value);
        return ids ? scheduleFiles(*ids) : kInvalidPropertyValueErr;
    }
    case kPropertyScheduledFileRegion: {
        const auto *region = std::get_if<ScheduledAudioFileRegion>(&value);
        return region ? scheduleRegion(*region) : kInvalidPropertyValueErr;
    }
    // Accepted without further work, as scheduleRegion has already primed the file.
    case kPropertyScheduledFilePrime:
        return std::holds_alternative<uint32_t>(value) ? kNoErr : kInvalidPropertyValueErr;
    case kPropertyScheduleStartTimeStamp: {
        if (!std::holds_alternative<TimeStamp>(value))
            return kInvalidPropertyValueErr;
        // Without a scheduled region there is nothing to start. The stamp's own time is not read;
        // its arrival starts playback.
        if (!m_playing.load())
            return kNoConnectionErr;
        // Zeroed before the gate opens, so Render adds to a fresh count.
        m_outputPlayed.store(0);
        m_started.store(true, std::memory_order_release);
        return kNoErr;
    }
    default:
        return kPropertyNotWritableErr;
    }
}
