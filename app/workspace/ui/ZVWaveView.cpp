/*
 * Paints the selected audio file with its overlays and turns mouse, wheel and key input into
 * selection, zoom, scroll and playback requests. The selection is kept in seconds; its pixel
 * rectangle is derived from that, so a change of range, zoom, scroll or size has to be followed by
 * updateSelectionRect(). A left press sets m_drag, moves and timer ticks then shift the
 * selection's free edge or the scroll, and endDrag() is the common way out for a release, a lost
 * focus or a new file. The modifier keys decide both what a press does and which cursor shows, and
 * the hand cursor also depends on the zoom. The frame widget at the end fills the margin around
 * its child with two outlines.
 */
#include "ZVWaveView.h"

#include "VLAudioFileLayer.h"
#include "VLDefaults.h"
#include "VLKeyboardShortcuts.h"
#include "VLLayersOwner.h"
#include "VLValue.h"
#include "VLWaveCanvas.h"
#include "ZVFileEntry.h"
#include "ZVImages.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"
#include "ZarvoAppCore.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char *kAutoscroll = "Autoscroll";
constexpr double kZoomStep = 1.5;
// The factor for one whole wheel step; wheelEvent() raises it to the number of steps moved.
constexpr double kWheelZoomStep = 1.33;

constexpr VLColor kTextColor{0.784f, 0.784f, 0.784f, 1.0f};
// Half transparent, because drawSelection() paints it over the waveform.
constexpr VLColor kSelectionColor{2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f, 0.5f};
constexpr VLColor kWiperColor{0.42f, 0.42f, 0.42f, 1.0f};

// The "Waveform" keys of the drawing options and label kinds, each with its accessors.
struct StateFlag {
    const char *key;
    // Pointers to member functions, called as (this->*f.get)(), so state() and setState() can
    // share one table.
    bool (VLWaveView::*get)() const;
    void (VLWaveView::*set)(bool);
};
// Saving and restoring both loop over this table, so a key added here takes part in both, and a
// renamed key no longer matches maps saved under the old name.
constexpr StateFlag kStateFlags[] = {
    {"loops", &VLWaveView::showLoops, &VLWaveView::setShowLoops},
    {"regions", &VLWaveView::showRegions, &VLWaveView::setShowRegions},
    {"slices", &VLWaveView::showSlices, &VLWaveView::setShowSlices},
    {"markers", &VLWaveView::showMarkers, &VLWaveView::setShowMarkers},
    {"sampleDots", &VLWaveView::sampleDots, &VLWaveView::setSampleDots},
    {"outline", &VLWaveView::outline, &VLWaveView::setOutline},
    {"rectified", &VLWaveView::rectified, &VLWaveView::setRectified},
    {"average", &VLWaveView::average, &VLWaveView::setAverage},
    {"minMax", &VLWaveView::minMax, &VLWaveView::setMinMax},
};

// The one-pixel frame NSFrameRect draws: four strips inside `r`.
void frameRect(VLWaveCanvas &canvas, const QRectF &r)
{
    if (r.width() <= 0.0 || r.height() <= 0.0)
        return;
    canvas.fillRect(QRectF(r.x(), r.y(), r.width(), 1.0));
    canvas.fillRect(QRectF(r.x(), r.bottom() - 1.0, r.width(), 1.0));
    // The side strips leave out the top and bottom rows, already painted above. With a translucent
    // colour a second coat would darken the corners. For a height of 50 the sides are 48 high.
    canvas.fillRect(QRectF(r.x(), r.y() + 1.0, 1.0, r.height() - 2.0));
    canvas.fillRect(QRectF(r.right() - 1.0, r.y() + 1.0, 1.0, r.height() - 2.0));
}

// The strip between two x positions, a pixel wider on each side for antialiased edges.
QRectF stripBetween(double a, double b, double height)
{
    // The order of a and b does not matter. For 10.4 and 12.2 the strip starts at 9 and is 5 wide,
    // so it covers 9 to 14.
    const double lo = std::min(a, b), hi = std::max(a, b);
    return QRectF(std::floor(lo) - 1.0, 0.0, std::ceil(hi) - std::floor(lo) + 2.0, height);
}


} // namespace

