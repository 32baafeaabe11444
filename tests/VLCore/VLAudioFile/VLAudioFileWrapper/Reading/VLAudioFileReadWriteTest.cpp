// Random-access reads and synchronous playback against one edit-list render of the file.
#include "ReadTestFiles.h"
#include "VLAudioFilePullSource.h"
#include "VLRange.h"
#include "audiounit/AudioUnitTypes.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <sys/inotify.h>
#include <unistd.h>

using ReadTestFiles::openRamp;

namespace {

// A little over three windows of 30720 frames, so that reads can fall before, inside and after a
// loaded window; the last whole window starts at 100000 - 30720 = 69280.
constexpr uint32_t kFrames = 100000;
constexpr uint32_t kWindow = VLAudioFile::kBufferFrames;
// Positions that a signed or unsigned 32-bit frame would turn into frame 5 of the file.
constexpr int64_t kTwo31 = int64_t(1) << 31;
// 4294967301 keeps only 5 in its low 32 bits, whether read as signed or unsigned, so a truncating
// path would find a frame inside the file where silence is due.
constexpr int64_t kWrapsTo5 = (int64_t(1) << 32) + 5;
constexpr int64_t kNegativeWrapsTo5 = -(int64_t(1) << 32) + 5;

// Gives each test a freshly opened stereo ramp, with the expected samples held beside it as one
// vector per channel. The assertion in SetUp ends a test before its body runs when the file did
// not open, which is why file() can dereference the pointer without a check.
class VLAudioFileReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        opened = openRamp(2, kFrames);
        ASSERT_TRUE(opened.file);
    }
    VLAudioFile &file() { return *opened.file; }
    // Looks the sample up in the render without a bounds check, so frame must lie in 0 to kFrames
    // - 1; callers test the range first or rely on the delivered count.
    float at(uint32_t channel, int64_t frame) const
    {
        return opened.reference[channel][size_t(frame)];
    }
    ReadTestFiles::OpenedFile opened;
};

TEST_F(VLAudioFileReadTest, ReadSampleWindows)
{
    struct Case {
        const char *what;
        int64_t frame;
        VLSampleRange window; // after the read; (0, 0) for "nothing loaded"
    };
    // Each case reads after the previous one, so that reloads show.
    const Case cases[] = {
        {"at frames: silence, no load", int32_t(kFrames), {0, 0}},
        {"empty window loads forward", 50000, {50000, kWindow}},
        {"one before loads backward", 49999, {49999 - kWindow + 1, kWindow}},
        {"near the end keeps a whole window", int32_t(kFrames) - 10, {kFrames - kWindow, kWindow}},
        {"before the start: silence", -1, {kFrames - kWindow, kWindow}},
        {"past 2^31: silence, no load", kTwo31 + 5, {kFrames - kWindow, kWindow}},
        {"past 2^32: silence, no load", kWrapsTo5, {kFrames - kWindow, kWindow}},
        {"before -2^32: silence, no load", kNegativeWrapsTo5, {kFrames - kWindow, kWindow}},
    };
    // The window carries over from case to case, so reordering the rows changes what they expect.
    // From {50000, 30720}, reading 49999 loads the window that ends there, 49999 - 30720 + 1 =
    // 19280; frame 99990 then gives {69280, 30720}, and the silent reads after it must leave that
    // as it is.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const float value = file().readSample(c.frame, 1);
        if (c.frame < 0 || c.frame >= kFrames)
            EXPECT_EQ(value, 0.0f);
        else
            EXPECT_EQ(value, at(1, c.frame));
        // Before the first load there may be no buffer at all, so a null one counts as the empty
        // range that the first case expects.
        const VLSampleRange window =
            file().readBuffer() ? file().readBuffer()->range() : VLSampleRange{};
        EXPECT_EQ(window, c.window);
    }
    EXPECT_EQ(file().readSample(0, 2), 0.0f) << "a channel the file lacks";
}

