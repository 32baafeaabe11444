/*
 * Fills an action's panel with its controls: a title band, the settings view of the action's
 * class, and a destination part, all placed by hand. The title controls are built at once; the
 * other parts are built when they are first needed, so pointers to them may be null. User changes
 * go straight to the action's setters, and showAction() copies the action's state back into the
 * controls. While it does, m_showing is true, and the toggle handlers ignore the signals this
 * causes. The body's height is worked out apart from the placing, so bodyHeightFor() and
 * layoutControls() must add up the same parts.
 */
#include "ZVActionEditor.h"

#include "VLElidedLabel.h"
#include "VLFile.h"
#include "VLPrompt.h"
#include "ZVAction.h"
#include "ZVEditContentViews.h"
#include "ZVConversionContents.h"
#include "ZVDeliveryContents.h"
#include "ZVFirstActions.h"
#include "ZVLevelControls.h"
#include "ZVSettingsContents.h"
#include "ZVWorkflow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleValidator>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>

#include <cmath>
#include <utility>

namespace {

// Folder entries keep their path under Qt::UserRole, the role addItem() and itemData() use by
// default, so the mark on the "Other..." entry needs a role of its own.
constexpr int kOtherRole = Qt::UserRole + 1;

// The button does not turn its arrow when checked: whoever sets the checked state must set the
// arrow type too, as showAction() and showOptionsTriangle() do.
QToolButton *triangle(const char *name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setCheckable(true);
    button->setArrowType(Qt::RightArrow);
    button->setFixedSize(16, 16);
    return button;
}

// Change Gain: the level in dB on a slider (half-decibel steps) and in a text field.
class ChangeGainContent : public ZVActionContentView {
public:
    explicit ChangeGainContent(ZVAction &action) : ZVActionContentView(action)
    {
        // Gain may raise the level: the slider runs to +24 dB and a typed value is kept.
        m_level = new ZVLevelControl(this, QStringLiteral("valueSlider"), QStringLiteral("valueText"), -96.0, 24.0);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_level);
        // The editor reads this view's height() before any layout has run, so the height must be
        // fixed here. With 26 the disclosed content takes 26 + 8 = 34 pixels of the body.
        setFixedHeight(26);
        connect(m_level, &ZVLevelControl::sliderMoved, this, [this](double dB) { gain().changeValue(dB); });
        connect(m_level, &ZVLevelControl::levelTyped, this, [this](double dB) {
            // Narrowed to float before comparing: 0.1 as a double differs from 0.1 held as a
            // float, and would count as a change although nothing new was typed.
            if (float(dB) != gain().level())
                gain().setLevel(dB);
        });
        showAction();
    }

    void showAction() override { m_level->showLevel(double(gain().level())); }

private:
    // The cast is unchecked. It holds because the factory is registered under
    // ZVActionChangeGain::kClassName and createContent() looks factories up by the action's class
    // name.
    ZVActionChangeGain &gain() const { return static_cast<ZVActionChangeGain &>(action()); }

    ZVLevelControl *m_level;
};

// Desktop, home, Documents and Music. QStandardPaths reads the user-dirs file at each call,
// three opens an editor: they are read again only when the home folder changes.
const QStringList &standardFolders()
{
    static QString home;
    static QStringList folders;
    if (folders.isEmpty() || home != QDir::homePath()) {
        home = QDir::homePath();
        folders.clear();
        // The order here is the order of the rows in the destination popup. Paths are conformed as
        // buildDirectoryPopup() conforms the current folder, since the two are compared as plain
        // strings.
        for (const QString &folder : {QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), home,
                                      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                      QStandardPaths::writableLocation(QStandardPaths::MusicLocation)})
            folders.append(VLFile::conformPath(folder));
    }
    return folders;
}

} // namespace

// Must run before the first settings view is made: an editor that finds no factory for its class
// goes without a content view and does not ask again.
void ZVActionsUIRegister()
{
    ZVActionContentRegistry::registerContent(QString::fromLatin1(ZVActionChangeGain::kClassName),
                                             [](ZVAction &action) { return new ChangeGainContent(action); });
    ZVEditContentViewsRegister();
    ZVConversionContentsRegister();
    ZVSettingsContentsRegister();
    ZVDeliveryContentsRegister();
}

