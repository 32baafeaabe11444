// What the waveform view tests share: float WAVE files written here (the samples arrive
// exactly as given), layers and an owner to hand the view, and views whose offscreen
// rendering is recorded instead of painted.
#pragma once

#include "RecordingCanvas.h"
#include "VLAudioFile.h"
#include "VLLayersOwner.h"
#include "VLWaveView.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace WaveViewFixtures {

// Planar samples: signal[channel][frame].
using Signal = std::vector<std::vector<float>>;

// Writes a 32-bit float WAVE.
void writeFloatWave(const QString &path, const Signal &signal, uint32_t rate);
// The signal as a file in a new temporary folder, opened, with its overview tables made
// when `analysed`.
std::shared_ptr<VLAudioFile> floatFile(const Signal &signal, uint32_t rate, bool analysed = true);
// `channels` channels of `frames` frames of one constant value each.
Signal constant(std::vector<float> values, size_t frames);

class TestLayer : public VLWaveViewLayer {
public:
    std::shared_ptr<VLAudioFile> file;
    VLColor layerColor{1.0f, 0.0f, 0.0f, 1.0f};
    double startTime = 0.0;
    float layerStrength = 1.0f;
    bool isActive = true;
    std::shared_ptr<VLMarkerList> markers;
    std::shared_ptr<VLRegionList> regions;
    std::shared_ptr<VLTrackList> tracks;

    std::shared_ptr<VLAudioFile> audioFile() const override { return file; }
    VLColor color() const override { return layerColor; }
    double start() const override { return startTime; }
    float strength() const override { return layerStrength; }
    bool active() const override { return isActive; }
    std::shared_ptr<VLMarkerList> markerList() const override { return markers; }
    std::shared_ptr<VLRegionList> regionList() const override { return regions; }
    std::shared_ptr<VLTrackList> trackList() const override { return tracks; }
};

// Totals are the layers' extent (start + length, at the first layer's rate) unless set.
class TestOwner : public VLLayersOwner {
public:
    std::vector<std::shared_ptr<TestLayer>> layers;
    std::optional<uint32_t> frames;
    std::optional<double> time;
    bool canDraw = true;

    TestLayer &addLayer(std::shared_ptr<VLAudioFile> file, double start = 0.0);

    int32_t layerCount() const override { return int32_t(layers.size()); }
    VLWaveViewLayer *layerAtIndex(int32_t index) const override;
    uint32_t totalFrames() const override;
    double totalTime() const override;
    bool isEmpty() const override { return totalFrames() == 0; }
    bool canDrawAudioFile() const override { return canDraw; }
};

// A view whose offscreen renderings go to `rendered` (the last one's calls) and are
// counted.
class RecordingView : public VLWaveView {
public:
    CanvasCalls rendered;
    int renderings = 0;

    // Resizes, sets the owner and renders once onto `composite` (the calls of the
    // composite itself).
    // Where the samples to draw are read first, the rendering after they land.
    CanvasCalls render(int frontLayer = -1);
    CanvasCalls renderOverview();

protected:
    std::unique_ptr<VLWaveCanvas> canvasForImage(QImage &image) override;
};

// Serves main's posted calls until the samples the view asked for have landed; false
// when it asked for none.
bool waitForSamples(VLWaveView &view);

// The strokes of a path's runs: each run's points.
std::vector<std::vector<QPointF>> runs(const VLWavePath &path);

} // namespace WaveViewFixtures
