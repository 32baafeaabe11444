// VLWaveView: the waveform view. It shows the layers of one layers owner (VLLayersOwner.h)
// on one time axis, from the whole material down to single samples, with horizontal and
// vertical zoom and scroll, display options, optional zoom sliders and scrollers, and the
// view's menu commands.
//
// Usage rules:
// - The view has no drawing entry of its own and no mouse handling: a subclass paints
//   (paintEvent) by calling drawLayers, then drawLabels for its front layer, then its own
//   selection and wiper, on a VLPainterCanvas over the widget. drawingRect turns the paint
//   event's rectangle into the view's coordinates.
// - Coordinates are the view's own: x from the left, y up from the bottom edge, in logical
//   pixels; times in seconds, frames unsigned 32-bit. Zoom, scroll, positions and the
//   frames per column are doubles (a 4-hour file at the largest zoom is 5 × 10^9 pixels
//   wide), and what lies outside the view is skipped before any integer conversion.
// - The layers are rendered into an offscreen image only when needsRefresh is set (every
//   setter that changes the picture sets it through updateWaveform); other paints composite
//   the image. A paint never analyses: it draws the overview tables that exist, and a layer
//   without them shows its zero lines until its owner has it analysed.
// - The owner is not owned and must outlive its use by the view (setLayersOwner(nullptr)
//   first). Sliders and scrollers belong to their Qt parents; the view forgets one that is
//   destroyed.
// - Main thread only.
//
// The class is split by concern: VLWaveView.cpp (geometry, zoom and scroll rules,
// peripherals, commands), VLWaveViewAccess.cpp (options and accessors), VLWaveViewDraw.cpp
// (rendering and the overview strip).
#pragma once

#include "VLLayersOwner.h"
#include "VLValidation.h"
#include "VLWaveSamples.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QScrollBar>
#include <QSlider>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

class VLAudioFile;
class VLWaveCanvas;

class VLWaveView : public QWidget {
    Q_OBJECT
public:
    // Waveform types: what a column shows of its samples.
    enum WaveformType : int { Peak = 0, RMS = 1, Mean = 2 };
    static constexpr double kMaximumVerticalZoom = 128.0;
    // Zoom sliders run over 0 ... kSliderSteps, logarithmically.
    static constexpr int kSliderSteps = 1000;

    // Both zooms 1, both scrolls 0, peak, every option and label kind off, no curve
    // buffer. Observes "waveformColorChanged".
    explicit VLWaveView(QWidget *parent = nullptr);
    ~VLWaveView() override;

    // === Set-up and hooks (VLWaveView.cpp) ===============================================
    VLLayersOwner *layersOwner() const { return m_layersOwner; }
    // Stores the owner (not owned; null for none) and asks for a new rendering.
    void setLayersOwner(VLLayersOwner *owner);
    // The playback position in seconds, forwarded by the stream's delegate; does nothing
    // here (subclasses draw a wiper).
    virtual void playback(double seconds);
    // Asks for a new rendering and a repaint of the whole view.
    void updateWaveform();
    // Brings the sliders and scrollers up to date, without their signals reaching the
    // view again. The last step of every drawLayers.
    void updatePeripherals();
    // Samples that stand in for one channel of one layer in curve mode; element 0 belongs
    // to the first frame the view shows. Not copied: the caller keeps them alive while
    // set, and removes them with an empty span and -1, -1. Frames past the span read the
    // file.
    void setCurveBuffer(std::span<const float> samples, int layerIndex, int channel);
    std::span<const float> curveBuffer() const { return m_curveBuffer; }
    int curveBufferIndex() const { return m_curveBufferIndex; }
    int curveBufferChannel() const { return m_curveBufferChannel; }

