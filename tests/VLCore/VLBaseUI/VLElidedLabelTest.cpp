// The elided label: what it draws at each width, that its text stays whole, and that a
// layout may squeeze it.
#include "VLElidedLabel.h"

#include <QHBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

TEST(VLElidedLabelTest, CutsToItsWidthAndKeepsTheWholeText)
{
    const QString title = QStringLiteral("Convert Sample Rate");
    VLElidedLabel label(title);
    const int full = label.fontMetrics().horizontalAdvance(title);
    const struct {
        int width;
        bool elided;
    } rows[] = {{full + 20, false}, {full / 2, true}, {label.minimumSizeHint().width(), true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.width);
        label.resize(row.width, label.sizeHint().height());
        EXPECT_EQ(label.isElided(), row.elided);
        EXPECT_EQ(label.text(), title) << "the text stays whole";
        if (row.elided) {
            EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026))) << label.shownText().toStdString();
            EXPECT_LE(label.fontMetrics().horizontalAdvance(label.shownText()), row.width);
        } else {
            EXPECT_EQ(label.shownText(), title);
        }
    }

    // In a narrow row the label gives way: its neighbour keeps its size.
    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    auto *squeezed = new VLElidedLabel(title, &row);
    auto *fixed = new QWidget(&row);
    fixed->setFixedWidth(40);
    layout->addWidget(squeezed);
    layout->addWidget(fixed);
    row.resize(full / 2 + 40, 30);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(fixed->width(), 40);
    EXPECT_TRUE(squeezed->isElided());
    EXPECT_LE(squeezed->geometry().right(), fixed->geometry().left());
}
