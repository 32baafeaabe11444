/*
 * Builds the five panes of the preferences window and ties their controls to the stored defaults.
 * updateControls() carries values from the defaults into the controls, and itemChanged() carries a
 * user's change back, picking the default by comparing the sender's pointer with the pane's
 * controls. The controls are wired to signals that a user's action raises, so filling them from
 * code does not write back. Where a running stream or the MIDI input must follow, the pane stores
 * the default first and then calls a hook of the panel, which finds the workspace at that moment.
 * The cache pane's buttons act on the waveform cache directly and then refresh the pane.
 */
#include "ZVPreferencesPanel.h"

#include "VLAudioStreamUI.h"
#include "VLDefaults.h"
#include "VLError.h"
#include "VLMIDIManager.h"
#include "VLMIDIUI.h"
#include "VLNotificationCenter.h"
#include "VLPaths.h"
#include "VLPrompt.h"
#include "VLValue.h"
#include "VLWaveformCache.h"
#include "ZVUndoManager.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"
#include "ZarvoAppCore.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// Turns the plain character constants that name the defaults into the QString the defaults calls
// take.
QString key(const char *k)
{
    return QString::fromLatin1(k);
}

// The pane's image: the named icon or the desktop theme's, else one drawn here (a
// desktop without an icon theme would show labels alone).
QIcon themed(const char *name, const char *themeName, const QString &glyph, const QColor &colour)
{
    // The inner lookup is the fallback of the outer one, so the app's own name wins over the
    // desktop theme's name. The result is null only when both are unknown.
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name), QIcon::fromTheme(QString::fromLatin1(themeName)));
    if (!icon.isNull())
        return icon;
    // Two sizes go into one icon, so that larger displays need not scale the small one up. Corner
    // and letter follow the side: 32 gives a radius of 6.4 and an 18 pixel letter, 64 gives 12.8
    // and 36.
    for (const int side : {32, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(1, 1, side - 2, side - 2), side / 5.0, side / 5.0);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(side * 9 / 16);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
        // The painter must let go of the pixmap before the icon takes its copy.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Makes a check box that reports to the pane's itemChanged(). It listens to clicked, which
// setChecked() does not raise, so updateControls() can set the box without storing anything. The
// pane owns the box; the layout passed in only places it, and may still be without a parent of its
// own.
QCheckBox *checkBox(VLPreferencesPane *pane, QLayout *layout, const char *name, const QString &text)
{
    auto *box = new QCheckBox(text, pane);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(text);
    layout->addWidget(box);
    QObject::connect(box, &QCheckBox::clicked, pane, [pane, box] { pane->itemChanged(box); });
    return box;
}

// Makes an empty menu that reports to itemChanged(). The activated signal comes from a user's
// choice and not from setCurrentIndex() or from filling the list; it also comes when the current
// item is chosen again. The caller fills the menu and adds it to a layout.
QComboBox *popup(VLPreferencesPane *pane, const char *name, const QString &label)
{
    auto *menu = new QComboBox(pane);
    menu->setObjectName(QString::fromLatin1(name));
    menu->setAccessibleName(label);
    QObject::connect(menu, &QComboBox::activated, pane, [pane, menu] { pane->itemChanged(menu); });
    return menu;
}

// A list the device or MIDI layer fills later: one disabled item, and never a choice.
void placeholderList(QComboBox *menu, const QString &text)
{
    // The item takes index 0 like a real choice would, so the disabled state is what tells the two
    // apart; selectPort() and the MIDI pane's itemChanged() test it.
    menu->addItem(text);
    menu->setEnabled(false);
}

// The item at the stored index, or none when no item stands for it.
void selectIndex(QComboBox *menu, int64_t index)
{
    // The range is tested on the 64-bit value before it is narrowed, so a huge stored number
    // cannot wrap to a valid index. With the 17 items of the channel menu, 16 selects the last
    // one, while 17 and -1 leave nothing selected.
    menu->setCurrentIndex(index >= 0 && index < menu->count() ? int(index) : -1);
}

// Raises toggled but not clicked, so the change does not come back through itemChanged().
void setState(QCheckBox *box, bool on)
{
    box->setChecked(on);
}

} // namespace

// ------------------------------------------------------------------------------ panel

