/*
 * Holds type-erased entries for the whole process, grouped by kind and then by name, behind one
 * reader-writer lock. Lookups and listings share the lock, while adding and removing take it
 * alone. Each registry pairs a hash for lookup with a vector for registration order, and both must
 * change under the same lock or they drift apart. A null kind is answered as if nothing were
 * registered.
 */
#include "VLRegistry.h"

#include <QHash>

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

struct Registry {
    QHash<QString, std::shared_ptr<const void>> entries;
    // Not a QStringList: handing out an implicitly shared copy would let a later
    // append detach it with an unordered read of the reference count.
    std::vector<QString> order;
};

// The transparent comparator lets find take a string_view, so a lookup builds no std::string.
struct Store {
    std::shared_mutex mutex;
    std::map<std::string, Registry, std::less<>> registries;
};

Store &store()
{
    // Never destroyed: plug-ins and static objects may still look names up while the
    // process exits.
    static Store *s = new Store;
    return *s;
}

} // namespace

namespace VLRegistryStore {

void put(const char *kind, const QString &name, std::shared_ptr<const void> entry)
{
    if (!kind || !entry)
        return;
    std::shared_ptr<const void> old; // released outside the lock
    Store &s = store();
    {
        std::unique_lock lock(s.mutex);
        Registry &r = s.registries[kind];
        auto it = r.entries.find(name);
        if (it == r.entries.end()) {
            r.entries.insert(name, std::move(entry));
            r.order.push_back(name);
        } else {
            old = std::exchange(it.value(), std::move(entry));
        }
    }
}

// The returned pointer is a share of its own, so the entry stays alive for the caller even if
// another thread replaces or removes the name meanwhile.
std::shared_ptr<const void> get(const char *kind, const QString &name)
{
    if (!kind)
        return nullptr;
    Store &s = store();
    std::shared_lock lock(s.mutex);
    const auto r = s.registries.find(std::string_view(kind));
    if (r == s.registries.end())
        return nullptr;
    return r->second.entries.value(name);
}

bool remove(const char *kind, const QString &name)
{
    if (!kind)
        return false;
    // Declared outside the locked block: destroying an entry can run destructors of captured
    // objects, and one that called back into the store under the lock would deadlock.
    std::shared_ptr<const void> old;
    Store &s = store();
    {
        std::unique_lock lock(s.mutex);
        const auto r = s.registries.find(std::string_view(kind));
        if (r == s.registries.end())
            return false;
        auto it = r->second.entries.find(name);
        if (it == r->second.entries.end())
            return false;
        old = std::move(it.value());
        r->second.entries.erase(it);
        auto &order = r->second.order;
        order.erase(std::find(order.begin(), order.end(), name));
    }
    return true;
}

QStringList names(const char *kind)
{
    if (!kind)
        return {};
    Store &s = store();
    std::shared_lock lock(s.mutex);
    const auto r = s.registries.find(std::string_view(kind));
    if (r == s.registries.end())
        return {};
    QStringList out;
    out.reserve(qsizetype(r->second.order.size()));
    for (const QString &name : r->second.order)
        out.append(name);
    return out;
}

} // namespace VLRegistryStore
