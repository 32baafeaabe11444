// The content views of the level, fade, format and time-and-pitch editors offscreen:
// every outlet by name, and what the controls do to the action and show back.
#include "ZVActionEditor.h"
#include "ZVConversionContents.h"
#include "ZVFormatActions.h"
#include "ZVLevelActions.h"
#include "ZVTimePitchActions.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowView.h"

#include "VLBase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Drives the editors inside a shown ZVWorkflowView and compares each control with the action
// behind it, in both directions. A test adds an action to the workflow, looks up controls by
// object name in the editor added last, works them as a user would, and reads the result from the
// action or from a sibling control. Some steps go the other way: they set the action's
// instructions and expect the controls to follow. Workflow and view are shared by the steps of one
// test, so adding an action moves later lookups to the new editor.
class ConversionContentsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may rely on a view that
    // is on screen.
    void SetUp() override
    {
        view = std::make_unique<ZVWorkflowView>(workflow);
        view->resize(460, 600);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // The action is created by its class name, and the cast gives the test its own typed, shared
    // hold on it. A null result means that nothing was added or that it was of another class.
    template <class T>
    std::shared_ptr<T> add()
    {
        return std::dynamic_pointer_cast<T>(workflow.addActionOfClass(QString::fromLatin1(T::kClassName)));
    }
    // The named control of the last editor.
    template <class W>
    W *outlet(const char *name) const
    {
        // The editor is looked up afresh on each call, by the index of the last action, so at
        // least one action must have been added. Pointers from earlier calls keep to their own
        // editor. findChild gives null when no child has both this name and the type W.
        return view->editorAt(int(workflow.actions().size()) - 1)->findChild<W *>(QString::fromLatin1(name));
    }
    // Selecting everything first makes the keys replace the old text instead of adding to it.
    // Return then commits the entry, which setText alone would not do.
    static void type(QLineEdit *text, const QString &value)
    {
        text->setFocus();
        text->selectAll();
        QTest::keyClicks(text, value);
        QTest::keyClick(text, Qt::Key_Return);
    }
    // Picks an entry by its item data, not by its position. The assertion leaves only this helper,
    // so after a missing tag the calling test goes on with the old choice.
    static void choose(QComboBox *box, qint64 tag)
    {
        const int index = box->findData(tag);
        ASSERT_GE(index, 0) << tag;
        box->setCurrentIndex(index);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so it is sent by
        // hand.
        emit box->activated(index);
    }

    ZVWorkflow workflow;
    // Declared after the workflow it was built on, so it is destroyed first.
    std::unique_ptr<ZVWorkflowView> view;
};

} // namespace

TEST_F(ConversionContentsTest, EveryEditorShowsItsOutlets)
{
    // Pairs each action class with the object names its editor must contain. A control renamed in
    // an editor has to be renamed here too.
    const std::vector<std::pair<const char *, std::vector<const char *>>> rows = {
        {ZVActionBalance::kClassName, {"referenceMatrix"}},
        {ZVActionFadeInBelow::kClassName, {"valueSlider", "valueText", "offsetSlider", "offsetText", "curveSlider"}},
        {ZVActionFadeOutBelow::kClassName, {"valueSlider", "valueText", "offsetSlider", "offsetText", "curveSlider"}},
        {ZVActionFadeInFor::kClassName, {"unitsPopup", "valueSlider", "valueText", "unitsText", "curveSlider"}},
        {ZVActionFadeOutFor::kClassName, {"unitsPopup", "valueSlider", "valueText", "unitsText", "curveSlider"}},
        {ZVActionNormalize::kClassName, {"groupingPopup", "valueSlider", "valueText", "referenceMatrix"}},
        {ZVActionConvertChannels::kClassName, {"convertorPopup", "descriptionText"}},
        {ZVActionConvertFormat::kClassName, {"formatPopup"}},
        {ZVActionConvertRange::kClassName, {"rangePopup", "ditherPopup"}},
        {ZVActionConvertRate::kClassName, {"rateField", "resampleButton", "convertorPopup", "qualitySlider"}},
        {ZVActionCompact::kClassName, {"removeAnalysisButton", "removeNonstandardButton"}},
        {ZVActionChangeSpeed::kClassName, {"factorSlider", "factorText", "convertorPopup", "retainPitchButton"}},
        {ZVActionChangeLength::kClassName, {"lengthText", "formatPopup", "convertorPopup", "retainPitchButton"}},
        {ZVActionChangeTempo::kClassName, {"tempoText", "convertorPopup", "retainPitchButton"}},
        {ZVActionChangePitch::kClassName, {"centsSlider", "centsText", "convertorPopup", "retainSpeedButton"}},
        {ZVActionTranspose::kClassName,
         {"octavesPopup", "intervalPopup", "directionSegmented", "convertorPopup", "retainSpeedButton"}},
    };
    // The actions pile up in one workflow, and outlet() follows the newest. The trace adds the
    // class name to a failure message.
    for (const auto &[className, outlets] : rows) {
        SCOPED_TRACE(className);
        workflow.addActionOfClass(QString::fromLatin1(className));
        ASSERT_NE(outlet<ZVActionContentView>("contentView"), nullptr);
        // Looked up as plain QObject because some outlets, such as referenceMatrix, are button
        // groups and not widgets.
        for (const char *name : outlets)
            EXPECT_NE(outlet<QObject>(name), nullptr) << name;
    }
}

