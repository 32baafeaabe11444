// The playback stream on the null device's manual clock: files played as sox decodes them,
// speed by cents and notes against numpy, layers mixed, and the news of playback in order.
#include "LockProbe.h"
#include "StreamTestSupport.h"
#include "VLAudioFileLayer.h"
#include "VLDefaults.h"
#include "VLPlaybackStream.h"
#include "audiohw/HardwareIOUnit.h"
#include "audiounit/ComponentRegistry.h"

#include <QThread>
#include <cmath>
#include <optional>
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
    // Negative until the first position arrives, so a test can tell "no position yet" from a
    // position of 0.
    double last = -1.0;
};

// Each test builds its stream on the fixture's owner, pumps the null device by hand, calls
// deliverEvents and only then reads the news. The bounce and thread suites derive from this class
// and share its helpers and its set-up.
class PlaybackStreamTest : public NullDeviceTest {
protected:
    static void SetUpTestSuite()
    {
        // The set-up runs again for each derived suite in the same process. The function-local
        // static keeps the mixer component registered once however many suites run.
        static const bool registered = [] {
            ComponentRegistry::shared().registerModule(ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry",
                                                       VLLayerMixerEntry::componentDescription(),
                                                       QStringLiteral("Velmora: Layer Mixer"));
            return true;
        }();
        (void)registered;
        // One static pointer serves the base and derived suites in turn: each suite makes its own
        // directory here and drops the string at its end.
        dir = new QString(ZarvoTest::makeTempDir(QStringLiteral("playback")));
    }
    static void TearDownTestSuite()
    {
        // Frees the string that holds the path; the directory itself is not touched here. The null
        // afterwards lets the next suite start from a clean pointer.
        delete dir;
        dir = nullptr;
    }
    // A layer of the file at `path` added to the owner.
    std::shared_ptr<VLAudioFileLayer> addLayer(const QString &path)
    {
        // EXPECT rather than ASSERT here and in running(), because ASSERT can leave only a
        // function that returns void. A file that fails to open is reported, and the layer is
        // still added, so layer indexes stay as the test expects.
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
        // The stream is handed the address of the fixture's owner. The tests keep the stream in a
        // local, which is destroyed before the fixture's members, so the owner outlives it.
        auto stream = VLPlaybackStream::createWithDelegate(&owner, &error);
        EXPECT_TRUE(stream) << error.description().toStdString();
        if (!stream)
            return nullptr;
        // Constructing comes before starting. If either fails, the failure is recorded but the
        // stream is still returned; null comes back only when creation fails, and that is what the
        // callers' ASSERT_TRUE(stream) catches.
        EXPECT_TRUE(stream->construct(&error)) << error.description().toStdString();
        EXPECT_TRUE(stream->start(&error)) << error.description().toStdString();
        return stream;
    }
    // What owners do for each playback: the range on every layer, then the start.
    void playRange(VLPlaybackStream &stream, const VLRange &range, int32_t repeat = VLRepeatNone)
    {
        // Without repeat an empty range is passed, which also clears a repeat range left by an
        // earlier playback on the same stream.
        stream.setPlaybackRepeatRange(repeat == VLRepeatNone ? VLRange() : range, repeat);
        for (const auto &layer : owner.fileLayers)
            if (layer->audioFile())
                ASSERT_TRUE(layer->preparePlaybackRange(range));
        // The master layer is prepared with the same range as the file layers, and before the
        // start. A failed ASSERT leaves only this helper: the start is then skipped, but the
        // calling test goes on.
        ASSERT_TRUE(owner.master->preparePlaybackRange(range));
        stream.startPlayback();
    }
    // Pumps device cycles until `frames` frames were heard, in 256-frame buffers.
    std::vector<std::vector<float>> hear(size_t frames)
    {
        // Rounds up to whole cycles, so the result can be longer than asked: 5824 frames become 23
        // cycles, which is 5888 frames. Callers that look past the end of a file must use the size
        // of the result.
        return play(stereo, uint32_t((frames + 255) / 256));
    }
    // Loops that need a fresh owner assign a new Owner to this member rather than making another
    // one, so its address stays the one that streams are given.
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
        // Clears the layers, the news and the last position, and brings a new master layer. The
        // stream of the previous round is already gone, since it was local to the loop body.
        owner = Owner();
        const QString path =
            soxMade(*dir, c.name, c.format, {"synth", "0.1", "sine", "440", "sine", "1000", "gain", "-3"});
        // The reference is sox's own decoding of the very file the stream plays, so the generated
        // tone need not be computed here.
        const auto expected = soxDecoded(path, 2);
        // 0.1 s at 48000 Hz is 4800 frames. Checking it first keeps the comparison below within
        // the bounds of the reference.
        ASSERT_EQ(expected[0].size(), 4800u);
        addLayer(path);
        auto stream = running();
        ASSERT_TRUE(stream);
        playRange(*stream, VLRange(0, 0.1));
        // The 1024 frames beyond the file show that silence follows its last frame, and give the
        // render the cycles in which it reports the end.
        const auto out = hear(4800 + 1024);
        for (size_t ch = 0; ch < 2; ++ch) {
            // Exact equality is meant: file and device both run at 48 kHz with two channels and
            // the layer is at its default strength, so the graph may not change a single bit of a
            // sample.
            for (size_t k = 0; k < 4800; ++k)
                ASSERT_EQ(out[ch][k], expected[ch][k]) << "channel " << ch << " frame " << k;
            for (size_t k = 4800; k < out[ch].size(); ++k)
                ASSERT_EQ(out[ch][k], 0.0f) << "after the last frame, channel " << ch << " frame " << k;
        }
        // The news is handed to the owner by this call, on the test's thread, so it has to come
        // before any look at owner.news.
        stream->deliverEvents();
        ASSERT_GE(owner.news.size(), 3u);
        EXPECT_EQ(owner.news.front(), "start");
        // The position just before the stop is the final one. An owner that shows the playhead
        // thus has the end position before it hears that playback is over.
        EXPECT_EQ(owner.news[owner.news.size() - 2], "position");
        EXPECT_EQ(owner.news.back(), "stop");
        // One frame at 48 kHz lasts about 2.1e-5 s, so this tolerance is far below a frame: the
        // end has to be exact, not rounded to a device cycle.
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
    // No cycle is pumped between the start and this stop, so the render meets both at once and
    // must treat the playback as one that did not take place.
    stream->stopPlayback();
    const auto out = hear(2048);
    // Eight cycles were pumped, and not even a first buffer of the file may slip through.
    for (const auto &channel : out)
        for (float v : channel)
            ASSERT_EQ(v, 0.0f);
    stream->deliverEvents();
    EXPECT_TRUE(owner.news.empty());
    EXPECT_FALSE(stream->isPlaying());

