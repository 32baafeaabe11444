/*
 * Keeps a map from tag to shared run entry, filled when a run is asked for and emptied when its
 * end arrives. The lock guards that map alone: the tag counter, the begun list and the shown run
 * are touched without it and must stay on main. Erasing an entry only drops the map's share, so a
 * run's thread can go on reading the one it holds.
 */
#include "ZVRunRegistry.h"

#include <algorithm>

ZVRunTag ZVRunRegistry::beginRun()
{
    const ZVRunTag tag = ++m_lastTag;
    std::lock_guard lock(m_lock);
    m_runs.emplace(tag, std::make_shared<ZVRun>(tag));
    return tag;
}

void ZVRunRegistry::runBegan(ZVRunTag tag)
{
    m_begunRuns.push_back(tag);
    m_shownRun = tag;
}

void ZVRunRegistry::endRun(ZVRunTag tag)
{
    {
        std::lock_guard lock(m_lock);
        if (m_runs.erase(tag) == 0)
            return;
    }
    // With runs 1, 2 and 3 begun, ending 3 shows 2, while ending 1 leaves 3 shown.
    std::erase(m_begunRuns, tag);
    m_shownRun = m_begunRuns.empty() ? 0 : m_begunRuns.back();
}

ZVRunHandle ZVRunRegistry::startRun(ZVRunTag tag, bool undoEnabled)
{
    std::lock_guard lock(m_lock);
    const auto it = m_runs.find(tag);
    if (it == m_runs.end())
        return std::make_shared<ZVRun>(tag, undoEnabled);
    // The entry was made with undo off, before the setting was known.
    it->second->m_undoEnabled.store(undoEnabled, std::memory_order_relaxed);
    return it->second;
}

ZVRunHandle ZVRunRegistry::run(ZVRunTag tag) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_runs.find(tag);
    return it == m_runs.end() ? nullptr : it->second;
}

int32_t ZVRunRegistry::stopCodeOfRun(ZVRunTag tag) const
{
    const ZVRunHandle r = run(tag);
    return r ? r->stopCode() : ZVStopCode::kGoOn;
}

void ZVRunRegistry::setStopCodeOfRun(ZVRunTag tag, int32_t code)
{
    std::lock_guard lock(m_lock);
    const auto it = m_runs.find(tag);
    if (it != m_runs.end())
        it->second->setStopCode(code);
}

void ZVRunRegistry::setStopCodeOfAll(int32_t code)
{
    std::lock_guard lock(m_lock);
    for (auto &[tag, run] : m_runs)
        run->setStopCode(code);
}

bool ZVRunRegistry::undoEnabledOfRun(ZVRunTag tag) const
{
    const ZVRunHandle r = run(tag);
    return r && r->undoEnabled();
}

bool ZVRunRegistry::isWorking() const
{
    std::lock_guard lock(m_lock);
    return !m_runs.empty();
}
