// VLAudioFile editing: the edit list's operations on ranges in seconds, with the labels
// kept in step and the file updated after each edit. No source file is ever written.
#include "VLAudioFile.h"

#include "VLApplicationLog.h"
#include "VLAudioFileError.h"
#include "VLAudioFileWriter.h"
#include "VLChannelsList.h"
#include "VLEditBlock.h"
#include "VLEditList.h"

#include <QFile>
#include <QMimeData>

#include <algorithm>
#include <limits>

namespace {

// The range's frames at the file's rate.
VLSampleRange framesAt(const VLRange &range, uint32_t rate)
{
    // Works on a copy because setRate changes the range, while callers go on to use their own
    // range for the labels and the update.
    VLRange r = range;
    r.setRate(rate);
    return r.sampleRange();
}

// From `start` to the end of the file, whatever its length after the edit.
VLRange toEnd(double start, uint32_t rate)
{
    // Callers build this before updateRange has recomputed m_frames, so the end can't be taken
    // from the file yet; an open length avoids relying on the old count.
    return VLRange::rangeWithLocation(start, std::numeric_limits<double>::max(), rate);
}

// The range a list's blocks cover, in seconds.
VLRange rangeOfList(const VLEditList &list, uint32_t rate)
{
    // The list counts in frames and carries no rate here, so the rate passed must be the one its
    // blocks are placed at: 44100 frames from 0 at 44100 Hz become 0 to 1 s.
    const VLSampleRange frames = list.range();
    return VLRange::rangeWithSampleStart(frames.location, frames.length, rate);
}

// The labels after the range move back by its length (the range's own labels are
// removed first, so nothing lands inside it).
VLRange closingShift(const VLRange &range)
{
    // A label shift is passed as a range: its start is the point from which labels move, its
    // length the signed distance. Closing 2 s to 5 s gives (2, -3), so a label at 6 s goes to 3 s.
    return VLRange(range.start(), -range.length());
}

} // namespace

// --- Channels ----------------------------------------------------------------------------

void VLAudioFile::addChannel()
{
    addChannelAtIndex(m_numberOfChannels);
}

// Index may equal the channel count, which appends. The edit list, the channels list and
// m_numberOfChannels have to stay at the same count, so they change together before the buffers
// are reset.
void VLAudioFile::addChannelAtIndex(uint32_t index)
{
    if (index > m_numberOfChannels)
        return;
    // Missing lists are created with the count from before the insertion; the insertions below
    // then bring them to the new count.
    if (!m_editList)
        setEditList(VLEditList::createWithChannelCount(m_numberOfChannels));
    if (!m_channelsList)
        m_channelsList = VLChannelsList::createWithChannelCount(m_numberOfChannels);
    m_editList->addChannelAtIndex(index);
    m_channelsList->addChannelAtIndex(index);
    ++m_numberOfChannels;
    resetBuffers();
}

void VLAudioFile::duplicateChannelAtIndex(uint32_t index)
{
    // Unlike an insertion, the index must name an existing channel, and there must be an edit list
    // to take its material from. The channels list is optional.
    if (index >= m_numberOfChannels || !m_editList)
        return;
    m_editList->duplicateChannelAtIndex(index);
    if (m_channelsList)
        m_channelsList->duplicateChannelAtIndex(index);
    ++m_numberOfChannels;
    resetBuffers();
}

void VLAudioFile::removeChannelAtIndex(uint32_t index)
{
    if (index >= m_numberOfChannels)
        return;
    if (m_editList)
        m_editList->removeChannelAtIndex(index);
    if (m_channelsList)
        m_channelsList->removeChannelAtIndex(index);
    // Without channels there are no frames either. updateRange keeps the same rule from the other
    // side: when the frames reach 0 it drops the channels.
    if (--m_numberOfChannels == 0)
        m_frames = 0;
    resetBuffers();
}