ZVWaveView::ZVWaveView(ZVWorkspace *workspace, ZVWorkflow *workflow, QWidget *parent)
    : VLWaveView(parent), m_workspace(workspace), m_workflow(workflow)
{
    setObjectName(QStringLiteral("waveformView"));
    m_wiperRect = QRectF(-1.0, 0.0, 3.0, height());
    // A pointer held still beyond the edge sends no move events, so the timer repeats the
    // scrolling from the last known m_pointerX.
    m_edgeTimer.setInterval(kEdgeScrollInterval);
    connect(&m_edgeTimer, &QTimer::timeout, this, [this] {
        // A release that went to someone else (a popup) ends the drag here.
        if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
            endDrag();
            return;
        }
        edgeScroll(m_pointerX);
    });
    m_magnifyPlusCursor = ZVImages::cursor(QStringLiteral("magnify_plus"), 6, 6);
    m_magnifyMinusCursor = ZVImages::cursor(QStringLiteral("magnify_minus"), 6, 6);
    m_playFromCursor = ZVImages::cursor(QStringLiteral("playFrom"), 4, 4);
}

ZVWaveView::~ZVWaveView() = default;

// === The workspace's calls ===============================================================

void ZVWaveView::refresh()
{
    // A drag begun on the old file must not carry its anchor over to the new one.
    if (m_drag != Drag::None)
        endDrag();
    // The base's setter is called directly: the override would only add a selection update, which
    // happens below anyway.
    if (VLDefaults::standardUserDefaults().boolForKey(QLatin1String(ZVDefaultsKey::kAutoScrollToZero)))
        VLWaveView::setHorizontalScroll(0.0);
    setSelection(VLRange(0.0, 0.0));
    // Passing the current zoom back runs the override, which also checks the cursor again for the
    // modifiers last seen.
    setHorizontalZoom(horizontalZoom());
    updatePeripherals();
    // setSelection() changes the range alone; the rectangle has to be brought up to date
    // separately.
    updateSelectionRect();
    updateWaveform();
}

void ZVWaveView::refreshPreviews()
{
    update();
}

void ZVWaveView::playback(double seconds)
{
    // Puts the middle of the three-pixel wiper on a pixel centre: a position of 100.7 gives x =
    // 99.5, and drawWiper() strokes its main line at x + 1 = 100.5.
    const double x = std::trunc(positionForTime(seconds)) - 0.5;
    const QRectF newRect(x, 0.0, 3.0, height());
    // Repaints the old and the new place together, so this must come before m_wiperRect is
    // replaced, or the old line would stay on screen. After a long jump the area between the two
    // is repainted as well.
    setNeedsDisplayInRect(m_wiperRect.united(newRect).adjusted(-1.0, 0.0, 1.0, 0.0));
    m_wiperRect = newRect;
    if ((x > width() || x < 0.0) && VLDefaults::standardUserDefaults().boolForKey(QLatin1String(kAutoscroll))) {
        // The scroll runs from 0 to 1 over the part of the file that does not fit the view. With
        // 10 s at zoom 4 the view holds 2.5 s, and 6 s gives 0.6 / 0.75 = 0.8, which puts 6 s at
        // the left edge. Without a layers owner T is 0 and nothing scrolls.
        const double T = layersOwner() ? layersOwner()->totalTime() : 0.0;
        const double z = horizontalZoom();
        // At zoom 1 everything is in view, and the formula would divide 0 by 0.
        if (T > 0.0 && z > 1.0)
            setHorizontalScroll((seconds / T) / (1.0 - 1.0 / z));
    }
}

// === State ===============================================================================

QVariantMap ZVWaveView::state() const
{
    QVariantMap state;
    // Without an owner or a first layer the "color" key is left out, and setState() then leaves
    // the colour as it is.
    if (const VLWaveViewLayer *layer = layersOwner() ? layersOwner()->layerAtIndex(0) : nullptr)
        state.insert(QStringLiteral("color"), layer->color().data());
    for (const StateFlag &f : kStateFlags)
        state.insert(QLatin1String(f.key), (this->*f.get)());
    return state;
}

