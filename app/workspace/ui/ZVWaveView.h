// ZVWaveView: the workspace window's waveform preview. It shows the selected file (the
// workspace's file layer) with its labels, the workflow's action previews, a selection in
// seconds and the playback wiper, or a status text when there is nothing to draw.
//
// Mouse and wheel (Command is Ctrl, Option is Alt):
// - press, drag, release: selects (Shift extends); the pointer beyond an edge scrolls the
//   zoomed view every 50 ms, faster the farther it is;
// - Ctrl drag: hand scroll while zoomed in; Ctrl+Alt click: zoom in around the time
//   clicked (with Shift: zoom out); Alt click: playFromRequested(time);
// - wheel: scrolls; with Ctrl zooms horizontally, with Ctrl+Alt vertically.
// The view never starts or stops playback itself: it asks through its signals, and the
// workspace answers through playback(seconds).
//
// A selection drag ends with the release, and also when the view is refreshed for another
// file, loses its grab or focus, or finds the button up: nothing of a dead drag survives.
//
// Main thread only. The workspace and the workflow must outlive the view.
#pragma once

#include "VLRange.h"
#include "VLWaveView.h"

#include <QCursor>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

class ZVWorkflow;
class ZVWorkspace;

class ZVWaveView : public VLWaveView {
    Q_OBJECT
public:
    // The status texts' size in points.
    static constexpr double kStatusTextSize = 16.0;
    // Period of the edge scrolling while a selection is dragged.
    static constexpr int kEdgeScrollInterval = 50;

    ZVWaveView(ZVWorkspace *workspace, ZVWorkflow *workflow, QWidget *parent = nullptr);
    ~ZVWaveView() override;

    ZVWorkspace *workspace() const { return m_workspace; }
    ZVWorkflow *workflow() const { return m_workflow; }

    // --- The workspace's calls ---
    // The selected file changed: the selection goes, zoom stays, the scroll returns to 0
    // when "Auto Scroll To Zero" is on; a selection drag in progress ends.
    void refresh();
    // The workflow's previews changed: draw everything again.
    void refreshPreviews();
    // Moves the wiper to `seconds`; with "Autoscroll" on, pages to keep it in view.
    void playback(double seconds) override;
    // The selection in seconds; empty when there is none.
    VLRange selectionRange() const { return m_selectionRange; }

    // --- State "Waveform" ---
    // {"color" (the layer's colour, 16 bytes), "loops", "regions", "slices", "markers",
    //  "sampleDots", "outline", "rectified", "average", "minMax"}.
    QVariantMap state() const;
    // Applies the keys present; a "color" that is not a colour's data leaves the colour.
    void setState(const QVariantMap &state);

    // --- Zoom and scroll: the base's setters, then the selection follows ---
    using VLWaveView::setHorizontalZoom;
    void setHorizontalZoom(double zoom) override;
    void setHorizontalScroll(double scroll) override;

    // --- Drawing (y up, as the base draws) ---
    void drawRect(VLWaveCanvas &canvas, const QRectF &rect);
    // The workflow's previews: ZVWaveViewPreviews.cpp.
    void drawPreviews(VLWaveCanvas &canvas, const QRectF &rect);
    void drawStartTrim(VLWaveCanvas &canvas, double time, const QRectF &rect);
    void drawEndTrim(VLWaveCanvas &canvas, double time, const QRectF &rect);
    void drawFadeIn(VLWaveCanvas &canvas, double time, float curve, const QRectF &rect);
    void drawFadeOut(VLWaveCanvas &canvas, double time, float curve, const QRectF &rect);
    void drawExtractArray(VLWaveCanvas &canvas, const QVariantList &ranges, const QRectF &rect);
    void drawLabelArray(VLWaveCanvas &canvas, const QVariantList &times);
    void drawRangeLabelArray(VLWaveCanvas &canvas, const QVariantList &ranges);

    QRectF selectionRect() const { return m_selectionRect; }
    QRectF wiperRect() const { return m_wiperRect; }

    // --- Pointer state, for the window and tests ---
    enum class Drag { None, Selection, Hand };
    Drag drag() const { return m_drag; }
    const QTimer &edgeScrollTimer() const { return m_edgeTimer; }
    // One period of the edge scrolling, with the pointer at `x` (view coordinates).
    void edgeScroll(double x);
    // The cursor the modifiers ask for (Ctrl, Alt, Shift).
    enum class CursorKind { Arrow, OpenHand, MagnifyPlus, MagnifyMinus, PlayFrom };
    CursorKind cursorKindForModifiers(Qt::KeyboardModifiers modifiers) const;
    CursorKind cursorKind() const { return m_cursorKind; }
    // Shows the cursor of these modifiers.
    void updateCursor(Qt::KeyboardModifiers modifiers);
    // Keys that `widget` leaves unhandled reach the view (modifier changes move the
    // cursor): the view watches `widget`'s parent, where they arrive.
    void takeKeysIgnoredBy(QWidget *widget);
    // The vertical movement in wheel steps (angleDelta / 120; a touchpad's are fractions).
    static double wheelSteps(const QWheelEvent &event);

signals:
    // Alt click: play from this time to the end.
    void playFromRequested(double seconds);
    // A selection drag begins.
    void stopRequested();
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void drawString(VLWaveCanvas &canvas, const QString &text, const QRectF &rect);
    void drawSelection(VLWaveCanvas &canvas, const QRectF &rect);
    void drawWiper(VLWaveCanvas &canvas, const QRectF &rect);
    void updateSelectionRect();
    void setSelection(const VLRange &range);
    // The selection from the anchor to `time`, clamped to the visible window.
    void moveFreeEdge(double time);
    void beginSelection(double x, bool extend);
    // Ends a selection or hand drag: timer stopped, anchor dropped, a selection of no
    // length removed.
    void endDrag();
    bool isPlaying() const;
    // The text standing for the selected file, empty when the waveform (or nothing) is
    // drawn; *drawWaveform tells which.
    QString statusText(bool *drawWaveform) const;

    ZVWorkspace *m_workspace;
    ZVWorkflow *m_workflow;
    VLRange m_selectionRange;
    QRectF m_selectionRect;
    QRectF m_wiperRect;
    Drag m_drag = Drag::None;
    double m_anchor = 0.0;
    double m_lastX = 0.0;
    double m_pointerX = 0.0;
    QTimer m_edgeTimer;
    QPointer<QWidget> m_keySource;
    Qt::KeyboardModifiers m_modifiers;
    CursorKind m_cursorKind = CursorKind::Arrow;
    QCursor m_magnifyPlusCursor;
    QCursor m_magnifyMinusCursor;
    QCursor m_playFromCursor;
};

// The frame around the preview: a grey outline with a light outer edge, drawn around its
// one child, which it lays out inset by 2 pixels.
class ZVWaveFrameView : public QWidget {
    Q_OBJECT
public:
    explicit ZVWaveFrameView(QWidget *content, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