void VLAudioFile::moveChannels(const VLIndexSet &channels, uint32_t index)
{
    // Both lists get the same move, so a channel's blocks and its entry in the channels list stay
    // at the same index. The channel count does not change.
    if (m_editList)
        m_editList->moveChannels(channels, index);
    if (m_channelsList)
        m_channelsList->moveChannels(channels, index);
    resetBuffers();
}

// --- Pasteboard ----------------------------------------------------------------------------

bool VLAudioFile::copyFrom(const VLRange &range, const VLIndexSet &channels, QMimeData *pasteboard)
{
    if (!m_editList)
        return false;
    // The clipped part is a list of its own, made only to be written out; the file's frames,
    // labels and buffers are not touched by a copy.
    const std::shared_ptr<VLEditList> clipped = m_editList->editListFromRange(framesAt(range, m_rate), channels);
    return copyEditList(*clipped, pasteboard);
}

bool VLAudioFile::copyEditList(const VLEditList &list, QMimeData *pasteboard)
{
    // An empty list is refused before the pasteboard is touched, so what it held before stays
    // there.
    if (!pasteboard || list.range().length == 0)
        return false;
    const QByteArray data = list.pasteboardData();
    if (data.isEmpty())
        return false;
    // This is the type listOnPasteboard looks for when pasting or dropping; the two must agree.
    pasteboard->setData(QString::fromLatin1(VLEditList::kPasteboardMimeType), data);
    return true;
}

// --- Cutting and inserting -------------------------------------------------------------------

void VLAudioFile::spliceRange(const VLRange &range, const VLIndexSet &channels, const QString &name)
{
    if (m_editList)
        m_editList->spliceRange(framesAt(range, m_rate), channels, name);
}

// Takes the material out and leaves its place open: the false passed to the list means later
// blocks keep their times. That is why the labels are removed but not shifted, and why updating
// the range itself is enough.
void VLAudioFile::removeRange(const VLRange &range, const VLIndexSet &channels)
{
    if (!m_editList)
        return;
    m_editList->removeRange(framesAt(range, m_rate), channels, false);
    // Labels belong to the whole file, not to a channel, so they follow an edit only when it
    // covers as many channels as the file has. Removing from channel 0 of a stereo file (1 of 2)
    // leaves them alone.
    if (channels.size() == m_numberOfChannels)
        removeLabelsFromRange(range);
    updateRange(range, channels);
}

void VLAudioFile::deleteRange(const VLRange &range, const VLIndexSet &channels)
{
    if (!m_editList)
        return;
    // The true closes the gap: what followed moves back to the range's start. The update below
    // therefore runs from there to the end of the file.
    m_editList->removeRange(framesAt(range, m_rate), channels, true);
    if (channels.size() == m_numberOfChannels) {
        removeLabelsFromRange(range);
        shiftLabels(closingShift(range));
    }
    updateRange(toEnd(range.start(), m_rate), channels);
}

void VLAudioFile::removeEditList(const VLEditList &list)
{
    if (!m_editList)
        return;
    // Range and channels are read before the removal, so the update covers the place where the
    // blocks stood.
    const VLRange range = rangeOfList(list, m_rate);
    const VLIndexSet channels = list.channelSet();
    if (m_editList->removeBlocksInEditList(list, false))
        updateRange(range, channels);
}

void VLAudioFile::deleteEditList(const VLEditList &list)
{
    if (!m_editList)
        return;
    const VLRange range = rangeOfList(list, m_rate);
    const VLIndexSet channels = list.channelSet();
    // When the list removes nothing, neither labels nor frames are updated.
    if (!m_editList->removeBlocksInEditList(list, true))
        return;
    if (list.numberOfChannels() == m_numberOfChannels) {
        removeLabelsFromRange(range);
        shiftLabels(closingShift(range));
    }
    updateRange(toEnd(range.start(), m_rate), channels);
}

