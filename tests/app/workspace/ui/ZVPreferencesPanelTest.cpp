// The preferences window offscreen: the frame's pane switching and sizing, each pane's
// settings as Python's plistlib reads them from the defaults file, the undo and MIDI
// rules, settings of the wrong type, the cache pane's commands; and the details view's
// sheet over its model.
#include "ZVAppTestSupport.h"

#include "VLAudioFileLayer.h"
#include "VLDefaults.h"
#include "VLFixedEntries.h"
#include "VLNotificationCenter.h"
#include "VLFormatters.h"
#include "VLMIDIManager.h"
#include "VLThreads.h"
#include "VLPaths.h"
#include "VLPrompt.h"
#include "VLWaveformCache.h"
#include "ZVDetails.h"
#include "ZVDetailsView.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVPreferencesPanel.h"
#include "ZVUndoManager.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"
#include "ZarvoAppCore.h"
#include "ZarvoTest.h"
#include "audiohw/NullBackend.h"
#include "audiounit/ComponentRegistry.h"
#include "midi/LoopbackBackend.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A pane that records the frame's calls, of a given height.
class ProbePane : public VLPreferencesPane {
public:
    // The log is borrowed, not owned: it points at the fixture's list, so the pane must not call
    // its hooks after the fixture is gone.
    ProbePane(QString id, int height, QStringList *log) : m_id(std::move(id)), m_log(log)
    {
        // The minimum height is what makes one pane need more room than another. ProbePanel gives
        // 100 to "a" and 300 to "b", so going from "a" to "b" has to make the window taller.
        setMinimumSize(200, height);
    }
    QString identifier() const override { return m_id; }
    QString title() const override { return m_id.toUpper(); }
    QString tooltip() const override { return m_id + QStringLiteral(" tip"); }
    // Each hook appends the pane's id and the call, for example "a willResign". Both panes write
    // to one list, so the list also shows how the calls of the leaving and the arriving pane
    // interleave.
    void paneWillBecomeFront() override { m_log->append(m_id + " willBecome"); }
    void paneDidBecomeFront() override { m_log->append(m_id + " didBecome"); }
    void paneWillResignFront() override { m_log->append(m_id + " willResign"); }
    void paneDidResignFront() override { m_log->append(m_id + " didResign"); }
    // Counts loads of the controls, so that a test can tell a reopening, which must not add one,
    // from an explicit update, which must.
    void updateControls() override { ++updates; }
    int updates = 0;

private:
    QString m_id;
    QStringList *m_log;
};

// The way the list reaches ProbePanel, which sharedInstance creates without arguments. SetUp
// points it at the fixture's log before a panel can exist, and TearDown resets it after the panel
// is destroyed.
QStringList *g_log = nullptr;

// A panel of two ProbePanes, used to test the shared frame apart from the program's real panes.
class ProbePanel : public VLPreferencesPanel {
public:
    QString panelName() const override { return QStringLiteral("Probe"); }
    // Builds the panes on the first call and returns the same pointers afterwards, so a test can
    // fetch them by index and compare them with currentPane().
    QList<VLPreferencesPane *> panes() override
    {
        // Once a pane has a parent, that parent deletes it, and the handler below then leaves it
        // alone. The pane is also the connection's context object, so if it dies before the panel
        // the connection goes with it and the handler never sees a dangling pointer.
        if (m_panes.isEmpty()) {
            m_panes = {new ProbePane("a", 100, g_log), new ProbePane("b", 300, g_log)};
            // As the program's panel: a pane the window never took goes with the panel.
            for (VLPreferencesPane *p : m_panes)
                connect(this, &QObject::destroyed, p, [p] { if (!p->parent()) delete p; });
        }
        return m_panes;
    }
    QList<VLPreferencesPane *> m_panes;
};

// Gives each test its own folders, prompt presenter, call log and audio backend. The workspace and
// the preferences panel are shared objects that outlive a test body, so what a test does to them
// has to be undone here or at the end of that test.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folders = ZVAppTest::isolateFolders(QStringLiteral("prefs"));
        // The presenter records the prompts shown and answers from a script. A test that needs
        // particular answers makes a new one and must pass it to VLPrompts again, since replacing
        // this member alone changes nothing there.
        presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
        VLPrompts::setPresenter(presenter);
        g_log = &log;
        // The workspace is shared between tests. Undo history left by an earlier one would make
        // switching undo off ask a question where UndoOffAsksOnlyWithHistory expects none.
        ZVWorkspace::workspace()->runController().undoManager().removeAllActions();
        // No sound hardware unless a test plugs some in.
        backend = std::make_shared<platform::audiohw::NullBackend>(platform::audiohw::NullBackend::Clock::Manual);
        platform::audiohw::AudioBackend::setSharedForTesting(backend);
    }
    void TearDown() override
    {
        // The stream is stopped while its backend is still the shared one. The panel is destroyed
        // next, before the presenter and the log pointer are taken away, so anything its panes do
        // on the way out still finds both.
        ZVWorkspace::workspace()->transport().playback().stopStream();
        platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
        VLPreferencesPanel::destroySharedInstance();
        VLPrompts::setPresenter(nullptr);
        g_log = nullptr;
    }
    VLDefaults &defaults() { return VLDefaults::standardUserDefaults(); }
    // Flushes the defaults and reads the file back through a separate plist reader, so tests see
    // the types really stored on disk and not values held in memory. A failed flush is recorded,
    // but the read still happens.
    QVariantMap written()
    {
        EXPECT_TRUE(defaults().synchronize());
        return ZVAppTest::readDefaultsWithPlistlib(defaults().path());
    }

    QString folders;
    QStringList log;
    std::shared_ptr<ZarvoTest::ScriptedPresenter> presenter;
    std::shared_ptr<platform::audiohw::NullBackend> backend;
};

