/*
 * Builds the settings views of the trim, label, extraction and length actions and registers a
 * factory for each under the action's class name. A view's constructor lays out its rows, connects
 * the controls to the action's change methods and ends with finish(), which sets the height and
 * shows the action's values. Edits go from a control to the action; showAction() brings values
 * back inside showing(), whose m_showing flag stops the handlers that test it from returning them
 * as edits. Controls bound by key write through setParameter instead, and showing() refreshes them
 * from m_bound.
 */
#include "ZVEditContentViews.h"

#include "ZVActionBodyView.h"
#include "ZVExtractActions.h"
#include "ZVLevelControls.h"
#include "ZVLabelActions.h"
#include "ZVLengthActions.h"
#include "ZVTrimActions.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// Pixels given to each grid row. finish() multiplies it by the row count, so a view of three rows
// is 78 high.
constexpr int kRowHeight = 26;

QString name(const char *text)
{
    return QString::fromLatin1(text);
}

// A number shown in a field, left alone while the user edits the same value there.
void showNumber(QLineEdit *field, double value, int decimals)
{
    const QString text = QString::number(value, 'f', decimals);
    // Compares numbers, not text: with 2.5 typed and three decimals wanted, the text would become
    // "2.500" under the cursor, but 2.5 == 2.5 leaves it as typed.
    if (field->hasFocus() && field->text().toDouble() == value)
        return;
    // setText moves the cursor, clears the undo history and resets the modified flag that
    // connectField relies on, so equal text is not set again.
    if (field->text() != text)
        field->setText(text);
}

void showSlider(QSlider *slider, double value)
{
    const QSignalBlocker block(slider);
    // A value outside the range rests at the nearer end while the field beside it still shows the
    // real number: 12000 on a 0 to 10000 slider puts the handle at 10000. Clamping before rounding
    // also keeps the conversion to int in range.
    slider->setValue(int(std::lround(std::clamp(value, double(slider->minimum()), double(slider->maximum())))));
}

void showCheck(QAbstractButton *box, bool on)
{
    // setChecked emits toggled for changes made by code too, so the signal is blocked while a
    // setting is being shown.
    const QSignalBlocker block(box);
    box->setChecked(on);
}

void showTag(QButtonGroup *group, int tag)
{
    const QSignalBlocker block(group);
    if (QAbstractButton *b = group->button(tag))
        b->setChecked(true);
    else if (QAbstractButton *checked = group->checkedButton()) {
        // No cell has the tag: none is selected.
        group->setExclusive(false);
        // An exclusive group won't let its checked button be unchecked, hence the switch to
        // non-exclusive just before.
        checked->setChecked(false);
        // Exclusivity has to come back, or the user's next clicks could leave several cells
        // checked at once.
        group->setExclusive(true);
    }
}

void showPopupTag(QComboBox *popup, int tag)
{
    const QSignalBlocker block(popup);
    // findData gives -1 for a tag that no item carries, and index -1 leaves the popup with nothing
    // selected rather than a wrong entry.
    popup->setCurrentIndex(popup->findData(tag));
}

// The base of the views below: a grid of rows, built with the helpers, and the calls
// that reach the action only for the user's own changes.
class EditContent : public ZVActionContentView {
public:
    explicit EditContent(ZVAction &action) : ZVActionContentView(action)
    {
        m_grid = new QGridLayout(this);
        m_grid->setContentsMargins(0, 0, 0, 0);
        m_grid->setVerticalSpacing(2);
        // Column 1 holds the sliders and controls and takes the spare width; 0 is for labels, 2
        // for number fields and 3 for units.
        m_grid->setColumnStretch(1, 1);
    }

protected:
    // Ends the construction: the height for the rows, then the action's values.
    void finish()
    {
        // Call this last in the constructor of the concrete view: rows added later are not counted
        // in the height, and showAction() uses the control pointers, which must be set by then.
        // Calling it from EditContent's own constructor would not reach the subclass's override.
        setFixedHeight(m_rows * kRowHeight);
        showAction();
    }

    // Leaves m_rows alone, so that the caller can put a control in the same row and advance the
    // count itself.
    QLabel *label(const QString &text, int row, int column)
    {
        auto *l = new QLabel(text, this);
        m_grid->addWidget(l, row, column);
        return l;
    }