// Keeps the range and removes what lies on either side. Cropping a 10 s file to 2 s to 5 s removes
// 5 to 10, then 0 to 2, and the kept part ends at 0 to 3. With inPlace the front is left open
// instead, and the kept part stays at 2 to 5.
void VLAudioFile::cropRange(const VLRange &range, const VLIndexSet &channels, bool inPlace)
{
    if (!m_editList)
        return;
    const VLRange before(0.0, range.start(), m_rate);
    const VLRange after = VLRange::rangeWithStart(range.end(), length(), m_rate);
    // After first: cutting before, closed up, would move it.
    if (!after.isEmpty())
        m_editList->removeRange(framesAt(after, m_rate), channels, true);
    if (!before.isEmpty())
        m_editList->removeRange(framesAt(before, m_rate), channels, !inPlace);
    if (channels.size() == m_numberOfChannels && !inPlace) {
        // An empty side is not removed: its one point is an edge of the kept material.
        if (!after.isEmpty())
            removeLabelsFromRange(after);
        if (!before.isEmpty()) {
            removeLabelsFromRange(before);
            // The labels of the front part are already gone, so none of those moved back can end
            // up before 0.
            shiftLabels(VLRange(0.0, -before.length()));
        }
    }
    // With nothing cut in front the kept material has not moved, and the update can begin where it
    // ends.
    updateRange(toEnd(before.isEmpty() ? after.start() : 0.0, m_rate), channels);
}

bool VLAudioFile::insertSilence(const VLRange &range, const VLIndexSet &channels)
{
    return insertSilence(range, channels, false);
}

bool VLAudioFile::insertSilence(const VLRange &range, const VLIndexSet &channels, bool asEditBlock)
{
    if (!m_editList)
        return false;
    const VLSampleRange frames = framesAt(range, m_rate);
    // Either way of inserting may be refused by the list, and then the return comes before labels
    // and frames are updated.
    if (asEditBlock) {
        if (!m_editList->insertSilence(frames, channels))
            return false;
    } else {
        if (!m_editList->insertRange(frames, channels))
            return false;
        m_editList->sort();
    }
    // The inserted range serves directly as the shift: 2 s of silence at 3 s moves a label from 4
    // s to 6 s.
    if (channels.size() == m_numberOfChannels)
        shiftLabels(range);
    updateRange(toEnd(range.start(), m_rate), channels);
    return true;
}

void VLAudioFile::collapseRange(const VLRange &, const VLIndexSet &)
{
    VL_LOG_INFO(QStringLiteral("Editing"), this, QStringLiteral("collapseRange"));
}

// --- Writer output ---------------------------------------------------------------------------

namespace {

bool hasFinishedCleanly(const VLAudioFileWriter &writer)
{
    return writer.hasEnded() && !writer.hasFailed();
}

} // namespace

// Tells whether the file can read the writer's samples as they lie. conformSourcesToAudioFile asks
// it to decide whether a copied part needs converting, and again to check the converted result.
// Byte order is compared only above one byte per sample, as a single byte has none.
bool VLAudioFile::readsSampleFormatOfWriter(const VLAudioFileWriter &writer) const
{
    const uint32_t bytes = writer.bytesPerSample();
    return uint32_t(writer.rate()) == m_rate && writer.encoding() == m_encoding &&
           writer.isFloatingPoint() == m_isFloatingPoint && bytes == bytesPerSample() &&
           (bytes == 1 || writer.byteOrder() == m_audioDataByteOrder);
}

// Puts a writer's output into the range. The writer must already match the file's rate and sample
// format, since nothing is converted here.
bool VLAudioFile::writerFile(const VLAudioFileWriter &writer, const VLRange &range, const VLIndexSet &channels,
                             bool useWriterSize)
{
    if (!m_editList || !readsSampleFormatOfWriter(writer))
        return false;
    if (!m_editList->insertWriterFile(writer, framesAt(range, m_rate), channels, useWriterSize))
        return false;
    // The files are listed only once the edit list has accepted them. From then on
    // conformSourcesToAudioFile counts them among the file's own and makes no copy when such a
    // block is pasted.
    for (const QString &p : writer.filePaths())
        addTempFile(p);
    // With useWriterSize the output may be longer or shorter than the range, so later audio can
    // move and the update has to reach the end.
    updateRange(useWriterSize ? toEnd(range.start(), m_rate) : range, channels);
    return true;
}