// `contentHeight` is the height of the settings if already known, which lets a closed body put off
// building them, or kUnmeasured to have them built and measured here. A `content` passed in is
// used instead of one from the registry and becomes a child of the editor.
ZVActionEditor::ZVActionEditor(std::shared_ptr<ZVAction> shared, QWidget *parent, int contentHeight,
                               ZVActionContentView *content)
    : ZVActionBodyView(std::move(shared), parent), m_content(content), m_contentHeight(contentHeight)
{
    ZVAction &a = action();
    m_active = new QCheckBox(this);
    m_active->setObjectName(QStringLiteral("activeButton"));
    m_active->setAccessibleName(QStringLiteral("Active"));
    m_disclose = triangle("discloseButton", this);
    m_disclose->setAccessibleName(QStringLiteral("Show settings"));
    // A long title in a narrow editor ends in "…" with the whole title as its tip.
    m_name = new VLElidedLabel(a.name(), this);
    m_name->setObjectName(QStringLiteral("nameText"));
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("sourcePopup"));
    m_source->setAccessibleName(QStringLiteral("Source"));
    // The item data is the value given to setSource() and looked up by showAction(). The row order
    // matters too, because showAction() disables "Previous Results" by its row, 2.
    m_source->addItem(QStringLiteral("All Files"), 0);
    m_source->addItem(QStringLiteral("Selected Files"), 1);
    m_source->addItem(QStringLiteral("Previous Results"), 2);
    // A box the user ticks changes what the previews play.
    const auto previewing = [this](void (ZVAction::*set)(bool)) {
        // Makes the slot for one setter of the action, so that both check boxes share the same
        // steps. `set` is captured by value because the slot outlives this call.
        return [this, set](bool on) {
            if (m_showing)
                return;
            (action().*set)(on);
            // An action may stand outside a workflow, and then there are no previews to refresh.
            if (ZVWorkflow *w = action().workflow())
                w->refreshPreviews();
        };
    };
    // Only an action that can preview ever shows the box.
    if (a.canPreview()) {
        m_preview = new QCheckBox(QStringLiteral("Preview"), this);
        m_preview->setObjectName(QStringLiteral("previewButton"));
        connect(m_preview, &QCheckBox::toggled, this, previewing(&ZVAction::setPreview));
    }
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAccessibleName(QStringLiteral("Remove Action"));
    m_close->setText(QStringLiteral("\u00d7"));
    m_close->setAutoRaise(true);

    connect(m_active, &QCheckBox::toggled, this, previewing(&ZVAction::setActive));
    connect(m_disclose, &QToolButton::toggled, this, [this](bool on) {
        if (!m_showing)
            action().setDisclosed(on);
    });
    // A double click on the title band obeys the same rule as the triangle, which showAction()
    // disables for an inactive action.
    connect(this, &ZVActionBodyView::toggleDisclosure, this, [this] {
        if (action().isActive())
            action().setDisclosed(!action().isDisclosed());
    });
    // QComboBox emits activated only for a choice by the user, not for setCurrentIndex(), so this
    // handler needs no m_showing test.
    connect(m_source, &QComboBox::activated, this, [this](int index) {
        action().setSource(uint32_t(m_source->itemData(index).toInt()));
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (ZVWorkflow *w = action().workflow())
            w->removeAction(&action());
    });
    // Without the class's measure the settings view is made now, to measure it; one given
    // is placed now, after the title band.
    if (m_contentHeight == kUnmeasured || m_content)
        makeSettings();
    showAction();
}

// Runs once. The options box marks it as done rather than m_content, which may be set beforehand
// by the constructor or stay null for a class without settings.
void ZVActionEditor::makeSettings()
{
    if (m_optionsBox)
        return;
    // Made after the title band's controls and before the destination box, so that the
    // focus chain keeps the order on screen.
    if (!m_content)
        m_content = ZVActionContentRegistry::createContent(action());
    if (m_content) {
        // A factory gets no parent to pass on, so ownership is taken here. The view is placed and
        // then shown by layoutControls().
        m_content->setParent(this);
        m_content->setObjectName(QStringLiteral("contentView"));
        m_content->showAction();
    }
    // -1 stands for no settings view: bodyHeightFor() then leaves a gap of 4 instead of a height
    // plus 8.
    m_contentHeight = m_content ? m_content->height() : -1;

    m_optionsBox = new QWidget(this);
    m_optionsBox->setObjectName(QStringLiteral("destinationOptionsBox"));
    m_discloseOptions = triangle("discloseOptionsButton", m_optionsBox);
    m_discloseOptions->setAccessibleName(QStringLiteral("Show destination"));
    // Placed by layoutControls where a row layout would put them, without measuring the text.
    m_optionsLabel = new QLabel(QStringLiteral("Destination"), m_optionsBox);
    connect(m_discloseOptions, &QToolButton::toggled, this, [this](bool on) {
        if (!m_showing)
            action().setOptionsDisclosed(on);
    });
    showOptionsTriangle();
}

