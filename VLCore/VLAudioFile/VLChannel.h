// One channel of a channels list: names, analysis values and overview tables. Threads and
// error handling as for VLChannelsList (VLChannelsList.h).
//
// Sentinels: max -1 (not analysed), clipped -1 (not counted), rms NaN (not measured).
#pragma once

#include "VLWaveform.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class VLError;
class VLTypedStreamReader;
class VLTypedStreamWriter;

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
    // The same without the tables, for callers that add them in their own form.
    QVariantMap stateWithoutTables() const;
    // Tables that are views into `stored` (a record read with its tables referenced) are
    // copied in only when first asked for (VLWaveform::setStoredTable).
    void setState(const QVariantMap &state, const QByteArray &stored = QByteArray());

    // The sequential archive: name, abbreviation and extension (nil when null), max,
    // clipped and rms, then the table count and each table's type number and entries (one
    // data object, host byte order).
    void encodeWithCoder(VLTypedStreamWriter &coder) const;
    // Null with the error when the archive is damaged, ends early or names a table type
    // that does not exist.
    static std::shared_ptr<VLChannel> createWithCoder(VLTypedStreamReader &coder, VLError *error = nullptr);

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
