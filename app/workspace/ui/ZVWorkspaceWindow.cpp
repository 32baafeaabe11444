/*
 * Builds the main window of the workspace and joins its views to the shared workspace object that
 * holds the data. The constructor creates the toolbar controls, three columns and a floating
 * panel, connects them, builds the menus and then runs awakeFromNib, which restores saved state
 * and starts playback; that order matters, as later steps use what earlier ones made. A command
 * travels as a selector string: performAction validates it, hands it to m_menu or runs it here,
 * and then refreshes the selection and the enabled state of the menu and toolbar commands. Signals
 * from runs, playback and the entry tree come back to the same refresh methods. openWindow loads
 * the entries and shows the window, and windowWillClose writes back what awakeFromNib reads at the
 * next start.
 */
#include "ZVWorkspaceWindow.h"

#include "ZVResponderChain.h"
#include "ZVApplicationDelegate.h"

#include "VLToolbarCustomization.h"
#include "VLCloseKeys.h"
#include "VLElidedLabel.h"
#include "VLSlider.h"
#include "ZVApplication.h"
#include "ZVActionsView.h"
#include "ZVBarHeaderView.h"
#include "ZVDetails.h"
#include "ZVDetailsView.h"
#include "ZVFilesTable.h"
#include "ZVFilesTableModel.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVImages.h"
#include "ZVOpenPanel.h"
#include "ZVPreferencesPanel.h"
#include "ZVProgressView.h"
#include "ZVSplitView.h"
#include "ZVTransportControls.h"
#include "ZVUndoManager.h"
#include "ZVViewOptions.h"
#include "ZVWaveView.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowView.h"
#include "ZVWorkflowsView.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWorkspacePlayback.h"
#include "ZVWorkspaceUnits.h"

#include "VLApplicationLog.h"
#include "VLBase.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLFormatters.h"
#include "VLValue.h"
#include "audiounit/ComponentRegistry.h"
#include "desktop/DesktopEntry.h"
#include "ZVUnitActions.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <set>

namespace {

// One of the two selectors that validateAction and performAction handle in the window itself
// instead of passing to m_menu.
const char *const kCustomizeToolbar = "runToolbarCustomizationPalette:";
const QString kToolbarName = QStringLiteral("ZVToolbar");
constexpr QSize kInitialSize{1100, 680};
const QString &kFlexibleSpace = VLToolbarCustomization::kFlexibleSpace;
const QString &kSpace = VLToolbarCustomization::kSpace;
const QString &kSeparator = VLToolbarCustomization::kSeparator;
// An outlet whose view a later stage of the program fills: named, with one line saying
// what will be there.
QLabel *placeholder(const QString &name, const QString &text, QWidget *parent)
{
    // The constructor swaps this label for the real view through replacePane. The minimum size
    // keeps the pane from shrinking to the width of its text, and disabling it greys that text.
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    label->setMinimumSize(120, 60);
    return label;
}

// Passing the widget to the constructor installs the layout on it and gives it ownership, so the
// widget must not have a layout yet.
QVBoxLayout *tightColumn(QWidget *w)
{
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// The mixer module: registered from the program's modules folder; the resampler unit is
// built in. A missing module leaves playback without a layer mixer, which is logged.
void registerMixerModule()
{
    using namespace platform::audiounit;
    auto app = ZVApplication::shared();
    const QString path = (app ? app->modulesDirectory() : QString()) + QStringLiteral("/VLMixer.so");
    if (!VLFile::existsAtPath(path)) {
        VL_LOG_WARNING(QStringLiteral("Launch"), nullptr, QStringLiteral("no mixer module at %1").arg(path));
        return;
    }
    // The count and the registration use the same description, so a second call finds the unit
    // from the first one and returns before loading anything again.
    static const ComponentDescription kMixer{VLFourCC("aumx"), VLFourCC("MIXR"), VLFourCC("Vlma"), 0, 0};
    if (ComponentRegistry::shared().countComponents(kMixer) > 0)
        return;
    QString error;
    if (ComponentRegistry::shared().registerModule(path, "VLMixerComponentEntry", kMixer,
                                                   QStringLiteral("Velmora: Layer Mixer"), nullptr, &error) != kNoErr)
        VL_LOG_WARNING(QStringLiteral("Launch"), nullptr, QStringLiteral("mixer module not loaded: %1").arg(error));
}

// Installed applications by name, for "Open in...": visible application entries, the
// first of each desktop-file ID.
QStringList applicationNames()
{
    // The list returned holds distinct names without regard to where they were found: different
    // IDs that share a name give one line, because the dialog in chooseOtherEditor hands back a
    // name and not an ID.
    QStringList names;
    QSet<QString> ids;
    for (const QString &folder : platform::desktop::applicationFolders()) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const auto entry = platform::desktop::readDesktopEntry(it.next());
            if (!entry || ids.contains(entry->id))
                continue;
            // The ID is recorded before the entry is judged, so a hidden entry in an earlier
            // folder masks a visible one with the same ID in a later folder. If the first folder
            // has a hidden editor.desktop and the second a visible one, neither is listed.
            ids.insert(entry->id);
            if (!entry->hidden && entry->type == QLatin1String("Application") && !entry->exec.isEmpty() &&
                !entry->name.isEmpty() && !names.contains(entry->name))
                names.append(entry->name);
        }
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}

} // namespace

// m_menu is built from m_workspace in the initialiser list. Members initialise in the order of
// their declaration, so m_workspace has to stay declared before m_menu.
ZVWorkspaceWindow::ZVWorkspaceWindow(QWidget *parent)
    : QMainWindow(parent), m_workspace(ZVWorkspace::workspace()), m_menu(m_workspace)
{
    m_workspace->setView(this);
    setObjectName(QStringLiteral("window"));
    setWindowTitle(QStringLiteral("Zarvo"));

    // Comes first because it creates m_transport and the toolbar items that awakeFromNib puts to
    // use. The items stay out of sight until setToolbarItemIdentifiers adds them to the toolbar.
    buildToolbarContainers();
    // The order in which columns are added fixes their indexes: files 0, details 1, workflow 2.
    // paneSplit relies on these numbers when it collapses a pane, so a new column in between means
    // changing it too.
    m_splitView = new ZVSplitView(0, Qt::Horizontal, this);
    m_splitView->setObjectName(QStringLiteral("splitView"));
    m_splitView->addWidget(buildFilesColumn());
    m_details = new ZVDetails(*m_workspace, this);
    m_workspace->transport().setDetails(m_details);
    m_detailsPane = new ZVDetailsView(m_details, this);
    m_splitView->addWidget(buildColumn(QStringLiteral("detailsHeader"), m_detailsPane));
    auto *workflowBody = new QWidget(this);
    QVBoxLayout *workflowLayout = tightColumn(workflowBody);
    m_workflow = new ZVWorkflow(this);
    m_workflowPane = new ZVWorkflowView(*m_workflow, workflowBody);
    workflowLayout->addWidget(m_workflowPane, 1);
    workflowLayout->addWidget(new ZVProgressView(m_workspace->runController().progressModel(), workflowBody));
    m_splitView->addWidget(buildColumn(QStringLiteral("workflowHeader"), workflowBody));
    m_splitView->setStretchFactor(0, 3);
    m_splitView->setStretchFactor(1, 2);
    m_splitView->setStretchFactor(2, 2);
    // The three widths add up to 1100, the width in kInitialSize, so the columns open at about
    // these sizes once the window is laid out.
    m_splitView->setSizes({460, 300, 340});
    setCentralWidget(m_splitView);

    // A tool window of its own, as the actions and saved-workflows libraries float
    // beside the workspace.
    m_collectionsPanel = new QWidget(this, Qt::Tool);
    m_collectionsPanel->setObjectName(QStringLiteral("collectionsPanel"));
    m_collectionsPanel->setWindowTitle(tr("Collections"));
    m_collectionsTabView = new QTabWidget(m_collectionsPanel);
    m_collectionsTabView->setObjectName(QStringLiteral("collectionsTabView"));
    // Tabs are addressed by position: performLibraryCommand uses 0 for the actions and 1 for the
    // workflows, so this order has to match the numbers there.
    m_collectionsTabView->addTab(new ZVActionsView(*m_workflow, m_collectionsPanel), tr("Actions"));
    m_workflowsView = new ZVWorkflowsView(*m_workflow, nullptr, m_collectionsPanel);
    m_collectionsTabView->addTab(m_workflowsView, tr("Workflows"));
    tightColumn(m_collectionsPanel)->addWidget(m_collectionsTabView);
    m_collectionsPanel->resize(280, 420);
    VLInstallCloseKeys(m_collectionsPanel);

    // From here the steps depend on each other. The wave view needs m_workflow, connectWaveView
    // needs the wave view, and awakeFromNib validates the commands that buildMenus has registered.
    connectWorkflow();
    m_waveView = new ZVWaveView(m_workspace, m_workflow);
    setWaveformView(new ZVWaveFrameView(m_waveView));
    // The split is not laid out yet: the sizes it answered were empty.
    m_filesSplitView->setSizes({480, 160});
    connectWaveView();
    buildMenus();
    resize(kInitialSize);
    awakeFromNib();

    // A run's begin and end change what is enabled, not what is selected; a run that
    // removed selected rows changed the selection, which the check below notices.
    const ZVRunController *runs = &m_workspace->runController();
    // Both ends of a run go through selectionDidChange because it finishes with validateCommands,
    // which also turns the toolbar's Run item into Stop and back.
    connect(runs, &ZVRunController::processBegan, this, &ZVWorkspaceWindow::selectionDidChange);
    connect(runs, &ZVRunController::processEnded, this, &ZVWorkspaceWindow::selectionDidChange);
}

