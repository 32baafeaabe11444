// VLEditList: the sample source of an audio file. For each channel it holds an ordered
// array of shared edit blocks (VLEditBlock); rendering a stretch of the timeline clears
// each channel of the buffer and lets every block of that channel add its share.
//
// Frames: timeline positions and lengths are unsigned 32-bit frame numbers at the audio
// file's rate; ranges are VLSampleRange (location, length).
//
// Sharing: derived lists hold the same block objects as this list unless an operation
// says it copies, so changing a block through a derived list changes it here too.
//
// Threads and locks. The sort lock serialises rendering (fillBuffer) with sorting and
// with every change of the list's structure (blocks and channels added, removed, moved,
// state applied); it is always taken before a block's own lock. Queries take no lock:
// call them on the thread that owns the audio file (the only thread that changes the
// list), while renders of the same list may run on other threads. Blocks' own setters
// of their ranges, paths and fades take the block's lock, so a render never sees them
// half-changed.
#pragma once

#include "VLRange.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class VLAudioFile;
class VLAudioFileWriter;
class VLConverter;
class VLEditBlock;
class VLError;
class VLNativeAudioBuffer;
class VLProgressDelegate;
class VLTypedStreamReader;
class VLTypedStreamWriter;
enum class VLFadeType : uint32_t;

// A set of channel or block indexes, iterated in ascending order.
using VLIndexSet = std::set<uint32_t>;
using VLEditBlockArray = std::vector<std::shared_ptr<VLEditBlock>>;

// A crossfade between a block and its touching follower, by which side was trimmed
// (holds source material beyond its edge); the numbers are those the editors store.
enum class VLEditCrossfadeType : uint32_t {
    None = 0, // neither trimmed, or the follower does not reach the fade's end
    BothTrimmed = 1,
    BlockTrimmed = 2,    // only the earlier block
    FollowerTrimmed = 3, // only the follower
};

class VLEditList {
    struct Private {};

public:
    // The pasteboard form of a list (the platform's "VLAudioPboardType"): an XML property
    // list whose root is the list's state().
    static constexpr const char *kPasteboardMimeType = "application/x-vlaudio-editlist";
    // The answer of positionOfEditNearestTo when no block offers an edge.
    static constexpr uint32_t kNoEdit = 4294967295u;

    // --- Construction (every list has its own sort lock and no progress delegate)
    static std::shared_ptr<VLEditList> editList();
    static std::shared_ptr<VLEditList> createWithChannelCount(uint32_t channels);
    // A deep copy: the same channels, each holding copies (VLEditBlock::copy) of other's
    // blocks in order.
    static std::shared_ptr<VLEditList> createWithEditList(const VLEditList &other);
    std::shared_ptr<VLEditList> copy() const { return createWithEditList(*this); }
    // One block per channel over the whole audio data of `file`: body (0, frames), source
    // frame 0 at byte `offset` of the channel's source file (interleaved: every channel
    // reads the one file; split set: channel i reads its own file).
    static std::shared_ptr<VLEditList> createWithAudioFile(const VLAudioFile &file, uint64_t offset);
    // The abbreviations of file's channels that hold blocks here, in channel order,
    // joined by "/" ("L/R"); channels the file's channels list lacks are left out.
    QString channelsNameForAudioFile(const VLAudioFile &file) const;
    // One block per channel over a finished writer's output: source type 1 (temporary),
    // the writer's files, data positions and frame count (VLEditListWrite.cpp).
    static std::shared_ptr<VLEditList> createWithWriter(const VLAudioFileWriter &writer);

    explicit VLEditList(Private) {}
    VLEditList(const VLEditList &) = delete;
    VLEditList &operator=(const VLEditList &) = delete;

    // "VLEditList: (...)" with the channel arrays, for logs and test output.
    QString description() const;

    // --- Rendering (any thread; takes the sort lock, then each block's lock)
    // Clears channel c of `buffer` and lets every block of channel c add its share of the
    // timeline frames `range`, for every channel of the list. The buffer must hold at
    // least range.length frames per channel; channels beyond the buffer's channel count
    // are skipped, and a buffer too short for the range is only cleared. A channel
    // without blocks stays silent.
    void fillBuffer(VLNativeAudioBuffer &buffer, VLSampleRange range, VLConverter *converter);
    // Sorts every channel by ascending body location, under the sort lock.
    void sort();
    // Sorts one channel without the lock (call it where no render of this list can run);
    // nothing for a channel beyond the list.
    void sortChannel(uint32_t channel);

