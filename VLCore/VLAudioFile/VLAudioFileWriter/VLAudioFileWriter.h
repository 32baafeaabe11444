// VLAudioFileWriter: writes one audio file, or one mono file per channel, from 32-bit
// float samples.
//
// Usage, in this order, on one thread:
//   1. create() or createWithAudioFile(), then the setters (container first: setFormat
//      resets encoding, byte order and interleaving), label lists and metadata. The
//      pre-data headers are written by beginWrite, so all of this must be complete then.
//   2. beginWrite(): the output files are created in tempDirectory() under one unique
//      stamp with the extensions "00", "01", ...
//   3. writeSample / writeBuffer: samples collect in a buffer of about one second, which is
//      converted (VLConverter: integers scale by 2^(B-1), round to nearest even, clamp),
//      analysed and appended when full.
//   4. endWrite(): the last samples, the pad byte, the analysis record and the final sizes.
//   5. One save (saveWithInstructions, saveToTempDirectory, dropToPath), or deleteFiles().
//
// Errors stick: the first failure (a file write, a buffer of the wrong channel count, a
// file passing its container's largest size) is kept, later writes do nothing, endWrite
// answers false and every save refuses the writer. hasFailed() lets a caller feeding the
// writer stop at once. The failure also goes to VLApplication::stopModalWithError.
//
// What differs between containers (byte order, split sets, largest size, builders,
// where the analysis goes) is one row per container in VLContainerTraits.h.
//
// Metadata: the writer's dictionary is never changed by writing. Each header builder
// reads it and notes the keys its chunks carry; which member of a split set carries
// what is decided by memberMetadata, and the archive ('VLmd', CAF 'info') of a member
// holds the keys its chunks did not carry.
//
// Saving never loses a file: each output is staged under a unique hidden name in the
// destination folder (copied and synced when it comes from another file system), and only
// then renamed to its name; a destination that is replaced is replaced in one rename.
//
// Containers: 'AIFF' (AIFC for little-endian, float, µ-law and A-law samples), 'APLL',
// 'WAVE', 'ACID', 'RAW ' (bare big-endian float, one file per channel), 'TDWL' (a
// Tidewell document: the parts of 'RAW ' plus a property list, saved as a folder
// "<name>.tdwl"), 'ULAW' (NeXT/Sun), 'CAFF', 'SDII' and split SDII (resources in the
// "._name" sidecar) and 'SFIL' (Sound Designer I). Others answer the unsupported-format
// error from beginWrite.
//
// The class is split by concern: VLAudioFileWriter.cpp (life cycle, samples),
// VLAudioFileWriterSave.cpp (the saves, on VLStagedSave),
// VLAudioFileWriterAccess.cpp (setters, metadata groups), VLAudioFileWriterAIFF.cpp,
// VLAudioFileWriterWAVE.cpp, VLAudioFileWriterIXML.cpp and VLAudioFileWriterAnalysis.cpp
// (the headers); the chunk bodies themselves are built by VLHeaderChunks.h.
#pragma once

#include "VLAudioBuffer.h"
#include "VLAudioFilename.h"
#include "VLBase.h"
#include "VLChunk.h"
#include "VLError.h"
#include "VLLabelList.h"
#include "VLRange.h"
#include "VLWritingFile.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class VLAudioFile;
class VLChannelsList;
class VLConverter;
struct VLContainerTraits;
struct VLWriterBufferShelf;

class VLAudioFileWriter {
public:
    static constexpr uint32_t kFormatRaw = VLFourCC("RAW ");
    // One mono Sound Designer II file per channel: the negation of 'SDII'.
    static constexpr uint32_t kFormatSplitSDII = 0xACBBB6B7u;
    // The largest channel count beginWrite accepts.
    static constexpr uint32_t kMaxChannels = 4096;
    // The collecting buffer holds about one second, but never more than this many bytes.
    static constexpr size_t kMaxBufferBytes = 16u << 20;

    // --- Construction -------------------------------------------------------------------
    // Defaults: 'TDWL', 'lpcm', big-endian, 32-bit float, 44100 Hz, 2 channels, one file per
    // channel, the application's temporary folder, analysis and kept chunks written.
    static std::shared_ptr<VLAudioFileWriter> create();
    // The file's format (REX and ReCycle codes become 'APLL', Wave64 becomes 'WAVE'),
    // sample format, label lists, metadata and kept chunks; no setter rule is applied.
    static std::shared_ptr<VLAudioFileWriter> createWithAudioFile(const VLAudioFile &file);
    ~VLAudioFileWriter();
    VLAudioFileWriter(const VLAudioFileWriter &) = delete;
    VLAudioFileWriter &operator=(const VLAudioFileWriter &) = delete;

