// Change Speed, Change Length (with its format button), Change Tempo, Change Pitch and
// Transpose.
#include "ZVConversionContents.h"
#include "ZVTimePitchActions.h"
#include "ZVWorkflow.h"

#include "VLAudioFile.h"
#include "VLFormatters.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Builds the controls for five time-and-pitch actions and keeps them in step with the action
// behind them. Each constructor adds its own row, then the shared one through addCommonRow(),
// connects the signals and ends with showAction(). User input runs from a control's signal to a
// setter of the action; showAction() carries the state the other way and finishes with
// showCommon(). Sliders also report changes made by code, so the views that have one raise
// m_showing while they show.
constexpr int kRowHeight = kZVContentRowHeight;

QLineEdit *field(QWidget *owner, const char *name, const char *accessibleName, int width)
{
    return ZVContentField(owner, QString::fromLatin1(name), QString::fromLatin1(accessibleName), width);
}

double number(const QLineEdit *text, bool *ok)
{
    return ZVContentNumber(text, ok);
}

// The converter pop-up and the retain box every time-and-pitch editor ends with.
class TimePitchContent : public ZVActionContentView {
public:
    // Makes just the column. m_convertor and m_retain stay null until the derived constructor has
    // called addCommonRow(), so showCommon() must not run before that.
    explicit TimePitchContent(ZVAction &action) : ZVActionContentView(action)
    {
        m_layout = ZVContentColumn(this);
    }

protected:
    // The cast is unchecked: it holds because ZVTimePitchContentsRegister() pairs each view with
    // the action class it expects. The casts in the derived views rest on the same pairing.
    ZVTimePitchAction &timePitch() const { return static_cast<ZVTimePitchAction &>(action()); }

    // Adds the common row; `rows` counts the rows above it.
    void addCommonRow(int rows)
    {
        auto *row = new QHBoxLayout;
        m_convertor = ZVContentPopup(this, "convertorPopup", "Converter");
        m_convertor->addItem(QStringLiteral("System"), 0);
        m_convertor->addItem(QStringLiteral("Time-stretch engine"), 1);
        // The third instruction key decides which box this is: "retainPitch" gives Keep pitch,
        // anything else Keep speed. Reordering an action's keys would change the title and object
        // name here.
        const bool keepsPitch = timePitch().allInstructionKeys().value(2) == QLatin1String("retainPitch");
        m_retain = new QCheckBox(keepsPitch ? QStringLiteral("Keep pitch") : QStringLiteral("Keep speed"), this);
        m_retain->setObjectName(keepsPitch ? QStringLiteral("retainPitchButton")
                                           : QStringLiteral("retainSpeedButton"));
        row->addWidget(new QLabel(QStringLiteral("Converter:"), this));
        row->addWidget(m_convertor);
        row->addWidget(m_retain);
        row->addStretch(1);
        m_layout->addLayout(row);
        // One row above gives 2 * (kRowHeight + 2). The height must be final when the constructor
        // ends, as ZVWorkflowView measures one view per action class and uses the result for rows
        // whose editor is not made yet.
        setFixedHeight((rows + 1) * (kRowHeight + 2));
        // activated, like clicked below, comes from the user and not from setCurrentIndex() or
        // setChecked(), so showCommon() needs no guard against writing back.
        connect(m_convertor, &QComboBox::activated, this, [this](int index) {
            timePitch().setConvertor(m_convertor->itemData(index).toInt());
        });
        connect(m_retain, &QCheckBox::clicked, this, [this](bool on) { timePitch().setRetain(on); });
    }

    void showCommon()
    {
        // findData() gives -1 for a number without an item, so a convertor of 3 ends up on index
        // 1. The action itself keeps the 3 until the user picks an item.
        int index = m_convertor->findData(timePitch().convertor());
        // Any convertor other than 0 is the engine.
        if (index < 0)
            index = 1;
        m_convertor->setCurrentIndex(index);
        m_retain->setChecked(timePitch().retains());
    }

    QVBoxLayout *m_layout;
    QComboBox *m_convertor = nullptr;
    QCheckBox *m_retain = nullptr;
};