// Most of these connections have the wave view as receiver or context, so Qt drops them when that
// view is destroyed, although the lambdas also use the window. m_waveView and m_workflow must
// exist before the call.
void ZVWorkspaceWindow::connectWaveView()
{
    connect(m_workspace, &ZVWorkspace::selectedItemRefreshed, m_waveView, &ZVWaveView::refresh);
    connect(m_workflow, &ZVWorkflow::previewsRefreshed, m_waveView, &ZVWaveView::refreshPreviews);
    // The wiper follows the stream through the core (waveformPlayback).
    ZVWorkspacePlayback *playback = &m_workspace->transport().playback();
    // The wiper shows only while playing.
    connect(playback, &ZVWorkspacePlayback::started, m_waveView, qOverload<>(&QWidget::update));
    connect(playback, &ZVWorkspacePlayback::stopped, m_waveView, qOverload<>(&QWidget::update));
    // The status text follows the selected file's status (analysed, processed...).
    connect(&m_workspace->tree(), &ZVEntryTree::entryReloaded, m_waveView, [this](const std::shared_ptr<ZVEntry> &entry) {
        // Entries are compared by identity. The tree reports reloads of rows that are not on
        // display as well, and those must not touch the waveform.
        if (!entry || entry != m_workspace->tree().selection().fileEntry())
            return;
        // Selected before its header was read, it had no file to show; now it has. A file
        // already shown (perhaps playing) stays as it is.
        const int state = ZVEntryStatus::stateOfStatus(entry->status());
        // Both tests are needed: a file that is loaded must not be replaced while it may be
        // playing, and one still loading must not be started a second time by a further reload of
        // its row. The three states listed are the ones in which the entry is taken as having
        // something to show.
        if (!m_workspace->transport().selectedAudioFile() && !m_workspace->transport().isLoadingSelectedAudioFile() &&
            (state == ZVEntryStatus::kNeedsAnalysis || state == ZVEntryStatus::kReady || state == ZVEntryStatus::kProcessed))
            ZVWorkspaceFiles::refreshDisplayOfSelectedItem(m_workspace);
        m_waveView->update();
    });
    // A run or an analysis changed the selected file: the preview shows it as it is now
    // (without Autoplay: the file was not selected anew).
    connect(&m_workspace->runController(), &ZVRunController::runDidProcessEntry, m_waveView,
            [this](ZVRunTag, const std::shared_ptr<ZVEntry> &entry) {
                // Here the display is refreshed even when a file is already loaded, unlike in the
                // reload handler above, since the run has changed what that file contains. Entries
                // processed outside the selection are passed over.
                if (entry && entry == m_workspace->tree().selection().fileEntry())
                    ZVWorkspaceFiles::refreshDisplayOfSelectedItem(m_workspace);
            });
    // Tables measured off the main thread: the waveform can be drawn now.
    connect(&m_workspace->transport(), &ZVTransport::selectedAudioFileAnalyzed, m_waveView, qOverload<>(&QWidget::update));
    // Alt-click plays from there; a selection drag stops what plays.
    connect(m_waveView, &ZVWaveView::playFromRequested, &m_workspace->transport(), &ZVTransport::playFrom);
    connect(m_waveView, &ZVWaveView::stopRequested, &m_workspace->transport(), &ZVTransport::stop);
}

VLRange ZVWorkspaceWindow::waveformSelection() const
{
    return m_waveView->selectionRange();
}

void ZVWorkspaceWindow::waveformPlayback(double seconds)
{
    m_waveView->playback(seconds);
}

void ZVWorkspaceWindow::connectWorkflow()
{
    // Previews are made from the file the layer plays, once it is loaded.
    m_workflow->setSelectedAudioFileProvider([ws = m_workspace] { return ws->transport().selectedAudioFile(); });
    connect(m_workspace, &ZVWorkspace::selectedItemRefreshed, m_workflow, &ZVWorkflow::updatePreviews);
    m_workspace->transport().setWorkflow(m_workflow);
    // A loop follows the trims' previews.
    connect(m_workflow, &ZVWorkflow::previewsRefreshed, &m_workspace->transport(), &ZVTransport::updateRepeats);
    connect(&m_workspace->runController(), &ZVRunController::previewsDisabled, m_workflow,
            &ZVWorkflow::disablePreviews);
    setWorkflowHasActions([this] { return m_workflow->hasActions(); });
    // Adding the first action or removing the last one decides whether there is anything to run,
    // so the menu command and the toolbar item are refreshed together. The remaining commands wait
    // for validateCommands or for their menu to open.
    connect(m_workflow, &ZVWorkflow::actionsChanged, this, [this] {
        validateCommand(QStringLiteral("runWorkflow:"));
        validateToolbarItems();
    });
    // The menu object knows the library commands but not the panel that carries them out, so it
    // gets two callbacks: one asks whether the selected workflow may be edited, the other sends
    // the selector back to performLibraryCommand.
    m_menu.setWorkflow(
        m_workflow, [this] { return m_workflowsView->isSelectedItemEditable(); },
        [this](const QString &selector) { performLibraryCommand(selector); });
}

// Works as a toggle for one tab. With tab 0 on show, a request for 1 switches to it and leaves the
// panel open; a second request for 1 then hides the panel. If the panel is hidden, it opens at the
// requested tab.
void ZVWorkspaceWindow::showCollectionsTab(int tab)
{
    // A second request for the tab on show puts the panel away.
    if (isCollectionsPanelVisible() && m_collectionsTabView->currentIndex() == tab) {
        m_collectionsPanel->hide();
        return;
    }
    m_collectionsTabView->setCurrentIndex(tab);
    showCollectionsPanel();
}

// Reached through the callback given to m_menu in connectWorkflow, which means performAction has
// validated the command before it arrives by that path. A selector that matches none of the
// branches does nothing.
void ZVWorkspaceWindow::performLibraryCommand(const QString &selector)
{
    if (selector == QLatin1String("addWorkflowToUserLibrary:")) {
        // The Workflows tab is brought forward before the workflow is added, so the user sees
        // where it goes. Renaming and removing work on the current selection of the list and leave
        // the panel as it is.
        m_collectionsTabView->setCurrentIndex(1);
        showCollectionsPanel();
        m_workflowsView->addWorkflow();
    } else if (selector == QLatin1String("renameWorkflow:")) {
        m_workflowsView->renameWorkflow();
    } else if (selector == QLatin1String("removeWorkflowFromUserLibrary:")) {
        m_workflowsView->removeWorkflow();
    } else if (selector == QLatin1String("toggleActions:")) {
        showCollectionsTab(0);
    } else if (selector == QLatin1String("toggleWorkflows:")) {
        showCollectionsTab(1);
    } else if (selector == QLatin1String("toggleCollections:")) {
        if (isCollectionsPanelVisible())
            m_collectionsPanel->hide();
        else
            showCollectionsPanel();
    }
}

