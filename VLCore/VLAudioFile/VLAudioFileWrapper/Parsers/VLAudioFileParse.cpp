// VLAudioFile: helpers every container parser shares (channels list, analysis records,
// the older 'anal' chunk, iXML, IFF text chunks).
#include "VLAudioFileInternal.h"

#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLChannelsList.h"
#include "VLChunkList.h"
#include "VLDefaults.h"
#include "VLStrings.h"
#include "VLValue.h"
#include "VLWaveformCache.h"
#include "VLIXMLSettings.h"

#include <QtEndian>

#include <functional>
#include <utility>

namespace {

constexpr uint32_t kVLAnType = VLFourCC("VLAn");
constexpr uint32_t kAnalType = VLFourCC("anal");
// Maximum, difference and clipped count stand before the table.
constexpr uint32_t kAnalHeaderSize = 12;

// The record reader's view of the model: file i's record comes from a function.
class RecordSource : public VLAnalysisRecordSource {
public:
    RecordSource(uint32_t files, std::function<QByteArray(uint32_t)> record)
        : m_files(files), m_record(std::move(record))
    {
    }
    uint32_t numberOfAnalysisFiles() const override { return m_files; }
    QByteArray analysisRecordForFile(uint32_t file) const override { return m_record(file); }

private:
    uint32_t m_files;
    // The functions passed in capture locals and parameters by reference, so a source must not
    // outlive the call that creates it.
    std::function<QByteArray(uint32_t)> m_record;
};

// The cached record of a path when the cache is enabled; empty otherwise.
QByteArray cachedRecord(const QString &path)
{
    if (path.isEmpty() || !VLAudioFile::Internal::waveformCacheEnabled())
        return {};
    return VLWaveformCache::entryForPath(path);
}

// The big-endian 32-bit value i of an 'anal' table, in host order.
uint32_t analValue(const QByteArray &body, uint64_t index)
{
    // The 64-bit index keeps the multiplication from wrapping. Value 3 stands at byte 12 + 3 * 4 =
    // 24; a value that would run past the end of the body reads as 0.
    const uint64_t offset = kAnalHeaderSize + index * 4;
    if (offset + 4 > uint64_t(body.size()))
        return 0;
    return qFromBigEndian<uint32_t>(body.constData() + offset);
}

// One channel's values from an 'anal' chunk: every `stride`-th table value from `first`.
void applyAnalChunk(VLChannel &channel, const VLChunk &chunk, uint32_t first, uint32_t stride,
                    uint32_t clippedDivisor)
{
    const QByteArray &body = chunk.data();
    channel.setMax(chunk.floatValueAtByte(0));
    // The stored count covers all channels of the file, so it is shared out evenly with the
    // remainder dropped: 5 clipped samples over 2 channels give 2 each.
    channel.setClipped(int32_t(chunk.intValueAtByte(8)) / int32_t(clippedDivisor));
    const uint64_t tableBytes = uint64_t(body.size()) - kAnalHeaderSize;
    // Whole entries per channel. With 40 table bytes and a stride of 2 this gives 40 / 2 / 4 = 5,
    // and channel 1 then takes values 1, 3, 5, 7 and 9. Trailing values that do not fill a round
    // of all channels are dropped. The stride must not be 0.
    const uint64_t entries = tableBytes / stride / 4;
    QByteArray table;
    table.resize(qsizetype(entries * 4));
    auto *out = reinterpret_cast<uint32_t *>(table.data());
    for (uint64_t k = 0; k < entries; ++k)
        out[k] = analValue(body, first + k * stride);
    channel.addWaveform(VLMaxWaveform::waveformWithTable(table));
}

// Chunks must pass this size test, or the equal one in parseAnalChunk, before applyAnalChunk: with
// fewer than 12 bytes its unsigned table size would wrap to a huge number.
bool isUsableAnal(const std::shared_ptr<VLChunk> &chunk)
{
    return chunk && chunk->data().size() >= qsizetype(kAnalHeaderSize);
}

} // namespace

// ------------------------------------------------------------------------ shared steps

bool VLAudioFile::Internal::setFrameCount(VLAudioFile &model, uint64_t frames,
                                          const QString &action, VLError *error)
{
    // The model counts frames in 32 bits, so 4294967296 would be stored as 0. On failure the model
    // keeps its earlier count.
    if (frames > 0xFFFFFFFFull)
        return VLSetError(error, unsupportedError(action, QStringLiteral("More than 4294967295 frames are not supported.")));
    model.m_frames = uint32_t(frames);
    return true;
}

