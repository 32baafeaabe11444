// The window's transport offscreen: its buttons, images and sliders on the null device's
// manual clock, the status cell while playing, and the mode control beside the menu.
#include "ZVAppTestSupport.h"

#include "VLAudioFile.h"
#include "VLAudioFileRenderState.h"
#include "VLDefaults.h"
#include "VLPlaybackStream.h"
#include "VLRange.h"
#include "VLSlider.h"
#include "ZVApplication.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVFilesTable.h"
#include "ZVFilesTableModel.h"
#include "ZVImages.h"
#include "ZVTransportControls.h"
#include "ZVWaveView.h"
#include "ZVEntryLoader.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWorkspacePlayback.h"
#include "ZVWorkspaceWindow.h"
#include "ZarvoTest.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"

#include <QAction>
#include <QDir>
#include <QSignalBlocker>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using platform::audiohw::NullBackend;

namespace {

// Each test gets a fresh window over the shared workspace and a null device whose clock is manual:
// playback advances when a test calls pump(), not with real time, so play times can be checked
// against counted buffers.
class ZVWindowTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = ZVAppTest::isolateFolders(QStringLiteral("transport"));
        m_workspace = ZVWorkspace::workspace();
        m_workspace->tree().rootGroup()->removeAllEntries();
        // Windows of earlier tests never closed: their stream goes first.
        m_workspace->transport().playback().stopStream();
        m_backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
        m_device = m_backend->addDevice({});
        m_backend->setDefaultOutputDevice(m_device);
        // The null backend and its default device are in place before the window is made, because
        // the transport must have its stream, on this device, by the end of the set-up.
        platform::audiohw::AudioBackend::setSharedForTesting(m_backend);
        ZVApplication::shared()->setModulesDirectory(ZarvoTest::builtPath("modules"));
        m_window = std::make_unique<ZVWorkspaceWindow>();
        m_controls = m_window->transportControls();
        // A fatal failure here makes GoogleTest skip the test body, so the tests use the controls
        // and the stream without checking them again. TearDown() still runs.
        ASSERT_TRUE(m_controls);
        ASSERT_TRUE(m_workspace->transport().stream());
    }
    void TearDown() override
    {
        // The window is closed while the null backend is still the shared one; after that the
        // backend and the modules folder are put back, so later tests do not inherit them.
        ZVAppTest::closeWindowAndEmptyList(m_window);
        platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
        ZVApplication::shared()->setModulesDirectory({});
    }
    std::shared_ptr<ZVFileEntry> addSox(const QString &name)
    {
        // Half a second at 48000 Hz gives 24000 frames, the length the tests count on for play
        // ranges and frame counts.
        return ZVAppTest::addSoxEntry(QDir(m_root).filePath(name), 48000, 0.5);
    }
    void select(const ZVEntryArray &entries)
    {
        // The handler is called directly after the rows are selected, then the wait lets the
        // header arrive. A test that goes on from here can use the selected file at once, unless
        // the list has not read its entry yet.
        m_window->filesTable()->selectEntries(entries);
        m_window->selectionDidChange();
        EXPECT_TRUE(landed());
    }
    // The selected file's header, read off main, has landed (or nothing is read).
    bool landed()
    {
        // True comes back at once when nothing is loading. Otherwise the event loop turns until
        // the read is done, and false means that 20 s were not enough.
        return QTest::qWaitFor([this] { return !m_workspace->transport().isLoadingSelectedAudioFile(); }, 20000);
    }
    // A few device buffers, then the stream's news as its timer would deliver them.
    void pump(uint32_t cycles = 4)
    {
        // With buffers of 512 frames, the default four cycles play 2048 frames, about 43 ms at
        // 48000 Hz. The events go out after the buffers, so a start, stop or end within these
        // cycles is known when pump() returns.
        m_backend->pump(cycles);
        m_workspace->transport().stream()->deliverEvents();
    }
    double shownStatus(const std::shared_ptr<ZVEntry> &entry) const
    {
        // The value is asked of the table model, not of the entry, because the two differ while a
        // file plays: the row shows it as playing and the entry's own status stays as it was.
        const ZVFilesTableModel *model = m_window->filesTableModel();
        return model->data(model->indexForEntry(entry.get(), ZVFilesTableModel::StatusColumn), ZVFilesTableModel::StatusRole)
            .toDouble();
    }

    QString m_root;
    ZVWorkspace *m_workspace = nullptr;
    std::shared_ptr<NullBackend> m_backend;
    platform::audiohw::DeviceID m_device = 0;
    std::unique_ptr<ZVWorkspaceWindow> m_window;
    ZVTransportControls *m_controls = nullptr;
};

} // namespace