void ZVActionEditor::showOptionsTriangle()
{
    // The old flag is put back instead of cleared, because showAction() calls this half way
    // through. Clearing it would let the preview box, set a few steps later, write back to the
    // action and refresh the previews.
    const bool showing = std::exchange(m_showing, true);
    const bool open = action().isOptionsDisclosed();
    m_discloseOptions->setChecked(open);
    m_discloseOptions->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    m_showing = showing;
}

void ZVActionEditor::makeDestinationBox()
{
    if (m_destinationBox)
        return;
    // The settings come first even when the box is asked for directly, or the focus order would
    // depend on which part was opened first.
    makeSettings();
    // Set before showDestination() runs at the end: that call can reach buildDirectoryPopup(),
    // which calls this method again and must find the box already there.
    m_destinationBox = new QWidget(this);
    m_destinationBox->setObjectName(QStringLiteral("destinationBox"));
    // Hidden explicitly, so that showing the editor does not show the box along with it;
    // layoutControls() decides when it appears.
    m_destinationBox->hide();
    m_destination = new QButtonGroup(m_destinationBox);
    m_destination->setObjectName(QStringLiteral("destinationMatrix"));
    const char *labels[] = {"Replace the original files", "Save new files beside the originals",
                            "Save new files in:"};
    auto *grid = new QVBoxLayout(m_destinationBox);
    grid->setContentsMargins(24, 0, 8, 0);
    grid->setSpacing(0);
    for (int tag = 0; tag < 3; ++tag) {
        auto *radio = new QRadioButton(QString::fromLatin1(labels[tag]), m_destinationBox);
        radio->setObjectName(QStringLiteral("destinationCell%1").arg(tag));
        // The button id is the destination tag itself: idClicked hands it to setDestinationTag(),
        // and showDestination() finds the button by it.
        m_destination->addButton(radio, tag);
        if (tag < 2) {
            grid->addWidget(radio);
        } else {
            // Made after the radio buttons: Tab reaches it after them, as it reads.
            m_directory = new QComboBox(m_destinationBox);
            m_directory->setObjectName(QStringLiteral("destinationPopup"));
            m_directory->setAccessibleName(QStringLiteral("Destination folder"));
            auto *row = new QHBoxLayout;
            row->addWidget(radio);
            row->addWidget(m_directory, 1);
            grid->addLayout(row);
        }
    }
    if (action().onlyMakesNewFiles())
        m_destination->button(0)->setEnabled(false);
    connect(m_destination, &QButtonGroup::idClicked, this, [this](int id) {
        if (!m_showing)
            action().setDestinationTag(id);
    });
    connect(m_directory, &QComboBox::activated, this, [this](int index) { changeDestinationPopup(index); });
    // The popup is still empty, so the folder is not found in it and this call also fills it.
    showDestination();
}

// This and the two accessors below build the box on demand, so a caller gets a real control even
// for a body that was never opened. The box stays hidden until the layout shows it.
QWidget *ZVActionEditor::destinationBox()
{
    makeDestinationBox();
    return m_destinationBox;
}

QButtonGroup *ZVActionEditor::destinationMatrix()
{
    makeDestinationBox();
    return m_destination;
}

QComboBox *ZVActionEditor::destinationPopup()
{
    makeDestinationBox();
    return m_directory;
}

// The child widgets are deleted later, by QWidget's destructor, when this class's members are
// already gone. Their signals therefore have to be silenced here.
ZVActionEditor::~ZVActionEditor()
{
    // A field of the content that loses the focus as the editor goes would edit the
    // action through a view half destroyed.
    for (QLineEdit *field : findChildren<QLineEdit *>())
        field->blockSignals(true);
}

// Rebuilds the menu: the standard folders, then the current folder if it is not among them, then
// "Other...". With /mnt/Music current, rows 0 to 3 are the standard ones, 4 a separator, 5
// /mnt/Music, 6 a separator and 7 "Other...", and row 5 is selected. Separators count as rows.
void ZVActionEditor::buildDirectoryPopup(const QString &currentPath)
{
    makeDestinationBox();
    const QString current = VLFile::conformPath(currentPath);
    m_directory->clear();
    // One icon for every menu: the theme lookup costs more than the rest of an editor.
    static const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
    int selected = -1;
    for (const QString &path : standardFolders()) {
        m_directory->addItem(folderIcon, QFileInfo(path).fileName(), path);
        // By path: another folder of the same name is not this one.
        if (path == current)
            selected = m_directory->count() - 1;
    }
    if (selected < 0 && !current.isEmpty()) {
        m_directory->insertSeparator(m_directory->count());
        m_directory->addItem(folderIcon, QFileInfo(current).fileName(), current);
        selected = m_directory->count() - 1;
    }
    m_directory->insertSeparator(m_directory->count());
    m_directory->addItem(QStringLiteral("Other..."));
    m_directory->setItemData(m_directory->count() - 1, true, kOtherRole);
    // When no row matched, the first one is displayed. This does not touch the action, as
    // activated is not emitted.
    m_directory->setCurrentIndex(std::max(selected, 0));
}

