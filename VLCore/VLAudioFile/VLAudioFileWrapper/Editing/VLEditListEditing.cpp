// VLEditList editing: cutting, opening gaps, inserting and splicing blocks on frame ranges.
//
// Every operation checks first and changes afterwards, under the sort lock, so a refused
// edit leaves the list exactly as it was and a render never sees half an edit. Blocks
// removed here are released after the lock, away from a waiting render.
#include "VLEditList.h"

#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLAudioFileWriter.h"
#include "VLEditBlock.h"
#include "VLProgressDelegate.h"

#include <algorithm>

namespace {

using BlockPtr = std::shared_ptr<VLEditBlock>;

uint64_t bodyStart(const VLEditBlock &b)
{
    return b.location();
}

uint64_t bodyEnd(const VLEditBlock &b)
{
    return b.sampleRange().end();
}

// One past the end of the end fade, in 64 bits.
uint64_t spanEnd(const VLEditBlock &b)
{
    return bodyEnd(b) + b.endFadeLength();
}

// Whether `delta` more frames on the span's end stay on the timeline.
bool fitsAfterMove(const VLEditBlock &b, uint64_t delta)
{
    return spanEnd(b) + delta <= VLEditList::kLastFrame;
}

void originalFollowsBody(VLEditBlock &b)
{
    b.setOriginalRange(b.sampleRange());
}

// Moves the block, and its original range with it, by `delta` frames; the caller has
// checked that the span fits. A start fade that would reach before frame 0 is shortened
// to end there (its frames cannot play before the timeline begins).
void moveBlock(VLEditBlock &b, int64_t delta)
{
    const int64_t location = int64_t(b.location()) + delta;
    b.setLocation(uint32_t(location));
    const int64_t original = std::clamp<int64_t>(int64_t(b.originalLocation()) + delta, 0,
                                                 int64_t(VLEditList::kLastFrame));
    b.setOriginalLocation(uint32_t(original));
    if (b.startFadeLength() > b.location())
        b.setStartFadeLength(b.location());
}

// Keeps only the body from `t` (strictly inside it) on, without the start fade.
void cutToStart(VLEditBlock &b, uint64_t t)
{
    const uint64_t source = b.sourceLocationOfSegment(t, bodyEnd(b));
    b.setStartSample(uint32_t(t));
    b.setSourceLocation(source);
    b.setStartFadeLength(0);
}

// The segment of `b` from `t` on, as a new block (the original range is b's).
BlockPtr segmentFrom(const VLEditBlock &b, uint64_t t)
{
    BlockPtr segment = b.copy();
    cutToStart(*segment, t);
    return segment;
}

// Keeps only the body before `t` (strictly inside it), without the end fade.
void trimToEnd(VLEditBlock &b, uint64_t t)
{
    const uint64_t source = b.sourceLocationOfSegment(bodyStart(b), t);
    b.setEndSample(uint32_t(t));
    b.setSourceLocation(source);
    b.setEndFadeLength(0);
}

// Whether `t` lies strictly inside the body (the first frame does not count).
bool strictlyInside(const VLEditBlock &b, uint64_t t)
{
    return bodyStart(b) < t && t < bodyEnd(b);
}

// Whether a gap of n frames at a keeps every block of the channel on the timeline.
bool gapFits(const VLEditBlockArray &blocks, uint64_t a, uint64_t n)
{
    return std::all_of(blocks.begin(), blocks.end(), [a, n](const BlockPtr &b) {
        const bool moves = bodyStart(*b) >= a || bodyEnd(*b) > a;
        return !moves || fitsAfterMove(*b, n);
    });
}

// Opens a gap of n at a: later blocks move n on, a block holding a is split and its
// second segment moves on. Appended segments are not visited again.
void openGap(VLEditBlockArray &blocks, uint64_t a, uint64_t n)
{
    for (size_t i = blocks.size(); i-- > 0;) {
        const BlockPtr b = blocks[i];
        if (bodyStart(*b) >= a) {
            moveBlock(*b, int64_t(n));
        } else if (a < bodyEnd(*b)) {
            BlockPtr segment = segmentFrom(*b, a);
            segment->setLocation(uint32_t(a + n));
            trimToEnd(*b, a);
            blocks.push_back(std::move(segment));
        }
    }
}

// Cuts [a, a + n) out of one channel. Every block holding an edge is cut there; a block
// holding both is copied for its tail before its head is trimmed, so the tail keeps its
// end fade and the frames after the range.
void cutRange(VLEditBlockArray &blocks, uint64_t a, uint64_t n, bool collapse, VLEditBlockArray &removed)
{
    const uint64_t end = a + n;
    VLEditBlockArray tails;
    VLEditBlockArray kept;
    kept.reserve(blocks.size());
    for (const BlockPtr &b : blocks) {
        const uint64_t l = bodyStart(*b);
        const uint64_t e = bodyEnd(*b);
        if (l >= a && e <= end) {
            removed.push_back(b);
            continue;
        }
        kept.push_back(b);
        const bool holdsStart = l < a && a < e;
        const bool holdsEnd = l < end && end < e;
        if (holdsEnd) {
            // A block holding both edges gives a copy for its tail, made before the head
            // is trimmed; a block holding only the end is its own tail.
            BlockPtr tail = b;
            if (holdsStart) {
                tail = b->copy();
                tails.push_back(tail);
            }
            cutToStart(*tail, end);
            if (collapse)
                tail->setLocation(uint32_t(a));
            originalFollowsBody(*tail);
        }
        if (holdsStart) {
            trimToEnd(*b, a);
            originalFollowsBody(*b);
        } else if (!holdsEnd && collapse && l >= end) {
            moveBlock(*b, -int64_t(n));
        }
    }
    kept.insert(kept.end(), tails.begin(), tails.end());
    blocks = std::move(kept);
}

void sortBlocks(VLEditBlockArray &blocks)
{
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const BlockPtr &x, const BlockPtr &y) { return x->positionCompare(*y) < 0; });
}

