// VLAudioFile: the in-memory model of one audio file on disk, a single file or a split
// set of one mono file per channel.
//
// Opening reads the container headers once (the parsers fill the model: format, edit
// list, channels list, label lists, metadata, unparsed chunks) and closes the file
// again: the model keeps no file open. Samples are read later through the edit list,
// which reopens its source files.
//
// Usage rules:
// - Models are shared (std::shared_ptr) between the workspace, the actions, the stream
//   engine and the waveform view, but used from one thread at a time; the model holds
//   no lock of its own. What playback shares with the render and loader threads lives
//   in renderState() (VLAudioFileRenderState.h), under its own thread rules.
// - The model is its own do-nothing progress delegate until another is set; a delegate
//   that is set is not owned, and its owner keeps it alive while it is set.
// - Releasing a model never deletes its temporary files: an owner that wants them gone
//   calls removeTempFiles first.
// - The file operations (move, copy, duplicate, delete, trash) carry each file's
//   resource-fork sidecar and waveform-cache entry along, and never overwrite.
//
//
// The class is one class, declared by concern: this file holds construction, names and
// files, temporary files, the format fields and the state; the members of each other
// concern are declared in a file of their own, included inside the class below
// (VLAudioFileReadingMembers.h: sample reading and playback; ...EditingMembers.h;
// ...AnalysisMembers.h: analysis and searches; ...ProcessingMembers.h: rendering into a
// writer and conversions; ...MetadataMembers.h: labels, metadata, in-place updates).
// A caller that needs only the forward declaration, channel sets, format codes or result
// codes includes VLAudioFileTypes.h instead.
//
// The definitions are split by concern too: VLAudioFile.cpp (construction, opening,
// copies, file operations, temporary files, converter, repair), VLAudioFileAccess.cpp
// (accessors, state, file entry), VLAudioFileMetadata.cpp (metadata and musical
// properties); the parsers, sample reading, analysis, editing and processing add files of
// their own. What only the parsers and sample readers share (frame-count checks,
// channels-list building, analysis and iXML readers, what a load reads) is in
// VLAudioFileInternal.h, which callers never need.
#pragma once

#include "VLAudioFileRenderState.h"
#include "VLAudioFileTypes.h"
#include "VLAudioFilename.h"
#include "VLAudioStreamDescription.h"
#include "VLBase.h"
#include "VLChunk.h"
#include "VLChunkSource.h"
#include "VLError.h"
#include "VLLabelList.h"
#include "VLProgressDelegate.h"
#include "VLRange.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class VLAudioFileContent;
class VLAudioFileWriter;
class VLChannelsList;
class VLConverter;
class VLEditList;
class VLFile;
class VLHeaderUpdate;
class VLNativeAudioBuffer;
class QMimeData;

class VLAudioFile : public VLProgressDelegate, public VLChunkSource, public VLAudioFileTypes {
public:
    // The parsers' and sample readers' helpers, defined in VLAudioFileInternal.h, which
    // only the library's own sources include.
    struct Internal;

    // --- Construction -------------------------------------------------------------------
    // The empty model (no name, no format, every number 0), usable as the target of
    // setState. Prefer the factories, which hand out a shared model.
    VLAudioFile();
    ~VLAudioFile() override;
    VLAudioFile(const VLAudioFile &) = delete;
    VLAudioFile &operator=(const VLAudioFile &) = delete;

    static std::shared_ptr<VLAudioFile> audioFile();
    // Opens the file (the first of a split set) and hands it to the parser its first
    // bytes name. Null with the error on failure; a model with the warning -10 in the
    // error is open and usable.
    static std::shared_ptr<VLAudioFile> createWithPath(const QString &path,
                                                       VLError *error = nullptr);
    static std::shared_ptr<VLAudioFile> audioFileWithPath(const QString &path,
                                                          VLError *error = nullptr);
    // A model that owns copies of the other's labels, edit list, channels list and
    // temporary files. Null with the error when a temporary file cannot be copied (the
    // copies already made are removed again).
    static std::shared_ptr<VLAudioFile> createWithAudioFile(const VLAudioFile &other,
                                                            VLError *error = nullptr);
    std::shared_ptr<VLAudioFile> copy(VLError *error = nullptr) const;
    // Opens what a writer saved: its last file path for a Tidewell document, else its
    // file path. Defined with the writer (VLAudioFileWriter.cpp).
    static std::shared_ptr<VLAudioFile> createWithWriter(const VLAudioFileWriter &writer,
                                                         VLError *error = nullptr);
    // The path createWithWriter opens for a writer of `format` with these paths; empty
    // when there is none.
    static QString pathOfWriterResult(uint32_t format, const QString &filePath,
                                      const QStringList &filePaths);

