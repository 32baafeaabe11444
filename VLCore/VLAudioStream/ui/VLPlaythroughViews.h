// The matrix area of the playthrough panel: the container that lays out and scrolls the
// others, the tie matrix (a 24-point cell per input and output channel; a click or a drag
// toggles ties), the input labels below it (names written bottom to top), the output
// labels to its right, and the resize corner. They read the devices and the ties through
// the panel's stream. Main thread.
#pragma once

#include <QScrollBar>
#include <QWidget>

class VLBar;
class VLPlaythrough;

namespace VLPlaythroughGeometry {
constexpr int kCell = 24;
}

class VLPlaythroughMatrixView : public QWidget {
    Q_OBJECT
public:
    VLPlaythroughMatrixView(VLPlaythrough *playthrough, QWidget *parent);
    // The cell of an input and an output, in this view's (y-down) coordinates.
    static QRect rectForInput(int input, int output);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Ties or unties the cell under `point` as the drag began; cells outside the grid are
    // ignored.
    void apply(const QPoint &point);
    VLPlaythrough *m_playthrough;
    QImage m_connect;
    enum class Mode { None, Tie, Untie } m_mode = Mode::None;
};

class VLPlaythroughInputRowsView : public QWidget {
    Q_OBJECT
public:
    VLPlaythroughInputRowsView(VLPlaythrough *playthrough, QWidget *parent);
    int minimumHeightForNames() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VLPlaythrough *m_playthrough;
};

class VLPlaythroughOutputRowsView : public QWidget {
    Q_OBJECT
public:
    VLPlaythroughOutputRowsView(VLPlaythrough *playthrough, QWidget *parent);
    int minimumWidthForNames() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VLPlaythrough *m_playthrough;
};

class VLPlaythroughResizeView : public QWidget {
    Q_OBJECT
public:
    VLPlaythroughResizeView(VLPlaythrough *playthrough, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VLPlaythrough *m_playthrough;
};

class VLPlaythroughView : public QWidget {
    Q_OBJECT
public:
    VLPlaythroughView(VLPlaythrough *playthrough, QWidget *parent);

    QSize minimumSizeForChannels() const;
    // Lays out the views and sets up the scrollers.
    void update();
    double horizontalScroll() const { return m_horizontalScroll; }
    double verticalScroll() const { return m_verticalScroll; }
    // A scroller action (QAbstractSlider::SliderAction) on either scroller.
    void horizontalScrollAction(int action);
    void verticalScrollAction(int action);
    // The window's zoom: the frame that shows the whole matrix, keeping the top-left.
    QRect standardFrame(const QRect &frame, int barHeight) const;

    VLPlaythroughMatrixView *matrixView() const { return m_matrix; }
    VLPlaythroughInputRowsView *inputRowsView() const { return m_inputRows; }
    VLPlaythroughOutputRowsView *outputRowsView() const { return m_outputRows; }
    QScrollBar *horizontalScroller() const { return m_horizontal; }
    QScrollBar *verticalScroller() const { return m_vertical; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    double scrolled(double value, int action, const QScrollBar &scroller) const;
    QSize area() const;

    VLPlaythrough *m_playthrough;
    VLPlaythroughMatrixView *m_matrix;
    VLPlaythroughInputRowsView *m_inputRows;
    VLPlaythroughOutputRowsView *m_outputRows;
    VLPlaythroughResizeView *m_resize;
    QScrollBar *m_horizontal;
    QScrollBar *m_vertical;
    double m_horizontalScroll = 0.0;
    double m_verticalScroll = 0.0;
    bool m_laying = false;
};

// The desktop's bold sans-serif at 12 points: the labels' font.
QFont playthroughLabelFont();