void ZVActionEditor::changeDestinationPopup(int index)
{
    QString folder = m_directory->itemData(index).toString();
    if (m_directory->itemData(index, kOtherRole).toBool()) {
        VLPathRequest request;
        request.title = QStringLiteral("Choose directory");
        request.chooseFiles = false;
        request.chooseDirectories = true;
        request.identifier = QStringLiteral("chooseDirectory");
        folder = VLPrompts::requestPath(request);
        if (folder.isEmpty())
            folder = QDir::homePath();
    }
    // A row that carries no path leaves the action's folder alone.
    if (folder.isEmpty())
        return;
    action().setDirectory(folder);
}

int ZVActionEditor::bodyHeight() const
{
    return bodyHeightFor(action(), contentHeight());
}

int ZVActionEditor::contentHeight() const
{
    // Once the view exists its present height counts, so settings that change their height are
    // followed; the stored measure serves only until then or when there is no view.
    return m_content ? m_content->height() : m_contentHeight;
}

// Static, so that a height can be had without an editor. A closed body is 24 + 10 = 34. Disclosed
// with settings of 26, it is 26 + 8 + 24 + 10 = 68, plus kOptionsBoxHeight + 4 unless the action
// works only in place, plus kDestinationBoxHeight + 4 when the destination is open too.
int ZVActionEditor::bodyHeightFor(const ZVAction &a, int contentHeight)
{
    int top = kTitleBand;
    int extra = 0;
    if (a.isDisclosed()) {
        const int c = contentHeight >= 0 ? contentHeight + 8 : 4;
        top = c + kTitleBand;
        extra = a.onlyInPlace() ? 0 : kOptionsBoxHeight + 4;
        if (a.isOptionsDisclosed() && !a.onlyInPlace())
            extra += kDestinationBoxHeight + 4;
    }
    return extra + top + 10;
}

void ZVActionEditor::resizeEvent(QResizeEvent *event)
{
    ZVActionBodyView::resizeEvent(event);
    layoutControls();
}

// The title band is filled from the right and the name gets what is left. At width 400 without a
// preview box, w is 388, the source popup is 388 / 3 = 129 wide at x 237, and the name runs from
// 54 for 179 pixels.
void ZVActionEditor::layoutControls()
{
    const ZVAction &a = action();
    const int w = width() - 12; // the panel's width, inset by the shadow margin
    // The same 6 pixels by which panelImage() shifts the panel to the right.
    const int x0 = 6;
    m_active->setGeometry(x0 + 8, 4, 18, 16);
    m_disclose->setGeometry(x0 + 28, 4, 16, 16);
    m_close->setGeometry(x0 + w - 24, 2, 20, 20);
    int right = x0 + w - 28;
    if (m_preview) {
        m_preview->adjustSize();
        m_preview->move(right - m_preview->width(), 3);
        right -= m_preview->width() + 4;
    }
    const int sourceWidth = std::min(140, std::max(90, w / 3));
    m_source->setGeometry(right - sourceWidth, 1, sourceWidth, 22);
    right -= sourceWidth + 4;
    m_name->setGeometry(x0 + 48, 2, std::max(0, right - x0 - 48), 20);

    // From here y grows by the same steps as in bodyHeightFor(): after settings of 26 it stands at
    // 24 + 34 = 58. A step changed in one place must be changed in the other, or the lowest part
    // is cut off or leaves a gap.
    int y = kTitleBand;
    const bool open = a.isDisclosed();
    // A closed body shows its title band only: its settings are made when it first opens.
    if (open)
        makeSettings();
    // Each part placed before it is shown: a widget shown unplaced is first sized to its hint.
    if (m_content) {
        // Only the width follows the editor; the settings view keeps its own height.
        m_content->setGeometry(x0 + 10, y + 4, w - 20, m_content->height());
        m_content->setVisible(open);
        if (open)
            y += m_content->height() + 8;
    } else if (open) {
        y += 4;
    }
    const bool options = open && !a.onlyInPlace();
    // Null until the settings are first made. Once made, the box is kept and merely hidden when
    // the body closes.
    if (m_optionsBox) {
        m_optionsBox->setGeometry(x0 + 10, y, w - 20, kOptionsBoxHeight);
        placeOptions();
        m_optionsBox->setVisible(options);
    }
    if (options)
        y += kOptionsBoxHeight + 4;
    // The action remembers an open destination while its body is closed, so both states have to
    // agree before the box is built or shown.
    const bool destination = options && a.isOptionsDisclosed();
    if (destination)
        makeDestinationBox();
    if (m_destinationBox) {
        m_destinationBox->setGeometry(x0 + 10, y, w - 20, kDestinationBoxHeight);
        m_destinationBox->setVisible(destination);
    }
}