    // Whether beginWrite takes the container code (the containers listed above).
    static bool writesFormat(uint32_t format);

    // The working buffers one writer leaves for the next. While a Scope is open on a thread,
    // writers made there take their collecting, spare and encoding buffers from the reserve
    // and give them back when they end: a run of many new files would otherwise fault in and
    // clear fresh memory for each file. The samples written are the same either way.
    class BufferReserve {
    public:
        BufferReserve();
        ~BufferReserve();
        BufferReserve(const BufferReserve &) = delete;
        BufferReserve &operator=(const BufferReserve &) = delete;
        class Scope {
        public:
            explicit Scope(BufferReserve &reserve);
            ~Scope();
            Scope(const Scope &) = delete;
            Scope &operator=(const Scope &) = delete;
        private:
            std::shared_ptr<VLWriterBufferShelf> m_outer;
        };
    private:
        // Shared with the writers made in a scope, which may outlive the reserve.
        std::shared_ptr<VLWriterBufferShelf> m_shelf;
    };
    // A block of `channels` channels and `frames` frames for whoever feeds this writer,
    // taken from the reserve of the writer's scope when it keeps one (its samples are then
    // left over, not zero); null when out of memory. giveBackBlock returns it.
    std::shared_ptr<VLNativeAudioBuffer> takeBlock(uint32_t channels, uint32_t frames);
    void giveBackBlock(std::shared_ptr<VLNativeAudioBuffer> block);

    // --- Writing ------------------------------------------------------------------------
    // Creates the output files and writes the pre-data headers. False with the error for
    // an unsupported container or sample format, rate 0, 0 or more than kMaxChannels
    // channels, a second call, or a file that cannot be made; nothing of a failed start
    // stays on disk.
    bool beginWrite(VLError *error = nullptr);
    // One sample; a frame counts once its last channel is written. Channels out of range
    // are ignored.
    void writeSample(float value, uint32_t channel);
    // All frames, or the frames of `range`, of a buffer with the writer's channel count;
    // another channel count is an error that sticks.
    void writeBuffer(const VLNativeAudioBuffer &buffer);
    void writeBuffer(const VLNativeAudioBuffer &buffer, VLSampleRange range);
    // Completes every output file. False (with the error) when the writer failed before
    // or fails now, or never began.
    bool endWrite(VLError *error = nullptr);

    bool hasFailed() const { return m_failed; }
    // The first error; a null error while none occurred.
    const VLError &error() const { return m_error; }
    bool hasBegun() const { return m_state != State::Configured; }
    bool hasEnded() const { return m_state == State::Finished; }

    // --- Saving (after endWrite) ----------------------------------------------------------
    // Keys: "path" (required), "forcedExtension", "existsAction" (0 replace, 1 number the
    // new name, 2 discard the new files), "ignoreExtension". False with an error when the
    // writer did not finish cleanly, "path" is missing, or a file cannot be staged or
    // renamed; the destination is then as it was and the writer's files stay where they
    // were.
    bool saveWithInstructions(const QVariantMap &instructions, VLError *error = nullptr);
    bool saveToPath(const QString &path);
    // Renames the files inside the temporary folder to "TWTemp_<stamp>.<ext>"; the path to
    // open (the ".L" member of a split set), or empty on failure.
    QString saveToTempDirectory();
    // Moves the files into `folder` under `filename` with the first free number; the names
    // written, or none on failure.
    QStringList dropToPath(const QString &folder, const QString &filename);
    // Deletes every output file and empties the list.
    void deleteFiles();
    // The name record a save to `name` uses: the writer's file count and extension; scheme
    // 0 for one interleaved file, 1 for split SDII, the dash scheme for a split set saved
    // under a single-file name (members never share a name), else the record's own.
    VLAudioFilename outputName(VLAudioFilename name) const;
    // Moves file i to destinations[i] (staged beside it first), never replacing a file:
    // when one is taken, `renumber` answers the next set of destinations (none: fail).
    // False with the error, the writer's files where they were.
    bool saveToPaths(const QStringList &destinations, const std::function<std::optional<QStringList>()> &renumber,
                     VLError *error = nullptr);

