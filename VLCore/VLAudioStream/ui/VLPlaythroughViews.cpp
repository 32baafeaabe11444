/*
 * Draws the panel's channel matrix, with inputs as columns and outputs as rows, the input names in
 * a strip below it and the output names in a strip to its right. Channel counts, names and ties
 * are not kept here: they are asked of the controller's stream on every layout, paint and click. A
 * mouse drag edits the stream's channel map cell by cell, and the release has the controller store
 * the state. The container holds both scroll positions as fractions from 0 to 1, and its update()
 * places all the children from them, so it must run again whenever the size, the devices or their
 * channels change.
 */
#include "VLPlaythroughViews.h"

#include "VLBar.h"
#include "VLPlaythrough.h"
#include "VLPlaythroughStream.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

using VLPlaythroughGeometry::kCell;

namespace {

constexpr int kSteps = 10000;   // a scroller's range: 0 to 1 in these steps

QColor white(double level, double alpha = 1.0)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

// Gives 0 when the controller, its stream, the device or its channel count is missing, so the
// loops below then draw and measure nothing.
int inputCount(VLPlaythrough *p)
{
    const auto device = p && p->stream() ? p->stream()->inputDevice() : std::nullopt;
    return device ? int(device->knownChannelCount(true, nullptr).value_or(0)) : 0;
}

int outputCount(VLPlaythrough *p)
{
    const auto device = p && p->stream() ? p->stream()->outputDevice() : std::nullopt;
    return device ? int(device->knownChannelCount(false, nullptr).value_or(0)) : 0;
}

// Uses p and its stream unchecked. Callers stay within inputCount() or outputCount(), which are 0
// when either is missing, so the loops never get here in that case.
QString channelName(VLPlaythrough *p, int channel, bool input)
{
    const auto device = input ? p->stream()->inputDevice() : p->stream()->outputDevice();
    return device ? device->nameOfChannel(uint32_t(channel), input) : QString();
}

QColor labelColor()
{
    return QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.7f);
}

// The strip seems to float: a white glow around it, painted by the container beneath.
void paintGlow(QPainter &painter, const QWidget &strip)
{
    const QRect r = strip.geometry();
    // Five passes with margins 13, 10, 7, 4 and 1. They overlap, so the faint white adds up
    // towards the strip: one layer at the outer edge, all five close to it.
    for (int i = 13; i > 0; i -= 3) {
        QPainterPath path;
        path.addRoundedRect(QRectF(r).adjusted(-i, -i, i, i), i, i);
        painter.fillPath(path, white(1.0, 0.7 * 0.12));
    }
}

} // namespace

QFont playthroughLabelFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(12.0);
    font.setBold(true);
    return font;
}

// ---------------------------------------------------------------------------------------
// The matrix

VLPlaythroughMatrixView::VLPlaythroughMatrixView(VLPlaythrough *playthrough, QWidget *parent)
    : QWidget(parent), m_playthrough(playthrough), m_connect(QStringLiteral(":/VLAudioStream/connect.png"))
{
    setObjectName(QStringLiteral("matrixView"));
    setAccessibleName(tr("Channel ties"));
}

// The input picks the column and the output the row. apply() does the reverse by dividing by
// kCell, so the two must change together.
QRect VLPlaythroughMatrixView::rectForInput(int input, int output)
{
    return QRect(kCell * input, kCell * output, kCell, kCell);
}

void VLPlaythroughMatrixView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Runs from the bottom edge up, so 0.8 is the shade at the bottom and 0.9 the one at the top.
    QLinearGradient gradient(0, height(), 0, 0);
    gradient.setColorAt(0.0, white(0.8));
    gradient.setColorAt(1.0, white(0.9));
    painter.fillRect(rect(), gradient);
    const int inputs = inputCount(m_playthrough);
    const int outputs = outputCount(m_playthrough);
    for (int i = 0; i < inputs; ++i) {
        const double right = kCell * (i + 1);
        painter.setPen(white(1.0, 0.7));
        // The light line lies one point left of the darker one drawn below at right - 0.5, which
        // gives the column's edge a raised look. The half points put one-point lines on pixel
        // centres.
        painter.drawLine(QPointF(right - 1.5, 0), QPointF(right - 1.5, height()));
        for (int j = 0; j < outputs; ++j)
            painter.drawLine(QPointF(kCell * i + 1, kCell * j + 0.5), QPointF(right, kCell * j + 0.5));
        painter.setPen(white(0.66));
        painter.drawLine(QPointF(right - 0.5, 0), QPointF(right - 0.5, height()));
    }
    // The row edges come after all columns, so they run unbroken across the column lines.
    painter.setPen(white(0.66));
    for (int j = 0; j < outputs; ++j)
        painter.drawLine(QPointF(0, kCell * (j + 1) - 0.5), QPointF(width(), kCell * (j + 1) - 0.5));
    const VLChannelMap map = m_playthrough->stream()->outputChannelMap();
    for (int i = 0; i < inputs; ++i)
        for (int j = 0; j < outputs; ++j) {
            const QRect cell = rectForInput(i, j);
            // Only cells in the exposed area are looked up and drawn. apply() invalidates a single
            // cell, so a click need not redraw the other ties.
            if (cell.intersects(event->rect()) && map.isTied(uint32_t(i), uint32_t(j)))
                painter.drawImage(cell.topLeft(), m_connect);
        }
}