TEST_F(ConversionContentsTest, FadeControls)
{
    const auto below = add<ZVActionFadeOutBelow>();
    // -41 × 0.5 gives -20.5, an odd step that shows the half is kept in both the action and the
    // text.
    outlet<QSlider>("valueSlider")->setValue(-41); // half-decibel steps
    EXPECT_DOUBLE_EQ(below->controls().value, -20.5);
    EXPECT_EQ(outlet<QLineEdit>("valueText")->text(), QStringLiteral("-20.5"));
    // A level above 0 is held at 0, and the field is rewritten to show the value taken, not the
    // one typed.
    type(outlet<QLineEdit>("valueText"), QStringLiteral("3"));
    EXPECT_DOUBLE_EQ(below->controls().value, 0.0);
    EXPECT_EQ(outlet<QLineEdit>("valueText")->text(), QStringLiteral("0"));
    // Text and slider count in thousandths of what the action stores: -120 becomes -0.12.
    type(outlet<QLineEdit>("offsetText"), QStringLiteral("-120"));
    EXPECT_FLOAT_EQ(below->instructions().value("offset").toFloat(), -0.12f);
    EXPECT_EQ(outlet<QSlider>("offsetSlider")->value(), -120);
    // The curve slider counts in hundredths, so 80 is stored as 0.8.
    outlet<QSlider>("curveSlider")->setValue(80);
    EXPECT_FLOAT_EQ(below->instructions().value("curve").toFloat(), 0.8f);

    const auto length = add<ZVActionFadeInFor>();
    outlet<QSlider>("valueSlider")->setValue(250); // a quarter of 10 s
    EXPECT_DOUBLE_EQ(length->controls().value, 2.5);
    EXPECT_EQ(outlet<QLineEdit>("valueText")->text(), QStringLiteral("2.500"));
    // The change of unit keeps the slider's position, not the duration: position 250 read as 2.5 s
    // before and reads as 250 ms now, not 2500. In this unit a slider step is one millisecond, so
    // 600 typed below puts the slider at 600.
    choose(outlet<QComboBox>("unitsPopup"), 0);
    EXPECT_EQ(length->instructions().value("units").toInt(), 0);
    EXPECT_EQ(outlet<QLabel>("unitsText")->text(), QStringLiteral("ms"));
    EXPECT_EQ(outlet<QLineEdit>("valueText")->text(), QStringLiteral("250.00"));
    type(outlet<QLineEdit>("valueText"), QStringLiteral("600"));
    EXPECT_FLOAT_EQ(length->instructions().value("for").toFloat(), 600.0f);
    EXPECT_EQ(outlet<QSlider>("valueSlider")->value(), 600);
}

TEST_F(ConversionContentsTest, NormalizeAndBalanceControls)
{
    const auto normalize = add<ZVActionNormalize>();
    choose(outlet<QComboBox>("groupingPopup"), 1);
    type(outlet<QLineEdit>("valueText"), QStringLiteral("-1"));
    outlet<QButtonGroup>("referenceMatrix")->button(1)->click();
    // Taken once, after all three controls were used, so it also shows that a later control did
    // not undo an earlier one.
    const QVariantMap n = normalize->instructions();
    EXPECT_TRUE(n.value("grouping").toBool());
    EXPECT_FLOAT_EQ(n.value("level").toFloat(), -1.0f);
    EXPECT_TRUE(n.value("rms").toBool());

    const auto balance = add<ZVActionBalance>();
    outlet<QButtonGroup>("referenceMatrix")->button(1)->click();
    EXPECT_TRUE(balance->isRMS());
    // The reverse direction: the change is made on the action, and the open editor must move its
    // selection from button 1 back to button 0.
    balance->setInstructions({{"rms", false}});
    EXPECT_TRUE(outlet<QButtonGroup>("referenceMatrix")->button(0)->isChecked());
}

