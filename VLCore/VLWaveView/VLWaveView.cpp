/*
 * Turns zoom and scroll into a visible window over the owner's time and keeps sliders, scrollers
 * and menu items in step with it. Zoom and scroll commands, slider moves and scroller actions end
 * in the zoom and scroll setters, which clamp the value, store it and mark the picture for
 * rendering through updateWaveform(). The conversions between x, time and frame derive from the
 * same stored zoom and scroll. Going the other way, updatePeripherals() writes the state into the
 * widgets with their signals blocked, so that a setting does not return as a command.
 */
#include "VLWaveView.h"

#include "VLNotificationCenter.h"

#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Scrollers run over integers: this many steps give the knob a position to 1e-9 of the
// scrollable range and still leave a page of at least one step at any zoom that matters.
constexpr int kScrollRange = 1 << 30;

// A line step is this part of a page step: at zoom 4 a page moves the scroll by 0.25 and a line by
// 0.00625.
constexpr double kLineFraction = 0.025;

// Zoom steps of the commands.
constexpr double kHorizontalZoomStep = 1.5;
constexpr double kVerticalZoomStep = 2.0;

} // namespace

VLWaveView::VLWaveView(QWidget *parent) : QWidget(parent)
{
    // Qt no longer clears the background before a paint, so a subclass's paintEvent has to cover
    // every pixel it is asked for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    VLNotificationCenter::defaultCenter().addObserver(this, QStringLiteral("waveformColorChanged"), nullptr,
                                                      [this](const VLNotification &) { updateWaveform(); });
}

VLWaveView::~VLWaveView() = default;

// === Set-up and hooks ==================================================================

void VLWaveView::setLayersOwner(VLLayersOwner *owner)
{
    m_layersOwner = owner;
    if (m_samples)
        m_samples->clear();
    // Only marks the image stale: no repaint is asked for here, so the new owner's layers appear
    // with the next paint.
    m_needsRefresh = true;
}

void VLWaveView::playback(double seconds)
{
    (void)seconds;
}

void VLWaveView::updateWaveform()
{
    m_needsRefresh = true;
    update();
}

void VLWaveView::setCurveBuffer(std::span<const float> samples, int layerIndex, int channel)
{
    m_curveBuffer = samples;
    m_curveBufferIndex = layerIndex;
    m_curveBufferChannel = channel;
}

void VLWaveView::setHZoomSlider(QSlider *slider)
{
    if (m_hZoomSlider)
        disconnect(m_hZoomSlider, nullptr, this, nullptr);
    m_hZoomSlider = slider;
    if (slider) {
        // The range is set before the connection, so a value the new range moves does not come
        // back as a zoom; updatePeripherals() then puts the knob at the current zoom.
        slider->setRange(0, kSliderSteps);
        connect(slider, &QSlider::valueChanged, this, &VLWaveView::hSliderZoom);
    }
    updatePeripherals();
}

void VLWaveView::setVZoomSlider(QSlider *slider)
{
    if (m_vZoomSlider)
        disconnect(m_vZoomSlider, nullptr, this, nullptr);
    m_vZoomSlider = slider;
    if (slider) {
        slider->setRange(0, kSliderSteps);
        connect(slider, &QSlider::valueChanged, this, &VLWaveView::vSliderZoom);
    }
    updatePeripherals();
}

void VLWaveView::connectScroller(QScrollBar *scroller, void (VLWaveView::*slot)(int))
{
    // actionTriggered comes from steps and drags, not from setValue(), so code can place the knob
    // without starting a scroll.
    if (scroller)
        connect(scroller, &QAbstractSlider::actionTriggered, this, slot);
}

void VLWaveView::setHScroller(QScrollBar *scroller)
{
    if (m_hScroller)
        disconnect(m_hScroller, nullptr, this, nullptr);
    m_hScroller = scroller;
    connectScroller(scroller, &VLWaveView::hScroll);
    updatePeripherals();
}

void VLWaveView::setVScroller(QScrollBar *scroller)
{
    if (m_vScroller)
        disconnect(m_vScroller, nullptr, this, nullptr);
    m_vScroller = scroller;
    connectScroller(scroller, &VLWaveView::vScroll);
    updatePeripherals();
}