    // --- Names and files ----------------------------------------------------------------
    // The name record; null after setAsTemp or for an empty model.
    const VLAudioFilename *filename() const override { return m_filename ? &*m_filename : nullptr; }
    void setFilename(const std::optional<VLAudioFilename> &filename) { m_filename = filename; }
    // The record's path, display name, and the path of a channel's file (the single
    // file's path for every channel); empty without a record.
    QString path() const;
    QString displayName() const;
    QString pathForChannel(uint32_t channel) const;
    // All paths of the record (one per file); empty without a record.
    QStringList paths() const;

    // Renames the model only: edit-list blocks of the old path follow, the record is
    // parsed from the new path. No file is touched.
    virtual void setPath(const QString &path);
    // Moves every file of the set (a single file to `path` itself, the members of a
    // split set as VLAudioFilename::filenameMovedToPath places them). At the first
    // failure the files already moved go back, so the set stays whole under its old
    // name. The model takes the new record only when every file moved. Never
    // overwrites; a rename that only changes letter case works when both names are the
    // same file.
    virtual bool moveToPath(const QString &path, VLError *error = nullptr);
    // Copies every file of the set, placed as moveToPath places them; a failure removes
    // the copies already made. On success the model names the copies.
    virtual bool copyToPath(const QString &path, VLError *error = nullptr);
    // Copies the set beside itself under the first free number 0, 1, 2, ... of its name
    // record (`path` plays no part). The path of the copy, or empty.
    virtual QString duplicateToPath(const QString &path, VLError *error = nullptr);
    // Deletes every file of the set, each with its sidecar and waveform-cache entry.
    virtual void deleteFiles();
    // Moves every file of the set to the user's trash.
    virtual void moveToTrash();
    // Writes the format's type code onto every file; formats without one are left alone.
    void conformHFSType();
    // The creator code as text ("" for none); setCreator writes the code given as text
    // onto every file and keeps it. False with the error, and the kept code unchanged,
    // when the text is no creator code (nothing written) or a file refused it. Where the
    // file system keeps no extended attributes the write is a quiet no-op.
    QString creator() const;
    bool setCreator(const QString &creator, VLError *error = nullptr);
    // The code itself, as read when the file was opened (setCreatorCode touches no file).
    uint32_t creatorCode() const { return m_creator; }
    void setCreatorCode(uint32_t code) { m_creator = code; }

    // --- Temporary files ----------------------------------------------------------------
    const QStringList &tempFileList() const { return m_tempFileList; }
    void addTempFile(const QString &path);
    // The model's own files (its name record's and its blocks' sources, links to other
    // documents excepted) become temporary files it owns, and its name record goes.
    void setAsTemp();
    // Replaces every listed file by a copy "TWTemp_<microseconds>[.ext]" in the same
    // folder, re-pointing the edit list, so that two models never share a temporary
    // file. Stops at the first failed copy (that file and the later ones stay listed).
    bool duplicateTempFiles(VLError *error = nullptr);
    // Deletes every listed file and empties the list.
    void removeTempFiles();

    // --- Sample format ------------------------------------------------------------------
    // The file's stored sample format as the converter's source: rate, encoding, depth,
    // flags float (1), big-endian (2), signed (4; not for 8-bit WAVE, ACID and Wave64
    // samples, which are unsigned) and one channel per buffer (32).
    VLAudioStreamDescription fileStreamDescription() const;
    // (Re)creates the converter from that format to the working float format; a pair
    // the converter refuses leaves none.
    void setUpAudioConverter();
    VLConverter *fileConverter() const { return m_fileConverter.get(); }

    // --- Progress -----------------------------------------------------------------------
    VLProgressDelegate *progressDelegate() const { return m_progressDelegate; }
    // Null keeps the current delegate. The delegate is handed on to the edit list.
    void setProgressDelegate(VLProgressDelegate *delegate);

    // --- Repair -------------------------------------------------------------------------
    // Mends the size field of a FORM or RIFF file that disagrees with the file's length;
    // a FORM cut short inside its 'SSND' chunk also gets that chunk's size and the frame
    // count of 'COMM' set to what is there. True when the file was changed. Files too
    // short to hold the header, or too long for a 32-bit size field, are left alone.
    static bool repairAtPath(const QString &path);