TEST_F(ConversionContentsTest, FormatControls)
{
    const auto channels = add<ZVActionConvertChannels>();
    auto *matrices = outlet<QComboBox>("convertorPopup");
    // The next lines use the entry at index 1, so the list needs at least two. Its code is read
    // from the pop-up, which keeps the test free of fixed matrix codes.
    ASSERT_GE(matrices->count(), 2);
    choose(matrices, matrices->itemData(1).toLongLong());
    EXPECT_EQ(channels->matrixCode(), matrices->itemData(1).toLongLong());
    EXPECT_EQ(outlet<QLabel>("descriptionText")->text(), channels->matrixDescription());
    // Without this, two empty strings would satisfy the comparison above.
    EXPECT_FALSE(channels->matrixDescription().isEmpty());

    const auto format = add<ZVActionConvertFormat>();
    // File formats made from a four-character code are held as its negative. The cast stands
    // before the minus so that the negation is done in signed 64 bits.
    choose(outlet<QComboBox>("formatPopup"), -qint64(VLFourCC("WAVE")));
    EXPECT_EQ(format->format(), -qint64(VLFourCC("WAVE")));
    // A code the pop-up does not offer is shown, not replaced.
    format->setInstructions({{"format", 1234}});
    EXPECT_EQ(outlet<QComboBox>("formatPopup")->currentData().toLongLong(), 1234);

    const auto range = add<ZVActionConvertRange>();
    // Dither is closed for 32 and open again for 24, so the pop-up must follow each change of
    // range and not just the first.
    choose(outlet<QComboBox>("rangePopup"), 32);
    EXPECT_FALSE(outlet<QComboBox>("ditherPopup")->isEnabled());
    choose(outlet<QComboBox>("rangePopup"), 24);
    EXPECT_TRUE(outlet<QComboBox>("ditherPopup")->isEnabled());
    choose(outlet<QComboBox>("ditherPopup"), qint64(VLFourCC("MBIT")));
    EXPECT_EQ(range->instructions().value("dither").toLongLong(), qint64(VLFourCC("MBIT")));

    const auto rate = add<ZVActionConvertRate>();
    auto *field = outlet<QComboBox>("rateField");
    // The rate pop-up is editable, and the typing goes to the line edit inside it.
    type(field->lineEdit(), QStringLiteral("22050"));
    EXPECT_FLOAT_EQ(rate->rate(), 22050.0f);
    // The click has to turn resampling off, so the box must start checked. The converter choice is
    // then disabled.
    outlet<QCheckBox>("resampleButton")->click();
    EXPECT_FALSE(rate->resamples());
    EXPECT_FALSE(outlet<QComboBox>("convertorPopup")->isEnabled());
    outlet<QSlider>("qualitySlider")->setValue(25);
    EXPECT_FLOAT_EQ(rate->quality(), 0.25f);

    const auto compact = add<ZVActionCompact>();
    // One click turns this option on, and its neighbour must stay off.
    outlet<QCheckBox>("removeNonstandardButton")->click();
    EXPECT_TRUE(compact->instructions().value("removeNonstandard").toBool());
    EXPECT_FALSE(compact->instructions().value("removeAnalysis").toBool());
}

