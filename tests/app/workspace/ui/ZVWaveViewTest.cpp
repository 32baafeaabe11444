// The waveform preview offscreen: status texts, selection by mouse with edge scrolling,
// hand scroll, click zoom, the wheel, cursors, the wiper's autoscroll, refresh (also in
// the middle of a drag) and the "Waveform" state.
#include "WaveViewTestSupport.h"

#include "VLAudioFileLayer.h"
#include "VLDefaults.h"
#include "ZVFileEntry.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"
#include "ZarvoAppCore.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>

#include <cmath>
#include <cstring>

using namespace WaveViewTest;

namespace {

// An entry whose status the test sets (a real entry's status follows its file).
class StatusEntry : public ZVFileEntry {
public:
    float value = 0.0f;
    float status() const override { return value; }
};

CanvasCalls texts(const CanvasCalls &calls)
{
    return callsOfKind(calls, CanvasCall::Text);
}

class ZVWaveViewTest : public ::testing::Test, public ViewFixture {
protected:
    void SetUp() override
    {
        VLDefaults &d = VLDefaults::standardUserDefaults();
        for (const char *key : {"Autoscroll", ZVDefaultsKey::kAutoScrollToZero, ZVDefaultsKey::kReverseScrollWheel})
            d.setBool(false, QLatin1String(key));
    }
    // A 20 s file, selected: at zoom 1 and 400 pixels, 0.05 s per pixel.
    void selectTwentySeconds()
    {
        select(soxFileEntry(folder, QStringLiteral("twenty.wav"), 20.0));
        ASSERT_NEAR(workspace->transport().playback().totalTime(), 20.0, 1e-9);
    }
    // The time at the view's left edge.
    double visibleStart() const { return view->timeForPosition(0.0); }
};

} // namespace

TEST_F(ZVWaveViewTest, StatusTexts)
{
    const struct {
        float status;
        const char *text; // null: nothing but the background and the frame
    } cases[] = {{-3.0f, "Unsupported audio file"}, {-2.0f, "Bad audio file"}, {-1.0f, "File not found"},
                 {0.0f, nullptr},  {1.0f, "Needs analysis"}, {2.0f, "Being analyzed"},
                 {2.6f, "Being analyzed"}, {4.0f, "Being processed"}, {9.0f, nullptr}, {-7.0f, nullptr}};
    auto entry = std::make_shared<StatusEntry>();
    workspace->tree().selection().setEntries({entry});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        entry->value = c.status;
        const CanvasCalls calls = draw();
        const CanvasCalls t = texts(calls);
        if (!c.text) {
            EXPECT_TRUE(t.empty());
            // White, then the two frames of four strips each: nothing else.
            EXPECT_EQ(callsOfKind(calls, CanvasCall::FillRect).size(), 9u);
            EXPECT_EQ(calls.size(), 9u);
            continue;
        }
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].text.toStdString(), c.text);
        EXPECT_DOUBLE_EQ(t[0].pointSize, ZVWaveView::kStatusTextSize);
        EXPECT_TRUE(sameColor(t[0].color, {0.784f, 0.784f, 0.784f, 1.0f}));
        // Centred in the view.
        EXPECT_NEAR(t[0].rect.center().x(), 200.0, 0.51);
        EXPECT_NEAR(t[0].rect.center().y(), 50.0, 0.51);
    }

    // A file that is there but did not open is not "not found": the text names why.
    const struct {
        int errnoValue;
        const char *text;
    } refusals[] = {{EACCES, "No permission to read the file"}, {EIO, "File not readable"}};
    for (const auto &r : refusals) {
        ZVFileEntry::ReadResult read;
        read.info = ZVEntryInfo({{"path", "/somewhere/kick.wav"}});
        read.status = ZVEntryStatus::kNotFound;
        read.openError = VLError::posixError(r.errnoValue, "Opening the file", "/somewhere/kick.wav");
        entry->applyRead(read);
        entry->value = -1.0f;
        ASSERT_EQ(texts(draw()).size(), 1u);
        EXPECT_EQ(texts(draw())[0].text.toStdString(), r.text);
    }

    workspace->tree().selection().setEntries({});
    ASSERT_EQ(texts(draw()).size(), 1u);
    EXPECT_EQ(texts(draw())[0].text, QStringLiteral("No file selected"));
    const auto other = std::make_shared<StatusEntry>();
    workspace->tree().selection().setEntries({entry, other});
    ASSERT_EQ(texts(draw()).size(), 1u);
    EXPECT_EQ(texts(draw())[0].text, QStringLiteral("Multiple files selected"));
}

