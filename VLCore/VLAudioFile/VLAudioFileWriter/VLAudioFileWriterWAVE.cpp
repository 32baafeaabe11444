// VLAudioFileWriter: the RIFF WAVE headers ('WAVE', 'ACID') and their chunk builders.
#include "VLAudioFileWriter.h"

#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLHeaderChunks.h"
#include "VLMetadataKeys.h"
#include "VLMusicalMetadata.h"
#include "VLValue.h"

#include <algorithm>
#include <cmath>

namespace VLHeaderChunks {

namespace {

constexpr uint32_t kWAVE = VLFourCC("WAVE");

// A text field of exactly `size` bytes: UTF-8 cut between characters, zero-filled.
void appendTextField(VLChunk &chunk, const QVariantMap &m, const QString &key, uint32_t size)
{
    // A text that fills the field has no NUL after it; readers go by the fixed width.
    const QByteArray text = utf8Prefix(VLValue::stringForKey(m, key), size);
    chunk.appendData(text);
    chunk.appendPadOfLength(size - text.size());
}

// Text, NUL, and one zero byte more when that length is odd (the pad counts in sizes).
void appendPaddedText(VLChunk &chunk, const QByteArray &text)
{
    // "ab" takes 4 bytes with its NUL and pad, and "abc" takes 4 with the NUL alone, so the result
    // is always even.
    chunk.appendData(text);
    chunk.appendByte(0);
    if ((text.size() + 1) % 2)
        chunk.appendByte(0);
}

// A sub-chunk assembled by hand inside a LIST body.
void appendSubChunk(VLChunk &list, uint32_t type, const VLChunk &body)
{
    // Adds no pad of its own, so the body must have an even length. Both callers keep to that: a
    // label is a 4-byte ID plus padded text, and a region note is 20 bytes.
    list.appendType(type);
    list.appendInt(uint32_t(body.data().size()));
    list.appendData(body.data());
}

int8_t signedByte(int32_t value)
{
    // Clamped before the cast, so 200 becomes 127 and does not wrap to a negative note or level.
    return int8_t(std::clamp(value, -128, 127));
}

} // namespace

VLChunk fmtChunk(const WaveFormat &f)
{
    VLChunk c = chunkOfType(VLFourCC("fmt "), kWAVE);
    uint16_t tag = 1;
    // The encoding is tested before the float flag, so a companded format keeps its own tag
    // whatever the flag says. Tag 1 stands for integer PCM, 3 for float, 6 for A-law and 7 for
    // mu-law.
    if (f.encoding == VLFourCC("ulaw"))
        tag = 7;
    else if (f.encoding == VLFourCC("alaw"))
        tag = 6;
    else if (f.isFloat)
        tag = 3;
    const bool companded = tag == 6 || tag == 7;
    // Computed in 64 bits and clamped to each field below, so an extreme format saturates instead
    // of wrapping. Stereo with 3-byte samples gives 6 bytes a frame, and 288000 bytes a second at
    // 48000.
    const uint64_t blockAlign = uint64_t(f.bytesPerSample) * f.channels;
    c.appendShort(tag);
    c.appendShort(uint16_t(std::min<uint32_t>(f.channels, 0xFFFF)));
    c.appendInt(f.rate);
    c.appendInt(uint32_t(std::min<uint64_t>(blockAlign * f.rate, 0xFFFFFFFFu)));
    c.appendShort(uint16_t(std::min<uint64_t>(blockAlign, 0xFFFF)));
    // Companded samples are 8 bits wide as stored, whatever depth the writer holds.
    c.appendShort(uint16_t(companded ? 8 : f.depth));
    return c;
}

// The fields have fixed places, so each is written even when its key is missing. The texts and the
// time reference take 346 bytes, and the version, UMID and reserved space another 256. Only the
// coding history after those 602 bytes varies in length.
VLChunk bextChunk(const QVariantMap &m)
{
    VLChunk c = chunkOfType(VLFourCC("bext"), kWAVE);
    appendTextField(c, m, QStringLiteral("description"), 256);
    appendTextField(c, m, QStringLiteral("originator"), 32);
    appendTextField(c, m, QStringLiteral("originatorReference"), 32);
    appendTextField(c, m, QStringLiteral("originationDate"), 10);
    appendTextField(c, m, QStringLiteral("originationTime"), 8);
    c.appendLongLong(VLValue::toUInt64(m.value(QStringLiteral("timeReference"))));
    const auto umid = m.constFind(QStringLiteral("smpteUMID"));
    if (umid != m.cend()) {
        // Always 64 bytes: a longer value would shift every field after it.
        QByteArray bytes = VLValue::isString(*umid) ? VLValue::toString(*umid).toLatin1() : VLValue::toData(*umid);
        bytes = bytes.left(64);
        // Version 1 is the first to define the UMID, so it is set only on this branch. 2 + 64 +
        // 190 bytes equal the 256 zeros of the other branch, which leaves the version at 0.
        c.appendShort(1);
        c.appendData(bytes);
        c.appendPadOfLength(64 - bytes.size() + 190);
    } else {
        c.appendPadOfLength(256);
    }
    const auto history = m.constFind(QStringLiteral("codingHistory"));
    if (history != m.cend())
        appendPaddedText(c, VLValue::toString(*history).toUtf8());
    return c;
}

// 0 means no root note is known. A stored base note wins; otherwise the musical key is placed in
// the octave from 60, so key 9 gives 69. Key 0 is a real key and gives 60, while -1 means none.
int32_t waveRootNote(const QVariantMap &m)
{
    const int32_t note = VLMusicalMetadata::baseNote(m);
    if (note != 0)
        return note;
    const int32_t key = VLMusicalMetadata::key(m);
    return key == -1 ? 0 : key + 60;
}

SmplPitch smplPitch(int32_t rootNote, int32_t detune)
{
    // The fraction is unsigned to every reader: a negative detune is the note below with
    // the rest of a semitone above it. 64 bits: 99 << 32 does not fit in 32.
    int64_t note = rootNote;
    // Clamped to less than a semitone, so one step down is always enough and the fraction stays
    // below 1. Note 60 with detune -25 becomes note 59 and 75 hundredths, stored as 3221225472.
    int64_t cents = std::clamp(detune, -99, 99);
    if (cents < 0) {
        note -= 1;
        cents += 100;
    }
    // Clamped after the borrow: note 0 with a negative detune would otherwise be -1 and turn into
    // a huge unsigned value.
    return {uint32_t(std::clamp<int64_t>(note, 0, 127)), uint32_t((uint64_t(cents) << 32) / 100)};
}

// Pitch is stored here only along with a loop: without a valid one there is no chunk. nextID is
// advanced for each loop written, and cueChunks goes on from there, so the IDs do not repeat
// within the file.
std::optional<VLChunk> smplChunk(const VLLoopList &loops, uint32_t rate, int32_t rootNote, int32_t detune,
                                 uint32_t *nextID)
{
    const qsizetype valid = loops.countValid();
    if (valid == 0)
        return std::nullopt;
    const SmplPitch pitch = smplPitch(rootNote, detune);
    VLChunk c = chunkOfType(VLFourCC("smpl"), kWAVE);
    c.appendInt(0);
    c.appendInt(0);
    // The sample period in nanoseconds, rounded down: 44100 gives 22675.
    c.appendInt(rate ? 1000000000u / rate : 0);
    c.appendInt(pitch.note);
    c.appendInt(pitch.fraction);
    c.appendInt(0);
    c.appendInt(0);
    c.appendInt(uint32_t(valid));
    c.appendInt(0);
    for (const auto &label : loops.list()) {
        const auto *loop = static_cast<const VLLoop *>(label.get());
        // Must leave out exactly the loops that countValid leaves out, as the count above is
        // already written.
        if (loop->loopType() == VLLoop::NoLoop)
            continue;
        c.appendInt((*nextID)++);
        c.appendInt(uint32_t(loop->loopType()));
        c.appendInt(frameOfTime(loop->start(), rate));
        c.appendInt(frameOfTime(loop->end(), rate));
        c.appendInt(0);
        c.appendInt(0);
    }
    return c;
}

// Written when there is a MIDI key or a root note, and the root may come from the musical key
// alone. Only the MIDI keys are noted as carried, because the chunk does not hold the musical key
// as such.
std::optional<VLChunk> instChunk(const QVariantMap &m, QSet<QString> *carried)
{
    const int32_t root = waveRootNote(m);
    const bool hasMIDI = hasAnyKey(m, VLMetadataKeys::midiKeys());
    if (!hasMIDI && root == 0)
        return std::nullopt;
    VLChunk c = waveInstChunk(m, root);
    noteCarried(m, VLMetadataKeys::midiKeys(), carried);
    return c;
}

VLChunk waveInstChunk(const QVariantMap &m, int32_t rootNote)
{
    VLChunk c = chunkOfType(VLFourCC("inst"), kWAVE);
    c.appendByte(uint8_t(signedByte(rootNote)));
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::detune(m))));
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::gain(m))));
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::lowNote(m))));
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::highNote(m))));
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::lowVelocity(m))));
    c.appendByte(uint8_t(signedByte(VLMusicalMetadata::highVelocity(m))));
    // Pads the seven values to an even 8 bytes.
    c.appendByte(0);
    return c;
}

