// The cost of the run protocol: Change Gain +6.0206 dB in place, undo on, over 10,000
// tiny WAVE files, through performInstructions on the work thread with the main loop
// serving the callbacks and blocking calls, against the same hook and the same saves in
// a plain loop on one thread, in the same run. The two alternate three times and the
// best time of each counts. Ratio: protocol ÷ plain loop (goal <= 1.1x).
#include "ActionBench.h"
#include "BenchCore.h"
#include "BenchWave.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLThreads.h"
#include "ZVAction.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVSaveInfo.h"
#include "ZVUndoManager.h"
#include "ZVWorkspace.h"
#include "ZVWriterExtension.h"
#include "ZarvoAppCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kDefaultFiles = 10000; // `bench_run_protocol N` runs N instead
constexpr int kFrames = 64;
constexpr int kRuns = 3;
const QString kActionClass = QStringLiteral("ZVActionChangeGain");


QVariantMap instruction()
{
    return {{QStringLiteral("class"), kActionClass},
            {QStringLiteral("level"), 6.0206},
            {QStringLiteral("destination"), QVariantMap{{QStringLiteral("toNewFile"), false}}}};
}

double protocolRun(ZVWorkspace *ws)
{
    return double(ActionBench::timedRun(ws, {instruction()})) / 1e9;
}

double plainLoop(ZVWorkspace *ws)
{
    QElapsedTimer t;
    t.start();
    const auto action = ZVAction::createWithClassName(kActionClass);
    const ZVActionSettings settings = action->settingsFor(instruction());
    for (const auto &e : ws->tree().fileEntries()) {
        const auto entry = std::dynamic_pointer_cast<ZVFileEntry>(e);
        ZVEntryProgress progress(*entry, nullptr); // outlives the file
        const auto file = VLAudioFile::createWithPath(entry->path());
        if (!file)
            continue;
        file->setProgressDelegate(&progress);
        auto writer = VLAudioFileWriter::createWithAudioFile(*file);
        if (action->processAudioFile(*file, *entry, settings, *writer, 0) != ZVStopCode::kGoOn)
            continue;
        if (const auto save = saveInPlaceOf(*writer, *file, true)) {
            entry->setPath(save->currentLeadPath());
            entry->refreshNow();
        }
    }
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-run-XXXXXX"));
    BenchCore::useHome(home.path());
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    if (!ZVAction::createWithClassName(kActionClass)) {
        std::fprintf(stderr, "%s is not registered\n", qPrintable(kActionClass));
        return 1;
    }
    BenchCore::setRunDefaults();

    const QString dir = home.path() + QStringLiteral("/samples");
    QDir().mkpath(dir);
    const QByteArray bytes = BenchWave::sineWave(kFrames, 100.0, 0.3);
    ZVWorkspace *ws = ZVWorkspace::workspace();
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFiles;
    for (int i = 0; i < files; ++i) {
        const QString path = dir + QStringLiteral("/tiny%1.wav").arg(i, 5, 10, QLatin1Char('0'));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
        f.close();
        if (auto e = ZVFileEntry::createWithPath(path))
            ws->tree().rootGroup()->addEntry(e);
    }
    ws->runController().startWorkThread();
    std::printf("%zu entries\n", ws->tree().fileEntries().size());

    double protocol = 1e300;
    double plain = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        protocol = std::min(protocol, protocolRun(ws));
        plain = std::min(plain, plainLoop(ws));
        // Each run keeps 10,000 copies: start the next with an empty Undo folder.
        VLFile::emptyDirectoryAtPath(ZVSaveInfo::undoDirectory());
        ws->runController().undoManager().removeAllActions();
    }
    ws->shutdown();
    std::printf("protocol %8.1f ms  plain loop %8.1f ms  ratio %.2fx (goal <= 1.1x)\n", protocol * 1e3, plain * 1e3,
                protocol / plain);
    return 0;
}
