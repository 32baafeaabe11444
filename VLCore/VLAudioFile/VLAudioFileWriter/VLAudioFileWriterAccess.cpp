// VLAudioFileWriter: setters with their container rules, accessors, metadata groups.
#include "VLAudioFileWriter.h"

#include "VLApplicationLog.h"
#include "VLAudioFile.h"
#include "VLChannelsList.h"
#include "VLContainerTraits.h"
#include "VLHeaderChunks.h"
#include "VLMetadataKeys.h"
#include "VLMusicalMetadata.h"

#include <QFileInfo>

namespace {

// Holds the writer's settings and answers questions about them, the files and the metadata. The
// setters for the sample layout are refused once the writer has left its Configured state, and the
// container's VLContainerTraits row can override what was asked for. Order matters among them:
// setFormat resets the encoding, byte order and interleaving, so finer choices belong after it.
// The metadata methods track which keys each member file already stores in its own chunks, so that
// later members and the archive can leave them out.
const QString kDomain = QStringLiteral("Writing");

} // namespace

// True means the caller must give up, which is why the setters return false on it. The setter's
// name is used for the log alone.
bool VLAudioFileWriter::refuseWhileWriting(const char *setter) const
{
    if (m_state == State::Configured)
        return false;
    VL_LOG_WARNING(kDomain, this, QStringLiteral("%1 refused: the writer has begun").arg(QLatin1String(setter)));
    return true;
}

// The byte order depends on the depth, so m_depth must be final before this is called.
// Interleaving can be switched off here but not on, so a caller that wants it sets it first.
void VLAudioFileWriter::applyContainerRules(const VLContainerTraits &row, bool perChannel)
{
    m_byteOrder = row.byteOrderFor(m_byteOrder, m_depth);
    if (row.split == VLContainerTraits::Split::PerChannelOnly || perChannel)
        m_isInterleaved = false;
}

bool VLAudioFileWriter::setFormat(uint32_t format)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("setFormat"));
    if (refuseWhileWriting("setFormat"))
        return false;
    bool perChannel = false;
    // The requested format may stand for a per-channel variant of another one: writtenFormat gives
    // the format to store and reports the split through perChannel. The row is looked up after
    // m_format has changed.
    m_format = VLContainerTraits::writtenFormat(format, &perChannel);
    const VLContainerTraits *row = traits();
    m_encoding = row ? row->encoding : VLFourCC("lpcm");
    m_isInterleaved = true;
    // Float survives a change of format just at 32 bits and where the container keeps it; 64-bit
    // float falls back to integer.
    m_isFloatingPoint = m_isFloatingPoint && m_depth == 32 && row && row->keepsFloatAt32;
    // Has to come before applyContainerRules, which picks the byte order from the depth.
    if (row && row->alwaysFloat32) {
        m_depth = 32;
        m_isFloatingPoint = true;
    }
    m_byteOrder = row ? row->defaultByteOrder() : int32_t(VLChunk::BigEndian);
    if (row)
        applyContainerRules(*row, perChannel);
    return true;
}

// Changes the container but, unlike setFormat, leaves encoding, depth and the float flag alone.
// Byte order and interleaving change just as far as the container's rules demand.
bool VLAudioFileWriter::setContainerKeepingSampleFormat(uint32_t format)
{
    if (refuseWhileWriting("setContainerKeepingSampleFormat"))
        return false;
    bool perChannel = false;
    m_format = VLContainerTraits::writtenFormat(format, &perChannel);
    if (const VLContainerTraits *row = traits())
        applyContainerRules(*row, perChannel);
    return true;
}

// A container that is always 32-bit float ignores the requested depth, and the call still returns
// true.
bool VLAudioFileWriter::setDepth(int32_t depth)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("setDepth"));
    if (refuseWhileWriting("setDepth"))
        return false;
    const VLContainerTraits *row = traits();
    m_depth = row && row->alwaysFloat32 ? 32 : depth;
    // Any depth other than 32 clears the float flag, so 64-bit float takes setDepth(64) first and
    // setIsFloatingPoint(true) after it.
    if (m_depth != 32)
        m_isFloatingPoint = false;
    // The permitted byte order can differ by depth, so it is worked out again.
    if (row)
        m_byteOrder = row->byteOrderFor(m_byteOrder, m_depth);
    return true;
}