// Turns this object into a file that plays the writer's output, replacing its edit list and taking
// over the writer's format. An unfinished or failed writer, or one without channels or rate, is
// refused before anything changes. Conforming uses this to read a raw copied window as a file
// before converting it.
bool VLAudioFile::writerFileAsTempFile(const VLAudioFileWriter &writer)
{
    if (!hasFinishedCleanly(writer) || writer.channels() <= 0 || writer.rate() <= 0)
        return false;
    setEditList(VLEditList::createWithWriter(writer));
    for (const QString &p : writer.filePaths())
        addTempFile(p);
    // The converter must read the writer's files as they are: the byte order, the
    // sample width and (8-bit RIFF samples are unsigned) the container come along.
    if (writer.format() != VLAudioFileWriter::kFormatRaw)
        m_format = writer.format();
    m_rate = uint32_t(writer.rate());
    m_depth = uint32_t(writer.depth());
    m_bytesPerSample = writer.bytesPerSample();
    m_isFloatingPoint = writer.isFloatingPoint();
    m_isInterleaved = writer.isInterleaved();
    m_encoding = writer.encoding();
    m_audioDataByteOrder = writer.byteOrder();
    const uint32_t channels = uint32_t(writer.channels());
    // A channels list of the right size is kept with its entries; otherwise a new one replaces it.
    if (!m_channelsList || m_channelsList->count() != channels)
        m_channelsList = VLChannelsList::createWithChannelCount(channels);
    // The count must be set before updateRange, which drops channel indexes at or above it.
    m_numberOfChannels = channels;
    setUpAudioConverter();
    updateRange(VLRange::rangeWithAllTime(m_rate), channelSet());
    return true;
}

bool VLAudioFile::mergeEditList(const VLEditList &list, VLError *error)
{
    if (!m_editList)
        return false;
    // Taken before the merge, so the update covers the span the blocks had when the call came in.
    const VLRange range = rangeOfList(list, m_rate);
    const VLIndexSet channels = list.channelSet();
    if (!m_editList->mergeBlocksInEditList(list, *this, error))
        return false;
    updateRange(range, channels);
    return true;
}

bool VLAudioFile::localizeEditList(VLEditList &list, VLError *error)
{
    // The list shares its blocks with this file's list: re-pointing them changes this file.
    if (!m_editList)
        return false;
    const VLRange range = rangeOfList(list, m_rate);
    const VLIndexSet channels = list.channelSet();
    if (!list.localizeLinkedBlocksForAudioFile(*this, error))
        return false;
    updateRange(range, channels);
    return true;
}

// --- Pasting, dropping, a new file from a list --------------------------------------------------

