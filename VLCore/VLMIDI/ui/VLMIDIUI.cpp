/*
 * Fills a popup from an endpoint list, replacing or appending, and sets its enabled state from the
 * total count, so appending nothing keeps earlier items usable.
 */
#include "VLMIDIUI.h"

#include "VLMIDIManager.h"

#include <QComboBox>

namespace VLMIDIUI {

void setEndpointsToPopup(const VLMIDIEndpointList &list, QComboBox *popup)
{
    popup->clear();
    appendEndpointsToPopup(list, popup);
}

void appendEndpointsToPopup(const VLMIDIEndpointList &list, QComboBox *popup)
{
    for (const auto &e : list.list())
        popup->addItem(e->displayName(), qint64(e->uniqueID()));
    popup->setEnabled(popup->count() > 0);
}

} // namespace VLMIDIUI
