// Layers without a stream: the position loop in seconds, the file layer's frame loop against
// a numpy model of the same rules, the chain's edits and states, and the cases that must
// never hang the render thread.
#include "StreamTestSupport.h"
#include "VLAudioFileLayer.h"
#include "VLAudioUnitEntry.h"
#include "VLDefaults.h"
#include "VLLabel.h"
#include "VLLayer.h"
#include "VLPrompt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <thread>

using namespace StreamTest;

namespace {

// Reaches the fields the render thread owns, to set up states the public calls never make.
struct OpenMaster : VLMasterLayer {
    using VLLayer::m_direction;
    using VLLayer::m_end;
    using VLLayer::m_position;
};
// These two are counted in frames, where the fields opened in OpenMaster are in seconds.
struct OpenFileLayer : VLAudioFileLayer {
    using VLAudioFileLayer::m_playEnd;
    using VLAudioFileLayer::m_playLoc;
};

// Fails the program when `body` has not returned within five seconds: a hang in a render
// loop never returns to the test.
void withWatchdog(const char *what, const std::function<void()> &body)
{
    // The body runs on the calling thread and a second thread keeps the time. The body must return
    // normally: an exception would leave the second thread unjoined, and destroying it in that
    // state ends the program.
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    std::thread dog([&] {
        std::unique_lock lock(m);
        // The condition is checked before waiting and after each wake-up, so a body that finishes
        // before this thread gets going, or a spurious wake-up, is handled correctly.
        if (!done.wait_for(lock, std::chrono::seconds(5), [&] { return finished; })) {
            std::fprintf(stderr, "watchdog: \"%s\" still running after 5 s\n", what);
            std::fflush(stderr);
            // A thread stuck in a loop cannot be joined or unwound, so the whole program ends here
            // with status 3. _Exit runs no destructors or exit handlers, which could themselves
            // wait for the stuck thread.
            std::_Exit(3);
        }
    });
    body();
    {
        std::lock_guard lock(m);
        // Set under the mutex, so the change cannot fall between the other thread's check and its
        // wait, where the notification would be lost.
        finished = true;
    }
    done.notify_one();
    // The thread uses this function's locals by reference, so it must be over before they go.
    dog.join();
}

// Layers are driven directly, without a stream calling them. The ramp files give each file frame a
// value of its own, so a rendered sample tells which frame it was read from.
class LayerTest : public NullDeviceTest {
protected:
    // Also the rate of the ramp files, so one division by it turns a frame number into the seconds
    // that the layers take.
    static constexpr double kRate = 48000.0;

