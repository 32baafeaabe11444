// ZVPreferencesPanel: the application's preferences window, opened by the command
// "openPreferences:" (Preferences..., Ctrl+,) through ZVPreferencesPanel::open(). Five
// panes show settings of the defaults store and write a control's new value back at
// once: General, File List, Output, MIDI and Waveform Cache. The panes hold no settings
// of their own, so a setting changed elsewhere shows at the next update().
//
// Controls show what the setting's reader reads (the same VLDefaults accessor); a stored
// number that no item stands for selects nothing and stays stored until the user
// chooses. The output-device list is filled from the audio devices each time the
// controls update (empty: one disabled item, and "Output Device" is never written). The
// MIDI-port list holds the physical MIDI inputs, refilled when the MIDI setup changes
// (none: one disabled item, and "MIDI Port" is never written).
//
// The workspace side the panes call is reached through hooks: applying the convertor
// settings to the workspace's playback stream (installed by the panel; without a running
// stream the setting is only stored) and re-establishing the MIDI input (installed by the
// window; without it the setting is only stored).
//
// Threads: main thread only.
#pragma once

#include "VLPreferencesPanel.h"

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class VLError;

class ZVGeneralPreferencesPane;
class ZVFileListPreferencesPane;
class ZVOutputPreferencesPane;
class ZVMIDIPreferencesPane;
class ZVCachePreferencesPane;

class ZVPreferencesPanel : public VLPreferencesPanel {
    Q_OBJECT
public:
    static constexpr const char *kOpenPreferences = "openPreferences:";

    // The shared panel as this class (created by the first call).
    static ZVPreferencesPanel *sharedInstance() { return VLPreferencesPanel::sharedInstance<ZVPreferencesPanel>(); }
    static void open() { sharedInstance()->_openPane(); }
    static void update() { sharedInstance()->_update(); }

    QString panelName() const override { return QStringLiteral("ZVPreferences"); }
    QList<VLPreferencesPane *> panes() override;

    ZVGeneralPreferencesPane *generalPane() { panes(); return m_generalPane; }
    ZVFileListPreferencesPane *fileListPane() { panes(); return m_fileListPane; }
    ZVOutputPreferencesPane *outputPane() { panes(); return m_outputPane; }
    ZVMIDIPreferencesPane *midiPane() { panes(); return m_midiPane; }
    ZVCachePreferencesPane *cachePane() { panes(); return m_cachePane; }

    // The convertor type is applied to the playback stream (false with the error, which
    // the pane shows); the quality too; the MIDI input set up anew.
    std::function<bool(VLError *)> applyConvertorType;
    std::function<void()> applyConvertorQuality;
    std::function<void()> updateMIDI;

private:
    friend class VLPreferencesPanel;
    ZVPreferencesPanel();

    QList<VLPreferencesPane *> m_panes;
    ZVGeneralPreferencesPane *m_generalPane = nullptr;
    ZVFileListPreferencesPane *m_fileListPane = nullptr;
    ZVOutputPreferencesPane *m_outputPane = nullptr;
    ZVMIDIPreferencesPane *m_midiPane = nullptr;
    ZVCachePreferencesPane *m_cachePane = nullptr;
};

class ZVGeneralPreferencesPane : public VLPreferencesPane {
    Q_OBJECT
public:
    explicit ZVGeneralPreferencesPane(QWidget *parent = nullptr);
    QString identifier() const override { return QStringLiteral("general"); }
    QString title() const override { return QStringLiteral("General"); }
    QString tooltip() const override { return QStringLiteral("General preferences"); }
    QIcon image() const override;
    void updateControls() override;
    void itemChanged(QObject *sender) override;

    QCheckBox *undoEnabledButton, *autoAnalyzeButton, *retainUnrecognizedDataButton, *reverseScrollWheelButton,
        *animateSplitViewsButton, *disablePreviewsButton, *removeAllItemsButton;

private:
    QList<std::pair<QCheckBox *, const char *>> m_boxes;
};

class ZVFileListPreferencesPane : public VLPreferencesPane {
    Q_OBJECT
public:
    explicit ZVFileListPreferencesPane(QWidget *parent = nullptr);
    QString identifier() const override { return QStringLiteral("fileList"); }
    QString title() const override { return QStringLiteral("File List"); }
    QString tooltip() const override { return QStringLiteral("File List preferences"); }
    QIcon image() const override;
    void updateControls() override;
    void itemChanged(QObject *sender) override;

    QCheckBox *scrollToZeroButton;
    // One radio button per double-click action, its id the action's number.
    QButtonGroup *doubleClickActionMatrix;
};

class ZVOutputPreferencesPane : public VLPreferencesPane {
    Q_OBJECT
public:
    explicit ZVOutputPreferencesPane(QWidget *parent = nullptr);
    QString identifier() const override { return QStringLiteral("output"); }
    QString title() const override { return QStringLiteral("Output"); }
    QString tooltip() const override { return QStringLiteral("Output preferences"); }
    QIcon image() const override;
    void updateControls() override;
    void itemChanged(QObject *sender) override;

    QComboBox *outputDevicesPopup, *outputConvertorTypePopup;
    // 0...1000 for the quality's 0...1.
    QSlider *outputConvertorQualitySlider;
    QCheckBox *latencyCompensationButton;
    static constexpr int kQualitySteps = 1000;

private:
    // The output devices with their IDs as data; none: one disabled item.
    void fillDevices();
};

class ZVMIDIPreferencesPane : public VLPreferencesPane {
    Q_OBJECT
public:
    explicit ZVMIDIPreferencesPane(QWidget *parent = nullptr);
    QString identifier() const override { return QStringLiteral("midi"); }
    QString title() const override { return QStringLiteral("MIDI"); }
    QString tooltip() const override { return QStringLiteral("MIDI preferences"); }
    QIcon image() const override;
    void updateControls() override;
    void itemChanged(QObject *sender) override;

    QCheckBox *MIDIEnabledButton;
    // The physical MIDI inputs, each with its unique ID as data; none: one disabled item.
    QComboBox *MIDIPortPopup, *MIDIChannelPopup;
    QCheckBox *MIDIOverrideBaseNoteButton;

private:
    void fillPorts();
    void selectPort();
};

class ZVCachePreferencesPane : public VLPreferencesPane {
    Q_OBJECT
public:
    explicit ZVCachePreferencesPane(QWidget *parent = nullptr);
    QString identifier() const override { return QStringLiteral("cache"); }
    QString title() const override { return QStringLiteral("Waveform Cache"); }
    QString tooltip() const override { return QStringLiteral("Waveform Cache preferences"); }
    QIcon image() const override;
    void updateControls() override;
    void itemChanged(QObject *sender) override;

    // The pane's commands: a folder chosen through the prompt presenter's path request
    // becomes the cache's parent folder (a failure shows its error and changes nothing);
    // emptying and updating ask for confirmation themselves; each shows the size anew.
    void chooseWaveformCacheLocation();
    void emptyCache();
    void updateCache();

    QCheckBox *waveformCacheEnabledButton, *useCacheExclusivelyButton;
    QLabel *waveformCacheSizeText, *waveformCacheLocationText;
};
