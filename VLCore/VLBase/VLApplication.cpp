#include "VLApplication.h"

#include "VLApplicationLog.h"
#include "VLPaths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

std::mutex g_appMutex;

std::shared_ptr<VLApplication> &installedApplication()
{
    // Never destroyed: the work thread may still ask during static destruction.
    static auto *const app = new std::shared_ptr<VLApplication>(std::make_shared<VLApplication>());
    return *app;
}

} // namespace

std::shared_ptr<VLApplication> VLApplication::sharedApplication()
{
    std::lock_guard lock(g_appMutex);
    return installedApplication();
}

void VLApplication::setSharedApplication(std::shared_ptr<VLApplication> app)
{
    if (!app)
        app = std::make_shared<VLApplication>();
    std::shared_ptr<VLApplication> old;
    {
        std::lock_guard lock(g_appMutex);
        old = std::exchange(installedApplication(), std::move(app));
    }
    // `old` may be the last reference: release it outside the lock.
}

QString VLApplication::name() const
{
    return QStringLiteral("Zarvo");
}

QString VLApplication::code() const
{
    return QStringLiteral("ZRVO");
}

uint32_t VLApplication::creatorCode() const
{
    const QString c = code();
    if (c.size() != 4)
        return 0;
    uint32_t value = 0;
    for (const QChar ch : c) {
        if (ch.unicode() > 0xFF)
            return 0;
        value = (value << 8) | ch.unicode();
    }
    return value;
}

QString VLApplication::supportDirectory() const
{
    return VLPaths::supportDirectory();
}

namespace {

std::mutex g_holdMutex;
int g_holds = 0;
QString g_heldTempDirectory;

} // namespace

VLApplication::TempDirectoryHold::TempDirectoryHold()
{
    std::lock_guard lock(g_holdMutex);
    if (g_holds++ == 0)
        g_heldTempDirectory.clear();
}

VLApplication::TempDirectoryHold::~TempDirectoryHold()
{
    std::lock_guard lock(g_holdMutex);
    if (--g_holds == 0)
        g_heldTempDirectory.clear();
}

QString VLApplication::tempDirectory() const
{
    {
        std::lock_guard lock(g_holdMutex);
        if (g_holds > 0 && !g_heldTempDirectory.isEmpty())
            return g_heldTempDirectory;
    }
    return renewTempDirectory();
}

QString VLApplication::renewTempDirectory() const
{
    const QString dir = makeTempDirectory();
    std::lock_guard lock(g_holdMutex);
    if (g_holds > 0)
        g_heldTempDirectory = dir;
    return dir;
}

QString VLApplication::makeTempDirectory() const
{
    const QString dir = supportDirectory() + QStringLiteral("/Temp");
    QDir().mkpath(supportDirectory());
    const QByteArray path = QFile::encodeName(dir);
    ::mkdir(path.constData(), S_IRWXU); // an existing folder stays
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
        // Partly rendered files of the user's own: for the user alone.
        if ((info.st_mode & 07777) != S_IRWXU)
            ::chmod(path.constData(), S_IRWXU);
        return dir;
    }
    // A link or another user's folder is not written through: this run's files go to a
    // private folder of its own.
    static const QString fallback = [] {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/Zarvo-XXXXXX"));
        const char *made = ::mkdtemp(pattern.data());
        return made ? QFile::decodeName(made) : QString();
    }();
    VL_LOG_WARNING("VLApplication", nullptr,
                   QStringLiteral("the temporary folder %1 is a link or not the user's own; using %2").arg(dir, fallback));
    return fallback;
}

// The old error is swapped out and released after the lock. Swapping (not assigning)
// also keeps every reference-count change of its strings in inline code, which the
// thread sanitizer can follow; Qt's out-of-line string assignment it cannot.
void VLApplication::stopModalWithError(const VLError &error)
{
    VLError replaced(error);
    std::lock_guard lock(m_modalMutex);
    std::swap(m_modalError, replaced);
}

VLError VLApplication::modalError() const
{
    std::lock_guard lock(m_modalMutex);
    return m_modalError;
}

void VLApplication::clearModalError()
{
    VLError old;
    std::lock_guard lock(m_modalMutex);
    std::swap(m_modalError, old);
}
