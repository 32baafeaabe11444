// The header chunks the writer puts into WAVE and AIFF files, one builder per chunk kind.
// Each takes plain values (label lists, rate, the metadata dictionary) so that the writer
// and the in-place header updates build the same bytes.
//
// Builders that write a metadata group into a chunk of its own read the dictionary and
// add the keys that chunk carries to *carried (when given): the caller decides what the
// archive of the rest holds. Text is UTF-8, cut only between characters.
// Label times become frames at `rate`, halves away from zero, clamped to 32 bits.
#pragma once

#include "VLChunk.h"
#include "VLLabelList.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <optional>

namespace VLHeaderChunks {

uint32_t frameOfTime(double seconds, uint32_t rate);
// The UTF-8 form of the text, at most maxBytes long, never ending inside a character.
QByteArray utf8Prefix(const QString &text, qsizetype maxBytes);
// A chunk of the container's byte order.
VLChunk chunkOfType(uint32_t type, uint32_t containerFormat);
// Removes every key of the list.
void removeKeys(QVariantMap *metadata, const QStringList &keys);
bool hasAnyKey(const QVariantMap &metadata, const QStringList &keys);
// Adds the keys of the list that are present to *carried (nothing when it is null).
void noteCarried(const QVariantMap &metadata, const QStringList &keys, QSet<QString> *carried);
// The dictionary without these keys.
QVariantMap withoutKeys(QVariantMap metadata, const QSet<QString> &keys);

// --- WAVE ---------------------------------------------------------------------------------
struct WaveFormat {
    uint32_t channels = 2;
    uint32_t rate = 44100;
    uint32_t depth = 16;          // bits per sample as declared
    uint32_t bytesPerSample = 2;  // the container's bytes
    bool isFloat = false;
    uint32_t encoding = VLFourCC("lpcm");
};
VLChunk fmtChunk(const WaveFormat &format);
// 602 bytes plus the coding history; the UMID is cut or zero-filled to 64 bytes.
VLChunk bextChunk(const QVariantMap &metadata);
// The note 'smpl' and 'inst' carry: the base note, or key + 60 when it is 0 and a key is set.
int32_t waveRootNote(const QVariantMap &metadata);
// Loops of a type other than "no loop" with identifiers from *nextID on; none when there
// are no such loops. A negative detune d is the note below with fraction (100 + d)%.
std::optional<VLChunk> smplChunk(const VLLoopList &loops, uint32_t rate, int32_t rootNote, int32_t detune,
                                 uint32_t *nextID);
// 'inst' of the MIDI group (carried) and the root note; none without either.
std::optional<VLChunk> instChunk(const QVariantMap &metadata, QSet<QString> *carried);
// 'cue ' for the markers and regions (identifiers from *nextID on), and the LIST 'adtl'
// with their 'labl' and 'ltxt' entries when any was made.
struct CueChunks {
    std::optional<VLChunk> cue;
    std::optional<VLChunk> adtl;
};
CueChunks cueChunks(const VLMarkerList &markers, const VLRegionList &regions, uint32_t rate, uint32_t *nextID);
// 'acid' from the musical keys: denominator at byte 16, numerator at 18. The root note
// is waveRootNote unless given.
VLChunk acidChunk(const QVariantMap &metadata, std::optional<int32_t> rootNote = std::nullopt);
// 'strc' of the slices (sorted by position in place); none without slices.
std::optional<VLChunk> strcChunk(VLSliceList &slices, uint32_t rate);

// --- AIFF ---------------------------------------------------------------------------------
struct AIFFFormat {
    uint32_t channels = 2;
    uint32_t rate = 44100;
    uint32_t depth = 16;
    bool littleEndian = false;
    bool isFloat = false;
    uint32_t encoding = VLFourCC("lpcm");
    // Whether the form is AIFC: little-endian, float and companded samples.
    bool isAIFC() const;
};
// 'COMM' with frame count 0; the frame count lies at body offset 2.
VLChunk commChunk(const AIFFFormat &format);
// 'INST' from the first two loops and the MIDI group (carried); none without a valid
// loop or MIDI keys.
std::optional<VLChunk> aiffInstChunk(const VLLoopList &loops, const QVariantMap &metadata,
                                     QSet<QString> *carried);
// 'MARK': loops (two identifiers each), regions (two each), markers (one each), and
// 'APPL' "auFM" naming the regions' pairs. Labels whose identifiers would pass 32767 are
// left out and counted in *dropped.
struct MarkChunks {
    std::optional<VLChunk> mark;
    std::optional<VLChunk> appl;
    uint32_t dropped = 0;
};
MarkChunks markChunks(const VLMarkerList &markers, const VLRegionList &regions, const VLLoopList &loops,
                      uint32_t rate);
// 'basc', 'trns' (slices sorted in place) and, with loop-category keys, 'cate' (carried).
// The loop type is the playback type at least 1 unless given.
VLChunk bascChunk(const QVariantMap &metadata, std::optional<uint16_t> loopType = std::nullopt);
VLChunk trnsChunk(VLSliceList &slices, uint32_t rate);
std::optional<VLChunk> cateChunk(const QVariantMap &metadata, QSet<QString> *carried);
// 'NAME', '(c) ', 'AUTH', 'ANNO', 'COMT' (carried), in that order.
std::vector<VLChunk> aiffTextChunks(const QVariantMap &metadata, QSet<QString> *carried);

// --- iXML ---------------------------------------------------------------------------------
// Whether any iXML key is present.
bool hasIXMLMetadata(const QVariantMap &metadata);
// The document of the iXML keys and, in its BEXT block, the broadcast-wave keys; both
// groups are carried.
QByteArray iXMLDocument(const QVariantMap &metadata, QSet<QString> *carried);

// --- Builders shared with the in-place header updates ---------------------------------------
// 'smpl' unity note and pitch fraction for a root note and detune (cents, -99 ... 99): a
// negative detune d is the note below with fraction (100 + d)% of 2^32, since every
// reader takes the field as unsigned.
struct SmplPitch {
    uint32_t note;
    uint32_t fraction;
};
SmplPitch smplPitch(int32_t rootNote, int32_t detune);
// 'inst' of the MIDI keys with the given root note, always built.
VLChunk waveInstChunk(const QVariantMap &metadata, int32_t rootNote);
// The marker identifiers of one 'INST' loop; 0 and 0 give the loop play mode 0.
struct LoopMarkerIDs {
    uint16_t begin = 0;
    uint16_t end = 0;
};
// 'INST' of the MIDI keys and the first two loops, with these marker identifiers.
VLChunk aiffInstChunk(const VLLoopList &loops, const QVariantMap &metadata,
                      const std::array<LoopMarkerIDs, 2> &markerIDs);
// One LIST 'INFO' entry: identifier, size, UTF-8 text, NUL and the pad that keeps it even.
void appendInfoEntry(VLChunk &list, uint32_t identifier, const QString &text);
// LIST 'INFO' of the text keys (carried); none when no key is present.
std::optional<VLChunk> infoChunk(const QVariantMap &metadata, QSet<QString> *carried = nullptr);
// An AIFF text chunk ('NAME', 'AUTH', ...): the UTF-8 text and a pad byte when odd.
VLChunk aiffTextChunk(uint32_t type, const QString &text);
// 'COMT' holding one comment; its length field counts bytes (at most 65535).
VLChunk comtChunk(const QString &comment);
// --- NeXT/Sun ----------------------------------------------------------------------------
// The header's encoding number: 1 µ-law, 27 A-law, 6 32-bit float, else by the container
// bytes of linear samples 2 (1 byte), 3 (2), 4 (3), 5 (4): 12-bit samples are encoding 3,
// 20-bit encoding 4. 0 where the header has no number the readers take (64-bit float).
uint32_t auEncoding(uint32_t encoding, uint32_t bytesPerSample, bool isFloat);
constexpr qint64 kAUHeaderSize = 24;
constexpr qint64 kAUDataSizePosition = 8;
// The 24-byte big-endian header.
QByteArray auHeader(uint32_t encodingNumber, uint32_t rate, uint32_t channels, uint32_t dataSize);

// --- CAF ----------------------------------------------------------------------------------
struct CAFFormat {
    double rate = 44100;
    uint32_t channels = 2;        // of this file
    uint32_t depth = 16;
    uint32_t bytesPerSample = 2;
    bool isFloat = false;
    bool littleEndian = false;
};
VLChunk cafDescChunk(const CAFFormat &format);
// 'inst' from the MIDI group (carried); none without MIDI keys.
std::optional<VLChunk> cafInstChunk(const QVariantMap &metadata, QSet<QString> *carried);
// The region flags of a loop type (loop enable 1, forward 2, backward 4): forward 3,
// alternating 7, backward 5; 0 for "no loop".
uint32_t cafLoopFlags(int32_t loopType);
// 'mark', 'regn' (regions, then loops) and 'strg' naming them; string IDs from 1 in the
// order markers, regions, loops; an unnamed label has ID 0. Positions in frames at `rate`,
// fractions kept.
struct CAFLabelChunks {
    std::optional<VLChunk> mark;
    std::optional<VLChunk> regn;
    std::optional<VLChunk> strg;
};
CAFLabelChunks cafLabelChunks(const VLMarkerList &markers, const VLRegionList &regions, const VLLoopList &loops,
                              double rate);
// 'info' of the keys under their CAF names: texts, numbers in decimal and dates in ISO 8601;
// keys of other values (lists, dictionaries, data, Booleans) go to *leftOut. None without
// an entry.
std::optional<VLChunk> cafInfoChunk(const QVariantMap &metadata, QStringList *leftOut = nullptr);
// The analysis record as a 'uuid' chunk under the analysis identifier.
VLChunk cafAnalysisChunk(QByteArray record);

// --- Sound Designer ------------------------------------------------------------------------
constexpr qint64 kSFILHeaderSize = 1336;
constexpr qint64 kSFILDataSizePosition = 184;
// The Sound Designer I header: ten marker records, two loops as byte positions, rate,
// sample period and depth; data size 0 until the samples are in.
QByteArray sfilHeader(const VLMarkerList &markers, const VLLoopList &loops, uint32_t rate, uint32_t depth,
                      uint32_t bytesPerSample);
// Sound Designer II resources (format 'SDII', big-endian): a titled 'STR ' of the format
// ("sample-size", "sample-rate", "channels"), and the label tables 'sdML', 'ddRL' (stamped
// with `now`) and 'sdLL' (loops other than "no loop"), ID 1000, none when empty.
VLChunk sdiiFormatResource(int16_t resourceID, const QString &title, const QString &text);
std::optional<VLChunk> sdMLChunk(const VLMarkerList &markers, uint32_t rate);
std::optional<VLChunk> ddRLChunk(const VLRegionList &regions, uint32_t rate, const QDateTime &now);
std::optional<VLChunk> sdLLChunk(const VLLoopList &loops, uint32_t rate);

} // namespace VLHeaderChunks
