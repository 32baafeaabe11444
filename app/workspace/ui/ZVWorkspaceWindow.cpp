#include "ZVWorkspaceWindow.h"

#include "ZVApplication.h"
#include "ZVBarHeaderView.h"
#include "ZVFilesTableModel.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"

#include "VLApplicationLog.h"
#include "VLBase.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "audiounit/ComponentRegistry.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

const QString kToolbarName = QStringLiteral("ZVToolbar");
constexpr QSize kInitialSize{1100, 680};

// An outlet whose view a later stage of the program fills: named, with one line saying
// what will be there.
QLabel *placeholder(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    label->setMinimumSize(120, 60);
    return label;
}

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
    static const ComponentDescription kMixer{VLFourCC("aumx"), VLFourCC("MIXR"), VLFourCC("Vlma"), 0, 0};
    if (ComponentRegistry::shared().countComponents(kMixer) > 0)
        return;
    QString error;
    if (ComponentRegistry::shared().registerModule(path, "VLMixerComponentEntry", kMixer,
                                                   QStringLiteral("Velmora: Layer Mixer"), nullptr, &error) != kNoErr)
        VL_LOG_WARNING(QStringLiteral("Launch"), nullptr, QStringLiteral("mixer module not loaded: %1").arg(error));
}

} // namespace

ZVWorkspaceWindow::ZVWorkspaceWindow(QWidget *parent) : QMainWindow(parent), m_workspace(ZVWorkspace::workspace())
{
    setObjectName(QStringLiteral("window"));
    setWindowTitle(QStringLiteral("Zarvo"));

    m_splitView = new QSplitter(Qt::Horizontal, this);
    m_splitView->setObjectName(QStringLiteral("splitView"));
    m_splitView->addWidget(buildFilesColumn());
    m_splitView->addWidget(buildColumn(QStringLiteral("detailsHeader"), QString(),
                                       placeholder(QStringLiteral("details"), tr("File details"), this)));
    auto *workflowBody = new QWidget(this);
    QVBoxLayout *workflowLayout = tightColumn(workflowBody);
    workflowLayout->addWidget(placeholder(QStringLiteral("workflow"), tr("Workflow editor"), workflowBody), 1);
    workflowLayout->addWidget(placeholder(QStringLiteral("progressView"), tr("Progress of a run"), workflowBody));
    m_splitView->addWidget(buildColumn(QStringLiteral("workflowHeader"), QString(), workflowBody));
    m_splitView->setStretchFactor(0, 3);
    m_splitView->setStretchFactor(1, 2);
    m_splitView->setStretchFactor(2, 2);
    m_splitView->setSizes({460, 300, 340});
    setCentralWidget(m_splitView);

    // A tool window of its own, as the actions and saved-workflows libraries float
    // beside the workspace.
    m_collectionsPanel = new QWidget(this, Qt::Tool);
    m_collectionsPanel->setObjectName(QStringLiteral("collectionsPanel"));
    m_collectionsPanel->setWindowTitle(tr("Collections"));
    m_collectionsTabView = new QTabWidget(m_collectionsPanel);
    m_collectionsTabView->setObjectName(QStringLiteral("collectionsTabView"));
    m_collectionsTabView->addTab(placeholder(QStringLiteral("actionsView"), tr("Actions library"), m_collectionsPanel),
                                 tr("Actions"));
    m_collectionsTabView->addTab(
        placeholder(QStringLiteral("workflowsView"), tr("Saved workflows"), m_collectionsPanel), tr("Workflows"));
    tightColumn(m_collectionsPanel)->addWidget(m_collectionsTabView);
    m_collectionsPanel->resize(280, 420);

    buildMenus();
    resize(kInitialSize);
    awakeFromNib();
}

ZVWorkspaceWindow::~ZVWorkspaceWindow() = default;