    // What a read of the file this writer saved at `path` would put in its entry (the
    // fields of VLAudioFile::fileEntry, and whether its overview tables are there), made
    // from what the writer wrote: the size and creator code as the file system keeps them,
    // the rest from the writer. Only for files whose read is known to give exactly that:
    // one WAVE file of linear samples with its analysis record in it, no metadata or kept
    // chunks, labels the cue chunk holds as they are, no loops (VLAudioFileWriterEntry.cpp).
    // Otherwise, or when the file is not there, none: read the file. `knownSize`: the file's
    // length as the caller just found it, which spares asking again.
    struct WrittenEntry {
        QVariantMap fields;
        bool analysed = false;
    };
    // Whether writtenFileEntry can answer for `path`, short of the file's size.
    bool vouchesForFile(const QString &path) const;
    std::optional<WrittenEntry> writtenFileEntry(const QString &path,
                                                 std::optional<qint64> knownSize = std::nullopt) const;

    // --- Access (VLAudioFileWriterAccess.cpp) ----------------------------------------------
    uint32_t format() const { return m_format; }
    uint32_t encoding() const { return m_encoding; }
    int32_t byteOrder() const { return m_byteOrder; }
    int32_t rate() const { return m_rate; }
    int32_t depth() const { return m_depth; }
    int32_t channels() const { return m_channels; }
    bool isFloatingPoint() const { return m_isFloatingPoint; }
    bool isInterleaved() const { return m_isInterleaved; }
    bool writeAsynchronous() const { return m_writeAsynchronous; }
    bool writeAnalysis() const { return m_writeAnalysis; }
    bool writeUnusedChunks() const { return m_writeUnusedChunks; }
    const QString &tempDirectory() const { return m_tempDirectory; }
    const QString &tempFileName() const { return m_tempFileName; }

    // The format setters answer false and change nothing once beginWrite has run: the
    // headers, converter and buffers were made for the format as it was.
    //
    // Setters with rules: setFormat resets encoding, byte order and interleaving to the
    // container's, keeps float only for 32-bit 'AIFF'/'WAVE'; 'RAW '/'TDWL' are 32-bit
    // float per channel, split SDII is 'SDII' per channel, 'ULAW' µ-law.
    bool setFormat(uint32_t format);
    // Always 32 for 'RAW '/'TDWL'; not 32 turns float off; AIFF other than 16 bits is
    // big-endian (only 16-bit little-endian AIFC exists).
    bool setDepth(int32_t depth);
    // Kept only at 32 bits or more.
    bool setIsFloatingPoint(bool isFloat);
    // Always false for 'RAW '/'TDWL'.
    bool setInterleaved(bool interleaved);
    // Another container for the same samples: depth, float, encoding and interleaving stay
    // (none of setFormat's resets), the byte order becomes the one the container keeps
    // them in (WAVE little-endian; CAF either; AIFF big-endian except 16-bit little-endian AIFC).
    bool setContainerKeepingSampleFormat(uint32_t format);
    bool setEncoding(uint32_t encoding);
    // beginWrite puts the samples in the byte order their container keeps them in.
    bool setByteOrder(int32_t byteOrder);
    bool setRate(int32_t rate);
    bool setChannels(int32_t channels);
    // On: each full buffer is written (analysed, packed, appended) by a shared worker
    // (VLWorkerPool) while the caller fills a second buffer, or by the caller at the next
    // hand-over when no worker took it; one buffer is in flight, so a caller that outruns
    // the disk waits at the next full buffer. Buffers are written once each, in order; the
    // last, partial one by endWrite on the caller's thread after the rest. A failure there
    // sticks from the next hand-over or endWrite on, which
    // then report it. While writing, only the writing members may be called.
    void setWriteAsynchronous(bool value) { m_writeAsynchronous = value; }
    void setWriteAnalysis(bool value);
    void setWriteUnusedChunks(bool value);
    // Refused once writing has begun: the files are there.
    bool setTempDirectory(const QString &directory);

