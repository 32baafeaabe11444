// The notification hub: named notifications with a sender and a user-info dictionary.
//
// Delivery is always on the main thread: a post from the main thread delivers at once,
// a post from another thread is queued to main. Observers subscribe with a context
// QObject; the subscription ends when the context is destroyed. A notification's sender
// is only compared with the observer's filter, never dereferenced.
#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>

class QObject;

struct VLNotification {
    QString name;
    const void *sender = nullptr;
    QVariantMap userInfo;
};

class VLNotificationCenter {
public:
    using Handler = std::function<void(const VLNotification &)>;

    static VLNotificationCenter &defaultCenter();

    // Observes `name` (empty: every name) from `sender` (nullptr: any sender). Answers a
    // token (> 0) for removeObserver, or 0 for an empty handler. `context` must live on
    // the main thread; without one the subscription lasts until removed. Any thread.
    int addObserver(QObject *context, const QString &name, const void *sender, Handler handler);
    // Any thread; unknown tokens are ignored. Removed on the main thread (also from
    // inside a handler), an observer is not called again, not even by the delivery under
    // way; removed on another thread, it may still see one delivery that had started.
    void removeObserver(int token);
    // Removes every subscription of the context.
    void removeObserver(QObject *context);

    // Any thread. From the main thread the observers run before post returns; from
    // another thread they run later on main, in the order that thread posted.
    void post(const QString &name, const void *sender = nullptr, const QVariantMap &userInfo = {});

private:
    VLNotificationCenter() = default;
    struct Impl;
    Impl *impl();
};