    static void SetUpTestSuite()
    {
        // Made once for the suite, so the tests can share the ramp files in it.
        dir = new QString(ZarvoTest::makeTempDir(QStringLiteral("layers")));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    // A float WAV of `frames` mono frames at 48 kHz whose frame f holds (f + 1) / 2^20, made
    // once per program by numpy and soundfile.
    static QString rampFile(int frames)
    {
        // The frame count is part of the name, so a ramp of another length gets its own file and
        // an existing one is used again without starting python.
        const QString path = *dir + QStringLiteral("/ramp%1.wav").arg(frames);
        if (!QFile::exists(path)) {
            const auto r = ZarvoTest::python(
                QStringLiteral("import sys, numpy as np, soundfile as sf\n"
                               "n = int(sys.argv[2])\n"
                               "sf.write(sys.argv[1], ((np.arange(n) + 1) / 2.0**20).astype(np.float32), 48000,"
                               " subtype='FLOAT')\n"),
                {path, QString::number(frames)});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
        return path;
    }
    static std::shared_ptr<VLAudioFile> rampModel(int frames)
    {
        VLError error;
        auto file = VLAudioFile::createWithPath(rampFile(frames), &error);
        EXPECT_TRUE(file) << error.description().toStdString();
        // With loading on another thread, what a buffer holds could depend on timing; switching it
        // off keeps the rendered frames repeatable.
        if (file)
            file->setUseThreadedPlayBufferLoading(false);
        return file;
    }
    // The values a layer renders in `cycles` buffers of `frames`, decoded back to f + 1.
    static std::vector<int64_t> rendered(VLAudioFileLayer &layer, uint32_t frames, int cycles)
    {
        auto buffer = VLNativeAudioBuffer::createWithChannels(1, frames);
        std::vector<int64_t> out;
        for (int c = 0; c < cycles; ++c) {
            // The frame count and the silence are restored for each cycle, so a frame the layer
            // does not write reads 0 and not last cycle's sample. No file frame decodes to 0, as
            // the ramp begins at 1.
            buffer->setFrames(frames);
            buffer->clear();
            layer.renderAudioToBuffer(*buffer);
            // 1048576 is 2^20, the divisor used when the file was written. Frame 1800 holds 1801 /
            // 2^20 and comes back as 1801; rounding gives a whole number to compare.
            for (uint32_t k = 0; k < frames; ++k)
                out.push_back(std::llround(double(buffer->channel(0)[k]) * 1048576.0));
        }
        return out;
    }

    static QString *dir;
};

QString *LayerTest::dir = nullptr;

// ---------------------------------------------------------------------------------------
// Position loop

TEST_F(LayerTest, TheMasterPositionLoopCases)
{
    struct Case {
        const char *name;
        double rate;
        uint32_t frames;
        VLRange play;
        VLRange repeat;
        int32_t mode;
        double compensation;
        double startAt;          // position before the cycles (set by a repeat clamp or by hand)
        bool playing;
        std::vector<double> positions;   // after each cycle
        std::vector<int32_t> directions;
        bool stoppedAtEnd;
    };
    // 512 frames take about 11.6 ms, so a compensation of 10 ms leaves only 1.6 ms of movement in
    // the first cycle. Later cycles move by the full step.
    const double d512 = 512.0 / 44100.0;
    // Mode -1 does not repeat, 0 loops, 1 is ping-pong and 2 the reverse loop; direction 0 is
    // forward, 1 backward. In the reverse row, 1.6 s plus 0.6 reaches 2.0 with 0.2 left and turns
    // to 1.8. Later 1.2 minus 0.6 reaches 1.0 with 0.4 left, jumps to 2.0 and ends at 1.6.
    const std::vector<Case> cases = {
        {"0.01 s compensation: the first cycle moves only by the rest", 44100.0, 512, VLRange(0, 10), {}, -1, 0.01, 0,
         true, {d512 - 0.01, 2 * d512 - 0.01, 3 * d512 - 0.01}, {0, 0, 0}, false},
        {"loop over 1 s to 2 s from 1.9 s by 0.3 s: to 2.0, back to 1.0, on to 1.2", 1000.0, 300, VLRange(0, 10),
         VLRange(1, 1), 0, 0, 1.9, true, {1.2, 1.5}, {0, 0}, false},
        {"ping-pong from 1.9 s by 0.3 s ends at 1.8 s moving backward", 1000.0, 300, VLRange(0, 10), VLRange(1, 1), 1,
         0, 1.9, true, {1.8, 1.5, 1.2, 1.1}, {1, 1, 1, 0}, false},
        {"reverse loop from the start: forward to the end, then backward jumping to the end", 1000.0, 600,
         VLRange(0, 10), VLRange(1, 1), 2, 0, 1.0, true, {1.6, 1.8, 1.2, 1.6}, {0, 1, 1, 1}, false},
        {"no repeat: stops in the cycle that reaches the end and stays there", 1000.0, 300, VLRange(0, 0.5), {}, -1, 0,
         0, true, {0.3, 0.5, 0.5}, {0, 0, 0}, true},
        {"not playing: the position stays", 1000.0, 300, VLRange(0.25, 1), {}, -1, 0, 0.25, false, {0.25, 0.25},
         {0, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenMaster layer;
        layer.setStreamRate(c.rate);
        ASSERT_TRUE(layer.preparePlaybackRange(c.play));
        layer.setLatencyCompensation(c.compensation);
        layer.setPlaybackRepeatRange(c.repeat, c.mode);
        // Written after the repeat range is set, because that call can move the position itself.
        if (c.startAt > 0)
            layer.m_position = c.startAt;
        if (c.playing)
            layer.startPlayback();
        for (size_t i = 0; i < c.positions.size(); ++i) {
            layer.preRender(c.frames);
            // The positions are sums of rounded doubles, so they are compared with a small
            // tolerance; the directions must match exactly.
            EXPECT_NEAR(layer.playbackPosition(), c.positions[i], 1e-9) << "cycle " << i;
            EXPECT_EQ(layer.playbackDirection(), c.directions[i]) << "cycle " << i;
        }
        if (c.playing)
            EXPECT_EQ(layer.isPlaying(), !c.stoppedAtEnd);
    }
}

TEST_F(LayerTest, RepeatRangesMoveTheEndAndClampThePosition)
{
    OpenMaster layer;
    layer.setStreamRate(48000.0);
    ASSERT_TRUE(layer.preparePlaybackRange(VLRange(0, 10)));
    // 3 s lies past the end of the repeat range, so setting the loop pulls the position back to 2
    // and the playback end from 10 to 2.
    layer.m_position = 3.0;
    layer.setPlaybackRepeatRange(VLRange(1, 1), VLRepeatLoop);
    EXPECT_EQ(layer.playbackPosition(), 2.0);
    EXPECT_EQ(layer.playbackEnd(), 2.0);
    EXPECT_EQ(layer.repeatDirection(), VLRepeatLoop);
    // Empty, and shorter than a frame: no repeat, the end stays.
    layer.setPlaybackRepeatRange(VLRange(1, 0), VLRepeatLoop);
    EXPECT_EQ(layer.repeatDirection(), VLRepeatNone);
    layer.setPlaybackRepeatRange(VLRange(1, 1e-6), VLRepeatPingPong);
    EXPECT_EQ(layer.repeatDirection(), VLRepeatNone);
    EXPECT_EQ(layer.playbackEnd(), 2.0);
}

// ---------------------------------------------------------------------------------------
// Frame loop against the model

TEST_F(LayerTest, TheFrameLoopPlaysAsTheModelOfItsRules)
{
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
    constexpr int kFrames = 6000;
    // Positions, ranges and latency are in frames here, as the model takes them, and are divided
    // by the rate only when they are handed to the layer.
    struct Case {
        const char *name;
        int start, end, repeatStart, repeatEnd, mode, latency;
        uint32_t buffer;
        int cycles;
    };
    // The checks by index further down belong to the first and third rows, so new rows must not be
    // put in front of those.
    std::vector<Case> cases = {
        {"loop 1000 to 2000 from 1800 by 512: 200 frames, then 312 from 1000", 1800, 6000, 1000, 2000, 0, 0, 512, 4},
        {"latency 100 frames", 0, 6000, 0, 0, -1, 100, 512, 3},
        {"latency 1000 frames: the first buffer silent, the second from 488", 0, 6000, 0, 0, -1, 1000, 512, 4},
        {"to the end of the file and stop", 5000, 6000, 0, 0, -1, 0, 512, 3},
        {"a start past the file plays silence to the end", 7000, 7600, 0, 0, -1, 0, 256, 4},
        {"a sub-frame repeat range repeats nothing", 100, 600, 300, 300, 0, 0, 128, 5},
    };
    // 36 combinations: starts before, at, inside and on the last frame of the range, with buffers
    // shorter and longer than its 1000 frames. 333 does not divide 1000, so the turns fall at
    // changing places in the buffer.
    for (int mode : {0, 1, 2})
        for (int start : {0, 1000, 1500, 1999})
            for (uint32_t buffer : {64u, 333u, 1024u})
                cases.push_back({"mode over [1000, 2000)", start, 6000, 1000, 2000, mode, 0, buffer, 7});
    // Each step inside a one-frame range meets an edge, so the direction has to turn again and
    // again within one buffer of 16.
    cases.push_back({"ping-pong over a range of one frame", 900, 6000, 1000, 1001, 1, 0, 16, 8});

    // The whole list goes to the model as one request, so python starts once and the answers come
    // back in the order of the cases.
    QJsonArray request;
    for (const Case &c : cases)
        request.append(QJsonObject{{"frames", kFrames}, {"buffer", int(c.buffer)}, {"cycles", c.cycles},
                                   {"repeatStart", c.repeatStart}, {"repeatEnd", c.repeatEnd}, {"mode", c.mode},
                                   {"start", c.start}, {"end", c.end}, {"latency", c.latency}});
    QFile script(ZarvoTest::sourcePath("tests/VLCore/VLAudioStream/models/layer_frames.py"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const auto r = ZarvoTest::python(QString::fromUtf8(script.readAll()), {},
                                     QJsonDocument(request).toJson(QJsonDocument::Compact));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray expected = QJsonDocument::fromJson(r.out).array();
    // The answers are matched to the cases by index, so a missing one must stop the test here.
    ASSERT_EQ(expected.size(), qsizetype(cases.size()));

    const auto file = rampModel(kFrames);
    ASSERT_TRUE(file);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << c.name << " (start " << c.start << ", mode " << c.mode << ", buffer "
                                        << c.buffer << ")");
        VLAudioFileLayer layer;
        ASSERT_TRUE(layer.setAudioFile(file));
        layer.setPlaybackRepeatRange(VLRange((c.repeatStart) / kRate, (c.repeatEnd - c.repeatStart) / kRate),
                                     c.mode);
        ASSERT_TRUE(layer.preparePlaybackRange(VLRange(c.start / kRate, (c.end - c.start) / kRate)));
        layer.setLatencyCompensation(c.latency / kRate);
        layer.startPlayback();
        const std::vector<int64_t> got = rendered(layer, c.buffer, c.cycles);
        // 200 frames remain from 1800 to 2000, so sample 199 is file frame 1999, decoded as 2000,
        // and sample 200 is frame 1000 again. The last of the 512 is frame 1311.
        if (i == 0) {
            // The rows as written: 200 frames from 1800, then 312 from 1000, ending at 1312.
            EXPECT_EQ(got[0], 1801);
            EXPECT_EQ(got[199], 2000);
            EXPECT_EQ(got[200], 1001);
            EXPECT_EQ(got[511], 1312);
        } else if (i == 2) {
            // 1000 frames of latency take the whole first buffer of 512 and 488 frames of the
            // second. Sample 512 + 488 is then the first file frame, decoded as 1.
            EXPECT_EQ(got[511], 0) << "the first buffer is silent";
            EXPECT_EQ(got[512 + 487], 0);
            EXPECT_EQ(got[512 + 488], 1) << "the second is filled from frame 488";
        }
        const QJsonArray want = expected[qsizetype(i)].toArray();
        ASSERT_EQ(qsizetype(got.size()), want.size());
        for (size_t k = 0; k < got.size(); ++k)
            if (got[k] != want[qsizetype(k)].toInteger()) {
                ADD_FAILURE() << "frame " << k << ": " << got[k] << ", the model " << want[qsizetype(k)].toInteger();
                // One report is enough: after a single slip the frames behind it would usually
                // differ too.
                break;
            }
    }
}

TEST_F(LayerTest, AnInactiveLayerIsSilentAndMovesAsAnActiveOne)
{
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
    const auto file = rampModel(6000);
    ASSERT_TRUE(file);
    VLAudioFileLayer on, off;
    for (VLAudioFileLayer *layer : {&on, &off}) {
        ASSERT_TRUE(layer->setAudioFile(file));
        // The turning points matter here. From 1500, a buffer of 700 reaches 2000 after 500 frames
        // and comes back to 1800, so the silent layer has to follow the changes of direction as
        // well.
        layer->setPlaybackRepeatRange(VLRange(1000 / kRate, 1000 / kRate), VLRepeatPingPong);
        ASSERT_TRUE(layer->preparePlaybackRange(VLRange(1500 / kRate, 1)));
        layer->startPlayback();
    }
    off.setActive(false);
    auto buffer = VLNativeAudioBuffer::createWithChannels(1, 700);
    for (int cycle = 0; cycle < 5; ++cycle) {
        EXPECT_TRUE(on.renderAudioToBuffer(*buffer));
        // The active layer has just written to this buffer, so it is cleared to show that the
        // inactive one adds nothing.
        buffer->clear();
        EXPECT_FALSE(off.renderAudioToBuffer(*buffer));
        for (uint32_t k = 0; k < 700; ++k)
            ASSERT_EQ(buffer->channel(0)[k], 0.0f);
        // The places must agree after each cycle, so that a layer made active again continues
        // where it would have been.
        EXPECT_EQ(on.playLoc(), off.playLoc());
        EXPECT_EQ(on.playbackDirection(), off.playbackDirection());
    }
}

TEST_F(LayerTest, AStartOffsetReadsFromTheFilesOwnFrames)
{
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
    const auto file = rampModel(96000);
    ASSERT_TRUE(file);
    VLAudioFileLayer layer;
    ASSERT_TRUE(layer.setAudioFile(file));
    // The layer begins at 1 s and playback at 1.5 s. playLoc counts from time zero, 1.5 × 48000 =
    // 72000, while the file is read from 0.5 s, its frame 24000, which decodes as 24001.
    layer.setStart(1.0);
    ASSERT_TRUE(layer.preparePlaybackRange(VLRange(1.5, 1)));
    EXPECT_EQ(layer.playLoc(), 72000);
    layer.startPlayback();
    const auto got = rendered(layer, 4, 1);
    EXPECT_EQ(got, (std::vector<int64_t>{24001, 24002, 24003, 24004})) << "file frame 24000 first";
}

// ---------------------------------------------------------------------------------------
// Nothing hangs

TEST_F(LayerTest, NoStateHangsTheRenderLoops)
{
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
    const auto file = rampModel(6000);
    ASSERT_TRUE(file);
    struct Case {
        const char *name;
        std::function<void(OpenMaster &, OpenFileLayer &)> setUp;
    };
    // The repeat start is both the position and the playback end.
    const auto standingAtTheEnd = [](int32_t mode) {
        return [mode](OpenMaster &m, OpenFileLayer &f) {
            for (VLLayer *layer : {static_cast<VLLayer *>(&m), static_cast<VLLayer *>(&f)}) {
                layer->setPlaybackRepeatRange(VLRange(1, 1), mode);
                // An ASSERT in a lambda only leaves the lambda: the failure is recorded, but the
                // render cycles still run.
                ASSERT_TRUE(layer->preparePlaybackRange(VLRange(1, 0)));
            }
        };
    };
    const std::vector<Case> cases = {
        {"not playing, forward, past the end",
         [](OpenMaster &m, OpenFileLayer &) {
             m.stopPlayback();
             // The end is put behind the position by hand, so the distance left to the end is
             // negative.
             m.m_position = 5.0;
             m.m_end = 1.0;
         }},
        {"playing backward past the start without a repeat",
         [](OpenMaster &m, OpenFileLayer &) {
             // Direction 1 is backward. Position 0 has nothing before it, and without a repeat no
             // jump leads away from there.
             m.m_direction = 1;
             m.m_position = 0.0;
         }},
        {"a start past the file",
         [](OpenMaster &, OpenFileLayer &f) { ASSERT_TRUE(f.preparePlaybackRange(VLRange(10.0, 0.5))); }},
        {"playLoc past playEnd",
         [](OpenMaster &, OpenFileLayer &f) {
             // The distance to playEnd is -4900 frames, which must not be taken for a large number
             // of frames to render.
             f.m_playLoc = 5000;
             f.m_playEnd = 100;
         }},
        {"a sub-frame repeat range",
         [](OpenMaster &m, OpenFileLayer &f) {
             // 1e-9 s is far below one frame at 48 kHz, so a loop over it could never move on by a
             // whole frame.
             m.setPlaybackRepeatRange(VLRange(0.05, 1e-9), VLRepeatLoop);
             f.setPlaybackRepeatRange(VLRange(0.05, 1e-9), VLRepeatLoop);
         }},
        {"a repeat range of exactly one frame",
         [](OpenMaster &m, OpenFileLayer &f) {
             // One frame is the shortest range that still repeats, so a buffer of 512 frames turns
             // or jumps about 512 times.
             m.setPlaybackRepeatRange(VLRange(0.05, 1 / kRate), VLRepeatPingPong);
             f.setPlaybackRepeatRange(VLRange(0.05, 1 / kRate), VLRepeatReverseLoop);
         }},
        {"a loop whose start is the playback end (a range [1, 1] after a loop [1, 2])", standingAtTheEnd(VLRepeatLoop)},
        {"the same in ping-pong", standingAtTheEnd(VLRepeatPingPong)},
        {"rate 0", [](OpenMaster &m, OpenFileLayer &) { m.setStreamRate(0.0); }},
        {"a non-finite rate", [](OpenMaster &m, OpenFileLayer &) { m.setStreamRate(std::nan("")); }},
    };
    // Both layers start from an ordinary playing state, and setUp then changes what the case is
    // about. It comes last so that no later call repairs the state.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenMaster master;
        master.setStreamRate(kRate);
        ASSERT_TRUE(master.preparePlaybackRange(VLRange(0, 0.1)));
        master.startPlayback();
        OpenFileLayer layer;
        ASSERT_TRUE(layer.setAudioFile(file));
        layer.setStreamRate(kRate);
        ASSERT_TRUE(layer.preparePlaybackRange(VLRange(0, 0.1)));
        layer.startPlayback();
        c.setUp(master, layer);
        auto buffer = VLNativeAudioBuffer::createWithChannels(1, 512);
        withWatchdog(c.name, [&] {
            // A hundred cycles, as a state may get stuck only after some progress, for example
            // once a range has been played through.
            for (int cycle = 0; cycle < 100; ++cycle) {
                master.preRender(512);
                layer.preRender(512);
                buffer->setFrames(512);
                layer.renderAudioToBuffer(*buffer);
            }
        });
        EXPECT_GE(master.playbackPosition(), 0.0);
        // 5.0 is the position that the first case sets by hand beyond its end; the other cases are
        // held by the same bound. A position that is not a number fails both comparisons.
        EXPECT_LE(master.playbackPosition(), std::max(master.playbackEnd(), 5.0));
    }
}

// ---------------------------------------------------------------------------------------
// Labels

// Each layer answers the lists it keeps by label class and by list class: the master all six,
// the file layer its file's four, the base none; the abstract classes name no list.
TEST_F(LayerTest, LabelListsByClass)
{
    VLMasterLayer master;
    VLAudioFileLayer fileLayer;
    // Without a file the layer has no lists to answer with, so it is set before the lookups.
    ASSERT_TRUE(fileLayer.setAudioFile(rampModel(1000)));
    VLLayer base;
    const std::vector<std::pair<const char *, int>> kinds = {{"VLMarker", 0}, {"VLSlice", 1}, {"VLRegion", 2},
                                                             {"VLLoop", 3},   {"VLTrack", 4}, {"VLIndex", 5}};
    for (const auto &[name, type] : kinds) {
        const QString label = QString::fromLatin1(name);
        // A list is found by the name of its labels or by its own name, so "VLMarker" and
        // "VLMarkerList" must lead to the same object.
        for (const QString &className : {label, label + QStringLiteral("List")}) {
            SCOPED_TRACE(className.toStdString());
            EXPECT_EQ(master.labelListForClass(className), master.labelListForType(type));
            // Checked separately, because two null answers would also compare equal in the line
            // above.
            EXPECT_TRUE(master.labelListForClass(className));
            EXPECT_EQ(fileLayer.labelListForClass(className), type < 4 ? fileLayer.labelListForType(type) : nullptr);
            EXPECT_EQ(base.labelListForClass(className), nullptr);
        }
        EXPECT_EQ(master.labelListForClass(*VLLabel::labelClassForType(type)), master.labelListForType(type));
    }
    EXPECT_EQ(fileLayer.labelListForClass(QStringLiteral("VLMarker")), fileLayer.audioFile()->markerList());
    // The ending "List" counts only once, so "VLMarkerListList" finds nothing, and neither does an
    // empty name.
    for (const char *other : {"VLLabel", "VLLabelList", "VLRangeLabel", "VLRangeLabelList", "VLMarkerListList", ""})
        EXPECT_EQ(master.labelListForClass(QString::fromLatin1(other)), nullptr) << other;
    EXPECT_EQ(master.labelListForClass(VLRangeLabel::staticClass()), nullptr);
}

// The six-list operations go to every list the layer has, in the order markers, slices,
// regions, loops, tracks, indexes.
TEST_F(LayerTest, LabelOperationsCoverEveryList)
{
    VLMasterLayer master;
    EXPECT_FALSE(master.hasLabels());
    // Added in the reverse order of the lists, so that only the lists' order sorts them.
    master.indexList()->addIndexWithPosition(1.0);
    master.trackList()->addTrackWithID(1, VLRange::rangeWithStart(1.0, 2.0));
    master.loopList()->addLoopWithID(1, 0, VLRange::rangeWithStart(1.0, 2.0));
    master.regionList()->addRegionWithID(1, VLRange::rangeWithStart(1.0, 2.0));
    master.sliceList()->addSliceWithPosition(1.0);
    master.markerList()->addMarkerWithID(1, 1.0);
    master.markerList()->addMarkerWithID(2, 8.0);
    EXPECT_TRUE(master.hasLabels());

    // The labels are appended list after list, not sorted by position: the ones found are all at 1
    // s, so only the order of the lists can give 0 to 5.
    VLLabelArray inRange;
    master.addLabelsInRange(VLRange::rangeWithStart(0.5, 3.0), inRange);
    std::vector<int> types;
    for (const auto &label : inRange)
        types.push_back(label->type());
    EXPECT_EQ(types, (std::vector<int>{0, 1, 2, 3, 4, 5})) << "the marker at 8 s is outside";

    // Makes room for 2 s at 0.5 s. Labels behind that point move by the length, so 1 becomes 3 and
    // the marker at 8 goes to 10.
    master.shiftLabels(VLRange(0.5, 2.0));
    for (int type = 0; type < 6; ++type)
        EXPECT_EQ(master.labelListForType(type)->labelAtIndex(0)->position(), 3.0) << type;
    EXPECT_EQ(master.markerList()->labelAtIndex(1)->position(), 10.0);

    // Covers 9 to 11 s, which holds only the moved marker. The labels at 3 s stay, so the layer
    // still has labels.
    master.removeLabelsFromRange(VLRange(9.0, 2.0));
    EXPECT_EQ(master.markerList()->count(), 1);
    EXPECT_TRUE(master.hasLabels());
    master.removeAllLabels();
    for (int type = 0; type < 6; ++type)
        EXPECT_EQ(master.labelListForType(type)->count(), 0) << type;
    EXPECT_FALSE(master.hasLabels());

    // The file layer's operations reach its file's lists; a layer without lists has none.
    VLAudioFileLayer fileLayer;
    // No file is set yet, so there are no lists at all, and the question must be answered without
    // one.
    EXPECT_FALSE(fileLayer.hasLabels());
    ASSERT_TRUE(fileLayer.setAudioFile(rampModel(1000)));
    fileLayer.audioFile()->loopList()->addLoopWithID(1, 0, VLRange::rangeWithStart(0.01, 0.02));
    EXPECT_TRUE(fileLayer.hasLabels());
    fileLayer.removeAllLabels();
    EXPECT_EQ(fileLayer.audioFile()->loopList()->count(), 0);
}

// ---------------------------------------------------------------------------------------
// Chain and state

TEST_F(LayerTest, ChainEditsAndIndexesOutOfRange)
{
    VLMasterLayer layer;
    VLError error;
    EXPECT_FALSE(layer.addAudioUnitEntry(VLDynamicsEntry::create(), -1, &error)) << "a layer in no stream takes none";
    EXPECT_EQ(layer.audioUnitCount(), 0);
    EXPECT_EQ(layer.audioUnitEntryAtIndex(0), nullptr);
    // Neither index exists in the empty chain. Both calls return nothing, so the check is that
    // they leave the count at 0.
    layer.deleteAudioUnitAtIndex(3);
    layer.moveAudioUnit(0, 2);
    EXPECT_EQ(layer.audioUnitCount(), 0);
    EXPECT_EQ(layer.name(), QStringLiteral("Master Layer"));
    // The master layer's name is fixed: setting another one is accepted and has no effect.
    layer.setName(QStringLiteral("Other"));
    EXPECT_EQ(layer.name(), QStringLiteral("Master Layer"));
}

TEST_F(LayerTest, StatesRoundTripAndUnknownClassesCountAsMissing)
{
    registerStandIns();
    VLMasterLayer master;
    master.markerList()->addLabel(VLMarker::marker());
    master.markerList()->addLabel(VLMarker::marker());
    QVariantMap state = master.state();
    EXPECT_TRUE(state.contains(QStringLiteral("markers")));
    EXPECT_TRUE(state.contains(QStringLiteral("AudioUnits")));
    // The ignore values are flags joined with |, so one call can leave out the labels and the
    // audio units together.
    EXPECT_FALSE(master.stateIgnoring(VLLayer::IgnoreLabels | VLLayer::IgnoreAudioUnits)
                     .contains(QStringLiteral("markers")));

    VLMasterLayer restored;
    ASSERT_TRUE(restored.setState(state));
    EXPECT_EQ(restored.markerList()->count(), 2);

    // A state naming a class outside the entry registry: the missing-component alert.
    auto stranger = VLDynamicsEntry::create()->state();
    // Only the class is replaced by one that is no entry; the component in the state stays as it
    // was. The name is changed as well because the alert quotes it from the state.
    stranger.insert(QStringLiteral("class"), QStringLiteral("QProcess"));
    stranger.insert(QStringLiteral("Name"), QStringLiteral("Stranger"));
    // Put in place before setState, which raises the alert and meets the scripted answer there
    // instead of a user.
    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1});
    VLPrompts::setPresenter(presenter);
    EXPECT_FALSE(restored.setState({{"AudioUnits", QVariantList{stranger}}}));
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].messageText, QStringLiteral("The Audio Unit 'Stranger' could not be found"));

