// In-place updates of the files' headers: the changed chunks go into the existing files
// beside their untouched samples (VLHeaderUpdate stages the writes).
#include "VLAudioFile.h"

#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLAnalysisPlacement.h"
#include "VLChannelsList.h"
#include "VLFile.h"
#include "VLHeaderChunks.h"
#include "VLHeaderUpdate.h"
#include "VLMetadataKeys.h"
#include "VLMusicalMetadata.h"
#include "VLResourceFile.h"
#include "VLValue.h"
#include "VLWaveformCache.h"

#include <algorithm>
#include <functional>

namespace {

constexpr uint32_t kVLmd = VLFourCC("VLmd");
constexpr uint32_t kSTR = VLFourCC("STR ");
constexpr int16_t kMetadataResourceID = 1708;

bool isAIFFFamily(uint32_t format)
{
    return format == VLAudioFile::kFormatAIFF || format == VLAudioFile::kFormatAppleLoops ||
           format == VLAudioFile::kFormatReCycle || format == VLAudioFile::kFormatREX1;
}

bool isWAVEFamily(uint32_t format)
{
    return format == VLAudioFile::kFormatWAVE || format == VLAudioFile::kFormatACID;
}

// The 'VLmd' chunk of the entries no other chunk holds; none when there are none.
std::optional<VLChunk> metadataChunk(QVariantMap rest, uint32_t format, VLError *error, bool *failed)
{
    if (rest.isEmpty())
        return std::nullopt;
    VLChunk c = VLHeaderChunks::chunkOfType(kVLmd, format);
    c.appendData(VLAudioFile::metadataArchive(rest, error));
    if (c.data().isEmpty()) {
        *failed = true;
        return std::nullopt;
    }
    c.appendPadByte();
    return c;
}

// The marker identifiers of 'MARK'.
std::vector<uint16_t> markerIDs(const VLChunk *mark)
{
    std::vector<uint16_t> ids;
    if (!mark)
        return ids;
    const uint32_t size = uint32_t(mark->data().size());
    const uint16_t count = mark->shortValueAtByte(0);
    uint32_t p = 2;
    for (uint16_t i = 0; i < count && p + 7 <= size; ++i) {
        ids.push_back(mark->shortValueAtByte(p));
        // identifier, position, a Pascal name padded to an even length
        const uint32_t nameLength = mark->charValueAtByte(p + 6);
        p += 6 + ((nameLength + 2) & ~1u);
    }
    return ids;
}

// The loops' marker identifiers for a new 'INST': the ones the old 'INST' names, else
// 1-4 where 'MARK' holds them, else none (the loop's play mode is then 0).
std::array<VLHeaderChunks::LoopMarkerIDs, 2> instMarkerIDs(const VLChunk *oldInst, const VLChunk *mark)
{
    std::array<VLHeaderChunks::LoopMarkerIDs, 2> out{};
    const std::vector<uint16_t> marks = markerIDs(mark);
    auto marked = [&](uint16_t id) { return std::find(marks.begin(), marks.end(), id) != marks.end(); };
    for (uint32_t i = 0; i < 2; ++i) {
        if (oldInst && oldInst->data().size() >= 20) {
            const uint16_t begin = oldInst->shortValueAtByte(10 + 6 * i);
            const uint16_t end = oldInst->shortValueAtByte(12 + 6 * i);
            if (begin && end) {
                out[i] = {begin, end};
                continue;
            }
        }
        const auto begin = uint16_t(2 * i + 1);
        const auto end = uint16_t(2 * i + 2);
        if (marked(begin) && marked(end))
            out[i] = {begin, end};
    }
    return out;
}

// The UTF-8 text of a Sound Designer 'STR ' resource: a count byte and at most 255 bytes.
QByteArray pascalString(const QString &text)
{
    const QByteArray bytes = VLHeaderChunks::utf8Prefix(text, 255);
    return char(uint8_t(bytes.size())) + bytes;
}

} // namespace

// --- The set's files --------------------------------------------------------------------

namespace {

// Runs `update` on every file of the set whose container `handles` accepts, keeping the
// first error; a current waveform-cache entry is stored again after its file changed.
bool forEachFile(VLAudioFile &model, const std::function<bool(uint32_t)> &handles,
                 const std::function<bool(const QString &path, VLError *error, bool *wrote)> &update, VLError *error)
{
    if (!handles(model.format()))
        return true;
    bool ok = true;
    const QStringList paths = model.paths();
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString &path = paths[i];
        const QByteArray cached = VLWaveformCache::entryForPath(path);
        VLError e;
        bool wrote = false;
        if (!update(path, &e, &wrote) && ok) {
            ok = false;
            VLSetError(error, e);
        }
        if (wrote && !cached.isNull())
            VLWaveformCache::addEntry(cached, path);
        if (i == 0 && wrote)
            model.setFileSize(uint64_t(std::max<qint64>(0, VLFile::lengthOfFileAtPath(path))));
    }
    return ok;
}

