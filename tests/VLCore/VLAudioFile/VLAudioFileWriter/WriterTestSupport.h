// Writing test files through the writer: a deterministic signal, a configured writer and
// the round of beginWrite, writeBuffer in uneven pieces, endWrite and save.
#pragma once

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace WriterTestSupport {

// One output format of the read-back table.
struct Format {
    const char *name;
    uint32_t container;      // 'WAVE' or 'AIFF'
    int32_t depth;
    bool isFloat = false;
    uint32_t encoding = VLFourCC("lpcm");
    int32_t byteOrder = 0;   // 0: the container's own
    const char *extension = "wav";
};

// [channel][frame]: a sweep of values over and beyond full scale, the exact edges, and
// halfway values of every width that the rounding must take to the even neighbour.
inline std::vector<std::vector<float>> signal(uint32_t channels, uint32_t frames)
{
    std::vector<std::vector<float>> s(channels, std::vector<float>(frames));
    uint32_t state = 12345;
    const float specials[] = {1.0f, -1.0f, 0.0f, 1.5f, -1.5f, 0.5f / 32768.0f, 1.5f / 32768.0f,
                              -2.5f / 32768.0f, 0.5f / 8388608.0f, 0.5f / 128.0f, 1.0f - 1.0f / 65536.0f};
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t f = 0; f < frames; ++f) {
            state = state * 1664525u + 1013904223u;
            const float r = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23) * 1.1f;
            const uint32_t k = f + c * 7;
            s[c][f] = k % 5 == 0 ? specials[(k / 5) % std::size(specials)] : r;
        }
    }
    return s;
}

inline std::shared_ptr<VLNativeAudioBuffer> bufferOf(const std::vector<std::vector<float>> &s)
{
    auto b = VLNativeAudioBuffer::createWithChannels(uint32_t(s.size()), uint32_t(s.empty() ? 0 : s[0].size()));
    for (size_t c = 0; c < s.size(); ++c)
        for (size_t f = 0; f < s[c].size(); ++f)
            b->setSampleValue(s[c][f], uint32_t(f), uint32_t(c));
    return b;
}

inline std::shared_ptr<VLAudioFileWriter> configuredWriter(const Format &f, uint32_t channels, uint32_t rate,
                                                           const QString &tempDir)
{
    auto w = VLAudioFileWriter::create();
    w->setFormat(f.container);
    w->setDepth(f.depth);
    w->setIsFloatingPoint(f.isFloat);
    // 64-bit float is past the setter's rule, which only knows 32.
    if (f.isFloat && f.depth == 64) {
        w->setDepth(64);
        w->setIsFloatingPoint(true);
    }
    w->setEncoding(f.encoding);
    if (f.byteOrder)
        w->setByteOrder(f.byteOrder);
    w->setChannels(int32_t(channels));
    w->setRate(int32_t(rate));
    w->setTempDirectory(tempDir);
    return w;
}

// Writes the signal in pieces of uneven sizes (and some single samples) and ends.
inline bool writeSignal(VLAudioFileWriter &w, const std::vector<std::vector<float>> &s, VLError *error = nullptr)
{
    if (!w.beginWrite(error))
        return false;
    auto b = bufferOf(s);
    const uint32_t frames = b->frames();
    uint32_t pos = 0;
    uint32_t piece = 1;
    while (pos < frames) {
        const uint32_t n = std::min(piece, frames - pos);
        if (piece % 3 == 0) {
            for (uint32_t f = pos; f < pos + n; ++f)
                for (uint32_t c = 0; c < b->count(); ++c)
                    w.writeSample(b->sampleValueAtIndex(f, c), c);
        } else {
            w.writeBuffer(*b, VLSampleRange{pos, n});
        }
        pos += n;
        piece = piece * 3 + 1;
    }
    return w.endWrite(error);
}

// The signal's samples as raw host floats, interleaved, for the oracle scripts.
inline QByteArray interleavedBytes(const std::vector<std::vector<float>> &s)
{
    QByteArray out;
    const size_t frames = s.empty() ? 0 : s[0].size();
    for (size_t f = 0; f < frames; ++f)
        for (const auto &channel : s)
            out.append(reinterpret_cast<const char *>(&channel[f]), 4);
    return out;
}

} // namespace WriterTestSupport