    // label | a shared control (slider, field, unit), on a new row.
    template <class Control>
    Control *controlRow(const QString &title, Control *control)
    {
        const int row = m_rows++;
        label(title, row, 0);
        // Spans columns 1 to 3, the ones sliderRow fills with separate widgets, so both kinds of
        // row line up.
        m_grid->addWidget(control, row, 1, 1, 3);
        return control;
    }

    // label | slider | field | unit, on a new row.
    std::pair<QSlider *, QLineEdit *> sliderRow(const QString &title, const char *sliderName, const char *textName,
                                                const QString &unit, int minimum, int maximum,
                                                std::function<void(double)> fromSlider,
                                                std::function<void(double)> fromText)
    {
        const int row = m_rows++;
        label(title, row, 0);
        auto *slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(name(sliderName));
        slider->setAccessibleName(title);
        // The range is set before valueChanged is connected, so a value moved by the new range is
        // not taken for an edit.
        slider->setRange(minimum, maximum);
        // The field gets no minimum or maximum: a number beyond the slider's range can be typed
        // and goes to fromText unclamped.
        auto *text = numberField(textName, title);
        m_grid->addWidget(slider, row, 1);
        m_grid->addWidget(text, row, 2);
        // The unit label is named after its field, so "startText" gives "startTextUnit".
        label(unit, row, 3)->setObjectName(name(textName) + QStringLiteral("Unit"));
        // valueChanged also fires when code moves the slider, hence the m_showing test. fromSlider
        // is captured by value because the parameter is gone once the row is built.
        connect(slider, &QSlider::valueChanged, this, [this, fromSlider](int v) {
            if (!m_showing)
                fromSlider(v);
        });
        connectField(text, std::move(fromText));
        return {slider, text};
    }

    // Makes the field without placing it in the grid or connecting it; the caller does both, the
    // latter through connectField.
    QLineEdit *numberField(const char *fieldName, const QString &title)
    {
        auto *text = new QLineEdit(this);
        text->setObjectName(name(fieldName));
        text->setAccessibleName(title);
        auto *validator = new QDoubleValidator(text);
        validator->setNotation(QDoubleValidator::StandardNotation);
        validator->setLocale(QLocale::c());
        text->setValidator(validator);
        text->setFixedWidth(70);
        return text;
    }

    // Return or leaving the field applies the typed value once.
    void connectField(QLineEdit *text, std::function<void(double)> apply)
    {
        auto commit = [this, text, apply] {
            bool ok = false;
            const double value = text->text().toDouble(&ok);
            // isModified() is true only after typing, since setText resets it. A length of 1.23456
            // shown as 1.235 is therefore not rounded to 1.235 by tabbing through the field. Text
            // that is no number, such as an empty field, fails ok and is dropped.
            if (ok && !m_showing && text->isModified()) {
                // Cleared before apply runs, so a second commit does nothing, even one that
                // arrives while apply is still at work.
                text->setModified(false);
                apply(value);
            }
        };
        // Return emits both of these signals. The first commit clears the modified flag and the
        // second finds nothing to do, which is how the value is applied once.
        connect(text, &QLineEdit::returnPressed, this, commit);
        connect(text, &QLineEdit::editingFinished, this, commit);
    }

    QCheckBox *checkRow(const char *boxName, const QString &title, std::function<void(bool)> apply)
    {
        auto *box = new QCheckBox(title, this);
        box->setObjectName(name(boxName));
        // The box carries its own title, so it spans all four columns and needs no label in column
        // 0.
        m_grid->addWidget(box, m_rows++, 0, 1, 4);
        connect(box, &QCheckBox::toggled, this, [this, apply](bool on) {
            if (!m_showing)
                apply(on);
        });
        return box;
    }