QWidget *ZVWorkspaceWindow::buildColumn(const QString &headerName, const QString &title, QWidget *body)
{
    auto *column = new QWidget(this);
    QVBoxLayout *layout = tightColumn(column);
    auto *header = new ZVBarHeaderView(column);
    header->setObjectName(headerName);
    header->setTitle(title);
    layout->addWidget(header);
    layout->addWidget(body, 1);
    return column;
}

QWidget *ZVWorkspaceWindow::buildFilesColumn()
{
    auto *list = new QWidget(this);
    QVBoxLayout *layout = tightColumn(list);

    m_filesTable = new QTreeView(list);
    m_filesTable->setObjectName(QStringLiteral("filesTable"));
    m_model = new ZVFilesTableModel(m_workspace, m_filesTable);
    m_filesTable->setModel(m_model);
    m_filesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_filesTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_filesTable->setUniformRowHeights(true);
    m_filesTable->header()->setStretchLastSection(false);
    m_filesTable->header()->setSectionResizeMode(ZVFilesTableModel::NameColumn, QHeaderView::Stretch);
    layout->addWidget(m_filesTable, 1);

    m_filesTableInfoText = new QLabel(list);
    m_filesTableInfoText->setObjectName(QStringLiteral("filesTableInfoText"));
    m_filesTableInfoText->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_filesTableInfoText);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ZVWorkspaceWindow::updateInfoText);
    updateInfoText();

    // The transport stays disabled until playback exists.
    auto *transport = new QWidget(list);
    transport->setObjectName(QStringLiteral("transport"));
    auto *row = new QHBoxLayout(transport);
    row->setContentsMargins(4, 2, 4, 2);
    auto *play = new QToolButton(transport);
    play->setObjectName(QStringLiteral("playButton"));
    play->setText(tr("Play"));
    row->addWidget(play);
    auto *segmented = new QWidget(transport);
    segmented->setObjectName(QStringLiteral("playbackControlSegmented"));
    auto *segments = new QHBoxLayout(segmented);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    for (const QString &title : {tr("Autoplay"), tr("Continue"), tr("Repeat"), tr("Autoscroll")}) {
        auto *b = new QToolButton(segmented);
        b->setText(title);
        b->setCheckable(true);
        segments->addWidget(b);
    }
    row->addWidget(segmented);
    auto *volume = new QSlider(Qt::Horizontal, transport);
    volume->setObjectName(QStringLiteral("volumeSlider"));
    volume->setToolTip(tr("Volume"));
    row->addWidget(volume);
    auto *varispeed = new QSlider(Qt::Horizontal, transport);
    varispeed->setObjectName(QStringLiteral("varispeedSlider"));
    varispeed->setToolTip(tr("Varispeed"));
    row->addWidget(varispeed);
    transport->setEnabled(false);
    layout->addWidget(transport);

    m_filesSplitView = new QSplitter(Qt::Vertical, this);
    m_filesSplitView->setObjectName(QStringLiteral("filesSplitView"));
    m_filesSplitView->addWidget(list);
    m_filesSplitView->addWidget(placeholder(QStringLiteral("waveformView"), tr("Waveform preview"), this));
    m_filesSplitView->setStretchFactor(0, 3);
    m_filesSplitView->setStretchFactor(1, 1);
    m_filesSplitView->setSizes({480, 160});
    return buildColumn(QStringLiteral("filesHeader"), QString(), m_filesSplitView);
}