    // --- Channels
    uint32_t numberOfChannels() const { return uint32_t(m_list.size()); }
    // The channels that hold at least one block.
    VLIndexSet channelSet() const;
    // Index changes are clamped: an index beyond the list does nothing (insertion at
    // the channel count appends).
    void addChannelAtIndex(uint32_t index);
    void duplicateChannelAtIndex(uint32_t index);
    void removeChannelAtIndex(uint32_t index);
    // Moves the channels of `channels` (ascending order kept) so that they stand before
    // the channel that was at `index` (the channel count, or more: at the end).
    void moveChannels(const VLIndexSet &channels, uint32_t index);

    // --- Blocks
    uint32_t blockCount() const;
    uint32_t maxChannelBlockCount() const;
    // All blocks, channel after channel.
    VLEditBlockArray blocks() const;
    // Channel c's blocks (a copy of the array; the blocks are shared); none beyond the list.
    std::optional<VLEditBlockArray> blocksForChannel(uint32_t channel) const;
    // Null when the channel or index is out of range.
    std::shared_ptr<VLEditBlock> blockAtIndex(uint32_t index, uint32_t channel) const;
    // Block 0 of the first channel that holds a block, or null.
    std::shared_ptr<VLEditBlock> firstBlock() const;
    // Appends without sorting; nothing for a null block or a channel beyond the list.
    void addBlock(const std::shared_ptr<VLEditBlock> &block, uint32_t channel);
    // Removes that very block (identity, not equality) from the channel.
    void removeBlock(const std::shared_ptr<VLEditBlock> &block, uint32_t channel);

    // --- Lengths and ranges (the queries of "first" and "last" blocks assume a sorted list)
    // The largest body end of the last block of each channel; 0 for an empty list.
    uint32_t length() const;
    // Union of all blocks' spans (start fade start to end fade end); (0, 0) for no blocks.
    VLSampleRange range() const;
    // Union of all start fade ranges, respectively end fade ranges; (0, 0) for no blocks.
    VLSampleRange startRange() const;
    VLSampleRange endRange() const;
    // First to last block's body, or with the flag first start fade to last end fade.
    VLSampleRange rangeOfChannel(uint32_t channel, bool includeFade) const;
    // With all blocks active the list's range(), with none (0, 0); mixed: from the first
    // to the last active block's span in the channel, empty when it has none active.
    VLSampleRange activeRangeOfChannel(uint32_t channel) const;
    // (index of the first block whose span holds t, count of consecutive blocks from there
    // whose spans hold t); (0, 0) when none.
    VLSampleRange rangeOfBlocksContainingPosition(uint32_t position, uint32_t channel) const;

    // --- Structure queries
    bool isContiguous() const;
    // YES when no block of the channels has `position` strictly inside its body.
    bool isSlicedAt(uint32_t position, const VLIndexSet &channels) const;
    // Two neighbours (neither a link) whose fades or bodies overlap.
    bool hasLocalOverlap() const;
    bool hasRemoteBlocks() const;
    // The crossfade between `block` and its touching follower: which side was trimmed
    // (None when the follower does not reach the end of the block's fade) and length (0
    // when the two fades differ); None and 0 without such a follower.
    VLEditCrossfadeType crossfadeTypeForBlock(const std::shared_ptr<VLEditBlock> &block) const;
    uint32_t crossfadeLengthForBlock(const std::shared_ptr<VLEditBlock> &block) const;
    // The nearest block edge to `position` over the channels, skipping blocks being
    // modified; kNoEdit when there is none.
    uint32_t positionOfEditNearestTo(uint32_t position, const VLIndexSet &channels) const;

    // --- Flags on every block
    void selectBlocks();
    void deselectBlocks();
    std::optional<VLIndexSet> indexesOfSelectedBlocksForChannel(uint32_t channel) const;
    void setActive(bool active);
    void setModifying(bool modifying);

