/*
 * Checks how a scroll event is matched against an ordered list of rules and which amount then
 * reaches the target. The fixture registers two actions once for the whole suite, and each appends
 * its name and amount to a Target. A test passes that target to scrollWheelEvent, then compares
 * the return value with what was recorded. The last test covers rules read from stored state and
 * written back.
 */
#include "VLScrollWheelRules.h"

#include <gtest/gtest.h>

namespace {

using Rule = VLScrollWheelRules::Rule;
constexpr uint32_t kShift = 0x20000, kOption = 0x80000, kCommand = 0x100000, kCaps = VLScrollWheelRules::kCapsLock;

// Records the amounts its actions received.
class Target : public QObject {
public:
    std::vector<std::pair<QString, float>> received;
};

class VLScrollWheelRulesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The lambda keeps only the pointer, which stays valid after the loop because string
        // literals live as long as the program.
        for (const char *name : {"zoomBy:", "scrollBy:"})
            VLScrollWheelRules::Actions::registerSelector(QLatin1String(name), [name](QObject &o, float amount) {
                // Target has no Q_OBJECT macro, so C++ RTTI tells it apart from other objects. A
                // failed cast makes the action answer false.
                auto *t = dynamic_cast<Target *>(&o);
                if (t)
                    t->received.emplace_back(QLatin1String(name), amount);
                return t != nullptr;
            });
    }
    Target target;
};

TEST_F(VLScrollWheelRulesTest, MatchesAxisAndExactModifiers)
{
    VLScrollWheelRules rules;
    rules.setRules({{true, kShift, QStringLiteral("zoomBy:"), false},
                    {true, kShift, QStringLiteral("scrollBy:"), false},    // never reached
                    {false, 0, QStringLiteral("scrollBy:"), true},
                    {true, 0, QStringLiteral("unregistered:"), false}});
    // Rows with sent false have a null action, so the loop reads action and amount only when sent
    // is true.
    const struct {
        double dx, dy;
        uint32_t held;
        bool sent;
        const char *action;
        float amount;
    } rows[] = {
        {0, 2.5, kShift, true, "zoomBy:", 2.5f},
        {0, 2.5, kShift | kOption, false, nullptr, 0},   // shift alone only
        {0, 2.5, kShift | kCaps, false, nullptr, 0},     // caps lock is part of the set
        {1.0, 2.5, kShift, true, "zoomBy:", 2.5f},       // the vertical amount wins
        {2.5, 0, 0, true, "scrollBy:", -2.5f},           // reversed
        {0, 0, kShift, false, nullptr, 0},
        {0, 1, 0, false, nullptr, 0},                    // a name no library registered
        {0, 1, kCommand | 0x800000, false, nullptr, 0},  // other bits are not modifiers
    };
    for (const auto &r : rows) {
        // All rows share one target; without this the size check would also count earlier hits.
        target.received.clear();
        EXPECT_EQ(rules.scrollWheelEvent(r.dx, r.dy, r.held, &target), r.sent) << r.dx << " " << r.dy << " " << r.held;
        if (r.sent) {
            ASSERT_EQ(target.received.size(), 1u);
            EXPECT_EQ(target.received[0].first, QLatin1String(r.action));
            EXPECT_FLOAT_EQ(target.received[0].second, r.amount);
        } else {
            EXPECT_TRUE(target.received.empty());
        }
    }
}

TEST_F(VLScrollWheelRulesTest, TargetThatDoesNotAnswerGetsNothing)
{
    VLScrollWheelRules rules;
    rules.setRules({{true, 0, QStringLiteral("zoomBy:"), false}});
    // A plain QObject passes the rule match but fails the cast inside the action, so the event
    // counts as not sent.
    QObject other;
    EXPECT_FALSE(rules.scrollWheelEvent(0, 1, 0, &other));
    EXPECT_FALSE(rules.scrollWheelEvent(0, 1, 0, nullptr));
}

TEST_F(VLScrollWheelRulesTest, StoredRulesReadDefensively)
{
    VLScrollWheelRules rules;
    // Three entries give two rules: the bare string is dropped, while the map with a numeric
    // action stays as a rule with an empty action.
    rules.setRulesFromState({QVariantMap{{QStringLiteral("vertical"), qint64(1)},
                                         {QStringLiteral("modifiers"), qint64(kShift | 0x1000000)},
                                         {QStringLiteral("action"), QStringLiteral("zoomBy:")},
                                         {QStringLiteral("reverse"), QStringLiteral("NO")}},
                             QStringLiteral("not a rule"),
                             QVariantMap{{QStringLiteral("action"), qint64(3)}}});
    ASSERT_EQ(rules.rules().size(), 2u);
    EXPECT_TRUE(rules.rules()[0].vertical);
    EXPECT_EQ(rules.rules()[0].modifiers, kShift);
    EXPECT_FALSE(rules.rules()[0].reverse);
    EXPECT_TRUE(rules.rules()[1].action.isEmpty());
    EXPECT_FALSE(rules.rules()[1].vertical);
    // Stored and read back, the same rules.
    VLScrollWheelRules again;
    again.setRulesFromState(rules.rulesState());
    EXPECT_EQ(again.rulesState(), rules.rulesState());
}

} // namespace
