/*
 * Keeps the selected entries as weak pointers and locks them at each read, so freed entries drop
 * out of every answer. Row entries are expanded to file entries on demand, and a snapshot freezes
 * that expansion, again weakly.
 */
#include "ZVSelection.h"

#include "ZVFileEntry.h"

#include <unordered_set>

ZVEntryArray ZVSelection::Snapshot::fileEntries() const
{
    ZVEntryArray out;
    for (const auto &weak : m_fileEntries)
        if (auto e = weak.lock())
            out.push_back(std::move(e));
    return out;
}

void ZVSelection::setEntries(const ZVEntryArray &entries)
{
    // A selection whose entries died differs from the live list it is compared with:
    // dropping them counts as a change, which the windows want to hear of too.
    bool same = entries.size() == m_entries.size();
    // Unequal sizes leave `same` false from the start, so the index never runs past m_entries.
    for (size_t i = 0; same && i < entries.size(); ++i)
        same = m_entries[i].lock() == entries[i];
    if (same)
        return;
    m_entries.assign(entries.begin(), entries.end());
    emit changed();
}

ZVEntryArray ZVSelection::entries() const
{
    ZVEntryArray out;
    for (const auto &weak : m_entries)
        if (auto e = weak.lock())
            out.push_back(std::move(e));
    return out;
}

ZVEntryArray ZVSelection::fileEntries() const
{
    ZVEntryArray out;
    // One set serves all rows, so a file selected both itself and through its folder is listed
    // once.
    std::unordered_set<const ZVEntry *> seen;
    for (const auto &e : entries())
        e->addFileEntriesToArray(out, seen);
    return out;
}

std::shared_ptr<ZVFileEntry> ZVSelection::fileEntry() const
{
    const ZVEntryArray selected = entries();
    // Freed entries are not counted: of two selected, the survivor alone qualifies.
    return selected.size() == 1 ? std::dynamic_pointer_cast<ZVFileEntry>(selected.front()) : nullptr;
}

ZVSelection::Snapshot ZVSelection::snapshot() const
{
    Snapshot s;
    const ZVEntryArray files = fileEntries();
    s.m_fileEntries.assign(files.begin(), files.end());
    return s;
}