// Union of the bodies of a channel (order does not matter), in 64 bits.
struct BodySpan {
    uint64_t start = 0;
    uint64_t end = 0;
};

BodySpan bodiesOf(const VLEditBlockArray &blocks)
{
    BodySpan s{VLEditList::kLastFrame + 1, 0};
    for (const BlockPtr &b : blocks) {
        s.start = std::min(s.start, bodyStart(*b));
        s.end = std::max(s.end, bodyEnd(*b));
    }
    return s;
}

// Whether q plays on from p as if both were one block: nothing between them to hear.
bool continuesSeamlessly(const VLEditBlock &p, const VLEditBlock &q)
{
    return bodyEnd(p) == bodyStart(q) && p.endFadeLength() == 0 && q.startFadeLength() == 0 &&
           p.sourcePath() == q.sourcePath() && p.sourceChannel() == q.sourceChannel() &&
           q.sourceLocation() == p.sourceLocation() + p.length() && !p.reverse() && !q.reverse() &&
           p.active() == q.active() && p.invertPhase() == q.invertPhase() && p.gain() == q.gain() &&
           p.effectsEnabled() == q.effectsEnabled() && p.chokeRange() == q.chokeRange() &&
           p.sourceOffset() == q.sourceOffset() && p.sourceTotalChannels() == q.sourceTotalChannels() &&
           p.sourceType() == q.sourceType() && p.sourceEnd() == q.sourceEnd();
}

} // namespace

bool VLEditList::addEditList(const VLEditList &other)
{
    if (other.numberOfChannels() != numberOfChannels())
        return false;
    const std::vector<VLEditBlockArray> theirs = other.m_list;   // other may be this list
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    for (size_t c = 0; c < m_list.size(); ++c)
        m_list[c].insert(m_list[c].end(), theirs[c].begin(), theirs[c].end());
    return true;
}

