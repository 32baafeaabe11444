/*
 * Answers what entries ask of their tree: whether they lie in it, how to have a row redrawn, and
 * which formatters and platform workspace to use. One table maps accessor names to class names;
 * formatter() fills a per-context cache through newFormatter(), which keeps nothing and so needs
 * no lock. The platform workspace has its own mutex because it can be read from other threads,
 * while the formatter cache is unguarded and belongs to the main thread.
 */
#include "ZVEntryContext.h"

#include "VLFormatters.h"
#include "VLRegistry.h"
#include "VLThreads.h"
#include "ZVPlatformWorkspace.h"

#include <utility>

namespace {

// Accessor name -> formatter class, in the workspace's field order.
const QList<std::pair<QString, QString>> &formatterClasses()
{
    // Built once, on first use, and never changed afterwards; C++ makes that initialisation
    // thread-safe, so newFormatter() may read the table from any thread.
    static const QList<std::pair<QString, QString>> table = [] {
        const char *const rows[][2] = {
            {"timeFormatter", "VLTimeFormatter"},
            {"rangeFormatter", "VLRangeFormatter"},
            {"creatorFormatter", "VLCreatorFormatter"},
            {"fileSizeFormatter", "VLFileSizeFormatter"},
            {"formatFormatter", "VLFormatFormatter"},
            {"bitRangeFormatter", "VLBitRangeFormatter"},
            {"sampleRateFormatter", "VLSampleRateFormatter"},
            {"channelsFormatter", "VLChannelsFormatter"},
            {"samplesFormatter", "VLSamplesFormatter"},
            {"decibelFormatter", "VLDecibelFormatter"},
            {"differenceFormatter", "VLDifferenceFormatter"},
            {"clippedFormatter", "VLClippedFormatter"},
            {"midiNoteFormatter", "VLMIDINoteFormatter"},
            {"gainFormatter", "VLGainFormatter"},
            {"detuneFormatter", "VLDetuneFormatter"},
            {"tempoFormatter", "VLTempoFormatter"},
            {"timeSignatureFormatter", "VLTimeSignatureFormatter"},
            {"keyFormatter", "VLKeyFormatter"},
            {"scaleFormatter", "VLScaleFormatter"},
            {"barsBeatsFormatter", "VLBarsBeatsFormatter"},
            {"playbackTypeFormatter", "VLPlaybackTypeFormatter"},
            {"dataFormatter", "VLDataFormatter"},
        };
        QList<std::pair<QString, QString>> t;
        for (const auto &r : rows)
            t.append({QString::fromLatin1(r[0]), QString::fromLatin1(r[1])});
        return t;
    }();
    return table;
}

} // namespace

ZVEntryContext::~ZVEntryContext() = default;

const std::shared_ptr<ZVEntryContext> &ZVEntryContext::detached()
{
    // The shared_ptr itself is on the heap and never deleted, so its reference keeps the context
    // alive even while other statics are being destroyed.
    static const auto *const instance = new std::shared_ptr<ZVEntryContext>(std::make_shared<ZVEntryContext>());
    return *instance;
}

bool ZVEntryContext::isInTree(const ZVEntry *entry) const
{
    const ZVEntry *root = rootEntry();
    if (!root)
        return false;
    // Climbs the parent pointers to the topmost entry, so the cost is the depth, not the tree's
    // size. A null entry answers false.
    const ZVEntry *top = entry;
    while (top && top->parent())
        top = top->parent();
    return top && top == root;
}

void ZVEntryContext::postReloadEntry(const std::weak_ptr<ZVEntry> &entry)
{
    if (this == detached().get())
        return; // no rows to draw
    // Both captures are weak, so a queued redraw prolongs neither life; the locks hold both only
    // during the call.
    VLMainThread::post([context = weak_from_this(), entry] {
        const auto self = context.lock();
        if (const auto e = entry.lock(); self && e)
            self->reloadEntry(e);
    });
}

VLFormatter *ZVEntryContext::formatter(const QString &accessor) const
{
    const auto cached = m_formatters.constFind(accessor);
    if (cached != m_formatters.constEnd())
        return cached->get();
    auto f = newFormatter(accessor);
    if (!f)
        return nullptr; // unknown, or not registered (yet): ask again next time
    // Only successes are cached. The raw pointer returned stays valid as long as this context,
    // since nothing here removes a formatter.
    m_formatters.insert(accessor, f);
    return f.get();
}

std::shared_ptr<VLFormatter> ZVEntryContext::newFormatter(const QString &accessor)
{
    for (const auto &[name, className] : formatterClasses())
        if (name == accessor)
            return VLClassRegistry<VLFormatter>::create(className);
    return nullptr;
}

const QStringList &ZVEntryContext::formatterAccessors()
{
    static const QStringList names = [] {
        QStringList n;
        for (const auto &row : formatterClasses())
            n.append(row.first);
        return n;
    }();
    return names;
}

std::shared_ptr<ZVPlatformWorkspace> ZVEntryContext::platformWorkspace() const
{
    std::lock_guard lock(m_platformLock);
    return m_platformWorkspace;
}

void ZVEntryContext::setPlatformWorkspace(std::shared_ptr<ZVPlatformWorkspace> platformWorkspace)
{
    std::unique_lock lock(m_platformLock);
    // After the swap the parameter holds the old workspace. Were it destroyed under the lock, a
    // destructor calling platformWorkspace() would deadlock on this non-recursive mutex.
    std::swap(m_platformWorkspace, platformWorkspace);
    lock.unlock(); // the one replaced ends outside the lock
}

void ZVEntryContext::ownerEnded()
{
    setPlatformWorkspace(nullptr);
}
