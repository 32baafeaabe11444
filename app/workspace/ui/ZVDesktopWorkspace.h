// The platform workspace of the core, served by the desktop library. The program installs
// one on the workspace at launch (ZVWorkspace::setPlatformWorkspace).
#pragma once

#include "ZVPlatformWorkspace.h"

#include "desktop/Desktop.h"

class ZVDesktopWorkspace : public ZVPlatformWorkspace {
public:
    bool open(const QString &path) override;
    bool reveal(const QStringList &paths) override;
    bool openWithApplication(const QString &path, const QString &application) override;
    bool launchApplication(const QString &application) override;
    bool openURL(const QString &url) override;
    void keepAwake() override;
    platform::desktop::Desktop &desktop() { return m_desktop; }

private:
    // Reports a failed request to the log; answers `ok`.
    static bool logged(bool ok, const QString &what, const QString &error);

    platform::desktop::Desktop m_desktop;
};
