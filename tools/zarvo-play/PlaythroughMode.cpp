// zarvo-play --through: plays an input device live through an output device with the
// playthrough panel's stream, reached through the panel's class operations.
#include "PlaythroughMode.h"

#include "VLAudioDevice.h"
#include "VLAudioStreamLibrary.h"
#include "VLPlaythrough.h"
#include "VLPlaythroughStream.h"
#include "VLWidgetMap.h"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>

#include <cstdio>

namespace {

// Flushes after each write, so a status line reaches a pipe or log at once and not when the buffer
// fills. The temporary byte array lives until fputs returns, which keeps the pointer valid.
void print(FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

} // namespace

int runThrough(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zarvo-play"));
    VLAudioStreamInit();
    QStringList args = app.arguments().mid(1);
    bool panel = false;
    std::optional<uint32_t> input, output, frames;
    double seconds = 0.0;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        bool ok = true;
        // Takes the next argument as an unsigned number. If none is left, or the text is not one
        // (such as "abc"), it clears ok and the check after the chain prints the usage.
        const auto number = [&]() -> uint32_t { return args.isEmpty() ? (ok = false, 0u) : args.takeFirst().toUInt(&ok); };
        if (a == QLatin1String("--through"))
            continue;
        if (a == QLatin1String("--panel"))
            panel = true;
        else if (a == QLatin1String("--input"))
            input = number();
        else if (a == QLatin1String("--output"))
            output = number();
        else if (a == QLatin1String("--frames"))
            frames = number();
        else if (a == QLatin1String("--for"))
            seconds = args.isEmpty() ? (ok = false, 0.0) : args.takeFirst().toDouble(&ok);
        else
            ok = false;
        if (!ok) {
            std::fputs("usage: zarvo-play --through [--panel] [--input ID] [--output ID] [--frames N] [--for SECONDS]\n",
                       stderr);
            return 2;
        }
    }
    // Widgets a test on a real X server finds by name.
    VLWidgetMap::startIfRequested(&app);
    // The last counts at quit: connected before the controller exists, so it runs before the
    // controller lets go of the stream.
    VLPlaythroughStream *through = nullptr;
    // Captures the pointer by reference because it is still null here; it is set further down,
    // once the stream is known. The null test covers a quit before that.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&through] {
        if (through)
            print(stdout, QStringLiteral("latency %1 frames, %2 underruns, %3 overruns, %4 misses\n")
                              .arg(through->latency(), 0, 'f', 0)
                              .arg(through->underruns())
                              .arg(through->overruns())
                              .arg(through->misses()));
    });
    VLPlaythrough *playthrough = VLPlaythrough::playthrough();
    if (!playthrough)
        return 3;
    VLPlaythroughStream &stream = *playthrough->stream();
    through = &stream;
    VLError error;
    // From here each step runs only while ok holds, so the first failure skips the rest and its
    // error is the one printed.
    bool ok = true;
    if (input)
        ok = stream.setInputDevice(VLAudioDevice(*input), &error);
    if (ok && output)
        ok = stream.setOutputDevice(VLAudioDevice(*output), &error);
    if (ok && frames)
        ok = stream.setBufferFrames(*frames, &error);
    if (ok && !panel) {
        // Without the panel: input i to output i, and playing at once.
        const uint32_t ins = stream.inputDevice() ? stream.inputDevice()->inputChannelCount() : 0;
        const uint32_t outs = stream.outputDevice() ? stream.outputDevice()->outputChannelCount() : 0;
        VLChannelMap map;
        // Ties only channels both sides have: with 1 input and 2 outputs just 0 to 0, and with a
        // device missing nothing at all.
        for (uint32_t c = 0; c < std::min(ins, outs); ++c)
            map.tie(c, c);
        stream.setOutputChannelMap(map);
        ok = stream.start(&error);
    }
    if (!ok) {
        // A step can fail without filling in the error, hence the fallback text.
        print(stderr, QStringLiteral("zarvo-play: %1\n").arg(error.isNull() ? QStringLiteral("cannot play through")
                                                                            : error.description()));
        // This return comes before the event loop runs, so aboutToQuit is not emitted; the shared
        // controller is released by hand.
        VLPlaythrough::releaseShared();
        return 3;
    }
    if (panel) {
        VLPlaythrough::openPanel();
        // The application-wide context makes Ctrl+Q work whichever of the program's windows has
        // the focus. The panel's window is the parent and owns the shortcut.
        new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), playthrough->window(), &app, &QCoreApplication::quit,
                      Qt::ApplicationShortcut);
    }
    // "Playing" only while playthrough is on: with the panel, its switch turns it on and off.
    bool playing = false;
    // Compares the stream's state with the last one printed and writes a line only on a change, so
    // calling it repeatedly is harmless. The devices are read anew at each start, so a choice made
    // in between shows in the next line.
    const auto report = [&stream, &playing] {
        if (stream.isRunning() == playing)
            return;
        playing = stream.isRunning();
        if (!playing) {
            print(stdout, QStringLiteral("Stopped\n"));
            return;
        }
        const auto in = stream.inputDevice();
        const auto out = stream.outputDevice();
        print(stdout, QStringLiteral("Playing \"%1\" (ID %2) through \"%3\" (ID %4), %5 frames, latency %6 frames\n")
                          .arg(in ? in->name() : QString())
                          .arg(in ? in->deviceID() : 0)
                          .arg(out ? out->name() : QString())
                          .arg(out ? out->deviceID() : 0)
                          .arg(stream.bufferFrames())
                          .arg(stream.computedLatency(), 0, 'f', 0));
    };
    // Called once directly, so a stream started above is announced before the event loop begins.
    report();
    if (!playing)
        print(stdout, QStringLiteral("Ready: playthrough is off until its switch turns it on\n"));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, report);
    // The state is polled every 100 ms; a switch turned off and on again between two polls prints
    // nothing.
    watch.start(100);
    // 2.5 seconds become 2500 ms. Without --for the value stays 0 and no limit is set.
    if (seconds > 0.0)
        QTimer::singleShot(int(seconds * 1000.0), &app, &QCoreApplication::quit);
    return app.exec();
}
