/*
 * Small helpers for building chunks: they turn times into frames, cut text to a byte limit and
 * sort metadata keys. noteCarried gathers keys into a set that withoutKeys can then leave out of
 * its own copy of a dictionary, while removeKeys changes the caller's.
 */
#include "VLHeaderChunks.h"

#include <cmath>

namespace VLHeaderChunks {

uint32_t frameOfTime(double seconds, uint32_t rate)
{
    // The negated test also catches NaN, which becomes frame 0 like negative times.
    const double frame = std::round(seconds * double(rate));
    if (!(frame > 0.0))
        return 0;
    // Clamped before the cast, as converting an out-of-range double is undefined.
    return frame >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(frame);
}

QByteArray utf8Prefix(const QString &text, qsizetype maxBytes)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    // The byte at cut is the first one dropped. With "é" (C3 A9) and a limit of 1 it is A9, so cut
    // falls to 0.
    qsizetype cut = maxBytes;
    // Back off over continuation bytes (10xxxxxx) to the start of the cut character.
    while (cut > 0 && (uint8_t(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    bytes.truncate(cut);
    return bytes;
}

VLChunk chunkOfType(uint32_t type, uint32_t containerFormat)
{
    VLChunk chunk;
    chunk.setFormat(containerFormat);
    chunk.setType(type);
    return chunk;
}

void removeKeys(QVariantMap *metadata, const QStringList &keys)
{
    for (const QString &k : keys)
        metadata->remove(k);
}

bool hasAnyKey(const QVariantMap &metadata, const QStringList &keys)
{
    for (const QString &k : keys)
        if (metadata.contains(k))
            return true;
    return false;
}

void noteCarried(const QVariantMap &metadata, const QStringList &keys, QSet<QString> *carried)
{
    if (!carried)
        return;
    for (const QString &k : keys)
        if (metadata.contains(k))
            carried->insert(k);
}

QVariantMap withoutKeys(QVariantMap metadata, const QSet<QString> &keys)
{
    for (const QString &k : keys)
        metadata.remove(k);
    return metadata;
}

} // namespace VLHeaderChunks
