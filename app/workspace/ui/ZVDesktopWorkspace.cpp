/*
 * Passes requests to the desktop library and hands its answer back. When one fails, the caller
 * only gets false; the library's reason goes to the log through logged(). keepAwake() has no
 * result and logs nothing.
 */
#include "ZVDesktopWorkspace.h"

#include "VLApplicationLog.h"

bool ZVDesktopWorkspace::logged(bool ok, const QString &what, const QString &error)
{
    if (!ok)
        VL_LOG_WARNING(QStringLiteral("Desktop"), nullptr, QStringLiteral("%1: %2").arg(what, error));
    return ok;
}

bool ZVDesktopWorkspace::open(const QString &path)
{
    QString error;
    // logged() takes the text by reference, so it reads what the call wrote into it, in whatever
    // order the arguments are evaluated.
    return logged(m_desktop.open(path, &error), QStringLiteral("open ") + path, error);
}

bool ZVDesktopWorkspace::reveal(const QStringList &paths)
{
    QString error;
    return logged(m_desktop.reveal(paths, &error), QStringLiteral("reveal"), error);
}

bool ZVDesktopWorkspace::openWithApplication(const QString &path, const QString &application)
{
    QString error;
    return logged(m_desktop.openWithApplication(path, application, &error),
                  QStringLiteral("open %1 with %2").arg(path, application), error);
}

bool ZVDesktopWorkspace::launchApplication(const QString &application)
{
    QString error;
    return logged(m_desktop.launchApplication(application, &error), QStringLiteral("launch ") + application, error);
}

bool ZVDesktopWorkspace::openURL(const QString &url)
{
    QString error;
    return logged(m_desktop.openUrl(url, &error), QStringLiteral("open ") + url, error);
}

void ZVDesktopWorkspace::keepAwake()
{
    m_desktop.keepAwake();
}
