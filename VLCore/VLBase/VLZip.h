// Runs Info-ZIP's zip program: one runner for every part that makes archives.
//
// The program is started with an argument vector, never through a shell. While it runs,
// the caller's stop callback is asked about every 250 ms; answering true interrupts zip
// (SIGINT, on which zip removes its temporary file) and the run answers Stopped. Success is
// zip's exit status 0; otherwise the run failed with zip's own message (its output).
//
// createArchive makes a new archive only: an archive already at the path is never opened
// (zip would add to it and replace its same-named members), and a failed or stopped run
// leaves no archive behind. zip writes into a folder of its own made beside the archive,
// and the finished archive is moved to its name without replacing anything: whatever
// another program put there meanwhile is never touched. Members are named by their last
// components alone, folders' contents included ("-rj"): an archive sent to others carries
// no account name or folder layout. Every file named must be added ("-MM"): without it
// zip skips a missing or unreadable file with a warning and still succeeds.
//
// Threads: any thread; the call blocks it until zip ended. A QCoreApplication must exist.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class VLZip {
public:
    enum class Outcome { Done, Failed, Stopped };
    struct Result {
        Outcome outcome = Outcome::Failed;
        // For Failed: zip's message (its output), or why it could not start.
        QString message;
    };
    // Answer true to stop. Called on the running thread.
    using ShouldStop = std::function<bool()>;

    static QString defaultProgram() { return QStringLiteral("/usr/bin/zip"); }
    // `program`: the zip to run (tests name a missing one).
    explicit VLZip(QString program = defaultProgram()) : m_program(std::move(program)) {}

    // Runs zip with these arguments until it ends or is stopped.
    Result run(const QStringList &arguments, const ShouldStop &shouldStop = {}) const;

    // Makes `archivePath` (its name as given: ".zip" is not added) holding `files`. Fails
    // before zip runs when `archivePath` exists, no file is named, or two files share a
    // name (the message names both); zip itself refuses two of one name inside folders.
    Result createArchive(const QString &archivePath, const QStringList &files, const ShouldStop &shouldStop = {}) const;
    // The same at the first free name of availableArchivePath(folder, stem), taking the next
    // one when another program takes it while zip runs. `placedPath`: where it went.
    Result createNumberedArchive(const QString &folder, const QString &stem, const QStringList &files,
                                 const ShouldStop &shouldStop = {}, QString *placedPath = nullptr) const;

    // The first of "<folder>/<stem>.zip", "<folder>/<stem>_01.zip", "<folder>/<stem>_02.zip"
    // ... that does not exist yet.
    static QString availableArchivePath(const QString &folder, const QString &stem);

private:
    Result makeArchive(const std::function<QString()> &nextPath, const QStringList &files, const ShouldStop &shouldStop,
                       QString *placedPath) const;

    QString m_program;
};
