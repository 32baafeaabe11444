/*
 * Renders the layers' waveforms into a cached image and copies the needed part of it to the
 * canvas, both for the zoomable view and for the overview strip. The frames per column choose each
 * layer's source: table entries, blocks of samples or single samples. The start of the view and
 * the resolution are shared members, so they are set before a layer is drawn. Painting uses only
 * tables that exist and samples already read; the sample reader is given updateWaveform to call
 * back for the rest.
 */
#include "VLWaveView.h"

#include "VLAudioFile.h"
#include "VLDefaults.h"
#include "VLLabelDrawing.h"
#include "VLWaveSamples.h"
#include "VLWaveCanvas.h"
#include "VLWaveViewColumns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr VLColor kLightGray{2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f, 1.0f};
constexpr VLColor kClear{0.0f, 0.0f, 0.0f, 0.0f};
constexpr VLColor kWhite{1.0f, 1.0f, 1.0f, 1.0f};
// Frames covered by one overview-table entry; dividing a frame position by it gives a position in
// entries.
constexpr double kTableFrames = 256.0;
// Relative slack, so that a ratio of exactly 1 or 256 that was rounded slightly up still falls
// into the finer mode.
constexpr double kModeTolerance = 1e-9;
constexpr double kDotRadius = 2.0;

// One channel lane: its zero line, the half-lane scale (times the vertical zoom) and the
// clip rectangle.
struct Lane {
    double y0;
    double scale;
    QRectF rect;
};

struct LaneGeometry {
    double width;
    double height;
    double verticalZoom;
    double verticalScroll;
};

// Lane i of L, with k = 2 (zero line in the middle) or 1 (at the bottom, rectified).
Lane laneAt(const LaneGeometry &g, int i, int L, int k)
{
    const double H = g.height;
    // Height of half a lane, or of the full lane when k is 1. With H = 200, L = 2 and k = 2 it is
    // 50.
    const double share = H / (double(L) * k);
    Lane lane;
    // y grows upward and lane 0 is the topmost. In that example the zero lines lie at 150.5 and
    // 50.5; the half puts a one-pixel stroke on pixel centres. Zoom 3 with scroll 0.5 moves a line
    // down by 2 * 50 * 0.5 = 50.
    lane.y0 = std::trunc((double((L - i) * k) - 1.0) * share - (g.verticalZoom - 1.0) * share * g.verticalScroll) + 0.5;
    // In the same example a value of 1 reaches 50.5 from the zero line at zoom 1.
    lane.scale = (std::trunc(share) + 0.5) * g.verticalZoom;
    lane.rect = QRectF(0.0, double(L - 1 - i) * H / L, g.width, H / L);
    return lane;
}

std::vector<Lane> lanesOf(const LaneGeometry &g, int L, int k)
{
    std::vector<Lane> lanes;
    for (int i = 0; i < L; ++i)
        lanes.push_back(laneAt(g, i, L, k));
    return lanes;
}

// The upper and lower contours (or the one path of strokes) of a lane.
struct LanePaths {
    VLWavePath upper;
    VLWavePath lower;
};

// lanes and paths run in parallel, one entry per lane. The clip keeps a zoomed waveform out of its
// neighbours, and the saved state keeps one lane's clip from cutting the next lane's strokes.
void strokeLanes(VLWaveCanvas &canvas, const std::vector<Lane> &lanes, const std::vector<LanePaths> &paths)
{
    for (size_t i = 0; i < lanes.size(); ++i) {
        canvas.saveState();
        canvas.clipToRect(lanes[i].rect);
        canvas.strokePath(paths[i].upper);
        if (!paths[i].lower.isEmpty())
            canvas.strokePath(paths[i].lower);
        canvas.restoreState();
    }
}

// The overview tables of every channel as they stand; empty when any is missing.
std::vector<QByteArray> existingTables(const VLAudioFile &file, int type)
{
    std::vector<QByteArray> tables;
    for (uint32_t c = 0; c < file.numberOfChannels(); ++c) {
        QByteArray t = file.existingWaveformOfType(uint32_t(type), c);
        // All or nothing: the average and the shared entry count in TableWindow need a table for
        // each channel.
        if (t.size() < int(sizeof(float)))
            return {};
        tables.push_back(std::move(t));
    }
    return tables;
}