// ----------------------------------------------------------------------------- frame

TEST_F(PreferencesTest, FrameSwitchesPanesInOrderAndKeepsTheTopEdge)
{
    // The class named in the first request decides which panel is built. Here that must be
    // ProbePanel, or the casts of its panes below would be wrong.
    ProbePanel *panel = VLPreferencesPanel::sharedInstance<ProbePanel>();
    ASSERT_TRUE(panel);
    // Every later request gets the same object, whatever class asks.
    EXPECT_EQ(VLPreferencesPanel::sharedInstance<VLPreferencesPanel>(), panel);
    VLPreferencesPanel::open();
    auto *a = static_cast<ProbePane *>(panel->panes()[0]);
    auto *b = static_cast<ProbePane *>(panel->panes()[1]);
    // Opening loads the controls of both panes, not only of the one in front.
    EXPECT_EQ(a->updates, 1);
    EXPECT_EQ(b->updates, 1);
    EXPECT_EQ(panel->currentPane(), a);
    EXPECT_EQ(panel->toolbar()->objectName(), "preferencesToolbar");
    // The toolbar follows the order of panes(), so action 1 belongs to "b": its tooltip is "b tip"
    // and its label is the upper-case title "B".
    EXPECT_EQ(panel->toolbarItemIdentifiers(), (QStringList{"a", "b"}));
    EXPECT_EQ(panel->toolbar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(panel->toolbar()->contextMenuPolicy(), Qt::PreventContextMenu);
    EXPECT_EQ(panel->toolbar()->actions().at(1)->toolTip(), "b tip");
    EXPECT_EQ(panel->toolbar()->actions().at(1)->text(), "B");

    // A second opening builds nothing and loads no controls again; update loads them.
    QMainWindow *window = panel->panel();
    VLPreferencesPanel::open();
    EXPECT_EQ(panel->panel(), window);
    EXPECT_EQ(a->updates, 1);
    VLPreferencesPanel::update();
    EXPECT_EQ(a->updates, 2);
    EXPECT_EQ(b->updates, 2);

    // The window is placed first and measured afterwards, so the later comparison sees only what
    // the pane switch did. Clearing the log drops the calls made by opening.
    window->move(40, 50);
    const QRect before = window->geometry();
    log.clear();
    panel->changePane("b");
    // Both "will" calls come before either "did" call, with the leaving pane first in each pair. A
    // pane can thus count on its partner having been warned before the switch is complete.
    EXPECT_EQ(log, (QStringList{"a willResign", "b willBecome", "a didResign", "b didBecome"}));
    // The top edge stays and the height grows, so the extra room for "b" is added at the bottom.
    EXPECT_EQ(window->geometry().top(), before.top());
    EXPECT_GT(window->geometry().height(), before.height());
    EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(b->isVisible());
    // Asking for the pane already in front, or for an identifier no pane has, must do nothing: no
    // hook runs and "b" remains current.
    log.clear();
    panel->changePane("b");
    panel->changePane("nothing");
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(panel->currentPane(), b);

    // With an identifier the pane shows and the window is centred, each time.
    VLPreferencesPanel::openPane("a");
    EXPECT_EQ(panel->currentPane(), a);
    // The first centred position serves as the reference. After the move to the corner, the same
    // request has to bring the window back to it even though "a" is already in front.
    const QPoint centred = window->pos();
    window->move(0, 0);
    VLPreferencesPanel::openPane("a");
    EXPECT_EQ(window->pos(), centred);
    // Without one the position stays.
    window->move(10, 20);
    VLPreferencesPanel::open();
    EXPECT_EQ(window->pos(), QPoint(10, 20));
}

// Ctrl+W and Escape put the window away as its close button does; it opens again.
TEST_F(PreferencesTest, CloseKeysHideTheWindow)
{
    VLPreferencesPanel *panel = VLPreferencesPanel::sharedInstance<ProbePanel>();
    // Both entries must have the type QKeyCombination for the braced list to be deduced, which is
    // why the bare Escape key is wrapped.
    for (const QKeyCombination key : {Qt::CTRL | Qt::Key_W, QKeyCombination(Qt::Key_Escape)}) {
        // On the second pass this opens the window that Ctrl+W has just hidden, which covers the
        // opening again.
        VLPreferencesPanel::open();
        QMainWindow *window = panel->panel();
        // Qt delivers shortcuts only to the active window, so the key press has to wait until the
        // window is one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, key.key(), key.keyboardModifiers());
        EXPECT_FALSE(window->isVisible()) << key.toCombined();
        EXPECT_EQ(panel->panel(), window) << "hidden, not deleted";
    }
}

// The base class used directly, with no subclass to supply panes: the window is still made, but
// with an empty toolbar and no current pane.
TEST_F(PreferencesTest, APanelWithoutLayoutIsEmpty)
{
    VLPreferencesPanel *panel = VLPreferencesPanel::sharedInstance();
    VLPreferencesPanel::open();
    ASSERT_TRUE(panel->panel());
    EXPECT_TRUE(panel->toolbar()->actions().isEmpty());
    EXPECT_EQ(panel->currentPane(), nullptr);
}

// ---------------------------------------------------------------------- the five panes

TEST_F(PreferencesTest, PanesWriteEachSettingInItsType)
{
    ZVPreferencesPanel::open();
    ZVPreferencesPanel *panel = ZVPreferencesPanel::sharedInstance();
    QStringList ids;
    for (VLPreferencesPane *p : panel->panes())
        ids.append(p->identifier());
    EXPECT_EQ(ids, (QStringList{"general", "fileList", "output", "midi", "cache"}));
    // Each toolbar item has its label and an image, with or without an icon theme.
    for (QAction *item : panel->toolbar()->actions()) {
        EXPECT_FALSE(item->icon().isNull()) << item->text().toStdString();
        EXPECT_FALSE(item->text().isEmpty());
    }

    // Pairs each check box with the key it writes. "Undo Enabled" and the MIDI enabling box are
    // left out because clicking them does more than store a flag; they have tests of their own.
    std::vector<std::pair<QCheckBox *, QString>> boxes = {
        {panel->generalPane()->autoAnalyzeButton, "Auto Analyze"},
        {panel->generalPane()->retainUnrecognizedDataButton, "Retain Unrecognized Data"},
        {panel->generalPane()->reverseScrollWheelButton, "Reverse Scroll Wheel"},
        {panel->generalPane()->animateSplitViewsButton, "Animate Split Views"},
        {panel->generalPane()->disablePreviewsButton, "Disable Previews After Process"},
        {panel->generalPane()->removeAllItemsButton, "Remove All After Process"},
        {panel->fileListPane()->scrollToZeroButton, "Auto Scroll To Zero"},
        {panel->outputPane()->latencyCompensationButton, "Playback Latency Compensation"},
        {panel->midiPane()->MIDIOverrideBaseNoteButton, "MIDI Override Base Note"},
        {panel->cachePane()->waveformCacheEnabledButton, "Waveform Cache Enabled"},
        {panel->cachePane()->useCacheExclusivelyButton, "Waveform Cache Exclusive"},
    };
    // The starting value is read from the defaults and not assumed, so the test holds whatever the
    // defaults are. Each click then flips the box, which forces a write under its key.
    for (const auto &[box, k] : boxes) {
        const bool was = defaults().boolForKey(k);
        EXPECT_EQ(box->isChecked(), was) << k.toStdString();
        box->click();
    }
    // The button's id in the group is the number stored, so button 3 gives 3 in the file.
    panel->fileListPane()->doubleClickActionMatrix->button(3)->click();
    // Setting a combo box's index from code does not emit activated, the signal of a user's
    // choice. The pane's handler is therefore called by hand, here and for the other popups.
    panel->outputPane()->outputConvertorTypePopup->setCurrentIndex(1);
    panel->outputPane()->itemChanged(panel->outputPane()->outputConvertorTypePopup);
    // The slider counts in thousandths: position 250 is stored as the floating-point value 0.25.
    panel->outputPane()->outputConvertorQualitySlider->setValue(250);
    panel->outputPane()->itemChanged(panel->outputPane()->outputConvertorQualitySlider);
    panel->midiPane()->MIDIChannelPopup->setCurrentIndex(5);
    panel->midiPane()->itemChanged(panel->midiPane()->MIDIChannelPopup);

    const QVariantMap file = written();
    for (const auto &[box, k] : boxes) {
        SCOPED_TRACE(k.toStdString());
        ASSERT_TRUE(file.contains(k));
        // A property list keeps booleans apart from integers, so a flag written as 0 or 1 would
        // fail here even though toBool() would read it correctly.
        EXPECT_EQ(file.value(k).typeId(), QMetaType::Bool);
        EXPECT_EQ(file.value(k).toBool(), box->isChecked());
    }
    EXPECT_EQ(file.value("Double Click Action"), QVariant(qint64(3)));
    EXPECT_EQ(file.value("Playback Convertor Type"), QVariant(qint64(1)));
    EXPECT_EQ(file.value("Playback Convertor Quality").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(file.value("Playback Convertor Quality").toDouble(), 0.25);
    EXPECT_EQ(file.value("MIDI Channel"), QVariant(qint64(5)));
    // No output device and the MIDI layer still to come: one disabled item, never written.
    EXPECT_FALSE(panel->outputPane()->outputDevicesPopup->isEnabled());
    EXPECT_EQ(panel->outputPane()->outputDevicesPopup->count(), 1);
    EXPECT_FALSE(panel->midiPane()->MIDIPortPopup->isEnabled());
    EXPECT_FALSE(file.contains("Output Device"));
    EXPECT_FALSE(file.contains("MIDI Port"));
}

// Starts a stream on simulated devices, then changes the output device, the convertor type and its
// quality through the pane, and checks after each change both what is stored and what the running
// stream uses.
TEST_F(PreferencesTest, OutputPaneListsDevicesAndAppliesTheConvertorToThePlayingStream)
{
    using platform::audiounit::ComponentRegistry;
    const auto desk = backend->addDevice({QStringLiteral("Desk Speakers"), 0, 2, 48000.0, 256, 14, 4096});
    backend->addDevice({QStringLiteral("Microphone"), 2, 0, 48000.0, 256, 14, 4096});
    const auto phones = backend->addDevice({QStringLiteral("Headphones"), 0, 2, 44100.0, 256, 14, 4096});
    backend->setDefaultOutputDevice(desk);
    // The component registry is shared by the whole process, so the mixer is registered only if no
    // earlier test has done it.
    if (ComponentRegistry::shared().countComponents(VLLayerMixerEntry::componentDescription()) == 0)
        ASSERT_EQ(ComponentRegistry::shared().registerModule(ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry",
                                                             VLLayerMixerEntry::componentDescription(),
                                                             QStringLiteral("Velmora: Layer Mixer")),
                  platform::audiounit::kNoErr);
    // The stream has to be running before the pane is touched, since the test is about settings
    // that reach a stream already playing.
    ZVWorkspacePlayback &playback = ZVWorkspace::workspace()->transport().playback();
    ASSERT_TRUE(playback.startStream());

    ZVPreferencesPanel::open();
    ZVOutputPreferencesPane *pane = ZVPreferencesPanel::sharedInstance()->outputPane();
    QComboBox *devices = pane->outputDevicesPopup;
    // Output devices only, the system's default chosen while nothing is stored.
    ASSERT_TRUE(devices->isEnabled());
    ASSERT_EQ(devices->count(), 2);
    EXPECT_EQ(devices->itemText(0), "Desk Speakers");
    EXPECT_EQ(devices->itemText(1), "Headphones");
    EXPECT_EQ(devices->currentText(), "Desk Speakers");

    // Counts the notifications sent under the setting's name. The count of exactly one further
    // down also shows that a single choice is not announced twice.
    int announced = 0;
    const int observer = VLNotificationCenter::defaultCenter().addObserver(
        pane, QStringLiteral("Output Device"), nullptr, [&announced](const VLNotification &) { ++announced; });
    // Selecting the row from code is silent, so activated is emitted by hand as a user's choice
    // would. Row 1 is "Headphones", and what gets stored is its device ID, not the row.
    devices->setCurrentIndex(1);
    emit devices->activated(1);
    EXPECT_EQ(written().value("Output Device"), QVariant(qint64(phones)));
    EXPECT_EQ(announced, 1);
    // The playing stream follows the choice.
    ASSERT_TRUE(playback.stream()->device());
    EXPECT_EQ(playback.stream()->device()->deviceID(), phones);
    EXPECT_TRUE(playback.stream()->isRunning());
    // Unplugged, the stored choice gives way to the default; plugged in again, it returns.
    backend->removeDevice(phones);
    // The list is read again by update(), which is why it is called after each change of devices.
    ZVPreferencesPanel::update();
    EXPECT_EQ(devices->count(), 1);
    EXPECT_EQ(devices->currentText(), "Desk Speakers");
    backend->addDevice({QStringLiteral("Headphones"), 0, 2, 44100.0, 256, 14, 4096});
    ZVPreferencesPanel::update();
    // This works only if falling back to the default did not overwrite the stored choice. Had it
    // done so, "Desk Speakers" would still be selected.
    EXPECT_EQ(devices->currentText(), "Headphones");
    // The observer holds a reference to a local counter, so it must be removed before the test
    // returns.
    VLNotificationCenter::defaultCenter().removeObserver(observer);

    // The convertor reaches the running stream's file layer.
    VLAudioFileLayer *layer = playback.layer().get();
    ASSERT_TRUE(layer->formatter());
    EXPECT_EQ(layer->formatter()->type(), 0u);
    pane->outputConvertorTypePopup->setCurrentIndex(1);
    pane->itemChanged(pane->outputConvertorTypePopup);
    EXPECT_TRUE(presenter->shown().empty());
    // The formatter is fetched from the layer again after the change and not kept in a variable,
    // because a change of type may replace the object.
    ASSERT_TRUE(layer->formatter());
    EXPECT_EQ(layer->formatter()->type(), 1u);
    EXPECT_TRUE(playback.stream()->isRunning());
    // The backend's clock is manual, so audio advances only when pumped. This lets the stream run
    // with the new convertor before the quality changes.
    backend->pump(2);
    pane->outputConvertorQualitySlider->setValue(0);
    pane->itemChanged(pane->outputConvertorQualitySlider);
    EXPECT_EQ(layer->formatter()->quality(), 0.0f);
    EXPECT_EQ(written().value("Playback Convertor Type"), QVariant(qint64(1)));

    // A refusal shows its error once; the choice stays stored.
    ZVPreferencesPanel *panel = ZVPreferencesPanel::sharedInstance();
    // Replaces the hook the panel uses to apply the type, so a refusal can be forced: it fills in
    // the error and returns false. The earlier steps ran with the panel's own hook.
    panel->applyConvertorType = [](VLError *error) {
        *error = VLError::errorWithReason(-50, QStringLiteral("Changing the convertor"),
                                          QStringLiteral("The convertor cannot be made."));
        return false;
    };
    pane->outputConvertorTypePopup->setCurrentIndex(0);
    pane->itemChanged(pane->outputConvertorTypePopup);
    // No prompt had been shown before, so a total of one means the refusal was reported once. Type
    // 0 is nevertheless in the file, since refusing to apply a choice does not undo storing it.
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(written().value("Playback Convertor Type"), QVariant(qint64(0)));
}

// Takes the check box through three cases: no history, history with the question answered "No",
// and history with it answered "Yes".
TEST_F(PreferencesTest, UndoOffAsksOnlyWithHistory)
{
    ZVPreferencesPanel::open();
    QCheckBox *undo = ZVPreferencesPanel::sharedInstance()->generalPane()->undoEnabledButton;
    ASSERT_TRUE(undo->isChecked());
    undo->click(); // nothing to undo: stored at once
    EXPECT_TRUE(presenter->shown().empty());
    EXPECT_FALSE(written().value("Undo Enabled").toBool());
    undo->click();
    EXPECT_TRUE(written().value("Undo Enabled").toBool());

    ZVWorkspace *ws = ZVWorkspace::workspace();
    // Registers one closed undo group so that canUndo() becomes true. The action is never
    // performed, so its empty argument does not matter.
    auto record = [ws] {
        ws->runController().undoManager().beginUndoGrouping();
        ws->runController().undoManager().registerUndo(&ws->runController(), QStringLiteral("undoInstructions:"), QByteArray());
        ws->runController().undoManager().endUndoGrouping();
    };
    record();
    // The scripted number is the index of the button pressed. A new presenter also starts with an
    // empty list of prompts, so the size checked below counts only this click.
    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1}); // "No"
    VLPrompts::setPresenter(presenter);
    undo->click();
    EXPECT_EQ(presenter->shown().size(), 1u);
    // The click had already cleared the box before the question came, so "No" has to tick it again
    // as well as leave the setting and the history alone.
    EXPECT_TRUE(undo->isChecked());
    EXPECT_TRUE(written().value("Undo Enabled").toBool());
    EXPECT_TRUE(ws->runController().undoManager().canUndo());

    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0}); // "Yes"
    VLPrompts::setPresenter(presenter);
    undo->click();
    // "Yes" does three things together: the box stays clear, the setting is stored as off and the
    // recorded history is discarded.
    EXPECT_FALSE(undo->isChecked());
    EXPECT_FALSE(written().value("Undo Enabled").toBool());
    EXPECT_FALSE(ws->runController().undoManager().canUndo());
}

