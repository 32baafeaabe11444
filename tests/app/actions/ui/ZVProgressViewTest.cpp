// The progress view on its grab() images: the pie fills clockwise from twelve o'clock,
// the result icons sit left of the title, the window icon carries the bar only while a
// run goes on and is drawn again only when the bar's width changes, at most once a frame;
// and the notifier posts only the enabled names.
#include "VLError.h"
#include "ZVActionError.h"
#include "ZVDesktopNotifier.h"
#include "ZVProgressModel.h"
#include "ZVProgressView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <gtest/gtest.h>

namespace {

bool isGray(QRgb c)
{
    return qAbs(qRed(c) - 128) < 30 && qAbs(qGreen(c) - 128) < 30 && qAbs(qBlue(c) - 128) < 30;
}

bool isWhite(QRgb c)
{
    return qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240;
}

// Whether some pixel of the image is mostly of the channel (a result icon's disc).
bool hasPixel(const QImage &image, bool green)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (green ? (qGreen(c) > 130 && qRed(c) < 80) : (qRed(c) > 170 && qGreen(c) < 80))
                return true;
        }
    }
    return false;
}

class ProgressViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QPixmap plain(128, 128);
        plain.fill(QColor(20, 90, 200));
        QApplication::setWindowIcon(QIcon(plain));
        view = std::make_unique<ZVProgressView>(model);
        view->resize(240, 18);
    }
    void TearDown() override { view.reset(); }
    QImage image() const { return view->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
    static QImage windowIcon() { return QApplication::windowIcon().pixmap(128, 128).toImage(); }

    ZVProgressModel model;
    std::unique_ptr<ZVProgressView> view;
};

} // namespace

TEST_F(ProgressViewTest, PieFillsClockwiseAndTheWindowIconCarriesTheBar)
{
    model.reset({{"title", "Changing Gain..."}, {"maximum", 4}});
    EXPECT_EQ(view->dockBarWidth(), 0) << "the bar shows at once when a run starts";
    model.increment(); // a quarter: twelve to three o'clock
    const int w = view->width();
    QImage shot = image();
    EXPECT_TRUE(isGray(shot.pixel(w - 9 + 4, 9 - 4))); // upper right
    EXPECT_TRUE(isWhite(shot.pixel(w - 9 - 4, 9 + 3))); // lower left, still empty
    EXPECT_TRUE(isWhite(shot.pixel(w - 9 + 3, 9 + 3)));

    model.increment();
    view->flush();
    EXPECT_EQ(view->dockBarWidth(), 64);
    QImage icon = windowIcon();
    EXPECT_TRUE(isGray(icon.pixel(30, 120)));          // done part of the bar
    EXPECT_EQ(qAlpha(icon.pixel(100, 120)), 0);        // the rest of the bar, erased
    EXPECT_EQ(icon.pixel(64, 40), QColor(20, 90, 200).rgb()); // the icon above the bar

    for (int i = 0; i < 10; ++i)
        model.increment(); // beyond the maximum: full
    view->flush();
    EXPECT_EQ(view->dockBarWidth(), 128);
    shot = image();
    EXPECT_TRUE(isGray(shot.pixel(w - 9 - 4, 9 + 3)));

    model.endWithError(VLError(), false);
    EXPECT_EQ(view->dockBarWidth(), -1) << "restored at once when the run ends";
    EXPECT_EQ(windowIcon().pixel(64, 120), QColor(20, 90, 200).rgb());
    shot = image();
    EXPECT_TRUE(isWhite(shot.pixel(w - 9, 9)) || !isGray(shot.pixel(w - 9 + 4, 9 - 4))); // no pie
    EXPECT_TRUE(hasPixel(shot, true));
    EXPECT_FALSE(hasPixel(shot, false));
}

TEST_F(ProgressViewTest, NoPieWithoutMaximumAndErrorsShowTheFailureIcon)
{
    model.reset({{"title", "Reversing..."}, {"maximum", 0}});
    EXPECT_EQ(view->dockBarWidth(), -1);
    QImage shot = image();
    EXPECT_FALSE(isGray(shot.pixel(view->width() - 9 + 4, 9 - 4)));

    model.reset({{"title", "Reversing..."}, {"maximum", 3}});
    model.endWithError(ZVActionError::errorWithCode(-5, QStringLiteral("Confirming the instructions")), false);
    EXPECT_EQ(model.title(), QStringLiteral("Error: Required instructions are missing."));
    shot = image();
    EXPECT_TRUE(hasPixel(shot, false));
    EXPECT_FALSE(hasPixel(shot, true));
}