QString VLAudioFile::Internal::codeText(uint32_t code)
{
    // One byte outside printable ASCII turns the whole code into hex, so 1 becomes "0x00000001"
    // while 'COMM' stays text. The shift must be signed: the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t c = (code >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E)
            return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
    }
    return stringWithFourCC(code);
}

VLError VLAudioFile::Internal::unsupportedError(const QString &action, const QString &what)
{
    // Two layers with the same code: the inner error carries the specific reason, and the outer
    // one, in the audio-file domain, takes it as its detail.
    const VLError detail = VLError::errorWithReason(VLAudioFileError::UnsupportedFormat, action, what);
    return VLError(VLAudioFileError::instance(), VLAudioFileError::UnsupportedFormat, action, &detail);
}

bool VLAudioFile::Internal::waveformCacheEnabled()
{
    return VLDefaults::standardUserDefaults().boolForKey(
        QLatin1String(VLWaveformCache::kEnabledKey));
}

// ------------------------------------------------------------------------ channels list

void VLAudioFile::Internal::buildChannelsList(VLAudioFile &model)
{
    // Count and flag go in by pointer because a split set replaces them in the model. The filename
    // and format must be set before this call, as must the channel count of a file that is not
    // split.
    model.setChannelsList(channelsListForFilename(
        model.filename(), model.m_format, &model.m_numberOfChannels, &model.m_isInterleaved));
}

std::shared_ptr<VLChannelsList>
VLAudioFile::Internal::channelsListForFilename(const VLAudioFilename *name, uint32_t format,
                                               uint32_t *channels, bool *interleaved)
{
    if (name && name->isSplitFileFormat()) {
        *channels = name->numberOfFiles();
        if (*channels > 1) {
            *interleaved = false;
            auto list = VLChannelsList::createWithSplitFileExtensions(
                name->splitFileChannelFormat().value_or(QString()));
            // A layout that does not name every member would leave channels without an entry.
            if (list && list->count() == *channels)
                return list;
        }
    }
    auto list = VLChannelsList::createWithChannelCount(*channels);
    list->loadDefaultNamesForFormat(format);
    return list;
}

// ------------------------------------------------------------------------ analysis records

void VLAudioFile::Internal::parseAnalysis(VLAudioFile &model, VLChunkList &chunkList,
                                          bool interleaved)
{
    // The first source found wins: a 'VLAn' chunk, then an 'anal' chunk, then the waveform cache.
    // The null chunk list of the last case sends _parseVLAn straight to the cached records. With
    // no source at all the channels list is left as it is.
    if (chunkList.chunkOfType(kVLAnType))
        _parseVLAn(model, &chunkList, interleaved);
    else if (chunkList.chunkOfType(kAnalType))
        _parseAnal(model, chunkList, interleaved);
    else if (waveformCacheEnabled())
        _parseVLAn(model, nullptr, interleaved);
}

void VLAudioFile::Internal::_parseVLAn(VLAudioFile &model, VLChunkList *chunkList, bool interleaved)
{
    if (!model.m_channelsList)
        return;
    // Marked before the records are read, so usedChunkOfType must leave the chunk findable for the
    // lookups below; _parseAnal relies on the same.
    if (chunkList)
        chunkList->usedChunkOfType(kVLAnType);
    // An interleaved file has one record for all its channels, otherwise there is one per channel
    // file. The cache fills gaps file by file: if files 0 and 2 of four have the chunk, only 1 and
    // 3 are looked up in the cache.
    const uint32_t files = interleaved ? 1 : model.m_numberOfChannels;
    const RecordSource source(files, [&model, chunkList](uint32_t i) -> QByteArray {
        if (chunkList)
            if (const auto chunk = chunkList->chunkOfTypeInFileIndex(kVLAnType, i))
                return chunk->data();
        return cachedRecord(model.pathForChannel(i));
    });
    VLAnalysisRecord::readRecords(*model.m_channelsList, source);
}