    // A stop during playback: one last position, then the stop.
    playRange(*stream, VLRange(0, 0.5));
    // Four cycles play, then the stop is requested, then two more cycles let the render thread
    // meet it and report it.
    hear(1024);
    stream->stopPlayback();
    hear(512);
    stream->deliverEvents();
    // The news was empty before this second playback, so start, position and stop are the least it
    // can hold now.
    ASSERT_GE(owner.news.size(), 3u);
    EXPECT_EQ(owner.news.front(), "start");
    EXPECT_EQ(owner.news.back(), "stop");
    EXPECT_EQ(owner.news[owner.news.size() - 2], "position");
    // Several cycles passed with no delivery in between. Their positions must arrive as one, the
    // newest, instead of a backlog that the owner has to work through.
    EXPECT_EQ(std::count(owner.news.begin(), owner.news.end(), "position"), 1) << "positions coalesce";
}

// The queue is driven directly, without a stream or a device, and with nobody popping until it has
// been overfilled.
TEST(PlaybackEventQueueTest, AFullQueueKeepsTheNewestPositionAndEveryStop)
{
    VLPlaybackEventQueue queue;
    using Kind = VLPlaybackEventQueue::Kind;
    EXPECT_TRUE(queue.push(Kind::Started));
    // The results are ignored on purpose, since a position may be refused or set aside once the
    // queue is full. What matters is checked after draining: order, and that the newest one
    // survives.
    for (int i = 0; i < 1000; ++i)
        queue.push(Kind::Position, i);
    EXPECT_TRUE(queue.push(Kind::Stopped)) << "a stop always finds room";
    VLPlaybackEventQueue::Event event;
    std::vector<Kind> kinds;
    double lastPosition = -1;
    // pop returns false when nothing is left, so this drains the queue completely before the order
    // is judged.
    while (queue.pop(event)) {
        kinds.push_back(event.kind);
        if (event.kind == Kind::Position) {
            // Starting from -1 lets position 0 pass. The comparison is strict, so a position
            // delivered twice would fail just as one out of order would.
            EXPECT_GT(event.position, lastPosition) << "positions in order";
            lastPosition = event.position;
        }
    }
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), Kind::Started);
    EXPECT_EQ(kinds.back(), Kind::Stopped);
    // Positions run from 0 to 999, so 999 is the last one pushed. Losing it would leave an owner
    // with a stale playhead when the stop arrives.
    EXPECT_EQ(lastPosition, 999.0) << "the newest position comes before the stop";
    // Draining must also have used up the position that was set aside; one left here would be
    // delivered after the stop.
    double waiting = 0;
    EXPECT_FALSE(queue.takeWaitingPosition(waiting));
}

TEST_F(PlaybackStreamTest, MidiNotesSetCents)
{
    auto stream = VLPlaybackStream::createWithDelegate(&owner);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->construct());
    // Each semitone from note 60 is 100 cents: 72 gives (72 - 60) * 100 = 1200 and 48 gives -1200.
    // Values of 128 and above are no notes and fall back to note 60 with 0 cents. The row for 200
    // follows the one for 48, so a value that merely stayed as it was would show as -1200.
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
    // With no layers there is nothing to build, and that counts as success, even on a stream that
    // has not been constructed.
    EXPECT_TRUE(stream->assemble());
    owner.master = nullptr;
    // Creation succeeds without a master layer; it is construct that has to refuse. A caller must
    // therefore check both results.
    auto lacking = VLPlaybackStream::createWithDelegate(&owner);
    ASSERT_TRUE(lacking);
    VLError error;
    EXPECT_FALSE(lacking->construct(&error));
}

TEST_F(PlaybackStreamTest, LayersReachTheDeviceAtTheirStrengthAndCombineType)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString a = soxMade(*dir, "a.wav", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "0.1", "sine", "300"});
    // Six different tones make a channel that lands in the wrong place visible. On the stereo
    // device only the first two are heard and compared.
    const QString b = soxMade(*dir, "b.wav", {"-t", "wavpcm", "-r", "48000", "-c", "6", "-b", "16"},
                              {"synth", "0.1", "sine", "500", "sine", "700", "sine", "900", "sine", "1100", "sine",
                               "1300", "sine", "1500"});
    const auto da = soxDecoded(a, 1);
    const auto db = soxDecoded(b, 6);
    struct Row {
        int32_t type;
        float strength;
    };
    // By the formula below, type 0 adds, 1 subtracts and 3 multiplies. Each row also has its own
    // strength, so a strength that is ignored fails in the first two rows.
    for (const Row &row : {Row{0, 0.5f}, Row{1, 0.25f}, Row{3, 1.0f}}) {
        SCOPED_TRACE(row.type);
        owner = Owner();
        // The mono file is the lower layer and the second one is combined onto it, which matters
        // for the subtraction: the result is a minus b.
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
                // The mono layer has to reach both device channels, hence da[0] for either.
                // Strength applies to the second layer before combining: samples 0.4 and 0.8 at
                // strength 0.25 with type 1 give 0.4 - 0.2 = 0.2.
                const double x = da[0][k], y = db[ch][k] * row.strength;
                const double want = row.type == 0 ? x + y : row.type == 1 ? x - y : x * y;
                ASSERT_NEAR(out[ch][k], want, 1e-6) << "channel " << ch << " frame " << k;
            }
    }
}

