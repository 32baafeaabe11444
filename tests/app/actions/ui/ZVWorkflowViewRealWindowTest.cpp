// The program on a real X server with a workflow of 200 Change Gain actions restored at
// start: only the editors in view are made, the wheel scrolls further ones in, a level
// typed into one of them and a destination chosen in its box, which is made as it is first
// opened, are what the program saves at quit, and a screenshot shows them.
#include "ZVAppTestSupport.h"
#include "ZVFirstActions.h"
#include "ZVWorkflow.h"
#include "ZVXSession.h"

#include "ZarvoTest.h"

#include "VLPaths.h"
#include "VLPropertyList.h"
#include "VLValue.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace {

constexpr int kActions = 200;

// The level each action starts with: its index reads back from its field.
double levelOf(int index)
{
    return -0.25 * index;
}

} // namespace

TEST(WorkflowViewRealWindowTest, ALongWorkflowScrollsAndItsEditsAreSaved)
{
    ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import");
    ZVAppTest::isolateFolders(QStringLiteral("xlongflow"));
    {
        ZVWorkflow workflow;
        for (int i = 0; i < kActions; ++i) {
            auto gain = std::dynamic_pointer_cast<ZVActionChangeGain>(
                workflow.addActionOfClass(QString::fromLatin1(ZVActionChangeGain::kClassName)));
            ASSERT_TRUE(gain);
            gain->setLevel(levelOf(i));
        }
        QDir().mkpath(QFileInfo(VLPaths::defaultsFile()).path());
        // The libraries' panel stays closed: without a window manager it opens over the
        // workflow's scroll bar.
        ASSERT_TRUE(VLPropertyList::writeToFile(QVariantMap{{QString::fromLatin1(ZVWorkflow::kDefaultsKey),
                                                             workflow.state()},
                                                            {QStringLiteral("Collections Open"), false}},
                                                VLPaths::defaultsFile()));
    }
    ZVAppTest::XSession x;
    ASSERT_TRUE(x.start(QStringLiteral("1280x800"))) << x.error().toStdString();
    ASSERT_TRUE(x.launch()) << x.error().toStdString();
    const auto pane = x.rect(QStringLiteral("workflow"), 20000);
    ASSERT_TRUE(pane);
    ASSERT_TRUE(x.widget(QStringLiteral("valueText")));
    const size_t opened = x.widgets(QStringLiteral("valueText")).size();
    EXPECT_LT(opened, size_t(kActions / 4)) << "editors made for rows out of view";

    // The wheel over the scroll bar (over a slider it would move the slider), then a field
    // in the pane's middle once the map shows the same place twice.
    ASSERT_TRUE(x.clickAt(pane->right() - 8, pane->center().y(), 30, 5));
    std::optional<QJsonObject> field;
    int index = -1;
    int lastY = -1;
    ZVAppTest::XSession::waitFor([&] {
        const int before = std::exchange(lastY, field ? field->value(QStringLiteral("y")).toInt() : -1);
        field.reset();
        for (const QJsonObject &w : x.widgets(QStringLiteral("valueText"))) {
            const int y = w.value(QStringLiteral("y")).toInt();
            if (y > pane->center().y() - 60 && y < pane->center().y() + 60)
                field = w;
        }
        if (!field)
            return false;
        index = int(std::lround(field->value(QStringLiteral("text")).toString().toDouble() / levelOf(1)));
        return index > int(opened) && field->value(QStringLiteral("y")).toInt() == before;
    }, 10000);
    const QString shot = ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-long-workflow.png");
    if (!field || index <= int(opened))
        x.screenshot(shot);
    ASSERT_TRUE(field && index > int(opened)) << "the wheel did not scroll past the first editors; see "
                                              << shot.toStdString();
    EXPECT_LT(x.widgets(QStringLiteral("valueText")).size(), size_t(kActions / 2));

    const QRect at(field->value(QStringLiteral("x")).toInt(), field->value(QStringLiteral("y")).toInt(),
                   field->value(QStringLiteral("w")).toInt(), field->value(QStringLiteral("h")).toInt());
    ASSERT_TRUE(x.clickAt(at.center().x(), at.center().y(), 3));
    x.key(QStringLiteral("ctrl+a"));
    x.type(QStringLiteral("-11.5"));
    x.key(QStringLiteral("Return"));
    EXPECT_TRUE(ZVAppTest::XSession::waitFor([&] {
        for (const QJsonObject &w : x.widgets(QStringLiteral("valueText")))
            if (w.value(QStringLiteral("y")).toInt() == at.y() && w.value(QStringLiteral("text")).toString() == "-11.5")
                return true;
        return false;
    }, 10000));

    // The edited action's destination: its triangle below the field opens the box, whose
    // second choice saves new files beside the originals.
    std::optional<QJsonObject> triangle;
    for (const QJsonObject &w : x.widgets(QStringLiteral("discloseOptionsButton"))) {
        const int y = w.value(QStringLiteral("y")).toInt();
        if (y > at.y() && y < at.y() + 60)
            triangle = w;
    }
    ASSERT_TRUE(triangle) << "no Destination triangle below the edited field";
    const QRect opens(triangle->value(QStringLiteral("x")).toInt(), triangle->value(QStringLiteral("y")).toInt(),
                      triangle->value(QStringLiteral("w")).toInt(), triangle->value(QStringLiteral("h")).toInt());
    ASSERT_TRUE(x.clickAt(opens.center().x(), opens.center().y()));
    std::optional<QJsonObject> beside;
    EXPECT_TRUE(ZVAppTest::XSession::waitFor([&] {
        beside.reset();
        for (const QJsonObject &w : x.widgets(QStringLiteral("destinationCell1")))
            if (w.value(QStringLiteral("y")).toInt() > opens.bottom())
                beside = w;
        return beside.has_value();
    }, 10000));
    if (!beside)
        x.screenshot(shot);
    ASSERT_TRUE(beside) << "the destination box did not open; see " << shot.toStdString();
    ASSERT_TRUE(x.clickAt(beside->value(QStringLiteral("x")).toInt() + 8,
                          beside->value(QStringLiteral("y")).toInt() + beside->value(QStringLiteral("h")).toInt() / 2));
    EXPECT_TRUE(x.waitForWidget(QStringLiteral("destinationCell1"), [](const QJsonObject &w) {
        return w.value(QStringLiteral("checked")).toBool();
    }));
    EXPECT_TRUE(x.screenshot(shot));
    ASSERT_TRUE(x.quit()) << x.error().toStdString();

    // What the program saved at quit: the edit, and every other level as it was.
    const QVariantList saved = VLValue::toList(
        VLValue::toMap(VLPropertyList::fromFile(VLPaths::defaultsFile())).value(QString::fromLatin1(ZVWorkflow::kDefaultsKey)));
    ASSERT_EQ(saved.size(), kActions);
    for (int i = 0; i < kActions; ++i) {
        const QVariantMap state = VLValue::toMap(saved[i]);
        const QVariantMap instructions = VLValue::toMap(state.value(QStringLiteral("instructions")));
        EXPECT_DOUBLE_EQ(instructions.value(QStringLiteral("level")).toDouble(), i == index ? -11.5 : levelOf(i)) << i;
        EXPECT_EQ(VLValue::boolForKey(state, QStringLiteral("optionsDisclosed")), i == index) << i;
        EXPECT_EQ(VLValue::boolForKey(VLValue::toMap(instructions.value(QStringLiteral("destination"))),
                                      QStringLiteral("toNewFile")),
                  i == index)
            << i;
    }
}
