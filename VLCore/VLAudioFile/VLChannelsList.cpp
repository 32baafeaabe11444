#include "VLChannelsList.h"

#include "VLAudioBuffer.h"
#include "VLAudioFilename.h"
#include "VLBase.h"
#include "VLByteOrder.h"
#include "VLPropertyList.h"
#include "VLTypedStream.h"
#include "VLValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <typeinfo>

namespace {

constexpr uint32_t kS = VLWaveform::kSamplesPerEntry;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// 32767/32768: for float samples, |x| >= 0.99996948242 in double is exactly |x| >= this.
constexpr float kClipLevel = 32767.0f / 32768.0f;

const QString kMaxKey = QStringLiteral("Magnitude Maxima");
const QString kRMSKey = QStringLiteral("Root Mean Squares");
const QString kMeanKey = QStringLiteral("Magnitude Means");

// ---------------------------------------------------------------------------------------
// Sample kernels. GCC does not vectorise float reductions without -ffast-math (which would
// break the NaN sentinels), so the reductions run in explicit lanes: independent
// accumulators that the compiler maps onto vector registers.

constexpr int kLanes = 16;

VLBlockSummary summarize(const float *x, uint32_t n)
{
    float mx[kLanes] = {}, sq[kLanes] = {}, ab[kLanes] = {};
    uint32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
#pragma omp simd
        for (int j = 0; j < kLanes; ++j) {
            const float v = x[i + j];
            const float a = std::fabs(v);
            // NaN samples never win (the comparison is false), as MAXPS orders it.
            mx[j] = a > mx[j] ? a : mx[j];
            sq[j] += v * v;
            ab[j] += a;
        }
    }
    for (int j = 0; i < n; ++i, ++j) {
        const float v = x[i];
        const float a = std::fabs(v);
        mx[j] = a > mx[j] ? a : mx[j];
        sq[j] += v * v;
        ab[j] += a;
    }
    VLBlockSummary s;
    s.count = n;
    for (int w = kLanes / 2; w > 0; w /= 2) {
        for (int j = 0; j < w; ++j) {
            mx[j] = mx[j + w] > mx[j] ? mx[j + w] : mx[j];
            sq[j] += sq[j + w];
            ab[j] += ab[j + w];
        }
    }
    s.maxMagnitude = mx[0];
    s.sumOfSquares = sq[0];
    s.sumOfMagnitudes = ab[0];
    return s;
}

// Samples that complete a run of three or more full-scale samples: the third and every
// later sample of a run counts. Runs start afresh with the buffer.
int64_t countClipped(const float *x, uint32_t n)
{
    if (n < 3)
        return 0;
    int64_t count = 0;
#pragma omp simd reduction(+ : count)
    for (uint32_t k = 2; k < n; ++k) {
        count += int(std::fabs(x[k]) >= kClipLevel) & int(std::fabs(x[k - 1]) >= kClipLevel) &
                 int(std::fabs(x[k - 2]) >= kClipLevel);
    }
    return count;
}

// Sum over frames of the product of s(x) over the channels, s(x) = +1 for x >= 0 and -1
// otherwise (NaN too): frames minus twice the frames with an odd number of negatives.
int64_t sumOfSignProducts(const float *const *channels, uint32_t channelCount, uint32_t n)
{
    int64_t odd = 0;
    int32_t parity[kS];
    for (uint32_t base = 0; base < n; base += kS) {
        const uint32_t m = std::min(kS, n - base);
        const float *x0 = channels[0] + base;
#pragma omp simd
        for (uint32_t k = 0; k < m; ++k)
            parity[k] = x0[k] >= 0.0f ? 0 : 1;
        for (uint32_t c = 1; c < channelCount; ++c) {
            const float *x = channels[c] + base;
#pragma omp simd
            for (uint32_t k = 0; k < m; ++k)
                parity[k] ^= x[k] >= 0.0f ? 0 : 1;
        }
        int32_t blockOdd = 0;
#pragma omp simd reduction(+ : blockOdd)
        for (uint32_t k = 0; k < m; ++k)
            blockOdd += parity[k];
        odd += blockOdd;
    }
    return int64_t(n) - 2 * odd;
}

