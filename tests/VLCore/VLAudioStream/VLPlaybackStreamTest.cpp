// The playback stream on the null device's manual clock: files played as sox decodes them,
// speed by cents and notes against numpy, layers mixed, and the news of playback in order.
#include "StreamTestSupport.h"
#include "VLAudioFileLayer.h"
#include "VLPlaybackStream.h"
#include "audiounit/ComponentRegistry.h"

#include <QThread>
#include <cmath>
#include <thread>

using namespace StreamTest;
using platform::audiounit::ComponentRegistry;

namespace {

// The owner of the layers, recording what the stream tells it.
class Owner : public VLPlaybackStreamDelegate {
public:
    int32_t layerCount() const override { return int32_t(fileLayers.size()); }
    std::vector<std::shared_ptr<VLAudioFileLayer>> layers() const override { return fileLayers; }
    std::shared_ptr<VLMasterLayer> masterLayer() const override { return master; }
    void playbackDidStart() override { news.push_back("start"); }
    void playback(double position) override
    {
        news.push_back("position");
        last = position;
    }
    void playbackDidStop() override { news.push_back("stop"); }

    std::vector<std::shared_ptr<VLAudioFileLayer>> fileLayers;
    std::shared_ptr<VLMasterLayer> master = std::make_shared<VLMasterLayer>();
    std::vector<std::string> news;
    double last = -1.0;
};

class PlaybackStreamTest : public NullDeviceTest {
protected:
    static void SetUpTestSuite()
    {
        static const bool registered = [] {
            ComponentRegistry::shared().registerModule(ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry",
                                                       VLLayerMixerEntry::componentDescription(),
                                                       QStringLiteral("Velmora: Layer Mixer"));
            return true;
        }();
        (void)registered;
        dir = new QString(ZarvoTest::makeTempDir(QStringLiteral("playback")));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    // A layer of the file at `path` added to the owner.
    std::shared_ptr<VLAudioFileLayer> addLayer(const QString &path)
    {
        VLError error;
        auto file = VLAudioFile::createWithPath(path, &error);
        EXPECT_TRUE(file) << path.toStdString() << ": " << error.description().toStdString();
        auto layer = std::make_shared<VLAudioFileLayer>();
        EXPECT_TRUE(layer->setAudioFile(file));
        owner.fileLayers.push_back(layer);
        return layer;
    }
    // Made, constructed and started on the system's default device.
    std::shared_ptr<VLPlaybackStream> running()
    {
        VLError error;
        auto stream = VLPlaybackStream::createWithDelegate(&owner, &error);
        EXPECT_TRUE(stream) << error.description().toStdString();
        if (!stream)
            return nullptr;
        EXPECT_TRUE(stream->construct(&error)) << error.description().toStdString();
        EXPECT_TRUE(stream->start(&error)) << error.description().toStdString();
        return stream;
    }
    // What owners do for each playback: the range on every layer, then the start.
    void playRange(VLPlaybackStream &stream, const VLRange &range, int32_t repeat = VLRepeatNone)
    {
        stream.setPlaybackRepeatRange(repeat == VLRepeatNone ? VLRange() : range, repeat);
        for (const auto &layer : owner.fileLayers) {
            ASSERT_TRUE(layer->audioFile());
            ASSERT_TRUE(layer->preparePlaybackRange(range));
        }
        ASSERT_TRUE(owner.master->preparePlaybackRange(range));
        stream.startPlayback();
    }
    // Pumps device cycles until `frames` frames were heard, in 256-frame buffers.
    std::vector<std::vector<float>> hear(size_t frames)
    {
        return play(stereo, uint32_t((frames + 255) / 256));
    }
    Owner owner;
    static QString *dir;
};

QString *PlaybackStreamTest::dir = nullptr;

TEST_F(PlaybackStreamTest, FilesPlayAsSoxDecodesThemAndTheEndIsReported)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    struct Case {
        const char *name;
        QStringList format;
    };
    const std::vector<Case> cases = {
        {"tone16.wav", {"-r", "48000", "-c", "2", "-b", "16"}},
        // Plain WAVE headers: sox writes the extensible form, which Zarvo refuses, from 24 bits on.
        {"tone24.wav", {"-t", "wavpcm", "-r", "48000", "-c", "2", "-b", "24"}},
        {"tonef.wav", {"-t", "wavpcm", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"}},
        {"tone.aiff", {"-r", "48000", "-c", "2", "-b", "16"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        owner = Owner();
        const QString path =
            soxMade(*dir, c.name, c.format, {"synth", "0.1", "sine", "440", "sine", "1000", "gain", "-3"});
        const auto expected = soxDecoded(path, 2);
        ASSERT_EQ(expected[0].size(), 4800u);
        addLayer(path);
        auto stream = running();
        ASSERT_TRUE(stream);
        playRange(*stream, VLRange(0, 0.1));
        const auto out = hear(4800 + 1024);
        for (size_t ch = 0; ch < 2; ++ch) {
            for (size_t k = 0; k < 4800; ++k)
                ASSERT_EQ(out[ch][k], expected[ch][k]) << "channel " << ch << " frame " << k;
            for (size_t k = 4800; k < out[ch].size(); ++k)
                ASSERT_EQ(out[ch][k], 0.0f) << "after the last frame, channel " << ch << " frame " << k;
        }
        stream->deliverEvents();
        ASSERT_GE(owner.news.size(), 3u);
        EXPECT_EQ(owner.news.front(), "start");
        EXPECT_EQ(owner.news[owner.news.size() - 2], "position");
        EXPECT_EQ(owner.news.back(), "stop");
        EXPECT_NEAR(owner.last, 0.1, 1e-7) << "the last position is the end";
        EXPECT_FALSE(stream->isPlaying());
    }
}

TEST_F(PlaybackStreamTest, AStopRightAfterPlayReportsNothing)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    addLayer(soxMade(*dir, "stop.wav", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "0.5", "sine", "440"}));
    auto stream = running();
    ASSERT_TRUE(stream);
    playRange(*stream, VLRange(0, 0.5));
    stream->stopPlayback();
    const auto out = hear(2048);
    for (const auto &channel : out)
        for (float v : channel)
            ASSERT_EQ(v, 0.0f);
    stream->deliverEvents();
    EXPECT_TRUE(owner.news.empty());
    EXPECT_FALSE(stream->isPlaying());

    // A stop during playback: one last position, then the stop.
    playRange(*stream, VLRange(0, 0.5));
    hear(1024);
    stream->stopPlayback();
    hear(512);
    stream->deliverEvents();
    ASSERT_GE(owner.news.size(), 3u);
    EXPECT_EQ(owner.news.front(), "start");
    EXPECT_EQ(owner.news.back(), "stop");
    EXPECT_EQ(owner.news[owner.news.size() - 2], "position");
    EXPECT_EQ(std::count(owner.news.begin(), owner.news.end(), "position"), 1) << "positions coalesce";
}

TEST_F(PlaybackStreamTest, MidiNotesSetCents)
{
    auto stream = VLPlaybackStream::createWithDelegate(&owner);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->construct());
    const std::pair<uint8_t, std::pair<float, int32_t>> rows[] = {
        {72, {1200.0f, 72}}, {48, {-1200.0f, 48}}, {200, {0.0f, 60}}, {128, {0.0f, 60}}, {61, {100.0f, 61}}};
    for (const auto &[note, want] : rows) {
        stream->setMidiPlaybackNote(note);
        EXPECT_EQ(stream->midiVarispeed()->cents(), want.first) << int(note);
        EXPECT_EQ(stream->midiPlaybackNote(), want.second) << int(note);
    }
}

TEST_F(PlaybackStreamTest, WithoutLayersAssemblyDoesNothingAndWithoutAMasterNothingIsBuilt)
{
    auto stream = VLPlaybackStream::createWithDelegate(&owner);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->assemble());
    owner.master = nullptr;
    auto lacking = VLPlaybackStream::createWithDelegate(&owner);
    ASSERT_TRUE(lacking);
    VLError error;
    EXPECT_FALSE(lacking->construct(&error));
}

TEST_F(PlaybackStreamTest, LayersReachTheDeviceAtTheirStrengthAndCombineType)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString a = soxMade(*dir, "a.wav", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "0.1", "sine", "300"});
    const QString b = soxMade(*dir, "b.wav", {"-t", "wavpcm", "-r", "48000", "-c", "6", "-b", "16"},
                              {"synth", "0.1", "sine", "500", "sine", "700", "sine", "900", "sine", "1100", "sine",
                               "1300", "sine", "1500"});
    const auto da = soxDecoded(a, 1);
    const auto db = soxDecoded(b, 6);
    struct Row {
        int32_t type;
        float strength;
    };
    for (const Row &row : {Row{0, 0.5f}, Row{1, 0.25f}, Row{3, 1.0f}}) {
        SCOPED_TRACE(row.type);
        owner = Owner();
        addLayer(a);
        auto second = addLayer(b);
        second->setCombineType(row.type);
        second->setStrength(row.strength);
        auto stream = running();
        ASSERT_TRUE(stream);
        playRange(*stream, VLRange(0, 0.1));
        const auto out = hear(4800);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t k = 0; k < 4800; k += 7) {
                const double x = da[0][k], y = db[ch][k] * row.strength;
                const double want = row.type == 0 ? x + y : row.type == 1 ? x - y : x * y;
                ASSERT_NEAR(out[ch][k], want, 1e-6) << "channel " << ch << " frame " << k;
            }
    }
}

class PlaybackThreadsTest : public PlaybackStreamTest {};

// Start and stop from two threads while the device runs: the command word and the event
// queue are what they share; the render thread takes the layers only under the render lock.
TEST_F(PlaybackThreadsTest, StartAndStopFromTwoThreads)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    addLayer(soxMade(*dir, "threads.wav", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "1", "sine", "440"}));
    auto stream = running();
    ASSERT_TRUE(stream);
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            i % 2 ? stream->stopPlayback() : stream->startPlayback();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 200; ++i) {
        if (i % 3 == 0)
            stream->startPlayback();
        if (i % 5 == 0)
            stream->stopPlayback();
        play(stereo, 1);
        stream->deliverEvents();
    }
    done = true;
    other.join();
    stream->stopPlayback();
    play(stereo, 2);
    stream->deliverEvents();
    EXPECT_FALSE(stream->isPlaying());
    // Every start reported is followed by its stop, in order.
    int open = 0;
    for (const auto &n : owner.news) {
        if (n == "start")
            EXPECT_EQ(open++, 0);
        else if (n == "stop")
            EXPECT_EQ(--open, 0);
    }
    EXPECT_EQ(open, 0);
}

} // namespace
