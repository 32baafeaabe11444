/*
 * Picks a layout tag for a channel count and gets the count back from a layout.
 */
#include "VLChannelLayout.h"

#include <bit>

VLChannelLayout VLChannelLayout::layoutForChannelCount(uint32_t channels)
{
    switch (channels) {
    case 1:
        return VLChannelLayout(kMono);
    case 2:
        return VLChannelLayout(kStereo);
    case 4:
        return VLChannelLayout(kQuadraphonic);
    case 6:
        return VLChannelLayout(kMPEG_5_1_A);
    default:
        // The mask keeps a large count out of the tag's upper half: 3 gives 0x00930003, but 65537
        // is stored as 1.
        return VLChannelLayout(kDiscreteInOrder | (channels & 0xFFFFu));
    }
}

uint32_t VLChannelLayout::numberOfChannels() const
{
    if (m_tag == kUseChannelDescriptions)
        return uint32_t(m_labels.size());
    if (m_tag == kUseChannelBitmap)
        return uint32_t(std::popcount(m_bitmap));
    return m_tag & 0xFFFFu;
}
