/*
 * Shows and edits one audio unit in a window: a control strip on top, and below it either the
 * plug-in's own X11 view or a generic list of its parameters. Edits go to the unit through the
 * entry, while a timer running about 30 times a second brings the unit's values back to the
 * generic view, lets the plug-in's view do its work and posts parameter changes. The presets part
 * keeps one list of preset files, from which both the menu and the manage table are filled; after
 * a file is saved, moved or removed, the list is read again first and the table reloaded after it.
 * The entry owns the editor, so a close by the user is handed to the entry and not finished here.
 */
#include "VLAudioUnitEditorWindow.h"

#include "VLFile.h"
#include "VLNotificationCenter.h"
#include "VLPresetName.h"
#include "VLPrompt.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "VLApplicationLog.h"
#include "audiounit/ParameterListener.h"
#include "lv2/LV2PluginUI.h"
#include "lv2/LV2Unit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace platform::audiounit;

namespace {

// Sliders are integer controls, so each parameter's range is spread over this many steps: a range
// of 0 to 10 moves by 0.01.
constexpr int kSliderSteps = 1000;
const QString kExtension = QStringLiteral("aupreset");

// Library 1 is "Local"; any other number is titled "User".
QString libraryTitle(int library)
{
    return library == 1 ? QStringLiteral("Local") : QStringLiteral("User");
}

} // namespace

// ---------------------------------------------------------------------------
// Control strip

VLAudioUnitEditorControlView::VLAudioUnitEditorControlView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("controlView"));
    // The height is fixed because resizeWindow() adds exactly kHeight to the size of the view
    // below.
    setFixedHeight(kHeight);
}

void VLAudioUnitEditorControlView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The image is loaded once for all strips; the gradient stands in when the resource is not
    // there.
    static const QImage background(QStringLiteral(":/VLAudioStream/background.png"));
    if (!background.isNull()) {
        p.drawImage(rect(), background);
    } else {
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(236, 236, 236));
        g.setColorAt(1, QColor(214, 214, 214));
        p.fillRect(rect(), g);
    }
    p.setPen(Qt::gray);
    p.drawLine(0, height() - 1, width(), height() - 1);
}

// ---------------------------------------------------------------------------
// Generic view

struct VLGenericParameterView::Row {
    uint32_t id = 0;
    ParameterInfo info;
    bool writable = true;
    std::vector<float> pointValues;   // the menu's items' values, in its order
    // Which pointers are set tells the row's kind: a check box alone, a menu alone, a slider with
    // its field, or a menu with a slider and field. The widgets belong to the view, not to the
    // row.
    QSlider *slider = nullptr;
    QLineEdit *field = nullptr;
    QCheckBox *check = nullptr;
    QComboBox *menu = nullptr;

    int sliderFor(float v) const
    {
        // The subtraction is done in double so that a very wide range does not overflow a float.
        // With a range of -20 to 20, the value 5 gives 25 / 40 * 1000 = step 625. An empty or
        // reversed range gives step 0 instead of a division by zero.
        const double span = double(info.maxValue) - info.minValue;
        return span > 0 ? int(std::lround((v - info.minValue) / span * kSliderSteps)) : 0;
    }
    float valueFor(int step) const
    {
        // The inverse of sliderFor(), exact only on the steps: in a range of 0 to 1, the value
        // 0.12345 sits at step 123, which reads back as 0.123.
        return float(info.minValue + (double(info.maxValue) - info.minValue) * step / kSliderSteps);
    }
    // The menu item labelling `v`; -1 (no item) for a value between the labels.
    int pointFor(float v) const
    {
        // Values match within a millionth of the label's size, and within 0.000001 for labels
        // smaller than 1: a label of 1000 accepts a difference of 0.001. When two labels share a
        // value, the first one wins.
        for (size_t i = 0; i < pointValues.size(); ++i)
            if (std::abs(double(v) - pointValues[i]) <= 1e-6 * std::max(1.0, std::abs(double(pointValues[i]))))
                return int(i);
        return -1;
    }
    // Every control of the row shows `v`; a field being typed in keeps its text unless `typed`.
    void show(float v, bool typed = false)
    {
        if (check) {
            // Without the blocker, toggled would run set() and write a plain 0 or 1 back to the
            // unit just for showing its value.
            const QSignalBlocker block(check);
            check->setChecked(v >= 0.5f);
        }
        if (menu) {
            const QSignalBlocker block(menu);
            menu->setCurrentIndex(pointFor(v));
        }
        if (slider) {
            // Blocked for the same reason, and here the loss would be real: the value rounded to a
            // slider step would replace the unit's exact one.
            const QSignalBlocker block(slider);
            slider->setValue(sliderFor(v));
        }
        // The timer calls this about 30 times a second, so without the focus test the text would
        // be overwritten while the user types. The C locale, with a dot as decimal separator,
        // matches how the field is parsed.
        if (field && (typed || !field->hasFocus()))
            field->setText(QLocale::c().toString(double(v), 'g', 6));
    }
};

