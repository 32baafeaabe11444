// The workflow's previews over the waveform, recorded: a test action takes each action
// class's name and preview layout in turn, over a 4 s file shown whole on 400 pixels
// (100 pixels per second, 100 high).
#include "WaveViewTestSupport.h"

#include "VLLabelDrawing.h"
#include "VLRange.h"
#include "ZVAction.h"
#include "ZVFileEntry.h"
#include "ZVWorkflow.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace WaveViewTest;

namespace {

// Answers to any action class's name, with the preview values the test gives.
class PreviewTestAction : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVTestPreviewAction";
    QString posingAs;
    QString className() const override { return posingAs.isEmpty() ? QString::fromLatin1(kClassName) : posingAs; }
    bool canPreview() const override { return true; }
};

const VLColor kTrim{0.95f, 0.66f, 0.66f, 0.5f};
const VLColor kFade{0.5f, 1.0f, 0.5f, 0.5f};
const VLColor kExtract{1.0f, 0.5f, 0.0f, 0.5f};

QVariant range(double start, double end)
{
    return VLRange::rangeWithStart(start, end).toVariant();
}

class ZVWaveViewPreviewsTest : public ::testing::Test, public ViewFixture {
protected:
    void SetUp() override
    {
        ZVAction::registerClass<PreviewTestAction>();
        select(soxFileEntry(folder, QStringLiteral("four.wav"), 4.0));
        ASSERT_NEAR(workspace->transport().playback().totalTime(), 4.0, 1e-9);
    }

    struct Preview {
        const char *className;
        QVariantList values;
    };
    // Replaces the workflow with these actions. Values are given after the last insertion,
    // which makes every preview anew.
    void setActions(const std::vector<Preview> &previews)
    {
        workflow->removeAllActions();
        std::vector<std::shared_ptr<PreviewTestAction>> actions;
        for (const Preview &p : previews) {
            auto action = std::dynamic_pointer_cast<PreviewTestAction>(
                workflow->addActionOfClass(QString::fromLatin1(PreviewTestAction::kClassName)));
            ASSERT_TRUE(action);
            action->posingAs = QString::fromLatin1(p.className);
            actions.push_back(action);
        }
        for (size_t i = 0; i < previews.size(); ++i)
            for (const QVariant &v : previews[i].values)
                actions[i]->appendPreviewValue(v);
    }

    // The previews of a workflow holding one action.
    CanvasCalls previewsOf(const char *className, const QVariantList &values)
    {
        setActions({{className, values}});
        RecordingCanvas canvas;
        view->drawPreviews(canvas, view->bounds());
        return canvas.calls();
    }

    // The x of each bar's middle line of a label kind.
    static std::vector<double> barsOfType(const CanvasCalls &calls, int type)
    {
        std::vector<double> xs;
        for (const CanvasCall &c : linesInColor(calls, VLLabelDrawing::color(type)->withAlpha(0.75f)))
            xs.push_back(c.from.x());
        return xs;
    }
};

void expectFill(const CanvasCall &call, const VLColor &color, const QRectF &rect)
{
    EXPECT_EQ(call.kind, CanvasCall::FillRect);
    EXPECT_TRUE(sameColor(call.color, color));
    EXPECT_EQ(call.rect, rect);
}

} // namespace

