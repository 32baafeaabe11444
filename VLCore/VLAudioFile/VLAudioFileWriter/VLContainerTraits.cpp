/*
 * Holds one constant row per container and answers questions about it. A requested code goes
 * through writtenFormat first, which turns codes that have no row of their own into one that has,
 * and the result goes to forFormat, which finds the row. The member functions then read that row
 * alone to settle byte order and where the analysis record goes. Nothing here changes after
 * start-up, so the calls share no mutable state.
 */
#include "VLContainerTraits.h"

#include "VLAudioFileTypes.h"
#include "VLAudioFileWriter.h"
#include "VLChunk.h"
#include "VLHeaderChunks.h"

namespace {

using T = VLContainerTraits;
using W = VLAudioFileWriter;

// The encoding of each row except ULAW, which sets its own.
constexpr uint32_t kLPCM = VLFourCC("lpcm");
// RIFF and FORM sizes are 32 bits, kept below 2^31 as every reader takes them signed.
constexpr qint64 kRIFFLargest = 0x7FFFFFFF;
// The data size of NeXT/Sun and Sound Designer I files is 32 bits, all ones meaning
// "to the end of the file".
constexpr qint64 kDataSize32Largest = 0xFFFFFFFE;

// clang-format off
constexpr VLContainerTraits kRows[] = {
    // code                      ext    byte order                        split                     members                       largest file                                      before                             after                               analysis                      chunk format         float@32 f32only encoding        u8     pad    doc    .L
    {VLFourCC("AIFF"),           "aif", T::ByteOrder::BigUnless16BitLittle, T::Split::Either,         T::Members::FirstCarries,     kRIFFLargest,                                     &W::writeAIFFPreDataHeader,        &W::writeAIFFPostDataHeader,        T::Analysis::AppendedChunk,   VLFourCC("AIFF"),    true,    false,  kLPCM,           false, false, false, false},
    {VLFourCC("APLL"),           "aif", T::ByteOrder::BigUnless16BitLittle, T::Split::Either,         T::Members::FirstCarries,     kRIFFLargest,                                     &W::writeAIFFPreDataHeader,        &W::writeAIFFPostDataHeader,        T::Analysis::AppendedChunk,   VLFourCC("AIFF"),    false,   false,  kLPCM,           false, false, false, false},
    {VLFourCC("WAVE"),           "wav", T::ByteOrder::Little,               T::Split::Either,         T::Members::FirstCarries,     kRIFFLargest,                                     &W::writeWAVEPreDataHeader,        &W::writeWAVEPostDataHeader,        T::Analysis::AppendedChunk,   VLFourCC("WAVE"),    true,    false,  kLPCM,           true,  true,  false, false},
    {VLFourCC("ACID"),           "wav", T::ByteOrder::Little,               T::Split::Either,         T::Members::FirstCarries,     kRIFFLargest,                                     &W::writeWAVEPreDataHeader,        &W::writeWAVEPostDataHeader,        T::Analysis::AppendedChunk,   VLFourCC("WAVE"),    false,   false,  kLPCM,           true,  true,  false, false},
    {VLFourCC("CAFF"),           "caf", T::ByteOrder::Either,               T::Split::Either,         T::Members::EachCarries,      T::kNoSizeField,                                  &W::writeCoreAudioPreDataHeader,   &W::writeCoreAudioPostDataHeader,   T::Analysis::AppendedChunk,   VLFourCC("CAFF"),    false,   false,  kLPCM,           false, false, false, false},
    {VLFourCC("ULAW"),           "au",  T::ByteOrder::Big,                  T::Split::Either,         T::Members::EachCarries,      VLHeaderChunks::kAUHeaderSize + kDataSize32Largest, &W::writeULawPreDataHeader,       &W::writeULawPostDataHeader,        T::Analysis::Nowhere,         0,                   false,   false,  VLFourCC("ulaw"), false, false, false, false},
    {VLFourCC("SFIL"),           "sd",  T::ByteOrder::Big,                  T::Split::MonoFilesOnly,  T::Members::EachCarries,      VLHeaderChunks::kSFILHeaderSize + kDataSize32Largest, &W::writeSFILPreDataHeader,     &W::writeSFILPostDataHeader,        T::Analysis::Nowhere,         0,                   false,   false,  kLPCM,           false, false, false, false},
    {VLFourCC("SDII"),           "sd2", T::ByteOrder::Big,                  T::Split::Either,         T::Members::EachCarries,      T::kNoSizeField,                                  &W::writeSDIIHeader,               nullptr,                            T::Analysis::Resource,        VLFourCC("SDII"),    false,   false,  kLPCM,           false, false, false, true},
    {VLFourCC("TDWL"),           nullptr, T::ByteOrder::Big,                T::Split::PerChannelOnly, T::Members::EachCarries,      T::kNoSizeField,                                  nullptr,                           nullptr,                            T::Analysis::DocumentInfo,    0,                   false,   true,   kLPCM,           false, false, true,  false},
    {VLAudioFileWriter::kFormatRaw, nullptr, T::ByteOrder::Big,             T::Split::PerChannelOnly, T::Members::EachCarries,      T::kNoSizeField,                                  nullptr,                           nullptr,                            T::Analysis::NotAnalysed,     0,                   false,   true,   kLPCM,           false, false, false, false},
};
// clang-format on

} // namespace