// Below 32 bits the flag ends up false although the call returns true; the return value tells
// whether the writer accepted calls, not whether float was granted.
bool VLAudioFileWriter::setIsFloatingPoint(bool isFloat)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("setIsFloatingPoint"));
    if (refuseWhileWriting("setIsFloatingPoint"))
        return false;
    m_isFloatingPoint = m_depth >= 32 && isFloat;
    return true;
}

// A container that must be split per channel stays split, whatever is asked.
bool VLAudioFileWriter::setInterleaved(bool interleaved)
{
    if (refuseWhileWriting("setInterleaved"))
        return false;
    const VLContainerTraits *row = traits();
    m_isInterleaved = interleaved && !(row && row->split == VLContainerTraits::Split::PerChannelOnly);
    return true;
}

// The shared body of the setters that have no container rule. Values are stored as given, without
// a range check; frames() and length() allow for channels or a rate below 1.
template <typename T>
bool VLAudioFileWriter::assignUnlessWriting(const char *setter, T &field, T value)
{
    if (refuseWhileWriting(setter))
        return false;
    field = value;
    return true;
}

bool VLAudioFileWriter::setEncoding(uint32_t encoding)
{
    return assignUnlessWriting("setEncoding", m_encoding, encoding);
}

// Not checked against the container, and a later setFormat or setDepth may replace it.
bool VLAudioFileWriter::setByteOrder(int32_t byteOrder)
{
    return assignUnlessWriting("setByteOrder", m_byteOrder, byteOrder);
}

bool VLAudioFileWriter::setRate(int32_t rate)
{
    return assignUnlessWriting("setRate", m_rate, rate);
}