TEST_F(ZVWindowTransportTest, PlayShowsStopWhilePlayingAndTheRowShowsPlaying)
{
    ZARVO_REQUIRE_TOOL("sox");
    for (const char *image : {"play", "stop", "previous", "next"})
        for (const char *look : {"enabled", "clicked"})
            EXPECT_TRUE(ZVImages::exists(QStringLiteral("transport_%1_%2").arg(image, look))) << image << look;
    QToolButton *play = m_controls->playButton();
    EXPECT_TRUE(play->isEnabled()) << "the stream runs";
    EXPECT_EQ(play->parentWidget()->parentWidget()->objectName(), QStringLiteral("ZVTransportContainer"));
    EXPECT_EQ(ZVTransportControls::imageOf(play), QStringLiteral("transport_play_enabled"));
    EXPECT_EQ(ZVTransportControls::alternateImageOf(play), QStringLiteral("transport_play_clicked"));

    // The order of adding is the order of the rows: Next goes from a to b further down, and
    // Previous goes from b back to a.
    const auto a = addSox(QStringLiteral("a.wav"));
    const auto b = addSox(QStringLiteral("b.wav"));
    select({a});
    QTest::mouseClick(play, Qt::LeftButton);
    pump();
    ASSERT_TRUE(m_workspace->transport().isPlaying());
    EXPECT_EQ(ZVTransportControls::imageOf(play), QStringLiteral("transport_stop_enabled"));
    EXPECT_EQ(ZVTransportControls::alternateImageOf(play), QStringLiteral("transport_stop_clicked"));
    EXPECT_EQ(shownStatus(a), 7.0);
    EXPECT_NE(ZVEntryStatus::stateOfStatus(a->status()), ZVEntryStatus::kPlaying) << "never stored";
    EXPECT_NE(shownStatus(b), 7.0);
    EXPECT_TRUE(m_window->validateCommand(QStringLiteral("play:")));
    EXPECT_EQ(m_window->commandAction(QStringLiteral("play:"))->text(), QStringLiteral("Stop"));

    // The play button stops what plays.
    QTest::mouseClick(play, Qt::LeftButton);
    pump();
    EXPECT_FALSE(m_workspace->transport().isPlaying());
    EXPECT_EQ(ZVTransportControls::imageOf(play), QStringLiteral("transport_play_enabled"));
    EXPECT_EQ(shownStatus(a), double(a->status()));

    // Next plays the next row once its file is read; the stop button stops it.
    QTest::mouseClick(m_controls->nextButton(), Qt::LeftButton);
    // The new row's file is read off the main thread and playback waits for it. Buffers pumped
    // before the read has landed would pass without sound from this file.
    ASSERT_TRUE(landed());
    pump();
    EXPECT_EQ(m_workspace->tree().selection().fileEntry(), b);
    EXPECT_TRUE(m_workspace->transport().isPlaying());
    EXPECT_EQ(shownStatus(b), 7.0);
    QTest::mouseClick(m_controls->stopButton(), Qt::LeftButton);
    pump();
    EXPECT_FALSE(m_workspace->transport().isPlaying());
    // Playback was stopped just before, so this also shows that Previous starts playing by itself
    // and does not merely move the selection.
    QTest::mouseClick(m_controls->previousButton(), Qt::LeftButton);
    ASSERT_TRUE(landed());
    pump();
    EXPECT_EQ(m_workspace->tree().selection().fileEntry(), a);
    EXPECT_TRUE(m_workspace->transport().isPlaying());
}