// A view of the bytes, not a copy, so the table must outlive the span. Bytes beyond the last whole
// float are left out.
std::span<const float> entriesOf(const QByteArray &table)
{
    return {reinterpret_cast<const float *>(table.constData()), size_t(table.size()) / sizeof(float)};
}

// A window of table entries [lo, hi) reduced by the waveform type, for one channel or the
// average of several (their entries summed and divided by their count). The part before
// entry 0 counts as silence; the part past the table's end is cut off.
class TableWindow {
public:
    // Keeps spans into the tables, so they must outlive this object. At least one table is needed
    // because front() is read below; callers return early when existingTables gives none.
    TableWindow(const std::vector<QByteArray> &tables, int type) : m_type(type)
    {
        for (const QByteArray &t : tables)
            m_entries.push_back(entriesOf(t));
        // The shortest table sets the count, so an index below it is valid in each channel.
        m_count = m_entries.front().size();
        for (const auto &e : m_entries)
            m_count = std::min(m_count, e.size());
    }

    size_t count() const { return m_count; }

    // The value of the window [lo, hi) of channel `first`, or of the average of
    // `channels` channels from it.
    float value(double lo, double hi, size_t first, size_t channels)
    {
        const double cutHi = std::min(hi, double(m_count));
        const double cutLo = std::max(lo, 0.0);
        if (!(cutHi > cutLo))
            return 0.0f;
        const size_t a = size_t(cutLo);
        const size_t n = size_t(cutHi) - a;
        // Measured from the uncut lo, which is how entries before 0 count as silence. For lo = -2,
        // hi = 4 and 3 entries: a = 0, n = 3 and window = 5, so a mean is divided by 5.
        const size_t window = size_t(cutHi - lo);
        if (channels == 1)
            return VLWaveViewColumns::value(m_type, m_entries[first].subspan(a, n), window);
        // Averaged in pieces of the scratch block: a window of a long file on a narrow
        // view spans millions of entries.
        VLWaveViewColumns::Accumulator column(m_type);
        // 2500 entries are taken as 1024, 1024 and 452. The division by the window waits until the
        // last piece is in.
        for (size_t done = 0; done < n; done += m_scratch.size()) {
            const std::span<float> sum(m_scratch.data(), std::min(m_scratch.size(), n - done));
            VLWaveViewColumns::clear(sum);
            for (size_t c = first; c < first + channels; ++c)
                VLWaveViewColumns::add(sum, m_entries[c].subspan(a + done, sum.size()));
            VLWaveViewColumns::divide(sum, float(channels));
            column.add(sum);
        }
        return column.value(window);
    }

private:
    int m_type;
    std::vector<std::span<const float>> m_entries;
    size_t m_count = 0;
    std::array<float, 1024> m_scratch{};
};

// Blocks of samples per column from a block read off the main thread: one channel, or
// every channel summed and divided by the channel count. Scratch of ceil(frames per
// column) floats for the average, made once per layer.
class SampleColumns {
public:
    // Holds a reference to the block, which must stay alive while columns are read. Truncated
    // column edges give blocks of varying length, 2 or 3 frames at 2.5 frames per column, so the
    // scratch is rounded up, with one float to spare.
    SampleColumns(const VLWaveSamples::Block &block, uint32_t channels, double framesPerColumn)
        : m_block(block), m_channels(channels), m_capacity(size_t(std::ceil(framesPerColumn)) + 1), m_sum(m_capacity)
    {
    }

    // Takes frames [lo, hi) of every channel; the frames taken (0 before the file's
    // start or past its end, which is the block's).
    uint32_t read(double lo, double hi)
    {
        // Sets the range that channelBlock and averageBlock hand out, so read comes before them
        // for each column. The length is cleared before the test, so a rejected range does not
        // keep the previous column's length.
        m_from = int64_t(lo);
        m_read = 0;
        const double end = double(m_block.first + m_block.count);
        // A column that begins before the block's first frame is dropped whole, even if its later
        // frames are there; one that runs past the end is shortened below.
        if (lo < double(m_block.first) || lo >= end)
            return 0;
        m_read = uint32_t(std::min({hi - lo, double(m_capacity), end - lo}));
        return m_read;
    }

