// The channels of an audio file or a file being written, with their names, analysis values
// and overview tables (VLChannel.h, VLWaveform.h), and the analysis record that stores them
// in files and in the waveform cache.
//
// A channels list belongs to one audio file or writer and is used on the thread that runs
// that file's analysis or writing. Readers on other threads (file list, waveform view) read
// the published values and tables only between passes. Nothing here reports errors: bad
// indexes are ignored, missing resources leave channels unnamed, a table that cannot be
// allocated stays empty.
//
// Sentinels: max -1 (not analysed), clipped -1 (not counted), rms NaN (not measured),
// difference -2 (not applicable) and -1 (analysis removed).
#pragma once

#include "VLChannel.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class VLNativeAudioBuffer;
class VLError;
class VLTypedStreamReader;
class VLTypedStreamWriter;

// A set of channel indexes; indexes at or beyond a list's count are ignored.
using VLChannelSet = std::set<uint32_t>;

// The ordered channels of one file and their inter-channel difference.
class VLChannelsList {
public:
    static std::shared_ptr<VLChannelsList> create();
    static std::shared_ptr<VLChannelsList> createWithChannelCount(uint32_t count);
    static std::shared_ptr<VLChannelsList> createWithChannelsList(const VLChannelsList &list);
    // One channel per entry of the layout's names; channel i gets name i, abbreviation i
    // and extension = abbreviation i.
    static std::shared_ptr<VLChannelsList> createWithSplitFileExtensions(const QString &layout);
    VLChannelsList() = default;
    virtual ~VLChannelsList();
    VLChannelsList(const VLChannelsList &) = delete;
    VLChannelsList &operator=(const VLChannelsList &) = delete;
    std::shared_ptr<VLChannelsList> copy() const { return createWithChannelsList(*this); }

    // --- layouts and names
    // The layout name for a channel count and container code ("stereo", "quad", ...);
    // null for counts without a layout.
    static QString bundleExtensionForFormat(uint32_t channelCount, uint32_t format);
    // The layout's default names / abbreviations (resources "VLChannelNames/<layout>.name"
    // and the abbreviation sets of VLAudioFilename); empty when there are none.
    static QStringList defaultNamesForLayout(const QString &layout);
    static QStringList defaultAbbreviationsForLayout(const QString &layout);
    // Names the channels from the layout of their count, else "Channel n" / "n".
    void loadDefaultNamesForFormat(uint32_t format);
    bool hasNames() const;

    // --- channels
    uint32_t count() const { return uint32_t(m_list.size()); }
    std::shared_ptr<VLChannel> channel(uint32_t index) const;
    const VLChannels &channels() const { return m_list; }
    // Inserts a channel "New Channel" / "N"; null when the index is above the count.
    std::shared_ptr<VLChannel> addChannelAtIndex(uint32_t index);
    // Inserts a copy named "<name> copy" after the channel; null for a bad index.
    std::shared_ptr<VLChannel> duplicateChannelAtIndex(uint32_t index);
    void removeChannelAtIndex(uint32_t index);
    void removeAllChannels();

    // --- the sequential archive (typed stream): the channel count, then each channel's
    // archive (VLChannel::encodeWithCoder); the difference is not archived.
    void encodeWithCoder(VLTypedStreamWriter &coder) const;
    // Replaces the channels with the archived ones. A damaged or short archive answers NO
    // with the error and leaves the list as it was.
    bool decodeWithCoder(VLTypedStreamReader &coder, VLError *error = nullptr);
    // Moves the channels of the set, in order, before the channel that stood at `index`
    // (at the end for index >= count).
    void moveChannels(const VLChannelSet &channels, uint32_t index);

    // --- analysis pass (one thread; see the class comment)
    // partial: the pass covers part of the file or some of its channels; clip counts, RMS
    // and the difference are then not measured and the peak comes from the peak table.
    virtual void beginAnalysis(bool partial);
    // Every enabled channel of the buffer below count() is analysed; the difference is
    // accumulated over all of the list's channels that the buffer has.
    virtual void analyzeBuffer(const VLNativeAudioBuffer &buffer);
    virtual void endAnalysis();

    // 1 all analysed (also empty), 0 none analysed, -1 otherwise.
    int analysisState() const;
    void removeAnalysisForChannels(const VLChannelSet &channels);
    void removeAnalysis();

