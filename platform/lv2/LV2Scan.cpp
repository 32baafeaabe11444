#include "LV2Scan.h"

#include "LV2World.h"
#include "VLApplicationLog.h"
#include "VLPaths.h"
#include "VLPropertyList.h"
#include "VLValue.h"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace platform::lv2 {

namespace {

const QString kDomain = QStringLiteral("LV2");
// Debian's lilv is built with this path; lilv offers no call that answers it.
const char *const kDefaultPath = "~/.lv2:/usr/lib/x86_64-linux-gnu/lv2:/usr/lib/lv2:/usr/local/lib/lv2";
// Raise it when what the scan accepts changes (the features offered, the rules on ports):
// a cache written under the old rules would keep their verdicts.
constexpr int kCacheVersion = 1;

QString nodeText(LilvNode *node)
{
    const QString s = node ? QString::fromUtf8(lilv_node_as_string(node)) : QString();
    lilv_node_free(node);
    return s;
}

// "Maker: Name": the author, else the project's name, else "LV2".
QString displayName(LilvWorld *world, const LilvPlugin *plugin)
{
    QString maker = nodeText(lilv_plugin_get_author_name(plugin));
    if (maker.isEmpty()) {
        if (LilvNode *project = lilv_plugin_get_project(plugin)) {
            LilvNode *doapName = lilv_new_uri(world, "http://usefulinc.com/ns/doap#name");
            LilvNode *label = lilv_new_uri(world, LILV_NS_RDFS "label");
            for (LilvNode *predicate : {doapName, label}) {
                if (maker.isEmpty())
                    maker = nodeText(lilv_world_get(world, project, predicate, nullptr));
            }
            lilv_node_free(doapName);
            lilv_node_free(label);
            lilv_node_free(project);
        }
    }
    if (maker.isEmpty())
        maker = QStringLiteral("LV2");
    return maker + QStringLiteral(": ") + nodeText(lilv_plugin_get_name(plugin));
}

bool requiredFeaturesOffered(const LilvPlugin *plugin, QString *missing)
{
    LilvNodes *required = lilv_plugin_get_required_features(plugin);
    bool ok = true;
    LILV_FOREACH (nodes, it, required) {
        const char *uri = lilv_node_as_uri(lilv_nodes_get(required, it));
        if (!hostOffersFeature(uri)) {
            ok = false;
            *missing = QString::fromUtf8(uri);
            break;
        }
    }
    lilv_nodes_free(required);
    return ok;
}

// Whether the plug-in takes MIDI: an atom or event input that supports MIDI events.
bool hasMidiInput(LilvWorld *world, const LilvPlugin *plugin)
{
    LilvNode *input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode *midi = lilv_new_uri(world, LV2_MIDI__MidiEvent);
    bool found = false;
    for (uint32_t i = 0, n = lilv_plugin_get_num_ports(plugin); i < n && !found; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
        found = lilv_port_is_a(plugin, port, input) && lilv_port_supports_event(plugin, port, midi);
    }
    lilv_node_free(input);
    lilv_node_free(midi);
    return found;
}

// Counts the non-side-chain audio inputs and outputs.
void audioCounts(LilvWorld *world, const LilvPlugin *plugin, uint32_t &ins, uint32_t &outs)
{
    LilvNode *audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode *input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode *sideChain = lilv_new_uri(world, LV2_CORE_PREFIX "isSideChain");
    ins = outs = 0;
    for (uint32_t i = 0, n = lilv_plugin_get_num_ports(plugin); i < n; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
        if (!lilv_port_is_a(plugin, port, audio) || lilv_port_has_property(plugin, port, sideChain))
            continue;
        ++(lilv_port_is_a(plugin, port, input) ? ins : outs);
    }
    lilv_node_free(audio);
    lilv_node_free(input);
    lilv_node_free(sideChain);
}

// The plug-in as we would register it; false when it is left out.
bool examine(LilvWorld *world, const LilvPlugin *plugin, FoundPlugin &found)
{
    found.uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    QString missing;
    if (!requiredFeaturesOffered(plugin, &missing)) {
        VL_LOG_DEBUG(kDomain, nullptr, QStringLiteral("%1 left out: needs %2").arg(QString::fromUtf8(found.uri), missing));
        return false;
    }
    uint32_t ins = 0, outs = 0;
    audioCounts(world, plugin, ins, outs);
    // Audio in equals audio out; none at all (a plug-in of events and state) passes the
    // sound through.
    if (ins != outs)
        return false;
    found.bundle = lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin));
    found.musicEffect = hasMidiInput(world, plugin);
    found.name = displayName(world, plugin);
    return true;
}