namespace {

VLError pasteError(int code, const QString &action, const QString &reason)
{
    return VLError::errorWithReason(code, action, reason);
}

// The pasteboard's list; null when there is none (*present false) or, with the error,
// when it cannot be read.
std::shared_ptr<VLEditList> listOnPasteboard(const QMimeData *pasteboard, bool *present, VLError *error)
{
    // When the type is missing the result is null and the error is left as it was; the caller
    // decides whether that is a failure. Pasting makes it one, dropping does not.
    const QString type = QString::fromLatin1(VLEditList::kPasteboardMimeType);
    *present = pasteboard && pasteboard->hasFormat(type);
    return *present ? VLEditList::createWithPasteboardData(pasteboard->data(type), error) : nullptr;
}

// The list's channels that hold blocks pair with the set, which names channels the file
// (and its edit list) has.
bool pairsWithChannels(const VLEditList *fileList, const VLEditList &list, const VLIndexSet &channels,
                       uint32_t fileChannels, const QString &action, VLError *error)
{
    // The set is ordered, so its last element is the highest channel, and checking that one checks
    // them all; the test for an empty set must come first. In a file of two channels {0, 1} passes
    // for a list with two channels in use, while {1, 2} fails.
    if (fileList && !channels.empty() && list.channelSet().size() == channels.size() &&
        *channels.rbegin() < std::min(fileChannels, fileList->numberOfChannels()))
        return true;
    return VLSetError(error, pasteError(VLAudioFileError::MissingRequiredData, action,
                                        QStringLiteral("The audio's channels do not match the channels chosen.")));
}

// Whether `length` more frames at `at` keep every block of `list` on the timeline.
bool fitsInsertion(const VLEditList &list, uint64_t at, uint64_t length, const QString &action, VLError *error)
{
    // An insertion beyond the end also counts the empty stretch before it. With the list ending at
    // 1000, 200 frames at 300 need 1200, but at 5000 they need 5200. The sum is made in 64 bits so
    // that it cannot wrap before the comparison.
    if (std::max<uint64_t>(list.range().end(), at) + length <= VLEditList::kLastFrame)
        return true;
    return VLSetError(error, pasteError(VLAudioFileError::FileSizeIncorrect, action,
                                        QStringLiteral("The file would grow past the longest a file can be.")));
}

// The source file a block's path stands for: a Tidewell document's header for its parts.
QString sourceFileOfPath(const QString &path)
{
    // Paths that belong to the same document lead to its one header, which is what can be opened
    // as a file; other paths come back unchanged.
    return VLEditList::isTidewellAudioPath(path) ? VLEditList::tidewellHeaderPathFromAudioPath(path) : path;
}

} // namespace

// Undoes the additions made since the caller noted the list's size: the newest entries are taken
// off and their files deleted until `first` remain. Entries below that are kept, because existing
// blocks may read them.
void VLAudioFile::removeTempFilesFrom(qsizetype first)
{
    while (m_tempFileList.size() > first)
        QFile::remove(m_tempFileList.takeLast());
}

// Replaces the range with the pasteboard's audio and returns where it landed. Steps that can fail
// (reading, pairing channels, conforming, checking the length) come before the first change to the
// edit list, so a refused paste leaves the audio as it was.
std::optional<VLRange> VLAudioFile::pasteFromPasteboard(const QMimeData *pasteboard, const VLRange &range,
                                                        const VLIndexSet &channels, bool link, VLError *error)
{
    const QString action = QStringLiteral("Pasting");
    bool present = false;
    const std::shared_ptr<VLEditList> pasted = listOnPasteboard(pasteboard, &present, error);
    if (!present)
        VLSetError(error, pasteError(VLAudioFileError::NoData, action, QStringLiteral("The pasteboard holds no audio.")));
    if (!pasted)
        return std::nullopt;
    if (link) {
        // This looks at the first block only; conforming then decides block by block. Even with
        // `link`, a document at another rate than this file's is copied and converted, not linked.
        const auto first = pasted->firstBlock();
        if (!first || !VLEditList::isTidewellAudioPath(first->sourcePath())) {
            VLSetError(error, pasteError(VLAudioFileError::MissingRequiredData, action,
                                         QStringLiteral("Only audio of a Tidewell document can be linked.")));
            return std::nullopt;
        }
    }
    // A file without channels has nowhere to paste into, so the range and channels given are
    // ignored and the list becomes the file's content from 0.
    if (m_numberOfChannels == 0)
        return newFileFromEditList(*pasted, link, error);
    if (!pairsWithChannels(m_editList.get(), *pasted, channels, m_numberOfChannels, action, error))
        return std::nullopt;
    const qsizetype tempFiles = m_tempFileList.size();
    // On failure conforming deletes its own copies and has not yet added any to the file, so there
    // is nothing to clean up here. Once it has succeeded, later failures must call
    // removeTempFilesFrom.
    if (!pasted->conformSourcesToAudioFile(*this, link, error))
        return std::nullopt;
    const VLSampleRange given = framesAt(range, m_rate);
    // Read after conforming, which rescales the blocks: one second copied at 48000 Hz is 48000
    // frames before and 44100 after in a file at 44100 Hz.
    const uint32_t length = pasted->range().length;
    if (!fitsInsertion(*m_editList, given.location, length, action, error)) {
        removeTempFilesFrom(tempFiles);
        return std::nullopt;
    }
    // The old material goes first, closed up, so the pasted list can then open its own room at the
    // same frame. For a plain insertion the range is empty.
    m_editList->removeRange(given, channels, true);
    m_editList->insertEditList(*pasted, given.location, channels);

    const VLRange result = VLRange::rangeWithSampleStart(given.location, length, m_rate);
    if (channels.size() == m_numberOfChannels) {
        // A bare insertion point is not passed on, so a label standing exactly there is kept.
        if (given.length > 0)
            removeLabelsFromRange(range);
        // The later audio moved by the pasted bodies (fades overlap their neighbours):
        // its labels move with it.
        uint32_t bodies = 0;
        for (uint32_t c : pasted->channelSet())
            bodies = std::max(bodies, pasted->rangeOfChannel(c, false).length);
        // Moves by the difference between what came in and what went out, either way. At 44100 Hz,
        // 44100 pasted frames over a selection of 22050 move the labels after it 0.5 s later; over
        // a selection of 88200 they move 1 s back.
        shiftLabels(VLRange(range.end(), (double(bodies) - double(given.length)) / m_rate));
    }
    updateRange(length == given.length ? range : toEnd(range.start(), m_rate), channels);
    return result;
}

