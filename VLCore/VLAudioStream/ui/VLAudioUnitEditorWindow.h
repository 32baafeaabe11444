// VLAudioUnitEditorWindow: the editor window of one audio-unit node, behind
// VLAudioUnitEditor (VLAudioStreamUIInit installs it as the entries' editor factory).
//
// Layout: a 36-pixel control strip (VLAudioUnitEditorControlView) with the bypass box
// ("enabledButton", on = not bypassed) and the presets pull-down ("presetsPopup"), above
// the unit's view: the plug-in's own X11 UI, embedded, where it has one and the display is
// X11; else (or when that UI fails to load) the generic parameter view (a slider and a
// field per parameter, check boxes for toggles; a menu of the scale points' labels, which set
// their own values, alone for an enumeration and beside the slider for a range; outputs
// refreshed by the timer). The window is the view's size plus the strip; a view that asks for another
// size gets w x (h + 36).
// Title "<display name> : <current preset name>".
//
// Presets: "Load..." (a file dialog), "Save..." (a sheet: name, library 0 user or 1 local),
// "Manage..." (a sheet: table of the user presets with "name" and "library", rename and
// move in place, remove); then the unit's factory presets; then the preset files of both
// libraries, by name. Names go through VLPresetName: one path component; "", "." and a
// leading "." are refused with the reason shown. A save replaces a preset only when asked
// and writes atomically: the old preset stays until the new one is whole. Renames and moves
// never replace another preset. Failures show an alert with the path and the reason; the
// menu always shows what is on disk.
//
// Parameter changes: the unit's parameter listener only sets a flag, which a 30 Hz timer
// turns into the notification "audioUnitParameterChanged" (sender: the entry).
//
// Main thread only.
#pragma once

#include "VLAudioUnitEntry.h"

#include <QDialog>
#include <QWidget>

#include <atomic>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace platform::lv2 {
class PluginUI;
}

// The control strip: our "background" image stretched over it, a gray line along its
// bottom edge.
class VLAudioUnitEditorControlView : public QWidget {
public:
    explicit VLAudioUnitEditorControlView(QWidget *parent = nullptr);
    static constexpr int kHeight = 36;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One control per parameter of the unit's global scope.
class VLGenericParameterView : public QWidget {
public:
    VLGenericParameterView(VLAudioUnitEntry &entry, QWidget *parent = nullptr);
    // Shows the unit's current values (outputs included).
    void refresh();

private:
    struct Row;
    // Sets the unit's parameter and shows the value in the row (a typed value in its field).
    void set(Row &row, float value, bool typed = false);
    VLAudioUnitEntry &m_entry;
    std::vector<std::shared_ptr<Row>> m_rows;
};

// The editor (not a widget: its show and close are the entry's); window() is the window.
class VLAudioUnitEditorWindow : public VLAudioUnitEditor {
public:
    explicit VLAudioUnitEditorWindow(VLAudioUnitEntry &entry);
    ~VLAudioUnitEditorWindow() override;
    QWidget *window() const { return m_window; }
    // The window the entry's editors are made in (VLAudioStreamUIInit installs it).
    static std::unique_ptr<VLAudioUnitEditor> create(VLAudioUnitEntry &entry);

    // VLAudioUnitEditor
    void show() override;
    void close() override;
    void setCanChangeEnabled(bool can) override;

    VLAudioUnitEntry &entry() const { return m_entry; }
    // The embedded plug-in UI's container, or null when the generic view shows.
    QWidget *pluginView() const { return m_pluginView; }
    // The unit's view asks for a size: the window becomes w x (h + 36).
    void resizeWindow(const QSize &viewSize);
    void updateTitle();

    // --- Presets ------------------------------------------------------------------------
    struct UserPreset {
        QString path;
        QString name;
        int library = 0;
    };
    const std::vector<UserPreset> &userPresets() const { return m_userPresets; }
    void buildPresetsMenu();
    QMenu *presetsMenu() const { return m_presetsMenu; }
    // base / manufacturer / unit / name.aupreset (without a name: the unit's folder); empty
    // for a name that cannot be a file name (`reason` set).
    QString pathForPresetName(const QString &name, int library, QString *reason = nullptr) const;
    void loadFactoryPreset(int number);
    bool loadUserPreset(const QString &path);
    enum class SaveResult { Saved, Exists, Refused, Failed };
    // Saves the unit's settings as `name` in `library`; an existing preset is kept
    // (Exists) unless `replace`. Failures show their alert.
    SaveResult savePreset(const QString &name, int library, bool replace);
    // The manage table's edits: a new name or library for record `row`. False (alert shown,
    // both presets kept) when the target exists or the move fails.
    bool renameUserPreset(int row, const QString &name);
    bool moveUserPreset(int row, int library);
    bool removeUserPreset(int row);

    // The sheets, as the menu opens them (tests drive them offscreen).
    QDialog *openSaveSheet();
    QDialog *openManageSheet();

private:
    static void parameterChanged(void *refCon, platform::audiounit::AudioUnit *unit,
                                 platform::audiounit::AudioUnitParameterID id, platform::audiounit::AudioUnitScope scope,
                                 platform::audiounit::AudioUnitElement element, float value);
    // The plug-in's own UI in the window; false (nothing added) when it cannot show.
    bool embedPluginUI();
    // The view that shows (generic or the plug-in's own) shows the unit's values.
    void refreshView();
    void buildUserPresets();
    bool confirmPresetDirectory(int library);
    bool movePreset(int row, const QString &name, int library);
    void reloadManageTable();
    void failed(const QString &what, const QString &path, const QString &reason);

    class Window;
    VLAudioUnitEntry &m_entry;
    QWidget *m_window;   // owned; deleted with the editor
    VLAudioUnitEditorControlView *m_controlView;
    QCheckBox *m_enabledButton;
    QToolButton *m_presetsPopup;
    QMenu *m_presetsMenu;
    VLGenericParameterView *m_genericView = nullptr;
    QWidget *m_pluginView = nullptr;
    std::unique_ptr<platform::lv2::PluginUI> m_pluginUI;
    QSize m_pluginSize;
    QVBoxLayout *m_layout;
    std::vector<UserPreset> m_userPresets;
    QDialog *m_saveSheet = nullptr;
    QDialog *m_manageSheet = nullptr;
    QTableWidget *m_manageTable = nullptr;
    QTimer *m_timer;
    std::atomic<bool> m_parameterChanged{false};
    platform::audiounit::AudioUnit *m_listenedUnit = nullptr;
    bool m_closing = false;
    int m_bypassObserver = 0;
};