namespace {

// A parameter's scale points as the unit gives them (property 16), by value.
std::vector<std::pair<QString, float>> scalePoints(VLAudioUnitEntry &entry, uint32_t id)
{
    // Stays empty when the unit answers with something other than a list; the caller then builds
    // no menu.
    std::vector<std::pair<QString, float>> points;
    const PropertyValue value = entry.dataForProperty(platform::lv2::kPropertyParameterScalePoints, kScopeGlobal, id, nullptr);
    if (const auto *list = std::get_if<QVariant>(&value))
        for (const QVariant &point : list->toList()) {
            const QVariantMap map = point.toMap();
            bool ok = false;
            // A point whose value is missing, not a number or not finite is dropped, since
            // choosing it could not set anything meaningful.
            const float v = map.value(QStringLiteral("value")).toFloat(&ok);
            if (ok && std::isfinite(v))
                points.emplace_back(map.value(QStringLiteral("label")).toString(), v);
        }
    return points;
}

} // namespace

// Builds one line of controls per parameter the unit lists, in the unit's order, and then fills
// them with the current values. The unit type and the scale points decide the controls: a boolean
// gets a check box even if it has labels, labels give a menu, and the rest gets a slider with a
// text field. A parameter without readable info gets no line.
VLGenericParameterView::VLGenericParameterView(VLAudioUnitEntry &entry, QWidget *parent)
    : QWidget(parent), m_entry(entry)
{
    setObjectName(QStringLiteral("genericView"));
    auto *grid = new QVBoxLayout(this);
    grid->setContentsMargins(12, 10, 12, 10);
    const PropertyValue list = entry.dataForProperty(kPropertyParameterList, kScopeGlobal, 0, nullptr);
    const auto *ids = std::get_if<std::vector<uint32_t>>(&list);
    for (uint32_t id : ids ? *ids : std::vector<uint32_t>{}) {
        const PropertyValue infoValue = entry.dataForProperty(kPropertyParameterInfo, kScopeGlobal, id, nullptr);
        const auto *info = std::get_if<ParameterInfo>(&infoValue);
        if (!info)
            continue;
        auto row = std::make_shared<Row>();
        row->id = id;
        row->info = *info;
        row->writable = (info->flags & kParameterFlagIsWritable) != 0;
        // The lambdas below hold this raw pointer. It stays valid while m_rows grows, because the
        // vector holds shared pointers and the row itself does not move.
        Row *r = row.get();
        auto *line = new QHBoxLayout;
        auto *label = new QLabel(info->name + QLatin1Char(':'), this);
        label->setMinimumWidth(140);
        line->addWidget(label);
        const QString name = QStringLiteral("parameter%1").arg(id);
        const std::vector<std::pair<QString, float>> points = scalePoints(entry, id);
        if (info->unit == kParameterUnitBoolean) {
            row->check = new QCheckBox(this);
            row->check->setObjectName(name + QStringLiteral("Button"));
            row->check->setAccessibleName(info->name);
            line->addWidget(row->check);
            connect(row->check, &QCheckBox::toggled, this, [this, r](bool on) { set(*r, on ? 1.0f : 0.0f); });
        }
        if (!row->check && !points.empty()) {
            row->menu = new QComboBox(this);
            row->menu->setObjectName(name + QStringLiteral("Popup"));
            row->menu->setAccessibleName(info->name);
            for (const auto &[text, value] : points) {
                row->menu->addItem(text);
                // Added in step with the menu's items, so an item's index is also the index of its
                // value.
                row->pointValues.push_back(value);
            }
            line->addWidget(row->menu);
            // activated comes only from a choice by the user, unlike the index change that show()
            // makes.
            connect(row->menu, &QComboBox::activated, this, [this, r](int index) {
                if (index >= 0 && size_t(index) < r->pointValues.size())
                    set(*r, r->pointValues[size_t(index)]);
            });
        }
        // An enumeration takes only its labels' values; other labels name some of a range,
        // whose slider stays for the values between them.
        if (!row->check && (!row->menu || info->unit != kParameterUnitIndexed)) {
            row->slider = new QSlider(Qt::Horizontal, this);
            row->slider->setObjectName(name + QStringLiteral("Slider"));
            row->slider->setAccessibleName(info->name);
            row->slider->setRange(0, kSliderSteps);
            row->slider->setMinimumWidth(200);
            row->field = new QLineEdit(this);
            row->field->setObjectName(name + QStringLiteral("Text"));
            row->field->setAccessibleName(info->name);
            row->field->setFixedWidth(70);
            row->field->setAlignment(Qt::AlignRight);
            line->addWidget(row->slider, 1);
            line->addWidget(row->field);
            connect(row->slider, &QSlider::valueChanged, this, [this, r](int step) { set(*r, r->valueFor(step)); });
            // editingFinished comes on Return and when the field loses focus. Text that is not a
            // finite number leaves the unit alone, and the next refresh without focus puts the
            // current value back.
            connect(row->field, &QLineEdit::editingFinished, this, [this, r] {
                bool ok = false;
                const double v = QLocale::c().toDouble(r->field->text().trimmed(), &ok);
                // A number outside the range is clamped: 150 typed for 0 to 100 sets 100. The
                // typed flag then makes the field show 100 although it still has the focus after
                // Return.
                if (!ok || !std::isfinite(v))
                    return;
                set(*r, float(std::clamp(v, double(r->info.minValue), double(r->info.maxValue))), true);
            });
        }
        // A parameter that cannot be written keeps its controls, disabled, so its value can still
        // be followed.
        for (QWidget *w : {static_cast<QWidget *>(row->check), static_cast<QWidget *>(row->menu),
                           static_cast<QWidget *>(row->slider), static_cast<QWidget *>(row->field)})
            if (w)
                w->setEnabled(row->writable);
        grid->addLayout(line);
        m_rows.push_back(row);
    }
    grid->addStretch(1);
    refresh();
}