ZVPreferencesPanel::ZVPreferencesPanel()
{
    // Looks the stream up at each call instead of keeping a pointer, since the panel may exist
    // before a workspace does or outlive it. The hooks below hold a copy of this lambda and must
    // handle null.
    const auto stream = [] {
        ZVWorkspace *ws = ZVWorkspace::workspace();
        return ws ? ws->transport().playback().stream() : nullptr;
    };
    // Without a stream there is nothing to switch, and that counts as success: the error stays
    // untouched and the caller shows no alert. The hook is given no type, so the default must be
    // stored before it is called.
    applyConvertorType = [stream](VLError *error) {
        VLPlaybackStream *s = stream();
        return !s || s->setOutputConvertorTypeToDefault(error);
    };
    applyConvertorQuality = [stream] {
        if (VLPlaybackStream *s = stream())
            s->setOutputConvertorQualityToDefault();
    };
    updateMIDI = [] {
        if (ZVWorkspace *ws = ZVWorkspace::workspace())
            ws->transport().updateMIDI();
    };
}

// Makes the panes at the first call and answers the same objects, in the same order, from then on.
// The member pointers and the list refer to the same five panes.
QList<VLPreferencesPane *> ZVPreferencesPanel::panes()
{
    if (m_panes.isEmpty()) {
        // Made without a parent, which is what the destroyed handler below tests: a pane still
        // without one is deleted with the panel, and one that has a parent is left to it. The pane
        // is also the connection's context, so a pane that is already gone is not touched.
        m_generalPane = new ZVGeneralPreferencesPane;
        m_fileListPane = new ZVFileListPreferencesPane;
        m_outputPane = new ZVOutputPreferencesPane;
        m_midiPane = new ZVMIDIPreferencesPane;
        m_cachePane = new ZVCachePreferencesPane;
        m_panes = {m_generalPane, m_fileListPane, m_outputPane, m_midiPane, m_cachePane};
        // Owned by the panel until the window takes them.
        for (VLPreferencesPane *p : m_panes)
            connect(this, &QObject::destroyed, p, [p] { if (!p->parent()) delete p; });
    }
    return m_panes;
}

// ---------------------------------------------------------------------------- general

ZVGeneralPreferencesPane::ZVGeneralPreferencesPane(QWidget *parent) : VLPreferencesPane(parent)
{
    using namespace ZVDefaultsKey;
    // The boxes appear in the order they are made here, because checkBox() appends each to the
    // layout. The stretch at the end keeps them together at the top.
    auto *layout = new QVBoxLayout(this);
    undoEnabledButton = checkBox(this, layout, "undoEnabledButton", tr("Enable undo"));
    autoAnalyzeButton = checkBox(this, layout, "autoAnalyzeButton", tr("Analyze files when added"));
    retainUnrecognizedDataButton =
        checkBox(this, layout, "retainUnrecognizedDataButton", tr("Keep unrecognized data when saving"));
    reverseScrollWheelButton = checkBox(this, layout, "reverseScrollWheelButton", tr("Reverse the scroll wheel"));
    animateSplitViewsButton = checkBox(this, layout, "animateSplitViewsButton", tr("Animate showing and hiding panes"));
    disablePreviewsButton = checkBox(this, layout, "disablePreviewsButton", tr("Turn previews off after processing"));
    removeAllItemsButton = checkBox(this, layout, "removeAllItemsButton", tr("Remove all files after processing"));
    layout->addStretch(1);
    // The one table that both updateControls() and itemChanged() walk. A new box needs a row here,
    // or it is neither filled nor stored.
    m_boxes = {{undoEnabledButton, kUndoEnabled},
               {autoAnalyzeButton, kAutoAnalyze},
               {retainUnrecognizedDataButton, kRetainUnrecognizedData},
               {reverseScrollWheelButton, kReverseScrollWheel},
               {animateSplitViewsButton, kAnimateSplitViews},
               {disablePreviewsButton, kDisablePreviewsAfterProcess},
               {removeAllItemsButton, kRemoveAllAfterProcess}};
}

// The letter and colour are used only when neither icon name is found; the other panes do the same
// with their own.
QIcon ZVGeneralPreferencesPane::image() const
{
    return themed("GeneralPreferences", "preferences-system", QStringLiteral("G"), QColor(0x5a, 0x6a, 0x7a));
}

void ZVGeneralPreferencesPane::updateControls()
{
    for (const auto &[box, k] : m_boxes)
        setState(box, defaults().boolForKey(key(k)));
}

