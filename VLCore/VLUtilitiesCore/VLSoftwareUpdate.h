// The software-update check: reads the update feed and tells whether a newer build is out.
// Updates are only announced: nothing is downloaded, installed or run.
//
// Settings (user defaults): "Check For Updates At Launch" (the application registers it,
// on by default), "Software Update Check Interval" (seconds, 0: no scheduled check) and
// "Software Update Last Check Time" (written after each feed that was read).
//
// Threads: main only.
#pragma once

#include "VLHelpDeskFeeds.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

class VLSoftwareUpdate : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kCheckAtLaunchKey = "Check For Updates At Launch";
    static constexpr const char *kIntervalKey = "Software Update Check Interval";
    static constexpr const char *kLastCheckKey = "Software Update Last Check Time";
    // The longest interval kept: a week's multiple beyond it is no schedule anyone set.
    static constexpr int kMaximumIntervalSeconds = 30 * 86400;

    enum class Outcome { UpToDate, UpdateAvailable, Failed };
    struct Result {
        Outcome outcome = Outcome::Failed;
        VLHelpDeskFeeds::UpdateItem item; // the newest item, when one is newer
        QString problem;                  // why the check failed
    };

    // `network` may be null (the updater makes its own). Starts the scheduled checks the
    // settings ask for.
    explicit VLSoftwareUpdate(QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);

    void setFeedURL(const QUrl &url) { m_feedURL = url; }
    QUrl feedURL() const { return m_feedURL; }
    // The running build ("Zarvo/<build>"); an item with a greater version is newer.
    void setBuildVersion(const QString &version) { m_buildVersion = version; }
    QString buildVersion() const { return m_buildVersion; }

    // A quiet check when the launch setting is on; answers whether one started.
    bool checkAtLaunch();
    // A check the user asked for: its result is announced whatever it is.
    void checkNow();
    bool isChecking() const { return !m_reply.isNull(); }

    // Stores the interval (clamped; 0 stops the scheduled checks) and schedules them.
    void scheduleChecks(int seconds);
    int scheduledInterval() const;
    bool isScheduled() const { return m_timer.isActive(); }
    // When the next scheduled check is due; invalid when none is scheduled.
    QDateTime nextCheckDue() const { return m_nextCheck; }
    // The clock the schedule reads (UTC); tests move it.
    void setClockForTesting(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // What the schedule's timer does when it fires.
    void scheduleTimerFiredForTesting() { scheduleTimerFired(); }
    // The longest the schedule's timer waits at once: a QTimer holds at most 24.8 days.
    static constexpr qint64 kLongestWaitMs = 3600 * 1000;
    static bool checksAtLaunch();
    static void setChecksAtLaunch(bool on);
    // Invalid until a feed has been read.
    static QDateTime lastCheckTime();

    // What a check of these items answers for this build.
    static Result resultForItems(const QList<VLHelpDeskFeeds::UpdateItem> &items, const QString &buildVersion);

signals:
    // `userAsked`: from checkNow(); a quiet check announces only an available update.
    void checked(const VLSoftwareUpdate::Result &result, bool userAsked);

private:
    void check(bool userAsked);
    void scheduleTimerFired();
    void waitForNextCheck();
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }

    QNetworkAccessManager *m_network;
    QUrl m_feedURL;
    QString m_buildVersion;
    QPointer<QNetworkReply> m_reply;
    bool m_userAsked = false;
    QTimer m_timer;
    QDateTime m_nextCheck;
    std::function<QDateTime()> m_clock;
};
