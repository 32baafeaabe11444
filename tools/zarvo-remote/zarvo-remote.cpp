// zarvo-remote: the calls the remote control makes to its delegate, one a line.
//
//   zarvo-remote [--for SECONDS]   from the machine's remote-control receiver, until
//                                  interrupted (or for that long)
//   zarvo-remote RECORDING         from a recording in evemu-record's format, then exits
//
// Exit status: 0 done, 1 no receiver (or an unreadable recording; the reason on standard
// error), 2 usage.
#include "VLRemoteControl.h"
#include "remote/Recording.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace {

class Printer : public VLRemoteControlDelegate {
    static void print(const char *call)
    {
        std::printf("%s\n", call);
        std::fflush(stdout);
    }

public:
    void menuClicked(VLRemoteControl *) override { print("menuClicked"); }
    void playClicked(VLRemoteControl *) override { print("playClicked"); }
    void nextClicked(VLRemoteControl *) override { print("nextClicked"); }
    void previousClicked(VLRemoteControl *) override { print("previousClicked"); }
    void volumeUpClicked(VLRemoteControl *) override { print("volumeUpClicked"); }
    void volumeDownClicked(VLRemoteControl *) override { print("volumeDownClicked"); }
};

int usage()
{
    std::fprintf(stderr, "usage: zarvo-remote [--for SECONDS] | zarvo-remote RECORDING\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    Printer printer;

    double seconds = -1;
    if (args.size() == 2 && args[0] == QLatin1String("--for")) {
        bool ok = false;
        seconds = args[1].toDouble(&ok);
        if (!ok || seconds < 0)
            return usage();
        args.clear();
    }
    if (args.size() > 1 || (!args.isEmpty() && args[0].startsWith(QLatin1Char('-'))))
        return usage();

    if (!args.isEmpty()) {
        const QString path = args[0];
        QString error;
        const std::optional<platform::remote::Recording> recording = platform::remote::readRecording(path, &error);
        if (!recording) {
            std::fprintf(stderr, "zarvo-remote: %s: %s\n", qPrintable(path), qPrintable(error));
            return 1;
        }
        VLRemoteControl::Backend backend{
            [path] { return path; },
            [&recording](const QString &, QString *why) { return platform::remote::RecordingSource::create(*recording, why); }};
        VLRemoteControl remote(std::move(backend));
        if (!remote.enabled())
            return 1;
        remote.setDelegate(&printer);
        // Everything recorded is waiting already: one read takes it all.
        remote.remoteControlEvent();
        return 0;
    }

    VLRemoteControl *remote = VLRemoteControl::remoteControl();
    if (!remote->enabled())
        return 1;
    remote->setDelegate(&printer);
    remote->start();
    if (seconds >= 0)
        QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    return app.exec();
}
