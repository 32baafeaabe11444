// The workspace's playback transport without a window: the real stream on the null
// device, stepped by its manual clock; what the device played compared with sox's
// decoding of the same file, frame for frame.
#include "EntryFixtures.h"

#include "VLAudioFile.h"
#include "VLAudioFileLayer.h"
#include "VLChannelsList.h"
#include "VLDefaults.h"
#include "VLJobQueue.h"
#include "VLMIDIManager.h"
#include "VLThreads.h"
#include "VLLayer.h"
#include "VLPlaybackStream.h"
#include "VLPrompt.h"
#include "VLWaveform.h"
#include "ZVAction.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVLengthActions.h"
#include "ZVTrimActions.h"
#include "ZVWorkflow.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWorkspaceMenu.h"
#include "ZVWorkspacePlayback.h"
#include "ZarvoAppCore.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"
#include "audiounit/ComponentRegistry.h"
#include "midi/LoopbackBackend.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace EntryFixtures;
using platform::audiohw::NullBackend;

namespace {

// The sources, the device and the expected frame numbers share this rate, so nothing is resampled
// and played samples can be compared for equality.
constexpr double kRate = 48000.0;
// Frames the device takes in one pumped cycle. What listen() hears is a multiple of it: 100 cycles
// are 25600 frames, or 0.5333 s.
constexpr uint32_t kBuffer = 256;
using Frames = std::vector<std::vector<float>>;

// Made once: 3 s and 0.5 s of a sweep beside noise, so that every span of a few frames
// is found at one place only.
struct Sources {
    QString longPath, shortPath;
    Frames longFrames, shortFrames;
};

const Sources &sources()
{
    // A function-local static runs this once, at the first call, however many tests ask. The files
    // are therefore shared and must not be changed; a test that edits audio works on a copy.
    static const Sources s = [] {
        Sources out;
        const QString dir = ZarvoTest::makeTempDir(QStringLiteral("transport-sources"));
        const auto make = [&dir](const QString &name, const char *seconds) {
            const QString path = QDir(dir).filePath(name);
            const auto r = ZarvoTest::run(QStringLiteral("sox"),
                                          {"-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", seconds,
                                           "sine", "200-2000", "whitenoise", "gain", "-6"});
            // EXPECT and not ASSERT: the lambda returns a path, and GoogleTest's ASSERT macros
            // return without a value.
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            return path;
        };
        out.longPath = make(QStringLiteral("long.wav"), "3");
        out.shortPath = make(QStringLiteral("short.wav"), "0.5");
        out.longFrames = ZarvoTest::soxDecoded(out.longPath, 2);
        out.shortFrames = ZarvoTest::soxDecoded(out.shortPath, 2);
        return out;
    }();
    return s;
}

// Where `heard[from, from + n)` stands in `source`, every channel equal; -1 when nowhere.
long long foundAt(const Frames &source, const Frames &heard, size_t from, size_t n)
{
    // Too short a recording or source answers -1 here, which also keeps the iterators below inside
    // their vectors.
    if (heard.empty() || heard[0].size() < from + n || source.empty() || source[0].size() < n)
        return -1;
    // Tries each start in turn and answers the first match. The noise channel makes a short span
    // unique, so 64 frames are enough to tell where playback began.
    for (size_t at = 0; at + n <= source[0].size(); ++at) {
        bool same = true;
        for (size_t c = 0; same && c < source.size(); ++c)
            same = std::equal(heard[c].begin() + long(from), heard[c].begin() + long(from + n), source[c].begin() + long(at));
        if (same)
            return (long long)at;
    }
    return -1;
}

// Whether heard[from, from + n) equals source[at, at + n) on every channel.
::testing::AssertionResult plays(const Frames &source, size_t at, const Frames &heard, size_t from, size_t n)
{
    // Compares without tolerance, since the device is expected to receive the file's own samples.
    // The bounds check comes before each read, and the first mismatch ends the search with its
    // channel and frame.
    for (size_t c = 0; c < source.size(); ++c)
        for (size_t k = 0; k < n; ++k) {
            if (from + k >= heard[c].size() || at + k >= source[c].size())
                return ::testing::AssertionFailure() << "too short at " << k;
            if (heard[c][from + k] != source[c][at + k])
                return ::testing::AssertionFailure()
                       << "channel " << c << " frame " << from + k << " heard " << heard[c][from + k]
                       << ", sox gives " << source[c][at + k] << " at " << at + k;
        }
    return ::testing::AssertionSuccess();
}

size_t frameOf(double seconds)
{
    // Rounded, not truncated: a product that falls just under a whole number in floating point
    // would otherwise name the frame before.
    return size_t(std::llround(seconds * kRate));
}

class ZVWorkspaceGraphTest : public WorkspaceTest {
protected:
    static void SetUpTestSuite()
    {
        // The component registry is shared by the process, so the mixer is registered once for the
        // suite. The count is looked at first, so a description that is already there is not
        // registered twice.
        static const bool registered = [] {
            using platform::audiounit::ComponentRegistry;
            if (ComponentRegistry::shared().countComponents(VLLayerMixerEntry::componentDescription()) == 0)
                ComponentRegistry::shared().registerModule(ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry",
                                                           VLLayerMixerEntry::componentDescription(),
                                                           QStringLiteral("Velmora: Layer Mixer"));
            return true;
        }();
        (void)registered;
    }
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
        // On the manual clock the device takes frames when listen() pumps it, so a test decides
        // how far playback gets and needs no sleeping.
        backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
        device = backend->addDevice({QStringLiteral("Desk"), 0, 2, kRate, kBuffer, 14, 4096});
        backend->setDefaultOutputDevice(device);
        // Installed before startStream() below, so that the stream opens this device and not one
        // of the machine's.
        platform::audiohw::AudioBackend::setSharedForTesting(backend);
        // The defaults are shared between tests. A Repeat, Volume or Varispeed left from another
        // one would change what is heard.
        VLDefaults &d = VLDefaults::standardUserDefaults();
        for (const char *key : ZVTransport::playbackModeKeys())
            d.setBool(false, QString::fromLatin1(key));
        d.removeObjectForKey(QStringLiteral("Volume"));
        d.removeObjectForKey(QStringLiteral("Varispeed"));
        ws = ZVWorkspace::workspace();
        view = std::make_unique<FakeView>(ws);
        ws->setView(view.get());
        workflow = std::make_unique<ZVWorkflow>();
        // The transport gets a bare pointer and the fixture keeps ownership, which is why TearDown
        // sets it to null before the member is destroyed.
        ws->transport().setWorkflow(workflow.get());
        ASSERT_TRUE(ws->transport().playback().startStream());
        ASSERT_TRUE(ws->transport().stream());
        ws->transport().resetPlayTime();
        // The layers outlive the stream: no loop left from an earlier test.
        ws->transport().updateRepeats();
        // Windows load as the manual clock asks for them, so that every frame is heard (a
        // loader thread could not keep up with a clock that runs as fast as it can).
        QObject::connect(ws, &ZVWorkspace::selectedItemRefreshed, &context, [this] {
            // Done at each refresh, since a newly selected file is another object with its own
            // loading mode. There is no file yet while its header is still being read.
            if (const auto file = ws->transport().selectedAudioFile())
                file->setUseThreadedPlayBufferLoading(false);
        });
    }
    void TearDown() override
    {
        // ws is still null when SetUp ended before assigning it, for instance because sox is
        // absent; only the backend and the base class are then put back.
        if (ws) {
            // The stream stops first, so nothing is being played while the file, the workflow and
            // the view are taken away.
            ws->transport().playback().stopStream();
            ws->tree().selection().setEntries({});
            ws->transport().playback().layer()->setAudioFile(nullptr);
            ws->transport().setWorkflow(nullptr);
            ws->setView(nullptr);
            ws->tree().rootGroup()->removeAllEntries();
        }
        platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
        WorkspaceTest::TearDown();
    }