std::optional<VLRange> VLAudioFile::dropFromPasteboard(const QMimeData *pasteboard, double time,
                                                       const VLIndexSet &channels, uint32_t operation, VLError *error)
{
    const QString action = QStringLiteral("Dragging");
    bool present = false;
    const std::shared_ptr<VLEditList> dropped = listOnPasteboard(pasteboard, &present, error);
    // No audio on the pasteboard is no error here: the answer is an empty range at the drop time,
    // distinct from the nullopt of a failed drop.
    if (!present)
        return VLRange(time, 0.0, m_rate);
    if (!dropped)
        return std::nullopt;
    // The operation is a set of flags: link, move and gap are tested separately and can be
    // combined.
    const bool link = operation & kDropLink;
    if (m_numberOfChannels == 0)
        return newFileFromEditList(*dropped, link, error);
    if (!pairsWithChannels(m_editList.get(), *dropped, channels, m_numberOfChannels, action, error))
        return std::nullopt;
    if (VLProgressDelegate *delegate = progressDelegate()) {
        delegate->setTitle(action);
        delegate->setIsStoppable(false);
    }
    const bool move = operation & kDropMove;
    const bool gap = operation & kDropGap;
    // Material from elsewhere is conformed before anything moves (a move reuses this file's
    // own sources), and its length is then at this file's rate.
    const qsizetype tempFiles = m_tempFileList.size();
    if (!move && !dropped->conformSourcesToAudioFile(*this, link, error))
        return std::nullopt;
    const VLSampleRange src = dropped->range();
    const uint32_t at = framesAt(VLRange(time, 0.0), m_rate).location;
    // For a move nothing was conformed, so the temporary list has not grown and the clean-up below
    // removes nothing.
    if (!fitsInsertion(*m_editList, at, src.length, action, error)) {
        removeTempFilesFrom(tempFiles);
        return std::nullopt;
    }

    VLIndexSet updated = channels;
    uint32_t updateStart = at;
    uint32_t destination = at;
    if (move) {
        const VLIndexSet from = dropped->channelSet();
        // A move takes the material out of its old channels first, leaving its place open only if
        // a gap was asked for.
        m_editList->removeRange(src, from, !gap);
        // Only if a target channel is also a source channel has the closing moved audio at the
        // destination; in other channels the drop frame still stands where it was.
        const bool meets = std::any_of(channels.begin(), channels.end(), [&from](uint32_t c) { return from.count(c); });
        // A move changes two places, so the update starts at the earlier one and takes in the
        // source channels as well as the targets.
        updateStart = std::min(at, src.location);
        updated.insert(from.begin(), from.end());
        // Dropped at or after its own end, the material lands where that frame went.
        if (meets && !gap && uint64_t(at) >= src.end())
            destination = at - src.length;
    }
    m_editList->insertEditList(*dropped, destination, channels);

    const VLRange moved = VLRange::rangeWithSampleStart(src.location, src.length, m_rate);
    const VLRange landed = VLRange::rangeWithSampleStart(destination, src.length, m_rate);
    // The order matters, since `landed` is counted on the timeline after the closing. With 100 to
    // 200 moved to 300, a label at 350 first goes back to 250, then the landing at 200 pushes it
    // to 350 again, while one at 250 ends at 150.
    if (channels.size() == m_numberOfChannels) {
        if (move) {
            removeLabelsFromRange(moved);
            // Behind a gap the later audio stays where it was, and so do its labels.
            if (!gap)
                shiftLabels(closingShift(moved));
        }
        shiftLabels(landed);
    }
    updateRange(toEnd(VLRange::rangeWithSampleStart(updateStart, 0, m_rate).start(), m_rate), updated);
    return landed;
}