    // --- Tri-state summaries over all blocks: 1 all, 0 none, -1 mixed. Without blocks
    // every summary answers 0 except activeState, which answers 1.
    int lockedState() const;
    int selectedState() const;
    int linkState() const;   // source type 2
    int activeState() const;
    int colorStateForColorIndex(uint32_t colorIndex) const;
    int startFadeStateForFadeType(VLFadeType fadeType) const;
    int endFadeStateForFadeType(VLFadeType fadeType) const;

    // --- Derived lists (new lists; blocks shared unless said otherwise)
    // Without allChannels: the block alone, in the first channel that holds it; with it:
    // every block equal to it (VLEditBlock::isEqualToBlock) in its own channel.
    std::shared_ptr<VLEditList> editListForBlock(const std::shared_ptr<VLEditBlock> &block,
                                                 bool allChannels) const;
    // Block `index` of every channel that has one; sorted.
    std::shared_ptr<VLEditList> editListForBlocksAtIndex(uint32_t index) const;
    // The channel's blocks at the indexes and their equals in the other channels; sorted.
    // Null for a channel beyond the list.
    std::shared_ptr<VLEditList> editListForBlocksAtIndexes(const VLIndexSet &indexes, uint32_t channel) const;
    // A one-channel list of the channel's blocks; null for a channel beyond the list.
    std::shared_ptr<VLEditList> editListWithChannel(uint32_t channel) const;
    std::shared_ptr<VLEditList> editListWithSelectedBlocks() const;
    std::shared_ptr<VLEditList> editListWithUnselectedBlocks() const;
    std::shared_ptr<VLEditList> editListWithRemoteBlocks() const;
    // For each block of other's channel c found in this channel c: its predecessor,
    // respectively follower, here; with `touching` only neighbours whose fade meets it.
    std::shared_ptr<VLEditList> editListWithBlocksPreceding(const VLEditList &other, bool touching) const;
    std::shared_ptr<VLEditList> editListWithBlocksFollowing(const VLEditList &other, bool touching) const;
    // Copies of the channels' blocks clipped to the range; they keep their timeline
    // positions.
    std::shared_ptr<VLEditList> editListFromRange(VLSampleRange range, const VLIndexSet &channels) const;

    // --- Sources and Tidewell documents
    // The .info path of the document whose part `path` would be: "<folder>/<doc>.info"
    // when the name without its extension ends with "_" and four digits after a
    // non-empty document name, else `path` with its extension replaced by "info".
    static QString tidewellHeaderPathFromAudioPath(const QString &path);
    // A file exists at the header path.
    static bool isTidewellAudioPath(const QString &path);
    // Re-points every block whose source (or, for a document part, its document's
    // header) is `oldPath`: parts move into the folder of `newPath`, others take it.
    void replacePath(const QString &oldPath, const QString &newPath);
    // Every block of source type 0 reads the part of its name in `folder`: only the last
    // component of its path counts, so a document's parts never reach outside it.
    void setLocalSourcePath(const QString &folder);
    // Checks every link's document: a missing one found by name in `folder` is re-pointed
    // there, else the user is asked (findMissingLink). False when the user cancels.
    bool confirmLinkedPathsForFile(const QString &folder);
    // The "Linked File Not Found" alert for the document folder `document`: Find asks for
    // its new place and re-points its links there, Skip leaves them; false for Cancel.
    bool findMissingLink(const QString &document);
    // The separate part form of a document: a copy of this list in which every block that
    // has a source and is no link reads a part file of its own, "<path>_0000", "_0001", ...
    // (bare names, resolved later against the document folder) holding its raw source
    // window with `extra` frames on each side. Every part is written before any is saved,
    // so a document written onto itself never reads a new part. Null with the error when
    // a part cannot be written or saved or the progress delegate stops; parts saved before
    // stay. (VLEditListWrite.cpp)
    std::shared_ptr<VLEditList> separateEditsWritableEditListForPath(const QString &path, int32_t extra,
                                                                     VLConverter *converter,
                                                                     VLError *error = nullptr) const;
    // The contiguous part form of a document: each channel's active span rendered raw by
    // `file` (whose list this is) into one part "<path>_0000.NN", every block of a copy of
    // this list reading its own stretch of it with its fades in the audio. The raw render
    // plays every block at unity gain and upright, links only with mergeRemote; a block's
    // reversal stays in the audio (a reversed stretch of a mix would play the neighbours'
    // fades backwards), so the copy's blocks read forward. Crossfading neighbours meet in
    // the middle of their overlap. This list's blocks keep their flags, also on failure.
    // Every part is rendered before any is saved. Null with the error when a render or a
    // save fails; parts saved before stay. (VLEditListWrite.cpp)
    std::shared_ptr<VLEditList> contiguousEditsWritableEditListForPath(const QString &path, bool mergeRemote,
                                                                       VLAudioFile &file,
                                                                       VLError *error = nullptr);
    // Makes every block of this list (material to be pasted into `file`) read samples
    // that `file` plays as they sound: blocks reading the file's own files or temporary
    // files stay as they are; with `link`, parts of another Tidewell document pasted into
    // a Tidewell file become links (source type 2); every other block with a source gets
    // a temporary file of `file` holding its raw source window, fades included, in the
    // file's sample format and rate. A block converted from another rate keeps its times
    // in seconds: its place, body, fades and choke range scale by the ratio of the rates.
    // Every copy is made and saved before a block changes, so false (with the error)
    // leaves every block as it was and no file of this call behind: a source that cannot
    // be opened or read, a copy, conversion or save that fails. (VLEditListConform.cpp)
    bool conformSourcesToAudioFile(VLAudioFile &file, bool link, VLError *error = nullptr);

