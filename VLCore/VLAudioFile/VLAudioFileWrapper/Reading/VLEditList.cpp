/*
 * Holds a timeline of edit blocks, one ordered array per channel, and mixes them into audio
 * buffers, measures them, and derives smaller lists from them. Rendering, sorting and the methods
 * that add, move or remove channels and blocks take m_sortLock, while queries and flag setters
 * read the arrays without it. New blocks go to the end of a channel, so sort() must follow before
 * order-dependent queries such as length() or the crossfade tests mean anything. Most derived
 * lists share their block objects with the source list; createWithEditList and editListFromRange
 * copy them. The last part maps source paths to documents and repairs links whose target is gone.
 */
#include "VLEditList.h"

#include "VLPrompt.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLChannelsList.h"
#include "VLEditBlock.h"
#include "VLError.h"
#include "VLValue.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

using BlockPtr = std::shared_ptr<VLEditBlock>;

// Frame spans in 64 bits, so unions and fade edges never wrap; clamped to 32 bits only
// when they become a VLSampleRange.
struct Span {
    int64_t start = 0;
    int64_t end = 0;

    static Span of(VLSampleRange r) { return {int64_t(r.location), int64_t(r.end())}; }
    void unite(const Span &other)
    {
        start = std::min(start, other.start);
        end = std::max(end, other.end);
    }
    // The part of a span before frame 0 is cut off, so -20..100 becomes location 0, length 100.
    // The end is clamped to at least the start, which keeps the unsigned length from wrapping when
    // a span is inverted or lies wholly below zero.
    VLSampleRange toRange() const
    {
        const int64_t s = std::clamp<int64_t>(start, 0, std::numeric_limits<uint32_t>::max());
        const int64_t e = std::clamp<int64_t>(end, s, std::numeric_limits<uint32_t>::max());
        return {uint32_t(s), uint32_t(e - s)};
    }
};

// Start of the start fade to end of the end fade.
Span spanOf(const VLEditBlock &b)
{
    const VLSampleRange body = b.sampleRange();
    return {int64_t(body.location) - int64_t(b.startFadeLength()),
            int64_t(body.end()) + int64_t(b.endFadeLength())};
}

// A block without a start fade gives an empty span at its body start, not "no span", so it still
// takes part in unions.
Span startFadeSpanOf(const VLEditBlock &b)
{
    const int64_t loc = b.sampleRange().location;
    return {loc - int64_t(b.startFadeLength()), loc};
}

Span endFadeSpanOf(const VLEditBlock &b)
{
    const int64_t end = int64_t(b.sampleRange().end());
    return {end, end + int64_t(b.endFadeLength())};
}

// The timeline frame just past the end fade, in the 32-bit arithmetic the touching rules
// compare with.
uint32_t endFadeEnd32(const VLEditBlock &b)
{
    return b.endSample() + b.endFadeLength();
}

// Wraps when the fade is longer than the location: 50 - 100 gives 4294967246. spanOf works in 64
// bits and gives -50 for the same block, so the two must not be swapped for each other.
uint32_t startFadeStart32(const VLEditBlock &b)
{
    return b.location() - b.startFadeLength();
}

// Matches the object itself, not an equal block: a copy of a block in the channel gives -1.
int64_t index64(const VLEditBlockArray &blocks, const VLEditBlock *block)
{
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].get() == block)
            return int64_t(i);
    }
    return -1;
}

// 1 when every block has the property, 0 when none has it, -1 when mixed; `empty` for a
// list without blocks.
template <typename Pred>
int triState(const std::vector<VLEditBlockArray> &list, Pred has, int empty)
{
    size_t with = 0;
    size_t without = 0;
    for (const auto &channel : list) {
        for (const auto &b : channel) {
            if (has(*b))
                ++with;
            else
                ++without;
        }
    }
    if (with == 0 && without == 0)
        return empty;
    if (without == 0)
        return 1;
    if (with == 0)
        return 0;
    return -1;
}

// Cuts at the last dot only, so "a.b.wav" gives "a.b". A name whose only dot comes first, such as
// ".wav", is kept whole instead of becoming empty.
QString withoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// A bare name has no folder and gives an empty string, while "/x" gives "/", so the root stays
// distinct from "none". joinPath relies on that difference when it puts a path back together.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastComponent(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and returns the whole path. A path
    // ending in a slash gives an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// An empty folder adds no slash, since that would turn a relative name into one at the root.
QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace

// --- Construction ----------------------------------------------------------------------

std::shared_ptr<VLEditList> VLEditList::editList()
{
    return std::make_shared<VLEditList>(Private{});
}

std::shared_ptr<VLEditList> VLEditList::createWithChannelCount(uint32_t channels)
{
    auto list = editList();
    list->m_list.resize(channels);
    return list;
}

