/*
 * Checks that the shared meter registry holds each meter once, passes values on in the order of
 * adding and starts empty after dispose(). The controller is shared by the whole process, so the
 * first test disposes of it before counting.
 */
#include "VLMeterController.h"

#include <gtest/gtest.h>

namespace {

class CountingMeter : public VLMeter {
public:
    std::vector<QVariant> inputs;
    std::function<void()> onInput;
    void input(const QVariant &value) override
    {
        inputs.push_back(value);
        if (onInput)
            onInput();
    }
};

TEST(VLMeterControllerTest, RegistersEachMeterOnceAndForwardsInOrder)
{
    VLMeterController::dispose();
    VLMeterController &meters = VLMeterController::defaultController();
    auto a = std::make_shared<CountingMeter>(), b = std::make_shared<CountingMeter>();
    meters.addMeter(a);
    meters.addMeter(a);
    meters.addMeter(b);
    meters.addMeter(nullptr);
    // The repeated a and the null pointer are both ignored, which leaves a and b.
    EXPECT_EQ(meters.count(), 2u);
    std::vector<CountingMeter *> order;
    a->onInput = [&] { order.push_back(a.get()); };
    b->onInput = [&] { order.push_back(b.get()); };
    meters.input(0.5);
    EXPECT_EQ(order, (std::vector<CountingMeter *>{a.get(), b.get()}));
    EXPECT_EQ(a->inputs, std::vector<QVariant>{0.5});

    meters.removeMeter(std::make_shared<CountingMeter>());
    EXPECT_EQ(meters.count(), 2u);
    // A meter that leaves while it takes the input: the others still get it.
    a->onInput = [&] { meters.removeMeter(a); };
    meters.input(1.0);
    // The second meter has received 0.5 and 1.0, although the first removed itself during the
    // second pass.
    EXPECT_EQ(b->inputs.size(), 2u);
    EXPECT_EQ(meters.count(), 1u);
}

TEST(VLMeterControllerTest, DisposeGivesANewEmptyRegistry)
{
    auto meter = std::make_shared<CountingMeter>();
    VLMeterController::defaultController().addMeter(meter);
    VLMeterController::dispose();
    EXPECT_EQ(VLMeterController::defaultController().count(), 0u);
    // Only the test's own pointer is left; a registry still holding the meter would make this 2.
    EXPECT_EQ(meter.use_count(), 1) << "the disposed registry let its meters go";
}

} // namespace
