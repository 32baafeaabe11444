/*
 * Copies a range of a buffer's frames, for a chosen set of channels, into a writer. The shorter
 * forms build the channel set and the range and end in the five-argument form, which checks the
 * counts, clips the range and writes in one call or sample by sample.
 */
#include "VLNativeAudioBufferWriter.h"

#include "VLAudioBuffer.h"
#include "VLAudioFileWriter.h"

#include <algorithm>

void writeToWriter(const VLNativeAudioBuffer &buffer, VLAudioFileWriter &writer, uint32_t first,
                   uint32_t count, const std::set<uint32_t> &channels)
{
    if (channels.empty() || uint64_t(writer.channels()) != channels.size() ||
        first >= buffer.frames())
        return;
    // The sum is taken in 64 bits so that it cannot wrap: first 10, count 0xFFFFFFFF and 100
    // frames give end 100.
    const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(first) + count, buffer.frames()));
    // All of the buffer's channels in order: the same samples as frame by frame, in one call.
    if (channels.size() == buffer.count() && *channels.rbegin() + 1 == buffer.count()) {
        writer.writeBuffer(buffer, VLSampleRange{first, end - first});
        return;
    }
    for (uint32_t f = first; f < end && !writer.hasFailed(); ++f) {
        // k numbers the written channels, not the buffer's: the set {1, 3} goes to writer channels
        // 0 and 1.
        uint32_t k = 0;
        for (uint32_t c : channels)
            writer.writeSample(buffer.sampleValueAtIndex(f, c), k++);
    }
}

void writeToWriter(const VLNativeAudioBuffer &buffer, VLAudioFileWriter &writer,
                   VLSampleRange range)
{
    std::set<uint32_t> all;
    for (uint32_t c = 0; c < buffer.count(); ++c)
        all.insert(c);
    writeToWriter(buffer, writer, range.location, range.length, all);
}

void writeEnabledChannelsToWriter(const VLNativeAudioBuffer &buffer, VLAudioFileWriter &writer)
{
    std::set<uint32_t> enabled;
    for (uint32_t c = 0; c < buffer.count(); ++c)
        if (buffer.isChannelEnabled(c))
            enabled.insert(c);
    writeToWriter(buffer, writer, 0, buffer.frames(), enabled);
}

void writeToWriter(const VLNativeAudioBuffer &buffer, VLAudioFileWriter &writer)
{
    writeToWriter(buffer, writer, VLSampleRange{0, buffer.frames()});
}