void VLPlaythroughMatrixView::apply(const QPoint &point)
{
    // Must come before the division, which rounds towards zero: x = -5 would otherwise count as
    // column 0. Such points do occur, as Qt keeps sending moves to the pressed widget after the
    // pointer has left it.
    if (point.x() < 0 || point.y() < 0)
        return;
    const int input = point.x() / kCell;
    const int output = point.y() / kCell;
    if (input >= inputCount(m_playthrough) || output >= outputCount(m_playthrough))
        return;
    VLPlaythroughStream *stream = m_playthrough->stream();
    VLChannelMap map = stream->outputChannelMap();
    const bool tied = map.isTied(uint32_t(input), uint32_t(output));
    // The first cell hit sets the mode for the whole drag. Starting on a tied cell unties the
    // cells passed over, starting on a free one ties them, and cells already as wanted are left
    // alone without touching the stream.
    if (m_mode == Mode::None)
        m_mode = tied ? Mode::Untie : Mode::Tie;
    if (m_mode == Mode::Untie && tied)
        map.untie(uint32_t(input), uint32_t(output));
    else if (m_mode == Mode::Tie && !tied)
        map.tie(uint32_t(input), uint32_t(output));
    else
        return;
    // The edits were made on a local map, so the stream takes them only here, once for each
    // changed cell and while the drag is still going on.
    stream->setOutputChannelMap(map);
    QWidget::update(rectForInput(input, output));
}

void VLPlaythroughMatrixView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Cleared first so that apply() chooses anew. If the press hits no cell the mode stays None,
    // and the moves and release that follow are ignored.
    m_mode = Mode::None;
    apply(event->position().toPoint());
}

void VLPlaythroughMatrixView::mouseMoveEvent(QMouseEvent *event)
{
    if ((event->buttons() & Qt::LeftButton) && m_mode != Mode::None)
        apply(event->position().toPoint());
}

void VLPlaythroughMatrixView::mouseReleaseEvent(QMouseEvent *event)
{
    // A mode other than None means the press hit a cell, and that first cell always changes, so
    // there is something to store. Storing here writes the state once for a drag, not once for
    // each cell.
    if (event->button() != Qt::LeftButton || m_mode == Mode::None)
        return;
    m_mode = Mode::None;
    m_playthrough->storeState();
}

// ---------------------------------------------------------------------------------------
// The labels

VLPlaythroughInputRowsView::VLPlaythroughInputRowsView(VLPlaythrough *playthrough, QWidget *parent)
    : QWidget(parent), m_playthrough(playthrough)
{
    setObjectName(QStringLiteral("inputRowsView"));
    // Set on the widget because measuring and painting both take their metrics from font();
    // different fonts would cut names off or misplace them.
    setFont(playthroughLabelFont());
}

// The names are drawn vertically, so their text width is the height needed. The 16 is 8 points at
// either end: a widest name of 70 gives 86, and it is drawn between 78 and 8. Without inputs the
// result is 16.
int VLPlaythroughInputRowsView::minimumHeightForNames() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int i = 0; i < inputCount(m_playthrough); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(channelName(m_playthrough, i, true)));
    return widest + 16;
}

void VLPlaythroughInputRowsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (int i = 0; i < inputCount(m_playthrough); ++i) {
        const double x = kCell * i;
        QLinearGradient gradient(x, 0, x + 23, 0);
        gradient.setColorAt(0.0, white(0.89));
        gradient.setColorAt(1.0, white(0.93));
        painter.fillRect(QRectF(x + 0.5, 0, 23, height()), gradient);
        painter.setPen(white(0.96));
        painter.drawLine(QPointF(x + 0.5, 0), QPointF(x + 0.5, height()));
        painter.setPen(white(0.78));
        painter.drawLine(QPointF(x + 23.5, 0), QPointF(x + 23.5, height()));
        painter.setPen(labelColor());
        const QString name = channelName(m_playthrough, i, true);
        // Centred in the column, its end 8 points from the matrix.
        drawVerticalAtPoint(painter, name,
                            QPointF(x + 11.5 + metrics.ascent() / 2.0 - 1, 8 + metrics.horizontalAdvance(name)));
    }
}

