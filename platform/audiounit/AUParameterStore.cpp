/*
 * Keeps parameter values by ID so that they can be read without a lock while another thread adds
 * new IDs. Values sit in a chain of slot arrays, which the reading methods walk with acquire
 * loads. Setting a known ID is one atomic store; an unknown one is appended at the end of the
 * chain under the mutex. Slots are never moved or removed, so a slot once found stays valid until
 * the store is destroyed, which must not overlap any other call.
 */
#include "AUParameterStore.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace platform::audiounit {

// Slots live in chunks that are never freed before the store: a reader walking the
// chain needs no lock. Each slot is published once (its ID written, then `ready`
// released); after that only its value changes, atomically. Writers of a new ID
// serialize on a mutex, which the render thread never meets for IDs set at
// construction.

namespace {

struct ParamSlot {
    std::atomic<bool> ready{false};
    AudioUnitParameterID id = 0;
    std::atomic<float> value{0.0f};
};

struct ParamChunk {
    explicit ParamChunk(uint32_t slotCount) : cells(new ParamSlot[slotCount]), capacity(slotCount) {}
    std::unique_ptr<ParamSlot[]> cells;
    uint32_t capacity;
    std::atomic<uint32_t> used{0};
    std::atomic<ParamChunk *> next{nullptr};
};

} // namespace

struct AUParameterStore::Impl {
    // At least one slot, because growth doubles the capacity: from zero it would stay at zero, and
    // the first write would fall outside the array.
    explicit Impl(uint32_t capacity) : first(std::max<uint32_t>(capacity, 1)) {}
    ~Impl()
    {
        // The first chunk is a member and goes with Impl; only the chunks after it were made with
        // new.
        ParamChunk *c = first.next.load(std::memory_order_acquire);
        while (c) {
            ParamChunk *next = c->next.load(std::memory_order_acquire);
            delete c;
            c = next;
        }
    }

    const ParamSlot *find(AudioUnitParameterID id) const
    {
        for (const ParamChunk *c = &first; c; c = c->next.load(std::memory_order_acquire)) {
            const uint32_t used = c->used.load(std::memory_order_acquire);
            for (uint32_t i = 0; i < used; ++i) {
                const ParamSlot &s = c->cells[i];
                // `ready` is tested before the ID is read. The acquire pairs with the release in
                // set, which makes the plain `id` field safe to read.
                if (s.ready.load(std::memory_order_acquire) && s.id == id)
                    return &s;
            }
        }
        return nullptr;
    }

    ParamChunk first;
    std::mutex insertMutex;
};

AUParameterStore::AUParameterStore(uint32_t preallocated) : m(std::make_unique<Impl>(preallocated)) {}

AUParameterStore::~AUParameterStore() = default;

OSStatus AUParameterStore::get(AudioUnitParameterID id, float &value) const
{
    const ParamSlot *s = m->find(id);
    if (!s)
        return kInvalidParameterErr;
    value = s->value.load(std::memory_order_relaxed);
    return kNoErr;
}

bool AUParameterStore::has(AudioUnitParameterID id) const
{
    return m->find(id) != nullptr;
}

void AUParameterStore::set(AudioUnitParameterID id, float value)
{
    // The usual path, with no lock. The slot itself is not const; find is only declared so to
    // serve the const readers as well.
    if (ParamSlot *s = const_cast<ParamSlot *>(m->find(id))) {
        s->value.store(value, std::memory_order_relaxed);
        return;
    }
    std::lock_guard lock(m->insertMutex);
    // Another writer may have added it meanwhile.
    if (ParamSlot *s = const_cast<ParamSlot *>(m->find(id))) {
        s->value.store(value, std::memory_order_relaxed);
        return;
    }
    ParamChunk *c = &m->first;
    while (true) {
        ParamChunk *next = c->next.load(std::memory_order_acquire);
        if (!next)
            break;
        c = next;
    }
    // Relaxed is enough, since only writers holding the mutex change the count.
    uint32_t used = c->used.load(std::memory_order_relaxed);
    if (used == c->capacity) {
        // A store made for 4 grows by chunks of 8, then 16, so the chain stays short. The new
        // chunk is linked while empty, and readers that reach it early find `used` at 0.
        auto *grown = new ParamChunk(c->capacity * 2);
        c->next.store(grown, std::memory_order_release);
        c = grown;
        used = 0;
    }
    ParamSlot &slot = c->cells[used];
    // The order matters: ID and value first, then `ready`, then the count. A reader that sees the
    // slot thus sees its real value, not the initial 0.
    slot.id = id;
    slot.value.store(value, std::memory_order_relaxed);
    slot.ready.store(true, std::memory_order_release);
    c->used.store(used + 1, std::memory_order_release);
}

std::vector<AudioUnitParameterID> AUParameterStore::ids() const
{
    std::vector<AudioUnitParameterID> out;
    // Lists the IDs in the order they were added. One added during the walk may be missed.
    for (const ParamChunk *c = &m->first; c; c = c->next.load(std::memory_order_acquire)) {
        const uint32_t used = c->used.load(std::memory_order_acquire);
        for (uint32_t i = 0; i < used; ++i)
            if (c->cells[i].ready.load(std::memory_order_acquire))
                out.push_back(c->cells[i].id);
    }
    return out;
}

} // namespace platform::audiounit