bool VLEditList::removeBlocksInEditList(const VLEditList &other, bool collapse)
{
    if (other.numberOfChannels() != numberOfChannels())
        return false;
    const std::vector<VLEditBlockArray> theirs = other.m_list;
    VLEditBlockArray removed;
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    for (size_t c = 0; c < m_list.size(); ++c) {
        VLEditBlockArray &blocks = m_list[c];
        for (const BlockPtr &gone : theirs[c]) {
            auto it = std::find(blocks.begin(), blocks.end(), gone);
            // A block that is not here closes no gap here.
            if (it == blocks.end())
                continue;
            removed.push_back(gone);
            blocks.erase(it);
            if (!collapse)
                continue;
            const uint64_t end = bodyEnd(*gone);
            for (const BlockPtr &b : blocks) {
                if (bodyStart(*b) >= end)
                    moveBlock(*b, -int64_t(gone->length()));
            }
        }
        sortBlocks(blocks);
    }
    return true;
}

void VLEditList::removeRange(VLSampleRange range, const VLIndexSet &channels, bool collapse)
{
    // The timeline ends at kLastFrame: a range reaching past it cuts to the end.
    range.length = uint32_t(std::min<uint64_t>(range.length, kLastFrame - range.location));
    if (range.length == 0)
        return;
    VLEditBlockArray removed;
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    for (uint32_t c : channels) {
        if (c >= m_list.size())
            break;
        cutRange(m_list[c], range.location, range.length, collapse, removed);
        sortBlocks(m_list[c]);
    }
}

bool VLEditList::insertRange(VLSampleRange range, uint32_t channel)
{
    return insertRange(range, VLIndexSet{channel});
}

bool VLEditList::insertRange(VLSampleRange range, const VLIndexSet &channels)
{
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    for (uint32_t c : channels) {
        if (c < m_list.size() && !gapFits(m_list[c], range.location, range.length))
            return false;
    }
    for (uint32_t c : channels) {
        if (c < m_list.size())
            openGap(m_list[c], range.location, range.length);
    }
    return true;
}

bool VLEditList::insertSilence(VLSampleRange range, const VLIndexSet &channels)
{
    constexpr uint64_t kSilenceSourceEnd = 2147483647;
    if (range.end() > kLastFrame)
        return false;
    if (!insertRange(range, channels))
        return false;
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    for (uint32_t c : channels) {
        if (c >= m_list.size())
            break;
        BlockPtr silence = VLEditBlock::editBlock();
        silence->setName(QStringLiteral("Silence"));
        silence->setSampleRange(range);
        silence->setOriginalRange(range);
        silence->setSourceEnd(kSilenceSourceEnd);
        m_list[c].push_back(std::move(silence));
        sortBlocks(m_list[c]);
    }
    return true;
}

bool VLEditList::insertEditList(const VLEditList &other, uint32_t location, const VLIndexSet &channels)
{
    // Copies taken before anything moves: other may be this list.
    std::vector<VLEditBlockArray> theirs;
    for (const VLEditBlockArray &channel : other.m_list) {
        theirs.emplace_back();
        for (const BlockPtr &b : channel)
            theirs.back().push_back(b->copy());
    }
    std::vector<uint32_t> sources;
    for (uint32_t s = 0; s < theirs.size(); ++s) {
        if (!theirs[s].empty())
            sources.push_back(s);
    }
    if (sources.size() != channels.size() || (!channels.empty() && *channels.rbegin() >= m_list.size()))
        return false;

    std::lock_guard<std::mutex> sortLock(m_sortLock);
    std::vector<BodySpan> spans;
    size_t k = 0;
    for (uint32_t c : channels) {
        const VLEditBlockArray &pasted = theirs[sources[k++]];
        // The union of the bodies, so that an unsorted list places nothing before `location`.
        const BodySpan r = bodiesOf(pasted);
        if (!gapFits(m_list[c], location, r.end - r.start))
            return false;
        for (const BlockPtr &b : pasted) {
            if (spanEnd(*b) - r.start + location > kLastFrame)
                return false;
        }
        spans.push_back(r);
    }
    k = 0;
    for (uint32_t c : channels) {
        const BodySpan r = spans[k];
        openGap(m_list[c], location, r.end - r.start);
        for (const BlockPtr &placed : theirs[sources[k]]) {
            placed->setLocation(uint32_t(bodyStart(*placed) - r.start + location));
            originalFollowsBody(*placed);
            if (placed->startFadeLength() > placed->location())
                placed->setStartFadeLength(placed->location());
            m_list[c].push_back(placed);
        }
        sortBlocks(m_list[c]);
        ++k;
    }
    return true;
}

