/*
 * Opens the MP3 encoder's shared library with dlopen and wraps the handle in a shared object that
 * looks functions up by name and unloads the library when its last owner lets go, so no address
 * may be used after that.
 */
#include "ZVLAMELibrary.h"

#include "VLApplicationLog.h"

#include <QFile>

#include <dlfcn.h>
#include <mutex>

namespace {

std::mutex g_nameMutex;
QString g_libraryName; // empty: LAME's

QString libraryName()
{
    std::lock_guard lock(g_nameMutex);
    return g_libraryName.isEmpty() ? QStringLiteral("libmp3lame.so.0") : g_libraryName;
}

} // namespace

std::shared_ptr<ZVLAMELibrary> ZVLAMELibrary::load()
{
    const QString name = libraryName();
    // A name with a slash would be opened as a path, outside the loader's search.
    if (name.contains(u'/'))
        return nullptr;
    // RTLD_NOW makes unresolved symbols fail here, not in a later call; RTLD_LOCAL keeps LAME's
    // symbols out of other libraries' lookups.
    void *handle = ::dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        VL_LOG_INFO(QStringLiteral("ZVLAMELibrary"), nullptr,
                    QStringLiteral("no MP3 encoder: %1").arg(QString::fromLocal8Bit(::dlerror())));
        return nullptr;
    }
    return std::shared_ptr<ZVLAMELibrary>(new ZVLAMELibrary(handle));
}

ZVLAMELibrary::~ZVLAMELibrary()
{
    ::dlclose(m_handle);
}

void *ZVLAMELibrary::functionWithName(const char *name) const
{
    return ::dlsym(m_handle, name);
}

void ZVLAMELibraryTesting::setLibraryName(const QString &name)
{
    std::lock_guard lock(g_nameMutex);
    g_libraryName = name;
}