TEST_F(PreferencesTest, MIDIInputIsSetUpAgainOnlyForEnabledAndPort)
{
    ZVPreferencesPanel::open();
    ZVPreferencesPanel *panel = ZVPreferencesPanel::sharedInstance();
    int updates = 0;
    // Takes the place of the panel's hook for setting up MIDI input, so the test counts the
    // requests.
    panel->updateMIDI = [&updates] { ++updates; };
    panel->midiPane()->MIDIChannelPopup->setCurrentIndex(3);
    panel->midiPane()->itemChanged(panel->midiPane()->MIDIChannelPopup);
    panel->midiPane()->MIDIOverrideBaseNoteButton->click();
    // The channel and the base note override are stored without setting up the input again; only
    // the enabling box below raises the count.
    EXPECT_EQ(updates, 0);
    panel->midiPane()->MIDIEnabledButton->click();
    EXPECT_EQ(updates, 1);
    // The hook refers to a local counter, while the panel lives on until TearDown, so it is
    // cleared before the test returns.
    panel->updateMIDI = nullptr;
}

TEST_F(PreferencesTest, MIDIPaneListsTheInputsAndFollowsTheSetup)
{
    platform::midi::LoopbackBackend *loopback = nullptr;
    // The existing manager is thrown away first, so that the next one is built by the factory set
    // here. The factory fills in the loopback pointer, which stays null until then.
    VLMIDIManager::dispose();
    VLMIDIManager::setServicesFactory([&loopback] {
        auto l = std::make_unique<platform::midi::LoopbackBackend>();
        l->addEndpoint(platform::midi::Direction::Source, QStringLiteral("Keys"), QStringLiteral("Test"), 7);
        l->addEndpoint(platform::midi::Direction::Destination, QStringLiteral("Synth"), QStringLiteral("Test"), 8);
        // Ownership passes to the caller. The raw pointer is kept so the test can add an endpoint
        // later, and it is good only until the manager is disposed of.
        loopback = l.get();
        return l;
    });
    // Stored before the panel opens, so the pane has to find the matching input itself: 7 is the
    // number given to "Keys" above.
    defaults().setInteger(7, QStringLiteral("MIDI Port"));
    ZVPreferencesPanel::open();
    ZVPreferencesPanel *panel = ZVPreferencesPanel::sharedInstance();
    QComboBox *ports = panel->midiPane()->MIDIPortPopup;
    ASSERT_TRUE(loopback);
    EXPECT_TRUE(ports->isEnabled());
    ASSERT_EQ(ports->count(), 1); // inputs only
    EXPECT_EQ(ports->currentText(), "Test Keys");

    // Plugged in while the window is open: listed at once, and choosing it is stored.
    int updates = 0;
    panel->updateMIDI = [&updates] { ++updates; };
    loopback->addEndpoint(platform::midi::Direction::Source, QStringLiteral("Pads"), QStringLiteral("Other"), 9);
    // The announcement reaches the pane through work posted to the main thread, so the queue must
    // be run before the list is checked.
    loopback->announce();
    VLMainThread::processPosted();
    ASSERT_EQ(ports->count(), 2);
    // Rebuilding the list must keep the chosen input selected.
    EXPECT_EQ(ports->currentText(), "Test Keys");
    // The row is looked up by its text, so the test does not depend on where the new input is
    // listed. The value stored is the endpoint's number, 9, and not a row.
    ports->setCurrentIndex(ports->findText(QStringLiteral("Other Pads")));
    panel->midiPane()->itemChanged(ports);
    EXPECT_EQ(written().value("MIDI Port"), QVariant(qint64(9)));
    EXPECT_EQ(updates, 1);
    panel->updateMIDI = nullptr;
    // The pane follows the manager's setup, so the panel goes before the manager. Emptying the
    // factory last drops a closure that refers to a local variable.
    VLPreferencesPanel::destroySharedInstance();
    VLMIDIManager::dispose();
    VLMIDIManager::setServicesFactory({});
}