    // Reads the header here on the calling thread, so the row is complete when it is inserted;
    // index -1 appends. The cast gives both branches of the conditional the same pointer type.
    std::shared_ptr<ZVFileEntry> addFile(const QString &path, const std::shared_ptr<ZVEntry> &parent = nullptr)
    {
        auto e = ZVFileEntry::createUnloaded(path);
        e->applyRead(ZVFileEntry::readFile(path, std::nullopt));
        (parent ? parent : std::static_pointer_cast<ZVEntry>(ws->tree().rootGroup()))->insertEntry(e, -1);
        return e;
    }
    // The file selected alone, as the list reports it.
    std::shared_ptr<ZVFileEntry> select(const QString &path)
    {
        auto e = addFile(path);
        // Goes through the view, so the transport hears of the selection as it would from the
        // list. The header is then read in the background, and the wait lasts until it has landed.
        view->selectEntries({e});
        EXPECT_TRUE(waitForSelectedAudioFile(ws));
        EXPECT_TRUE(ws->transport().selectedAudioFile());
        return e;
    }
    // Pumps `cycles` device buffers, delivers the stream's news and answers what was heard.
    Frames listen(uint32_t cycles)
    {
        // A new capture starts with each call, so frame 0 of the result is the first frame of this
        // call and not of the test.
        backend->setCapture(device, cycles * kBuffer);
        backend->pump(cycles);
        // isPlaying() and playTime() follow the stream's events, not the pump itself, so the
        // events are delivered before a test asks for either.
        ws->transport().stream()->deliverEvents();
        return backend->captured(device);
    }
    // Rounded up so that the span is covered: 3.0 s is 562.5 buffers and gives 563. Callers add a
    // few cycles to reach past the end.
    uint32_t cyclesFor(double seconds) const { return uint32_t(std::ceil(seconds * kRate / kBuffer)); }
    // The workflow holds these actions with these previews (set after every action is in:
    // adding one makes the previews again).
    void setTrims(const std::vector<std::pair<const char *, QVariantList>> &trims)
    {
        workflow->removeAllActions();
        std::vector<std::shared_ptr<ZVAction>> actions;
        for (const auto &t : trims) {
            actions.push_back(workflow->addActionOfClass(QString::fromLatin1(t.first)));
            // Inside a helper ASSERT leaves only setTrims(); the calling test runs on with the
            // failure recorded.
            ASSERT_TRUE(actions.back()) << t.first;
        }
        for (size_t i = 0; i < trims.size(); ++i)
            for (const QVariant &v : trims[i].second)
                actions[i]->appendPreviewValue(v);
    }

    std::shared_ptr<NullBackend> backend;
    platform::audiohw::DeviceID device = 0;
    ZVWorkspace *ws = nullptr;
    std::unique_ptr<FakeView> view;
    std::unique_ptr<ZVWorkflow> workflow;
    // Receiver of the lambda connection made in SetUp. Qt drops the connection when this object is
    // destroyed, so a later refresh does not reach a fixture that is gone.
    QObject context;
};

} // namespace

TEST_F(ZVWorkspaceGraphTest, ThePlayRangeFollowsTheTrimsAndTheSelection)
{
    select(sources().longPath);
    ASSERT_NEAR(ws->transport().totalTime(), 3.0, 1e-9);
    using Trims = std::vector<std::pair<const char *, QVariantList>>;
    const struct Case {
        const char *name;
        Trims trims;
        // Built from start and length, not start and end: VLRange(1.0, 1.0) covers 1.0 to 2.0 s.
        // The default value stands for no selection.
        VLRange selection;
        // Given apart because the last case expects 2.5 to 1.0: playRange() passes an inverted
        // range on without swapping its ends, and play() has to refuse it.
        double start, end;
    } cases[] = {
        {"the whole file", {}, {}, 0.0, 3.0},
        {"loop trim with its start unchecked", {{ZVActionTrimAroundLoop::kClassName, {-1.0, 2.5}}}, {}, 0.0, 2.5},
        {"a later action wins",
         {{ZVActionTrimBeginningBelow::kClassName, {1.0}}, {ZVActionShorten::kClassName, {0.5, 2.0}}}, {}, 0.5, 2.0},
        {"end trims", {{ZVActionTrimEndFor::kClassName, {2.0}}, {ZVActionTrimEndBelow::kClassName, {2.25}}}, {}, 0.0, 2.25},
        {"values outside the file leave their end", {{ZVActionShorten::kClassName, {-0.5, 4.0}}}, {}, 0.0, 3.0},
        {"an empty preview is passed over", {{ZVActionTrimBeginningTo::kClassName, {}}}, {}, 0.0, 3.0},
        {"other actions are passed over", {{ZVActionCrop::kClassName, {1.0, 2.0}}}, {}, 0.0, 3.0},
        {"the selection wins over the trims", {{ZVActionShorten::kClassName, {0.5, 2.0}}}, VLRange(1.0, 1.0), 1.0, 2.0},
        {"inverted by two trims",
         {{ZVActionTrimBeginningTo::kClassName, {2.5}}, {ZVActionTrimEndBelow::kClassName, {1.0}}}, {}, 2.5, 1.0},
    };
    // Trims and selection are both set in each round, so no case inherits from the one before. In
    // the third, a beginning at 1.0 is followed by a shortening to 0.5 and 2.0; the later start
    // replaces the earlier one, so 0.5 to 2.0 is expected.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setTrims(c.trims);
        view->selection = c.selection;
        const VLRange range = ws->transport().playRange();
        EXPECT_NEAR(range.start(), c.start, 1e-12);
        EXPECT_NEAR(range.end(), c.end, 1e-12);
    }
}

TEST_F(ZVWorkspaceGraphTest, AnInvertedRangeNeitherPlaysNorLoops)
{
    select(sources().longPath);
    setTrims({{ZVActionTrimBeginningTo::kClassName, {2.5}}, {ZVActionTrimEndBelow::kClassName, {1.0}}});
    // With Repeat on, the inverted range of 2.5 to 1.0 s is offered both as the span to play and
    // as the loop.
    VLDefaults::standardUserDefaults().setBool(true, QStringLiteral("Repeat"));
    EXPECT_FALSE(ws->transport().play());
    // Eight cycles, 2048 frames, give a wrongly started file time to be heard.
    const Frames heard = listen(8);
    for (const auto &channel : heard)
        for (float v : channel)
            ASSERT_EQ(v, 0.0f);
    EXPECT_FALSE(ws->transport().isPlaying());

    // Playing the whole file, then the trims turn the loop inside out: no loop at all.
    ws->transport().playAll();
    listen(4);
    ASSERT_TRUE(ws->transport().isPlaying());
    ws->transport().updateRepeats();
    // The loop is looked at on both layers, the master's and the file's, since each has a repeat
    // range of its own.
    const VLRange loop = ws->transport().playback().masterLayer()->repeatRange();
    EXPECT_TRUE(loop.isEmpty()) << loop.start() << "..." << loop.end();
    EXPECT_EQ(ws->transport().playback().layer()->repeatRange().length(), 0.0);
    // The file plays on to its end, and stops there.
    listen(cyclesFor(3.0) + 4);
    EXPECT_FALSE(ws->transport().isPlaying());

    // A sound range loops.
    setTrims({{ZVActionShorten::kClassName, {1.0, 2.0}}});
    // Works the loop out from the trims as they now stand: 1.0 to 2.0 s gives a start of 1.0 and a
    // length of 1.0.
    ws->transport().updateRepeats();
    EXPECT_NEAR(ws->transport().playback().masterLayer()->repeatRange().start(), 1.0, 1e-12);
    EXPECT_NEAR(ws->transport().playback().masterLayer()->repeatRange().length(), 1.0, 1e-12);
}