// Sends the value to the unit and at once shows it in all of the row's controls, so that a slider
// and its field agree without waiting for the timer. What is shown is the value asked for; if the
// unit settles on another one, the next refresh() shows that.
void VLGenericParameterView::set(Row &row, float value, bool typed)
{
    m_entry.setValue(value, row.id);
    row.show(value, typed);
}

void VLGenericParameterView::refresh()
{
    // The unit is asked for on every call and not kept, because the entry drops its handle when
    // the stream's graph closes.
    AudioUnit *unit = m_entry.audioUnit();
    if (!unit)
        return;
    for (const auto &row : m_rows) {
        float v = 0;
        // A parameter that cannot be read leaves its row as last shown.
        if (unit->getParameter(row->id, kScopeGlobal, 0, v) == kNoErr)
            row->show(v);
    }
}

// ---------------------------------------------------------------------------
// The window

class VLAudioUnitEditorWindow::Window : public QWidget {
public:
    // The window refers back to its editor, so it must not outlive it; the editor's destructor
    // deletes it.
    explicit Window(VLAudioUnitEditorWindow &editor) : m_editor(editor) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        QWidget::closeEvent(event);
        // Set when close() or the destructor started this, in which case the entry is not called
        // back.
        if (m_editor.m_closing)
            return;
        // The entry lets the editor go later: it owns it, and this call is inside it.
        QPointer<QWidget> self(this);
        // The entry is captured directly because the editor may be gone when the timer fires. The
        // guarded window pointer stands for both: while the window lives, so does its editor, and
        // so does the entry that owns the editor.
        VLAudioUnitEntry *entry = &m_editor.m_entry;
        QTimer::singleShot(0, qApp, [self, entry] {
            if (self)
                entry->editorWillClose();
        });
    }

private:
    VLAudioUnitEditorWindow &m_editor;
};

// The listener only marks the change: it may run on any thread that sets a parameter.
void VLAudioUnitEditorWindow::parameterChanged(void *refCon, AudioUnit *, AudioUnitParameterID, AudioUnitScope,
                                               AudioUnitElement, float)
{
    // The flag is atomic, and any number of changes between two timer ticks merge into one
    // notification, which the timer posts on the window's thread.
    static_cast<VLAudioUnitEditorWindow *>(refCon)->m_parameterChanged.store(true);
}

std::unique_ptr<VLAudioUnitEditor> VLAudioUnitEditorWindow::create(VLAudioUnitEntry &entry)
{
    return std::make_unique<VLAudioUnitEditorWindow>(entry);
}