// A flat-file update: open, let `build` stage the chunks, commit.
bool updateFlatFile(const VLAudioFile &model, const QString &path, const std::function<bool(VLHeaderUpdate &, VLError *)> &build,
                    VLError *error, bool *wrote)
{
    VLHeaderUpdate update;
    if (!update.open(path, model.format(), model.blockSizeByteOrder(), error))
        return false;
    if (!build(update, error))
        return false;
    const bool ok = update.commit(error);
    *wrote = update.wroteAnything();
    return ok;
}

} // namespace

bool VLAudioFile::updateIFFSize(VLFile &file, uint64_t end, int32_t byteOrder, VLError *error)
{
    if (end < 8 || end - 8 > UINT32_MAX)
        return VLSetError(error, VLError::posixError(EFBIG, QStringLiteral("Updating the file's headers"), file.path()));
    const auto size = uint32_t(end - 8);
    return file.writeIntValue(byteOrder == 2 ? VLByteOrder::hostToBig32(size) : VLByteOrder::hostToLittle32(size), 4,
                              error);
}

// --- Metadata -----------------------------------------------------------------------------

void VLAudioFile::updateAIFFMetadataBlock(uint32_t type, const QString &key, VLHeaderUpdate &update) const
{
    const auto it = m_metadata.constFind(key);
    if (it == m_metadata.cend())
        update.remove(type);
    else
        update.replace(VLHeaderChunks::aiffTextChunk(type, VLValue::toString(*it)), type);
}

void VLAudioFile::updateAIFFMetadataHeader(VLHeaderUpdate &update) const
{
    const QString comments = QStringLiteral("comments");
    for (const VLTextMetadataKey &k : VLMetadataKeys::textKeys()) {
        if (k.key != comments)
            updateAIFFMetadataBlock(k.aiffChunk, k.key, update);
    }
    const auto comment = m_metadata.constFind(comments);
    if (comment == m_metadata.cend())
        update.remove(VLFourCC("COMT"));
    else
        update.replace(VLHeaderChunks::comtChunk(VLValue::toString(*comment)), VLFourCC("COMT"));
}

void VLAudioFile::appendWAVMetadataType(uint32_t type, const QString &key, VLChunk &chunk) const
{
    const auto it = m_metadata.constFind(key);
    if (it != m_metadata.cend())
        VLHeaderChunks::appendInfoEntry(chunk, type, VLValue::toString(*it));
}

void VLAudioFile::updateWAVEMetadataHeader(VLHeaderUpdate &update) const
{
    const uint32_t kLIST = VLFourCC("LIST");
    const uint32_t kINFO = VLFourCC("INFO");
    if (const auto info = VLHeaderChunks::infoChunk(m_metadata))
        update.replace(*info, kLIST, kINFO);
    else
        update.remove(kLIST, kINFO);
    if (hasBroadcastWaveMetadata())
        update.replace(VLHeaderChunks::bextChunk(m_metadata), VLFourCC("bext"));
    else
        update.remove(VLFourCC("bext"));
}

