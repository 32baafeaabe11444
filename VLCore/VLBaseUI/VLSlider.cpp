/*
 * Lays a range of doubles over a QSlider with integer positions 0 to 1000. The position is the
 * only stored value: doubleValue() computes from it and setDoubleValue() rounds to it, so values
 * come back in steps of a thousandth of the range. Position changes, by hand or from code, emit
 * doubleValueChanged().
 */
#include "VLSlider.h"

#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kSteps = 1000;
}

VLSlider::VLSlider(Qt::Orientation orientation, QWidget *parent) : QSlider(orientation, parent)
{
    setRange(0, kSteps);
    connect(this, &QSlider::valueChanged, this, [this] { emit doubleValueChanged(doubleValue()); });
}

void VLSlider::setValueRange(double minimum, double maximum)
{
    // Read under the old range, since the same position means another value once the limits
    // change.
    const double v = doubleValue();
    m_minimum = minimum;
    m_maximum = maximum > minimum ? maximum : minimum;
    setDoubleValue(v);
}

double VLSlider::doubleValue() const
{
    return m_minimum + (m_maximum - m_minimum) * double(value() - minimum()) / double(qMax(1, maximum() - minimum()));
}

void VLSlider::setDoubleValue(double v)
{
    // NaN, infinities and an empty range go to the start; the empty range would otherwise divide
    // by zero below.
    if (!std::isfinite(v) || m_maximum <= m_minimum) {
        setValue(minimum());
        return;
    }
    // In a range of 0 to 10, 2.5 gives t = 0.25 and position 250; 12 is clamped to t = 1 and
    // position 1000.
    const double t = std::clamp((v - m_minimum) / (m_maximum - m_minimum), 0.0, 1.0);
    setValue(minimum() + int(std::lround(t * (maximum() - minimum()))));
}

QString VLSlider::tipText() const
{
    const QVariant v(doubleValue());
    return m_tipText ? m_tipText(v) : QString::number(doubleValue(), 'g', 4);
}

void VLSlider::sliderChange(SliderChange change)
{
    QSlider::sliderChange(change);
    // isSliderDown() keeps the tip to drags; changes from code or the keyboard show none.
    if (change == SliderValueChange && isSliderDown())
        showTip();
}

void VLSlider::showTip()
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    QToolTip::showText(mapToGlobal(handle.bottomLeft()), tipText(), this);
}