// Walks a buffer along the table grid. The first `placed` frames start at file frame L
// and map onto entries (`entry` >= 0): a head up to the next entry boundary, whole
// entries, a tail. A buffer inside one entry is one piece, so the head and tail never
// reach past it. Frames from `placed` to `frames` come as 256-frame pieces with entry -1.
template <class F>
void forEachPiece(uint64_t L, uint32_t placed, uint32_t frames, F &&f)
{
    if (placed > 0) {
        const uint64_t E = L + placed;
        const uint64_t first = L / kS;
        const uint64_t last = (E - 1) / kS;
        if (first == last) {
            f(0u, placed, int64_t(first));
        } else {
            const uint32_t head = uint32_t((kS - L % kS) % kS);
            const uint32_t tail = uint32_t(E % kS);
            uint32_t offset = 0;
            if (head > 0) {
                f(0u, head, int64_t(first));
                offset = head;
            }
            int64_t entry = int64_t((L + head) / kS);
            for (; offset + kS <= placed - tail; offset += kS)
                f(offset, kS, entry++);
            if (tail > 0)
                f(placed - tail, tail, int64_t((E - tail) / kS));
        }
    }
    for (uint32_t offset = placed; offset < frames; offset += kS)
        f(offset, std::min(kS, frames - offset), int64_t(-1));
}

// The frames of a buffer that have a place in the file: none when its range is unset,
// and never more than it holds.
uint32_t placedFrames(const VLNativeAudioBuffer &buffer)
{
    const VLSampleRange r = buffer.range();
    return r.length == 0 ? 0 : std::min(r.length, buffer.frames());
}

// Extends a running range by a buffer: an unplaced buffer adds its frames to the length,
// a placed one is united with it.
void extendRange(uint32_t &location, uint32_t &length, const VLNativeAudioBuffer &buffer)
{
    const VLSampleRange r = buffer.range();
    if (r.length == 0) {
        length = uint32_t(std::min<uint64_t>(uint64_t(length) + buffer.frames(), UINT32_MAX));
        return;
    }
    const uint32_t placed = placedFrames(buffer);
    if (location == 0 && length == 0) {
        location = r.location;
        length = placed;
        return;
    }
    const uint64_t start = std::min<uint64_t>(location, r.location);
    const uint64_t end = std::max<uint64_t>(uint64_t(location) + length, uint64_t(r.location) + placed);
    location = uint32_t(start);
    length = uint32_t(std::min<uint64_t>(end - start, UINT32_MAX));
}

bool isSentinelDifference(float d) { return d == -1.0f || d == -2.0f; }

// Table bytes between host order and a stored order.
QByteArray tableBytes(const QByteArray &bytes, bool bigEndian)
{
    if (bigEndian == VLByteOrder::hostIsBigEndian)
        return bytes;
    QByteArray out = bytes;
    char *p = out.data();
    for (qsizetype i = 0; i + 4 <= out.size(); i += 4)
        VLByteOrder::detail::store<uint32_t>(p + i, VLByteOrder::swap32(VLByteOrder::detail::load<uint32_t>(p + i)));
    return out;
}

// ---------------------------------------------------------------------------------------
// Layout resources.

constexpr qint64 kMaxResourceBytes = 1 << 20;

QStringList readStringArray(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxResourceBytes)
        return {};
    const QVariant root = VLPropertyList::fromData(file.read(kMaxResourceBytes));
    if (root.typeId() != QMetaType::QVariantList)
        return {};
    QStringList result;
    for (const QVariant &v : root.toList()) {
        if (v.typeId() != QMetaType::QString)
            return {};
        result.append(v.toString());
    }
    return result;
}