namespace {

// The dictionary without the keys the container's own chunks hold.
QVariantMap archivedEntries(const QVariantMap &metadata, bool wave)
{
    QVariantMap rest = metadata;
    for (const VLTextMetadataKey &k : VLMetadataKeys::textKeys())
        rest.remove(k.key);
    if (wave)
        VLHeaderChunks::removeKeys(&rest, VLMetadataKeys::broadcastWaveKeys());
    return rest;
}

// The file's resource fork when it can be written; null with the error otherwise.
std::shared_ptr<VLResourceFile> writableFork(const QString &path, VLError *error)
{
    auto fork = VLResourceFile::createWithPath(path, error);
    if (fork && !fork->isWritable()) {
        VLSetError(error, VLError::errorWithReason(-3, QStringLiteral("Updating the file's headers"),
                                                   QStringLiteral("The resource fork cannot be written (%1).").arg(path)));
        return nullptr;
    }
    return fork;
}

// Sound Designer II: the whole dictionary as resource 'VLmd' 1708, and every titled
// 'STR ' the file already has rewritten or, without its key, removed (else the old title
// would come back at the next open). One sidecar write.
bool updateSDIIMetadata(const QVariantMap &metadata, const QString &path, VLError *error, bool *wrote)
{
    auto fork = writableFork(path, error);
    if (!fork)
        return false;
    std::vector<VLResourceFile::ResourceKey> removed;
    std::vector<VLResource> added;
    const VLResource *archive = fork->resourceWithType(kVLmd, kMetadataResourceID);
    if (metadata.isEmpty()) {
        if (archive)
            removed.push_back({kVLmd, kMetadataResourceID});
    } else {
        const QByteArray bytes = VLAudioFile::metadataArchive(metadata, error);
        if (bytes.isEmpty())
            return false;
        if (!archive || archive->data() != bytes)
            added.emplace_back(kVLmd, kMetadataResourceID, bytes, QStringLiteral("Metadata"));
    }
    for (const VLTextMetadataKey &k : VLMetadataKeys::textKeys()) {
        const VLResource *title =
            k.soundDesignerTitle.isEmpty() ? nullptr : fork->resourceWithName(kSTR, k.soundDesignerTitle);
        if (!title)
            continue;
        const auto it = metadata.constFind(k.key);
        if (it == metadata.cend()) {
            removed.push_back({kSTR, title->resourceID()});
            continue;
        }
        const QByteArray text = pascalString(VLValue::toString(*it));
        if (title->data() != text)
            added.emplace_back(kSTR, title->resourceID(), text, title->name(), title->attributes());
    }
    if (removed.empty() && added.empty())
        return true;
    *wrote = true;
    return fork->changeResources(removed, added, error);
}

} // namespace

bool VLAudioFile::updateMetadataHeader(VLError *error)
{
    return forEachFile(
        *this, canUpdateMetadataHeader,
        [&](const QString &path, VLError *e, bool *wrote) {
            if (m_format == kFormatSDII)
                return updateSDIIMetadata(m_metadata, path, e, wrote);
            return updateFlatFile(
                *this, path,
                [&](VLHeaderUpdate &update, VLError *buildError) {
                    const bool wave = isWAVEFamily(m_format);
                    if (wave)
                        updateWAVEMetadataHeader(update);
                    else
                        updateAIFFMetadataHeader(update);
                    bool failed = false;
                    if (const auto vlmd = metadataChunk(archivedEntries(m_metadata, wave), m_format, buildError, &failed))
                        update.replace(*vlmd, kVLmd);
                    else if (!failed)
                        update.remove(kVLmd);
                    return !failed;
                },
                e, wrote);
        },
        error);
}

// --- MIDI and musical properties ------------------------------------------------------------

bool VLAudioFile::canUpdateMetadataHeader(uint32_t format)
{
    return isAIFFFamily(format) || isWAVEFamily(format) || format == kFormatSDII;
}

bool VLAudioFile::canUpdateMIDIHeader(uint32_t format)
{
    return isAIFFFamily(format) || isWAVEFamily(format);
}

bool VLAudioFile::canUpdateBeatsHeader(uint32_t format)
{
    return format == kFormatACID || format == kFormatAppleLoops;
}

bool VLAudioFile::updateMIDIHeader(VLError *error)
{
    return forEachFile(
        *this, canUpdateMIDIHeader,
        [&](const QString &path, VLError *e, bool *wrote) {
            return updateFlatFile(
                *this, path,
                [&](VLHeaderUpdate &update, VLError *) {
                    const int32_t root = VLMusicalMetadata::baseNote(m_metadata);
                    // As the writer does: with no value left (nor, in AIFF, a loop) the
                    // header goes, or other programs would read its zeros as values.
                    const bool hasMIDI = root != 0 || VLHeaderChunks::hasAnyKey(m_metadata, VLMetadataKeys::midiKeys());
                    if (isAIFFFamily(m_format)) {
                        if (!hasMIDI && (!m_loopList || m_loopList->countValid() == 0)) {
                            update.remove(VLFourCC("INST"));
                            return true;
                        }
                        const auto oldInst = update.chunkOfType(VLFourCC("INST"));
                        const auto mark = update.chunkOfType(VLFourCC("MARK"));
                        const VLLoopList none;
                        update.replace(VLHeaderChunks::aiffInstChunk(m_loopList ? *m_loopList : none, m_metadata,
                                                                     instMarkerIDs(oldInst.get(), mark.get())),
                                       VLFourCC("INST"));
                        return true;
                    }
                    if (hasMIDI)
                        update.replace(VLHeaderChunks::waveInstChunk(m_metadata, root), VLFourCC("inst"));
                    else
                        update.remove(VLFourCC("inst"));
                    if (const auto smpl = update.chunkOfType(VLFourCC("smpl")); smpl && smpl->data().size() >= 20) {
                        const VLHeaderChunks::SmplPitch pitch =
                            VLHeaderChunks::smplPitch(root, VLMusicalMetadata::detune(m_metadata));
                        VLChunk fixed = VLHeaderChunks::chunkOfType(VLFourCC("smpl"), m_format);
                        fixed.appendData(smpl->data());
                        fixed.replaceIntAtByte(12, pitch.note);
                        fixed.replaceIntAtByte(16, pitch.fraction);
                        update.replace(fixed, VLFourCC("smpl"));
                    }
                    return true;
                },
                e, wrote);
        },
        error);
}