// Fills a file that has no channels with the list's audio, as 32-bit floats at the rate of the
// first block's source; sources at other rates are converted to it by the conforming.
std::optional<VLRange> VLAudioFile::newFileFromEditList(VLEditList &list, bool link, VLError *error)
{
    const QString action = QStringLiteral("Pasting");
    const auto first = list.firstBlock();
    // A list whose first block has no source gives no rate to take over; the file stays as it is
    // and an empty range is returned.
    if (!first || first->sourcePath().isEmpty())
        return VLRange(0.0, 0.0, m_rate);
    VLError e;
    const auto source = VLAudioFile::createWithPath(sourceFileOfPath(first->sourcePath()), &e);
    if (!source || source->rate() == 0) {
        VLSetError(error, source ? VLAudioFileError::errorWithCode(VLAudioFileError::Corrupt, action) : e);
        return std::nullopt;
    }
    // The channels in use are packed together: a list with blocks in channels 1 and 3 makes a file
    // with channels 0 and 1.
    const VLIndexSet held = list.channelSet();
    const uint32_t channels = uint32_t(held.size());
    VLIndexSet all;
    for (uint32_t c = 0; c < channels; ++c)
        all.insert(c);

    // Conforming reads the new sample format; a failure puts the old one back.
    struct Format {
        uint32_t format, encoding, depth, bytesPerSample, rate;
        int32_t audioDataByteOrder, blockSizeByteOrder;
        bool isFloatingPoint, isInterleaved;
    };
    // The values are matched by position, so their order must follow the members of Format; a
    // field added there also needs a line in `restore`.
    const Format old{m_format,  m_encoding, m_depth, m_bytesPerSample, m_rate, m_audioDataByteOrder, m_blockSizeByteOrder,
                     m_isFloatingPoint, m_isInterleaved};
    const auto restore = [this, &old] {
        m_format = old.format;
        m_encoding = old.encoding;
        m_depth = old.depth;
        m_bytesPerSample = old.bytesPerSample;
        m_rate = old.rate;
        m_audioDataByteOrder = old.audioDataByteOrder;
        m_blockSizeByteOrder = old.blockSizeByteOrder;
        m_isFloatingPoint = old.isFloatingPoint;
        m_isInterleaved = old.isInterleaved;
    };
    m_format = kFormatTidewell;
    m_encoding = VLFourCC("lpcm");
    m_depth = 32;
    m_bytesPerSample = 4;
    m_rate = source->rate();
    m_audioDataByteOrder = VLChunk::BigEndian;
    m_blockSizeByteOrder = VLChunk::BigEndian;
    m_isFloatingPoint = true;
    m_isInterleaved = false;
    const qsizetype tempFiles = m_tempFileList.size();
    // Failed conforming has already deleted its copies, so restoring the format is enough here;
    // the next failure must delete the new temporary files as well.
    if (!list.conformSourcesToAudioFile(*this, link, error)) {
        restore();
        return std::nullopt;
    }
    // The list is built aside and handed to the file only when complete, so the old edit list
    // survives a failure.
    auto made = VLEditList::createWithChannelCount(channels);
    if (!fitsInsertion(*made, 0, list.range().length, action, error) || !made->insertEditList(list, 0, all)) {
        removeTempFilesFrom(tempFiles);
        restore();
        return std::nullopt;
    }
    setEditList(made);
    m_numberOfChannels = channels;
    m_channelsList = VLChannelsList::createWithChannelCount(channels);
    m_channelsList->loadDefaultNamesForFormat(m_format);
    setUpAudioConverter();
    updateRange(VLRange::rangeWithAllTime(m_rate), all);
    // m_frames is current here because updateRange has just recomputed it from the new list.
    return VLRange::rangeWithSampleStart(0, m_frames, m_rate);
}