// Builds the strip first, then the view below it, and starts listening and polling last, when
// everything the timer touches exists. The title and the presets menu are filled from the entry's
// state at this moment.
VLAudioUnitEditorWindow::VLAudioUnitEditorWindow(VLAudioUnitEntry &entry) : m_entry(entry)
{
    // The window has no parent, so nothing in Qt deletes it; the destructor does.
    m_window = new Window(*this);
    m_window->setObjectName(QStringLiteral("audioUnitEditorWindow"));
    m_layout = new QVBoxLayout(m_window);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_controlView = new VLAudioUnitEditorControlView(m_window);
    auto *strip = new QHBoxLayout(m_controlView);
    strip->setContentsMargins(10, 4, 10, 5);
    m_enabledButton = new QCheckBox(QStringLiteral("Enabled"), m_controlView);
    m_enabledButton->setObjectName(QStringLiteral("enabledButton"));
    m_presetsPopup = new QToolButton(m_controlView);
    m_presetsPopup->setObjectName(QStringLiteral("presetsPopup"));
    m_presetsPopup->setText(QStringLiteral("Presets"));
    m_presetsPopup->setAccessibleName(QStringLiteral("Presets"));
    m_presetsPopup->setPopupMode(QToolButton::InstantPopup);
    m_presetsMenu = new QMenu(m_presetsPopup);
    m_presetsPopup->setMenu(m_presetsMenu);
    strip->addWidget(m_enabledButton);
    strip->addStretch(1);
    strip->addWidget(m_presetsPopup);
    m_layout->addWidget(m_controlView);
    m_enabledButton->setChecked(entry.enabled());
    // clicked comes only from the user, so the bypass observer's setChecked() below does not write
    // the state back to the entry.
    QObject::connect(m_enabledButton, &QCheckBox::clicked, m_window, [this](bool on) { m_entry.setEnabled(on); });

    // The generic view is the fallback for every reason the plug-in's own view cannot be shown, so
    // exactly one of the two exists after this.
    if (!embedPluginUI()) {
        m_genericView = new VLGenericParameterView(entry, m_window);
        m_layout->addWidget(m_genericView);
        resizeWindow(m_genericView->sizeHint());
    }
    updateTitle();
    buildPresetsMenu();

    // The unit is remembered so that the destructor removes the listener from this very unit, even
    // if the entry gives another one by then.
    m_listenedUnit = entry.audioUnit();
    if (m_listenedUnit)
        ParameterListeners::add(
parameterChanged, this, m_listenedUnit);
    m_timer = new QTimer(m_window);
    // Integer division makes this 33 ms.
    m_timer->setInterval(1000 / 30);
    QObject::connect(m_timer, &QTimer::timeout, m_window, [this] {
        // exchange reads and clears the flag in one step, so a change arriving at the same moment
        // is either posted now or at the next tick, not lost.
        if (m_parameterChanged.exchange(false))
            VLNotificationCenter::defaultCenter().post(QStringLiteral("audioUnitParameterChanged"), &m_entry);
        if (m_genericView)
            m_genericView->refresh();
        // A plug-in view that answers false wants to be closed. This goes the way of a close by
        // the user, and the entry lets the editor go only after this handler has returned.
        if (m_pluginUI && !m_pluginUI->idle())
            m_window->close();
    });
    m_timer->start();
    // The handler does not look at who sent the notification: it reads this entry's own state
    // again, so one meant for another entry changes nothing.
    m_bypassObserver = VLNotificationCenter::defaultCenter().addObserver(
        m_window, QStringLiteral("bypassChanged"), nullptr,
        [this](const VLNotification &) { m_enabledButton->setChecked(m_entry.enabled()); });
}

VLAudioUnitEditorWindow::~VLAudioUnitEditorWindow()
{
    // The UI's window lives inside ours: it goes first.
    m_pluginUI.reset();
    // Taken off with the same three values it was added with, and before the editor dies, because
    // the listener writes to the editor through its raw pointer.
    if (m_listenedUnit)
        ParameterListeners::remove(
parameterChanged, this, m_listenedUnit);
    VLNotificationCenter::defaultCenter().removeObserver(m_window);
    m_closing = true;
    // The timer, the sheets and the view are children of the window and go with it. This happens
    // while the editor's members still exist, so none of their handlers can run on a dead editor.
    delete m_window;
}

namespace {

// The size of an X11 window of another client, through Qt's own connection; empty when
// it cannot be read.
QSize x11WindowSize(uintptr_t window)
{
    // Null when the application does not run on X11, which ends in the empty size below.
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window)
        return {};
    // Waits for the server's answer. The last argument drops the error details, so a window that
    // has vanished simply gives a null reply.
    xcb_get_geometry_reply_t *reply =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, xcb_drawable_t(window)), nullptr);
    if (!reply)
        return {};
    const QSize size(reply->width, reply->height);
    // xcb allocates replies with malloc and leaves freeing them to the caller.
    std::free(reply);
    return size;
}

} // namespace