    // The peripherals; each may be absent (null). The view sets their ranges and connects
    // them: sliders run 0 ... kSliderSteps, a scroller's page step gives its knob the
    // proportion 1 / zoom.
    void setHZoomSlider(QSlider *slider);
    void setVZoomSlider(QSlider *slider);
    void setHScroller(QScrollBar *scroller);
    void setVScroller(QScrollBar *scroller);
    QSlider *hZoomSlider() const { return m_hZoomSlider; }
    QSlider *vZoomSlider() const { return m_vZoomSlider; }
    QScrollBar *hScroller() const { return m_hScroller; }
    QScrollBar *vScroller() const { return m_vScroller; }

    // === State ===========================================================================
    bool needsRefresh() const { return m_needsRefresh; }
    void setNeedsRefresh(bool needsRefresh) { m_needsRefresh = needsRefresh; }
    // The rendered layers (premultiplied ARGB at the device pixel ratio; null before the
    // first rendering and while the view is less than a pixel wide or high).
    const QImage &image() const { return m_image; }
    // Frames per pixel column of the last layer rendered.
    double resolution() const { return m_resolution; }
    // The visible window in seconds as of the last rendering.
    double start() const { return m_start; }
    double end() const { return m_end; }

    // === Options (VLWaveViewAccess.cpp) ==================================================
    int type() const { return m_type; }
    void setType(int type);
    // Peak columns show the smallest and the largest sample apart (filled mode only).
    bool minMax() const { return m_minMax; }
    void setMinMax(bool minMax);
    // All channels averaged into one lane.
    bool average() const { return m_average; }
    void setAverage(bool average);
    // Magnitudes only, rising from a zero line at the bottom of each lane. Turning it on
    // raises a negative vertical scroll to 0.
    bool rectified() const { return m_rectified; }
    void setRectified(bool rectified);
    // A contour instead of one stroke per column.
    bool outline() const { return m_outline; }
    void setOutline(bool outline);
    // A dot on each sample while more than two pixels show one frame; re-renders only then.
    bool sampleDots() const { return m_sampleDots; }
    void setSampleDots(bool sampleDots);
    // Which label kinds get bars; changing one repaints without rendering again.
    bool showMarkers() const { return m_showLabels[0]; }
    void setShowMarkers(bool show) { setShowLabels(show, 0); }
    bool showSlices() const { return m_showLabels[1]; }
    void setShowSlices(bool show) { setShowLabels(show, 1); }
    bool showRegions() const { return m_showLabels[2]; }
    void setShowRegions(bool show) { setShowLabels(show, 2); }
    bool showLoops() const { return m_showLabels[3]; }
    void setShowLoops(bool show) { setShowLabels(show, 3); }
    bool showTracks() const { return m_showLabels[4]; }
    void setShowTracks(bool show) { setShowLabels(show, 4); }
    bool showIndexes() const { return m_showLabels[5]; }
    void setShowIndexes(bool show) { setShowLabels(show, 5); }
    // By label type (0 markers ... 5 indexes); other types read false and set nothing.
    bool showLabelsOfType(int type) const;
    void setShowLabels(bool show, int type);

    // === Zoom and scroll (VLWaveViewAccess.cpp, rules in VLWaveView.cpp) =================
    // The view shows 1 / horizontalZoom of the owner's total time; at most one frame per
    // 8 pixels. Without frames any zoom of 1 or more is taken.
    double horizontalZoom() const { return m_horizontalZoom; }
    virtual void setHorizontalZoom(double zoom);
    // Zooms keeping `time` (seconds) under the same x.
    void setHorizontalZoom(double zoom, double focusOnTime);
    // 8 × frames / width, at least 1; 0 without frames.
    double maximumHorizontalZoom() const;
    // 1 ... 128, an amplitude multiplier; 1 resets the vertical scroll.
    double verticalZoom() const { return m_verticalZoom; }
    virtual void setVerticalZoom(double zoom);
    static double maximumVerticalZoom() { return kMaximumVerticalZoom; }
    // 0 ... 1: the fraction of the scrollable time.
    double horizontalScroll() const { return m_horizontalScroll; }
    virtual void setHorizontalScroll(double scroll);
    // -1 ... 1 (0 ... 1 when rectified): the offset of the magnified waveform.
    double verticalScroll() const { return m_verticalScroll; }
    virtual void setVerticalScroll(double scroll);
    // Centres `time` when it lies outside the visible window (zoomed in only).
    void scrollPositionToVisible(double time);