TEST_F(VLAudioFileReadTest, ReadSamplesToBufferCountsAndZeroes)
{
    struct Case {
        const char *what;
        int64_t start;
        uint32_t count;
        uint32_t delivered;
    };
    const Case cases[] = {
        {"longer than a window is cut at its end", 0, 40000, kWindow},
        {"beyond the most accepted", 0, VLAudioFile::kMaxReadFrames + 1, 0},
        {"at the largest accepted", 0, VLAudioFile::kMaxReadFrames, kWindow},
        {"cut at the end of the file", int32_t(kFrames) - 5, 64, 5},
        {"negative start", -1, 64, 0},
        {"at frames", int32_t(kFrames), 64, 0},
        {"past 2^31", kTwo31 + 5, 64, 0},
        {"past 2^32", kWrapsTo5, 64, 0},
        {"before -2^32", kNegativeWrapsTo5, 64, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The 7s show up any frame the call leaves unwritten. What is not delivered must be zero,
        // even in a refused request: asking 40000 from frame 0 gives 30720 samples and then 9280
        // zeros.
        std::vector<float> dst(c.count, 7.0f);
        uint32_t count = c.count;
        file().readSamplesToBuffer(dst.data(), c.start, &count, 0);
        EXPECT_EQ(count, c.delivered);
        for (uint32_t i = 0; i < c.count; ++i) {
            const float want = i < count ? at(0, int64_t(c.start) + i) : 0.0f;
            if (dst[i] != want) {
                ADD_FAILURE() << "frame " << i << ": " << dst[i] << " != " << want;
                break;
            }
        }
    }
}

// A folder's watchers (the smart groups' attribute cache) take a file closed after writing
// for a changed one: reading the samples must not look like writing them.
TEST_F(VLAudioFileReadTest, ReadsTellTheFoldersWatchersOfNoWrite)
{
    // Non-blocking, so that the reading loop below ends when the queue is empty instead of waiting
    // for another event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watching starts only now, after SetUp has opened the file, so closes from preparing it are
    // not counted. Closes after plain reading are watched too, as the proof that the reads reached
    // the file.
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(opened.dir->path()).constData(),
                                IN_CLOSE_WRITE | IN_CLOSE_NOWRITE),
              0);
    std::vector<float> dst(kWindow);
    // Each start lies outside the window that the previous one loaded (0 to 30719, then 50000 to
    // 80719), so each needs a fresh load.
    for (int32_t start : {0, 50000, int32_t(kFrames) - 10}) {
        uint32_t n = kWindow;
        file().readSamplesToBuffer(dst.data(), start, &n, 1);
    }
    int closedAfterWriting = 0, closedAfterReading = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            closedAfterWriting += (event->mask & IN_CLOSE_WRITE) != 0;
            closedAfterReading += (event->mask & IN_CLOSE_NOWRITE) != 0;
            // An event is followed by len bytes of file name; a step of the header size alone
            // would land inside the name.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_EQ(closedAfterWriting, 0);
    EXPECT_GT(closedAfterReading, 0) << "the reads never opened the file";
}

TEST_F(VLAudioFileReadTest, RandomReadsEqualRenderAndStayInWindow)
{
    // A fixed seed with plain remainders gives the same 300 requests in every run, so a failure
    // can be repeated.
    std::mt19937 random(15);
    for (int i = 0; i < 300; ++i) {
        const int32_t start = int32_t(random() % kFrames);
        const uint32_t count = 1 + random() % 40000;
        const uint32_t channel = random() % 2;
        std::vector<float> dst(count);
        uint32_t n = count;
        file().readSamplesToBuffer(dst.data(), start, &n, channel);
        ASSERT_GE(n, 1u);
        // Only the limits are known here: a window already loaded may hold the start but end
        // before the request does, and then fewer frames come back.
        ASSERT_LE(n, std::min(count, kFrames - uint32_t(start)));
        for (uint32_t k = 0; k < n; ++k)
            ASSERT_EQ(dst[k], at(channel, start + int64_t(k))) << "start " << start << " + " << k;
        // What the window holds now reads without a load.
        const VLSampleRange window = file().readBuffer()->range();
        const uint64_t loads = file().bufferLoadCount();
        // Capped at the window's end, because a request running past it could rightly cause a
        // load. The other channel is asked for, since one load brings both.
        uint32_t again = std::min<uint32_t>(64, uint32_t(window.end() - start));
        std::vector<float> small(again);
        file().readSamplesToBuffer(small.data(), start, &again, 1 - channel);
        EXPECT_EQ(file().readSample(int32_t(window.location), 0), at(0, window.location));
        EXPECT_EQ(file().offsetInBufferForRange({uint32_t(start), 1}),
                  uint32_t(start) - window.location);
        ASSERT_EQ(file().bufferLoadCount(), loads);
    }
}