bool VLAudioFile::updateBeatsHeader(VLError *error)
{
    return forEachFile(
        *this, canUpdateBeatsHeader,
        [&](const QString &path, VLError *e, bool *wrote) {
            return updateFlatFile(
                *this, path,
                [&](VLHeaderUpdate &update, VLError *) {
                    if (m_format == kFormatACID)
                        update.replace(VLHeaderChunks::acidChunk(m_metadata, VLMusicalMetadata::baseNote(m_metadata)),
                                       VLFourCC("acid"));
                    else
                        update.replace(VLHeaderChunks::bascChunk(
                                           m_metadata, uint16_t(VLMusicalMetadata::playbackType(m_metadata))),
                                       VLFourCC("basc"));
                    return true;
                },
                e, wrote);
        },
        error);
}

// --- Analysis -----------------------------------------------------------------------------

QByteArray VLAudioFile::analysisDataForChannels(const VLIndexSet &channels, VLError *error) const
{
    if (!m_channelsList)
        return QByteArray();
    return VLAnalysisRecord::analysisDataForChannels(*m_channelsList, channels,
                                                     VLAnalysisRecord::Contents::FullStates, error);
}

namespace {

// The record into the file where its container keeps one (the writer's placement), an
// older record there given up once the new one is in. False with the error when the file
// cannot take it.
bool storeRecordInFile(const VLAudioFile &model, VLAnalysisPlacement::Place place, const QString &path,
                       const QByteArray &record, VLError *error)
{
    const std::optional<VLChunk> chunk = VLAnalysisPlacement::chunkForRecord(model.format(), record);
    if (!chunk)
        return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::UnsupportedFormat,
                                                                 QStringLiteral("Updating the file's headers")));
    if (place == VLAnalysisPlacement::Place::Resource) {
        // Adding replaces the resource of the same type and ID.
        auto fork = writableFork(path, error);
        return fork && chunk->appendToFile(*fork, error);
    }
    VLHeaderUpdate update;
    if (!update.open(path, model.format(), model.blockSizeByteOrder(), error))
        return false;
    // An older record would be read first, and re-analysed at every open if unusable.
    update.appendReplacing(*chunk, [&](const VLChunk &c) {
        return c.type() == chunk->type() && (c.type() != VLFourCC("uuid") || c.uuid() == chunk->uuid());
    });
    return update.commit(error);
}

} // namespace

bool VLAudioFile::writeAnalysisHeader(VLError *error)
{
    if (!m_channelsList)
        return true;
    using VLAnalysisPlacement::Place;
    const Place place = VLAnalysisPlacement::placeForFormat(m_format, VLAnalysisPlacement::cacheIsExclusive());
    bool ok = true;
    // One record per file: the whole set for an interleaved file, else one per channel.
    const uint32_t files = m_isInterleaved ? 1 : m_numberOfChannels;
    for (uint32_t i = 0; i < files; ++i) {
        const VLIndexSet channels = m_isInterleaved ? channelSet() : VLIndexSet{i};
        const QByteArray record = analysisDataForChannels(channels, error);
        if (record.isEmpty())
            return false;
        const QString path = pathForChannel(i);
        if (path.isEmpty())
            continue;
        // Containers without a place keep it in the cache when the cache is enabled.
        if (place == Place::Cache || place == Place::Nowhere) {
            VLWaveformCache::addEntry(record, path);
            continue;
        }
        const bool cached = !VLWaveformCache::entryForPath(path).isNull();
        VLError e;
        if (!storeRecordInFile(*this, place, path, record, &e)) {
            // The cache keeps what the file could not (when it is enabled).
            VLWaveformCache::addEntry(record, path);
            if (ok) {
                ok = false;
                VLSetError(error, e);
            }
            continue;
        }
        // A cache entry the file's new date would make stale holds the new record.
        if (cached)
            VLWaveformCache::addEntry(record, path);
        if (i == 0)
            m_fileSize = uint64_t(std::max<qint64>(0, VLFile::lengthOfFileAtPath(path)));
    }
    return ok;
}
