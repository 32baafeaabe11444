// Setting up the application core in a benchmark: a home folder of its own, so that no
// user's defaults or caches take part, and the defaults of a plain run with undo.
#pragma once

#include "VLDefaults.h"
#include "ZarvoAppCore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <functional>

namespace BenchCore {

// Points HOME and the XDG folders at `home`; before the application object exists.
inline void useHome(const QString &home)
{
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(home));
}

// Undo on; no analysis after opening, no entries removed after a run.
inline void setRunDefaults()
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    defaults.setObject(true, QString::fromLatin1(ZVDefaultsKey::kUndoEnabled));
    defaults.setObject(false, QString::fromLatin1(ZVDefaultsKey::kAutoAnalyze));
    defaults.setObject(false, QString::fromLatin1(ZVDefaultsKey::kRemoveAllAfterProcess));
}

// The shortest of `runs` timings of `fn`, in seconds; `before` (untimed) runs ahead of each.
inline double bestSeconds(int runs, const std::function<void()> &fn, const std::function<void()> &before = {})
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        if (before)
            before();
        QElapsedTimer t;
        t.start();
        fn();
        best = std::min(best, double(t.nsecsElapsed()) / 1e9);
    }
    return best;
}

} // namespace BenchCore