// The views are deleted by hand here because QWidget's destructor would otherwise delete the
// children later, when the members of this class are already gone, and in an order that takes no
// account of who uses the workflow.
ZVWorkspaceWindow::~ZVWorkspaceWindow()
{
    // The editor and the libraries hold the workflow: they go before it.
    delete m_collectionsPanel;
    delete m_splitView;
    // The view pointer is cleared only while it still names this window, so a window that has
    // since registered itself with the shared workspace keeps its place.
    if (m_workspace->view() == this)
        m_workspace->setView(nullptr);
    m_workspace->transport().setDetails(nullptr);
    // The workspace outlives this window: it must not keep the editor's workflow.
    if (m_workspace->transport().workflow() == m_workflow)
        m_workspace->transport().setWorkflow(nullptr);
}

ZVFilesTableModel *ZVWorkspaceWindow::filesTableModel() const
{
    return m_filesTable->filesModel();
}

// Puts a header above the body and gives the body the spare height. The header has neither title
// nor grips yet: awakeFromNib looks it up by headerName and sets both, so a name changed here must
// be changed there too. Adding the body to the layout also makes it a child of the column.
QWidget *ZVWorkspaceWindow::buildColumn(const QString &headerName, QWidget *body)
{
    auto *column = new QWidget(this);
    QVBoxLayout *layout = tightColumn(column);
    auto *header = new ZVBarHeaderView(column);
    header->setObjectName(headerName);
    layout->addWidget(header);
    layout->addWidget(body, 1);
    return column;
}

// The result is always null; what the method produces are the entries of m_toolbarContainers and
// the QWidgetAction children of the window. The identifiers do not describe their contents:
// ZVSearch holds the volume slider and ZVExport the varispeed slider. They are also what the saved
// toolbar stores, so renaming one would make setToolbarItemIdentifiers drop it from existing
// settings.
QWidget *ZVWorkspaceWindow::buildToolbarContainers()
{
    // Each control lives in a container that its toolbar item takes over.
    const auto container = [this](const QString &identifier, QWidget *control) {
        auto *box = new QWidget(this);
        box->setObjectName(identifier + QStringLiteral("Container"));
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(2, 0, 2, 0);
        row->addWidget(control);
        m_toolbarContainers.insert(identifier, box);
        // The item takes the container over; it keeps it while out of the toolbar.
        auto *item = new QWidgetAction(this);
        // The object name is the link to setToolbarItemIdentifiers, which finds the item by it
        // among the direct children of the window. The same string is the key in
        // m_toolbarContainers, which is how that method tells these items from throwaway spaces.
        item->setObjectName(identifier);
        item->setDefaultWidget(box);
        return box;
    };
    m_transport = new ZVTransportControls(m_workspace->transport(), this);
    container(QStringLiteral("ZVTransport"), m_transport->transportView());
    // The controls start out disabled. awakeFromNib calls the transport's streamStarted only if
    // the audio stream could be started.
    m_transport->transportView()->setEnabled(false);

    m_volumeSlider = new VLSlider(Qt::Horizontal, this);
    m_volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
    m_volumeSlider->setAccessibleName(tr("Volume"));
    m_volumeSlider->setValueRange(0.0, 1.0);
    // The slider works on a plain factor from 0 to 1 and starts at full volume; the tip converts
    // that factor to decibels through tipTextForSlider.
    m_volumeSlider->setDoubleValue(1.0);
    m_volumeSlider->setFixedWidth(96);
    m_volumeSlider->setTipTextProvider([this](const QVariant &v) { return tipTextForSlider(v); });
    container(QStringLiteral("ZVSearch"), m_volumeSlider);
    m_volumeSlider->setEnabled(false);
    m_transport->connectVolumeSlider(m_volumeSlider);

    VLSlider *varispeed = m_transport->varispeedSlider();
    QWidget *varispeedBox = container(QStringLiteral("ZVExport"), varispeed);
    varispeedBox->setMinimumWidth(50);
    varispeedBox->setMaximumWidth(75);
    varispeedBox->setToolTip(tr("Control the speed of the playback"));
    varispeed->setEnabled(false);

    QWidget *segmented = m_transport->playbackControlSegmented();
    QWidget *control = container(QStringLiteral("ZVControl"), segmented);
    control->setToolTip(tr("Control the playback modes"));
    segmented->setEnabled(false);
    // Items as large as their containers; the varispeed item stretches from 50 to 75.
    for (QWidget *w : std::as_const(m_toolbarContainers))
        if (w != varispeedBox)
            w->setFixedSize(w->sizeHint());
    // Left out of the loop above because a fixed size would also freeze its width. Only the height
    // is fixed here, so the toolbar can still vary the width between the two limits.
    varispeedBox->setFixedHeight(varispeedBox->sizeHint().height());
    varispeedBox->setMinimumWidth(50);
    varispeedBox->setMaximumWidth(75);
    return nullptr;
}

// The upper part is the file list with its info line and footer, the lower part a placeholder for
// the waveform. Both sit in a vertical splitter of their own, in which the waveform has index 1,
// as paneSplit expects.
QWidget *ZVWorkspaceWindow::buildFilesColumn()
{
    auto *list = new QWidget(this);
    QVBoxLayout *layout = tightColumn(list);

    m_filesTable = new ZVFilesTable(m_workspace, list);
    layout->addWidget(m_filesTable, 1);
    // Made empty here and filled by buildMenus, which finds it as a QMenu child of the table. Its
    // entries are the very actions of the File menu, so they are validated by selector each time
    // the menu opens.
    auto *contextMenu = new QMenu(m_filesTable);
    m_filesTable->setContextMenu(contextMenu);
    connect(contextMenu, &QMenu::aboutToShow, this, [this, contextMenu] {
        for (QAction *a : contextMenu->actions())
            if (!a->isSeparator())
                validateCommand(a->data().toString());
    });

    // A narrow column cuts the line with "…" and shows it whole as a tip.
    m_filesTableInfoText = new VLElidedLabel(list);
    m_filesTableInfoText->setObjectName(QStringLiteral("filesTableInfoText"));
    m_filesTableInfoText->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_filesTableInfoText);
    layout->addWidget(new ZVBarFooterView(list));
    // Adding a folder can insert rows in many steps, so these signals only schedule the text;
    // scheduleInfoText turns a burst of them into one update.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(filesTableModel(), signal, this, &ZVWorkspaceWindow::scheduleInfoText);
    // A command's end reloads the list: the line is current at once.
    connect(&m_workspace->tree(), &ZVEntryTree::entriesReloaded, this, &ZVWorkspaceWindow::updateInfoText);
    connect(m_filesTable, &QTreeView::expanded, this, &ZVWorkspaceWindow::scheduleInfoText);
    connect(m_filesTable, &QTreeView::collapsed, this, &ZVWorkspaceWindow::scheduleInfoText);
    // A view gets a new selection model when its model is set, so this connection holds only as
    // long as the table keeps the model it has now. Setting another one later would need a new
    // connection.
    connect(m_filesTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ZVWorkspaceWindow::selectionDidChange);
    connect(m_workspace, &ZVWorkspace::filesInfoTextChanged, this, &ZVWorkspaceWindow::scheduleInfoText);
    connect(m_filesTable, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        // The model answers with a raw pointer, while doubleClick wants shared ownership. Looking
        // the entry up again through its parent yields the shared pointer. An index without an
        // entry, or an entry without a parent, ends with null and the double click does nothing.
        const ZVEntry *e = filesTableModel()->entryForIndex(index);
        ZVEntry *parent = e ? e->parent() : nullptr;
        const auto entry = parent ? parent->entryAtIndex(parent->indexOfEntry(e)) : nullptr;
        // "Double Click Action" decides: rename in place, or open in an editor.
        if (entry && ZVWorkspaceFiles::doubleClick(m_workspace, entry))
            m_filesTable->editName(index);
    });
    updateInfoText();

    m_filesSplitView = new ZVSplitView(1, Qt::Vertical, this);
    m_filesSplitView->setObjectName(QStringLiteral("filesSplitView"));
    m_filesSplitView->addWidget(list);
    m_waveformPane = placeholder(QStringLiteral("waveformView"), tr("Waveform preview"), this);
    m_filesSplitView->addWidget(m_waveformPane);
    m_filesSplitView->setStretchFactor(0, 3);
    m_filesSplitView->setStretchFactor(1, 1);
    m_filesSplitView->setSizes({480, 160});
    return buildColumn(QStringLiteral("filesHeader"), m_filesSplitView);
}

