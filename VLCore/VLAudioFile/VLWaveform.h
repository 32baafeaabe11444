// Overview tables: one float per 256 frames of a channel (peak, RMS or mean magnitude),
// kept by a VLChannel and stored in the analysis record. Threads and error handling as
// for VLChannelsList (VLChannelsList.h).
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class VLNativeAudioBuffer;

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
    // The same table, copied only when its entries are first asked for: `data` is a view
    // into `stored`, which is kept (shared, not copied) until then. Where `stored` does
    // not own its bytes or `data` is not inside it, the bytes are copied at once.
    void setStoredTable(const QByteArray &stored, const QByteArray &data);
    const float *entries() const
    {
        load();
        return m_table;
    }
    float *entries()
    {
        load();
        return m_table;
    }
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

    // For tables that go soon after their pass (a writer's, gone with it once the record is
    // written): grown large they take huge pages, which fault in at a 512th of the steps
    // (each fault cost tens of microseconds on virtual machines), and are given back whole.
    // A table that stays, shown or kept, must not: a huge page would hold up to 2 MiB for a
    // few hundred kilobytes of entries.
    void setShortLived(bool shortLived) { m_shortLived = shortLived; }

protected:
    void copyEntriesFrom(const VLWaveform &other);

private:
    friend class VLChannel;
    // Tables fed buffer by buffer grow geometrically, and once large into a mapping of their
    // own with address space reserved ahead, so that a long write-out neither copies its
    // tables nor faults them in again at every growth. Tables set whole are allocated exactly.
    enum class Growth { Exact, Geometric };
    bool reserveEntries(uint64_t entries, Growth growth = Growth::Exact);
    // Gives back the address space reserved ahead once a pass has ended.
    void releaseSpareCapacity();
    void releaseTable();
    // Copies a stored table in when one waits; readers on several threads may ask at once.
    void load() const
    {
        if (m_waiting.load(std::memory_order_acquire))
            const_cast<VLWaveform *>(this)->copyStored();
    }
    void copyStored();

    float *m_table = nullptr;
    uint32_t m_entries = 0;
    uint64_t m_capacity = 0;
    bool m_mapped = false;
    bool m_shortLived = false;
    // A stored table not yet copied in: its bytes, kept alive by m_stored.
    std::atomic<bool> m_waiting{false};
    std::mutex m_storedLock;
    QByteArray m_stored;
    const char *m_storedAt = nullptr;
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