    std::span<const float> channelBlock(uint32_t c) const
    {
        return c < m_block.channels ? m_block.channel(c, m_from, m_read) : std::span<const float>();
    }

    std::span<const float> averageBlock()
    {
        // The result points into the scratch, so the next call overwrites it.
        const std::span<float> sum = std::span<float>(m_sum).first(m_read);
        VLWaveViewColumns::clear(sum);
        for (uint32_t c = 0; c < std::min(m_channels, m_block.channels); ++c)
            VLWaveViewColumns::add(sum, channelBlock(c));
        // Divides by the file's channel count, so a channel the block lacks counts as silence.
        VLWaveViewColumns::divide(sum, float(m_channels));
        return sum;
    }

private:
    const VLWaveSamples::Block &m_block;
    uint32_t m_channels;
    size_t m_capacity;
    std::vector<float> m_sum;
    int64_t m_from = 0;
    uint32_t m_read = 0;
};

} // namespace

// Picks the source from the frames per column: at 441 the table, at 44.1 the block of samples
// behind each column, at 0.44 a line through single samples. The limits themselves belong to the
// finer mode: 256 is Filled and 1 is Curve.
VLWaveView::Mode VLWaveView::modeForResolution(double framesPerColumn)
{
    if (framesPerColumn > kTableFrames * (1.0 + kModeTolerance))
        return Mode::Table;
    if (framesPerColumn > 1.0 + kModeTolerance)
        return Mode::Filled;
    return Mode::Curve;
}

std::unique_ptr<VLWaveCanvas> VLWaveView::canvasForImage(QImage &image)
{
    return std::make_unique<VLPainterCanvas>(image);
}

// Returns false and drops the cached image when the view is below one pixel; the callers then
// leave m_needsRefresh set.
bool VLWaveView::prepareImage()
{
    if (width() < 1 || height() < 1) {
        m_image = QImage();
        return false;
    }
    const double ratio = devicePixelRatioF();
    // Rounded up so that the image covers the whole view: width 101 at ratio 1.5 gives 152 pixels.
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (m_image.size() != pixels || m_image.devicePixelRatio() != ratio) {
        // A new QImage has undefined contents and a reused one still holds the last rendering, so
        // callers erase it before they draw.
        m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(ratio);
    }
    return true;
}

// Renders only when m_needsRefresh is set; otherwise a paint is just a copy from the image.
// frontLayer is drawn last at full alpha over the others at 0.25; with -1 there is no front layer
// and the layers are drawn alike at 0.9.
void VLWaveView::drawLayers(VLWaveCanvas &canvas, const QRectF &rect, int frontLayer)
{
    const int layers = m_layersOwner ? m_layersOwner->layerCount() : 0;
    if (layers <= 0) {
        canvas.drawCenteredText(QStringLiteral("Empty Document"), bounds(), 36.0, kLightGray);
        updatePeripherals();
        return;
    }
    // Nothing renders below one pixel; the flag stays so that a size renders at once.
    if (m_needsRefresh && prepareImage()) {
        const std::unique_ptr<VLWaveCanvas> image = canvasForImage(m_image);
        image->eraseRect(bounds(), kClear);
        const double T = m_layersOwner->totalTime();
        // The visible stretch in seconds, needed by the layer methods called below. With T = 100,
        // zoom 4 and scroll 0.5 it runs from 37.5 to 62.5; with scroll 1 it ends at T.
        m_start = T * m_horizontalScroll * (1.0 - 1.0 / m_horizontalZoom);
        m_end = m_start + T / m_horizontalZoom;
        // The image holds the whole view, so the bars behind go into all of it, whatever
        // part of the view this paint is for.
        const QRectF all = bounds();
        for (int i = 0; i < layers; ++i) {
            if (i == frontLayer)
                continue;
            drawLayer(*image, i, frontLayer == -1 ? 0.9f : 0.25f);
            drawBackgroundLayerObjects(*image, all, i);
        }
        // Drawn after the loop so that it covers the others. Its label bars stay out of the image,
        // unlike those of the layers behind.
        if (frontLayer >= 0 && frontLayer < layers)
            drawLayer(*image, frontLayer, 1.0f);
        // Cleared even if a layer still waits for samples; the reader's callback asks for the next
        // rendering.
        m_needsRefresh = false;
    }
    canvas.drawImagePart(m_image, rect);
    updatePeripherals();
}

