/*
 * Turns sample arrays into float WAVE files, puts them before a view as layers and captures what
 * the view draws as lists of calls. A signal goes through floatFile into a TestOwner layer, and a
 * RecordingView then renders it. Drawing may start a read of samples, so the render methods draw,
 * wait with waitForSamples and draw again. They use the size and owner the view already has, so a
 * caller sets both first.
 */
#include "WaveViewFixtures.h"

#include "VLThreads.h"
#include "ZarvoTest.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <thread>

namespace WaveViewFixtures {

namespace {

void appendLE32(QByteArray &b, uint32_t v)
{
    char bytes[4];
    qToLittleEndian(v, bytes);
    b.append(bytes, 4);
}

void appendLE16(QByteArray &b, uint16_t v)
{
    char bytes[2];
    qToLittleEndian(v, bytes);
    b.append(bytes, 2);
}

} // namespace

void writeFloatWave(const QString &path, const Signal &signal, uint32_t rate)
{
    const uint32_t channels = uint32_t(signal.size());
    // Channel 0 sets the length; the other channels must be at least as long, because they are
    // indexed without a check.
    const uint32_t frames = channels ? uint32_t(signal[0].size()) : 0;
    QByteArray data;
    data.reserve(qsizetype(frames) * channels * 4);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            appendLE32(data, std::bit_cast<uint32_t>(signal[c][f]));
    QByteArray b("RIFF");
    // Counts what follows this field: "WAVE", the two chunk headers, the 16 format bytes and the
    // samples. Two channels of 100 frames hold 800 bytes, giving 836.
    appendLE32(b, uint32_t(4 + 8 + 16 + 8 + data.size()));
    b.append("WAVEfmt ");
    appendLE32(b, 16);
    appendLE16(b, 3); // IEEE float
    appendLE16(b, uint16_t(channels));
    appendLE32(b, rate);
    appendLE32(b, rate * channels * 4);
    appendLE16(b, uint16_t(channels * 4));
    appendLE16(b, 32);
    b.append("data");
    appendLE32(b, uint32_t(data.size()));
    b.append(data);
    ZarvoTest::writeFile(path, b);
}

std::shared_ptr<VLAudioFile> floatFile(const Signal &signal, uint32_t rate, bool analysed)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("wave")) + QStringLiteral("/signal.wav");
    writeFloatWave(path, signal, rate);
    VLError error;
    std::shared_ptr<VLAudioFile> file = VLAudioFile::audioFileWithPath(path, &error);
    // A failed open is recorded as a test failure, and the caller still gets a null pointer.
    EXPECT_TRUE(file) << error.failureReason().toStdString();
    if (file && analysed) {
        EXPECT_TRUE(file->analyze(false));
    }
    return file;
}

Signal constant(std::vector<float> values, size_t frames)
{
    Signal s;
    for (float v : values)
        s.emplace_back(frames, v);
    return s;
}

TestLayer &TestOwner::addLayer(std::shared_ptr<VLAudioFile> file, double start)
{
    auto layer = std::make_shared<TestLayer>();
    layer->file = std::move(file);
    layer->startTime = start;
    layers.push_back(layer);
    return *layer;
}

VLWaveViewLayer *TestOwner::layerAtIndex(int32_t index) const
{
    return index >= 0 && size_t(index) < layers.size() ? layers[size_t(index)].get() : nullptr;
}

double TestOwner::totalTime() const
{
    // Tests whether a value is set, not its size, so a time of 0 counts as given.
    if (time)
        return *time;
    double t = 0.0;
    for (const auto &l : layers)
        if (l->file && l->file->rate())
            t = std::max(t, l->startTime + double(l->file->frames()) / l->file->rate());
    return t;
}

uint32_t TestOwner::totalFrames() const
{
    if (frames)
        return *frames;
    if (layers.empty() || !layers[0]->file)
        return 0;
    // Rounds, because seconds times rate can land just below a whole frame, which a plain cast
    // would drop.
    return uint32_t(std::llround(totalTime() * layers[0]->file->rate()));
}

bool waitForSamples(VLWaveView &view)
{
    if (!view.isReadingSamples())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (view.isReadingSamples() && std::chrono::steady_clock::now() < deadline) {
        // The samples arrive through calls posted to the main thread, which this loop is holding,
        // so it must serve them itself. The deadline turns a lost read into a failure instead of a
        // hang.
        VLMainThread::processPosted();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(view.isReadingSamples()) << "the samples never arrived";
    return true;
}

CanvasCalls RecordingView::render(int frontLayer)
{
    CanvasCalls composite;
    RecordingCanvas canvas(composite);
    drawLayers(canvas, bounds(), frontLayer);
    // Zoomed in, a first rendering asks for the samples; the next one draws them.
    if (waitForSamples(*this)) {
        // Drops the calls of the first pass, so that only the drawing with samples is returned.
        composite.clear();
        drawLayers(canvas, bounds(), frontLayer);
    }
    return composite;
}

CanvasCalls RecordingView::renderOverview()
{
    CanvasCalls composite;
    RecordingCanvas canvas(composite);
    drawOverview(canvas, bounds());
    if (waitForSamples(*this)) {
        composite.clear();
        drawOverview(canvas, bounds());
    }
    return composite;
}

std::unique_ptr<VLWaveCanvas> RecordingView::canvasForImage(QImage &)
{
    // Each offscreen rendering replaces the last one's calls, while the counter keeps growing.
    rendered.clear();
    ++renderings;
    return std::make_unique<RecordingCanvas>(rendered);
}

std::vector<std::vector<QPointF>> runs(const VLWavePath &path)
{
    std::vector<std::vector<QPointF>> out;
    for (const VLWavePath::Point &p : path.points()) {
        // A first point opens a run even without its move flag, so back() is never called on an
        // empty list.
        if (p.move || out.empty())
            out.emplace_back();
        out.back().emplace_back(p.x, p.y);
    }
    return out;
}

} // namespace WaveViewFixtures
