/*
 * A modal file dialog that lists a folder through a file system model and a sorting filter,
 * describes the selected file and plays it through a stream of its own. prepareToRun() sets the
 * types, the start folder and the stream before the dialog runs. Each selection change then leads
 * to describe(), which hands the file to the playback layer and may start it. done() closes the
 * stream, remembers the folder and the Auto Play choice, and keeps the chosen paths only when the
 * panel was accepted. Type codes are read on a job queue and used on the main thread.
 */
#include "ZVOpenPanel.h"

#include "VLAudioFile.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLFormatters.h"
#include "VLJobQueue.h"
#include "VLMusicFormatters.h"
#include "VLPropertyList.h"
#include "VLThreads.h"
#include "VLValue.h"

#include <QCheckBox>
#include <QCollator>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

const QString kAutoPlayKey = QStringLiteral("Open Panel Auto Play");
const QString kTidewellExtension = QStringLiteral("tdwl");
const QString kNoValue = QStringLiteral("--");
const QString kVarious = QStringLiteral("(various)");
constexpr int kIconSize = 64;
// One 4-byte entry of a Tidewell overview table stands for this many frames.
constexpr int64_t kFramesPerOverviewEntry = 256;

// The folder the panel last showed, for the next run in this session.
QString &lastDirectory()
{
    static QString directory;
    return directory;
}

// A layer's information file inside the package; empty when the name could lead outside it.
QString informationFilePath(const QString &package, const QString &name)
{
    // The test looks at the text alone: "Drums" gives "<package>/Drums.info", while "../Drums" and
    // "a/b" give an empty path, which the caller treats as a layer without information.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1String("..")) ||
        name.contains(QChar(0)))
        return {};
    return package + QLatin1Char('/') + QStringLiteral("%1.info").arg(name);
}

} // namespace

// Files of the allowed types and every folder, folders first, names in the order people sort
// them ("take 2" before "take 10").
//
// A file whose extension is not allowed may still be known by its type code, an extended
// attribute: a folder of thousands would read thousands of them here. They are read on a
// serial job queue of the filter's own, a batch at a time; such a file shows once its code has arrived.
class ZVOpenPanelFilter : public QSortFilterProxyModel {
public:
    explicit ZVOpenPanelFilter(QObject *parent)
        : QSortFilterProxyModel(parent)
    {
        m_collator.setNumericMode(true);
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    }
    // Extensions are lowered here because filterAcceptsRow() lowers the suffix it looks up. Two
    // empty lists let every file through. Codes already read stay valid, as they belong to paths
    // and not to the allowed types.
    void setTypes(const QStringList &extensions, const QList<uint32_t> &codes)
    {
        m_extensions.clear();
        for (const QString &e : extensions)
            m_extensions << e.toLower();
        m_codes = codes;
        invalidateFilter();
    }
    void setPackagesAsFolders(bool asFolders)
    {
        // The flag changes what sorts as a folder, not which rows are accepted, so the order has
        // to be rebuilt too and invalidateFilter() would not be enough.
        m_packagesAsFolders = asFolders;
        invalidate();
    }

protected:
    QFileSystemModel *files() const { return static_cast<QFileSystemModel *>(sourceModel()); }
    bool isFolder(const QModelIndex &index) const
    {
        return files()->isDir(index) &&
               (m_packagesAsFolders || !ZVOpenPanel::isTidewellPackage(files()->filePath(index)));
    }
    // The tests run from cheap to costly: directories (packages among them) pass at once, then the
    // suffix is compared, then a code already read. Only a file that none of these settles is
    // queued for reading, and it stays hidden meanwhile.
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const QModelIndex index = files()->index(row, 0, parent);
        if (files()->isDir(index) || (m_extensions.isEmpty() && m_codes.isEmpty()))
            return true;
        const QString path = files()->filePath(index);
        if (m_extensions.contains(QFileInfo(path).suffix().toLower()))
            return true;
        if (m_codes.isEmpty())
            return false;
        // A code is kept whatever it was, so a file that was refused once is not read again at the
        // next filtering.
        const auto known = m_knownCodes.constFind(path);
        if (known != m_knownCodes.cend())
            return m_codes.contains(*known);
        // Being a set, it holds a path once however often the row is filtered before the read
        // begins.
        m_unread.insert(path);
        // Not from inside the filtering: the read starts on the next turn of the loop.
        if (!std::exchange(m_readAsked, true)) {
            auto *self = const_cast<ZVOpenPanelFilter *>(this);
            // The filter is the context object of the queued call, so Qt drops the call if the
            // filter is destroyed first.
            QMetaObject::invokeMethod(self, [self] { self->readCodes(); }, Qt::QueuedConnection);
        }
        return false;
    }
    // Gives the ascending order, which the proxy reverses for a descending sort. Columns 1 and 3
    // are the model's size and modification date; equal values there fall through to the name, as
    // do the other columns.
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override
    {
        const bool leftFolder = isFolder(left), rightFolder = isFolder(right);
        if (leftFolder != rightFolder)
            return leftFolder;
        switch (left.column()) {
        case 1:
            if (files()->size(left) != files()->size(right))
                return files()->size(left) < files()->size(right);
            break;
        case 3:
            if (files()->lastModified(left) != files()->lastModified(right))
                return files()->lastModified(left) < files()->lastModified(right);
            break;
        default:
            break;
        }
        return m_collator.compare(files()->fileName(left), files()->fileName(right)) < 0;
    }

