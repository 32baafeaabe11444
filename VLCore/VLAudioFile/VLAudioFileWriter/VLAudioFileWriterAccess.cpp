// VLAudioFileWriter: setters with their container rules, accessors, metadata groups.
#include "VLAudioFileWriter.h"

#include "VLApplicationLog.h"
#include "VLAudioFile.h"
#include "VLChannelsList.h"
#include "VLHeaderChunks.h"
#include "VLMetadataKeys.h"
#include "VLMusicalMetadata.h"

#include <QFileInfo>

namespace {

const QString kDomain = QStringLiteral("Writing");

bool isREXCode(uint32_t format)
{
    return format == VLAudioFile::kFormatREX1 || format == VLAudioFile::kFormatREX2 ||
           format == VLAudioFile::kFormatReCycle;
}

} // namespace

void VLAudioFileWriter::setFormat(uint32_t format)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("setFormat"));
    m_encoding = VLFourCC("lpcm");
    m_byteOrder = VLChunk::BigEndian;
    m_isInterleaved = true;
    m_format = isREXCode(format) ? VLAudioFile::kFormatAppleLoops : format;
    m_isFloatingPoint = m_isFloatingPoint && m_depth == 32 &&
                        (m_format == VLAudioFile::kFormatAIFF || m_format == VLAudioFile::kFormatWAVE);
    switch (m_format) {
    case kFormatRaw:
    case VLAudioFile::kFormatTidewell:
        m_depth = 32;
        m_isInterleaved = false;
        m_isFloatingPoint = true;
        break;
    case VLAudioFile::kFormatWAVE:
    case VLAudioFile::kFormatACID:
        m_byteOrder = VLChunk::LittleEndian;
        break;
    case kFormatSplitSDII:
        m_isInterleaved = false;
        break;
    case VLAudioFile::kFormatAU:
        m_encoding = VLFourCC("ulaw");
        break;
    default:
        break;
    }
}

void VLAudioFileWriter::setContainerKeepingSampleFormat(uint32_t format)
{
    m_format = isREXCode(format) ? VLAudioFile::kFormatAppleLoops : format;
    if (isWAVEFormat())
        m_byteOrder = VLChunk::LittleEndian;
    else if (!(m_depth == 16 && m_byteOrder == VLChunk::LittleEndian))
        m_byteOrder = VLChunk::BigEndian;
}

void VLAudioFileWriter::setDepth(int32_t depth)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("setDepth"));
    m_depth = (m_format == kFormatRaw || m_format == VLAudioFile::kFormatTidewell) ? 32 : depth;
    if (m_depth != 32)
        m_isFloatingPoint = false;
    if (m_format == VLAudioFile::kFormatAIFF && m_depth != 16)
        m_byteOrder = VLChunk::BigEndian;
}

void VLAudioFileWriter::setIsFloatingPoint(bool isFloat)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("setIsFloatingPoint"));
    m_isFloatingPoint = m_depth >= 32 && isFloat;
}

void VLAudioFileWriter::setInterleaved(bool interleaved)
{
    m_isInterleaved = (m_format == kFormatRaw || m_format == VLAudioFile::kFormatTidewell) ? false : interleaved;
}

void VLAudioFileWriter::setWriteAnalysis(bool value)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("setWriteAnalysis"));
    m_writeAnalysis = value;
}

void VLAudioFileWriter::setWriteUnusedChunks(bool value)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("setWriteUnusedChunks"));
    m_writeUnusedChunks = value;
}

void VLAudioFileWriter::setTempDirectory(const QString &directory)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("setTempDirectory"));
    m_tempDirectory = directory;
}

std::optional<QString> VLAudioFileWriter::formatExtension() const
{
    switch (m_format) {
    case VLAudioFile::kFormatAIFF:
    case VLAudioFile::kFormatAppleLoops: return QStringLiteral("aif");
    case VLAudioFile::kFormatWAVE:
    case VLAudioFile::kFormatACID: return QStringLiteral("wav");
    case VLAudioFile::kFormatSDII:
    case kFormatSplitSDII: return QStringLiteral("sd2");
    case VLAudioFile::kFormatSFIL: return QStringLiteral("sd");
    case VLAudioFile::kFormatAU: return QStringLiteral("au");
    case VLAudioFile::kFormatCAF: return QStringLiteral("caf");
    default: return std::nullopt;
    }
}

QString VLAudioFileWriter::filePath() const
{
    if (m_files.empty())
        return {};
    // A Tidewell document is its folder.
    if (isTidewell())
        return QFileInfo(m_files.front()->path()).absolutePath();
    return m_files.front()->path();
}

QStringList VLAudioFileWriter::filePaths() const
{
    QStringList paths;
    for (const auto &f : m_files)
        paths.append(f->path());
    return paths;
}

uint64_t VLAudioFileWriter::frames() const
{
    return m_channels < 1 ? 0 : m_samplesWritten / uint64_t(m_channels);
}

double VLAudioFileWriter::length() const
{
    return m_rate < 1 ? 0.0 : double(frames()) / double(m_rate);
}

std::set<uint32_t> VLAudioFileWriter::channelSet() const
{
    std::set<uint32_t> set;
    for (int32_t c = 0; c < m_channels; ++c)
        set.insert(uint32_t(c));
    return set;
}

