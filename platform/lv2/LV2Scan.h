// Inside the LV2 provider: finding the plug-ins to register, with a cache of what each
// bundle held so that a later launch reads only the bundles that changed.
//
// The cache (a property list in $XDG_CACHE_HOME/Velmora/Zarvo, rebuildable, so the cache
// folder) keeps per bundle folder its stamp (the names, sizes and modification times of its
// files) and the plug-ins it registered. A bundle whose stamp differs, or that the cache
// does not name, is read with lilv; the others are taken from the cache. An unreadable
// cache is an empty one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace platform::lv2 {

struct FoundPlugin {
    QByteArray uri;
    QByteArray bundle;   // the bundle's URI
    bool musicEffect = false;
    QString name;
    bool operator==(const FoundPlugin &) const = default;
};

struct ScanResult {
    std::vector<FoundPlugin> plugins;   // in the order of the search path
    int bundlesRead = 0;                // bundles lilv read (not taken from the cache)
    bool cancelled = false;
};

// The folders lilv loads bundles from: LV2_PATH, else lilv's default path.
QStringList searchFolders();
// The bundle folders (those with a manifest.ttl) inside the search folders, in search order.
QStringList bundleFolders();
// What identifies a bundle's contents: its files' names, sizes and modification times.
QByteArray bundleStamp(const QString &folder);
// Where the cache lives.
QString scanCachePath();
// Finds the plug-ins to register, with `cachePath` (empty: no cache); writes the cache back
// when a bundle was read and the scan was not cancelled. `cancelled` is polled between
// bundles and plug-ins. `known`, when given, gets the result of a scan not cancelled as
// soon as it is known, before the cache is written and lilv's world freed.
ScanResult findPlugins(const QString &cachePath, const std::function<bool()> &cancelled,
                       const std::function<void(const ScanResult &)> &known = {});

} // namespace platform::lv2
