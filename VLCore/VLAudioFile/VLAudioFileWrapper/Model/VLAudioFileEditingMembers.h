// VLAudioFile's editing members (non-destructive edits of the edit list, writer output,
// pasting and dropping, Tidewell documents): part of the class body, included by
// VLAudioFile.h inside the class.
#ifndef VL_AUDIO_FILE_CLASS_BODY
#error "This file declares members of VLAudioFile: include VLAudioFile.h"
#endif

    // === Editing (VLAudioFileEditing.cpp) ===============================================
    // Non-destructive: the operations rearrange the edit list's blocks and never touch a
    // source file. Ranges are in seconds and take the file's rate; "all channels" means a
    // channel set as large as the file's channel count, and only then do labels move with
    // the audio. After each edit the file updates (updateRange). The owning thread only,
    // while no render of the same file runs elsewhere.
    // Channels: each changes the edit list and the channels list alike, then empties the
    // buffers. An index beyond the channels does nothing.
    void addChannel();
    void addChannelAtIndex(uint32_t index);
    void duplicateChannelAtIndex(uint32_t index);
    // The last channel removed leaves a file of 0 frames.
    void removeChannelAtIndex(uint32_t index);
    void moveChannels(const VLIndexSet &channels, uint32_t index);
    // Copies of the range's blocks, clipped to it, onto the pasteboard (copyEditList).
    bool copyFrom(const VLRange &range, const VLIndexSet &channels, QMimeData *pasteboard);
    // The list's pasteboard form under VLEditList::kPasteboardMimeType; false, and the
    // pasteboard untouched, for a list whose range is empty or that cannot be encoded.
    bool copyEditList(const VLEditList &list, QMimeData *pasteboard);
    // Splits the blocks at both edges of the range; the segments from its start take `name`.
    void spliceRange(const VLRange &range, const VLIndexSet &channels, const QString &name);
    // Cuts the range out, leaving a silent gap.
    void removeRange(const VLRange &range, const VLIndexSet &channels);
    // Cuts the range out and closes the gap.
    void deleteRange(const VLRange &range, const VLIndexSet &channels);
    // Removes the list's blocks (the same objects) from this file's list, leaving gaps,
    // respectively closing them.
    void removeEditList(const VLEditList &list);
    void deleteEditList(const VLEditList &list);
    // Keeps only the range: what lies after it is cut out, and what lies before it too,
    // closed up unless in place (then the kept material stays where it was).
    void cropRange(const VLRange &range, const VLIndexSet &channels, bool inPlace);
    // Opens a gap of the range's length at its start: a bare gap, or with asEditBlock a
    // "Silence" block. False, with nothing changed, when the later material would move
    // past the last frame a file can have.
    bool insertSilence(const VLRange &range, const VLIndexSet &channels);
    bool insertSilence(const VLRange &range, const VLIndexSet &channels, bool asEditBlock);
    // Only logs "collapseRange".
    void collapseRange(const VLRange &range, const VLIndexSet &channels);
    // After an edit: frames from the edit list (0 frames also leaves no channels), buffers
    // emptied, the range of the channels analysed again.
    void updateRange(const VLRange &range, const VLIndexSet &channels);
    // The four label lists together (VLLabelList's shiftRange, removeRange, scale).
    void shiftLabels(const VLRange &range);
    void removeLabelsFromRange(const VLRange &range);
    void scaleLabels(float factor);
    void scaleLabels(float factor, const VLRange &range);

    // --- Writer output, merging, localizing (VLAudioFileEditing.cpp)
    // Places a finished writer's output over `range` of the channels (the list's
    // insertWriterFile); the writer's files become this file's temporary files. Updates
    // the range, or with useWriterSize from its start to the end. False, with nothing
    // changed and the files still the caller's, when the list refuses or the writer's
    // samples are not in this file's sample format and rate (every block reads through
    // the file's converter).
    bool writerFile(const VLAudioFileWriter &writer, const VLRange &range, const VLIndexSet &channels,
                    bool useWriterSize);
    // The file becomes a finished writer's output: an edit list over its files, which
    // become temporary files of this file; the sample format, rate, channel count (and
    // container, unless raw) are the writer's. False, with nothing changed, for a writer
    // that did not finish cleanly.
    bool writerFileAsTempFile(const VLAudioFileWriter &writer);
    // Joins the list's blocks (blocks of this file's list; VLEditList::
    // mergeBlocksInEditList), rendering into a temporary file of this file where they do
    // not continue one another seamlessly; the list's range is updated. False with the
    // error, and nothing changed or kept, on failure.
    bool mergeEditList(const VLEditList &list, VLError *error = nullptr);
    // The list's links (blocks of this file's list) read copies of their sources kept as
    // temporary files of this file (VLEditList::localizeLinkedBlocksForAudioFile); the
    // list's range is updated. False with the error, and nothing changed, on failure.
    bool localizeEditList(VLEditList &list, VLError *error = nullptr);

    // --- Pasting, dropping, a new file from a list (VLAudioFileEditing.cpp)
    // Material from elsewhere first gets temporary files of this file in its sample format
    // and rate (VLEditList::conformSourcesToAudioFile). Each answers none, with the error
    // where there is one and the file unchanged, when the pasteboard's list cannot be
    // read, its channels holding blocks are not as many as the set's (or the set names a
    // channel the file lacks), the edit would pass the last frame a file can have, or
    // conforming fails. Into a file without channels the list makes a new file.
    //
    // (Its flags are kDropMove, kDropGap and kDropLink: VLAudioFileTypes.h.)
    // Replaces `range` of the channels by the pasteboard's list (closing up or opening
    // the timeline as the lengths differ; labels of all channels follow); the pasted range.
    // With `link`, the list's first block must be a part of a Tidewell document.
    std::optional<VLRange> pasteFromPasteboard(const QMimeData *pasteboard, const VLRange &range,
                                               const VLIndexSet &channels, bool link, VLError *error = nullptr);
    // Inserts the pasteboard's list at `time` (seconds) into the channels; with kDropMove
    // the list is this file's own material, cut out of its old place first (the landing
    // place follows the material after it when the gap closes). The range where the
    // material landed; an empty range when the pasteboard holds no list.
    std::optional<VLRange> dropFromPasteboard(const QMimeData *pasteboard, double time, const VLIndexSet &channels,
                                              uint32_t operation, VLError *error = nullptr);
    // This file becomes a Tidewell document in memory (32-bit big-endian float, one part
    // per channel) at the rate of the list's first block's source, holding the list's
    // channels with blocks from frame 0; the range over the new file. An empty range when
    // the first block has no source; none with the error, nothing changed, when that
    // source cannot be opened or conforming fails.
    std::optional<VLRange> newFileFromEditList(VLEditList &list, bool link, VLError *error = nullptr);
    // Whether a finished writer's files hold samples that this file's converter reads as
    // they were written, at this file's rate (every block reads through that converter).
    bool readsSampleFormatOfWriter(const VLAudioFileWriter &writer) const;

    // === Tidewell documents (VLAudioFileParseTidewell.cpp) ================================
    // Writes the file's edit list as a Tidewell document: the parts beside `path` (the
    // document's path without extension; its folder is made when missing), then
    // "<path>.info", atomically. Options: "contiguous" (default YES: one rendered part per
    // channel, else one raw part per block), "mergeRemote" (contiguous parts render links
    // into them too), "extra" (seconds of source kept on each side of a block's part; a
    // negative amount keeps none). Afterwards the file reads the new parts (its sample
    // format becomes the document's) and plays as before. True at once without an edit
    // list. False with the error when a part or the .info cannot be written; the file
    // then reads what it read before.
    bool writeToTidewellFile(const QString &path, const QVariantMap &operation, VLError *error = nullptr);
