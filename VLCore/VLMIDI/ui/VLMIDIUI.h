// Endpoint lists in popups: one item per endpoint, titled with its display name, its
// unique ID as the item's data; the popup is enabled only when it has items.
#pragma once

class QComboBox;
class VLMIDIEndpointList;

namespace VLMIDIUI {

void setEndpointsToPopup(const VLMIDIEndpointList &list, QComboBox *popup);
void appendEndpointsToPopup(const VLMIDIEndpointList &list, QComboBox *popup);

} // namespace VLMIDIUI