void VLWaveView::setScroller(QScrollBar *scroller, bool enabled, double value, double proportion)
{
    if (!scroller)
        return;
    const QSignalBlocker blocker(scroller);
    // Knob and range share kScrollRange: at proportion 0.25 the page is 2^28 and the largest value
    // 2^30 - 2^28, so the knob reaches the end exactly. At proportion 1 the range shrinks to 0.
    // The lower bound of 1 keeps a page at extreme zooms.
    const int page = std::clamp(int(std::lround(kScrollRange * proportion)), 1, kScrollRange);
    scroller->setRange(0, kScrollRange - page);
    scroller->setPageStep(page);
    scroller->setSingleStep(std::max(1, int(page * kLineFraction)));
    scroller->setValue(int(std::lround(std::clamp(value, 0.0, 1.0) * (kScrollRange - page))));
    scroller->setEnabled(enabled);
}

void VLWaveView::updatePeripherals()
{
    // Setting a slider emits its value signal, which would come back as a zoom and ask for
    // another paint: every peripheral is set with its signals blocked.
    const bool canDraw = m_layersOwner && m_layersOwner->canDrawAudioFile();
    if (!canDraw) {
        for (QAbstractSlider *s : std::initializer_list<QAbstractSlider *>{m_hZoomSlider, m_vZoomSlider, m_hScroller,
                                                                           m_vScroller}) {
            if (s) {
                const QSignalBlocker blocker(s);
                s->setEnabled(false);
            }
        }
        return;
    }
    const double z = m_horizontalZoom;
    const double vz = m_verticalZoom;
    setScroller(m_hScroller, z > 1.0, m_horizontalScroll, 1.0 / z);
    // Scroll 1 gives the value 0 (top), 0 gives 0.5 and -1 gives 1; rectified, where the scroll
    // runs from 0 to 1, scroll 0 gives 1.
    setScroller(m_vScroller, vz > 1.0, m_rectified ? 1.0 - m_verticalScroll : (1.0 - m_verticalScroll) / 2.0,
                1.0 / vz);
    const bool slidersEnabled = !m_layersOwner->isEmpty();
    const double maxZoom = maximumHorizontalZoom();
    // The logarithmic ratio has no meaning where the largest zoom is 1 or less: the
    // slider rests at its start.
    const double hRatio = maxZoom > 1.0 ? std::log10(z) / std::log10(maxZoom) : 0.0;
    // Inverse of vSliderZoom(): zoom 2 is log 2 / log 128 = 1/7 of the way, slider value 143.
    const double vRatio = std::log10(vz) / std::log10(kMaximumVerticalZoom);
    for (const auto &[slider, ratio] : {std::pair{m_hZoomSlider.data(), hRatio}, std::pair{m_vZoomSlider.data(), vRatio}}) {
        if (!slider)
            continue;
        const QSignalBlocker blocker(slider);
        slider->setValue(int(std::lround(std::clamp(ratio, 0.0, 1.0) * kSliderSteps)));
        slider->setEnabled(slidersEnabled);
    }
}

// === Geometry ==========================================================================

double VLWaveView::conversionWidth() const
{
    return std::max(double(width()), 1.0);
}

// The window covers 1/zoom of the time, which leaves 1 - 1/zoom to scroll over: at zoom 4 and
// scroll 1 it begins at 0.75 and ends exactly at 1. At zoom 1 the result is 0 whatever the scroll
// holds.
double VLWaveView::windowFraction() const
{
    return (1.0 - 1.0 / m_horizontalZoom) * m_horizontalScroll;
}

double VLWaveView::timeForPosition(double x) const
{
    const double T = m_layersOwner ? m_layersOwner->totalTime() : 0.0;
    return (x / (m_horizontalZoom * conversionWidth()) + windowFraction()) * T;
}

double VLWaveView::positionForTime(double time) const
{
    const double T = m_layersOwner ? m_layersOwner->totalTime() : 0.0;
    if (T == 0.0)
        return 0.0;
    return (time / T - windowFraction()) * conversionWidth() * m_horizontalZoom;
}

uint32_t VLWaveView::frameForPosition(double x) const
{
    const double F = m_layersOwner ? double(m_layersOwner->totalFrames()) : 0.0;
    const double frame = F * (windowFraction() + x / (m_horizontalZoom * conversionWidth()));
    // Converting a double outside the range of uint32_t is undefined, so both ends are cut first.
    // The result is not cut to the owner's frames: an x right of the material gives a frame past
    // the last.
    if (!(frame > 0.0))
        return 0; // negative, and NaN
    if (frame >= 4294967295.0)
        return UINT32_MAX;
    return uint32_t(frame);
}

double VLWaveView::positionForFrame(uint32_t frame) const
{
    const uint32_t F = m_layersOwner ? m_layersOwner->totalFrames() : 0;
    if (F == 0)
        return 0.0;
    return (double(frame) / double(F) - windowFraction()) * conversionWidth() * m_horizontalZoom;
}