    // === Access (VLAudioFileAccess.cpp) =================================================
    // --- Format fields: the parsers set them, every reader of samples reads them -------
    uint64_t fileSize() const override { return m_fileSize; }
    void setFileSize(uint64_t fileSize) override { m_fileSize = fileSize; }
    uint32_t format() const override { return m_format; }
    void setFormat(uint32_t format) { m_format = format; }
    uint32_t encoding() const { return m_encoding; }
    void setEncoding(uint32_t encoding) { m_encoding = encoding; }
    int32_t blockSizeByteOrder() const override { return m_blockSizeByteOrder; }
    void setBlockSizeByteOrder(int32_t order) { m_blockSizeByteOrder = order; }
    int32_t audioDataByteOrder() const { return m_audioDataByteOrder; }
    void setAudioDataByteOrder(int32_t order) { m_audioDataByteOrder = order; }
    uint32_t rate() const { return m_rate; }
    void setRate(uint32_t rate) { m_rate = rate; }
    // Bits per sample as the header declares them (the "range").
    uint32_t depth() const { return m_depth; }
    void setDepth(uint32_t depth) { m_depth = depth; }
    // Bytes of one sample's container, where the header fixes it (WAVE: block align ÷
    // channels; CAF: bytes per packet ÷ channels); samples are left-justified in it.
    // Reads ceil(depth / 8) when none was set or the set value is smaller.
    uint32_t bytesPerSample() const;
    void setBytesPerSample(uint32_t bytes) { m_bytesPerSample = bytes; }
    uint32_t numberOfChannels() const { return m_numberOfChannels; }
    void setNumberOfChannels(uint32_t channels) { m_numberOfChannels = channels; }
    uint32_t frames() const { return m_frames; }
    void setFrames(uint32_t frames) { m_frames = frames; }
    bool isFloatingPoint() const { return m_isFloatingPoint; }
    void setIsFloatingPoint(bool isFloat) { m_isFloatingPoint = isFloat; }
    bool isInterleaved() const { return m_isInterleaved; }
    void setIsInterleaved(bool interleaved) { m_isInterleaved = interleaved; }

    std::optional<QString> formatExtension() const { return extensionForFormat(m_format); }
    // 0 ... numberOfChannels - 1.
    VLIndexSet channelSet() const;
    // frames / rate, and 1 / rate, in seconds; 0 when the rate is 0.
    double length() const;
    static double lengthOfFrames(uint64_t frames, uint32_t rate);
    double sampleLength() const;
    // From 0 over length(), at the file's rate.
    VLRange range() const;

    // The owned objects; a setter replaces the old one (null is allowed and kept).
    const std::shared_ptr<VLEditList> &editList() const { return m_editList; }
    void setEditList(std::shared_ptr<VLEditList> editList);
    const std::shared_ptr<VLChannelsList> &channelsList() const { return m_channelsList; }
    void setChannelsList(std::shared_ptr<VLChannelsList> channelsList)
    {
        m_channelsList = std::move(channelsList);
    }
    // Chunks no parser took, kept to be written again; none when the parser keeps none.
    const std::optional<VLChunkArray> &unusedChunkList() const { return m_unusedChunkList; }
    void setUnusedChunkList(std::optional<VLChunkArray> list)
    {
        m_unusedChunkList = std::move(list);
    }
    const std::shared_ptr<VLAudioFileContent> &fileContent() const { return m_fileContent; }
    void setFileContent(std::shared_ptr<VLAudioFileContent> content)
    {
        m_fileContent = std::move(content);
    }

    // The audio-file state: property-list values only (undo and documents keep it).
    QVariantMap state() const { return stateIgnoring(0); }
    QVariantMap stateIgnoring(uint32_t flags) const;
    // Sets each field whose key is present, then channels and frames from the channels
    // and edit lists, empties the buffers, sets up the converter and last restores the
    // present label lists.
    void setState(const QVariantMap &state);
    // The info dictionary of the workspace's file entry: name, size, format, counts,
    // analysis values when analysed, then every metadata entry.
    QVariantMap fileEntry() const;
    // What fileEntry() is made of; a writer that knows a file it wrote fills the same.
    struct EntryFields {
        QString name;
        uint64_t fileSize = 0;
        uint32_t format = 0, depth = 0, rate = 0, channels = 0, frames = 0, creator = 0;
        qint64 markers = 0, regions = 0, slices = 0, loops = 0;
        const VLChannelsList *analysis = nullptr;
        QVariantMap metadata;
    };
    static QVariantMap fileEntryWithFields(const EntryFields &fields);
    // The name record's property-list form ("scheme", "directory", "filename", "number",
    // and when present "extension", "channelFormat", "channelAbbreviations").
    static QVariantMap stateForFilename(const VLAudioFilename &filename);
    // None when the value is not a dictionary or holds an unknown scheme.
    static std::optional<VLAudioFilename> filenameWithState(const QVariant &state);

