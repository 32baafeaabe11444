/*
 * Reads the update feed, picks the highest version above the running build and emits checked. The
 * launch check, the user's request and the timer all end in check(), which runs one fetch at a
 * time. The schedule is a due time, m_nextCheck, that a single-shot timer approaches in short
 * waits; only the interval is stored, so each new updater counts it afresh.
 */
#include "VLSoftwareUpdate.h"

#include "VLApplicationLog.h"
#include "VLDefaults.h"
#include "VLValue.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#ifndef ZARVO_BUILD_VERSION
#define ZARVO_BUILD_VERSION "0"
#endif

static QString key(const char *name) { return QString::fromLatin1(name); }

VLSoftwareUpdate::VLSoftwareUpdate(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_network(network ? network : new QNetworkAccessManager(this)),
      m_buildVersion(QStringLiteral(ZARVO_BUILD_VERSION))
{
    m_feedURL = VLHelpDeskFeeds::currentAddresses().appCast();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { scheduleTimerFired(); });
    scheduleChecks(scheduledInterval());
}

bool VLSoftwareUpdate::checksAtLaunch()
{
    // Absent (a library without the application's defaults): on, as the application has it.
    const QVariant value = VLDefaults::standardUserDefaults().objectForKey(key(kCheckAtLaunchKey));
    return !value.isValid() || VLValue::toBool(value, true);
}

void VLSoftwareUpdate::setChecksAtLaunch(bool on) { VLDefaults::standardUserDefaults().setBool(on, key(kCheckAtLaunchKey)); }

int VLSoftwareUpdate::scheduledInterval() const
{
    const QVariant value = VLDefaults::standardUserDefaults().objectForKey(key(kIntervalKey));
    // Clamped before the cast to int: a stored 4294967356 would otherwise wrap to 60 seconds, but
    // here becomes 2592000.
    return int(std::clamp<int64_t>(VLValue::toInt64(value, 0), 0, kMaximumIntervalSeconds));
}

void VLSoftwareUpdate::scheduleChecks(int seconds)
{
    seconds = std::clamp(seconds, 0, kMaximumIntervalSeconds);
    VLDefaults::standardUserDefaults().setInteger(seconds, key(kIntervalKey));
    if (seconds == 0) {
        // An invalid due time stands for no schedule; scheduleTimerFired tests for it.
        m_nextCheck = QDateTime();
        m_timer.stop();
        return;
    }
    m_nextCheck = now().addSecs(seconds);
    waitForNextCheck();
}

// The wait is cut into pieces of at most an hour: a month's milliseconds overflow a
// timer, and a wall-clock due time also survives a suspended machine.
void VLSoftwareUpdate::waitForNextCheck()
{
    // A due time already past gives 0 and fires at once; one 90 minutes away takes a wait of 60
    // minutes and then one of 30.
    const qint64 remaining = std::clamp<qint64>(now().msecsTo(m_nextCheck), 0, kLongestWaitMs);
    m_timer.start(int(remaining));
}

void VLSoftwareUpdate::scheduleTimerFired()
{
    if (!m_nextCheck.isValid())
        return;
    if (now() < m_nextCheck) {
        waitForNextCheck();
        return;
    }
    // Counted from now, not from the missed due time, so a daily check on a machine suspended for
    // three days runs once on waking, not three times.
    m_nextCheck = now().addSecs(scheduledInterval());
    waitForNextCheck();
    check(false);
}

QDateTime VLSoftwareUpdate::lastCheckTime()
{
    return QDateTime::fromString(VLDefaults::standardUserDefaults().stringForKey(key(kLastCheckKey)), Qt::ISODate);
}

bool VLSoftwareUpdate::checkAtLaunch()
{
    if (!checksAtLaunch())
        return false;
    check(false);
    return true;
}

void VLSoftwareUpdate::checkNow() { check(true); }

VLSoftwareUpdate::Result VLSoftwareUpdate::resultForItems(const QList<VLHelpDeskFeeds::UpdateItem> &items,
                                                          const QString &buildVersion)
{
    Result result;
    result.outcome = Outcome::UpToDate;
    for (const VLHelpDeskFeeds::UpdateItem &item : items) {
        // The bar rises with each newer item, so the feed's order does not matter: for build 100
        // and items 101, 103, 102 the result is 103. Of equal versions the first stays.
        const QString &best = result.outcome == Outcome::UpdateAvailable ? result.item.versionString : buildVersion;
        if (VLHelpDeskFeeds::compareVersions(item.versionString, best) > 0) {
            result.outcome = Outcome::UpdateAvailable;
            result.item = item;
        }
    }
    return result;
}

void VLSoftwareUpdate::check(bool userAsked)
{
    // One check at a time; a user's request joins the running one and hears its answer.
    m_userAsked = m_userAsked || userAsked;
    if (m_reply)
        return;
    m_reply = VLHelpDeskFeedLoader::fetch(
        m_network, m_feedURL, this, [this](const std::optional<QByteArray> &data, QString problem) {
            // Starts as Failed, so a failed fetch and a feed that does not parse both reach the
            // failure branch without setting an outcome.
            Result result;
            if (data) {
                if (const auto items = VLHelpDeskFeeds::parseAppCast(*data, &problem)) {
                    result = resultForItems(*items, m_buildVersion);
                    VLDefaults::standardUserDefaults().setObject(
                        QDateTime::currentDateTimeUtc().toString(Qt::ISODate), key(kLastCheckKey));
                }
            }
            if (result.outcome == Outcome::Failed) {
                result.problem = problem;
                VL_LOG_INFO("HelpDesk", nullptr, QStringLiteral("the update check failed: %1").arg(problem));
            }
            // The request flag and the reply are reset before the signal, so a slot that calls
            // checkNow starts a new check instead of joining the finished one.
            const bool asked = m_userAsked;
            m_userAsked = false;
            m_reply.clear();
            emit checked(result, asked);
        });
}
