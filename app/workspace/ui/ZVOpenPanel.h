// ZVOpenPanel: the Add to List panel. A file panel of our own over QFileSystemModel (the
// toolkit's dialog cannot take files and folders in one choice) with a description of the
// chosen file (icon, format, channels, length, bit range, rate, layers) and a Play button
// that previews it on a playback stream of the panel's own, beside the workspace's.
//
// Usage: openPanel(), set the choices allowed, runModalForTypes(types); on Accepted,
// filenames() holds the chosen paths. Tests call prepareToRun() with the modifiers they want
// held, then drive the shown dialog and end it with done().
//
// The preview stream is made with the panel; when the panel closes (whatever the answer) it
// stops and lets go of the device, and a later run makes it again. Where the device refuses
// a stream, the panel still works and Play stays disabled.
//
// Tidewell documents (".tdwl" folders) are chosen as files and described from their own
// property lists, never played; holding Alt while the panel opens lets the user browse
// inside them instead.
//
// Main thread only; the stream renders on the audio hardware's thread.
#pragma once

#include "VLPlaybackStream.h"

#include <QDialog>
#include <QStringList>
#include <memory>
#include <optional>

class QCheckBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QToolButton;
class QTreeView;
class VLBitRangeFormatter;
class VLChannelsFormatter;
class VLFormatFormatter;
class VLSampleRateFormatter;
class VLTimeFormatter;
class ZVOpenPanelFilter;

class ZVOpenPanel : public QDialog, public VLPlaybackStreamDelegate {
    Q_OBJECT
public:
    // What the panel reads of a Tidewell document: the layer count, and per layer its rate,
    // channel count and end. A missing or unusable information file counts as rate 0 and
    // no channels, and its layer adds no length.
    struct TidewellDescription {
        int32_t layers = 0;
        double length = 0.0;                // seconds: the latest layer end, 0 without layers
        std::optional<uint32_t> rate;       // unset: the layers differ, or the first has none
        std::optional<uint32_t> channels;   // likewise
    };
    static TidewellDescription describeTidewellPackage(const QString &path);
    static bool isTidewellPackage(const QString &path);

    static std::unique_ptr<ZVOpenPanel> openPanel(QWidget *parent = nullptr);
    explicit ZVOpenPanel(QWidget *parent = nullptr);
    ~ZVOpenPanel() override;

    void setAllowsMultipleSelection(bool allows);
    void setCanChooseDirectories(bool can);
    // Extensions (without the dot, any case) and four-character type codes of the files
    // shown; folders are always shown. Empty: every file.
    void setAllowedTypes(const QStringList &extensions, const QList<uint32_t> &typeCodes);

    // `types` mixes extensions with type codes written as "'AIFF'". Answers QDialog::Accepted
    // or Rejected.
    int runModalForTypes(const QStringList &types);
    int runModalForDirectory(const QString &directory, const QString &file, const QStringList &types);
    // What runModalForDirectory does before it shows the panel, with the modifiers held then.
    void prepareToRun(const QString &directory, const QString &file, const QStringList &types,
                      Qt::KeyboardModifiers modifiers);
    // Stops the preview and lets go of the stream, then closes: every way out passes here.
    void done(int result) override;

    // The answer: the chosen paths once the panel closed with Accepted, else empty.
    QStringList filenames() const { return m_filenames; }
    // The rows selected now.
    QStringList selectedPaths() const;
    QString directory() const;
    void setDirectory(const QString &path);
    // Selects these paths of the shown folder (others are ignored) and describes the choice.
    void selectPaths(const QStringList &paths);
    bool treatsFilePackagesAsDirectories() const { return m_packagesAsFolders; }

    // Describes the chosen file (the selection's change calls it).
    void panelSelectionDidChange();
    // Play's action: stops the preview when it plays, else plays the file from its start.
    void play();
    VLPlaybackStream *graph() const { return m_graph.get(); }

    // --- Layers owner ---
    int32_t layerCount() const override { return 1; }
    std::vector<std::shared_ptr<VLAudioFileLayer>> layers() const override { return m_layers; }
    std::shared_ptr<VLMasterLayer> masterLayer() const override { return m_masterLayer; }

    // --- Stream news ---
    void playbackDidStart() override;
    void playbackDidStop() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildInterface();
    QWidget *buildAccessoryView();
    bool startStream();
    void closeStream();
    // Stops the preview's stream and lets it go; the layers keep their files.
    void dropStream();
    void describe(const QStringList &paths);
    void startPreview();
    void clearDescription();
    void activate(const QModelIndex &index);
    // The folder field's Return: a folder opens, a file is selected in its folder.
    void goToTypedPath();
    bool opensAsFolder(const QString &path) const;
    void updateOpenButton();
    QString sourcePath(const QModelIndex &proxyIndex) const;

    // Declared before the stream, so the stream goes first and the layers after it.
    std::shared_ptr<VLMasterLayer> m_masterLayer;
    std::shared_ptr<VLAudioFileLayer> m_layer;
    std::vector<std::shared_ptr<VLAudioFileLayer>> m_layers;
    std::shared_ptr<VLPlaybackStream> m_graph;
    bool m_graphRunning = false;
    bool m_showsStop = false;   // Play's title, as the stream last reported

    std::unique_ptr<VLChannelsFormatter> m_channelsFormatter;
    std::unique_ptr<VLFormatFormatter> m_formatFormatter;
    std::unique_ptr<VLTimeFormatter> m_lengthFormatter;
    std::unique_ptr<VLBitRangeFormatter> m_rangeFormatter;
    std::unique_ptr<VLSampleRateFormatter> m_rateFormatter;

    QFileSystemModel *m_model = nullptr;
    ZVOpenPanelFilter *m_filter = nullptr;
    QTreeView *m_view = nullptr;
    QLineEdit *m_pathField = nullptr;
    QToolButton *m_upButton = nullptr;
    QPushButton *m_openButton = nullptr;
    QWidget *m_accessoryView = nullptr;
    QToolButton *m_icon = nullptr;
    QLabel *m_channels = nullptr, *m_format = nullptr, *m_length = nullptr, *m_range = nullptr, *m_rate = nullptr,
           *m_layerCount = nullptr;
    QPushButton *m_play = nullptr;
    QCheckBox *m_autoplay = nullptr;

    bool m_canChooseDirectories = false;
    bool m_packagesAsFolders = false;
    QStringList m_filenames;
};