// Compiled-in resources never change while the program runs.
const std::map<QString, QStringList> &channelNameSets()
{
    static const std::map<QString, QStringList> sets = [] {
        std::map<QString, QStringList> result;
        const QString suffix = QStringLiteral(".name");
        const QFileInfoList entries = QDir(QStringLiteral(":/VLChannelNames")).entryInfoList({QStringLiteral("*.name")}, QDir::Files);
        for (const QFileInfo &entry : entries) {
            const QString fileName = entry.fileName();
            result[fileName.left(fileName.size() - suffix.size())] = readStringArray(entry.filePath());
        }
        return result;
    }();
    return sets;
}

} // namespace

// =======================================================================================
// VLWaveform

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

// =======================================================================================
// VLChannel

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
    auto c = std::make_shared<VLChannel>();
    c->m_name = m_name;
    c->m_abbreviation = m_abbreviation;
    c->m_extension = m_extension;
    c->m_max = m_max;
    c->m_clipped = m_clipped;
    c->m_rms = m_rms;
    c->m_maxFrame = m_maxFrame;
    c->m_waveforms.clear();
    for (const auto &w : m_waveforms)
        c->m_waveforms.push_back(w->copy());
    return c;
}

void VLChannel::setWaveforms(const VLWaveforms &waveforms)
{
    m_waveforms.clear();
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
    const std::type_info &cls = typeid(*waveform);
    std::erase_if(m_waveforms, [&](const std::shared_ptr<VLWaveform> &w) { return typeid(*w) == cls; });
    m_waveforms.push_back(waveform);
}

QVariantMap VLChannel::state() const
{
    QVariantMap s;
    if (!m_name.isNull())
        s.insert(QStringLiteral("Name"), m_name);
    if (!m_abbreviation.isNull())
        s.insert(QStringLiteral("Abbreviation"), m_abbreviation);
    if (!m_extension.isNull())
        s.insert(QStringLiteral("Extension"), m_extension);
    s.insert(QStringLiteral("Max"), QVariant(m_max));
    s.insert(QStringLiteral("Clipped"), QVariant(int(m_clipped)));
    s.insert(QStringLiteral("RMS"), QVariant(m_rms));
    for (int type = VLWaveform::MaxType; type <= VLWaveform::MeanType; ++type) {
        const auto w = waveformForType(type);
        if (w && w->numberOfEntries() > 0)
            s.insert(w->stateKey(), QByteArray(w->table().constData(), qsizetype(w->length())));
    }
    return s;
}

void VLChannel::setState(const QVariantMap &state)
{
    if (state.contains(QStringLiteral("Name")))
        setName(VLValue::stringForKey(state, QStringLiteral("Name")));
    if (state.contains(QStringLiteral("Abbreviation")))
        setAbbreviation(VLValue::stringForKey(state, QStringLiteral("Abbreviation")));
    if (state.contains(QStringLiteral("Extension")))
        setExtension(VLValue::stringForKey(state, QStringLiteral("Extension")));
    if (state.contains(QStringLiteral("Max"))) {
        setMax(VLValue::floatForKey(state, QStringLiteral("Max")));
        m_maxFrame = -1;
    }
    if (state.contains(QStringLiteral("Clipped")))
        setClipped(VLValue::intForKey(state, QStringLiteral("Clipped")));
    if (state.contains(QStringLiteral("RMS")))
        setRMS(VLValue::floatForKey(state, QStringLiteral("RMS")));
    for (int type = VLWaveform::MaxType; type <= VLWaveform::MeanType; ++type) {
        std::shared_ptr<VLWaveform> w = VLWaveform::waveformOfType(type);
        const auto it = state.constFind(w->stateKey());
        if (it == state.constEnd())
            continue;
        w->setTable(VLValue::toData(*it));
        addWaveform(w);
    }
}