double VLWaveView::lengthForTime(double duration) const
{
    const double T = m_layersOwner ? m_layersOwner->totalTime() : 0.0;
    if (T == 0.0)
        return 0.0;
    return duration / T * conversionWidth() * m_horizontalZoom;
}

double VLWaveView::timeForLength(double length) const
{
    const double T = m_layersOwner ? m_layersOwner->totalTime() : 0.0;
    return length * T / (m_horizontalZoom * conversionWidth());
}

// Flips y between the two systems: in a view 100 high, a rectangle at y = 10 with height 20 lies
// at 100 - 10 - 20 = 70. setNeedsDisplayInRect() uses the same formula, which undoes itself.
QRectF VLWaveView::drawingRect(const QRect &widgetRect) const
{
    return QRectF(widgetRect.x(), height() - widgetRect.y() - widgetRect.height(), widgetRect.width(),
                  widgetRect.height());
}

void VLWaveView::setNeedsDisplayInRect(const QRectF &rect)
{
    if (rect.isEmpty())
        return;
    update(QRectF(rect.x(), height() - rect.y() - rect.height(), rect.width(), rect.height()).toAlignedRect());
}

void VLWaveView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateWaveform();
}

// === Zoom and scroll rules =============================================================

double VLWaveView::maximumHorizontalZoom() const
{
    const uint32_t F = m_layersOwner ? m_layersOwner->totalFrames() : 0;
    if (F == 0)
        return 0.0;
    // 48000 frames in a width of 1000 allow zoom 384, where 125 frames fill the view at 8 pixels
    // each. The 0 returned above tells setHorizontalZoom() that there is no upper limit.
    return std::max(8.0 * double(F) / conversionWidth(), 1.0);
}

void VLWaveView::setHorizontalZoom(double zoom)
{
    if (std::isnan(zoom))
        return;
    // The integer part taken in double: 8F / W passes the int range for long files.
    const double m = std::floor(maximumHorizontalZoom());
    zoom = m != 0.0 ? std::clamp(zoom, 1.0, m) : std::max(zoom, 1.0);
    if (zoom == m_horizontalZoom)
        return;
    m_horizontalZoom = zoom;
    updatePeripherals();
    updateWaveform();
}

void VLWaveView::setHorizontalZoom(double zoom, double focusOnTime)
{
    // The position is taken before the zoom changes it. For T = 100, width 1000, zoom 2 and scroll
    // 0, time 25 lies at x = 500; at zoom 4 the window must begin at 0.25 - 500 / 4000 = 0.125,
    // which is scroll 0.125 / 0.75 = 0.167. Near the ends the clamp of the scroll wins and the
    // time moves off its x.
    const double p = positionForTime(focusOnTime);
    setHorizontalZoom(zoom);
    const double z = m_horizontalZoom;
    if (z == 1.0) {
        // The scroll formula divides by 1 - 1/Z: at zoom 1 it would store 1 or 0 by the
        // sign, and the next zoom-in would open at the end of the material.
        setHorizontalScroll(0.0);
        return;
    }
    const double T = m_layersOwner ? m_layersOwner->totalTime() : 0.0;
    setHorizontalScroll((focusOnTime / T - p / (z * conversionWidth())) / (1.0 - 1.0 / z));
}

void VLWaveView::setVerticalZoom(double zoom)
{
    if (std::isnan(zoom))
        return;
    zoom = std::clamp(zoom, 1.0, kMaximumVerticalZoom);
    if (zoom == m_verticalZoom)
        return;
    m_verticalZoom = zoom;
    // Set before updatePeripherals(), which places the scroller from it; 0 is valid both with and
    // without rectifying.
    if (zoom == 1.0)
        m_verticalScroll = 0.0;
    updatePeripherals();
    updateWaveform();
}

void VLWaveView::setHorizontalScroll(double scroll)
{
    // std::clamp() would pass a NaN through, and the window's start would become NaN with it; such
    // a value is stored as 1.
    scroll = std::isnan(scroll) ? 1.0 : std::clamp(scroll, 0.0, 1.0);
    if (scroll == m_horizontalScroll)
        return;
    m_horizontalScroll = scroll;
    updateWaveform();
}

void VLWaveView::setVerticalScroll(double scroll)
{
    if (scroll == m_verticalScroll)
        return;
    scroll = std::isnan(scroll) ? 1.0 : std::clamp(scroll, m_rectified ? 0.0 : -1.0, 1.0);
    m_verticalScroll = scroll;
    updatePeripherals();
    updateWaveform();
}

