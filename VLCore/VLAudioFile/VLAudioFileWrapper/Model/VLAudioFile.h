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
// The class is split by concern: VLAudioFile.cpp (construction, opening, copies, file
// operations, temporary files, converter, repair), VLAudioFileAccess.cpp (accessors,
// state, file entry), VLAudioFileMetadata.cpp (metadata and musical properties); the
// parsers, sample reading, analysis, editing and processing add files of their own.
// What only the parsers and sample readers share (frame-count checks, channels-list
// building, analysis and iXML readers, what a load reads) is in VLAudioFileInternal.h,
// which callers never need.
#pragma once

#include "VLAudioFileRenderState.h"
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

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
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

// Channel (or block) indexes in ascending order; the same type as VLEditList's.
using VLIndexSet = std::set<uint32_t>;

class VLAudioFile : public VLProgressDelegate, public VLChunkSource {
public:
    // The parsers' and sample readers' helpers, defined in VLAudioFileInternal.h, which
    // only the library's own sources include.
    struct Internal;

    // --- Format codes -------------------------------------------------------------------
    static constexpr uint32_t kFormatAIFF = VLFourCC("AIFF");
    static constexpr uint32_t kFormatAppleLoops = VLFourCC("APLL");
    static constexpr uint32_t kFormatREX1 = VLFourCC("REX1");
    static constexpr uint32_t kFormatReCycle = VLFourCC("RCY ");
    static constexpr uint32_t kFormatWAVE = VLFourCC("WAVE");
    static constexpr uint32_t kFormatACID = VLFourCC("ACID");
    static constexpr uint32_t kFormatWave64 = VLFourCC("WV64");
    static constexpr uint32_t kFormatCAF = VLFourCC("CAFF");
    static constexpr uint32_t kFormatSDII = VLFourCC("SDII");
    static constexpr uint32_t kFormatSFIL = VLFourCC("SFIL");
    static constexpr uint32_t kFormatAU = VLFourCC("ULAW");
    static constexpr uint32_t kFormatREX2 = VLFourCC("REX2");
    static constexpr uint32_t kFormatTidewell = VLFourCC("TDWL");

    struct FormatInfo {
        uint32_t format;
        const char *extension;
        uint32_t typeCode; // the file-system type code written; 0 for none
    };
    // The thirteen formats in table order.
    static const std::array<FormatInfo, 13> &formatTable();
    // The extension of a format code ("aif", "wav", ...); none for an unknown code.
    static std::optional<QString> extensionForFormat(uint32_t format);
    // The type code conformHFSType writes; 0 for formats without one.
    static uint32_t typeCodeForFormat(uint32_t format);

    // Flags of stateIgnoring: each leaves one group of keys out.
    enum StateIgnoring : uint32_t {
        IgnoreLabelLists = 1,      // "markerList", "sliceList", "regionList", "loopList"
        IgnoreEditAndChannels = 2, // "editList", "channelsList", "difference"
        IgnoreFormat = 32,         // "filename", "fileSize", the format fields
    };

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
    const std::shared_ptr<VLMarkerList> &markerList() const { return m_markerList; }
    void setMarkerList(std::shared_ptr<VLMarkerList> list);
    const std::shared_ptr<VLSliceList> &sliceList() const { return m_sliceList; }
    void setSliceList(std::shared_ptr<VLSliceList> list);
    const std::shared_ptr<VLRegionList> &regionList() const { return m_regionList; }
    void setRegionList(std::shared_ptr<VLRegionList> list);
    const std::shared_ptr<VLLoopList> &loopList() const { return m_loopList; }
    void setLoopList(std::shared_ptr<VLLoopList> list);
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

    // The metadata dictionary (keys of the metadata registry).
    const QVariantMap &metadata() const { return m_metadata; }
    void setMetadata(const QVariantMap &metadata) { m_metadata = metadata; }

