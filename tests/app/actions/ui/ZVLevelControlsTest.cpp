// The level, offset and length rows: what each reports for the slider and the field, and
// that showing a value reports nothing.
#include "ContentViewTestSupport.h"
#include "ZVLevelControls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

using ContentViewTest::type;

// Drives each row as a user would, by moving its slider and typing into its field, and counts the
// resulting signals with QSignalSpy. A test shows the row in a window, attaches its spies, acts,
// and then reads the argument each signal carried. The level and length rows have separate signals
// for slider and field, while the offset row sends both through one.
TEST(LevelControlsTest, LevelRowReportsHalfDecibelsAndTypedValuesOnce)
{
    ZVLevelControl level;
    level.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&level));
    QSignalSpy moved(&level, &ZVLevelControl::sliderMoved);
    QSignalSpy typed(&level, &ZVLevelControl::levelTyped);
    // The slider counts half decibels, so position -13 must come out as -13 / 2 = -6.5 dB.
    level.slider()->setValue(-13);
    ASSERT_EQ(moved.size(), 1);
    EXPECT_DOUBLE_EQ(moved[0][0].toDouble(), -6.5);

    type(level.text(), QStringLiteral("-6.3"));
    level.text()->clearFocus(); // leaving the field after Return reports nothing more
    ASSERT_EQ(typed.size(), 1);
    EXPECT_DOUBLE_EQ(typed[0][0].toDouble(), -6.3);

    level.showLevel(-20.2);
    // Still 1 after both the typing and showLevel, so neither of them comes back as a slider move.
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(level.slider()->value(), -40); // -20.2 dB sits on the -20 dB step
    EXPECT_EQ(level.text()->text(), QStringLiteral("-20.2"));

    ZVLevelControl named(nullptr, QStringLiteral("attackSlider"), QStringLiteral("attackText"));
    EXPECT_EQ(named.slider()->objectName(), QStringLiteral("attackSlider"));
    EXPECT_EQ(named.text()->objectName(), QStringLiteral("attackText"));
}

TEST(LevelControlsTest, OffsetRowKeepsWholeMilliseconds)
{
    ZVOffsetControl offset;
    offset.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&offset));
    QSignalSpy changed(&offset, &ZVOffsetControl::offsetChanged);
    offset.slider()->setValue(-250);
    type(offset.text(), QStringLiteral("120"));
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[0][0].toInt(), -250);
    EXPECT_EQ(changed[1][0].toInt(), 120);
    // Beyond the slider's reach the field still shows the whole value.
    offset.showOffset(5000);
    EXPECT_EQ(offset.text()->text(), QStringLiteral("5000"));
    // The slider rests at its maximum, and the count of 2 below shows that this stop is not
    // reported as a new offset.
    EXPECT_EQ(offset.slider()->value(), offset.slider()->maximum());
    EXPECT_EQ(changed.size(), 2);
}

TEST(LevelControlsTest, LengthRowShowsEachUnitsLabelAndFormat)
{
    ZVLengthControl length;
    length.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&length));
    struct Case {
        int tag;
        double value;
        const char *text;
        const char *label;
        int slider;
    };
    // Slider positions depend on the unit: 2.5 s gives 250, a hundred steps a second, and 50%
    // gives 500, ten steps a percent. At that rate 25 s would need 2500, hence the stop at 1000.
    const Case cases[] = {
        {0, 250.0, "250.00", "ms", 250},
        {1, 2.5, "2.500", "s", 250},
        {2, 12000.0, "12000", "", 250},
        {3, 50.0, "50.0", "%", 500},
        {1, 25.0, "25.000", "s", 1000}, // past the slider's end: the slider stops there
    };
    for (const Case &c : cases) {
        length.showLength(c.tag, c.value);
        EXPECT_EQ(length.unitsPopup()->currentData().toInt(), c.tag);
        EXPECT_EQ(length.text()->text(), QString::fromLatin1(c.text)) << c.tag;
        EXPECT_EQ(length.findChild<QLabel *>(QStringLiteral("unitsText"))->text(), QString::fromLatin1(c.label));
        EXPECT_EQ(length.slider()->value(), c.slider) << c.tag;
    }
    // Attached only after the table, so the counts below start from zero whatever the cases did.
    QSignalSpy units(&length, &ZVLengthControl::unitsChosen);
    QSignalSpy moved(&length, &ZVLengthControl::sliderMoved);
    QSignalSpy typed(&length, &ZVLengthControl::valueTyped);
    emit length.unitsPopup()->activated(0);
    // The last case left the slider at 1000, so 500 is a real change; it is reported as 500 / 1000
    // = 0.5, not as the bare position.
    length.slider()->setValue(500);
    type(length.text(), QStringLiteral("0.75"));
    ASSERT_EQ(units.size(), 1);
    EXPECT_EQ(units[0][0].toInt(), 0);
    ASSERT_EQ(moved.size(), 1);
    EXPECT_DOUBLE_EQ(moved[0][0].toDouble(), 0.5);
    ASSERT_EQ(typed.size(), 1);
    EXPECT_DOUBLE_EQ(typed[0][0].toDouble(), 0.75);
}
