// zarvo-play: plays audio files through a playback stream, as Zarvo plays them.
//
//   zarvo-play [--device ID] [--volume V] [--loop START END [--mode MODE]] [--cents C]
//              [--note N] [--layer FILE [--strength S] [--combine TYPE]]... [--for SECONDS]
//              [--bounce OUT] FILE
//   zarvo-play --list
//   zarvo-play --through [--panel] [--input ID] [--output ID] [--frames N] [--for SECONDS]
//
// The device is the user's chosen output (else the system's default) unless --device names
// one by the ID --list shows; IDs stay the same across restarts and re-plugging. Each file
// is a layer of the stream, read at its own rate and converted to the device's. At the end
// it prints how many device cycles came late (underruns). ZARVO_AUDIO_API=null plays to the
// null device (ZARVO_NULL_CAPTURE=FILE records what it plays).

#include "VLAudioDevice.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLAudioStreamLibrary.h"
#include "VLFormatters.h"
#include "VLPlaybackStream.h"
#include "PlaythroughMode.h"

#include "audiounit/ComponentRegistry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kUsage =
    "usage: zarvo-play [options] FILE\n"
    "       zarvo-play --list\n"
    "       zarvo-play --through [--panel] [--input ID] [--output ID] [--frames N] [--for SECONDS]\n"
    "\n"
    "Plays FILE (and the --layer files mixed with it) through the default output (or the\n"
    "device ID) and prints the underruns.\n"
    "  --list               the output and input devices with their IDs\n"
    "  --device ID          play on this device\n"
    "  --volume V           output volume, 0 to 1 (default 1)\n"
    "  --loop START END     repeat the range from START to END seconds (until --for ends it)\n"
    "  --mode MODE          how the range repeats: loop (default), pingpong, reverse\n"
    "  --cents C            speed up (or down, negative) by C cents, -2400 to 2400\n"
    "  --note N             play as MIDI note N, 60 playing the material as it is\n"
    "  --layer FILE         another file mixed in as a layer; the next two options apply to it\n"
    "  --strength S         the layer's strength (default 1)\n"
    "  --combine TYPE       how the layer combines: add (default), subtract, duck, ring\n"
    "  --for SECONDS        stop after this long\n"
    "  --bounce OUT         render the layers offline into OUT (32-bit float WAVE) instead\n"
    "  --through            play the input (--input ID) live through the output (--output ID)\n"
    "                       with --frames N per buffer, inputs tied i to i; --panel opens the\n"
    "                       playthrough panel instead of tying and starting (Ctrl+Q quits)\n"
    "\n"
    "Exit status: 0 played (or bounced) to the end; 1 a file does not open; 2 wrong usage;\n"
    "3 the device could not play it (or the bounce failed).\n";

// Does not flush, unlike the print of the playthrough mode; a line that must appear while the
// program goes on needs its own fflush.
void printf8(FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
}

int list()
{
    VLError error;
    const auto devices = VLAudioDevice::devicesWithInput(true, true, &error);
    if (!devices) {
        printf8(stderr, QStringLiteral("zarvo-play: %1\n").arg(error.description()));
        return 3;
    }
    // No default output is not an error here: the null argument drops the reason, and then no row
    // gets the "default output" mark.
    const auto output = VLAudioDevice::defaultOutputDevice(nullptr);
    for (const VLAudioDevice &d : *devices)
        printf8(stdout, QStringLiteral("%1  %2  (%3 out, %4 in, %5 Hz, %6 frames)%7\n")
                            .arg(d.deviceID(), 10)
                            .arg(d.name())
                            .arg(d.outputChannelCount())
                            .arg(d.inputChannelCount())
                            .arg(d.rate())
                            .arg(d.outputBufferFrames())
                            .arg(output && *output == d ? QStringLiteral("  default output") : QString()));
    return 0;
}

// The files as layers, and what the stream tells about playback.
class Player : public VLPlaybackStreamDelegate {
public:
    // The vector's order is the layer index: FILE is 0 and the --layer files follow in the order
    // given. The bounce names layers by the same indexes.
    int32_t layerCount() const override { return int32_t(fileLayers.size()); }
    std::vector<std::shared_ptr<VLAudioFileLayer>> layers() const override { return fileLayers; }
    std::shared_ptr<VLMasterLayer> masterLayer() const override { return master; }
    // The longest layer sets the length, so layers of 3 s and 5 s give 5 s. Both the prepared
    // range and the bounced range end here; without layers it is 0.
    double totalTime() const override
    {
        double longest = 0.0;
        for (const auto &layer : fileLayers)
            longest = std::max(longest, layer->audioFile()->length());
        return longest;
    }
    // Only sets a flag. The 20 ms timer in main polls it and does the actual stopping, after the
    // device has had time to play out.
    void playbackDidStop() override { stopped = true; }
    // Render thread: what the device was given while playing, so that a loop or a varispeed
    // still reports the time heard, not the position in the file.
    void metering(const VLNativeAudioBuffer &buffer) override
    {
        // The pointer is null until main sets it for live playback, so a bounce counts nothing.
        // Relaxed order is enough because the counter guards no other data.
        if (stream && stream->isPlaying())
            playedFrames.fetch_add(buffer.frames(), std::memory_order_relaxed);
    }