// lilv's parse makes millions of small nodes. On a thread other than main, glibc's arena
// grows its heap by what each allocation lacks, an mprotect a time: about 20,000 of them in a
// cold scan of a few hundred plug-ins, a tenth of the scan on a virtual machine. Growing it
// once in large steps and handing it back keeps the heap's protection (only its pages go), so
// the parse then grows it without a system call.
void growThisThreadsHeap(size_t bytes)
{
    // Under malloc's smallest mmap threshold, so each comes from the arena.
    constexpr size_t kStep = 96 * 1024;
    std::vector<void *> blocks;
    blocks.reserve(bytes / kStep + 1);
    for (size_t got = 0; got < bytes; got += kStep) {
        void *p = std::malloc(kStep);
        if (!p)
            break;
        blocks.push_back(p);
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
}

QString canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(path) : c;
}

// --- The cache file ------------------------------------------------------------------------

struct CachedBundle {
    QByteArray stamp;
    std::vector<FoundPlugin> plugins;
};
using Cache = QHash<QString, CachedBundle>;

Cache readCache(const QString &path)
{
    Cache cache;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return cache;
    VLError error;
    const QVariantMap root = VLValue::toMap(VLPropertyList::fromFile(path, &error));
    if (VLValue::int64ForKey(root, QStringLiteral("version")) != kCacheVersion)
        return cache;
    const QVariantMap bundles = VLValue::mapForKey(root, QStringLiteral("bundles"));
    for (auto it = bundles.constBegin(); it != bundles.constEnd(); ++it) {
        const QVariantMap entry = VLValue::toMap(it.value());
        CachedBundle b;
        b.stamp = VLValue::toData(entry.value(QStringLiteral("stamp")));
        if (b.stamp.isEmpty())
            continue;
        bool whole = true;
        for (const QVariant &p : VLValue::listForKey(entry, QStringLiteral("plugins"))) {
            const QVariantMap m = VLValue::toMap(p);
            FoundPlugin f;
            f.uri = VLValue::stringForKey(m, QStringLiteral("uri")).toUtf8();
            f.bundle = VLValue::stringForKey(m, QStringLiteral("bundle")).toUtf8();
            f.musicEffect = VLValue::boolForKey(m, QStringLiteral("music"));
            f.name = VLValue::stringForKey(m, QStringLiteral("name"));
            whole = whole && !f.uri.isEmpty() && !f.bundle.isEmpty() && !f.name.isEmpty();
            b.plugins.push_back(f);
        }
        // A damaged record is read again rather than trusted.
        if (whole)
            cache.insert(it.key(), b);
    }
    return cache;
}

void writeCache(const QString &path, const QStringList &folders, const Cache &cache)
{
    QVariantMap bundles;
    for (const QString &folder : folders) {
        const auto found = cache.constFind(folder);
        if (found == cache.constEnd())
            continue;
        QVariantList plugins;
        for (const FoundPlugin &f : found->plugins)
            plugins.append(QVariantMap{{QStringLiteral("uri"), QString::fromUtf8(f.uri)},
                                       {QStringLiteral("bundle"), QString::fromUtf8(f.bundle)},
                                       {QStringLiteral("music"), f.musicEffect},
                                       {QStringLiteral("name"), f.name}});
        bundles.insert(folder, QVariantMap{{QStringLiteral("stamp"), found->stamp}, {QStringLiteral("plugins"), plugins}});
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    VLError error;
    if (!VLPropertyList::writeToFile(QVariantMap{{QStringLiteral("version"), kCacheVersion}, {QStringLiteral("bundles"), bundles}},
                                     path, &error))
        VL_LOG_WARNING(kDomain, nullptr,
                       QStringLiteral("The plug-in cache %1 was not written: %2").arg(path, error.description()));
}

} // namespace