bool VLAudioFileWriter::setChannels(int32_t channels)
{
    return assignUnlessWriting("setChannels", m_channels, channels);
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

bool VLAudioFileWriter::setTempDirectory(const QString &directory)
{
    VL_LOG_INFO(kDomain, this, QStringLiteral("setTempDirectory"));
    return assignUnlessWriting("setTempDirectory", m_tempDirectory, directory);
}

// Empty both for a format without a traits row and for a row that names no extension.
std::optional<QString> VLAudioFileWriter::formatExtension() const
{
    const VLContainerTraits *row = traits();
    if (!row || !row->extension)
        return std::nullopt;
    return QString::fromLatin1(row->extension);
}

QString VLAudioFileWriter::filePath() const
{
    if (m_files.empty())
        return {};
    // A Tidewell document is its folder.
    if (isTidewell())
        return QFileInfo(m_files.front()->path()).absolutePath();
    // Of several per-channel files the first stands for the set; filePaths() lists them all.
    return m_files.front()->path();
}

QStringList VLAudioFileWriter::filePaths() const
{
    QStringList paths;
    for (const auto &f : m_files)
        paths.append(f->path());
    return paths;
}

// m_samplesWritten counts the samples of all channels together: 6,000 samples in stereo are 3,000
// frames. With no channels set the result is 0 instead of a division by zero.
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

// Interleaved channels share the first file, otherwise the channel number is the file's index. A
// channel without a file gives 0.
qint64 VLAudioFileWriter::positionOfAudioDataForChannel(uint32_t channel) const
{
    const size_t index = m_isInterleaved ? 0 : channel;
    return index < m_files.size() ? m_files[index]->audioDataPosition() : 0;
}

uint32_t VLAudioFileWriter::bytesPerSample() const
{
    if (m_encoding == VLFourCC("ulaw") || m_encoding == VLFourCC("alaw"))
        return 1;
    // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2 and 24 bits give 3.
    return m_depth > 0 ? uint32_t(m_depth + 7) / 8 : 0;
}

// An interleaved file holds every sample, a split one a single channel's share. For 6,000 stereo
// samples of 16 bits that is 12,000 bytes in one file or 6,000 in each of two.
uint64_t VLAudioFileWriter::dataBytesPerFile() const
{
    const uint64_t samples = m_isInterleaved ? m_samplesWritten : frames();
    return samples * bytesPerSample();
}

// A list the audio file lacks leaves the writer's own list as it was, rather than emptying it.
void VLAudioFileWriter::setLabelListsFromAudioFile(const VLAudioFile &file)
{
    if (file.markerList())
        m_markerList->setStateOfList(*file.markerList());
    if (file.sliceList())
        m_sliceList->setStateOfList(*file.sliceList());
    if (file.regionList())
        m_regionList->setStateOfList(*file.regionList());
    if (file.loopList())
        m_loopList->setStateOfList(*file.loopList());
}

// Without overwrite, keys already present keep their value; addMetadataObject replaces them in any
// case.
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

bool VLAudioFileWriter::hasAppleLoopMetadata() const
{
    return VLHeaderChunks::hasAnyKey(m_metadata, VLMetadataKeys::appleLoopKeys());
}

bool VLAudioFileWriter::hasBroadcastWaveMetadata() const
{
    return VLHeaderChunks::hasAnyKey(m_metadata, VLMetadataKeys::broadcastWaveKeys());
}

bool VLAudioFileWriter::hasIXMLMetadata() const
{
    return VLHeaderChunks::hasIXMLMetadata(m_metadata);
}

// Where the container does not have each member carry the metadata, later members leave out what
// the first one stored. This relies on the first member's header being written before theirs:
// until then its key set is empty and nothing is withheld.
QVariantMap VLAudioFileWriter::memberMetadata(size_t member) const
{
    const VLContainerTraits *row = traits();
    if (member == 0 || m_carriedKeys.empty() || !row || row->members == VLContainerTraits::Members::EachCarries)
        return m_metadata;
    return VLHeaderChunks::withoutKeys(m_metadata, m_carriedKeys.front());
}

QSet<QString> VLAudioFileWriter::keysCarriedByMember(size_t member) const
{
    return member < m_carriedKeys.size() ? m_carriedKeys[member] : QSet<QString>();
}

// Adds to the member's set, so several calls accumulate. An index past the end is ignored, which
// covers the "not found" result of memberOf().
void VLAudioFileWriter::noteMemberCarries(size_t member, const QSet<QString> &keys)
{
    if (member < m_carriedKeys.size())
        m_carriedKeys[member] += keys;
}

// What is left for a member after its own chunks. If the metadata holds author and tempo and
// member 0 has stored author, its archive gets tempo alone. It is complete only after
// noteMemberCarries has run for that member.
QVariantMap VLAudioFileWriter::archiveMetadata(size_t member) const
{
    return VLHeaderChunks::withoutKeys(memberMetadata(member), keysCarriedByMember(member));
}

// Compares addresses, not paths. A file that is not among the members gives m_files.size(), an
// index one past the end.
size_t VLAudioFileWriter::memberOf(const VLWritingFile &file) const
{
    for (size_t i = 0; i < m_files.size(); ++i)
        if (m_files[i].get() == &file)
            return i;
    return m_files.size();
}

// These accessors read m_metadata on every call and cache nothing, so a change made through
// addMetadata shows at once.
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
    // Channels the writer does not have are skipped. A negative m_channels is raised to 0 first,
    // since the cast would otherwise turn it into a huge limit that lets everything through.
    for (uint32_t c : channels)
        if (c < uint32_t(std::max(m_channels, 0)))
            inRange.insert(c);
    QVariantMap record = VLAnalysisRecord::recordForChannels(*m_channelsList, inRange,
                                                             VLAnalysisRecord::Contents::Measurements);
    record.remove(QStringLiteral("Date"));
    record.remove(QStringLiteral("TablesAreBigEndian"));
    return record;
}
