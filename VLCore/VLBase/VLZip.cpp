#include "VLZip.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <sys/types.h>

namespace {

constexpr int kTurnMs = 250;
// How long an interrupted zip may take to clean up before it is killed.
constexpr int kInterruptGraceMs = 5000;

VLZip::Result failure(const QString &message)
{
    return VLZip::Result{VLZip::Outcome::Failed, message};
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
    const QString errors = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit)
        return failure(errors.isEmpty() ? QStringLiteral("%1 ended abnormally.").arg(m_program) : errors);
    if (process.exitCode() != 0)
        return failure(errors.isEmpty() ? QStringLiteral("%1 ended with status %2.").arg(m_program).arg(process.exitCode())
                                        : errors);
    return Result{Outcome::Done, {}};
}

VLZip::Result VLZip::createArchive(const QString &archivePath, const QStringList &files, const ShouldStop &shouldStop,
                                   Names names) const
{
    const QString archive = QFileInfo(archivePath).absoluteFilePath();
    if (QFileInfo(archive).exists() || QFileInfo(archive).isSymLink())
        return failure(QStringLiteral("\"%1\" already exists.").arg(archive));
    if (files.isEmpty())
        return failure(QStringLiteral("No file to archive."));
    // "--" and absolute paths: no file name is ever read as an option.
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-MM")};
    if (names == Names::Flat)
        arguments << QStringLiteral("-r") << QStringLiteral("-j");
    arguments << archive << QStringLiteral("--");
    for (const QString &file : files)
        arguments.append(QFileInfo(file).absoluteFilePath());
    Result result = run(arguments, shouldStop);
    if (result.outcome != Outcome::Done)
        QFile::remove(archive);
    return result;
}

QString VLZip::availableArchivePath(const QString &folder, const QString &stem)
{
    const QDir dir(folder);
    QString path = dir.filePath(stem + QStringLiteral(".zip"));
    for (int n = 1; QFileInfo(path).exists() || QFileInfo(path).isSymLink(); ++n)
        path = dir.filePath(stem + QStringLiteral("_%1.zip").arg(n, 2, 10, QLatin1Char('0')));
    return path;
}
