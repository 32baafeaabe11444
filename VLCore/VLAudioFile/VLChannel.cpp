/*
 * Holds one channel's names, its measured peak, clip count and RMS, and its waveform tables. A
 * measurement runs as beginAnalysis, analyzeBuffer for the successive buffers, then endAnalysis,
 * which turns the running values (m_a...) into the lasting ones. NaN or -1 marks a value as not
 * measured, and the same marks in the running values switch a measurement off. A partial pass
 * therefore updates the tables alone and takes the peak from the peak table.
 */
#include "VLChannel.h"

#include "VLChannelsKernels.h"
#include "VLValue.h"

#include <cmath>
#include <typeinfo>

using namespace VLChannelsKernels;

VLChannel::VLChannel()
{
    m_waveforms = {VLMaxWaveform::waveform(), VLRMSWaveform::waveform(), VLMeanWaveform::waveform()};
}

VLChannel::~VLChannel() = default;

std::shared_ptr<VLChannel> VLChannel::channel()
{
    return std::make_shared<VLChannel>();
}

std::shared_ptr<VLChannel> VLChannel::channelWithState(const QVariantMap &state)
{
    auto c = std::make_shared<VLChannel>();
    c->setState(state);
    return c;
}

std::shared_ptr<VLChannel> VLChannel::copy() const
{
    // The running values of a pass are not copied, so a copy made during analysis holds the last
    // finished results.
    auto c = std::make_shared<VLChannel>();
    c->m_name = m_name;
    c->m_abbreviation = m_abbreviation;
    c->m_extension = m_extension;
    c->m_max = m_max;
    c->m_clipped = m_clipped;
    c->m_rms = m_rms;
    c->m_maxFrame = m_maxFrame;
    // The new channel starts with its own default tables, which must go before the copies are
    // added.
    c->m_waveforms.clear();
    for (const auto &w : m_waveforms)
        c->m_waveforms.push_back(w->copy());
    return c;
}

void VLChannel::setWaveforms(const VLWaveforms &waveforms)
{
    m_waveforms.clear();
    // Null entries are dropped because the other methods use each held waveform without testing
    // it. The objects are shared with the caller, not copied.
    for (const auto &w : waveforms)
        if (w)
            m_waveforms.push_back(w);
}

std::shared_ptr<VLWaveform> VLChannel::waveformForType(int type) const
{
    if (type < VLWaveform::MaxType || type > VLWaveform::MeanType)
        return nullptr;
    for (const auto &w : m_waveforms)
        if (w->type() == type)
            return w;
    return nullptr;
}

void VLChannel::addWaveform(const std::shared_ptr<VLWaveform> &waveform)
{
    if (!waveform)
        return;
    const VLWaveform &added = *waveform;
    const std::type_info &cls = typeid(added);
    // Replacement goes by the object's class, not by type(), so waveforms of another class stay
    // even if they report the same type.
    std::erase_if(m_waveforms, [&](const std::shared_ptr<VLWaveform> &w) {
        const VLWaveform &held = *w;
        return typeid(held) == cls;
    });
    m_waveforms.push_back(waveform);
}

QVariantMap VLChannel::state() const
{
    QVariantMap s = stateWithoutTables();
    for (int type = VLWaveform::MaxType; type <= VLWaveform::MeanType; ++type) {
        const auto w = waveformForType(type);
        // Empty tables are left out. The byte array is a copy, so later analysis does not change a
        // state already handed out.
        if (w && w->numberOfEntries() > 0)
            s.insert(w->stateKey(), QByteArray(w->table().constData(), qsizetype(w->length())));
    }
    return s;
}

QVariantMap VLChannel::stateWithoutTables() const
{
    QVariantMap s;
    // A null text is left out, and setState then keeps what it has; an empty text that is not null
    // is stored.
    if (!m_name.isNull())
        s.insert(QStringLiteral("Name"), m_name);
    if (!m_abbreviation.isNull())
        s.insert(QStringLiteral("Abbreviation"), m_abbreviation);
    if (!m_extension.isNull())
        s.insert(QStringLiteral("Extension"), m_extension);
    s.insert(QStringLiteral("Max"), QVariant(m_max));
    s.insert(QStringLiteral("Clipped"), QVariant(int(m_clipped)));
    s.insert(QStringLiteral("RMS"), QVariant(m_rms));
    return s;
}