void ZVWaveView::setState(const QVariantMap &state)
{
    // The type is checked before decoding, and the colour is set only when the decoding succeeds,
    // so a damaged entry does not stop the flags below from being applied.
    const QVariant color = state.value(QStringLiteral("color"));
    if (color.typeId() == QMetaType::QByteArray)
        if (const auto c = VLColor::colorWithData(color.toByteArray()))
            m_workspace->transport().playback().layer()->setColor(*c);
    for (const StateFlag &f : kStateFlags)
        if (state.contains(QLatin1String(f.key)))
            (this->*f.set)(VLValue::boolForKey(state, QLatin1String(f.key)));
    // One refresh after the loop covers the colour and all the flags.
    updateWaveform();
}

// === Zoom and scroll =====================================================================

void ZVWaveView::setHorizontalZoom(double zoom)
{
    // The base goes first, since updateSelectionRect() converts seconds to pixels with the zoom
    // then in force.
    VLWaveView::setHorizontalZoom(zoom);
    updateSelectionRect();
    // The open hand needs a zoom above 1. If Ctrl is held while the wheel zooms out to 1, no key
    // event comes, so the cursor is worked out again from the stored modifiers.
    updateCursor(m_modifiers);
}

void ZVWaveView::setHorizontalScroll(double scroll)
{
    // As with the zoom, the base must hold the new scroll before the rectangle is computed. The
    // cursor does not depend on the scroll.
    VLWaveView::setHorizontalScroll(scroll);
    updateSelectionRect();
}

// === Drawing =============================================================================

void ZVWaveView::paintEvent(QPaintEvent *event)
{
    // The drawing code counts y upwards while QPainter counts it downwards, hence the height given
    // to the canvas and the conversion of the event's rectangle.
    QPainter painter(this);
    VLPainterCanvas canvas(painter, height());
    drawRect(canvas, drawingRect(event->rect()));
}

QString ZVWaveView::statusText(bool *drawWaveform) const
{
    *drawWaveform = false;
    // A null entry stands for no file as well as for several; the list of entries tells the two
    // apart.
    const auto entry = m_workspace->tree().selection().fileEntry();
    if (!entry)
        return m_workspace->tree().selection().fileEntries().empty() ? tr("No file selected") : tr("Multiple files selected");
    switch (ZVEntryStatus::stateOfStatus(entry->status())) {
    case ZVEntryStatus::kUnsupported: return tr("Unsupported audio file");
    case ZVEntryStatus::kBadFile: return tr("Bad audio file");
    case ZVEntryStatus::kNotFound:
        // A file that is there but refused to open is not "not found": say why.
        if (ZVFileEntry::isPermissionError(entry->openError()))
            return tr("No permission to read the file");
        return entry->openError().isNull() ? tr("File not found") : tr("File not readable");
    case ZVEntryStatus::kNeedsAnalysis: return tr("Needs analysis");
    case ZVEntryStatus::kAnalysing: return tr("Being analyzed");
    // The one case that lets the waveform be drawn. A state not listed gives no text either, and
    // drawRect() then leaves just the background and frame.
    case ZVEntryStatus::kReady: *drawWaveform = true; return {};
    case ZVEntryStatus::kProcessing: return tr("Being processed");
    default: return {};
    }
}

void ZVWaveView::drawRect(VLWaveCanvas &canvas, const QRectF &rect)
{
    // The frames are drawn whole on each paint. Qt clips a paint event to the area being
    // repainted, so their translucent strips do not build up outside it.
    const QRectF b = bounds();
    canvas.setColor({1.0f, 1.0f, 1.0f, 1.0f});
    canvas.fillRect(rect.intersected(b));
    canvas.setColor({0.0f, 0.0f, 0.0f, 0.15f});
    frameRect(canvas, b);
    canvas.setColor({0.0f, 0.0f, 0.0f, 0.07f});
    frameRect(canvas, b.adjusted(1.0, 1.0, -1.0, -1.0));

    bool drawWaveform = false;
    const QString text = statusText(&drawWaveform);
    if (drawWaveform) {
        // The order matters: each later layer lies over the earlier ones, so the half-transparent
        // selection tints the waveform and labels, and the wiper stays visible on top.
        drawLayers(canvas, rect, 0);
        drawLabels(canvas, rect, 0, true);
        drawPreviews(canvas, rect);
        drawSelection(canvas, rect);
        drawWiper(canvas, rect);
    } else if (!text.isEmpty()) {
        drawString(canvas, text, rect);
    }
}