QStringList searchFolders()
{
    const QByteArray env = qgetenv("LV2_PATH");
    const QString path = QString::fromLocal8Bit(env.isEmpty() ? QByteArray(kDefaultPath) : env);
    QStringList folders;
    for (QString folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (folder.startsWith(QLatin1Char('~')))
            folder = QDir::homePath() + folder.mid(1);
        folders << folder;
    }
    return folders;
}

QStringList bundleFolders()
{
    QStringList bundles;
    for (const QString &folder : searchFolders()) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString bundle = dir.filePath(name);
            if (QFileInfo(bundle + QStringLiteral("/manifest.ttl")).isFile())
                bundles << bundle;
        }
    }
    return bundles;
}

QByteArray bundleStamp(const QString &folder)
{
    QStringList lines;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        lines << QStringLiteral("%1\t%2\t%3")
                     .arg(root.relativeFilePath(info.filePath()))
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch());
    }
    lines.sort();
    // The folder's own time too: a file removed and another put back at the same size.
    lines.prepend(QString::number(QFileInfo(folder).lastModified().toMSecsSinceEpoch()));
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QString scanCachePath()
{
    return VLPaths::cacheHome() + QStringLiteral("/Velmora/Zarvo/LV2 Plug-ins.plist");
}

ScanResult findPlugins(const QString &cachePath, const std::function<bool()> &cancelled,
                       const std::function<void(const ScanResult &)> &known)
{
    ScanResult result;
    const QStringList folders = bundleFolders();
    const Cache old = readCache(cachePath);
    Cache now;
    QStringList changed;
    for (const QString &folder : folders) {
        CachedBundle b;
        b.stamp = bundleStamp(folder);
        const auto found = old.constFind(folder);
        if (found != old.constEnd() && found->stamp == b.stamp)
            b.plugins = found->plugins;
        else
            changed << folder;
        now.insert(folder, b);
    }

    // Freed once the plug-ins are handed on: what it takes is time the caller need not wait.
    std::unique_ptr<LilvWorld, decltype(&lilv_world_free)> world(nullptr, &lilv_world_free);
    if (!changed.isEmpty()) {
        growThisThreadsHeap(size_t(60) << 20);
        world.reset(lilv_world_new());
        QHash<QString, QString> folderOf;   // canonical path -> folder as searched
        for (const QString &folder : changed) {
            if (cancelled()) {
                result.cancelled = true;
                break;
            }
            folderOf.insert(canonical(folder), folder);
            const QByteArray path = QFile::encodeName(folder + QLatin1Char('/'));
            LilvNode *uri = lilv_new_file_uri(world.get(), nullptr, path.constData());
            lilv_world_load_bundle(world.get(), uri);
            lilv_node_free(uri);
            ++result.bundlesRead;
        }
        const LilvPlugins *plugins = lilv_world_get_all_plugins(world.get());
        LILV_FOREACH (plugins, it, plugins) {
            if (result.cancelled || cancelled()) {
                result.cancelled = true;
                break;
            }
            const LilvPlugin *plugin = lilv_plugins_get(plugins, it);
            char *bundlePath = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr);
            const QString folder = folderOf.value(canonical(QFile::decodeName(bundlePath)));
            lilv_free(bundlePath);
            FoundPlugin f;
            if (!folder.isEmpty() && examine(world.get(), plugin, f))
                now[folder].plugins.push_back(f);
        }
    }
    if (result.cancelled)
        return result;
    for (const QString &folder : folders)
        for (const FoundPlugin &f : now.value(folder).plugins)
            result.plugins.push_back(f);
    if (known)
        known(result);
    if (!cachePath.isEmpty() && (result.bundlesRead > 0 || QSet<QString>(old.keyBegin(), old.keyEnd()) != QSet<QString>(now.keyBegin(), now.keyEnd())))
        writeCache(cachePath, folders, now);
    return result;
}

} // namespace platform::lv2