// An error longer than the view wraps onto more lines, and the icon stays in view: a line
// drawn whole was cut at the left, the icon with it.
TEST_F(ProgressViewTest, LongErrorsWrapAndKeepTheirIcon)
{
    const int oneLine = view->heightForWidth(view->width());
    model.reset({{"title", "Creating Archive..."}, {"maximum", 1}});
    model.endWithError(VLError::errorWithReason(-2, QStringLiteral("Creating Archive"),
                                                QStringLiteral("The archive could not be made: two files are named "
                                                               "kick.wav: /home/sam/Samples/kick.wav and "
                                                               "/home/sam/Samples/old/kick.wav")),
                       false);
    const int wrapped = view->heightForWidth(view->width());
    EXPECT_GE(wrapped, oneLine + 2 * view->fontMetrics().height());
    EXPECT_EQ(view->toolTip(), model.title());
    view->resize(view->width(), wrapped);
    EXPECT_TRUE(hasPixel(image(), false));
}

TEST_F(ProgressViewTest, TheWindowIconIsDrawnOnlyWhenTheBarWidens)
{
    model.reset({{"title", "Changing Gain..."}, {"maximum", 10000}});
    const int before = view->dockIconUpdates();
    for (int i = 0; i < 10000; ++i) {
        model.increment();
        view->flush();
    }
    EXPECT_LE(view->dockIconUpdates() - before, 129);
    EXPECT_EQ(view->dockBarWidth(), 128);
}

// Thousands of files a second: the shown view paints and draws the window icon at the
// display's rate, not once per callback, and the last change of a burst still reaches the
// screen and the icon. Bounded by the time
// the burst took, so that a loaded machine (a longer burst, more frames) cannot fail it.
TEST_F(ProgressViewTest, PaintsAtTheDisplaysRateNotPerCallback)
{
    struct PaintCounter : QObject {
        const ZVProgressModel *model = nullptr;
        int paints = 0;
        double paintedValue = -1; // the model's value at the latest paint
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                ++paints;
                paintedValue = model->value();
            }
            return false;
        }
    } counter;
    counter.model = &model;
    view->show();
    model.reset({{"title", "Changing Gain..."}, {"maximum", 2000}});
    QCoreApplication::processEvents();
    view->installEventFilter(&counter);
    const int icons = view->dockIconUpdates();
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 2000; ++i) {
        model.increment();
        QCoreApplication::processEvents();
    }
    const qint64 frames = burst.elapsed() / 16 + 2;
    EXPECT_LE(counter.paints, frames) << "over " << burst.elapsed() << " ms";
    EXPECT_LE(view->dockIconUpdates() - icons, frames) << "over " << burst.elapsed() << " ms";
    // The frame after the last increments paints them.
    QElapsedTimer settle;
    settle.start();
    while (counter.paintedValue != 2000 && settle.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(counter.paintedValue, 2000);
    EXPECT_EQ(view->dockBarWidth(), 128);
    view->removeEventFilter(&counter);
}

TEST(DesktopNotifierTest, PostsOnlyEnabledNames)
{
    std::vector<std::pair<QString, QString>> posted;
    ZVDesktopNotifier notifier([&posted](const QString &s, const QString &b) { posted.emplace_back(s, b); });
    ZVProgressModel model(&notifier);
    model.reset({{"title", "Reversing..."}, {"maximum", 1}});
    model.endWithError(VLError(), false);
    model.endWithError(ZVActionError::errorWithCode(-1000, QStringLiteral("Processing the files")), true);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, QStringLiteral("Workflow completed"));
    EXPECT_EQ(posted[0].second, QStringLiteral("Process successful"));

    notifier.setEnabled(ZVProgressModel::kAnalysisCompleted, true);
    model.endWithError(ZVActionError::errorWithCode(-1000, QStringLiteral("Processing the files")), true);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].first, QStringLiteral("Analysis completed"));
    EXPECT_EQ(posted[1].second, QStringLiteral("Analysis stopped"));
}
