// The Tidewell document reader: a folder with a property list (the .info) and raw parts of
// big-endian 32-bit floats, one channel each. Also the stub of the maker's second type.
#include "VLAudioFile.h"
#include "VLAudioFileInternal.h"

#include "VLAudioFileError.h"
#include "VLAudioStreamDescription.h"
#include "VLChannelsList.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLLabelList.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "VLWaveform.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace {

const QString kOpeningAction = QStringLiteral("Opening the audio file");
const QString kLinksAction = QStringLiteral("Finding the links in a Tidewell file");
const QString kWritingAction = QStringLiteral("Writing the Tidewell file");

constexpr uint32_t kPartBytesPerSample = 4;

// "/a/b/doc.info" -> "/a/b/doc.<ext>".
QString withExtension(const QString &path, const QString &extension)
{
    const QFileInfo info(path);
    const QString stem = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    return info.path() + QLatin1Char('/') + stem + QLatin1Char('.') + extension;
}

QString channelExtension(uint32_t channel)
{
    return QStringLiteral("%1").arg(channel, 2, 10, QLatin1Char('0'));
}

// One block per channel, each reading its whole part "<doc>.NN".
std::shared_ptr<VLEditList> editListForParts(const QString &infoPath, uint32_t channels, uint32_t frames)
{
    auto list = VLEditList::createWithChannelCount(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        auto block = VLEditBlock::editBlock();
        block->setSourceType(VLEditBlock::SourceOwn);
        block->setSourcePath(withExtension(infoPath, channelExtension(c)));
        block->setSourceChannel(0);
        block->setSourceTotalChannels(1);
        block->setSourceEnd(frames);
        block->setEndSample(frames);
        block->setOriginalRange(block->sampleRange());
        list->addBlock(block, c);
    }
    return list;
}

// Parts hold bare big-endian 32-bit floats, one channel each.
void takeTidewellSampleFormat(VLAudioFile &file)
{
    file.setFormat(VLAudioFile::kFormatTidewell);
    file.setEncoding(VLAudioFormatLinearPCM);
    file.setBlockSizeByteOrder(VLChunk::BigEndian);
    file.setAudioDataByteOrder(VLChunk::BigEndian);
    file.setIsInterleaved(false);
    file.setIsFloatingPoint(true);
    file.setDepth(32);
    file.setBytesPerSample(kPartBytesPerSample);
}

// The .info's keys of the four label lists.
std::array<std::pair<QString, VLLabelList *>, 4> labelListsByKey(const VLAudioFile &file)
{
    return {{{QStringLiteral("Markers"), file.markerList().get()},
             {QStringLiteral("Slices"), file.sliceList().get()},
             {QStringLiteral("Regions"), file.regionList().get()},
             {QStringLiteral("Loops"), file.loopList().get()}}};
}

// Every source path of the list, links included, each once.
QStringList sourcePathsOf(const VLEditList &list)
{
    QStringList paths;
    for (const auto &block : list.blocks())
        if (!block->sourcePath().isEmpty())
            paths.append(block->sourcePath());
    paths.removeDuplicates();
    return paths;
}

// The parts the document's .info reads, resolved as its reader resolves them; none when
// there is no readable .info.
QStringList partsOfDocument(const QString &infoPath)
{
    const QVariant root = VLPropertyList::fromFile(infoPath);
    if (!VLValue::isDictionary(root))
        return {};
    const QVariantMap info = VLValue::toMap(root);
    const QVariant editState = info.value(QStringLiteral("Edit List"));
    std::shared_ptr<VLEditList> list;
    if (editState.isValid()) {
        list = VLEditList::editList();
        list->setState(editState);
        for (const auto &block : list->blocks())
            if (block->sourceType() == VLEditBlock::SourceLink)
                block->setSourcePath(QString());
    } else {
        const auto channels = VLValue::listForKey(info, QStringLiteral("Channels")).size();
        list = editListForParts(infoPath, uint32_t(std::min<qsizetype>(channels, VLAudioFile::Internal::kMaxParsedChannels)), 0);
    }
    for (const auto &block : list->blocks())
        block->setSourceType(VLEditBlock::SourceOwn);
    list->setLocalSourcePath(QFileInfo(infoPath).path());
    return sourcePathsOf(*list);
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The folder itself, or its nearest ancestor that exists.
QString nearestExistingFolder(const QString &folder)
{
    QString f = folder;
    while (!QFileInfo::exists(f) && QFileInfo(f).path() != f)
        f = QFileInfo(f).path();
    return f;
}

// Removes the folders a failed write made, from `folder` up to `existing`, while they
// are empty.
void removeFoldersMadeBelow(const QString &folder, const QString &existing)
{
    for (QString f = folder; f.size() > existing.size() && f.startsWith(existing); f = QFileInfo(f).path())
        if (!QDir().rmdir(f))
            return;
}

} // namespace

