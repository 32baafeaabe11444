/*
 * Implements two sample containers on top of one aligned allocator: a set of equal-length byte
 * buffers, and a set of float channels that are either cut from one owned block or borrowed from
 * someone else. Work that can fail, such as size checks and new allocations, comes before the step
 * that replaces existing storage, so a failed growth leaves the old samples usable. Length or
 * frame count says what is valid and capacity says what fits; the measuring and in-place
 * operations stop at the valid part, while the copy functions check against capacity. Growing
 * moves the arrays, so addresses fetched earlier are stale afterwards.
 */
#include "VLAudioBuffer.h"

#include "VLAudioStreamDescription.h"
#include "VLError.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Must stay a power of two, which aligned allocation needs, and a multiple of sizeof(float), so
// that the division below comes out whole: 64 / 4 = 16 floats.
constexpr size_t kAlignment = 64;
// Each channel's array starts on a fresh cache line, so the per-channel loops start aligned.
constexpr uint32_t kFloatsPerLine = kAlignment / sizeof(float);
// More channels than any device or file format carries; refuses sizes read from
// damaged data before they become an allocation.
constexpr uint32_t kMaxChannels = 4096;

// Gives the errors about creating and growing buffers one common action text; the copy functions
// further down build theirs with their own.
VLError bufferError(int code, const QString &reason)
{
    return VLError::errorWithReason(code, QStringLiteral("Preparing the sample buffer"), reason);
}

VLError outOfMemory()
{
    return bufferError(VLAudioErrorOutOfMemory, QStringLiteral("There is not enough memory for the sample buffer."));
}