void VLWaveView::drawBackgroundLayerObjects(VLWaveCanvas &canvas, const QRectF &rect, int layerIndex)
{
    drawLabels(canvas, rect, layerIndex, false);
}

void VLWaveView::drawLabels(VLWaveCanvas &canvas, const QRectF &rect, int layerIndex, bool enabled)
{
    const VLWaveViewLayer *layer = m_layersOwner ? m_layersOwner->layerAtIndex(layerIndex) : nullptr;
    if (!layer || !layer->active())
        return;
    // The position in this array is the label type that setShowLabels and showLabelsOfType take,
    // from 0 for markers to 5 for indexes. Reordering it would make the flags switch the wrong
    // bars, and another list needs another entry in m_showLabels.
    const std::shared_ptr<VLLabelList> lists[] = {layer->markerList(), layer->sliceList(), layer->regionList(),
                                                  layer->loopList(),   layer->trackList(), layer->indexList()};
    for (int type = 0; type < int(std::size(lists)); ++type)
        if (m_showLabels[size_t(type)] && lists[type])
            VLLabelDrawing::drawBars(*lists[type], canvas, rect, *this, enabled);
}

void VLWaveView::drawLayer(VLWaveCanvas &canvas, int layerIndex, float alpha)
{
    const VLWaveViewLayer *layer = m_layersOwner ? m_layersOwner->layerAtIndex(layerIndex) : nullptr;
    const std::shared_ptr<VLAudioFile> file = layer ? layer->audioFile() : nullptr;
    if (!file || file->numberOfChannels() == 0 || file->rate() == 0 || width() < 1 || height() < 1)
        return;
    const double R = file->rate();
    // Frames per column, worked out per layer because sample rates may differ: 10 s at 44100 on
    // 1000 columns give 441 at zoom 1 and 44.1 at zoom 10. samplesToDraw and the draw methods
    // chosen below read it, so it comes first.
    m_resolution = m_layersOwner->totalTime() * R / (m_horizontalZoom * width());
    const Mode mode = modeForResolution(m_resolution);
    const int lanes = m_average ? 1 : int(std::min<uint32_t>(file->numberOfChannels(), INT32_MAX));
    // The curve keeps the sign of its samples, so its zero line stays in the middle of the lane
    // even when m_rectified is set. An inactive layer gets its zero lines too, and nothing more.
    drawZeroes(canvas, lanes, 0.33f, m_rectified && mode != Mode::Curve);
    canvas.setColor(layer->color().withAlpha(alpha));
    if (!layer->active())
        return;
    switch (mode) {
    case Mode::Table:
        drawLayerTable(canvas, *file, layer->start());
        break;
    case Mode::Filled:
        drawLayerFilled(canvas, file, layer->start());
        break;
    case Mode::Curve:
        // Only the layer the curve buffer belongs to receives it; the others get an empty span and
        // draw from the file alone.
        drawLayerCurve(canvas, layerIndex == m_curveBufferIndex ? m_curveBuffer : std::span<const float>(), file,
                       layer->start());
        break;
    }
}

void VLWaveView::drawZeroes(VLWaveCanvas &canvas, int lanes, float alpha, bool rectified)
{
    canvas.setColor(kLightGray.withAlpha(alpha));
    const LaneGeometry g{double(width()), double(height()), m_verticalZoom, m_verticalScroll};
    const int k = rectified ? 1 : 2;
    // When not rectified, a shift of more than half a lane takes the line out: zoom 3 with scroll
    // 0.4 shifts it by 0.8 half lanes and keeps it, scroll 0.6 shifts it by 1.2 and drops it.
    for (int i = 0; i < lanes; ++i) {
        // A zero line scrolled out of its lane is not drawn.
        if (m_rectified ? m_verticalScroll > 0.0 : std::fabs((m_verticalZoom - 1.0) * m_verticalScroll) > 1.0)
            continue;
        const double y0 = laneAt(g, i, lanes, k).y0;
        canvas.strokeLine(QPointF(0.0, y0), QPointF(g.width, y0));
    }
}

