// Process with Audio Unit (unit menu, Edit, tail, latency and channels), Compress and
// Expand (sliders with fields over the dynamics unit's ranges).
#include "ZVConversionContents.h"
#include "ZVUnitActions.h"

#include "VLAudioStreamUI.h"
#include "VLAudioUnitEntry.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace {

// Builds the editor controls for an audio unit action and for two dynamics actions, and carries
// values both ways. A control's signal calls a setter of the action; showAction() writes the
// action's state back into the controls. Fields that have the focus are skipped on the way back,
// so typing is not overwritten, and slider signals are blocked meanwhile, so showing a value does
// not count as an edit. Each constructor fixes the view's height and then calls showAction(),
// which needs all the controls to exist.
constexpr int kRowHeight = kZVContentRowHeight;

// Fixed notation with a decimal point whatever the user's locale: cText(2.5, 2) gives "2.50".
QString cText(double value, int decimals = 0)
{
    return QLocale::c().toString(value, 'f', decimals);
}

// A labelled slider with its field: both show one value; either changes it.
struct SliderField {
    QSlider *slider = nullptr;
    // Stays null when no field name is given; the slider is then the one control and show()
    // ignores its text.
    QLineEdit *field = nullptr;

    // The field's handler captures `this`, so the object must keep its address while the controls
    // live. That is why the views hold it through unique_ptr and not by value.
    SliderField(QWidget *owner, QVBoxLayout *column, const QString &label, const char *sliderName,
                const char *fieldName, int minimum, int maximum, const std::function<void(double)> &change)
    {
        slider = new QSlider(Qt::Horizontal, owner);
        slider->setObjectName(QString::fromLatin1(sliderName));
        slider->setAccessibleName(label);
        slider->setRange(minimum, maximum);
        slider->setMinimumWidth(140);
        auto *row = ZVContentRow(column, owner, label + QLatin1Char(':'), slider);
        if (fieldName) {
            field = ZVContentField(owner, QString::fromLatin1(fieldName), label, 56);
            // Index 2 places the field after the label and the slider.
            row->insertWidget(2, field);
            QObject::connect(field, &QLineEdit::editingFinished, owner, [this, change] {
                bool ok = false;
                const double v = ZVContentNumber(field, &ok);
                // A text that is no number changes nothing. A number goes on as typed, even
                // outside the slider's range, so any limit on it has to be applied by `change` or
                // the action.
                if (ok)
                    change(v);
            });
        }
        QObject::connect(slider, &QSlider::valueChanged, owner, [change](int v) { change(double(v)); });
    }

    void show(int sliderValue, const QString &text)
    {
        // setValue() would otherwise emit valueChanged and send the rounded step back: an amount
        // of 0.256 shows as 26 and would return as 0.26.
        const QSignalBlocker block(slider);
        slider->setValue(sliderValue);
        if (field && !field->hasFocus())
            field->setText(text);
    }
};

