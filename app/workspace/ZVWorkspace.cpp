#include "ZVWorkspace.h"

#include "VLDefaults.h"
#include "VLFormatters.h"
#include "VLJobQueue.h"
#include "VLRegistry.h"
#include "ZVWorkspaceMIDI.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVPlatformWorkspace.h"
#include "ZVProgressModel.h"
#include "ZVUndoManager.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWorkThread.h"
#include "ZVWorkspacePlayback.h"
#include "VLNotificationCenter.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
std::atomic<ZVWorkspace *> s_instance{nullptr};

// Accessor name -> formatter class, in the workspace's field order.
const QList<std::pair<QString, QString>> &formatterClasses()
{
    static const QList<std::pair<QString, QString>> table = [] {
        const char *const rows[][2] = {
            {"timeFormatter", "VLTimeFormatter"},
            {"rangeFormatter", "VLRangeFormatter"},
            {"creatorFormatter", "VLCreatorFormatter"},
            {"fileSizeFormatter", "VLFileSizeFormatter"},
            {"formatFormatter", "VLFormatFormatter"},
            {"bitRangeFormatter", "VLBitRangeFormatter"},
            {"sampleRateFormatter", "VLSampleRateFormatter"},
            {"channelsFormatter", "VLChannelsFormatter"},
            {"samplesFormatter", "VLSamplesFormatter"},
            {"decibelFormatter", "VLDecibelFormatter"},
            {"differenceFormatter", "VLDifferenceFormatter"},
            {"clippedFormatter", "VLClippedFormatter"},
            {"midiNoteFormatter", "VLMIDINoteFormatter"},
            {"gainFormatter", "VLGainFormatter"},
            {"detuneFormatter", "VLDetuneFormatter"},
            {"tempoFormatter", "VLTempoFormatter"},
            {"timeSignatureFormatter", "VLTimeSignatureFormatter"},
            {"keyFormatter", "VLKeyFormatter"},
            {"scaleFormatter", "VLScaleFormatter"},
            {"barsBeatsFormatter", "VLBarsBeatsFormatter"},
            {"playbackTypeFormatter", "VLPlaybackTypeFormatter"},
            {"dataFormatter", "VLDataFormatter"},
        };
        QList<std::pair<QString, QString>> t;
        for (const auto &r : rows)
            t.append({QString::fromLatin1(r[0]), QString::fromLatin1(r[1])});
        return t;
    }();
    return table;
}
} // namespace

ZVWorkspace::ZVWorkspace()
    : m_rootGroup(ZVGroupEntry::create()), m_undoManager(std::make_unique<ZVUndoManager>()),
      m_progressModel(std::make_unique<ZVProgressModel>()),
      m_playback(std::make_unique<ZVWorkspacePlayback>(*this)), m_entryLoader(std::make_unique<ZVEntryLoader>())
{
    m_rootGroup->setName(QStringLiteral("root"));
    ZVEntry::setTreeObserver(this);
    // What the loader read shows in the info line; new entries are analysed once read.
    connect(m_entryLoader.get(), &ZVEntryLoader::progressChanged, this,
            [this] { ZVWorkspaceFiles::updateInfoText(this); });
    connect(m_entryLoader.get(), &ZVEntryLoader::filesNeedAnalysis, this, [this] { analyzeEntries(); });
    connect(m_entryLoader.get(), &ZVEntryLoader::idle, this, [this] { ZVWorkspaceFiles::updateInfoText(this); });
    // Undo and redo from any manager refresh the smart groups shortly after.
    auto &center = VLNotificationCenter::defaultCenter();
    for (const QString &name : {ZVUndoManager::kDidUndoNotification, ZVUndoManager::kDidRedoNotification})
        center.addObserver(this, name, nullptr, [this](const VLNotification &) { didUndo(); });
    setSmartGroupsRefresher([this] { refreshSmartGroupEntries(); });
    connectTransport();
}

