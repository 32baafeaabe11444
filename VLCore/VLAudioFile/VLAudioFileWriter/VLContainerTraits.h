// What the writer knows of each container it writes: one row per container code. The
// writer's setters, beginWrite, endWrite, the size checks, the saves' names and the
// placement of the analysis record all look their container up here instead of testing
// codes one by one, so a container is added or changed in one row.
//
//   code  ext    byte order              split         metadata in members  largest file
//   AIFF  aif    big; 16-bit may be LE   either        first member          2^31 - 1
//   APLL  aif    big; 16-bit may be LE   either        first member          2^31 - 1
//   WAVE  wav    little                  either        first member          2^31 - 1
//   ACID  wav    little                  either        first member          2^31 - 1
//   CAFF  caf    either                  either        every member          no limit (64-bit sizes)
//   ULAW  au     big                     either        -                     24 + 2^32 - 2
//   SFIL  sd     big                     mono files    -                     1336 + 2^32 - 2
//   SDII  sd2    big                     either (.L)   every member          no limit (no size field)
//   TDWL  -      big, 32-bit float       per channel   -                     no limit (no size field)
//   RAW   -      big, 32-bit float       per channel   -                     no limit (no size field)
//
// Codes that are written as another container: 'REX1', 'REX2' and 'RCY ' as 'APLL',
// Wave64 as 'WAVE', and split Sound Designer II (0xACBBB6B7) as 'SDII' with one file per
// channel, so that one set of files has one encoding in the writer.
#pragma once

#include "VLAnalysisPlacement.h"

#include <QtGlobal>

#include <cstdint>
#include <limits>

class VLAudioFileWriter;
class VLWritingFile;
class VLError;

struct VLContainerTraits {
    enum class ByteOrder {
        Big,                  // always big-endian
        Little,               // always little-endian
        Either,               // as set; big-endian by default
        BigUnless16BitLittle, // big-endian, except little-endian 16-bit samples (AIFC 'sowt')
    };
    enum class Split {
        Either,          // one interleaved file, or one file per channel
        PerChannelOnly,  // always one file per channel
        MonoFilesOnly,   // one channel per file: interleaved output of more channels is refused
    };
    // Which members of a split set carry the metadata written into dedicated chunks.
    enum class Members {
        FirstCarries, // the first member; the later ones keep only the archive of the rest
        EachCarries,  // every member the same
    };
    // How the analysis record is kept (VLAnalysisPlacement), and for the Tidewell document
    // in its property list; the raw parts of an edit list are not analysed at all.
    enum class Analysis { Nowhere, AppendedChunk, Resource, DocumentInfo, NotAnalysed };
    using Builder = bool (VLAudioFileWriter::*)(VLWritingFile &file, VLError *error);

    static constexpr qint64 kNoSizeField = std::numeric_limits<qint64>::max();

    uint32_t code;
    const char *extension; // none for the Tidewell document and raw parts
    ByteOrder byteOrder;
    Split split;
    Members members;
    // The longest file whose size fields still hold its sizes; kNoSizeField where none does.
    qint64 largestFile;
    Builder before; // the header before the samples, run once per output file
    Builder after;  // the sizes and chunks after the samples, once per output file
    Analysis analysis;
    // The chunk format of kept chunks and of the analysis chunk; 0 where none is written.
    uint32_t chunkFormat;
    // setFormat's sample-format rules: floating point survives at 32 bits; samples are
    // always 32-bit float; the encoding it sets.
    bool keepsFloatAt32;
    bool alwaysFloat32;
    uint32_t encoding;
    // 8-bit samples are offset binary (RIFF); a zero byte follows odd sample data.
    bool unsigned8Bit;
    bool padsOddData;
    // Saved as a document folder holding its parts (Tidewell).
    bool isDocument;
    // Members of a split set are named with the channel after a point ("take.L.sd2").
    bool namesMembersByExtension;

    // The row of a code as the writer stores it; null for any other code.
    static const VLContainerTraits *forFormat(uint32_t code);
    // The code a requested one is written as (REX and ReCycle codes, Wave64, split SDII);
    // *perChannel is set when the request itself means one file per channel.
    static uint32_t writtenFormat(uint32_t code, bool *perChannel = nullptr);
    // The byte order the container keeps samples of this depth in, given the one asked.
    int32_t byteOrderFor(int32_t requested, int32_t depth) const;
    // The byte order setFormat gives.
    int32_t defaultByteOrder() const;
    bool hasSizeField() const { return largestFile != kNoSizeField; }
    VLAnalysisPlacement::Place analysisPlace(bool cacheExclusive) const;
};