// Tries to put the plug-in's own view below the strip. On false, no view is left behind and the
// caller is free to add the generic one; on true, the view is in the layout and the window has its
// size.
bool VLAudioUnitEditorWindow::embedPluginUI()
{
    using platform::lv2::PluginUI;
    // An X11 UI needs an X11 window to live in: Wayland and offscreen get the generic view.
    AudioUnit *unit = m_entry.audioUnit();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !PluginUI::hasUI(unit))
        return false;
    auto *view = new QWidget(m_window);
    view->setObjectName(QStringLiteral("pluginView"));
    // The plug-in needs a real X11 window as its parent, so the view gets a native one of its own;
    // the next attribute keeps the widgets around it from becoming native too.
    view->setAttribute(Qt::WA_NativeWindow);
    view->setAttribute(Qt::WA_DontCreateNativeAncestors);
    PluginUI::Host host;
    // The UI may ask for its size while it is being made, before the view is in the window.
    host.resize = [this](int width, int height) {
        // While create() runs, m_pluginView is still null, so a request is only recorded and
        // applied at the end of this method. Later requests resize the view and the window at
        // once.
        m_pluginSize = QSize(width, height);
        if (m_pluginView) {
            m_pluginView->setFixedSize(m_pluginSize);
            resizeWindow(m_pluginSize);
        }
    };
    // Values from the plug-in's view go through the entry, the same way as those of the generic
    // view.
    host.setValue = [this](uint32_t id, float value) { m_entry.setValue(value, id); };
    host.value = [this](uint32_t id, float &value) {
        // Looked up on each call, since the unit's handle can go while the view is open; the
        // plug-in is then told that there is no value.
        AudioUnit *now = m_entry.audioUnit();
        return now && now->getParameter(id, kScopeGlobal, 0, value) == kNoErr;
    };
    QString why;
    m_pluginUI = PluginUI::create(unit, uintptr_t(view->winId()), std::move(host), &why);
    if (!m_pluginUI) {
        VL_LOG_INFO(QStringLiteral("LV2"), nullptr,
                    QStringLiteral("%1: its own view cannot show (%2); the generic view does")
                        .arg(m_entry.displayName(), why));
        // m_pluginView is set only after success, so nothing refers to the view deleted here.
        delete view;
        return false;
    }
    m_pluginView = view;
    m_layout->addWidget(view);
    // The size comes from the first source that has one: what the view asked for while it was
    // made, then the size of its X11 window, then 400 by 300. A recorded request of 0 by 0 counts
    // as valid here, skips the second source and ends at the default.
    if (!m_pluginSize.isValid())
        m_pluginSize = x11WindowSize(m_pluginUI->window());
    if (!m_pluginSize.isValid() || m_pluginSize.isEmpty())
        m_pluginSize = QSize(400, 300);
    view->setFixedSize(m_pluginSize);
    resizeWindow(m_pluginSize);
    return true;
}

void VLAudioUnitEditorWindow::show()
{
    m_window->show();
    // For a window that is already open, show() changes nothing; these two lines bring it to the
    // front and give it the keyboard.
    m_window->raise();
    m_window->activateWindow();
}

void VLAudioUnitEditorWindow::close()
{
    // Raised before the window closes, so closeEvent() does not report this as a close by the
    // user.
    m_closing = true;
    m_window->close();
}

void VLAudioUnitEditorWindow::setCanChangeEnabled(bool can)
{
    // Only decides whether the user can click; the check mark goes on following the entry's state.
    m_enabledButton->setEnabled(can);
}

void VLAudioUnitEditorWindow::resizeWindow(const QSize &viewSize)
{
    // Sizes without an area, such as a plug-in's request for 0 by 0, are ignored.
    if (viewSize.width() <= 0 || viewSize.height() <= 0)
        return;
    m_window->resize(viewSize.width(), viewSize.height() + VLAudioUnitEditorControlView::kHeight);
}

void VLAudioUnitEditorWindow::updateTitle()
{
    // Both names are put in by one arg() call, so a "%2" inside the unit's name is left as it is.
    m_window->setWindowTitle(QStringLiteral("%1 : %2").arg(m_entry.displayName(), m_entry.currentPresetName()));
}

// ---------------------------------------------------------------------------
// Presets

QString VLAudioUnitEditorWindow::pathForPresetName(const QString &name, int library, QString *reason) const
{
    const QString folder = m_entry.presetFolder(library);
    // A null name, as `{}` gives, asks for the library's folder itself. A name that is given is
    // turned into a file name or refused, with the reason filled in.
    if (name.isNull())
        return folder;
    const QString file = VLPresetName::fileName(name, reason);
    // A refused name gives an empty path, which savePreset() and movePreset() test for.
    return file.isEmpty() ? QString() : folder + QLatin1Char('/') + file + QLatin1Char('.') + kExtension;
}

void VLAudioUnitEditorWindow::buildUserPresets()
{
    // Rows of the manage table are indexes into this list, so whoever rebuilds it while the table
    // is shown must reload the table too.
    m_userPresets.clear();
    for (int library : {1, 0}) {
        const QFileInfoList files =
            QDir(pathForPresetName({}, library)).entryInfoList({QStringLiteral("*.") + kExtension}, QDir::Files);
        // Only the last suffix is cut: "Hall 2.5.aupreset" is listed as "Hall 2.5".
        for (const QFileInfo &f : files)
            m_userPresets.push_back({f.absoluteFilePath(), f.completeBaseName(), library});
    }
    // The stable sort keeps the scan order among equal names: a "Hall" in both libraries is listed
    // with library 1 first, then 0. The comparison goes by character code, so "Zebra" comes before
    // "apple".
    std::stable_sort(m_userPresets.begin(), m_userPresets.end(),
                     [](const UserPreset &a, const UserPreset &b) { return a.name < b.name; });
}