    // === Conversions (VLWaveView.cpp) ====================================================
    // x in the view's coordinates, times in seconds. A view less than a pixel wide
    // converts as one pixel wide. Frames saturate at 0 and 2^32 - 1 (NaN gives 0).
    double timeForPosition(double x) const;
    double positionForTime(double time) const;
    uint32_t frameForPosition(double x) const;
    double positionForFrame(uint32_t frame) const;
    double lengthForTime(double duration) const;
    double timeForLength(double width) const;

    // The view's bounds (0, 0, width, height) and the conversion of a widget rectangle
    // (y down, as paint events give it) into the view's coordinates.
    QRectF bounds() const { return QRectF(0, 0, width(), height()); }
    QRectF drawingRect(const QRect &widgetRect) const;
    // Asks for a repaint of a rectangle given in the view's coordinates.
    void setNeedsDisplayInRect(const QRectF &rect);

    // === Drawing (VLWaveViewDraw.cpp) ====================================================
    // Renders the layers into the offscreen image when needsRefresh is set, composites the
    // part `rect` of it onto `canvas` and updates the peripherals. frontLayer is the layer
    // drawn last at full strength, whose labels the caller draws; -1 for none. Without
    // layers: the text "Empty Document" only.
    void drawLayers(VLWaveCanvas &canvas, const QRectF &rect, int frontLayer);
    // One layer at `alpha`: its zero lines, then its waveform in the mode its frames per
    // column choose. A layer without a file, channels or rate draws nothing.
    virtual void drawLayer(VLWaveCanvas &canvas, int layerIndex, float alpha);
    // What is drawn into the image behind a layer that is not in front: its label bars,
    // disabled.
    virtual void drawBackgroundLayerObjects(VLWaveCanvas &canvas, const QRectF &rect, int layerIndex);
    // The bars of the shown label kinds of an active layer.
    void drawLabels(VLWaveCanvas &canvas, const QRectF &rect, int layerIndex, bool enabled);
    void drawZeroes(VLWaveCanvas &canvas, int lanes, float alpha, bool rectified);
    // The three modes, for one layer whose frame 0 lies at `offset` seconds: from the
    // overview tables (above 256 frames per column), from sample blocks (above 1), as a
    // sample-accurate curve (1 or fewer).
    // The filled and curve modes draw samples read off the main thread (VLWaveSamples): a
    // rendering that finds them unread asks for them and draws the zero lines only; the
    // view renders again when they land.
    void drawLayerTable(VLWaveCanvas &canvas, VLAudioFile &file, double offset);
    void drawLayerFilled(VLWaveCanvas &canvas, const std::shared_ptr<VLAudioFile> &file, double offset);
    void drawLayerCurve(VLWaveCanvas &canvas, std::span<const float> curve, const std::shared_ptr<VLAudioFile> &file,
                        double offset);
    // Whether samples to draw are being read.
    bool isReadingSamples() const;

    // The overview strip: every active layer's levels, weighted by its strength, over the
    // owner's whole time, in the "Waveform Color" of the defaults. Shares the image and
    // needsRefresh with drawLayers: a view shows one or the other.
    void drawOverview(VLWaveCanvas &canvas, const QRectF &rect);
    // Add one layer's weighted column levels into `sums` (one per column).
    void addWaveformFromTable(VLAudioFile &file, std::span<float> sums, double offset, float strength);
    void addWaveformFromSamples(const std::shared_ptr<VLAudioFile> &file, std::span<float> sums, double offset,
                                float strength);
    // Adds nothing: a layer at one frame per column or fewer has no place in the strip.
    void addWaveformFromLines(VLAudioFile &file, std::span<float> sums, double offset, float strength);