// Stores values of a wrong type or outside the choices offered, then checks that the panes and the
// details cope with them and that merely showing them rewrites nothing.
TEST_F(PreferencesTest, SettingsOfTheWrongTypeShowWhatTheirReadersReadAndStay)
{
    const QString path = defaults().path();
    ASSERT_TRUE(defaults().setObject("maybe", "Undo Enabled"));
    ASSERT_TRUE(defaults().setObject(qint64(99), "MIDI Channel"));
    ASSERT_TRUE(defaults().setObject(qint64(5), "Details"));
    ASSERT_TRUE(defaults().setObject(qint64(42), "Double Click Action"));
    ASSERT_TRUE(defaults().setObject("fast", "Playback Convertor Quality"));
    const QVariantMap before = written();
    ZVPreferencesPanel::open();
    ZVPreferencesPanel *panel = ZVPreferencesPanel::sharedInstance();
    // The box is compared with what boolForKey returns, not with a fixed answer: the pane must
    // show the same state that other readers of "maybe" act on.
    EXPECT_EQ(panel->generalPane()->undoEnabledButton->isChecked(), defaults().boolForKey("Undo Enabled"));
    // A number with no matching item, such as 99 or 42, leaves the control with nothing selected.
    // Showing some other item would misstate what is stored.
    EXPECT_EQ(panel->midiPane()->MIDIChannelPopup->currentIndex(), -1);
    EXPECT_EQ(panel->fileListPane()->doubleClickActionMatrix->checkedId(), -1);
    ZVPreferencesPanel::update();
    ZVDetails details(*ZVWorkspace::workspace());
    // The stored "Details" value is the number 5, from which no list of titles can be read, so the
    // default titles are used.
    details.restoreState();
    EXPECT_EQ(details.state(), ZVDetails::defaultTitles());
    // The whole file is compared, so opening, updating and restoring must not have corrected or
    // added a single key.
    EXPECT_EQ(written(), before);
}