void ZVWaveView::drawString(VLWaveCanvas &canvas, const QString &text, const QRectF &rect)
{
    // This font only measures the text; the canvas is given the point size, not the font. Both use
    // kStatusTextSize, so that the measured rectangle fits what is drawn.
    QFont font = this->font();
    font.setPointSizeF(kStatusTextSize);
    font.setBold(true);
    const QSizeF size = QFontMetricsF(font).size(Qt::TextSingleLine, text);
    const QRectF b = bounds();
    const QRectF r(b.center().x() - size.width() / 2.0, b.center().y() - size.height() / 2.0, size.width(),
                   size.height());
    if (r.intersects(rect))
        canvas.drawCenteredText(text, r, kStatusTextSize, kTextColor);
    updatePeripherals();
}

void ZVWaveView::drawSelection(VLWaveCanvas &canvas, const QRectF &rect)
{
    // QRectF::intersects() is false for a rectangle without width, so an empty selection paints
    // nothing.
    if (!m_selectionRect.intersects(rect))
        return;
    canvas.setColor(kSelectionColor);
    canvas.fillRect(m_selectionRect);
}

void ZVWaveView::drawWiper(VLWaveCanvas &canvas, const QRectF &rect)
{
    // The rectangle keeps following playback() in any case; what decides whether the line shows is
    // a running stream.
    if (!isPlaying() || !m_wiperRect.intersects(rect))
        return;
    const double x = m_wiperRect.x(), h = m_wiperRect.height();
    canvas.setColor(kWiperColor);
    canvas.strokeLine(QPointF(x + 1.0, 0.0), QPointF(x + 1.0, h));
    // A fainter line at a quarter of the opacity on each side softens the main one.
    canvas.setColor(kWiperColor.withAlpha(0.25f));
    canvas.strokeLine(QPointF(x, 0.0), QPointF(x, h));
    canvas.strokeLine(QPointF(x + 2.0, 0.0), QPointF(x + 2.0, h));
}

bool ZVWaveView::isPlaying() const
{
    const VLPlaybackStream *stream = m_workspace->transport().playback().stream();
    return stream && stream->isPlaying();
}

void ZVWaveView::updateSelectionRect()
{
    // Call this after the range, zoom, scroll or size has changed; it reads all four.
    const double x1 = positionForTime(m_selectionRange.start());
    const double x2 = positionForTime(m_selectionRange.end());
    const double h = height();
    const QRectF old = m_selectionRect;
    m_selectionRect = QRectF(x1, 0.0, x2 - x1, h);
    // Only the strips the edges passed over need painting, as the rest looks the same. When the
    // right edge moves from 200 to 230, the area from 199 to 231 is repainted.
    if (old.left() != m_selectionRect.left())
        setNeedsDisplayInRect(stripBetween(old.left(), m_selectionRect.left(), h));
    if (old.right() != m_selectionRect.right())
        setNeedsDisplayInRect(stripBetween(old.right(), m_selectionRect.right(), h));
}

void ZVWaveView::resizeEvent(QResizeEvent *event)
{
    VLWaveView::resizeEvent(event);
    // Only the height follows here; the wiper's x is set by the next playback() call.
    m_wiperRect.setHeight(height());
    // The selection's rectangle spans the height and follows the new width.
    m_selectionRect = QRectF();
    // Because the old rectangle is now empty at 0, the strips run from 0 to each new edge and so
    // cover the whole selection.
    updateSelectionRect();
}

// === Selection ===========================================================================

void ZVWaveView::setSelection(const VLRange &range)
{
    // A drag calls this for each move, and listeners are told only when the range really differs.
    if (range.isEqualToRange(m_selectionRange))
        return;
    m_selectionRange = range;
    // Sent before the rectangle follows: a directly connected slot that reads selectionRect()
    // still gets the previous one.
    emit selectionChanged();
}