void VLWaveView::drawLayerTable(VLWaveCanvas &canvas, VLAudioFile &file, double offset)
{
    // A paint never analyses: without tables the layer keeps its zero lines only.
    const std::vector<QByteArray> tables = existingTables(file, m_type);
    if (tables.empty())
        return;
    const int L = m_average ? 1 : int(tables.size());
    const int k = m_rectified ? 1 : 2;
    const LaneGeometry g{double(width()), double(height()), m_verticalZoom, m_verticalScroll};
    const std::vector<Lane> lanes = lanesOf(g, L, k);
    std::vector<LanePaths> paths(static_cast<size_t>(L));
    const bool contour = m_outline;
    const double step = m_resolution / kTableFrames;
    // Position in table entries at the left edge, negative when the layer starts to the right of
    // it. At 512 frames per column, step is 2 entries.
    const double m0 = (m_start - offset) * file.rate() / kTableFrames;
    TableWindow window(tables, m_type);
    const double count = double(window.count());
    // One column for each pixel centre c + 0.5 inside the width: 800 gives ceil(799.5) = 800.
    const int columns = int(std::ceil(g.width - 0.5));
    for (int c = 0; c < columns; ++c) {
        const double m = m0 + c * step;
        const double lo = std::trunc(m);
        // Truncated the same way as lo, so, rounding aside, a column ends where the next begins
        // and no entry is skipped or counted twice when step has a fraction.
        const double hi = std::trunc(m + step);
        // Columns wholly before or after the layer's entries show nothing but the zero line.
        if (hi <= 0.0 || lo >= count)
            continue;
        const double x = c + 0.5;
        for (int i = 0; i < L; ++i) {
            const float v = m_average ? window.value(lo, hi, 0, tables.size()) : window.value(lo, hi, size_t(i), 1);
            // The reduced value has no sign of its own, so the shape is mirrored about the zero
            // line; rectified, only the part above it is drawn.
            const double a = v * lanes[i].scale;
            const double y0 = lanes[i].y0;
            if (!contour) {
                paths[i].upper.addLine(x, m_rectified ? y0 : y0 - a, x, y0 + a);
            } else {
                paths[i].upper.lineTo(x, y0 + a);
                if (!m_rectified)
                    paths[i].lower.lineTo(x, y0 - a);
            }
        }
    }
    strokeLanes(canvas, lanes, paths);
}

const VLWaveSamples::Block *VLWaveView::samplesToDraw(const std::shared_ptr<VLAudioFile> &file, double from, double to)
{
    // Half a view on either side: a small scroll finds its frames read.
    const double margin = std::ceil(width() * std::max(m_resolution, 1.0) / 2.0);
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined. Negative frames do occur: a view that begins before the layer asks for them.
    const auto frame = [](double f) { return int64_t(std::clamp(f, 0.0, double(std::numeric_limits<uint32_t>::max()))); };
    // Made on first use. The callback captures this, so the reader must not outlive the view.
    if (!m_samples)
        m_samples = std::make_unique<VLWaveSamples>([this] { updateWaveform(); });
    // Null while the frames are not there yet, in which case callers return without drawing. The
    // margin is in frames: width 800 at 10 frames per column gives 4000 on either side.
    return m_samples->block(file, frame(from), frame(to), int64_t(margin));
}

bool VLWaveView::isReadingSamples() const
{
    // Before the first request there is no reader, hence nothing to wait for.
    return m_samples && m_samples->isReading();
}

