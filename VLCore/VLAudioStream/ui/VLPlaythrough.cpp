/*
 * Drives one shared playthrough stream (its two devices, buffer size, channel map and on/off
 * switch) and the tool window that edits it. The stream holds the truth: a control's change goes
 * to it first, is stored in the user defaults if the stream takes it, and the controls are then
 * set again from what the stream reports. The same dictionary, made by state() and applied by
 * setState(), serves both the defaults and the preset files. The window is built at the first
 * opening, so code that can run before that checks for null widgets. m_filling marks changes made
 * by the code itself, which the popup and table handlers must ignore.
 */
#include "VLPlaythrough.h"

#include "VLAudioStreamErrors.h"
#include "VLAudioStreamUI.h"
#include "VLBar.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLPaths.h"
#include "VLPlaythroughStream.h"
#include "VLPlaythroughViews.h"
#include "VLPresetName.h"
#include "VLPrompt.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "audiohw/AudioBackend.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// These strings name what is already on the user's disk: a changed key or extension leaves earlier
// settings or presets unfound.
const QString kStateKey = QStringLiteral("Playthrough State");
const QString kEnabledKey = QStringLiteral("Playthrough Enabled");
const QString kOptionsKey = QStringLiteral("Playthrough Options Visible");
// Without the dot: presetPath() and the filter in presetNames() add it themselves.
const QString kExtension = QStringLiteral("vmplaythrough");

// Owns the shared controller. playthrough() sets it only after init() succeeded, so a half-made
// controller is never handed out.
VLPlaythrough *g_playthrough = nullptr;

void alert(const QString &message, const QString &information)
{
    VLPrompt prompt;
    prompt.messageText = message;
    prompt.informativeText = information;
    VLPrompts::run(prompt);
}

// The popup's items carry device IDs as their data. With no device, or one the popup doesn't list,
// the selection stays as it was. Changing the index emits currentIndexChanged, so the caller holds
// m_filling meanwhile.
void selectDevice(QComboBox *popup, const std::optional<VLAudioDevice> &device)
{
    if (!popup || !device)
        return;
    const int index = popup->findData(device->deviceID());
    if (index >= 0)
        popup->setCurrentIndex(index);
}

} // namespace

// ---------------------------------------------------------------------------------------
// The shared controller

VLPlaythrough::VLPlaythrough() = default;

// The bar, the view and both preset sheets are children of the window and go with it. The global
// is cleared here too, so that deleting the controller by another way than releaseShared() leaves
// no dangling pointer.
VLPlaythrough::~VLPlaythrough()
{
    delete m_window;
    if (g_playthrough == this)
        g_playthrough = nullptr;
}

// Makes the controller on first use. A failed init() returns null and leaves the global null, so
// the next call tries again; callers have to check the result.
VLPlaythrough *VLPlaythrough::playthrough()
{
    if (g_playthrough)
        return g_playthrough;
    auto *made = new VLPlaythrough;
    if (!made->init()) {
        delete made;
        return nullptr;
    }
    g_playthrough = made;
    return made;
}

// May be called more than once: deleting null does nothing, and a later playthrough() makes a new
// controller.
void VLPlaythrough::releaseShared()
{
    delete g_playthrough;
    g_playthrough = nullptr;
}

// Order matters: the stream exists first, then takes the stored devices, buffer size and map, and
// is started last, with those in place. Only a stream that can't be made ends in false; a failed
// construct(), restore or start shows its alert and the controller remains usable.
bool VLPlaythrough::init()
{
    VLError error;
    m_stream = VLOutputStream::make<VLPlaythroughStream>(&error);
    if (!m_stream) {
        error.alert();
        return false;
    }
    if (!m_stream->construct(&error))
        error.alert();
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QVariant stored = defaults.objectForKey(kStateKey);
    // No window exists yet, so the refresh calls at the end of setState() return without doing
    // anything.
    if (VLValue::isDictionary(stored))
        setState(VLValue::toMap(stored));
    // Only the user's last switch starts playthrough: a restored state never does.
    const QVariant enabled = defaults.objectForKey(kEnabledKey);
    // With no stored switch the stream is neither started nor stopped. A start that fails here
    // doesn't touch the stored switch, so the next launch tries again.
    if (enabled.isValid()) {
        VLError e;
        if (!(VLValue::toBool(enabled) ? m_stream->start(&e) : m_stream->stop(&e)) && !e.isNull())
            e.alert();
    }
    m_presetsDirectory = VLPaths::makerDirectory() + QStringLiteral("/Playthrough/Presets");
    QDir().mkpath(m_presetsDirectory);
    // Whoever made the controller, quitting closes the devices it holds: a program that
    // only opened the panel has no part in it.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &VLPlaythrough::releaseShared);
    return true;
}