    // Exclusive buttons tagged with their ids, in a box named `groupName`.
    QButtonGroup *tagRow(const char *groupName, const QString &title, const std::vector<std::pair<int, QString>> &cells,
                         bool radios, std::function<void(int)> apply)
    {
        const int row = m_rows++;
        label(title, row, 0);
        auto *box = new QWidget(this);
        box->setObjectName(name(groupName));
        auto *layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(radios ? 8 : 0);
        // The group must stay a child of this box: TempoContent finds the row's layout through the
        // group's parent.
        auto *group = new QButtonGroup(box);
        group->setObjectName(name(groupName));
        for (const auto &[tag, text] : cells) {
            QAbstractButton *b = nullptr;
            if (radios) {
                b = new QRadioButton(text, box);
            } else {
                auto *push = new QPushButton(text, box);
                // Push buttons are not checkable by default, and without this the group could
                // neither keep one pressed nor show the current tag.
                push->setCheckable(true);
                b = push;
            }
            b->setObjectName(name(groupName) + QString::number(tag));
            // The tag becomes the button's id, which idClicked reports and showTag looks up.
            group->addButton(b, tag);
            layout->addWidget(b);
        }
        // Keep the stretch as the last item: it packs the cells to the left, and TempoContent
        // inserts its field just ahead of it.
        layout->addStretch(1);
        m_grid->addWidget(box, row, 1, 1, 3);
        // idClicked comes from clicks, not from setChecked. Clicking the cell that is already
        // checked emits it again, so apply may receive the tag in force.
        connect(group, &QButtonGroup::idClicked, this, [this, apply](int id) {
            if (!m_showing)
                apply(id);
        });
        return group;
    }

    // A check box bound by key to a setting of the action's parameter table: the user's
    // changes go through setParameter, and every showing shows the setting.
    QCheckBox *checkRowForKey(const char *boxName, const QString &title, const char *key)
    {
        // The key is turned into a QString once and stored in the closure, so the handler does not
        // depend on the char pointer.
        QCheckBox *box = checkRow(boxName, title, [this, k = name(key)](bool on) { action().setParameter(k, on); });
        // Pairs the box with its setting for showing(), which is why a view need not mention it in
        // showAction().
        m_bound.push_back([this, box, k = name(key)] { showCheck(box, action().settings().boolean(k)); });
        return box;
    }

    // The label type's cells bound by key, as checkRowForKey binds a check box.
    QButtonGroup *labelTypeRowForKey(const char *groupName, bool radios, const char *key)
    {
        QButtonGroup *group =
            labelTypeRow(groupName, radios, [this, k = name(key)](int tag) { action().setParameter(k, tag); });
        // The setting is read as an integer and matched against the cells' tags; a number outside
        // 0 to 3 leaves no cell selected.
        m_bound.push_back([this, group, k = name(key)] { showTag(group, int(action().settings().integer(k))); });
        return group;
    }

    // The tags 0 to 3 are the very numbers apply receives, and labelTypeRowForKey stores them as
    // the setting. Renumbering a cell would change what an existing setting selects.
    QButtonGroup *labelTypeRow(const char *groupName, bool radios, std::function<void(int)> apply)
    {
        return tagRow(groupName, QStringLiteral("Type:"),
                      {{0, QStringLiteral("Marker")},
                       {1, QStringLiteral("Slice")},
                       {2, QStringLiteral("Region")},
                       {3, QStringLiteral("Loop")}},
                      radios, std::move(apply));
    }

    // Shows the values without the controls' signals reaching the action.
    void showing(const std::function<void()> &show)
    {
        // Raised before any control is touched and lowered after the bound ones are done, so that
        // handlers testing it ignore changes made here.
        m_showing = true;
        show();
        // Bound controls are refreshed on each showing, after the view's own values.
        for (const std::function<void()> &bound : m_bound)
            bound();
        m_showing = false;
    }

    QGridLayout *m_grid;
    // Rows used so far, and so also the index of the next free row.
    int m_rows = 0;
    bool m_showing = false;
    // The controls bound by key: each shows its setting.
    std::vector<std::function<void()>> m_bound;
};

// ------------------------------------------------------------------------ trims