void ZVWaveView::moveFreeEdge(double time)
{
    // Keeps the free edge inside the visible times; std::clamp needs its limits in order, hence
    // the min and max. With 2 to 4 s in view and the anchor at 3, a pointer at 5 s selects 3 to 4.
    const double lo = timeForPosition(0.0), hi = timeForPosition(width());
    const double u = std::clamp(time, std::min(lo, hi), std::max(lo, hi));
    // The pointer may cross the anchor: with the anchor at 3, a pointer at 2.5 selects 2.5 to 3.
    setSelection(VLRange::rangeWithStart(std::min(u, m_anchor), std::max(u, m_anchor)));
    updateSelectionRect();
}

void ZVWaveView::beginSelection(double x, bool extend)
{
    emit stopRequested();
    const double t = timeForPosition(x);
    if (extend) {
        // Extending moves the edge on the clicked side of the middle and anchors the other. For a
        // selection of 2 to 6 a click at 3 anchors 6, and a click at 7 anchors 2; exactly at 4 the
        // end moves. With no selection the range is 0 to 0, so a later click selects from 0 up to
        // it.
        VLRange r = m_selectionRange;
        const double mid = r.start() + r.length() / 2.0;
        if (mid > t) {
            m_anchor = r.end();
            r.setStart(t);
        } else {
            m_anchor = r.start();
            r.setEnd(t);
        }
        setSelection(r);
    } else {
        // Starts with no length; if the pointer never moves, endDrag() clears it again.
        setSelection(VLRange(t, 0.0));
        m_anchor = t;
    }
    updateSelectionRect();
    m_drag = Drag::Selection;
    m_lastX = x;
    m_pointerX = x;
    // Moves without a button come only with tracking on: they tell of a release we missed.
    setMouseTracking(true);
    // The timer runs for the whole drag; edgeScroll() does nothing while the pointer is within the
    // view.
    m_edgeTimer.start();
}

void ZVWaveView::edgeScroll(double x)
{
    if (m_drag != Drag::Selection)
        return;
    const double w = width(), z = horizontalZoom(), s = horizontalScroll();
    if (x > w && z > 1.0 && s < 1.0) {
        // At zoom 5 and 200 pixels beyond the edge, each tick adds 0.05 / 5 * 2 = 0.02 to the
        // scroll.
        setHorizontalScroll(s + (0.05 / z) * ((x - w) / 100.0));
        // Must follow the scroll: the same x now stands for a later time, and moveFreeEdge()
        // clamps to the new window, so the selection grows along with it.
        moveFreeEdge(timeForPosition(x));
    } else if (x < 0.0 && z > 1.0 && s > 0.0) {
        // x is negative here, so the sum lowers the scroll.
        setHorizontalScroll(s + (0.05 / z) * (x / 100.0));
        moveFreeEdge(timeForPosition(x));
    }
}

void ZVWaveView::endDrag()
{
    m_edgeTimer.stop();
    setMouseTracking(false);
    const Drag was = m_drag;
    // Cleared before setSelection() below sends its signal, so a listener no longer sees a drag in
    // progress.
    m_drag = Drag::None;
    m_anchor = 0.0;
    if (was == Drag::Selection && m_selectionRange.length() == 0.0) {
        // A click without a drag leaves no selection.
        setSelection(VLRange(0.0, 0.0));
        updateSelectionRect();
    }
}

// === Mouse and keys ======================================================================

void ZVWaveView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        VLWaveView::mousePressEvent(event);
        return;
    }
    if (m_drag != Drag::None)
        endDrag(); // its release never came
    event->accept();
    const double x = event->position().x();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool command = mods & Qt::ControlModifier, option = mods & Qt::AltModifier,
               shift = mods & Qt::ShiftModifier;
    if (command && !option && !shift) {
        // mouseMoveEvent() divides by zoom - 1, so a hand drag must not begin at zoom 1; there the
        // press does nothing.
        if (horizontalZoom() > 1.0) {
            m_drag = Drag::Hand;
            m_lastX = x;
            setMouseTracking(true);
        }
    } else if (command && option) {
        // Zooming in hands the clicked time to the base's two-argument setter, while hZoomOut() is
        // given no time.
        if (shift)
            hZoomOut();
        else
            setHorizontalZoom(kZoomStep * horizontalZoom(), timeForPosition(x));
    } else if (option) {
        emit playFromRequested(timeForPosition(x));
    } else if (m_workspace->tree().selection().fileEntry()) {
        // Reached without Alt and without a lone Ctrl, so Ctrl+Shift extends just as Shift does.
        // With no file or several files selected the press has no effect.
        beginSelection(x, shift);
    }
}