    // --- Editing (VLEditListEditing.cpp). Each operation takes the sort lock for its whole
    // change, so a render sees the list before or after it, never halfway. Frame
    // arithmetic is 64-bit: an edit that would put any block's span past kLastFrame
    // changes nothing and answers false. Channels beyond the list are skipped. Cut segments
    // keep playing the frames they played: a reversed block's segment reads the far end of
    // its window. Blocks split or trimmed lose the fade on the cut side.
    static constexpr uint64_t kLastFrame = 4294967295u;
    // Appends other's blocks (shared, unsorted) to the same channels; false when the
    // channel counts differ.
    bool addEditList(const VLEditList &other);
    // Removes other's blocks (by identity) from the same channels; with collapse the
    // blocks after each removed one move earlier by its length. False when the channel
    // counts differ.
    bool removeBlocksInEditList(const VLEditList &other, bool collapse);
    // Cuts the frames `range` out of the channels: blocks inside go, every block holding
    // an edge of the range is trimmed or split there. With collapse the later material
    // moves range.length earlier, else a gap stays. Sorted afterwards.
    void removeRange(VLSampleRange range, const VLIndexSet &channels, bool collapse);
    // Opens a silent gap of range.length at range.location: later blocks move, a block
    // holding the location is split. Not sorted (callers sort).
    bool insertRange(VLSampleRange range, uint32_t channel);
    bool insertRange(VLSampleRange range, const VLIndexSet &channels);
    // A gap filled with a "Silence" block (no source); sorted.
    bool insertSilence(VLSampleRange range, const VLIndexSet &channels);
    // Opens a gap at `location` in each channel of the set and places copies of the
    // paired channel of `other` (the set's channels in order with other's channels that
    // hold blocks) so that the paired channel's first body frame lands on `location`.
    // False when the set's size differs from the number of other's channels with blocks.
    bool insertEditList(const VLEditList &other, uint32_t location, const VLIndexSet &channels);
    // Splits every block holding range.location, and then range.end(), strictly inside
    // its body; the segments after the first cut take `name` unless it is empty. Sorted.
    void spliceRange(VLSampleRange range, const VLIndexSet &channels, const QString &name);