    std::vector<std::shared_ptr<VLAudioFileLayer>> fileLayers;
    std::shared_ptr<VLMasterLayer> master = std::make_shared<VLMasterLayer>();
    // Not owned; main holds the stream in a shared pointer declared after the player.
    const VLPlaybackStream *stream = nullptr;
    // Atomic because the render thread adds to it while the main thread reads it for the final
    // report.
    std::atomic<uint64_t> playedFrames{0};
    bool stopped = false;
};

// The layer mixer is a module: beside the program, or where the build puts it.
bool registerMixer()
{
    using namespace platform::audiounit;
    // A mixer already in the registry is used as it is, so a second call does not register it
    // twice.
    if (ComponentRegistry::shared().countComponents(VLLayerMixerEntry::componentDescription()) > 0)
        return true;
    const QString here = QCoreApplication::applicationDirPath();
    // The first path that both exists and registers wins; a module that is there but fails to
    // register does not end the search.
    for (const QString &path : {here + QStringLiteral("/VLMixer.so"), here + QStringLiteral("/../lib/zarvo/VLMixer.so")})
        if (QFileInfo::exists(path) &&
            ComponentRegistry::shared().registerModule(path, "VLMixerComponentEntry",
                                                       VLLayerMixerEntry::componentDescription(),
                                                       QStringLiteral("Velmora: Layer Mixer")) == kNoErr)
            return true;
    return false;
}

// What the command line says about one file, kept until parsing is done and the file can be
// opened. The defaults also serve FILE itself, which has no strength or combine option of its own.
struct LayerRequest {
    QString path;
    float strength = 1.0f;
    int32_t combine = 0;
};

