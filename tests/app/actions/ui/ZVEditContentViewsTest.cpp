// The trim, label, extraction and length editors offscreen: each class's outlets by name,
// the values setInstructions shows in them, and what a person's edit there makes of the
// instructions.
#include "VLBase.h"
#include "ZVAction.h"
#include "ZVActionEditor.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowView.h"
#include "ZarvoTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Each helper looks widgets up by object name in the editor of the workflow's last action, so a
// test needs no access to the editor classes. Edits go in through the widgets, and the results are
// read back from the action's instructions.
class EditContentViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<ZVWorkflowView>(workflow);
        view->resize(460, 600);
        view->show();
        // Typing and clicking need a window that is really up. A fatal failure here makes gtest
        // skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    QWidget *content() const
    {
        // The index is size minus one, so the workflow must hold at least one action. Adding
        // another action moves every helper over to the new editor.
        return view->editorAt(int(workflow.actions().size()) - 1)->findChild<QWidget *>(QStringLiteral("contentView"));
    }

    // Null when there is no content view, or when no descendant has both that name and that type.
    // The default type matches a widget of any class.
    template <class T = QWidget>
    T *outlet(const char *name) const
    {
        QWidget *c = content();
        return c ? c->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }

    // Tries an editable field first, then a label. A missing outlet gives a text such as "<no
    // valueText>", so a failed comparison names what was not found.
    QString text(const char *name) const
    {
        if (auto *field = outlet<QLineEdit>(name))
            return field->text();
        if (auto *label = outlet<QLabel>(name))
            return label->text();
        return QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }

    // False means either unchecked or not found.
    bool checked(const char *name) const
    {
        auto *button = outlet<QAbstractButton>(name);
        return button && button->isChecked();
    }

    // Types into the field as a person does, then Return.
    void type(const char *name, const QString &value)
    {
        auto *field = outlet<QLineEdit>(name);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on.
        ASSERT_NE(field, nullptr) << name;
        field->setFocus();
        // With the old text selected, the first key replaces it instead of adding to it.
        field->selectAll();
        QTest::keyClicks(field, value);
        QTest::keyClick(field, Qt::Key_Return);
    }

    void click(const char *name)
    {
        auto *button = outlet<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        // Check boxes and radio buttons take clicks only on their indicator and label, so the
        // centre of a wide one can miss. A point 6 pixels from the left, at half height, lands on
        // the indicator.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }

    void choose(const char *name, int tag)
    {
        auto *popup = outlet<QComboBox>(name);
        ASSERT_NE(popup, nullptr) << name;
        // The tag is the item's data, not its position; findData gives -1 when no item carries it.
        const int index = popup->findData(tag);
        ASSERT_GE(index, 0);
        popup->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user,
        // so it is emitted by hand.
        emit popup->activated(index);
    }

    // Declared before the view, which is built on it: members are destroyed in reverse order, so
    // the view goes first.
    ZVWorkflow workflow;
    std::unique_ptr<ZVWorkflowView> view;
};

} // namespace