class AudioUnitContent : public ZVActionContentView {
public:
    explicit AudioUnitContent(ZVAction &action) : ZVActionContentView(action)
    {
        auto *column = ZVContentColumn(this);
        m_unitButton = new QToolButton(this);
        m_unitButton->setObjectName(QStringLiteral("audioUnitPopup"));
        m_unitButton->setAccessibleName(QStringLiteral("Audio Unit"));
        m_unitButton->setPopupMode(QToolButton::InstantPopup);
        m_unitButton->setMinimumWidth(200);
        m_menu = new QMenu(m_unitButton);
        m_menu->setObjectName(QStringLiteral("audioUnitMenu"));
        // The callback brings the component alone, so the title is looked up by comparing each
        // menu action's data. findChildren() searches recursively and so reaches submenus too.
        // Without a match the title stays empty, which showAction() presents as "Choose...".
        VLAudioUnitUI::buildAudioUnitsMenu(*m_menu, [this](const QByteArray &component) {
            QString title;
            for (QAction *a : m_menu->findChildren<QAction *>())
                if (a->data().toByteArray() == component)
                    title = a->text();
            unit().changeAudioUnit(component, title);
        });
        QAction *choose = new QAction(QStringLiteral("Choose..."), m_menu);
        choose->setEnabled(false);
        // Goes in after the menu is filled, to stand first as a disabled heading. For an empty
        // menu value(0) is null, and insertAction() then appends.
        m_menu->insertAction(m_menu->actions().value(0), choose);
        m_unitButton->setMenu(m_menu);
        auto *row = ZVContentRow(column, this, QStringLiteral("Audio Unit:"), m_unitButton);
        m_edit = new QPushButton(QStringLiteral("Edit"), this);
        m_edit->setObjectName(QStringLiteral("editButton"));
        row->insertWidget(2, m_edit);
        connect(m_edit, &QPushButton::clicked, this, [this] { unit().editAudioUnit(); });

        auto *tailRow = new QHBoxLayout;
        m_tail = new QCheckBox(QStringLiteral("Keep tail, at most"), this);
        m_tail->setObjectName(QStringLiteral("retainTailButton"));
        m_tailMax = ZVContentField(this, QStringLiteral("retainTailMaxText"), QStringLiteral("Longest tail"), 50);
        tailRow->addWidget(m_tail);
        tailRow->addWidget(m_tailMax);
        tailRow->addWidget(new QLabel(QStringLiteral("s"), this));
        m_latency = new QCheckBox(QStringLiteral("Compensate latency"), this);
        m_latency->setObjectName(QStringLiteral("latencyCompensationButton"));
        tailRow->addWidget(m_latency);
        tailRow->addStretch(1);
        column->addLayout(tailRow);
        connect(m_tail, &QCheckBox::clicked, this, [this](bool on) { unit().setRetainTail(on); });
        connect(m_latency, &QCheckBox::clicked, this, [this](bool on) { unit().setLatencyCompensation(on); });
        connect(m_tailMax, &QLineEdit::editingFinished, this, [this] {
            bool ok = false;
            const double v = ZVContentNumber(m_tailMax, &ok);
            // A text that is no number hands the present maximum back to the action. The field is
            // then rewritten in either case, so a typed 3 appears as 3.00.
            unit().setRetainTailMax(ok ? v : unit().retainTailMax());
            // The field keeps its focus: show the value taken, not what was typed.
            m_tailMax->setText(cText(unit().retainTailMax(), 2));
        });

        auto *channels = new QHBoxLayout;
        channels->addWidget(new QLabel(QStringLiteral("Channels:"), this));
        m_channels = new QButtonGroup(this);
        m_channels->setObjectName(QStringLiteral("outputChannelsMatrix"));
        const char *titles[] = {"Same as File", "Count:"};
        // The tags are the values of outputChannelsTag(): 0 follows the file, 1 uses the count.
        // showAction() enables the count field for tag 1 alone.
        for (int tag = 0; tag < 2; ++tag) {
            auto *cell = new QRadioButton(QString::fromLatin1(titles[tag]), this);
            cell->setObjectName(QStringLiteral("outputChannelsCell%1").arg(tag));
            m_channels->addButton(cell, tag);
            channels->addWidget(cell);
        }
        m_count = ZVContentField(this, QStringLiteral("outputChannelsText"), QStringLiteral("Channel count"), 40);
        channels->addWidget(m_count);
        channels->addStretch(1);
        column->addLayout(channels);
        connect(m_channels, &QButtonGroup::idClicked, this, [this](int tag) { applyChannels(tag); });
        // The count is applied together with the checked cell, since setOutputChannels() takes
        // both. Showing it again reveals a limited value: 100 typed becomes 64.
        connect(m_count, &QLineEdit::editingFinished, this, [this] {
            applyChannels(m_channels->checkedId());
            m_count->setText(QString::number(unit().outputChannelCount()));
        });
        setFixedHeight(3 * (kRowHeight + 2));
        showAction();
    }

    void showAction() override
    {
        ZVActionAudioUnit &u = unit();
        m_unitButton->setText(u.unitTitle().isEmpty() ? QStringLiteral("Choose...") : u.unitTitle());
        m_edit->setEnabled(u.previewEntry() != nullptr);
        m_tail->setChecked(u.retainTail());
        m_latency->setChecked(u.latencyCompensation());
        if (!m_tailMax->hasFocus())
            m_tailMax->setText(cText(u.retainTailMax(), 2));
        // button() gives null for a tag without a cell; the selection then stays as it was.
        if (QAbstractButton *cell = m_channels->button(u.outputChannelsTag()))
            cell->setChecked(true);
        if (!m_count->hasFocus())
            m_count->setText(QString::number(u.outputChannelCount()));
        m_count->setEnabled(u.outputChannelsTag() == 1);
    }

private:
    ZVActionAudioUnit &unit() const { return static_cast<ZVActionAudioUnit &>(action()); }
    void applyChannels(int tag)
    {
        bool ok = false;
        const double n = ZVContentNumber(m_count, &ok);
        // Limited while still a double, because converting one beyond int's range is undefined. 0
        // becomes 1, 100 becomes 64 and 2.7 is cut to 2. An infinite value or a text that is no
        // number keeps the present count.
        unit().setOutputChannels(tag, ok && std::isfinite(n) ? int(std::clamp(n, 1.0, 64.0)) : unit().outputChannelCount());
    }

