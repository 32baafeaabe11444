/*
 * Turns a "CAT " container held in memory into a Document, or answers why it can't. The header is
 * read first, then the slice records are walked, and samples are copied last. The first two passes
 * compare every size with the bytes present, so the last one copies without bounds checks and must
 * not run unless both succeeded. The caller's pointer is set only after all three.
 */
#include "CatReader.h"

#include <bit>
#include <cstring>
#include <new>

namespace platform::rex {

namespace {

constexpr unsigned char kMagic[4] = {'C', 'A', 'T', ' '};
constexpr int32_t kVersion = 1;
constexpr size_t kHeaderBytes = 44;
constexpr size_t kSliceHeaderBytes = 8;
constexpr int32_t kMaxBitDepth = 32;

// Built from shifts, so neither the host's byte order nor the alignment of p matters: 00 00 AC 44
// gives 44100.
uint32_t be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

int32_t beInt(const unsigned char *p)
{
    return std::bit_cast<int32_t>(be32(p));
}

// Reads the fixed header; the musical fields are kept as stored.
Status readHeader(const unsigned char *bytes, size_t size, Info *info)
{
    // The size test comes first, so empty input is refused before bytes is read. Magic and version
    // need only these 8 bytes, so a short file of another version still answers
    // UnsupportedVersion.
    if (size < 8 || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return Status::FileCorrupt;
    if (beInt(bytes + 4) != kVersion)
        return Status::UnsupportedVersion;
    if (size < kHeaderBytes)
        return Status::FileCorrupt;
    info->channels = beInt(bytes + 8);
    info->sampleRate = beInt(bytes + 12);
    info->tempo = beInt(bytes + 16);
    info->originalTempo = beInt(bytes + 20);
    info->ppqLength = beInt(bytes + 24);
    info->timeSignatureNumerator = beInt(bytes + 28);
    info->timeSignatureDenominator = beInt(bytes + 32);
    info->bitDepth = beInt(bytes + 36);
    info->sliceCount = beInt(bytes + 40);
    // The order matters: sliceCount is known not to be negative before its cast to size_t. A
    // 60-byte file leaves 16 bytes after the header, so it may claim 2 slices at most, which also
    // bounds the reserve() calls in readSlices().
    const bool sound = (info->channels == 1 || info->channels == 2) && info->sampleRate > 0 &&
                       info->ppqLength >= 0 && info->timeSignatureNumerator > 0 &&
                       info->timeSignatureDenominator > 0 && info->bitDepth >= 1 &&
                       info->bitDepth <= kMaxBitDepth && info->sliceCount >= 0 &&
                       // Every slice needs at least its own record in what is left.
                       size_t(info->sliceCount) <= (size - kHeaderBytes) / kSliceHeaderBytes;
    return sound ? Status::Ok : Status::FileCorrupt;
}

// Walks the slice records without touching samples: checks that every count fits in what
// is left of the file, so that nothing is allocated for data that is not there.
Status readSlices(const unsigned char *bytes, size_t size, Document *doc)
{
    const size_t channels = size_t(doc->info.channels);
    doc->slices.reserve(size_t(doc->info.sliceCount));
    doc->sliceOffsets.reserve(size_t(doc->info.sliceCount));
    size_t at = kHeaderBytes;
    size_t floats = 0;
    for (int32_t i = 0; i < doc->info.sliceCount; ++i) {
        if (size - at < kSliceHeaderBytes)
            return Status::FileCorrupt;
        const SliceInfo slice{beInt(bytes + at), beInt(bytes + at + 4)};
        at += kSliceHeaderBytes;
        if (slice.ppqPosition < 0 || slice.sampleLength < 0)
            return Status::FileCorrupt;
        // At most 2^31 frames x 2 channels: no overflow in size_t.
        const size_t count = size_t(slice.sampleLength) * channels;
        // Dividing the remainder rounds down: 10 bytes left hold 2 floats, so a mono slice of 3
        // frames is refused. This also keeps `at` from passing `size`, so `size - at` can't wrap.
        if ((size - at) / sizeof(float) < count)
            return Status::FileCorrupt;
        doc->slices.push_back(slice);
        // Offsets skip the records between slices: stereo slices of 100 and 50 frames start at
        // floats 0 and 200.
        doc->sliceOffsets.push_back(floats);
        floats += count;
        at += count * sizeof(float);
    }
    // Trailing bytes are refused too; readCatDocument() relies on this exact fit when it derives
    // the float count from the file size.
    return at == size ? Status::Ok : Status::FileCorrupt;
}

void readSamples(const unsigned char *bytes, Document *doc, size_t floats)
{
    doc->samples.resize(floats);
    const unsigned char *p = bytes + kHeaderBytes;
    for (size_t i = 0; i < doc->slices.size(); ++i) {
        p += kSliceHeaderBytes;
        // A slice ends where the next begins, so an empty slice has equal bounds and copies
        // nothing.
        const size_t end = i + 1 < doc->slices.size() ? doc->sliceOffsets[i + 1] : floats;
        for (size_t k = doc->sliceOffsets[i]; k < end; ++k, p += sizeof(float))
            doc->samples[k] = std::bit_cast<float>(be32(p));
    }
}

} // namespace

Status readCatDocument(const unsigned char *bytes, size_t size, std::shared_ptr<const Document> *document)
{
    if (size > kMaxFileBytes)
        return Status::FileTooLarge;
    try {
        auto doc = std::make_shared<Document>();
        Status status = readHeader(bytes, size, &doc->info);
        if (status == Status::Ok)
            status = readSlices(bytes, size, doc.get());
        if (status != Status::Ok)
            return status;
        // Whatever the header and records leave is sample data, four bytes a float.
        const size_t floats = (size - kHeaderBytes - doc->slices.size() * kSliceHeaderBytes) / sizeof(float);
        readSamples(bytes, doc.get(), floats);
        *document = std::move(doc);
        return Status::Ok;
    } catch (const std::bad_alloc &) {
        return Status::OutOfMemory;
    }
}

} // namespace platform::rex