// Renders the layers piece by piece into a float WAVE file, without starting the device. It needs
// at least one layer, which main ensures by putting FILE first, and returns the program's exit
// status.
int bounce(VLPlaybackStream &stream, Player &player, const QString &out)
{
    QVariantList indexes, channels;
    // Starts at 2, so a mono file is bounced to two channels, while a layer with 6 channels raises
    // the count to 6.
    uint32_t count = 2;
    for (int i = 0; i < player.layerCount(); ++i) {
        indexes.append(i);
        count = std::max(count, player.fileLayers[size_t(i)]->audioFile()->numberOfChannels());
    }
    for (uint32_t c = 0; c < count; ++c)
        channels.append(c);
    // The first layer, FILE, sets the output rate; the other layers have no say in it.
    const auto rate = int32_t(player.fileLayers.front()->audioFile()->rate());
    VLError error;
    auto writer = VLAudioFileWriter::create();
    writer->setFormat(VLAudioFile::kFormatWAVE);
    writer->setIsFloatingPoint(true);
    writer->setDepth(32);
    writer->setChannels(int32_t(count));
    writer->setRate(rate);
    // The folder of the output file, made absolute, so a relative OUT works too.
    writer->setTempDirectory(QFileInfo(out).absolutePath());
    // The file is begun only if the stream accepted the process; otherwise the loop below is
    // skipped and the error is printed.
    bool ok = stream.beginProcess({{"layerIndexes", indexes},
                                   {"masterLayer", true},
                                   {"rate", rate},
                                   {"channels", channels},
                                   {"range", VLRange(0, player.totalTime()).toVariant()}},
                                  &error) &&
              writer->beginWrite(&error);
    constexpr uint32_t kPiece = 65536;
    while (ok) {
        ok = stream.renderProcess(kPiece, &error);
        if (!ok)
            break;
        writer->writeBuffer(*stream.processBuffer());
        // A piece shorter than asked for is the last one, and it has been written by now. 150000
        // frames come as 65536, 65536 and 18928; if the length is an exact multiple of the piece,
        // one more request is needed to find the end.
        if (stream.processBuffer()->frames() < kPiece)
            break;
    }
    // After a failed render the file is neither finished nor saved under its final name.
    ok = ok && writer->endWrite(&error) && writer->saveToPath(out);
    // A separate error, so that ending the process cannot overwrite the reason printed below.
    VLError endError;
    stream.endProcess(&endError);
    if (!ok) {
        printf8(stderr, QStringLiteral("zarvo-play: %1\n")
                            .arg(error.isNull() ? QStringLiteral("cannot bounce to %1").arg(out) : error.description()));
        return 3;
    }
    printf8(stdout, QStringLiteral("Bounced %1 layers to %2\n").arg(player.layerCount()).arg(out));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef ZARVO_PLAY_THROUGH
    // Checked before any application object exists, since runThrough creates its own QApplication
    // and a process may have only one. The option counts wherever it stands and hands over the
    // whole command line.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--through") == 0)
            return runThrough(argc, argv);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zarvo-play"));
    VLAudioStreamInit();

    QStringList args = app.arguments().mid(1);
    std::optional<uint32_t> device;
    float volume = 1.0f, cents = 0.0f;
    // 128 lies just outside the 0 to 127 that --note accepts, so it can only mean that no note was
    // given.
    int note = 128;
    std::optional<VLRange> loop;
    int32_t mode = VLRepeatLoop;
    double seconds = 0.0;
    QString path, bounceTo;
    std::vector<LayerRequest> extra;
    const auto usage = [] {
        std::fputs(kUsage, stderr);
        return 2;
    };
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        bool ok = true;
        // Takes the argument that belongs to an option and clears ok if there is none. Where a
        // conversion follows, it writes ok after this has run, so the conversion has the last
        // word.
        const auto value = [&]() -> QString {
            if (args.isEmpty()) {
                ok = false;
                return {};
            }
            return args.takeFirst();
        };
        // Acts as soon as it is reached: options before it have been checked, those after it are
        // not looked at.
        if (a == QLatin1String("--list"))
            return list();
        if (a == QLatin1String("--device")) {
            device = value().toUInt(&ok);
        } else if (a == QLatin1String("--volume")) {
            volume = value().toFloat(&ok);
        } else if (a == QLatin1String("--loop")) {
            // The end has its own flag because a second conversion into ok would hide a bad start,
            // as in "--loop x 3".
            bool endOk = false;
            const double start = value().toDouble(&ok);
            const double end = value().toDouble(&endOk);
            ok = ok && endOk && start >= 0.0 && end > start;
            loop = VLRange::rangeWithStart(start, end);
        } else if (a == QLatin1String("--mode")) {
            const QString m = value();
            // -2 marks an unknown word and is refused on the next line. The mode matters only
            // together with --loop, in either order.
            mode = m == u"loop" ? VLRepeatLoop : m == u"pingpong" ? VLRepeatPingPong : m == u"reverse" ? VLRepeatReverseLoop : -2;
            ok = ok && mode != -2;
        } else if (a == QLatin1String("--cents")) {
            cents = value().toFloat(&ok);
            ok = ok && std::fabs(cents) <= 2400.0f;
        } else if (a == QLatin1String("--note")) {
            note = value().toInt(&ok);
            ok = ok && note >= 0 && note < 128;
        } else if (a == QLatin1String("--layer")) {
            extra.push_back({value()});
        } else if (a == QLatin1String("--strength")) {
            ok = !extra.empty();
            // The conversion overwrites the result of the test above, so whether there is a layer
            // is asked again before back() is used and once more for the final ok.
            const float strength = value().toFloat(&ok);
            if (ok && !extra.empty())
                extra.back().strength = strength;
            ok = ok && !extra.empty();
        } else if (a == QLatin1String("--combine")) {
            QVariant type;
            // Without a preceding --layer the test stops here and the usage follows; nothing is
            // formatted or stored.
            ok = !extra.empty() && VLCombineTypeFormatter().getObjectValue(&type, value());
            if (ok)
                extra.back().combine = type.toInt();
        } else if (a == QLatin1String("--for")) {
            seconds = value().toDouble(&ok);
            // Zero is refused because 0 stands for "no limit" further down.
            ok = ok && seconds > 0.0;
        } else if (a == QLatin1String("--bounce")) {
            bounceTo = value();
        } else if (a.startsWith(QLatin1Char('-')) || !path.isEmpty()) {
            ok = false;
        } else {
            path = a;
        }
        if (!ok)
            return usage();
    }
    if (path.isEmpty())
        return usage();
    // Put in front only after parsing, so that --strength and --combine could rely on back() being
    // the latest --layer, and so that front() is FILE from here on.
    extra.insert(extra.begin(), LayerRequest{path});

    Player player;
    VLError error;
    // All files are opened before the stream is created, so an unreadable one ends the run with
    // status 1 and no device involved.
    for (const LayerRequest &request : extra) {
        std::shared_ptr<VLAudioFile> file = VLAudioFile::audioFileWithPath(request.path, &error);
        if (!file) {
            printf8(stderr, QStringLiteral("zarvo-play: %1: %2\n").arg(request.path, error.description()));
            return 1;
        }
        auto layer = std::make_shared<VLAudioFileLayer>();
        layer->setAudioFile(file);
        layer->setStrength(request.strength);
        layer->setCombineType(request.combine);
        player.fileLayers.push_back(layer);
    }
    if (!registerMixer()) {
        std::fputs("zarvo-play: the layer mixer module (VLMixer.so) is missing\n", stderr);
        return 3;
    }
    // The stream gets a plain pointer to the player as its delegate. The player is declared
    // earlier, so on return this reference to the stream goes first.
    std::shared_ptr<VLPlaybackStream> stream = VLPlaybackStream::createWithDelegate(&player, &error);
    bool ok = stream && stream->construct(&error);
    if (ok && device)
        ok = stream->setDevice(VLAudioDevice(*device), &error);
    // Leaves before the playback settings below, so volume, cents, note, loop and --for play no
    // part in a bounce.
    if (ok && !bounceTo.isEmpty())
        return bounce(*stream, player, bounceTo);
    if (ok) {
        // Set before playback starts, so that metering can count from the first cycle.
        player.stream = stream.get();
        stream->setVolume(volume);
        stream->setVarispeed(cents);
        stream->setMidiPlaybackNote(uint8_t(note));
        // Prepared before the graph runs, so that the first cycle plays the first frame.
        const VLRange all(0.0, player.totalTime());
        // Without --loop the mode is replaced by VLRepeatNone, even if --mode was given.
        stream->setPlaybackRepeatRange(loop ? *loop : VLRange(), loop ? mode : VLRepeatNone);
        // Each layer is prepared over the full length, also one shorter than the longest; the
        // first failure skips the remaining layers, the master layer and the device start.
        for (const auto &layer : player.fileLayers)
            ok = ok && layer->preparePlaybackRange(all, &error);
        ok = ok && player.master->preparePlaybackRange(all, &error);
        // Playback is switched on before the device is started, so its first cycle already finds
        // it on.
        stream->startPlayback();
        ok = ok && stream->start(&error);
    }
    if (!ok) {
        printf8(stderr, QStringLiteral("zarvo-play: %1\n").arg(error.isNull() ? QStringLiteral("cannot play") : error.description()));
        return 3;
    }
    // Read back from the stream, so the line also names the device when none was given on the
    // command line.
    const std::optional<VLAudioDevice> on = stream->device();
    const auto &file = player.fileLayers.front()->audioFile();
    // Compares only FILE's rate: 44100 Hz on a 48000 Hz stream adds ", converted", whatever the
    // other layers have.
    const bool converts = double(file->rate()) != stream->rate();
    printf8(stdout, QStringLiteral("Playing %1 (%2 Hz, %3 ch, %4 s) on \"%5\" (ID %6, %7 Hz%8)\n")
                        .arg(path)
                        .arg(file->rate())
                        .arg(file->numberOfChannels())
                        .arg(file->length(), 0, 'f', 2)
                        .arg(on ? on->name() : QString())
                        .arg(on ? on->deviceID() : 0)
                        .arg(stream->rate())
                        .arg(converts ? QStringLiteral(", converted") : QString()));
    // Playback may last long, and a reader on a pipe should see this line now.
    std::fflush(stdout);

    // After the stop, the device still has to play what it holds.
    int ticksAfterEnd = 0;
    QTimer timer;
    QTimer limit;
    if (seconds > 0.0) {
        limit.setSingleShot(true);
        // Stops the playback and not the program, so a timed run also ends through the timer below
        // and prints its counts.
        QObject::connect(&limit, &QTimer::timeout, [&] { stream->stopPlayback(); });
        limit.start(int(seconds * 1000.0));
    }
    // Until the player reports the stop, the first test short-circuits and nothing is counted.
    // Then nine ticks pass and the tenth goes on, about 200 ms at 20 ms a tick.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!player.stopped || ++ticksAfterEnd < 10)
            return;
        VLError stopError;
        const bool stopped = stream->stop(&stopError);
        // Frames divided by the stream's rate give the time heard: 96000 frames at 48000 Hz are
        // 2.00 s. The late reads are those of FILE alone.
        printf8(stdout, QStringLiteral("Played %1 s: %2 underruns, %3 late file reads\n")
                            .arg(double(player.playedFrames.load()) / stream->rate(), 0, 'f', 2)
                            .arg(stream->underruns())
                            .arg(file->playBufferMissCount()));
        if (!stopped)
            printf8(stderr, QStringLiteral("zarvo-play: %1\n").arg(stopError.description()));
        // Becomes the return value of exec and so the exit status: 3 if the device did not stop
        // properly.
        app.exit(stopped ? 0 : 3);
    });
    timer.start(20);
    return app.exec();
}
