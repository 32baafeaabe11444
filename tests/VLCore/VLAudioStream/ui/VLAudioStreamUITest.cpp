// The popups, the menu, the clipboard and the desktop launcher, offscreen.
#include "VLAudioStreamUI.h"
#include "VLAudioUnitEntry.h"
#include "ZarvoTest.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"
#include "audiounit/ComponentRegistry.h"

#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QThread>
#include <gtest/gtest.h>

using namespace platform::audiohw;
using namespace platform::audiounit;

namespace {

// Checks the widgets' side of the audio library against a fake backend, so no sound hardware is
// needed. Each test gets its own backend with three devices, made the shared one in SetUp and
// withdrawn in TearDown; the device code under test finds it there rather than being handed it.
// The builders fill a popup or menu, and the tests read back its texts, item data and actions. The
// last test changes process-wide environment variables and puts a file in the test home.
class StreamUITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend->setDefaultOutputDevice(speakers);
        AudioBackend::setSharedForTesting(backend);
    }
    void TearDown() override { AudioBackend::setSharedForTesting(nullptr); }
    // Must stay above the three IDs: members initialise in declaration order, and their
    // initialisers call addDevice on it.
    std::shared_ptr<NullBackend> backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
    DeviceID speakers = backend->addDevice({QStringLiteral("Speakers"), 0, 2});
    DeviceID mic = backend->addDevice({QStringLiteral("Microphone"), 1, 0});
    // With channels both ways it belongs in both popups, so each lists two devices: Speakers and
    // Interface, then Microphone and Interface.
    DeviceID interface = backend->addDevice({QStringLiteral("Interface"), 8, 8});
};

TEST_F(StreamUITest, PopupsListDevicesByNameWithTheirIDs)
{
    QComboBox popup;
    // Left in by the builder, this item would make the count three.
    popup.addItem(QStringLiteral("stale"));
    VLAudioDeviceUI::buildPopupWithOutputDevices(popup);
    ASSERT_EQ(popup.count(), 2);
    EXPECT_EQ(popup.itemText(0), QStringLiteral("Speakers"));
    EXPECT_EQ(popup.itemData(1).value<uint32_t>(), interface);
    VLAudioDeviceUI::buildPopupWithInputDevices(popup);
    ASSERT_EQ(popup.count(), 2);
    EXPECT_EQ(popup.itemText(0), QStringLiteral("Microphone"));
    popup.setCurrentIndex(1);
    EXPECT_EQ(VLAudioDeviceUI::selectedDevice(popup)->deviceID(), interface);
    popup.clear();
    EXPECT_FALSE(VLAudioDeviceUI::selectedDevice(popup));
}

TEST_F(StreamUITest, TheMenuHandsOverTheChosenComponent)
{
    const ComponentDescription d{kTypeEffect, VLFourCC("ztrm"), VLFourCC("Zuit"), 0, 0};
    // The part before the colon becomes the submenu, and the item's text keeps its trailing space
    // once "(s)" is gone. The null factory is enough, as the test makes no instance.
    ComponentRegistry::shared().registerComponent(d, QStringLiteral("UI Maker: Tremolo (s)"),
                                                  [](ComponentInstance *) -> AudioUnit * { return nullptr; });
    QMenu menu;
    QByteArray chosen;
    VLAudioUnitUI::buildAudioUnitsMenu(menu, [&](const QByteArray &c) { chosen = c; });
    QAction *item = nullptr;
    for (QAction *group : menu.actions())
        if (group->text() == QLatin1String("UI Maker"))
            for (QAction *a : group->menu()->actions())
                if (a->text() == QLatin1String("Tremolo "))
                    item = a;
    ASSERT_TRUE(item);
    item->trigger();
    EXPECT_EQ(chosen, VLAudioUnitEntry::dataFromDescription(d));
    VLAudioUnitUI::buildAudioUnitsMenu(menu, {});
    EXPECT_EQ(menu.actions().size(), qsizetype(VLAudioUnitEntry::audioUnitsMenu().size())) << "built again, not added to";
}

TEST_F(StreamUITest, TheClipboardCarriesAnEntry)
{
    const ComponentDescription dynamics{kTypeEffect, VLFourCC("dcmp"), kManufacturerSystem, 0, 0};
    auto entry = VLAudioUnitEntry::createWithComponent(VLAudioUnitEntry::dataFromDescription(dynamics));
    ASSERT_TRUE(entry);
    VLAudioUnitUI::copyToClipboard(*entry);
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    EXPECT_EQ(VLAudioUnitEntry::stateFromPasteboard(*mime), entry->state());
}

TEST_F(StreamUITest, ConfigureGoesThroughTheDesktop)
{
    // A desktop entry named like the program: the desktop launches what its Exec says.
    const QString apps = ZarvoTest::home() + QStringLiteral("/xdg/data/applications");
    QDir().mkpath(apps);
    const QString marker = ZarvoTest::makeTempDir(QStringLiteral("launched")) + QStringLiteral("/qjackctl");
    ZarvoTest::writeFile(apps + QStringLiteral("/qjackctl.desktop"),
                         QStringLiteral("[Desktop Entry]\nType=Application\nName=qjackctl\nExec=/usr/bin/touch %1\n")
                             .arg(marker)
                             .toUtf8());
    // With an empty PATH the program cannot be found by name, which leaves the desktop entry; its
    // Exec is absolute and still runs.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(ZarvoTest::makeTempDir(QStringLiteral("empty"))));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(ZarvoTest::makeTempDir(QStringLiteral("nodata"))));
    EXPECT_TRUE(VLAudioDevice(speakers).configure());
    // The launched program runs on its own, so its marker file is polled for, up to 500 times 10
    // ms, or five seconds.
    for (int i = 0; i < 500 && !QFile::exists(marker); ++i)
        QThread::msleep(10);
    EXPECT_TRUE(QFile::exists(marker));
    qputenv("PATH", path);
    qunsetenv("XDG_DATA_DIRS");
}

} // namespace