class LevelTrimContent : public EditContent {
public:
    explicit LevelTrimContent(ZVLevelTrimAction &trim) : EditContent(trim), m_trim(trim)
    {
        m_level = controlRow(QStringLiteral("Level:"), new ZVLevelControl(this));
        m_offset = controlRow(QStringLiteral("Offset:"), new ZVOffsetControl(this));
        // Dragging and typing reach the action through different methods, changeValue and
        // setValueText. m_showing is not tested here: whatever the control emits is passed on.
        connect(m_level, &ZVLevelControl::sliderMoved, this, [this](double dB) { m_trim.changeValue(dB); });
        connect(m_level, &ZVLevelControl::levelTyped, this, [this](double dB) { m_trim.setValueText(dB); });
        connect(m_offset, &ZVOffsetControl::offsetChanged, this, [this](int ms) { m_trim.changeOffset(ms); });
        checkRowForKey("zeroCrossButton", QStringLiteral("Cut at a zero crossing"), "zeroCross");
        finish();
    }

    void showAction() override
    {
        showing([this] {
            m_level->showLevel(m_trim.level());
            m_offset->showOffset(m_trim.offsetMilliseconds());
        });
    }

private:
    // The action under its own type, so that the handlers can call its methods without a cast.
    ZVLevelTrimAction &m_trim;
    ZVLevelControl *m_level;
    ZVOffsetControl *m_offset;
};

class TimeTrimContent : public EditContent {
public:
    explicit TimeTrimContent(ZVTimeTrimAction &trim) : EditContent(trim), m_trim(trim)
    {
        // The pointer form of dynamic_cast yields null for the other action instead of throwing,
        // so it serves as a type test: ZVActionTrimBeginningTo is titled "Start at:", anything
        // else "Cut:".
        m_length = controlRow(dynamic_cast<ZVActionTrimBeginningTo *>(&trim) ? QStringLiteral("Start at:")
                                                                             : QStringLiteral("Cut:"),
                              new ZVLengthControl(this));
        // The view keeps no unit of its own. The chosen tag goes to the action, and showAction()
        // reads units() and value() back together.
        connect(m_length, &ZVLengthControl::unitsChosen, this, [this](int tag) { m_trim.changeUnits(tag); });
        connect(m_length, &ZVLengthControl::sliderMoved, this, [this](double f) { m_trim.changeValue(f); });
        connect(m_length, &ZVLengthControl::valueTyped, this, [this](double v) { m_trim.setValueText(v); });
        checkRowForKey("zeroCrossButton", QStringLiteral("Cut at a zero crossing"), "zeroCross");
        finish();
    }

    void showAction() override
    {
        showing([this] { m_length->showLength(m_trim.units(), m_trim.value()); });
    }

private:
    ZVTimeTrimAction &m_trim;
    ZVLengthControl *m_length;
};

class TrimAroundLoopContent : public EditContent {
public:
    // Both settings go by key through the base, so the concrete action is not kept.
    explicit TrimAroundLoopContent(ZVActionTrimAroundLoop &trim) : EditContent(trim)
    {
        checkRowForKey("beforeButton", QStringLiteral("Cut before the first loop start"), "beforeLoopStart");
        checkRowForKey("afterButton", QStringLiteral("Cut after the last loop end"), "afterLoopEnd");
        finish();
    }

    void showAction() override
    {
        // Nothing to show by hand: showing() still runs the bound check boxes after this empty
        // function.
        showing([] {});
    }
};

// ------------------------------------------------------------------------ thresholds