    // --- Writer output, merging, localizing (VLEditListEditing.cpp)
    // Cuts `range` out of the channels (closing up), then opens a gap at its start and
    // places there one block per channel over the writer's output (the k-th channel of
    // the set reads the writer's channel k): range.length frames long, or with
    // useWriterSize as long as the writer's output. False, with nothing changed, when the
    // writer's channel count differs from the set's size, a channel lies beyond the list,
    // the writer did not finish cleanly or the edit would pass kLastFrame. Sorted.
    bool insertWriterFile(const VLAudioFileWriter &writer, VLSampleRange range, const VLIndexSet &channels,
                          bool useWriterSize);
    // Joins other's blocks (blocks of this list) channel by channel. A channel whose
    // blocks continue one another seamlessly (abutting, no fades between, one source
    // read on without a jump, no reversal, the same flags, gain, choke range and source
    // layout) becomes its first block stretched to the last one's end, with the last one's
    // end fade: no file is written. Any other channel is rendered over its blocks' bodies
    // into a temporary file of `file` that one new block reads. False with the error, and
    // nothing changed or kept, when a block is not in this list or a render or save
    // fails. Sorted.
    bool mergeBlocksInEditList(const VLEditList &other, VLAudioFile &file, VLError *error = nullptr);
    // Every link (source type 2) gets a temporary file of `file` holding its raw source
    // window, fades included, and reads it instead; its gain, inversion, reversal and
    // fades stay its own, so it plays as before. False with the error, every block as it
    // was and no file kept, when a copy cannot be made or saved, or `file` does not keep
    // its samples as the copies hold them (32-bit big-endian float). (VLEditListWrite.cpp)
    bool localizeLinkedBlocksForAudioFile(VLAudioFile &file, VLError *error = nullptr);

    // --- Progress delegate: stored, not owned; the owning audio file keeps it current.
    VLProgressDelegate *progressDelegate() const { return m_progressDelegate; }
    void setProgressDelegate(VLProgressDelegate *delegate) { m_progressDelegate = delegate; }

    // --- Persistent forms
    // One array per channel of the blocks' state dictionaries.
    QVariantList state() const;
    // Replaces every channel by blocks built from `state`; elements that are not arrays
    // become empty channels and elements that are not dictionaries are skipped.
    void setState(const QVariant &state);
    // The archive form: the channel count, then for each channel its block count and
    // its blocks' archives (VLEditBlock::encodeWithCoder), as typed-stream groups.
    void encodeWithCoder(VLTypedStreamWriter &coder) const;
    // Null with an error when the archive is damaged or ends early. The list has no
    // progress delegate.
    static std::shared_ptr<VLEditList> createWithCoder(VLTypedStreamReader &coder, VLError *error = nullptr);
    // The pasteboard data (kPasteboardMimeType); empty with an error on failure.
    QByteArray pasteboardData(VLError *error = nullptr) const;
    // A list from pasteboard data (XML or binary property list); null with an error when
    // the data is not an edit list.
    static std::shared_ptr<VLEditList> createWithPasteboardData(const QByteArray &data, VLError *error = nullptr);

private:
    // A block over a whole file's audio data: body (0, frames), source frame 0 at byte
    // `offset`, channel `channel` of `total` (VLEditListWrite.cpp).
    // The block over channel k of a finished writer's output: source type 1, body and
    // original range (0, the writer's frames) (VLEditListWrite.cpp).
    static std::shared_ptr<VLEditBlock> writerBlock(const VLAudioFileWriter &writer, uint32_t k);
    static std::shared_ptr<VLEditBlock> wholeFileBlock(uint32_t sourceType, uint32_t channel, uint32_t total,
                                                       const QString &path, uint64_t offset, uint32_t frames);
    // A new list with other's channel count and no blocks.
    static std::shared_ptr<VLEditList> emptyLike(const VLEditList &other);
    // The block's raw source window (writeToWriter, `extra` frames each side, decoded by
    // `converter`) in a new finished 'RAW ' writer; null with the error (of `action`) when
    // it could not be completed, its files deleted (VLEditListWrite.cpp).
    static std::shared_ptr<VLAudioFileWriter> writePart(const VLEditBlock &block, int32_t extra,
                                                        VLConverter *converter, const QString &action,
                                                        VLError *error);
    // The block reads `part` (a finished one-channel writer holding its source window from
    // source frame `windowStart`) at `path`: channel 0 of 1 from the part's audio data,
    // its body's frame at the same place in the window (VLEditListWrite.cpp).
    static void repointAtPart(VLEditBlock &block, const QString &path, uint32_t sourceType, uint64_t windowStart,
                              const VLAudioFileWriter &part);

    std::vector<VLEditBlockArray> m_list;
    VLProgressDelegate *m_progressDelegate = nullptr;
    mutable std::mutex m_sortLock;
};