// Stores the box that was clicked. Turning undo off comes first because it can be refused, and a
// refusal must return before the loop writes the unchecked state.
void ZVGeneralPreferencesPane::itemChanged(QObject *sender)
{
    if (sender == undoEnabledButton && !undoEnabledButton->isChecked()) {
        ZVWorkspace *ws = ZVWorkspace::workspace();
        const ZVUndoManager &undo = ws->runController().undoManager();
        // With nothing to undo or redo there is no history to lose, so undo goes off without the
        // flush and its question.
        const bool history = undo.canUndo() || undo.canRedo();
        // The short circuit runs the flush only when there is history. If it answers false, undo
        // stays on: the box is checked again and the default is written as true, so the two agree.
        if (history && !ws->runController().flushUndoWithInteraction(true)) {
            undoEnabledButton->setChecked(true);
            defaults().setBool(true, key(ZVDefaultsKey::kUndoEnabled));
            return;
        }
    }
    // Matches by pointer, so at most one row is written; a sender that is not in the table changes
    // nothing.
    for (const auto &[box, k] : m_boxes)
        if (box == sender)
            defaults().setBool(box->isChecked(), key(k));
}

// -------------------------------------------------------------------------- file list

ZVFileListPreferencesPane::ZVFileListPreferencesPane(QWidget *parent) : VLPreferencesPane(parent)
{
    // The radio buttons work as one control: their group is the sender that itemChanged() sees,
    // not the single button.
    auto *layout = new QVBoxLayout(this);
    scrollToZeroButton = checkBox(this, layout, "scrollToZeroButton", tr("Scroll the waveform to its start"));
    auto *label = new QLabel(tr("Double-clicking a file:"), this);
    layout->addWidget(label);
    doubleClickActionMatrix = new QButtonGroup(this);
    doubleClickActionMatrix->setObjectName(QStringLiteral("doubleClickActionMatrix"));
    // The position in this list is the number stored as the double-click action: 0 renames, 4
    // opens the file with its application. Reordering the entries would change what an already
    // stored number means, so new ones belong at the end.
    const QStringList actions = {tr("Renames it"), tr("Opens it in Tidewell"), tr("Opens it in Brindle"),
                                 tr("Opens it in the other editor"), tr("Opens it with its application")};
    for (int tag = 0; tag < actions.size(); ++tag) {
        auto *cell = new QRadioButton(actions[tag], this);
        cell->setObjectName(QStringLiteral("doubleClickAction%1").arg(tag));
        cell->setAccessibleName(actions[tag]);
        doubleClickActionMatrix->addButton(cell, tag);
        layout->addWidget(cell);
    }
    // idClicked follows a user's click and not setChecked(), so updateControls() does not store
    // the action it has just read.
    connect(doubleClickActionMatrix, &QButtonGroup::idClicked, this,
            [this] { itemChanged(doubleClickActionMatrix); });
    layout->addStretch(1);
}

QIcon ZVFileListPreferencesPane::image() const
{
    return themed("FileListPreferences", "view-list-details", QStringLiteral("\u2261"), QColor(0x3a, 0x7b, 0xc8));
}

// Shows the stored action, which may be a number that no button has. A stored 2 checks the third
// button; a stored 9 finds none and clears whatever was checked before.
void ZVFileListPreferencesPane::updateControls()
{
    setState(scrollToZeroButton, defaults().boolForKey(key(ZVDefaultsKey::kAutoScrollToZero)));
    const int64_t action = defaults().integerForKey(key(ZVDefaultsKey::kDoubleClickAction));
    // The bounds are tested before the cast to int, so a large 64-bit value cannot be cut down to
    // a valid tag.
    QAbstractButton *cell = action >= 0 && action <= INT_MAX ? doubleClickActionMatrix->button(int(action)) : nullptr;
    if (cell) {
        cell->setChecked(true);
    } else if (QAbstractButton *checked = doubleClickActionMatrix->checkedButton()) {
        // A number no cell stands for: none is selected.
        doubleClickActionMatrix->setExclusive(false);
        // An exclusive group does not let its checked button be unchecked, so the group is made
        // non-exclusive for this one step and exclusive again right after it.
        checked->setChecked(false);
        doubleClickActionMatrix->setExclusive(true);
    }
}

