#include "ZVEntryLoader.h"

#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"

struct ZVEntryLoader::State {};

ZVEntryLoader::ZVEntryLoader(QObject *parent) : QObject(parent), m_state(std::make_shared<State>()) {}

ZVEntryLoader::~ZVEntryLoader() = default;

void ZVEntryLoader::loadFileEntries(const ZVEntryArray &entries)
{
    for (const auto &e : entries)
        if (auto file = std::dynamic_pointer_cast<ZVFileEntry>(e))
            file->refreshNow();
}

void ZVEntryLoader::loadFolder(const std::shared_ptr<ZVFolderEntry> &folder)
{
    if (folder)
        folder->refresh();
}

void ZVEntryLoader::refresh(const std::shared_ptr<ZVEntry> &entry)
{
    if (entry)
        entry->refresh();
}

QString ZVEntryLoader::infoText() const
{
    if (!isLoading())
        return {};
    return QStringLiteral("Reading files: %1 of %2").arg(m_done).arg(m_total);
}

bool ZVEntryLoader::waitUntilIdle(int timeoutMs)
{
    (void)timeoutMs;
    return true;
}