// Exchanges a pane in place. The slot is a reference to the caller's member, which therefore
// points to the new view afterwards. A null view or the one already shown changes nothing, and the
// old pane must have a parent widget, since that is where the new one goes.
void ZVWorkspaceWindow::replacePane(QWidget *&slot, QWidget *view)
{
    if (!view || view == slot)
        return;
    if (auto *split = qobject_cast<QSplitter *>(slot->parentWidget())) {
        // The sizes are read before the exchange and set again after it, so the user's divider
        // positions survive. In a splitter that has not been laid out they are not yet meaningful,
        // which is why the constructor sets them once more after its call.
        const QList<int> sizes = split->sizes();
        split->replaceWidget(split->indexOf(slot), view);
        split->setSizes(sizes);
    } else if (QLayout *layout = slot->parentWidget()->layout()) {
        // QLayout::replaceWidget returns the layout item of the old widget and leaves it to the
        // caller, so it is deleted here. The widget itself is dealt with below.
        delete layout->replaceWidget(slot, view);
    }
    // Deletion waits for the event loop, so a pane can be replaced from within one of its own
    // signal handlers. It is needed in both cases, as neither the splitter nor the layout deletes
    // the widget it gives up.
    slot->deleteLater();
    slot = view;
}

void ZVWorkspaceWindow::setDetailsView(QWidget *view)
{
    replacePane(m_detailsPane, view);
}

void ZVWorkspaceWindow::setWorkflowView(QWidget *view)
{
    replacePane(m_workflowPane, view);
}

void ZVWorkspaceWindow::setWaveformView(QWidget *view)
{
    replacePane(m_waveformPane, view);
}

// The selector becomes the action's data, its object name and its key in m_commands. Each selector
// should be added once: a second action under the same key would replace the first in the map, and
// the first would no longer be kept current by validateCommands.
QAction *ZVWorkspaceWindow::addCommand(QMenu *menu, const QString &selector, const QString &title)
{
    auto *action = menu->addAction(title);
    action->setData(selector);
    action->setObjectName(selector);
    // Validation retitles items ("Undo Change Gain"); the shortcuts find them by this one.
    action->setProperty("VLMenuTitle", title);
    connect(action, &QAction::triggered, this, [this, selector] { performCommand(selector); });
    m_commands.insert(selector, action);
    return action;
}