// Deep copy: the new list has block objects of its own, so editing or flagging them leaves the
// other list alone.
std::shared_ptr<VLEditList> VLEditList::createWithEditList(const VLEditList &other)
{
    auto list = emptyLike(other);
    for (size_t c = 0; c < other.m_list.size(); ++c) {
        list->m_list[c].reserve(other.m_list[c].size());
        for (const auto &b : other.m_list[c])
            list->m_list[c].push_back(b->copy());
    }
    return list;
}

std::shared_ptr<VLEditList> VLEditList::createWithAudioFile(const VLAudioFile &file, uint64_t offset)
{
    const uint32_t channels = file.numberOfChannels();
    const uint32_t frames = file.frames();
    const bool interleaved = file.isInterleaved();
    auto list = createWithChannelCount(channels);
    // In a two-channel interleaved file the blocks get the pairs 0, 2 and 1, 2; otherwise each
    // gets 0, 1. The path is asked for per channel in both cases, and each block spans all the
    // frames of the file from the same offset.
    for (uint32_t c = 0; c < channels; ++c)
        list->m_list[c].push_back(wholeFileBlock(VLEditBlock::SourceOwn, interleaved ? c : 0, interleaved ? channels : 1,
                                                 file.pathForChannel(c), offset, frames));
    return list;
}

// Keeps the channel count but no blocks, so a channel index means the same in a derived list as in
// its source.
std::shared_ptr<VLEditList> VLEditList::emptyLike(const VLEditList &other)
{
    return createWithChannelCount(other.numberOfChannels());
}

QString VLEditList::description() const
{
    QStringList channels;
    for (const auto &channel : m_list) {
        QStringList blocks;
        for (const auto &b : channel)
            blocks << QStringLiteral("\"%1\"").arg(b->description());
        channels << QStringLiteral("(%1)").arg(blocks.join(QStringLiteral(", ")));
    }
    return QStringLiteral("VLEditList: (%1)").arg(channels.join(QStringLiteral(", ")));
}

// --- Rendering -------------------------------------------------------------------------

void VLEditList::fillBuffer(VLNativeAudioBuffer &buffer, VLSampleRange range, VLConverter *converter)
{
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    // The channels of an interleaved source read each frame once.
    const VLEditBlockSharedReads sharedReads;
    const bool fits = buffer.capacity() >= range.length;
    for (uint32_t c = 0; c < m_list.size() && c < buffer.count(); ++c) {
        // A buffer too small for the range gets silence in its channels, because the blocks would
        // otherwise write past its end.
        if (!fits) {
            buffer.clearChannel(c);
            continue;
        }
        // The valid frames may be fewer than the range: the blocks add into range.length.
        // Silence covers both where no block wrote.
        float *samples = buffer.channel(c);
        const uint32_t end = std::max(range.length, buffer.frames());
        if (m_list[c].size() == 1) {
            // One block (a file as opened): written in place, no zeros under it, no mix.
            const VLSampleRange wrote = m_list[c].front()->fillBufferAlone(samples, range, converter);
            // fillBufferAlone reports which part of the buffer it wrote, and only the rest is
            // zeroed. With range.length 512 and frames 100..400 written, frames 0..99 and 400..511
            // are cleared. If nothing was written, the two fills together clear everything. Both
            // bounds are capped at end so they stay inside the cleared area.
            std::fill(samples, samples + std::min(wrote.location, end), 0.0f);
            std::fill(samples + std::min<uint64_t>(wrote.end(), end), samples + end, 0.0f);
            continue;
        }
        // Blocks add to what is already there, so the channel has to start from zero or stale
        // samples would be mixed in.
        std::fill(samples, samples + end, 0.0f);
        for (const auto &b : m_list[c])
            b->fillBuffer(samples, range, converter);
    }
}

void VLEditList::sort()
{
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    for (uint32_t c = 0; c < m_list.size(); ++c)
        sortChannel(c);
}

// Takes no lock itself: sort() already holds m_sortLock, and locking a std::mutex twice on one
// thread is not allowed. The other callers use it on a result list that no one else has seen yet.
void VLEditList::sortChannel(uint32_t channel)
{
    if (channel >= m_list.size() || m_list[channel].size() < 2)
        return;
    // The stable sort keeps blocks that compare equal in their present order, so sorting again
    // does not shuffle them.
    std::stable_sort(m_list[channel].begin(), m_list[channel].end(),
                     [](const BlockPtr &a, const BlockPtr &b) { return a->positionCompare(*b) < 0; });
}

// --- Channels ----------------------------------------------------------------------------

VLIndexSet VLEditList::channelSet() const
{
    VLIndexSet set;
    for (uint32_t c = 0; c < m_list.size(); ++c) {
        if (!m_list[c].empty())
            set.insert(c);
    }
    return set;
}

QString VLEditList::channelsNameForAudioFile(const VLAudioFile &file) const
{
    // Channels the file's list does not have (no list at all, or a shorter one) are
    // left out rather than shown as empty parts.
    const std::shared_ptr<VLChannelsList> &names = file.channelsList();
    QStringList parts;
    if (!names)
        return {};
    for (uint32_t c : channelSet()) {
        if (const std::shared_ptr<VLChannel> channel = names->channel(c))
            parts.append(channel->abbreviation());
    }
    return parts.join(QLatin1Char('/'));
}