void VLChannel::setState(const QVariantMap &state, const QByteArray &stored)
{
    if (state.contains(QStringLiteral("Name")))
        setName(VLValue::stringForKey(state, QStringLiteral("Name")));
    if (state.contains(QStringLiteral("Abbreviation")))
        setAbbreviation(VLValue::stringForKey(state, QStringLiteral("Abbreviation")));
    if (state.contains(QStringLiteral("Extension")))
        setExtension(VLValue::stringForKey(state, QStringLiteral("Extension")));
    if (state.contains(QStringLiteral("Max"))) {
        setMax(VLValue::floatForKey(state, QStringLiteral("Max")));
        // The state carries no peak position, and the old one would belong to a different peak.
        m_maxFrame = -1;
    }
    if (state.contains(QStringLiteral("Clipped")))
        setClipped(VLValue::intForKey(state, QStringLiteral("Clipped")));
    if (state.contains(QStringLiteral("RMS")))
        setRMS(VLValue::floatForKey(state, QStringLiteral("RMS")));
    for (int type = VLWaveform::MaxType; type <= VLWaveform::MeanType; ++type) {
        // The new waveform first supplies the key to look up; it replaces the held one only if the
        // state has that key.
        std::shared_ptr<VLWaveform> w = VLWaveform::waveformOfType(type);
        const auto it = state.constFind(w->stateKey());
        if (it == state.constEnd())
            continue;
        w->setStoredTable(stored, VLValue::toData(*it));
        addWaveform(w);
    }
}

int VLChannel::analysisState() const
{
    // The exact comparison works because -1 is assigned as a mark, while a measured peak is a
    // magnitude and so not negative. RMS plays no part in the answer.
    const bool hasMax = m_max != -1.0f;
    const bool hasClipped = m_clipped != -1;
    if (hasMax && hasClipped)
        return 1;
    if (!hasMax && !hasClipped)
        return 0;
    return -1;
}

void VLChannel::removeAnalysis()
{
    for (const auto &w : m_waveforms)
        w->setTable({});
    m_max = -1.0f;
    m_clipped = -1;
    m_rms = kNaN;
    m_maxFrame = -1;
}

void VLChannel::beginAnalysis(bool partial)
{
    // A partial pass sees only some of the samples, so totals from it would be wrong for the
    // channel. The marks set here make analyzeBuffer skip them.
    m_aMax = partial ? kNaN : 0.0f;
    m_aSumOfSquares = partial ? kNaN : 0.0f;
    m_aClipped = partial ? -1 : 0;
    m_aMaxFrame = -1;
    m_aRangeLocation = m_aRangeLength = 0;
    for (const auto &w : m_waveforms)
        w->beginAnalysis();
}