TEST_F(ZVWaveViewPreviewsTest, Trims)
{
    // A trim around the loop with its start unchecked shades only from 3 s on.
    CanvasCalls calls = previewsOf("ZVActionTrimAroundLoop", {-1.0, 3.0});
    ASSERT_EQ(calls.size(), 1u);
    expectFill(calls[0], kTrim, QRectF(300, 0, 100, 100));

    calls = previewsOf("ZVActionShorten", {0.5, 2.0});
    ASSERT_EQ(calls.size(), 2u);
    expectFill(calls[0], kTrim, QRectF(0, 0, 50, 100));
    expectFill(calls[1], kTrim, QRectF(200, 0, 200, 100));

    // Rounded to the nearest pixel.
    calls = previewsOf("ZVActionTrimBeginningTo", {1.0052});
    ASSERT_EQ(calls.size(), 1u);
    expectFill(calls[0], kTrim, QRectF(0, 0, 101, 100));
    calls = previewsOf("ZVActionTrimEndFor", {1.0048});
    ASSERT_EQ(calls.size(), 1u);
    expectFill(calls[0], kTrim, QRectF(100, 0, 300, 100));

    // At the file's length a start trim shades everything; beyond it, nothing.
    calls = previewsOf("ZVActionTrimBeginningBelow", {4.0});
    ASSERT_EQ(calls.size(), 1u);
    expectFill(calls[0], kTrim, QRectF(0, 0, 400, 100));
    for (const char *cls : {"ZVActionTrimBeginningBelow", "ZVActionTrimEndFor", "ZVActionTrimEndBelow"})
        EXPECT_TRUE(previewsOf(cls, {4.001}).empty()) << cls;
    // An end trim at the length shades nothing visible.
    for (const CanvasCall &c : previewsOf("ZVActionTrimEndFor", {4.0}))
        EXPECT_EQ(c.rect.width(), 0.0);
    calls = previewsOf("ZVActionTrimEndBelow", {2.5});
    ASSERT_EQ(calls.size(), 1u);
    expectFill(calls[0], kTrim, QRectF(250, 0, 150, 100));

    // Outside the rectangle being drawn: nothing.
    setActions({{"ZVActionTrimEndBelow", {2.5}}});
    RecordingCanvas canvas;
    view->drawPreviews(canvas, QRectF(0, 0, 100, 100));
    EXPECT_TRUE(canvas.calls().empty());
}

TEST_F(ZVWaveViewPreviewsTest, Fades)
{
    // Fade in to 2 s, curve 0.5: the triangle above the diagonal from (0, 0) to (200.5, H).
    CanvasCalls calls = previewsOf("ZVActionFadeInFor", {2.0, 0.5});
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].kind, CanvasCall::FillPolygon);
    EXPECT_TRUE(sameColor(calls[0].color, kFade));
    const auto &p = calls[0].path.points();
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(QPointF(p.front().x, p.front().y), QPointF(200.5, 100));
    EXPECT_EQ(QPointF(p.back().x, p.back().y), QPointF(0, 100));
    EXPECT_NEAR(p[p.size() - 2].x, 0.0, 1e-9);
    EXPECT_NEAR(p[p.size() - 2].y, 0.0, 1e-9);
    for (size_t i = 0; i + 1 < p.size(); ++i)
        EXPECT_NEAR(p[i].y, p[i].x / 200.5 * 100.0, 1e-9) << i;

    // Fade out from 3 s with curve 0.25: the curve bends toward its control point.
    calls = previewsOf("ZVActionFadeOutBelow", {3.0, 0.25});
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].kind, CanvasCall::FillPolygon);
    const auto &q = calls[0].path.points();
    EXPECT_EQ(QPointF(q.front().x, q.front().y), QPointF(300.5, 100));
    EXPECT_EQ(QPointF(q.back().x, q.back().y), QPointF(400, 100));
    const QPointF p0(300.5, 100), c(300.5 + 99.5 * 0.25, 25), p2(400, 0);
    const QPointF mid = 0.25 * p0 + 0.5 * c + 0.25 * p2;
    bool found = false;
    for (const auto &pt : q)
        found |= std::abs(pt.x - mid.x()) < 1e-9 && std::abs(pt.y - mid.y()) < 1e-9;
    EXPECT_TRUE(found);
}

TEST_F(ZVWaveViewPreviewsTest, Extraction)
{
    for (const char *cls : {"ZVActionExtractThresholds", "ZVActionExtractLabels"}) {
        const CanvasCalls calls = previewsOf(cls, {range(1.0, 2.0), range(2.5, 3.5)});
        ASSERT_EQ(calls.size(), 2u) << cls;
        expectFill(calls[0], kExtract, QRectF(100.5, 0, 100, 100));
        expectFill(calls[1], kExtract, QRectF(250.5, 0, 100, 100));
    }
}