class SpeedContent : public TimePitchContent {
public:
    explicit SpeedContent(ZVAction &action) : TimePitchContent(action)
    {
        auto *row = new QHBoxLayout;
        m_slider = new QSlider(Qt::Horizontal, this);
        m_slider->setObjectName(QStringLiteral("factorSlider"));
        m_slider->setAccessibleName(QStringLiteral("Speed"));
        m_slider->setRange(-kSteps, kSteps);
        m_text = field(this, "factorText", "Speed in percent", 60);
        // The C locale makes the point the decimal sign whatever the user's settings, matching the
        // text showAction() writes. While the validator does not accept the text, editingFinished
        // is held back, so a typed 0 does not reach setPercent().
        auto *validator = new QDoubleValidator(0.001, 100000.0, 3, m_text);
        validator->setLocale(QLocale::c());
        m_text->setValidator(validator);
        row->addWidget(m_slider, 1);
        row->addWidget(m_text);
        row->addWidget(new QLabel(QStringLiteral("%"), this));
        m_layout->addLayout(row);
        addCommonRow(1);
        // Position 50 passes 0.5, a place on the slider's scale of -1 to 1 and not a percentage;
        // the action does the conversion.
        connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
            if (!m_showing)
                speed().changeFactor(double(v) / kSteps);
        });
        connect(m_text, &QLineEdit::editingFinished, this, [this] {
            bool ok = false;
            const double p = number(m_text, &ok);
            // Compared in float, as the factor is: 110 % is 1.1, whose double differs from its
            // float, so a comparison in double would see a change each time the field lost the
            // focus.
            if (ok && float(p / 100.0) != speed().factor())
                speed().setPercent(p);
        });
        showAction();
    }
    void showAction() override
    {
        m_showing = true;
        const double p = speed().percent();
        // A position of 0.256 becomes step 26. Without m_showing that step would come back as 0.26
        // and alter a factor the user had not touched.
        m_slider->setValue(int(std::lround(ZVActionChangeSpeed::sliderForPercent(p) * kSteps)));
        bool ok = false;
        // A text that already means the current factor stays as typed: "110.0" is not turned into
        // "110". number() runs before !ok is read, so the flag is set by then, and an empty field
        // gets filled.
        if (float(number(m_text, &ok) / 100.0) != speed().factor() || !ok)
            m_text->setText(QLocale::c().toString(p, 'g', 6));
        showCommon();
        m_showing = false;
    }

private:
    static constexpr int kSteps = 100;
    ZVActionChangeSpeed &speed() const { return static_cast<ZVActionChangeSpeed &>(action()); }
    QSlider *m_slider;
    QLineEdit *m_text;
    bool m_showing = false;
};

// Shows one length in a choice of time formats. m_formatter must hold the format the field's text
// is written in, since apply() reads the text back with it. setText() does not emit
// editingFinished, so no showing flag is needed.
class LengthContent : public TimePitchContent {
public:
    explicit LengthContent(ZVAction &action) : TimePitchContent(action)
    {
        auto *row = new QHBoxLayout;
        m_text = field(this, "lengthText", "Length", 110);
        m_formatPopup = new ZVActionChangeLengthFormatPopup(this);
        m_formatPopup->setObjectName(QStringLiteral("formatPopup"));
        row->addWidget(new QLabel(QStringLiteral("New length:"), this));
        row->addWidget(m_text);
        row->addWidget(m_formatPopup);
        row->addStretch(1);
        m_layout->addLayout(row);
        addCommonRow(1);
        connect(m_text, &QLineEdit::editingFinished, this, [this] { apply(); });
        connect(m_formatPopup, &ZVActionChangeLengthFormatPopup::formatChosen, this, [this](int format) {
            // A typed value not yet taken is kept through the change of format.
            apply();
            // Comes after apply() because the typed text is still in the old format, and the
            // formatter has to read it before it is switched.
            length().changeFormat(format);
        });
        showAction();
    }
    void showAction() override
    {
        const ZVActionChangeLength &l = length();
        m_formatter.setTimeFormat(l.timeFormat());
        const ZVWorkflow *w = l.workflow();
        // Without a workflow or a selected file the formatter keeps the rate it had.
        if (const auto file = w ? w->selectedAudioFile() : nullptr)
            m_formatter.setSampleRate(double(file->rate()));
        m_formatPopup->setCurrentFormat(l.timeFormat());
        // Always in the format: a value is taken from the field before anything else
        // changes (the field loses the focus first), so nothing typed is lost.
        const QString text = m_formatter.stringForSeconds(l.length(), m_formatter.sampleRate());
        // setText() moves the cursor to the end and clears the undo history, so a text that is
        // already right is left alone.
        if (m_text->text() != text)
            m_text->setText(text);
        showCommon();
    }

private:
    ZVActionChangeLength &length() const { return static_cast<ZVActionChangeLength &>(action()); }
    void apply()
    {
        double seconds = 0.0;
        if (m_formatter.secondsForString(m_text->text(), m_formatter.sampleRate(), &seconds)) {
            if (seconds != length().length())
                length().setLength(seconds);
        } else {
            showAction(); // a text that is no time: the value stays
        }
    }
    QLineEdit *m_text;
    ZVActionChangeLengthFormatPopup *m_formatPopup;
    VLTimeFormatter m_formatter;
};