// Needs the files table and its empty context menu, so it follows buildFilesColumn. Items made
// with addCommand enter m_commands and are validated; the few made directly with addAction look
// after themselves.
void ZVWorkspaceWindow::buildMenus()
{
    // Keys come from the shortcut table (resources/shortcuts.xml), which binds them by the
    // titles given here.
    QMenu *app = menuBar()->addMenu(tr("Zarvo"));
    app->setObjectName(QStringLiteral("applicationMenu"));
    // The application's own commands go to the delegate through the chain.
    const auto chainItem = [this, app](const char *selector, const QString &title) {
        QAction *item = app->addAction(title);
        item->setObjectName(QLatin1String(selector));
        item->setData(QLatin1String(selector));
        item->setProperty("VLMenuTitle", title);
        connect(item, &QAction::triggered, this, [item] {
            if (ZVResponderChain *chain = ZVResponderChain::installed())
                chain->sendAction(item->data().toString(), item->property("tag").toInt());
        });
        return item;
    };
    chainItem("openAboutPanel:", tr("About Zarvo"))->setMenuRole(QAction::AboutRole);
    app->addSeparator();
    // Goes through addCommand, unlike its neighbours, so it reaches performAction, where the
    // window opens the preferences itself.
    addCommand(app, QLatin1String(ZVPreferencesPanel::kOpenPreferences), tr("Preferences..."))
        ->setMenuRole(QAction::PreferencesRole);
    chainItem("openKeyboardShortcuts:", tr("Keyboard Shortcuts..."));
    app->addSeparator();
    QAction *quit = app->addAction(tr("Quit Zarvo"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setProperty("VLMenuTitle", quit->text());
    // Also from the collections panel.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &ZVWorkspaceWindow::quitTriggered);

    QMenu *file = menuBar()->addMenu(tr("File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    // The selector decides what happens and the title is only what the user reads, so the two may
    // differ widely, as with openInFinder: and "Open". A command added here also has to be known
    // to m_menu, which validates and performs it.
    addCommand(file, QStringLiteral("newGroup:"), tr("New Group"));
    addCommand(file, QStringLiteral("newSmartGroup:"), tr("New Smart Group..."));
    addCommand(file, QStringLiteral("addToList:"), tr("Add to List..."));
    file->addSeparator();
    addCommand(file, QStringLiteral("openInFinder:"), tr("Open"));
    addCommand(file, QStringLiteral("showInFinder:"), tr("Show in File Manager"));
    addCommand(file, QStringLiteral("openTidewell:"), tr("Open in Tidewell"));
    addCommand(file, QStringLiteral("openBrindle:"), tr("Open in Brindle"));
    addCommand(file, QStringLiteral("openOtherEditor:"), tr("Open in..."));
    addCommand(file, QStringLiteral("changeOtherEditor:"), tr("Change Other Editor..."));
    file->addSeparator();
    addCommand(file, QStringLiteral("moveTo:"), tr("Move To..."));
    addCommand(file, QStringLiteral("copyTo:"), tr("Copy To..."));
    addCommand(file, QStringLiteral("moveToTrash:"), tr("Move to Trash"));
    addCommand(file, QStringLiteral("delete:"), tr("Delete..."));
    file->addSeparator();
    addCommand(file, QStringLiteral("editSmartGroup:"), tr("Edit Smart Group..."));
    addCommand(file, QStringLiteral("refreshSmartGroup:"), tr("Refresh Smart Group"));
    addCommand(file, QStringLiteral("convertToGroup:"), tr("Convert to Group"));
    addCommand(file, QStringLiteral("analyze:"), tr("Analyze"));
    addCommand(file, QStringLiteral("repair:"), tr("Repair"));
    file->addSeparator();
    addCommand(file, QStringLiteral("remove:"), tr("Remove"));
    addCommand(file, QStringLiteral("removeAll:"), tr("Remove All"));

    QMenu *edit = menuBar()->addMenu(tr("Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    addCommand(edit, QStringLiteral("undo:"), tr("Undo"));
    addCommand(edit, QStringLiteral("redo:"), tr("Redo"));
    addCommand(edit, QStringLiteral("flushUndo:"), tr("Flush Undo..."));
    edit->addSeparator();
    addCommand(edit, QStringLiteral("crop:"), tr("Crop"));
    addCommand(edit, QStringLiteral("snip:"), tr("Snip"));

    QMenu *view = menuBar()->addMenu(tr("View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    // The titles of these items are starting values. validateAction replaces them whenever the
    // menu state supplies a title of its own.
    addCommand(view, QStringLiteral("toggleWaveform:"), tr("Hide Waveform"));
    addCommand(view, QStringLiteral("toggleDetails:"), tr("Hide Details"));
    addCommand(view, QStringLiteral("toggleWorkflow:"), tr("Hide Workflow"));
    view->addSeparator();
    addCommand(view, QStringLiteral("viewOptions:"), tr("View Options..."));
    addCommand(view, QLatin1String(kCustomizeToolbar), tr("Customize Toolbar..."));
    view->addSeparator();
    // The unit items share their command; the tag tells the format.
    QMenu *timeUnits = view->addMenu(tr("Time Units"));
    timeUnits->setObjectName(QStringLiteral("timeUnitsMenu"));
    QMenu *rangeUnits = view->addMenu(tr("Range Units"));
    rangeUnits->setObjectName(QStringLiteral("rangeUnitsMenu"));
    // Several of these items share one selector, so they cannot live in m_commands, which holds
    // one action per key. They are kept in m_unitItems and passed to performAction as actions,
    // which lets the tag reach m_menu. The object name joins command and tag to stay unique: with
    // tag 2 it is the command followed by 2.
    for (const ZVWorkspaceUnits::Item &item : ZVWorkspaceUnits::menuItems()) {
        const bool time = item.command == QLatin1String(ZVWorkspaceUnits::kChangeTimeUnits);
        QAction *action = (time ? timeUnits : rangeUnits)->addAction(item.title);
        action->setData(item.command);
        action->setProperty("tag", item.tag);
        action->setObjectName(QStringLiteral("%1%2").arg(item.command).arg(item.tag));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, action] { performAction(action); });
        m_unitItems.append(action);
    }
    for (QMenu *menu : {timeUnits, rangeUnits})
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            for (QAction *a : menu->actions())
                validateAction(a);
        });
    view->addSeparator();
    addCommand(view, QStringLiteral("play:"), tr("Play"));
    // Made checkable at once so that the menu shows them as such from the start; validateAction
    // then sets the mark from the state m_menu reports.
    for (const auto &[selector, title] : {std::pair{"toggleRepeat:", "Repeat"}, std::pair{"toggleContinue:", "Continue"},
                                         std::pair{"toggleAutoplay:", "Autoplay"},
                                         std::pair{"toggleAutoscroll:", "Autoscroll"}})
        addCommand(view, QLatin1String(selector), tr(title))->setCheckable(true);

    QMenu *workflow = menuBar()->addMenu(tr("Workflow"));
    workflow->setObjectName(QStringLiteral("workflowMenu"));
    addCommand(workflow, QStringLiteral("runWorkflow:"), tr("Run"));
    addCommand(workflow, QStringLiteral("stopWorkflow:"), tr("Stop"));
    addCommand(workflow, QStringLiteral("cancelWorkflow:"), tr("Cancel"));
    workflow->addSeparator();
    addCommand(workflow, QStringLiteral("openWorkflow:"), tr("Open Workflow..."));
    addCommand(workflow, QStringLiteral("saveWorkflow:"), tr("Save Workflow..."));
    addCommand(workflow, QStringLiteral("removeAllActions:"), tr("Remove All Actions"));
    addCommand(workflow, QStringLiteral("addWorkflowToUserLibrary:"), tr("Add to Library"));
    addCommand(workflow, QStringLiteral("renameWorkflow:"), tr("Rename Workflow..."));
    addCommand(workflow, QStringLiteral("removeWorkflowFromUserLibrary:"), tr("Remove from Library"));
    workflow->addSeparator();
    addCommand(workflow, QStringLiteral("disablePreviews:"), tr("Disable Previews"));

    // The View menu also contains the entries of its two unit submenus, which have no selector.
    // For them validateCommand finds no action in m_commands, so nothing is altered; the submenus
    // validate their own items when they open.
    for (QMenu *menu : {file, edit, view, workflow})
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            for (QAction *a : menu->actions())
                if (!a->isSeparator())
                    validateCommand(a->data().toString());
        });

    // The list's context menu: the file commands.
    QMenu *context = m_filesTable->findChild<QMenu *>();
    for (const char *selector : {"openInFinder:", "showInFinder:", "openOtherEditor:", "", "newGroup:",
                                 "convertToGroup:", "analyze:", "", "moveToTrash:", "remove:"}) {
        if (*selector)
            context->addAction(m_commands.value(QLatin1String(selector)));
        else
            context->addSeparator();
    }

    QMenu *window = menuBar()->addMenu(tr("Window"));
    window->setObjectName(QStringLiteral("windowMenu"));
    // Built without addCommand, so it carries no selector as data. It is entered in m_commands by
    // hand, and validateCommand passes the key along, which is enough to keep it current.
    QAction *collections = window->addAction(tr("Collections"));
    collections->setObjectName(QStringLiteral("collectionsAction"));
    connect(collections, &QAction::triggered, this, [this] { performCommand(QStringLiteral("toggleCollections:")); });
    m_commands.insert(QStringLiteral("toggleCollections:"), collections);
    addCommand(window, QStringLiteral("toggleActions:"), tr("Actions"));
    addCommand(window, QStringLiteral("toggleWorkflows:"), tr("Workflows"));
    QAction *setup = window->addAction(tr("Audio MIDI Setup"));
    setup->setObjectName(QStringLiteral("audioMIDISetupAction"));
    connect(setup, &QAction::triggered, this, &ZVWorkspaceWindow::audioMIDISetupTriggered);

    // The delegate fills it at every activation.
    QMenu *scripts = menuBar()->addMenu(QStringLiteral("Scripts"));
    scripts->setObjectName(QStringLiteral("scriptsMenu"));

    QMenu *help = menuBar()->addMenu(tr("Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    // The title doubles as the key that openHelpDesk receives, so it stays untranslated; a
    // translated text would arrive there as a different request.
    for (const char *row : {"Zarvo Help Desk", "Online Documentation", "Tutorials", "Release Notes", "Check for Updates",
                            "Support"}) {
        const QString title = QString::fromLatin1(row);
        help->addAction(title, this, [title] { ZVApplicationDelegate::openHelpDesk(title); });
    }
}

// Second half of the construction, run once: an existing toolbar makes a further call return at
// once. It expects the views, the connections and the menus to be in place, and restores the state
// that windowWillClose saved.
void ZVWorkspaceWindow::awakeFromNib()
{
    if (m_toolbar)
        return;
    // Its items come with the window chrome; customisable, its items kept in the defaults.
    m_toolbar = addToolBar(tr("Toolbar"));
    m_toolbar->setObjectName(kToolbarName);
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(28, 28));
    // The toolbar's own context menu; not an item (Qt shows actions of a toolbar as buttons).
    m_toolbar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_toolbar, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu;
        menu.addAction(tr("Customize Toolbar..."), this, &ZVWorkspaceWindow::runToolbarCustomization);
        menu.exec(m_toolbar->mapToGlobal(at));
    });
    // Has to exist before setToolbarItemIdentifiers is called below, which adds it to the toolbar
    // and ends by updating its text and icon.
    m_runItem = new QAction(ZVImages::icon(QStringLiteral("toolbar_run")), tr("Run"), this);
    m_runItem->setObjectName(QStringLiteral("ZVRun"));
    m_runItem->setIconText(tr("Run"));
    m_runItem->setToolTip(tr("Begin execution of the workflow"));
    // The choice between running and stopping is made at the click, from the state of the run
    // controller, so it does not depend on whether the button's label has been refreshed yet.
    connect(m_runItem, &QAction::triggered, this, [this] {
        performCommand(m_workspace->runController().isWorking() ? QStringLiteral("stopWorkflow:")
                                                                : QStringLiteral("runWorkflow:"));
    });
    const QVariantMap saved = VLValue::toMap(VLDefaults::standardUserDefaults().objectForKey(QLatin1String(kToolbarKey)));
    const QVariant identifiers = saved.value(QStringLiteral("identifiers"));
    QStringList wanted;
    if (VLValue::isArray(identifiers))
        for (const QVariant &v : VLValue::toList(identifiers))
            if (VLValue::isString(v))
                wanted.append(VLValue::toString(v));
    // A saved list is honoured even if it is empty, so a toolbar the user has cleared stays clear.
    // The default set applies only when nothing usable as a list is stored. Values that are not
    // strings were skipped above, and unknown identifiers are dropped by the call itself.
    setToolbarItemIdentifiers(VLValue::isArray(identifiers) ? wanted : toolbarDefaultItemIdentifiers());

    // A grip belongs on a side where another column follows: the files column has a neighbour on
    // the right only, the details column on both sides, the workflow column on the left only.
    const struct {
        const char *name;
        const char *title;
        bool left, right;
    } headers[] = {{"filesHeader", "Files", false, true},
                   {"detailsHeader", "Details", true, true},
                   {"workflowHeader", "Workflow", true, false}};
    for (const auto &h : headers)
        if (auto *header = findChild<ZVBarHeaderView *>(QLatin1String(h.name))) {
            header->setTitle(tr(h.title));
            header->setGrips(h.left, h.right);
        }
    // From here the saved state returns to the views piece by piece. The units and the details
    // come before the first selection is shown further down, so that it appears in the restored
    // form.
    m_filesTable->awakeFromNib();
    ZVWorkspaceUnits::restore(*m_workspace);
    m_details->restoreState();
    // Installed plug-ins register in the background; a lookup that needs one (a restored
    // workflow's unit) waits for it. The unit actions' previews go into the playback chain.
    m_workspace->startPluginScan();
    ZVUnitActions::setPlayback(&m_workspace->transport().playback());
    registerMixerModule();
    ZVWorkspacePlayback &playback = m_workspace->transport().playback();
    // A stream that fails to start does not end the method: the workflow, waveform and selection
    // are still set up, and only the transport controls are not told of a running stream.
    if (playback.startStream())
        m_transport->streamStarted(m_volumeSlider);
    // After the stream: a restored unit action's preview node (and its Edit) needs it running.
    m_workflow->restoreFromDefaults();
    m_transport->updatePlaybackControlSegmented();
    m_waveView->setLayersOwner(&playback);
    m_waveView->setState(VLValue::toMap(VLDefaults::standardUserDefaults().objectForKey(QStringLiteral("Waveform"))));
    m_waveView->takeKeysIgnoredBy(m_filesTable);
    // The views show the (empty) selection from the start.
    ZVWorkspaceFiles::selectionDidChange(m_workspace, m_filesTable->selectedRowEntries());
    validateCommands();
    m_workspace->transport().updateMIDI();
}

// One flexible space before the transport and one after the two small spaces push the volume to
// the left end and Run to the right. The string values must also appear in the allowed list, or
// they would be dropped.
QStringList ZVWorkspaceWindow::toolbarDefaultItemIdentifiers()
{
    return {QStringLiteral("ZVSearch"), kFlexibleSpace, QStringLiteral("ZVTransport"), kSpace, kSpace,
            kFlexibleSpace, QStringLiteral("ZVRun")};
}

// Serves both as the choice offered by the customisation panel and as the filter for saved
// identifiers in setToolbarItemIdentifiers.
QStringList ZVWorkspaceWindow::toolbarAllowedItemIdentifiers()
{
    return {QStringLiteral("ZVRun"), QStringLiteral("ZVTransport"), QStringLiteral("ZVSearch"),
            QStringLiteral("ZVExport"), QStringLiteral("ZVControl"), kFlexibleSpace, kSeparator, kSpace};
}

// Rebuilds the toolbar from a list and records what was accepted in m_toolbarIdentifiers, which is
// later saved and offered for customisation. A list of Run, Run, space, space and an unknown name
// gives Run, space, space: view items count once, spaces and separators may repeat.
void ZVWorkspaceWindow::setToolbarItemIdentifiers(const QStringList &identifiers)
{
    const QStringList allowed = toolbarAllowedItemIdentifiers();
    // Item actions of the old set: spaces are made anew, containers are kept.
    for (QAction *a : m_toolbar->actions()) {
        m_toolbar->removeAction(a);
        // Spaces are widget actions without an object name, so they are not in m_toolbarContainers
        // and are deleted along with their widget. The control items are only taken out, since
        // they hold the sole container of their slider or buttons and will be added again.
        if (auto *w = qobject_cast<QWidgetAction *>(a); w && !m_toolbarContainers.contains(w->objectName()))
            delete w;
    }
    m_toolbarIdentifiers.clear();
    for (const QString &id : identifiers) {
        if (!allowed.contains(id))
            continue;
        // A view item can be in the toolbar once.
        if (id != kFlexibleSpace && id != kSpace && id != kSeparator && m_toolbarIdentifiers.contains(id))
            continue;
        m_toolbarIdentifiers.append(id);
        if (id == QLatin1String("ZVRun")) {
            m_toolbar->addAction(m_runItem);
            // Found by name, as the toolbar's other items are (accessibility, tests).
            if (QWidget *button = m_toolbar->widgetForAction(m_runItem))
                button->setObjectName(QStringLiteral("ZVRunButton"));
        } else if (id == kSeparator) {
            m_toolbar->addSeparator();
        } else if (id == kFlexibleSpace || id == kSpace) {
            // addWidget wraps the space in an action that owns it, which is what allows the
            // clean-up loop above to delete both together.
            auto *space = new QWidget(m_toolbar);
            if (id == kFlexibleSpace)
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                space->setFixedWidth(8);
            m_toolbar->addWidget(space);
        } else if (auto *item = findChild<QWidgetAction *>(id, Qt::FindDirectChildrenOnly)) {
            m_toolbar->addAction(item);
        }
    }
    validateToolbarItems();
}

// The panel returns a new list or nothing; without one the toolbar is left untouched. The change
// lives in m_toolbarIdentifiers and reaches the defaults when windowWillClose runs.
void ZVWorkspaceWindow::runToolbarCustomization()
{
    const auto label = [](const QString &id) {
        // Translates identifiers into what the user sees, which matters here because ZVSearch and
        // ZVExport stand for the volume and varispeed items. Spaces and separators are not in the
        // table and take their standard labels.
        static const QHash<QString, QString> labels = {
            {QStringLiteral("ZVRun"), QStringLiteral("Run/Stop")},   {QStringLiteral("ZVTransport"), QStringLiteral("Transport")},
            {QStringLiteral("ZVSearch"), QStringLiteral("Volume")},  {QStringLiteral("ZVExport"), QStringLiteral("Varispeed")},
            {QStringLiteral("ZVControl"), QStringLiteral("Control")}};
        return labels.contains(id) ? ZVWorkspaceWindow::tr(qPrintable(labels.value(id)))
                                   : VLToolbarCustomization::standardLabel(id);
    };
    if (const auto ids = VLToolbarCustomization::run(this, toolbarAllowedItemIdentifiers(),
                                                     toolbarDefaultItemIdentifiers(), m_toolbarIdentifiers, label))
        setToolbarItemIdentifiers(*ids);
}

// Turns the one toolbar item into Run or Stop. Text, icon text, tip, icon and data change together
// so that they cannot contradict each other. The early return covers calls made before
// awakeFromNib has created the item.
void ZVWorkspaceWindow::validateToolbarItems()
{
    if (!m_runItem)
        return;
    if (m_workspace->runController().isWorking()) {
        m_runItem->setText(tr("Stop"));
        m_runItem->setIconText(tr("Stop"));
        m_runItem->setToolTip(tr("Stop execution"));
        m_runItem->setIcon(ZVImages::icon(QStringLiteral("toolbar_stop")));
        m_runItem->setData(QStringLiteral("stopWorkflow:"));
        // Stopping has to be possible throughout a run, even if the workflow has been emptied
        // meanwhile, so the actions are not consulted here.
        m_runItem->setEnabled(true);
    } else {
        m_runItem->setText(tr("Run"));
        m_runItem->setIconText(tr("Run"));
        m_runItem->setToolTip(tr("Begin execution of the workflow"));
        m_runItem->setIcon(ZVImages::icon(QStringLiteral("toolbar_run")));
        m_runItem->setData(QStringLiteral("runWorkflow:"));
        // The first operand checks that a provider has been set at all; without one Run stays
        // disabled and nothing is called.
        m_runItem->setEnabled(m_workflowHasActions && m_workflowHasActions());
    }
}

QString ZVWorkspaceWindow::tipTextForSlider(const QVariant &value) const
{
    return VLDecibelFormatter().stringForObjectValue(value);
}

// Answers null for a selector that has no action in m_commands; the unit items are among these,
// since they are kept in a list of their own.
QAction *ZVWorkspaceWindow::commandAction(const QString &selector) const
{
    return m_commands.value(selector);
}

// Called by the table's selection signal, by the start and end of a run and after each performed
// command. Whether or not the rows differ, it ends with validateCommands, so callers can use it as
// a general refresh.
void ZVWorkspaceWindow::selectionDidChange()
{
    // Only other rows are a selection change: it stops playback, loads the file again and
    // empties the waveform's selection, so a command, a run or a re-selection of the same
    // rows must not pass for one.
    const ZVEntryArray rows = m_filesTable->selectedRowEntries();
    if (rows != m_workspace->tree().selection().entries())
        ZVWorkspaceFiles::selectionDidChange(m_workspace, rows);
    validateCommands();
}

// Also called at the end of start-up. Validation alters the actions but not m_commands, so the map
// can be iterated while it runs.
void ZVWorkspaceWindow::validateCommands()
{
    // Shortcuts act on enabled actions only: keep every action current.
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it)
        validateCommand(it.key());
    for (QAction *a : std::as_const(m_unitItems))
        validateAction(a);
    validateToolbarItems();
}