// Where the tone of channel 0 sounds above a tenth of full scale: first and one past last.
std::pair<size_t, size_t> soundingExtent(const std::vector<float> &x)
{
    // Silence leaves these values as they are and returns {size, 0}, which fails the callers'
    // checks of both ends.
    size_t first = x.size(), last = 0;
    for (size_t k = 0; k < x.size(); ++k)
        if (std::fabs(x[k]) > 0.1f) {
            // Samples 0, 0.05, 0.5, -0.3, 0 give {2, 4}: the quiet one does not count, and the end
            // is one past the last loud one. Zero crossings inside the tone do no harm, because
            // only the outermost loud samples decide.
            first = std::min(first, k);
            last = k + 1;
        }
    return {first, last};
}

// Length and pitch are checked together, since a varispeed changes both by the same factor: at
// twice the speed the tone lasts half as long and sounds an octave higher.
TEST_F(PlaybackStreamTest, SpeedByCentsAndNotesChangesLengthAndPitch)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"));
    const QString tone = soxMade(*dir, "speed.wav", {"-r", "48000", "-c", "1", "-b", "16"},
                                 {"synth", "0.25", "sine", "1000", "gain", "-1"});
    // A row sets either the cents or the note and leaves the other neutral, so each way of
    // changing speed is tested alone.
    struct Row {
        const char *name;
        float cents;
        int note;   // -1: none
    };
    const Row rows[] = {{"+1200 cents", 1200, -1}, {"-1200 cents", -1200, -1}, {"+700 cents", 700, -1},
                        {"note 72", 0, 72},       {"note 48", 0, 48},         {"note 200", 0, 200}};
    std::vector<std::vector<float>> windows;
    std::vector<double> speeds;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        owner = Owner();
        addLayer(tone);
        auto stream = running();
        ASSERT_TRUE(stream);
        stream->setVarispeed(row.cents);
        // A row without a note passes 128, the first value outside the notes, which adds no cents.
        // The row for 200 checks the same for a larger value.
        const int note = row.note < 0 ? 128 : row.note;
        stream->setMidiPlaybackNote(uint8_t(std::min(note, 255)));
        playRange(*stream, VLRange(0, 0.25));
        const double cents = row.cents + (note < 128 ? (note - 60) * 100.0 : 0.0);
        // 1200 cents double the speed. For 700 cents it is 2^(7/12), about 1.498, so the 12000
        // frames of the file last about 8009 on the device.
        const double speed = std::pow(2.0, cents / 1200.0);
        // 0.25 s is 12000 frames: 6000 at double speed and 24000 at half speed. The extra 4096 let
        // the tone end within what is captured.
        const auto out = hear(size_t(12000 / speed) + 4096);
        const auto [first, last] = soundingExtent(out[0]);
        EXPECT_LT(first, 64u);
        // The margin of 64 frames at each end leaves room for the varispeed's own filtering and
        // block size.
        EXPECT_NEAR(double(last), 12000.0 / speed, 64.0);
        // Frames 1024 to 5120 lie inside even the shortest tone, which ends near 6000, so neither
        // the onset nor the end blurs the measured pitch.
        windows.emplace_back(out[0].begin() + 1024, out[0].begin() + 1024 + 4096);
        speeds.push_back(speed);
        stream->deliverEvents();
        EXPECT_EQ(owner.news.back(), "stop");
    }
    // 4096 frames of each, from within the tone, through numpy at once.
    const auto peaks = ZarvoTest::numpyPeakFrequencies(windows, 0, 4096, 48000.0);
    // The peaks are matched to the rows by index below, so a missing one has to stop the test
    // here.
    ASSERT_EQ(peaks.size(), speeds.size());
    for (size_t i = 0; i < speeds.size(); ++i)
        EXPECT_NEAR(peaks[i], 1000.0 * speeds[i], 1000.0 * speeds[i] * 1e-3) << rows[i].name;
}

TEST_F(PlaybackStreamTest, AtPlus1200CentsThePositionRunsTwiceAsFast)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString file = soxMade(*dir, "long.wav", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "5", "sine", "440"});
    double moved[2] = {0, 0};
    for (int i : {0, 1}) {
        owner = Owner();
        addLayer(file);
        auto stream = running();
        ASSERT_TRUE(stream);
        stream->setVarispeed(i ? 1200.0f : 0.0f);
        playRange(*stream, VLRange(0, 5));
        // Forty cycles get playback going before the first reading, so that whatever happens at
        // the start does not count as movement.
        hear(256 * 40);
        stream->deliverEvents();
        const double before = owner.last;
        // 300 cycles are 76800 frames, or 1.6 s of device time. With the 40 before, double speed
        // uses about 3.6 s of the file, so the end of the 5 s is not reached and cannot cut the
        // distance short.
        hear(256 * 300);
        stream->deliverEvents();
        moved[i] = owner.last - before;
    }
    // At normal speed the position must advance by exactly the frames the device took, with no
    // error building up over the cycles.
    EXPECT_NEAR(moved[0], 256 * 300 / 48000.0, 1e-9) << "the layers' frames are the device's";
    // The varispeed pulls its input in pieces of its own size: within one such piece.
    EXPECT_NEAR(moved[1] / moved[0], 2.0, 0.04);
}

TEST_F(PlaybackStreamTest, A44kFileOnA48kDeviceKeepsItsLengthAndTone)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"));
    addLayer(soxMade(*dir, "cd.wav", {"-r", "44100", "-c", "1", "-b", "16"}, {"synth", "0.2", "sine", "1000"}));
    auto stream = running();
    ASSERT_TRUE(stream);
    playRange(*stream, VLRange(0, 0.2));
    // The file's 8820 frames at 44.1 kHz become 9600 at 48 kHz, the same 0.2 s. Played without
    // conversion they would end 780 frames early, far outside the margin of 8 below.
    const auto out = hear(9600 + 2048);
    EXPECT_TRUE(isConvertedMonoTone(out, 9600, 1000.0));
    const auto [first, last] = soundingExtent(out[0]);
    EXPECT_LT(first, 8u);
    EXPECT_NEAR(double(last), 9600.0, 8.0);
    stream->deliverEvents();
    // The position is reported in seconds of the file, so the conversion must not show in it.
    EXPECT_NEAR(owner.last, 0.2, 1e-7);
}