// A click stops playback and leaves no selection; a drag selects from the press to the
// pointer; Shift extends from the nearer edge.
TEST_F(ZVWaveViewTest, SelectionByMouse)
{
    selectTwentySeconds();
    QSignalSpy stops(view.get(), &ZVWaveView::stopRequested);
    QSignalSpy changes(view.get(), &ZVWaveView::selectionChanged);

    press(100);
    move(200);
    release(200);
    EXPECT_EQ(stops.count(), 1);
    EXPECT_NEAR(view->selectionRange().start(), 5.0, 1e-9);
    EXPECT_NEAR(view->selectionRange().end(), 10.0, 1e-9);
    EXPECT_NEAR(view->selectionRect().left(), 100.0, 1e-9);
    EXPECT_NEAR(view->selectionRect().width(), 100.0, 1e-9);
    EXPECT_GT(changes.count(), 0);

    // Right to left: the press is the anchor either way.
    press(300);
    move(60);
    release(60);
    EXPECT_NEAR(view->selectionRange().start(), 3.0, 1e-9);
    EXPECT_NEAR(view->selectionRange().end(), 15.0, 1e-9);

    // Shift left of the midpoint (9 s) moves the start, right of it the end.
    press(100, Qt::ShiftModifier);
    release(100, Qt::ShiftModifier);
    EXPECT_NEAR(view->selectionRange().start(), 5.0, 1e-9);
    EXPECT_NEAR(view->selectionRange().end(), 15.0, 1e-9);
    press(360, Qt::ShiftModifier);
    release(360, Qt::ShiftModifier);
    EXPECT_NEAR(view->selectionRange().start(), 5.0, 1e-9);
    EXPECT_NEAR(view->selectionRange().end(), 18.0, 1e-9);

    // A click without a drag: no selection, at 0.
    const int stopsBefore = stops.count();
    press(250);
    release(250);
    EXPECT_EQ(stops.count(), stopsBefore + 1);
    EXPECT_TRUE(view->selectionRange().isEmpty());
    EXPECT_EQ(view->selectionRange().location(), 0.0);

    // Shift-click without a selection: from 0 to the click.
    press(80, Qt::ShiftModifier);
    release(80, Qt::ShiftModifier);
    EXPECT_NEAR(view->selectionRange().start(), 0.0, 1e-9);
    EXPECT_NEAR(view->selectionRange().end(), 4.0, 1e-9);
}

TEST_F(ZVWaveViewTest, SmallMovesAndDragsOutsideTheView)
{
    selectTwentySeconds();
    press(100);
    move(150);
    move(150.6); // under a point: nothing
    EXPECT_NEAR(view->selectionRange().end(), 7.5, 1e-9);
    move(151.2);
    EXPECT_NEAR(view->selectionRange().end(), 151.2 * 0.05, 1e-9);
    // At zoom 1 nothing scrolls, and the edge stops at the visible end.
    move(500);
    view->edgeScroll(500);
    EXPECT_EQ(view->horizontalScroll(), 0.0);
    EXPECT_NEAR(view->selectionRange().end(), 20.0, 1e-9);
    release(500);
    EXPECT_EQ(view->drag(), ZVWaveView::Drag::None);
}