ZVWorkspace::~ZVWorkspace()
{
    // A running QThread is never destroyed.
    if (m_workThread)
        shutdown();
    if (ZVEntry::treeObserver() == this)
        ZVEntry::setTreeObserver(nullptr);
    ZVWorkspace *self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

ZVWorkspace *ZVWorkspace::workspace()
{
    if (ZVWorkspace *ws = s_instance.load())
        return ws;
    auto *ws = new ZVWorkspace();
    // The application object ends the workspace with it (after the event loop).
    if (QCoreApplication *app = QCoreApplication::instance())
        ws->setParent(app);
    s_instance.store(ws);
    return ws;
}

ZVWorkspace *ZVWorkspace::existingWorkspace()
{
    return s_instance.load();
}

const ZVEntryArray &ZVWorkspace::entries() const
{
    return m_rootGroup->entries();
}

ZVEntryArray ZVWorkspace::fileEntries() const
{
    ZVEntryArray out;
    m_rootGroup->addFileEntriesToArray(out);
    return out;
}

ZVEntryArray ZVWorkspace::entriesFromPaths(const QStringList &paths) const
{
    ZVEntryArray out;
    for (const QString &p : paths)
        if (auto e = m_rootGroup->entryWithPath(p, true))
            out.push_back(std::move(e));
    return out;
}

void ZVWorkspace::removeAll()
{
    m_selection.clear();
    m_rootGroup->removeAllEntries();
    reloadEntryAndChildren(m_rootGroup);
}

bool ZVWorkspace::isInTree(const ZVEntry *entry) const
{
    const ZVEntry *top = entry;
    while (top && top->parent())
        top = top->parent();
    return top && top == m_rootGroup.get();
}

void ZVWorkspace::entriesWillInsert(const ZVEntry *parent, size_t first, size_t count)
{
    if (isInTree(parent))
        emit entriesAboutToBeInserted(parent, int(first), int(first + count - 1));
}

void ZVWorkspace::entriesDidInsert(const ZVEntry *parent, size_t first, size_t count)
{
    if (isInTree(parent))
        emit entriesInserted(parent, int(first), int(first + count - 1));
}

void ZVWorkspace::entriesWillRemove(const ZVEntry *parent, size_t first, size_t count)
{
    if (isInTree(parent))
        emit entriesAboutToBeRemoved(parent, int(first), int(first + count - 1));
}

void ZVWorkspace::entriesDidRemove(const ZVEntry *parent, size_t first, size_t count)
{
    if (isInTree(parent))
        emit entriesRemoved(parent, int(first), int(first + count - 1));
}

void ZVWorkspace::entriesWillReorder(const ZVEntry *parent)
{
    if (isInTree(parent))
        emit entriesAboutToBeReordered(parent);
}

void ZVWorkspace::entriesDidReorder(const ZVEntry *parent)
{
    if (isInTree(parent))
        emit entriesReordered(parent);
}

void ZVWorkspace::reloadEntry(const std::shared_ptr<ZVEntry> &entry)
{
    emit entryReloaded(entry);
}

void ZVWorkspace::reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry)
{
    emit entriesReloaded(entry);
}

void ZVWorkspace::postReloadEntry(const std::weak_ptr<ZVEntry> &entry)
{
    QPointer<ZVWorkspace> self(this);
    VLMainThread::post([self, entry] {
        if (!self)
            return;
        if (auto e = entry.lock())
            self->reloadEntry(e);
    });
}

ZVEntryArray ZVWorkspace::entriesShowingSavedFile(const QString &formerLeadPath, const QString &currentLeadPath) const
{
    ZVEntryArray shown;
    m_rootGroup->addEntriesWithPath(formerLeadPath, shown);
    if (currentLeadPath != formerLeadPath)
        m_rootGroup->addEntriesWithPath(currentLeadPath, shown);
    return shown;
}

void ZVWorkspace::saveEntries(VLDefaults *defaults)
{
    VLDefaults &store = defaults ? *defaults : VLDefaults::standardUserDefaults();
    store.setObject(m_rootGroup->state(), QString::fromLatin1(kEntriesKey));
}

void ZVWorkspace::restoreEntries(VLDefaults *defaults)
{
    VLDefaults &store = defaults ? *defaults : VLDefaults::standardUserDefaults();
    const QVariantMap state = store.dictionaryForKey(QString::fromLatin1(kEntriesKey));
    if (state.isEmpty())
        return;
    m_rootGroup->setState(state);
    // The saved name of the root is "root" too; a damaged one must not rename it.
    m_rootGroup->setName(QStringLiteral("root"));
}

VLFormatter *ZVWorkspace::formatter(const QString &accessor) const
{
    const auto cached = m_formatters.constFind(accessor);
    if (cached != m_formatters.constEnd())
        return cached->get();
    auto f = newFormatter(accessor);
    if (!f)
        return nullptr; // unknown, or not registered (yet): ask again next time
    m_formatters.insert(accessor, f);
    return f.get();
}

std::shared_ptr<VLFormatter> ZVWorkspace::newFormatter(const QString &accessor)
{
    for (const auto &[name, className] : formatterClasses())
        if (name == accessor)
            return VLClassRegistry<VLFormatter>::create(className);
    return nullptr;
}

const QStringList &ZVWorkspace::formatterAccessors()
{
    static const QStringList names = [] {
        QStringList n;
        for (const auto &row : formatterClasses())
            n.append(row.first);
        return n;
    }();
    return names;
}

VLFormatter *ZVWorkspace::creatorFormatter() const { return formatter(QStringLiteral("creatorFormatter")); }
VLFormatter *ZVWorkspace::formatFormatter() const { return formatter(QStringLiteral("formatFormatter")); }
VLFormatter *ZVWorkspace::midiNoteFormatter() const { return formatter(QStringLiteral("midiNoteFormatter")); }
VLFormatter *ZVWorkspace::timeSignatureFormatter() const
{
    return formatter(QStringLiteral("timeSignatureFormatter"));
}
VLFormatter *ZVWorkspace::keyFormatter() const { return formatter(QStringLiteral("keyFormatter")); }
VLFormatter *ZVWorkspace::scaleFormatter() const { return formatter(QStringLiteral("scaleFormatter")); }
VLFormatter *ZVWorkspace::barsBeatsFormatter() const { return formatter(QStringLiteral("barsBeatsFormatter")); }
VLFormatter *ZVWorkspace::playbackTypeFormatter() const
{
    return formatter(QStringLiteral("playbackTypeFormatter"));
}

std::shared_ptr<ZVPlatformWorkspace> ZVWorkspace::platformWorkspace() const
{
    std::lock_guard lock(m_platformLock);
    return m_platformWorkspace;
}

void ZVWorkspace::setPlatformWorkspace(std::shared_ptr<ZVPlatformWorkspace> platformWorkspace)
{
    std::lock_guard lock(m_platformLock);
    m_platformWorkspace = std::move(platformWorkspace);
}