// Selecting a file swaps it under the running device: a device that cannot even be stopped
// plays on, and the sound has no gap longer than one period while files change every cycle.
TEST_F(PlaybackStreamTest, FilesChangeWithoutStoppingTheDevice)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    std::vector<std::shared_ptr<VLAudioFile>> files;
    // Ten files with different tones, made and opened before playback, so that the loop below
    // measures the swap and not the work of sox.
    for (int i = 0; i < 10; ++i) {
        const QString path = soxMade(*dir, QStringLiteral("row%1.wav").arg(i), {"-r", "48000", "-c", "2", "-b", "16"},
                                     {"synth", "1", "sine", QString::number(300 + 50 * i)});
        files.push_back(VLAudioFile::createWithPath(path));
        ASSERT_TRUE(files.back());
    }
    auto layer = std::make_shared<VLAudioFileLayer>();
    ASSERT_TRUE(layer->setAudioFile(files[0]));
    owner.fileLayers.push_back(layer);
    auto stream = running();
    ASSERT_TRUE(stream);
    playRange(*stream, VLRange(0, 1));
    // From here the device would hang in a stop: a swap that stopped it fails.
    struct Hang {
        NullBackend &backend;
        DeviceID device;
        Hang(NullBackend &b, DeviceID d) : backend(b), device(d)
        {
            // The short timeout makes a stop that is attempted fail after 50 ms instead of holding
            // up the test. The destructor puts both settings back, also when an ASSERT leaves the
            // test early.
            platform::audiohw::HardwareIOUnit::setStopTimeoutForTesting(std::chrono::milliseconds(50));
            backend.setStopHangs(device, true);
        }
        ~Hang()
        {
            backend.setStopHangs(device, false);
            platform::audiohw::HardwareIOUnit::setStopTimeoutForTesting(std::chrono::milliseconds(2000));
        }
    };
    // Built in place, since a temporary moved in would run its destructor and lift the hang at
    // once. Being declared after the stream, it is also destroyed before it, so the stream's own
    // shutdown does not run into the hang.
    std::optional<Hang> hang(std::in_place, *backend, stereo);
    // Exactly the 30 cycles of the loop are captured, 7680 frames, so the silence measured below
    // covers the whole time in which files change.
    backend->setCapture(stereo, 30 * 256);
    for (int step = 0; step < 30; ++step) {
        // What the workspace does for a new row while playing: the file, then its playback.
        if (step % 3 == 1) {
            VLError error;
            // The steps 1, 4, up to 28 select the files 0 to 9. The two cycles between swaps let
            // each new file be heard, so a swap that leaves silence behind shows as a gap.
            EXPECT_TRUE(layer->setAudioFile(files[size_t(step / 3)], &error)) << error.description().toStdString();
            playRange(*stream, VLRange(0, 1));
        }
        backend->pump(1);
    }
    // Lifted before the checks, so that what follows and the end of the test can stop the device
    // normally.
    hang.reset();
    EXPECT_TRUE(stream->isRunning());
    const auto out = backend->captured(stereo);
    ASSERT_EQ(out[0].size(), 30u * 256u);
    size_t silent = 0, longest = 0;
    for (float v : out[0]) {
        // Counts zeros in a row and starts again at the first other sample: 0, 0, 0.1, 0 gives a
        // longest run of 2.
        silent = v == 0.0f ? silent + 1 : 0;
        longest = std::max(longest, silent);
    }
    // A sine crosses zero now and then: a few samples in a row, never a period.
    EXPECT_LT(longest, 256u);
    stream->deliverEvents();
    // The last range was started at step 28 and is 1 s long, of which two cycles have been played,
    // so it must still be going.
    EXPECT_TRUE(stream->isPlaying());
    EXPECT_TRUE(alerts().empty());
}

// The graph follows the file's channels: a 6-channel file after a stereo one plays 6 on a
// 6-channel device, and back on a stereo file the stream has 2 again.
TEST_F(PlaybackStreamTest, ASixChannelFileAfterAStereoOnePlaysSix)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString two = soxMade(*dir, "two44.wav", {"-r", "44100", "-c", "2", "-b", "16"},
                                {"synth", "1", "sine", "200", "sine", "300"});
    // A plain WAVE header: sox writes the extensible form, which Zarvo refuses, for 6 channels.
    const QString six = soxMade(*dir, "six44.wav", {"-t", "wavpcm", "-r", "44100", "-c", "6", "-b", "16"},
                                {"synth", "1", "sine", "200", "sine", "300", "sine", "400", "sine", "500", "sine",
                                 "600", "sine", "700"});
    auto layer = addLayer(two);
    auto stream = running();
    ASSERT_TRUE(stream);
    VLError error;
    // The device changes under a running stream. The stereo file stays loaded, so the first check
    // shows a two-channel graph on a device with six.
    ASSERT_TRUE(stream->setDevice(VLAudioDevice(usb), &error)) << error.description().toStdString();
    // Plays from the beginning and returns the highest level of each device channel.
    const auto loudness = [&](uint32_t cycles) {
        playRange(*stream, VLRange(0, 0.5));
        const auto out = play(usb, cycles);
        std::vector<float> peaks;
        for (const auto &channel : out) {
            float peak = 0.0f;
            for (float v : channel)
                peak = std::max(peak, std::fabs(v));
            peaks.push_back(peak);
        }
        stream->stopPlayback();
        // The stop takes effect in the render, so two cycles are pumped to let it through.
        // Otherwise the next file would be set while the old playback is still running.
        play(usb, 2);
        return peaks;
    };
    auto peaks = loudness(40);
    ASSERT_EQ(peaks.size(), 6u);
    EXPECT_GT(peaks[1], 0.5f);
    // Exactly zero: the channels beyond the file's own must stay silent, not carry a copy or a
    // leak of the first two.
    EXPECT_EQ(peaks[2], 0.0f) << "a stereo file sounds on two channels";

    auto sixFile = VLAudioFile::createWithPath(six, &error);
    ASSERT_TRUE(sixFile) << error.description().toStdString();
    // The file is all that is changed; the test neither assembles nor restarts the stream, which
    // has to widen the graph to six channels by itself.
    ASSERT_TRUE(layer->setAudioFile(sixFile, &error)) << error.description().toStdString();
    peaks = loudness(40);
    for (size_t c = 0; c < 6; ++c)
        EXPECT_GT(peaks[c], 0.5f) << "channel " << c;

    // Going back matters as much: channels left over from the six-channel file would still sound
    // at index 5.
    ASSERT_TRUE(layer->setAudioFile(VLAudioFile::createWithPath(two), &error)) << error.description().toStdString();
    peaks = loudness(40);
    EXPECT_GT(peaks[0], 0.5f);
    EXPECT_EQ(peaks[5], 0.0f);
    EXPECT_TRUE(stream->isRunning());
}

