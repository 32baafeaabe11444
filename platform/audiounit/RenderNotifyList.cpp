#include "RenderNotifyList.h"

#include "AudioUnit.h"

#include <algorithm>

namespace platform::audiounit {

static_assert(RenderNotifyList::kCapacity == AudioUnit::kMaxRenderNotifications);

// Each slot is a small seqlock over its two atomic fields: a reader racing a writer sees
// the old pair, the new pair, or skips the slot.
//
// How remove() knows that a removed callback has stopped running, with no lock on the
// render side: run() counts its passes over the slots in m_passes, which is odd while a
// pass runs. remove() clears the slot, then reads m_passes. Even: no pass runs, and every
// later pass reads the cleared slot. Odd: the running pass may have read the old pair, so
// remove() waits until m_passes moves on, which means that pass is over. Both sides use
// sequentially consistent operations in opposite orders (clear the slot, then read the
// count; bump the count, then read the slots), so at least one sees the other's write.
// One render at a time keeps the count's parity true.

void RenderNotifyList::write(Slot &slot, AURenderCallback proc, void *refCon)
{
    slot.sequence.fetch_add(1);
    slot.proc.store(proc);
    slot.refCon.store(refCon);
    slot.sequence.fetch_add(1);
}

bool RenderNotifyList::read(const Slot &slot, AURenderCallback &proc, void *&refCon)
{
    const uint32_t before = slot.sequence.load();
    if (before & 1)
        return false;
    proc = slot.proc.load();
    refCon = slot.refCon.load();
    return proc && slot.sequence.load() == before;
}

OSStatus RenderNotifyList::add(AURenderCallback proc, void *refCon)
{
    if (!proc)
        return kParamErr;
    std::lock_guard lock(m_writeMutex);
    Slot *free = nullptr;
    for (Slot &s : m_slots) {
        const AURenderCallback p = s.proc.load(std::memory_order_relaxed);
        if (p == proc && s.refCon.load(std::memory_order_relaxed) == refCon)
            return kNoErr;
        if (!p && !free)
            free = &s;
    }
    if (!free)
        return kOutOfMemoryErr;
    write(*free, proc, refCon);
    m_used.fetch_add(1);
    return kNoErr;
}

OSStatus RenderNotifyList::remove(AURenderCallback proc, void *refCon)
{
    {
        std::lock_guard lock(m_writeMutex);
        auto found = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot &s) {
            return s.proc.load(std::memory_order_relaxed) == proc && s.refCon.load(std::memory_order_relaxed) == refCon;
        });
        if (found == m_slots.end())
            return kNoErr;
        write(*found, nullptr, nullptr);
        m_used.fetch_sub(1);
    }
    // Outside the lock: a notification that adds or removes must not wait for this wait.
    waitForPassesReading();
    return kNoErr;
}

void RenderNotifyList::waitForPassesReading()
{
    const uint64_t pass = m_passes.load();
    if (!(pass & 1))
        return;
    // Removing from inside a notification: the pass is this thread's own.
    if (m_passThread.load() == std::this_thread::get_id())
        return;
    while (m_passes.load() == pass)
        std::this_thread::yield();
}

void RenderNotifyList::run(uint32_t flags, const TimeStamp &timeStamp, uint32_t bus, uint32_t frames,
                           AudioBufferList &ioData)
{
    // Most units have no notification: no pass, so nothing for remove() to wait for either.
    if (m_used.load() == 0)
        return;
    m_passThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m_passes.fetch_add(1);
    for (const Slot &slot : m_slots) {
        AURenderCallback proc = nullptr;
        void *refCon = nullptr;
        if (!read(slot, proc, refCon))
            continue;
        uint32_t f = flags;
        proc(refCon, &f, &timeStamp, bus, frames, &ioData);
    }
    m_passThread.store(std::thread::id(), std::memory_order_relaxed);
    m_passes.fetch_add(1);
}

} // namespace platform::audiounit
