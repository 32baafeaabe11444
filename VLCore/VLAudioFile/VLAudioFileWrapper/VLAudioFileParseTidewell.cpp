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

#include <QFileInfo>

namespace {

const QString kOpeningAction = QStringLiteral("Opening the audio file");
const QString kLinksAction = QStringLiteral("Finding the links in a Tidewell file");

// Turns a part's byte size into frames: one big-endian float is one frame of one channel, so a
// part of 4000 bytes holds 1000 frames.
constexpr uint32_t kPartBytesPerSample = 4;

// "/a/b/doc.info" -> "/a/b/doc.<ext>".
QString withExtension(const QString &path, const QString &extension)
{
    // completeBaseName() cuts at the last dot, so "a.b.info" becomes "a.b.00". A name such as
    // ".info" has an empty base name; the whole file name is then the stem, giving ".info.00"
    // instead of a bare ".00".
    const QFileInfo info(path);
    const QString stem = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    return info.path() + QLatin1Char('/') + stem + QLatin1Char('.') + extension;
}

QString channelExtension(uint32_t channel)
{
    // Two is a minimum width: channel 3 gives "03" and channel 100 gives "100". The numbering
    // starts at 0, matching the loop in editListForParts.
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
        // A part holds a single channel, so the source is channel 0 of 1 whatever c is; c picks
        // the file and the list's channel.
        block->setSourceChannel(0);
        block->setSourceTotalChannels(1);
        block->setSourceEnd(frames);
        block->setEndSample(frames);
        // Copied after setEndSample, so that the original range already has the final length.
        block->setOriginalRange(block->sampleRange());
        list->addBlock(block, c);
    }
    return list;
}

} // namespace

bool VLAudioFile::parseTidewellHeader(VLError *error)
{
    // These properties follow from the document type and are set before the .info is read, so they
    // stay set even when parsing fails below.
    setFormat(kFormatTidewell);
    setEncoding(VLAudioFormatLinearPCM);
    setBlockSizeByteOrder(VLChunk::BigEndian);
    setAudioDataByteOrder(VLChunk::BigEndian);
    setIsInterleaved(false);
    setIsFloatingPoint(true);
    setDepth(32);

    const QString infoPath = filename() ? filename()->path() : QString();
    const QVariant root = VLPropertyList::fromFile(infoPath);
    const QVariantMap info = VLValue::toMap(root);
    const QString kChannels = QStringLiteral("Channels");
    // A property list whose root is no dictionary, or whose "Channels" is no array, ends the parse
    // here, before any list is filled.
    if (!VLValue::isDictionary(root) || !VLValue::isArray(info.value(kChannels)))
        return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::MissingRequiredData,
                                                                 kOpeningAction));

    setRate(VLValue::uintForKey(info, QStringLiteral("Rate")));
    channelsList()->setState(VLValue::listForKey(info, kChannels));
    if (!channelsList()->hasNames())
        channelsList()->loadDefaultNamesForFormat(kFormatTidewell);
    // Must follow setState, since it swaps the waveforms that call loaded. Entries can be null,
    // hence the test.
    if (VLValue::boolForKey(info, QStringLiteral("TablesAreBigEndian")))
        for (const auto &waveform : channelsList()->waveforms())
            if (waveform)
                waveform->swap();
    // The count is checked before it is stored and before editListForParts makes one block per
    // channel, so a damaged list cannot ask for a huge number of blocks.
    const uint32_t channels = channelsList()->count();
    if (channels > Internal::kMaxParsedChannels)
        return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::UnsupportedFormat,
                                                                 kOpeningAction));
    setNumberOfChannels(channels);

    const QString folder = QFileInfo(infoPath).path();
    // A stored edit list decides the length and the blocks; without one, both are derived from the
    // parts.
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
        // The parent of the document's folder is passed: for "/a/doc/doc.info" that is "/a". A
        // false result is reported as a cancel by the user, under the links action.
        if (!list->confirmLinkedPathsForFile(QFileInfo(folder).path()))
            return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::UserCancelled,
                                                                     kLinksAction));
        // The frame count is the end of the range, not its length: {100, 900} gives 1000. Widening
        // to 64 bits before the addition keeps the sum from wrapping.
        const VLSampleRange range = list->range();
        if (!Internal::setFrameCount(*this, uint64_t(range.location) + range.length, kOpeningAction,
                                     error))
            return false;
        setEditList(list);
    } else {
        // Part 00 alone sets the length for all channels. A missing part has size 0 and gives 0
        // frames, and bytes left over after the last whole float are dropped by the division: 4003
        // bytes give 1000 frames.
        const qint64 bytes = QFileInfo(withExtension(infoPath, channelExtension(0))).size();
        setFrames(uint32_t(uint64_t(std::max<qint64>(bytes, 0)) / kPartBytesPerSample));
        setEditList(editListForParts(infoPath, channels, frames()));
    }

    // Measured over the folder, since the audio lies in the parts beside the .info.
    setFileSize(VLFile::sizeOfDirectoryAtPath(folder));
    markerList()->setState(VLValue::listForKey(info, QStringLiteral("Markers")));
    sliceList()->setState(VLValue::listForKey(info, QStringLiteral("Slices")));
    regionList()->setState(VLValue::listForKey(info, QStringLiteral("Regions")));
    loopList()->setState(VLValue::listForKey(info, QStringLiteral("Loops")));
    // Applies when the .info has no "Difference": -1 for several channels, -2 for one or none.
    const float fallback = channels > 1 ? -1.0f : -2.0f;
    channelsList()->setDifference(VLValue::floatForKey(info, QStringLiteral("Difference"), fallback));
    return true;
}

bool VLAudioFile::parseOstrelHeader(VLError *)
{
    return true;
}
