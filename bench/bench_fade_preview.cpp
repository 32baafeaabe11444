// The fade preview of a 10-minute 48 kHz stereo 24-bit WAVE that never reaches its
// threshold (a tone at -34 dB, Fade In Below -20 dB), so the search reads the whole file:
//  - ours: the editor asks for the preview (the search runs off the main thread); the
//    longest gap of a 10 ms timer on the main thread until the values arrive;
//  - peer: the same search run on the main thread (what the gap would be there).
// Three runs each; the worst gap and the best peer time count.
#include "BenchCore.h"
#include "VLAudioFile.h"
#include "ZVBackgroundPreview.h"
#include "ZVLevelActions.h"
#include "ZVWorkflow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-fade-preview-XXXXXX"));
    BenchCore::useHome(home.path());
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    // Previews are searched on the queue the workspace makes in the program.
    ZVBackgroundPreview::Queue previews;

    const QString path = home.path() + QStringLiteral("/long.wav");
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                      QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                      // A plain PCM header: sox writes the extensible one at 24 bits.
                                      QStringLiteral("24"), QStringLiteral("-t"), QStringLiteral("wavpcm"), path,
                                      QStringLiteral("synth"), QStringLiteral("600"),
                                      QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
                                      QStringLiteral("0.02")});
    if (!sox.waitForFinished(-1) || sox.exitCode() != 0) {
        std::fprintf(stderr, "sox could not write the file\n");
        return 1;
    }
    std::shared_ptr<VLAudioFile> selected = VLAudioFile::createWithPath(path);
    if (!selected) {
        std::fprintf(stderr, "the file does not open\n");
        return 1;
    }

    ZVWorkflow workflow;
    workflow.setSelectedAudioFileProvider([&] { return selected; });
    const auto fade = std::dynamic_pointer_cast<ZVActionFadeInBelow>(
        ZVAction::createWithWorkflowView(QString::fromLatin1(ZVActionFadeInBelow::kClassName), &workflow));
    fade->setInstructions({{QStringLiteral("below"), -20.0}});

    qint64 longestGap = 0;
    double answered = 0.0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer beat, total;
        QTimer ticks;
        ticks.setInterval(10);
        QObject::connect(&ticks, &QTimer::timeout, [&] { longestGap = std::max(longestGap, beat.restart()); });
        beat.start();
        total.start();
        ticks.start();
        // Preview on, then a slider dragged: every change asks for another search.
        fade->setPreview(true);
        for (int step = 0; step < 5; ++step)
            fade->changeCurve(0.1 * step);
        longestGap = std::max(longestGap, beat.restart());
        while (static_cast<const ZVAction &>(*fade).previewValues().isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ticks.stop();
        longestGap = std::max(longestGap, beat.elapsed());
        answered = std::max(answered, total.elapsed() / 1e3);
        fade->setPreview(false);
    }
    ZVFadeControls controls;
    controls.value = -20.0;
    const double peer = BenchCore::bestSeconds(3, [&] {
        const std::shared_ptr<VLAudioFile> file = VLAudioFile::createWithPath(path);
        fade->previewValues(*file, controls);
    });
    std::printf("10 min 48 kHz stereo 24-bit, threshold never reached\n");
    std::printf("ours: longest main-thread gap %lld ms (goal < 100 ms); values after at most %.1f ms\n",
                qint64(longestGap), answered * 1e3);
    std::printf("peer: the same search on the main thread %.1f ms\n", peer * 1e3);
    return 0; // the goal is reported, not enforced
}