VLPlaythroughOutputRowsView::VLPlaythroughOutputRowsView(VLPlaythrough *playthrough, QWidget *parent)
    : QWidget(parent), m_playthrough(playthrough)
{
    setObjectName(QStringLiteral("outputRowsView"));
    setFont(playthroughLabelFont());
}

int VLPlaythroughOutputRowsView::minimumWidthForNames() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int j = 0; j < outputCount(m_playthrough); ++j)
        widest = std::max(widest, metrics.horizontalAdvance(channelName(m_playthrough, j, false)));
    return widest + 16;
}

void VLPlaythroughOutputRowsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (int j = 0; j < outputCount(m_playthrough); ++j) {
        const double y = kCell * j;
        QLinearGradient gradient(0, y + 23, 0, y);
        gradient.setColorAt(0.0, white(0.89));
        gradient.setColorAt(1.0, white(0.93));
        painter.fillRect(QRectF(0, y, width(), 23), gradient);
        painter.setPen(white(0.96));
        painter.drawLine(QPointF(0, y + 0.5), QPointF(width(), y + 0.5));
        painter.setPen(white(0.78));
        painter.drawLine(QPointF(0, y + 23.5), QPointF(width(), y + 23.5));
        // Centres the text's ascent and descent on y + 12. With ascent 12 and descent 4 the
        // baseline is y + 16, and the text spans y + 4 to y + 20.
        const double baseline = y + 12 + (metrics.ascent() - metrics.descent()) / 2.0;
        // Engraved: a white shadow one point below.
        painter.setPen(white(1.0));
        painter.drawText(QPointF(8, baseline + 1), channelName(m_playthrough, j, false));
        painter.setPen(labelColor());
        painter.drawText(QPointF(8, baseline), channelName(m_playthrough, j, false));
    }
}

VLPlaythroughResizeView::VLPlaythroughResizeView(VLPlaythrough *playthrough, QWidget *parent)
    : QWidget(parent), m_playthrough(playthrough)
{
}

// Fills the corner between the two scrollers; the lines along its top and left edges set it off
// from them.
void VLPlaythroughResizeView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), white(0.97));
    painter.setPen(QColor(Qt::lightGray));
    painter.drawLine(0, 0, width(), 0);
    painter.drawLine(0, 0, 0, height());
}

// ---------------------------------------------------------------------------------------
// The container

VLPlaythroughView::VLPlaythroughView(VLPlaythrough *playthrough, QWidget *parent)
    : QWidget(parent), m_playthrough(playthrough)
{
    setObjectName(QStringLiteral("view"));
    // The order of creation matters, as Qt stacks later siblings on top. The matrix and strips can
    // reach past the shown area, and the corner and scrollers made after them cover what sticks
    // out.
    m_inputRows = new VLPlaythroughInputRowsView(playthrough, this);
    m_outputRows = new VLPlaythroughOutputRowsView(playthrough, this);
    m_matrix = new VLPlaythroughMatrixView(playthrough, this);
    m_resize = new VLPlaythroughResizeView(playthrough, this);
    m_horizontal = new QScrollBar(Qt::Horizontal, this);
    m_horizontal->setObjectName(QStringLiteral("horizontalScroller"));
    m_vertical = new QScrollBar(Qt::Vertical, this);
    m_vertical->setObjectName(QStringLiteral("verticalScroller"));
    for (QScrollBar *s : {m_horizontal, m_vertical}) {
        s->setRange(0, kSteps);
        // One fortieth of the range is 0.025, the same step scrolled() applies.
        s->setSingleStep(kSteps / 40);
    }
    // actionTriggered comes from scroll actions and not from setValue(), so update() can set the
    // scrollers without calling back into these handlers.
    connect(m_horizontal, &QAbstractSlider::actionTriggered, this, &VLPlaythroughView::horizontalScrollAction);
    connect(m_vertical, &QAbstractSlider::actionTriggered, this, &VLPlaythroughView::verticalScrollAction);
}

// The room for matrix and labels whole, without the scrollers, which standardFrame() adds.
QSize VLPlaythroughView::minimumSizeForChannels() const
{
    return {kCell * inputCount(m_playthrough) + m_outputRows->minimumWidthForNames(),
            kCell * outputCount(m_playthrough) + m_inputRows->minimumHeightForNames()};
}

// Room for the scrollers is taken off even when there is nothing to scroll. It comes from their
// size hints, since update() derives their geometry from this result.
QSize VLPlaythroughView::area() const
{
    return {width() - m_vertical->sizeHint().width(), height() - m_horizontal->sizeHint().height()};
}