void VLWaveView::drawLayerFilled(VLWaveCanvas &canvas, const std::shared_ptr<VLAudioFile> &shared, double offset)
{
    VLAudioFile &file = *shared;
    const int channels = int(std::min<uint32_t>(file.numberOfChannels(), INT32_MAX));
    const int L = m_average ? 1 : channels;
    const int k = m_rectified ? 1 : 2;
    const LaneGeometry g{double(width()), double(height()), m_verticalZoom, m_verticalScroll};
    const std::vector<Lane> lanes = lanesOf(g, L, k);
    std::vector<LanePaths> paths(static_cast<size_t>(L));
    // Signed extremes can be joined into one running line; the other column values are separate
    // strokes.
    const bool zigzag = m_minMax && m_type == Peak;
    const double f0 = (m_start - offset) * file.rate();
    const int columns = int(std::ceil(g.width - 0.5));
    // The paint draws what was read; what was not yet is read off the main thread, and
    // the layer keeps its zero lines until it lands.
    const VLWaveSamples::Block *read =
        samplesToDraw(shared, std::trunc(f0), std::trunc(f0 + columns * m_resolution) + 1.0);
    if (!read)
        return;
    // Made only after the null check, since it keeps a reference to the block.
    SampleColumns blocks(*read, file.numberOfChannels(), m_resolution);
    for (int c = 0; c < columns; ++c) {
        const double s = f0 + c * m_resolution;
        const double lo = std::trunc(s);
        const double hi = std::trunc(s + m_resolution);
        // A block that starts before the layer, or past its end, is silent: zero line only.
        if (blocks.read(lo, hi) == 0)
            continue;
        const double x = c + 0.5;
        for (int i = 0; i < L; ++i) {
            // The read above fixed the frames of this column, so each lane takes its own channel
            // of the same range, or the average of them all.
            const std::span<const float> block = m_average ? blocks.averageBlock() : blocks.channelBlock(uint32_t(i));
            double top = 0.0;
            double bottom = 0.0;
            // Signed extremes keep an asymmetric wave asymmetric; otherwise one magnitude is
            // mirrored about the zero line.
            if (m_type == Peak && m_minMax) {
                top = VLWaveViewColumns::maximum(block);
                bottom = VLWaveViewColumns::minimum(block);
            } else {
                top = VLWaveViewColumns::value(m_type, block);
                bottom = -top;
            }
            const Lane &lane = lanes[size_t(i)];
            top *= lane.scale;
            bottom *= lane.scale;
            // Folds the lower half up: 0.2 and -0.7 give a column of 0.7. If all samples are
            // negative, top is negative too and the magnitude of bottom wins.
            if (m_rectified)
                top = std::max(top, std::fabs(bottom));
            const double y0 = lane.y0;
            LanePaths &p = paths[size_t(i)];
            if (m_outline) {
                p.upper.lineTo(x, y0 + top);
                if (!m_rectified)
                    p.lower.lineTo(x, y0 + bottom);
            } else if (m_rectified) {
                p.upper.addLine(x, y0, x, y0 + top);
            } else if (!zigzag || p.upper.isEmpty()) {
                p.upper.addLine(x, y0 + bottom, x, y0 + top);
            } else {
                // One continuous zigzag: from where the path stands, to the nearer end first.
                const bool fromAbove = p.upper.currentPoint().y() > y0 + (top + bottom) / 2.0;
                // With the path at +40 from the zero line and a column from -30 to +20, the middle
                // is -5, so the line goes to +20 and then to -30. The next column is entered from
                // below in the same way, which keeps the joining strokes short.
                p.upper.lineTo(x, y0 + (fromAbove ? top : bottom));
                p.upper.lineTo(x, y0 + (fromAbove ? bottom : top));
            }
        }
    }
    strokeLanes(canvas, lanes, paths);
}