// Goes by the model's own interleaved flag, where _parseVLAn takes the caller's. For a split set
// the given chunk serves only as a null test, since file 0's record is looked up by path like the
// others.
void VLAudioFile::Internal::parseVLAnChunk(VLAudioFile &model, const VLChunk *chunk)
{
    const std::shared_ptr<VLChannelsList> &channelsList = model.m_channelsList;
    if (!chunk || !channelsList)
        return;
    if (model.m_isInterleaved || model.m_numberOfChannels <= 1) {
        const QByteArray data = chunk->data();
        const RecordSource source(1, [&data](uint32_t) { return data; });
        VLAnalysisRecord::readRecords(*channelsList, source);
        return;
    }
    // Each member of a split set keeps its own record; the given chunk is file 0's.
    bool bigEndian = true;
    for (uint32_t i = 0; i < model.m_numberOfChannels; ++i) {
        const QString path = model.pathForChannel(i);
        QByteArray data;
        if (const auto own = VLAudioFileChunks::chunkOfTypeAtPath(model, kVLAnType, path))
            data = own->data();
        // A chunk that is present but has no bytes also falls back to the cache here; _parseVLAn
        // takes such a chunk as it is.
        if (data.isEmpty())
            data = cachedRecord(path);
        // Its tables are views into `data`, which the channels keep until they copy them in.
        std::optional<QVariantMap> record =
            VLAnalysisRecord::recordFromData(data, VLAnalysisRecord::RecordTables::ReferenceData);
        const QVariantList states =
            record ? VLValue::listForKey(*record, QStringLiteral("Channels")) : QVariantList();
        // All or nothing: if file 2 of four has no usable record, the analysis already applied for
        // files 0 and 1 is removed too, so the list never ends up with some channels analysed and
        // others not.
        if (!record || record->isEmpty() || states.isEmpty()) {
            channelsList->removeAnalysis();
            return;
        }
        // The first file settles the difference for the whole set and the byte order used for the
        // tables of all later files, so bigEndian must live outside the loop.
        if (i == 0) {
            bigEndian = VLAnalysisRecord::tablesAreBigEndian(*record);
            channelsList->setDifference(
                VLValue::floatForKey(*record, QStringLiteral("Difference")));
        }
        (*record)[QStringLiteral("Channels")] = QVariantList{states.first()};
        // The record has been cut down to its first channel state, because a member file holds one
        // channel; that state goes to channel i of the list.
        VLAnalysisRecord::applyRecord(*channelsList, *record, i, bigEndian, data);
    }
}

// ------------------------------------------------------------------------ 'anal' chunks

void VLAudioFile::Internal::_parseAnal(VLAudioFile &model, VLChunkList &chunkList, bool interleaved)
{
    const std::shared_ptr<VLChannelsList> &channelsList = model.m_channelsList;
    if (!channelsList)
        return;
    chunkList.usedChunkOfType(kAnalType);
    if (interleaved || model.m_numberOfChannels <= 1) {
        const auto chunk = chunkList.chunkOfType(kAnalType);
        // An unusable chunk in a single file leaves the channels list untouched, whereas one bad
        // member of a split set, below, removes the analysis of all channels.
        if (isUsableAnal(chunk))
            parseAnalChunk(model, chunk.get(), interleaved);
        return;
    }
    std::shared_ptr<VLChunk> last;
    for (uint32_t i = 0; i < model.m_numberOfChannels; ++i) {
        const auto chunk = chunkList.chunkOfTypeInFileIndex(kAnalType, i);
        const auto channel = channelsList->channel(i);
        if (!isUsableAnal(chunk) || !channel) {
            channelsList->removeAnalysis();
            return;
        }
        // A member file's table belongs to one channel, so it is read from value 0 in steps of 1
        // and its clipped count is not divided.
        applyAnalChunk(*channel, *chunk, 0, 1, 1);
        last = chunk;
    }
    // The difference describes the set and not one channel, so it is set once after the loop, from
    // the last file's chunk.
    if (last)
        channelsList->setDifference(last->floatValueAtByte(4));
}

void VLAudioFile::Internal::parseAnalChunk(VLAudioFile &model, const VLChunk *chunk,
                                           bool interleaved)
{
    const std::shared_ptr<VLChannelsList> &channelsList = model.m_channelsList;
    if (!chunk || !channelsList || chunk->data().size() < qsizetype(kAnalHeaderSize))
        return;
    if (interleaved || model.m_numberOfChannels <= 1) {
        // At least 1, because n is both the stride and the divisor of the clipped count, and a
        // model with 0 channels would divide by zero.
        const uint32_t n = std::max<uint32_t>(1, model.m_numberOfChannels);
        for (uint32_t c = 0; c < n; ++c)
            if (const auto channel = channelsList->channel(c))
                applyAnalChunk(*channel, *chunk, c, n, n);
    } else {
        // In a split set each channel is filled from the chunk found at its own path; the chunk
        // passed in supplies only the difference at the end.
        for (uint32_t i = 0; i < model.m_numberOfChannels; ++i) {
            const auto own =
                VLAudioFileChunks::chunkOfTypeAtPath(model, kAnalType, model.pathForChannel(i));
            const auto channel = channelsList->channel(i);
            if (!isUsableAnal(own) || !channel) {
                channelsList->removeAnalysis();
                return;
            }
            applyAnalChunk(*channel, *own, 0, 1, 1);
        }
    }
    channelsList->setDifference(chunk->floatValueAtByte(4));
}