TEST_F(ZVWindowTransportTest, VarispeedFollowsShiftAndCtrl)
{
    VLSlider *slider = m_controls->varispeedSlider();
    ASSERT_TRUE(slider->isEnabled());
    // Shift lands on the nearest hundred even against the arrow: 348 with Right goes back to 300,
    // and -249 with Left goes up to -200. A plain arrow moves by one, 120 to 121, and Ctrl goes to
    // 0 from 500.
    const struct Case {
        int from;
        Qt::Key key;
        Qt::KeyboardModifiers held;
        int stored;
    } cases[] = {
        {348, Qt::Key_Right, Qt::ShiftModifier, 300},
        {-249, Qt::Key_Left, Qt::ShiftModifier, -200},
        {120, Qt::Key_Right, Qt::NoModifier, 121},
        {500, Qt::Key_Right, Qt::ControlModifier, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        {
            // Where code puts it, as the window does at set-up.
            const QSignalBlocker quiet(slider);
            slider->setValue(c.from);
        }
        // The signal blocker's scope has ended, so the change made by this key is announced.
        // Pressed inside the scope, the key would move the slider while the stream and the stored
        // default kept their former values.
        QTest::keyClick(slider, c.key, c.held);
        EXPECT_EQ(slider->value(), c.stored);
        EXPECT_EQ(m_workspace->transport().stream()->varispeed(), float(c.stored));
        EXPECT_EQ(VLDefaults::standardUserDefaults().integerForKey(QStringLiteral("Varispeed")), c.stored);
    }
    // No blocker here: setting the volume slider from code must reach both the stream and the
    // stored default.
    m_window->volumeSlider()->setDoubleValue(0.5);
    EXPECT_FLOAT_EQ(m_workspace->transport().stream()->volume(), 0.5f);
    EXPECT_FLOAT_EQ(VLDefaults::standardUserDefaults().floatForKey(QStringLiteral("Volume")), 0.5f);
}

TEST_F(ZVWindowTransportTest, TheModeControlAndTheMenuAgree)
{
    VLDefaults &d = VLDefaults::standardUserDefaults();
    // Both modes are off at this point, so one click turns Repeat on and must leave Autoplay
    // alone. The two are independent, and further down both segments are checked together.
    QTest::mouseClick(static_cast<QWidget *>(m_controls->segment(2)), Qt::LeftButton);
    EXPECT_TRUE(d.boolForKey(QStringLiteral("Repeat")));
    EXPECT_FALSE(d.boolForKey(QStringLiteral("Autoplay")));
    ASSERT_TRUE(m_window->performCommand(QStringLiteral("toggleContinue:")));
    EXPECT_TRUE(m_controls->segment(1)->isChecked());
    EXPECT_TRUE(m_controls->segment(2)->isChecked());
    EXPECT_TRUE(m_window->validateCommand(QStringLiteral("toggleContinue:")));
    EXPECT_TRUE(m_window->commandAction(QStringLiteral("toggleContinue:"))->isChecked());
    ASSERT_TRUE(m_window->performCommand(QStringLiteral("toggleRepeat:")));
    EXPECT_FALSE(m_controls->segment(2)->isChecked());
    EXPECT_FALSE(d.boolForKey(QStringLiteral("Repeat")));

    // A new window shows the stored modes.
    m_window.reset();
    m_workspace->transport().playback().stopStream();
    m_window = std::make_unique<ZVWorkspaceWindow>();
    m_controls = m_window->transportControls();
    EXPECT_EQ(m_controls->segment(1)->isChecked(), true);
    EXPECT_EQ(m_controls->segment(2)->isChecked(), false);
}

// The preview and the transport joined: its selection is the play range, an Alt-click
// plays from there, a selection drag stops what plays, and the wiper follows the stream.
TEST_F(ZVWindowTransportTest, ThePreviewDrivesThePlayRange)
{
    ZARVO_REQUIRE_TOOL("sox");
    const auto a = addSox(QStringLiteral("a.wav"));
    select({a});
    ZVWaveView *view = m_window->waveView();
    ASSERT_TRUE(view);
    // At 500 pixels for half a second one pixel stands for 1 ms, so positions in the drag below
    // read directly as times: x = 200 is 0.2 s and x = 300 is 0.3 s.
    view->resize(500, 120);
    view->refresh();
    EXPECT_TRUE(m_workspace->transport().playRange().isEqualToRange(VLRange(0.0, 0.5))) << "no selection: the whole file";

    emit view->playFromRequested(0.25);
    pump();
    ASSERT_TRUE(m_workspace->transport().isPlaying());
    // Four buffers of 512 frames add about 0.043 s to the start at 0.25 s, which gives about 0.293
    // s, just inside the upper bound. More cycles in pump() would break this check.
    EXPECT_GT(m_workspace->transport().playTime(), 0.25);
    EXPECT_LT(m_workspace->transport().playTime(), 0.3);
    emit view->stopRequested();
    pump();
    EXPECT_FALSE(m_workspace->transport().isPlaying());

    // A drag over the middle fifth selects about 0.2-0.3 s: Play plays just that.
    const int y = view->height() / 2;
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(200, y));
    QTest::mouseMove(view, QPoint(250, y));
    QTest::mouseMove(view, QPoint(300, y));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(300, y));
    const VLRange selection = view->selectionRange();
    ASSERT_FALSE(selection.isEmpty());
    // The tolerance of 0.01 s is ten pixels at this width.
    EXPECT_NEAR(selection.start(), 0.2, 0.01);
    EXPECT_NEAR(selection.end(), 0.3, 0.01);
    EXPECT_TRUE(m_workspace->transport().playRange().isEqualToRange(selection));
    EXPECT_TRUE(m_window->validateCommand(QStringLiteral("crop:")));
    QTest::mouseClick(m_controls->playButton(), Qt::LeftButton);
    pump(2);
    ASSERT_TRUE(m_workspace->transport().isPlaying());
    // The range of 0.1 s is 4800 frames, 9.375 buffers of 512. The cast cuts that to 9, and 2 are
    // added; with the 2 already pumped, 13 buffers or 6656 frames pass, enough to run beyond the
    // end.
    pump(uint32_t(0.1 * 48000 / 512) + 2);
    EXPECT_FALSE(m_workspace->transport().isPlaying()) << "the selection's end ends playback";
    EXPECT_NEAR(m_workspace->transport().playTime(), selection.end(), 1e-6);
}