TEST_F(VLAudioFileReadTest, BufferReadsShareOneCount)
{
    auto buffer = VLNativeAudioBuffer::createWithChannels(2, 40000);
    EXPECT_EQ(file().readSamplesToBuffer(*buffer, 70000), kFrames - 70000);
    EXPECT_EQ(buffer->channel(1)[5], at(1, 70005));
    EXPECT_EQ(file().readSamplesToBuffer(*buffer, 10, {1, 0}), kWindow);
    EXPECT_EQ(buffer->channel(0)[0], at(0, 10)) << "the set reads in ascending order";
    EXPECT_EQ(file().readSamplesToBuffer(*buffer, 10, {1}), 0u) << "set size differs";
}

// Whole-buffer reads of half a window or more that the window does not hold render straight
// into the buffer and leave the window as it was; smaller ones, and ones the window holds,
// go through it. Either way the frames are the render's and the rest of the buffer is silent.
TEST_F(VLAudioFileReadTest, BufferReadsEqualRenderAndKeepTheWindow)
{
    struct Case {
        const char *what;
        int64_t start;
        uint32_t frames;    // the buffer's
        uint32_t delivered;
        VLSampleRange window; // after the read
    };
    const VLSampleRange loaded{50000, kWindow};
    // The border between the two ways is 15360 frames: that many render straight, 15359 go through
    // the window. The held case ends exactly with the window, 50100 + 30620 = 80720.
    const Case cases[] = {
        {"a whole window, straight", 0, kWindow, kWindow, loaded},
        {"longer than a window, straight and cut", 3, 40000, kWindow, loaded},
        {"half a window, straight", 10, kWindow / 2, kWindow / 2, loaded},
        {"cut at the end of the file, straight", kFrames - 20000, kWindow, 20000, loaded},
        {"short of half a window loads the window", 10, kWindow / 2 - 1, kWindow / 2 - 1, {10, kWindow}},
        {"held by the window: no render", 50100, kWindow - 100, kWindow - 100, loaded},
        {"the file's last frames, through the window", kFrames - 5, 64, 5, {kFrames - kWindow, kWindow}},
        {"at frames: nothing", kFrames, kWindow, 0, loaded},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // From the file's start, so that the window loads forward.
        ASSERT_EQ(file().readSample(0, 0), at(0, 0));
        // Frame 50000 lies above the window just loaded at the file's start, so the load goes
        // forward to {50000, 30720}. Coming from {69280, 30720}, where the last-frames case leaves
        // it, the load would go backward and the window would end at 50000.
        ASSERT_EQ(file().readSample(loaded.location, 0), at(0, loaded.location));
        ASSERT_EQ(file().readBuffer()->range(), loaded);
        auto buffer = VLNativeAudioBuffer::createWithChannels(2, c.frames);
        for (uint32_t ch = 0; ch < 2; ++ch)
            std::fill(buffer->channel(ch), buffer->channel(ch) + c.frames, 7.0f);
        EXPECT_EQ(file().readSamplesToBuffer(*buffer, c.start), c.delivered);
        EXPECT_EQ(file().readBuffer()->range(), c.window);
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t i = 0; i < c.frames; ++i) {
                const float want = i < c.delivered ? at(ch, c.start + i) : 0.0f;
                if (buffer->channel(ch)[i] != want) {
                    ADD_FAILURE() << "channel " << ch << " frame " << i << ": " << buffer->channel(ch)[i]
                                  << " != " << want;
                    break;
                }
            }
    }
}

