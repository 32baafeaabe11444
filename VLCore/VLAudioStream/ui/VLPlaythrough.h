// VLPlaythrough: the playthrough panel's controller. It owns the application's one
// playthrough stream, and the panel (a tool window built on first opening) switches it on
// and off, chooses its devices and buffer size, ties channels in the matrix and keeps the
// whole setting as named presets. The setting survives restarts: "Playthrough State",
// "Playthrough Enabled" and "Playthrough Options Visible".
//
// The shared controller is reached through playthrough(), openPanel() and togglePanel()
// only. It goes when the application quits (aboutToQuit), and its stream with it, which
// stops playthrough and closes both devices.
//
// Presets are property lists "<name>.vmplaythrough" in $XDG_DATA_HOME/Velmora/Playthrough/
// Presets. A name is made a file name by VLPresetName; a rename never replaces a preset, a
// save replaces one only after the user agreed, and only once the new one is whole.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialog;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;
class VLBar;
class VLPlaythroughStream;
class VLPlaythroughView;

class VLPlaythrough : public QObject {
    Q_OBJECT
public:
    // The options area's height.
    static constexpr int kOptionsHeight = 83;

    // The shared controller, made on first use; null when its stream cannot be made (the
    // error was shown).
    static VLPlaythrough *playthrough();
    static void openPanel();
    static void togglePanel();
    // Deletes the shared controller, its panel and its stream, which stops playthrough and
    // closes both devices. At quit by itself; later playthrough() makes a new one.
    static void releaseShared();

    ~VLPlaythrough() override;
    VLPlaythroughStream *stream() const { return m_stream.get(); }
    QWidget *window() const { return m_window; }
    VLPlaythroughView *view() const { return m_view; }

    // --- State ---
    QVariantMap state();
    // Applies the steps present in order, each only when the one before succeeded; the
    // first failure is shown. False when a step failed.
    bool setState(const QVariantMap &state);
    void storeState();

    // --- Presets ---
    QString presetsDirectory() const { return m_presetsDirectory; }
    // The preset names in the folder, sorted.
    QStringList presetNames() const;
    QString presetPath(const QString &fileName) const;
    // Reads a preset and applies it; a file that is not a regular, bounded property list
    // with a dictionary at its root changes nothing. False when nothing was applied.
    bool loadPreset(const QString &path);
    // Saves the state as `name`; asks before replacing a preset of that name. False (shown)
    // when the name cannot be a preset's, the user kept the old one, or the write failed.
    bool savePreset(const QString &name);
    // Renames a preset; never onto another one. False (shown) when refused or failed.
    bool renamePreset(const QString &from, const QString &to);
    bool removePreset(const QString &name);

    // --- Buffer sizes ---
    // 64, 128, ... doubling while below the end of both ranges ({minimum, maximum - minimum}),
    // those inside both (the shared maximum itself not offered).
    static std::vector<uint32_t> bufferSizes(uint64_t inMin, uint64_t inLength, uint64_t outMin, uint64_t outLength);

    // --- Actions (the panel's controls) ---
    void changeEnabled(bool on);
    void changeInputDevice();
    void changeOutputDevice();
    void configureInputDevice();
    void configureOutputDevice();
    void changeBufferSize();
    void clear();
    void toggleOptions();
    void savePresetFromSheet();
    void managePresets();
    void updatePresetsPopup();
    void updateBufferSizePopup();
    // The checkbox and device popups as the stream is.
    void syncControls();

protected:
    // The window's maximize is its zoom: the frame that shows the whole matrix.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    VLPlaythrough();
    bool init();
    void buildWindow();
    void openWindow();
    void showOptions(bool shown, bool resizeWindow);
    // The window height that shows the matrix and its labels whole, the options area hidden.
    int fittingHeight() const;
    void changeDevice(bool input);
    void reloadManageTable();

    std::shared_ptr<VLPlaythroughStream> m_stream;
    QString m_presetsDirectory;
    QPointer<QWidget> m_window;
    VLBar *m_bar = nullptr;
    QToolButton *m_optionsButton = nullptr;
    QCheckBox *m_enabledButton = nullptr;
    QToolButton *m_presetsPopup = nullptr;
    QComboBox *m_inputDevicePopup = nullptr;
    QComboBox *m_outputDevicePopup = nullptr;
    QComboBox *m_bufferSizePopup = nullptr;
    QWidget *m_options = nullptr;
    VLPlaythroughView *m_view = nullptr;
    QDialog *m_savePanel = nullptr;
    QLineEdit *m_presetNameText = nullptr;
    QDialog *m_managePanel = nullptr;
    QTableWidget *m_manageTable = nullptr;
    QPushButton *m_removePresetButton = nullptr;
    QStringList m_presets;
    bool m_filling = false;
};