    QToolButton *m_unitButton;
    QMenu *m_menu;
    QPushButton *m_edit;
    QCheckBox *m_tail, *m_latency;
    QLineEdit *m_tailMax, *m_count;
    QButtonGroup *m_channels;
};

class CompressContent : public ZVActionContentView {
public:
    explicit CompressContent(ZVAction &action) : ZVActionContentView(action)
    {
        auto *column = ZVContentColumn(this);
        // The callbacks capture this reference, which names the action itself and not a local
        // copy, so they stay valid after the constructor returns. The action must outlive the
        // view.
        ZVActionCompress &c = compress();
        m_threshold = std::make_unique<SliderField>(this, column, QStringLiteral("Threshold"), "thresholdSlider",
                                                    "thresholdText", -40, 0, [&c](double v) { c.changeThreshold(v); });
        // The slider counts in hundredths: 35 sets an amount of 0.35. It has no field, hence the
        // null name.
        m_amount = std::make_unique<SliderField>(this, column, QStringLiteral("Amount"), "amountSlider", nullptr, 0, 100,
                                                 [&c](double v) { c.changeAmount(v / 100.0); });
        m_attack = std::make_unique<SliderField>(this, column, QStringLiteral("Attack (ms)"), "attackSlider",
                                                 "attackText", 0, 200, [&c](double v) { c.changeAttack(v); });
        m_release = std::make_unique<SliderField>(this, column, QStringLiteral("Release (ms)"), "releaseSlider",
                                                  "releaseText", 10, 3000, [&c](double v) { c.changeRelease(v); });
        m_gain = std::make_unique<SliderField>(this, column, QStringLiteral("Gain (dB)"), "gainSlider", "gainText", -40,
                                               40, [&c](double v) { c.changeGain(v); });
        setFixedHeight(5 * (kRowHeight + 2));
        showAction();
    }

    void showAction() override
    {
        ZVActionCompress &c = compress();
        m_threshold->show(c.thresholdShown(), QString::number(c.thresholdShown()));
        // Rounded, not cut: in doubles 0.29 * 100 falls just short of 29 and a plain conversion
        // would show 28.
        m_amount->show(int(std::lround(c.amount() * 100)), {});
        m_attack->show(c.attackShown(), QString::number(c.attackShown()));
        m_release->show(c.releaseShown(), QString::number(c.releaseShown()));
        // Converted once, so that slider and field show the same whole number.
        const int gain = ZVActionCompress::gainShown(c.gain());
        m_gain->show(gain, QString::number(gain));
    }

private:
    ZVActionCompress &compress() const { return static_cast<ZVActionCompress &>(action()); }
    std::unique_ptr<SliderField> m_threshold, m_amount, m_attack, m_release, m_gain;
};

class ExpandContent : public ZVActionContentView {
public:
    explicit ExpandContent(ZVAction &action) : ZVActionContentView(action)
    {
        auto *column = ZVContentColumn(this);
        ZVActionExpand &e = expand();
        m_threshold = std::make_unique<SliderField>(this, column, QStringLiteral("Threshold"), "thresholdSlider",
                                                    "thresholdText", -120, 0, [&e](double v) { e.changeThreshold(v); });
        // The field can deliver any number, so it is limited to the slider's range before the
        // conversion to int: 80 becomes 50 and 2.9 becomes 2.
        m_ratio = std::make_unique<SliderField>(this, column, QStringLiteral("Ratio"), "ratioSlider", "ratioText", 1, 50,
                                                [&e](double v) { e.changeRatio(int(std::clamp(v, 1.0, 50.0))); });
        setFixedHeight(2 * (kRowHeight + 2));
        showAction();
    }

    void showAction() override
    {
        ZVActionExpand &e = expand();
        m_threshold->show(e.thresholdShown(), QString::number(e.thresholdShown()));
        m_ratio->show(e.ratio(), QString::number(e.ratio()));
    }

private:
    ZVActionExpand &expand() const { return static_cast<ZVActionExpand &>(action()); }
    std::unique_ptr<SliderField> m_threshold, m_ratio;
};

} // namespace

// The class name must belong to the action type its view casts to, since those casts are
// unchecked.
void ZVUnitContentsRegister()
{
    ZVRegisterContent<AudioUnitContent>(ZVActionAudioUnit::kClassName);
    ZVRegisterContent<CompressContent>(ZVActionCompress::kClassName);
    ZVRegisterContent<ExpandContent>(ZVActionExpand::kClassName);
}
