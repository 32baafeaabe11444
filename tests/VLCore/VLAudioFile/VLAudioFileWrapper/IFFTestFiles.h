// Hand-built IFF files for the AIFF parser tests, and rendering an edit list to floats.
#pragma once

#include "ByteFields.h"
#include "VLAudioBuffer.h"
#include "VLChunk.h"
#include "VLEditList.h"

#include <QByteArray>

#include <vector>

namespace IFFTestFiles {

using ZarvoTest::be16;
using ZarvoTest::be32;

// A chunk with its pad byte after an odd body.
inline QByteArray chunk(const char *type, const QByteArray &body)
{
    QByteArray b = QByteArray(type, 4) + be32(uint32_t(body.size())) + body;
    if (body.size() % 2)
        b.append('\0');
    return b;
}

inline QByteArray appl(const char *signature, const QByteArray &body)
{
    return chunk("APPL", QByteArray(signature, 4) + body);
}

// 'COMM'; with a compression type it is the AIFC form (plus an empty name).
inline QByteArray comm(int channels, uint32_t frames, int depth, uint32_t rate,
                       const char *compression = nullptr)
{
    uint8_t ext[10];
    VLChunk::float80FromUInt32(rate, ext);
    QByteArray body = be16(channels) + be32(frames) + be16(depth) +
                      QByteArray(reinterpret_cast<const char *>(ext), 10);
    if (compression)
        body += QByteArray(compression, 4) + QByteArray(2, '\0');
    return chunk("COMM", body);
}

// 'SSND' with `offset` filler bytes before the samples.
inline QByteArray ssnd(const QByteArray &samples, uint32_t offset = 0)
{
    return chunk("SSND", be32(offset) + be32(0) + QByteArray(int(offset), '\x55') + samples);
}

inline QByteArray form(const QByteArray &chunks, bool aifc = false)
{
    const QByteArray body = QByteArray(aifc ? "AIFC" : "AIFF", 4) + chunks;
    return "FORM" + be32(uint32_t(body.size())) + body;
}

// Big-endian 16-bit samples 0, 100, 200, ... (count of them).
inline QByteArray ramp16(uint32_t count)
{
    QByteArray b;
    for (uint32_t i = 0; i < count; ++i)
        b += be16(int(i * 100));
    return b;
}

// An 'APPL' 'REX ' body: length in pulses, tempo × 1000 and one 12-byte slice record per
// frame position.
inline QByteArray rex1Body(uint32_t pulses, uint32_t tempo1000, const std::vector<int32_t> &slices)
{
    QByteArray rex(qsizetype(1016 + 12 * slices.size()), '\0');
    rex.replace(6, 4, be32(pulses));
    rex.replace(10, 2, be16(int(slices.size())));
    rex.replace(12, 4, be32(tempo1000));
    for (size_t i = 0; i < slices.size(); ++i)
        rex.replace(qsizetype(1016 + 12 * i), 4, be32(uint32_t(slices[i])));
    return rex;
}

// Calls `visit` with every `prefixStep`-th prefix of `bytes`, then with `corruptions`
// copies that each have one byte replaced (positions and values from a fixed sequence).
template <class Visit>
void forEachDamagedCopy(const QByteArray &bytes, qsizetype prefixStep, int corruptions, Visit visit)
{
    for (qsizetype length = 0; length < bytes.size(); length += prefixStep)
        visit(bytes.left(length));
    uint32_t seed = 12345;
    for (int i = 0; i < corruptions; ++i) {
        seed = seed * 1103515245u + 12345u;
        QByteArray damaged = bytes;
        damaged[qsizetype((seed >> 8) % uint32_t(damaged.size()))] = char(seed >> 24);
        visit(damaged);
    }
}

// Every channel of `frames` frames of an edit list, through `converter`.
inline std::vector<std::vector<float>> renderChannels(VLEditList &list, uint32_t channels,
                                                      uint32_t frames, VLConverter *converter)
{
    auto buffer = VLNativeAudioBuffer::createWithChannels(channels, std::max(frames, 1u));
    buffer->setFrames(frames);
    list.fillBuffer(*buffer, {0, frames}, converter);
    std::vector<std::vector<float>> out(channels);
    for (uint32_t c = 0; c < channels; ++c)
        out[c].assign(buffer->channel(c), buffer->channel(c) + frames);
    return out;
}

} // namespace IFFTestFiles
