// VLRemoteControl: the buttons of an infrared remote, each press a message to the delegate
// (menu, play, next, previous, volume up, volume down).
//
// The receiver is the kernel's remote-control input device (found and read through
// platform/remote). Enabling opens it and takes it for this process alone (the desktop's
// own handling of the remote stops while it is enabled); start() then delivers its
// presses on the thread that enabled it, through the event loop. No receiver, or one held
// elsewhere: a warning in the log (domain "VLRemoteControl"), nothing else changes. Only
// the receiver is ever opened, never another input device. Quitting the application
// disables it.
//
// Main thread (the enabling thread) only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::remote {
class EventSource;
}
class QSocketNotifier;
class VLRemoteControl;

// A delegate answers the buttons it overrides; the others send nothing.
class VLRemoteControlDelegate {
public:
    virtual ~VLRemoteControlDelegate() = default;
    virtual void menuClicked(VLRemoteControl *) {}
    virtual void playClicked(VLRemoteControl *) {}
    virtual void nextClicked(VLRemoteControl *) {}
    virtual void previousClicked(VLRemoteControl *) {}
    virtual void volumeUpClicked(VLRemoteControl *) {}
    virtual void volumeDownClicked(VLRemoteControl *) {}
};

class VLRemoteControl : public QObject {
    Q_OBJECT
public:
    // Where the receiver comes from: what finds its node (empty: none) and what opens it.
    struct Backend {
        std::function<QString()> find;
        std::function<std::unique_ptr<platform::remote::EventSource>(const QString &node, QString *error)> open;

        // The machine's receiver in /sys and /dev, read through libevdev.
        static Backend system();
    };

    // The single remote control over the real receiver, made (and enabled) on first use.
    static VLRemoteControl *remoteControl();

    // Made enabled, as remoteControl() makes it.
    explicit VLRemoteControl(Backend backend, QObject *parent = nullptr);
    ~VLRemoteControl() override;

    VLRemoteControlDelegate *delegate() const { return m_delegate; }
    void setDelegate(VLRemoteControlDelegate *delegate) { m_delegate = delegate; } // not owned

    bool enabled() const { return m_source != nullptr; }
    void setEnabled(bool enabled);
    // Delivery of presses; enabling alone does not start it. Nothing while disabled.
    void start();
    void stop();

    // The button (the cookie of the original remote: 7 menu, 8 play, 9 next, 10 previous,
    // 12 volume up, 13 volume down) that a key code is; 0 for any other key.
    static int cookieForKey(uint16_t code);

    // Reads every waiting event and sends the presses (the receiver's descriptor is
    // readable).
    void remoteControlEvent();

private:
    void initQueue();
    void teardown();
    void send(int cookie);

    Backend m_backend;
    VLRemoteControlDelegate *m_delegate = nullptr;
    std::unique_ptr<platform::remote::EventSource> m_source;
    QSocketNotifier *m_notifier = nullptr;
    uint64_t m_generation = 0; // changes at each teardown: a delegate may disable us mid-drain
};
