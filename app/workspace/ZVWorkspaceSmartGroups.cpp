/*
 * Refreshes each smart group that the root group's entriesOfClass lookup returns.
 */
#include "ZVGroupEntry.h"
#include "ZVSmartGroupEntry.h"
#include "ZVWorkspace.h"

void ZVWorkspace::refreshSmartGroupEntries()
{
    for (const auto &group : m_rootGroup->entriesOfClass<ZVSmartGroupEntry>())
        group->refreshSmartGroup();
}