void VLChannel::analyzeBuffer(const VLNativeAudioBuffer &buffer, uint32_t channel)
{
    const float *x = buffer.channel(channel);
    if (!x)
        return;
    const uint32_t n = buffer.frames();
    const uint32_t placed = placedFrames(buffer);
    const uint64_t L = buffer.range().location;

    // The standard tables take their entries from this channel's single pass over the
    // samples; any other table reads the buffer itself.
    constexpr size_t kMaxFused = 8;
    VLWaveform *fused[kMaxFused];
    size_t fusedCount = 0;
    for (const auto &w : m_waveforms) {
        float probe;
        // The empty summary only asks whether this waveform can form its entries from summaries;
        // the probe value is not used. Waveforms beyond the eighth read the buffer themselves, so
        // the array cannot overflow.
        if (fusedCount < kMaxFused && w->entryValueForSummary(VLBlockSummary{}, &probe)) {
            w->load(); // its entries are written below
            // The table must be long enough before the loop below, which writes its entries by
            // index.
            if (placed > 0 && L + placed > w->sampleLength() && !w->setSampleLength(L + placed))
                continue; // no memory: this table stays as it was
            fused[fusedCount++] = w.get();
        } else {
            w->analyzeBuffer(buffer, channel);
        }
    }

    const bool measureMax = !std::isnan(m_aMax);
    const bool measureEnergy = !std::isnan(m_aSumOfSquares);
    const bool countClips = m_aClipped != -1;
    if (n == 0 || (fusedCount == 0 && !measureMax && !measureEnergy && !countClips))
        return;

    // Starting below every magnitude lets a silent buffer set a peak piece too, since 0 is greater
    // than -1.
    float bufferMax = -1.0f;
    uint32_t peakOffset = 0, peakCount = 0;
    float bufferEnergy = 0.0f;
    forEachPiece(L, placed, n, [&](uint32_t offset, uint32_t count, int64_t entry) {
        const VLBlockSummary s = summarize(x + offset, count);
        // A piece with a negative entry goes into no table but still counts towards the peak and
        // the energy.
        if (entry >= 0) {
            for (size_t t = 0; t < fusedCount; ++t) {
                float v = 0.0f;
                fused[t]->entryValueForSummary(s, &v);
                fused[t]->m_table[entry] = v;
            }
        }
        if (s.maxMagnitude > bufferMax) { // strict: the earliest piece keeps the peak
            bufferMax = s.maxMagnitude;
            peakOffset = offset;
            peakCount = count;
        }
        bufferEnergy += s.sumOfSquares;
    });

    // The second test records a position for the first buffer even if it is silent, as 0 does not
    // exceed the starting peak of 0. Later, an equal peak does not move the position.
    if (measureMax && (bufferMax > m_aMax || m_aMaxFrame < 0)) {
        // The summary gives the peak's size but not its place, so the winning piece is searched
        // for the first sample of that size.
        uint32_t p = peakOffset;
        for (uint32_t k = peakOffset; k < peakOffset + peakCount; ++k) {
            if (std::fabs(x[k]) == bufferMax) {
                p = k;
                break;
            }
        }
        m_aMax = std::max(m_aMax, bufferMax);
        // A buffer without a range is taken to follow the frames seen so far: after 1000 frames
        // from 0, offset 24 becomes frame 1024. This must be worked out before extendRange below
        // adds the current buffer.
        const uint64_t base = buffer.range().length != 0 ? L : uint64_t(m_aRangeLocation) + m_aRangeLength;
        m_aMaxFrame = int64_t(base + p);
    }
    // The samples are counted only if the peak reaches the clip level. The sum is formed in 64
    // bits and held at INT32_MAX instead of wrapping.
    if (countClips && bufferMax >= kClipLevel)
        m_aClipped = int32_t(std::min<int64_t>(int64_t(m_aClipped) + countClipped(x, n), INT32_MAX));
    if (measureEnergy) {
        m_aSumOfSquares += bufferEnergy;
        extendRange(m_aRangeLocation, m_aRangeLength, buffer);
    }
}

void VLChannel::endAnalysis()
{
    for (const auto &w : m_waveforms) {
        w->endAnalysis();
        w->releaseSpareCapacity();
    }
    if (!std::isnan(m_aMax)) {
        m_max = m_aMax;
        m_maxFrame = m_aMaxFrame;
    } else {
        // A partial pass: the peak table holds the whole file's peaks.
        const auto table = waveformForType(VLWaveform::MaxType);
        m_max = table ? table->largestEntry() : -1.0f;
        m_maxFrame = -1;
    }
    // After a partial pass this is -1 and the RMS is NaN, so with a peak from the table
    // analysisState answers -1.
    m_clipped = m_aClipped;
    // The mean is taken over the frames measured: a sum of 4 over 16 frames gives 0.5. With no
    // frames the result is NaN instead of a division by zero.
    m_rms = (!std::isnan(m_aSumOfSquares) && m_aRangeLength > 0)
                ? float(std::sqrt(double(m_aSumOfSquares) / double(m_aRangeLength)))
                : kNaN;
}