void VLEditList::spliceRange(VLSampleRange range, const VLIndexSet &channels, const QString &name)
{
    range.length = uint32_t(std::min<uint64_t>(range.length, kLastFrame - range.location));
    const uint64_t a = range.location;
    const uint64_t end = range.end();
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    for (uint32_t c : channels) {
        if (c >= m_list.size())
            break;
        VLEditBlockArray &blocks = m_list[c];
        // By index, re-reading the size: the segments appended are split in turn.
        const uint64_t edges[] = {a, end};
        const size_t edgeCount = range.length ? 2 : 1;
        for (size_t i = 0; i < blocks.size(); ++i) {
            for (size_t edge = 0; edge < edgeCount; ++edge) {
                const uint64_t t = edges[edge];
                const BlockPtr b = blocks[i];
                if (!strictlyInside(*b, t))
                    continue;
                BlockPtr segment = segmentFrom(*b, t);
                if (edge == 0 && !name.isEmpty())
                    segment->setName(name);
                originalFollowsBody(*segment);
                trimToEnd(*b, t);
                originalFollowsBody(*b);
                blocks.push_back(std::move(segment));
            }
        }
        sortBlocks(blocks);
    }
}

bool VLEditList::insertWriterFile(const VLAudioFileWriter &writer, VLSampleRange range, const VLIndexSet &channels,
                                  bool useWriterSize)
{
    // An unfinished writer's files would be read as if they held the whole output.
    if (!writer.hasEnded() || writer.hasFailed() || writer.channels() <= 0 ||
        uint64_t(writer.channels()) != channels.size())
        return false;
    const uint64_t a = range.location;
    const uint64_t n = range.length;
    const uint64_t length = useWriterSize ? writer.frames() : n;
    if (a + n > kLastFrame || a + length > kLastFrame)
        return false;
    VLEditBlockArray removed;
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    for (uint32_t c : channels) {
        if (c >= m_list.size())
            return false;
        // What lies after the cut moves by length - n: every block reaching past the cut
        // (a tail included, which keeps its end fade) must still fit.
        for (const BlockPtr &b : m_list[c]) {
            if (bodyEnd(*b) > a + n && spanEnd(*b) - n + length > kLastFrame)
                return false;
        }
    }
    uint32_t k = 0;
    for (uint32_t c : channels) {
        VLEditBlockArray &blocks = m_list[c];
        if (n > 0)
            cutRange(blocks, a, n, true, removed);
        openGap(blocks, a, length);
        BlockPtr block = writerBlock(writer, k++);
        block->setSampleRange({uint32_t(a), uint32_t(length)});
        originalFollowsBody(*block);
        blocks.push_back(std::move(block));
        sortBlocks(blocks);
    }
    return true;
}

