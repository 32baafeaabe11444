#include "VLZip.h"

#include "VLFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <utility>
#include <sys/types.h>

namespace {

constexpr int kTurnMs = 250;
// How long an interrupted zip may take to clean up before it is killed.
constexpr int kInterruptGraceMs = 5000;

VLZip::Result failure(const QString &message)
{
    return VLZip::Result{VLZip::Outcome::Failed, message};
}

// What zip said: its "zip error:" line when it has one (the I/O lines before it repeat
// the system's words without the file), else all it printed on one line.
QString zipsMessage(const QString &output)
{
    const QString prefix = QStringLiteral("zip error: ");
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (it->trimmed().startsWith(prefix))
            return it->trimmed().mid(prefix.size());
    return output.simplified();
}

} // namespace

VLZip::Result VLZip::run(const QStringList &arguments, const ShouldStop &shouldStop) const
{
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // zip writes its errors to standard output as often as to standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(-1))
        return failure(QStringLiteral("%1 could not be started: %2").arg(m_program, process.errorString()));
    while (!process.waitForFinished(kTurnMs)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (shouldStop && shouldStop()) {
            ::kill(pid_t(process.processId()), SIGINT);
            if (!process.waitForFinished(kInterruptGraceMs)) {
                process.kill();
                process.waitForFinished(-1);
            }
            return Result{Outcome::Stopped, {}};
        }
    }
    const QString errors = zipsMessage(QString::fromLocal8Bit(process.readAll()));
    if (process.exitStatus() != QProcess::NormalExit)
        return failure(errors.isEmpty() ? QStringLiteral("%1 ended abnormally.").arg(m_program) : errors);
    if (process.exitCode() != 0)
        return failure(errors.isEmpty() ? QStringLiteral("%1 ended with status %2.").arg(m_program).arg(process.exitCode())
                                        : errors);
    return Result{Outcome::Done, {}};
}

VLZip::Result VLZip::createArchive(const QString &archivePath, const QStringList &files,
                                   const ShouldStop &shouldStop) const
{
    const QString archive = QFileInfo(archivePath).absoluteFilePath();
    bool asked = false;
    return makeArchive([&] { return std::exchange(asked, true) ? QString() : archive; }, files, shouldStop, nullptr);
}

VLZip::Result VLZip::createNumberedArchive(const QString &folder, const QString &stem, const QStringList &files,
                                           const ShouldStop &shouldStop, QString *placedPath) const
{
    return makeArchive([&] { return availableArchivePath(QFileInfo(folder).absoluteFilePath(), stem); }, files,
                       shouldStop, placedPath);
}

VLZip::Result VLZip::makeArchive(const std::function<QString()> &nextPath, const QStringList &files,
                                 const ShouldStop &shouldStop, QString *placedPath) const
{
    QString archive = nextPath();
    if (archive.isEmpty() || QFileInfo(archive).exists() || QFileInfo(archive).isSymLink())
        return failure(QStringLiteral("\"%1\" already exists.").arg(archive));
    if (files.isEmpty())
        return failure(QStringLiteral("No file to archive."));
    // zip would refuse these too, but only with "cannot repeat names", naming neither.
    QHash<QString, QString> byName;
    for (const QString &file : files) {
        const QString path = QFileInfo(file).absoluteFilePath();
        const QString name = QFileInfo(path).fileName();
        const auto taken = byName.constFind(name);
        if (taken != byName.cend() && *taken != path)
            return failure(QStringLiteral("Two files are named \u201c%1\u201d: %2 and %3.").arg(name, *taken, path));
        byName.insert(name, path);
    }

    // zip's output and its own temporary live in a folder only this run made (mode 0700):
    // nothing another program made can be in the way, or be removed after a failure.
    const QString folder = QFileInfo(archive).absolutePath();
    QTemporaryDir work(QDir(folder).filePath(QStringLiteral(".zarvo-zip-XXXXXX")));
    if (!work.isValid())
        return failure(QStringLiteral("No archive can be written in %1: %2").arg(folder, work.errorString()));
    const QString made = work.filePath(QStringLiteral("archive.zip"));

    // "--" and absolute paths: no file name is ever read as an option.
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-MM"), QStringLiteral("-r"), QStringLiteral("-j"), made,
                          QStringLiteral("--")};
    for (const QString &file : files)
        arguments.append(QFileInfo(file).absoluteFilePath());
    const Result result = run(arguments, shouldStop);
    if (result.outcome != Outcome::Done)
        return result;

    // A name taken while zip ran goes to the next free one, when the caller has one.
    for (int tries = 0; !archive.isEmpty() && tries < 100; archive = nextPath(), ++tries) {
        VLError error;
        if (VLFile::movePath(made, archive, &error)) {
            if (placedPath)
                *placedPath = archive;
            return result;
        }
        const bool taken = error.code() == -EEXIST || (error.isInDomain(VLBaseError::instance()) && error.code() == -4);
        if (!taken)
            return failure(QStringLiteral("The archive could not be moved to %1: %2").arg(archive, error.failureReason()));
    }
    return failure(QStringLiteral("Another file took the archive's name while it was made."));
}

QString VLZip::availableArchivePath(const QString &folder, const QString &stem)
{
    const QDir dir(folder);
    QString path = dir.filePath(stem + QStringLiteral(".zip"));
    for (int n = 1; QFileInfo(path).exists() || QFileInfo(path).isSymLink(); ++n)
        path = dir.filePath(stem + QStringLiteral("_%1.zip").arg(n, 2, 10, QLatin1Char('0')));
    return path;
}