// Linear search by exact code. The pointer leads into the static table, so it stays valid for the
// whole run and the caller must not delete it. Alias codes such as REX1 or Wave64 have no row and
// give null unless writtenFormat has mapped them first.
const VLContainerTraits *VLContainerTraits::forFormat(uint32_t code)
{
    for (const VLContainerTraits &row : kRows)
        if (row.code == code)
            return &row;
    return nullptr;
}

// Maps in one step: no result is itself an alias, so a second pass returns the same code. The
// second pass does lose the per-channel answer, though: split SDII becomes SDII, and asking again
// with SDII sets *perChannel to false. Take the flag from the first call.
uint32_t VLContainerTraits::writtenFormat(uint32_t code, bool *perChannel)
{
    // Written for every code, so the caller's variable needs no initial value. It has to look at
    // the requested code, since the returned one no longer tells split SDII from plain SDII.
    if (perChannel)
        *perChannel = code == VLAudioFileWriter::kFormatSplitSDII;
    switch (code) {
    case VLAudioFileTypes::kFormatREX1:
    case VLAudioFileTypes::kFormatREX2:
    case VLAudioFileTypes::kFormatReCycle: return VLAudioFileTypes::kFormatAppleLoops;
    // Wave64 has no builder of its own: its samples go into a RIFF WAVE file.
    case VLAudioFileTypes::kFormatWave64: return VLAudioFileTypes::kFormatWAVE;
    case VLAudioFileWriter::kFormatSplitSDII: return VLAudioFileTypes::kFormatSDII;
    // Codes with a row and unknown codes alike pass through unchanged; forFormat is what tells
    // them apart.
    default: return code;
    }
}

// Either and BigUnless16BitLittle both start out big-endian. The result is an order that
// byteOrderFor leaves as it is at any depth.
int32_t VLContainerTraits::defaultByteOrder() const
{
    return byteOrder == ByteOrder::Little ? VLChunk::LittleEndian : VLChunk::BigEndian;
}

// A request the container can't hold is replaced without an error, so callers must use the
// returned order and not the one they asked for. Little-endian asked of AIFF gives little-endian
// at depth 16 but big-endian at 24; asked of CAFF it holds at both.
int32_t VLContainerTraits::byteOrderFor(int32_t requested, int32_t depth) const
{
    // Without a default case, compilers that check enum switches can point out a newly added
    // ByteOrder.
    switch (byteOrder) {
    case ByteOrder::Big: return VLChunk::BigEndian;
    case ByteOrder::Little: return VLChunk::LittleEndian;
    case ByteOrder::Either:
        return requested == VLChunk::LittleEndian ? VLChunk::LittleEndian : VLChunk::BigEndian;
    case ByteOrder::BigUnless16BitLittle:
        return requested == VLChunk::LittleEndian && depth == 16 ? VLChunk::LittleEndian : VLChunk::BigEndian;
    }
    // Reached only by a value outside the enumeration.
    return VLChunk::BigEndian;
}

VLAnalysisPlacement::Place VLContainerTraits::analysisPlace(bool cacheExclusive) const
{
    using Place = VLAnalysisPlacement::Place;
    // Tested first, so a cache-only request overrides the row, even for containers that could hold
    // the record themselves.
    if (cacheExclusive)
        return Place::Cache;
    switch (analysis) {
    case Analysis::AppendedChunk: return Place::AppendedChunk;
    case Analysis::Resource: return Place::Resource;
    // Takes in DocumentInfo and NotAnalysed as well as Nowhere. A caller that must tell these
    // apart has to read the analysis field itself.
    default: return Place::Nowhere;
    }
}