private:
    // Starts at most one batch. While one is under way it returns and leaves the new paths in
    // m_unread, where codesRead() finds them. m_readAsked is cleared first so that later filtering
    // can ask again.
    void readCodes()
    {
        m_readAsked = false;
        if (m_reading || m_unread.isEmpty())
            return;
        // The set becomes a list because the codes are matched to their paths by position. From
        // the submit until codesRead() runs, main must leave this list alone: the job walks it
        // without a lock.
        m_batch = QStringList(m_unread.cbegin(), m_unread.cend());
        m_unread.clear();
        m_reading = true;
        // The post hands the codes to main: it orders the job's writes before codesRead().
        m_reader.submit([this, alive = std::weak_ptr<ZVOpenPanelFilter *>(m_alive)](const VLJobToken &) {
            m_batchCodes.clear();
            for (const QString &path : std::as_const(m_batch))
                m_batchCodes.push_back(VLFile::typeCodeAtPath(path));
            // The filter can be destroyed after the job has ended but before this call runs. The
            // weak pointer is therefore tested on the main thread, where the filter is destroyed
            // as well.
            VLMainThread::post([alive] {
                if (const auto self = alive.lock())
                    (*self)->codesRead();
            });
        });
    }
    void codesRead()
    {
        m_reading = false;
        bool shown = false;
        for (qsizetype i = 0; i < m_batch.size(); ++i) {
            m_knownCodes.insert(m_batch[i], m_batchCodes[size_t(i)]);
            // Refiltering is worth its cost only if at least one new code is allowed. The other
            // files of the batch were hidden already and stay so.
            shown = shown || m_codes.contains(m_batchCodes[size_t(i)]);
        }
        m_batch.clear();
        if (shown)
            invalidateRowsFilter();
        // Takes up the paths that filtering gathered while this batch was being read.
        readCodes();
    }

    QStringList m_extensions;
    QList<uint32_t> m_codes;
    bool m_packagesAsFolders = false;
    QCollator m_collator;
    // Main: the codes read so far by path, the paths waiting, and whether a read is asked
    // for or under way.
    mutable QHash<QString, uint32_t> m_knownCodes;
    mutable QSet<QString> m_unread;
    mutable bool m_readAsked = false;
    bool m_reading = false;
    // The batch under way (main before start, the reader until its post) and its codes.
    QStringList m_batch;
    // Parallel to m_batch: the code at position i belongs to the path at position i.
    std::vector<uint32_t> m_batchCodes;
    // Only its lifetime matters. The filter holds the lasting reference, so a weak pointer made
    // from it expires with the filter.
    std::shared_ptr<ZVOpenPanelFilter *> m_alive = std::make_shared<ZVOpenPanelFilter *>(this);
    // Last: destroyed (waiting for the batch under way) first, while the fields its job
    // uses still exist.
    VLJobQueue m_reader{QStringLiteral("Type codes")};
};

// ---------------------------------------------------------------------------------------
// Tidewell documents

bool ZVOpenPanel::isTidewellPackage(const QString &path)
{
    return QFileInfo(path).suffix() == kTidewellExtension;
}

