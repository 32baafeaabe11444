// VLAudioFile's internals: what its parsers and sample readers share and no caller of the
// model needs. Included only by the library's own sources (and by tests that check a
// helper directly); never installed, never included from a public header.
//
// The helpers are static members of VLAudioFile::Internal, a nested class the public
// header only declares: being nested, they reach the model's private fields; being
// defined here, they stay out of what callers read. Each takes the model it works on.
#pragma once

#include "VLAudioFile.h"

#include <cmath>
#include <limits>

class VLChunk;
class VLChunkList;
class VLIFFParseTarget;

// What a load reads of the model. The owner's reads take the model as it stands; the
// playback loader reads a snapshot that the owner refreshes while the loader is paused
// (VLAudioFileRenderState), so that the owner may change the model's fields, lists and
// converter at any time.
struct VLLoadSource {
    uint32_t format = 0;
    uint32_t frames = 0;
    uint32_t rate = 0;
    uint32_t channels = 0;
    size_t sliceCount = 0;
    int32_t rexHandle = 0;
    std::shared_ptr<VLEditList> editList;
    std::shared_ptr<VLConverter> converter;
};

struct VLAudioFile::Internal {
    // The most channels the parsers accept (more are refused as unsupported): every
    // channel costs a list entry and an edit block before any sample is read, so a tiny
    // header must not be able to ask for tens of thousands.
    static constexpr uint32_t kMaxParsedChannels = 4096;

    // A value read from a file as an integer of type Int: NaN gives 0, values beyond the
    // type's range its nearest limit, others are truncated toward zero.
    template <class Int> static Int clampToInteger(double value);

    // --- Shared parsing steps (VLAudioFileParse.cpp) -----------------------------------
    // Sets frames from a header's frame count; counts beyond 2^32 - 1 are refused with
    // the unsupported-format error under `action`.
    static bool setFrameCount(VLAudioFile &model, uint64_t frames, const QString &action,
                              VLError *error);
    // The unsupported-format error under `action`, carrying what exactly is not read as
    // its underlying reason, so that the user learns why the file is refused.
    static VLError unsupportedError(const QString &action, const QString &what);
    // A four-character code read from a file as text for such a message: its characters
    // when all are printable ASCII, else "0x" and eight hex digits.
    static QString codeText(uint32_t code);
    // Replaces the channels list. A split set of several files gets one channel per file
    // (its channel layout; the model stops being interleaved); otherwise numberOfChannels
    // channels with the format's default names. Call after channels, format and the
    // interleaved flag are set.
    static void buildChannelsList(VLAudioFile &model);
    // The list buildChannelsList makes for a name record (null: not a split set) and a
    // format; *channels becomes a split set's file count, *interleaved false for a set
    // of several files.
    static std::shared_ptr<VLChannelsList> channelsListForFilename(const VLAudioFilename *name,
                                                                   uint32_t format,
                                                                   uint32_t *channels,
                                                                   bool *interleaved);
    // Whether the user keeps a waveform cache (the analysis readers fall back on it).
    static bool waveformCacheEnabled();
    // The metadata dictionary, for the parsers to fill in place.
    static QVariantMap &metadata(VLAudioFile &model) { return model.m_metadata; }

    // --- Analysis records and iXML (VLAudioFileParse.cpp) ------------------------------
    // The readers lay the records out by `interleaved`: the model's own flag, or a
    // content object's, which keeps that flag in the model's place.
    //
    // The analysis of an IFF file: its 'VLAn' records, else its 'anal' chunk, else the
    // waveform cache when enabled.
    static void parseAnalysis(VLAudioFile &model, VLChunkList &chunkList, bool interleaved);
    // Fills the channels list from each file's analysis record ('VLAn' chunk, else the
    // cache when enabled); null reads the cache only. A file without a usable record
    // removes all analysis.
    static void _parseVLAn(VLAudioFile &model, VLChunkList *chunkList, bool interleaved);
    // The same from one record chunk (WAVE, CAF, Sound Designer); a split set reads each
    // member's own record instead. Null changes nothing.
    static void parseVLAnChunk(VLAudioFile &model, const VLChunk *chunk);
    // The older 'anal' chunk (big-endian tables): file 0's, split into channels, or each
    // member's own for a split set.
    static void _parseAnal(VLAudioFile &model, VLChunkList &chunkList, bool interleaved);
    static void parseAnalChunk(VLAudioFile &model, const VLChunk *chunk, bool interleaved);
    // Merges an iXML chunk into the metadata (no DTD, no entities; text that does not
    // parse adds nothing). Vendor containers ("STEINBERG") are left out unless told.
    static void parseIXMLChunk(VLAudioFile &model, const VLChunk &chunk,
                               bool ignoreVendorContainers = true);
    // Stores the text of file 0's first chunk of the type (non-empty body) under the key,
    // and marks every chunk of the type used.
    static void parseAIFFMetadataChunk(VLAudioFile &model, uint32_t type, const QString &key,
                                       VLChunkList &chunkList);

