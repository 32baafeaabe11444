// The application as a service object: its name, codes and folders, and the modal error
// that the work thread hands to the main thread.
//
// This is not the QApplication: the writer reaches it from the work thread, so every
// member is safe to call from any thread. The program installs its own subclass at
// launch with setSharedApplication; until then a plain VLApplication answers.
#pragma once

#include "VLError.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

class VLApplication {
public:
    VLApplication() = default;
    virtual ~VLApplication() = default;
    VLApplication(const VLApplication &) = delete;
    VLApplication &operator=(const VLApplication &) = delete;

    // Never null. The answer stays valid while the caller holds it, even if another
    // application is installed meanwhile.
    static std::shared_ptr<VLApplication> sharedApplication();
    // Installs the application object; nullptr goes back to the plain one.
    static void setSharedApplication(std::shared_ptr<VLApplication> app);

    // "Zarvo".
    virtual QString name() const;
    // The four-character creator code as text ("ZRVO"): written as the creator of the
    // files we make, lower-cased in support addresses.
    virtual QString code() const;
    // code() as a four-character code; 0 when it is not four Latin-1 characters.
    uint32_t creatorCode() const;

    // The per-user support folder (Undo, Workflows, Temp, Cache). Not created here.
    virtual QString supportDirectory() const;
    // supportDirectory/Temp, created when missing (a failure is left to the caller's
    // first file operation there).
    virtual QString tempDirectory() const;
    // While one lives (on any thread), the base class's tempDirectory() answers the folder
    // it found when the first of them began, without asking the file system again: a run
    // of many new files makes the folder once. renewTempDirectory() makes it again and
    // holds the new answer, for a caller that found the held folder gone.
    class TempDirectoryHold {
    public:
        TempDirectoryHold();
        ~TempDirectoryHold();
        TempDirectoryHold(const TempDirectoryHold &) = delete;
        TempDirectoryHold &operator=(const TempDirectoryHold &) = delete;
    };
    QString renewTempDirectory() const;

    // Keeps the error as the modal error: a writer on the work thread calls this when a
    // write-out fails, and the main thread picks it up for progress result -999.
    virtual void stopModalWithError(const VLError &error);
    // The error kept by stopModalWithError, or a null error.
    VLError modalError() const;
    void clearModalError();

private:
    // The folder made and checked now, hold or not.
    QString makeTempDirectory() const;
    mutable std::mutex m_modalMutex;
    VLError m_modalError;
};
