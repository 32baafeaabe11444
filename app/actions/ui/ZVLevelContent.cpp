// Balance, the four fades and Normalize.
#include "ZVActionBodyView.h"
#include "ZVConversionContents.h"
#include "ZVLevelActions.h"
#include "ZVLevelControls.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kRowHeight = kZVContentRowHeight;

// Two radio cells, tagged 0 peak and 1 RMS.
QButtonGroup *referenceMatrix(QWidget *owner, QBoxLayout *layout)
{
    // A button group is exclusive by default, so checking one cell clears the other. The owner is
    // the parent of the group and the cells; the layout just places them.
    auto *group = new QButtonGroup(owner);
    group->setObjectName(QStringLiteral("referenceMatrix"));
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Reference:"), owner));
    const char *titles[] = {"Peak", "RMS"};
    for (int tag = 0; tag < 2; ++tag) {
        auto *cell = new QRadioButton(QString::fromLatin1(titles[tag]), owner);
        cell->setObjectName(QStringLiteral("referenceCell%1").arg(tag));
        // The explicit id lets callers fetch a cell with button(0) or button(1) and compare the id
        // in idClicked; without it Qt would assign negative ids.
        group->addButton(cell, tag);
        row->addWidget(cell);
    }
    row->addStretch(1);
    layout->addLayout(row);
    return group;
}

class BalanceContent : public ZVActionContentView {
public:
    explicit BalanceContent(ZVAction &action) : ZVActionContentView(action)
    {
        m_reference = referenceMatrix(this, ZVContentColumn(this));
        setFixedHeight(kRowHeight);
        // idClicked reports user clicks and not setChecked(), so showAction() doesn't write back
        // to the action.
        connect(m_reference, &QButtonGroup::idClicked, this, [this](int id) { balance().setRMS(id == 1); });
        showAction();
    }
    // Checks the wanted cell and leaves clearing the other to the group. Unchecking a cell
    // directly would not work, as an exclusive group keeps one checked.
    void showAction() override { m_reference->button(balance().isRMS() ? 1 : 0)->setChecked(true); }

private:
    ZVActionBalance &balance() const { return static_cast<ZVActionBalance &>(action()); }
    QButtonGroup *m_reference;
};

// The curve slider: 0 to 1 in hundredths.
class CurveRow : public QWidget {
public:
    explicit CurveRow(QWidget *parent) : QWidget(parent)
    {
        slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QStringLiteral("curveSlider"));
        slider->setAccessibleName(QStringLiteral("Curve"));
        slider->setRange(0, 100);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QLabel(QStringLiteral("Curve:"), this));
        layout->addWidget(new QLabel(QStringLiteral("Fast"), this));
        layout->addWidget(slider, 1);
        layout->addWidget(new QLabel(QStringLiteral("Slow"), this));
        setFixedHeight(kRowHeight);
    }
    // Public because FadeContent connects to it and sets its position; the row itself doesn't know
    // the action.
    QSlider *slider;
};

// Serves four fade actions with two layouts. A level fade gets a level and an offset control, any
// other fade a length control with units; the curve row is common to both. The choice is made
// once, in the constructor, so isLevelFade() must give the same answer for as long as the view
// lives.
class FadeContent : public ZVActionContentView {
public:
    explicit FadeContent(ZVAction &action) : ZVActionContentView(action)
    {
        QVBoxLayout *layout = ZVContentColumn(this);
        if (fade().isLevelFade()) {
            m_level = new ZVLevelControl(this);
            m_offset = new ZVOffsetControl(this);
            layout->addWidget(m_level);
            layout->addWidget(m_offset);
            // Slider movement and typed input go to different setters of the action, changeValue()
            // and setValue(); the length control below keeps the same split. Its units arrive as a
            // tag.
            connect(m_level, &ZVLevelControl::sliderMoved, this, [this](double dB) { fade().changeValue(dB); });
            connect(m_level, &ZVLevelControl::levelTyped, this, [this](double dB) { fade().setValue(dB); });
            connect(m_offset, &ZVOffsetControl::offsetChanged, this, [this](int ms) { fade().changeOffset(ms); });
        } else {
            m_length = new ZVLengthControl(this);
            layout->addWidget(m_length);
            connect(m_length, &ZVLengthControl::unitsChosen, this, [this](int tag) { fade().changeUnits(tag); });
            connect(m_length, &ZVLengthControl::sliderMoved, this, [this](double f) { fade().changeValue(f); });
            connect(m_length, &ZVLengthControl::valueTyped, this, [this](double v) { fade().setValue(v); });
        }
        m_curve = new CurveRow(this);
        layout->addWidget(m_curve);
        // Counts the rows built above: level, offset and curve make three, length and curve two,
        // with 2 pixels added for each.
        setFixedHeight((fade().isLevelFade() ? 3 : 2) * (kRowHeight + 2));
        // valueChanged also fires when showAction() moves the slider. Unguarded, a stored curve of
        // 0.333 would be shown as 33 and written back as 0.33.
        connect(m_curve->slider, &QSlider::valueChanged, this, [this](int v) {
            if (!m_showing)
                fade().changeCurve(v / 100.0);
        });
        showAction();
    }

