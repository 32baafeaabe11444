// Finds and loads the automation bundles: a folder "<Name>.zvaction" holding "Info.plist"
// and the module "<Name>.so", in one folder the host is given (the installed
// lib/zarvo/automation beside the program). Bundles are named, never given by path, so
// that a chain document cannot make the host load a module of its choosing.
//
// A loaded module stays loaded for the life of the process (its actions' code).
#pragma once

#include "BundleAction.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace platform::automationhost {

struct Bundle {
    QString name;
    QString folder;        // the bundle's own folder
    QVariantMap info;      // its Info.plist
    Parameters defaults;   // "AMDefaultParameters", typed by "ZVParameterTypes"
};

class BundleLoader {
public:
    static constexpr qint64 kMaxInfoBytes = qint64(1) << 20;

    explicit BundleLoader(const QString &folder);

    // lib/zarvo/automation beside the running program's bin/.
    static QString installedFolder();
    // Letters, digits, "_" and "-" only: a name, not a path.
    static bool isBundleName(const QString &name);

    QString folder() const { return m_folder; }
    // The bundles in the folder, sorted; folders of other names are ignored.
    QStringList names() const;
    // The bundle's information, without loading its module.
    std::optional<Bundle> read(const QString &name, QString *problem = nullptr) const;
    // The bundle's action, its information and default parameters set.
    std::unique_ptr<AMBundleAction> load(const QString &name, QString *problem = nullptr) const;

private:
    QString m_folder;
};

} // namespace platform::automationhost
