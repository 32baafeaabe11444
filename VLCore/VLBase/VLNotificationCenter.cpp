#include "VLNotificationCenter.h"

#include "VLThreads.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Subscription {
    int token = 0;
    QObject *context = nullptr;  // compared only; the destroyed() connection ends us first
    QString name;
    const void *sender = nullptr;
    VLNotificationCenter::Handler handler;
    QMetaObject::Connection destroyedConnection;
    // Cleared on removal, so a delivery already walking its copy skips us.
    std::atomic<bool> alive{true};

    bool matches(const VLNotification &n) const
    {
        return (name.isEmpty() || name == n.name) && (sender == nullptr || sender == n.sender);
    }
};

using SubscriptionPtr = std::shared_ptr<Subscription>;

} // namespace

struct VLNotificationCenter::Impl {
    std::mutex mutex;
    std::vector<SubscriptionPtr> subscriptions;
    int nextToken = 1;

    // Takes the matching subscriptions out of the list; the caller marks them dead and,
    // outside the lock, disconnects them.
    template <typename Pred> std::vector<SubscriptionPtr> takeIf(Pred pred)
    {
        std::vector<SubscriptionPtr> taken;
        std::lock_guard lock(mutex);
        auto keep = subscriptions.begin();
        for (auto it = subscriptions.begin(); it != subscriptions.end(); ++it) {
            if (pred(**it))
                taken.push_back(std::move(*it));
            else
                *keep++ = std::move(*it);
        }
        subscriptions.erase(keep, subscriptions.end());
        for (const SubscriptionPtr &s : taken)
            s->alive.store(false);
        return taken;
    }

    static void disconnect(const std::vector<SubscriptionPtr> &taken)
    {
        for (const SubscriptionPtr &s : taken)
            QObject::disconnect(s->destroyedConnection);
    }

    void deliver(const VLNotification &n)
    {
        // Observers may subscribe, unsubscribe or post while we call them: walk a copy
        // taken without holding the lock across any handler.
        std::vector<SubscriptionPtr> targets;
        {
            std::lock_guard lock(mutex);
            for (const SubscriptionPtr &s : subscriptions) {
                if (s->matches(n))
                    targets.push_back(s);
            }
        }
        for (const SubscriptionPtr &s : targets) {
            if (s->alive.load())
                s->handler(n);
        }
    }
};

VLNotificationCenter &VLNotificationCenter::defaultCenter()
{
    static VLNotificationCenter center;
    return center;
}

VLNotificationCenter::Impl *VLNotificationCenter::impl()
{
    // Never destroyed: contexts and worker threads may outlive static destruction.
    static Impl *const state = new Impl;
    return state;
}

int VLNotificationCenter::addObserver(QObject *context, const QString &name, const void *sender,
                                      Handler handler)
{
    if (!handler)
        return 0;
    Impl *d = impl();
    auto s = std::make_shared<Subscription>();
    s->context = context;
    s->name = name;
    s->sender = sender;
    s->handler = std::move(handler);
    {
        std::lock_guard lock(d->mutex);
        s->token = d->nextToken++;
    }
    if (context) {
        const int token = s->token;
        // The object is dying: its connections go with it, so only forget the entry.
        s->destroyedConnection = QObject::connect(context, &QObject::destroyed, [d, token] {
            d->takeIf([token](const Subscription &x) { return x.token == token; });
        });
    }
    // Listed only once complete, so no other thread sees a half-made entry.
    {
        std::lock_guard lock(d->mutex);
        d->subscriptions.push_back(s);
    }
    return s->token;
}

void VLNotificationCenter::removeObserver(int token)
{
    Impl *d = impl();
    Impl::disconnect(d->takeIf([token](const Subscription &x) { return x.token == token; }));
}

void VLNotificationCenter::removeObserver(QObject *context)
{
    if (!context)
        return;
    Impl *d = impl();
    Impl::disconnect(d->takeIf([context](const Subscription &x) { return x.context == context; }));
}

void VLNotificationCenter::post(const QString &name, const void *sender, const QVariantMap &userInfo)
{
    VLNotification n{name, sender, userInfo};
    Impl *d = impl();
    if (VLMainThread::isMainThread())
        d->deliver(n);
    else
        VLMainThread::post([d, n = std::move(n)] { d->deliver(n); });
}