void VLWaveView::scrollPositionToVisible(double time)
{
    if (m_horizontalZoom == 1.0 || (time >= m_start && time <= m_end))
        return;
    const double T = m_layersOwner ? m_layersOwner->totalTime() : 0.0;
    const double z = m_horizontalZoom;
    // Puts the middle of the window on the time: T = 100, zoom 4 and time 50 want a start of 0.5 -
    // 0.125 = 0.375, which is scroll 0.5. A time close to either end gives a value outside 0 to 1,
    // which the setter clamps.
    setHorizontalScroll((time / T - 1.0 / (2.0 * z)) / (1.0 - 1.0 / z));
}

// === Commands ==========================================================================

void VLWaveView::hZoomIn()
{
    setHorizontalZoom(m_horizontalZoom * kHorizontalZoomStep);
}

void VLWaveView::hZoomOut()
{
    setHorizontalZoom(m_horizontalZoom / kHorizontalZoomStep);
}

void VLWaveView::hZoomInAll()
{
    // Larger than any limit 32-bit frames can reach, so the setter's clamp cuts it to the largest
    // zoom; without frames it is stored as it is.
    setHorizontalZoom(double(std::numeric_limits<float>::max()));
}

void VLWaveView::hZoomOutAll()
{
    setHorizontalZoom(1.0);
}

void VLWaveView::vZoomIn()
{
    setVerticalZoom(m_verticalZoom * kVerticalZoomStep);
}

void VLWaveView::vZoomOut()
{
    setVerticalZoom(m_verticalZoom / kVerticalZoomStep);
}

void VLWaveView::vZoomInAll()
{
    setVerticalZoom(double(std::numeric_limits<float>::max()));
}

void VLWaveView::vZoomOutAll()
{
    setVerticalZoom(1.0);
}

void VLWaveView::hSliderZoom()
{
    // The exponent makes equal slider steps equal zoom ratios: with a largest zoom of 10000, value
    // 500 gives 100. Without frames the power is 0 or 1, and the zoom becomes 1.
    if (m_hZoomSlider)
        setHorizontalZoom(std::pow(maximumHorizontalZoom(), double(m_hZoomSlider->value()) / kSliderSteps));
}

void VLWaveView::vSliderZoom()
{
    if (m_vZoomSlider)
        setVerticalZoom(std::pow(kMaximumVerticalZoom, double(m_vZoomSlider->value()) / kSliderSteps));
}

namespace {

// The scroller's position after a hit on `action`, from its value u (0 ... 1) and the
// zoom that sizes its knob; none for actions that keep the position.
std::optional<double> scrolledPosition(const QScrollBar &scroller, int action, double zoom)
{
    const double range = scroller.maximum() - scroller.minimum();
    const auto fraction = [&](int v) { return range > 0 ? double(v - scroller.minimum()) / range : 0.0; };
    // During actionTriggered the slider position has already taken the scroller's own step
    // and the value has not: the value is where the knob was hit, the position where a
    // drag has taken it.
    const double u = fraction(scroller.value());
    switch (action) {
    // The result may leave 0 to 1, as for a page back from 0.1 at zoom 4, which gives -0.15; the
    // scroll setters clamp it.
    case QAbstractSlider::SliderPageStepSub:
        return u - 1.0 / zoom;
    case QAbstractSlider::SliderMove:
        return fraction(scroller.sliderPosition());
    case QAbstractSlider::SliderPageStepAdd:
        return u + 1.0 / zoom;
    case QAbstractSlider::SliderSingleStepSub:
        return u - kLineFraction / zoom;
    case QAbstractSlider::SliderSingleStepAdd:
        return u + kLineFraction / zoom;
    default:
        return std::nullopt;
    }
}

// Leaves the scroller at `value` (0 ... 1) when its own action ends: the action sets its
// value from the slider position after the signal.
void placeKnob(QScrollBar &scroller, double value)
{
    // Setting the position can itself trigger a slider move, which unblocked would call hScroll()
    // or vScroll() again.
    const QSignalBlocker blocker(&scroller);
    const double range = scroller.maximum() - scroller.minimum();
    scroller.setSliderPosition(scroller.minimum() + int(std::lround(std::clamp(value, 0.0, 1.0) * range)));
}

} // namespace

