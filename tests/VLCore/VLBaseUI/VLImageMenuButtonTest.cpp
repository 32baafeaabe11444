// The image menu button opens its menu on the press itself and draws only its image.
#include "VLImageMenuButton.h"

#include <QMenu>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

TEST(VLImageMenuButtonTest, PressOpensTheMenu)
{
    VLImageMenuButton button;
    QPixmap cog(16, 16);
    cog.fill(Qt::red);
    button.setImage(QIcon(cog));
    QMenu menu;
    menu.addAction(QStringLiteral("Rename"));
    button.setMenu(&menu);
    button.resize(24, 24);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    EXPECT_EQ(button.popupMode(), QToolButton::InstantPopup);

    bool shown = false;
    QObject::connect(&menu, &QMenu::aboutToShow, [&] {
        shown = true;
        QTimer::singleShot(0, &menu, &QMenu::close);
    });
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_TRUE(shown);

    // Only the image: no text beside it and no arrow taking room.
    const QImage image = button.grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            red += image.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_GE(red, 16 * 16 - 32);
}