// Only another selection of rows stops playback and empties the preview's selection: a
// run's begin and end (an activation asks for one), a menu command and Repeat leave both.
TEST_F(ZVWindowTransportTest, CommandsAndRunsLeavePlaybackAndThePreviewSelection)
{
    ZARVO_REQUIRE_TOOL("sox");
    // With Repeat on, playback would not have to end with its range, and the two toggles below
    // would leave the mode on; the test starts from a known state.
    VLDefaults::standardUserDefaults().setBool(false, QStringLiteral("Repeat"));
    // Four seconds leave room: the first pump and the six in the loop play 28 buffers, about 0.3
    // s, while the dragged range lasts about a second or more. A stop seen in the loop is
    // therefore not the range running out.
    const auto a = ZVAppTest::addSoxEntry(QDir(m_root).filePath(QStringLiteral("long.wav")), 48000, 4.0);
    const auto b = addSox(QStringLiteral("b.wav"));
    select({a});
    ZVWaveView *view = m_window->waveView();
    view->resize(400, 120);
    view->refresh();
    const int y = view->height() / 2;
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, y));
    QTest::mouseMove(view, QPoint(200, y));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(300, y));
    const VLRange selection = view->selectionRange();
    ASSERT_FALSE(selection.isEmpty());

    ASSERT_TRUE(m_window->performCommand(QStringLiteral("play:")));
    pump();
    ASSERT_TRUE(m_workspace->transport().isPlaying()) << "View > Play plays";
    EXPECT_TRUE(view->selectionRange().isEqualToRange(selection)) << "and keeps the range it plays";

    // The run's begin and end are emitted by hand, so no workflow has to run. Repeat is toggled
    // twice to cover both directions and is off again afterwards. The last event calls the
    // selection handler with the same row still selected.
    const std::function<void()> events[] = {
        [this] { emit m_workspace->runController().processBegan(1); },
        [this] { emit m_workspace->runController().processEnded(1, VLError(), true); },
        [this] { m_window->performCommand(QStringLiteral("toggleRepeat:")); },
        [this] { m_window->performCommand(QStringLiteral("toggleRepeat:")); },
        [this] { m_window->performCommand(QStringLiteral("toggleAutoscroll:")); },
        [this] { m_window->selectionDidChange(); },
    };
    for (size_t i = 0; i < std::size(events); ++i) {
        SCOPED_TRACE(i);
        const double before = m_workspace->transport().playTime();
        events[i]();
        pump();
        EXPECT_TRUE(m_workspace->transport().isPlaying());
        // Playing alone is not proof, since a restart from the head of the range would also be
        // playing. Such a restart would put the time back, so the time has to grow across each
        // event.
        EXPECT_GT(m_workspace->transport().playTime(), before);
        EXPECT_TRUE(view->selectionRange().isEqualToRange(selection));
        EXPECT_EQ(m_workspace->tree().selection().fileEntry(), a);
    }

    // Another row is a selection change: playback stops, the range goes.
    select({b});
    pump();
    EXPECT_FALSE(m_workspace->transport().isPlaying());
    EXPECT_TRUE(view->selectionRange().isEmpty());
}

