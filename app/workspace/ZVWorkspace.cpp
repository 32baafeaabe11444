/*
 * Builds the one workspace of the process, wires its services together and takes them down again.
 * The constructor makes the tree first, gives the run controller and the transport references into
 * it, then connects the loader's signals: progress goes to the info line, newly read entries go to
 * analysis, and a selected file that is read late is shown again. workspace() creates and
 * registers the instance, while existingWorkspace() only reads the pointer. The destructor calls
 * shutdown() itself if there is still a work thread. The formatter, REX and platform methods hold
 * no state here and pass through to the tree's context, ZVEntryContext or ZVFileEntry.
 */
#include "ZVWorkspace.h"

#include "VLDefaults.h"
#include "VLFormatters.h"
#include "VLJobQueue.h"
#include "VLRegistry.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "VLWorkerPool.h"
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

ZVWorkspace::ZVWorkspace()
    : m_workers(std::make_unique<VLWorkerPool>()), m_previews(std::make_unique<ZVBackgroundPreview::Queue>()),
      m_pluginScan(std::make_unique<VLJobQueue>(QStringLiteral("LV2 scan"))),
      m_tree(std::make_unique<ZVEntryTree>()),
      m_runController(std::make_unique<ZVRunController>(*this, m_tree->selection())),
      m_transport(std::make_unique<ZVTransport>(m_tree->selection(), *m_tree->context(), m_tree->loader()))
{
    ZVEntryLoader &loader = m_tree->loader();
    // What the loader read shows in the info line; new entries are analysed once read.
    connect(&loader, &ZVEntryLoader::progressChanged, this, [this] { ZVWorkspaceFiles::updateInfoText(this); });
    connect(&loader, &ZVEntryLoader::filesNeedAnalysis, m_runController.get(), &ZVRunController::analyzeEntries);
    // Selected while still busy: the preview and playback had nothing to load.
    connect(&loader, &ZVEntryLoader::fileLoaded, this, [this](const std::shared_ptr<ZVFileEntry> &file) {
        // Refreshed only when the file is the selected one and the transport neither has it nor is
        // reading it; without the last two tests a load already under way would be started a
        // second time.
        if (file == m_tree->selection().fileEntry() && !m_transport->selectedAudioFile() &&
            !m_transport->isLoadingSelectedAudioFile())
            ZVWorkspaceFiles::refreshDisplayOfSelectedItem(this);
    });
    connect(&loader, &ZVEntryLoader::idle, this, [this] { ZVWorkspaceFiles::updateInfoText(this); });
    // m_runController is destroyed before m_tree, so the tree is there for as long as the
    // controller can call back.
    m_runController->setSmartGroupsRefresher([this] { m_tree->refreshSmartGroups(); });
    connect(m_transport.get(), &ZVTransport::selectedAudioFileLoaded, this, &ZVWorkspace::selectedItemRefreshed);
}

ZVWorkspace::~ZVWorkspace()
{
    // A running QThread is never destroyed.
    if (m_runController->workThread())
        shutdown();
    // Clears the pointer only if it still names this object. A failed exchange writes the pointer
    // it found into its first argument, hence the local copy.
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

void ZVWorkspace::startPluginScan()
{
    platform::lv2::startScan(*m_pluginScan);
}

ZVWorkspace *ZVWorkspace::workspace()
{
    // This check and the store further down are separate steps, not one atomic one, which is why
    // the first call belongs to the main thread.
    if (ZVWorkspace *ws = s_instance.load())
        return ws;
    auto *ws = new ZVWorkspace();
    // The application object ends the workspace with it (after the event loop).
    if (QCoreApplication *app = QCoreApplication::instance())
        ws->setParent(app);
    // Stored once the constructor is done, so another thread asking existingWorkspace() gets null
    // or a finished object. Code that runs inside the constructor still finds null there.
    s_instance.store(ws);
    return ws;
}

ZVWorkspace *ZVWorkspace::existingWorkspace()
{
    return s_instance.load();
}

VLFormatter *ZVWorkspace::formatter(const QString &accessor) const
{
    return m_tree->context()->formatter(accessor);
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
    return m_tree->context()->platformWorkspace();
}

void ZVWorkspace::setPlatformWorkspace(std::shared_ptr<ZVPlatformWorkspace> platformWorkspace)
{
    m_tree->context()->setPlatformWorkspace(std::move(platformWorkspace));
}