    // The container's extension ("aif", "wav"), none for 'RAW ', 'TDWL' and unknown codes.
    std::optional<QString> formatExtension() const;
    // The first output file's path; all of them in order.
    QString filePath() const;
    QStringList filePaths() const;
    const std::vector<std::shared_ptr<VLWritingFile>> &files() const { return m_files; }
    // Frames written (samples over all channels ÷ channels) and their length in seconds.
    uint64_t frames() const;
    uint64_t samplesWritten() const { return m_samplesWritten; }
    double length() const;
    std::set<uint32_t> channelSet() const;
    // Where the samples start in the file holding the channel; 0 without such a file.
    qint64 positionOfAudioDataForChannel(uint32_t channel) const;
    // Bytes of one sample in the files: ceil(depth / 8), 1 for µ-law and A-law.
    uint32_t bytesPerSample() const;

    const std::shared_ptr<VLChannelsList> &channelsList() const { return m_channelsList; }
    // The analysis record of the listed channels ("Channels", "Difference" when measured).
    QVariantMap analysisForChannels(const std::set<uint32_t> &channels) const;

    // Label lists: callers may add labels directly before beginWrite. The headers take
    // them then, so a list that changes later fails endWrite rather than lose a label.
    const std::shared_ptr<VLMarkerList> &markerList() const { return m_markerList; }
    const std::shared_ptr<VLSliceList> &sliceList() const { return m_sliceList; }
    const std::shared_ptr<VLRegionList> &regionList() const { return m_regionList; }
    const std::shared_ptr<VLLoopList> &loopList() const { return m_loopList; }
    void setLabelListsFromAudioFile(const VLAudioFile &file);

    // Metadata, as set: writing does not change it.
    const QVariantMap &metadata() const { return m_metadata; }
    void addMetadata(const QVariantMap &metadata, bool overwrite);
    void addMetadataObject(const QVariant &object, const QString &key);
    const VLChunkArray &unusedChunkList() const { return m_unusedChunkList; }
    void setUnusedChunkList(const VLChunkArray &chunks) { m_unusedChunkList = chunks; }

    bool hasMIDIMetadata() const;
    bool hasAppleLoopMetadata() const;
    bool hasBroadcastWaveMetadata() const;
    bool hasIXMLMetadata() const;
    // The metadata the dedicated chunks of output file `member` are built from: all of it,
    // except in a split set of a container whose first member carries those chunks
    // (AIFF, WAVE): there the later members get what the first member's chunks did not
    // carry. The one place that decides which member carries what.
    QVariantMap memberMetadata(size_t member) const;
    // The keys that the chunks of output file `member` carry so far.
    QSet<QString> keysCarriedByMember(size_t member) const;

    // The musical and MIDI readings of the metadata (as the model reads them).
    int32_t baseNote() const;
    int32_t detune() const;
    int32_t gain() const;
    int32_t lowNote() const;
    int32_t highNote() const;
    int32_t lowVelocity() const;
    int32_t highVelocity() const;
    float tempo() const;
    int32_t meterNumerator() const;
    int32_t meterDenominator() const;
    int32_t eighthBeats() const;
    int32_t key() const;
    int32_t scaleType() const;
    int32_t playbackType() const;

    // --- Headers (VLAudioFileWriterAIFF.cpp, ...WAVE.cpp, ...Analysis.cpp) ------------------
    bool writeAIFFPreDataHeader(VLWritingFile &file, VLError *error);
    bool writeAIFFPostDataHeader(VLWritingFile &file, VLError *error);
    bool writeWAVEPreDataHeader(VLWritingFile &file, VLError *error);
    bool writeWAVEPostDataHeader(VLWritingFile &file, VLError *error);
    bool writeAnalysisHeader(VLError *error);
    // --- Other containers (VLAudioFileWriterTidewell.cpp, ...) --------------------------------
    // The Tidewell document's property list ("Channels", "Difference", "Date",
    // "TablesAreBigEndian", "Rate", the label lists' states) written beside the parts as
    // "<stamp>.info"; it becomes the last output file.
    bool writeTidewellHeader(VLError *error);
    // NeXT/Sun (VLAudioFileWriterNeXT.cpp): a 24-byte header; the data size after the
    // samples (sizes past 32 bits are an error). Split members are mono files of their own.
    bool writeULawPreDataHeader(VLWritingFile &file, VLError *error);
    bool writeULawPostDataHeader(VLWritingFile &file, VLError *error);
    // CAF (VLAudioFileWriterCAF.cpp): 'desc', 'inst', labels, 'info', kept chunks, 'data'.
    bool writeCoreAudioPreDataHeader(VLWritingFile &file, VLError *error);
    bool writeCoreAudioPostDataHeader(VLWritingFile &file, VLError *error);
    // Sound Designer (VLAudioFileWriterSoundDesigner.cpp), integer samples only. SD II: the
    // whole resource fork in one sidecar write, before the samples; split members each
    // say one channel. SD I: one channel per file, the 1336-byte header and its data size.
    bool writeSDIIHeader(VLWritingFile &file, VLError *error);
    bool writeSFILPreDataHeader(VLWritingFile &file, VLError *error);
    bool writeSFILPostDataHeader(VLWritingFile &file, VLError *error);

private:
    enum class State { Configured, Writing, Finished };
    VLAudioFileWriter();

