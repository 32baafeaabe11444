/*
 * Keeps one process-wide list of listener entries behind a mutex and calls those that match a unit
 * when its parameter changes. A change made through set reaches the unit first and is announced
 * only if the unit accepts it; notify then copies the matching entries under the lock and calls
 * them after releasing it.
 */
#include "ParameterListener.h"

#include "AudioUnit.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform::audiounit {

namespace {

// Equality covers all three fields, so remove must be given the same proc, refCon and unit as add.
struct Listener {
    ParameterListenerProc proc;
    void *refCon;
    AudioUnit *unit;   // null: every unit
    bool operator==(const Listener &) const = default;
};

struct Listeners {
    std::mutex mutex;
    std::vector<Listener> list;
};

Listeners &listeners()
{
    static Listeners *l = new Listeners;   // outlives static destruction
    return *l;
}

} // namespace

void ParameterListeners::add(ParameterListenerProc proc, void *refCon, AudioUnit *unit)
{
    if (!proc)
        return;
    Listeners &l = listeners();
    std::lock_guard lock(l.mutex);
    const Listener entry{proc, refCon, unit};
    if (std::find(l.list.begin(), l.list.end(), entry) == l.list.end())
        l.list.push_back(entry);
}

void ParameterListeners::remove(ParameterListenerProc proc, void *refCon, AudioUnit *unit)
{
    Listeners &l = listeners();
    std::lock_guard lock(l.mutex);
    std::erase(l.list, Listener{proc, refCon, unit});
}

void ParameterListeners::forget(AudioUnit *unit)
{
    if (!unit)
        return;
    Listeners &l = listeners();
    std::lock_guard lock(l.mutex);
    // Listeners for every unit have a null unit here and so stay.
    std::erase_if(l.list, [unit](const Listener &x) { return x.unit == unit; });
}

OSStatus ParameterListeners::set(AudioUnit &unit, AudioUnitParameterID id, AudioUnitScope scope,
                                 AudioUnitElement element, float value)
{
    const OSStatus status = unit.setParameter(id, scope, element, value, 0);
    if (status == kNoErr)
        notify(unit, id, scope, element);
    return status;
}

void ParameterListeners::notify(AudioUnit &unit, AudioUnitParameterID id, AudioUnitScope scope,
                                AudioUnitElement element)
{
    // Called without the lock so a listener may add or remove listeners.
    std::vector<Listener> targets;
    {
        Listeners &l = listeners();
        std::lock_guard lock(l.mutex);
        // The copy settles who is called this round; a listener added by a callback waits for the
        // next one.
        for (const Listener &x : l.list)
            if (!x.unit || x.unit == &unit)
                targets.push_back(x);
    }
    if (targets.empty())
        return;
    // The value is read back from the unit, so listeners get what it holds now. If it cannot be
    // read, they get 0.
    float value = 0.0f;
    if (id != kAnyParameter && unit.getParameter(id, scope, element, value) != kNoErr)
        value = 0.0f;
    for (const Listener &x : targets)
        x.proc(x.refCon, &unit, id, scope, element, value);
}

} // namespace platform::audiounit