// An index equal to the channel count appends; a larger one does nothing.
void VLEditList::addChannelAtIndex(uint32_t index)
{
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    if (index > m_list.size())
        return;
    m_list.insert(m_list.begin() + index, VLEditBlockArray{});
}

void VLEditList::duplicateChannelAtIndex(uint32_t index)
{
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    if (index >= m_list.size())
        return;
    // The new channel gets copies, so editing a block in one channel does not change its twin in
    // the other.
    VLEditBlockArray copies;
    copies.reserve(m_list[index].size());
    for (const auto &b : m_list[index])
        copies.push_back(b->copy());
    m_list.insert(m_list.begin() + index + 1, std::move(copies));
}

void VLEditList::removeChannelAtIndex(uint32_t index)
{
    VLEditBlockArray removed;   // released after the lock, outside the render's way
    {
        std::lock_guard<std::mutex> sortLock(m_sortLock);
        if (index >= m_list.size())
            return;
        removed = std::move(m_list[index]);
        m_list.erase(m_list.begin() + index);
    }
}

// Gathers the chosen channels, in their present order, into one group at `index`, which counts
// positions in the old layout. Moving channels 0 and 1 of A B C D to index 3 leaves only C before
// the insertion point, giving C A B D. An index at or past the count puts the group last, and
// chosen channels that do not exist are ignored.
void VLEditList::moveChannels(const VLIndexSet &channels, uint32_t index)
{
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    const uint32_t count = numberOfChannels();
    std::vector<VLEditBlockArray> moved;
    std::vector<VLEditBlockArray> others;
    size_t insertAt = 0;   // how many of the others stood before `index`
    for (uint32_t c = 0; c < count; ++c) {
        if (channels.count(c)) {
            moved.push_back(std::move(m_list[c]));
        } else {
            if (c < index)
                ++insertAt;
            others.push_back(std::move(m_list[c]));
        }
    }
    // The arrays left here have been moved from, so they are dropped before the list is rebuilt
    // from the two groups.
    m_list.clear();
    for (size_t i = 0; i < insertAt; ++i)
        m_list.push_back(std::move(others[i]));
    for (auto &channel : moved)
        m_list.push_back(std::move(channel));
    for (size_t i = insertAt; i < others.size(); ++i)
        m_list.push_back(std::move(others[i]));
}

// --- Blocks ------------------------------------------------------------------------------

uint32_t VLEditList::blockCount() const
{
    size_t n = 0;
    for (const auto &channel : m_list)
        n += channel.size();
    return uint32_t(n);
}

uint32_t VLEditList::maxChannelBlockCount() const
{
    size_t n = 0;
    for (const auto &channel : m_list)
        n = std::max(n, channel.size());
    return uint32_t(n);
}

// Flattens the list channel by channel. The array is a snapshot of shared pointers: later
// additions do not show in it, but changes made through its blocks reach this list.
VLEditBlockArray VLEditList::blocks() const
{
    VLEditBlockArray all;
    all.reserve(blockCount());
    for (const auto &channel : m_list)
        all.insert(all.end(), channel.begin(), channel.end());
    return all;
}

std::optional<VLEditBlockArray> VLEditList::blocksForChannel(uint32_t channel) const
{
    if (channel >= m_list.size())
        return std::nullopt;
    return m_list[channel];
}

std::shared_ptr<VLEditBlock> VLEditList::blockAtIndex(uint32_t index, uint32_t channel) const
{
    if (channel >= m_list.size() || index >= m_list[channel].size())
        return nullptr;
    return m_list[channel][index];
}

std::shared_ptr<VLEditBlock> VLEditList::firstBlock() const
{
    for (const auto &channel : m_list) {
        if (!channel.empty())
            return channel.front();
    }
    return nullptr;
}

// Appends without looking at the position, so the channel may be out of order until sort() runs. A
// null block or an unknown channel is ignored.
void VLEditList::addBlock(const std::shared_ptr<VLEditBlock> &block, uint32_t channel)
{
    if (!block)
        return;
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    if (channel < m_list.size())
        m_list[channel].push_back(block);
}

void VLEditList::removeBlock(const std::shared_ptr<VLEditBlock> &block, uint32_t channel)
{
    BlockPtr removed;   // the last reference, if it is one, goes after the lock
    // Locals are destroyed in reverse order, so the lock is released before `removed` lets go of
    // the block. Declaring them the other way round could run a block's destructor while the
    // render waits.
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    if (!block || channel >= m_list.size())
        return;
    auto &blocks = m_list[channel];
    auto it = std::find(blocks.begin(), blocks.end(), block);
    if (it == blocks.end())
        return;
    removed = std::move(*it);
    blocks.erase(it);
}