// The caller's loop of the file layer: plays `total` frames in random-size requests.
std::vector<std::vector<float>> playAll(VLAudioFile &file, bool reverse, std::mt19937 &random)
{
    const uint32_t frames = file.frames();
    // -9 stays wherever the loop never stored a frame, and the caller's comparison then shows the
    // gap.
    std::vector<std::vector<float>> got(2, std::vector<float>(frames, -9.0f));
    auto out = VLNativeAudioBuffer::createWithChannels(2, 4096);
    file.primePlayBuffersWithHintStart(reverse ? int32_t(frames) - 1 : 0);
    // In a backward pass position is the frame after the next one to play, so it starts at frames,
    // while the priming hint names the last frame itself.
    int64_t position = reverse ? frames : 0;
    while (reverse ? position > 0 : position < frames) {
        const uint32_t asked = 1 + random() % 4096;
        // Places the request at a random spot where it still fits: 4000 frames asked leave offsets
        // 0 to 96.
        const uint32_t at = random() % (4096 - asked + 1);
        uint32_t count = asked;
        file.playSamplesToBuffers(*out, at, int32_t(position), &count, reverse);
        // This function returns a value, so a fatal assertion cannot be used; the break keeps a
        // call that delivers nothing from looping for ever.
        EXPECT_GE(count, 1u);
        if (count == 0)
            break;
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t k = 0; k < count; ++k) {
                // Backward output runs from high to low: at position 100000 the first samples are
                // frames 99999, 99998 and so on.
                const int64_t frame = reverse ? position - 1 - k : position + k;
                got[c][size_t(frame)] = out->channel(c)[at + k];
            }
        // The count is made signed before it is negated; as an unsigned number it would wrap to a
        // huge step forward.
        position += reverse ? -int64_t(count) : int64_t(count);
    }
    return got;
}

TEST_F(VLAudioFileReadTest, RandomPlaysEqualRenderInEveryMode)
{
    const int32_t modes[] = {-1, 0, 1, 2};
    for (int32_t mode : modes)
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "mode " << mode << (reverse ? " backward" : " forward"));
            // playAll chooses every position itself and walks straight through the file, so the
            // repeat setting may change what is loaded ahead but never what is heard.
            file().setPlaybackRepeatRange(VLRange::rangeWithSampleStart(1000, 49000, 44100), mode);
            std::mt19937 random(uint32_t(mode + 7) * (reverse ? 3 : 5));
            const auto got = playAll(file(), reverse, random);
            EXPECT_EQ(got, opened.reference);
            EXPECT_EQ(file().playBufferMissCount(), 0u) << "synchronous loads never miss";
        }
}

TEST_F(VLAudioFileReadTest, PlayEdgeCases)
{
    auto out = VLNativeAudioBuffer::createWithChannels(2, 128);
    struct Case {
        const char *what;
        int64_t start;
        uint32_t count;
        bool reverse;
        uint32_t delivered;
        int64_t firstFrame; // of output frame 0; -1: silence (skipped), -2: untouched
    };
    // Backward from 10 can give only frames 9 to 0, hence 10 of 64. A start slightly outside the
    // file still counts the frames that do not exist and plays them as silence, whereas a start
    // with nothing to reach changes neither the count nor the buffer.
    const Case cases[] = {
        {"backward from 10 is cut at frame 0", 10, 64, true, 10, 9},
        {"forward past the end is cut", int32_t(kFrames) - 3, 64, false, 3, kFrames - 3},
        {"forward from before the start skips", -4, 64, false, 64, -1},
        {"backward from beyond the end includes the last frame", int32_t(kFrames) + 2, 64, true, 64,
         -1},
        {"forward at the end: nothing, the count stays", int32_t(kFrames), 64, false, 64, -2},
        {"backward at 0: nothing, the count stays", 0, 64, true, 64, -2},
        {"forward past 2^32: nothing, the count stays", kWrapsTo5, 64, false, 64, -2},
        {"backward past 2^31: nothing, the count stays", kTwo31 + 5, 64, true, 64, -2},
        {"forward before -2^32: nothing, the count stays", kNegativeWrapsTo5, 64, false, 64, -2},
        {"backward before -2^32: nothing, the count stays", kNegativeWrapsTo5, 64, true, 64, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t ch = 0; ch < 2; ++ch)
            std::fill_n(out->channel(ch), 128, 5.0f);
        uint32_t count = c.count;
        file().playSamplesToBuffers(*out, 0, c.start, &count, c.reverse);
        EXPECT_EQ(count, c.delivered);
        if (c.firstFrame >= 0)
            EXPECT_EQ(out->channel(1)[0], at(1, c.firstFrame));
        else
            EXPECT_EQ(out->channel(1)[0], c.firstFrame == -1 ? 0.0f : 5.0f);
    }
    // The backward stretch from beyond the end starts at the last frame, written backward.
    uint32_t count = 8;
    file().playSamplesToBuffers(*out, 0, int32_t(kFrames) + 2, &count, true);
    // Frames 100001 and 100000 do not exist, so outputs 0 and 1 are silent and the file's last
    // frame arrives at output 2.
    EXPECT_EQ(out->channel(0)[2], at(0, kFrames - 1));
    EXPECT_EQ(out->channel(0)[3], at(0, kFrames - 2));
    // Frames before the stretch stay as they were: only the stretch is reversed.
    std::fill_n(out->channel(0), 128, 5.0f);
    count = 4;
    // Frames 49 to 46 go to outputs 100 to 103; reversing the buffer from its beginning would
    // disturb output 99.
    file().playSamplesToBuffers(*out, 100, 50, &count, true);
    EXPECT_EQ(out->channel(0)[99], 5.0f);
    EXPECT_EQ(out->channel(0)[100], at(0, 49));
    EXPECT_EQ(out->channel(0)[103], at(0, 46));
}