TEST_F(ZVWaveViewTest, EdgeScrollWhileZoomed)
{
    selectTwentySeconds();
    view->setHorizontalZoom(4.0);
    ASSERT_EQ(view->horizontalZoom(), 4.0);
    press(200);
    EXPECT_TRUE(view->edgeScrollTimer().isActive());
    EXPECT_EQ(view->edgeScrollTimer().interval(), 50);
    move(500); // 100 points beyond the right edge
    for (int tick = 1; tick <= 3; ++tick) {
        view->edgeScroll(500);
        EXPECT_NEAR(view->horizontalScroll(), 0.0125 * tick, 1e-12);
        // The free edge is the visible end.
        EXPECT_NEAR(view->selectionRange().end(), view->timeForPosition(400), 1e-9);
    }
    EXPECT_NEAR(view->selectionRange().start(), 2.5, 1e-9);
    // Left of the view: back, at the distance's speed.
    move(-200);
    view->edgeScroll(-200);
    EXPECT_NEAR(view->horizontalScroll(), 0.0375 - 0.025, 1e-12);
    release(-200);
    EXPECT_FALSE(view->edgeScrollTimer().isActive());
}

TEST_F(ZVWaveViewTest, HandScrollAndClickZoom)
{
    selectTwentySeconds();
    // Ctrl at zoom 1: no hand, the arrow.
    EXPECT_EQ(view->cursorKindForModifiers(Qt::ControlModifier), ZVWaveView::CursorKind::Arrow);
    press(200, Qt::ControlModifier);
    EXPECT_EQ(view->drag(), ZVWaveView::Drag::None);
    release(200, Qt::ControlModifier);

    view->setHorizontalZoom(2.0);
    view->setHorizontalScroll(0.5);
    EXPECT_EQ(view->cursorKindForModifiers(Qt::ControlModifier), ZVWaveView::CursorKind::OpenHand);
    press(200, Qt::ControlModifier);
    EXPECT_EQ(view->drag(), ZVWaveView::Drag::Hand);
    move(100, Qt::LeftButton, Qt::ControlModifier);
    // 1 / (2 - 1) × (200 - 100) / 400: the waveform follows the hand.
    EXPECT_NEAR(view->horizontalScroll(), 0.75, 1e-12);
    release(100, Qt::ControlModifier);
    EXPECT_TRUE(view->selectionRange().isEmpty());

    // Ctrl+Alt: zoom 2 -> 3 around the clicked time; with Shift 3 -> 2.
    const double t = view->timeForPosition(120);
    press(120, Qt::ControlModifier | Qt::AltModifier);
    release(120, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_NEAR(view->horizontalZoom(), 3.0, 1e-12);
    EXPECT_NEAR(view->positionForTime(t), 120.0, 1e-6);
    press(120, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    release(120, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_NEAR(view->horizontalZoom(), 2.0, 1e-12);
}

TEST_F(ZVWaveViewTest, AltClickPlaysFromTheTime)
{
    selectTwentySeconds();
    QSignalSpy plays(view.get(), &ZVWaveView::playFromRequested);
    QSignalSpy stops(view.get(), &ZVWaveView::stopRequested);
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::AltModifier), Qt::AltModifier | Qt::ShiftModifier}) {
        press(140, mods);
        release(140, mods);
    }
    ASSERT_EQ(plays.count(), 2);
    EXPECT_NEAR(plays[0][0].toDouble(), 7.0, 1e-9);
    EXPECT_NEAR(plays[1][0].toDouble(), 7.0, 1e-9);
    EXPECT_EQ(stops.count(), 0);
}

