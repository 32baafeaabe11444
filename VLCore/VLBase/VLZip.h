// Runs Info-ZIP's zip program: one runner for every part that makes archives.
//
// The program is started with an argument vector, never through a shell. While it runs,
// the caller's stop callback is asked about every 250 ms; answering true interrupts zip
// (SIGINT, on which zip removes its temporary file) and the run answers Stopped. Success is
// zip's exit status 0; otherwise the run failed with zip's own message (its output).
//
// createArchive makes a new archive only: an archive already at the path is never opened
// (zip would add to it and replace its same-named members), and a failed or stopped run
// leaves no archive behind. Every file named must be added ("-MM"): without it zip skips a
// missing or unreadable file with a warning and still succeeds.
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

    // How members are named: by their absolute paths (zip drops the leading "/"), or by
    // their last components alone, folders' contents included ("-rj"); zip then fails on
    // two members of the same name.
    enum class Names { Paths, Flat };
    // Makes `archivePath` (its name as given: ".zip" is not added) holding `files`. Fails
    // at once when `archivePath` exists or no file is named.
    Result createArchive(const QString &archivePath, const QStringList &files, const ShouldStop &shouldStop = {},
                         Names names = Names::Paths) const;

    // The first of "<folder>/<stem>.zip", "<folder>/<stem>_01.zip", "<folder>/<stem>_02.zip"
    // ... that does not exist yet.
    static QString availableArchivePath(const QString &folder, const QString &stem);

private:
    QString m_program;
};