// checkedId() is -1 while no button is checked; the test keeps that from being stored as an
// action.
void ZVFileListPreferencesPane::itemChanged(QObject *sender)
{
    if (sender == scrollToZeroButton)
        defaults().setBool(scrollToZeroButton->isChecked(), key(ZVDefaultsKey::kAutoScrollToZero));
    else if (sender == doubleClickActionMatrix && doubleClickActionMatrix->checkedId() >= 0)
        defaults().setInteger(doubleClickActionMatrix->checkedId(), key(ZVDefaultsKey::kDoubleClickAction));
}

// ----------------------------------------------------------------------------- output

ZVOutputPreferencesPane::ZVOutputPreferencesPane(QWidget *parent) : VLPreferencesPane(parent)
{
    // Builds the rows from top to bottom. The device list is filled here so the menu has contents
    // at once, and again at each updateControls().
    auto *form = new QFormLayout(this);
    outputDevicesPopup = popup(this, "outputDevicesPopup", tr("Output device"));
    fillDevices();
    form->addRow(tr("Output device:"), outputDevicesPopup);
    outputConvertorTypePopup = popup(this, "outputConvertorTypePopup", tr("Sample rate convertor"));
    // The index of the item is the stored convertor type, 0 for the standard one and 1 for the
    // resampler, so the order here must stay.
    outputConvertorTypePopup->addItems({tr("Standard"), tr("High quality resampler")});
    form->addRow(tr("Sample rate convertor:"), outputConvertorTypePopup);
    outputConvertorQualitySlider = new QSlider(Qt::Horizontal, this);
    outputConvertorQualitySlider->setObjectName(QStringLiteral("outputConvertorQualitySlider"));
    outputConvertorQualitySlider->setAccessibleName(tr("Convertor quality"));
    // The slider counts whole steps, while the default holds a fraction from 0 to 1;
    // updateControls() multiplies by kQualitySteps and itemChanged() divides by it.
    outputConvertorQualitySlider->setRange(0, kQualitySteps);
    // Waits for the end of a drag, so one drag stores and applies the quality once instead of at
    // each step on the way.
    connect(outputConvertorQualitySlider, &QSlider::sliderReleased, this,
            [this] { itemChanged(outputConvertorQualitySlider); });
    // This signal comes before the slider has taken over its new value. The queued call lets that
    // happen first; a direct one would store the value from before the key or click.
    connect(outputConvertorQualitySlider, &QSlider::actionTriggered, this, [this](int action) {
        // Keys and clicks on the groove; drags end at sliderReleased.
        if (action != QAbstractSlider::SliderMove)
            QMetaObject::invokeMethod(this, [this] { itemChanged(outputConvertorQualitySlider); }, Qt::QueuedConnection);
    });
    form->addRow(tr("Quality:"), outputConvertorQualitySlider);
    auto *boxRow = new QVBoxLayout;
    latencyCompensationButton =
        checkBox(this, boxRow, "latencyCompensationButton", tr("Compensate for the output's latency"));
    form->addRow(boxRow);
}

QIcon ZVOutputPreferencesPane::image() const
{
    return themed("OutputPreferences", "audio-speakers", QStringLiteral("\u266A"), QColor(0x2e, 0x9a, 0x5c));
}

// Lists the output devices, with a disabled placeholder when there are none.
void ZVOutputPreferencesPane::fillDevices()
{
    VLAudioDeviceUI::buildPopupWithOutputDevices(*outputDevicesPopup);
    // Must come before the placeholder is added: afterwards the count would be 1 and the menu
    // would be enabled with nothing real in it. updateControls() takes the disabled state to mean
    // that there is no device to select.
    outputDevicesPopup->setEnabled(outputDevicesPopup->count() > 0);
    if (outputDevicesPopup->count() == 0)
        outputDevicesPopup->addItem(tr("No output devices"));
}