// Describes a package from its property lists alone, without opening any audio. The length is the
// latest end among the layers; rate and channels are set only where all layers agree on a known
// value.
ZVOpenPanel::TidewellDescription ZVOpenPanel::describeTidewellPackage(const QString &path)
{
    // What one layer's information file tells; a rate or channel count of 0 stands for unknown.
    struct Layer {
        uint32_t rate = 0;
        uint32_t channels = 0;
        double end = 0.0;
        bool hasEnd = false;
    };
    QVariantList entries;
    const QVariant list = VLPropertyList::fromFile(path + QStringLiteral("/layers.info"));
    // Without a layer list the package counts as one layer named after itself and starting at 0:
    // "Song.tdwl" is then described from its "Song.info". A list that is there but empty gives no
    // layers at all.
    if (VLValue::isArray(list))
        entries = VLValue::toList(list);
    else
        entries = {QVariantMap{{QStringLiteral("Name"), QFileInfo(path).completeBaseName()},
                               {QStringLiteral("Start"), 0.0}}};

    std::vector<Layer> layers;
    for (const QVariant &entry : entries) {
        const QVariantMap layerInfo = VLValue::toMap(entry);
        Layer layer;
        const QString infoPath = informationFilePath(path, VLValue::stringForKey(layerInfo, QStringLiteral("Name")));
        const QVariant info = infoPath.isEmpty() ? QVariant() : VLPropertyList::fromFile(infoPath);
        // A layer whose information is missing or is no dictionary is still appended below with
        // zeros. It counts as a layer, and its unknown rate keeps the package from claiming a
        // common one.
        if (VLValue::isDictionary(info)) {
            const QVariantMap map = VLValue::toMap(info);
            const int64_t rate = VLValue::int64ForKey(map, QStringLiteral("Rate"));
            // The range is checked before narrowing, as a larger number would wrap to a wrong
            // rate. Zero also skips the length below, which divides by the rate.
            layer.rate = rate > 0 && rate <= int64_t(UINT32_MAX) ? uint32_t(rate) : 0;
            const QVariantList channels = VLValue::listForKey(map, QStringLiteral("Channels"));
            layer.channels = uint32_t(channels.size());
            if (layer.rate > 0) {
                const QByteArray maxima = channels.isEmpty()
                                              ? QByteArray()
                                              : VLValue::toData(VLValue::toMap(channels.front())
                                                                    .value(QStringLiteral("Magnitude Maxima")));
                const double start = VLValue::doubleForKey(layerInfo, QStringLiteral("Start"));
                // The length comes from the size of the first channel's overview: 3000 bytes are
                // 750 entries, or 192000 frames, which at a rate of 48000 last 4.0 seconds; with a
                // start of 1.5 the layer ends at 5.5. The integer division drops an incomplete
                // last entry, and the result moves in steps of 256 frames.
                const double frames = double(kFramesPerOverviewEntry * (maxima.size() / 4));
                layer.end = frames / layer.rate + (std::isfinite(start) ? start : 0.0);
                layer.hasEnd = std::isfinite(layer.end);
            }
        }
        layers.push_back(layer);
    }

    TidewellDescription description;
    description.layers = int32_t(layers.size());
    for (const Layer &layer : layers)
        if (layer.hasEnd)
            description.length = std::max(description.length, layer.end);
    if (!layers.empty()) {
        // Comparing neighbours is enough to show that all are equal. Rates of 44100, 44100 and
        // 48000 fail at the last pair; rates that are all 0 pass the loop but fail the final test,
        // because 0 means unknown.
        const auto same = [&](auto field) {
            for (size_t i = 1; i < layers.size(); ++i)
                if (field(layers[i]) != field(layers[i - 1]))
                    return false;
            return field(layers.front()) != 0;
        };
        if (same([](const Layer &l) { return l.rate; }))
            description.rate = layers.front().rate;
        if (same([](const Layer &l) { return l.channels; }))
            description.channels = layers.front().channels;
    }
    return description;
}

// ---------------------------------------------------------------------------------------
// Making

std::unique_ptr<ZVOpenPanel> ZVOpenPanel::openPanel(QWidget *parent)
{
    return std::make_unique<ZVOpenPanel>(parent);
}

ZVOpenPanel::ZVOpenPanel(QWidget *parent)
    : QDialog(parent), m_masterLayer(std::make_shared<VLMasterLayer>()),
      m_layer(std::make_shared<VLAudioFileLayer>()), m_layers{m_layer},
      m_channelsFormatter(std::make_unique<VLChannelsFormatter>()),
      m_formatFormatter(std::make_unique<VLFormatFormatter>()), m_lengthFormatter(std::make_unique<VLTimeFormatter>()),
      m_rangeFormatter(std::make_unique<VLBitRangeFormatter>()),
      m_rateFormatter(std::make_unique<VLSampleRateFormatter>())
{
    m_masterLayer->setOwner(this);
    m_layer->setOwner(this);
    m_lengthFormatter->setTimeFormat(VLTimeFormatter::SecondsThousandths);
    // The widgets come before the stream, since the stream's callbacks write to the Play button.
    buildInterface();
    startStream();
}

