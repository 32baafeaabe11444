// VLAudioFile editing: the edit list's operations on ranges in seconds, with the labels
// kept in step and the file updated after each edit. No source file is ever written.
#include "VLAudioFile.h"

#include "VLApplicationLog.h"
#include "VLAudioFileWriter.h"
#include "VLChannelsList.h"
#include "VLEditList.h"

#include <QMimeData>

#include <limits>

namespace {

// The range's frames at the file's rate.
VLSampleRange framesAt(const VLRange &range, uint32_t rate)
{
    // The caller's range is const and may carry another rate, so a copy takes the file's rate
    // first; sampleRange then counts frames at that rate.
    VLRange r = range;
    r.setRate(rate);
    return r.sampleRange();
}

// From `start` to the end of the file, whatever its length after the edit.
VLRange toEnd(double start, uint32_t rate)
{
    // The largest double serves as an open end, so callers need not work out how long the file has
    // become.
    return VLRange::rangeWithLocation(start, std::numeric_limits<double>::max(), rate);
}

// The range a list's blocks cover, in seconds.
VLRange rangeOfList(const VLEditList &list, uint32_t rate)
{
    const VLSampleRange frames = list.range();
    return VLRange::rangeWithSampleStart(frames.location, frames.length, rate);
}

// The labels after the range move back by its length (the range's own labels are
// removed first, so nothing lands inside it).
VLRange closingShift(const VLRange &range)
{
    // A range from 2.0 to 5.0 s gives start 2.0 and length -3.0: a label at 6.0 s moves to 3.0 s.
    return VLRange(range.start(), -range.length());
}

} // namespace

// --- Channels ----------------------------------------------------------------------------

void VLAudioFile::addChannel()
{
    // An index equal to the count is accepted by addChannelAtIndex and puts the channel after the
    // last one.
    addChannelAtIndex(m_numberOfChannels);
}

// Valid indexes run from 0 to the channel count inclusive: in a stereo file 2 appends a third
// channel and 3 is ignored.
void VLAudioFile::addChannelAtIndex(uint32_t index)
{
    if (index > m_numberOfChannels)
        return;
    // Lists that do not exist yet are made with the count before the increment; the insertions
    // below then bring both to the new count. Made after it, they would hold one channel too many.
    if (!m_editList)
        setEditList(VLEditList::createWithChannelCount(m_numberOfChannels));
    if (!m_channelsList)
        m_channelsList = VLChannelsList::createWithChannelCount(m_numberOfChannels);
    m_editList->addChannelAtIndex(index);
    m_channelsList->addChannelAtIndex(index);
    ++m_numberOfChannels;
    resetBuffers();
}

// The index must name an existing channel, so one past the end is refused here, and without an
// edit list there is nothing to duplicate. The channels list is optional.
void VLAudioFile::duplicateChannelAtIndex(uint32_t index)
{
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
    // The check above guarantees at least one channel, so the unsigned count cannot wrap. Taking
    // the last one also clears the frame count, in line with updateRange, where no frames and no
    // channels go together.
    if (--m_numberOfChannels == 0)
        m_frames = 0;
    resetBuffers();
}

// The channel count stays the same. Both lists must get the same move, or the entries of the
// channels list would no longer belong to the audio at the same index.
void VLAudioFile::moveChannels(const VLIndexSet &channels, uint32_t index)
{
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
    // The clipped list goes through copyEditList, so a range that yields an empty list returns
    // false there.
    const std::shared_ptr<VLEditList> clipped = m_editList->editListFromRange(framesAt(range, m_rate), channels);
    return copyEditList(*clipped, pasteboard);
}

// The pasteboard is written only once there is data for it, so a refusal (no pasteboard, a list of
// length zero, no data) leaves its earlier content in place.
bool VLAudioFile::copyEditList(const VLEditList &list, QMimeData *pasteboard)
{
    if (!pasteboard || list.range().length == 0)
        return false;
    const QByteArray data = list.pasteboardData();
    if (data.isEmpty())
        return false;
    pasteboard->setData(QString::fromLatin1(VLEditList::kPasteboardMimeType), data);
    return true;
}

// --- Cutting and inserting -------------------------------------------------------------------

void VLAudioFile::spliceRange(const VLRange &range, const VLIndexSet &channels, const QString &name)
{
    // Splicing does not go through updateRange: the frame count, the labels and the analysis stay
    // as they are.
    if (m_editList)
        m_editList->spliceRange(framesAt(range, m_rate), channels, name);
}

