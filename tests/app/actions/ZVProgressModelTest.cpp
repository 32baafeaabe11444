// The progress model: resets, increments past the end, the result wording and icon of
// each way a run ends, the notification it posts, and redraws only on real changes.
#include "VLError.h"
#include "ZVProgressModel.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// Keeps the posts in order, so a test can check how many notifications went out as well as what
// they said.
struct FakeNotifier : ZVProgressNotifier {
    struct Posted {
        QString name, description;
    };
    std::vector<Posted> posted;
    void post(const QString &name, const QString &description) override { posted.push_back({name, description}); }
};

// The first fields feed endWithError, the last three are what must come out of it. `name` becomes
// part of the gtest test name, so it has to be unique and made of letters, digits and underscores.
struct Ending {
    const char *name;
    int code;            // 0: no error
    const char *reason;  // the error's failure reason
    bool wasAnalysis;
    const char *title;
    int icon;
    const char *notification;
};

// -1000 and -1001 have wordings of their own and need no reason. Other errors show "Error: " and
// the reason, with a capital first letter and one closing full stop: "%1 not found" gains the
// stop, "required instructions are missing." keeps the one it has. The notification's name follows
// `wasAnalysis` alone, so a failed run is also posted as completed.
const Ending kEndings[] = {
    {"success", 0, "", false, "Process successful", ZVProgressModel::kSuccessIcon, "Workflow completed"},
    {"analysis_success", 0, "", true, "Analysis successful", ZVProgressModel::kSuccessIcon, "Analysis completed"},
    {"stopped", -1000, "", false, "Process stopped", ZVProgressModel::kFailureIcon, "Workflow completed"},
    {"analysis_stopped", -1000, "", true, "Analysis stopped", ZVProgressModel::kFailureIcon, "Analysis completed"},
    {"cancelled", -1001, "", false, "Process cancelled", ZVProgressModel::kFailureIcon, "Workflow completed"},
    {"missing_instructions", -5, "required instructions are missing.", false,
     "Error: Required instructions are missing.", ZVProgressModel::kFailureIcon, "Workflow completed"},
    // A reason that looks like a placeholder is shown as it is.
    {"reason_with_percent", -43, "%1 not found", false, "Error: %1 not found.", ZVProgressModel::kFailureIcon,
     "Workflow completed"},
};

class ZVProgressModelEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(ZVProgressModelEnding, ShowsTheResultAndPostsIt)
{
    const Ending &e = GetParam();
    FakeNotifier notifier;
    ZVProgressModel model(&notifier);
    // Maximum 4 and one increment put the model in the middle of a run, so the zeros checked below
    // show that endWithError cleared the progress.
    model.reset({{QStringLiteral("title"), QStringLiteral("Changing Gain")}, {QStringLiteral("maximum"), 4}});
    model.increment();
    // A default VLError means success. The action text "Processing" must not turn up in the title,
    // which is built from the reason.
    const VLError error = e.code ? VLError::errorWithReason(e.code, QStringLiteral("Processing"),
                                                            QString::fromUtf8(e.reason))
                                 : VLError();
    model.endWithError(error, e.wasAnalysis);
    EXPECT_EQ(model.title(), QString::fromUtf8(e.title));
    EXPECT_EQ(model.iconType(), e.icon);
    EXPECT_EQ(model.maximum(), 0.0);
    EXPECT_EQ(model.value(), 0.0);
    EXPECT_EQ(model.fraction(), 0.0); // the dock icon goes back to plain
    // Stops here on a wrong count, because the next lines index the first post.
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].name, QString::fromUtf8(e.notification));
    EXPECT_EQ(notifier.posted[0].description, QString::fromUtf8(e.title));
}

INSTANTIATE_TEST_SUITE_P(Endings, ZVProgressModelEnding, ::testing::ValuesIn(kEndings),
                         [](const auto &row) { return std::string(row.param.name); });

// The handler captures `this`, so the counter has to outlive the model that calls it. The tests
// declare it before the model, which makes it the last to be destroyed.
struct Counting {
    int redraws = 0, dock = 0;
    ZVProgressModel::ChangeHandler handler()
    {
        return [this](ZVProgressModel::Change c) { ++(c == ZVProgressModel::Change::Redraw ? redraws : dock); };
    }
};

