#include "VLWaveform.h"

#include "VLByteOrder.h"
#include "VLChannelsKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace VLChannelsKernels;

namespace {

const QString kMaxKey = QStringLiteral("Magnitude Maxima");
const QString kRMSKey = QStringLiteral("Root Mean Squares");
const QString kMeanKey = QStringLiteral("Magnitude Means");

// From this size on a table that grows gets a mapping of its own (a minute of audio at
// 48 kHz is about 45 KB of entries); 16 MiB of entries cover six hours.
constexpr uint64_t kMappedTableBytes = 64 * 1024;
constexpr size_t kReservedTableBytes = size_t(16) << 20;

size_t pageRounded(size_t bytes)
{
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// The mappings of released tables, kept with their pages: every save measures new tables,
// and faulting their pages in afresh cost more than the analysis itself on virtual
// machines. A few small ones only, so that little memory stays held. Mappings of huge
// pages are kept whole, since cutting one to its entries would split its pages.
class ReleasedMappings {
public:
    static ReleasedMappings &shared(bool hugePages)
    {
        static ReleasedMappings *small = new ReleasedMappings(false); // outlive every table
        static ReleasedMappings *huge = new ReleasedMappings(true);
        return hugePages ? *huge : *small;
    }

    // A kept mapping of `used` bytes in use, or false (then the caller unmaps it). A whole
    // mapping holds no more than the largest table kept in it, at most kLargestKept
    // rounded up to a huge page.
    bool keep(void *p, size_t bytes, size_t used)
    {
        const size_t kept = m_whole ? bytes : pageRounded(std::max<size_t>(used, 1));
        if (pageRounded(used) > kLargestKept)
            return false;
        std::lock_guard lock(m_mutex);
        if (m_free.size() >= kCount)
            return false;
        if (kept < bytes && ::mremap(p, bytes, kept, 0) == MAP_FAILED)
            return false;
        m_free.push_back({p, std::min(kept, bytes)});
        return true;
    }

    // A kept mapping resized to `bytes`, or MAP_FAILED.
    void *take(size_t bytes)
    {
        Mapping m;
        {
            std::lock_guard lock(m_mutex);
            if (m_free.empty())
                return MAP_FAILED;
            m = m_free.back();
            m_free.pop_back();
        }
        if (m.bytes == bytes)
            return m.p;
        void *p = ::mremap(m.p, m.bytes, bytes, MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            ::munmap(m.p, m.bytes);
        return p;
    }

private:
    explicit ReleasedMappings(bool whole) : m_whole(whole) {}
    static constexpr size_t kCount = 8;
    static constexpr size_t kLargestKept = size_t(4) << 20;
    struct Mapping {
        void *p = nullptr;
        size_t bytes = 0;
    };
    const bool m_whole;
    std::mutex m_mutex;
    std::vector<Mapping> m_free;
};

// A reservation of `bytes` (a multiple of the huge page size) starting on a huge page,
// marked for huge pages; MAP_FAILED when none can be had. Where the system has no huge
// pages the advice does nothing and the pages are small.
void *mapHugeReservation(size_t bytes)
{
    constexpr size_t kHuge = size_t(2) << 20;
    const size_t padded = bytes + kHuge;
    void *p = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return p;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
    if (aligned > start)
        ::munmap(p, aligned - start);
    ::munmap(reinterpret_cast<void *>(aligned + bytes), start + padded - (aligned + bytes));
    (void)::madvise(reinterpret_cast<void *>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(aligned);
}

} // namespace

VLWaveform::~VLWaveform()
{
    releaseTable();
}

void VLWaveform::releaseTable()
{
    if (m_waiting.load(std::memory_order_relaxed)) {
        m_waiting.store(false, std::memory_order_relaxed);
        m_stored = QByteArray();
        m_storedAt = nullptr;
    }
    if (m_mapped) {
        if (!ReleasedMappings::shared(m_shortLived).keep(m_table, size_t(m_capacity) * 4, size_t(m_entries) * 4))
            ::munmap(m_table, size_t(m_capacity) * 4);
    } else
        std::free(m_table);
    m_table = nullptr;
    m_entries = 0;
    m_capacity = 0;
    m_mapped = false;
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
    other.load();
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
    load();
    if (m_entries == 0)
        return {};
    return QByteArray::fromRawData(reinterpret_cast<const char *>(m_table), qsizetype(length()));
}

void VLWaveform::setTable(const QByteArray &data)
{
    releaseTable();
    const uint64_t entries = uint64_t(data.size()) / 4;
    if (entries == 0 || !reserveEntries(entries))
        return;
    std::memcpy(m_table, data.constData(), size_t(entries) * 4);
    m_entries = uint32_t(entries);
}

void VLWaveform::setStoredTable(const QByteArray &stored, const QByteArray &data)
{
    // Bytes that fromRawData wraps are not the array's own: another owner may free them.
    QByteArray kept = stored;
    const char *begin = kept.constData();
    const bool inside = kept.data_ptr().isMutable() && data.constData() >= begin &&
                        data.constData() + data.size() <= begin + stored.size();
    if (!inside) {
        setTable(data);
        return;
    }
    releaseTable();
    const uint64_t entries = uint64_t(data.size()) / 4;
    if (entries == 0 || entries > UINT32_MAX)
        return;
    m_stored = std::move(kept);
    m_storedAt = data.constData();
    m_entries = uint32_t(entries);
    m_waiting.store(true, std::memory_order_release);
}

void VLWaveform::copyStored()
{
    std::lock_guard lock(m_storedLock);
    if (!m_waiting.load(std::memory_order_relaxed))
        return; // another reader copied it meanwhile
    // A table that cannot be allocated stays empty, as setTable leaves it.
    if (reserveEntries(m_entries))
        std::memcpy(m_table, m_storedAt, size_t(m_entries) * 4);
    else
        m_entries = 0;
    m_stored = QByteArray();
    m_storedAt = nullptr;
    m_waiting.store(false, std::memory_order_release);
}

bool VLWaveform::reserveEntries(uint64_t entries, Growth growth)
{
    if (entries > UINT32_MAX)
        return false;
    if (entries <= m_capacity)
        return true;
    const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(entries, m_capacity + m_capacity / 2), UINT32_MAX);
    // The entries so far move into a mapping of `mapped` bytes.
    const auto adopt = [this](void *p, size_t mapped) {
        if (m_entries > 0)
            std::memcpy(p, m_table, size_t(m_entries) * 4);
        std::free(m_table);
        m_table = static_cast<float *>(p);
        m_capacity = mapped / 4;
        m_mapped = true;
        return true;
    };
    const bool geometric = growth == Growth::Geometric;
    if (!m_mapped && m_shortLived && geometric && grown * 4 <= kReservedTableBytes) {
        // A kept mapping comes with its pages in already, where growing on the heap would
        // fault fresh ones in again at each save.
        if (void *p = ReleasedMappings::shared(true).take(kReservedTableBytes); p != MAP_FAILED)
            return adopt(p, kReservedTableBytes);
    }
    if (!m_mapped && (!geometric || grown * 4 < kMappedTableBytes)) {
        auto *p = static_cast<float *>(std::realloc(m_table, size_t(grown) * 4));
        if (!p)
            return false;
        m_table = p;
        m_capacity = grown;
        return true;
    }
    const size_t bytes = pageRounded(size_t(grown) * 4);
    if (m_mapped) {
        void *p = ::mremap(m_table, size_t(m_capacity) * 4, bytes, MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            return false;
        m_table = static_cast<float *>(p);
        m_capacity = bytes / 4;
        return true;
    }
    // Address space for hours of audio, backed only as the entries are written: the table
    // then grows without moving, which on some virtual machines costs more than the copy
    // it saves. A system that will not reserve gets the exact size. A released table's
    // mapping comes with its pages; whatever it held lies past the entries, and grown
    // entries are set to 0.
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    size_t mapped = std::max(bytes, kReservedTableBytes);
    void *p = ReleasedMappings::shared(m_shortLived).take(mapped);
    if (p == MAP_FAILED && m_shortLived && mapped == kReservedTableBytes)
        p = mapHugeReservation(mapped);
    if (p == MAP_FAILED)
        p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, flags | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED && mapped > bytes) {
        mapped = bytes;
        p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, flags, -1, 0);
    }
    if (p == MAP_FAILED)
        return false;
    return adopt(p, mapped);
}

void VLWaveform::releaseSpareCapacity()
{
    // A short-lived table goes whole soon: shrinking would split its huge pages.
    if (!m_mapped || m_shortLived)
        return;
    const size_t used = pageRounded(std::max<size_t>(size_t(m_entries) * 4, 1));
    if (used >= m_capacity * 4)
        return;
    // Shrinking stays in place; the entries are untouched.
    if (::mremap(m_table, size_t(m_capacity) * 4, used, 0) != MAP_FAILED)
        m_capacity = used / 4;
}

bool VLWaveform::setSampleLength(uint64_t frames)
{
    load();
    const uint64_t entries = frames / kS + (frames % kS != 0);
    if (entries > m_entries) {
        if (!reserveEntries(entries, Growth::Geometric))
            return false;
        std::memset(m_table + m_entries, 0, size_t(entries - m_entries) * 4);
    }
    m_entries = uint32_t(entries);
    return true;
}

void VLWaveform::swap()
{
    load();
    for (uint32_t i = 0; i < m_entries; ++i) {
        uint32_t v;
        std::memcpy(&v, m_table + i, 4);
        v = VLByteOrder::swap32(v);
        std::memcpy(m_table + i, &v, 4);
    }
}

float VLWaveform::largestEntry() const
{
    load();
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
    load();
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