int VLChannel::analysisState() const
{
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
        if (fusedCount < kMaxFused && w->entryValueForSummary(VLBlockSummary{}, &probe)) {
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

    float bufferMax = -1.0f;
    uint32_t peakOffset = 0, peakCount = 0;
    float bufferEnergy = 0.0f;
    forEachPiece(L, placed, n, [&](uint32_t offset, uint32_t count, int64_t entry) {
        const VLBlockSummary s = summarize(x + offset, count);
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

    if (measureMax && (bufferMax > m_aMax || m_aMaxFrame < 0)) {
        uint32_t p = peakOffset;
        for (uint32_t k = peakOffset; k < peakOffset + peakCount; ++k) {
            if (std::fabs(x[k]) == bufferMax) {
                p = k;
                break;
            }
        }
        m_aMax = std::max(m_aMax, bufferMax);
        const uint64_t base = buffer.range().length != 0 ? L : uint64_t(m_aRangeLocation) + m_aRangeLength;
        m_aMaxFrame = int64_t(base + p);
    }
    if (countClips && bufferMax >= kClipLevel)
        m_aClipped = int32_t(std::min<int64_t>(int64_t(m_aClipped) + countClipped(x, n), INT32_MAX));
    if (measureEnergy) {
        m_aSumOfSquares += bufferEnergy;
        extendRange(m_aRangeLocation, m_aRangeLength, buffer);
    }
}

void VLChannel::endAnalysis()
{
    for (const auto &w : m_waveforms)
        w->endAnalysis();
    if (!std::isnan(m_aMax)) {
        m_max = m_aMax;
        m_maxFrame = m_aMaxFrame;
    } else {
        // A partial pass: the peak table holds the whole file's peaks.
        const auto table = waveformForType(VLWaveform::MaxType);
        m_max = table ? table->largestEntry() : -1.0f;
        m_maxFrame = -1;
    }
    m_clipped = m_aClipped;
    m_rms = (!std::isnan(m_aSumOfSquares) && m_aRangeLength > 0)
                ? float(std::sqrt(double(m_aSumOfSquares) / double(m_aRangeLength)))
                : kNaN;
}

// =======================================================================================
// VLChannelsList

VLChannelsList::~VLChannelsList() = default;

std::shared_ptr<VLChannelsList> VLChannelsList::create()
{
    return std::make_shared<VLChannelsList>();
}

std::shared_ptr<VLChannelsList> VLChannelsList::createWithChannelCount(uint32_t count)
{
    auto list = create();
    list->m_list.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        list->m_list.push_back(VLChannel::channel());
    return list;
}

std::shared_ptr<VLChannelsList> VLChannelsList::createWithChannelsList(const VLChannelsList &other)
{
    auto list = create();
    for (const auto &c : other.m_list)
        list->m_list.push_back(c->copy());
    return list;
}

std::shared_ptr<VLChannelsList> VLChannelsList::createWithSplitFileExtensions(const QString &layout)
{
    const QStringList names = defaultNamesForLayout(layout);
    const QStringList abbreviations = defaultAbbreviationsForLayout(layout);
    // Without a names resource the abbreviation set still fixes the channel count, so a
    // split set of an unnamed layout keeps one channel per member file.
    const qsizetype count = names.isEmpty() ? abbreviations.size() : names.size();
    auto list = create();
    for (qsizetype i = 0; i < count; ++i) {
        auto c = VLChannel::channel();
        if (i < names.size())
            c->setName(names[i]);
        if (i < abbreviations.size()) {
            c->setAbbreviation(abbreviations[i]);
            c->setExtension(abbreviations[i]);
        }
        list->m_list.push_back(c);
    }
    return list;
}

QString VLChannelsList::bundleExtensionForFormat(uint32_t channelCount, uint32_t format)
{
    switch (channelCount) {
    case 1: return QStringLiteral("mono");
    case 2: return QStringLiteral("stereo");
    case 4: return format == VLFourCC("WAVE") ? QStringLiteral("quad") : QStringLiteral("lcrs");
    case 6: return QStringLiteral("5_1");
    case 7: return QStringLiteral("6_1");
    case 8: return QStringLiteral("7_1");
    case 12: return QStringLiteral("10_2");
    default: return {};
    }
}

QStringList VLChannelsList::defaultNamesForLayout(const QString &layout)
{
    const auto &sets = channelNameSets();
    const auto it = sets.find(layout);
    return it == sets.end() ? QStringList() : it->second;
}

QStringList VLChannelsList::defaultAbbreviationsForLayout(const QString &layout)
{
    for (const VLAbbreviationSet &set : VLAudioFilename::abbreviationSets())
        if (set.first == layout)
            return set.second;
    return {};
}

void VLChannelsList::loadDefaultNamesForFormat(uint32_t format)
{
    const QString layout = bundleExtensionForFormat(count(), format);
    if (layout.isNull()) {
        for (uint32_t i = 0; i < count(); ++i) {
            m_list[i]->setName(QStringLiteral("Channel %1").arg(i + 1));
            m_list[i]->setAbbreviation(QString::number(i + 1));
        }
        return;
    }
    const QStringList names = defaultNamesForLayout(layout);
    const QStringList abbreviations = defaultAbbreviationsForLayout(layout);
    for (qsizetype i = 0; i < names.size() && i < qsizetype(count()); ++i) {
        m_list[i]->setName(names[i]);
        if (i < abbreviations.size())
            m_list[i]->setAbbreviation(abbreviations[i]);
    }
}

bool VLChannelsList::hasNames() const
{
    return !m_list.empty() && !m_list[0]->name().isEmpty();
}

std::shared_ptr<VLChannel> VLChannelsList::channel(uint32_t index) const
{
    return index < count() ? m_list[index] : nullptr;
}

std::shared_ptr<VLChannel> VLChannelsList::addChannelAtIndex(uint32_t index)
{
    if (index > count())
        return nullptr;
    auto c = VLChannel::channel();
    c->setName(QStringLiteral("New Channel"));
    c->setAbbreviation(QStringLiteral("N"));
    m_list.insert(m_list.begin() + index, c);
    return c;
}

std::shared_ptr<VLChannel> VLChannelsList::duplicateChannelAtIndex(uint32_t index)
{
    if (index >= count())
        return nullptr;
    auto c = m_list[index]->copy();
    if (!m_list[index]->name().isNull())
        c->setName(QStringLiteral("%1 copy").arg(m_list[index]->name()));
    m_list.insert(m_list.begin() + index + 1, c);
    return c;
}

void VLChannelsList::removeChannelAtIndex(uint32_t index)
{
    if (index >= count())
        return;
    m_list.erase(m_list.begin() + index);
    if (count() < 2)
        m_difference = -2.0f;
}

void VLChannelsList::removeAllChannels()
{
    m_list.clear();
    m_difference = -2.0f;
}

void VLChannelsList::moveChannels(const VLChannelSet &channels, uint32_t index)
{
    VLChannels moved, kept;
    size_t insertAt = 0;
    for (uint32_t i = 0; i < count(); ++i) {
        if (channels.count(i)) {
            moved.push_back(m_list[i]);
        } else {
            kept.push_back(m_list[i]);
            if (i < index)
                ++insertAt;
        }
    }
    kept.insert(kept.begin() + qsizetype(insertAt), moved.begin(), moved.end());
    m_list = std::move(kept);
}

void VLChannelsList::beginAnalysis(bool partial)
{
    for (const auto &c : m_list)
        c->beginAnalysis(partial);
    m_aSignProducts = partial ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    m_aRangeLocation = m_aRangeLength = 0;
}

void VLChannelsList::analyzeBuffer(const VLNativeAudioBuffer &buffer)
{
    const uint32_t available = std::min(count(), buffer.count());
    for (uint32_t i = 0; i < available; ++i)
        if (buffer.isChannelEnabled(i))
            m_list[i]->analyzeBuffer(buffer, i);
    if (count() > 1 && !std::isnan(m_aSignProducts)) {
        const uint32_t n = buffer.frames();
        m_aSignProducts += available > 0 ? double(sumOfSignProducts(buffer.channels(), available, n)) : double(n);
        extendRange(m_aRangeLocation, m_aRangeLength, buffer);
    }
}

void VLChannelsList::endAnalysis()
{
    for (const auto &c : m_list)
        c->endAnalysis();
    if (count() > 1 && !std::isnan(m_aSignProducts)) {
        if (m_aRangeLength == 0) {
            // Nothing was measured: keep a sentinel rather than divide by zero.
            if (!isSentinelDifference(m_difference))
                m_difference = -2.0f;
            return;
        }
        const double v = m_aSignProducts / double(m_aRangeLength);
        m_difference = float(v >= 0.0 ? (1.0 - v) * 100.0 : (v + 1.0) * -100.0);
    } else {
        m_difference = -2.0f;
    }
}

int VLChannelsList::analysisState() const
{
    bool all = true, none = true;
    for (const auto &c : m_list) {
        const int s = c->analysisState();
        all = all && s == 1;
        none = none && s == 0;
    }
    if (all)
        return 1;
    return none ? 0 : -1;
}

void VLChannelsList::removeAnalysisForChannels(const VLChannelSet &channels)
{
    for (uint32_t i : channels)
        if (i < count())
            m_list[i]->removeAnalysis();
    m_difference = -1.0f;
}

void VLChannelsList::removeAnalysis()
{
    removeAnalysisForChannels(allChannels());
}

QVariantList VLChannelsList::state() const
{
    QVariantList s;
    for (const auto &c : m_list)
        s.append(c->state());
    return s;
}

void VLChannelsList::setState(const QVariantList &state)
{
    m_list.clear();
    for (const QVariant &v : state)
        m_list.push_back(VLChannel::channelWithState(VLValue::toMap(v)));
}

VLChannelSet VLChannelsList::allChannels() const
{
    VLChannelSet s;
    for (uint32_t i = 0; i < count(); ++i)
        s.insert(s.end(), i);
    return s;
}

float VLChannelsList::maxOfChannels(const VLChannelSet &channels) const
{
    float m = -1.0f;
    for (uint32_t i : channels)
        if (i < count())
            m = std::max(m, m_list[i]->max());
    return m;
}

float VLChannelsList::max() const
{
    return maxOfChannels(allChannels());
}

float VLChannelsList::rmsOfChannels(const VLChannelSet &channels) const
{
    if (channels.empty())
        return kNaN;
    double sum = 0.0;
    for (uint32_t i : channels) {
        if (i >= count())
            continue;
        const float r = m_list[i]->rms();
        if (std::isnan(r))
            return kNaN;
        sum += double(r) * double(r);
    }
    // The divisor is the size of the set, out-of-range indexes included.
    return float(std::sqrt(sum / double(channels.size())));
}

float VLChannelsList::rms() const
{
    return rmsOfChannels(allChannels());
}

int64_t VLChannelsList::clip() const
{
    int64_t sum = 0;
    for (const auto &c : m_list)
        sum += c->clipped();
    return sum + int64_t(count()) == 0 ? -1 : sum;
}

bool VLChannelsList::hasWaveforms() const
{
    return std::any_of(m_list.begin(), m_list.end(), [](const auto &c) { return !c->waveforms().empty(); });
}

bool VLChannelsList::hasWaveformsOfType(int type) const
{
    return std::any_of(m_list.begin(), m_list.end(), [type](const auto &c) {
        const auto w = c->waveformForType(type);
        return w && w->numberOfEntries() > 0;
    });
}

VLWaveforms VLChannelsList::waveforms() const
{
    VLWaveforms all;
    for (const auto &c : m_list)
        all.insert(all.end(), c->waveforms().begin(), c->waveforms().end());
    return all;
}

VLWaveforms VLChannelsList::waveformsForType(int type) const
{
    VLWaveforms result;
    for (const auto &c : m_list)
        result.push_back(c->waveformForType(type));
    return result;
}

void VLChannelsList::addWaveforms(const VLWaveforms &waveforms)
{
    for (size_t i = 0; i < waveforms.size() && i < m_list.size(); ++i)
        m_list[i]->addWaveform(waveforms[i]);
}

// =======================================================================================
// The analysis record

namespace VLAnalysisRecord {

namespace {
const QString kChannels = QStringLiteral("Channels");
const QString kDifference = QStringLiteral("Difference");
const QString kDate = QStringLiteral("Date");
const QString kTablesAreBigEndian = QStringLiteral("TablesAreBigEndian");
} // namespace

QVariantMap recordForChannels(const VLChannelsList &list, const VLChannelSet &channels, Contents contents,
                              const QDateTime &date)
{
    QVariantList states;
    for (uint32_t i : channels) {
        const auto c = list.channel(i);
        if (!c)
            continue;
        QVariantMap s;
        if (contents == Contents::FullStates) {
            s = c->state();
        } else {
            s.insert(QStringLiteral("Clipped"), QVariant(int(c->clipped())));
            s.insert(QStringLiteral("Max"), QVariant(c->max()));
            s.insert(QStringLiteral("RMS"), QVariant(c->rms()));
        }
        for (int type = VLWaveform::MaxType; type <= VLWaveform::MeanType; ++type) {
            const auto w = c->waveformForType(type);
            if (w && w->numberOfEntries() > 0)
                s.insert(w->stateKey(), tableBytes(QByteArray(w->table().constData(), qsizetype(w->length())), false));
        }
        states.append(s);
    }
    QVariantMap record;
    record.insert(kChannels, states);
    if (contents == Contents::FullStates || list.difference() != -2.0f)
        record.insert(kDifference, QVariant(list.difference()));
    record.insert(kDate, date);
    record.insert(kTablesAreBigEndian, false);
    return record;
}

QByteArray archivedRecord(const QVariantMap &record, VLError *error)
{
    return VLTypedStream::archivedData(record, error);
}

QByteArray analysisDataForChannels(const VLChannelsList &list, const VLChannelSet &channels, Contents contents,
                                   VLError *error)
{
    return archivedRecord(recordForChannels(list, channels, contents), error);
}

std::optional<QVariantMap> recordFromData(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    const QVariant root = VLTypedStream::unarchiveObject(data);
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return root.toMap();
}

bool tablesAreBigEndian(const QVariantMap &record)
{
    const auto it = record.constFind(kTablesAreBigEndian);
    return it == record.constEnd() || VLValue::toBool(*it);
}

VLChannelSet applyRecord(VLChannelsList &list, const QVariantMap &record, uint32_t firstChannel, bool tablesBigEndian)
{
    VLChannelSet filled;
    const QVariantList states = VLValue::listForKey(record, kChannels);
    for (qsizetype k = 0; k < states.size(); ++k) {
        const uint64_t index = uint64_t(firstChannel) + uint64_t(k);
        if (index >= list.count())
            break;
        const auto c = list.channel(uint32_t(index));
        const QVariantMap state = VLValue::toMap(states[k]);
        c->setState(state);
        // Only the tables that came from this record are in its byte order.
        if (tablesBigEndian != VLByteOrder::hostIsBigEndian)
            for (const auto &w : c->waveforms())
                if (!w->stateKey().isEmpty() && state.contains(w->stateKey()))
                    w->swap();
        filled.insert(uint32_t(index));
    }
    return filled;
}

bool readRecords(VLChannelsList &list, const VLAnalysisRecordSource &source)
{
    const uint32_t files = source.numberOfAnalysisFiles();
    if (files == 0) {
        list.removeAnalysis();
        return false;
    }
    bool bigEndian = true;
    for (uint32_t i = 0; i < files; ++i) {
        const std::optional<QVariantMap> record = recordFromData(source.analysisRecordForFile(i));
        if (!record || record->isEmpty()) {
            list.removeAnalysis();
            return false;
        }
        if (i == 0) {
            bigEndian = tablesAreBigEndian(*record);
            list.setDifference(VLValue::floatForKey(*record, kDifference, 0.0f));
        }
        applyRecord(list, *record, i, bigEndian);
    }
    return true;
}

} // namespace VLAnalysisRecord
