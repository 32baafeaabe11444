// ZVWorkspacePlayback: the transport's playback side. It holds the two layers the transport
// plays (made with it, never replaced: the render thread asks for them) and the
// playback stream, and answers as their owner to the stream and to the waveform view.
//
// The window calls startStream() once at its set-up and stopStream() when it closes. A
// stream that cannot be made, built or started is shown once with its error's alert and
// Zarvo goes on without playback (stream() stays null, or not running). The window:
// ZVWorkspaceWindow's set-up calls startStream() after the toolbar and formatters (then shows
// stream()->volume() and varispeed() on its sliders), and windowWillClose() calls
// stopStream() after saving the state.
//
// Threads: main, except layers() and masterLayer(), which the render thread may ask and
// which only read what never changes after construction.
#pragma once

#include "VLPlaybackStream.h"

#include <QObject>
#include <memory>

class ZVSelection;

class ZVWorkspacePlayback : public QObject, public VLPlaybackStreamDelegate {
    Q_OBJECT
public:
    explicit ZVWorkspacePlayback(ZVSelection &selection);
    ~ZVWorkspacePlayback() override;

    // --- The window's calls ---
    // Makes, builds and starts the stream, with "Volume" and "Varispeed" from the defaults.
    // Answers whether it runs.
    bool startStream();
    // Stops the stream, takes the master layer out of it and lets the stream go.
    void stopStream();
    VLPlaybackStream *stream() const { return m_stream.get(); }

    // --- Layers owner ---
    int32_t layerCount() const override { return 1; }
    std::vector<std::shared_ptr<VLAudioFileLayer>> layers() const override { return m_layers; }
    std::shared_ptr<VLMasterLayer> masterLayer() const override { return m_masterLayer; }
    // The file layer, whatever the index.
    VLWaveViewLayer *layerAtIndex(int32_t) const override { return m_layer.get(); }
    const std::shared_ptr<VLAudioFileLayer> &layer() const { return m_layer; }
    // The file layer's values, whatever the index: the per-index form of the answers above
    // (nothing asks for these yet).
    std::shared_ptr<VLAudioFile> audioFileAtIndex(int32_t) const { return m_layer->audioFile(); }
    VLColor colorAtIndex(int32_t) const { return m_layer->color(); }
    bool activeAtIndex(int32_t) const { return m_layer->active(); }
    int32_t combineTypeAtIndex(int32_t) const { return m_layer->combineType(); }
    float strengthAtIndex(int32_t) const { return m_layer->strength(); }
    double startAtIndex(int32_t) const { return m_layer->start(); }
    std::shared_ptr<VLAudioFile> audioFile() const { return m_layer->audioFile(); }
    uint32_t totalFrames() const override;
    double totalTime() const override;
    bool isEmpty() const override;
    // One file entry selected, ready, and its file in the layer.
    bool canDrawAudioFile() const override;

    // --- The stream's news (main thread) ---
    double playTime() const { return m_playTime; }
    void setPlayTime(double seconds) { m_playTime = seconds; }
    void playbackDidStart() override { emit started(); }
    void playback(double position) override;
    void playbackDidStop() override { emit stopped(); }

signals:
    void started();
    void positionChanged(double seconds);
    void stopped();

private:
    ZVSelection &m_selection;
    std::shared_ptr<VLMasterLayer> m_masterLayer;
    std::shared_ptr<VLAudioFileLayer> m_layer;
    std::vector<std::shared_ptr<VLAudioFileLayer>> m_layers;
    std::shared_ptr<VLPlaybackStream> m_stream;
    double m_playTime = 0.0;
};