// The render thread, armed by the device's cycle hooks, neither allocates nor blocks while
// main loops, changes speed and repeat, starts, stops and changes the file.
TEST_F(PlaybackStreamTest, TheRenderThreadNeitherAllocatesNorBlocks)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString one = soxMade(*dir, "one.wav", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "1", "sine", "440"});
    // At 44.1 kHz where the other file has 48, so changing between them also changes the rate
    // conversion while the render is being watched.
    const QString two = soxMade(*dir, "two.wav", {"-r", "44100", "-c", "2", "-b", "16"}, {"synth", "1", "sine", "660"});
    auto layer = addLayer(one);
    VLError error;
    auto other = VLAudioFile::createWithPath(two, &error);
    ASSERT_TRUE(other) << error.description().toStdString();
    auto stream = running();
    ASSERT_TRUE(stream);
    // A unit on the file layer: its automation runs on the render thread, behind the
    // converter's latency.
    ASSERT_TRUE(layer->setAudioUnitsState({VLDynamicsEntry::create()->state()}, &error));
    // The graph with the new unit is built before the probes are reset and armed, so its
    // construction is not counted.
    ASSERT_TRUE(stream->assemble(&error)) << error.description().toStdString();
    LockProbe::reset();
    Allocations::reset();
    // The probe is armed only inside a device cycle. What the test does between two pumps, such as
    // opening files, may lock and allocate freely.
    backend->setCycleHooks([] { LockProbe::arm(); }, [] { LockProbe::disarm(); });
    const int32_t modes[] = {VLRepeatLoop, VLRepeatPingPong, VLRepeatReverseLoop, VLRepeatNone};
    // One action or none, then one cycle: each change is met by the very next render. Across the
    // 400 steps the same action recurs every ten.
    for (int step = 0; step < 400; ++step) {
        switch (step % 10) {
        case 0:
            // Steps 0, 10, 20 and 30 use the four modes in turn, then they repeat. The start moves
            // between 0.1 s and 0.4 s, as step % 7 takes the values 0 to 6.
            playRange(*stream, VLRange(0.1 + 0.05 * (step % 7), 0.3), modes[(step / 10) % 4]);
            break;
        case 3:
            stream->setVarispeed(float((step % 5) * 300 - 600));
            break;
        case 5:
            // Changes the repeat range in the middle of a playback. The index stays below 3, so
            // this picks among the three repeating modes and leaves out VLRepeatNone.
            stream->setPlaybackRepeatRange(VLRange(0.2, 0.1 + 0.01 * (step % 9)), modes[step % 3]);
            break;
        case 7:
            stream->stopPlayback();
            break;
        case 8:
            // True at steps 8, 48, 88 and so on. They alternate between the file opened in advance
            // and the first one opened anew, so the old file is released while the render is in
            // use.
            if (step % 40 == 8)
                ASSERT_TRUE(layer->setAudioFile(step % 80 == 8 ? other : VLAudioFile::createWithPath(one)));
            break;
        default:
            break;
        }
        backend->pump(1);
        stream->deliverEvents();
    }
    // The hooks come off before the counts are read, so the probe is no longer armed while the
    // stream is taken down.
    backend->setCycleHooks(nullptr, nullptr);
    const LockProbe::Counts c = LockProbe::counts();
    // The message breaks the total down by kind, since the sum alone would not tell what the
    // render thread did.
    EXPECT_EQ(c.total(), 0u) << "locks " << c.locks << ", waits " << c.waits << ", sleeps " << c.sleeps << ", opens "
                             << c.opens << ", writes " << c.writes;
    EXPECT_EQ(Allocations::count(), 0u);
}

// ---------------------------------------------------------------------------------------
// Bounce