void ZVWaveView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_drag == Drag::None) {
        VLWaveView::mouseMoveEvent(event);
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) {
        endDrag();
        return;
    }
    const double x = event->position().x();
    // Stored before the one-pixel test, so the edge timer works with the newest position.
    m_pointerX = x;
    // m_lastX stays as it is for smaller moves, so slow steps add up: 0.4 and 0.8 are passed over,
    // 1.2 counts.
    if (std::fabs(x - m_lastX) < 1.0)
        return;
    if (m_drag == Drag::Selection) {
        moveFreeEdge(timeForPosition(x));
    } else {
        // Makes the content follow the pointer: dragging by a full view width changes the scroll
        // by 1 / (z - 1). At zoom 5 and 1000 pixels, 100 pixels to the left add 0.25 * 0.1 =
        // 0.025.
        const double z = horizontalZoom();
        setHorizontalScroll(horizontalScroll() + (1.0 / (z - 1.0)) * ((m_lastX - x) / std::max(1, width())));
    }
    m_lastX = x;
}

void ZVWaveView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_drag != Drag::None)
        endDrag();
    else
        VLWaveView::mouseReleaseEvent(event);
}

void ZVWaveView::wheelEvent(QWheelEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool command = mods & Qt::ControlModifier, option = mods & Qt::AltModifier;
    // Accepted even when the step is then ignored, so that the wheel does not scroll a parent.
    event->accept();
    double dy = wheelSteps(*event);
    // A touchpad's horizontal-only movement, or a step too small to count.
    if (dy == 0.0)
        return;
    // The zoom follows the distance moved: eight small steps as far as one whole.
    const double factor = std::pow(kWheelZoomStep, std::abs(dy));
    if (command && option) {
        setVerticalZoom(dy > 0.0 ? verticalZoom() * factor : verticalZoom() / factor);
    } else if (command) {
        // Reverses horizontal zooming alone. The factor was taken from the absolute value, so
        // flipping the sign changes the direction but not the amount.
        if (VLDefaults::standardUserDefaults().boolForKey(QLatin1String(ZVDefaultsKey::kReverseScrollWheel)))
            dy = -dy;
        setHorizontalZoom(dy > 0.0 ? horizontalZoom() / factor : horizontalZoom() * factor);
    } else {
        // Dividing by the zoom makes the steps finer the closer the view is: one step up takes
        // 0.025 off at zoom 1 and 0.005 at zoom 5.
        setHorizontalScroll(horizontalScroll() + dy * -0.025 / horizontalZoom());
    }
}

double ZVWaveView::wheelSteps(const QWheelEvent &event)
{
    QPoint delta = event.angleDelta();
    // Qt's X11 backend turns a wheel with Alt into a horizontal one: the axes go back.
    if ((event.modifiers() & Qt::AltModifier) && QGuiApplication::platformName() == QLatin1String("xcb"))
        delta = delta.transposed();
    return delta.y() / 120.0;
}

ZVWaveView::CursorKind ZVWaveView::cursorKindForModifiers(Qt::KeyboardModifiers modifiers) const
{
    const bool command = modifiers & Qt::ControlModifier, option = modifiers & Qt::AltModifier,
               shift = modifiers & Qt::ShiftModifier;
    // The tests match the branches of mousePressEvent(); change the two together, or the cursor
    // promises something other than what a click does.
    if (option && command)
        return shift ? CursorKind::MagnifyMinus : CursorKind::MagnifyPlus;
    if (command && !option && !shift && horizontalZoom() > 1.0)
        return CursorKind::OpenHand;
    if (option && !command && !shift)
        return CursorKind::PlayFrom;
    return CursorKind::Arrow;
}