    // The row of the container; null for a code no row knows.
    const VLContainerTraits *traits() const;
    // The byte order, interleaving and encoding a container gives the samples it keeps.
    void applyContainerRules(const VLContainerTraits &row, bool perChannel);
    // A format setter called after beginWrite: logged, and answered true (refuse).
    bool refuseWhileWriting(const char *setter) const;
    // A plain format setter: the value, unless writing has begun.
    template <typename T>
    bool assignUnlessWriting(const char *setter, T &field, T value);

    // beginWrite's steps; a failure in any of them goes through abandonStart.
    bool validateFormat(VLError *error) const;
    bool prepareConversion(VLError *error);
    bool createFiles(VLError *error);
    // Removes whatever a failed beginWrite made (files, converter, buffers).
    void abandonStart();

    // Steps several containers share (VLAudioFileWriterAnalysis.cpp): the iXML document,
    // the metadata archive of the member's keys left, the kept chunks of the container, the
    // sample chunk's header (recording where its samples and size field lie), and the
    // container size with the type code.
    bool appendIXMLChunk(VLWritingFile &file, uint32_t container, VLError *error);
    bool appendMetadataChunk(VLWritingFile &file, uint32_t container, VLError *error);
    bool appendUnusedChunks(VLWritingFile &file, uint32_t container, VLError *error);
    bool appendSampleChunkHeader(VLWritingFile &file, const VLChunk &header, qint64 sizeFieldBack,
                                 VLError *error);
    bool finishContainer(VLWritingFile &file, uint32_t container, uint32_t typeCode, VLError *error);
    // The index of an output file among m_files.
    size_t memberOf(const VLWritingFile &file) const;
    // Notes keys that the chunks of a member carry.
    void noteMemberCarries(size_t member, const QSet<QString> &keys);
    // The member's metadata without the keys its chunks carry: what its archive holds.
    QVariantMap archiveMetadata(size_t member) const;
    // The longest a file of the container may grow (a test may lower it where sizes are
    // kept in fields).
    qint64 largestFileSize() const;

    uint32_t outputFileCount() const { return m_isInterleaved ? 1 : uint32_t(m_channels); }
    // Bytes of sample data in one output file.
    uint64_t dataBytesPerFile() const;
    // Keeps the first error, logs it and hands it to the application.
    void fail(const VLError &error);
    bool failWith(const VLError &e, VLError *error);
    // Converts, analyses and appends the collected frames, then empties the buffer; with
    // writeAsynchronous on (and mayHandOver) the full buffer goes to the writing thread.
    void writeOut(bool mayHandOver = true);
    // The write-out of frames 0 ..< n of `buffer`, the output's frames from firstFrame:
    // analysis, packing, appending. Adds the samples converted to *samplesWritten. Runs on
    // the writing thread when asynchronous. False with the error.
    bool writeFrames(VLNativeAudioBuffer &buffer, uint32_t n, uint64_t firstFrame, uint64_t *samplesWritten,
                     VLError *error);
    // endWrite's step after the samples: the pad byte, the analysis record or the
    // document's property list, each file's post-data header.
    bool completeFiles(VLError *error);
    // Asks the kernel to start writing each file's last `bytes` (0: the whole file) to the
    // disk, on a worker of the shared pool: a hint only, a failure shows at the sync.
    void startWriteback(qint64 bytes);
    bool refuseUnfinished(const QString &action, VLError *error) const;
    bool stageAndRename(const QStringList &destinations, uint32_t existsAction,
                        const std::function<std::optional<QStringList>()> &renumber, VLError *error);
    bool isTidewell() const;
    // The name record of a save with this extension (outputName with the container's).
    VLAudioFilename outputNameWithExtension(VLAudioFilename name, const std::optional<QString> &extension) const;
    // The 32-bit big-endian data size of a NeXT/Sun or Sound Designer I file at `position`,
    // then its type code; sizes of 32 bits and more are an error.
    bool writeDataSize32(VLWritingFile &file, qint64 position, uint32_t typeCode, const QString &action,
                         VLError *error);
    // Tidewell saves: the document folder is filled under a hidden name beside its
    // destination and renamed into place in one step.
    bool saveTidewellDocument(const QString &path, uint32_t existsAction, bool numberFirst, QString *folder,
                              VLError *error);