TEST_F(ConversionContentsTest, TimeAndPitchControls)
{
    const auto speed = add<ZVActionChangeSpeed>();
    // The text is a percentage and the slider has its centre at 100%. The two sides differ in
    // scale: 50 steps up add 50 points (150), while 50 steps down take away only 25 (75).
    type(outlet<QLineEdit>("factorText"), QStringLiteral("150"));
    EXPECT_FLOAT_EQ(speed->factor(), 1.5f);
    EXPECT_EQ(outlet<QSlider>("factorSlider")->value(), 50);
    outlet<QSlider>("factorSlider")->setValue(-50);
    EXPECT_EQ(outlet<QLineEdit>("factorText")->text(), QStringLiteral("75"));
    outlet<QCheckBox>("retainPitchButton")->click();
    EXPECT_FALSE(speed->instructions().value("retainPitch").toBool());

    const auto length = add<ZVActionChangeLength>();
    EXPECT_TRUE(outlet<QCheckBox>("retainPitchButton")->isChecked()); // the pitch is kept unless asked
    auto *text = outlet<QLineEdit>("lengthText");
    type(text, QStringLiteral("2.125"));
    EXPECT_DOUBLE_EQ(length->length(), 2.125);
    EXPECT_EQ(text->text(), QStringLiteral("2.125s")); // format 13
    auto *button = outlet<ZVActionChangeLengthFormatPopup>("formatPopup");
    // Built without a parent, so the test owns it. It must outlive the QAction pointers taken from
    // it, one of which is triggered further down.
    std::unique_ptr<QMenu> menu(button->buildMenu(nullptr));
    QAction *checked = nullptr;
    QAction *milliseconds = nullptr;
    for (QAction *item : menu->actions()) {
        if (item->isChecked())
            checked = item;
        if (item->data().toInt() == 8)
            milliseconds = item;
    }
    ASSERT_TRUE(checked && milliseconds);
    EXPECT_EQ(checked->data().toInt(), 13);
    EXPECT_FALSE(button->isPressed());
    // A press opens the menu; the button shows pressed only while it is open.
    bool pressedWhileOpen = false;
    // -1 tells a menu that did not open from one that opened empty.
    qsizetype items = -1;
    // Queued before the click because the results are read as soon as mouseClick returns. The
    // callback therefore has to run while the menu is open, and it closes the menu so that the
    // click can end.
    QTimer::singleShot(0, button, [&] {
        pressedWhileOpen = button->isPressed();
        if (auto *opened = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            items = opened->actions().size();
            opened->close();
        }
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(pressedWhileOpen);
    EXPECT_EQ(items, menu->actions().size());
    EXPECT_FALSE(button->isPressed());
    // A value typed but not yet taken survives the change of format.
    text->setText(QStringLiteral("3.5s"));
    milliseconds->trigger();
    EXPECT_EQ(length->timeFormat(), 8);
    EXPECT_DOUBLE_EQ(length->length(), 3.5);
    EXPECT_EQ(text->text(), QStringLiteral("3500 ms"));
    // A text that is no time leaves the value as it was.
    type(text, QStringLiteral("soon"));
    EXPECT_DOUBLE_EQ(length->length(), 3.5);
    EXPECT_EQ(text->text(), QStringLiteral("3500 ms"));

    const auto pitch = add<ZVActionChangePitch>();
    type(outlet<QLineEdit>("centsText"), QStringLiteral("-250"));
    EXPECT_EQ(pitch->cents(), -250);
    EXPECT_EQ(outlet<QSlider>("centsSlider")->value(), -250);

    const auto transpose = add<ZVActionTranspose>();
    // -19 splits into a direction, one octave and seven semitones: -(12 + 7). Choosing the other
    // direction only flips the sign, to 19.
    transpose->setInstructions({{"interval", -19}});
    EXPECT_EQ(outlet<QComboBox>("octavesPopup")->currentIndex(), 1);
    EXPECT_EQ(outlet<QComboBox>("intervalPopup")->currentIndex(), 7);
    auto *direction = outlet<QButtonGroup>("directionSegmented");
    EXPECT_TRUE(direction->button(1)->isChecked());
    direction->button(0)->click();
    EXPECT_EQ(transpose->instructions().value("interval").toInt(), 19);
    auto *intervals = outlet<QComboBox>("intervalPopup");
    // The index is the number of semitones above the octave, so 4 gives 12 + 4 = 16. The signal is
    // sent by hand, as in choose().
    intervals->setCurrentIndex(4);
    emit intervals->activated(4);
    EXPECT_EQ(transpose->interval(), 16);

    const auto tempo = add<ZVActionChangeTempo>();
    type(outlet<QLineEdit>("tempoText"), QStringLiteral("96.5"));
    EXPECT_FLOAT_EQ(tempo->tempo(), 96.5f);
    choose(outlet<QComboBox>("convertorPopup"), 1);
    EXPECT_EQ(tempo->instructions().value("convertor").toInt(), 1);
}
