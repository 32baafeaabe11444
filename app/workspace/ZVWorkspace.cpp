#include "ZVWorkspace.h"

#include "VLDefaults.h"
#include "VLFormatters.h"
#include "VLJobQueue.h"
#include "VLRegistry.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "ZVEntryContext.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVPlatformWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "lv2/LV2Host.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
std::atomic<ZVWorkspace *> s_instance{nullptr};
} // namespace

// The workspace's tree as its entries see it; it reaches the workspace until that ends.
class ZVWorkspace::EntryContext final : public ZVEntryContext {
public:
    explicit EntryContext(ZVWorkspace &workspace) : m_workspace(&workspace) {}

    const ZVEntry *rootEntry() const override
    {
        const ZVWorkspace *ws = owner();
        return ws ? ws->m_rootGroup.get() : nullptr;
    }
    ZVEntryTreeObserver *treeObserver() const override { return owner(); }
    QList<ZVSortDescriptor> sortDescriptors() const override
    {
        const ZVWorkspace *ws = owner();
        return ws ? ws->m_sortDescriptors : QList<ZVSortDescriptor>{};
    }
    ZVEntryLoader *entryLoader() const override
    {
        const ZVWorkspace *ws = owner();
        return ws ? ws->m_entryLoader.get() : nullptr;
    }
    void reloadEntry(const std::shared_ptr<ZVEntry> &entry) override
    {
        if (ZVWorkspace *ws = owner())
            ws->reloadEntry(entry);
    }
    void reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry) override
    {
        if (ZVWorkspace *ws = owner())
            ws->reloadEntryAndChildren(entry);
    }
    void ownerEnded() override
    {
        m_workspace.store(nullptr, std::memory_order_release);
        ZVEntryContext::ownerEnded();
    }

private:
    ZVWorkspace *owner() const { return m_workspace.load(std::memory_order_acquire); }
    // Atomic: a work thread may ask for the loader while main ends the workspace.
    std::atomic<ZVWorkspace *> m_workspace;
};

ZVWorkspace::ZVWorkspace()
    : m_rootGroup(ZVGroupEntry::create()), m_entryContext(std::make_shared<EntryContext>(*this)),
      m_runController(std::make_unique<ZVRunController>(*this, m_selection)),
      m_entryLoader(std::make_unique<ZVEntryLoader>(m_entryContext)),
      m_transport(std::make_unique<ZVTransport>(m_selection, *m_entryContext, *m_entryLoader))
{
    m_rootGroup->setName(QStringLiteral("root"));
    m_rootGroup->setContext(m_entryContext);
    // What the loader read shows in the info line; new entries are analysed once read.
    connect(m_entryLoader.get(), &ZVEntryLoader::progressChanged, this,
            [this] { ZVWorkspaceFiles::updateInfoText(this); });
    connect(m_entryLoader.get(), &ZVEntryLoader::filesNeedAnalysis, m_runController.get(),
            &ZVRunController::analyzeEntries);
    // Selected while still busy: the preview and playback had nothing to load.
    connect(m_entryLoader.get(), &ZVEntryLoader::fileLoaded, this, [this](const std::shared_ptr<ZVFileEntry> &file) {
        if (file == selectedFileEntry() && !m_transport->selectedAudioFile() &&
            !m_transport->isLoadingSelectedAudioFile())
            ZVWorkspaceFiles::refreshDisplayOfSelectedItem(this);
    });
    connect(m_entryLoader.get(), &ZVEntryLoader::idle, this, [this] { ZVWorkspaceFiles::updateInfoText(this); });
    m_runController->setSmartGroupsRefresher([this] { refreshSmartGroupEntries(); });
    connect(m_transport.get(), &ZVTransport::selectedAudioFileLoaded, this, &ZVWorkspace::selectedItemRefreshed);
}

ZVWorkspace::~ZVWorkspace()
{
    // A running QThread is never destroyed.
    if (m_runController->workThread())
        shutdown();
    m_entryContext->ownerEnded();
    ZVWorkspace *self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

void ZVWorkspace::shutdown()
{
    m_runController->shutdown();
    VLMainThread::beginShutdown();
    // Background jobs end before anything they use goes: a job waiting for main was
    // released just above.
    VLJobQueue::shutdownAll();
    // The plug-ins' shared world goes with the last unit that uses it.
    platform::lv2::shutdown();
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

std::shared_ptr<ZVEntryContext> ZVWorkspace::entryContext() const
{
    return m_entryContext;
}

bool ZVWorkspace::isInTree(const ZVEntry *entry) const
{
    return m_entryContext->isInTree(entry);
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
    m_entryContext->postReloadEntry(entry);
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
    return m_entryContext->formatter(accessor);
}

std::shared_ptr<VLFormatter> ZVWorkspace::newFormatter(const QString &accessor)
{
    return ZVEntryContext::newFormatter(accessor);
}

const QStringList &ZVWorkspace::formatterAccessors()
{
    return ZVEntryContext::formatterAccessors();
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

bool ZVWorkspace::REXLibraryAvailable() const
{
    return ZVFileEntry::REXLibraryAvailable();
}

void ZVWorkspace::setREXLibraryAvailable(bool available)
{
    ZVFileEntry::setREXLibraryAvailable(available);
}

std::shared_ptr<ZVPlatformWorkspace> ZVWorkspace::platformWorkspace() const
{
    return m_entryContext->platformWorkspace();
}

void ZVWorkspace::setPlatformWorkspace(std::shared_ptr<ZVPlatformWorkspace> platformWorkspace)
{
    m_entryContext->setPlatformWorkspace(std::move(platformWorkspace));
}