void VLPlaythrough::openPanel()
{
    if (VLPlaythrough *p = playthrough())
        p->openWindow();
}

// Closes the window only when it is visible and active. One that lies behind other windows is
// brought to the front instead, so the user never has to toggle twice to see it.
void VLPlaythrough::togglePanel()
{
    VLPlaythrough *p = playthrough();
    if (!p)
        return;
    if (p->m_window && p->m_window->isVisible() && p->m_window->isActiveWindow())
        p->m_window->close();
    else
        p->openWindow();
}

void VLPlaythrough::openWindow()
{
    // Closing only hides the window: m_window stays set, and later openings reuse it with its size
    // and sheets.
    const bool first = !m_window;
    if (first) {
        buildWindow();
        if (VLDefaults::standardUserDefaults().boolForKey(kOptionsKey)) {
            showOptions(true, false);
            // The area takes its room inside the window, which still shows the whole matrix
            // and its labels.
            m_window->resize(m_window->width(), std::max(m_window->height(), fittingHeight() + kOptionsHeight));
        }
    }
    // Done at every opening, because syncControls() does nothing while there is no window: this is
    // where a newly built window first shows the stream's devices and switch.
    syncControls();
    m_view->update();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// ---------------------------------------------------------------------------------------
// State

QVariantMap VLPlaythrough::state()
{
    // A device key is left out when the stream has no such device, and setState() skips keys that
    // are absent. "latency" holds the buffer size in frames, not a time.
    QVariantMap s;
    s.insert(QStringLiteral("map"), m_stream->outputChannelMap().state());
    if (const auto in = m_stream->inputDevice())
        s.insert(QStringLiteral("inputDevice"), qint64(in->deviceID()));
    if (const auto out = m_stream->outputDevice())
        s.insert(QStringLiteral("outputDevice"), qint64(out->deviceID()));
    s.insert(QStringLiteral("latency"), qint64(m_stream->bufferFrames()));
    return s;
}

// Stores what the stream holds now, not what was asked of it, so call it after the stream has
// taken a change.
void VLPlaythrough::storeState()
{
    VLDefaults::standardUserDefaults().setObject(state(), kStateKey);
}

// Applies the dictionary in a fixed order: input device, output device, buffer size, channel map.
// The first failure stops the rest, but steps already done are not undone: if the output device is
// gone, the new input device stays while buffer size and map keep their old values. A missing key
// leaves its setting alone. Returns false after a failed step.
bool VLPlaythrough::setState(const QVariantMap &s)
{
    VLError error;
    bool ok = true;
    // A device that is gone fails its step (never silently the default), and nothing
    // after it is applied.
    const auto device = [&](const QString &key, bool input) {
        // ok is shared by both calls of this lambda, so a failed input device also keeps the
        // output device from being set.
        if (!ok || !s.contains(key))
            return;
        const uint32_t id = VLValue::uintForKey(s, key);
        const VLAudioDevice d(id);
        if (!d.isValid() || !d.hasPhysicalConnections(input, nullptr)) {
            ok = VLSetError(&error, VLAudioDeviceError::errorWithCode(platform::audiohw::kHardwareBadDeviceError,
                                                                      input ? QStringLiteral("Setting the input device")
                                                                            : QStringLiteral("Setting the output device")));
            return;
        }
        ok = input ? m_stream->setInputDevice(d, &error) : m_stream->setOutputDevice(d, &error);
    };
    device(QStringLiteral("inputDevice"), true);
    device(QStringLiteral("outputDevice"), false);
    if (ok && s.contains(QStringLiteral("latency"))) {
        const int64_t frames = VLValue::int64ForKey(s, QStringLiteral("latency"));
        // Checked in 64 bits before the cast: 4294967296 frames would otherwise become 0 as a
        // uint32_t. The size already in use is then skipped, so the stream isn't asked for a
        // change that changes nothing.
        if (frames <= 0 || frames > int64_t(UINT32_MAX))
            ok = VLSetError(&error, VLAudioDeviceError::errorWithCode(platform::audiohw::kHardwareIllegalOperationError,
                                                                      QStringLiteral("Setting the buffer frame size")));
        else if (uint32_t(frames) != m_stream->bufferFrames())
            ok = m_stream->setBufferFrames(uint32_t(frames), &error);
    }
    // The map comes last, once the devices it is meant for are set.
    if (ok && s.contains(QStringLiteral("map")))
        m_stream->setOutputChannelMap(VLChannelMap::mapWithState(VLValue::mapForKey(s, QStringLiteral("map"))));
    if (!ok && !error.isNull())
        error.alert();
    // Refreshed after a failure as well, since some of the steps may have been applied.
    syncControls();
    updateBufferSizePopup();
    if (m_view)
        m_view->update();
    return ok;
}

// ---------------------------------------------------------------------------------------
// Presets

QStringList VLPlaythrough::presetNames() const
{
    QStringList names;
    // Read from disk at each call, sorted by name. Only the last extension is cut off, so
    // "a.b.vmplaythrough" gives "a.b", from which presetPath() makes the same file name again.
    const QFileInfoList files =
        QDir(m_presetsDirectory).entryInfoList({QStringLiteral("*.") + kExtension}, QDir::Files, QDir::Name);
    for (const QFileInfo &f : files)
        names << f.completeBaseName();
    return names;
}

// Joins the parts without checking the name. Pass only names from presetNames() or ones that
// VLPresetName::fileName() has accepted.
QString VLPlaythrough::presetPath(const QString &fileName) const
{
    return m_presetsDirectory + QLatin1Char('/') + fileName + QLatin1Char('.') + kExtension;
}

// True means the file was read as a dictionary, not that each setting was applied: setState()
// shows its own alert for a step that fails. What is then stored is the stream's resulting state,
// which may differ from the file's.
bool VLPlaythrough::loadPreset(const QString &path)
{
    // Files from anywhere: only a regular file of bounded size, read as a dictionary.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > VLPropertyList::kMaxInputBytes)
        return false;
    const QVariant value = VLPropertyList::fromFile(path);
    if (!VLValue::isDictionary(value))
        return false;
    setState(VLValue::toMap(value));
    storeState();
    return true;
}

// False covers a refused name, a preset the user chose to keep and a failed write;
// savePresetFromSheet() relies on this to decide whether the sheet closes.
bool VLPlaythrough::savePreset(const QString &name)
{
    QString reason;
    const QString fileName = VLPresetName::fileName(name, &reason);
    if (fileName.isEmpty()) {
        alert(tr("The preset could not be saved."), reason);
        return false;
    }
    const QString path = presetPath(fileName);
    if (QFileInfo::exists(path)) {
        VLPrompt prompt;
        prompt.messageText = tr("\"%1\" already exists. Do you want to replace it?").arg(fileName);
        prompt.informativeText =
            tr("A preset with the same name already exists. Replacing it will overwrite its current contents.");
        prompt.buttons = QStringList{tr("Replace"), tr("Cancel")};
        prompt.identifier = QStringLiteral("VLPlaythrough:replace");
        // The answer is the index into the buttons above: 0 is "Replace", and anything else keeps
        // the old preset. Reordering the buttons would turn the meaning round.
        if (VLPrompts::run(prompt) != 0)
            return false;
    }
    // Written whole beside it, then put in its place: a failed save keeps the old preset.
    VLError error;
    if (!VLPropertyList::writeToFile(state(), path, &error)) {
        alert(tr("The preset could not be saved."), error.failureReason());
        return false;
    }
    // The menu and the manage table both copy the names on disk, so each change to the preset
    // files refreshes both. Either call returns at once if its widget hasn't been built.
    updatePresetsPopup();
    reloadManageTable();
    return true;
}

bool VLPlaythrough::renamePreset(const QString &from, const QString &to)
{
    // An edit that ends with the same text is no rename, and a move of the file onto itself is not
    // tried.
    if (from == to)
        return true;
    QString reason;
    const QString fileName = VLPresetName::fileName(to, &reason);
    if (fileName.isEmpty()) {
        alert(tr("The preset could not be renamed."), reason);
        return false;
    }
    VLError error;
    const bool moved = VLFile::movePath(presetPath(from), presetPath(fileName), &error);
    if (!moved)
        alert(tr("The preset could not be renamed."), error.failureReason());
    // Done whether or not the file moved: after a failed move the edited cell goes back to the
    // name that is on disk.
    updatePresetsPopup();
    reloadManageTable();
    return moved;
}

bool VLPlaythrough::removePreset(const QString &name)
{
    // The lists are read again even when the removal fails, for example because the file had
    // already gone, so a stale name disappears.
    const bool removed = QFile::remove(presetPath(name));
    updatePresetsPopup();
    reloadManageTable();
    return removed;
}

// ---------------------------------------------------------------------------------------
// Buffer sizes

std::vector<uint32_t> VLPlaythrough::bufferSizes(uint64_t inMin, uint64_t inLength, uint64_t outMin,
                                                 uint64_t outLength)
{
    // A range that could not be read ({0, 0}) offers nothing.
    std::vector<uint32_t> sizes;
    // Each range is a start and a length, and its end (start + length) is not part of it. The
    // result is the powers of two from 64 up that lie in both. Input 32 with length 4065 ends at
    // 4097, output 128 with length 897 ends at 1025: begin is 128, end is 1025, and the sizes are
    // 128, 256, 512 and 1024. Ranges that don't overlap give an empty list.
    if (inLength == 0 || outLength == 0)
        return sizes;
    const uint64_t begin = std::max(inMin, outMin);
    const uint64_t end = std::min(inMin + inLength, outMin + outLength);
    // The counter has 64 bits so that doubling 2147483648 passes UINT32_MAX and ends the loop; in
    // 32 bits it would wrap to 0 and never get there.
    for (uint64_t d = 64; d <= UINT32_MAX; d *= 2) {
        if (d >= begin && d < end)
            sizes.push_back(uint32_t(d));
        if (d >= end)
            break;
    }
    return sizes;
}

// The sizes depend on both devices, so this runs after each change of device as well as of size.
// With either device missing the list stays empty.
void VLPlaythrough::updateBufferSizePopup()
{
    if (!m_bufferSizePopup)
        return;
    // clear(), addItem() and setCurrentIndex() can each emit currentIndexChanged; without the flag
    // changeBufferSize() would take that for the user's choice. The flag is a plain bool, not a
    // count, so one filling section must not call another.
    m_filling = true;
    m_bufferSizePopup->clear();
    const auto in = m_stream->inputDevice();
    const auto out = m_stream->outputDevice();
    if (in && out) {
        const VLSampleRange r = in->bufferFrameSizeRange(true, nullptr);
        const VLSampleRange s = out->bufferFrameSizeRange(false, nullptr);
        for (uint32_t d : bufferSizes(uint64_t(r.location), uint64_t(r.length), uint64_t(s.location), uint64_t(s.length)))
            m_bufferSizePopup->addItem(QString::number(d), d);
    }
    // A size in use that isn't among those offered, such as 480, gives -1: the popup then shows no
    // selection rather than a wrong one, and changeBufferSize() ignores that index.
    const int current = m_bufferSizePopup->findData(m_stream->bufferFrames());
    m_bufferSizePopup->setCurrentIndex(current);
    m_filling = false;
}

// ---------------------------------------------------------------------------------------
// Actions

void VLPlaythrough::changeEnabled(bool on)
{
    VLError error;
    // The switch is stored only once the stream has obeyed, so the next launch repeats the last
    // switch that worked. After a failure syncControls() puts the box back to the stream's real
    // state.
    if (on ? m_stream->start(&error) : m_stream->stop(&error))
        VLDefaults::standardUserDefaults().setBool(on, kEnabledKey);
    else if (!error.isNull())
        error.alert();
    syncControls();
}

void VLPlaythrough::changeInputDevice()
{
    changeDevice(true);
}

void VLPlaythrough::changeOutputDevice()
{
    changeDevice(false);
}

// Common to both popups. If the stream refuses the device, nothing is stored and syncControls()
// selects the stream's own device again; the buffer sizes and the view are refreshed either way.
void VLPlaythrough::changeDevice(bool input)
{
    if (m_filling)
        return;
    VLError error;
    const auto device = VLAudioDeviceUI::selectedDevice(input ? *m_inputDevicePopup : *m_outputDevicePopup);
    if (input ? m_stream->setInputDevice(device, &error) : m_stream->setOutputDevice(device, &error))
        storeState();
    else if (!error.isNull())
        error.alert();
    syncControls();
    updateBufferSizePopup();
    m_view->update();
}

void VLPlaythrough::configureInputDevice()
{
    if (const auto device = m_stream->inputDevice())
        device->configure();
}

void VLPlaythrough::configureOutputDevice()
{
    if (const auto device = m_stream->outputDevice())
        device->configure();
}

void VLPlaythrough::changeBufferSize()
{
    if (m_filling || m_bufferSizePopup->currentIndex() < 0)
        return;
    VLError error;
    if (m_stream->setBufferFrames(VLValue::toUInt32(m_bufferSizePopup->currentData()), &error))
        storeState();
    else if (!error.isNull())
        error.alert();
    syncControls();
    updateBufferSizePopup();
}

// Replaces the channel map with an empty one and stores that, so it stays cleared at the next
// launch. Devices, buffer size and the on/off switch are left as they are.
void VLPlaythrough::clear()
{
    m_stream->setOutputChannelMap(VLChannelMap());
    storeState();
    if (m_view)
        m_view->matrixView()->update();
}

void VLPlaythrough::syncControls()
{
    if (!m_window)
        return;
    // Set only around the selections below, whose signals would otherwise reach changeDevice() and
    // set the same devices again.
    m_filling = true;
    m_enabledButton->setChecked(m_stream->isRunning());
    selectDevice(m_inputDevicePopup, m_stream->inputDevice());
    selectDevice(m_outputDevicePopup, m_stream->outputDevice());
    m_filling = false;
}

// ---------------------------------------------------------------------------------------
// The window

void VLPlaythrough::buildWindow()
{
    // Has no parent widget, so the destructor deletes it.
    m_window = new QWidget(nullptr, Qt::Tool);
    m_window->setObjectName(QStringLiteral("VLPlaythrough"));
    m_window->setWindowTitle(tr("Playthrough"));
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_bar = new VLBar(m_window);
    m_bar->setObjectName(QStringLiteral("bar"));
    auto *barLayout = new QVBoxLayout(m_bar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    auto *top = new QHBoxLayout;
    m_optionsButton = new QToolButton(m_bar);
    m_optionsButton->setObjectName(QStringLiteral("optionsButton"));
    m_optionsButton->setCheckable(true);
    m_optionsButton->setArrowType(Qt::RightArrow);
    m_optionsButton->setAccessibleName(tr("Options"));
    m_optionsButton->setAutoRaise(true);
    m_enabledButton = new QCheckBox(tr("Playthrough"), m_bar);
    m_enabledButton->setObjectName(QStringLiteral("enabledButton"));
    m_presetsPopup = new QToolButton(m_bar);
    m_presetsPopup->setObjectName(QStringLiteral("presetsPopup"));
    m_presetsPopup->setText(tr("Presets"));
    m_presetsPopup->setPopupMode(QToolButton::InstantPopup);
    m_presetsPopup->setMenu(new QMenu(m_presetsPopup));
    top->addWidget(m_optionsButton);
    top->addWidget(m_enabledButton);
    top->addStretch();
    top->addWidget(m_presetsPopup);
    barLayout->addLayout(top);

    m_options = new QWidget(m_bar);
    // Fixed, so that showing the area takes a known height; showOptions() changes the window by
    // kOptionsHeight, 8 pixels more than this.
    m_options->setFixedHeight(kOptionsHeight - 8);
    auto *grid = new QGridLayout(m_options);
    grid->setContentsMargins(0, 0, 0, 0);
    m_inputDevicePopup = new QComboBox(m_options);
    m_inputDevicePopup->setObjectName(QStringLiteral("inputDevicePopup"));
    m_inputDevicePopup->setAccessibleName(tr("Input"));
    m_outputDevicePopup = new QComboBox(m_options);
    m_outputDevicePopup->setObjectName(QStringLiteral("outputDevicePopup"));
    m_outputDevicePopup->setAccessibleName(tr("Output"));
    m_bufferSizePopup = new QComboBox(m_options);
    m_bufferSizePopup->setObjectName(QStringLiteral("bufferSizePopup"));
    m_bufferSizePopup->setAccessibleName(tr("Buffer Size"));
    auto *configureInput = new QPushButton(tr("Configure..."), m_options);
    configureInput->setObjectName(QStringLiteral("configureInputButton"));
    auto *configureOutput = new QPushButton(tr("Configure..."), m_options);
    configureOutput->setObjectName(QStringLiteral("configureOutputButton"));
    grid->addWidget(new QLabel(tr("Input:"), m_options), 0, 0);
    grid->addWidget(m_inputDevicePopup, 0, 1);
    grid->addWidget(configureInput, 0, 2);
    grid->addWidget(new QLabel(tr("Buffer:"), m_options), 0, 3);
    grid->addWidget(m_bufferSizePopup, 0, 4);
    grid->addWidget(new QLabel(tr("Output:"), m_options), 1, 0);
    grid->addWidget(m_outputDevicePopup, 1, 1);
    grid->addWidget(configureOutput, 1, 2);
    m_options->hide();
    barLayout->addWidget(m_options);
    layout->addWidget(m_bar);

    m_view = new VLPlaythroughView(this, m_window);
    layout->addWidget(m_view, 1);

    // The popups are filled before their signals are connected below, so building the window can't
    // change the stream. The stream's own devices are selected afterwards, by syncControls() in
    // openWindow().
    m_filling = true;
    VLAudioDeviceUI::buildPopupWithInputDevices(*m_inputDevicePopup);
    VLAudioDeviceUI::buildPopupWithOutputDevices(*m_outputDevicePopup);
    m_filling = false;
    updatePresetsPopup();
    updateBufferSizePopup();

    connect(m_optionsButton, &QToolButton::clicked, this, &VLPlaythrough::toggleOptions);
    // clicked, not toggled: it comes from the user only, so setChecked() in syncControls() doesn't
    // start or stop the stream.
    connect(m_enabledButton, &QCheckBox::clicked, this, &VLPlaythrough::changeEnabled);
    connect(m_inputDevicePopup, &QComboBox::currentIndexChanged, this, &VLPlaythrough::changeInputDevice);
    connect(m_outputDevicePopup, &QComboBox::currentIndexChanged, this, &VLPlaythrough::changeOutputDevice);
    connect(m_bufferSizePopup, &QComboBox::currentIndexChanged, this, &VLPlaythrough::changeBufferSize);
    connect(configureInput, &QPushButton::clicked, this, &VLPlaythrough::configureInputDevice);
    connect(configureOutput, &QPushButton::clicked, this, &VLPlaythrough::configureOutputDevice);

    m_window->installEventFilter(this);
    m_window->resize(std::max(m_view->minimumSizeForChannels().width() + 40, 380), fittingHeight());
}

// Needs the view and the bar, so it is valid only after buildWindow() has made them. It adds the
// height of the whole channel view, the bar's preferred height and 40 pixels.
int VLPlaythrough::fittingHeight() const
{
    return m_view->minimumSizeForChannels().height() + m_bar->sizeHint().height() + 40;
}

bool VLPlaythrough::eventFilter(QObject *watched, QEvent *event)
{
    // The same event also comes for minimizing and for the return to normal that showNormal()
    // causes; the isMaximized() test lets those pass, so the handler doesn't set itself off again.
    // The event is not swallowed: the base class's answer is returned.
    if (watched == m_window && event->type() == QEvent::WindowStateChange && m_window->isMaximized()) {
        // After the window system's own change is through: the standard frame, keeping the
        // top-left corner.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_window)
                    return;
                const QRect frame = m_window->geometry();
                m_window->showNormal();
                m_window->setGeometry(m_view->standardFrame(frame, m_bar->height()));
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void VLPlaythrough::showOptions(bool shown, bool resizeWindow)
{
    const int change = shown ? kOptionsHeight : -kOptionsHeight;
    // Taken before the area is shown or hidden, so the new height is counted from the one the user
    // had.
    const QSize size = m_window->size();
    m_options->setVisible(shown);
    m_optionsButton->setChecked(shown);
    m_optionsButton->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    // The first opening shows the area inside the window as it is; a toggle grows the
    // window downward instead.
    m_window->resize(size.width(), resizeWindow ? std::max(0, size.height() + change) : size.height());
}

void VLPlaythrough::toggleOptions()
{
    // The button is checkable, so by the time clicked arrives it already has its new state: that
    // state is what to show and what to store for the next opening.
    const bool shown = m_optionsButton->isChecked();
    showOptions(shown, true);
    VLDefaults::standardUserDefaults().setBool(shown, kOptionsKey);
}

void VLPlaythrough::updatePresetsPopup()
{
    if (!m_presetsPopup)
        return;
    QMenu *menu = m_presetsPopup->menu();
    // Also deletes the menu's old actions, so no pointer to one may be kept across this call.
    menu->clear();
    const QStringList names = presetNames();
    // Each action holds its own copy of the name, since the list is gone by the time the user
    // picks one. The file is looked for then, not now.
    for (const QString &name : names)
        menu->addAction(name, this, [this, name] { loadPreset(presetPath(name)); });
    if (!names.isEmpty())
        menu->addSeparator();
    menu->addAction(tr("Clear"), this, &VLPlaythrough::clear);
    menu->addSeparator();
    menu->addAction(tr("Load..."), this, [this] {
        VLPathRequest request;
        request.fileTypes = QStringList{kExtension};
        request.identifier = QStringLiteral("VLPlaythrough:load");
        // An empty path means the user chose no file.
        const QString path = VLPrompts::requestPath(request);
        if (!path.isEmpty())
            loadPreset(path);
    });
    menu->addAction(tr("Save..."), this, [this] {
        // Built once and reused; only the text is cleared for each opening. open() returns at
        // once, so saving happens in savePresetFromSheet() when the user accepts.
        if (!m_savePanel) {
            m_savePanel = new QDialog(m_window);
            m_savePanel->setObjectName(QStringLiteral("savePanel"));
            m_savePanel->setWindowModality(Qt::WindowModal);
            auto *l = new QVBoxLayout(m_savePanel);
            l->addWidget(new QLabel(tr("Save the playthrough setting as:"), m_savePanel));
            m_presetNameText = new QLineEdit(m_savePanel);
            m_presetNameText->setObjectName(QStringLiteral("presetNameText"));
            l->addWidget(m_presetNameText);
            auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, m_savePanel);
            l->addWidget(buttons);
            connect(buttons, &QDialogButtonBox::accepted, this, &VLPlaythrough::savePresetFromSheet);
            connect(buttons, &QDialogButtonBox::rejected, m_savePanel, &QDialog::reject);
        }
        m_presetNameText->clear();
        m_savePanel->open();
    });
    menu->addAction(tr("Manage..."), this, &VLPlaythrough::managePresets);
}

void VLPlaythrough::savePresetFromSheet()
{
    // A refused name, a kept preset or a failed write leave the sheet open.
    if (savePreset(m_presetNameText->text()))
        m_savePanel->accept();
}

void VLPlaythrough::managePresets()
{
    if (!m_managePanel) {
        m_managePanel = new QDialog(m_window);
        m_managePanel->setObjectName(QStringLiteral("managePanel"));
        m_managePanel->setWindowModality(Qt::WindowModal);
        auto *l = new QVBoxLayout(m_managePanel);
        m_manageTable = new QTableWidget(0, 1, m_managePanel);
        m_manageTable->setObjectName(QStringLiteral("manageTable"));
        m_manageTable->horizontalHeader()->hide();
        m_manageTable->horizontalHeader()->setStretchLastSection(true);
        m_manageTable->verticalHeader()->hide();
        l->addWidget(m_manageTable);
        auto *row = new QHBoxLayout;
        auto *add = new QPushButton(tr("Add"), m_managePanel);
        m_removePresetButton = new QPushButton(tr("Remove"), m_managePanel);
        m_removePresetButton->setObjectName(QStringLiteral("removePresetButton"));
        auto *done = new QPushButton(tr("Done"), m_managePanel);
        row->addWidget(add);
        row->addWidget(m_removePresetButton);
        row->addStretch();
        row->addWidget(done);
        l->addLayout(row);
        // "Remove" works on the selected rows, so it is enabled only while there are some.
        connect(m_manageTable, &QTableWidget::itemSelectionChanged, this, [this] {
            m_removePresetButton->setEnabled(!m_manageTable->selectedItems().isEmpty());
        });
        connect(m_manageTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
            // Filling the table emits itemChanged as well; m_filling keeps that from being taken
            // for a rename. The old name comes from m_presets, because the cell already holds the
            // new text.
            if (m_filling || item->row() >= m_presets.size())
                return;
            const QString from = m_presets.at(item->row());
            const QString to = item->text();
            // Queued because renamePreset() reloads the table, which replaces the very item whose
            // signal is being delivered. Both names are copied, so nothing refers to the item
            // later.
            QMetaObject::invokeMethod(this, [this, from, to] { renamePreset(from, to); }, Qt::QueuedConnection);
        });
        connect(m_removePresetButton, &QPushButton::clicked, this, [this] {
            const QList<QTableWidgetItem *> selected = m_manageTable->selectedItems();
            // The names are collected first: each removePreset() reloads the table and m_presets,
            // after which the selected items and their row numbers no longer hold.
            QStringList names;
            for (const QTableWidgetItem *item : selected)
                if (item->row() < m_presets.size())
                    names << m_presets.at(item->row());
            for (const QString &name : names)
                removePreset(name);
        });
        connect(add, &QPushButton::clicked, this, [this] {
            // The manage sheet closes before the save sheet opens, as both are modal to the same
            // window. The menu action is found by its text, so "Save..." here and in
            // updatePresetsPopup() have to stay the same.
            m_managePanel->accept();
            for (QAction *a : m_presetsPopup->menu()->actions())
                if (a->text() == tr("Save..."))
                    a->trigger();
        });
        connect(done, &QPushButton::clicked, m_managePanel, &QDialog::accept);
    }
    // Read again at each opening, so preset files added or deleted outside the program since then
    // show up.
    reloadManageTable();
    m_managePanel->open();
}

void VLPlaythrough::reloadManageTable()
{
    if (!m_manageTable)
        return;
    m_filling = true;
    // Row r of the table is m_presets[r], the name as it is on disk. Rename and remove use this to
    // find the file, so the list and the rows have to be refilled together.
    m_presets = presetNames();
    m_manageTable->setRowCount(int(m_presets.size()));
    for (int r = 0; r < m_presets.size(); ++r)
        m_manageTable->setItem(r, 0, new QTableWidgetItem(m_presets.at(r)));
    m_removePresetButton->setEnabled(!m_manageTable->selectedItems().isEmpty());
    m_filling = false;
}
