/*
 * Lays out three editor rows, each a slider next to a text field, and passes the user's changes on
 * as signals. A show...() call sets m_showing, writes the value into both controls and clears the
 * flag; the widgets' own change signals arrive in between and are dropped by that flag. A row
 * keeps no value of its own, and a report does not move the row's other control: the owner has to
 * call show...() with the result.
 */
#include "ZVLevelControls.h"

#include "ZVConversionContents.h"
#include "ZVEditorValues.h"

#include <QComboBox>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <cmath>

namespace {

QHBoxLayout *row(QWidget *owner)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

double number(const QLineEdit *text, bool *ok)
{
    return ZVContentNumber(text, ok);
}

} // namespace

ZVLevelControl::ZVLevelControl(QWidget *parent, const QString &sliderName, const QString &textName,
                               double minimumDb, double maximumDb)
    : QWidget(parent)
{
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(sliderName);
    m_slider->setAccessibleName(QStringLiteral("Level"));
    // QSlider holds whole numbers only, so one step stands for half a decibel: -96 to 0 dB becomes
    // -192 to 0, and position -25 is reported as -12.5.
    m_slider->setRange(int(std::lround(minimumDb * 2.0)), int(std::lround(maximumDb * 2.0)));
    m_text = ZVContentField(this, textName, QStringLiteral("Level in dB"), 60);
    // Wider than the slider's default range, so a level beyond the slider's ends can still be
    // typed. The C locale keeps the decimal point in line with the text showLevel() writes.
    auto *validator = new QDoubleValidator(-1000.0, 1000.0, 3, m_text);
    validator->setLocale(QLocale::c());
    m_text->setValidator(validator);
    QHBoxLayout *layout = row(this);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_text);
    layout->addWidget(new QLabel(QStringLiteral("dB"), this));
    setFixedHeight(26);
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        if (!m_showing)
            emit sliderMoved(v / 2.0);
    });
    connect(m_text, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const double value = number(m_text, &ok);
        if (ok && !m_showing)
            emit levelTyped(value);
    });
}

// The focus leaves a field while the row is being destroyed: no report then.
ZVLevelControl::~ZVLevelControl()
{
    // The child widgets are deleted in the QWidget destructor, after this class's members are
    // gone, so the handler must be cut off here.
    m_text->blockSignals(true);
}

void ZVLevelControl::showLevel(double dB)
{
    m_showing = true;
    // The slider gets a half-decibel step, limited to its range, while the field below gets dB to
    // six digits.
    m_slider->setValue(int(std::lround(ZVEditorValues::halfDecibelStep(dB) * 2.0)));
    // A field with "-6.0" stays as typed when dB is -6. Text that gives no number is replaced,
    // whatever value came back with ok false.
    bool ok = false;
    // The field keeps what the user typed while it means the same number.
    if (number(m_text, &ok) != dB || !ok)
        m_text->setText(QLocale::c().toString(dB, 'g', 6));
    m_showing = false;
}

ZVOffsetControl::ZVOffsetControl(QWidget *parent, const QString &sliderName, const QString &textName,
                                 int minimumMs, int maximumMs)
    : QWidget(parent)
{
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(sliderName);
    m_slider->setAccessibleName(QStringLiteral("Offset"));
    m_slider->setRange(minimumMs, maximumMs);
    m_text = ZVContentField(this, textName, QStringLiteral("Offset in milliseconds"), 60);
    // No range is given, so the field takes offsets beyond the slider's ends.
    m_text->setValidator(new QIntValidator(m_text));
    QHBoxLayout *layout = row(this);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_text);
    layout->addWidget(new QLabel(QStringLiteral("ms"), this));
    setFixedHeight(26);
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        if (!m_showing)
            emit offsetChanged(v);
    });
    connect(m_text, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const double value = number(m_text, &ok);
        if (ok && !m_showing)
            emit offsetChanged(ZVEditorValues::wholeMilliseconds(value));
    });
}

ZVOffsetControl::~ZVOffsetControl()
{
    m_text->blockSignals(true);
}

void ZVOffsetControl::showOffset(int ms)
{
    m_showing = true;
    m_slider->setValue(ms);
    m_text->setText(QString::number(ms));
    m_showing = false;
}

ZVLengthControl::ZVLengthControl(QWidget *parent) : QWidget(parent)
{
    m_units = ZVContentPopup(this, "unitsPopup", "Units");
    const char *titles[] = {"Milliseconds", "Seconds", "Samples", "Percent"};
    for (int tag = 0; tag < 4; ++tag)
        m_units->addItem(QString::fromLatin1(titles[tag]), tag);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("valueSlider"));
    m_slider->setAccessibleName(QStringLiteral("Length"));
    m_slider->setRange(0, kSliderSteps);
    m_text = ZVContentField(this, QStringLiteral("valueText"), QStringLiteral("Length"), 70);
    // Negative lengths are refused, and so are exponents, since showLength() writes the field in
    // plain 'f' format.
    auto *validator = new QDoubleValidator(0.0, 1e12, 3, m_text);
    validator->setLocale(QLocale::c());
    validator->setNotation(QDoubleValidator::StandardNotation);
    m_text->setValidator(validator);
    m_unitsText = new QLabel(this);
    m_unitsText->setObjectName(QStringLiteral("unitsText"));
    m_unitsText->setMinimumWidth(18);
    QHBoxLayout *layout = row(this);
    layout->addWidget(m_units);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_text);
    layout->addWidget(m_unitsText);
    setFixedHeight(26);
    // The signal activated comes only from a choice by the user, and the tag is read from the
    // item, not from its position.
    connect(m_units, &QComboBox::activated, this, [this](int index) {
        if (!m_showing)
            emit unitsChosen(m_units->itemData(index).toInt());
    });
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        if (!m_showing)
            emit sliderMoved(double(v) / kSliderSteps);
    });
    connect(m_text, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const double value = number(m_text, &ok);
        if (ok && !m_showing)
            emit valueTyped(value);
    });
}

ZVLengthControl::~ZVLengthControl()
{
    m_text->blockSignals(true);
}

void ZVLengthControl::showLength(int unitsTag, double value)
{
    m_showing = true;
    // An unknown tag gives -1, which leaves the popup without a selection.
    const int index = m_units->findData(unitsTag);
    m_units->setCurrentIndex(index);
    m_unitsText->setText(ZVEditorValues::unitsLabel(unitsTag));
    m_slider->setValue(int(std::lround(ZVEditorValues::sliderForLength(value, unitsTag) * kSliderSteps)));
    // Rewritten every time, unlike the level field, so a typed value takes on the unit's number of
    // decimals.
    m_text->setText(QLocale::c().toString(value, 'f', ZVEditorValues::unitsDecimals(unitsTag)));
    m_showing = false;
}
