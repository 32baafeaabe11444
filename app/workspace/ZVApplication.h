// The application as the core sees it: VLApplication's services (support and temp
// folders, the modal error) plus the answers of the application delegate that the
// headless core needs, through an interface the window side implements. The core never
// includes the widget library.
//
// main installs one with VLApplication::setSharedApplication; ZVApplication::shared()
// answers it (null while another kind of application is installed). Every member may be
// called from any thread.
#pragma once

#include "VLApplication.h"

#include <QString>
#include <atomic>
#include <memory>

// What the application delegate answers to the core.
class ZVApplicationDelegateInterface {
public:
    virtual ~ZVApplicationDelegateInterface() = default;
    // Whether the REX library loaded at launch (the file entries' type filter asks).
    virtual bool REXLibraryAvailable() const = 0;
    // A pre-release build (the window title and the help desk ask). NO for shipped builds.
    virtual bool isBetaVersion() const = 0;
};

class ZVApplication : public VLApplication {
public:
    // The installed application when it is a ZVApplication, else null.
    static std::shared_ptr<ZVApplication> shared();

    // Not owned: the delegate sets itself at launch and clears itself before it dies.
    void setDelegate(ZVApplicationDelegateInterface *delegate) { m_delegate.store(delegate); }
    ZVApplicationDelegateInterface *delegate() const { return m_delegate.load(); }

    // Where the program's resources ("Zarvo Scripts", ...) and modules (the mixer) are:
    // share/zarvo and lib/zarvo beside the program's bin folder, unless set.
    QString resourcesDirectory() const;
    void setResourcesDirectory(const QString &dir);
    QString modulesDirectory() const;
    void setModulesDirectory(const QString &dir);

private:
    std::atomic<ZVApplicationDelegateInterface *> m_delegate{nullptr};
    mutable std::mutex m_dirMutex;
    QString m_resourcesDirectory;
    QString m_modulesDirectory;
};