    // The channels list's analysis values: peak and RMS (32-bit floats; -1 and NaN
    // before analysis; -1 without a channels list).
    float max() const;
    float maxOfChannels(const VLIndexSet &channels) const;
    float rms() const;
    float rmsOfChannels(const VLIndexSet &channels) const;
    // -2 for a mono file (or without a channels list); else the list's difference.
    float difference() const;
    // The clipped-sample count as a percentage of all samples: a negative count (not
    // counted) unchanged, 0 for a file without frames or channels.
    float clipAsPercentage() const;
    // The overview table (one value per 256 frames) of that type for a channel,
    // analysing the whole file first when it has none; empty for a channel that does
    // not exist or when the analysis gives none.
    QByteArray waveformOfType(uint32_t type, uint32_t channel);
    // The same table as it stands, never analysing: empty where waveformOfType would
    // analyse first. For readers that must not block (a view's paint).
    QByteArray existingWaveformOfType(uint32_t type, uint32_t channel) const;

    // --- Playback (the stream engine; any thread: see VLAudioFileRenderState.h) ---------
    // The repeat range for play-buffer prediction: the range's frames at the file's rate
    // (clamped to the signed 32-bit range) and the repeat mode (0 forward, 1 alternate,
    // 2 backward, other values none).
    void setPlaybackRepeatRange(const VLRange &range, int32_t direction);
    int32_t playbackRepeatStart() const { return m_renderState->repeatStart(); }
    int32_t playbackRepeatEnd() const { return m_renderState->repeatEnd(); }
    int32_t playbackRepeatDirectionType() const { return m_renderState->repeatMode(); }
    // The next frame the pull callback reads; callers set it before the first pull.
    int32_t callbackReadLoc() const { return m_renderState->callbackReadLoc(); }
    void setCallbackReadLoc(int32_t location) { m_renderState->setCallbackReadLoc(location); }
    // Whether predicted play buffers load on a loader thread (true for a new model).
    bool useThreadedPlayBufferLoading() const { return m_renderState->threadedLoading(); }
    void setUseThreadedPlayBufferLoading(bool threaded) { m_renderState->setThreadedLoading(threaded); }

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
    // The name record's property-list form ("scheme", "directory", "filename", "number",
    // and when present "extension", "channelFormat", "channelAbbreviations").
    static QVariantMap stateForFilename(const VLAudioFilename &filename);
    // None when the value is not a dictionary or holds an unknown scheme.
    static std::optional<VLAudioFilename> filenameWithState(const QVariant &state);

    // --- Metadata and musical properties (VLAudioFileMetadata.cpp) -----------------------
    // Typed views of the metadata dictionary; none touches the file. Values read through
    // VLValue's conversions, so a text where a number belongs reads its leading number
    // and reals truncate (NaN 0, out of range the nearest limit).
    //
    // MIDI: each reads its lower-camel key ("baseNote"), else the older title-case one
    // ("MIDI Base Note"); 0 when neither. A setter stores the lower-camel key only, as a
    // number clamped to 0-127 (notes, velocities) or -50-50 (detune, cents; gain is not
    // clamped); 0 removes both spellings.
    int32_t MIDIBaseNote() const;
    void setMIDIBaseNote(int32_t note);
    int32_t MIDIHighNote() const;
    void setMIDIHighNote(int32_t note);
    int32_t MIDILowNote() const;
    void setMIDILowNote(int32_t note);
    int32_t MIDIHighVelocity() const;
    void setMIDIHighVelocity(int32_t velocity);
    int32_t MIDILowVelocity() const;
    void setMIDILowVelocity(int32_t velocity);
    int32_t detune() const;
    void setDetune(int32_t cents);
    int32_t gain() const;
    void setGain(int32_t gain);