// --- Updating --------------------------------------------------------------------------------

void VLAudioFile::updateRange(const VLRange &range, const VLIndexSet &channels)
{
    m_frames = m_editList ? uint32_t(m_editList->range().end()) : 0;
    if (m_frames == 0) {
        // A file without frames has no channels, in none of its lists.
        m_numberOfChannels = 0;
        if (m_channelsList)
            m_channelsList->removeAllChannels();
        // Removing channel 0 brings the next one to its place, so the loop ends when none is left.
        while (m_editList && m_editList->numberOfChannels() > 0)
            m_editList->removeChannelAtIndex(0);
    }
    resetBuffers();
    if (VLProgressDelegate *delegate = progressDelegate())
        delegate->setIsStoppable(false);
    // Channels the file no longer has are left out, for instance when the edit has just emptied it
    // and the count went to 0.
    VLIndexSet existing;
    for (uint32_t c : channels) {
        if (c < m_numberOfChannels)
            existing.insert(c);
    }
    VLRange analysed = range;
    analysed.setRate(m_rate);
    analyzeRange(analysed, existing);
}

// --- Labels ----------------------------------------------------------------------------------

namespace {
template <typename Fn>
void forEachLabelList(const VLAudioFile &file, Fn fn)
{
    // The casts give the four kinds of list one common type so that a single loop can serve them;
    // a list the file doesn't have is skipped.
    for (VLLabelList *list : {static_cast<VLLabelList *>(file.markerList().get()),
                              static_cast<VLLabelList *>(file.sliceList().get()),
                              static_cast<VLLabelList *>(file.regionList().get()),
                              static_cast<VLLabelList *>(file.loopList().get())}) {
        if (list)
            fn(*list);
    }
}
} // namespace

// The range is read as a shift: from its start on, labels move by its length, which is negative
// when audio was closed up. Labels inside a removed range must be taken out beforehand with
// removeLabelsFromRange.
void VLAudioFile::shiftLabels(const VLRange &range)
{
    forEachLabelList(*this, [&range](VLLabelList &list) { list.shiftRange(range); });
}

void VLAudioFile::removeLabelsFromRange(const VLRange &range)
{
    forEachLabelList(*this, [&range](VLLabelList &list) { list.removeRange(range); });
}

void VLAudioFile::scaleLabels(float factor)
{
    // Scaling without a range means the whole timeline, passed on as an all-time range so that
    // both forms share one path.
    scaleLabels(factor, VLRange::rangeWithAllTime(m_rate));
}

void VLAudioFile::scaleLabels(float factor, const VLRange &range)
{
    forEachLabelList(*this, [factor, &range](VLLabelList &list) { list.scale(factor, range); });
}