CueChunks cueChunks(const VLMarkerList &markers, const VLRegionList &regions, uint32_t rate, uint32_t *nextID)
{
    CueChunks out;
    if (markers.count() == 0 && regions.count() == 0)
        return out;
    VLChunk cue = chunkOfType(VLFourCC("cue "), kWAVE);
    VLChunk adtl = chunkOfType(VLFourCC("LIST"), kWAVE);
    adtl.appendType(VLFourCC("adtl"));
    cue.appendInt(uint32_t(markers.count() + regions.count()));
    // Adds one 24-byte cue point and, in the same step, the list entries that refer to it by ID.
    // The name goes into "labl" and a region's length into "ltxt"; an unnamed marker has a cue
    // point only.
    auto addPoint = [&](const VLLabel &label, bool isRegion) {
        const uint32_t id = (*nextID)++;
        const uint32_t frame = frameOfTime(label.position(), rate);
        cue.appendInt(id);
        cue.appendInt(frame);
        cue.appendType(VLFourCC("data"));
        cue.appendInt(0);
        cue.appendInt(0);
        cue.appendInt(frame);
        if (label.name()) {
            VLChunk labl;
            labl.setFormat(kWAVE);
            labl.appendInt(id);
            appendPaddedText(labl, label.name()->toUtf8());
            appendSubChunk(adtl, VLFourCC("labl"), labl);
        }
        if (isRegion) {
            const auto &region = static_cast<const VLRegion &>(label);
            VLChunk ltxt;
            ltxt.setFormat(kWAVE);
            ltxt.appendInt(id);
            const double end = double(frameOfTime(region.end(), rate));
            // The length is worked out in double so that an end before the start gives 0 and not a
            // huge unsigned number. A region from frame 1000 to 5000 gets 4000.
            ltxt.appendInt(uint32_t(std::max(0.0, end - double(frame))));
            ltxt.appendType(VLFourCC("rgn "));
            for (int i = 0; i < 4; ++i)
                ltxt.appendShort(0);
            appendSubChunk(adtl, VLFourCC("ltxt"), ltxt);
        }
    };
    // Markers come before regions, so after two loops, three markers take IDs 3 to 5 and the first
    // region gets 6.
    for (const auto &label : markers.list())
        addPoint(*label, false);
    for (const auto &label : regions.list())
        addPoint(*label, true);
    out.cue = std::move(cue);
    // Four bytes are just the list type, so a set of unnamed markers without regions gets no list.
    if (adtl.data().size() > 4)
        out.adtl = std::move(adtl);
    return out;
}