// --- Lengths and ranges --------------------------------------------------------------------

uint32_t VLEditList::length() const
{
    uint32_t length = 0;
    for (const auto &channel : m_list) {
        if (!channel.empty())
            length = std::max(length, channel.back()->endSample());
    }
    return length;
}

namespace {
template <typename SpanOf>
VLSampleRange unionOver(const std::vector<VLEditBlockArray> &list, SpanOf spanOfBlock)
{
    // Stays unset until the first block. Starting from a zero span would pull every union down to
    // frame 0, so a lone block at 500..600 would give 0..600.
    std::optional<Span> total;
    for (const auto &channel : list) {
        for (const auto &b : channel) {
            const Span s = spanOfBlock(*b);
            if (total)
                total->unite(s);
            else
                total = s;
        }
    }
    return total ? total->toRange() : VLSampleRange{};
}
} // namespace

VLSampleRange VLEditList::range() const
{
    return unionOver(m_list, spanOf);
}

// The result is one hull over all start fades, gaps included. Blocks at 100 with a fade of 20 and
// at 500 with none give 80..500.
VLSampleRange VLEditList::startRange() const
{
    return unionOver(m_list, startFadeSpanOf);
}

VLSampleRange VLEditList::endRange() const
{
    return unionOver(m_list, endFadeSpanOf);
}

// Measures from the first block to the last in array order, so the result depends on the channel
// being sorted. Blocks in between are not looked at.
VLSampleRange VLEditList::rangeOfChannel(uint32_t channel, bool includeFade) const
{
    if (channel >= m_list.size() || m_list[channel].empty())
        return {};
    const VLEditBlock &first = *m_list[channel].front();
    const VLEditBlock &last = *m_list[channel].back();
    Span s = includeFade ? startFadeSpanOf(first) : Span::of(first.sampleRange());
    s.unite(includeFade ? endFadeSpanOf(last) : Span::of(last.sampleRange()));
    return s.toRange();
}

// When every block in the list is active, the answer is the range over all channels and `channel`
// plays no part. With a mix it runs from the first to the last active block of that channel, fades
// included, and covers inactive blocks standing between them.
VLSampleRange VLEditList::activeRangeOfChannel(uint32_t channel) const
{
    const int state = activeState();
    if (state == 1)
        return range();
    if (state == 0 || channel >= m_list.size())
        return {};
    const VLEditBlock *first = nullptr;
    const VLEditBlock *last = nullptr;
    for (const auto &b : m_list[channel]) {
        if (!b->active())
            continue;
        if (!first)
            first = b.get();
        last = b.get();
    }
    if (!first)
        return {};
    return Span{spanOf(*first).start, spanOf(*last).end}.toRange();
}

// The result counts blocks, not samples: location is the index of the first hit and length the
// number of neighbours that also hit. A position shared by blocks 2 and 3 gives {2, 2}. The run
// ends at the first block that misses.
VLSampleRange VLEditList::rangeOfBlocksContainingPosition(uint32_t position, uint32_t channel) const
{
    if (channel >= m_list.size())
        return {};
    const auto &blocks = m_list[channel];
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i]->sampleInBlock(position, true))
            continue;
        size_t n = 1;
        while (i + n < blocks.size() && blocks[i + n]->sampleInBlock(position, true))
            ++n;
        return {uint32_t(i), uint32_t(n)};
    }
    return {};
}

// --- Structure queries ---------------------------------------------------------------------

bool VLEditList::isContiguous() const
{
    const VLEditBlockArray *reference = nullptr;
    for (const auto &channel : m_list) {
        if (channel.empty())
            continue;
        if (!reference) {
            reference = &channel;
        } else if (channel.front()->startSample() != reference->front()->startSample()
                   || channel.back()->endSample() != reference->back()->endSample()) {
            return false;
        }
        for (size_t i = 0; i + 1 < channel.size(); ++i) {
            if (channel[i]->endSample() != channel[i + 1]->startSample())
                return false;
        }
    }
    return true;
}

bool VLEditList::isSlicedAt(uint32_t position, const VLIndexSet &channels) const
{
    for (uint32_t c : channels) {
        // Leaving the loop here relies on the set running in ascending order: once one index is
        // past the channels, so are the rest. Other loops over index sets in this class do the
        // same.
        if (c >= m_list.size())
            break;
        for (const auto &b : m_list[c]) {
            if (b->sampleWithinBlock(position))
                return false;
        }
    }
    return true;
}

// Compares neighbours fade to fade, so a crossfade counts as overlap. A body ending at 900 with an
// end fade of 100 reaches 1000, and a follower at 1000 with a start fade of 100 begins at 900.
// Pairs that include a link are passed over.
bool VLEditList::hasLocalOverlap() const
{
    for (const auto &channel : m_list) {
        for (size_t i = 0; i + 1 < channel.size(); ++i) {
            const VLEditBlock &p = *channel[i];
            const VLEditBlock &q = *channel[i + 1];
            if (p.sourceType() == VLEditBlock::SourceLink || q.sourceType() == VLEditBlock::SourceLink)
                continue;
            // Unsigned 32-bit on purpose: the documents' own arithmetic.
            if (endFadeEnd32(p) > startFadeStart32(q))
                return true;
        }
    }
    return false;
}