void ZVOutputPreferencesPane::updateControls()
{
    using namespace ZVDefaultsKey;
    // Devices come and go while the window is closed.
    fillDevices();
    VLError error;
    const std::optional<VLAudioDevice> device = VLAudioDevice::userDefaultOutputDevice(&error);
    // Looks the device up by its ID, not by its position, as the list may have changed. If there
    // is no default device, the menu is disabled or the ID is not listed, the index becomes -1 and
    // nothing is shown as chosen.
    outputDevicesPopup->setCurrentIndex(
        device && outputDevicesPopup->isEnabled() ? outputDevicesPopup->findData(QVariant::fromValue(device->deviceID()))
                                                  : -1);
    selectIndex(outputConvertorTypePopup, defaults().integerForKey(key(kPlaybackConvertorType)));
    // A stored value outside the range is brought to its nearer end, so 1.7 counts as 1 and -0.2
    // as 0.
    const double quality = qBound(0.0, defaults().doubleForKey(key(kPlaybackConvertorQuality)), 1.0);
    // Rounds to the nearest step rather than down, so that a fraction stored as a float, a little
    // below its step, comes back to the same step. The slider's own change of value is not
    // connected, so nothing is written back.
    outputConvertorQualitySlider->setValue(int(std::lround(quality * kQualitySteps)));
    setState(latencyCompensationButton, defaults().boolForKey(key(kPlaybackLatencyCompensation)));
}

void ZVOutputPreferencesPane::itemChanged(QObject *sender)
{
    using namespace ZVDefaultsKey;
    // Null when no panel exists or it is of another class. The choice is then still stored, and
    // only the step that applies it to the running stream is left out.
    ZVPreferencesPanel *panel = qobject_cast<ZVPreferencesPanel *>(VLPreferencesPanel::existingInstance());
    if (sender == outputDevicesPopup) {
        // The selection may be empty, and then the default device stays as it was.
        if (const auto device = VLAudioDeviceUI::selectedDevice(*outputDevicesPopup))
            VLAudioDevice::setUserDefaultOutputDevice(*device);
    } else if (sender == outputConvertorTypePopup && outputConvertorTypePopup->currentIndex() >= 0) {
        // Stored before the hook runs, because the hook is passed no type and sets the stream to
        // the default. If the stream refuses, the error is shown and the stored choice remains.
        defaults().setInteger(outputConvertorTypePopup->currentIndex(), key(kPlaybackConvertorType));
        VLError error;
        if (panel && panel->applyConvertorType && !panel->applyConvertorType(&error))
            error.alert();
    } else if (sender == outputConvertorQualitySlider) {
        // The value is made a float before the division; whole-number division would give 0 for
        // each step below the top one.
        defaults().setFloat(float(outputConvertorQualitySlider->value()) / kQualitySteps, key(kPlaybackConvertorQuality));
        if (panel && panel->applyConvertorQuality)
            panel->applyConvertorQuality();
    } else if (sender == latencyCompensationButton) {
        // No hook follows here: this pane only stores the latency setting.
        defaults().setBool(latencyCompensationButton->isChecked(), key(kPlaybackLatencyCompensation));
    }
}

// ------------------------------------------------------------------------------- MIDI

ZVMIDIPreferencesPane::ZVMIDIPreferencesPane(QWidget *parent) : VLPreferencesPane(parent)
{
    // The port menu is filled before the observer is added and again at each setup change, which
    // is why updateControls() of this pane selects a port without listing the ports anew.
    auto *form = new QFormLayout(this);
    auto *top = new QVBoxLayout;
    MIDIEnabledButton = checkBox(this, top, "MIDIEnabledButton", tr("Play files from MIDI notes"));
    form->addRow(top);
    MIDIPortPopup = popup(this, "MIDIPortPopup", tr("MIDI input"));
    fillPorts();
    // A keyboard plugged in while the window is open is offered at once.
    VLNotificationCenter::defaultCenter().addObserver(this, QStringLiteral("midiSetupChanged"), nullptr,
                                                      [this](const VLNotification &) {
                                                          // Refilling replaces the items and with them the
                                                          // selection, so the stored port has to be selected
                                                          // again, and only after the list is complete.
                                                          fillPorts();
                                                          selectPort();
                                                      });
    form->addRow(tr("Input:"), MIDIPortPopup);
    MIDIChannelPopup = popup(this, "MIDIChannelPopup", tr("MIDI channel"));
    // Placed first so that an item's index is the stored channel number: 0 stands for all
    // channels, 1 to 16 for the channel of that name.
    MIDIChannelPopup->addItem(tr("All channels"));
    for (int channel = 1; channel <= 16; ++channel)
        MIDIChannelPopup->addItem(QString::number(channel));
    form->addRow(tr("Channel:"), MIDIChannelPopup);
    auto *bottom = new QVBoxLayout;
    MIDIOverrideBaseNoteButton =
        checkBox(this, bottom, "MIDIOverrideBaseNoteButton", tr("Ignore the files' base notes"));
    form->addRow(bottom);
}