TEST_F(EditContentViewsTest, EachEditorShowsAndEditsItsInstructions)
{
    struct Row {
        const char *className;
        std::vector<const char *> outlets;
        QVariantMap in;
        std::function<void()> showsAndEdits; // checks what is shown, edits, checks the result
    };
    // The rows' lambdas capture this variable by reference, so each one works on the action that
    // the loop below has just assigned.
    std::shared_ptr<ZVAction> action;
    auto value = [&action](const char *k) { return action->instructions().value(QString::fromLatin1(k)); };
    const std::vector<Row> rows = {
        {"ZVActionTrimBeginningBelow",
         {"valueSlider", "valueText", "offsetSlider", "offsetText", "zeroCrossButton"},
         {{"beginningBelow", -30.5}, {"offset", -0.25}, {"zeroCross", true}},
         [&] {
             EXPECT_EQ(text("valueText").toDouble(), -30.5);
             // The offset is kept in seconds and shown in milliseconds: -0.25 shows as -250, and
             // 40 typed below becomes 0.04.
             EXPECT_EQ(text("offsetText"), "-250");
             // The slider holds whole numbers in half-decibel steps: -30.5 dB is -61, and -25 set
             // below gives -12.5 dB.
             EXPECT_EQ(outlet<QSlider>("valueSlider")->value(), -61);
             EXPECT_TRUE(checked("zeroCrossButton"));
             type("offsetText", "40");
             EXPECT_DOUBLE_EQ(value("offset").toDouble(), 0.04);
             type("valueText", "6");
             EXPECT_DOUBLE_EQ(value("beginningBelow").toDouble(), 0.0); // levels stop at 0 dB
             outlet<QSlider>("valueSlider")->setValue(-25);
             EXPECT_DOUBLE_EQ(value("beginningBelow").toDouble(), -12.5);
             EXPECT_EQ(text("valueText").toDouble(), -12.5);
         }},
        {"ZVActionTrimEndFor",
         {"unitsPopup", "valueSlider", "valueText", "unitsText", "zeroCrossButton"},
         {{"units", 0}, {"endFor", 100.0}},
         [&] {
             EXPECT_EQ(text("unitsText"), "ms");
             EXPECT_EQ(text("valueText"), "100.00");
             choose("unitsPopup", 3); // the slider stays: a tenth of its range
             EXPECT_EQ(value("units").toInt(), 3);
             // On scales that start at zero, 100 ms of 1000 and 10 % of 100 are the same slider
             // position.
             EXPECT_DOUBLE_EQ(value("endFor").toDouble(), 10.0);
             EXPECT_EQ(text("unitsText"), "%");
             EXPECT_EQ(text("valueText"), "10.0");
         }},
        {"ZVActionTrimAroundLoop",
         {"beforeButton", "afterButton"},
         {{"beforeLoopStart", false}, {"afterLoopEnd", true}},
         [&] {
             EXPECT_FALSE(checked("beforeButton"));
             EXPECT_TRUE(checked("afterButton"));
             click("beforeButton");
             EXPECT_TRUE(value("beforeLoopStart").toBool());
         }},
        {"ZVActionLabelsAtThresholds",
         {"typeSegmented", "attackSlider", "attackText", "releaseSlider", "releaseText", "intervalSlider",
          "intervalText", "zeroCrossButton", "infoText"},
         {{"attack", -20.0}, {"release", -30.0}, {"interval", 0.25}, {"type", VLFourCC("REGN")}},
         [&] {
             // The type goes in as a four-character code and selects segment 2, while a click on
             // segment 3 stores the plain number 3.
             EXPECT_TRUE(checked("typeSegmented2"));
             EXPECT_EQ(text("intervalText"), "250");
             EXPECT_EQ(text("releaseText").toDouble(), -30.0);
             click("typeSegmented3");
             EXPECT_EQ(value("type").toInt(), 3);
             // A negative interval is raised to 0.
             type("intervalText", "-20");
             EXPECT_DOUBLE_EQ(value("interval").toDouble(), 0.0);
         }},
        {"ZVActionExtractThresholds",
         {"attackSlider", "attackText", "releaseSlider", "releaseText", "intervalSlider", "intervalText",
          "zeroCrossButton", "infoText"},
         {{"attack", -18.0}, {"release", -40.0}, {"interval", 0.05}},
         [&] {
             EXPECT_EQ(text("attackText").toDouble(), -18.0);
             type("attackText", "-12");
             EXPECT_DOUBLE_EQ(value("attack").toDouble(), -12.0);
             click("zeroCrossButton");
             EXPECT_TRUE(value("zeroCross").toBool());
         }},
        {"ZVActionLabelsAtDivisions",
         {"typeSegmented", "divisionsText", "zeroCrossButton"},
         {{"divisions", 6}, {"type", 1}},
         [&] {
             EXPECT_EQ(text("divisionsText"), "6");
             EXPECT_TRUE(checked("typeSegmented1"));
             // Two is the least number of divisions: 1 is stored as 2, and the field is rewritten
             // to match.
             type("divisionsText", "1");
             EXPECT_EQ(value("divisions").toInt(), 2);
             EXPECT_EQ(text("divisionsText"), "2");
         }},
        {"ZVActionLabelsForTempo",
         {"typeSegmented", "beatPopup", "tempoTypeMatrix", "tempoTypeValue", "zeroCrossButton"},
         {{"tempo", 128}, {"beat", 8}, {"type", 0}},
         [&] {
             EXPECT_TRUE(checked("tempoTypeMatrix1"));
             EXPECT_EQ(text("tempoTypeValue"), "128");
             EXPECT_EQ(outlet<QComboBox>("beatPopup")->currentData().toInt(), 8);
             // A tempo of 0 stands for the first choice; a fixed tempo such as 128 selects the
             // second.
             click("tempoTypeMatrix0");
             EXPECT_EQ(value("tempo").toInt(), 0);
             choose("beatPopup", 16);
             EXPECT_EQ(value("beat").toInt(), 16);
             // Typing a tempo switches back to the second choice, and 30 is raised to the minimum
             // of 40.
             type("tempoTypeValue", "30");
             EXPECT_EQ(value("tempo").toInt(), 40);
             EXPECT_TRUE(checked("tempoTypeMatrix1"));
         }},
        {"ZVActionRemoveLabels",
         {"typeMatrix"},
         {{"types", 6}},
         [&] {
             // The types are a bit mask with bit n for button n: 6 is binary 110, so buttons 1 and
             // 2 are on, and adding button 0 makes 7.
             EXPECT_FALSE(checked("typeMatrix0"));
             EXPECT_TRUE(checked("typeMatrix1"));
             EXPECT_TRUE(checked("typeMatrix2"));
             click("typeMatrix0");
             EXPECT_EQ(value("types").toUInt(), 7u);
         }},
        {"ZVActionExtractLabels",
         {"typeMatrix", "zeroCrossButton"},
         {{"labelType", 3}},
         [&] {
             // Here the value is the index of a single choice, not a mask.
             EXPECT_TRUE(checked("typeMatrix3"));
             click("typeMatrix0");
             EXPECT_EQ(value("labelType").toInt(), 0);
         }},
        {"ZVActionPad",
         {"startSlider", "startText", "endSlider", "endText"},
         {{"startFor", 0.5}, {"endFor", 0.0}},
         [&] {
             EXPECT_EQ(text("startText"), "500");
             // Slider and text both count milliseconds, so 0.5 s is 500 in each.
             EXPECT_EQ(outlet<QSlider>("startSlider")->value(), 500);
             type("endText", "125");
             EXPECT_DOUBLE_EQ(value("endFor").toDouble(), 0.125);
         }},
        {"ZVActionExtend",
         {"resultLengthText", "edgeSlider", "beginningEdgeText", "endEdgeText"},
         {{"length", 2.5}, {"edge", 0.25}},
         [&] {
             EXPECT_EQ(text("resultLengthText"), "2.500");
             // The edge is the end's share, and the beginning gets the rest: 0.25 gives 25% and
             // 75%. The slider runs in percent, so 100 stores 1.0.
             EXPECT_EQ(text("beginningEdgeText"), "75%");
             EXPECT_EQ(text("endEdgeText"), "25%");
             outlet<QSlider>("edgeSlider")->setValue(100);
             EXPECT_DOUBLE_EQ(value("edge").toDouble(), 1.0);
             EXPECT_EQ(text("beginningEdgeText"), "0%");
         }},
        {"ZVActionShorten",
         {"resultLengthText", "edgeSlider", "beginningEdgeText", "endEdgeText", "zeroCrossButton"},
         {{"length", 0.75}, {"edge", 0.5}},
         [&] {
             // The length is stored as typed, without the factor of 1000 that the millisecond
             // fields apply.
             type("resultLengthText", "1.25");
             EXPECT_DOUBLE_EQ(value("length").toDouble(), 1.25);
             click("zeroCrossButton");
             EXPECT_TRUE(value("zeroCross").toBool());
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.className);
        // Each pass leaves two actions behind, the row's own and the one added for the comparison.
        workflow.removeAllActions();
        action = workflow.addActionOfClass(QString::fromLatin1(row.className));
        ASSERT_TRUE(action);
        // No events are processed after the action is added, so its editor must exist as soon as
        // addActionOfClass returns.
        ASSERT_NE(content(), nullptr);
        for (const char *name : row.outlets)
            EXPECT_NE(outlet(name), nullptr) << name;
        action->setInstructions(row.in);
        // Taken before the edits, which change the instructions.
        const QVariantMap shown = action->instructions();
        row.showsAndEdits();
        // Showing changed nothing by itself: the same instructions give the same editor.
        const auto again = workflow.addActionOfClass(QString::fromLatin1(row.className));
        // The comparison is with what the first action gave back, not with the row's input, so
        // values that setInstructions adds or converts are accepted as long as a second pass keeps
        // them. This action is now the last one, so the outlet helpers would find its editor; the
        // row's edits therefore have to come first.
        again->setInstructions(shown);
        EXPECT_EQ(again->instructions(), shown);
    }
}