TEST(ZVProgressModel, ResetStartsAFreshStepAndClearsTheLastResult)
{
    ZVProgressModel model;
    // Leaves an error title and a failure icon behind, so that reset has something to clear.
    model.endWithError(VLError::errorWithReason(-5, QStringLiteral("x"), QStringLiteral("r")), false);
    model.reset({{QStringLiteral("title"), QStringLiteral("Reversing")}, {QStringLiteral("maximum"), QStringLiteral("3")}});
    EXPECT_EQ(model.title(), QStringLiteral("Reversing"));
    EXPECT_EQ(model.iconType(), ZVProgressModel::kNoIcon);
    EXPECT_EQ(model.maximum(), 3.0); // read as a number whatever its type
    EXPECT_EQ(model.value(), 0.0);
}

TEST(ZVProgressModel, MaximumZeroShowsNoProgress)
{
    ZVProgressModel model;
    model.reset({{QStringLiteral("title"), QStringLiteral("Analyzing...")}, {QStringLiteral("maximum"), 0}});
    // The value is held between 0 and the maximum, so with maximum 0 it cannot move. The fraction
    // must then be 0 and not the NaN that 0/0 gives.
    model.increment();
    EXPECT_EQ(model.value(), 0.0);
    EXPECT_EQ(model.fraction(), 0.0);
}

TEST(ZVProgressModel, MoreIncrementsThanTheMaximumStayFull)
{
    Counting count;
    ZVProgressModel model;
    model.reset({{QStringLiteral("title"), QStringLiteral("t")}, {QStringLiteral("maximum"), 2}});
    // Set after reset, so the changes that reset makes are not counted.
    model.setChangeHandler(count.handler());
    // The value goes 1, 2, 2, 2, 2: two redraws, but a dock change for each of the five calls.
    for (int i = 0; i < 5; ++i)
        model.increment();
    EXPECT_EQ(model.value(), 2.0);
    EXPECT_EQ(model.fraction(), 1.0);
    EXPECT_EQ(count.redraws, 2); // only the increments that changed the value
    EXPECT_EQ(count.dock, 5);
}

TEST(ZVProgressModel, ValuesStayWithinZeroAndTheMaximum)
{
    struct Row {
        double maximum, value, newMaximum, expectValue, expectMaximum;
    };
    // NaN compares false with everything, so a clamp made of plain comparisons can let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {10, 7, 5, 5, 5},    // a lower maximum cuts the value down
        {10, 7, 20, 7, 20},  // a higher one keeps it
        {10, -3, 10, 0, 10}, // no negative progress
        {10, nan, 10, 0, 10},
        {10, 4, -1, 0, 0},   // a negative or undefined maximum is none
        {10, 4, nan, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.maximum << " " << r.value << " " << r.newMaximum);
        ZVProgressModel model;
        // The maximum comes first because setValue cuts to it. In the first row 7 fits under 10,
        // and the second setMaximum then cuts it to 5.
        model.setMaximum(r.maximum);
        model.setValue(r.value);
        model.setMaximum(r.newMaximum);
        EXPECT_EQ(model.value(), r.expectValue);
        EXPECT_EQ(model.maximum(), r.expectMaximum);
        EXPECT_GE(model.fraction(), 0.0);
        EXPECT_LE(model.fraction(), 1.0);
    }
}

TEST(ZVProgressModel, SettingTheSameValueDoesNotRedraw)
{
    Counting count;
    ZVProgressModel model;
    model.setMaximum(10);
    model.setChangeHandler(count.handler());
    // The comparison is made after the cut: 3 redraws, 3 again does not, 30 becomes 10 and
    // redraws, and 10 is then no change.
    model.setValue(3);
    model.setValue(3);
    model.setValue(30); // cut to 10
    model.setValue(10);
    EXPECT_EQ(count.redraws, 2);
}

TEST(ZVProgressModel, EndsWithoutANotifier)
{
    // With no notifier there is nowhere to post, yet the title must still be set.
    ZVProgressModel model;
    model.endWithError(VLError(), true);
    EXPECT_EQ(model.title(), QStringLiteral("Analysis successful"));
}

} // namespace