QIcon ZVMIDIPreferencesPane::image() const
{
    return themed("MIDIPreferences", "audio-midi", QStringLiteral("M"), QColor(0xc0, 0x6a, 0x1e));
}

// Lists the physical inputs, or one disabled placeholder when there is no manager or no input. It
// does not select a port; the caller goes on to selectPort().
void ZVMIDIPreferencesPane::fillPorts()
{
    VLMIDIManager *manager = VLMIDIManager::defaultManager();
    if (manager)
        VLMIDIUI::setEndpointsToPopup(manager->physicalInputs(), MIDIPortPopup);
    if (!manager || MIDIPortPopup->count() == 0) {
        // Without a manager the list above was not rebuilt, so a placeholder from an earlier call
        // may still be there; a second one would otherwise be added below it.
        MIDIPortPopup->clear();
        placeholderList(MIDIPortPopup, tr("No MIDI inputs"));
    }
}

// Selects the input whose item data equals the stored port. An unknown port, such as a keyboard
// now unplugged, gives -1 and an empty menu, while the default keeps it for when it returns. A
// disabled menu shows index 0, the placeholder's text.
void ZVMIDIPreferencesPane::selectPort()
{
    const QVariant port = qint64(defaults().integerForKey(key(ZVDefaultsKey::kMIDIPort)));
    MIDIPortPopup->setCurrentIndex(MIDIPortPopup->isEnabled() ? MIDIPortPopup->findData(port) : 0);
}

void ZVMIDIPreferencesPane::updateControls()
{
    using namespace ZVDefaultsKey;
    setState(MIDIEnabledButton, defaults().boolForKey(key(kMIDIEnabled)));
    selectPort();
    selectIndex(MIDIChannelPopup, defaults().integerForKey(key(kMIDIChannel)));
    setState(MIDIOverrideBaseNoteButton, defaults().boolForKey(key(kMIDIOverrideBaseNote)));
}

// Stores the changed setting. Turning MIDI on or off and changing the port also call updateMIDI()
// afterwards, so the input follows the new default; the hook gets no arguments and relies on the
// default being stored already.
void ZVMIDIPreferencesPane::itemChanged(QObject *sender)
{
    using namespace ZVDefaultsKey;
    ZVPreferencesPanel *panel = qobject_cast<ZVPreferencesPanel *>(VLPreferencesPanel::existingInstance());
    if (sender == MIDIEnabledButton) {
        defaults().setBool(MIDIEnabledButton->isChecked(), key(kMIDIEnabled));
        if (panel && panel->updateMIDI)
            panel->updateMIDI();
    } else if (sender == MIDIPortPopup && MIDIPortPopup->isEnabled() && MIDIPortPopup->currentIndex() >= 0) {
        // The port's number comes from the item's data, not from its index, so it stays right when
        // the list is ordered differently. The enabled test above keeps the placeholder, which has
        // no port, from being stored.
        defaults().setInteger(VLValue::toInt32(MIDIPortPopup->currentData()), key(kMIDIPort));
        if (panel && panel->updateMIDI)
            panel->updateMIDI();
    } else if (sender == MIDIChannelPopup && MIDIChannelPopup->currentIndex() >= 0) {
        // Read at each note: the input stays as it is.
        defaults().setInteger(MIDIChannelPopup->currentIndex(), key(kMIDIChannel));
    } else if (sender == MIDIOverrideBaseNoteButton) {
        defaults().setBool(MIDIOverrideBaseNoteButton->isChecked(), key(kMIDIOverrideBaseNote));
    }
}

// ------------------------------------------------------------------------------ cache

