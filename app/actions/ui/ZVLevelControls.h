// The level, offset and length rows of the editors that look for a level or take a length
// (fades, trims, labels at thresholds). Each row is a slider, a field and a unit label;
// it only shows values and reports what the user did: the action's headless editor
// state applies the rules (ZVEditorValues) and the content view shows the result again
// through show...(), which signals nothing.
//
//   ZVLevelControl   valueSlider, valueText, "dB": the slider in half-decibel steps.
//   ZVOffsetControl  offsetSlider, offsetText, "ms": whole milliseconds.
//   ZVLengthControl  unitsPopup (tags 0 ms, 1 s, 2 frames, 3 percent), valueSlider (0 to
//                    1 of the unit's full scale), valueText, unitsText.
//
// The objectNames above are the defaults; a view with two rows of a kind names them
// (attackSlider, releaseText, ...). A typed value is reported on Return and when the
// field loses the focus, once per change, never while the row is being destroyed.
// Main thread only.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

class ZVLevelControl : public QWidget {
    Q_OBJECT

public:
    explicit ZVLevelControl(QWidget *parent = nullptr, const QString &sliderName = QStringLiteral("valueSlider"),
                            const QString &textName = QStringLiteral("valueText"), double minimumDb = -96.0,
                            double maximumDb = 0.0);
    ~ZVLevelControl() override;
    void showLevel(double dB);
    QSlider *slider() const { return m_slider; }
    QLineEdit *text() const { return m_text; }

signals:
    // The slider's position in dB (half-decibel steps).
    void sliderMoved(double dB);
    void levelTyped(double dB);

private:
    QSlider *m_slider;
    QLineEdit *m_text;
    bool m_showing = false;
};

class ZVOffsetControl : public QWidget {
    Q_OBJECT

public:
    explicit ZVOffsetControl(QWidget *parent = nullptr, const QString &sliderName = QStringLiteral("offsetSlider"),
                             const QString &textName = QStringLiteral("offsetText"), int minimumMs = -1000,
                             int maximumMs = 1000);
    ~ZVOffsetControl() override;
    void showOffset(int ms);
    QSlider *slider() const { return m_slider; }
    QLineEdit *text() const { return m_text; }

signals:
    // From the slider or the field, in whole milliseconds.
    void offsetChanged(int ms);

private:
    QSlider *m_slider;
    QLineEdit *m_text;
    bool m_showing = false;
};

class ZVLengthControl : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSliderSteps = 1000;

    explicit ZVLengthControl(QWidget *parent = nullptr);
    ~ZVLengthControl() override;
    // The unit's item, label and number format, and the value in both controls.
    void showLength(int unitsTag, double value);
    QComboBox *unitsPopup() const { return m_units; }
    QSlider *slider() const { return m_slider; }
    QLineEdit *text() const { return m_text; }

signals:
    void unitsChosen(int tag);
    // The slider's position, 0 to 1 of the unit's full scale.
    void sliderMoved(double fraction);
    void valueTyped(double value);

private:
    QComboBox *m_units;
    QSlider *m_slider;
    QLineEdit *m_text;
    QLabel *m_unitsText;
    bool m_showing = false;
};