class BounceTest : public PlaybackStreamTest {
protected:
    // n stereo 16-bit files of `seconds` at 48 kHz, tones of different pitch, as layers.
    std::vector<QString> layersOfTones(int n, double seconds)
    {
        std::vector<QString> paths;
        for (int i = 0; i < n; ++i) {
            // At -30 dB a tone peaks near 0.032, so even eight of them add up to about 0.25. The
            // mix stays well below full scale and clipping can play no part in the comparison with
            // sox.
            paths.push_back(soxMade(*dir, QStringLiteral("bounce%1.wav").arg(i), {"-r", "48000", "-c", "2", "-b", "16"},
                                    {"synth", QString::number(seconds), "sine", QString::number(200 + 150 * i),
                                     "sine", QString::number(310 + 90 * i), "gain", "-30"}));
            addLayer(paths.back());
        }
        return paths;
    }
    static QVariantMap instructions(std::vector<int> layers, double seconds)
    {
        QVariantList indexes;
        for (int i : layers)
            indexes.append(i);
        // The indexes refer to the owner's list of layers, in the order they were added. The
        // bounce is at 48 kHz, the rate of the files, so no conversion blurs an exact comparison.
        return {{"layerIndexes", indexes},
                {"rate", 48000},
                {"channels", QVariantList{0, 1}},
                {"range", VLRange(0, seconds).toVariant()}};
    }
    // Everything the bounce makes, asking `each` frames a call; the count of each call.
    static std::vector<std::vector<float>> bounced(VLPlaybackStream &stream, uint32_t each,
                                                   std::vector<uint32_t> *counts = nullptr)
    {
        std::vector<std::vector<float>> out(2);
        // The bound ends a bounce that would go on without end; the regular way out is the short
        // call below.
        for (int call = 0; call < 100000; ++call) {
            VLError error;
            EXPECT_TRUE(stream.renderProcess(each, &error)) << error.description().toStdString();
            const VLNativeAudioBuffer *b = stream.processBuffer();
            // Recorded before the check for the end, so the last, short or empty call is counted
            // too.
            if (counts)
                counts->push_back(b->frames());
            for (uint32_t c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), b->channel(c), b->channel(c) + b->frames());
            // Fewer frames than asked mark the end. If the length is a multiple of `each`, that
            // takes one more, empty call: 12000 frames in calls of 1000 need 13.
            if (b->frames() < each)
                break;
        }
        return out;
    }
};

TEST_F(BounceTest, EightLayersMixAsSoxMixesThemAndTwoExactly)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const auto paths = layersOfTones(8, 0.25);
    auto stream = running();
    ASSERT_TRUE(stream);
    for (int n : {8, 2}) {
        SCOPED_TRACE(n);
        // -D turns off dither, which would add noise, and -m mixes the inputs. The explicit volume
        // of 1 for each input keeps sox from scaling them down by their number.
        QStringList args = {"-D", "-m"};
        std::vector<int> indexes;
        for (int i = 0; i < n; ++i) {
            args << "-v" << "1" << paths[size_t(i)];
            indexes.push_back(i);
        }
        const QString mixed = *dir + QStringLiteral("/mixed%1.wav").arg(n);
        // Written as 32-bit floating point, since rounding the mix to 16 bits would hide or cause
        // differences.
        args << "-e" << "floating-point" << "-b" << "32" << mixed;
        const auto r = ZarvoTest::run(QStringLiteral("sox"), args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const auto want = soxDecoded(mixed, 2);

        VLError error;
        // The same running stream bounces twice, eight layers and then two of them, so endProcess
        // must leave it ready for the next beginProcess.
        ASSERT_TRUE(stream->beginProcess(instructions(indexes, 0.25), &error)) << error.description().toStdString();
        const auto got = bounced(*stream, 1000);
        ASSERT_TRUE(stream->endProcess(&error)) << error.description().toStdString();
        for (size_t c = 0; c < 2; ++c) {
            ASSERT_EQ(got[c].size(), 12000u);
            ASSERT_EQ(want[c].size(), 12000u);
            for (size_t k = 0; k < 12000; ++k) {
                // Two samples give the same floating-point sum in either order. With eight, the
                // order of adding can change the last bits, hence the tolerance of a millionth.
                if (n == 2)
                    ASSERT_EQ(got[c][k], want[c][k]) << "channel " << c << " frame " << k;
                else
                    ASSERT_NEAR(got[c][k], want[c][k], 1e-6) << "channel " << c << " frame " << k;
            }
        }
    }
}

TEST_F(BounceTest, TheCallsAndTheirSlices)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    layersOfTones(2, 1.0);
    owner.fileLayers.push_back(std::make_shared<VLAudioFileLayer>());   // without a file
    auto stream = running();
    ASSERT_TRUE(stream);
    VLError error;
    // Index 2 is the layer added without a file, so the instructions are well formed and still
    // leave nothing to render.
    EXPECT_FALSE(stream->beginProcess({{"layerIndexes", QVariantList{2}}, {"rate", 48000}, {"channels", QVariantList{0}}}))
        << "only a layer without a file: nothing to bounce";
    // endProcess has to succeed after a refused beginProcess as well, and leave the stream able to
    // bounce.
    ASSERT_TRUE(stream->endProcess(&error)) << error.description().toStdString();

    // 1 s at 48 kHz in calls of 1000: 48 full calls, then one of none.
    ASSERT_TRUE(stream->beginProcess(instructions({0, 1, 2}, 1.0), &error)) << error.description().toStdString();
    std::vector<uint32_t> counts;
    bounced(*stream, 1000, &counts);
    // 48000 frames fill 48 calls exactly, so only call 49, at index 48, can tell that the end is
    // reached. The layer without a file is among the indexes and must not disturb this.
    ASSERT_EQ(counts.size(), 49u);
    EXPECT_EQ(counts[47], 1000u);
    EXPECT_EQ(counts[48], 0u);
    EXPECT_EQ(stream->processProgress(), 1.0f);
    // Asking again after the end is no error: the call succeeds and the buffer is empty, so a
    // caller may loop on the frame count alone.
    ASSERT_TRUE(stream->renderProcess(500, &error));
    EXPECT_EQ(stream->processBuffer()->frames(), 0u) << "after the end nothing more";
    ASSERT_TRUE(stream->endProcess(&error));

    // One layer alone, converted to 16-bit integers: 2 bytes a frame in each channel.
    QVariantMap integer = instructions({0}, 0.01);
    // These two keys ask for a converted copy of each rendered buffer beside the floating-point
    // one, which is still checked for its 300 frames.
    integer.insert("converterFormat", 4);
    integer.insert("converterRange", 16);
    ASSERT_TRUE(stream->beginProcess(integer, &error)) << error.description().toStdString();
    ASSERT_TRUE(stream->renderProcess(300, &error));
    EXPECT_EQ(stream->processBuffer()->frames(), 300u);
    ASSERT_TRUE(stream->convertedProcessBuffer());
    // 300 frames of 2 bytes are 600. The length is that of one channel: both channels together
    // would be 1200.
    EXPECT_EQ(stream->convertedProcessBuffer()->length(), 600u);
    ASSERT_TRUE(stream->endProcess(&error));

    // After the bounce the live graph sounds again.
    playRange(*stream, VLRange(0, 0.5));
    const auto out = hear(4096);
    float loudest = 0;
    for (float v : out[0])
        loudest = std::max(loudest, std::fabs(v));
    // One tone alone peaks near 0.032, so passing 0.05 takes both layers: the bounce must give
    // back the whole live graph, not just one of its layers.
    EXPECT_GT(loudest, 0.05f);
}