// Covers the cache pane's size text, choosing a location, a location that is refused, and emptying
// the cache.
TEST_F(PreferencesTest, CachePaneCommands)
{
    ZVPreferencesPanel::open();
    ZVCachePreferencesPane *pane = ZVPreferencesPanel::sharedInstance()->cachePane();
    EXPECT_EQ(pane->waveformCacheSizeText->text(), VLWaveformCache::cacheSize());
    // The default location, inside the home folder, shows with a tilde too.
    const QString stored = defaults().stringForKey("Waveform Cache Location");
    // The stored location may or may not be written with a tilde, so it is expanded before being
    // compared with the home folder.
    ASSERT_TRUE(VLPaths::expandTilde(stored).startsWith(QDir::homePath() + "/")) << stored.toStdString();
    EXPECT_EQ(pane->waveformCacheLocationText->text(), VLPaths::abbreviateWithTilde(VLPaths::expandTilde(stored)));
    EXPECT_TRUE(pane->waveformCacheLocationText->text().startsWith("~/"));

    // A chosen folder in the home shows abbreviated with a tilde.
    const QString target = ZarvoTest::makeTempDir("cachehome");
    // Scripts the answer to the next folder request. The temporary folder has to lie inside the
    // home folder for the tilde check below to hold.
    presenter->setPaths({target});
    pane->chooseWaveformCacheLocation();
    ASSERT_EQ(presenter->pathRequests().size(), 1u);
    EXPECT_EQ(presenter->pathRequests()[0].title, "Choose destination directory");
    EXPECT_TRUE(presenter->pathRequests()[0].chooseDirectories);
    EXPECT_FALSE(presenter->pathRequests()[0].chooseFiles);
    const QString shown = pane->waveformCacheLocationText->text();
    EXPECT_TRUE(shown.startsWith("~/")) << shown.toStdString();
    // The abbreviated form is not only for display: the same text with its tilde is what gets
    // stored, so readers have to expand it.
    EXPECT_EQ(shown, defaults().stringForKey("Waveform Cache Location"));

    // A folder that cannot take it: the error shows, nothing changes.
    const QString file = QDir(target).filePath("plain-file");
    // A plain file stands where a folder is needed, so the cache cannot be placed there.
    ZarvoTest::writeFile(file, "x");
    presenter->setPaths({file});
    pane->chooseWaveformCacheLocation();
    EXPECT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(pane->waveformCacheLocationText->text(), shown);
    EXPECT_EQ(defaults().stringForKey("Waveform Cache Location"), shown);

    // Emptying the cache may ask for confirmation, so a new presenter is ready with the answer 0.
    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0});
    VLPrompts::setPresenter(presenter);
    // The text is made wrong on purpose. It can match the real size afterwards only if emptying
    // the cache also refreshes the label.
    pane->waveformCacheSizeText->setText("stale");
    pane->emptyCache();
    EXPECT_EQ(pane->waveformCacheSizeText->text(), VLWaveformCache::cacheSize());
}