// Attack, release, interval, zero crossing and the info line, for both threshold actions.
class ThresholdContent : public EditContent {
public:
    // action and thresholds are two faces of one object: the base needs the ZVAction for the
    // settings bound by key, the handlers need the editing interface that both threshold actions
    // offer.
    ThresholdContent(ZVAction &action, ZVThresholdEditing &thresholds, bool withType)
        : EditContent(action), m_thresholds(thresholds)
    {
        // Only the labelling action passes true. Being added first, the type row moves the others
        // down by one, which m_rows takes care of.
        if (withType)
            labelTypeRowForKey("typeSegmented", false, "type");
        // Two level controls share this view, so each gets its own object names to tell attack
        // from release.
        m_attack = controlRow(QStringLiteral("Attack:"),
                              new ZVLevelControl(this, QStringLiteral("attackSlider"), QStringLiteral("attackText")));
        m_release = controlRow(QStringLiteral("Release:"), new ZVLevelControl(this, QStringLiteral("releaseSlider"),
                                                                              QStringLiteral("releaseText")));
        m_interval = controlRow(QStringLiteral("Interval:"),
                                new ZVOffsetControl(this, QStringLiteral("intervalSlider"),
                                                    QStringLiteral("intervalText"), 0, 2000));
        connect(m_attack, &ZVLevelControl::sliderMoved, this, [this](double dB) { m_thresholds.changeAttack(dB); });
        connect(m_attack, &ZVLevelControl::levelTyped, this, [this](double dB) { m_thresholds.setAttackText(dB); });
        connect(m_release, &ZVLevelControl::sliderMoved, this, [this](double dB) { m_thresholds.changeRelease(dB); });
        connect(m_release, &ZVLevelControl::levelTyped, this, [this](double dB) { m_thresholds.setReleaseText(dB); });
        connect(m_interval, &ZVOffsetControl::offsetChanged, this, [this](int ms) { m_thresholds.changeInterval(ms); });
        checkRowForKey("zeroCrossButton", QStringLiteral("Cut at zero crossings"), "zeroCross");
        m_info = new QLabel(this);
        m_info->setObjectName(QStringLiteral("infoText"));
        // The info line takes a row of its own, and m_rows++ makes finish() count it in the
        // height.
        m_grid->addWidget(m_info, m_rows++, 0, 1, 4);
        finish();
    }

    void showAction() override
    {
        showing([this] {
            m_attack->showLevel(m_thresholds.attack());
            m_release->showLevel(m_thresholds.release());
            m_interval->showOffset(m_thresholds.intervalMilliseconds());
            // Read again at each showing, so the line goes with the thresholds displayed above it.
            m_info->setText(m_thresholds.infoText());
        });
    }

private:
    ZVThresholdEditing &m_thresholds;
    ZVLevelControl *m_attack, *m_release;
    ZVOffsetControl *m_interval;
    QLabel *m_info;
};

// ------------------------------------------------------------------------ labels

class DivisionsContent : public EditContent {
public:
    explicit DivisionsContent(ZVActionLabelsAtDivisions &divisions) : EditContent(divisions), m_divisions(divisions)
    {
        labelTypeRowForKey("typeSegmented", false, "type");
        // The label uses m_rows without advancing it; the field added below shares the row and
        // does the increment.
        label(QStringLiteral("Divisions:"), m_rows, 0);
        m_count = new QLineEdit(this);
        m_count->setObjectName(QStringLiteral("divisionsText"));
        m_count->setAccessibleName(QStringLiteral("Divisions"));
        // Whole numbers only, though connectField hands them over as double. The field owns the
        // validator and deletes it with itself.
        m_count->setValidator(new QIntValidator(0, 1000000, m_count));
        m_count->setFixedWidth(70);
        m_grid->addWidget(m_count, m_rows++, 1, Qt::AlignLeft);
        connectField(m_count, [this](double v) { m_divisions.changeDivisions(v); });
        checkRowForKey("zeroCrossButton", QStringLiteral("Move labels to zero crossings"), "zeroCross");
        finish();
    }

    void showAction() override
    {
        showing([this] { showNumber(m_count, m_divisions.divisions(), 0); });
    }

private:
    ZVActionLabelsAtDivisions &m_divisions;
    QLineEdit *m_count;
};