// A row selected before the list has read its file shows the file once the read lands:
// the preview and Play have it without another click.
// Selecting a file reads its first play window off main, with its header: Play reads
// nothing more before it sounds, and the device's first buffer carries the file's first
// frames as sox decodes them.
TEST_F(ZVWindowTransportTest, PlaySoundsFromTheWindowReadWithTheSelection)
{
    ZARVO_REQUIRE_TOOL("sox");
    const auto a = addSox(QStringLiteral("long.wav"));
    // The half-second file is overwritten with two seconds, longer than one window, and a
    // different tone in each channel, so swapped channels would fail the comparison.
    ASSERT_EQ(ZarvoTest::run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", a->path(), "synth", "2", "sine", "440",
                                     "sine", "660"})
                  .exitCode,
              0);
    // The entry was made from the shorter file, so it is refreshed before the selection reads the
    // header and the first window.
    a->refreshNow();
    select({a});
    const auto file = m_workspace->transport().selectedAudioFile();
    ASSERT_TRUE(file);
    ASSERT_GT(file->frames(), uint64_t(VLAudioFileRenderState::kWindowFrames)) << "longer than a window";
    const auto decoded = ZarvoTest::run("sox", {a->path(), "-t", "f32", "-"});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
    const uint32_t frames = 512;
    // 512 frames of two channels at 4 bytes a sample are 4096 bytes. The size is checked first
    // because the copy below reads that many without looking.
    ASSERT_GE(size_t(decoded.out.size()), frames * 2 * sizeof(float));
    std::vector<float> expected(frames * 2);
    std::memcpy(expected.data(), decoded.out.constData(), expected.size() * sizeof(float));

    // Held, the loader counts no load: whatever Play read would show in the count.
    const uint64_t loads = file->bufferLoadCount();
    VLAudioFileRenderState::setLoaderLatched(true);
    m_backend->setCapture(m_device, frames);
    m_workspace->transport().playAll();
    m_backend->pump(1);
    EXPECT_EQ(file->bufferLoadCount(), loads);
    const auto out = m_backend->captured(m_device);
    // The latch is static and would outlive this test, so it is released before the next ASSERT: a
    // fatal failure returns from the body at once and would leave the loader held for later tests.
    VLAudioFileRenderState::setLoaderLatched(false);
    ASSERT_EQ(out.size(), 2u);
    for (uint32_t c = 0; c < 2; ++c) {
        ASSERT_GE(out[c].size(), size_t(frames));
        // sox writes the channels interleaved while the capture keeps one buffer per channel:
        // frame 3 of channel 1 is out[1][3] and expected[7].
        for (uint32_t k = 0; k < frames; ++k)
            ASSERT_NEAR(out[c][k], expected[size_t(k) * 2 + c], 1e-6) << "channel " << c << " frame " << k;
    }
    m_workspace->transport().stop();
    pump();
}