// Rebuilds the whole menu: the three commands, the unit's factory presets, then the user's files.
// It reads the preset folders again on the way, which makes it the one call that brings
// m_userPresets up to date.
void VLAudioUnitEditorWindow::buildPresetsMenu()
{
    m_presetsMenu->clear();
    m_presetsMenu->addAction(QStringLiteral("Load..."), m_window, [this] {
        VLPathRequest request;
        request.title = QStringLiteral("Load Preset");
        request.fileTypes = {kExtension};
        request.identifier = QStringLiteral("Load Preset");
        // An empty path means that no file was chosen, and nothing is loaded.
        const QString path = VLPrompts::requestPath(request);
        if (!path.isEmpty())
            loadUserPreset(path);
    });
    m_presetsMenu->addAction(QStringLiteral("Save..."), m_window, [this] { openSaveSheet(); });
    m_presetsMenu->addAction(QStringLiteral("Manage..."), m_window, [this] { openManageSheet(); });
    const PropertyValue factory = m_entry.dataForProperty(kPropertyFactoryPresets, kScopeGlobal, 0, nullptr);
    if (const auto *presets = std::get_if<std::vector<Preset>>(&factory); presets && !presets->empty()) {
        m_presetsMenu->addSeparator();
        for (const Preset &p : *presets) {
            // Copied out because the preset list is local and gone when the item is chosen.
            const int number = p.presetNumber;
            m_presetsMenu->addAction(p.presetName, m_window, [this, number] { loadFactoryPreset(number); });
        }
    }
    buildUserPresets();
    if (!m_userPresets.empty()) {
        m_presetsMenu->addSeparator();
        for (const UserPreset &p : m_userPresets) {
            // The item keeps the file's path, not its index, because the list may have been
            // rebuilt by the time of the choice.
            const QString path = p.path;
            QAction *a = m_presetsMenu->addAction(p.name, m_window, [this, path] { loadUserPreset(path); });
            a->setData(path);
        }
    }
}

void VLAudioUnitEditorWindow::loadFactoryPreset(int number)
{
    // The preset is applied first: the title and the generic view below are read back from the
    // entry and its unit.
    m_entry.setFactoryPreset(uint32_t(number));
    updateTitle();
    refreshView();
}

void VLAudioUnitEditorWindow::refreshView()
{
    // The plug-in's own UI hears the new values at its next idle.
    if (m_genericView)
        m_genericView->refresh();
}

bool VLAudioUnitEditorWindow::loadUserPreset(const QString &path)
{
    // Only a regular file: a preset path may name a device or a folder.
    if (!QFileInfo(path).isFile()) {
        failed(QStringLiteral("The preset could not be loaded"), path, QStringLiteral("It is not a file."));
        return false;
    }
    // The title and view are refreshed after a failure as well, so they show whatever the entry
    // holds now.
    const bool loaded = m_entry.setUserPreset(path);
    updateTitle();
    refreshView();
    return loaded;
}

// Tells the user about a preset operation that did not work, with the path on one line and the
// reason on the next.
void VLAudioUnitEditorWindow::failed(const QString &what, const QString &path, const QString &reason)
{
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Warning;
    prompt.messageText = what;
    prompt.informativeText = QStringLiteral("%1\n%2").arg(path, reason);
    prompt.identifier = QStringLiteral("Preset Failed");
    VLPrompts::run(prompt);
}

bool VLAudioUnitEditorWindow::confirmPresetDirectory(int library)
{
    const QString folder = pathForPresetName({}, library);
    // mkpath also answers true when the folder is already there, so calling this before every save
    // or move is fine.
    if (QDir().mkpath(folder))
        return true;
    failed(QStringLiteral("The preset folder could not be made"), folder,
           QStringLiteral("The folder cannot be created there."));
    return false;
}

// Writes the entry's settings as a preset file. Exists means that nothing was written and the
// caller may ask the user and call again with `replace`; Refused means a bad library number or
// name, and shows no prompt; Failed means the user has already been told why.
VLAudioUnitEditorWindow::SaveResult VLAudioUnitEditorWindow::savePreset(const QString &name, int library,
                                                                         bool replace)
{
    if (library != 0 && library != 1)
        return SaveResult::Refused;
    QString reason;
    const QString path = pathForPresetName(name, library, &reason);
    if (path.isEmpty())
        return SaveResult::Refused;
    if (!replace && VLFile::existsAtPath(path))
        return SaveResult::Exists;
    // Comes after the checks for the name and an existing file, so a refused save does not leave a
    // new folder behind.
    if (!confirmPresetDirectory(library))
        return SaveResult::Failed;
    // The entry takes its new name before settings() is read, so the file is made from the entry
    // under that name. The old name is kept to put back if writing fails.
    const QString previousName = m_entry.currentPresetName();
    // The name as saved, as the menu will show it.
    m_entry.setCurrentPresetName(VLPresetName::fileName(name));
    VLError error;
    // Written whole beside the old preset, then renamed over it: a failure keeps the old one.
    if (!VLPropertyList::writeToFile(m_entry.settings(), path, &error)) {
        m_entry.setCurrentPresetName(previousName);
        failed(QStringLiteral("The preset could not be saved"), path, error.failureReason());
        buildPresetsMenu();
        return SaveResult::Failed;
    }
    // The menu comes first because it rereads the files into the list that the table is filled
    // from.
    buildPresetsMenu();
    reloadManageTable();
    updateTitle();
    return SaveResult::Saved;
}