    // Beats per minute from "tempo", else "Tempo"; 0 when absent. Setting stores a 32-bit
    // float under "tempo"; 0, NaN and infinities remove both keys.
    float tempo() const;
    void setTempo(float tempo);
    // The meter, numerator × 256 + denominator; setting 0 removes it. The numerator
    // reads as an arithmetic shift of the signed value, the denominator as the low 8 bits.
    // Setting either part (or both) to 0 removes the meter; setting one part keeps the
    // other, 0 when none is stored (3 then 4 gives 3/4). Denominators are not masked.
    int32_t timeSignature() const;
    void setTimeSignature(int32_t timeSignature);
    int32_t meterNumerator() const;
    int32_t meterDenominator() const;
    void setMeterNumerator(int32_t numerator);
    void setMeterDenominator(int32_t denominator);
    void setMeterNumerator(int32_t numerator, int32_t denominator);
    // The length, bars × 256 + beats; setting 0 removes it.
    int32_t barsBeats() const;
    void setBarsBeats(int32_t barsBeats);
    // The length in eighth notes. A beat of the low byte of "barsBeats" is one beat of
    // the meter, 8 ÷ denominator eighth notes, in both directions (so 6/8 round-trips as
    // 4/4 does). Reading answers 0 without a meter or for denominators above 8. Setting
    // 0 removes the length; without a usable meter (none, numerator not positive,
    // denominator 0 or above 8), for a negative count or one whose bars do not fit in 24
    // bits nothing changes. Counts that fall between beats are truncated to the beat.
    int32_t eighthBeats() const;
    void setEighthBeats(int32_t eighthBeats);
    // The key: semitones above C (0 C ... 11 B); -1 for none. The text form "Key" is read
    // first (VLKeyFormatter; its own leading number when the formatter refuses it).
    // Setting a root note (48 or more) stores note - 48; a negative key removes "key"
    // and "Key"; setting leaves a present "Key" in place.
    int32_t key() const;
    void setKey(int32_t key);
    // Scale type and loop playback type; 0 for none. Read from the texts "Scale" and
    // "Playback Type" first, as the key is; setting 0 removes both spellings.
    int32_t scaleType() const;
    void setScaleType(int32_t scaleType);
    int32_t playbackType() const;
    void setPlaybackType(int32_t playbackType);
    // A tempo from the file's length, meter and eighth beats, brought into 60-240 by
    // doubling or halving; 0 when any of them is missing or gives no finite positive
    // tempo (denominators below 4 or above 8, less than one quarter note).
    float tempoGuess() const { return tempoGuess(m_frames, m_rate); }
    // The same for a file of `frames` frames at `rate`.
    float tempoGuess(uint32_t frames, uint32_t rate) const;
    // Whether any broadcast-wave key ("description" ... "codingHistory") is present.
    bool hasBroadcastWaveMetadata() const;

    // The 'VLmd' archive: one dictionary in typed-stream form. Empty with the error when
    // a value is not property-list data.
    static QByteArray metadataArchive(const QVariantMap &metadata, VLError *error = nullptr);
    // Decodes an archive (bytes after it, such as a pad byte, are ignored) and adds its
    // entries to *metadata, replacing entries of the same key. An archive of nil adds
    // nothing. On damage, or a root that is not a dictionary, answers false with the
    // error (VLAudioFileError -7) and leaves *metadata unchanged.
    static bool addEntriesFromMetadataArchive(const QByteArray &bytes, QVariantMap *metadata,
                                              VLError *error = nullptr);
    // The same into the model's own dictionary.
    bool addMetadataFromArchive(const QByteArray &bytes, VLError *error = nullptr);

    // === Sample reading (VLAudioFileReadWrite.cpp) ======================================
    // Random access for analysis, processing and the views, on the caller's thread: one
    // read window of kBufferFrames frames, reloaded when a request leaves it. Frames
    // beyond the file, and channels the file lacks, read as silence or a count of 0.
    static constexpr uint32_t kBufferFrames = VLAudioFileRenderState::kWindowFrames;
    // The longest request readSamplesToBuffer accepts.
    static constexpr uint32_t kMaxReadFrames = 122880;

    // One sample; 0.0 outside the file or for a channel it lacks (no mono fallback).
    float readSample(int32_t frame, uint32_t channel);
    // Zeroes *count floats of dst, then copies up to *count frames of `channel` from
    // `start` (channel 1 of a mono file reads channel 0). *count comes back as the frames
    // delivered, cut at the end of the window: callers loop.
    void readSamplesToBuffer(float *dst, int32_t start, uint32_t *count, uint32_t channel);
    // Every channel k of the file into channel k of the buffer, up to its frames(); the
    // same count for every channel, which is the answer.
    uint32_t readSamplesToBuffer(VLNativeAudioBuffer &buffer, int32_t start);
    // The listed file channels, ascending, into the buffer's channels 0, 1, ...; 0 when
    // the set's size is not the buffer's channel count.
    uint32_t readSamplesToBuffer(VLNativeAudioBuffer &buffer, int32_t start,
                                 const VLIndexSet &channels);
    // Where `range` starts inside the read window, reloading it when the range is not
    // wholly inside; 0 for a range past the file or longer than a window.
    uint32_t offsetInBufferForRange(VLSampleRange range);
    const VLNativeAudioBuffer *readBuffer() const { return m_readBuffer.get(); }