class TempoContent : public EditContent {
public:
    explicit TempoContent(ZVActionLabelsForTempo &tempo) : EditContent(tempo), m_tempo(tempo)
    {
        labelTypeRowForKey("typeSegmented", false, "type");
        label(QStringLiteral("Every:"), m_rows, 0);
        m_beat = new QComboBox(this);
        m_beat->setObjectName(QStringLiteral("beatPopup"));
        m_beat->setAccessibleName(QStringLiteral("Note value"));
        // Each item carries the note value as its data. Choosing "Quarter note", at index 2,
        // therefore sends 4 to changeBeat, and showPopupTag finds the item again by that 4.
        const std::pair<int, const char *> notes[] = {{1, "Whole note"},   {2, "Half note"},      {4, "Quarter note"},
                                                      {8, "Eighth note"},  {16, "Sixteenth note"}, {32, "Thirty-second note"}};
        for (const auto &[value, title] : notes)
            m_beat->addItem(QString::fromLatin1(title), value);
        m_grid->addWidget(m_beat, m_rows++, 1, 1, 3, Qt::AlignLeft);
        // activated is emitted for the user's choices and not for setCurrentIndex, so no m_showing
        // test is needed.
        connect(m_beat, &QComboBox::activated, this,
                [this](int index) { m_tempo.changeBeat(m_beat->itemData(index).toInt()); });
        m_tempoType = tagRow("tempoTypeMatrix", QStringLiteral("Tempo:"),
                             {{0, QStringLiteral("The file's")}, {1, QStringLiteral("Typed:")}}, true,
                             [this](int tag) { m_tempo.changeTempoType(tag); });
        // Starts as a child of the view and moves into the row's box when inserted in its layout.
        // Two cells and the stretch make count() 3, so the field goes in at index 2, right after
        // "Typed:".
        m_value = numberField("tempoTypeValue", QStringLiteral("Tempo in BPM"));
        // The typed tempo follows its cell.
        if (auto *row = qobject_cast<QHBoxLayout *>(static_cast<QWidget *>(m_tempoType->parent())->layout()))
            row->insertWidget(row->count() - 1, m_value);
        connectField(m_value, [this](double v) { m_tempo.changeTempo(v); });
        checkRowForKey("zeroCrossButton", QStringLiteral("Move labels to zero crossings"), "zeroCross");
        finish();
    }

    void showAction() override
    {
        showing([this] {
            showPopupTag(m_beat, m_tempo.beat());
            showTag(m_tempoType, m_tempo.tempoType());
            showNumber(m_value, m_tempo.tempoValue(), 0);
        });
    }

private:
    ZVActionLabelsForTempo &m_tempo;
    QButtonGroup *m_tempoType;
    QComboBox *m_beat;
    QLineEdit *m_value;
};

class RemoveLabelsContent : public EditContent {
public:
    explicit RemoveLabelsContent(ZVActionRemoveLabels &remove) : EditContent(remove), m_remove(remove)
    {
        label(QStringLiteral("Remove:"), m_rows, 0);
        // The row is built by hand because these boxes are independent: several types may be
        // checked together, which tagRow's exclusive group would prevent.
        auto *box = new QWidget(this);
        box->setObjectName(QStringLiteral("typeMatrix"));
        auto *layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        const char *titles[] = {"Markers", "Slices", "Regions", "Loops"};
        // One number serves as index into titles and m_cells, as suffix of the object name and as
        // the type given to changeTypeOn, so the order of the titles matters.
        for (int tag = 0; tag < 4; ++tag) {
            auto *cell = new QCheckBox(QString::fromLatin1(titles[tag]), box);
            cell->setObjectName(QStringLiteral("typeMatrix%1").arg(tag));
            layout->addWidget(cell);
            m_cells[tag] = cell;
            // tag is captured by value, since the loop variable has changed or gone by the time a
            // box is toggled.
            connect(cell, &QCheckBox::toggled, this, [this, tag](bool on) {
                if (!m_showing)
                    m_remove.changeTypeOn(tag, on);
            });
        }
        layout->addStretch(1);
        m_grid->addWidget(box, m_rows++, 1, 1, 3);
        finish();
    }

    void showAction() override
    {
        showing([this] {
            for (int tag = 0; tag < 4; ++tag)
                showCheck(m_cells[tag], m_remove.isTypeOn(tag));
        });
    }

private:
    ZVActionRemoveLabels &m_remove;
    QCheckBox *m_cells[4];
};

// ------------------------------------------------------------------------ extraction

class ExtractLabelsContent : public EditContent {
public:
    explicit ExtractLabelsContent(ZVActionExtractLabels &extract) : EditContent(extract)
    {
        // The key here is "labelType", not the "type" of the labelling views, and the cells are
        // radio buttons.
        labelTypeRowForKey("typeMatrix", true, "labelType");
        checkRowForKey("zeroCrossButton", QStringLiteral("Cut at zero crossings"), "zeroCross");
        finish();
    }

    void showAction() override
    {
        showing([] {});
    }
};

// ------------------------------------------------------------------------ length

