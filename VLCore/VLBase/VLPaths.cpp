/*
 * Builds the per-user paths from environment variables and, for the runtime folder, creates it and
 * checks that it is private. Nothing is cached, so a changed HOME or XDG variable takes effect at
 * the next call. The path builders only compose strings; privateRuntimeDirectory, through
 * ensurePrivateFolder, is what creates and inspects folders.
 */
#include "VLPaths.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString fromEnvironment(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return fallback;
}

const char kFallbackRuntimePrefix[] = "/zarvo-runtime-";

// Creates the folder 0700 when missing, then checks what is there without following a link.
bool ensurePrivateFolder(const QString &path, QString *problem)
{
    const QByteArray p = QFile::encodeName(path);
    // An existing entry is no error here, since the checks below decide whether it will do. mkdir
    // makes one level only, so the parent must already exist.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
        *problem = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0) {
        *problem = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *problem = QStringLiteral("%1 is not a folder (or is a symbolic link)").arg(path);
        return false;
    }
    if (st.st_uid != ::getuid()) {
        *problem = QStringLiteral("%1 belongs to another user").arg(path);
        return false;
    }
    // One group or other bit is enough to refuse the folder: 0750 & 077 leaves 050, while 0700 &
    // 077 leaves 0. An existing folder is refused, not tightened.
    if ((st.st_mode & 077) != 0) {
        *problem = QStringLiteral("%1 is open to other users (mode %2)").arg(path).arg(st.st_mode & 0777, 0, 8);
        return false;
    }
    return true;
}

} // namespace

namespace VLPaths {

QString home()
{
    const QString h = qEnvironmentVariable("HOME");
    return h.isEmpty() ? QDir::homePath() : QDir::cleanPath(h);
}

QString configHome() { return fromEnvironment("XDG_CONFIG_HOME", home() + QStringLiteral("/.config")); }
QString dataHome() { return fromEnvironment("XDG_DATA_HOME", home() + QStringLiteral("/.local/share")); }
QString stateHome() { return fromEnvironment("XDG_STATE_HOME", home() + QStringLiteral("/.local/state")); }
QString cacheHome() { return fromEnvironment("XDG_CACHE_HOME", home() + QStringLiteral("/.cache")); }

QString runtimeDir()
{
    return fromEnvironment("XDG_RUNTIME_DIR",
                           QDir::tempPath() + QLatin1String(kFallbackRuntimePrefix) + QString::number(getuid()));
}

QString privateRuntimeDirectory(QString *problem)
{
    QString why;
    const QString runtime = runtimeDir();
    // The fallback lies in a folder every user can write: it must be ours alone. The
    // system's own runtime folder is trusted as it is.
    const bool fallback = runtime.startsWith(QDir::tempPath() + QLatin1String(kFallbackRuntimePrefix));
    const QString dir = runtime + QStringLiteral("/Velmora");
    // The runtime folder is checked before the folder inside it, and the first failure stops the
    // test, so `why` names the outer folder when both are at fault.
    if ((fallback && !ensurePrivateFolder(runtime, &why)) || !ensurePrivateFolder(dir, &why)) {
        if (problem)
            *problem = why;
        return {};
    }
    return dir;
}

QString makerDirectory() { return dataHome() + QStringLiteral("/Velmora"); }
QString supportDirectory() { return makerDirectory() + QStringLiteral("/Zarvo"); }
QString logFile() { return stateHome() + QStringLiteral("/Velmora/Zarvo.log"); }
QString defaultsFile() { return configHome() + QStringLiteral("/Velmora/Zarvo.plist"); }
QString scriptsDirectory() { return makerDirectory() + QStringLiteral("/Zarvo Scripts"); }
QString presetsDirectory() { return makerDirectory() + QStringLiteral("/Presets"); }

QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return home();
    // Dropping only the tilde keeps the slash: with home /home/u, "~/x" becomes /home/u/x. A form
    // such as "~name/x" is left alone.
    if (path.startsWith(QLatin1String("~/")))
        return home() + path.mid(1);
    return path;
}

QString abbreviateWithTilde(const QString &path)
{
    const QString h = home();
    if (h.isEmpty() || h == QLatin1String("/"))
        return path;
    if (path == h)
        return QStringLiteral("~");
    // The added slash keeps a sibling out: with home /home/u, /home/u/x becomes ~/x but
    // /home/user/x stays.
    if (path.startsWith(h + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(h.size());
    return path;
}

} // namespace VLPaths