    // Loading: a window of kBufferFrames from `frame` (ending at it when reverse) into
    // any buffer; the answer is the range loaded, which the caller stores.
    VLSampleRange loadReadBufferFrom(int32_t frame, bool reverse);
    VLSampleRange loadBuffer(VLNativeAudioBuffer &buffer, int32_t frame, bool reverse);
    VLSampleRange loadBufferFromPCMSource(int32_t frame, VLNativeAudioBuffer &buffer, bool reverse);
    VLSampleRange loadBufferFromREX2Source(int32_t frame, VLNativeAudioBuffer &buffer,
                                           bool reverse);
    void createReadBuffers();
    void destroyReadBuffers();
    void createPlayBuffers() { m_renderState->createWindows(); }
    void destroyPlayBuffers() { m_renderState->destroyWindows(); }
    // Empties the read and play buffers so that every read reloads (after the edit list
    // changed). Withdraws a pending play-buffer load and waits out a running one.
    virtual void resetBuffers();
    // Window loads of any buffer since the model was made (tests watch it).
    uint64_t bufferLoadCount() const { return m_readLoads + m_renderState->loadCount(); }

    // === Playback (VLAudioFileRenderState.h) =============================================
    // The play windows, their loader and their thread rules; the members below answer
    // through it. Owner thread: prime, load, create, destroy. Render thread (real-time
    // safe with threaded loading on, the default): play, playSample, predict.
    VLAudioFileRenderState &renderState() const { return *m_renderState; }
    void primePlayBuffersWithHintStart(int32_t hint) { m_renderState->prime(hint); }
    void playSamplesToBuffers(VLNativeAudioBuffer &out, uint32_t position, int32_t start,
                              uint32_t *count, bool reverse)
    {
        m_renderState->play(out, position, start, count, reverse);
    }
    float playSample(int32_t frame, uint32_t channel) { return m_renderState->sample(frame, channel); }
    void predictNextPlayBuffer() { m_renderState->predictNext(); }
    void loadPlayBuffer(int32_t index, int32_t frame) { m_renderState->loadWindow(index, frame); }
    // The same from a packed request: index in the high 32 bits, frame in the low ones.
    void loadPlayBuffer(int64_t request)
    {
        loadPlayBuffer(int32_t(request >> 32), int32_t(uint32_t(uint64_t(request))));
    }
    uint64_t playBufferMissCount() const { return m_renderState->missCount(); }
    VLSampleRange playBufferRange(int32_t index) const { return m_renderState->windowRange(index); }
    int32_t currentPlayBufferIndex() const { return m_renderState->currentWindow(); }
    int32_t currentPlaybackDirection() const { return m_renderState->direction(); }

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
    // Flags of dropFromPasteboard.
    static constexpr uint32_t kDropMove = 1; // the material is cut out of its old place here
    static constexpr uint32_t kDropGap = 2;  // with a move: a gap stays where it was
    static constexpr uint32_t kDropLink = 4; // other Tidewell documents' parts become links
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

private:
    // Deletes the temporary files listed from index `first` on and forgets them.
    void removeTempFilesFrom(qsizetype first);

public:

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