// The bounce's flags are property-list Booleans: "NO" and its kin keep no tail.
TEST_F(BounceTest, RetainTailReadsAsAPropertyListBoolean)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    layersOfTones(1, 0.25);
    auto stream = running();
    ASSERT_TRUE(stream);
    // Strings and real Booleans stand side by side, since the value may come from either. The
    // empty string counts as false, like a plain \"no\".
    const std::vector<std::pair<QVariant, bool>> rows = {
        {"NO", false}, {"no", false}, {"0", false}, {"", false}, {false, false},
        {"YES", true}, {"1", true},   {true, true},
    };
    for (const auto &[value, tail] : rows) {
        SCOPED_TRACE(value.toString().toStdString());
        QVariantMap given = instructions({0}, 0.25);
        given.insert("retainTail", value);
        // With the tail kept, the whole is 0.25 s of range and 1 s of tail. After the 12000 frames
        // of the range the progress is 0.25 / 1.25 = 0.2; without the tail it is already 1.
        given.insert("retainTailMax", 1.0);
        VLError error;
        ASSERT_TRUE(stream->beginProcess(given, &error)) << error.description().toStdString();
        ASSERT_TRUE(stream->renderProcess(12000, &error));
        // The range is done: what is left is the tail window, 1 s of it when kept.
        EXPECT_FLOAT_EQ(stream->processProgress(), tail ? 0.2f : 1.0f);
        ASSERT_TRUE(stream->endProcess(&error)) << error.description().toStdString();
    }
}

// A bounce renders offline: the layers' units work in line what they would hand to a
// worker live (a plug-in's worker), and play live again afterwards.
TEST_F(BounceTest, TheUnitsRenderOfflineOnlyWhileBouncing)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    layersOfTones(1, 0.25);
    VLError error;
    const auto &layer = owner.fileLayers[0];
    // The state is set before the stream exists, so the live unit appears only when the stream
    // assembles its graph below.
    ASSERT_TRUE(layer->setAudioUnitsState({VLDynamicsEntry::create()->state()}, &error));
    auto stream = running();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->assemble(&error)) << error.description().toStdString();
    // Asks the live unit behind the layer's first entry, looked up anew at each call, so a unit
    // replaced by the bounce would be followed too. It returns -1 when there is no unit or the
    // property cannot be read.
    const auto offline = [&]() -> int {
        using namespace platform::audiounit;
        AudioUnit *unit = stream->audioUnitForEntry(*layer->audioUnits().at(0));
        // Neither 0 nor 1, so a read that claims success without writing the value cannot pass for
        // an answer.
        uint32_t value = 7;
        if (!unit || getPropertyAs(*unit, kPropertyOfflineRender, kScopeGlobal, 0, value) != kNoErr)
            return -1;
        return int(value);
    };
    EXPECT_EQ(offline(), 0);
    ASSERT_TRUE(stream->beginProcess(instructions({0}, 0.25), &error)) << error.description().toStdString();
    // Offline from beginProcess on, before the first frame is rendered; a switch made later would
    // let the first buffers be worked out as if live.
    EXPECT_EQ(offline(), 1);
    bounced(*stream, 4000);
    ASSERT_TRUE(stream->endProcess(&error)) << error.description().toStdString();
    EXPECT_EQ(offline(), 0);
}