void appendInfoEntry(VLChunk &list, uint32_t identifier, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    list.appendType(identifier);
    // The same length appendPaddedText writes, NUL and pad included: 3 bytes of text give 4, and 4
    // bytes give 6.
    list.appendInt(uint32_t((bytes.size() + 2) & ~qsizetype(1)));
    appendPaddedText(list, bytes);
}

// Returns nothing when no text key is present. `carried` may be null, for a caller that only wants
// the chunk.
std::optional<VLChunk> infoChunk(const QVariantMap &m, QSet<QString> *carried)
{
    VLChunk c = chunkOfType(VLFourCC("LIST"), kWAVE);
    c.appendType(VLFourCC("INFO"));
    for (const VLTextMetadataKey &k : VLMetadataKeys::textKeys()) {
        const auto it = m.constFind(k.key);
        if (it == m.cend())
            continue;
        appendInfoEntry(c, k.waveInfoID, VLValue::toString(*it));
        if (carried)
            carried->insert(k.key);
    }
    if (c.data().size() == 4)
        return std::nullopt;
    return c;
}

VLChunk acidChunk(const QVariantMap &m, std::optional<int32_t> rootNote)
{
    const int32_t playback = VLMusicalMetadata::playbackType(m);
    const int32_t eighths = VLMusicalMetadata::eighthBeats(m);
    const int32_t numerator = VLMusicalMetadata::meterNumerator(m);
    const int32_t denominator = VLMusicalMetadata::meterDenominator(m);
    const float tempo = VLMusicalMetadata::tempo(m);
    VLChunk c = chunkOfType(VLFourCC("acid"), kWAVE);
    // Stored one lower than in the metadata, so 1 becomes 0. Unset or negative values also give 0.
    c.appendInt(playback > 0 ? uint32_t(playback - 1) : 0);
    c.appendShort(uint16_t(std::clamp(rootNote.value_or(waveRootNote(m)), 0, 0xFFFF)));
    c.appendShort(0x8000);
    c.appendInt(0);
    // Eighths become whole beats by integer division: 16 gives 8, and 1 gives 0, which falls back
    // to 4 like a missing value.
    c.appendInt(eighths / 2 > 0 ? uint32_t(eighths / 2) : 4);
    c.appendShort(uint16_t(denominator > 0 ? std::min(denominator, 0xFFFF) : 4));
    c.appendShort(uint16_t(numerator > 0 ? std::min(numerator, 0xFFFF) : 4));
    // A zero, negative, infinite or NaN tempo becomes 120, so no unusable number reaches the file.
    c.appendFloat(tempo > 0.0f && std::isfinite(tempo) ? tempo : 120.0f);
    return c;
}