TEST_F(ZVWaveViewPreviewsTest, Labels)
{
    // Markers: one bar per range, at its start; loops: at both ends.
    EXPECT_EQ(barsOfType(previewsOf("ZVActionLabelsAtThresholds", {range(1, 2), range(3, 3.5), 0}), 0),
              (std::vector<double>{100.5, 300.5}));
    EXPECT_EQ(barsOfType(previewsOf("ZVActionLabelsAtThresholds", {range(1, 2), range(3, 3.5), 3}), 3),
              (std::vector<double>{100.5, 200.5, 300.5, 350.5}));
    for (const char *cls : {"ZVActionLabelsAtDivisions", "ZVActionLabelsForTempo"})
        EXPECT_EQ(barsOfType(previewsOf(cls, {0.5, 1.5, 1}), 1), (std::vector<double>{50.5, 150.5})) << cls;
    // No label class, only the type, or an empty array (no tempo): no bars.
    EXPECT_TRUE(previewsOf("ZVActionLabelsAtDivisions", {0.5, 1.5, 7}).empty());
    EXPECT_TRUE(previewsOf("ZVActionLabelsAtDivisions", {0.5, -1}).empty());
    EXPECT_TRUE(previewsOf("ZVActionLabelsAtThresholds", {2}).empty());
    EXPECT_TRUE(previewsOf("ZVActionLabelsForTempo", {}).empty());
}

// A value that is not what the class's layout holds skips that overlay only.
TEST_F(ZVWaveViewPreviewsTest, ValuesOfTheWrongKindSkipTheirOverlay)
{
    const struct {
        const char *cls;
        QVariantList values;
    } cases[] = {
        {"ZVActionTrimBeginningTo", {QStringLiteral("1.0")}},
        {"ZVActionTrimAroundLoop", {1.0, QVariantList{3.0}}},
        {"ZVActionFadeInFor", {2.0, QStringLiteral("0.5")}},
        {"ZVActionFadeOutFor", {QVariantMap{}, 0.5}},
        {"ZVActionExtractThresholds", {range(1, 2), 3.0}},
        {"ZVActionLabelsAtThresholds", {range(1, 2), 1.5, 0}},
        {"ZVActionLabelsAtDivisions", {0.5, 1.5, QStringLiteral("1")}},
        {"ZVActionLabelsAtDivisions", {0.5, range(1, 2), 1}},
        {"ZVActionChangeGain", {1.0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cls);
        setActions({{c.cls, c.values}, {"ZVActionTrimEndFor", {3.0}}});
        RecordingCanvas canvas;
        view->drawPreviews(canvas, view->bounds());
        ASSERT_EQ(canvas.calls().size(), 1u);
        expectFill(canvas.calls()[0], kTrim, QRectF(300, 0, 100, 100));
    }
}

// Later actions draw over earlier ones, and only over a drawn waveform.
TEST_F(ZVWaveViewPreviewsTest, OrderAndStatus)
{
    setActions({{"ZVActionExtractLabels", {range(0, 1)}}, {"ZVActionTrimBeginningTo", {2.0}}});
    std::shared_ptr<ZVFileEntry> entry = workspace->tree().selection().fileEntry();
    ASSERT_TRUE(entry);
    entry->setStatus(3);
    RecordingCanvas canvas;
    view->drawRect(canvas, view->bounds());
    const CanvasCalls fills = callsOfKind(canvas.calls(), CanvasCall::FillRect);
    std::vector<QRectF> previews;
    for (const CanvasCall &c : fills)
        if (sameColor(c.color, kExtract) || sameColor(c.color, kTrim))
            previews.push_back(c.rect);
    EXPECT_EQ(previews, (std::vector<QRectF>{QRectF(0.5, 0, 100, 100), QRectF(0, 0, 200, 100)}));

    entry->setStatus(1);
    RecordingCanvas analysing;
    view->drawRect(analysing, view->bounds());
    for (const CanvasCall &c : analysing.calls())
        EXPECT_FALSE(sameColor(c.color, kTrim));
}

// On the product's canvas the fade-in shades the part above its ramp (y runs up): the top
// left corner takes the fade colour over white, the bottom right stays white.
TEST_F(ZVWaveViewPreviewsTest, FadeOnThePainterCanvas)
{
    setActions({{"ZVActionFadeInFor", {2.0, 0.5}}});
    QImage image(400, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        VLPainterCanvas canvas(image);
        view->drawPreviews(canvas, view->bounds());
    }
    // Screen rows run down: row 5 is near the top of the view.
    const QColor shaded = image.pixelColor(20, 5), clear = image.pixelColor(180, 95);
    EXPECT_NEAR(shaded.redF(), 0.75, 0.02);
    EXPECT_NEAR(shaded.greenF(), 1.0, 0.02);
    EXPECT_NEAR(shaded.blueF(), 0.75, 0.02);
    EXPECT_EQ(clear, QColor(Qt::white));
    // Right of the fade's end nothing is drawn.
    EXPECT_EQ(image.pixelColor(300, 5), QColor(Qt::white));
}