    // === Analysis (VLAudioFileAnalysis.cpp) =============================================
    // On the caller's thread; progress and stop requests through the progress delegate.
    // Channel indexes at or beyond numberOfChannels are ignored everywhere.
    //
    // Analyses the whole file unless its channels list already holds some analysis (then
    // true at once); with `write`, a successful pass stores the record
    // (writeAnalysisHeader). False when the pass was stopped.
    bool analyze(bool write);
    // The pass over whole 256-frame blocks around `range` (seconds), cut to the edit
    // list's end, into the channels list. True when it ran to the end or had nothing to
    // do; false when stopped (any progress answer but continue, or a read that ends
    // before the file does), and then every channel's analysis is removed.
    virtual bool analyzeRange(const VLRange &range, const VLIndexSet &channels);
    // Measurements of frames [from, to): the largest magnitude (0 for none), the RMS
    // level (root of the channels' summed powers over the frame count: two equal
    // channels give √2 times one; NaN for an empty range) and the pitch as a MIDI note
    // (0: no pitch). Frames that cannot be read (past frames()) do not contribute; the RMS
    // still divides by the range's frame count.
    float maximumFrom(uint32_t from, uint32_t to, const VLIndexSet &channels);
    float maximumOfRange(const VLRange &range, const VLIndexSet &channels);
    float rmsFrom(uint32_t from, uint32_t to, const VLIndexSet &channels);
    float rmsOfRange(const VLRange &range, const VLIndexSet &channels);
    int32_t pitchFrom(uint32_t from, uint32_t to, const VLIndexSet &channels);
    float pitchOfRange(const VLRange &range, const VLIndexSet &channels);
    // The MIDI note of a magnitude spectrum of `size` bins of a transform at `rate`
    // (harmonic product spectrum; bins below 5 are never chosen). Overwrites the
    // spectrum. 0 when no bin from 5 up holds a positive value. Any thread.
    static int32_t pitchForFFT(float *spectrum, uint32_t size, double rate);
    // Per-channel statistics of the range cut to the file (keys in display order, see the
    // .cpp); none when stopped.
    std::optional<QVariantMap> statisticsForRange(const VLRange &range, const VLIndexSet &channels);
    // {"value", "frame", "channel"} of the loudest sample by the peak tables; none when
    // no table holds a positive entry.
    std::optional<QVariantMap> maximumStatistics();

    // === Searches (VLAudioFileSearch.cpp) ===============================================
    // Levels are linear magnitudes compared with |sample|; a level of 0 or less matches
    // every frame, NaN none. The level searches use the peak tables where they exist
    // (reading one 256-frame block per channel), else scan the samples. Results never
    // pass frames().
    //
    // The first frame reaching the level; UINT32_MAX when none.
    uint32_t startAtThreshold(float level, const VLIndexSet &channels);
    uint32_t startAtThreshold(float level) { return startAtThreshold(level, channelSet()); }
    // The frame after the last frame reaching the level; 0 when none.
    uint32_t endAtThreshold(float level, const VLIndexSet &channels);
    uint32_t endAtThreshold(float level) { return endAtThreshold(level, channelSet()); }
    // The same in seconds (0 at rate 0).
    double firstPositionOverThreshold(float level, const VLIndexSet &channels);
    double firstPositionOverThreshold(float level) { return firstPositionOverThreshold(level, channelSet()); }
    double lastPositionOverThreshold(float level, const VLIndexSet &channels);
    double lastPositionOverThreshold(float level) { return lastPositionOverThreshold(level, channelSet()); }

    // Zero crossings, sample by sample: the frame where any channel's sign changes (or a
    // sample is exactly 0.0 or NaN). next: frames() when none; previous: the first frame
    // of the run holding the frame, 0 when none; nearest: the nearer, a tie the next.
    int32_t nextZeroCross(int32_t frame, const VLIndexSet &channels);
    int32_t nextZeroCross(int32_t frame) { return nextZeroCross(frame, channelSet()); }
    int32_t previousZeroCross(int32_t frame, const VLIndexSet &channels);
    int32_t previousZeroCross(int32_t frame) { return previousZeroCross(frame, channelSet()); }
    int32_t nearestZeroCross(int32_t frame, const VLIndexSet &channels);
    int32_t nearestZeroCross(int32_t frame) { return nearestZeroCross(frame, channelSet()); }
    // The same in seconds, from the frame nearest `seconds`.
    double positionOfZeroCrossingAfter(double seconds, const VLIndexSet &channels);
    double positionOfZeroCrossingAfter(double seconds) { return positionOfZeroCrossingAfter(seconds, channelSet()); }
    double positionOfZeroCrossingBefore(double seconds, const VLIndexSet &channels);
    double positionOfZeroCrossingBefore(double seconds) { return positionOfZeroCrossingBefore(seconds, channelSet()); }
    double positionOfZeroCrossingNearestTo(double seconds, const VLIndexSet &channels);
    double positionOfZeroCrossingNearestTo(double seconds)
    {
        return positionOfZeroCrossingNearestTo(seconds, channelSet());
    }