double VLPlaythroughView::scrolled(double value, int action, const QScrollBar &scroller) const
{
    // The page step is the visible share of the content, so a page moves by that share of the
    // range. With 300 of 400 points shown the knob is 0.75, and a page on from 0.5 stops at 1.
    const double knob = double(scroller.pageStep()) / kSteps;
    switch (action) {
    case QAbstractSlider::SliderPageStepSub:
        return std::max(0.0, value - knob);
    case QAbstractSlider::SliderPageStepAdd:
        return std::min(1.0, value + knob);
    case QAbstractSlider::SliderSingleStepSub:
        return std::max(0.0, value - 0.025);
    case QAbstractSlider::SliderSingleStepAdd:
        return std::min(1.0, value + 0.025);
    case QAbstractSlider::SliderMove:
        return std::clamp(double(scroller.sliderPosition()) / kSteps, 0.0, 1.0);
    default:
        return value;
    }
}

void VLPlaythroughView::horizontalScrollAction(int action)
{
    m_horizontalScroll = scrolled(m_horizontalScroll, action, *m_horizontal);
    // Qt takes the slider position over as the value once this signal has been handled, so the
    // position is replaced by the one worked out here.
    m_horizontal->setSliderPosition(int(std::lround(m_horizontalScroll * kSteps)));
    update();
}

void VLPlaythroughView::verticalScrollAction(int action)
{
    m_verticalScroll = scrolled(m_verticalScroll, action, *m_vertical);
    m_vertical->setSliderPosition(int(std::lround(m_verticalScroll * kSteps)));
    update();
}

void VLPlaythroughView::update()
{
    // Ignores calls that arrive while the children are being placed, which would start a second
    // layout inside the first.
    if (m_laying)
        return;
    m_laying = true;
    const QSize minimum = minimumSizeForChannels();
    const QSize shown = area();
    const int mw = kCell * inputCount(m_playthrough);
    const int mh = kCell * outputCount(m_playthrough);
    // The matrix hangs from the top-left corner and moves up and left as the user scrolls.
    const int u = int(std::lround(std::max(0.0, double(minimum.width() - shown.width()) * m_horizontalScroll)));
    // With 500 points needed, 300 shown and a position of 0.5, 100 points are hidden above the top
    // edge. When all fits the difference is not positive, and the offset stays 0 whatever the
    // position.
    const int v = int(std::lround(std::max(0.0, double(minimum.height() - shown.height()) * m_verticalScroll)));
    m_matrix->setGeometry(-u, -v, mw, mh);
    // The strip starts at the matrix's lower edge and fills the rest of the area, so it grows as
    // the matrix scrolls up. With a matrix of 400, labels of 86 and 300 shown, full scroll gives v
    // = 186: the strip starts at 214 and is 86 high, just enough for the names. The limit of 0
    // covers a matrix that reaches past the area.
    m_inputRows->setGeometry(-u, mh - v, mw, std::max(0, shown.height() - (mh - v)));
    m_outputRows->setGeometry(mw - u, -v, std::max(0, shown.width() - (mw - u)), mh);
    m_horizontal->setGeometry(0, shown.height(), shown.width(), height() - shown.height());
    m_vertical->setGeometry(shown.width(), 0, width() - shown.width(), shown.height());
    m_resize->setGeometry(shown.width(), shown.height(), width() - shown.width(), height() - shown.height());
    const auto configure = [](QScrollBar &s, int need, int have, double value) {
        s.setEnabled(need > have);
        // Nothing to scroll: no knob either.
        s.setMaximum(need > have ? kSteps : 0);
        s.setPageStep(need > have ? int(double(have) / need * kSteps) : kSteps);
        // Comes after setMaximum(), as the value is clamped to the range. With nothing to scroll
        // the scroller goes to 0 but the stored fraction is untouched, so the old position returns
        // once the view is too small again.
        s.setValue(int(std::lround(value * kSteps)));
    };
    configure(*m_horizontal, minimum.width(), shown.width(), m_horizontalScroll);
    configure(*m_vertical, minimum.height(), shown.height(), m_verticalScroll);
    m_laying = false;
    // The glow follows the strips, so the container is repainted after they move. The call must
    // name QWidget, as a plain update() would run this layout again without end.
    QWidget::update();
}

// Keeps the top-left corner and goes no smaller than the window's own minimum size. The scroller
// sizes added here are those area() takes off again, so a view given this room has nothing to
// scroll.
QRect VLPlaythroughView::standardFrame(const QRect &frame, int barHeight) const
{
    const QWidget *window = this->window();
    const QSize minimum = minimumSizeForChannels();
    const int width = std::max(window->minimumWidth(), minimum.width() + m_vertical->sizeHint().width());
    const int height = std::max(window->minimumHeight(), minimum.height() + titleBarHeight(*window) + barHeight +
                                                             m_horizontal->sizeHint().height());
    return QRect(frame.topLeft(), QSize(width, height));
}

void VLPlaythroughView::resizeEvent(QResizeEvent *)
{
    update();
}

void VLPlaythroughView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), white(0.97));
    paintGlow(painter, *m_inputRows);
    paintGlow(painter, *m_outputRows);
}