void VLWaveView::drawLayerCurve(VLWaveCanvas &canvas, std::span<const float> curve,
                                const std::shared_ptr<VLAudioFile> &shared, double offset)
{
    VLAudioFile &file = *shared;
    const uint32_t channels = file.numberOfChannels();
    const int L = m_average ? 1 : int(std::min<uint32_t>(channels, INT32_MAX));
    const LaneGeometry g{double(width()), double(height()), m_verticalZoom, m_verticalScroll};
    // The same limit as in setSampleDots, which skips the new rendering above it; the two must
    // change together.
    const bool dots = m_sampleDots && m_resolution < 0.5;
    // Pixels from one frame to the next: 4 at 0.25 frames per column.
    const double dx = 1.0 / m_resolution;
    const double f0 = (m_start - offset) * file.rate();
    const double frames = file.frames();
    // Frames as doubles until they are known to lie in the file.
    const double n0 = std::trunc(f0);
    // The frames across the width and two to spare: 800 columns at 0.25 frames each ask for 202.
    const VLWaveSamples::Block *read = samplesToDraw(shared, n0, n0 + std::ceil(g.width * m_resolution) + 2.0);
    if (!read)
        return;
    // Signed, so a negative channel number would match no channel.
    const int64_t curveChannel = m_curveBufferChannel;
    const auto valueOf = [&](double frame, uint32_t channel) -> float {
        if (frame < 0.0)
            return 0.0f;
        const double element = frame - n0;
        // Element 0 of the buffer is frame n0, at the left edge. For its one channel the buffer
        // takes precedence over the file; past its end the file's samples carry on.
        if (int64_t(channel) == curveChannel && element < double(curve.size()))
            return curve[size_t(element)];
        return frame < frames ? read->sample(int64_t(frame), channel) : 0.0f;
    };
    // The average is taken over valueOf, so buffered values of one channel show in the averaged
    // lane as well.
    const auto frameValue = [&](double frame, int lane) -> float {
        if (!m_average)
            return valueOf(frame, uint32_t(lane));
        float sum = 0.0f;
        for (uint32_t c = 0; c < channels; ++c)
            sum += valueOf(frame, c);
        return sum / float(channels);
    };
    for (int i = 0; i < L; ++i) {
        const Lane lane = laneAt(g, i, L, 2);
        VLWavePath path;
        VLWavePath dotsPath;
        // Tests f0 as well as n0 because truncation goes toward zero: f0 = -0.5 gives n0 = 0
        // although the view starts before the file, and the first point then belongs on the zero
        // line.
        const bool firstInside = f0 >= 0.0 && n0 < frames;
        path.moveTo(0.5, lane.y0 + (firstInside ? frameValue(n0, i) : 0.0f) * lane.scale);
        // After the file's last frame, or past the right edge, the walk ends; frames
        // before the file's start lie flat on the zero line.
        for (double step = 1.0;; step += 1.0) {
            const double frame = n0 + step;
            const double x = 0.5 + step * dx;
            if (frame >= frames || x > g.width)
                break;
            const double y = lane.y0 + frameValue(frame, i) * lane.scale;
            path.lineTo(x, y);
            if (dots)
                dotsPath.addCircle(x, y, kDotRadius);
        }
        canvas.saveState();
        canvas.clipToRect(lane.rect);
        canvas.strokePath(path);
        canvas.fillPath(dotsPath);
        canvas.restoreState();
    }
}

// === Overview strip ====================================================================

VLColor VLWaveView::defaultWaveformColor()
{
    const QByteArray data = VLDefaults::standardUserDefaults().dataForKey(QString::fromLatin1(kVLWaveformColorKey));
    // Stored data that yields no colour falls back to the default.
    return VLColor::colorWithData(data).value_or(kVLDefaultWaveformColor);
}

