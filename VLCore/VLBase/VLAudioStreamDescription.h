// The description of a stream of audio samples: rate, channels, encoding, sample
// width and layout. A plain value type, cheap to copy.
//
// Layout rules the whole system shares:
// - `range` is the sample's declared width in bits (the header's depth). Samples are
//   stored in whole container bytes, ceil(range / 8), left-justified: 12-bit data
//   occupies the top 12 bits of 2 bytes, 20-bit data the top 20 bits of 3 bytes.
// - µ-law and A-law samples are always one byte, whatever `range` says (AIFC files
//   declare 16 bits for their 8-bit µ-law data).
// - Interleaved streams hold every channel of a frame side by side in one buffer;
//   non-interleaved streams hold one buffer per channel.
#pragma once

#include "VLBase.h"

#include <QString>
#include <bit>
#include <cstdint>

class VLError;

// Flag bits of VLAudioStreamDescription::flags().
enum VLAudioFormatFlags : uint32_t {
    VLAudioFormatFlagIsFloat = 1,
    VLAudioFormatFlagIsBigEndian = 2,
    VLAudioFormatFlagIsSignedInteger = 4,
    VLAudioFormatFlagIsNonInterleaved = 32,
};

// Error codes of the sample-buffer classes and the converter (generic domain
// "VLErrorDomain"; each error carries its own reason text).
enum VLAudioErrorCode : int {
    VLAudioErrorOutOfMemory = -6,
    VLAudioErrorUnsupportedFormat = -40,
    VLAudioErrorInvalidArgument = -41,
    VLAudioErrorBufferTooSmall = -42,
    VLAudioErrorRateConversion = -43,
};

// Format codes the converter knows.
constexpr uint32_t VLAudioFormatLinearPCM = VLFourCC("lpcm");
constexpr uint32_t VLAudioFormatULaw = VLFourCC("ulaw");
constexpr uint32_t VLAudioFormatALaw = VLFourCC("alaw");

class VLAudioStreamDescription {
public:
    // The default: 44100 Hz, 2 channels, the working format (32-bit float in host
    // byte order, one buffer per channel).
    VLAudioStreamDescription() = default;
    VLAudioStreamDescription(double rate, uint32_t channels, uint32_t format, uint32_t range,
                             uint32_t flags)
        : m_rate(rate), m_channels(channels), m_format(format), m_range(range), m_flags(flags)
    {
    }

    // The working format at a rate and channel count: 32-bit float, host byte order,
    // non-interleaved.
    static VLAudioStreamDescription descriptionWithRate(double rate, uint32_t channels);
    // Flags of the working format on this host (float, non-interleaved, and
    // big-endian on a big-endian host).
    static constexpr uint32_t nativeFloatFlags();

    double rate() const { return m_rate; }
    void setRate(double rate) { m_rate = rate; }
    uint32_t channels() const { return m_channels; }
    void setChannels(uint32_t channels) { m_channels = channels; }
    // Four-character code: 'lpcm', 'ulaw', 'alaw'.
    uint32_t format() const { return m_format; }
    void setFormat(uint32_t format) { m_format = format; }
    // Bits per sample (declared width, not the container's).
    uint32_t range() const { return m_range; }
    void setRange(uint32_t bits) { m_range = bits; }
    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags; }

    bool isFloat() const { return m_flags & VLAudioFormatFlagIsFloat; }
    bool isBigEndian() const { return m_flags & VLAudioFormatFlagIsBigEndian; }
    bool isSignedInteger() const { return m_flags & VLAudioFormatFlagIsSignedInteger; }
    bool isInterleaved() const { return !(m_flags & VLAudioFormatFlagIsNonInterleaved); }
    bool isCompanded() const { return m_format == VLAudioFormatULaw || m_format == VLAudioFormatALaw; }

    // Bytes of one sample's container: ceil(range / 8); 1 for µ-law and A-law;
    // 0 for a description without a width.
    uint32_t bytesPerSample() const;
    // Bytes of one frame in one buffer: bytesPerSample × channels when interleaved,
    // bytesPerSample otherwise (each buffer holds one channel).
    uint32_t bytesPerFrame() const;
    // Channels held by one buffer: `channels` when interleaved, else 1.
    uint32_t channelsPerBuffer() const { return isInterleaved() ? m_channels : 1; }
    // Number of buffers a whole stream needs: 1 when interleaved, else `channels`.
    uint32_t buffersPerStream() const { return isInterleaved() ? 1 : m_channels; }

    // 32-bit float, host byte order, non-interleaved: the sample buffers' format.
    bool isNativeFloat() const;
    // Whether the converter can encode or decode this sample format; fills the error
    // (unsupported format) when not.
    bool isSupportedSampleFormat(VLError *error = nullptr) const;

    // For logs: "44100 Hz, 2 ch, 'lpcm' 24 bits, flags 0x4 (...)".
    QString debugDescription() const;

    bool operator==(const VLAudioStreamDescription &) const = default;

private:
    double m_rate = 44100.0;
    uint32_t m_channels = 2;
    uint32_t m_format = VLAudioFormatLinearPCM;
    uint32_t m_range = 32;
    uint32_t m_flags = nativeFloatFlags();
};

constexpr uint32_t VLAudioStreamDescription::nativeFloatFlags()
{
    return VLAudioFormatFlagIsFloat | VLAudioFormatFlagIsNonInterleaved |
           (std::endian::native == std::endian::big ? VLAudioFormatFlagIsBigEndian : 0u);
}
