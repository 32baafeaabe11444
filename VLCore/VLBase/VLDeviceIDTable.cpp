/*
 * Gives each pair of device name and occurrence a number, by searching the entries handed out so
 * far and otherwise starting from the name's hash and probing upwards.
 */
#include "VLDeviceIDTable.h"

#include <algorithm>

uint32_t VLDeviceIDTable::hash(const QString &api, const QString &name)
{
    // FNV-1a over the UTF-8 of "api", a NUL, then the name: "alsa" + "x" and "als" + "ax"
    // stay apart.
    uint32_t h = 2166136261u;
    const auto feed = [&h](const QByteArray &bytes) {
        for (const char c : bytes) {
            h ^= uint8_t(c);
            h *= 16777619u;
        }
    };
    feed(api.toUtf8());
    feed(QByteArray(1, '\0'));
    feed(name.toUtf8());
    h &= 0x7FFFFFFFu;
    return h == 0 ? 1 : h;
}

uint32_t VLDeviceIDTable::idFor(const QString &name, int occurrence)
{
    std::lock_guard lock(m_mutex);
    for (const Entry &e : m_entries)
        if (e.name == name && e.occurrence == occurrence)
            return e.id;
    uint32_t id = hash(m_api, name);
    const auto taken = [this](uint32_t candidate) {
        return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.id == candidate; });
    };
    // Probing wraps from 0x7FFFFFFF to 1, skipping 0. The occurrence is not hashed, so a second
    // identical device starts at the first one's ID and moves up.
    while (taken(id))
        id = id >= 0x7FFFFFFFu ? 1 : id + 1;
    m_entries.push_back({name, occurrence, id});
    return id;
}