// ---------------------------------------------------------------------- details view

TEST_F(PreferencesTest, DetailsSheetSendsOnlyOnOK)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    const QString dir = ZarvoTest::makeTempDir("sheet");
    const QString path = QDir(dir).filePath("a.wav");
    ZVAppTest::writeWav(path);
    auto entry = ZVFileEntry::createWithPath(path);
    entry->refreshNow();
    ws->tree().rootGroup()->addEntry(entry);
    // The view holds a pointer to the details, so the details are declared first and destroyed
    // last.
    ZVDetails details(*ws);
    details.setState(ZVDetails::defaultTitles());
    ZVDetailsView view(&details);
    ws->tree().selection().setEntries({entry});
    EXPECT_EQ(view.filenameText()->text(), "a.wav");
    EXPECT_EQ(view.table()->model()->rowCount(), 23);
    // Rows are found by title because their order can change; a fixed number would tie the test to
    // the default order.
    const int comments = details.rowWithTitle("Comments");
    view.openEditingPanel(comments);
    EXPECT_TRUE(view.editingPanel()->isVisible());
    view.editingText()->setText("not sent");
    // The argument tells how the sheet was closed: 0 drops the text and 1 sends it. Both hide the
    // sheet, so the value is read from the details and not from the view.
    view.closeEditingPanel(0);
    EXPECT_FALSE(view.editingPanel()->isVisible());
    EXPECT_EQ(details.detail(comments).value("value").toString(), "");
    view.openEditingPanel(comments);
    view.editingText()->setText("sent");
    view.closeEditingPanel(1);
    EXPECT_EQ(details.detail(comments).value("value").toString(), "sent");
    // Column 0 holds the titles and column 1 the values.
    const QModelIndex cell = view.table()->model()->index(comments, 1);
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), "sent");
    // Comments are edited through the sheet and not in the table, while a short value such as
    // Tempo can be edited in its cell.
    EXPECT_FALSE(view.table()->model()->flags(cell) & Qt::ItemIsEditable);
    EXPECT_TRUE(view.table()->model()->flags(view.table()->model()->index(details.rowWithTitle("Tempo"), 1)) &
                Qt::ItemIsEditable);
    ws->tree().selection().setEntries({});
    EXPECT_EQ(view.filenameText()->text(), "(no file selected)");
    // The workspace outlives the test, so the entry and the undo history left by the edit are
    // taken out of it.
    ws->tree().rootGroup()->removeAllEntries();
    ws->runController().undoManager().removeAllActions();
}