bool VLEditList::hasRemoteBlocks() const
{
    for (const auto &channel : m_list) {
        for (const auto &b : channel) {
            if (b->sourceType() == VLEditBlock::SourceLink)
                return true;
        }
    }
    return false;
}

namespace {
// The block after `block` in the first channel holding it, when `block`'s end fade ends
// exactly at its body start.
const VLEditBlock *touchingFollower(const std::vector<VLEditBlockArray> &list, const VLEditBlock *block)
{
    if (!block)
        return nullptr;
    for (const auto &channel : list) {
        const int64_t i = index64(channel, block);
        if (i < 0)
            continue;
        if (size_t(i) + 1 >= channel.size())
            return nullptr;
        const VLEditBlock *next = channel[size_t(i) + 1].get();
        // The end fade must stop exactly on the follower's body start; one frame off means the two
        // do not touch.
        return endFadeEnd32(*block) == next->location() ? next : nullptr;
    }
    return nullptr;
}
} // namespace

VLEditCrossfadeType
VLEditList::crossfadeTypeForBlock(const std::shared_ptr<VLEditBlock> &block) const
{
    const VLEditBlock *f = touchingFollower(m_list, block.get());
    if (!f || !f->sampleInBlock(endFadeEnd32(*block), true))
        return VLEditCrossfadeType::None;
    // Trimmed means the edge has been drawn in from where it first stood: a block that originally
    // ended at 1000 and now ends at 900 is trimmed. When neither side is, the blocks touch but the
    // type is still None.
    const bool blockTrimmed = block->endSample() < block->originalEndSample();
    const bool followerTrimmed = f->startSample() > f->originalStartSample();
    if (blockTrimmed && followerTrimmed)
        return VLEditCrossfadeType::BothTrimmed;
    if (blockTrimmed)
        return VLEditCrossfadeType::BlockTrimmed;
    if (followerTrimmed)
        return VLEditCrossfadeType::FollowerTrimmed;
    return VLEditCrossfadeType::None;
}

uint32_t VLEditList::crossfadeLengthForBlock(const std::shared_ptr<VLEditBlock> &block) const
{
    const VLEditBlock *f = touchingFollower(m_list, block.get());
    // A follower is only found for a non-null block, so block can be used after this test. Unequal
    // fades give 0, not the shorter of the two.
    if (!f || block->endFadeLength() != f->startFadeLength())
        return 0;
    return block->endFadeLength();
}

uint32_t VLEditList::positionOfEditNearestTo(uint32_t position, const VLIndexSet &channels) const
{
    constexpr uint32_t kNone = 2147483647u;
    auto distance = [position](uint32_t edge) {
        // The unsigned difference is read back as signed, so edges on either side give a plain
        // distance: edge 900 from position 1000 wraps to 4294967196, which reads as -100 and gives
        // 100. Negating in 64 bits also covers the lowest 32-bit value.
        const int32_t d = int32_t(edge - position);
        return d < 0 ? -int64_t(d) : int64_t(d);
    };
    uint32_t best = kNone;
    // The search starts with the distance to the kNone marker itself, so an edge has to be nearer
    // than that to win. On a tie the edge found first stays.
    int64_t bestDistance = distance(best);
    for (uint32_t c : channels) {
        if (c >= m_list.size())
            break;
        for (const auto &b : m_list[c]) {
            // A block being modified is left out, so its own edges cannot be picked as the nearest
            // edit.
            if (b->modifying())
                continue;
            const uint32_t edge = b->positionOfEdgeNearestTo(position);
            const int64_t d = distance(edge);
            if (d < bestDistance) {
                best = edge;
                bestDistance = d;
            }
        }
    }
    return best == kNone ? kNoEdit : best;
}

// --- Flags -----------------------------------------------------------------------------------

void VLEditList::selectBlocks()
{
    for (const auto &channel : m_list)
        for (const auto &b : channel)
            b->setSelected(true);
}

void VLEditList::deselectBlocks()
{
    for (const auto &channel : m_list)
        for (const auto &b : channel)
            b->setSelected(false);
}

std::optional<VLIndexSet> VLEditList::indexesOfSelectedBlocksForChannel(uint32_t channel) const
{
    if (channel >= m_list.size())
        return std::nullopt;
    VLIndexSet set;
    for (uint32_t i = 0; i < m_list[channel].size(); ++i) {
        if (m_list[channel][i]->selected())
            set.insert(i);
    }
    return set;
}

void VLEditList::setActive(bool active)
{
    for (const auto &channel : m_list)
        for (const auto &b : channel)
            b->setActive(active);
}

