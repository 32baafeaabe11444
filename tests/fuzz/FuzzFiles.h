// What the fuzz targets that work on files on disk share: a private folder that also
// serves as HOME and XDG folders (the defaults store and the waveform cache stay away
// from the real home), and writing the input's bytes to a file.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace FuzzFiles {

// The target's folder, made on first use and kept for the whole run.
inline QTemporaryDir *workDir(const char *target)
{
    static QTemporaryDir *dir =
        new QTemporaryDir(QDir::tempPath() + QStringLiteral("/%1-XXXXXX").arg(QLatin1String(target)));
    return dir;
}

inline void isolateHome(const QString &home)
{
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        setenv(name, QFile::encodeName(home).constData(), 1);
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