    void showAction() override
    {
        m_showing = true;
        const ZVFadeControls &c = fade().controls();
        // m_level tells which controls exist: it and m_offset are set together, and m_length is
        // set just when they are null.
        if (m_level) {
            m_level->showLevel(c.value);
            m_offset->showOffset(int(c.offsetMs));
        } else {
            m_length->showLength(c.unitsTag, c.value);
        }
        // Rounds to the nearest hundredth, since a product such as 0.57 * 100 can come out
        // slightly below 57 and would be truncated to 56.
        m_curve->slider->setValue(int(std::lround(c.curve * 100.0)));
        m_showing = false;
    }

private:
    ZVFadeAction &fade() const { return static_cast<ZVFadeAction &>(action()); }
    // The three pointers start as null because the constructor fills just those of its branch, and
    // showAction() tests the first.
    ZVLevelControl *m_level = nullptr;
    ZVOffsetControl *m_offset = nullptr;
    ZVLengthControl *m_length = nullptr;
    CurveRow *m_curve;
    bool m_showing = false;
};

// Combines a grouping pop-up, a level control and the peak or RMS cells. Grouping and reference
// are booleans in the action and 0 or 1 here, with 1 standing for true.
class NormalizeContent : public ZVActionContentView {
public:
    explicit NormalizeContent(ZVAction &action) : ZVActionContentView(action)
    {
        QVBoxLayout *layout = ZVContentColumn(this);
        m_grouping = ZVContentPopup(this, "groupingPopup", "Grouping");
        m_grouping->addItem(QStringLiteral("Each file"), 0);
        m_grouping->addItem(QStringLiteral("As a group"), 1);
        ZVContentRow(layout, this, QStringLiteral("Normalize:"), m_grouping);
        m_level = new ZVLevelControl(this);
        layout->addWidget(m_level);
        m_reference = referenceMatrix(this, layout);
        setFixedHeight(3 * (kRowHeight + 2));
        connect(m_grouping, &QComboBox::activated, this,
                [this](int index) { normalize().setGrouping(m_grouping->itemData(index).toInt() == 1); });
        // As in FadeContent, a slider move and a typed level take separate setters, here
        // changeValue() and setLevel().
        connect(m_level, &ZVLevelControl::sliderMoved, this, [this](double dB) { normalize().changeValue(dB); });
        connect(m_level, &ZVLevelControl::levelTyped, this, [this](double dB) { normalize().setLevel(dB); });
        connect(m_reference, &QButtonGroup::idClicked, this, [this](int id) { normalize().setRMS(id == 1); });
        showAction();
    }

    void showAction() override
    {
        const ZVActionNormalize &n = normalize();
        // Both tags, 0 and 1, are added in the constructor, so findData() can't return -1 and no
        // item needs to be added.
        m_grouping->setCurrentIndex(m_grouping->findData(n.isGrouping() ? 1 : 0));
        m_level->showLevel(double(n.level()));
        m_reference->button(n.isRMS() ? 1 : 0)->setChecked(true);
    }

private:
    ZVActionNormalize &normalize() const { return static_cast<ZVActionNormalize &>(action()); }
    QComboBox *m_grouping;
    ZVLevelControl *m_level;
    QButtonGroup *m_reference;
};

} // namespace

void ZVLevelContentsRegister()
{
    // FadeContent appears under four names because it adapts to the action it is given; its cast
    // needs each of those classes to be a ZVFadeAction.
    ZVRegisterContent<BalanceContent>(ZVActionBalance::kClassName);
    ZVRegisterContent<FadeContent>(ZVActionFadeInBelow::kClassName);
    ZVRegisterContent<FadeContent>(ZVActionFadeOutBelow::kClassName);
    ZVRegisterContent<FadeContent>(ZVActionFadeInFor::kClassName);
    ZVRegisterContent<FadeContent>(ZVActionFadeOutFor::kClassName);
    ZVRegisterContent<NormalizeContent>(ZVActionNormalize::kClassName);
}
