/*
 * Turns key presses from a grabbed input device into calls on a delegate. initQueue() finds, opens
 * and grabs the device and makes a notifier, which start() and stop() switch on and off. When the
 * notifier fires, remoteControlEvent() drains the source and send() picks the delegate's method.
 * teardown() releases both and raises the generation, which tells a drain still running that its
 * source is gone.
 */
#include "VLRemoteControl.h"

#include "VLApplicationLog.h"
#include "remote/RemoteInput.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <linux/input-event-codes.h>

namespace {

const QString kDomain = QStringLiteral("VLRemoteControl");

constexpr int kMenu = 7, kPlay = 8, kNext = 9, kPrevious = 10, kVolumeUp = 12, kVolumeDown = 13;

VLRemoteControl *g_remoteControl = nullptr;

} // namespace

VLRemoteControl *VLRemoteControl::remoteControl()
{
    // The application object, if there is one, owns the control. The destructor clears the
    // pointer, so a later call makes a new one.
    if (!g_remoteControl)
        g_remoteControl = new VLRemoteControl(Backend::system(), QCoreApplication::instance());
    return g_remoteControl;
}

VLRemoteControl::Backend VLRemoteControl::Backend::system()
{
    return Backend{[] { return platform::remote::findReceiver(); },
                   [](const QString &node, QString *error) { return platform::remote::openDevice(node, error); }};
}

VLRemoteControl::VLRemoteControl(Backend backend, QObject *parent) : QObject(parent), m_backend(std::move(backend))
{
    // Quitting gives the grab back while the application object still exists, without waiting for
    // this object's destruction.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { setEnabled(false); });
    setEnabled(true);
}

VLRemoteControl::~VLRemoteControl()
{
    teardown();
    if (g_remoteControl == this)
        g_remoteControl = nullptr;
}

int VLRemoteControl::cookieForKey(uint16_t code)
{
    switch (code) {
    case KEY_MENU:
        return kMenu;
    case KEY_PLAYPAUSE:
    case KEY_PLAY:
        return kPlay;
    case KEY_NEXTSONG:
        return kNext;
    case KEY_PREVIOUSSONG:
        return kPrevious;
    case KEY_VOLUMEUP:
        return kVolumeUp;
    case KEY_VOLUMEDOWN:
        return kVolumeDown;
    default:
        return 0;
    }
}

void VLRemoteControl::setEnabled(bool enabled)
{
    // enabled() follows m_source, so a repeated call cannot grab twice, while enabling after a
    // failed attempt tries again.
    if (enabled == this->enabled())
        return;
    if (enabled)
        initQueue();
    else
        teardown();
}

void VLRemoteControl::initQueue()
{
    const QString node = m_backend.find ? m_backend.find() : QString();
    if (node.isEmpty()) {
        VL_LOG_WARNING(kDomain, this, QStringLiteral("Finding the remote receiver failed"));
        return;
    }
    QString reason;
    // The source stays in a local until the checks have passed, so an early return destroys it and
    // enabled() stays false.
    std::unique_ptr<platform::remote::EventSource> source =
        m_backend.open ? m_backend.open(node, &reason) : nullptr;
    if (!source) {
        VL_LOG_WARNING(kDomain, this, QStringLiteral("Creating the plugin for the remote failed: %1: %2").arg(node, reason));
        return;
    }
    if (!source->grab()) {
        VL_LOG_WARNING(kDomain, this, QStringLiteral("Attempting to sieze the remote failed: %1").arg(node));
        return;
    }
    // From here a failure lets the receiver go: holding it without reading it would leave
    // the remote dead for the whole desktop.
    bool hasButtons = false;
    // One key that cookieForKey() knows is enough; a device with none of them could never send a
    // press.
    for (uint16_t code : {KEY_MENU, KEY_PLAYPAUSE, KEY_PLAY, KEY_NEXTSONG, KEY_PREVIOUSSONG, KEY_VOLUMEUP, KEY_VOLUMEDOWN})
        hasButtons = hasButtons || source->hasKey(code);
    if (!hasButtons) {
        source->ungrab();
        VL_LOG_WARNING(kDomain, this, QStringLiteral("Retrieving the remote interface elements failed: %1").arg(node));
        return;
    }
    if (source->fd() < 0) {
        source->ungrab();
        VL_LOG_WARNING(kDomain, this, QStringLiteral("Creating the remote queue failed: %1").arg(node));
        return;
    }
    m_source = std::move(source);
    m_notifier = new QSocketNotifier(m_source->fd(), QSocketNotifier::Read, this);
    // Qt switches a new notifier on at once, so it is switched off here until start().
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &VLRemoteControl::remoteControlEvent);
}

void VLRemoteControl::teardown()
{
    // If a delegate disables and enables the control within one press, m_source is set again but
    // the generation differs, so the old drain stops.
    ++m_generation;
    // The notifier goes first, because it watches a descriptor that belongs to the source.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_source) {
        m_source->ungrab();
        m_source.reset();
    }
}

void VLRemoteControl::start()
{
    // Disabling deletes the notifier, so start() has to be called again after the control is
    // enabled anew.
    if (m_notifier)
        m_notifier->setEnabled(true);
}

void VLRemoteControl::stop()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
}

void VLRemoteControl::remoteControlEvent()
{
    using platform::remote::ReadStatus;
    const uint64_t generation = m_generation;
    bool sync = false;
    // A delegate may disable the remote (or end it) while it takes a press.
    while (m_source && generation == m_generation) {
        platform::remote::Event event;
        switch (m_source->next(event, sync)) {
        case ReadStatus::Again:
            // In normal mode Again means that nothing is waiting and the drain ends. In sync mode
            // it ends the resync, and normal reading resumes.
            if (!sync)
                return;
            sync = false;
            break;
        case ReadStatus::Dropped:
            // The kernel dropped events: the key state's change follows in sync mode; a key
            // that went down meanwhile is a press the user made.
            sync = true;
            break;
        case ReadStatus::Failed:
            // Unplugged or broken: its descriptor would stay readable for ever.
            VL_LOG_WARNING(kDomain, this, QStringLiteral("Reading the remote failed"));
            // This destroys the source, so the loop must not go round again.
            setEnabled(false);
            return;
        case ReadStatus::Event:
            // 1 is a press; 0 (release) and 2 (auto-repeat) are not.
            if (event.type == EV_KEY && event.value == 1)
                send(cookieForKey(event.code));
            break;
        }
    }
}

// A KEY_PLAY press arrives as 8 and becomes playClicked(); the 0 of an unknown key matches no case
// and is dropped.
void VLRemoteControl::send(int cookie)
{
    VLRemoteControlDelegate *d = m_delegate;
    if (!d)
        return;
    switch (cookie) {
    case kMenu:
        d->menuClicked(this);
        break;
    case kPlay:
        d->playClicked(this);
        break;
    case kNext:
        d->nextClicked(this);
        break;
    case kPrevious:
        d->previousClicked(this);
        break;
    case kVolumeUp:
        d->volumeUpClicked(this);
        break;
    case kVolumeDown:
        d->volumeDownClicked(this);
        break;
    default:
        break;
    }
}