void VLWaveView::hScroll(int action)
{
    if (!m_hScroller)
        return;
    const std::optional<double> u = scrolledPosition(*m_hScroller, action, m_horizontalZoom);
    setHorizontalScroll(u.value_or(m_horizontalScroll));
    // Asked again because the virtual setter may run a subclass's code, and the pointer becomes
    // null when the scroller is destroyed.
    if (m_hScroller)
        placeKnob(*m_hScroller, m_horizontalScroll);
}

void VLWaveView::vScroll(int action)
{
    if (!m_vScroller || m_verticalZoom == 1.0)
        return;
    const std::optional<double> u = scrolledPosition(*m_vScroller, action, m_verticalZoom);
    // The scroller runs opposite to the vertical scroll.
    if (u)
        setVerticalScroll(m_rectified ? 1.0 - *u : 1.0 - 2.0 * *u);
    if (m_vScroller)
        placeKnob(*m_vScroller, m_rectified ? 1.0 - m_verticalScroll : (1.0 - m_verticalScroll) / 2.0);
}

void VLWaveView::hScrollPageUp()
{
    // At zoom 1 a changed scroll would not show, but the next zoom-in would open at it.
    if (m_horizontalZoom != 1.0)
        setHorizontalScroll(m_horizontalScroll - 1.0 / m_horizontalZoom);
}

void VLWaveView::hScrollPageDown()
{
    if (m_horizontalZoom != 1.0)
        setHorizontalScroll(m_horizontalScroll + 1.0 / m_horizontalZoom);
}

void VLWaveView::toggleAverage()
{
    setAverage(!m_average);
}

void VLWaveView::toggleRectified()
{
    setRectified(!m_rectified);
}

void VLWaveView::toggleOutline()
{
    setOutline(!m_outline);
}

void VLWaveView::toggleSampleDots()
{
    setSampleDots(!m_sampleDots);
}

void VLWaveView::toggleShowMarkers()
{
    setShowMarkers(!showMarkers());
}

void VLWaveView::toggleShowSlices()
{
    setShowSlices(!showSlices());
}

void VLWaveView::toggleShowRegions()
{
    setShowRegions(!showRegions());
}

void VLWaveView::toggleShowLoops()
{
    setShowLoops(!showLoops());
}

void VLWaveView::toggleShowTracks()
{
    setShowTracks(!showTracks());
}

void VLWaveView::toggleShowIndexes()
{
    setShowIndexes(!showIndexes());
}

void VLWaveView::changeTypeToPeak()
{
    setType(Peak);
}

void VLWaveView::changeTypeToRMS()
{
    setType(RMS);
}

void VLWaveView::changeTypeToMean()
{
    setType(Mean);
}

// Tries the option flags first, then the label kinds, and disables what neither list names, so a
// subclass can answer its own selectors and pass the rest on here.
VLValidation VLWaveView::validate(const QString &selector, const QString &title) const
{
    VLValidation answer{true, title, false};
    const std::pair<const char *, bool> flags[] = {
        {"toggleAverage:", m_average},
        {"toggleRectified:", m_rectified},
        {"toggleOutline:", m_outline},
        {"toggleSampleDots:", m_sampleDots},
        {"changeTypeToPeak:", m_type == Peak},
        {"changeTypeToRMS:", m_type == RMS},
        {"changeTypeToMean:", m_type == Mean},
    };
    for (const auto &[name, on] : flags) {
        if (selector == QLatin1String(name)) {
            answer.checked = on;
            return answer;
        }
    }
    // The label kinds by type: the toggle and the title format.
    static const std::pair<const char *, const char *> kinds[] = {
        {"toggleShowMarkers:", "%1 Markers"}, {"toggleShowSlices:", "%1 Slices"},
        {"toggleShowRegions:", "%1 Regions"}, {"toggleShowLoops:", "%1 Loops"},
        {"toggleShowTracks:", "%1 Tracks"},   {"toggleShowIndexes:", "%1 Indexes"},
    };
    // The index is also the label type, so the table keeps the order of m_showLabels.
    for (int type = 0; type < int(std::size(kinds)); ++type) {
        if (selector != QLatin1String(kinds[type].first))
            continue;
        const QString prefix = title.left(4);
        // With markers shown, the title "Show Markers" becomes "Hide Markers" without a check
        // mark, while a title that starts with neither word stays and gets the check mark.
        if (title.size() >= 4 && (prefix == QLatin1String("Show") || prefix == QLatin1String("Hide"))) {
            answer.title = QString::fromLatin1(kinds[type].second)
                               .arg(m_showLabels[type] ? QStringLiteral("Hide") : QStringLiteral("Show"));
        } else {
            answer.checked = m_showLabels[type];
        }
        return answer;
    }
    return VLValidation{false, title, false};
}
