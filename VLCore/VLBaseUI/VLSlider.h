// VLSlider: a slider that shows its value in a tip while it is dragged. The text comes
// from a provider (the window's tipTextForSlider); without one the value is shown as a
// number. The slider's position is an integer; value() maps it onto [minimumValue,
// maximumValue] as a double.
#pragma once

#include <QSlider>

#include <functional>

class VLSlider : public QSlider {
    Q_OBJECT
public:
    using TipTextProvider = std::function<QString(const QVariant &value)>;

    explicit VLSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

    void setValueRange(double minimum, double maximum);
    double minimumValue() const { return m_minimum; }
    double maximumValue() const { return m_maximum; }
    double doubleValue() const;
    void setDoubleValue(double value);

    void setTipTextProvider(TipTextProvider provider) { m_tipText = std::move(provider); }
    // The text the tip shows for the current value.
    QString tipText() const;

signals:
    void doubleValueChanged(double value);

protected:
    void sliderChange(SliderChange change) override;

private:
    void showTip();

    double m_minimum = 0.0;
    double m_maximum = 1.0;
    TipTextProvider m_tipText;
};