class TempoContent : public TimePitchContent {
public:
    explicit TempoContent(ZVAction &action) : TimePitchContent(action)
    {
        auto *row = new QHBoxLayout;
        m_text = field(this, "tempoText", "Tempo", 70);
        auto *validator = new QDoubleValidator(0.001, 10000.0, 3, m_text);
        validator->setLocale(QLocale::c());
        m_text->setValidator(validator);
        row->addWidget(new QLabel(QStringLiteral("New tempo:"), this));
        row->addWidget(m_text);
        row->addWidget(new QLabel(QStringLiteral("BPM"), this));
        row->addStretch(1);
        m_layout->addLayout(row);
        addCommonRow(1);
        connect(m_text, &QLineEdit::editingFinished, this, [this] {
            bool ok = false;
            const double t = number(m_text, &ok);
            // In float for the same reason as the speed factor: 120.1 as a double would differ
            // from the same tempo held as a float.
            if (ok && float(t) != tempo().tempo())
                tempo().setTempo(t);
        });
        showAction();
    }
    void showAction() override
    {
        bool ok = false;
        if (float(number(m_text, &ok)) != tempo().tempo() || !ok)
            m_text->setText(QLocale::c().toString(double(tempo().tempo()), 'g', 6));
        showCommon();
    }

private:
    ZVActionChangeTempo &tempo() const { return static_cast<ZVActionChangeTempo &>(action()); }
    QLineEdit *m_text;
};

class PitchContent : public TimePitchContent {
public:
    explicit PitchContent(ZVAction &action) : TimePitchContent(action)
    {
        auto *row = new QHBoxLayout;
        m_slider = new QSlider(Qt::Horizontal, this);
        m_slider->setObjectName(QStringLiteral("centsSlider"));
        m_slider->setAccessibleName(QStringLiteral("Pitch"));
        m_slider->setRange(-1200, 1200);
        m_text = field(this, "centsText", "Pitch in cents", 60);
        // The field allows 4800 cents each way, four times the slider's reach, so larger shifts
        // can be typed but not dragged.
        m_text->setValidator(new QIntValidator(-4800, 4800, m_text));
        row->addWidget(m_slider, 1);
        row->addWidget(m_text);
        row->addWidget(new QLabel(QStringLiteral("cents"), this));
        m_layout->addLayout(row);
        addCommonRow(1);
        connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
            if (!m_showing)
                pitch().changeCents(v);
        });
        connect(m_text, &QLineEdit::editingFinished, this, [this] {
            bool ok = false;
            const int cents = m_text->text().trimmed().toInt(&ok);
            if (ok && cents != pitch().cents())
                pitch().changeCents(cents);
        });
        showAction();
    }
    void showAction() override
    {
        // Matters most beyond the slider's range: for 2400 cents setValue() stops at 1200 and, if
        // the slider moved, emits that. Unguarded, it would replace the 2400 in the action.
        m_showing = true;
        m_slider->setValue(pitch().cents());
        m_text->setText(QString::number(pitch().cents()));
        showCommon();
        m_showing = false;
    }

private:
    ZVActionChangePitch &pitch() const { return static_cast<ZVActionChangePitch &>(action()); }
    QSlider *m_slider;
    QLineEdit *m_text;
    bool m_showing = false;
};