ZVOpenPanel::~ZVOpenPanel()
{
    // Covers a panel that is destroyed without having run. The child widgets that closeStream()
    // writes to still exist here, as QObject deletes them only after this body.
    closeStream();
}

void ZVOpenPanel::buildInterface()
{
    setObjectName(QStringLiteral("ZVOpenPanel"));
    setWindowTitle(tr("Open"));
    setSizeGripEnabled(true);

    m_upButton = new QToolButton(this);
    m_upButton->setObjectName(QStringLiteral("upButton"));
    m_upButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    m_upButton->setToolTip(tr("Enclosing Folder"));
    m_upButton->setAccessibleName(tr("Enclosing Folder"));
    m_pathField = new QLineEdit(this);
    m_pathField->setObjectName(QStringLiteral("pathField"));
    m_pathField->setAccessibleName(tr("Folder"));
    auto *top = new QHBoxLayout;
    top->addWidget(m_upButton);
    top->addWidget(m_pathField, 1);

    m_model = new QFileSystemModel(this);
    m_model->setObjectName(QStringLiteral("fileSystemModel"));
    m_model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setReadOnly(true);
    // The view shows the filter and not the model, so every index from the view is a proxy index
    // and must be mapped before the model is asked about it, as sourcePath() does.
    m_filter = new ZVOpenPanelFilter(this);
    m_filter->setSourceModel(m_model);
    // The file system model fills a folder in the background; this puts rows that arrive later
    // into their sorted places.
    m_filter->setDynamicSortFilter(true);
    m_view = new QTreeView(this);
    m_view->setObjectName(QStringLiteral("fileView"));
    m_view->setAccessibleName(tr("Files"));
    m_view->setModel(m_filter);
    m_view->setRootIsDecorated(false);
    // Folders do not unfold in place. They are entered by giving the view a new root in
    // setDirectory().
    m_view->setItemsExpandable(false);
    m_view->setUniformRowHeights(true);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(0, Qt::AscendingOrder);
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_view->hideColumn(2);
    // Sized from sample texts: measuring every row would cost a large folder its speed.
    const QFontMetrics metrics = m_view->fontMetrics();
    m_view->setColumnWidth(1, metrics.horizontalAdvance(QStringLiteral("000.00 MiB")) + 24);
    m_view->setColumnWidth(3, metrics.horizontalAdvance(QLocale().toString(QDateTime(QDate(2000, 12, 30), QTime(23, 59)),
                                                                           QLocale::ShortFormat)) + 24);
    m_view->installEventFilter(this);
    m_pathField->installEventFilter(this);

    m_accessoryView = buildAccessoryView();

    auto *buttons = new QDialogButtonBox(this);
    m_openButton = buttons->addButton(tr("Open"), QDialogButtonBox::AcceptRole);
    m_openButton->setObjectName(QStringLiteral("openButton"));
    m_openButton->setDefault(true);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_accessoryView);
    layout->addWidget(buttons);
    resize(720, 520);

    connect(m_upButton, &QToolButton::clicked, this, [this] {
        QDir dir(directory());
        if (dir.cdUp())
            setDirectory(dir.absolutePath());
    });
    connect(m_view, &QTreeView::activated, this, &ZVOpenPanel::activate);
    // Setting a model gives the view a new selection model, so this connection must come after
    // setModel() and would have to be made again if the model were replaced.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        updateOpenButton();
        panelSelectionDidChange();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        QStringList paths = selectedPaths();
        // In a panel that chooses directories, no selection means the folder being shown.
        if (paths.isEmpty() && m_canChooseDirectories)
            paths = {directory()};
        // A single folder is entered rather than answered when directories cannot be chosen. A
        // Tidewell package is a directory on disk too, but opensAsFolder() refuses it in the usual
        // mode, so it goes on to be answered like a file.
        if (paths.size() == 1 && !m_canChooseDirectories && opensAsFolder(paths.front())) {
            setDirectory(paths.front());
            return;
        }
        if (paths.isEmpty())
            return;
        m_filenames = paths;
        done(Accepted);
    });
    // QDialog::reject() ends in done(), so Cancel also closes the stream and clears the names.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    updateOpenButton();
}