TEST_F(VLAudioFileReadTest, PredictionFollowsRepeatModes)
{
    // Loop forward: from the window (40000, 30720) the next is the repeat start's.
    file().setPlaybackRepeatRange(VLRange::rangeWithSampleStart(1000, 49000, 44100), 0);
    // The window from 40000 runs to 70719, past the repeat range's end at 1000 + 49000 = 50000, so
    // playback will jump before the window is used up.
    file().primePlayBuffersWithHintStart(40000);
    EXPECT_EQ(file().playBufferRange(0), (VLSampleRange{40000, kWindow}));
    EXPECT_EQ(file().playBufferRange(1), (VLSampleRange{1000, kWindow}));

    // Loop backward: once playing backward past the repeat start, the window ending at
    // the repeat end comes next.
    file().resetBuffers();
    file().setPlaybackRepeatRange(VLRange::rangeWithSampleStart(40000, 40000, 44100), 2);
    auto out = VLNativeAudioBuffer::createWithChannels(2, 64);
    uint32_t count = 64;
    // Plays frames 34999 down to 34936, already below the repeat start of 40000; the jump would
    // lead to the repeat end at 80000, so the second window starts at 80000 - 30720 = 49280.
    file().playSamplesToBuffers(*out, 0, 35000, &count, true);
    EXPECT_EQ(file().currentPlaybackDirection(), 1);
    const VLSampleRange current = file().playBufferRange(file().currentPlayBufferIndex());
    EXPECT_TRUE(current.location < 34999 && current.end() >= 35000);
    EXPECT_EQ(file().playBufferRange(1 - file().currentPlayBufferIndex()),
              (VLSampleRange{80000 - kWindow, kWindow}));
}

// The ramp after a gap of 2^31 frames: every read reaches frames past the signed 32-bit
// range where they are. The gap is made in the edit list alone (no analysis of it).
class VLAudioFileFarFramesTest : public VLAudioFileReadTest {
protected:
    static constexpr int64_t kGap = kTwo31;
    void SetUp() override
    {
        VLAudioFileReadTest::SetUp();
        // The gap goes in at frame 0 of both channels and pushes the ramp back by 2^31 frames. The
        // list is then sorted, the file's length taken from its end, and the windows dropped last,
        // because what they loaded belongs to the old positions.
        ASSERT_TRUE(file().editList()->insertRange(VLSampleRange{0, uint32_t(kGap)}, VLIndexSet{0, 1}));
        file().editList()->sort();
        file().setFrames(uint32_t(file().editList()->range().end()));
        file().resetBuffers();
        ASSERT_EQ(file().frames(), uint64_t(kGap) + kFrames);
    }
    // The ramp's frame at file frame `frame`; 0 in the gap.
    float far(uint32_t channel, int64_t frame) const { return frame < kGap ? 0.0f : at(channel, frame - kGap); }
};

