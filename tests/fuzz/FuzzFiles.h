// What the fuzz targets that work on files on disk share: a private folder that also
// serves as HOME, XDG folders and TMPDIR (the defaults store, the log, the waveform cache
// and temporary files stay away from the real home), and writing the input's bytes to a
// file.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace FuzzFiles {

// The target's folder, made on first use and kept for the whole run (removed when the
// run ends, but not after a crash). It lies in memory where the system has a tmpfs:
// saves synchronise every file they write, and on a disk that alone would cost more than
// the rest of an input's work.
inline QTemporaryDir *workDir(const char *target)
{
    static QTemporaryDir *dir = [target] {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
        auto *made = new QTemporaryDir(base + QStringLiteral("/%1-XXXXXX").arg(QLatin1String(target)));
        made->setAutoRemove(false);
        std::atexit([] { QDir(workDir(nullptr)->path()).removeRecursively(); });
        return made;
    }();
    return dir;
}

// The target's folder, set as its home; for LLVMFuzzerInitialize, before any library
// reads a path.
inline QString isolate(const char *target)
{
    const QString path = workDir(target)->path();
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "TMPDIR"})
        setenv(name, QFile::encodeName(path).constData(), 1);
    return path;
}

// A file's bytes; none when it cannot be read.
inline QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QByteArray &name, const uint8_t *bytes, size_t length)
{
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const bool written = length == 0 || ::write(fd, bytes, length) == ssize_t(length);
    ::close(fd);
    return written;
}

} // namespace FuzzFiles
