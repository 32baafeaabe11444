// Per-channel names, analysis values and overview tables of an audio file or a file being
// written, and the analysis record that stores them in files and in the waveform cache.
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

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class VLNativeAudioBuffer;
class VLError;

// A set of channel indexes; indexes at or beyond a list's count are ignored.
using VLChannelSet = std::set<uint32_t>;

// The block values of one span of samples, computed in one pass; the standard tables
// take their entries from it instead of reading the samples again.
struct VLBlockSummary {
    float maxMagnitude = 0.0f;
    float sumOfSquares = 0.0f;   // single precision
    float sumOfMagnitudes = 0.0f;
    uint32_t count = 0;
};

// An overview table: entry i covers frames 256 i ..< 256 i + 256, one 32-bit float in host
// byte order. The base class computes 0 for every block.
class VLWaveform {
public:
    enum Type : int { NoType = -1, MaxType = 0, RMSType = 1, MeanType = 2 };
    static constexpr uint32_t kSamplesPerEntry = 256;

    static std::shared_ptr<VLWaveform> waveform();
    // A new empty table of the standard class for a type number; null for other numbers.
    static std::shared_ptr<VLWaveform> waveformOfType(int type);
    VLWaveform() = default;
    virtual ~VLWaveform();
    VLWaveform(const VLWaveform &) = delete;
    VLWaveform &operator=(const VLWaveform &) = delete;

    // A new table of the same class holding a copy of the entries.
    std::shared_ptr<VLWaveform> copy() const;
    // A new empty table of the same class.
    virtual std::shared_ptr<VLWaveform> makeEmpty() const;
    virtual int type() const { return NoType; }
    // The channel-state key of the class ("Magnitude Maxima", ...); empty for the base.
    virtual QString stateKey() const { return {}; }

    // The entries without copying: valid while the table is unchanged. Null when empty.
    QByteArray table() const;
    // Copies the bytes (a trailing partial entry is dropped); null or empty data empties.
    void setTable(const QByteArray &data);
    const float *entries() const { return m_table; }
    float *entries() { return m_table; }
    // Byte length: 4 × numberOfEntries.
    uint64_t length() const { return uint64_t(m_entries) * 4; }
    uint32_t numberOfEntries() const { return m_entries; }
    uint32_t samplesPerEntry() const { return kSamplesPerEntry; }
    uint64_t sampleLength() const { return uint64_t(m_entries) * kSamplesPerEntry; }
    // Resizes to ceil(frames / 256) entries; new entries are 0, shrinking drops the end.
    // False (table unchanged) when the memory cannot be had.
    bool setSampleLength(uint64_t frames);
    // Reverses the byte order of every entry.
    void swap();

    virtual void beginAnalysis() {}
    virtual void endAnalysis() {}
    // Writes the entries that the buffer's frames cover. The buffer's range places it in
    // the file (frame range.location is sample 0); frames beyond frames() are never read,
    // and a buffer with a range of length 0 writes nothing. Partial edge entries are
    // overwritten with the value of the part this buffer holds.
    virtual void analyzeBuffer(const VLNativeAudioBuffer &buffer, uint32_t channel);
    // The class's value of a block of samples; 0 for count 0.
    virtual float entryValueForBuffer(const float *samples, uint32_t count) const;
    // The same value from a block summary. False when the class needs the samples (the
    // base and subclasses that change entryValueForBuffer without overriding this).
    virtual bool entryValueForSummary(const VLBlockSummary &summary, float *value) const;

    // The largest entry (0 when empty).
    float largestEntry() const;

protected:
    void copyEntriesFrom(const VLWaveform &other);

private:
    friend class VLChannel;
    // Grows geometrically so that tables fed buffer by buffer do not reallocate each time.
    bool reserveEntries(uint64_t entries);

    float *m_table = nullptr;
    uint32_t m_entries = 0;
    uint64_t m_capacity = 0;
};

// Largest magnitude of each block.
class VLMaxWaveform : public VLWaveform {
public:
    static std::shared_ptr<VLMaxWaveform> waveform();
    static std::shared_ptr<VLMaxWaveform> waveformWithTable(const QByteArray &data);
    std::shared_ptr<VLWaveform> makeEmpty() const override;
    int type() const override { return MaxType; }
    QString stateKey() const override;
    float entryValueForBuffer(const float *samples, uint32_t count) const override;
    bool entryValueForSummary(const VLBlockSummary &summary, float *value) const override;
};

// Root of the mean of the squares of each block.
class VLRMSWaveform : public VLWaveform {
public:
    static std::shared_ptr<VLRMSWaveform> waveform();
    static std::shared_ptr<VLRMSWaveform> waveformWithTable(const QByteArray &data);
    std::shared_ptr<VLWaveform> makeEmpty() const override;
    int type() const override { return RMSType; }
    QString stateKey() const override;
    float entryValueForBuffer(const float *samples, uint32_t count) const override;
    bool entryValueForSummary(const VLBlockSummary &summary, float *value) const override;
};