void VLEditList::setModifying(bool modifying)
{
    for (const auto &channel : m_list)
        for (const auto &b : channel)
            b->setModifying(modifying);
}

int VLEditList::lockedState() const
{
    return triState(m_list, [](const VLEditBlock &b) { return b.locked(); }, 0);
}

int VLEditList::selectedState() const
{
    return triState(m_list, [](const VLEditBlock &b) { return b.selected(); }, 0);
}

int VLEditList::linkState() const
{
    return triState(m_list, [](const VLEditBlock &b) { return b.sourceType() == VLEditBlock::SourceLink; }, 0);
}

// Unlike the other states, an empty list counts as active.
int VLEditList::activeState() const
{
    return triState(m_list, [](const VLEditBlock &b) { return b.active(); }, 1);
}

int VLEditList::colorStateForColorIndex(uint32_t colorIndex) const
{
    return triState(m_list, [colorIndex](const VLEditBlock &b) { return b.colorIndex() == colorIndex; }, 0);
}

int VLEditList::startFadeStateForFadeType(VLFadeType fadeType) const
{
    return triState(m_list, [fadeType](const VLEditBlock &b) { return b.startFadeType() == fadeType; }, 0);
}

int VLEditList::endFadeStateForFadeType(VLFadeType fadeType) const
{
    return triState(m_list, [fadeType](const VLEditBlock &b) { return b.endFadeType() == fadeType; }, 0);
}

// --- Derived lists ----------------------------------------------------------------------------

std::shared_ptr<VLEditList> VLEditList::editListForBlock(const std::shared_ptr<VLEditBlock> &block,
                                                         bool allChannels) const
{
    auto result = emptyLike(*this);
    if (!block)
        return result;
    for (size_t c = 0; c < m_list.size(); ++c) {
        if (!allChannels) {
            if (index64(m_list[c], block.get()) >= 0) {
                result->m_list[c].push_back(block);
                break;
            }
            continue;
        }
        for (const auto &b : m_list[c]) {
            if (b->isEqualToBlock(block))
                result->m_list[c].push_back(b);
        }
    }
    return result;
}

std::shared_ptr<VLEditList> VLEditList::editListForBlocksAtIndex(uint32_t index) const
{
    auto result = emptyLike(*this);
    for (uint32_t c = 0; c < m_list.size(); ++c) {
        if (index < m_list[c].size())
            result->m_list[c].push_back(m_list[c][index]);
    }
    for (uint32_t c = 0; c < result->m_list.size(); ++c)
        result->sortChannel(c);
    return result;
}

std::shared_ptr<VLEditList> VLEditList::editListForBlocksAtIndexes(const VLIndexSet &indexes,
                                                                   uint32_t channel) const
{
    if (channel >= m_list.size())
        return nullptr;
    auto result = emptyLike(*this);
    for (uint32_t i : indexes) {
        // An index past the channel names no block: nothing to add for it.
        if (i >= m_list[channel].size())
            break;
        const BlockPtr &k = m_list[channel][i];
        result->m_list[channel].push_back(k);
        for (uint32_t c = 0; c < m_list.size(); ++c) {
            if (c == channel)
                continue;
            for (const auto &b : m_list[c]) {
                if (b->isEqualToBlock(k))
                    result->m_list[c].push_back(b);
            }
        }
    }
    // Matches were gathered in the order of the chosen indexes, which need not be timeline order
    // in the other channels, so each channel is sorted before the list is handed out.
    for (uint32_t c = 0; c < result->m_list.size(); ++c)
        result->sortChannel(c);
    return result;
}

std::shared_ptr<VLEditList> VLEditList::editListWithChannel(uint32_t channel) const
{
    if (channel >= m_list.size())
        return nullptr;
    auto result = createWithChannelCount(1);
    result->m_list[0] = m_list[channel];
    return result;
}

namespace {
// Works through the public methods, as a free function cannot reach m_list. Blocks keep their
// channel and order, and are shared, not copied.
template <typename Pred>
std::shared_ptr<VLEditList> filtered(const VLEditList &list, Pred keep)
{
    auto result = VLEditList::createWithChannelCount(list.numberOfChannels());
    for (uint32_t c = 0; c < list.numberOfChannels(); ++c) {
        const auto blocks = list.blocksForChannel(c);
        for (const auto &b : *blocks) {
            if (keep(*b))
                result->addBlock(b, c);
        }
    }
    return result;
}
} // namespace

std::shared_ptr<VLEditList> VLEditList::editListWithSelectedBlocks() const
{
    return filtered(*this, [](const VLEditBlock &b) { return b.selected(); });
}

std::shared_ptr<VLEditList> VLEditList::editListWithUnselectedBlocks() const
{
    return filtered(*this, [](const VLEditBlock &b) { return !b.selected(); });
}

