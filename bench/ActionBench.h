// What the benchmarks of actions against sox share: a home kept away from the user's
// (the actions read the user defaults), the best of three timed runs, and sox run as a
// process found on PATH.
#pragma once

#include "VLFile.h"
#include "VLWorkerPool.h"
#include "ZVAction.h"
#include "ZVWorkspace.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace ActionBench {

// Sets HOME and the XDG folders to a temporary folder, and makes the shared workers as the
// program's workspace does; made first in main, before the application object.
class PrivateHome {
public:
    PrivateHome()
    {
        const QByteArray h = m_home.path().toLocal8Bit();
        setenv("HOME", h.constData(), 1);
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            setenv(name, (h + "/" + name).constData(), 1);
    }
    QString path() const { return m_home.path(); }

private:
    QTemporaryDir m_home{QDir::tempPath() + QStringLiteral("/bench-home-XXXXXX")};
    VLWorkerPool m_workers;
};

inline constexpr int kRuns = 3;

// The best of kRuns runs in milliseconds; -1 when a run fails. `prepare`, untimed, runs
// before each.
inline double bestOf(const std::function<bool()> &run, const std::function<void()> &prepare = {})
{
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer t;
        t.start();
        if (!run())
            return -1;
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

inline bool sox(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("sox"), args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One run of the action over `entries` to a new file in `out` (emptied first): true
// when it made exactly one. A failed run prints its error.
inline bool runToNewFile(const QString &className, QVariantMap instructions, const ZVFileEntryArray &entries,
                         const QString &out)
{
    VLFile::emptyDirectoryAtPath(out);
    auto action = ZVAction::createWithClassName(className);
    if (!action)
        return false;
    instructions.insert(QStringLiteral("class"), className);
    instructions.insert(QStringLiteral("destination"),
                        QVariantMap{{QStringLiteral("toNewFile"), true},
                                    {QStringLiteral("addToList"), false},
                                    {QStringLiteral("directory"), out}});
    ZVFileEntryArray results;
    VLError error;
    action->processEntries(entries, instructions, results, &error);
    if (!error.isNull())
        std::fprintf(stderr, "%s: %s\n", qPrintable(className), qPrintable(error.description()));
    return error.isNull() && results.size() == 1;
}

// Runs `instructions` through the workspace's work thread and answers the nanoseconds until
// its run ended. Waits in the program's own loop, which sleeps until a call or an event
// comes: a loop that polled here took a core from the run it waited for.
inline qint64 timedRun(ZVWorkspace *ws, const QVariantList &instructions)
{
    bool ended = false;
    ZVRunTag tag = 0;
    QObject context;
    QEventLoop loop;
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &context, [&](ZVRunTag t, const VLError &, bool) {
        if (t != tag)
            return;
        ended = true;
        loop.quit();
    });
    QElapsedTimer t;
    t.start();
    tag = ws->runController().performInstructions(instructions, true);
    if (!ended)
        loop.exec();
    return t.nsecsElapsed();
}

} // namespace ActionBench