// Mean magnitude of each block.
class VLMeanWaveform : public VLWaveform {
public:
    static std::shared_ptr<VLMeanWaveform> waveform();
    static std::shared_ptr<VLMeanWaveform> waveformWithTable(const QByteArray &data);
    std::shared_ptr<VLWaveform> makeEmpty() const override;
    int type() const override { return MeanType; }
    QString stateKey() const override;
    float entryValueForBuffer(const float *samples, uint32_t count) const override;
    bool entryValueForSummary(const VLBlockSummary &summary, float *value) const override;
};

using VLWaveforms = std::vector<std::shared_ptr<VLWaveform>>;

// One channel: display name, abbreviation, split-file extension, analysis values and its
// tables (at most one of each class; a new channel has a Max, an RMS and a Mean table).
class VLChannel {
public:
    static std::shared_ptr<VLChannel> channel();
    static std::shared_ptr<VLChannel> channelWithState(const QVariantMap &state);
    VLChannel();
    virtual ~VLChannel();
    VLChannel(const VLChannel &) = delete;
    VLChannel &operator=(const VLChannel &) = delete;
    // Names, values and a copy of each table; running values are not copied.
    std::shared_ptr<VLChannel> copy() const;

    // Null strings mean "none".
    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QString &abbreviation() const { return m_abbreviation; }
    void setAbbreviation(const QString &abbreviation) { m_abbreviation = abbreviation; }
    const QString &extension() const { return m_extension; }
    void setExtension(const QString &extension) { m_extension = extension; }

    float max() const { return m_max; }
    void setMax(float max) { m_max = max; }
    int32_t clipped() const { return m_clipped; }
    void setClipped(int32_t clipped) { m_clipped = clipped; }
    float rms() const { return m_rms; }
    void setRMS(float rms) { m_rms = rms; }
    // The file frame of the first sample at the peak, found by the last pass that measured
    // the peak itself; -1 when unknown (partial pass, state, never analysed).
    int64_t maxFrame() const { return m_maxFrame; }

    const VLWaveforms &waveforms() const { return m_waveforms; }
    void setWaveforms(const VLWaveforms &waveforms);
    // The table of class Max (0), RMS (1) or Mean (2) or a subclass; null otherwise.
    std::shared_ptr<VLWaveform> waveformForType(int type) const;
    template <class T>
    std::shared_ptr<T> waveformOfClass() const
    {
        for (const auto &w : m_waveforms)
            if (auto t = std::dynamic_pointer_cast<T>(w))
                return t;
        return nullptr;
    }
    // Replaces a table of exactly the same class, else appends. Null is ignored.
    void addWaveform(const std::shared_ptr<VLWaveform> &waveform);

    // Channel state: "Name", "Abbreviation", "Extension" (when set), "Max", "Clipped",
    // "RMS", and the table keys of tables that have entries (host byte order).
    QVariantMap state() const;
    void setState(const QVariantMap &state);

    // 1 analysed, 0 not analysed, -1 partly.
    int analysisState() const;
    void removeAnalysis();

    virtual void beginAnalysis(bool partial);
    virtual void analyzeBuffer(const VLNativeAudioBuffer &buffer, uint32_t channel);
    virtual void endAnalysis();

private:
    QString m_name, m_abbreviation, m_extension;
    float m_max = -1.0f;
    int32_t m_clipped = -1;
    float m_rms = std::numeric_limits<float>::quiet_NaN();
    int64_t m_maxFrame = -1;
    VLWaveforms m_waveforms;

    // Running pass; NaN / -1 mean "not accumulated in this pass".
    float m_aMax = std::numeric_limits<float>::quiet_NaN();
    float m_aSumOfSquares = std::numeric_limits<float>::quiet_NaN();
    int32_t m_aClipped = -1;
    int64_t m_aMaxFrame = -1;
    uint32_t m_aRangeLocation = 0, m_aRangeLength = 0;
};

using VLChannels = std::vector<std::shared_ptr<VLChannel>>;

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
// The record of archived bytes; nullopt for empty bytes, damage or a root that is not a
// dictionary.
std::optional<QVariantMap> recordFromData(const QByteArray &data);
// "TablesAreBigEndian": a missing key means YES.
bool tablesAreBigEndian(const QVariantMap &record);
// Applies one record's channel states to channels first, first + 1, ... (table data in
// the given byte order is brought to host order). Answers the channels it filled.
VLChannelSet applyRecord(VLChannelsList &list, const QVariantMap &record, uint32_t firstChannel,
                         bool tablesBigEndian);
// Reads every file's record into the list: file i fills channels from i; "Difference"
// (0 when missing) and the byte order come from file 0. A file without a usable record
// removes the analysis of the whole list and stops. False when the analysis was removed.
bool readRecords(VLChannelsList &list, const VLAnalysisRecordSource &source);

} // namespace VLAnalysisRecord
