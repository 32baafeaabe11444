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
    // token for removeObserver. `context` must live on the main thread.
    int addObserver(QObject *context, const QString &name, const void *sender, Handler handler);
    void removeObserver(int token);
    // Removes every subscription of the context.
    void removeObserver(QObject *context);

    // Any thread.
    void post(const QString &name, const void *sender = nullptr, const QVariantMap &userInfo = {});

private:
    VLNotificationCenter() = default;
    struct Impl;
    Impl *impl();
};
