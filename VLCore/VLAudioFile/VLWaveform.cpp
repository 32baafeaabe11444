#include "VLWaveform.h"

#include "VLByteOrder.h"
#include "VLChannelsKernels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace VLChannelsKernels;

namespace {

const QString kMaxKey = QStringLiteral("Magnitude Maxima");
const QString kRMSKey = QStringLiteral("Root Mean Squares");
const QString kMeanKey = QStringLiteral("Magnitude Means");

} // namespace

VLWaveform::~VLWaveform()
{
    std::free(m_table);
}

std::shared_ptr<VLWaveform> VLWaveform::waveform()
{
    return std::make_shared<VLWaveform>();
}

std::shared_ptr<VLWaveform> VLWaveform::waveformOfType(int type)
{
    switch (type) {
    case MaxType: return VLMaxWaveform::waveform();
    case RMSType: return VLRMSWaveform::waveform();
    case MeanType: return VLMeanWaveform::waveform();
    default: return nullptr;
    }
}

std::shared_ptr<VLWaveform> VLWaveform::makeEmpty() const
{
    return std::make_shared<VLWaveform>();
}

std::shared_ptr<VLWaveform> VLWaveform::copy() const
{
    std::shared_ptr<VLWaveform> w = makeEmpty();
    w->copyEntriesFrom(*this);
    return w;
}

void VLWaveform::copyEntriesFrom(const VLWaveform &other)
{
    if (other.m_entries == 0) {
        setTable({});
        return;
    }
    if (!reserveEntries(other.m_entries))
        return;
    std::memcpy(m_table, other.m_table, size_t(other.m_entries) * 4);
    m_entries = other.m_entries;
}

QByteArray VLWaveform::table() const
{
    if (m_entries == 0)
        return {};
    return QByteArray::fromRawData(reinterpret_cast<const char *>(m_table), qsizetype(length()));
}

void VLWaveform::setTable(const QByteArray &data)
{
    std::free(m_table);
    m_table = nullptr;
    m_entries = 0;
    m_capacity = 0;
    const uint64_t entries = uint64_t(data.size()) / 4;
    if (entries == 0 || !reserveEntries(entries))
        return;
    std::memcpy(m_table, data.constData(), size_t(entries) * 4);
    m_entries = uint32_t(entries);
}

bool VLWaveform::reserveEntries(uint64_t entries)
{
    if (entries > UINT32_MAX)
        return false;
    if (entries <= m_capacity)
        return true;
    const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(entries, m_capacity + m_capacity / 2), UINT32_MAX);
    auto *p = static_cast<float *>(std::realloc(m_table, size_t(grown) * 4));
    if (!p)
        return false;
    m_table = p;
    m_capacity = grown;
    return true;
}

bool VLWaveform::setSampleLength(uint64_t frames)
{
    const uint64_t entries = frames / kS + (frames % kS != 0);
    if (entries > m_entries) {
        if (!reserveEntries(entries))
            return false;
        std::memset(m_table + m_entries, 0, size_t(entries - m_entries) * 4);
    }
    m_entries = uint32_t(entries);
    return true;
}

void VLWaveform::swap()
{
    for (uint32_t i = 0; i < m_entries; ++i) {
        uint32_t v;
        std::memcpy(&v, m_table + i, 4);
        v = VLByteOrder::swap32(v);
        std::memcpy(m_table + i, &v, 4);
    }
}

float VLWaveform::largestEntry() const
{
    if (m_entries == 0)
        return 0.0f;
    return summarize(m_table, m_entries).maxMagnitude;
}

void VLWaveform::analyzeBuffer(const VLNativeAudioBuffer &buffer, uint32_t channel)
{
    const float *x = buffer.channel(channel);
    const uint32_t placed = placedFrames(buffer);
    if (!x || placed == 0)
        return;
    const uint64_t L = buffer.range().location;
    if (L + placed > sampleLength() && !setSampleLength(L + placed))
        return;
    forEachPiece(L, placed, placed, [&](uint32_t offset, uint32_t count, int64_t entry) {
        m_table[entry] = entryValueForBuffer(x + offset, count);
    });
}

float VLWaveform::entryValueForBuffer(const float *, uint32_t) const
{
    return 0.0f;
}

bool VLWaveform::entryValueForSummary(const VLBlockSummary &, float *) const
{
    return false;
}

// The standard tables compute their block value from the same summary that the channel's
// single pass produces, so both paths agree to the bit.
#define VL_STANDARD_WAVEFORM(Class, Key, Expression)                                                         \
    std::shared_ptr<Class> Class::waveform() { return std::make_shared<Class>(); }                           \
    std::shared_ptr<Class> Class::waveformWithTable(const QByteArray &data)                                  \
    {                                                                                                        \
        auto w = std::make_shared<Class>();                                                                  \
        w->setTable(data);                                                                                   \
        return w;                                                                                            \
    }                                                                                                        \
    std::shared_ptr<VLWaveform> Class::makeEmpty() const { return std::make_shared<Class>(); }               \
    QString Class::stateKey() const { return Key; }                                                          \
    float Class::entryValueForBuffer(const float *samples, uint32_t count) const                            \
    {                                                                                                        \
        float v = 0.0f;                                                                                      \
        Class::entryValueForSummary(summarize(samples, count), &v);                                          \
        return v;                                                                                            \
    }                                                                                                        \
    bool Class::entryValueForSummary(const VLBlockSummary &s, float *value) const                            \
    {                                                                                                        \
        *value = s.count == 0 ? 0.0f : (Expression);                                                         \
        return true;                                                                                         \
    }

VL_STANDARD_WAVEFORM(VLMaxWaveform, kMaxKey, s.maxMagnitude)
VL_STANDARD_WAVEFORM(VLRMSWaveform, kRMSKey, std::sqrt(s.sumOfSquares / float(s.count)))
VL_STANDARD_WAVEFORM(VLMeanWaveform, kMeanKey, s.sumOfMagnitudes / float(s.count))

#undef VL_STANDARD_WAVEFORM
