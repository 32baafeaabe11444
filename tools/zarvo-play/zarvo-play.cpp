// zarvo-play: plays an audio file through an output stream, as Zarvo plays it.
//
//   zarvo-play [--device ID] [--volume V] FILE
//   zarvo-play --list
//
// The device is the user's chosen output (else the system's default) unless --device names
// one by the ID --list shows; IDs stay the same across restarts and re-plugging. Where the
// file's rate is not the device's, a converter unit sits in between. At the end it prints
// how many device cycles came late (underruns). ZARVO_AUDIO_API=null plays to the null
// device (ZARVO_NULL_CAPTURE=FILE records what it plays).
#include "FilePlayStream.h"
#include "VLAudioDevice.h"
#include "VLAudioStreamLibrary.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

constexpr const char *kUsage =
    "usage: zarvo-play [--device ID] [--volume V] FILE\n"
    "       zarvo-play --list\n"
    "\n"
    "Plays FILE through the default output (or the device ID) and prints the underruns.\n"
    "  --list       the output and input devices with their IDs\n"
    "  --device ID  play on this device\n"
    "  --volume V   output volume, 0 to 1 (default 1)\n"
    "\n"
    "Exit status: 0 played to the end; 1 the file does not open; 2 wrong usage;\n"
    "3 the device could not play it.\n";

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zarvo-play"));
    VLAudioStreamInit();

    QStringList args = app.arguments().mid(1);
    std::optional<uint32_t> device;
    float volume = 1.0f;
    QString path;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        bool ok = true;
        if (a == QLatin1String("--list"))
            return list();
        if (a == QLatin1String("--device") && !args.isEmpty())
            device = args.takeFirst().toUInt(&ok);
        else if (a == QLatin1String("--volume") && !args.isEmpty())
            volume = args.takeFirst().toFloat(&ok);
        else if (a.startsWith(QLatin1Char('-')) || !path.isEmpty())
            ok = false;
        else
            path = a;
        if (!ok) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (path.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    VLError error;
    std::shared_ptr<VLAudioFile> file = VLAudioFile::audioFileWithPath(path, &error);
    if (!file) {
        printf8(stderr, QStringLiteral("zarvo-play: %1: %2\n").arg(path, error.description()));
        return 1;
    }
    std::shared_ptr<FilePlayStream> stream = FilePlayStream::create(file, &error);
    bool ok = stream && stream->construct(&error);
    if (ok && device)
        ok = stream->setDevice(VLAudioDevice(*device), &error);
    if (ok && file->numberOfChannels() == 1) {
        // A mono file is heard on both sides.
        VLChannelMap both;
        both.tie(0, 0);
        both.tie(0, 1);
        stream->setOutputChannelMap(both);
    }
    if (ok) {
        stream->setVolume(volume);
        ok = stream->start(&error);
    }
    if (!ok) {
        printf8(stderr, QStringLiteral("zarvo-play: %1\n").arg(error.isNull() ? QStringLiteral("cannot play") : error.description()));
        return 3;
    }
    const std::optional<VLAudioDevice> on = stream->device();
    printf8(stdout, QStringLiteral("Playing %1 (%2 Hz, %3 ch, %4 s) on \"%5\" (ID %6, %7 Hz%8)\n")
                        .arg(path)
                        .arg(file->rate())
                        .arg(file->numberOfChannels())
                        .arg(file->length(), 0, 'f', 2)
                        .arg(on ? on->name() : QString())
                        .arg(on ? on->deviceID() : 0)
                        .arg(stream->rate())
                        .arg(stream->converts() ? QStringLiteral(", converted") : QString()));
    std::fflush(stdout);

    // Once the last frame is rendered, the device still has to play what it holds.
    int ticksAfterEnd = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!stream->finished() || ++ticksAfterEnd < 10)
            return;
        VLError stopError;
        const bool stopped = stream->stop(&stopError);
        printf8(stdout, QStringLiteral("Played %1 s: %2 underruns, %3 late file reads\n")
                            .arg(double(stream->position()) / std::max(1u, file->rate()), 0, 'f', 2)
                            .arg(stream->underruns())
                            .arg(file->playBufferMissCount()));
        if (!stopped)
            printf8(stderr, QStringLiteral("zarvo-play: %1\n").arg(stopError.description()));
        app.exit(stopped ? 0 : 3);
    });
    timer.start(20);
    return app.exec();
}