// Gives the right answer for a selector without an action too: m_menu is still asked, there is
// just no item to update.
bool ZVWorkspaceWindow::validateCommand(const QString &selector)
{
    return validateAction(m_commands.value(selector), selector);
}

// The one place where an action takes on the state of its command. Either argument may be missing:
// an empty selector is read from the action's data, and without an action only the result counts.
// Unit items depend on the action being passed, as the tag that tells them apart is stored on it.
bool ZVWorkspaceWindow::validateAction(QAction *action, QString selector)
{
    if (selector.isEmpty() && action)
        selector = action->data().toString();
    // The toolbar's palette is the window's own; every other command is the core's.
    if (selector == QLatin1String(kCustomizeToolbar) || selector == QLatin1String(ZVPreferencesPanel::kOpenPreferences)) {
        if (action)
            action->setEnabled(true);
        return true;
    }
    const ZVMenuState state = m_menu.validate(selector, action ? action->property("tag").toInt() : 0);
    if (action) {
        action->setEnabled(state.enabled);
        // An empty title means the command keeps the text it has, so states that do not rename
        // their item need not repeat it.
        if (!state.title.isEmpty())
            action->setText(state.title);
        // A state that is not checkable leaves the action's check settings alone, so items made
        // checkable in buildMenus keep that property.
        if (state.checkable) {
            action->setCheckable(true);
            action->setChecked(state.checked);
        }
    }
    return state.enabled;
}

