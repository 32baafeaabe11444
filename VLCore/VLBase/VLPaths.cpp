#include "VLPaths.h"

#include <QDir>
#include <QtGlobal>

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
                           QDir::tempPath() + QStringLiteral("/zarvo-runtime-%1").arg(getuid()));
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
    if (path.startsWith(h + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(h.size());
    return path;
}

} // namespace VLPaths
