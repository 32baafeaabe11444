// Stable IDs for devices and endpoints whose own numbers change between runs (audio
// devices, MIDI ports): a 32-bit FNV-1a hash of the API name and the device name, high bit
// clear, never 0; a name whose hash another name already holds takes the next free value.
// An ID once given stays with its name for the life of the table, so an unplugged device
// gets its old ID back when it returns. Thread-safe.
#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

class VLDeviceIDTable {
public:
    explicit VLDeviceIDTable(QString api) : m_api(std::move(api)) {}
    // The ID of the `occurrence`-th device of that name in a listing (two identical
    // interfaces have the same name).
    uint32_t idFor(const QString &name, int occurrence = 0);
    static uint32_t hash(const QString &api, const QString &name);

private:
    struct Entry {
        QString name;
        int occurrence;
        uint32_t id;
    };
    const QString m_api;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
