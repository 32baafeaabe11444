// The platform workspace as the core sees it: open a file, reveal it in the file
// manager, open it with a named application, launch an application, keep the machine
// awake. The desktop library implements it; the program installs its implementation on
// the workspace at launch. Without one, every request does nothing.
//
// Callers never wait on it: implementations answer at once and do their work
// asynchronously. keepAwake() is called from the work thread, the others from main.
#pragma once

#include <QString>
#include <QStringList>

class ZVPlatformWorkspace {
public:
    virtual ~ZVPlatformWorkspace() = default;

    // Opens the file or folder with its default application. Answers whether the
    // request could be made.
    virtual bool open(const QString &path) = 0;
    // Shows the items selected in a file viewer.
    virtual bool reveal(const QStringList &paths) = 0;
    virtual bool openWithApplication(const QString &path, const QString &application) = 0;
    virtual bool launchApplication(const QString &application) = 0;
    // Opens an address (a web page) in the user's browser. A workspace that cannot
    // answers false.
    virtual bool openURL(const QString &) { return false; }
    // Tells the system the user is active (long work is going on). Any thread.
    virtual void keepAwake() = 0;
};