    // The stretches whose peak-table level rises to `attack` and ends after it stays at
    // or under `release` for `interval` seconds, over the entries of frames [from, to)
    // (analysing the file first when tables are missing). A stretch still open at the
    // end ends at frames(). Ranges at the file's rate, ascending.
    std::vector<VLRange> thresholdArrayAtAttackThreshold(float attack, float release, float interval,
                                                         bool zeroCross, uint32_t from, uint32_t to);
    std::vector<VLRange> thresholdArrayAtAttackThreshold(float attack, float release, float interval,
                                                         bool zeroCross);
    // Instruction forms: "range", "atZeroCross", "sensitivity", and "attack", "release",
    // "interval" for thresholds. The energy forms answer point ranges at onsets.
    std::vector<VLRange> rangesForThresholdsWithInstructions(const QVariantMap &instructions);
    std::vector<VLRange> rangesForEnergyWithInstructions(const QVariantMap &instructions);
    std::vector<VLRange> rangesForEnergyBandsWithInstructions(const QVariantMap &instructions);

    // === Processing into a writer (VLAudioFileProcess.cpp) ==============================
    // Each operation renders the file (or a span and a channel set of it) into a writer
    // made from it (VLAudioFileWriter::createWithAudioFile), begins and ends the writer
    // itself, and answers a progress result: -1002 when it ran to the end (the only
    // answer after which the caller may save the writer), -1000/-1001 or another code
    // the progress delegate answered, kProcessWriterFailed when the writer failed (its
    // error then goes to VLApplication::stopModalWithError; nothing more is written), or
    // kProcessInvalidInstructions, with the writer never begun, for what cannot be
    // carried out: a set naming no channel of the file, a span empty after cutting it to
    // a file that has frames, a matrix of 0 or more than 4096 outputs, an unknown fade
    // type. Spans are frames [from, to) and are cut to the file; channel sets become
    // writer channels 0, 1, ... in ascending order. Samples move in blocks of at most
    // kBufferFrames frames, one progress report per block. The caller's thread.
    static constexpr int kProcessInvalidInstructions = -2;
    static constexpr int kProcessWriterFailed = VLProgressModalError;

