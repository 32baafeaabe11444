/*
 * Joins the stream engine to the desktop and to Qt widgets. One-time setup gives the engine an
 * editor factory and a launcher, so it can open windows and applications without knowing the
 * classes behind them. The popup and menu builders store a device ID or a component as data on the
 * items, and a choice is read back from that data, not from the title.
 */
#include "VLAudioStreamUI.h"

#include "VLAudioStreamLibrary.h"
#include "VLAudioUnitEditorWindow.h"
#include "VLAudioUnitEntry.h"
#include "desktop/Desktop.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <mutex>

void VLAudioStreamUIInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VLAudioStreamInit();
        VLAudioUnitEntry::setEditorFactory(VLAudioUnitEditorWindow::create);
        // Launching only: the desktop's keep-awake hold is never taken here.
        static platform::desktop::Desktop *desktop = new platform::desktop::Desktop;
        // The lambdas reach the desktop through a static pointer that is never deleted, so the
        // launcher works until the process ends.
        VLAudioDevice::setLauncher({[](const QString &app) { return !desktop->applicationPath(app).isEmpty(); },
                                    [](const QString &app) { return desktop->launchApplication(app); }});
    });
}

namespace VLAudioDeviceUI {

void buildPopup(QComboBox &popup, const std::vector<VLAudioDevice> &devices)
{
    popup.clear();
    for (const VLAudioDevice &device : devices)
        popup.addItem(device.name(), QVariant::fromValue(device.deviceID()));
}

void buildPopupWithInputDevices(QComboBox &popup)
{
    // When the devices cannot be listed, the popup ends up empty.
    buildPopup(popup, VLAudioDevice::inputDevices().value_or(std::vector<VLAudioDevice>{}));
}

void buildPopupWithOutputDevices(QComboBox &popup)
{
    buildPopup(popup, VLAudioDevice::outputDevices().value_or(std::vector<VLAudioDevice>{}));
}

std::optional<VLAudioDevice> selectedDevice(const QComboBox &popup)
{
    const QVariant id = popup.currentData();
    // A popup without a current item, such as an empty one, gives an invalid variant.
    if (!id.isValid())
        return std::nullopt;
    return VLAudioDevice(id.value<uint32_t>());
}

} // namespace VLAudioDeviceUI

namespace VLAudioUnitUI {

void buildAudioUnitsMenu(QMenu &menu, std::function<void(const QByteArray &component)> action)
{
    menu.clear();
    for (const VLAudioUnitMenuGroup &group : VLAudioUnitEntry::audioUnitsMenu()) {
        QMenu *sub = menu.addMenu(group.manufacturer);
        sub->setObjectName(menu.objectName());
        for (const VLAudioUnitMenuItem &item : group.items) {
            QAction *a = sub->addAction(item.title);
            a->setData(item.component);
            // The action and the component are captured by value, because the group list and the
            // parameter are gone by the time the user chooses.
            QObject::connect(a, &QAction::triggered, a, [action, component = item.component] {
                if (action)
                    action(component);
            });
        }
    }
}

void copyToClipboard(VLAudioUnitEntry &entry)
{
    auto *mime = new QMimeData;
    entry.copyToPasteboard(*mime);
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
}

} // namespace VLAudioUnitUI