qint64 VLAudioFileWriter::positionOfAudioDataForChannel(uint32_t channel) const
{
    const size_t index = m_isInterleaved ? 0 : channel;
    return index < m_files.size() ? m_files[index]->audioDataPosition() : 0;
}

uint32_t VLAudioFileWriter::bytesPerSample() const
{
    if (m_encoding == VLFourCC("ulaw") || m_encoding == VLFourCC("alaw"))
        return 1;
    return m_depth > 0 ? uint32_t(m_depth + 7) / 8 : 0;
}

uint64_t VLAudioFileWriter::dataBytesPerFile() const
{
    const uint64_t samples = m_isInterleaved ? m_samplesWritten : frames();
    return samples * bytesPerSample();
}

void VLAudioFileWriter::setLabelListsFromAudioFile(const VLAudioFile &file)
{
    if (file.markerList())
        m_markerList->setState(file.markerList()->state());
    if (file.sliceList())
        m_sliceList->setState(file.sliceList()->state());
    if (file.regionList())
        m_regionList->setState(file.regionList()->state());
    if (file.loopList())
        m_loopList->setState(file.loopList()->state());
}

void VLAudioFileWriter::addMetadata(const QVariantMap &metadata, bool overwrite)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("addMetadata:overwrite"));
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
        if (overwrite || !m_metadata.contains(it.key()))
            m_metadata.insert(it.key(), it.value());
}

void VLAudioFileWriter::addMetadataObject(const QVariant &object, const QString &key)
{
    m_metadata.insert(key, object);
}

bool VLAudioFileWriter::hasMIDIMetadata() const
{
    return VLHeaderChunks::hasAnyKey(m_metadata, VLMetadataKeys::midiKeys());
}

void VLAudioFileWriter::removeMIDIMetadata()
{
    VLHeaderChunks::removeKeys(&m_metadata, VLMetadataKeys::midiKeys());
}

void VLAudioFileWriter::removeMusicalMetadata()
{
    VLHeaderChunks::removeKeys(&m_metadata, VLMetadataKeys::musicalKeys());
}

bool VLAudioFileWriter::hasAppleLoopMetadata() const
{
    return VLHeaderChunks::hasAnyKey(m_metadata, VLMetadataKeys::appleLoopKeys());
}

void VLAudioFileWriter::removeAppleLoopMetadata()
{
    VLHeaderChunks::removeKeys(&m_metadata, VLMetadataKeys::appleLoopKeys());
}

bool VLAudioFileWriter::hasBroadcastWaveMetadata() const
{
    return VLHeaderChunks::hasAnyKey(m_metadata, VLMetadataKeys::broadcastWaveKeys());
}

void VLAudioFileWriter::removeBroadcastWaveMetadata()
{
    VLHeaderChunks::removeKeys(&m_metadata, VLMetadataKeys::broadcastWaveKeys());
}

bool VLAudioFileWriter::hasIXMLMetadata() const
{
    return VLHeaderChunks::hasIXMLMetadata(m_metadata);
}

void VLAudioFileWriter::removeIXMLMetadata()
{
    VLHeaderChunks::removeKeys(&m_metadata, VLMetadataKeys::iXMLKeys());
    removeBroadcastWaveMetadata();
}

int32_t VLAudioFileWriter::baseNote() const { return VLMusicalMetadata::baseNote(m_metadata); }
int32_t VLAudioFileWriter::detune() const { return VLMusicalMetadata::detune(m_metadata); }
int32_t VLAudioFileWriter::gain() const { return VLMusicalMetadata::gain(m_metadata); }
int32_t VLAudioFileWriter::lowNote() const { return VLMusicalMetadata::lowNote(m_metadata); }
int32_t VLAudioFileWriter::highNote() const { return VLMusicalMetadata::highNote(m_metadata); }
int32_t VLAudioFileWriter::lowVelocity() const { return VLMusicalMetadata::lowVelocity(m_metadata); }
int32_t VLAudioFileWriter::highVelocity() const { return VLMusicalMetadata::highVelocity(m_metadata); }
float VLAudioFileWriter::tempo() const { return VLMusicalMetadata::tempo(m_metadata); }
int32_t VLAudioFileWriter::meterNumerator() const { return VLMusicalMetadata::meterNumerator(m_metadata); }
int32_t VLAudioFileWriter::meterDenominator() const { return VLMusicalMetadata::meterDenominator(m_metadata); }
int32_t VLAudioFileWriter::eighthBeats() const { return VLMusicalMetadata::eighthBeats(m_metadata); }
int32_t VLAudioFileWriter::key() const { return VLMusicalMetadata::key(m_metadata); }
int32_t VLAudioFileWriter::scaleType() const { return VLMusicalMetadata::scaleType(m_metadata); }
int32_t VLAudioFileWriter::playbackType() const { return VLMusicalMetadata::playbackType(m_metadata); }

QVariantMap VLAudioFileWriter::analysisForChannels(const std::set<uint32_t> &channels) const
{
    if (!m_channelsList)
        return {};
    std::set<uint32_t> inRange;
    for (uint32_t c : channels)
        if (c < uint32_t(std::max(m_channels, 0)))
            inRange.insert(c);
    QVariantMap record = VLAnalysisRecord::recordForChannels(*m_channelsList, inRange,
                                                             VLAnalysisRecord::Contents::Measurements);
    record.remove(QStringLiteral("Date"));
    record.remove(QStringLiteral("TablesAreBigEndian"));
    return record;
}
