/*
 * Matches component descriptions, reports the platform's byte size for a typed property value, and
 * manages the memory behind buffer lists. A storage is set up with allocate (records plus samples)
 * or allocateRecords (records only); prepare and prepareNull can then rewrite the records
 * repeatedly without allocating. m_frames, the capacity, tells the two setups apart: it is zero
 * when the storage has no samples of its own.
 */
#include "AudioUnitTypes.h"

#include <algorithm>
#include <new>

namespace platform::audiounit {

namespace {

// Bounds that keep a hostile format or slice size from asking for absurd memory:
// buffer records per list, and floats per list.
constexpr uint64_t kMaxBufferRecords = 4096;
constexpr uint64_t kMaxFloatsPerList = uint64_t(1) << 28;   // 1 GiB of samples

} // namespace

// Only this description's mask counts, not the candidate's. With flags 1 and mask 3, candidate
// flags 5 match (5 & 3 is 1) and candidate flags 3 do not; a mask of 0 ignores the flags.
bool ComponentDescription::matches(const ComponentDescription &candidate) const
{
    const auto field = [](uint32_t wanted, uint32_t have) { return wanted == 0 || wanted == have; };
    return field(componentType, candidate.componentType) && field(componentSubType, candidate.componentSubType) &&
           field(componentManufacturer, candidate.componentManufacturer) &&
           (candidate.componentFlags & componentFlagsMask) == (componentFlags & componentFlagsMask);
}

uint32_t propertyDataSize(const PropertyValue &value)
{
    // Sizes of the platform's records on a 64-bit host: pointers and object
    // references (strings, arrays, dictionaries) are 8 bytes.
    struct Sizer {
        uint32_t operator()(std::monostate) const { return 0; }
        uint32_t operator()(uint32_t) const { return 4; }
        uint32_t operator()(double) const { return 8; }
        uint32_t operator()(const VLAudioStreamDescription &) const { return 40; }
        uint32_t operator()(const Connection &) const { return 16; }
        uint32_t operator()(const RenderCallbackStruct &) const { return 16; }
        uint32_t operator()(const Preset &) const { return 16; }
        uint32_t operator()(const std::vector<Preset> &) const { return 8; }
        // Two 16-bit counts per entry, so three configurations make 12 bytes.
        uint32_t operator()(const std::vector<ChannelInfo> &v) const { return uint32_t(v.size() * 4); }
        // Tag, bitmap, count, then 20 bytes per channel description.
        uint32_t operator()(const ChannelLayout &l) const { return uint32_t(12 + l.channelLabels.size() * 20); }
        uint32_t operator()(const ParameterInfo &) const { return 104; }
        uint32_t operator()(const std::vector<uint32_t> &v) const { return uint32_t(v.size() * 4); }
        uint32_t operator()(const std::vector<int32_t> &v) const { return uint32_t(v.size() * 4); }
        uint32_t operator()(const QString &) const { return 8; }
        uint32_t operator()(const QVariant &) const { return 8; }
        uint32_t operator()(const TimeStamp &) const { return 64; }
        // The time stamp, two pointers, two counts, a 64-bit frame and a count, padded.
        uint32_t operator()(const ScheduledAudioFileRegion &) const { return 104; }
    };
    return std::visit(Sizer{}, value);
}

bool AudioBufferListStorage::allocate(uint32_t buffers, uint32_t frames)
{
    // Emptied first, so a false return leaves a list without buffers rather than the previous one.
    deallocate();
    // The product is taken in 64 bits: 4096 buffers of 1048576 frames make 2^32, which would wrap
    // to 0 in 32 bits and pass the limit.
    if (buffers > kMaxBufferRecords || uint64_t(buffers) * frames > kMaxFloatsPerList)
        return false;
    try {
        m_records.assign(buffers, AudioBuffer{});
        m_memory.assign(size_t(buffers) * frames, 0.0f);
    } catch (const std::bad_alloc &) {
        deallocate();
        return false;
    }
    m_frames = frames;
    m_list.numberBuffers = buffers;
    m_list.buffers = m_records.empty() ? nullptr : m_records.data();
    prepare(frames);
    return true;
}

bool AudioBufferListStorage::allocateRecords(uint32_t buffers)
{
    deallocate();
    if (buffers > kMaxBufferRecords)
        return false;
    try {
        m_records.assign(buffers, AudioBuffer{});
    } catch (const std::bad_alloc &) {
        deallocate();
        return false;
    }
    m_list.numberBuffers = buffers;
    m_list.buffers = m_records.empty() ? nullptr : m_records.data();
    return true;
}

void AudioBufferListStorage::deallocate()
{
    // Swapping with a temporary gives the memory back, which clear() would not. Pointers taken
    // from list() dangle from here on.
    std::vector<AudioBuffer>().swap(m_records);
    std::vector<float>().swap(m_memory);
    m_list = AudioBufferList{};
    m_frames = 0;
}

void AudioBufferListStorage::prepare(uint32_t frames)
{
    if (m_frames == 0) {
        prepareNull(frames);
        return;
    }
    frames = std::min(frames, m_frames);
    for (size_t i = 0; i < m_records.size(); ++i) {
        m_records[i].numberChannels = 1;
        m_records[i].dataByteSize = frames * uint32_t(sizeof(float));
        // The stride is the capacity, not the frames asked for: with capacity 512 and 128 frames,
        // record 1 starts at float 512 and spans 512 bytes.
        m_records[i].data = m_memory.data() + i * m_frames;
    }
    // list() hands out a mutable reference, so a caller may have changed the count or the pointer.
    m_list.numberBuffers = uint32_t(m_records.size());
    m_list.buffers = m_records.empty() ? nullptr : m_records.data();
}

// The frame count is not clamped to the capacity, since the samples come from elsewhere. Memory
// from allocate stays owned and is attached again by the next prepare.
void AudioBufferListStorage::prepareNull(uint32_t frames)
{
    for (AudioBuffer &b : m_records) {
        b.numberChannels = 1;
        b.dataByteSize = frames * uint32_t(sizeof(float));
        b.data = nullptr;
    }
    m_list.numberBuffers = uint32_t(m_records.size());
    m_list.buffers = m_records.empty() ? nullptr : m_records.data();
}

} // namespace platform::audiounit