TEST_F(VLAudioFileFarFramesTest, ReadsAndPlaysReachThem)
{
    struct Case {
        const char *what;
        int64_t start;
        uint32_t count;
    };
    const Case cases[] = {
        {"inside the ramp", kGap + 70000, 64},
        {"across the gap's end", kGap - 4, 64},
        {"the last frames", kGap + kFrames - 10, 64},
    };
    auto out = VLNativeAudioBuffer::createWithChannels(2, 64);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t inFile = uint32_t(std::min<int64_t>(c.count, int64_t(file().frames()) - c.start));
        std::vector<float> dst(c.count, 7.0f);
        uint32_t n = c.count;
        file().readSamplesToBuffer(dst.data(), c.start, &n, 1);
        ASSERT_GE(n, 1u);
        for (uint32_t k = 0; k < n; ++k)
            ASSERT_EQ(dst[k], far(1, c.start + k)) << k;
        EXPECT_EQ(file().readSample(c.start + 1, 0), far(0, c.start + 1));

        uint32_t played = c.count;
        file().playSamplesToBuffers(*out, 0, c.start, &played, false);
        EXPECT_EQ(played, inFile);
        for (uint32_t k = 0; k < played; ++k)
            ASSERT_EQ(out->channel(0)[k], far(0, c.start + k)) << k;
        // Backward from the end of the same stretch gives it last frame first.
        played = inFile;
        // Backward playing takes the frame after the stretch as its start, so start + inFile gives
        // the frame before it first.
        file().playSamplesToBuffers(*out, 0, c.start + inFile, &played, true);
        EXPECT_EQ(played, inFile);
        EXPECT_EQ(out->channel(1)[0], far(1, c.start + inFile - 1));
    }
    // The play windows prime there too.
    const int64_t hint = kGap + 50000;
    file().primePlayBuffersWithHintStart(hint);
    const VLSampleRange primed = file().playBufferRange(file().currentPlayBufferIndex());
    EXPECT_TRUE(int64_t(primed.location) <= hint && hint < int64_t(primed.end()));
    EXPECT_EQ(file().playSample(hint, 1), at(1, 50000));

    // The zero-crossing searches: the ramp's channel 0 starts at exactly 0, so the run
    // holding frame 100 of the ramp begins one frame after it.
    const int64_t from = kGap + 100;
    int64_t next = from + 1;
    // Finds the expected answer by walking the render itself: on to the first frame that is
    // exactly zero or whose sign differs from that of the start.
    while ((far(0, next) > 0.0f) == (far(0, from) > 0.0f) && far(0, next) != 0.0f)
        ++next;
    EXPECT_EQ(file().nextZeroCross(from, {0}), next);
    EXPECT_EQ(file().previousZeroCross(from, {0}), kGap + 1);
}

// The offline pulls (conversions, unit graphs) go on past frame 2^31 - 1.
TEST_F(VLAudioFileFarFramesTest, PullsGoOnPastTheSignedRange)
{
    std::vector<float> memory[2] = {std::vector<float>(256, 7.0f), std::vector<float>(256, 7.0f)};
    // Each record describes one channel of 256 floats, 1024 bytes, so the stereo file is pulled
    // into two separate planes.
    platform::audiounit::AudioBuffer records[2] = {{1, 256 * 4, memory[0].data()}, {1, 256 * 4, memory[1].data()}};
    platform::audiounit::AudioBufferList list{2, records};
    file().setCallbackReadLoc(kGap + 100);
    uint32_t n = 256;
    EXPECT_EQ(processCallback(file(), &n, &list), 0);
    ASSERT_EQ(n, 256u);
    EXPECT_EQ(file().callbackReadLoc(), kGap + 356);
    for (uint32_t k = 0; k < n; ++k)
        ASSERT_EQ(memory[1][k], at(1, 100 + k)) << k;
}

TEST(VLAudioFileReadMonoTest, ChannelOneOfMonoIsChannelZero)
{
    auto opened = openRamp(1, 5000);
    ASSERT_TRUE(opened.file);
    VLAudioFile &file = *opened.file;
    // The first frame, one inside and the last of the 5000. A mono file's channel 0 stands in for
    // channel 1 in playSample and readSamplesToBuffer, but not in readSample, and channel 2 is
    // silent in playSample too.
    for (int32_t f : {0, 17, 4999}) {
        EXPECT_EQ(file.playSample(f, 1), file.playSample(f, 0));
        EXPECT_EQ(file.playSample(f, 0), opened.reference[0][size_t(f)]);
        EXPECT_EQ(file.readSample(f, 1), 0.0f) << "readSample has no mono fallback";
        float sample = -1;
        uint32_t one = 1;
        file.readSamplesToBuffer(&sample, f, &one, 1);
        EXPECT_EQ(sample, opened.reference[0][size_t(f)]);
    }
    EXPECT_EQ(file.playSample(0, 2), 0.0f);
    auto out = VLNativeAudioBuffer::createWithChannels(2, 16);
    uint32_t count = 16;
    file.playSamplesToBuffers(*out, 0, 100, &count, false);
    EXPECT_EQ(count, 16u);
    EXPECT_TRUE(std::equal(out->channel(0), out->channel(0) + 16, out->channel(1)));
}

} // namespace