// Covers editing inside the table: a refused and an accepted note, a MIDI note arriving during an
// edit, and moving a row by drag and drop.
TEST_F(PreferencesTest, DetailsTableEditsInCellsAndMovesRows)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    const QString dir = ZarvoTest::makeTempDir("cells");
    const QString path = QDir(dir).filePath("a.wav");
    ZVAppTest::writeWav(path);
    auto entry = ZVFileEntry::createWithPath(path);
    entry->refreshNow();
    ws->tree().rootGroup()->addEntry(entry);
    ZVDetails details(*ws);
    details.setState(ZVDetails::defaultTitles());
    ZVDetailsView view(&details);
    view.resize(400, 600);
    // An in-cell editor needs a table that is really on show, with room for the row, so this view
    // is sized and shown.
    view.show();
    ws->tree().selection().setEntries({entry});
    QAbstractItemModel *model = view.table()->model();

    // A refused note shows its sentence and sends nothing.
    const int note = details.rowWithTitle("Base Note");
    const QModelIndex cell = model->index(note, 1);
    // "H9" is not a note, so setData returns false and the reason appears as a prompt. "E3" is
    // accepted and reads back unchanged.
    EXPECT_FALSE(model->setData(cell, "H9"));
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_FALSE(presenter->shown()[0].informativeText.isEmpty());
    EXPECT_TRUE(model->setData(cell, "E3"));
    EXPECT_EQ(cell.data().toString(), "E3");

    // While the note's cell is edited, a MIDI note fills it in.
    view.table()->setCurrentIndex(cell);
    // Tells the details which row is being edited, so that an incoming MIDI note goes to that
    // cell's editor.
    details.setInlineEditingRow(note);
    view.table()->edit(cell);
    QApplication::processEvents();
    // The editor is looked up by its cell first and otherwise taken from the keyboard focus, which
    // an editor receives when it opens.
    auto *editor = qobject_cast<QLineEdit *>(view.table()->indexWidget(cell));
    if (!editor)
        editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_TRUE(editor);
    EXPECT_TRUE(details.midiNoteEntry(64));
    // The expected text comes from the workspace's own formatter, so the test does not fix how
    // note 64 is named.
    EXPECT_EQ(editor->text(), ws->midiNoteFormatter()->stringForObjectValue(qint64(64)));
    // Without a selection this would be -1. Zero means the text is selected from its start, so
    // typing replaces the note.
    EXPECT_EQ(editor->selectionStart(), 0);

    // Rows move by dragging: the model's drop, as the view makes it.
    std::unique_ptr<QMimeData> drag(model->mimeData({model->index(3, 0), model->index(3, 1)}));
    // The drag carries both cells of row 3, which must count as one row and not two.
    ASSERT_TRUE(drag);
    // Positions 3 and 4 are the gaps just before and just after row 3. Dropping it in either would
    // leave it where it is, so both are refused.
    EXPECT_FALSE(model->canDropMimeData(drag.get(), Qt::MoveAction, 3, 0, {}));
    EXPECT_FALSE(model->canDropMimeData(drag.get(), Qt::MoveAction, 4, 0, {}));
    const QString moved = details.state()[3];
    // Row and column -1 with a valid parent is Qt's form for a drop onto an item. Dropped on row
    // 0, the row takes position 0.
    EXPECT_TRUE(model->canDropMimeData(drag.get(), Qt::MoveAction, -1, -1, model->index(0, 0)));
    model->dropMimeData(drag.get(), Qt::MoveAction, -1, -1, model->index(0, 0));
    EXPECT_EQ(details.state()[0], moved);
    EXPECT_EQ(model->index(0, 0).data().toString(), moved);
    // The drop does the whole move by itself: the title is taken out of its old place as well as
    // inserted, so the count stays at 23.
    EXPECT_EQ(model->rowCount(), 23);

    // The selection is cleared before the entries go, so the details no longer show an entry that
    // is being removed from the shared workspace.
    ws->tree().selection().setEntries({});
    ws->tree().rootGroup()->removeAllEntries();
    ws->runController().undoManager().removeAllActions();
}

} // namespace