    // --- Containers (VLAudioFileParseIFF.cpp, VLAudioFileParseRIFF.cpp) ----------------
    // Reads an AIFF or AIFC file chunk by chunk into the model, with the format fields,
    // the walk, the edit list and the analysis going through `target` (the model itself
    // for parseAIFFHeader, a content object's target otherwise). `file` is the open first
    // file of the set. True, possibly with the size warning -10 in *error; false with the
    // error otherwise ("Parsing the AIFF file").
    static bool parseIFF(VLAudioFile &model, VLIFFParseTarget &target, VLFile &file,
                         VLError *error);
    // The steps WAVE and Wave64 share: defaults, the walk, 'fmt ', the channels list,
    // frames and the edit list. Leaves the other walked chunks in *chunks.
    static bool parseRIFFFormatAndData(VLAudioFile &model, VLFile &file, uint32_t format,
                                       const QString &action, VLChunkArray *chunks, VLError *error);

    // --- Measurements and searches (VLAudioFileAnalysis.cpp) -----------------------------
    // The set's channels that the file has, ascending.
    static VLIndexSet existingChannels(const VLAudioFile &model, const VLIndexSet &channels);
    // Reads `count` frames (at most kMaxReadFrames) of one channel from `start` into dst
    // across read windows, zero-filling what is not delivered. The answer is the frames
    // delivered: fewer only where reading ends (file end, a read of nothing), so callers
    // never loop on a read that does not advance.
    static uint32_t readChannelFrames(VLAudioFile &model, float *dst, uint32_t start, uint32_t count,
                                      uint32_t channel);

    // --- Loading windows (VLAudioFileReadWrite.cpp) -------------------------------------
    // What a load reads of the model (VLLoadSource, above).
    using LoadSource = VLLoadSource;
    // Whether a window's range holds the frame.
    static bool holds(VLSampleRange range, int64_t frame)
    {
        return frame >= int64_t(range.location) && frame < int64_t(range.end());
    }
    // The model as it stands. With `openDocument`, a REX2 model without a handle of its
    // own (a copy) opens its document first (rexHandleForLoading). Owner thread only.
    static LoadSource liveSource(VLAudioFile &model, bool openDocument);
    // Fills `buffer` with the window from `frame` (backward: ending at it) and answers the
    // window's range. Any thread that holds the source.
    static VLSampleRange loadFromSource(const LoadSource &source, VLNativeAudioBuffer &buffer,
                                        int64_t frame, bool reverse);
    // The REX2 document the loader renders from (VLAudioFileReadWrite.cpp); 0 for none.
    static int32_t rexHandleForLoading(VLAudioFile &model);

    // The handle of an opened REX2 document; 0 for none.
    static int32_t rexHandle(const VLAudioFile &model) { return model.m_rexHandle; }
    static void setRexHandle(VLAudioFile &model, int32_t handle) { model.m_rexHandle = handle; }

    // --- REX2 documents (VLAudioFileParseREX.cpp) ---------------------------------------
    // Hands the whole file to the REX library and keeps the new handle in the model (a
    // handle it held is deleted first). False with -6 over the library's size limit (before
    // reading) or on a library failure, -7 for a damaged document.
    static bool openREX2Document(VLAudioFile &model, VLFile &file, VLError *error);
    // The frame a PPQ position falls on at the tempo and rate (halves away from zero).
    static int64_t rex2FrameForPPQ(float tempo, int32_t ppq, uint32_t rate);
    // Renders the frames [start, start + frames) of the model's REX2 document into one
    // float array per channel (two at most): each of the slice list's slices sounds at
    // its position, gaps are silent. Allocates (one array per channel of the longest
    // slice): for the loader, never the render thread. False, with silence, without a
    // handle or with a library failure.
    static bool renderREX2Range(const VLAudioFile &model, int64_t start, uint32_t frames,
                                float *const channels[2]);
    static bool renderREX2Range(const LoadSource &source, int64_t start, uint32_t frames,
                                float *const channels[2]);
};

template <class Int> Int VLAudioFile::Internal::clampToInteger(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= double(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    // The largest value of a 32- or 64-bit type rounds up as a double: compare with >=.
    if (value >= double(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return Int(value);
}