// Shows the total time whatever the horizontal zoom and scroll. The layers are added up, each
// weighted by its strength, into one value per column, and a single shape is drawn from the sums.
void VLWaveView::drawOverview(VLWaveCanvas &canvas, const QRectF &rect)
{
    const int layers = m_layersOwner ? m_layersOwner->layerCount() : 0;
    if (layers <= 0)
        return;
    if (m_needsRefresh && prepareImage()) {
        const size_t N = size_t(std::ceil(double(width())));
        std::vector<float> sums(N, 0.0f);
        const double T = m_layersOwner->totalTime();
        for (int i = 0; i < layers; ++i) {
            const VLWaveViewLayer *layer = m_layersOwner->layerAtIndex(i);
            const std::shared_ptr<VLAudioFile> file = layer ? layer->audioFile() : nullptr;
            if (!file || file->numberOfChannels() == 0 || file->rate() == 0)
                continue;
            // Total time over the N columns, without the zoom that drawLayer divides by. Set for
            // each layer before the add methods, which read it.
            m_resolution = T * file->rate() / double(N);
            if (!layer->active())
                continue;
            switch (modeForResolution(m_resolution)) {
            case Mode::Table:
                addWaveformFromTable(*file, sums, layer->start(), layer->strength());
                break;
            case Mode::Filled:
                addWaveformFromSamples(file, sums, layer->start(), layer->strength());
                break;
            case Mode::Curve:
                addWaveformFromLines(*file, sums, layer->start(), layer->strength());
                break;
            }
        }
        const std::unique_ptr<VLWaveCanvas> image = canvasForImage(m_image);
        // The strip has an opaque ground, where drawLayers clears its image to transparent.
        image->eraseRect(bounds(), kWhite);
        drawZeroes(*image, 1, 1.0f, m_rectified);
        image->setColor(defaultWaveformColor());
        const double H = height();
        // With H = 60 the zero line lies at 30.5 and a sum of 1 reaches 30.5 either way;
        // rectified, the line lies at 0.5 and a sum of 1 reaches 60.5 above it.
        const double y0 = m_rectified ? 0.5 : std::trunc(H / 2.0) + 0.5;
        const double scale = m_rectified ? std::trunc(H) + 0.5 : y0;
        VLWavePath upper;
        VLWavePath lower;
        for (size_t c = 0; c < N; ++c) {
            const double x = double(c) + 0.5;
            const double a = scale * sums[c];
            if (!m_outline) {
                upper.addLine(x, m_rectified ? y0 : y0 - a, x, y0 + a);
            } else {
                upper.lineTo(x, y0 + a);
                if (!m_rectified)
                    lower.lineTo(x, y0 - a);
            }
        }
        image->strokePath(upper);
        if (!lower.isEmpty())
            image->strokePath(lower);
        m_needsRefresh = false;
    }
    canvas.drawImagePart(m_image, rect);
}

// Adds to what earlier layers left in sums and never resets it. A layer without tables contributes
// nothing.
void VLWaveView::addWaveformFromTable(VLAudioFile &file, std::span<float> sums, double offset, float strength)
{
    const std::vector<QByteArray> tables = existingTables(file, m_type);
    if (tables.empty())
        return;
    const double step = m_resolution / kTableFrames;
    // A layer that starts 2 s in at 48000 has m0 = -375. With a step of 3, columns 0 to 124 end at
    // or before entry 0 and are skipped, and column 125 is the first to add.
    const double m0 = -offset * file.rate() / kTableFrames;
    TableWindow window(tables, m_type);
    const double count = double(window.count());
    for (size_t c = 0; c < sums.size(); ++c) {
        const double m = m0 + double(c) * step;
        // The walk ends where the next window would start at or past the table's end.
        if (std::trunc(m) >= count)
            break;
        const double hi = std::trunc(m + step);
        if (hi <= 0.0)
            continue;
        // The strip always averages the channels.
        sums[c] += strength * window.value(std::trunc(m), hi, 0, tables.size());
    }
}

void VLWaveView::addWaveformFromSamples(const std::shared_ptr<VLAudioFile> &shared, std::span<float> sums,
                                        double offset, float strength)
{
    VLAudioFile &file = *shared;
    const double s0 = -offset * file.rate();
    // The whole file: the strip shows all of it.
    const VLWaveSamples::Block *read = samplesToDraw(shared, 0.0, double(file.frames()));
    if (!read)
        return;
    SampleColumns blocks(*read, file.numberOfChannels(), m_resolution);
    for (size_t c = 0; c < sums.size(); ++c) {
        const double s = s0 + double(c) * m_resolution;
        // s only grows from column to column, so the first one past the last frame ends the layer.
        if (s >= double(file.frames()))
            break;
        if (blocks.read(std::trunc(s), std::trunc(s + m_resolution)) == 0)
            continue;
        sums[c] += strength * VLWaveViewColumns::value(m_type, blocks.averageBlock());
    }
}

void VLWaveView::addWaveformFromLines(VLAudioFile &, std::span<float>, double, float)
{
}
