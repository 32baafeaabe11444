// Setting up the application core in a benchmark: a home folder of its own, so that no
// user's defaults or caches take part, and the defaults of a plain run with undo.
#pragma once

#include "VLDefaults.h"
#include "ZarvoAppCore.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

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

// Writes `files` copies of one 0.1 s stereo 16-bit WAVE into 20 sub-folders of `dir`, with
// Python's wave module (independent of our writer). Answers whether it worked.
inline bool writeWaveFolder(const QString &dir, int files)
{
    const QString script = QStringLiteral(
        "import io, os, sys, wave, random\n"
        "d, n = sys.argv[1], int(sys.argv[2])\n"
        "os.makedirs(d)\n"
        "buf = io.BytesIO()\n"
        "w = wave.open(buf, 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)\n"
        "w.writeframes(bytes(random.getrandbits(8) for _ in range(4410 * 4))); w.close()\n"
        "data = buf.getvalue()\n"
        "for i in range(n):\n"
        "    sub = os.path.join(d, 'bank%02d' % (i % 20))\n"
        "    os.makedirs(sub, exist_ok=True)\n"
        "    open(os.path.join(sub, 'hit%05d.wav' % i), 'wb').write(data)\n");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, dir, QString::number(files)});
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

} // namespace BenchCore
