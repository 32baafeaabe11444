// VLChannelLayout: what each channel of a stream is (left, right, centre, ...), as the
// platform's channel-layout record describes it: a layout tag, a channel bitmap, and a
// label per channel when the tag says the labels describe the layout.
//
// Tags carry their channel count in the low 16 bits; two tags defer to the other fields:
// kUseChannelDescriptions (the labels) and kUseChannelBitmap (one bit per channel).
// A plain value type; the stream engine converts it to and from its units' record.
#pragma once

#include <cstdint>
#include <vector>

class VLChannelLayout {
public:
    static constexpr uint32_t kUseChannelDescriptions = 0;
    static constexpr uint32_t kUseChannelBitmap = 1u << 16;
    static constexpr uint32_t kMono = (100u << 16) | 1;
    static constexpr uint32_t kStereo = (101u << 16) | 2;
    static constexpr uint32_t kQuadraphonic = (108u << 16) | 4;
    static constexpr uint32_t kMPEG_5_1_A = (121u << 16) | 6;
    // Channels in order, no meaning given; the count in the low 16 bits.
    static constexpr uint32_t kDiscreteInOrder = 147u << 16;

    VLChannelLayout() = default;
    explicit VLChannelLayout(uint32_t tag, uint32_t bitmap = 0, std::vector<uint32_t> labels = {})
        : m_tag(tag), m_bitmap(bitmap), m_labels(std::move(labels))
    {
    }
    // The usual layout for a count: mono, stereo, quadraphonic, 5.1, else discrete in order.
    static VLChannelLayout layoutForChannelCount(uint32_t channels);

    uint32_t tag() const { return m_tag; }
    uint32_t bitmap() const { return m_bitmap; }
    const std::vector<uint32_t> &labels() const { return m_labels; }
    uint32_t numberOfChannels() const;
    // The byte size of the platform's record: a 12-byte head and 20 bytes per label.
    uint32_t byteSize() const { return 12 + 20 * uint32_t(m_labels.size()); }

    bool operator==(const VLChannelLayout &) const = default;

private:
    uint32_t m_tag = kUseChannelDescriptions;
    uint32_t m_bitmap = 0;
    std::vector<uint32_t> m_labels;
};