bool VLAudioFile::parseTidewellHeader(VLError *error)
{
    takeTidewellSampleFormat(*this);

    const QString infoPath = filename() ? filename()->path() : QString();
    const QVariant root = VLPropertyList::fromFile(infoPath);
    const QVariantMap info = VLValue::toMap(root);
    const QString kChannels = QStringLiteral("Channels");
    if (!VLValue::isDictionary(root) || !VLValue::isArray(info.value(kChannels)))
        return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::MissingRequiredData,
                                                                 kOpeningAction));

    setRate(VLValue::uintForKey(info, QStringLiteral("Rate")));
    channelsList()->setState(VLValue::listForKey(info, kChannels));
    if (!channelsList()->hasNames())
        channelsList()->loadDefaultNamesForFormat(kFormatTidewell);
    if (VLValue::boolForKey(info, QStringLiteral("TablesAreBigEndian")))
        for (const auto &waveform : channelsList()->waveforms())
            if (waveform)
                waveform->swap();
    const uint32_t channels = channelsList()->count();
    if (channels > Internal::kMaxParsedChannels)
        return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::UnsupportedFormat,
                                                                 kOpeningAction));
    setNumberOfChannels(channels);

    const QString folder = QFileInfo(infoPath).path();
    const QVariant editState = info.value(QStringLiteral("Edit List"));
    if (editState.isValid()) {
        auto list = VLEditList::editList();
        list->setState(editState);
        // A document holds its own parts and links to other documents, never temporary
        // files: whatever is not a link is a part of this folder.
        for (const auto &block : list->blocks())
            if (block->sourceType() != VLEditBlock::SourceLink)
                block->setSourceType(VLEditBlock::SourceOwn);
        list->setLocalSourcePath(folder);
        if (!list->confirmLinkedPathsForFile(QFileInfo(folder).path()))
            return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::UserCancelled,
                                                                     kLinksAction));
        const VLSampleRange range = list->range();
        if (!Internal::setFrameCount(*this, uint64_t(range.location) + range.length, kOpeningAction,
                                     error))
            return false;
        setEditList(list);
    } else {
        const qint64 bytes = QFileInfo(withExtension(infoPath, channelExtension(0))).size();
        setFrames(uint32_t(uint64_t(std::max<qint64>(bytes, 0)) / kPartBytesPerSample));
        setEditList(editListForParts(infoPath, channels, frames()));
    }

    setFileSize(VLFile::sizeOfDirectoryAtPath(folder));
    for (const auto &[key, list] : labelListsByKey(*this))
        if (list)
            list->setState(VLValue::listForKey(info, key));
    const float fallback = channels > 1 ? -1.0f : -2.0f;
    channelsList()->setDifference(VLValue::floatForKey(info, QStringLiteral("Difference"), fallback));
    return true;
}

bool VLAudioFile::writeToTidewellFile(const QString &path, const QVariantMap &operation, VLError *error)
{
    if (!m_editList)
        return true;
    const bool contiguous = VLValue::boolForKey(operation, QStringLiteral("contiguous"), true);
    const bool mergeRemote = VLValue::boolForKey(operation, QStringLiteral("mergeRemote"));
    // Seconds to frames, truncated; a negative amount keeps no extra frames.
    const double extraFrames = std::max(0.0, VLValue::doubleForKey(operation, QStringLiteral("extra"))) * m_rate;
    const int32_t extra = int32_t(std::min(extraFrames, double(std::numeric_limits<int32_t>::max())));
    if (!m_channelsList || m_channelsList->analysisState() != 1)
        analyzeRange(VLRange::rangeWithAllTime(m_rate), channelSet());

    const QString infoPath = QDir::cleanPath(QFileInfo(path + QStringLiteral(".info")).absoluteFilePath());
    const QString folder = QFileInfo(infoPath).path();
    // Read before anything is written: the document may be the one this file plays.
    const QStringList oldParts = partsOfDocument(infoPath);
    const QString existing = nearestExistingFolder(folder);
    if (!QDir().mkpath(folder))
        return VLSetError(error, VLError::posixError(errno, kWritingAction, folder));
    const QStringList namesBefore = filesIn(folder);
    // The new parts take names that no file holds, so the old document stays whole until
    // the new .info replaces the old one in a single rename.
    std::shared_ptr<VLEditList> written;
    if (contiguous) {
        written = m_editList->contiguousEditsWritableEditListForPath(path, mergeRemote, *this, error);
    } else {
        written = m_editList->separateEditsWritableEditListForPath(path, extra, fileConverter(), error);
    }
    if (!written) {
        removeFoldersMadeBelow(folder, existing);
        return false;
    }

    QVariantMap info;
    info.insert(QStringLiteral("Channels"), m_channelsList ? m_channelsList->state() : QVariantList());
    info.insert(QStringLiteral("Difference"), double(m_channelsList ? m_channelsList->difference() : -2.0f));
    info.insert(QStringLiteral("Date"), QDateTime::currentDateTimeUtc());
    info.insert(QStringLiteral("TablesAreBigEndian"), false);
    info.insert(QStringLiteral("Rate"), double(m_rate));
    info.insert(QStringLiteral("Edit List"), written->state());
    for (const auto &[key, list] : labelListsByKey(*this))
        if (list && list->count() > 0)
            info.insert(key, list->state());
    written->setLocalSourcePath(folder);
    const QStringList newSources = sourcePathsOf(*written);
    if (!VLPropertyList::writeToFile(info, infoPath, error)) {
        for (const QString &source : newSources)
            if (QFileInfo(source).path() == folder && !namesBefore.contains(QFileInfo(source).fileName()))
                VLFile::deleteFileAtPath(source);
        removeFoldersMadeBelow(folder, existing);
        return false;
    }
    // Only now may the old parts go; one the new list still reads stays, and so does
    // anything that is not recognisably a part of this document.
    for (const QString &part : oldParts)
        if (!newSources.contains(part) && part != infoPath && QFileInfo(part).isFile() &&
            VLEditList::tidewellHeaderPathFromAudioPath(part) == infoPath)
            VLFile::deleteFileAtPath(part);

    setEditList(written);
    takeTidewellSampleFormat(*this);
    setUpAudioConverter();
    resetBuffers();
    return true;
}

bool VLAudioFile::parseOstrelHeader(VLError *)
{
    return true;
}