class PadContent : public EditContent {
public:
    explicit PadContent(ZVActionPad &pad) : EditContent(pad), m_pad(pad)
    {
        // The flag tells the action where a value came from: true for the slider, false for the
        // field. The slider ends at 10000 ms, but a longer time can be typed. std::tie stores the
        // returned pair in the two members, which finish() needs set.
        std::tie(m_startSlider, m_startText) = sliderRow(
            QStringLiteral("Before:"), "startSlider", "startText", QStringLiteral("ms"), 0, 10000,
            [this](double v) { m_pad.changeStartValue(v, true); }, [this](double v) { m_pad.changeStartValue(v, false); });
        std::tie(m_endSlider, m_endText) = sliderRow(
            QStringLiteral("After:"), "endSlider", "endText", QStringLiteral("ms"), 0, 10000,
            [this](double v) { m_pad.changeEndValue(v, true); }, [this](double v) { m_pad.changeEndValue(v, false); });
        finish();
    }

    void showAction() override
    {
        showing([this] {
            showSlider(m_startSlider, m_pad.startMilliseconds());
            showNumber(m_startText, m_pad.startMilliseconds(), 0);
            showSlider(m_endSlider, m_pad.endMilliseconds());
            showNumber(m_endText, m_pad.endMilliseconds(), 0);
        });
    }

private:
    ZVActionPad &m_pad;
    QSlider *m_startSlider, *m_endSlider;
    QLineEdit *m_startText, *m_endText;
};

// Extend, and Shorten with its zero-cross box.
class LengthTargetContent : public EditContent {
public:
    // The slider works in whole steps and the action in fractions: position 25 is sent as 0.25,
    // and showAction() multiplies it back to 25.
    static constexpr int kEdgeSteps = 100;

    // shorten is null for Extend; for Shorten it is the same object as target, under the type that
    // has the zero-cross methods.
    LengthTargetContent(ZVLengthTargetAction &target, ZVActionShorten *shorten)
        : EditContent(target), m_target(target), m_shorten(shorten)
    {
        label(QStringLiteral("Length:"), m_rows, 0);
        auto *lengthBox = new QWidget(this);
        auto *lengthRow = new QHBoxLayout(lengthBox);
        lengthRow->setContentsMargins(0, 0, 0, 0);
        m_length = numberField("resultLengthText", QStringLiteral("Result length in seconds"));
        // numberField makes the field a child of the view; it belongs in lengthBox, next to its
        // unit.
        m_length->setParent(lengthBox);
        lengthRow->addWidget(m_length);
        lengthRow->addWidget(new QLabel(QStringLiteral("s"), lengthBox));
        lengthRow->addStretch(1);
        m_grid->addWidget(lengthBox, m_rows++, 1, 1, 3);
        connectField(m_length, [this](double v) { m_target.changeLength(v); });

        const int row = m_rows++;
        label(QStringLiteral("Edge:"), row, 0);
        auto *box = new QWidget(this);
        auto *layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        m_beginning = new QLabel(box);
        m_beginning->setObjectName(QStringLiteral("beginningEdgeText"));
        m_edge = new QSlider(Qt::Horizontal, box);
        m_edge->setObjectName(QStringLiteral("edgeSlider"));
        m_edge->setAccessibleName(QStringLiteral("Edge"));
        m_edge->setRange(0, kEdgeSteps);
        m_end = new QLabel(box);
        m_end->setObjectName(QStringLiteral("endEdgeText"));
        layout->addWidget(m_beginning);
        layout->addWidget(m_edge, 1);
        layout->addWidget(m_end);
        m_grid->addWidget(box, row, 1, 1, 3);
        connect(m_edge, &QSlider::valueChanged, this, [this](int v) {
            // The cast matters: dividing int by int would give 0 for each position below 100.
            if (!m_showing)
                m_target.changeEdgeValue(double(v) / kEdgeSteps);
        });
        // This box is not bound by key: it goes through changeZeroCross, so showAction() has to
        // refresh it explicitly.
        if (m_shorten)
            m_zeroCross = checkRow("zeroCrossButton", QStringLiteral("Cut at zero crossings"),
                                   [this](bool on) { m_shorten->changeZeroCross(on); });
        finish();
    }