void VLAudioFile::removeRange(const VLRange &range, const VLIndexSet &channels)
{
    if (!m_editList)
        return;
    // The last argument decides whether the gap closes. With false the later material keeps its
    // place, so labels after the range stay and only the range itself needs a new analysis.
    m_editList->removeRange(framesAt(range, m_rate), channels, false);
    // Labels belong to the whole file, not to a channel, so they go only when the edit covers as
    // many channels as the file has.
    if (channels.size() == m_numberOfChannels)
        removeLabelsFromRange(range);
    updateRange(range, channels);
}

// Unlike removeRange this closes the gap, so everything after the range moves and the update runs
// from its start to the end of the file.
void VLAudioFile::deleteRange(const VLRange &range, const VLIndexSet &channels)
{
    if (!m_editList)
        return;
    m_editList->removeRange(framesAt(range, m_rate), channels, true);
    if (channels.size() == m_numberOfChannels) {
        // Removal must come before the shift. With 2.0 to 5.0 s deleted, a label at 6.0 s ends at
        // 3.0 s; shifted first, it would lie inside the range and be removed too.
        removeLabelsFromRange(range);
        shiftLabels(closingShift(range));
    }
    updateRange(toEnd(range.start(), m_rate), channels);
}

void VLAudioFile::removeEditList(const VLEditList &list)
{
    if (!m_editList)
        return;
    // The range and channels are taken before the blocks go, because updateRange needs the place
    // where they were.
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
    // When the list removes nothing, labels and analysis must stay untouched, hence the early
    // return ahead of the shift.
    if (!m_editList->removeBlocksInEditList(list, true))
        return;
    if (list.numberOfChannels() == m_numberOfChannels) {
        removeLabelsFromRange(range);
        shiftLabels(closingShift(range));
    }
    updateRange(toEnd(range.start(), m_rate), channels);
}

void VLAudioFile::cropRange(const VLRange &range, const VLIndexSet &channels, bool inPlace)
{
    if (!m_editList)
        return;
    // Cropping a 10 s file to 3.0 to 7.0 s makes before 0.0 to 3.0 and after 7.0 to 10.0. Both are
    // computed ahead of the edits, while length() still gives the old length.
    const VLRange before(0.0, range.start(), m_rate);
    const VLRange after = VLRange::rangeWithStart(range.end(), length(), m_rate);
    // After first: cutting before, closed up, would move it.
    if (!after.isEmpty())
        m_editList->removeRange(framesAt(after, m_rate), channels, true);
    // In place, the front is emptied but not closed up, so the kept part stays at 3.0 s in the
    // example; otherwise it moves to 0.0.
    if (!before.isEmpty())
        m_editList->removeRange(framesAt(before, m_rate), channels, !inPlace);
    // An in-place crop leaves the labels alone, as the kept material does not move.
    if (channels.size() == m_numberOfChannels && !inPlace) {
        // An empty side is not removed: its one point is an edge of the kept material.
        if (!after.isEmpty())
            removeLabelsFromRange(after);
        if (!before.isEmpty()) {
            removeLabelsFromRange(before);
            shiftLabels(VLRange(0.0, -before.length()));
        }
    }
    // With nothing cut in front, the kept part is unchanged and the update can begin where it
    // ends; otherwise it begins at zero.
    updateRange(toEnd(before.isEmpty() ? after.start() : 0.0, m_rate), channels);
}

bool VLAudioFile::insertSilence(const VLRange &range, const VLIndexSet &channels)
{
    return insertSilence(range, channels, false);
}

