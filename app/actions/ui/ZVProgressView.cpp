/*
 * Paints the title, pie and result icon of a progress model and draws the same progress as a bar
 * on the application's window icon. The model's change handler sets pending flags; startFrame()
 * has flush() work them off and runs a one-shot timer, whose timeout calls startFrame() again
 * until a frame passes without changes. m_barWidth holds the width last drawn and also tells
 * whether the window icon is replaced at the moment, so code that sets the icon has to keep it up
 * to date.
 */
#include "ZVProgressView.h"

#include "ZVProgressModel.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QColor kGray(128, 128, 128);
constexpr int kIconSize = 128;
constexpr int kBarHeight = 16;

// Our own result images: a filled disc with a tick or a cross.
QImage resultImage(const QColor &fill, bool tick)
{
    QImage image(14, 14, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (tick) {
        p.drawPolyline(QPolygonF{QPointF(3.5, 7.5), QPointF(6, 10), QPointF(10.5, 4.5)});
    } else {
        p.drawLine(QPointF(4.5, 4.5), QPointF(9.5, 9.5));
        p.drawLine(QPointF(9.5, 4.5), QPointF(4.5, 9.5));
    }
    return image;
}

} // namespace

ZVProgressView::ZVProgressView(ZVProgressModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_dockIcon(QApplication::windowIcon())
{
    setObjectName(QStringLiteral("progressView"));
    setAccessibleName(QStringLiteral("Progress"));
    QFont small = font();
    // A font set in pixels has a point size of -1; the lower bound gives 6 then.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
    setFont(small);
    setMinimumHeight(18);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const QScreen *shown = screen();
    const double rate = shown && shown->refreshRate() > 1 ? shown->refreshRate() : 60.0;
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    // 60 Hz gives 16 ms; a rate above 1000 Hz would truncate to 0 without the lower bound.
    m_frame.setInterval(std::max(1, int(1000.0 / rate)));
    connect(&m_frame, &QTimer::timeout, this, &ZVProgressView::startFrame);
    m_model.setChangeHandler([this](ZVProgressModel::Change change) {
        // The two tests below differ just at a run's edges: a maximum of 10 with m_barWidth still
        // at -1 is a start.
        if (change == ZVProgressModel::Change::DockIcon) {
            // The start and the end of a run are shown at once; the bar widens per frame.
            if ((m_model.maximum() > 0) != (m_barWidth >= 0))
                updateDockIcon();
            else
                m_iconPending = true;
        } else {
            m_paintPending = true;
        }
        if (m_shownTitle != m_model.title()) {
            // A longer title may need another line.
            m_shownTitle = m_model.title();
            setToolTip(m_shownTitle);
            updateGeometry();
        }
        if (!m_frame.isActive())
            startFrame();
    });
}

// Changes at 0, 5 and 10 ms with a 16 ms frame flush at 0 and at 16; the timeout at 32 finds
// nothing pending and leaves the timer stopped, so the next change is shown at once.
void ZVProgressView::startFrame()
{
    if (!m_paintPending && !m_iconPending)
        return;
    flush();
    m_frame.start();
}

void ZVProgressView::flush()
{
    // The flag is cleared before the work, so a change reported during it is kept for the next
    // frame.
    if (std::exchange(m_paintPending, false))
        update();
    if (std::exchange(m_iconPending, false))
        updateDockIcon();
}

ZVProgressView::~ZVProgressView()
{
    // The handler captures this view, and the model is held by reference and has to outlive it, so
    // the handler must not stay installed.
    m_model.setChangeHandler({});
    if (m_barWidth >= 0)
        QApplication::setWindowIcon(m_dockIcon);
}

QImage ZVProgressView::successImage()
{
    static const QImage image = resultImage(QColor(40, 160, 70), true);
    return image;
}

QImage ZVProgressView::failedImage()
{
    static const QImage image = resultImage(QColor(200, 50, 40), false);
    return image;
}

void ZVProgressView::updateDockIcon()
{
    const double fraction = m_model.fraction();
    if (m_model.maximum() <= 0) {
        if (m_barWidth >= 0) {
            QApplication::setWindowIcon(m_dockIcon);
            m_barWidth = -1;
            ++m_iconUpdates;
        }
        return;
    }
    const int width = int(std::lround(std::clamp(fraction, 0.0, 1.0) * kIconSize));
    // Fractions 0.500 and 0.503 both give 64 pixels and draw once. At the start of a run 0 differs
    // from -1, so the empty bar is drawn too.
    if (width == m_barWidth)
        return;
    m_barWidth = width;
    // With an alpha channel: the erased part of the bar is transparent, not black.
    QImage icon(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted. A pixmap smaller than
        // 128 pixels is scaled up to fill the icon.
        QPainter p(&icon);
        const QPixmap plain = m_dockIcon.pixmap(kIconSize, kIconSize);
        if (!plain.isNull())
            p.drawPixmap(icon.rect(), plain);
        // The bar lies along the icon's bottom edge.
        const QRect bar(0, kIconSize - kBarHeight, kIconSize, kBarHeight);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(bar, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.fillRect(QRect(bar.x(), bar.y(), width, bar.height()), kGray);
        p.setPen(QPen(kGray, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(bar).adjusted(1, 1, -1, -1));
    }
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    ++m_iconUpdates;
}

QRect ZVProgressView::titleRect(int right) const
{
    // Room on the left for the result icon, so that it never leaves the view.
    const int left = ZVProgressView::failedImage().width() + 4;
    const int available = std::max(1, right - left);
    // The height is in effect unlimited, so the width alone decides where the title wraps.
    const QRect box = fontMetrics().boundingRect(QRect(0, 0, available, 100000),
                                                 Qt::AlignRight | Qt::TextWordWrap, m_model.title());
    return QRect(right - box.width(), 0, box.width(), box.height());
}

// The 22 pixels must match the right edge paintEvent() uses during a run, or the lines measured
// here would not be the lines drawn.
int ZVProgressView::heightForWidth(int width) const
{
    // The pie's room is kept while a run goes on; the title wraps rather than being cut.
    return std::max(18, titleRect(width - 22).height() + 4);
}

void ZVProgressView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    int right = w;
    if (m_model.maximum() > 0) {
        p.setPen(QPen(kGray, 1.5));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(w - 18 + 2, 2, 14, 14));
        // drawPie() counts in sixteenths of a degree and anticlockwise: half done is 180 degrees,
        // passed as -2880.
        const double span = std::clamp(m_model.fraction(), 0.0, 1.0) * 360.0;
        p.setPen(Qt::NoPen);
        p.setBrush(kGray);
        // From twelve o'clock, clockwise.
        p.drawPie(QRectF(w - 9 - 7.5, 9 - 7.5, 15, 15), 90 * 16, -int(std::lround(span * 16)));
        right = w - 22;
    }
    const QRect title = titleRect(right);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(title.x(), 0, title.width(), h), Qt::AlignRight | Qt::AlignVCenter | Qt::TextWordWrap,
               m_model.title());
    if (m_model.iconType() != ZVProgressModel::kNoIcon) {
        const QImage image = m_model.iconType() > 0 ? successImage() : failedImage();
        // titleRect() has kept 14 + 4 = 18 pixels free, so x is 0 or more for a title that fits
        // its width.
        const int x = title.x() - 4 - image.width();
        p.drawImage(QPoint(x, (h - image.height()) / 2), image);
    }
}