void ZVWorkspaceWindow::buildMenus()
{
    QMenu *app = menuBar()->addMenu(tr("Zarvo"));
    app->setObjectName(QStringLiteral("applicationMenu"));
    QAction *quit = app->addAction(tr("Quit Zarvo"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Also from the collections panel.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &ZVWorkspaceWindow::quitTriggered);

    QMenu *window = menuBar()->addMenu(tr("Window"));
    window->setObjectName(QStringLiteral("windowMenu"));
    QAction *collections = window->addAction(tr("Collections"));
    collections->setObjectName(QStringLiteral("collectionsAction"));
    connect(collections, &QAction::triggered, this, [this] {
        if (isCollectionsPanelVisible())
            m_collectionsPanel->hide();
        else
            showCollectionsPanel();
    });
    QAction *setup = window->addAction(tr("Audio MIDI Setup"));
    setup->setObjectName(QStringLiteral("audioMIDISetupAction"));
    connect(setup, &QAction::triggered, this, &ZVWorkspaceWindow::audioMIDISetupTriggered);

    // The delegate fills it at every activation.
    QMenu *scripts = menuBar()->addMenu(QStringLiteral("Scripts"));
    scripts->setObjectName(QStringLiteral("scriptsMenu"));
}

void ZVWorkspaceWindow::awakeFromNib()
{
    if (findChild<QToolBar *>(kToolbarName))
        return;
    // Its items come with the window chrome; movable, like a customisable toolbar.
    QToolBar *toolbar = addToolBar(tr("Toolbar"));
    toolbar->setObjectName(kToolbarName);
    toolbar->setMovable(true);

    const struct {
        const char *name;
        const char *title;
        bool left, right;
    } headers[] = {{"filesHeader", "Files", false, true},
                   {"detailsHeader", "Details", true, true},
                   {"workflowHeader", "Workflow", true, false}};
    for (const auto &h : headers)
        if (auto *header = findChild<ZVBarHeaderView *>(QLatin1String(h.name))) {
            header->setTitle(QLatin1String(h.title));
            header->setGrips(h.left, h.right);
        }
    registerMixerModule();
    // TODO(zarvo): the time and range formats, MIDI, the playback stream and the waveform
    // view's state join here once those subsystems exist.
}

void ZVWorkspaceWindow::openWindow()
{
    m_workspace->restoreEntries();
    ZVWorkspaceFiles::refreshEntries(m_workspace);
    // TODO(zarvo): the saved workflow is restored here once its editor exists.
    m_workspace->startWorkThread();
    if (const auto app = ZVApplication::shared(); app && app->delegate() && app->delegate()->isBetaVersion())
        setWindowTitle(tr("Zarvo (Beta)"));
    show();
    raise();
    activateWindow();
}

void ZVWorkspaceWindow::windowWillClose()
{
    // Until their views exist, "Workflow", "Waveform", "Details" and the column keys are
    // left as they are: writing empty states would lose what a later version saved.
    m_workspace->saveEntries();
    VLDefaults::standardUserDefaults().synchronize();
}

bool ZVWorkspaceWindow::isCollectionsPanelVisible() const
{
    return m_collectionsPanel->isVisible();
}

void ZVWorkspaceWindow::showCollectionsPanel()
{
    if (!m_collectionsPanel->isVisible()) {
        // Beside the window, or over its right edge when the screen ends there.
        QPoint at = frameGeometry().topRight() + QPoint(8, 0);
        if (const QScreen *s = screen())
            at.setX(qMin(at.x(), s->availableGeometry().right() - m_collectionsPanel->frameGeometry().width()));
        m_collectionsPanel->move(at);
    }
    m_collectionsPanel->show();
    m_collectionsPanel->raise();
}

QString ZVWorkspaceWindow::infoText(size_t fileCount)
{
    return fileCount == 1 ? tr("1 file") : tr("%1 files").arg(fileCount);
}

void ZVWorkspaceWindow::updateInfoText()
{
    m_filesTableInfoText->setText(infoText(m_workspace->fileEntries().size()));
    VL_LOG_INFO(QStringLiteral("Files"), this,
                QStringLiteral("file list: %1 rows, %2").arg(m_model->rowCount()).arg(m_filesTableInfoText->text()));
}

void ZVWorkspaceWindow::closeEvent(QCloseEvent *event)
{
    // The delegate's quit request saves, then hides this window itself.
    event->ignore();
    emit closeRequested();
}