// Selectors shared by several items should go through performAction instead, because here the
// action, and with it the tag, comes from m_commands.
bool ZVWorkspaceWindow::performCommand(const QString &selector)
{
    return performAction(m_commands.value(selector), selector);
}

// For play: the way is as follows: performCommand finds the action, validateAction confirms that
// it is enabled, m_menu.perform receives the selector with tag 0, and selectionDidChange updates
// the window. The result is false if the command is disabled and otherwise what m_menu answers;
// commands run by the window itself count as done.
bool ZVWorkspaceWindow::performAction(QAction *action, QString selector)
{
    if (selector.isEmpty() && action)
        selector = action->data().toString();
    // Checked again right before running, because the state may have changed since the menu was
    // opened, and callers such as the toolbar button arrive without a check of their own.
    if (!validateAction(action, selector))
        return false;
    bool ran = true;
    if (selector == QLatin1String(kCustomizeToolbar)) {
        runToolbarCustomization();
    } else if (selector == QLatin1String(ZVPreferencesPanel::kOpenPreferences)) {
        ZVPreferencesPanel::open();
    } else {
        ran = m_menu.perform(selector, action ? action->property("tag").toInt() : 0);
    }
    // A command may add, remove or move rows, so the selection is compared again afterwards, even
    // if the command reported failure.
    selectionDidChange();
    return ran;
}

QStringList ZVWorkspaceWindow::chooseFolder(const QString &title, QCheckBox *accessory)
{
    // When m_choose is set it answers in place of the dialog and is given nothing but the title;
    // the accessory is then left as it was.
    if (m_choose)
        return m_choose(title);
    QFileDialog dialog(this, title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Non-native: the accessory goes into its layout.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::Accept, tr("Choose"));
    if (accessory)
        if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout())) {
            // Row numbers start at 0, so rowCount() names the first free row. In a grid of 4 rows
            // and 3 columns the accessory goes into row 4 and spans all 3 columns.
            grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
        }
    const bool ok = dialog.exec() == QDialog::Accepted;
    // The layout has made the accessory a child of the dialog, which is destroyed at the end of
    // this method and would take it along. Giving it back to the window, hidden, keeps it and its
    // tick for the caller to read.
    if (accessory)
        accessory->setParent(this), accessory->hide();
    return ok ? dialog.selectedFiles() : QStringList();
}

// Collects the settings under the three keys that applyViewOptions reads, so a result can be
// passed back in the same shape. The details titles are converted into a list of variants for that
// purpose.
QVariantMap ZVWorkspaceWindow::viewOptionsState() const
{
    QVariantList details;
    for (const QString &title : m_details->state())
        details.append(title);
    return {{QStringLiteral("files"), m_filesTable->columnState()},
            {QStringLiteral("waveform"), m_waveView->state()},
            {QStringLiteral("details"), details}};
}

