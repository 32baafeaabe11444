/*
 * Detects an unclean end by a marker file: checkAndMark() at launch reports whether the last run
 * left its marker and makes a new one, and markQuit() removes it and empties the temporary folder.
 * A run that never reaches markQuit() is therefore reported at the next launch.
 */
#include "VLHelpDeskLaunch.h"

#include "VLApplication.h"
#include "VLApplicationLog.h"
#include "VLPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace VLHelpDeskLaunch {

QString launchFilePath() { return VLPaths::supportDirectory() + QStringLiteral("/.launched"); }

bool checkAndMark()
{
    const QString path = launchFilePath();
    // exists() follows links and denies a dangling one, so links are tested separately.
    const bool crashed = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    QFile::remove(path);
    QDir().mkpath(VLPaths::supportDirectory());
    QFile marker(path);
    // NewOnly refuses an existing file, so the old marker must be removed first.
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        VL_LOG_WARNING("HelpDesk", nullptr, QStringLiteral("the launch marker cannot be made: %1").arg(marker.errorString()));
    return crashed;
}

void markQuit()
{
    QFile::remove(launchFilePath());
    emptyTempDirectory();
}

bool emptyTempDirectory()
{
    const QString folder = VLApplication::sharedApplication()->tempDirectory();
    struct stat info {};
    // lstat() does not follow a link, so a link to a folder fails the directory test.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        VL_LOG_WARNING("HelpDesk", nullptr, QStringLiteral("the temporary folder is not ours; left alone"));
        return false;
    }
    bool ok = true;
    const QDir dir(folder);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Removal stands left of `&& ok`, so it still runs after an earlier failure.
    for (const QFileInfo &entry : entries) {
        // A link goes as a link: QFile::remove never follows it.
        if (entry.isSymLink() || !entry.isDir())
            ok = QFile::remove(entry.absoluteFilePath()) && ok;
        else
            ok = QDir(entry.absoluteFilePath()).removeRecursively() && ok;
    }
    return ok;
}

} // namespace VLHelpDeskLaunch