std::optional<VLChunk> strcChunk(VLSliceList &slices, uint32_t rate)
{
    if (slices.count() == 0)
        return std::nullopt;
    // Sorts the caller's list itself, not a copy, which is why it is taken by non-const reference.
    // The first-entry mark below depends on this order.
    slices.sortBy(QStringLiteral("position"));
    VLChunk c = chunkOfType(VLFourCC("strc"), kWAVE);
    for (uint32_t v : {28u, uint32_t(slices.count()), 65u, 5u, 1u, 0u, 0u})
        c.appendInt(v);
    bool first = true;
    for (const auto &slice : slices.list()) {
        const uint32_t frame = frameOfTime(slice->position(), rate);
        for (uint32_t v : {first ? 2u : 0u, 0u, frame, 0u, frame, 0u, 0u, 0u})
            c.appendInt(v);
        first = false;
    }
    return c;
}

} // namespace VLHeaderChunks

// ---------------------------------------------------------------- the writer's WAVE files

using namespace VLHeaderChunks;

// Writes everything up to the first sample. Chunks that carry metadata note their keys in
// `carried`, and those notes are handed on before the iXML chunk and, after the samples, the
// metadata chunk are written. The header of the data chunk comes last because the samples follow
// it directly.
bool VLAudioFileWriter::writeWAVEPreDataHeader(VLWritingFile &file, VLError *error)
{
    VLChunk riff;
    riff.setFormat(kWAVE);
    riff.appendType(VLFourCC("RIFF"));
    // A placeholder at byte 4, right after the "RIFF" type. Its position is recorded below so the
    // size can be filled in once the file is complete.
    riff.appendInt(0);
    riff.appendType(kWAVE);
    if (!riff.appendToFile(file, error))
        return false;
    file.setFileChunkSizePosition(4);

    const size_t member = memberOf(file);
    const QVariantMap metadata = memberMetadata(member);
    QSet<QString> carried;
    auto append = [&](const VLChunk &chunk) { return chunk.appendToFile(file, error); };
    if (hasAnyKey(metadata, VLMetadataKeys::broadcastWaveKeys())) {
        if (!append(bextChunk(metadata)))
            return false;
        // The iXML document repeats these keys in its BEXT block and carries them there.
        if (!VLHeaderChunks::hasIXMLMetadata(metadata))
            noteCarried(metadata, VLMetadataKeys::broadcastWaveKeys(), &carried);
    }
    WaveFormat format;
    // Each member of a split set is a mono file of its own to every other reader.
    format.channels = m_isInterleaved ? uint32_t(m_channels) : 1;
    format.rate = uint32_t(m_rate);
    format.depth = uint32_t(m_depth);
    format.bytesPerSample = bytesPerSample();
    format.isFloat = m_isFloatingPoint;
    format.encoding = m_encoding;
    if (!append(fmtChunk(format)))
        return false;

    // One counter for loops, markers and regions, starting at 1. smplChunk must run before
    // cueChunks to keep this numbering.
    uint32_t nextID = 1;
    if (const auto smpl = smplChunk(*m_loopList, uint32_t(m_rate), waveRootNote(metadata),
                                    VLMusicalMetadata::detune(metadata), &nextID))
        if (!append(*smpl))
            return false;
    if (const auto inst = instChunk(metadata, &carried))
        if (!append(*inst))
            return false;
    const CueChunks cue = cueChunks(*m_markerList, *m_regionList, uint32_t(m_rate), &nextID);
    if (cue.cue && !append(*cue.cue))
        return false;
    if (cue.adtl && !append(*cue.adtl))
        return false;
    if (const auto info = infoChunk(metadata, &carried))
        if (!append(*info))
            return false;
    noteMemberCarries(member, carried);
    if (!appendIXMLChunk(file, kWAVE, error))
        return false;
    if (!appendUnusedChunks(file, kWAVE, error))
        return false;
    // The data size is not known yet; writeWAVEPostDataHeader fills it in at
    // dataChunkSizePosition().
    return appendSampleChunkHeader(file, chunkOfType(VLFourCC("data"), kWAVE), 4, error);
}