bool VLEditList::mergeBlocksInEditList(const VLEditList &other, VLAudioFile &file, VLError *error)
{
    struct Merge {
        uint32_t channel;
        VLEditBlockArray blocks;   // sorted
        bool join;
        BodySpan span;
        std::shared_ptr<VLAudioFileWriter> writer;
    };
    const QString action = QStringLiteral("Merging");
    const std::vector<VLEditBlockArray> theirs = other.m_list;   // other may be this list
    std::vector<Merge> merges;
    for (uint32_t c = 0; c < theirs.size(); ++c) {
        if (theirs[c].empty())
            continue;
        VLEditBlockArray blocks = theirs[c];
        const bool ours = c < m_list.size() && std::all_of(blocks.begin(), blocks.end(), [&](const BlockPtr &b) {
                              return std::find(m_list[c].begin(), m_list[c].end(), b) != m_list[c].end();
                          });
        if (!ours) {
            VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::MissingRequiredData, action));
            return false;
        }
        sortBlocks(blocks);
        const bool join = std::adjacent_find(blocks.begin(), blocks.end(), [](const BlockPtr &p, const BlockPtr &q) {
                              return !continuesSeamlessly(*p, *q);
                          }) == blocks.end();
        merges.push_back({c, blocks, join, bodiesOf(blocks), nullptr});
    }
    auto discard = [&merges] {
        for (Merge &m : merges)
            if (m.writer)
                m.writer->deleteFiles();
    };
    // Every render is made and saved before the list changes: a failure changes nothing
    // and keeps no file.
    for (Merge &m : merges) {
        if (m.join)
            continue;
        if (VLProgressDelegate *delegate = file.progressDelegate()) {
            delegate->setTitle(action);
            delegate->setIsStoppable(false);
        }
        m.writer = VLAudioFileWriter::createWithAudioFile(file);
        // Blocks may have changed since the file last read (their flags are set on the
        // blocks themselves): render what they play now.
        file.resetBuffers();
        const VLRange range = VLRange::rangeWithSampleStart(uint32_t(m.span.start),
                                                            uint32_t(m.span.end - m.span.start), file.rate());
        if (!file.copy(range, {m.channel}, *m.writer, error)) {
            discard();
            return false;
        }
        if (m.writer->saveToTempDirectory().isEmpty()) {
            VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::InitializationFailed, action));
            discard();
            return false;
        }
    }
    VLEditBlockArray removed;
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    for (Merge &m : merges) {
        VLEditBlockArray &blocks = m_list[m.channel];
        const BlockPtr first = m.blocks.front();
        if (m.join) {
            const BlockPtr last = m.blocks.back();
            first->setEndSample(last->endSample());
            first->setOriginalEndSample(last->originalEndSample());
            first->setEndFadeType(last->endFadeType());
            first->setEndFadeValue(last->endFadeValue());
            first->setEndFadeLength(last->endFadeLength());
            for (size_t i = 1; i < m.blocks.size(); ++i) {
                blocks.erase(std::find(blocks.begin(), blocks.end(), m.blocks[i]));
                removed.push_back(m.blocks[i]);
            }
        } else {
            const VLAudioFileWriter &w = *m.writer;
            for (const QString &p : w.filePaths())
                file.addTempFile(p);
            BlockPtr rendered = VLEditBlock::editBlock();
            rendered->setSourcePath(w.filePath());
            rendered->setSourceType(VLEditBlock::SourceTemporary);
            rendered->setSourceChannel(0);
            rendered->setSourceTotalChannels(1);
            rendered->setSourceLocation(0);
            rendered->setSourceOffset(uint64_t(std::max<qint64>(0, w.positionOfAudioDataForChannel(0))));
            rendered->setSourceEnd(w.frames());
            rendered->setSampleRange({uint32_t(m.span.start), uint32_t(m.span.end - m.span.start)});
            originalFollowsBody(*rendered);
            rendered->setName(first->name());
            rendered->setColorIndex(first->colorIndex());
            cutRange(blocks, m.span.start, m.span.end - m.span.start, false, removed);
            blocks.push_back(std::move(rendered));
        }
        sortBlocks(blocks);
    }
    return true;
}
