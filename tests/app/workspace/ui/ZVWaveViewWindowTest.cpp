// The preview in the workspace window offscreen: its state saved under "Waveform" as
// Python's plistlib reads the defaults file, restored at start-up with and without a
// colour, and exchanged with View Options.
#include "ZVAppTestSupport.h"

#include "VLAudioFileLayer.h"
#include "ZVApplication.h"
#include "VLDefaults.h"
#include "VLPaths.h"
#include "RecordingCanvas.h"
#include "VLRange.h"
#include "ZVFileEntry.h"
#include "ZVFilesTable.h"
#include "ZVGroupEntry.h"
#include "ZVViewOptions.h"
#include "ZVWaveView.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"
#include "ZVWorkspaceWindow.h"
#include "ZarvoTest.h"

#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class ZVWaveViewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZVAppTest::isolateFolders(QStringLiteral("wavewindow"));
        workspace = ZVWorkspace::workspace();
        // The window's stream on the null device, with the program's mixer module.
        m_api = qgetenv("ZARVO_AUDIO_API");
        qputenv("ZARVO_AUDIO_API", "null");
        ZVApplication::shared()->setModulesDirectory(ZarvoTest::builtPath("modules"));
    }
    void TearDown() override
    {
        window.reset();
        workspace->transport().playback().stopStream();
        ZVApplication::shared()->setModulesDirectory({});
        qputenv("ZARVO_AUDIO_API", m_api);
    }

    ZVWorkspace *workspace = nullptr;
    std::unique_ptr<ZVWorkspaceWindow> window;
    QByteArray m_api;
};

QByteArray colorData(const float (&rgba)[4])
{
    QByteArray data(16, '\0');
    std::memcpy(data.data(), rgba, 16);
    return data;
}

} // namespace