std::shared_ptr<VLEditList> VLEditList::editListWithRemoteBlocks() const
{
    return filtered(*this, [](const VLEditBlock &b) { return b.sourceType() == VLEditBlock::SourceLink; });
}

// Finds each block of `other` in this list by identity and takes its left neighbour; a block that
// is first or not found adds nothing. With `touching`, the start fade must begin exactly where the
// neighbour's body ends: location 1000 with a fade of 100 needs a body ending at 900.
std::shared_ptr<VLEditList> VLEditList::editListWithBlocksPreceding(const VLEditList &other, bool touching) const
{
    auto result = emptyLike(*this);
    const size_t channels = std::min(m_list.size(), other.m_list.size());
    for (size_t c = 0; c < channels; ++c) {
        for (const auto &b : other.m_list[c]) {
            const int64_t i = index64(m_list[c], b.get());
            if (i < 1)
                continue;
            const BlockPtr &previous = m_list[c][size_t(i) - 1];
            if (!touching || startFadeStart32(*b) == previous->endSample())
                result->m_list[c].push_back(previous);
        }
    }
    return result;
}

// Mirror of the preceding search: with `touching`, the end fade must stop on the next block's body
// start. The neighbour's own fade is not considered.
std::shared_ptr<VLEditList> VLEditList::editListWithBlocksFollowing(const VLEditList &other, bool touching) const
{
    auto result = emptyLike(*this);
    const size_t channels = std::min(m_list.size(), other.m_list.size());
    for (size_t c = 0; c < channels; ++c) {
        for (const auto &b : other.m_list[c]) {
            const int64_t i = index64(m_list[c], b.get());
            if (i < 0 || size_t(i) + 1 >= m_list[c].size())
                continue;
            const BlockPtr &next = m_list[c][size_t(i) + 1];
            if (!touching || endFadeEnd32(*b) == next->location())
                result->m_list[c].push_back(next);
        }
    }
    return result;
}

// Cuts copies out of the blocks the range meets, so this list stays unchanged; clips keep their
// timeline position. For range 100..150, a body 80..200 is cut on both sides to 100..150, a body
// 50..120 becomes 100..120, and a body 110..140 is copied whole. An edge that is cut loses its
// fade, since the fade belonged to the old edge.
std::shared_ptr<VLEditList> VLEditList::editListFromRange(VLSampleRange range, const VLIndexSet &channels) const
{
    auto result = emptyLike(*this);
    const uint64_t a = range.location;
    const uint64_t rangeEnd = range.end();
    for (uint32_t c : channels) {
        if (c >= m_list.size())
            break;
        for (const auto &b : m_list[c]) {
            const VLSampleRange body = b->sampleRange();
            const uint64_t l = body.location;
            const uint64_t bodyEnd = body.end();
            // Ends are exclusive, so a body that stops exactly at the range start is not hit.
            const bool startInside = l <= a && a < bodyEnd;
            const bool endInside = l <= rangeEnd && rangeEnd < bodyEnd;
            BlockPtr clip;
            if (startInside && endInside) {
                clip = b->copy();
                clip->setSampleRange(range);
                // The source location is asked of b, whose range is still the original one; the
                // clip's has just been replaced.
                clip->setSourceLocation(b->sourceLocationOfSegment(a, rangeEnd));
                clip->setStartFadeLength(0);
                clip->setEndFadeLength(0);
            } else if (startInside) {
                clip = b->copy();
                clip->setSampleRange({uint32_t(a), uint32_t(bodyEnd - a)});
                clip->setSourceLocation(b->sourceLocationOfSegment(a, bodyEnd));
                clip->setStartFadeLength(0);
            } else if (endInside) {
                clip = b->copy();
                clip->setSampleRange({uint32_t(l), uint32_t(rangeEnd - l)});
                clip->setSourceLocation(b->sourceLocationOfSegment(l, rangeEnd));
                clip->setEndFadeLength(0);
            } else if (a <= l && rangeEnd >= bodyEnd) {
                // A block lying wholly inside keeps both fades, even where they reach beyond the
                // range.
                clip = b->copy();
            } else {
                continue;
            }
            // Happens when a body starts exactly at the range end: endInside holds, but rangeEnd -
            // l is 0. An empty range inside a body sets both flags and does keep its zero-length
            // clip.
            if (clip->length() == 0 && startInside != endInside)
                continue;   // a clipped edge left nothing of the body
            result->m_list[c].push_back(std::move(clip));
        }
    }
    return result;
}

// --- Sources and Tidewell documents -------------------------------------------------------

QString VLEditList::tidewellHeaderPathFromAudioPath(const QString &path)
{
    const QString folder = folderOf(path);
    const QString stem = withoutExtension(lastComponent(path));
    // Parsed from the right, so a document name may itself contain "_".
    constexpr qsizetype kDigits = 4;
    const qsizetype underscore = stem.size() - kDigits - 1;
    if (underscore > 0 && stem.at(underscore) == QLatin1Char('_')) {
        bool digits = true;
        for (qsizetype i = underscore + 1; i < stem.size(); ++i)
            digits = digits && stem.at(i) >= QLatin1Char('0') && stem.at(i) <= QLatin1Char('9');
        if (digits)
            return joinPath(folder, stem.left(underscore) + QStringLiteral(".info"));
    }
    return joinPath(folder, stem + QStringLiteral(".info"));
}

