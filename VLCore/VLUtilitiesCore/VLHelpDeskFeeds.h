// The help desk's feeds: the update feed (RSS 2.0), the documentation feed (a property-list
// dictionary) and the tutorial feed (a property-list array of items, each with children),
// read from outside bytes with bounds; and their loader, which fetches the three over
// https on one network manager and says when the last has come in.
//
// Threads: the parsers anywhere; the loader on the thread of its network manager (main).
#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace VLHelpDeskFeeds {

// A feed longer than this is refused (a feed is a few kilobytes).
constexpr qint64 kMaximumFeedBytes = qint64(2) << 20;
// Items read per level; the rest are dropped.
constexpr int kMaximumItems = 500;
// Levels of tutorial children read; deeper ones are dropped.
constexpr int kMaximumTutorialDepth = 8;

struct UpdateItem {
    QString title;
    QString description; // HTML, shown without fetching anything
    QString versionString;
};

struct Documentation {
    QString version;
    QDateTime published; // invalid when the feed's date cannot be read
};

struct Tutorial {
    QString title;
    QDateTime published; // invalid: never counts as new
    QUrl downloadURL, streamURL;
    QList<Tutorial> items;
};

// Each answers nullopt, with the reason, for bytes that are not such a feed. Items without
// the fields they need (an update item without a version, a tutorial without a title) are
// skipped.
std::optional<QList<UpdateItem>> parseAppCast(const QByteArray &data, QString *problem = nullptr);
std::optional<Documentation> parseDocumentation(const QByteArray &data, QString *problem = nullptr);
std::optional<QList<Tutorial>> parseTutorials(const QByteArray &data, QString *problem = nullptr);

// The major version: the digits before the first "." ("10.1" gives "10"); "0" when none.
QString majorVersion(const QString &shortVersion);
// Dotted versions compared part by part as numbers ("1.10" after "1.9"); a part that is not
// a number compares as text. Negative, 0 or positive.
int compareVersions(const QString &a, const QString &b);
// The first item of that version, 0 when none is.
int indexOfItemForVersion(const QList<UpdateItem> &items, const QString &buildVersion);
// True when an item, or a child at any depth, was published after `since` (any item when
// `since` is invalid).
bool containsUpdates(const QList<Tutorial> &items, const QDateTime &since);

// The release notes' HTML for the type menu's index: 0 the first item, 1 the running
// version's, 2 every item after it; titles escaped, descriptions as the feed gives them.
QString releaseNotesHTML(const QList<UpdateItem> &items, int typeIndex, const QString &buildVersion);

// The feeds' addresses below the site's base ("https://host/support").
struct Addresses {
    QUrl base;
    QString appCode; // lower case
    QString version; // the major version
    bool beta = false;
    QUrl appCast() const;
    QUrl documentation() const;
    QUrl tutorials() const;
    // The manual: base/manuals/<code>/<version>/<type>/<Name>_<version>.x_Manual.<type>,
    // the application's name without its spaces.
    QUrl manual(const QString &applicationName, const QString &type) const;
    QUrl manualsPage() const;
    // The update feed's page for people, on the maker's site (the base without its
    // "/support"): the beta feed's page for a test build.
    QUrl appCastPage() const;
};
// The beta flag comes from the application's delegate, which this library cannot see.
void setBetaVersionQuery(std::function<bool()> query);
// The running copy's addresses, from the "Help Desk Site" default.
Addresses currentAddresses();

} // namespace VLHelpDeskFeeds

// The three feeds, fetched at once; loaded() after the last reply (or failure). A feed
// that cannot be read is left empty, with its reason.
class VLHelpDeskFeedLoader : public QObject {
    Q_OBJECT
public:
    explicit VLHelpDeskFeedLoader(QNetworkAccessManager *network, QObject *parent = nullptr);
    // Starts the fetches; false (and nothing fetched) when the base is not https.
    bool load(const VLHelpDeskFeeds::Addresses &addresses);
    bool isLoading() const { return m_pending > 0; }
    bool hasLoaded() const { return m_loaded; }

    const QList<VLHelpDeskFeeds::UpdateItem> &appCast() const { return m_appCast; }
    const std::optional<VLHelpDeskFeeds::Documentation> &documentation() const { return m_documentation; }
    const std::optional<QList<VLHelpDeskFeeds::Tutorial>> &tutorials() const { return m_tutorials; }
    // Why each feed is empty ("" when it came in): keys "appcast", "documentation", "tutorials".
    QString problem(const QString &feed) const;

    // One bounded GET with the help desk's rules; `done` gets the body, or the reason.
    static QNetworkReply *fetch(QNetworkAccessManager *network, const QUrl &url, QObject *context,
                                std::function<void(const std::optional<QByteArray> &, const QString &)> done);

signals:
    void loaded();

private:
    void finishOne();

    QNetworkAccessManager *m_network;
    int m_pending = 0;
    bool m_loaded = false;
    QList<VLHelpDeskFeeds::UpdateItem> m_appCast;
    std::optional<VLHelpDeskFeeds::Documentation> m_documentation;
    std::optional<QList<VLHelpDeskFeeds::Tutorial>> m_tutorials;
    QMap<QString, QString> m_problems;
};