TEST_F(ZVWorkspaceGraphTest, TheDevicePlaysWhatSoxDecodes)
{
    const Frames &source = sources().longFrames;
    select(sources().longPath);

    // The whole file, then silence, and the end reported.
    ws->transport().playAll();
    // 563 cycles hold the 3 s and four more follow: 567 * 256 = 145152 frames for a file of
    // 144000, which leaves 1152 frames that must be silent.
    Frames heard = listen(cyclesFor(3.0) + 4);
    ASSERT_TRUE(plays(source, 0, heard, 0, source[0].size()));
    for (size_t k = source[0].size(); k < heard[0].size(); ++k)
        ASSERT_EQ(heard[0][k], 0.0f) << k;
    EXPECT_FALSE(ws->transport().isPlaying());
    EXPECT_NEAR(ws->transport().playTime(), 3.0, 1e-6);
    ASSERT_FALSE(view->wiper.empty());
    EXPECT_NEAR(view->wiper.back(), 3.0, 1e-6) << "the wiper follows the stream";

    // From an Alt-click time to the end.
    ws->transport().playFrom(1.25);
    // 1.75 s are 84000 frames, or 328.1 buffers, so 329 + 2 cycles are pumped; the first frame
    // heard must be number 60000 of the file.
    heard = listen(cyclesFor(1.75) + 2);
    const size_t from = frameOf(1.25);
    // foundAt() comes first because its answer names the frame where playback really began, which
    // tells more than the first unequal sample from plays().
    EXPECT_EQ(foundAt(source, heard, 0, 64), (long long)from);
    EXPECT_TRUE(plays(source, from, heard, 0, source[0].size() - from));
}

// A file whose channels the device cannot be re-opened for leaves playback dead: the user
// is told, not left with silence.
TEST_F(ZVWorkspaceGraphTest, AFileTheDeviceCannotTakeIsAlerted)
{
    select(sources().shortPath);
    const QString six = QDir(dir).filePath(QStringLiteral("six.wav"));
    const auto r = ZarvoTest::run(QStringLiteral("sox"), {"-n", "-t", "wavpcm", "-r", "48000", "-c", "6", "-b", "16",
                                                          six, "synth", "0.2", "sine", "300"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(presenter->shown().empty());
    // Set once the stereo file is in place and cleared after select() has waited for the
    // six-channel one, so the failure strikes the re-opening between the two and no later opening.
    backend->setOpenFailure(device, platform::audiohw::kHardwareBadDeviceError);
    select(six);
    backend->setOpenFailure(device, 0);
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].messageText, QStringLiteral("An audio device error occurred"));
}