// Asks the disk, not just the name: the header must exist as a file beside the audio at the time
// of the call.
bool VLEditList::isTidewellAudioPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    return QFileInfo(tidewellHeaderPathFromAudioPath(path)).isFile();
}

// Points blocks that read oldPath at newPath. A document part is matched by its header and keeps
// its own file name: with "/a/Song.info" replaced by "/b/New.info", "/a/Song_0001.wav" becomes
// "/b/Song_0001.wav". Since parts are recognised by a header on disk, the result depends on
// whether the old header is still there.
void VLEditList::replacePath(const QString &oldPath, const QString &newPath)
{
    for (const auto &channel : m_list) {
        for (const auto &b : channel) {
            const QString source = b->sourcePath();
            if (source.isEmpty())
                continue;   // silence: nothing to re-point
            const bool part = isTidewellAudioPath(source);
            const QString stands = part ? tidewellHeaderPathFromAudioPath(source) : source;
            if (stands != oldPath)
                continue;
            b->setSourcePath(part ? joinPath(folderOf(newPath), lastComponent(source)) : newPath);
        }
    }
}

// Moves only the list's own sources into the folder and keeps their file names; links and silent
// blocks stay as they are.
void VLEditList::setLocalSourcePath(const QString &folder)
{
    for (const auto &b : blocks()) {
        const QString source = b->sourcePath();
        if (b->sourceType() == VLEditBlock::SourceOwn && !source.isEmpty())
            b->setSourcePath(joinPath(folder, lastComponent(source)));
    }
}

namespace {

// Every link whose document folder is `document` now reads the same part in `folder`.
void repointLinks(const VLEditBlockArray &blocks, const QString &document, const QString &folder)
{
    for (const auto &b : blocks) {
        const QString source = b->sourcePath();
        if (b->sourceType() == VLEditBlock::SourceLink && folderOf(source) == document)
            b->setSourcePath(joinPath(folder, lastComponent(source)));
    }
}

} // namespace

// Returns false only when the user cancels, which means the document should not be opened. For a
// link to "/old/Ext.tdwl/Ext_0001.wav" the document is "/old/Ext.tdwl"; if that is gone,
// "Ext.tdwl" inside `folder` is tried before anyone is asked.
bool VLEditList::confirmLinkedPathsForFile(const QString &folder)
{
    const VLEditBlockArray all = blocks();
    // A document skipped once is not asked about again for its other links.
    QStringList skipped;
    for (const auto &b : all) {
        if (b->sourceType() != VLEditBlock::SourceLink)
            continue;
        // Read afresh on each pass, because an earlier repair may have re-pointed this block too.
        // Its document then exists and no second prompt appears.
        const QString document = folderOf(b->sourcePath());
        if (document.isEmpty() || skipped.contains(document) || QFileInfo::exists(document))
            continue;
        const QString nearby = joinPath(folder, lastComponent(document));
        if (QFileInfo::exists(nearby)) {
            repointLinks(all, document, nearby);
            continue;
        }
        if (!findMissingLink(document))
            return false;
        skipped << document;
    }
    return true;
}

// True means carry on, whether the link was found, skipped, or the path dialog was closed without
// a choice; false means cancel. After a choice, every link into that document is re-pointed, not
// just the one that led here.
bool VLEditList::findMissingLink(const QString &document)
{
    enum { kFind = 0, kCancel = 1, kSkip = 2 };
    const QString name = lastComponent(document);
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Warning;
    prompt.messageText = QStringLiteral("Linked File Not Found");
    prompt.informativeText =
        QStringLiteral("The document could not find the linked file '%1'. Would you like to find "
                       "the file, skip it or cancel opening the document?")
            .arg(name);
    prompt.buttons = {QStringLiteral("Find"), QStringLiteral("Cancel"), QStringLiteral("Skip")};
    prompt.identifier = QStringLiteral("VLEditList:findMissingLink");
    const int answer = VLPrompts::run(prompt);
    if (answer == kSkip)
        return true;
    if (answer != kFind)
        return false;   // Cancel, or the program is quitting

    VLPathRequest request;
    request.title = QStringLiteral("Find '%1'").arg(name);
    request.fileTypes = {QStringLiteral("tdwl")};
    request.chooseFiles = true;
    // A linked document is handled as a folder with its parts inside, so folders must be
    // selectable as well as files.
    request.chooseDirectories = true;
    request.identifier = prompt.identifier;
    const QString chosen = VLPrompts::requestPath(request);
    if (!chosen.isEmpty())
        repointLinks(blocks(), document, chosen);
    return true;
}