    // --- values
    QVariantList state() const;
    // Replaces every channel by one made from each element; the difference stays.
    void setState(const QVariantList &state);
    float maxOfChannels(const VLChannelSet &channels) const;
    float max() const;
    float rmsOfChannels(const VLChannelSet &channels) const;
    float rms() const;
    int64_t clip() const;
    float difference() const { return m_difference; }
    void setDifference(float difference) { m_difference = difference; }
    VLChannelSet allChannels() const;

    // --- tables
    bool hasWaveforms() const;
    bool hasWaveformsOfType(int type) const;
    VLWaveforms waveforms() const;
    // One per channel in channel order; null where a channel has no table of the type.
    VLWaveforms waveformsForType(int type) const;
    void addWaveforms(const VLWaveforms &waveforms);

private:
    VLChannels m_list;
    float m_difference = -2.0f;
    double m_aSignProducts = 0.0; // NaN: not accumulated (exact for integer sums)
    uint32_t m_aRangeLocation = 0, m_aRangeLength = 0;
};

// What the record reader needs of an audio file: how many files on disk hold its channels
// and each one's stored record. The audio-file model implements it.
class VLAnalysisRecordSource {
public:
    virtual ~VLAnalysisRecordSource() = default;
    // 1 for a file holding every channel; the member count of a split set, whose member
    // i holds channel i.
    virtual uint32_t numberOfAnalysisFiles() const = 0;
    // File i's archived record ('VLAn' chunk, resource, CAF uuid or cache); empty for none.
    virtual QByteArray analysisRecordForFile(uint32_t file) const = 0;
};

// The analysis record: {"Channels", "Difference", "Date", "TablesAreBigEndian"}, archived
// as a typed stream, tables little-endian.
namespace VLAnalysisRecord {

enum class Contents {
    // Full channel states, "Difference" always (records written into existing files).
    FullStates,
    // "Clipped", "Max", "RMS" and the tables only; "Difference" unless -2 (the writer).
    Measurements,
};

QVariantMap recordForChannels(const VLChannelsList &list, const VLChannelSet &channels, Contents contents,
                              const QDateTime &date = QDateTime::currentDateTimeUtc());
// The archive of a record; empty with an error when it cannot be archived.
QByteArray archivedRecord(const QVariantMap &record, VLError *error = nullptr);
QByteArray analysisDataForChannels(const VLChannelsList &list, const VLChannelSet &channels, Contents contents,
                                   VLError *error = nullptr);
// The same archive in pieces (VLTypedStream::archivedPieces): tables of `separateFrom`
// bytes or more are the waveforms' own bytes, valid while the tables are unchanged.
QList<QByteArray> analysisPiecesForChannels(const VLChannelsList &list, const VLChannelSet &channels,
                                           Contents contents, qsizetype separateFrom, VLError *error = nullptr);
// The record of archived bytes; nullopt for empty bytes, damage or a root that is not a
// dictionary. With ReferenceData its tables are views into `data`, valid while it is.
enum class RecordTables { Copied, ReferenceData };
std::optional<QVariantMap> recordFromData(const QByteArray &data, RecordTables tables = RecordTables::Copied);
// "TablesAreBigEndian": a missing key means YES.
bool tablesAreBigEndian(const QVariantMap &record);
// Applies one record's channel states to channels first, first + 1, ... (table data in
// the given byte order is brought to host order). Tables that are views into `data` (the
// record's archive, read with RecordTables::ReferenceData) are copied in only when first
// asked for. Answers the channels it filled.
VLChannelSet applyRecord(VLChannelsList &list, const QVariantMap &record, uint32_t firstChannel,
                         bool tablesBigEndian, const QByteArray &data = QByteArray());
// Reads every file's record into the list: file i fills channels from i; "Difference"
// (0 when missing) and the byte order come from file 0. A file without a usable record
// removes the analysis of the whole list and stops. False when the analysis was removed.
bool readRecords(VLChannelsList &list, const VLAnalysisRecordSource &source);
// The same for the record of file `file` once unarchived (none: damage or no record);
// *bigEndian is file 0's byte order, set when file 0 is read.
bool readRecord(VLChannelsList &list, const std::optional<QVariantMap> &record, uint32_t file, bool *bigEndian,
                const QByteArray &data = QByteArray());

} // namespace VLAnalysisRecord
