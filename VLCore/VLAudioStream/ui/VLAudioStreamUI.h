// The stream engine's widgets: device popups, the audio-unit menu, the pasteboard, and the
// launching of a device's configuration application through the desktop.
//
// Threads: the main thread.
#pragma once

#include "VLAudioDevice.h"

#include <QByteArray>
#include <functional>
#include <vector>

class QComboBox;
class QMenu;
class VLAudioUnitEntry;

// Lets devices launch their configuration application through platform::desktop (its
// desktop entry, else the program on PATH). Calls VLAudioStreamInit() first. Once.
void VLAudioStreamUIInit();

namespace VLAudioDeviceUI {

// Empties the popup and adds one item per device, in order: the device's name as the title
// and its ID as the item's data.
void buildPopup(QComboBox &popup, const std::vector<VLAudioDevice> &devices);
void buildPopupWithInputDevices(QComboBox &popup);
void buildPopupWithOutputDevices(QComboBox &popup);
// The device of the popup's current item, if any.
std::optional<VLAudioDevice> selectedDevice(const QComboBox &popup);

} // namespace VLAudioDeviceUI

namespace VLAudioUnitUI {

// Empties the menu and fills it with the installed effects and music effects: one submenu
// per manufacturer (named as the menu is), in title order. Choosing a unit calls `action`
// with its 20-byte component.
void buildAudioUnitsMenu(QMenu &menu, std::function<void(const QByteArray &component)> action);
// Puts the entry's state on the clipboard.
void copyToClipboard(VLAudioUnitEntry &entry);

} // namespace VLAudioUnitUI