// An empty map from the panel counts as no decision and becomes nullopt, so the caller can tell it
// from options to apply.
std::optional<QVariantMap> ZVWorkspaceWindow::runViewOptions(const QVariantMap &options)
{
    const QVariantMap result = ZVViewOptions::runViewOptionsPanelWithOptions(options);
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

void ZVWorkspaceWindow::applyViewOptions(const QVariantMap &options)
{
    // The name and status columns stay whatever the panel lists.
    m_filesTable->setColumnState(VLValue::listForKey(options, QStringLiteral("files")));
    m_waveView->setState(VLValue::mapForKey(options, QStringLiteral("waveform")));
    const QVariant details = options.value(QStringLiteral("details"));
    // Without a list under this key the details keep their present state. An empty list is
    // different: it is applied and leaves no titles set.
    if (VLValue::isArray(details)) {
        QStringList titles;
        for (const QVariant &v : VLValue::toList(details))
            if (VLValue::isString(v))
                titles.append(VLValue::toString(v));
        m_details->setState(titles);
    }
}

// True only if the entry and its ancestors below the root are open. With B open inside a closed A
// the answer for B is false, as its contents are not on view. The root has no row of its own, so
// the walk stops there, and the root itself counts as expanded.
bool ZVWorkspaceWindow::isEntryExpanded(const ZVEntry &entry) const
{
    for (const ZVEntry *e = &entry; e && e != m_workspace->tree().rootGroup().get(); e = e->parent())
        if (!m_filesTable->isExpanded(filesTableModel()->indexForEntry(e)))
            return false;
    return true;
}

// Walks from the entry up to, but not including, the root. A null entry ends the loop before it
// begins.
void ZVWorkspaceWindow::expandEntry(const std::shared_ptr<ZVEntry> &entry)
{
    // Its parents too: a row shows only inside open containers.
    for (const ZVEntry *e = entry.get(); e && e != m_workspace->tree().rootGroup().get(); e = e->parent())
        m_filesTable->expand(filesTableModel()->indexForEntry(e));
}

void ZVWorkspaceWindow::selectEntries(const ZVEntryArray &entries)
{
    m_filesTable->selectEntries(entries);
}

// An entry the model has no row for gives an invalid index, and the list then stays where it is.
void ZVWorkspaceWindow::scrollToEntry(const std::shared_ptr<ZVEntry> &entry)
{
    const QModelIndex row = filesTableModel()->indexForEntry(entry.get());
    if (row.isValid())
        m_filesTable->scrollTo(row);
}

void ZVWorkspaceWindow::editNameOfEntry(const std::shared_ptr<ZVEntry> &entry)
{
    m_filesTable->editName(filesTableModel()->indexForEntry(entry.get()));
}

// Maps a pane to its splitter and its position there. Details and Waveform both get index 1, but
// in different splitters: the details in the horizontal one between files and workflow, the
// waveform below the list in the vertical one. Workflow is index 2 of the horizontal one.
ZVSplitView *ZVWorkspaceWindow::paneSplit(Pane pane, int *index) const
{
    *index = pane == Pane::Workflow ? 2 : 1;
    return pane == Pane::Waveform ? m_filesSplitView : m_splitView;
}

bool ZVWorkspaceWindow::isPaneCollapsed(Pane pane) const
{
    int index = 0;
    return paneSplit(pane, &index)->isSubviewCollapsed(index);
}

// The splitter offers only a toggle, so the present state is compared first. Asking twice for the
// same state changes nothing the second time.
void ZVWorkspaceWindow::setPaneCollapsed(Pane pane, bool collapsed, bool animate)
{
    int index = 0;
    ZVSplitView *split = paneSplit(pane, &index);
    if (split->isSubviewCollapsed(index) != collapsed)
        split->togglePane(index, animate);
}

QStringList ZVWorkspaceWindow::chooseFilesToAdd()
{
    if (m_choose)
        return m_choose(QStringLiteral("Add to List"));
    const auto panel = ZVOpenPanel::openPanel(this);
    panel->setAllowsMultipleSelection(true);
    panel->setCanChooseDirectories(true);
    // The list mixes plain extensions with four-character types, whose single quotes are part of
    // the string. The space in 'REX ' belongs there too, as it fills the type up to four
    // characters.
    const QStringList types = {"zarvo", "aif", "aiff", "wav", "sd2", "sd", "au", "caf", "rex", "rx2", "rcy",
                               "'AIFF'", "'WAVE'", "'Sd2f'", "'SFIL'", "'.WAV'", "'REX '", "'REX2'"};
    return panel->runModalForTypes(types) == QDialog::Accepted ? panel->filenames() : QStringList();
}

// An empty result means that no folder was chosen. toNewGroup may be null; otherwise it is written
// even after a cancel, so callers should look at the folder first. For a move it is set to false.
QString ZVWorkspaceWindow::chooseDestinationFolder(bool forCopy, bool *toNewGroup)
{
    // The check box is made at the first copy and kept by the window, so its tick carries over to
    // the next copy. From then on it exists whenever forCopy is true, which the test below relies
    // on.
    if (forCopy && !m_copyToNewGroupButton) {
        m_copyToNewGroupButton = new QCheckBox(tr("Add the copies to a new group"), this);
        m_copyToNewGroupButton->setObjectName(QStringLiteral("copyToNewGroupButton"));
        m_copyToNewGroupButton->hide();
    }
    const QStringList folders =
        chooseFolder(tr("Choose destination directory"), forCopy ? m_copyToNewGroupButton : nullptr);
    if (toNewGroup)
        *toNewGroup = forCopy && m_copyToNewGroupButton->isChecked();
    return folders.value(0);
}

QString ZVWorkspaceWindow::chooseOtherEditor()
{
    if (m_choose)
        return m_choose(QStringLiteral("Choose Audio File Editor")).value(0);
    // With no applications to offer, the method returns an empty string without showing a dialog,
    // the same answer as after a cancel.
    const QStringList names = applicationNames();
    if (names.isEmpty())
        return {};
    const QString current = VLDefaults::standardUserDefaults().stringForKey(QLatin1String(kOtherEditorKey));
    bool ok = false;
    // indexOf gives -1 when the saved editor is not in the list, and the maximum turns that into
    // 0, so the first name is preselected. With the saved editor at position 3, that one is. The
    // list is not editable, so an accepted answer is one of the names.
    const QString name = QInputDialog::getItem(this, tr("Choose Audio File Editor"), tr("Application:"), names,
                                               int(std::max<qsizetype>(0, names.indexOf(current))), false, &ok);
    return ok ? name : QString();
}

// The entries are restored and refreshed before the work thread starts and before the window
// appears, so neither meets a half-filled list.
void ZVWorkspaceWindow::openWindow()
{
    m_workspace->tree().restoreEntries();
    ZVWorkspaceFiles::refreshEntries(m_workspace);
    m_workspace->runController().startWorkThread();
    if (const auto app = ZVApplication::shared(); app && app->delegate() && app->delegate()->isBetaVersion())
        setWindowTitle(tr("Zarvo (Beta)"));
    show();
    raise();
    activateWindow();
}

// Writes out the state that awakeFromNib and openWindow read at the next start, so the keys and
// the shape of each value must match on both sides. It does not hide the window and has to run
// while the views still exist, since they are asked for their state.
void ZVWorkspaceWindow::windowWillClose()
{
    m_workspace->tree().saveEntries();
    VLDefaults::standardUserDefaults().setObject(m_waveView->state(), QStringLiteral("Waveform"));
    m_filesTable->saveTableColumns();
    m_details->saveState();
    m_workflow->saveToDefaults();
    QVariantList identifiers;
    for (const QString &id : m_toolbarIdentifiers)
        identifiers.append(id);
    // Stored as a map with one list under "identifiers", which is the form awakeFromNib unpacks.
    // The list holds what is in the toolbar after filtering, so dropped identifiers are not saved
    // again.
    VLDefaults::standardUserDefaults().setObject(QVariantMap{{QStringLiteral("identifiers"), identifiers}},
                                                  QLatin1String(kToolbarKey));
    // Placed after the last of the settings so that one call covers them together.
    VLDefaults::standardUserDefaults().synchronize();
    m_workspace->transport().playback().stopStream();
}

bool ZVWorkspaceWindow::isCollectionsPanelVisible() const
{
    return m_collectionsPanel->isVisible();
}

// The position is worked out only if the panel is hidden, so a visible panel stays where the user
// put it and is merely raised.
void ZVWorkspaceWindow::showCollectionsPanel()
{
    if (!m_collectionsPanel->isVisible()) {
        // Beside the window, or over its right edge when the screen ends there.
        QPoint at = frameGeometry().topRight() + QPoint(8, 0);
        // Keeps the panel on the screen. With the available area ending at 1919, a panel 280 wide
        // and the window's right edge at 1800, the wish is 1808 and the limit 1639, so the panel
        // moves to 1639 and overlaps the window. With the edge at 1500 it stays at 1508.
        if (const QScreen *s = screen())
            at.setX(qMin(at.x(), s->availableGeometry().right() - m_collectionsPanel->frameGeometry().width()));
        m_collectionsPanel->move(at);
    }
    m_collectionsPanel->show();
    m_collectionsPanel->raise();
}

// Merges a burst of changes: the first call queues an update and sets the flag, the following ones
// return at once. Five hundred inserted rows thus cost one update when control is back in the
// event loop. As the queued call is bound to the window, Qt discards it if the window is destroyed
// before.
void ZVWorkspaceWindow::scheduleInfoText()
{
    if (m_infoTextScheduled)
        return;
    m_infoTextScheduled = true;
    QMetaObject::invokeMethod(this, [this] { updateInfoText(); }, Qt::QueuedConnection);
}

void ZVWorkspaceWindow::updateInfoText()
{
    // Cleared before the text is made, so a change that arrives meanwhile can schedule another
    // update. A direct call clears it as well, and an update still queued then simply sets the
    // text once more.
    m_infoTextScheduled = false;
    m_filesTableInfoText->setText(ZVWorkspaceFiles::infoText(m_workspace));
    VL_LOG_INFO(QStringLiteral("Files"), this,
                QStringLiteral("file list: %1 rows, %2").arg(filesTableModel()->rowCount()).arg(m_filesTableInfoText->text()));
}

void ZVWorkspaceWindow::changeEvent(QEvent *event)
{
    // The column titles and the "Waveform" bar follow the window's active state.
    if (event->type() == QEvent::ActivationChange)
        for (QWidget *w : findChildren<QSplitterHandle *>())
            w->update();
    // The base class receives every change event, including the activation changes handled above,
    // as it has its own work to do with them.
    QMainWindow::changeEvent(event);
}

// Turns a click on the close button into a request. Ignoring the event keeps the window open and
// its views alive, so the receiver of closeRequested can still save or decide to go on.
void ZVWorkspaceWindow::closeEvent(QCloseEvent *event)
{
    // The delegate's quit request saves, then hides this window itself.
    event->ignore();
    emit closeRequested();
}