void ZVActionEditor::placeOptions()
{
    // The triangle at the left, centred in height, the label beside it after the style's
    // spacing, as tall as the box.
    const QRect box = m_optionsBox->rect();
    // A style may answer -1 for this metric when it has no single spacing; that counts as none
    // here.
    const int spacing = std::max(0, m_optionsBox->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr,
                                                                        m_optionsBox));
    const int labelX = m_discloseOptions->width() + spacing;
    const Qt::LayoutDirection direction = m_optionsBox->layoutDirection();
    const QSize triangle = m_discloseOptions->size();
    // visualRect() mirrors the logical rectangle in a right-to-left layout. In a box 200 wide, a
    // triangle 16 wide at 0 moves to 184, and the label then ends to the left of it.
    m_discloseOptions->setGeometry(
        QStyle::visualRect(direction, box, QRect(QPoint(0, (box.height() - triangle.height()) / 2), triangle)));
    m_optionsLabel->setGeometry(
        QStyle::visualRect(direction, box, QRect(labelX, 0, std::max(0, box.width() - labelX), box.height())));
}

// Needs the destination box to exist: makeDestinationBox() calls it last, and showAction() checks
// first.
void ZVActionEditor::showDestination()
{
    const bool showing = std::exchange(m_showing, true);
    const ZVAction &a = action();
    // A tag without a button leaves the present choice standing.
    if (QAbstractButton *cell = m_destination->button(a.destinationTag()))
        cell->setChecked(true);
    // The menu is rebuilt only for a folder it does not list. A folder added earlier through
    // "Other..." thus stays on offer until another unlisted one takes its place.
    const int dirIndex = m_directory->findData(a.directory());
    if (dirIndex >= 0)
        m_directory->setCurrentIndex(dirIndex);
    else
        buildDirectoryPopup(a.directory());
    m_showing = showing;
}

// Brings every control that exists into line with the action. It may be called again at any time,
// and parts not built yet are skipped, since they read the action when they are made.
void ZVActionEditor::showAction()
{
    m_showing = true;
    const ZVAction &a = action();
    m_active->setChecked(a.isActive());
    m_disclose->setEnabled(a.isActive());
    m_disclose->setChecked(a.isDisclosed());
    m_disclose->setArrowType(a.isDisclosed() ? Qt::DownArrow : Qt::RightArrow);
    if (m_discloseOptions)
        showOptionsTriangle();
    // Set again only when it changes: a palette set sends its change down the label.
    const QColor title = a.isActive() ? QColor(Qt::black) : QColor(Qt::gray);
    if (!m_name->testAttribute(Qt::WA_SetPalette) || m_name->palette().color(QPalette::WindowText) != title) {
        QPalette palette = m_name->palette();
        palette.setColor(QPalette::WindowText, title);
        m_name->setPalette(palette);
    }
    if (m_preview)
        m_preview->setChecked(a.isPreviewOn());

    // Tag 2 only where there is a previous action.
    const ZVWorkflow *w = a.workflow();
    // An action without a workflow counts as first, having no earlier results to take.
    const bool first = !w || w->isFirstAction(&a);
    if (auto *model = qobject_cast<QStandardItemModel *>(m_source->model()))
        model->item(2)->setEnabled(!first);
    const int sourceIndex = m_source->findData(int(a.source()));
    m_source->setCurrentIndex(sourceIndex);

    if (m_destinationBox)
        showDestination();
    if (m_content)
        m_content->showAction();
    m_showing = false;
    // Disclosure may have changed without a resize, so the parts are placed again here. This can
    // also build the settings or the destination box for the first time.
    layoutControls();
    // The panel behind the controls is painted according to the action's disclosure and output, so
    // it needs a repaint as well.
    update();
}