// Here the device renders on a thread of its own, so these tests run the stream's calls truly at
// the same time as the render. They wait for cycles to pass instead of pumping them.
class PlaybackThreadsTest : public PlaybackStreamTest {
protected:
    // The null device on its own real-time clock, 64-frame periods at 48 kHz, counting cycles.
    void useRealtimeClock()
    {
        // Replaces the backend that the fixture made, so this must be called before running(),
        // which opens the default device of whichever backend is shared at that moment.
        backend = std::make_shared<NullBackend>(NullBackend::Clock::Realtime);
        fast = backend->addDevice({QStringLiteral("Fast"), 0, 2, 48000.0, 64, 16, 4096});
        backend->setDefaultOutputDevice(fast);
        platform::audiohw::AudioBackend::setSharedForTesting(backend);
        s_cycles.store(0);
        // Counted in the second hook, so a count stands for a cycle that has been rendered and not
        // one just begun.
        backend->setCycleHooks(nullptr, [] { s_cycles.fetch_add(1); });
    }
    void TearDown() override
    {
        // The hook comes off first, so the device thread no longer calls it while the base class
        // takes the backend down.
        if (backend)
            backend->setCycleHooks(nullptr, nullptr);
        PlaybackStreamTest::TearDown();
    }
    // Waits until the device has rendered `n` more cycles (bounded: a stalled clock fails).
    static bool cyclesPass(uint64_t n)
    {
        // Measured from the count at the moment of the call, so cycles that ran earlier do not
        // count. A cycle of 64 frames lasts about 1.3 ms, and polling every 0.2 ms adds little to
        // the wait.
        const uint64_t target = s_cycles.load() + n;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (s_cycles.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return s_cycles.load() >= target;
    }
    // What the device plays from now on: `frames` frames.
    std::vector<std::vector<float>> captureNext(uint32_t frames)
    {
        backend->setCapture(fast, frames);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<std::vector<float>> out = backend->captured(fast);
        // The device thread fills the capture, so this polls until it is full. After 30 s it
        // returns what there is, and the caller's check of the size reports the shortage.
        while (out[0].size() < frames && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            out = backend->captured(fast);
        }
        return out;
    }
    DeviceID fast = 0;
    // Atomic because the device thread adds to it while the test thread reads it.
    static std::atomic<uint64_t> s_cycles;
};

std::atomic<uint64_t> PlaybackThreadsTest::s_cycles{0};

// Preferences > Output while playing: the converter replaced 100 times, and the layers' units
// replaced and deleted in between, while the device's own thread renders. Nothing is freed
// under the render (the sanitizers watch), and the file plays on at its own rate.
TEST_F(PlaybackThreadsTest, TheConverterAndUnitsChangeWhilePlaying)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"));
    useRealtimeClock();
    // At 22.05 kHz: a converter that forgot the file's rate would play it a semitone and more sharp.
    addLayer(soxMade(*dir, "convert.wav", {"-r", "22050", "-c", "2", "-b", "16"}, {"synth", "2", "sine", "441"}));
    auto stream = running();
    ASSERT_TRUE(stream);
    playRange(*stream, VLRange(0, 2), VLRepeatLoop);
    // Lets the render get into the file first, so that the very first change below already meets a
    // graph in use.
    ASSERT_TRUE(cyclesPass(4));
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QVariantList units = {VLDynamicsEntry::create()->state()};
    for (int i = 0; i < 100; ++i) {
        VLError error;
        // Alternates between 0 and 1, so each step asks for a converter other than the one in
        // place.
        defaults.setInteger(i % 2, QStringLiteral("Playback Convertor Type"));
        ASSERT_TRUE(stream->setOutputConvertorTypeToDefault(&error)) << error.description().toStdString();
        // At least one cycle runs on the new converter before the units change, so the two kinds
        // of change are also met separately by the render.
        ASSERT_TRUE(cyclesPass(1)) << "step " << i;
        // Units come in at steps 3, 13 and so on, and go at 7, 17 and so on. The deletion at index
        // 0 thus finds the unit set four steps before, and the last deletion, at step 97, leaves
        // the final capture without units.
        if (i % 10 == 3) {
            ASSERT_TRUE(owner.master->setAudioUnitsState(units, &error)) << error.description().toStdString();
            ASSERT_TRUE(owner.fileLayers[0]->setAudioUnitsState(units, &error));
            ASSERT_TRUE(stream->assemble(&error)) << error.description().toStdString();
        } else if (i % 10 == 7) {
            ASSERT_TRUE(owner.master->deleteAudioUnitAtIndex(0, &error)) << error.description().toStdString();
            ASSERT_TRUE(owner.fileLayers[0]->deleteAudioUnits(&error));
            ASSERT_TRUE(stream->assemble(&error)) << error.description().toStdString();
        }
        ASSERT_TRUE(cyclesPass(1)) << "step " << i;
    }
    EXPECT_TRUE(stream->isRunning());
    // Half a second, which gives a spectrum in steps of 2 Hz, fine enough for the tolerance of 3
    // Hz below.
    const auto out = captureNext(24000);
    ASSERT_EQ(out[0].size(), 24000u);
    float peak = 0.0f;
    for (float v : out[0])
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.5f) << "playback goes on";
    const auto peaks = ZarvoTest::numpyPeakFrequencies(out, 0, 24000, 48000.0);
    ASSERT_FALSE(peaks.empty());
    EXPECT_NEAR(peaks[0], 441.0, 3.0);
    // The text of the first alert is read only if the check fails, when there is one, so indexing
    // an empty list does not happen.
    EXPECT_TRUE(alerts().empty()) << alerts()[0].messageText.toStdString();
    stream->stopPlayback();
}

// The start offset moves while the render reads it: under the render lock, as the rest.
TEST_F(PlaybackThreadsTest, TheStartMovesWhilePlaying)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    useRealtimeClock();
    auto layer = addLayer(soxMade(*dir, "start.wav", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "1", "sine", "440"}));
    auto stream = running();
    ASSERT_TRUE(stream);
    playRange(*stream, VLRange(0, 1), VLRepeatLoop);
    for (int i = 0; i < 200; ++i) {
        // 0.001 s is 48 frames at 48 kHz: small enough to keep the file sounding, but a real
        // change of the offset at each call.
        layer->setStart(i % 2 ? 0.001 : 0.0);
        // Most moves follow each other without a pause and may fall anywhere in a cycle. The wait
        // at every twentieth keeps all 200 from passing before the render has run at all.
        if (i % 20 == 0)
            ASSERT_TRUE(cyclesPass(1));
    }
    layer->setStart(0.0);
    EXPECT_TRUE(cyclesPass(2));
    stream->stopPlayback();
}

// Start and stop from two threads while the device runs: the command word and the event
// queue are what they share; the render thread takes the layers only under the render lock.
TEST_F(PlaybackThreadsTest, StartAndStopFromTwoThreads)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    addLayer(soxMade(*dir, "threads.wav", {"-r", "48000", "-c", "2", "-b", "16"}, {"synth", "1", "sine", "440"}));
    // The manual clock stays in use here: cycles run when this thread calls play, while the other
    // thread sends its commands at any point within them.
    auto stream = running();
    ASSERT_TRUE(stream);
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            // Even rounds start and odd ones stop, out of step with the counts of 3 and 5 below,
            // so the two threads' commands meet in changing combinations.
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
        // Events are delivered on this thread alone, once per cycle, while both threads go on
        // commanding.
        stream->deliverEvents();
    }
    done = true;
    // Joined before the last stop, or the other thread could still start playback after it and
    // leave the stream playing.
    other.join();
    stream->stopPlayback();
    // Two cycles let the render meet the last stop and report it, so the delivery that follows
    // completes the last pair.
    play(stereo, 2);
    stream->deliverEvents();
    EXPECT_FALSE(stream->isPlaying());
    // Every start reported is followed by its stop, in order.
    int open = 0;
    // `open` moves between 0 and 1. A second start without a stop finds 1 and fails, and a stop
    // without a start brings it to -1 and fails. Positions are passed over.
    for (const auto &n : owner.news) {
        if (n == "start")
            EXPECT_EQ(open++, 0);
        else if (n == "stop")
            EXPECT_EQ(--open, 0);
    }
    EXPECT_EQ(open, 0);
}

} // namespace