TEST_F(ZVWindowTransportTest, AFileSelectedBeforeItsReadShowsOnceRead)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString path = QDir(m_root).filePath(QStringLiteral("late.wav"));
    ASSERT_TRUE(ZVAppTest::addSoxEntry(path, 48000, 0.5));
    // The helper serves here to make the file. Its entry is dropped and the path added again
    // without a wait, which gives a row whose file the list has not read yet.
    m_workspace->tree().rootGroup()->removeAllEntries();
    ZVWorkspaceFiles::addFiles(m_workspace, {path}, nullptr, -1);
    ASSERT_EQ(m_workspace->tree().rootGroup()->entryCount(), 1u);
    select({m_workspace->tree().rootGroup()->entryAtIndex(0)});
    ASSERT_TRUE(m_workspace->tree().selection().fileEntry());
    EXPECT_FALSE(m_workspace->transport().selectedAudioFile()) << "not read yet";
    ASSERT_TRUE(m_workspace->tree().loader().waitUntilIdle(20000));
    // The idle loader means that the list has read the file; the transport still has to take it
    // up, which needs the event loop to turn, hence a second wait.
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_workspace->transport().selectedAudioFile() != nullptr; }, 5000));
    EXPECT_EQ(m_workspace->transport().selectedAudioFile()->path(), path);
}

// A run or an analysis that processed the selected file shows it as it is now.
TEST_F(ZVWindowTransportTest, TheSelectedFileShowsAgainOnceProcessed)
{
    ZARVO_REQUIRE_TOOL("sox");
    const auto a = addSox(QStringLiteral("grown.wav"));
    const auto other = addSox(QStringLiteral("other.wav"));
    select({a});
    ASSERT_TRUE(m_workspace->transport().selectedAudioFile());
    ASSERT_EQ(m_workspace->transport().selectedAudioFile()->frames(), 24000u);
    // One second replaces the half second on disk, 48000 frames for 24000. The transport goes on
    // showing the old count until it hears that this entry was processed.
    const auto r = ZarvoTest::run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", a->path(), "synth", "1", "sine", "440"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    emit m_workspace->runController().runDidProcessEntry(1, other);
    EXPECT_EQ(m_workspace->transport().selectedAudioFile()->frames(), 24000u) << "another file changes nothing";
    emit m_workspace->runController().runDidProcessEntry(1, a);
    // The signal starts a new read off the main thread, so the new length is checked after that
    // read has landed.
    ASSERT_TRUE(landed());
    ASSERT_TRUE(m_workspace->transport().selectedAudioFile());
    EXPECT_EQ(m_workspace->transport().selectedAudioFile()->frames(), 48000u);
}