// Rounds a channel's frame count up to whole lines of 16 floats, so that the channel after it
// starts aligned too. 100 frames give (100 + 15) / 16 * 16 = 112, 16 stay 16, and 0 counts as 1
// and gives 16. The sum is made in 64 bits, so a capacity near UINT32_MAX does not wrap.
uint64_t channelStride(uint32_t capacity)
{
    // At least one line, so that even an empty buffer's channel pointers are valid.
    const uint64_t frames = std::max<uint64_t>(capacity, 1);
    return (frames + kFloatsPerLine - 1) / kFloatsPerLine * kFloatsPerLine;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Storage

void VLAudioBufferDetail::AlignedFree::operator()(void *p) const
{
    // Memory from aligned_alloc is given back with free; the delete[] that unique_ptr would use by
    // default does not match it.
    std::free(p);
}

// The single source of sample memory for both classes. The result owns the block through
// AlignedFree, and an empty result is the only failure signal, so callers test it before use and
// build the error themselves.
std::unique_ptr<uint8_t[], VLAudioBufferDetail::AlignedFree> VLAudioBufferDetail::allocate(size_t bytes, Fill fill)
{
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128, and 0
    // becomes 64, so an empty request still yields a real address.
    const size_t rounded = (std::max<size_t>(bytes, 1) + kAlignment - 1) / kAlignment * kAlignment;
    // For a size close to SIZE_MAX the rounding wraps around to a small number; without this test
    // the caller would get a tiny block for a huge request.
    if (rounded < bytes)
        return nullptr;
    void *p = std::aligned_alloc(kAlignment, rounded);
    // Clears the rounded size, so the padding after the requested bytes is zero as well.
    if (p && fill == Fill::Zeroed)
        std::memset(p, 0, rounded);
    return std::unique_ptr<uint8_t[], AlignedFree>(static_cast<uint8_t *>(p));
}

// ---------------------------------------------------------------------------------------
// VLAudioBuffer

std::shared_ptr<VLAudioBuffer> VLAudioBuffer::createWithNumberOfBuffers(uint32_t count, size_t length,
                                                                       VLError *error)
{
    // Checked before the reserves and the loop, so an absurd count costs no memory.
    if (count > kMaxChannels) {
        VLSetError(error, bufferError(VLAudioErrorInvalidArgument,
                                      QStringLiteral("%1 buffers are more than a sample buffer can hold.").arg(count)));
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it; the nothrow form turns a failed
    // allocation of the object into null, which is reported like other shortages.
    std::shared_ptr<VLAudioBuffer> buffer(new (std::nothrow) VLAudioBuffer);
    if (!buffer) {
        VLSetError(error, outOfMemory());
        return nullptr;
    }
    // Room for both vectors is taken here, so the push_backs in the loop neither reallocate nor
    // throw.
    try {
        buffer->m_buffers.reserve(count);
        buffer->m_pointers.reserve(count);
    } catch (const std::bad_alloc &) {
        VLSetError(error, outOfMemory());
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // If a later buffer fails, the early return drops the half-built object, and the buffers
        // already stored are freed with it.
        auto storage = VLAudioBufferDetail::allocate(length);
        if (!storage) {
            VLSetError(error, outOfMemory());
            return nullptr;
        }
        // The address is noted before the move, which leaves storage empty. Both vectors keep the
        // same order, so list()[i] and bufferAtIndex(i) agree.
        buffer->m_pointers.push_back(storage.get());
        buffer->m_buffers.push_back(std::move(storage));
    }
    buffer->m_length = length;
    buffer->m_capacity = length;
    return buffer;
}

// Only ever raises the capacity; a smaller request succeeds and changes nothing. While growing,
// the old and new storage of all buffers exist together, so the memory needed for a moment is the
// sum of both. After a growth, addresses taken from list() or bufferAtIndex() no longer hold.
bool VLAudioBuffer::reserve(size_t bytes, VLError *error)
{
    if (bytes <= m_capacity)
        return true;
    // Build every new buffer before replacing any, so a failure leaves the old ones. Only
    // the bytes within the length are kept; setLength clears the rest as it reaches them.
    std::vector<std::unique_ptr<uint8_t[], VLAudioBufferDetail::AlignedFree>> grown;
    try {
        grown.reserve(m_buffers.size());
    } catch (const std::bad_alloc &) {
        return VLSetError(error, outOfMemory());
    }
    for (size_t i = 0; i < m_buffers.size(); ++i) {
        auto storage = VLAudioBufferDetail::allocate(bytes, VLAudioBufferDetail::Fill::Uncleared);
        if (!storage)
            return VLSetError(error, outOfMemory());
        std::memcpy(storage.get(), m_buffers[i].get(), m_length);
        grown.push_back(std::move(storage));
    }
    // Nothing in this loop can fail, so the buffers change over as a whole. The raw pointer is
    // read first because the move empties grown[i]; assigning to m_buffers[i] frees the old block.
    for (size_t i = 0; i < grown.size(); ++i) {
        m_pointers[i] = grown[i].get();
        m_buffers[i] = std::move(grown[i]);
    }
    m_capacity = bytes;
    return true;
}

// Clears on lengthening even when no storage grows, because a shortened buffer keeps its old
// bytes. Going from 100 to 40 and then to 80 zeroes bytes 40 to 79, so the earlier content does
// not come back.
bool VLAudioBuffer::setLength(size_t bytes, VLError *error)
{
    if (!reserve(bytes, error))
        return false;
    if (bytes > m_length) {
        // Bytes beyond the old length read as zero, as after a fresh allocation.
        for (auto &b : m_buffers)
            std::memset(b.get() + m_length, 0, bytes - m_length);
    }
    m_length = bytes;
    return true;
}

uint8_t *VLAudioBuffer::bufferAtIndex(uint32_t index)
{
    return index < count() ? m_buffers[index].get() : nullptr;
}

const uint8_t *VLAudioBuffer::bufferAtIndex(uint32_t index) const
{
    return index < count() ? m_buffers[index].get() : nullptr;
}

// Touches the valid length only; what lies past it is zeroed by setLength when the length reaches
// it.
void VLAudioBuffer::clear()
{
    for (auto &b : m_buffers)
        std::memset(b.get(), 0, m_length);
}

// ---------------------------------------------------------------------------------------
// VLNativeAudioBuffer: construction

VLNativeAudioBuffer::~VLNativeAudioBuffer() = default;

// Lays all channels out in one block, one stride apart. For 2 channels of 100 frames the stride is
// 112 floats and the block 112 * 4 * 2 = 896 bytes, with channel 1 starting at byte 448, which is
// 7 * 64. It leaves m_frames alone. It may stop with the channel vectors partly set, so it belongs
// on a fresh object that is dropped on failure, as both callers do.
bool VLNativeAudioBuffer::allocate(uint32_t channels, uint32_t capacity, VLError *error,
                                   VLAudioBufferDetail::Fill fill)
{
    if (channels > kMaxChannels)
        return VLSetError(error, bufferError(VLAudioErrorInvalidArgument,
                                             QStringLiteral("%1 channels are more than a sample buffer can hold.")
                                                 .arg(channels)));
    const uint64_t stride = channelStride(capacity);
    const uint64_t bytes = stride * sizeof(float) * std::max<uint32_t>(channels, 1);
    // The byte count is worked out in 64 bits and must also fit size_t, which matters where size_t
    // has 32 bits.
    if (bytes / sizeof(float) / std::max<uint32_t>(channels, 1) != stride || bytes > SIZE_MAX)
        return VLSetError(error, outOfMemory());
    auto storage = VLAudioBufferDetail::allocate(size_t(bytes), fill);
    if (!storage)
        return VLSetError(error, outOfMemory());
    try {
        m_channels.resize(channels);
        m_enabled.assign(channels, 1);
    } catch (const std::bad_alloc &) {
        return VLSetError(error, outOfMemory());
    }
    float *base = reinterpret_cast<float *>(storage.get());
    for (uint32_t c = 0; c < channels; ++c)
        m_channels[c] = base + c * stride;
    // Handing over the unique_ptr does not move the block itself, so the channel pointers computed
    // above remain valid.
    m_storage = std::move(storage);
    m_capacity = capacity;
    return true;
}

// Clears the memory because all frames count as valid at once and may be read before anything is
// written.
std::shared_ptr<VLNativeAudioBuffer> VLNativeAudioBuffer::createWithChannels(uint32_t channels, uint32_t frames,
                                                                            VLError *error)
{
    auto buffer = createWithCapacity(channels, frames, error, VLAudioBufferDetail::Fill::Zeroed);
    if (buffer)
        buffer->m_frames = frames;
    return buffer;
}

std::shared_ptr<VLNativeAudioBuffer> VLNativeAudioBuffer::createWithCapacity(uint32_t channels, uint32_t capacity,
                                                                            VLError *error)
{
    return createWithCapacity(channels, capacity, error, VLAudioBufferDetail::Fill::Uncleared);
}

// The shared body of the two public ways to create an owning buffer; they differ in the fill and
// in whether the frames are marked valid afterwards.
std::shared_ptr<VLNativeAudioBuffer> VLNativeAudioBuffer::createWithCapacity(uint32_t channels, uint32_t capacity,
                                                                            VLError *error,
                                                                            VLAudioBufferDetail::Fill fill)
{
    std::shared_ptr<VLNativeAudioBuffer> buffer(new (std::nothrow) VLNativeAudioBuffer);
    if (!buffer) {
        VLSetError(error, outOfMemory());
        return nullptr;
    }
    if (!buffer->allocate(channels, capacity, error, fill))
        return nullptr;
    return buffer;
}

std::shared_ptr<VLNativeAudioBuffer> VLNativeAudioBuffer::createWithNumberOfBuffers(uint32_t count, size_t length,
                                                                                   VLError *error)
{
    // Bytes that do not make up a whole float are dropped: a length of 10 gives 2 frames. Frame
    // counts are 32-bit, so the result is checked before it is narrowed.
    const size_t frames = length / sizeof(float);
    if (frames > UINT32_MAX) {
        VLSetError(error, bufferError(VLAudioErrorInvalidArgument,
                                      QStringLiteral("A channel of %1 bytes is larger than a sample buffer can hold.")
                                          .arg(qulonglong(length))));
        return nullptr;
    }
    return createWithChannels(count, uint32_t(frames), error);
}

std::shared_ptr<VLNativeAudioBuffer> VLNativeAudioBuffer::createWithBufferList(float *const *channels, uint32_t count,
                                                                              uint32_t frames)
{
    std::shared_ptr<VLNativeAudioBuffer> buffer(new (std::nothrow) VLNativeAudioBuffer);
    // A null array is accepted only together with a count of 0. These failures return null with no
    // error object, as there is no parameter for one.
    if (!buffer || count > kMaxChannels || (count > 0 && !channels))
        return nullptr;
    try {
        buffer->m_channels.assign(channels, channels + count);
        buffer->m_enabled.assign(count, 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // Marks the storage as borrowed, which makes grow() refuse and allows wrap(). The capacity
    // equals the given frames, since nothing is known about memory beyond them.
    buffer->m_owned = false;
    buffer->m_capacity = frames;
    buffer->m_frames = frames;
    return buffer;
}

std::shared_ptr<VLNativeAudioBuffer> VLNativeAudioBuffer::createViewWithCapacity(uint32_t maxChannels)
{
    std::shared_ptr<VLNativeAudioBuffer> buffer(new (std::nothrow) VLNativeAudioBuffer);
    if (!buffer || maxChannels > kMaxChannels)
        return nullptr;
    try {
        // wrap() compares its count with the room made here, so both vectors need it. Capacity and
        // frames stay 0 until then.
        buffer->m_channels.reserve(maxChannels);
        buffer->m_enabled.reserve(maxChannels);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    buffer->m_owned = false;
    return buffer;
}

// Makes all checks before the first write, so a refused call leaves the view pointing at its
// previous arrays. It replaces the enabled flags and the range as well, so settings made for the
// earlier arrays do not carry over.
bool VLNativeAudioBuffer::wrap(float *const *channels, uint32_t count, uint32_t frames)
{
    // Within the reserved room resize never reallocates: the render thread may call this.
    if (m_owned || count > m_channels.capacity() || count > m_enabled.capacity() || (count > 0 && !channels))
        return false;
    for (uint32_t c = 0; c < count; ++c)
        if (!channels[c])
            return false;
    m_channels.resize(count);
    std::copy(channels, channels + count, m_channels.begin());
    m_enabled.resize(count);
    std::fill(m_enabled.begin(), m_enabled.end(), uint8_t(1));
    m_capacity = frames;
    m_frames = frames;
    m_range = {};
    return true;
}

// The copy owns its storage even when this buffer is a wrapper, so it can outlive the wrapped
// arrays and can grow. Samples are copied up to the capacity, not just the valid frames, so
// raising the frame count later shows the same samples in both.
std::shared_ptr<VLNativeAudioBuffer> VLNativeAudioBuffer::copy(VLError *error) const
{
    auto buffer = createWithChannels(count(), m_capacity, error);
    if (!buffer)
        return nullptr;
    for (uint32_t c = 0; c < count(); ++c)
        std::memcpy(buffer->m_channels[c], m_channels[c], size_t(m_capacity) * sizeof(float));
    buffer->m_frames = m_frames;
    buffer->m_range = m_range;
    buffer->m_enabled = m_enabled;
    return buffer;
}

// Moves an owning buffer to a larger block. The capacity must not be below m_frames, as that many
// samples are copied; both callers ask for more than the present capacity. Only valid frames are
// carried over, and the rest of the new block is zero.
bool VLNativeAudioBuffer::grow(uint32_t capacity, VLError *error)
{
    if (!m_owned)
        return VLSetError(error, bufferError(VLAudioErrorBufferTooSmall,
                                             QStringLiteral("A buffer that wraps outside storage cannot grow.")));
    // Built in a temporary, so a failed allocation leaves this buffer as it was.
    VLNativeAudioBuffer grown;
    if (!grown.allocate(count(), capacity, error))
        return false;
    for (uint32_t c = 0; c < count(); ++c)
        std::memcpy(grown.m_channels[c], m_channels[c], size_t(m_frames) * sizeof(float));
    // Storage and channel pointers must change together, as the old block is freed by this
    // assignment. m_enabled is not taken from the temporary, where all channels are on, so the
    // owner's selection survives.
    m_storage = std::move(grown.m_storage);
    m_channels.swap(grown.m_channels);
    m_capacity = capacity;
    return true;
}

// Lowering the count erases nothing: going from 1000 frames to 400 and back to 1000 within the
// capacity shows the old samples again. If the growth fails, the count stays as it was.
bool VLNativeAudioBuffer::setFrames(uint32_t frames, VLError *error)
{
    if (frames > m_capacity && !grow(frames, error))
        return false;
    m_frames = frames;
    return true;
}

// Leaves the capacity, the channel arrays and the enabled flags in place, so the buffer can be
// filled again without allocating.
void VLNativeAudioBuffer::destroy()
{
    m_frames = 0;
    m_range = {};
}

// ---------------------------------------------------------------------------------------
// Enabled channels, samples

void VLNativeAudioBuffer::setChannelEnabled(uint32_t c, bool enabled)
{
    if (c < count())
        m_enabled[c] = enabled ? 1 : 0;
}

void VLNativeAudioBuffer::setAllChannelsEnabled(bool enabled)
{
    std::fill(m_enabled.begin(), m_enabled.end(), enabled ? 1 : 0);
}

// Counts entries equal to 1, which works because the flags are stored as exactly 0 or 1 wherever
// they are set.
uint32_t VLNativeAudioBuffer::enabledChannelCount() const
{
    return uint32_t(std::count(m_enabled.begin(), m_enabled.end(), uint8_t(1)));
}

float VLNativeAudioBuffer::sampleValueAtIndex(uint32_t frame, uint32_t c) const
{
    return (c < count() && frame < m_frames) ? m_channels[c][frame] : 0.0f;
}

void VLNativeAudioBuffer::setSampleValue(float value, uint32_t frame, uint32_t c)
{
    if (c < count() && frame < m_frames)
        m_channels[c][frame] = value;
}

// Covers disabled channels too; the enabled flags steer only the peak and energy taken over the
// whole buffer.
void VLNativeAudioBuffer::clear()
{
    for (uint32_t c = 0; c < count(); ++c)
        clearChannel(c);
}

void VLNativeAudioBuffer::clearChannel(uint32_t c)
{
    if (c < count() && m_frames > 0)
        std::memset(m_channels[c], 0, size_t(m_frames) * sizeof(float));
}

// ---------------------------------------------------------------------------------------
// Measures and in-place operations

float VLNativeAudioBuffer::peak(uint32_t c) const
{
    // Asks only whether the channel exists, so a disabled channel can still be measured by its
    // index. Samples 0.25, -0.75 and 0.5 give 0.75.
    if (c >= count())
        return 0.0f;
    const float *x = m_channels[c];
    float m = 0.0f;
    for (uint32_t i = 0; i < m_frames; ++i) {
        const float a = std::fabs(x[i]);
        // NaN is no silence: a comparison would pass it over.
        if (std::isnan(a))
            return a;
        m = a > m ? a : m;
    }
    return m;
}

float VLNativeAudioBuffer::peak() const
{
    float m = 0.0f;
    for (uint32_t c = 0; c < count(); ++c)
        if (m_enabled[c]) {
            const float p = peak(c);
            // std::max(m, p) would return m for a NaN p and lose it, so NaN is passed on before
            // the comparison.
            if (std::isnan(p))
                return p;
            m = std::max(m, p);
        }
    return m;
}

double VLNativeAudioBuffer::energy(uint32_t c) const
{
    if (c >= count())
        return 0.0;
    const float *x = m_channels[c];
    double sum = 0.0;
    for (uint32_t i = 0; i < m_frames; ++i)
        sum += double(x[i]) * double(x[i]);
    return sum;
}

double VLNativeAudioBuffer::energy() const
{
    double sum = 0.0;
    for (uint32_t c = 0; c < count(); ++c)
        if (m_enabled[c])
            sum += energy(c);
    return sum;
}

// Applies to disabled channels as well and does not clip, so results may exceed 1.0.
void VLNativeAudioBuffer::scale(float gain)
{
    for (uint32_t c = 0; c < count(); ++c) {
        float *x = m_channels[c];
        for (uint32_t i = 0; i < m_frames; ++i)
            x[i] *= gain;
    }
}

void VLNativeAudioBuffer::reverse()
{
    for (uint32_t c = 0; c < count(); ++c)
        std::reverse(m_channels[c], m_channels[c] + m_frames);
}

// ---------------------------------------------------------------------------------------
// Copies

bool VLNativeAudioBuffer::copyFrames(VLSampleRange range, uint32_t sourceChannel, const VLNativeAudioBuffer &source,
                                     uint32_t position, uint32_t channel, VLError *error)
{
    const QString action = QStringLiteral("Copying samples");
    if (sourceChannel >= source.count() || channel >= count())
        return VLSetError(error, VLError::errorWithReason(VLAudioErrorInvalidArgument, action,
                                                          QStringLiteral("The buffer has no channel %1.")
                                                              .arg(sourceChannel >= source.count() ? sourceChannel
                                                                                                    : channel)));
    // Both ends are tested against capacity, not frames(), so samples can be placed first and made
    // valid with setFrames() afterwards. The position is widened before the addition, so the sum
    // is not cut to 32 bits.
    if (range.end() > source.m_capacity || uint64_t(position) + range.length > m_capacity)
        return VLSetError(error, VLError::errorWithReason(VLAudioErrorBufferTooSmall, action,
                                                          QStringLiteral("The frames lie outside the buffer.")));
    // memmove rather than memcpy, because source and destination may overlap in the same channel,
    // as when frames 0 to 99 are copied to position 50.
    if (range.length > 0)
        std::memmove(m_channels[channel] + position, source.m_channels[sourceChannel] + range.location,
                     size_t(range.length) * sizeof(float));
    return true;
}

bool VLNativeAudioBuffer::copyFrames(VLSampleRange range, const VLNativeAudioBuffer &source, uint32_t position,
                                     VLError *error)
{
    if (source.count() != count())
        return VLSetError(error, VLError::errorWithReason(VLAudioErrorInvalidArgument, QStringLiteral("Copying samples"),
                                                          QStringLiteral("The buffers have different channel counts.")));
    // Range, position and both capacities are the same for each channel, so a range that does not
    // fit is refused at the first one, before any samples are written.
    for (uint32_t c = 0; c < count(); ++c)
        if (!copyFrames(range, c, source, position, c, error))
            return false;
    return true;
}

// Writes the new samples behind the valid ones and raises m_frames last, so a failure on the way
// leaves the frame count unchanged. A wrapper can be appended to only within its capacity, since
// grow() refuses it.
bool VLNativeAudioBuffer::appendFrames(VLSampleRange range, const VLNativeAudioBuffer &source, VLError *error)
{
    const QString action = QStringLiteral("Copying samples");
    if (source.count() != count())
        return VLSetError(error, VLError::errorWithReason(VLAudioErrorInvalidArgument, action,
                                                          QStringLiteral("The buffers have different channel counts.")));
    if (range.end() > source.m_capacity)
        return VLSetError(error, VLError::errorWithReason(VLAudioErrorBufferTooSmall, action,
                                                          QStringLiteral("The frames lie outside the buffer.")));
    // Added in 64 bits, so a total past UINT32_MAX is seen and refused instead of wrapping to a
    // small count.
    const uint64_t newFrames = uint64_t(m_frames) + range.length;
    if (newFrames > UINT32_MAX)
        return VLSetError(error, VLError::errorWithReason(VLAudioErrorBufferTooSmall, action,
                                                          QStringLiteral("The buffer cannot hold more frames.")));
    const uint32_t at = m_frames;
    if (newFrames > m_capacity) {
        // Grow geometrically: appending slice after slice stays linear.
        const uint64_t wanted = std::min<uint64_t>(UINT32_MAX, std::max<uint64_t>(newFrames, uint64_t(m_capacity) * 2));
        // With capacity 1000 and 900 valid frames, appending 200 needs 1100 and asks for 2000;
        // appending 5000 needs 5900 and gets just that. Near the top the doubling is held at
        // UINT32_MAX.
        if (!grow(uint32_t(wanted), error))
            return false;
    }
    // Appending a buffer to itself: the source pointers may have moved with the growth.
    for (uint32_t c = 0; c < count(); ++c)
        if (range.length > 0)
            std::memmove(m_channels[c] + at, source.m_channels[c] + range.location, size_t(range.length) * sizeof(float));
    m_frames = uint32_t(newFrames);
    return true;
}

// ---------------------------------------------------------------------------------------
// Level scan

std::optional<uint32_t> VLNativeAudioBuffer::positionOfSampleGreaterThanOrEqualToMagnitude(float level, bool backwards,
                                                                                        uint32_t c) const
{
    // The scan ignores the enabled flags. For samples 0, 0.3, -0.6, 0.1 and level 0.25 it finds
    // frame 1 forwards and frame 2 backwards.
    if (c >= count())
        return std::nullopt;
    const float *x = m_channels[c];
    // Written as "reaches", not "not below": a NaN sample or level compares false.
    const auto reaches = [&](uint32_t i) { return std::fabs(x[i]) >= level; };
    if (backwards) {
        // The test compares before it decrements, so the body runs from m_frames - 1 down to 0,
        // and with no frames it does not run; an i >= 0 test would always hold for an unsigned
        // index.
        for (uint32_t i = m_frames; i-- > 0;)
            if (reaches(i))
                return i;
    } else {
        for (uint32_t i = 0; i < m_frames; ++i)
            if (reaches(i))
                return i;
    }
    return std::nullopt;
}