TEST_F(ZVWorkspaceGraphTest, ContinueAndRepeat)
{
    const Frames &source = sources().longFrames;
    VLDefaults &d = VLDefaults::standardUserDefaults();
    select(sources().longPath);
    d.setBool(true, QStringLiteral("Continue"));

    // Stopped part way: Play goes on from the very next frame.
    ws->transport().playAll();
    // The stop falls after 25600 frames, well inside the file.
    Frames heard = listen(100);
    ws->transport().stop();
    // A stop takes effect in the stream and is reported back through its events, so two cycles are
    // pumped before the state is read. The play time must still be that of the 100 cycles, without
    // these two.
    listen(2);
    EXPECT_FALSE(ws->transport().isPlaying());
    const double stoppedAt = ws->transport().playTime();
    EXPECT_NEAR(stoppedAt, 100.0 * kBuffer / kRate, 1e-9);
    EXPECT_TRUE(ws->transport().play());
    heard = listen(20);
    EXPECT_EQ(foundAt(source, heard, 0, 64), (long long)frameOf(stoppedAt));
    ws->transport().stop();
    listen(2);

    // playTime is put in as if the stream had reported it, startsAt is where the first frame heard
    // must come from, and an empty loop means that none is expected. In the second case 2.9995 s
    // lies 24 frames before the end, near enough to count as finished, so Play begins at 0.
    const struct Case {
        const char *name;
        double playTime;
        VLRange selection;
        bool repeat;
        double startsAt;
        VLRange loop;
    } cases[] = {
        {"resumes at 2.5 s", 2.5, {}, false, 2.5, {}},
        {"stopped at the end: from the start", 3.0 - 0.0005, {}, false, 0.0, {}},
        {"a selection of 1.0-2.0 s wins over 2.5 s", 2.5, VLRange(1.0, 1.0), false, 1.0, {}},
        {"resumes at 1.5 s and loops over 1.0-2.0 s", 1.5, VLRange(1.0, 1.0), true, 1.5, VLRange(1.0, 1.0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view->selection = c.selection;
        d.setBool(c.repeat, QStringLiteral("Repeat"));
        // What the stream reported last.
        ws->transport().playback().playback(c.playTime);
        // play() takes its start and its loop from the selection, Repeat and the play time, so the
        // three have to be in place before it.
        ASSERT_TRUE(ws->transport().play());
        const size_t start = frameOf(c.startsAt);
        if (c.loop.isEmpty()) {
            heard = listen(40);
            EXPECT_TRUE(plays(source, start, heard, 0, 40 * kBuffer));
        } else {
            // To the loop's end, then the loop twice over.
            const size_t first = frameOf(c.loop.end()) - start;
            // For the last case: the start is frame 72000 and the loop runs from 48000 to 96000,
            // so first is 24000 and loop 48000. The 120000 frames wanted are 468 whole buffers and
            // a rest, which the two extra cycles cover.
            const size_t loop = frameOf(c.loop.end()) - frameOf(c.loop.start());
            heard = listen(uint32_t((first + 2 * loop) / kBuffer + 2));
            EXPECT_TRUE(plays(source, start, heard, 0, first));
            // A frame lost or doubled at the jump back would shift what follows, so both rounds of
            // the loop are compared from their exact frames.
            EXPECT_TRUE(plays(source, frameOf(c.loop.start()), heard, first, loop));
            EXPECT_TRUE(plays(source, frameOf(c.loop.start()), heard, first + loop, loop));
            EXPECT_TRUE(ws->transport().isPlaying());
        }
        ws->transport().stop();
        listen(2);
    }
}

TEST_F(ZVWorkspaceGraphTest, RepeatTurnedOnWhilePlayingLoopsTheWholeFile)
{
    const Frames &source = sources().shortFrames;
    select(sources().shortPath);
    // Playback starts at 0.1 s with a selection that ends at 0.2 s; turning Repeat on below must
    // let the sound run past that end.
    view->selection = VLRange(0.1, 0.1);
    ASSERT_TRUE(ws->transport().play());
    listen(4);
    ASSERT_TRUE(ws->transport().isPlaying());
    const size_t played = 4 * kBuffer;
    ZVWorkspaceMenu menu(ws);
    ASSERT_TRUE(menu.perform(u"toggleRepeat:"));
    EXPECT_TRUE(menu.validate(u"toggleRepeat:").checked);
    // Kept as it was: the whole file loops, not the selection being played.
    EXPECT_NEAR(ws->transport().playback().masterLayer()->repeatRange().length(), 0.5, 1e-12);
    EXPECT_EQ(ws->transport().playback().masterLayer()->repeatRange().start(), 0.0);
    // Frames still to come before 0.2 s: 9600 - 4800 - 1024 = 3776. The rest of the file follows,
    // 14400 frames, and then its beginning, found at 3776 + 14400 = 18176 in the recording.
    const size_t toEnd = frameOf(0.2) - frameOf(0.1) - played;
    const size_t whole = source[0].size();
    // 3776 + 24000 frames make 108.5 buffers; the division truncates and two cycles are added, so
    // 110 cover them.
    const Frames heard = listen(uint32_t((toEnd + whole) / kBuffer + 2));
    EXPECT_TRUE(plays(source, frameOf(0.1) + played, heard, 0, toEnd)) << "the selection's end is passed";
    EXPECT_TRUE(plays(source, frameOf(0.2), heard, toEnd, whole - frameOf(0.2)));
    EXPECT_TRUE(plays(source, 0, heard, toEnd + whole - frameOf(0.2), frameOf(0.2)));
    EXPECT_TRUE(ws->transport().isPlaying());

    // Off again: it plays to its end and stops.
    ASSERT_TRUE(menu.perform(u"toggleRepeat:"));
    // A length of 0 means that no loop is set; the sound in progress goes on from where it is.
    EXPECT_EQ(ws->transport().playback().masterLayer()->repeatRange().length(), 0.0);
    listen(cyclesFor(0.5) + 2);
    EXPECT_FALSE(ws->transport().isPlaying());

    // A loop played, stopped, Repeat turned off: an Alt-click plays to the end, no loop left.
    ASSERT_TRUE(menu.perform(u"toggleRepeat:"));
    // Repeat is on before play() this time, so the selection loops. The loop stays on the layer
    // after the stop, until the menu turns Repeat off.
    ASSERT_TRUE(ws->transport().play());
    listen(4);
    ws->transport().stop();
    listen(2);
    ASSERT_FALSE(ws->transport().playback().masterLayer()->repeatRange().isEmpty());
    ASSERT_TRUE(menu.perform(u"toggleRepeat:"));
    EXPECT_TRUE(ws->transport().playback().masterLayer()->repeatRange().isEmpty());
    ws->transport().playFrom(0.15);
    // From 0.15 s 16800 frames remain, 65.6 buffers, so 68 cycles reach past the end. A loop left
    // behind would keep it playing.
    listen(cyclesFor(0.35) + 2);
    EXPECT_FALSE(ws->transport().isPlaying());
    EXPECT_NEAR(ws->transport().playTime(), 0.5, 1e-6);
}

TEST_F(ZVWorkspaceGraphTest, PreviousAndNextPassOverGroupsAndFolders)
{
    const QString folderPath = QDir(dir).filePath(QStringLiteral("Folder"));
    ASSERT_TRUE(QDir().mkpath(folderPath));
    ASSERT_TRUE(QFile::copy(sources().shortPath, QDir(folderPath).filePath(QStringLiteral("inside.wav"))));
    const auto groupA = ZVGroupEntry::create();
    groupA->setName(QStringLiteral("A"));
    ws->tree().rootGroup()->insertEntry(groupA, -1);
    const auto f1 = addFile(sources().shortPath, groupA);
    const auto f2 = addFile(sources().longPath, groupA);
    const auto folder = ZVFolderEntry::createWithPath(folderPath);
    ws->tree().rootGroup()->insertEntry(folder, -1);
    // The folder has listed inside.wav by itself once it is created with its path; f3 below relies
    // on that one child.
    ASSERT_EQ(folder->entryCount(), 1u);
    const auto f3 = folder->entryAtIndex(0);
    const auto f4 = addFile(sources().shortPath);
    const auto groupB = ZVGroupEntry::create();
    ws->tree().rootGroup()->insertEntry(groupB, -1);
    addFile(sources().longPath, groupB);
    // Open containers are given as bare pointers, so the view does not keep them alive. groupB is
    // left out, hence its file is no row and next() from f4 finds nothing.
    view->expanded = {groupA.get(), folder.get()};
    // Rows: A, f1, f2, Folder, f3, f4, B (closed).

    using Entries = std::vector<std::shared_ptr<ZVEntry>>;
    const struct Case {
        const char *name;
        Entries selected;
        int step;
        // The row expected, or null when there is none to go to. Several selected rows count by
        // their edge in the direction of the step: from f1 and f2, next() goes on after f2.
        std::shared_ptr<ZVEntry> lands;
    } cases[] = {
        {"nothing selected: previous finds the last file row", {}, -1, f4},
        {"nothing selected: next finds the first file row", {}, 1, f1},
        {"past a folder row", {f2}, 1, f3},
        {"back past a folder row", {f3}, -1, f2},
        {"from several rows, past the last", {f1, f2}, 1, f3},
        {"only a group above", {f1}, -1, nullptr},
        {"the first row", {groupA}, -1, nullptr},
        {"only a group below", {f4}, 1, nullptr},
        {"the last row", {groupB}, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view->selectEntries(c.selected);
        // Delivers what the change of selection caused, so that isPlaying() below tells of this
        // move alone.
        listen(2);
        // The answer says whether there was a row to go to. Backwards from f1 only the row of A
        // remains, so the answer is false, the selection stays and nothing plays.
        const bool moved = c.step < 0 ? ws->transport().previous() : ws->transport().next();
        EXPECT_EQ(moved, c.lands != nullptr);
        if (c.lands) {
            ASSERT_EQ(ws->tree().selection().entries(), Entries{c.lands});
            EXPECT_EQ(view->scrolledTo, c.lands);
            // Play came before the file's header was read: it plays once that lands.
            ASSERT_TRUE(waitForSelectedAudioFile(ws));
            listen(2);
            EXPECT_TRUE(ws->transport().isPlaying()) << "Play follows the move";
            ws->transport().stop();
            listen(2);
        } else {
            EXPECT_EQ(ws->tree().selection().entries(), c.selected);
            EXPECT_FALSE(ws->transport().isPlaying());
        }
    }
}

TEST_F(ZVWorkspaceGraphTest, VarispeedVolumeAndModes)
{
    VLDefaults &d = VLDefaults::standardUserDefaults();
    // With Shift the slider value is cut to whole hundreds towards zero: 349 gives 300, -250 gives
    // -200 and 99 gives 0. With Command it is 0 whatever the slider says, even with Shift held;
    // without either, 123 stays 123.
    const struct Case {
        int cents;
        bool shift, command;
        int stored;
    } cases[] = {
        {349, true, false, 300}, {-250, true, false, -200}, {99, true, false, 0},
        {123, false, false, 123}, {700, false, true, 0}, {349, true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cents << " shift " << c.shift << " command " << c.command);
        EXPECT_EQ(ws->transport().varispeedFromSlider(c.cents, c.shift, c.command), c.stored);
        EXPECT_EQ(ws->transport().stream()->varispeed(), float(c.stored));
        EXPECT_EQ(d.integerForKey(QStringLiteral("Varispeed")), c.stored);
    }

    ws->transport().setVolumeFromSlider(0.25f);
    // 0.25 has an exact binary form, so comparing floats for equality holds here and for the
    // stored value.
    EXPECT_EQ(ws->transport().stream()->volume(), 0.25f);
    EXPECT_EQ(d.floatForKey(QStringLiteral("Volume")), 0.25f);

    // The segments store their keys; the menu's toggles flip one and tell the control.
    ws->transport().playbackControlChanged({true, false, true, false});
    // The four flags stand in the order Autoplay, Continue, Repeat, Autoscroll. The toggles array
    // below and playbackModes() use the same order, so one index means the same mode in both.
    EXPECT_TRUE(d.boolForKey(QStringLiteral("Autoplay")));
    EXPECT_FALSE(d.boolForKey(QStringLiteral("Continue")));
    EXPECT_TRUE(d.boolForKey(QStringLiteral("Repeat")));
    EXPECT_FALSE(d.boolForKey(QStringLiteral("Autoscroll")));
    int changes = 0;
    // Hides the fixture's member of that name. Declared after changes, it is destroyed first,
    // which cuts the connection before the counter it writes to is gone.
    QObject context;
    // Connected after playbackControlChanged(), so changes counts the four menu toggles alone.
    QObject::connect(&ws->transport(), &ZVTransport::playbackModesChanged, &context, [&changes] { ++changes; });
    ZVWorkspaceMenu menu(ws);
    const char *toggles[] = {"toggleAutoplay:", "toggleContinue:", "toggleRepeat:", "toggleAutoscroll:"};
    for (int i = 0; i < 4; ++i) {
        const bool before = ws->transport().playbackModes()[size_t(i)];
        EXPECT_EQ(menu.validate(QString::fromLatin1(toggles[i])).checked, before) << toggles[i];
        ASSERT_TRUE(menu.perform(QString::fromLatin1(toggles[i])));
        EXPECT_EQ(ws->transport().playbackModes()[size_t(i)], !before) << toggles[i];
    }
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(ws->transport().playbackModes(), (std::array<bool, 4>{false, true, false, true}));
}

TEST_F(ZVWorkspaceGraphTest, SelectionChangesAndRunsStopPlayback)
{
    const auto first = select(sources().longPath);
    const auto second = addFile(sources().shortPath);
    ZVWorkspaceMenu menu(ws);
    // One menu item both starts and stops; its title comes from validate(), so it is asked for
    // again once the state has changed.
    EXPECT_EQ(menu.validate(u"play:").title, "Play");
    ASSERT_TRUE(menu.perform(u"play:"));
    listen(10);
    ASSERT_TRUE(ws->transport().isPlaying());
    EXPECT_EQ(menu.validate(u"play:").title, "Stop");
    // Shown as playing, never stored.
    EXPECT_EQ(ws->transport().displayedStatus(*first), float(ZVEntryStatus::kPlaying));
    EXPECT_NE(ZVEntryStatus::stateOfStatus(first->status()), ZVEntryStatus::kPlaying);
    EXPECT_EQ(ws->transport().displayedStatus(*second), second->status());
    EXPECT_GT(ws->transport().playTime(), 0.0);

    // Another file: playback stops, the play time starts over, the layer has the new file.
    view->selectEntries({second});
    // The play time is zero at once, by the selection itself, while the end of playback is read
    // after the cycles that follow.
    EXPECT_EQ(ws->transport().playTime(), 0.0);
    listen(2);
    EXPECT_FALSE(ws->transport().isPlaying());
    EXPECT_FALSE(ws->transport().selectedAudioFile()) << "the former file neither shows nor plays while this one is read";
    ASSERT_TRUE(waitForSelectedAudioFile(ws));
    ASSERT_TRUE(ws->transport().selectedAudioFile());
    EXPECT_EQ(ws->transport().selectedAudioFile()->path(), second->path());
    EXPECT_EQ(ws->transport().displayedStatus(*second), second->status());

    // With Autoplay the new selection plays by itself.
    VLDefaults::standardUserDefaults().setBool(true, QStringLiteral("Autoplay"));
    view->selectEntries({first});
    // There is no play() call here: the sound has to start from the landing of the header.
    ASSERT_TRUE(waitForSelectedAudioFile(ws));
    listen(2);
    EXPECT_TRUE(ws->transport().isPlaying());

    // A run opening another entry leaves it playing; opening the selected one stops it.
    ws->runController().willProcessEntry(0, second);
    listen(2);
    EXPECT_TRUE(ws->transport().isPlaying());
    // The entry about to be processed is the one being played this time, so the sound has to end,
    // where second left it alone.
    ws->runController().willProcessEntry(0, first);
    listen(2);
    EXPECT_FALSE(ws->transport().isPlaying());

    // Two files selected: nothing in the layer, nothing to play.
    view->selectEntries({first, second});
    listen(2);
    EXPECT_FALSE(ws->transport().selectedAudioFile());
    EXPECT_FALSE(ws->transport().isPlaying());
    // Play is refused in two places, by the disabled menu item and by play() itself, which can
    // also be called without the menu.
    EXPECT_FALSE(menu.validate(u"play:").enabled);
    EXPECT_FALSE(ws->transport().play());
}

// The selected file's header is read off main, and Play pressed before it lands plays
// the file from its start once it does; Stop or another row meanwhile forgets it. A row
// the list has not read yet plays once the list's read and then the header landed.
TEST_F(ZVWorkspaceGraphTest, PlayPressedBeforeTheFileLandsPlaysItWhenItLands)
{
    const Frames &source = sources().longFrames;
    const auto longEntry = addFile(sources().longPath);
    const auto shortEntry = addFile(sources().shortPath);
    const QString copy = QDir(dir).filePath(QStringLiteral("unread.wav"));
    ASSERT_TRUE(QFile::copy(sources().longPath, copy));
    // Adds a fresh row through addFiles(), which leaves the reading to the list's loader, so the
    // row is still busy when it is answered. The fixture's addFile() would have read it on the
    // spot.
    const auto unread = [this, &copy] {
        EXPECT_EQ(ZVWorkspaceFiles::addFiles(ws, {copy}, ws->tree().rootGroup(), -1).added, 1);
        const auto e = ws->tree().rootGroup()->entries().back();
        EXPECT_EQ(ZVEntryStatus::stateOfStatus(e->status()), ZVEntryStatus::kBusy);
        return e;
    };
    const struct Case {
        const char *name;
        // A function and not an entry, so that the unread row is made inside the loop and is still
        // busy when it is selected and played.
        std::function<std::shared_ptr<ZVEntry>()> row;
        std::function<void()> meanwhile; // after Play, before the file lands
        bool otherRow;                   // the short file's row is selected meanwhile
        bool plays;
    } cases[] = {
        {"played once it lands", [&] { return longEntry; }, [] {}, false, true},
        {"stopped before it lands", [&] { return longEntry; }, [this] { ws->transport().stop(); }, false, false},
        {"another row before it lands", [&] { return longEntry; }, [&] { view->selectEntries({shortEntry}); }, true, false},
        {"a row the list still reads", unread, [] {}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has to begin without a loaded file, though longEntry serves three of them in a
        // row.
        view->selectEntries({});
        const auto row = c.row();
        view->selectEntries({row});
        EXPECT_FALSE(ws->transport().selectedAudioFile()) << "nothing is read on main";
        // play() answers true although no file is there yet: the request is remembered, and the
        // landing of the header, a stop() or another selection settles it.
        EXPECT_TRUE(ws->transport().play());
        c.meanwhile();
        listen(2);
        EXPECT_FALSE(ws->transport().isPlaying());
        // Two reads may be due, one after the other: the list's loader finishes the row, and then
        // the header of the selected file is read. They are waited for in that order.
        ASSERT_TRUE(ws->tree().loader().waitUntilIdle(20000));
        ASSERT_TRUE(waitForSelectedAudioFile(ws));
        ASSERT_TRUE(ws->transport().selectedAudioFile());
        EXPECT_EQ(ws->transport().selectedAudioFile()->path(), (c.otherRow ? shortEntry : row)->path());
        // 0.25 s gives 47 cycles, 12032 frames, enough for the 9600 compared below.
        const Frames heard = listen(cyclesFor(0.25));
        EXPECT_EQ(ws->transport().isPlaying(), c.plays);
        if (c.plays)
            EXPECT_TRUE(plays(source, 0, heard, 0, frameOf(0.2))) << "from the start";
        ws->transport().stop();
        listen(2);
    }
}

TEST_F(ZVWorkspaceGraphTest, CropAndSnipStopAndCutThePreviewSelection)
{
    const Frames &source = sources().longFrames;
    ZVWorkspaceMenu menu(ws);
    const struct Case {
        const char *selector;
        // Spans that must be left in the file, in order. A selection from 1.0 s with a length of
        // 0.5 s covers frames 48000 to 72000: crop keeps just those 24000, snip the 48000 before
        // and the 72000 after.
        std::vector<std::pair<size_t, size_t>> kept;   // source frames [from, to)
    } cases[] = {
        {"crop:", {{frameOf(1.0), frameOf(1.5)}}},
        {"snip:", {{0, frameOf(1.0)}, {frameOf(1.5), source[0].size()}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        const QString path = QDir(dir).filePath(QStringLiteral("cut-%1.wav").arg(QLatin1String(c.selector).chopped(1)));
        ASSERT_TRUE(QFile::copy(sources().longPath, path));
        select(path);
        view->selection = {};
        EXPECT_FALSE(menu.validate(QString::fromLatin1(c.selector)).enabled) << "no selection in the preview";
        ws->transport().playAll();
        listen(4);
        ASSERT_TRUE(ws->transport().isPlaying());
        view->selection = VLRange(1.0, 0.5);
        // Performed while the file plays, so the command has to stop the sound as well as cut the
        // file.
        ASSERT_TRUE(menu.perform(QString::fromLatin1(c.selector)));
        listen(2);
        EXPECT_FALSE(ws->transport().isPlaying());
        // Decoded from the file on disk, so the cut must have been written by now and not merely
        // shown in the view.
        const Frames cut = ZarvoTest::soxDecoded(path, 2);
        // Runs through the cut file while the spans run through the source; for snip the second
        // span is looked for at 48000. After the loop it is the length expected, so leftover
        // frames fail too.
        size_t at = 0;
        for (const auto &[from, to] : c.kept) {
            EXPECT_TRUE(plays(source, from, cut, at, to - from));
            at += to - from;
        }
        EXPECT_EQ(cut[0].size(), at);
    }
}

TEST_F(ZVWorkspaceGraphTest, AFileWithoutOverviewTablesIsAnalysedOffTheMainThread)
{
    // Fresh from sox, with no analysis record and the cache off: no tables when opened.
    const auto entry = addFile(sources().longPath);
    // Waits for the analysis signal or for 20 s, whichever comes first. A timeout does not fail by
    // itself; the check for the tables after exec() does.
    QEventLoop loop;
    QObject::connect(&ws->transport(), &ZVTransport::selectedAudioFileAnalyzed, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    view->selectEntries({entry});
    ASSERT_TRUE(waitForSelectedAudioFile(ws));
    const auto file = ws->transport().selectedAudioFile();
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->existingWaveformOfType(VLWaveform::MaxType, 0).isEmpty()) << "zero lines meanwhile, no analysis on main";
    // Playback does not wait for the analysis.
    ws->transport().playAll();
    listen(4);
    EXPECT_TRUE(ws->transport().isPlaying());
    loop.exec();
    EXPECT_EQ(ws->transport().selectedAudioFile(), file) << "the layer keeps its file";
    ASSERT_TRUE(file->channelsList() && file->channelsList()->hasWaveformsOfType(VLWaveform::MaxType));
    // One entry per 256 frames: each block's peak of sox's decoding.
    const std::vector<float> &noise = sources().longFrames[1];
    // Channel 1 is the noise, whose peaks differ from block to block, so a shifted table or the
    // sweep's table would be noticed.
    const QByteArray table = file->existingWaveformOfType(VLWaveform::MaxType, 1);
    // Rounded up for the unfinished block: 144000 / 256 = 562.5, hence 563 entries, the last one
    // covering 128 frames.
    ASSERT_EQ(size_t(table.size()) / sizeof(float), (noise.size() + 255) / 256);
    const auto *peaks = reinterpret_cast<const float *>(table.constData());
    for (size_t block = 0; block * 256 < noise.size(); ++block) {
        float peak = 0.0f;
        for (size_t k = block * 256; k < std::min(noise.size(), block * 256 + 256); ++k)
            peak = std::max(peak, std::abs(noise[k]));
        ASSERT_NEAR(peaks[block], peak, 1e-6) << "block " << block;
    }
    EXPECT_TRUE(ws->transport().isPlaying()) << "the tables arrived without stopping playback";
}

namespace {

// A 16-bit stereo WAVE of a 441 Hz sine at `amplitude`, made here: no process is
// started once threads run (the thread-sanitizer build refuses that).
QString writeSine(const QString &path, int frames, double amplitude)
{
    QByteArray data = wavBytes(2, 44100, frames);
    // The samples begin after the 44 bytes of a plain WAVE header, left and right in turn. 441 Hz
    // at 44100 makes a period of 100 frames, so a full block of 256 holds a crest and its peak is
    // the amplitude.
    auto *samples = reinterpret_cast<int16_t *>(data.data() + 44);
    for (int k = 0; k < frames; ++k)
        samples[2 * k] = samples[2 * k + 1] = int16_t(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * 441.0 * k / 44100.0)));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return path;
}

// Starts no stream and installs no null device: these tests select files and watch the analyses,
// without playing.
class ZVWorkspaceGraphThreadsTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        ws = ZVWorkspace::workspace();
        view = std::make_unique<FakeView>(ws);
        ws->setView(view.get());
    }
    void TearDown() override
    {
        ws->tree().selection().setEntries({});
        ws->transport().playback().layer()->setAudioFile(nullptr);
        ws->setView(nullptr);
        ws->tree().rootGroup()->removeAllEntries();
        WorkspaceTest::TearDown();
    }
    ZVWorkspace *ws = nullptr;
    std::unique_ptr<FakeView> view;
};

} // namespace

// Selections faster than the analyses: each pool thread measures its own copy, and only
// the file still in the layer takes tables, its own.
TEST_F(ZVWorkspaceGraphThreadsTest, OnlyTheFileStillSelectedTakesItsTables)
{
    const QString loud = writeSine(QDir(dir).filePath(QStringLiteral("loud.wav")), 44100, 0.5);
    const QString soft = writeSine(QDir(dir).filePath(QStringLiteral("soft.wav")), 44100, 0.125);
    std::vector<std::shared_ptr<ZVFileEntry>> entries;
    for (const QString &path : {loud, soft}) {
        auto e = ZVFileEntry::createUnloaded(path);
        e->applyRead(ZVFileEntry::readFile(path, std::nullopt));
        ws->tree().rootGroup()->insertEntry(e, -1);
        entries.push_back(e);
    }
    int landed = 0;
    QEventLoop loop;
    QObject::connect(&ws->transport(), &ZVTransport::selectedAudioFileAnalyzed, &loop, [&landed, &loop] {
        ++landed;
        loop.quit();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    std::vector<std::shared_ptr<VLAudioFile>> dropped;
    // Rounds 0 to 5 alternate between loud and soft, so the last one leaves the soft file
    // selected. Each round waits for the header, so each file has really reached the layer before
    // the next one replaces it.
    for (int round = 0; round < 6; ++round) {
        view->selectEntries({entries[size_t(round % 2)]});
        ASSERT_TRUE(waitForSelectedAudioFile(ws));
        // Holding the shared pointers keeps the replaced files alive, so that their missing tables
        // can be checked at the end.
        dropped.push_back(ws->transport().selectedAudioFile());
    }
    const auto kept = dropped.back();
    dropped.pop_back();
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->path(), soft);
    loop.exec();
    EXPECT_EQ(landed, 1);
    // Every analysis has reported by now or never will: give the stragglers their turn.
    ASSERT_TRUE(ws->transport().selectionAnalysisQueue().waitForIdle(20000));
    // Results reach the main thread through its event queue; with the analysis queue idle, this
    // delivers what is still waiting there.
    QCoreApplication::processEvents();
    EXPECT_EQ(landed, 1);
    const QByteArray table = kept->existingWaveformOfType(VLWaveform::MaxType, 0);
    // One second is 44100 frames, and (44100 + 255) / 256 gives 173 entries of one float each, 692
    // bytes.
    ASSERT_EQ(table.size(), int(sizeof(float) * ((44100 + 255) / 256)));
    const auto *peaks = reinterpret_cast<const float *>(table.constData());
    // 0.125 against the loud file's 0.5 tells the two apart; the tolerance covers the rounding to
    // 16 bits.
    EXPECT_NEAR(peaks[10], 0.125, 0.001) << "the soft file's own peaks";
    for (const auto &file : dropped)
        EXPECT_TRUE(file->existingWaveformOfType(VLWaveform::MaxType, 0).isEmpty()) << "no tables for a file left behind";
}

// Browsing quickly: fifty selections in a row leave one analysis to run to its end, the
// last file's; the others are dropped before they start or stopped at their next block.
// Quitting in the middle of such a burst waits for nothing but the block in progress.
TEST_F(ZVWorkspaceGraphThreadsTest, FiftySelectionsInARowAnalyseOnlyTheLast)
{
    // Long enough that an analysis is still running when the next selection comes; the
    // rows are hard links of one file, so fifty cost one file's space.
    const QString source = writeSine(QDir(dir).filePath(QStringLiteral("source.wav")), 44100 * 30, 0.25);
    const auto makeRows = [&](const QString &prefix) {
        std::vector<std::shared_ptr<ZVFileEntry>> rows;
        for (int n = 0; n < 50; ++n) {
            const QString path = QDir(dir).filePath(QStringLiteral("%1-%2.wav").arg(prefix).arg(n));
            // Both names of a hard link must be on one file system, which the common directory
            // provides.
            EXPECT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(path).constData()), 0);
            auto e = ZVFileEntry::createUnloaded(path);
            e->applyRead(ZVFileEntry::readFile(path, std::nullopt));
            ws->tree().rootGroup()->insertEntry(e, -1);
            rows.push_back(e);
        }
        return rows;
    };
    const auto rows = makeRows(QStringLiteral("row"));
    VLJobQueue &queue = ws->transport().selectionAnalysisQueue();
    // The counters belong to the queue and not to this test, so the checks below use differences
    // from this copy.
    const VLJobQueue::Stats before = queue.stats();
    int landed = 0;
    QEventLoop loop;
    // The connection is kept so that it can be cut before the second half, whose analyses would
    // otherwise add to landed.
    const auto counting = QObject::connect(&ws->transport(), &ZVTransport::selectedAudioFileAnalyzed, &loop, [&landed, &loop] {
        ++landed;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // Nothing is waited for between the selections, so a header does not get to land before the
    // next row takes its place.
    for (const auto &row : rows)
        view->selectEntries({row});
    ASSERT_TRUE(waitForSelectedAudioFile(ws));
    const auto last = ws->transport().selectedAudioFile();
    ASSERT_TRUE(last);
    ASSERT_EQ(last->path(), rows.back()->path());
    loop.exec();
    ASSERT_TRUE(queue.waitForIdle(60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(landed, 1);
    EXPECT_TRUE(last->channelsList() && last->channelsList()->hasWaveformsOfType(VLWaveform::MaxType))
        << "the last file took its tables";
    VLJobQueue::Stats after = queue.stats();
    // Only the last selection's header landed, so only its file asked for an analysis.
    EXPECT_EQ(after.submitted - before.submitted, 1u);
    // Started less stopped is the number that ran to the end. A stopped analysis counts in both,
    // so the difference does not depend on how many were begun.
    EXPECT_EQ((after.started - before.started) - (after.stopped - before.stopped), 1u)
        << "one analysis ran to its end; " << after.started - before.started << " started";
    QObject::disconnect(counting);

    // Quitting during a burst of rows each shown (its analysis asked for): the running
    // analysis stops, the waiting ones are dropped.
    const auto more = makeRows(QStringLiteral("more"));
    const VLJobQueue::Stats burst = queue.stats();
    // This time each header is waited for, so each row reaches the layer and asks for its analysis
    // before the next one comes.
    for (const auto &row : more) {
        view->selectEntries({row});
        ASSERT_TRUE(waitForSelectedAudioFile(ws));
    }
    {
        // A generous limit that only turns a hang into a failure.
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
        // Runs on its own thread because shutdown() below holds the main one. Aborting ends the
        // process with a message, where an assertion on the main thread would not be reached
        // during a hang.
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            // The predicate is looked at before sleeping as well as after waking, so a shutdown
            // that is over before this thread waits is not missed. The result is false only when
            // the 120 s have passed and returned is still false.
            if (!changed.wait_until(lock, std::chrono::system_clock::now() + std::chrono::seconds(120),
                                    [&] { return returned; })) {
                std::fprintf(stderr, "quitting during the selections hangs\n");
                std::abort();
            }
        });
        ws->shutdown();
        {
            // The flag is written under the mutex the predicate reads it with. Otherwise the
            // watchdog could check it, miss the change and the notification, and sleep on to its
            // limit.
            std::lock_guard lock(mutex);
            returned = true;
        }
        changed.notify_all();
        // Joined before the block ends, since the thread uses the mutex, the condition and the
        // flag by reference, and destroying a joinable std::thread terminates the process.
        watchdog.join();
    }
    EXPECT_TRUE(queue.isIdle()) << "nothing outlives the shutdown";
    after = queue.stats();
    // At most one and not zero, as the analysis in progress may finish before it is told to stop.
    EXPECT_LE((after.started - burst.started) - (after.stopped - burst.stopped), 1u);
    // This state is static and outlives the test, so it is put back for those that follow in the
    // same process.
    VLMainThread::resetShutdown();
    VLPrompts::setAnswerCancelled(false);
}

// --- MIDI notes ------------------------------------------------------------------------------

namespace {

// The transport with a loopback keyboard "Test Keys" (unique ID 7) as the chosen input.
class ZVWorkspaceMIDITest : public ZVWorkspaceGraphTest {
protected:
    void SetUp() override
    {
        ZVWorkspaceGraphTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it is asked for again here;
        // otherwise the lines below would use a transport that was not set up.
        if (IsSkipped())
            return;
        ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"));
        // Called when a MIDI manager is made. The lambda captures this, so TearDown disposes of
        // the manager and empties the factory before the fixture is gone.
        VLMIDIManager::setServicesFactory([this] {
            auto l = std::make_unique<platform::midi::LoopbackBackend>();
            keys = l->addEndpoint(platform::midi::Direction::Source, QStringLiteral("Keys"), QStringLiteral("Test"), 7);
            // The bare pointer is taken before ownership passes on with the return; dispose() ends
            // its use, and the factory sets it again for the next manager.
            loopback = l.get();
            return l;
        });
        VLDefaults &d = VLDefaults::standardUserDefaults();
        d.setBool(true, QLatin1String(ZVDefaultsKey::kMIDIEnabled));
        // 7 is the unique ID given to the endpoint above, by which the input is found. The
        // settings are stored before updateMIDI(), which acts on them.
        d.setInteger(7, QLatin1String(ZVDefaultsKey::kMIDIPort));
        d.setInteger(0, QLatin1String(ZVDefaultsKey::kMIDIChannel));
        d.setBool(false, QLatin1String(ZVDefaultsKey::kMIDIOverrideBaseNote));
        ws->transport().updateMIDI();
        ASSERT_TRUE(ws->transport().isListeningToMIDI());
    }
    void TearDown() override
    {
        VLMIDIManager::dispose();
        VLMIDIManager::setServicesFactory({});
        ZVWorkspaceGraphTest::TearDown();
    }
    static const QString &sine()
    {
        static const QString path = [] {
            const QString p = QDir(ZarvoTest::makeTempDir(QStringLiteral("midi-sine"))).filePath("a440.wav");
            const auto r = ZarvoTest::run(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "16", p, "synth",
                                                                  "2", "sine", "440", "gain", "-6"});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            return p;
        }();
        return path;
    }
    // A message from the keyboard, through the input thread to main.
    void key(std::vector<uint8_t> message)
    {
        platform::midi::PacketListBuilder list;
        list.add(platform::midi::hostTime(), message.data(), message.size());
        loopback->inject(keys, list.take());
        // Two steps, in this order: the input thread has to take the message and post it, then the
        // posted work runs here on main. Processing first could find nothing posted yet.
        loopback->waitUntilDelivered();
        VLMainThread::processPosted();
    }
    // The strongest frequency heard over half a second, after a tenth of one; 0 for silence.
    double heardFrequency()
    {
        // Even an octave up, where the 2 s file lasts 1 s, the sound fills this span. 113 cycles
        // give 28928 frames, and the part measured ends at 28800.
        const Frames heard = listen(cyclesFor(0.6));
        bool silent = true;
        for (float v : heard[0])
            silent = silent && v == 0.0f;
        // Silence is answered apart, as its spectrum has no peak to name.
        if (silent)
            return 0.0;
        return ZarvoTest::numpyPeakFrequencies(heard, frameOf(0.1), frameOf(0.6), kRate).at(0);
    }

    platform::midi::LoopbackBackend *loopback = nullptr;
    platform::midi::ObjectRef keys = 0;
};

} // namespace

TEST_F(ZVWorkspaceMIDITest, NotesPlayTheSelectedFileTransposedFromItsBaseNote)
{
    select(sine());
    const struct Case {
        const char *name;
        int channelSetting;
        // With the override the file's 67 is ignored; 880 Hz for note 72 shows that the base in
        // use is then 60.
        bool overrideBase;
        // The note at which the file plays unchanged. Note 72 over base 60 is 12 semitones up, 440
        // * 2 = 880 Hz; note 64 is 4 up, about 554.4 Hz; note 60 over base 48 is again 12 up.
        int fileBase;
        // Status, note, velocity. The low half of the status byte is the channel counted from 0,
        // so 0x92 is channel 3 and matches a setting of 3, while 0x90 is channel 1 and does not.
        std::vector<uint8_t> message;
        double hz; // 0: nothing plays
    } cases[] = {
        {"an octave up", 0, false, 60, {0x90, 72, 100}, 880.0},
        {"a major third up", 0, false, 60, {0x90, 64, 100}, 440.0 * std::pow(2.0, 4.0 / 12.0)},
        {"the override ignores the file's base note", 0, true, 67, {0x90, 72, 1}, 880.0},
        {"the file's base note an octave below", 0, false, 48, {0x90, 60, 1}, 880.0},
        {"the chosen channel", 3, false, 60, {0x92, 60, 1}, 440.0},
        {"another channel is ignored", 3, false, 60, {0x90, 60, 1}, 0.0},
        {"velocity 0 is a note-off", 0, false, 60, {0x90, 72, 0}, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the note of the case before, so that a message to be ignored is followed by silence
        // and not by a tone still sounding.
        ws->transport().stop();
        listen(2);
        VLDefaults &d = VLDefaults::standardUserDefaults();
        d.setInteger(c.channelSetting, QLatin1String(ZVDefaultsKey::kMIDIChannel));
        d.setBool(c.overrideBase, QLatin1String(ZVDefaultsKey::kMIDIOverrideBaseNote));
        ws->transport().selectedAudioFile()->setMIDIBaseNote(c.fileBase);
        key(c.message);
        const double hz = heardFrequency();
        // Silence is compared exactly, while a note may be off by 0.3 percent, 2.64 Hz at 880.
        if (c.hz == 0.0)
            EXPECT_EQ(hz, 0.0);
        else
            EXPECT_NEAR(hz, c.hz, c.hz * 0.003); // within 5 cents
    }
}

TEST_F(ZVWorkspaceMIDITest, ANoteOffStopsOnlyTheNoteThatPlays)
{
    select(sine());
    ws->transport().selectedAudioFile()->setMIDIBaseNote(60);
    key({0x90, 62, 100});
    // Arrives before a cycle is pumped and replaces the first, as one note plays at a time.
    key({0x90, 65, 100});
    listen(4);
    ASSERT_TRUE(ws->transport().isPlaying());
    EXPECT_EQ(ws->transport().currentMIDINote(), 65);
    key({0x80, 62, 0}); // replaced by 65: ignored
    listen(4);
    EXPECT_TRUE(ws->transport().isPlaying());
    key({0x80, 65, 0});
    listen(4);
    EXPECT_FALSE(ws->transport().isPlaying());
}

TEST_F(ZVWorkspaceMIDITest, WithoutASelectedFileNothingPlays)
{
    // Compared with what it was and not with a fixed number, so the test assumes nothing about the
    // note kept from before; an ignored note must leave it as it is.
    const int32_t before = ws->transport().currentMIDINote();
    key({0x90, 72, 100});
    listen(4);
    EXPECT_FALSE(ws->transport().isPlaying());
    EXPECT_EQ(ws->transport().currentMIDINote(), before);
}

TEST_F(ZVWorkspaceMIDITest, TheChosenInputIsFoundAgainAfterANewManagerAndALaterPlugIn)
{
    // A new client: the same keyboard, under the same unique ID.
    VLMIDIManager::dispose();
    // The next manager comes from the same factory, so the stored unique ID 7 finds the keyboard
    // again. The search must not overwrite the stored choice.
    ws->transport().updateMIDI();
    EXPECT_TRUE(ws->transport().isListeningToMIDI());
    EXPECT_EQ(VLDefaults::standardUserDefaults().integerForKey(QLatin1String(ZVDefaultsKey::kMIDIPort)), 7);

    // Chosen but not plugged in: unregistered, until the setup changes with it there.
    VLMIDIManager::dispose();
    // This factory adds no endpoint, so the chosen keyboard is absent when updateMIDI() looks for
    // it. It also sets loopback anew, as the former backend belonged to the disposed manager.
    VLMIDIManager::setServicesFactory([this] {
        auto l = std::make_unique<platform::midi::LoopbackBackend>();
        loopback = l.get();
        return l;
    });
    ws->transport().updateMIDI();
    EXPECT_FALSE(ws->transport().isListeningToMIDI());
    // The same unique ID as before, so the stored choice matches again. announce() reports the
    // changed setup and processPosted() runs what that leaves for main; the test itself does not
    // call updateMIDI() here.
    keys = loopback->addEndpoint(platform::midi::Direction::Source, QStringLiteral("Keys"), QStringLiteral("Test"), 7);
    loopback->announce();
    VLMainThread::processPosted();
    EXPECT_TRUE(ws->transport().isListeningToMIDI());
    select(sine());
    ws->transport().selectedAudioFile()->setMIDIBaseNote(60);
    // A note heard through the new endpoint shows that messages really arrive, and not merely that
    // the transport reports it is listening.
    key({0x90, 72, 100});
    EXPECT_NEAR(heardFrequency(), 880.0, 880.0 * 0.003);
}