void ZVWaveView::updateCursor(Qt::KeyboardModifiers modifiers)
{
    // Stored even when the cursor stays the same, since setHorizontalZoom() asks again with these
    // modifiers.
    m_modifiers = modifiers;
    const CursorKind kind = cursorKindForModifiers(modifiers);
    if (kind == m_cursorKind)
        return;
    m_cursorKind = kind;
    switch (kind) {
    case CursorKind::Arrow: unsetCursor(); break;
    case CursorKind::OpenHand: setCursor(Qt::OpenHandCursor); break;
    case CursorKind::MagnifyPlus: setCursor(m_magnifyPlusCursor); break;
    case CursorKind::MagnifyMinus: setCursor(m_magnifyMinusCursor); break;
    case CursorKind::PlayFrom: setCursor(m_playFromCursor); break;
    }
}

void ZVWaveView::keyPressEvent(QKeyEvent *event)
{
    updateCursor(VLKeyboardShortcuts::modifiersAfterKey(*event));
    VLWaveView::keyPressEvent(event);
}

void ZVWaveView::keyReleaseEvent(QKeyEvent *event)
{
    updateCursor(VLKeyboardShortcuts::modifiersAfterKey(*event));
    VLWaveView::keyReleaseEvent(event);
}

void ZVWaveView::enterEvent(QEnterEvent *event)
{
    // Modifiers may have changed while the keys went elsewhere, so they are read afresh on entry.
    updateCursor(event->modifiers());
    VLWaveView::enterEvent(event);
}

void ZVWaveView::focusOutEvent(QFocusEvent *event)
{
    if (m_drag != Drag::None)
        endDrag();
    VLWaveView::focusOutEvent(event);
}

bool ZVWaveView::event(QEvent *event)
{
    switch (event->type()) {
    // After any of these the button's release may never arrive. The event still goes on to the
    // base.
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        if (m_drag != Drag::None)
            endDrag();
        break;
    default: break;
    }
    return VLWaveView::event(event);
}

void ZVWaveView::takeKeysIgnoredBy(QWidget *widget)
{
    // The old filter goes first, so that just one widget is watched. Passing null ends the
    // watching, and the QPointer clears itself if the watched widget is destroyed.
    if (m_keySource)
        m_keySource->removeEventFilter(this);
    m_keySource = widget ? widget->parentWidget() : nullptr;
    if (m_keySource)
        m_keySource->installEventFilter(this);
}

bool ZVWaveView::eventFilter(QObject *watched, QEvent *event)
{
    // Only looks at the key and does not consume it. The type test comes first because it makes
    // the cast to QKeyEvent valid.
    if (watched == m_keySource && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease))
        updateCursor(VLKeyboardShortcuts::modifiersAfterKey(*static_cast<QKeyEvent *>(event)));
    return VLWaveView::eventFilter(watched, event);
}

// === Frame ===============================================================================

ZVWaveFrameView::ZVWaveFrameView(QWidget *content, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("waveformFrameView"));
    auto *layout = new QHBoxLayout(this);
    // These two pixels are the room in which paintEvent() draws its two outlines.
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(content);
}

void ZVWaveFrameView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor::fromRgbF(0.95f, 0.95f, 0.95f));
    const QList<QWidget *> children = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    if (children.isEmpty())
        return;
    // As a QRectF, right() and bottom() are the true edges, not the last pixel as with QRect: a
    // child at 2 with a width of 100 ends at 102.
    const QRectF f = children.first()->geometry();
    // d is the distance from the child's edge to the middle of the line. With the child's top at
    // 2, 0.5 fills pixel row 1 and 1.5 fills row 0.
    const auto outline = [&](double d, const QColor &color) {
        painter.setPen(QPen(color, 1.0));
        painter.drawLine(QPointF(f.left(), f.top() - d), QPointF(f.right(), f.top() - d));
        painter.drawLine(QPointF(f.right() + d, f.top()), QPointF(f.right() + d, f.bottom()));
        painter.drawLine(QPointF(f.left(), f.bottom() + d), QPointF(f.right(), f.bottom() + d));
        painter.drawLine(QPointF(f.left() - d, f.top()), QPointF(f.left() - d, f.bottom()));
    };
    outline(0.5, QColor::fromRgbF(0.69f, 0.69f, 0.69f, 1.0f));
    outline(1.5, QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.4f));
}