ZVCachePreferencesPane::ZVCachePreferencesPane(QWidget *parent) : VLPreferencesPane(parent)
{
    // The result is not kept here; the pane reaches the cache through static calls.
    VLWaveformCache::sharedInstance();
    auto *layout = new QVBoxLayout(this);
    waveformCacheEnabledButton =
        checkBox(this, layout, "waveformCacheEnabledButton", tr("Keep the analyses of files in a cache"));
    useCacheExclusivelyButton =
        checkBox(this, layout, "useCacheExclusivelyButton", tr("Keep analyses only in the cache, not in the files"));
    auto *form = new QFormLayout;
    waveformCacheSizeText = new QLabel(this);
    waveformCacheSizeText->setObjectName(QStringLiteral("waveformCacheSizeText"));
    form->addRow(tr("Size:"), waveformCacheSizeText);
    waveformCacheLocationText = new QLabel(this);
    waveformCacheLocationText->setObjectName(QStringLiteral("waveformCacheLocationText"));
    // Lets the user mark the path with the mouse and copy it; the label is not editable.
    waveformCacheLocationText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(tr("Location:"), waveformCacheLocationText);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    // The name in each row serves twice: with "Button" added it is the object name, such as
    // "emptyCacheButton", and it decides which method a click runs. Any name but the first two
    // runs updateCache(), so a new row needs a branch of its own.
    const std::pair<const char *, QString> commands[] = {{"chooseWaveformCacheLocation", tr("Choose...")},
                                                         {"emptyCache", tr("Empty")},
                                                         {"updateCache", tr("Update")}};
    for (const auto &[name, text] : commands) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name) + QStringLiteral("Button"));
        buttons->addWidget(button);
        // The click handler outlives this constructor and its local table, so it holds its own
        // copy of the name.
        const QString command = QString::fromLatin1(name);
        connect(button, &QPushButton::clicked, this, [this, command] {
            if (command == QLatin1String("chooseWaveformCacheLocation"))
                chooseWaveformCacheLocation();
            else if (command == QLatin1String("emptyCache"))
                emptyCache();
            else
                updateCache();
        });
    }
    layout->addLayout(buttons);
    layout->addStretch(1);
}

QIcon ZVCachePreferencesPane::image() const
{
    return themed("WaveformCachePreferences", "drive-harddisk", QStringLiteral("\u223F"), QColor(0x8a, 0x4a, 0xb0));
}

// Reads the switches, the location and the size afresh. The button actions below call it too,
// since each can change what the labels show.
void ZVCachePreferencesPane::updateControls()
{
    setState(waveformCacheEnabledButton, defaults().boolForKey(key(VLWaveformCache::kEnabledKey)));
    setState(useCacheExclusivelyButton, defaults().boolForKey(key(VLWaveformCache::kExclusiveKey)));
    // Shown as a chosen location is stored, the home folder as "~", also the default's.
    waveformCacheLocationText->setText(
        VLPaths::abbreviateWithTilde(VLPaths::expandTilde(defaults().stringForKey(key(VLWaveformCache::kLocationKey)))));
    waveformCacheSizeText->setText(VLWaveformCache::cacheSize());
}

// The two switches are only stored here; the labels are not refreshed, as neither click moves or
// empties the cache in this method.
void ZVCachePreferencesPane::itemChanged(QObject *sender)
{
    if (sender == waveformCacheEnabledButton)
        defaults().setBool(waveformCacheEnabledButton->isChecked(), key(VLWaveformCache::kEnabledKey));
    else if (sender == useCacheExclusivelyButton)
        defaults().setBool(useCacheExclusivelyButton->isChecked(), key(VLWaveformCache::kExclusiveKey));
}

// Asks for a folder and moves the cache's location there.
void ZVCachePreferencesPane::chooseWaveformCacheLocation()
{
    VLPathRequest request;
    request.title = QStringLiteral("Choose destination directory");
    request.chooseFiles = false;
    request.chooseDirectories = true;
    request.identifier = QStringLiteral("chooseWaveformCacheLocation");
    const QString folder = VLPrompts::requestPath(request);
    // An empty path means that no folder was chosen; the location and the labels stay as they are.
    if (folder.isEmpty())
        return;
    VLError error;
    if (!VLWaveformCache::setCacheLocation(folder, &error))
        error.alert();
    // Runs after a failure as well, so the label shows the location that is stored and not the one
    // that was asked for.
    updateControls();
}

// Empties at once, without a question from this method, then refreshes so that the size shown is
// the one after emptying.
void ZVCachePreferencesPane::emptyCache()
{
    VLWaveformCache::emptyCache();
    updateControls();
}

// Refreshes only after the cache call returns, so the size label is read from the cache as that
// call left it.
void ZVCachePreferencesPane::updateCache()
{
    VLWaveformCache::updateCache();
    updateControls();
}