// The position in a pop-up is the value itself: index 1 of the octaves is one octave, index 7 of
// the intervals is the fifth, 7 semitones. Sorting or inserting items would change what the
// setters receive.
class TransposeContent : public TimePitchContent {
public:
    explicit TransposeContent(ZVAction &action) : TimePitchContent(action)
    {
        auto *row = new QHBoxLayout;
        m_octaves = ZVContentPopup(this, "octavesPopup", "Octaves");
        for (int o = 0; o <= 4; ++o)
            m_octaves->addItem(o == 1 ? QStringLiteral("1 octave") : QStringLiteral("%1 octaves").arg(o));
        m_interval = ZVContentPopup(this, "intervalPopup", "Interval");
        const char *intervals[] = {"Unison",        "Minor second", "Major second", "Minor third",
                                   "Major third",   "Fourth",       "Tritone",      "Fifth",
                                   "Minor sixth",   "Major sixth",  "Minor seventh", "Major seventh"};
        for (const char *title : intervals)
            m_interval->addItem(QString::fromLatin1(title));
        m_direction = new QButtonGroup(this);
        m_direction->setObjectName(QStringLiteral("directionSegmented"));
        row->addWidget(m_octaves);
        row->addWidget(new QLabel(QStringLiteral("and"), this));
        row->addWidget(m_interval);
        const char *directions[] = {"Up", "Down"};
        // The tag serves as button id and as the direction given to setDirection(): 0 up, 1 down.
        // A button group is exclusive by default, so checking one segment releases the other.
        for (int tag = 0; tag < 2; ++tag) {
            auto *segment = new QToolButton(this);
            segment->setObjectName(QStringLiteral("directionSegment%1").arg(tag));
            segment->setText(QString::fromLatin1(directions[tag]));
            segment->setCheckable(true);
            m_direction->addButton(segment, tag);
            row->addWidget(segment);
        }
        row->addStretch(1);
        m_layout->addLayout(row);
        addCommonRow(1);
        connect(m_octaves, &QComboBox::activated, this, [this](int index) { transpose().setOctaves(index); });
        connect(m_interval, &QComboBox::activated, this, [this](int index) { transpose().setSemitones(index); });
        connect(m_direction, &QButtonGroup::idClicked, this, [this](int id) { transpose().setDirection(id); });
        showAction();
    }
    void showAction() override
    {
        const ZVActionTranspose &t = transpose();
        // Octaves beyond the list's end (a stored workflow): added, so the item says it.
        while (m_octaves->count() <= t.octaves())
            m_octaves->addItem(QStringLiteral("%1 octaves").arg(m_octaves->count()));
        // With the first five items and 6 octaves stored, the loop has added "5 octaves" and "6
        // octaves", which makes index 6 valid. An index past the end would leave the pop-up
        // without a selection.
        m_octaves->setCurrentIndex(t.octaves());
        m_interval->setCurrentIndex(t.semitones());
        m_direction->button(t.direction())->setChecked(true);
        showCommon();
    }

private:
    ZVActionTranspose &transpose() const { return static_cast<ZVActionTranspose &>(action()); }
    QComboBox *m_octaves;
    QComboBox *m_interval;
    QButtonGroup *m_direction;
};

} // namespace

ZVActionChangeLengthFormatPopup::ZVActionChangeLengthFormatPopup(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Time format"));
    setFixedSize(sizeHint());
    setCursor(Qt::ArrowCursor);
}

// Only remembers the number for the next menu to tick. The button's face does not depend on it, so
// no repaint is asked for.
void ZVActionChangeLengthFormatPopup::setCurrentFormat(int format)
{
    m_format = format;
}

QMenu *ZVActionChangeLengthFormatPopup::buildMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QFont small = menu->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    menu->setFont(small);
    for (const VLTimeFormatDescription &d : VLTimeFormatter::formats()) {
        QAction *item = menu->addAction(d.title);
        item->setData(d.number);
        item->setCheckable(true);
        item->setChecked(d.number == m_format);
        // The number is copied because the handler runs after the loop. A pick leaves m_format as
        // it is; the tick moves once showAction() calls setCurrentFormat().
        connect(item, &QAction::triggered, this, [this, number = d.number] { emit formatChosen(number); });
    }
    return menu;
}

void ZVActionChangeLengthFormatPopup::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // exec() runs its own event loop until the menu closes, so the pressed look is requested
    // before it and withdrawn after it.
    m_pressed = true;
    update();
    QMenu *menu = buildMenu(this);
    menu->exec(mapToGlobal(QPoint(width(), height())));
    // The menu is a child of the button and a new one is built for each press; without this they
    // would pile up.
    menu->deleteLater();
    m_pressed = false;
    update();
}

void ZVActionChangeLengthFormatPopup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward centres the one-pixel outline on pixels and keeps it inside the widget:
    // a width of 20 gives 0.5 to 19.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 3, 3);
    p.fillPath(shape, palette().button());
    p.setPen(palette().mid().color());
    p.drawPath(shape);
    // A small down-pointing triangle: the button opens a menu.
    const QPointF c = box.center();
    QPainterPath arrow;
    arrow.moveTo(c.x() - 3.5, c.y() - 1.5);
    arrow.lineTo(c.x() + 3.5, c.y() - 1.5);
    arrow.lineTo(c.x(), c.y() + 2.5);
    arrow.closeSubpath();
    p.fillPath(arrow, palette().buttonText());
    // Drawn last, so the half-opaque black darkens the arrow along with the box.
    if (m_pressed)
        p.fillPath(shape, QColor(0, 0, 0, 128));
}

// Has to run before a workflow view meets these actions: ZVWorkflowView::contentHeight() remembers
// -1 for a class whose content could not be made.
void ZVTimePitchContentsRegister()
{
    ZVRegisterContent<SpeedContent>(ZVActionChangeSpeed::kClassName);
    ZVRegisterContent<LengthContent>(ZVActionChangeLength::kClassName);
    ZVRegisterContent<TempoContent>(ZVActionChangeTempo::kClassName);
    ZVRegisterContent<PitchContent>(ZVActionChangePitch::kClassName);
    ZVRegisterContent<TransposeContent>(ZVActionTranspose::kClassName);
}