QWidget *ZVOpenPanel::buildAccessoryView()
{
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("VAccessoryView"));

    m_icon = new QToolButton(view);
    m_icon->setObjectName(QStringLiteral("BIcon"));
    m_icon->setAutoRaise(true);
    m_icon->setFocusPolicy(Qt::NoFocus);
    m_icon->setIconSize(QSize(kIconSize, kIconSize));
    m_icon->setFixedSize(kIconSize + 8, kIconSize + 8);

    auto *fields = new QFormLayout;
    auto *moreFields = new QFormLayout;
    // Adds one labelled row and returns its value label, which shows the placeholder until a file
    // is described. The label text doubles as the accessible name.
    const auto field = [&](QFormLayout *form, const char *name, const QString &label) {
        auto *text = new QLabel(kNoValue, view);
        text->setObjectName(QLatin1String(name));
        text->setAccessibleName(label);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->setLabelAlignment(Qt::AlignRight);
        form->addRow(label + QLatin1Char(':'), text);
        return text;
    };
    m_format = field(fields, "TFormat", tr("Format"));
    m_channels = field(fields, "TChannels", tr("Channels"));
    m_length = field(fields, "TLength", tr("Length"));
    m_range = field(moreFields, "TRange", tr("Bit Range"));
    m_rate = field(moreFields, "TRate", tr("Rate"));
    m_layerCount = field(moreFields, "TLayers", tr("Layers"));

    m_play = new QPushButton(tr("Play"), view);
    m_play->setObjectName(QStringLiteral("BPlay"));
    // In a dialog a focused push button would otherwise take over Return from Open.
    m_play->setAutoDefault(false);
    m_play->setShortcut(QKeySequence(Qt::Key_Space));
    m_play->setEnabled(false);
    m_autoplay = new QCheckBox(tr("Auto Play"), view);
    m_autoplay->setObjectName(QStringLiteral("autoplayButton"));
    auto *controls = new QVBoxLayout;
    controls->addStretch(1);
    controls->addWidget(m_play);
    controls->addWidget(m_autoplay);
    controls->addStretch(1);

    auto *layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_icon);
    layout->addLayout(fields);
    layout->addSpacing(16);
    layout->addLayout(moreFields);
    layout->addStretch(1);
    layout->addLayout(controls);

    connect(m_play, &QPushButton::clicked, this, &ZVOpenPanel::play);
    return view;
}

// Makes and starts the stream unless there is one, and answers whether it runs. The constructor,
// prepareToRun() and describe() all call it, so it must be cheap to repeat.
bool ZVOpenPanel::startStream()
{
    if (m_graph)
        return m_graphRunning;
    // The panel works without a preview: a device that refuses a second stream, or a
    // missing unit, leaves Play disabled and says nothing.
    m_graph = VLPlaybackStream::createWithDelegate(this, nullptr);
    m_graphRunning = m_graph && m_graph->construct(nullptr) && m_graph->start(nullptr);
    // A stream that failed partway is let go, so a null m_graph means that the next call may try
    // afresh.
    if (!m_graphRunning)
        m_graph.reset();
    return m_graphRunning;
}

// Playback stops first, then the stream, then it is released. The layer keeps its file, and the
// Play button is left to the caller.
void ZVOpenPanel::dropStream()
{
    if (m_graph) {
        m_graph->stopPlayback();
        m_graph->stop(nullptr);
        // The stream takes the layers out of itself as it goes.
        m_graph.reset();
    }
    m_graphRunning = false;
}

// Runs in done() and once more in the destructor, so it has to work with the stream already gone.
// The button is reset here directly, without relying on a stop callback from a stream that no
// longer exists.
void ZVOpenPanel::closeStream()
{
    dropStream();
    // Nothing keeps the last file open once the panel is closed.
    m_layer->setAudioFile(nullptr);
    m_showsStop = false;
    m_play->setText(tr("Play"));
    m_play->setEnabled(false);
}

// ---------------------------------------------------------------------------------------
// Running