// Renames a preset, moves it to the other library, or both: either way it is one file move to the
// path made from the new name and library.
bool VLAudioUnitEditorWindow::movePreset(int row, const QString &name, int library)
{
    if (row < 0 || size_t(row) >= m_userPresets.size() || (library != 0 && library != 1))
        return false;
    // A copy, not a reference: buildPresetsMenu() below replaces the list it comes from.
    const UserPreset preset = m_userPresets[size_t(row)];
    // Nothing to do counts as success. Without this, the file would be moved onto its own path,
    // which the move refuses as an existing name.
    if (name == preset.name && library == preset.library)
        return true;
    QString reason;
    const QString target = pathForPresetName(name, library, &reason);
    if (target.isEmpty()) {
        failed(QStringLiteral("The preset could not be renamed"), preset.path, reason);
        return false;
    }
    bool ok = confirmPresetDirectory(library);
    VLError error;
    // Never over another preset: the move refuses an existing name.
    if (ok && !VLFile::movePath(preset.path, target, &error)) {
        failed(QStringLiteral("The preset could not be moved"), target, error.failureReason());
        ok = false;
    }
    // Done after a failed move too, so the menu and the table show what is really in the folders.
    buildPresetsMenu();
    reloadManageTable();
    return ok;
}

bool VLAudioUnitEditorWindow::renameUserPreset(int row, const QString &name)
{
    // The row is checked here as well as in movePreset(), because its library is read from the
    // list before that call.
    return row >= 0 && size_t(row) < m_userPresets.size() && movePreset(row, name, m_userPresets[size_t(row)].library);
}

bool VLAudioUnitEditorWindow::moveUserPreset(int row, int library)
{
    // Keeps the name and changes the library, with the same early check of the row.
    return row >= 0 && size_t(row) < m_userPresets.size() && movePreset(row, m_userPresets[size_t(row)].name, library);
}

bool VLAudioUnitEditorWindow::removeUserPreset(int row)
{
    if (row < 0 || size_t(row) >= m_userPresets.size())
        return false;
    // Copied before the rebuild below, which replaces the list and shifts the rows after this one.
    const QString path = m_userPresets[size_t(row)].path;
    VLError error;
    const bool removed = VLFile::deleteFileAtPath(path, &error);
    if (!removed)
        failed(QStringLiteral("The preset could not be removed"), path, error.failureReason());
    buildPresetsMenu();
    reloadManageTable();
    return removed;
}

// Asks for a name and a library and saves from the button's handler. The sheet is returned while
// still open, so its result reaches the caller only through the dialog itself.
QDialog *VLAudioUnitEditorWindow::openSaveSheet()
{
    // At most one save sheet exists: a finished one stays until the next is opened or the window
    // goes.
    delete m_saveSheet;
    m_saveSheet = new QDialog(m_window);
    m_saveSheet->setObjectName(QStringLiteral("savePresetPanel"));
    m_saveSheet->setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(m_saveSheet);
    auto *text = new QLineEdit(m_entry.currentPresetName(), m_saveSheet);
    text->setObjectName(QStringLiteral("savePresetText"));
    text->setAccessibleName(QStringLiteral("Preset name"));
    auto *domain = new QComboBox(m_saveSheet);
    domain->setObjectName(QStringLiteral("savePresetDomainPopup"));
    // Each item carries its library number as data, and saving reads that data, so the order of
    // the items does not matter.
    domain->addItem(libraryTitle(0), 0);
    domain->addItem(libraryTitle(1), 1);
    auto *reason = new QLabel(m_saveSheet);
    reason->setObjectName(QStringLiteral("savePresetReason"));
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), m_saveSheet);
    auto *save = new QPushButton(QStringLiteral("Save"), m_saveSheet);
    save->setObjectName(QStringLiteral("savePresetButton"));
    save->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addWidget(new QLabel(QStringLiteral("Save preset as:"), m_saveSheet));
    column->addWidget(text);
    column->addWidget(domain);
    column->addWidget(reason);
    column->addLayout(buttons);
    // Uses the same name check as savePreset(), so the Save button is enabled only for names that
    // it accepts. It also runs once right away, for the name the field starts with.
    const auto validate = [text, reason, save] {
        QString why;
        const bool ok = !VLPresetName::fileName(text->text(), &why).isEmpty();
        save->setEnabled(ok);
        reason->setText(ok ? QString() : why);
    };
    QObject::connect(text, &QLineEdit::textChanged, m_saveSheet, validate);
    validate();
    QDialog *sheet = m_saveSheet;
    QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet] { sheet->done(0); });
    QObject::connect(save, &QPushButton::clicked, sheet, [this, sheet, text, domain] {
        const int library = domain->currentData().toInt();
        // The first attempt never overwrites; only after the user agrees is it repeated with
        // `replace`.
        SaveResult result = savePreset(text->text(), library, false);
        if (result == SaveResult::Exists) {
            VLPrompt prompt;
            prompt.style = VLPrompt::Style::Warning;
            prompt.messageText = QStringLiteral("\"%1\" already exists. Do you want to replace it?")
                                     .arg(VLPresetName::fileName(text->text()));
            prompt.informativeText = QStringLiteral(
                "A preset with the same name already exists. Replacing it will overwrite its current contents.");
            prompt.buttons = {QStringLiteral("Replace"), QStringLiteral("Cancel")};
            prompt.identifier = QStringLiteral("Replace Preset");
            // The answer is the index of the button: 0 is Replace, and everything else counts as
            // Cancel.
            if (VLPrompts::run(prompt) != 0)
                return;   // the sheet stays open with the name
            result = savePreset(text->text(), library, true);
        }
        // After any other result the sheet stays open with its text, so the user can change the
        // name or library and try again.
        if (result == SaveResult::Saved)
            sheet->done(1);
    });
    m_saveSheet->open();
    return m_saveSheet;
}