    void showAction() override
    {
        showing([this] {
            showNumber(m_length, m_target.resultLength(), 3);
            // showSlider rounds rather than truncates, so 0.29 * 100, which is slightly under 29
            // in floating point, still lands on step 29.
            showSlider(m_edge, m_target.edge() * kEdgeSteps);
            m_beginning->setText(QStringLiteral("%1%").arg(m_target.beginningEdgePercent(), 0, 'f', 0));
            m_end->setText(QStringLiteral("%1%").arg(m_target.endEdgePercent(), 0, 'f', 0));
            if (m_shorten)
                showCheck(m_zeroCross, m_shorten->zeroCross());
        });
    }

private:
    ZVLengthTargetAction &m_target;
    ZVActionShorten *m_shorten;
    QLineEdit *m_length;
    QSlider *m_edge;
    QLabel *m_beginning, *m_end;
    // Stays null when there is no m_shorten, so test that before using it.
    QCheckBox *m_zeroCross = nullptr;
};

// Suits views built from the action alone. Action may be a base class shared by several registered
// actions; if the cast fails, the factory returns null instead of a view bound to the wrong type.
template <class Action, class View>
void registerView(const char *className)
{
    ZVActionContentRegistry::registerContent(QString::fromLatin1(className), [](ZVAction &action) -> ZVActionContentView * {
        auto *a = dynamic_cast<Action *>(&action);
        return a ? new View(*a) : nullptr;
    });
}

} // namespace

void ZVEditContentViewsRegister()
{
    // Both level trims use one view through their common base, so each class name is registered
    // with the same pair of types. The time trims below do likewise.
    registerView<ZVLevelTrimAction, LevelTrimContent>(ZVActionTrimBeginningBelow::kClassName);
    registerView<ZVLevelTrimAction, LevelTrimContent>(ZVActionTrimEndBelow::kClassName);
    registerView<ZVTimeTrimAction, TimeTrimContent>(ZVActionTrimBeginningTo::kClassName);
    registerView<ZVTimeTrimAction, TimeTrimContent>(ZVActionTrimEndFor::kClassName);
    registerView<ZVActionTrimAroundLoop, TrimAroundLoopContent>(ZVActionTrimAroundLoop::kClassName);
    // Written out because ThresholdContent takes three arguments, while registerView passes only
    // the action. The object is given twice, as action and as threshold interface.
    ZVActionContentRegistry::registerContent(
        QString::fromLatin1(ZVActionLabelsAtThresholds::kClassName), [](ZVAction &action) -> ZVActionContentView * {
            auto *a = dynamic_cast<ZVActionLabelsAtThresholds *>(&action);
            return a ? new ThresholdContent(*a, *a, true) : nullptr;
        });
    registerView<ZVActionLabelsAtDivisions, DivisionsContent>(ZVActionLabelsAtDivisions::kClassName);
    registerView<ZVActionLabelsForTempo, TempoContent>(ZVActionLabelsForTempo::kClassName);
    registerView<ZVActionRemoveLabels, RemoveLabelsContent>(ZVActionRemoveLabels::kClassName);
    registerView<ZVActionExtractLabels, ExtractLabelsContent>(ZVActionExtractLabels::kClassName);
    ZVActionContentRegistry::registerContent(
        QString::fromLatin1(ZVActionExtractThresholds::kClassName), [](ZVAction &action) -> ZVActionContentView * {
            auto *a = dynamic_cast<ZVActionExtractThresholds *>(&action);
            // false leaves out the type row for the extraction.
            return a ? new ThresholdContent(*a, *a, false) : nullptr;
        });
    registerView<ZVActionPad, PadContent>(ZVActionPad::kClassName);
    ZVActionContentRegistry::registerContent(
        QString::fromLatin1(ZVActionExtend::kClassName), [](ZVAction &action) -> ZVActionContentView * {
            auto *a = dynamic_cast<ZVActionExtend *>(&action);
            // The null pointer is what drops the zero-cross box from Extend's view.
            return a ? new LengthTargetContent(*a, nullptr) : nullptr;
        });
    ZVActionContentRegistry::registerContent(
        QString::fromLatin1(ZVActionShorten::kClassName), [](ZVAction &action) -> ZVActionContentView * {
            auto *a = dynamic_cast<ZVActionShorten *>(&action);
            // The same action serves as length target and as source of the zero-cross setting.
            return a ? new LengthTargetContent(*a, a) : nullptr;
        });
}