    VLAudioFileLayer fileLayer;
    // The combine type is stored as a word and kept as a number: "Ring" is read as 3 and written
    // back as "Ring". No alpha is given for the colour, so it becomes 1.
    fileLayer.setState({{"CombineType", "Ring"}, {"Strength", 0.5}, {"Start", 2.0}, {"ColorRedComponent", 1.0},
                        {"ColorGreenComponent", 0.5}, {"ColorBlueComponent", 0.25}});
    EXPECT_EQ(fileLayer.combineType(), 3);
    EXPECT_EQ(fileLayer.strength(), 0.5f);
    EXPECT_EQ(fileLayer.start(), 2.0);
    EXPECT_EQ(fileLayer.color(), (VLColor{1.0f, 0.5f, 0.25f, 1.0f}));
    const QVariantMap written = fileLayer.state();
    EXPECT_EQ(written.value(QStringLiteral("CombineType")).toString(), QStringLiteral("Ring"));
}

TEST_F(LayerTest, ActiveReadsAsAPropertyListBoolean)
{
    // The words matter because QVariant's own conversion would take the text "NO" as true: for it
    // only an empty text, "0" and "false" are false.
    const std::vector<std::pair<QVariant, bool>> rows = {
        {"NO", false}, {"no", false}, {"0", false}, {"", false}, {false, false}, {0, false},
        {"YES", true}, {"yes", true}, {"1", true},  {true, true}, {1, true},
    };
    for (const auto &[value, active] : rows) {
        SCOPED_TRACE(value.toString().toStdString());
        VLMasterLayer layer;
        // Starts from the opposite value, so a state that was ignored could not pass by accident.
        layer.setActive(!active);
        ASSERT_TRUE(layer.setState({{"Active", value}}));
        EXPECT_EQ(layer.active(), active);
    }
}

TEST_F(LayerTest, TheWaveformColourComesFromTheUserDefault)
{
    // Stored before a layer is made, since each layer takes its colour when it is built. That is
    // why a new one is made for each check.
    VLDefaults::standardUserDefaults().setObject(VLColor{0.5f, 0.25f, 1.0f, 1.0f}.data(),
                                                 QLatin1String(kVLWaveformColorKey));
    EXPECT_EQ(VLAudioFileLayer().color(), (VLColor{0.5f, 0.25f, 1.0f, 1.0f}));
    // Five bytes cannot hold the four floats of a colour, so the built-in default is used.
    VLDefaults::standardUserDefaults().setObject(QByteArray("short"), QLatin1String(kVLWaveformColorKey));
    EXPECT_EQ(VLAudioFileLayer().color(), kVLDefaultWaveformColor);
}

} // namespace