// ------------------------------------------------------------------------ iXML

VLXMLParser VLIXMLSettings::parser(bool ignoreVendorContainers)
{
    VLXMLParser parser;
    parser.setArrayElements({QStringLiteral("SYNC_POINT_LIST")});
    parser.setDictionaryElements({QStringLiteral("SPEED"), QStringLiteral("TRACK_LIST"),
                                  QStringLiteral("TRACK"), QStringLiteral("HISTORY"),
                                  QStringLiteral("FILE_SET"), QStringLiteral("SYNC_POINT"),
                                  QStringLiteral("BEXT")});
    // With the root element left out its children become top-level keys, which is where
    // parseIXMLChunk looks for "bext" and "ixml_version".
    parser.setIgnoredElements({QStringLiteral("BWFXML")});
    if (ignoreVendorContainers)
        parser.setIgnoredContainers({QStringLiteral("STEINBERG")});
    // The lookups in parseIXMLChunk are spelled in lower case ("bwf_description") and would find
    // nothing without this.
    parser.setLowercaseKeys(true);
    return parser;
}

void VLAudioFile::Internal::parseIXMLChunk(VLAudioFile &model, const VLChunk &chunk,
                                           bool ignoreVendorContainers)
{
    const VLXMLParser parser = VLIXMLSettings::parser(ignoreVendorContainers);
    // Writers often pad the text with NULs up to a fixed size.
    QByteArray text = chunk.data();
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    QVariantMap values;
    // Text that cannot be parsed leaves the metadata unchanged.
    if (!parser.parse(text, &values))
        return;
    values.remove(QStringLiteral("ixml_version"));

    const auto bextIt = values.constFind(QStringLiteral("bext"));
    if (bextIt != values.constEnd()) {
        const QVariantMap bext = VLValue::toMap(*bextIt);
        static const std::pair<const char *, const char *> kTextKeys[] = {
            {"bwf_description", "description"},
            {"bwf_originator", "originator"},
            {"bwf_originator_reference", "originatorReference"},
            {"bwf_origination_date", "originationDate"},
            {"bwf_origination_time", "originationTime"},
            {"bwf_umid", "smpteUMID"},
            {"bwf_coding_history", "codingHistory"},
        };
        // Values move from their iXML names to the model's metadata keys, replacing what is
        // already there. Entries of this map that are neither listed above nor part of the time
        // reference are dropped when "bext" is removed.
        for (const auto &[from, to] : kTextKeys) {
            const auto it = bext.constFind(QLatin1String(from));
            if (it != bext.constEnd())
                model.m_metadata.insert(QLatin1String(to), *it);
        }
        // Each half must be a whole unsigned 32-bit number: a half read as a leading
        // number or a wrapped sign would give a wrong time.
        const auto uint32Of = [&bext](const char *key) -> uint64_t {
            bool ok = false;
            const uint32_t value =
                VLValue::stringForKey(bext, QLatin1String(key)).trimmed().toUInt(&ok);
            return ok ? value : 0;
        };
        // The halves form one 64-bit number: high 1 and low 5 give 4294967296 + 5 = 4294967301.
        const uint64_t timeReference =
            (uint64_t(uint32Of("bwf_time_reference_high")) << 32) |
            uint32Of("bwf_time_reference_low");
        // Zero is not stored, since it also results from missing or unreadable halves; a time
        // reference already in the metadata then stays.
        if (timeReference != 0)
            model.m_metadata.insert(QStringLiteral("timeReference"),
                                    QVariant::fromValue<qulonglong>(timeReference));
        // Its values have been copied out one by one; left in, the nested map would be inserted
        // whole by the loop below.
        values.remove(QStringLiteral("bext"));
    }
    // Runs after the "bext" values, so a top-level element with the same key, such as
    // "description", replaces the one from there.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        model.m_metadata.insert(it.key(), it.value());
}

// ------------------------------------------------------------------------ IFF text chunks

void VLAudioFile::Internal::parseAIFFMetadataChunk(VLAudioFile &model, uint32_t type,
                                                   const QString &key, VLChunkList &chunkList)
{
    const auto chunk = chunkList.chunkOfType(type);
    // An empty chunk adds no key, but one made up only of NULs does, with the decoding of an empty
    // text as its value.
    if (chunk && !chunk->data().isEmpty()) {
        // Some writers end the text with NULs; they are no part of it.
        QByteArray text = chunk->data();
        while (text.endsWith('\0'))
            text.chop(1);
        model.m_metadata.insert(key, chunk->decodeText(text));
    }
    // Done even when the chunk was empty or absent, so the mark does not depend on whether any
    // text was found.
    chunkList.usedChunkOfType(type);
}