TEST_F(ZVWaveViewWindowTest, StateSavedAsPlistlibReadsIt)
{
    window = std::make_unique<ZVWorkspaceWindow>();
    ZVWaveView *view = window->waveView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->layersOwner(), &workspace->transport().playback());
    view->setState({{"color", colorData({0.25f, 0.5f, 0.75f, 1.0f})}, {"markers", true}, {"outline", true}});
    window->windowWillClose();

    // The colour as four little-endian float32, the options as Booleans.
    const auto r = ZarvoTest::python(QStringLiteral("import json, plistlib, struct, sys\n"
                                                    "with open(sys.argv[1], 'rb') as f:\n"
                                                    "    w = plistlib.load(f)['Waveform']\n"
                                                    "out = {k: v for k, v in w.items() if k != 'color'}\n"
                                                    "assert all(isinstance(v, bool) for v in out.values())\n"
                                                    "out['color'] = list(struct.unpack('<4f', w['color']))\n"
                                                    "print(json.dumps(out))\n"),
                                     {VLPaths::defaultsFile()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QVariantMap saved = QJsonDocument::fromJson(r.out).toVariant().toMap();
    EXPECT_EQ(saved.value("color").toList(), (QVariantList{0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(saved.value("markers"), QVariant(true));
    EXPECT_EQ(saved.value("outline"), QVariant(true));
    EXPECT_EQ(saved.value("loops"), QVariant(false));
    EXPECT_EQ(saved.size(), 10);

    // View Options hands the same dictionary out and applies its answer.
    const QVariantMap exchanged = window->viewOptionsState().value("waveform").toMap();
    EXPECT_EQ(exchanged, view->state());
    window->applyViewOptions({{"waveform", QVariantMap{{"markers", false}, {"rectified", true}}}});
    EXPECT_FALSE(view->showMarkers());
    EXPECT_TRUE(view->rectified());
}

TEST_F(ZVWaveViewWindowTest, SavedStateWithoutColorKeepsTheLayersColor)
{
    const VLColor before{0.1f, 0.2f, 0.3f, 1.0f};
    workspace->transport().playback().layer()->setColor(before);
    VLDefaults::standardUserDefaults().setObject(QVariantMap{{"markers", true}, {"average", true}},
                                                 QStringLiteral("Waveform"));
    window = std::make_unique<ZVWorkspaceWindow>();
    EXPECT_EQ(workspace->transport().playback().layer()->color(), before);
    EXPECT_TRUE(window->waveView()->showMarkers());
    EXPECT_TRUE(window->waveView()->average());

    // A colour that is not four floats leaves it too.
    window.reset();
    workspace->transport().playback().stopStream();
    VLDefaults::standardUserDefaults().setObject(QVariantMap{{"color", QByteArray("red")}}, QStringLiteral("Waveform"));
    window = std::make_unique<ZVWorkspaceWindow>();
    EXPECT_EQ(workspace->transport().playback().layer()->color(), before);
}

// The colour travels through View Options: the well shows the preview's colour, and a
// colour chosen there colours the preview after OK.
TEST_F(ZVWaveViewWindowTest, ViewOptionsColourReachesThePreview)
{
    const VLColor before{0.8f, 0.1f, 0.2f, 1.0f};
    workspace->transport().playback().layer()->setColor(before);
    window = std::make_unique<ZVWorkspaceWindow>();
    ZVViewOptions *panel = ZVViewOptions::sharedInstance();
    panel->setOptions(window->viewOptionsState());
    const QColor shown = panel->color().toRgb();
    EXPECT_NEAR(shown.redF(), 0.8, 0.01) << "the well opens with the preview's colour";
    EXPECT_NEAR(shown.greenF(), 0.1, 0.01);
    EXPECT_NEAR(shown.blueF(), 0.2, 0.01);

    panel->setColor(QColor::fromRgbF(0.0f, 0.5f, 0.25f, 1.0f));
    window->applyViewOptions(panel->options());
    const VLColor after = workspace->transport().playback().layer()->color();
    EXPECT_NEAR(after.red, 0.0f, 0.01f);
    EXPECT_NEAR(after.green, 0.5f, 0.01f);
    EXPECT_NEAR(after.blue, 0.25f, 0.01f);
    EXPECT_NEAR(after.alpha, 1.0f, 0.01f);
}

// Keys the file list leaves alone reach the preview: a modifier pressed while the list
// has the focus shows the preview's cursor for it.
TEST_F(ZVWaveViewWindowTest, KeysTheFileListIgnoresReachThePreview)
{
    window = std::make_unique<ZVWorkspaceWindow>();
    ZVWaveView *view = window->waveView();
    QTest::keyPress(window->filesTable(), Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(view->cursorKind(), ZVWaveView::CursorKind::PlayFrom);
    QTest::keyRelease(window->filesTable(), Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(view->cursorKind(), ZVWaveView::CursorKind::Arrow);
}

// While the workspace's stream plays (the null device on its own clock), the wiper is
// drawn at the last reported position: a solid middle line between two faint ones.
TEST_F(ZVWaveViewWindowTest, WiperWhilePlaying)
{
    window = std::make_unique<ZVWorkspaceWindow>();
    ZVWorkspacePlayback &playback = workspace->transport().playback();
    ASSERT_TRUE(playback.stream());
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("wiper")) + QStringLiteral("/two.wav");
    ZVAppTest::writeWav(path, 88200);
    auto entry = ZVFileEntry::createWithPath(path);
    entry->refreshNow();
    workspace->tree().rootGroup()->addEntry(entry);
    workspace->tree().selection().setEntries({entry});
    ASSERT_TRUE(playback.layer()->setAudioFile(entry->audioFile()));
    entry->setStatus(ZVEntryStatus::kReady);
    ZVWaveView *view = window->waveView();
    view->resize(400, 100);
    view->refresh();

    const VLRange all = VLRange::rangeWithLength(playback.totalTime());
    playback.layer()->preparePlaybackRange(all);
    playback.masterLayer()->preparePlaybackRange(all);
    playback.stream()->startPlayback();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.stream()->isPlaying(); }, 5000));
    view->playback(0.5); // 100 pixels in
    RecordingCanvas canvas;
    view->drawRect(canvas, view->bounds());
    playback.stream()->stopPlayback();

    const CanvasCalls solid = linesInColor(canvas.calls(), {0.42f, 0.42f, 0.42f, 1.0f});
    const CanvasCalls faint = linesInColor(canvas.calls(), {0.42f, 0.42f, 0.42f, 0.25f});
    ASSERT_EQ(solid.size(), 1u);
    EXPECT_EQ(solid[0].from, QPointF(100.5, 0));
    EXPECT_EQ(solid[0].to, QPointF(100.5, 100));
    ASSERT_EQ(faint.size(), 2u);
    EXPECT_EQ(faint[0].from.x(), 99.5);
    EXPECT_EQ(faint[1].from.x(), 101.5);
    workspace->tree().selection().setEntries({});
    playback.layer()->setAudioFile(nullptr);
    workspace->tree().rootGroup()->removeAllEntries();
}