void VLAudioUnitEditorWindow::reloadManageTable()
{
    // There is a table only while the manage sheet is in use, so callers need not check first.
    if (!m_manageTable)
        return;
    // Filling cells emits itemChanged, which the sheet takes for an edit by the user; unblocked, a
    // reload would set off renames and moves.
    const QSignalBlocker block(m_manageTable);
    m_manageTable->setRowCount(int(m_userPresets.size()));
    for (size_t i = 0; i < m_userPresets.size(); ++i) {
        m_manageTable->setItem(int(i), 0, new QTableWidgetItem(m_userPresets[i].name));
        auto *library = new QTableWidgetItem;
        // Stored as a number for editing, so the cell shows 0 or 1 and the user moves a preset by
        // changing it.
        library->setData(Qt::EditRole, m_userPresets[i].library);
        m_manageTable->setItem(int(i), 1, library);
    }
}

// Lists the preset files in an editable table where row i is m_userPresets[i]. Editing the name
// cell renames the file, and editing the library cell moves it; each edit takes effect at once, so
// Done only closes the sheet.
QDialog *VLAudioUnitEditorWindow::openManageSheet()
{
    delete m_manageSheet;
    m_manageSheet = new QDialog(m_window);
    m_manageSheet->setObjectName(QStringLiteral("managePanel"));
    m_manageSheet->setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(m_manageSheet);
    m_manageTable = new QTableWidget(0, 2, m_manageSheet);
    m_manageTable->setObjectName(QStringLiteral("manageTable"));
    m_manageTable->setHorizontalHeaderLabels({QStringLiteral("name"), QStringLiteral("library")});
    m_manageTable->horizontalHeader()->setStretchLastSection(true);
    auto *remove = new QPushButton(QStringLiteral("Remove"), m_manageSheet);
    remove->setObjectName(QStringLiteral("removePresetButton"));
    remove->setEnabled(false);
    auto *add = new QPushButton(QStringLiteral("Add..."), m_manageSheet);
    auto *done = new QPushButton(QStringLiteral("Done"), m_manageSheet);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    buttons->addWidget(done);
    column->addWidget(m_manageTable);
    column->addLayout(buttons);
    // Filled before the itemChanged handler is connected, from the list as the last menu build
    // left it.
    reloadManageTable();
    QDialog *sheet = m_manageSheet;
    QTableWidget *table = m_manageTable;
    QObject::connect(table, &QTableWidget::itemSelectionChanged, sheet,
                     [table, remove] { remove->setEnabled(!table->selectedItems().isEmpty()); });
    QObject::connect(table, &QTableWidget::itemChanged, sheet, [this](QTableWidgetItem *item) {
        // The row is read first because a rename or move can reload the table, which replaces the
        // item this pointer refers to.
        const int row = item->row();
        if (item->column() == 0) {
            renameUserPreset(row, item->text());
        } else {
            bool ok = false;
            // Text that is not a whole number fails here, and a number such as 2 is refused by
            // movePreset(); either way the reload puts the old library back in the cell.
            const int library = item->data(Qt::EditRole).toString().toInt(&ok);
            if (!ok || !moveUserPreset(row, library))
                reloadManageTable();
        }
    });
    QObject::connect(remove, &QPushButton::clicked, sheet, [this, table] {
        // currentRow() is -1 when no cell is current.
        if (table->currentRow() >= 0)
            removeUserPreset(table->currentRow());
    });
    QObject::connect(add, &QPushButton::clicked, sheet, [this, sheet] {
        // This sheet ends before the save sheet opens, so the two are not stacked on the same
        // window.
        sheet->done(0);
        openSaveSheet();
    });
    QObject::connect(done, &QPushButton::clicked, sheet, [sheet] { sheet->done(1); });
    // However the sheet ends, the pointer is cleared, so later saves do not refill the table of a
    // closed sheet.
    QObject::connect(sheet, &QDialog::finished, m_window, [this] { m_manageTable = nullptr; });
    m_manageSheet->open();
    return m_manageSheet;
}
