// ZVTransportControls: the playback controls of the workspace window's toolbar, wired to
// the workspace's transport (ZVTransport): the transport view ("playButton" between
// "previousButton" and "nextButton", then "stopButton"), the varispeed slider, the
// four-segment mode control ("playbackControlSegmented"), and the volume slider the window
// made. Each control hands the transport what it gives (value, Shift and Ctrl held); its
// news set the play button's images and the segments. Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <array>

class QAbstractButton;
class QToolButton;
class QWidget;
class VLSlider;
class ZVTransport;

class ZVTransportControls : public QObject {
    Q_OBJECT
public:
    ZVTransportControls(ZVTransport &transport, QWidget *parent);

    QWidget *transportView() const { return m_transportView; }
    QToolButton *playButton() const { return m_playButton; }
    QToolButton *stopButton() const { return m_stopButton; }
    QToolButton *previousButton() const { return m_previousButton; }
    QToolButton *nextButton() const { return m_nextButton; }
    VLSlider *varispeedSlider() const { return m_varispeedSlider; }
    QWidget *playbackControlSegmented() const { return m_segmented; }
    QAbstractButton *segment(int index) const { return m_segments[size_t(index)]; }

    // The image a button shows, and the one it shows while pressed ("transport_play_enabled",
    // "transport_play_clicked").
    static QString imageOf(const QAbstractButton *button);
    static QString alternateImageOf(const QAbstractButton *button);

    // The volume slider is the window's: moving it sets the stream's volume.
    void connectVolumeSlider(VLSlider *slider);
    // Once the stream runs: the controls come alive and show its volume and varispeed.
    void streamStarted(VLSlider *volumeSlider);
    // The segments from "Autoplay", "Continue", "Repeat", "Autoscroll".
    void updatePlaybackControlSegmented();

protected:
    // Keeps the modifiers of the varispeed slider's latest input event.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QToolButton *transportButton(const QString &name, const QString &title, const QString &image);
    void setImages(QToolButton *button, const QString &image);
    void varispeedMoved(int cents);

    ZVTransport &m_transport;
    QWidget *m_transportView = nullptr;
    QToolButton *m_playButton = nullptr;
    QToolButton *m_stopButton = nullptr;
    QToolButton *m_previousButton = nullptr;
    QToolButton *m_nextButton = nullptr;
    VLSlider *m_varispeedSlider = nullptr;
    QWidget *m_segmented = nullptr;
    std::array<QAbstractButton *, 4> m_segments{};
    Qt::KeyboardModifiers m_sliderModifiers;
};