    // The members of each concern (see the top of this file).
#define VL_AUDIO_FILE_CLASS_BODY
#include "VLAudioFileReadingMembers.h"
#include "VLAudioFileAnalysisMembers.h"
#include "VLAudioFileEditingMembers.h"
#include "VLAudioFileProcessingMembers.h"
#include "VLAudioFileMetadataMembers.h"
#undef VL_AUDIO_FILE_CLASS_BODY

protected:
    // The steps behind the factories; a subclass's factory calls them on its own object.
    virtual bool initWithPath(const QString &path, VLError *error);
    virtual bool initWithAudioFile(const VLAudioFile &other, VLError *error);

    // The parsers the first four bytes select. Each fills the model and answers true
    // (possibly with the warning -10 in *error), or false with an error. Those with a
    // file parse the open file; the others open what they need from the name record.
    virtual bool parseAIFFHeader(VLFile &file, VLError *error);
    virtual bool parseWAVEHeader(VLFile &file, VLError *error);
    virtual bool parseWAVE64Header(VLFile &file, VLError *error);
    virtual bool parseSFILHeader(VLFile &file, VLError *error);
    virtual bool parseREX2Header(VLFile &file, VLError *error);
    virtual bool parseAUHeader(VLFile &file, VLError *error);
    virtual bool parseCoreAudioHeader(VLFile &file, VLError *error);
    virtual bool parseTidewellHeader(VLError *error);
    virtual bool parseSDIIHeader(VLError *error);
    // The maker's second document type: reads nothing, always true; nothing calls it.
    virtual bool parseOstrelHeader(VLError *error);

private:
    bool dispatchToParser(uint32_t magic, VLFile &file, VLError *error);
    // The record the set would have at `path`; none without a record.
    std::optional<VLAudioFilename> movedFilename(const QString &path) const;
    // Where moveToPath and copyToPath put the files: the record, and its paths in the
    // order of paths().
    std::optional<VLAudioFilename> targetFilename(const QString &path) const;
    QStringList targetPaths(const VLAudioFilename &target) const;
    // Deletes the temporary files listed from index `first` on and forgets them.
    void removeTempFilesFrom(qsizetype first);
    void releaseREXHandle();

    std::optional<VLAudioFilename> m_filename;
    uint32_t m_creator = 0;
    uint32_t m_numberOfChannels = 0;
    uint32_t m_frames = 0;
    std::shared_ptr<VLAudioFileContent> m_fileContent;
    std::shared_ptr<VLConverter> m_fileConverter;
    uint32_t m_encoding = 0;
    uint64_t m_fileSize = 0;
    uint32_t m_format = 0;
    uint32_t m_depth = 0;
    uint32_t m_bytesPerSample = 0; // 0: ceil(depth / 8)
    uint32_t m_rate = 0;
    bool m_isFloatingPoint = false;
    bool m_isInterleaved = false;
    int32_t m_blockSizeByteOrder = 0;
    int32_t m_audioDataByteOrder = 0;
    std::shared_ptr<VLMarkerList> m_markerList;
    std::shared_ptr<VLSliceList> m_sliceList;
    std::shared_ptr<VLRegionList> m_regionList;
    std::shared_ptr<VLLoopList> m_loopList;
    QVariantMap m_metadata;
    std::optional<VLChunkArray> m_unusedChunkList;
    std::shared_ptr<VLEditList> m_editList;
    std::shared_ptr<VLChannelsList> m_channelsList;
    // Sample reading's window (VLAudioFileReadWrite.cpp) and the loads into it.
    std::shared_ptr<VLNativeAudioBuffer> m_readBuffer;
    uint64_t m_readLoads = 0;
    // Made with the model, never replaced.
    std::unique_ptr<VLAudioFileRenderState> m_renderState;
    QStringList m_tempFileList;
    // pullBuffer's frames.
    std::shared_ptr<VLNativeAudioBuffer> m_pullBuffer;
    VLProgressDelegate *m_progressDelegate;
    int32_t m_rexHandle = 0;
};
