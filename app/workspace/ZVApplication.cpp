/*
 * Tells where the program's resources and modules lie, using folders beside the program while none
 * is set. One mutex guards both settings, and the getters return copies, so a caller holds nothing
 * that a later set could change.
 */
#include "ZVApplication.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString besideProgram(const QString &relative)
{
    // A program in /usr/bin gets /usr/share/zarvo for "share/zarvo".
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../") + relative);
}

} // namespace

std::shared_ptr<ZVApplication> ZVApplication::shared()
{
    return std::dynamic_pointer_cast<ZVApplication>(sharedApplication());
}

QString ZVApplication::resourcesDirectory() const
{
    std::lock_guard lock(m_dirMutex);
    return m_resourcesDirectory.isEmpty() ? besideProgram(QStringLiteral("share/zarvo")) : m_resourcesDirectory;
}

void ZVApplication::setResourcesDirectory(const QString &dir)
{
    std::lock_guard lock(m_dirMutex);
    // An empty folder brings the default back.
    m_resourcesDirectory = dir;
}

QString ZVApplication::modulesDirectory() const
{
    std::lock_guard lock(m_dirMutex);
    return m_modulesDirectory.isEmpty() ? besideProgram(QStringLiteral("lib/zarvo")) : m_modulesDirectory;
}

void ZVApplication::setModulesDirectory(const QString &dir)
{
    std::lock_guard lock(m_dirMutex);
    m_modulesDirectory = dir;
}