TEST_F(ZVWaveViewTest, Wheel)
{
    selectTwentySeconds();
    view->setHorizontalZoom(4.0);
    view->setHorizontalScroll(0.5);
    wheel(120, Qt::NoModifier);
    EXPECT_NEAR(view->horizontalScroll(), 0.5 - 0.025 / 4.0, 1e-12);
    wheel(-240, Qt::NoModifier);
    EXPECT_NEAR(view->horizontalScroll(), 0.5 + 0.025 / 4.0, 1e-12);

    wheel(120, Qt::ControlModifier);
    EXPECT_NEAR(view->horizontalZoom(), 4.0 / 1.33, 1e-12);
    wheel(-120, Qt::ControlModifier);
    EXPECT_NEAR(view->horizontalZoom(), 4.0, 1e-12);

    wheel(120, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_NEAR(view->verticalZoom(), 1.33, 1e-12);
    wheel(-120, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_NEAR(view->verticalZoom(), 1.0, 1e-12);

    // "Reverse Scroll Wheel" turns the zoom round, not the scroll.
    VLDefaults::standardUserDefaults().setBool(true, QLatin1String(ZVDefaultsKey::kReverseScrollWheel));
    wheel(120, Qt::ControlModifier);
    EXPECT_NEAR(view->horizontalZoom(), 4.0 * 1.33, 1e-12);
    const double s = view->horizontalScroll();
    wheel(120, Qt::NoModifier);
    EXPECT_NEAR(view->horizontalScroll(), s - 0.025 / (4.0 * 1.33), 1e-12);
}

TEST_F(ZVWaveViewTest, CursorsFollowTheModifiers)
{
    selectTwentySeconds();
    using K = ZVWaveView::CursorKind;
    const struct {
        Qt::KeyboardModifiers mods;
        K atZoom1, atZoom2;
    } cases[] = {
        {Qt::NoModifier, K::Arrow, K::Arrow},
        {Qt::ShiftModifier, K::Arrow, K::Arrow},
        {Qt::ControlModifier, K::Arrow, K::OpenHand},
        {Qt::ControlModifier | Qt::ShiftModifier, K::Arrow, K::Arrow},
        {Qt::AltModifier, K::PlayFrom, K::PlayFrom},
        {Qt::AltModifier | Qt::ShiftModifier, K::Arrow, K::Arrow},
        {Qt::ControlModifier | Qt::AltModifier, K::MagnifyPlus, K::MagnifyPlus},
        {Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, K::MagnifyMinus, K::MagnifyMinus},
    };
    for (const auto &c : cases)
        EXPECT_EQ(view->cursorKindForModifiers(c.mods), c.atZoom1) << int(c.mods);
    view->setHorizontalZoom(2.0);
    for (const auto &c : cases)
        EXPECT_EQ(view->cursorKindForModifiers(c.mods), c.atZoom2) << int(c.mods);

    // A modifier key pressed and released over the view changes the cursor at once.
    QTest::keyPress(view.get(), Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(view->cursorKind(), K::PlayFrom);
    EXPECT_EQ(view->cursor().shape(), Qt::BitmapCursor);
    QTest::keyRelease(view.get(), Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(view->cursorKind(), K::Arrow);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
}

// Zoom 4 over 20 s shows 0-5 s; the first report past the edge pages so that it begins at
// the wiper; near the end the scroll stops at 1.
TEST_F(ZVWaveViewTest, Autoscroll)
{
    selectTwentySeconds();
    view->setHorizontalZoom(4.0);
    view->playback(4.9);
    EXPECT_EQ(view->horizontalScroll(), 0.0); // off
    view->playback(5.02);
    EXPECT_EQ(view->horizontalScroll(), 0.0);

    VLDefaults::standardUserDefaults().setBool(true, QStringLiteral("Autoscroll"));
    view->playback(4.9);
    EXPECT_EQ(view->horizontalScroll(), 0.0);
    EXPECT_NEAR(view->wiperRect().x(), std::trunc(4.9 / 20.0 * 1600.0) - 0.5, 1e-9);
    view->playback(5.02);
    EXPECT_NEAR(visibleStart(), 5.02, 1e-9);
    // The wiper shows only while the stream plays (here it has none).
    workspace->tree().selection().fileEntry()->setStatus(3);
    const CanvasCalls drawn = draw();
    EXPECT_FALSE(callsOfKind(drawn, CanvasCall::ImagePart).empty()); // the waveform is drawn
    EXPECT_TRUE(linesInColor(drawn, {0.42f, 0.42f, 0.42f, 1.0f}).empty());
    view->playback(19.0);
    view->playback(19.5);
    EXPECT_EQ(view->horizontalScroll(), 1.0);

    // At zoom 1 the start of playback (the wiper just left of 0) scrolls nothing: a later
    // zoom-in opens at the start.
    view->setHorizontalZoom(1.0);
    view->setHorizontalScroll(0.0);
    view->playback(0.0);
    EXPECT_EQ(view->horizontalScroll(), 0.0);
}

TEST_F(ZVWaveViewTest, RefreshAndAutoScrollToZero)
{
    selectTwentySeconds();
    view->setHorizontalZoom(4.0);
    view->setHorizontalScroll(0.6);
    press(100);
    move(200);
    release(200);
    ASSERT_FALSE(view->selectionRange().isEmpty());

    select(soxFileEntry(folder, QStringLiteral("other.wav"), 20.0));
    EXPECT_EQ(view->horizontalScroll(), 0.6); // kept while "Auto Scroll To Zero" is off
    EXPECT_EQ(view->horizontalZoom(), 4.0);
    EXPECT_TRUE(view->selectionRange().isEmpty());
    EXPECT_EQ(view->selectionRange().location(), 0.0);

    VLDefaults::standardUserDefaults().setBool(true, QLatin1String(ZVDefaultsKey::kAutoScrollToZero));
    select(soxFileEntry(folder, QStringLiteral("third.wav"), 20.0));
    EXPECT_EQ(view->horizontalScroll(), 0.0);
}

// A drag that outlives its file, its grab or its button is over: no timer, no anchor.
TEST_F(ZVWaveViewTest, StaleDragsEnd)
{
    selectTwentySeconds();
    QSignalSpy changes(view.get(), &ZVWaveView::selectionChanged);

    press(100);
    move(200);
    select(soxFileEntry(folder, QStringLiteral("next.wav"), 10.0));
    EXPECT_EQ(view->drag(), ZVWaveView::Drag::None);
    EXPECT_FALSE(view->edgeScrollTimer().isActive());
    // The rest of the old drag changes nothing.
    move(300);
    release(300);
    EXPECT_TRUE(view->selectionRange().isEmpty());

    const struct {
        const char *name;
        std::function<void()> interrupt;
    } interruptions[] = {
        {"ungrab", [&] { QEvent e(QEvent::UngrabMouse); QApplication::sendEvent(view.get(), &e); }},
        {"deactivate", [&] { QEvent e(QEvent::WindowDeactivate); QApplication::sendEvent(view.get(), &e); }},
        {"focus", [&] { QFocusEvent e(QEvent::FocusOut, Qt::PopupFocusReason); QApplication::sendEvent(view.get(), &e); }},
        {"button up", [&] { move(250, Qt::NoButton); }},
    };
    for (const auto &i : interruptions) {
        SCOPED_TRACE(i.name);
        press(100);
        move(200);
        i.interrupt();
        EXPECT_EQ(view->drag(), ZVWaveView::Drag::None);
        EXPECT_FALSE(view->edgeScrollTimer().isActive());
        const VLRange kept = view->selectionRange();
        move(350);
        view->edgeScroll(500);
        EXPECT_TRUE(view->selectionRange().isEqualToRange(kept));
        release(350);
    }
}

TEST_F(ZVWaveViewTest, StateWithAndWithoutColor)
{
    selectTwentySeconds();
    VLAudioFileLayer &layer = *workspace->transport().playback().layer();
    const VLColor before{0.1f, 0.2f, 0.3f, 1.0f};
    layer.setColor(before);

    view->setState({{"markers", true}, {"outline", true}, {"minMax", QStringLiteral("NO")}});
    EXPECT_TRUE(view->showMarkers());
    EXPECT_TRUE(view->outline());
    EXPECT_FALSE(view->minMax());
    EXPECT_EQ(layer.color(), before);

    // Malformed colours leave it too.
    for (const QVariant &bad : {QVariant(QByteArray(8, '\0')), QVariant(QStringLiteral("red")), QVariant(qint64(3))}) {
        view->setState({{"color", bad}});
        EXPECT_EQ(layer.color(), before);
    }

    // The data form: four little-endian float32.
    const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    QByteArray data(16, '\0');
    std::memcpy(data.data(), rgba, 16);
    view->setState({{"color", data}, {"loops", true}});
    EXPECT_EQ(layer.color(), (VLColor{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_TRUE(view->showMarkers()); // absent keys stay

    const QVariantMap state = view->state();
    EXPECT_EQ(state.value("color").toByteArray(), data);
    for (const char *key : {"loops", "regions", "slices", "markers", "sampleDots", "outline", "rectified", "average",
                            "minMax"})
        EXPECT_EQ(state.value(key).typeId(), QMetaType::Bool) << key;
    EXPECT_EQ(state.size(), 10);
}