void ZVOpenPanel::setAllowsMultipleSelection(bool allows)
{
    m_view->setSelectionMode(allows ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void ZVOpenPanel::setCanChooseDirectories(bool can)
{
    m_canChooseDirectories = can;
    updateOpenButton();
}

void ZVOpenPanel::setAllowedTypes(const QStringList &extensions, const QList<uint32_t> &typeCodes)
{
    m_filter->setTypes(extensions, typeCodes);
}

int ZVOpenPanel::runModalForTypes(const QStringList &types)
{
    return runModalForDirectory(QString(), QString(), types);
}

int ZVOpenPanel::runModalForDirectory(const QString &directory, const QString &file, const QStringList &types)
{
    // The modifier keys are read at this moment, so Alt counts only if it is held while the panel
    // is being opened.
    prepareToRun(directory, file, types, QGuiApplication::queryKeyboardModifiers());
    return exec();
}

// Does everything but show the dialog. The types and the package mode are set before the folder,
// so its rows are filtered and sorted by the new rules from the start.
void ZVOpenPanel::prepareToRun(const QString &directory, const QString &file, const QStringList &types,
                               Qt::KeyboardModifiers modifiers)
{
    m_packagesAsFolders = modifiers.testFlag(Qt::AltModifier);
    m_filter->setPackagesAsFolders(m_packagesAsFolders);
    QStringList extensions;
    QList<uint32_t> codes;
    for (const QString &type : types) {
        const QByteArray code = type.toLatin1();
        // A type of six characters in single quotes is a type code, packed with its first
        // character in the highest byte: 'AIFF' becomes 0x41494646. Latin-1 gives one byte per
        // character, and the casts to uint8_t keep bytes above 0x7F from being sign-extended into
        // their neighbours. Everything else, such as "wav", is an extension.
        if (code.size() == 6 && code.front() == '\'' && code.back() == '\'')
            codes << (uint32_t(uint8_t(code[1])) << 24 | uint32_t(uint8_t(code[2])) << 16 |
                      uint32_t(uint8_t(code[3])) << 8 | uint32_t(uint8_t(code[4])));
        else
            extensions << type;
    }
    setAllowedTypes(extensions, codes);
    m_filenames.clear();
    // done() closed the stream of the previous run, so a panel that is used again needs a new one.
    startStream();
    m_autoplay->setChecked(VLDefaults::standardUserDefaults().boolForKey(kAutoPlayKey));

    QString folder = directory;
    // The folder asked for comes first, then the one shown last, then the home folder. Each is
    // tested on disk, because a remembered folder may have been removed since.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = lastDirectory();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    setDirectory(folder);
    if (!file.isEmpty())
        selectPaths({QDir(folder).filePath(file)});
    // The selection signal stays silent when nothing was selected before and nothing is now, so
    // the description is refreshed here in any case.
    panelSelectionDidChange();
}

// Open, Cancel and activating a row all end here. The Auto Play choice and the folder are kept
// even after Cancel, but the names are not. They are settled before QDialog::done(), which ends
// exec() and announces the result.
void ZVOpenPanel::done(int result)
{
    closeStream();
    VLDefaults::standardUserDefaults().setBool(m_autoplay->isChecked(), kAutoPlayKey);
    lastDirectory() = directory();
    if (result != Accepted)
        m_filenames.clear();
    QDialog::done(result);
}

QStringList ZVOpenPanel::selectedPaths() const
{
    QStringList paths;
    // Asking for the rows of column 0 gives one index per file, although whole rows are selected.
    for (const QModelIndex &index : m_view->selectionModel()->selectedRows(0))
        paths << sourcePath(index);
    return paths;
}

QString ZVOpenPanel::directory() const
{
    // The model's root path is the only record of the folder shown, so there is no second copy to
    // keep in step.
    return m_model->rootPath();
}

// Clearing the selection first sends the change through describe(), which stops the preview and
// empties the fields before the new folder appears. The model loads that folder in the background,
// so its rows may come after this returns.
void ZVOpenPanel::setDirectory(const QString &path)
{
    // Made absolute because selectPaths() compares directory() with the absolute paths of the
    // model.
    const QString folder = QFileInfo(path).absoluteFilePath();
    m_view->selectionModel()->clear();
    m_view->setRootIndex(m_filter->mapFromSource(m_model->setRootPath(folder)));
    m_pathField->setText(QDir::toNativeSeparators(folder));
    m_upButton->setEnabled(!QDir(folder).isRoot());
}

// Selects those paths that lie directly in the shown folder and pass the filter, and skips the
// rest silently. In single selection the first usable one wins: of a missing file, "a.wav" and
// "b.wav", only "a.wav" is selected.
void ZVOpenPanel::selectPaths(const QStringList &paths)
{
    QItemSelection selection;
    for (const QString &path : paths) {
        const QModelIndex source = m_model->index(path);
        if (!source.isValid() || m_model->filePath(source.parent()) != directory())
            continue;
        const QModelIndex index = m_filter->mapFromSource(source);
        if (!index.isValid())
            continue;
        selection.select(index, index);
        if (m_view->selectionMode() == QAbstractItemView::SingleSelection)
            break;
    }
    // Only the name cell was collected; the Rows flag widens it to the full row, which
    // selectedRows() requires. If nothing was usable, this clears the old selection.
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!selection.isEmpty()) {
        // NoUpdate moves the keyboard position without touching the selection just made. Return in
        // the list acts on this current row.
        m_view->selectionModel()->setCurrentIndex(selection.indexes().front(), QItemSelectionModel::NoUpdate);
        m_view->scrollTo(selection.indexes().front());
    }
}

QString ZVOpenPanel::sourcePath(const QModelIndex &proxyIndex) const
{
    return m_model->filePath(m_filter->mapToSource(proxyIndex));
}

// Tells folders to enter from documents to open. It follows the same package flag as the filter's
// isFolder(), so what sorts among the folders is also what opens as one.
bool ZVOpenPanel::opensAsFolder(const QString &path) const
{
    return QFileInfo(path).isDir() && (m_packagesAsFolders || !isTidewellPackage(path));
}

// A folder is entered even in a panel that chooses directories; there it is the Open button that
// answers with it. For a file the whole selection is answered, not just the row that was
// activated.
void ZVOpenPanel::activate(const QModelIndex &index)
{
    const QString path = sourcePath(index);
    if (opensAsFolder(path)) {
        setDirectory(path);
        return;
    }
    const QStringList paths = selectedPaths();
    if (paths.isEmpty())
        return;
    m_filenames = paths;
    done(Accepted);
}

void ZVOpenPanel::updateOpenButton()
{
    // A panel that chooses directories can always answer with the folder shown, so Open needs no
    // selection there.
    m_openButton->setEnabled(m_canChooseDirectories || m_view->selectionModel()->hasSelection());
}

void ZVOpenPanel::keyPressEvent(QKeyEvent *event)
{
    // Cmd-Up of the original panel; Alt-Up of the file managers here.
    if (event->key() == Qt::Key_Up && event->modifiers() == Qt::AltModifier) {
        // A disabled button ignores click(), so at the root folder the key does nothing.
        m_upButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// A folder is entered; a file or package is shown selected in its enclosing folder; a path that
// does not exist puts the current folder back into the field.
void ZVOpenPanel::goToTypedPath()
{
    const QString typed = VLFile::conformPath(m_pathField->text());
    const QFileInfo info(typed);
    if (info.exists() && opensAsFolder(typed)) {
        setDirectory(typed);
    } else if (info.exists()) {
        setDirectory(info.absolutePath());
        // Must follow setDirectory(), which clears the selection and sets the folder that
        // selectPaths() checks against.
        selectPaths({typed});
        m_view->setFocus();
    } else {
        m_pathField->setText(QDir::toNativeSeparators(directory()));
    }
}

bool ZVOpenPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Return in the folder field goes there; it must not reach the dialog, whose default
    // button would answer the panel with whatever was selected before.
    if (watched == m_pathField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            goToTypedPath();
            return true;
        }
    }
    // The list takes the space bar for itself; here it is Play's key, as people browse
    // the files with the arrows and listen with the space bar.
    if (watched == m_view && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The list passes Return on to the dialog after opening the row: Open would then
        // answer with the folder just entered.
        if (event->type() == QEvent::KeyPress && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            m_view->currentIndex().isValid()) {
            activate(m_view->currentIndex());
            return true;
        }
        // The keypad flag is masked out, while Space with Shift, Ctrl or Alt still goes to the
        // list.
        if (key->key() == Qt::Key_Space && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (event->type() == QEvent::ShortcutOverride) {
                // Accepting the override makes Qt deliver the key as an ordinary press instead of
                // matching it against shortcuts. That press comes through this filter again and
                // reaches the click below.
                event->accept();
                return true;
            }
            if (m_play->isEnabled())
                m_play->click();
            // The press is consumed even while Play is disabled, so the list does not act on it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Describing and playing

void ZVOpenPanel::clearDescription()
{
    for (QLabel *text : {m_channels, m_format, m_length, m_range, m_rate, m_layerCount})
        text->setText(kNoValue);
    m_icon->setIcon(QIcon());
    m_play->setEnabled(false);
}

void ZVOpenPanel::panelSelectionDidChange()
{
    describe(selectedPaths());
}

// Stops the preview and empties the fields first, so each early return below leaves the
// placeholders and a disabled Play button. Only exactly one selected path is described.
void ZVOpenPanel::describe(const QStringList &paths)
{
    if (m_graph)
        m_graph->stopPlayback();
    clearDescription();
    if (paths.size() != 1)
        return;
    const QString &path = paths.front();
    const QFileInfo info(path);
    const auto showIcon = [&] { m_icon->setIcon(QFileIconProvider().icon(info)); };

    // Comes before the isFile() test, which a package fails because it is a directory. No file
    // goes to the layer here, so Play stays disabled.
    if (isTidewellPackage(path)) {
        const TidewellDescription package = describeTidewellPackage(path);
        showIcon();
        m_format->setText(tr("Tidewell File"));
        m_range->setText(QStringLiteral("32-bit"));
        m_layerCount->setText(QString::number(package.layers));
        m_length->setText(m_lengthFormatter->stringForObjectValue(package.length));
        // A package without layers keeps the placeholders. Otherwise an unset rate or channel
        // count reads as various, which covers layers that differ as well as values that are not
        // known.
        if (package.layers > 0) {
            m_rate->setText(package.rate ? m_rateFormatter->stringForObjectValue(qint64(*package.rate)) : kVarious);
            m_channels->setText(package.channels ? m_channelsFormatter->stringForObjectValue(qint64(*package.channels))
                                                 : kVarious);
        }
        return;
    }
    // Folders show nothing; neither do pipes and devices, which could block the panel.
    if (!info.isFile())
        return;
    // A file that cannot be opened as audio keeps the placeholders, and no error is shown.
    const auto file = VLAudioFile::createWithPath(path, nullptr);
    if (!file)
        return;
    // A stream that an earlier file left broken is made again for this one.
    if (!m_graph && isVisible())
        startStream();
    // A failure is the preview's stream not taking the file's channels: it no longer runs,
    // so it is let go; the file is still described, Play stays off, and the user is told.
    VLError streamError;
    const bool playable = m_layer->setAudioFile(file, &streamError);
    if (!playable) {
        // This also clears m_graphRunning, which keeps Play off below. With m_graph null, the next
        // file selected has a new stream made for it.
        dropStream();
        if (!streamError.isNull())
            streamError.alert();
    }
    showIcon();
    m_channels->setText(m_channelsFormatter->stringForObjectValue(qint64(file->numberOfChannels())));
    m_format->setText(m_formatFormatter->stringForObjectValue(qint64(file->format())));
    m_length->setText(m_lengthFormatter->stringForObjectValue(file->length()));
    m_range->setText(m_rangeFormatter->stringForObjectValue(qint64(file->depth())));
    m_rate->setText(m_rateFormatter->stringForObjectValue(qint64(file->rate())));
    m_layerCount->setText(QStringLiteral("1"));
    m_play->setEnabled(m_graphRunning && playable);
    // Since this runs on each selection change, moving through the list with Auto Play on plays
    // one file after another.
    if (m_graphRunning && playable && m_autoplay->isChecked())
        startPreview();
}

void ZVOpenPanel::play()
{
    if (!m_graphRunning)
        return;
    // Play reads Stop while the stream plays: the same button stops it.
    if (m_showsStop) {
        // Only the stop is asked for here; the label and m_showsStop change when playbackDidStop()
        // arrives.
        m_graph->stopPlayback();
        return;
    }
    startPreview();
}

// Prepares the layers, then the master layer, and only then starts the stream. The range begins at
// 0 and reaches the longest file: a file of 3.5 seconds gives 0.0 to 3.5. Without a file, or with
// one of no length, nothing starts.
void ZVOpenPanel::startPreview()
{
    VLRange range(0.0, 0.0);
    for (const auto &layer : m_layers) {
        const auto file = layer->audioFile();
        if (!file)
            continue;
        range = VLRange(0.0, std::max(range.length(), file->length()));
        layer->preparePlaybackRange(range, nullptr);
    }
    if (range.length() <= 0.0)
        return;
    // The master layer waits until the loop has seen every file, because only then is the full
    // range known.
    m_masterLayer->preparePlaybackRange(range, nullptr);
    m_graph->startPlayback();
}

// The button follows the stream's callbacks and not the clicks, so it also reads Stop when Auto
// Play began the preview.
void ZVOpenPanel::playbackDidStart()
{
    m_showsStop = true;
    m_play->setText(tr("Stop"));
}

// Resetting the flag lets the next click on the button start a preview again.
void ZVOpenPanel::playbackDidStop()
{
    m_showsStop = false;
    m_play->setText(tr("Play"));
}
