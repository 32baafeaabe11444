// The preview in the real program under Xvfb: a sox-made file selected in the list, a
// selection dragged across the preview with the pointer, and a screenshot of the result.
#include "ZVAppTestSupport.h"
#include "ZVScenarioSupport.h"
#include "ZVXSession.h"
#include "ZarvoTest.h"

#include <QColor>
#include <QDir>

#include <gtest/gtest.h>

#include <iostream>

namespace {

class ZVWaveViewRealWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("Xvfb", "xdotool", "import", "convert", "sox");
        m_root = ZVAppTest::isolateFolders(QStringLiteral("wavexvfb"));
        ASSERT_TRUE(m_session.start()) << m_session.error().toStdString();
    }

    QString m_root;
    ZVAppTest::XSession m_session;
};

bool isGrey(QRgb c, int lo, int hi)
{
    return qRed(c) >= lo && qRed(c) <= hi && qAbs(qRed(c) - qGreen(c)) < 6 && qAbs(qRed(c) - qBlue(c)) < 6;
}

} // namespace

TEST_F(ZVWaveViewRealWindowTest, SelectionDraggedOverTheWaveform)
{
    // Quiet enough that the top rows of the preview stay clear of the waveform.
    const QString wav = QDir(m_root).filePath(QStringLiteral("tone.wav"));
    const auto made = ZarvoTest::run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine",
                                             "220", "sine", "331", "vol", "0.3"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    ASSERT_TRUE(m_session.launch({wav})) << m_session.error().toStdString();

    // The file's row, the first below the table's header, once the list has read it.
    const QString shot = ZarvoTest::builtPath("output") + QStringLiteral("/zarvo-waveform-selection.png");
    if (!ZVScenario::selectFirstRow(m_session, QStringLiteral("1 of 1 selected"))) {
        m_session.screenshot(shot);
        FAIL() << "the row was not selected; see " << shot.toStdString();
    }

    const auto view = m_session.rect(QStringLiteral("waveformView"));
    ASSERT_TRUE(view);
    ASSERT_GT(view->width(), 200);
    const int y = view->y() + view->height() / 2;
    const QPoint from(view->x() + view->width() / 4, y), to(view->x() + view->width() * 3 / 5, y);
    const int probeY = view->y() + 6;
    const int inside = (from.x() + to.x()) / 2, outside = view->x() + view->width() * 4 / 5;
    // The file is analysed after it is added; the selection shows over a drawn waveform.
    const bool shown = ZVAppTest::XSession::waitFor([&] {
        if (!m_session.drag(from, to))
            return false;
        return isGrey(m_session.pixel(inside, probeY), 200, 225) && m_session.pixel(outside, probeY) == qRgb(255, 255, 255);
    });
    EXPECT_TRUE(m_session.screenshot(shot));
    EXPECT_TRUE(shown) << "no selection over the preview; see " << shot.toStdString() << " inside "
                       << QColor(m_session.pixel(inside, probeY)).name().toStdString() << " outside "
                       << QColor(m_session.pixel(outside, probeY)).name().toStdString();
    // Its edges lie where the pointer went down and came up.
    EXPECT_TRUE(isGrey(m_session.pixel(from.x() + 2, probeY), 200, 225));
    EXPECT_EQ(m_session.pixel(from.x() - 3, probeY), qRgb(255, 255, 255));
    EXPECT_TRUE(isGrey(m_session.pixel(to.x() - 3, probeY), 200, 225));
    EXPECT_EQ(m_session.pixel(to.x() + 3, probeY), qRgb(255, 255, 255));
    EXPECT_TRUE(m_session.quit()) << m_session.error().toStdString();
}