    // The mode a number of frames per column asks for. The thresholds hold at a relative
    // tolerance of 1e-9, so that exactly 256 and exactly 1, reached through arithmetic,
    // pick the filled and the curve mode.
    enum class Mode { Table, Filled, Curve };
    static Mode modeForResolution(double framesPerColumn);

    // === Commands (VLWaveView.cpp) =======================================================
    // Enabled state, title and check mark of a menu item, by its command's selector
    // ("toggleAverage:") and current title. The option toggles and type changes are
    // enabled with their check marks; a label-kind toggle titled "Show ..." or "Hide ..."
    // is retitled instead. Every other selector, the view's zoom and scroll commands
    // among them, is disabled unless a subclass answers it.
    virtual VLValidation validate(const QString &selector, const QString &title = {}) const;

public slots:
    void hZoomIn();
    void hZoomOut();
    void hZoomInAll();
    void hZoomOutAll();
    void vZoomIn();
    void vZoomOut();
    void vZoomInAll();
    void vZoomOutAll();
    // From the sliders' values.
    void hSliderZoom();
    void vSliderZoom();
    // From the scrollers, with the part hit (QAbstractSlider::SliderAction): pages, lines,
    // the knob; other actions keep the scroll.
    void hScroll(int action);
    void vScroll(int action);
    void hScrollPageUp();
    void hScrollPageDown();
    void toggleAverage();
    void toggleRectified();
    void toggleOutline();
    void toggleSampleDots();
    void toggleShowMarkers();
    void toggleShowSlices();
    void toggleShowRegions();
    void toggleShowLoops();
    void toggleShowTracks();
    void toggleShowIndexes();
    void changeTypeToPeak();
    void changeTypeToRMS();
    void changeTypeToMean();

protected:
    // A new size changes the frames per column: render again.
    void resizeEvent(QResizeEvent *event) override;
    // The canvas that renders into the offscreen image (a painter on it); tests record.
    virtual std::unique_ptr<VLWaveCanvas> canvasForImage(QImage &image);

private:
    // The width the conversions and the zoom limit use: at least one pixel.
    double conversionWidth() const;
    // Where the visible window begins, as a fraction of the owner's time.
    double windowFraction() const;
    // Sizes the image to the bounds at the device pixel ratio; false (image emptied)
    // below one pixel.
    bool prepareImage();
    // The colour of the overview strip: the defaults' "Waveform Color", or its default.
    static VLColor defaultWaveformColor();
    // The read samples of frames [from, to) of `file`, or null after asking for them.
    const VLWaveSamples::Block *samplesToDraw(const std::shared_ptr<VLAudioFile> &file, double from, double to);
    void connectScroller(QScrollBar *scroller, void (VLWaveView::*slot)(int));
    // The scroller's knob at `value` (0 ... 1) and its knob proportion, signals blocked.
    static void setScroller(QScrollBar *scroller, bool enabled, double value, double proportion);

    VLLayersOwner *m_layersOwner = nullptr;
    QPointer<QSlider> m_hZoomSlider;
    QPointer<QSlider> m_vZoomSlider;
    QPointer<QScrollBar> m_hScroller;
    QPointer<QScrollBar> m_vScroller;
    QImage m_image;
    bool m_needsRefresh = true;
    double m_resolution = 0.0;
    int m_type = Peak;
    bool m_minMax = false;
    bool m_average = false;
    bool m_rectified = false;
    bool m_outline = false;
    bool m_sampleDots = false;
    std::array<bool, 6> m_showLabels{};
    double m_horizontalZoom = 1.0;
    double m_verticalZoom = 1.0;
    double m_horizontalScroll = 0.0;
    double m_verticalScroll = 0.0;
    double m_start = 0.0;
    double m_end = 0.0;
    std::span<const float> m_curveBuffer;
    int m_curveBufferIndex = -1;
    int m_curveBufferChannel = -1;
    // Made at the first zoom past the tables (its reader is a thread); renders again as
    // samples land.
    std::unique_ptr<VLWaveSamples> m_samples;
};