    uint32_t m_format = VLFourCC("TDWL");
    int32_t m_byteOrder = VLChunk::BigEndian;
    int32_t m_depth = 32;
    int32_t m_rate = 44100;
    int32_t m_channels = 2;
    bool m_isFloatingPoint = true;
    bool m_isInterleaved = false;
    uint32_t m_encoding = VLFourCC("lpcm");
    std::shared_ptr<VLMarkerList> m_markerList;
    std::shared_ptr<VLSliceList> m_sliceList;
    std::shared_ptr<VLRegionList> m_regionList;
    std::shared_ptr<VLLoopList> m_loopList;
    QVariantMap m_metadata;
    VLChunkArray m_unusedChunkList;
    std::shared_ptr<VLChannelsList> m_channelsList;
    QString m_tempDirectory;
    QString m_tempFileName;
    std::shared_ptr<VLConverter> m_converter;
    std::shared_ptr<VLNativeAudioBuffer> m_accumulationBuffer;
    // The encoded bytes of one write-out, one buffer per output file; made once.
    std::shared_ptr<VLAudioBuffer> m_convertBuffer;
    // Where the buffers above come from and go back to; null outside a reserve's scope.
    std::shared_ptr<VLWriterBufferShelf> m_shelf;
    // Gives the collecting and encoding buffers back to the shelf (or frees them).
    void shelveBuffers();
    // A shelved sample buffer of `channels` channels and `least` to `most` frames; null
    // when there is none (or no shelf).
    std::shared_ptr<VLNativeAudioBuffer> takeShelved(uint32_t channels, uint32_t least, uint32_t most);
    void shelve(std::shared_ptr<VLNativeAudioBuffer> buffer);
    uint64_t m_samplesWritten = 0;
    // Bytes appended to each file since its writeback was last started (writing thread).
    qint64 m_unstartedBytes = 0;
    bool m_writeAsynchronous = false;
    bool m_writeAnalysis = true;
    bool m_writeUnusedChunks = true;
    // Whether the analysis record went into the files themselves (not the cache).
    bool m_analysisInFiles = false;
    std::vector<std::shared_ptr<VLWritingFile>> m_files;
    // Per output file, the metadata keys its chunks carry.
    std::vector<QSet<QString>> m_carriedKeys;
    State m_state = State::Configured;
    bool m_failed = false;
    // The label lists' change counts when the headers took the labels (beginWrite).
    std::array<uint64_t, 4> m_labelChangesAtBegin{};
    std::array<uint64_t, 4> labelChangeCounts() const;
    VLError m_error;

    // --- Asynchronous writing (VLAudioFileWriterAsync.cpp) ---------------------------------
    struct AsyncWriter;
    // Waits for a free writing thread (started on first use), then hands it the full
    // accumulation buffer and fills the other one.
    void handOver(uint32_t frames);
    // Waits until the buffer in flight is written; its error sticks here, on the caller's
    // thread. Nothing to do without a writing thread.
    void finishHandOver();
    // Finishes the hand-over and ends the thread.
    void stopAsyncWriting();
    struct AsyncWriterEnd {
        void operator()(AsyncWriter *async) const;
    };
    // Last, so that the thread ends before the members it writes through are destroyed.
    std::unique_ptr<AsyncWriter, AsyncWriterEnd> m_async;
};

// Test seams: a hook run just before each staged file takes its final name (a test takes
// the name meanwhile), and a lower largest size for the containers that keep sizes in
// fields (those without stay unlimited).
namespace VLAudioFileWriterTesting {
void setBeforeRenameHook(std::function<void(const QString &destination)> hook);
void setMaxFileSize(qint64 bytes); // 0 restores each container's own
} // namespace VLAudioFileWriterTesting