bool VLAudioFileWriter::writeWAVEPostDataHeader(VLWritingFile &file, VLError *error)
{
    const uint64_t dataBytes = dataBytesPerFile();
    // A size beyond 32 bits is written as all ones; a plain cast would wrap it to a small number
    // and hide most of the samples from readers.
    if (!file.writeIntValue(VLByteOrder::hostToLittle32(uint32_t(std::min<uint64_t>(dataBytes, 0xFFFFFFFFu))),
                            file.dataChunkSizePosition(), error))
        return false;
    // The tempo and slice chunks follow the samples, so they use the lists and metadata as they
    // stand when writing ends.
    if (m_format == VLAudioFile::kFormatACID) {
        const size_t member = memberOf(file);
        const QVariantMap metadata = memberMetadata(member);
        if (!acidChunk(metadata).appendToFile(file, error))
            return false;
        if (const auto strc = strcChunk(*m_sliceList, uint32_t(m_rate)))
            if (!strc->appendToFile(file, error))
                return false;
        QSet<QString> carried;
        // The acid chunk holds the musical keys, so they are noted before appendMetadataChunk runs
        // below.
        noteCarried(metadata, VLMetadataKeys::musicalKeys(), &carried);
        noteMemberCarries(member, carried);
    }
    if (!appendMetadataChunk(file, kWAVE, error))
        return false;
    // Comes last, since every chunk appended above adds to the length of the container.
    return finishContainer(file, kWAVE, kWAVE, error);
}