// Both ways of inserting can refuse, and they do so before any label moves or the analysis runs.
bool VLAudioFile::insertSilence(const VLRange &range, const VLIndexSet &channels, bool asEditBlock)
{
    if (!m_editList)
        return false;
    const VLSampleRange frames = framesAt(range, m_rate);
    if (asEditBlock) {
        if (!m_editList->insertSilence(frames, channels))
            return false;
    } else {
        if (!m_editList->insertRange(frames, channels))
            return false;
        m_editList->sort();
    }
    // The range's positive length moves labels forward: 2 s inserted at 4.0 s takes a label from
    // 5.0 to 7.0 s. An insertion in some channels only leaves them in place.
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

// Whether the writer's files decode through `file`'s converter as they were written.
bool writesFileSampleFormat(const VLAudioFileWriter &writer, const VLAudioFile &file)
{
    // Inserted blocks are read with this file's settings, so rate, encoding, number kind and
    // sample width must all agree. Byte order is ignored for one-byte samples, which have no order
    // to swap.
    const uint32_t bytes = writer.bytesPerSample();
    return uint32_t(writer.rate()) == file.rate() && writer.encoding() == file.encoding() &&
           writer.isFloatingPoint() == file.isFloatingPoint() && bytes == file.bytesPerSample() &&
           (bytes == 1 || writer.byteOrder() == file.audioDataByteOrder());
}

bool hasFinishedCleanly(const VLAudioFileWriter &writer)
{
    return writer.hasEnded() && !writer.hasFailed();
}

} // namespace

bool VLAudioFile::writerFile(const VLAudioFileWriter &writer, const VLRange &range, const VLIndexSet &channels,
                             bool useWriterSize)
{
    if (!m_editList || !writesFileSampleFormat(writer, *this))
        return false;
    if (!m_editList->insertWriterFile(writer, framesAt(range, m_rate), channels, useWriterSize))
        return false;
    // The paths are registered only after the insertion succeeded, so a refused writer leaves no
    // temporary files with this object.
    for (const QString &p : writer.filePaths())
        addTempFile(p);
    // With the writer's own size the inserted length can differ from the range and move what
    // follows, so the update then reaches to the end.
    updateRange(useWriterSize ? toEnd(range.start(), m_rate) : range, channels);
    return true;
}

// Replaces the file's audio and its sample format with the writer's. The checks come first, so a
// refusal changes nothing; after them the format fields must be filled before the converter is set
// up, and updateRange comes last.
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
    // A channels list with the right count is kept along with what it holds; any other is replaced
    // by a new one.
    if (!m_channelsList || m_channelsList->count() != channels)
        m_channelsList = VLChannelsList::createWithChannelCount(channels);
    m_numberOfChannels = channels;
    setUpAudioConverter();
    // updateRange takes the frame count from the new edit list, and the channel set is asked for
    // only now that the new channel count is in place.
    updateRange(VLRange::rangeWithAllTime(m_rate), channelSet());
    return true;
}

bool VLAudioFile::mergeEditList(const VLEditList &list, VLError *error)
{
    if (!m_editList)
        return false;
    // Taken before the merge, which may rearrange the blocks in this range.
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

// --- Updating --------------------------------------------------------------------------------

void VLAudioFile::updateRange(const VLRange &range, const VLIndexSet &channels)
{
    // Every edit that changes audio ends here, since the frame count is taken from the list's end,
    // not its length: blocks covering frames 1000 to 5000 give 5000.
    m_frames = m_editList ? uint32_t(m_editList->range().end()) : 0;
    if (m_frames == 0) {
        // A file without frames has no channels, in none of its lists.
        m_numberOfChannels = 0;
        if (m_channelsList)
            m_channelsList->removeAllChannels();
        // The list's own count drives the loop, because m_numberOfChannels is already zero at this
        // point.
        while (m_editList && m_editList->numberOfChannels() > 0)
            m_editList->removeChannelAtIndex(0);
    }
    resetBuffers();
    if (VLProgressDelegate *delegate = progressDelegate())
        delegate->setIsStoppable(false);
    // The caller's set may have been built before the edit and name channels that are gone; when
    // the file has become empty, none is left to analyse.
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
// The four lists have different types, so each is cast to the common base to fit one loop. A list
// that does not exist is skipped.
template <typename Fn>
void forEachLabelList(const VLAudioFile &file, Fn fn)
{
    for (VLLabelList *list : {static_cast<VLLabelList *>(file.markerList().get()),
                              static_cast<VLLabelList *>(file.sliceList().get()),
                              static_cast<VLLabelList *>(file.regionList().get()),
                              static_cast<VLLabelList *>(file.loopList().get())}) {
        if (list)
            fn(*list);
    }
}
} // namespace

// The sign of the range's length gives the direction: deleting and cropping pass a negative one,
// inserting silence a positive one.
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
    scaleLabels(factor, VLRange::rangeWithAllTime(m_rate));
}

void VLAudioFile::scaleLabels(float factor, const VLRange &range)
{
    forEachLabelList(*this, [factor, &range](VLLabelList &list) { list.scale(factor, range); });
}