    // Gain. Keys: "gain" (linear, 1), "start"/"end" (frames; 0 and frames()), "range"
    // (a VLRange in seconds, replacing both), "channels" (an array of channel numbers;
    // all). Writes the span of the set.
    int changeAmplitude(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // Every channel scaled to the mean of the channels' peaks (or RMS levels), measured
    // and stored in the channels list when missing. Only channels with a positive, finite
    // level count in the mean; the others (silent ones) keep factor 1. -2, writer not
    // begun, when fewer than two channels have such a level.
    int balance(VLAudioFileWriter &writer, bool rms);
    // balance's factor of each channel; empty when fewer than two channels have a
    // positive, finite level (nothing to even out).
    std::vector<float> balanceFactors(bool rms);
    // The span's frames of the set, last frame first. Labels are mirrored inside the span
    // on the writer's lists; the file's own lists stay as they are.
    int reverse(VLAudioFileWriter &writer);
    int reverseRange(const VLRange &range, const VLIndexSet &channels, VLAudioFileWriter &writer);
    // Polarity inverted (the sign bit flipped). A channel of the set the file lacks is
    // written silent, here and in the other span-and-set operations.
    int invertPhase(VLAudioFileWriter &writer);
    int invertPhase(VLAudioFileWriter &writer, uint32_t from, uint32_t to, const VLIndexSet &channels);
    // DC removal: y[n] = x[n] - x[n-1] + R y[n-1], R = 1 - 126 / rate, from rest at the
    // span's first frame.
    int filterDCOffset(VLAudioFileWriter &writer);
    int filterDCOffset(VLAudioFileWriter &writer, uint32_t from, uint32_t to, const VLIndexSet &channels);
    // One channel: the sum of the set's existing channels (subtract: the first minus the
    // others), divided by their count when averaging; all frames or the range.
    int sumChannels(const VLIndexSet &channels, bool average, VLAudioFileWriter &writer);
    int sumChannels(const VLIndexSet &channels, bool average, VLSampleRange range, VLAudioFileWriter &writer);
    int subtractChannels(const VLIndexSet &channels, bool average, VLAudioFileWriter &writer);
    int subtractChannels(const VLIndexSet &channels, bool average, VLSampleRange range,
                         VLAudioFileWriter &writer);
    // Fades as quadratic curves with middle value 1 - curve (in, type 0) or curve (out,
    // type 1); 0.5 is a straight line. The anchor form fades in before `anchor` and out
    // after it, over every channel and frame (other types: gain 1). The span form fades
    // across the span.
    int fade(VLAudioFileWriter &writer, int32_t type, uint32_t anchor, float curve);
    int fade(VLAudioFileWriter &writer, uint32_t from, uint32_t to, const VLIndexSet &channels, int32_t type,
             float curve);
    // The gain of an automation curve over the span, all channels. Keys: "start", "end",
    // "range" as for gain; "startValue", "endValue", "type" (control type),
    // "controlPoints" (strings "{x, y}", x from 0 to 1 across the span).
    int fade(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // The whole file in another container: |format|, one file per channel when negative.
    int convertFormat(VLAudioFileWriter &writer, int32_t format);
    // Through a channel matrix: "destinationChannels" (1 ... 4096) and per output "0",
    // "1", ... an array of routes {"sourceChannel", "level", "phase"}; a route without a
    // true "phase" adds its source inverted; a source the file lacks adds silence.
    int convertChannels(VLAudioFileWriter &writer, const QVariantMap &matrix);
    int convertChannels(VLAudioFileWriter &writer, const QVariantMap &matrix, uint32_t from, uint32_t to);
    // Plain copies of the whole file, a range (seconds) or a set's existing channels.
    int copyToWriter(VLAudioFileWriter &writer);
    int copyRange(const VLRange &range, VLAudioFileWriter &writer);
    int copyChannels(const VLIndexSet &channels, VLAudioFileWriter &writer);
    // The range of the set. The writer keeps only the labels within the range, measured
    // from its start. The first form answers a progress result; the second true when it
    // ran to the end, else false with the delegate's or the writer's error (a stopped
    // copy leaves the writer unended: the caller deletes it).
    int copy(const VLRange &range, const VLIndexSet &channels, VLAudioFileWriter &writer);
    bool copy(const VLRange &range, const VLIndexSet &channels, VLAudioFileWriter &writer, VLError *error);
    // The file without the range (seconds); on the writer's label lists the labels in the
    // range go and those after it move earlier.
    int snip(const VLRange &range, VLAudioFileWriter &writer);

    // Frames the pull sources (VLAudioFilePullSource.h) hold for buffers that come without
    // memory of their own: at least `channels` channels of `frames` frames, valid until the
    // next call; null when out of memory. The thread that drives the pulls.
    VLNativeAudioBuffer *pullBuffer(uint32_t channels, uint32_t frames);

    // === In-place updates (VLAudioFileUpdate.cpp) =======================================
    // Write the model's values into every file of the set, beside the untouched samples;
    // containers an update does not handle are left byte for byte as they are. Nothing is
    // lost at any step: a chunk goes in with one positional write, a chunk of another
    // size is appended, the container size corrected and the file synchronised before
    // the old chunk becomes free space; a failed append takes the file back to its old
    // length. A file with bytes past its declared end, or one that would outgrow 32-bit
    // sizes, is refused untouched. An update that changes nothing writes nothing.
    // Each answers false with the first error and still does the set's other files;
    // fileSize follows the first file, and a current waveform-cache entry stays current.
    //
    // The metadata dictionary: AIFF text chunks and 'COMT', WAVE LIST 'INFO' and 'bext',
    // and 'VLmd' for the rest; Sound Designer II as fork resources.
    bool updateMetadataHeader(VLError *error = nullptr);
    // The MIDI keys: AIFF 'INST'; WAVE 'inst' and the pitch fields of an existing 'smpl'.
    bool updateMIDIHeader(VLError *error = nullptr);
    // The musical keys: 'acid' in ACID files, 'basc' in Apple Loops files.
    bool updateBeatsHeader(VLError *error = nullptr);
    // Whether each update writes into files of that format code; the others leave them
    // as they are and answer true.
    static bool canUpdateMetadataHeader(uint32_t format);
    static bool canUpdateMIDIHeader(uint32_t format);
    static bool canUpdateBeatsHeader(uint32_t format);
    // The channels list's analysis record of every file, into the file (an older record
    // there becomes free space) or, where that cannot be, the waveform cache.
    bool writeAnalysisHeader(VLError *error = nullptr);
    // The parts of updateMetadataHeader for one file being updated.
    void updateAIFFMetadataHeader(VLHeaderUpdate &update) const;
    void updateWAVEMetadataHeader(VLHeaderUpdate &update) const;
    // One AIFF text chunk: written in place of the old one, or removed with the key.
    void updateAIFFMetadataBlock(uint32_t type, const QString &key, VLHeaderUpdate &update) const;
    // Appends the LIST 'INFO' entry of the key to `chunk` when the dictionary holds it.
    void appendWAVMetadataType(uint32_t type, const QString &key, VLChunk &chunk) const;
    // Writes end - 8 at byte 4 in the byte order (2 big-endian, else little-endian);
    // false when it does not fit in 32 bits.
    static bool updateIFFSize(VLFile &file, uint64_t end, int32_t byteOrder, VLError *error = nullptr);
    // The analysis record (full channel states) of those channels; empty with the error
    // when it cannot be archived.
    QByteArray analysisDataForChannels(const VLIndexSet &channels, VLError *error = nullptr) const;

    // === Rate, depth, time and pitch conversion (VLAudioFileProcessConvert.cpp) =========
    // Each converts the file into `writer` (made from the file by the caller), begins and
    // ends writing itself and answers a progress result: -1002 when complete, the
    // delegate's answer when stopped, -999 when the writer or an engine failed (the error
    // went to VLApplication::stopModalWithError), kProcessInvalidInstructions, writer not
    // begun, for instructions that cannot be carried out. The file's own samples and
    // labels are never changed.
    // "rate" (frames per second; the writer declares it with its fraction cut off),
    // "convertor" ('APPL'/0 the converter, 'IZOT'/1 the resampler engine), "convertData"
    // or else "resample" (NO: the samples are copied under the new rate), "quality" 0-1,
    // and the engine's filter keys. -1, writing nothing, when "rate" is missing or the
    // file already has that rate.
    int convertRate(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // Both paths give exactly round(frames x new / old) frames: the converter's rate mode
    // pulled through converterCallback, and the resampler engine in fixed blocks.
    int convertRateUsingAppleSRC(const QVariantMap &instructions, VLAudioFileWriter &writer);
    int convertRateUsingIzotopeSRC(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // "depth" (1-32 bits) and "dither" ('NONE', 'TYPI', 'TPII', 'MBIT'). µ-law and A-law
    // files are written as linear PCM at that depth.
    int convertRange(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // "depth" (8, 12, 16, 20 or 24), "type" (0-2), "shape", "numberOfBits", "amount",
    // "autoBlanking", "minimizePeaks", "silenceHarmonics".
    int dither(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // "factor" (output length / input length, 1/64-64), "cents" (within +-4800), the
    // span ("start", "end" or "range") and "channels" (a list of channel indexes);
    // "convertor" non-zero picks the engine. Writes the span only, and stretches the
    // writer's labels of the span (cropped to it, measured from its start).
    int changeTimePitch(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // The factors and shifts changeTimePitch takes.
    static constexpr double kMinTimePitchFactor = 1.0 / 64.0;
    static constexpr double kMaxTimePitchFactor = 64.0;
    static constexpr int32_t kMaxTimePitchCents = 4800;
    int changeTimePitchUsingIzotopeConverter(const QVariantMap &instructions, VLAudioFileWriter &writer);
    // One 'aufc' unit fed by graphCallback in 256-frame renders: 'vari' when the cents are
    // what the speed change alone gives (round(-1200 log2 factor)), else 'tmpt'.
    int changeTimePitchUsingAppleConverter(const QVariantMap &instructions, VLAudioFileWriter &writer);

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
