/*
 * Turns the help desk's feeds from raw bytes into values, builds the site's addresses, and loads
 * the three feeds together. The parsers refuse oversized input before parsing, cap the items they
 * keep and skip incomplete entries, giving nullopt only when the feed as a whole is unusable. The
 * address methods extend one base through below(). The loader sends each address through fetch(),
 * hands the body to its parser, records a reason that is empty on success, and emits loaded() when
 * its pending count reaches zero.
 */
#include "VLHelpDeskFeeds.h"

#include "VLApplication.h"
#include "VLApplicationLog.h"
#include "VLHelpDeskNetwork.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "VLXMLParser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimeZone>
#include <QUrlQuery>

#include <atomic>

#ifndef ZARVO_SHORT_VERSION
// Without a version from the build, majorVersion() gives "0" and the addresses carry that.
#define ZARVO_SHORT_VERSION "0"
#endif

namespace VLHelpDeskFeeds {

namespace {

// A function-local static is built on first use, so setting the query does not depend on the order
// in which static objects are initialised.
std::function<bool()> &betaQuery()
{
    static std::function<bool()> query;
    return query;
}

void fail(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
}

// A value that may be one dictionary or a list of them (a name met once or again).
QVariantList dictionaries(const QVariant &value)
{
    QVariantList out;
    // A lone dictionary is wrapped as a list of one, so callers loop the same way over one item or
    // many; entries that are not dictionaries are dropped.
    const QVariantList values = VLValue::isArray(value) ? value.toList() : QVariantList{value};
    for (const QVariant &entry : values)
        if (VLValue::isDictionary(entry))
            out.append(entry);
    return out;
}

// Element text, whether the element came out as a string or (with attributes) a dictionary.
QString text(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (VLValue::isDictionary(value))
        return VLValue::stringForKey(value.toMap(), QStringLiteral("#text"));
    return VLValue::toString(value);
}

QDateTime tutorialDate(const QVariant &value)
{
    // A property-list date, or text as "2026-03-01 14:30:00 +0000".
    const QDateTime date = VLValue::toDate(value);
    if (date.isValid())
        return date;
    const QString text = VLValue::toString(value).trimmed();
    QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
    if (!parsed.isValid()) {
        // "+0000" as the zone, which Qt's "t" does not read.
        const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
        const QString zone = text.mid(space + 1);
        // With no space in the text lastIndexOf gives -1, and the whole text would pass for the
        // zone; hence the test on space.
        if (space > 0 && zone.size() == 5 && (zone[0] == QLatin1Char('+') || zone[0] == QLatin1Char('-'))) {
            bool okH = false, okM = false;
            const int hours = zone.mid(1, 2).toInt(&okH), minutes = zone.mid(3, 2).toInt(&okM);
            if (okH && okM && hours < 24 && minutes < 60) {
                QDateTime local = QDateTime::fromString(text.left(space), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                // Seconds east of UTC: "-0530" gives hours 5 and minutes 30, so (18000 + 1800) *
                // -1 = -19800.
                const int offset = (hours * 3600 + minutes * 60) * (zone[0] == QLatin1Char('-') ? -1 : 1);
                if (local.isValid())
                    parsed = QDateTime(local.date(), local.time(), QTimeZone(offset));
            }
        }
    }
    return parsed;
}

// Reads one level and calls itself for the children. The top level is depth 0, so depths 1 to 8
// hold children and a call at depth 9 returns an empty list, which also bounds the recursion on a
// deeply nested feed.
QList<Tutorial> tutorialItems(const QVariantList &list, int depth)
{
    QList<Tutorial> out;
    if (depth > kMaximumTutorialDepth)
        return out;
    for (const QVariant &entry : list) {
        // Counts kept items, so skipped entries do not use up the limit; each list of children has
        // a limit of its own.
        if (out.size() >= kMaximumItems)
            break;
        if (!VLValue::isDictionary(entry))
            continue;
        const QVariantMap map = entry.toMap();
        Tutorial item;
        item.title = VLValue::stringForKey(map, QStringLiteral("title")).trimmed();
        // An untitled entry is dropped together with its children, which are not moved up a level.
        if (item.title.isEmpty())
            continue;
        item.published = tutorialDate(map.value(QStringLiteral("published")));
        // Strict mode makes a malformed address an invalid QUrl instead of repairing it; the item
        // is kept all the same.
        item.downloadURL = QUrl(VLValue::stringForKey(map, QStringLiteral("downloadURL")), QUrl::StrictMode);
        item.streamURL = QUrl(VLValue::stringForKey(map, QStringLiteral("streamURL")), QUrl::StrictMode);
        item.items = tutorialItems(VLValue::listForKey(map, QStringLiteral("items")), depth + 1);
        out.append(item);
    }
    return out;
}

// The size is checked before the parser sees the bytes. An invalid QVariant means failure, with
// the reason already in `problem`, so callers return without setting one.
QVariant boundedPropertyList(const QByteArray &data, QString *problem)
{
    if (data.size() > kMaximumFeedBytes) {
        fail(problem, QStringLiteral("the feed is too long"));
        return {};
    }
    VLError error;
    const QVariant value = VLPropertyList::fromData(data, &error);
    if (!value.isValid())
        fail(problem, QStringLiteral("the feed is not a property list"));
    return value;
}

} // namespace

std::optional<QList<UpdateItem>> parseAppCast(const QByteArray &data, QString *problem)
{
    if (data.size() > kMaximumFeedBytes) {
        fail(problem, QStringLiteral("the feed is too long"));
        return std::nullopt;
    }
    VLXMLParser parser;
    // These elements are to come out as dictionaries even when they hold only text or nothing, as
    // the lookups below expect maps.
    parser.setDictionaryElements({QStringLiteral("rss"), QStringLiteral("channel"), QStringLiteral("item"),
                                  QStringLiteral("enclosure")});
    parser.setMaximumDepth(16);
    QVariantMap parsed;
    if (!parser.parse(data, &parsed)) {
        fail(problem, QStringLiteral("the feed is not XML"));
        return std::nullopt;
    }
    const QVariantMap rss = VLValue::mapForKey(parsed, QStringLiteral("rss"));
    if (rss.isEmpty() || !VLValue::isDictionary(rss.value(QStringLiteral("channel")))) {
        fail(problem, QStringLiteral("the feed is not an RSS channel"));
        return std::nullopt;
    }
    const QVariantMap channel = VLValue::mapForKey(rss, QStringLiteral("channel"));
    QList<UpdateItem> items;
    // A channel without items gives an empty list, not nullopt: the feed was read and has nothing
    // to offer.
    for (const QVariant &entry : dictionaries(channel.value(QStringLiteral("item")))) {
        if (items.size() >= kMaximumItems)
            break;
        const QVariantMap map = entry.toMap();
        UpdateItem item;
        item.title = text(map, QStringLiteral("title")).trimmed();
        item.description = text(map, QStringLiteral("description"));
        const QVariantList enclosures = dictionaries(map.value(QStringLiteral("enclosure")));
        // Only the first enclosure is consulted. Its version is looked up under the plain
        // attribute name, then under the prefixed one.
        if (!enclosures.isEmpty()) {
            const QVariantMap enclosure = enclosures.first().toMap();
            item.versionString = VLValue::stringForKey(enclosure, QStringLiteral("version")).trimmed();
            if (item.versionString.isEmpty())
                item.versionString = VLValue::stringForKey(enclosure, QStringLiteral("sparkle:version")).trimmed();
        }
        if (item.versionString.isEmpty())
            continue;
        items.append(item);
    }
    return items;
}

std::optional<Documentation> parseDocumentation(const QByteArray &data, QString *problem)
{
    const QVariant value = boundedPropertyList(data, problem);
    if (!value.isValid())
        return std::nullopt;
    if (!VLValue::isDictionary(value)) {
        fail(problem, QStringLiteral("the feed is not a dictionary"));
        return std::nullopt;
    }
    const QVariantMap map = value.toMap();
    Documentation documentation;
    documentation.version = VLValue::stringForKey(map, QStringLiteral("version")).trimmed();
    // RFC 2822 with a 24-hour clock ("Tue, 03 Mar 2026 14:30:00 +0000").
    documentation.published =
        QDateTime::fromString(VLValue::stringForKey(map, QStringLiteral("published")).trimmed(), Qt::RFC2822Date);
    // The version is required, but an unreadable date is not a failure: it leaves `published`
    // invalid.
    if (documentation.version.isEmpty()) {
        fail(problem, QStringLiteral("the feed names no version"));
        return std::nullopt;
    }
    return documentation;
}

std::optional<QList<Tutorial>> parseTutorials(const QByteArray &data, QString *problem)
{
    const QVariant value = boundedPropertyList(data, problem);
    if (!value.isValid())
        return std::nullopt;
    if (!VLValue::isArray(value)) {
        fail(problem, QStringLiteral("the feed is not an array"));
        return std::nullopt;
    }
    return tutorialItems(value.toList(), 0);
}

QString majorVersion(const QString &shortVersion)
{
    QString digits;
    for (const QChar c : shortVersion) {
        // isDigit() also accepts digits of other scripts, so the ASCII limit is needed to keep
        // them out of the addresses. "7b3" gives "7" and "v2" gives "0".
        if (c == QLatin1Char('.') || !c.isDigit() || c.unicode() > 0x7F)
            break;
        digits.append(c);
    }
    return digits.isEmpty() ? QStringLiteral("0") : digits;
}

// The shorter version is padded with "0" parts, so "2" equals "2.0". For "1.10" and "1.9" the
// first parts tie and 10 > 9 gives 1. In "1.0b2" against "1.0" the part "0b2" is no number, so it
// is compared with "0" as text and also gives 1.
int compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.trimmed().split(QLatin1Char('.')), right = b.trimmed().split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const QString l = i < left.size() ? left[i] : QStringLiteral("0");
        const QString r = i < right.size() ? right[i] : QStringLiteral("0");
        bool okL = false, okR = false;
        const qulonglong nl = l.toULongLong(&okL), nr = r.toULongLong(&okR);
        if (okL && okR) {
            if (nl != nr)
                return nl < nr ? -1 : 1;
        } else if (const int c = l.compare(r); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

int indexOfItemForVersion(const QList<UpdateItem> &items, const QString &buildVersion)
{
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i].versionString == buildVersion)
            return int(i);
    // The same answer as a match on the first item, and also that for an empty list, so callers
    // must check that the list has items before using the index.
    return 0;
}

bool containsUpdates(const QList<Tutorial> &items, const QDateTime &since)
{
    for (const Tutorial &item : items) {
        // An undated item does not count itself, but its children are still searched. The
        // comparison is strict: an item published exactly at `since` is not new.
        if (item.published.isValid() && (!since.isValid() || item.published > since))
            return true;
        if (containsUpdates(item.items, since))
            return true;
    }
    return false;
}

QString releaseNotesHTML(const QList<UpdateItem> &items, int typeIndex, const QString &buildVersion)
{
    QString html = QStringLiteral("<div style='font-size:small'>");
    const auto add = [&html](const UpdateItem &item, bool trailingRule) {
        html += QStringLiteral("<b>%1</b><hr>%2").arg(item.title.toHtmlEscaped(), item.description);
        if (trailingRule)
            html += QStringLiteral("<hr>");
    };
    if (!items.isEmpty()) {
        // For versions 30, 29, 28 and build 29 this is 1, so type 1 shows 29 and type 2 shows 28.
        // An unknown build gives 0, and type 2 then shows everything but the first item. Other
        // types leave the div empty.
        const int current = indexOfItemForVersion(items, buildVersion);
        if (typeIndex == 0)
            add(items.first(), false);
        else if (typeIndex == 1)
            add(items[current], false);
        else if (typeIndex == 2)
            for (qsizetype i = current + 1; i < items.size(); ++i)
                add(items[i], true);
    }
    return html + QStringLiteral("</div>");
}

static QUrl below(const QUrl &base, const QStringList &segments, const QList<std::pair<QString, QString>> &query = {})
{
    // No site, no addresses.
    if (base.isEmpty())
        return {};
    QUrl url = base;
    QString path = url.path();
    for (const QString &segment : segments)
        path += QLatin1Char('/') + segment;
    url.setPath(path);
    if (!query.isEmpty()) {
        QUrlQuery q;
        // QUrlQuery leaves a literal "+" as it is, which servers commonly read as a space; encoded
        // beforehand it goes out as %2B.
        for (const auto &[key, value] : query)
            q.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        url.setQuery(q);
    }
    return url;
}

QUrl Addresses::appCast() const
{
    // For code "zrvo" and version "10" outside beta the query is
    // titleCode=zrvo&titleVersion=10&testing=0&style=appcast.
    return below(base, {QStringLiteral("appcast.php")},
                 {{QStringLiteral("titleCode"), appCode}, {QStringLiteral("titleVersion"), version},
                  {QStringLiteral("testing"), beta ? QStringLiteral("1") : QStringLiteral("0")},
                  {QStringLiteral("style"), QStringLiteral("appcast")}});
}

QUrl Addresses::documentation() const
{
    return below(base, {QStringLiteral("manual_version.php")},
                 {{QStringLiteral("appCode"), appCode}, {QStringLiteral("version"), version}});
}

QUrl Addresses::tutorials() const
{
    return below(base, {QStringLiteral("tutorials"), appCode, version, QStringLiteral("index.xml")});
}

QUrl Addresses::manual(const QString &applicationName, const QString &type) const
{
    QString name = applicationName;
    name.remove(QLatin1Char(' '));
    // "My App" with version "10" and type "pdf" gives "MyApp_10.x_Manual.pdf". The three-argument
    // arg() substitutes in one pass, so a "%2" inside the name would not be replaced.
    const QString file = QStringLiteral("%1_%2.x_Manual.%3").arg(name, version, type);
    return below(base, {QStringLiteral("manuals"), appCode, version, type, file});
}

QUrl Addresses::manualsPage() const
{
    return below(base, {QStringLiteral("manuals.php")},
                 {{QStringLiteral("appCode"), appCode}, {QStringLiteral("version"), version}});
}

QUrl Addresses::appCastPage() const
{
    QUrl site = base;
    QString path = site.path();
    // Only a "/support" at the very end is cut. The page for released builds adds it back below,
    // while the beta page sits beside it.
    if (path.endsWith(QLatin1String("/support")))
        path.chop(int(qstrlen("/support")));
    site.setPath(path);
    if (beta)
        return below(site, {QStringLiteral("users"), QStringLiteral("beta"), QStringLiteral("appcasts"), appCode, version,
                            QStringLiteral("index.php")});
    return below(site, {QStringLiteral("support"), QStringLiteral("appcasts"), appCode, version, QStringLiteral("index.xml")});
}

void setBetaVersionQuery(std::function<bool()> query) { betaQuery() = std::move(query); }

Addresses currentAddresses()
{
    Addresses addresses;
    addresses.base = VLHelpDeskNetwork::baseURL();
    const auto app = VLApplication::sharedApplication();
    addresses.appCode = (app ? app->code() : QStringLiteral("ZRVO")).toLower();
    addresses.version = majorVersion(QStringLiteral(ZARVO_SHORT_VERSION));
    // The first test guards the call, since calling an empty std::function throws; with no query
    // set the copy counts as not beta.
    addresses.beta = betaQuery() && betaQuery()();
    return addresses;
}

} // namespace VLHelpDeskFeeds

// --- Loader ------------------------------------------------------------------------------

VLHelpDeskFeedLoader::VLHelpDeskFeedLoader(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_network(network ? network : new QNetworkAccessManager(this))
{
}

// A refused address calls `done` before fetch() returns, and the result is nullptr; otherwise
// `done` runs later, from the reply's finished signal. It is not called once `context` has been
// destroyed.
QNetworkReply *VLHelpDeskFeedLoader::fetch(QNetworkAccessManager *network, const QUrl &url, QObject *context,
                                           std::function<void(const std::optional<QByteArray> &, const QString &)> done)
{
    if (!VLHelpDeskNetwork::isHttps(url)) {
        done(std::nullopt, QStringLiteral("not an https address"));
        return nullptr;
    }
    QNetworkReply *reply = network->get(VLHelpDeskNetwork::request(url));
    // Shared by both handlers, so that finished can tell an abort for size from a network failure.
    auto tooLong = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLong](qint64 received, qint64 total) {
        // Both numbers are tested: an announced total stops the transfer early, and the received
        // count catches a reply that announces none (-1).
        if (received > VLHelpDeskFeeds::kMaximumFeedBytes || total > VLHelpDeskFeeds::kMaximumFeedBytes) {
            *tooLong = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, context, [reply, tooLong, done = std::move(done)] {
        reply->deleteLater();
        QString problem;
        if (*tooLong) {
            done(std::nullopt, QStringLiteral("the feed is too long"));
            return;
        }
        if (!VLHelpDeskNetwork::replySucceeded(reply, &problem)) {
            done(std::nullopt, problem);
            return;
        }
        done(reply->readAll(), QString());
    });
    return reply;
}

bool VLHelpDeskFeedLoader::load(const VLHelpDeskFeeds::Addresses &addresses)
{
    // A refused call changes nothing, so earlier results or a load under way stay as they are.
    if (m_pending > 0 || !VLHelpDeskNetwork::isHttps(addresses.base))
        return false;
    m_loaded = false;
    m_appCast.clear();
    m_documentation.reset();
    m_tutorials.reset();
    m_problems.clear();
    // Set to the full count before the first fetch, because fetch() may answer at once; counting
    // up per fetch could reach zero early and emit loaded() more than once.
    m_pending = 3;
    const auto record = [this](const QString &feed, const QString &problem) {
        // Stored on success too, as an empty string. This is what tells an update feed without
        // items from one that failed, since both leave m_appCast empty.
        m_problems.insert(feed, problem);
        if (!problem.isEmpty())
            VL_LOG_INFO("HelpDesk", nullptr, QStringLiteral("the %1 feed was not read: %2").arg(feed, problem));
        finishOne();
    };
    // `problem` is taken by value so that the parser can write its own reason into the copy that
    // record() stores.
    fetch(m_network, addresses.appCast(), this, [this, record](const std::optional<QByteArray> &data, QString problem) {
        if (data)
            if (auto items = VLHelpDeskFeeds::parseAppCast(*data, &problem))
                m_appCast = *items;
        record(QStringLiteral("appcast"), problem);
    });
    fetch(m_network, addresses.documentation(), this, [this, record](const std::optional<QByteArray> &data, QString problem) {
        if (data)
            m_documentation = VLHelpDeskFeeds::parseDocumentation(*data, &problem);
        record(QStringLiteral("documentation"), problem);
    });
    fetch(m_network, addresses.tutorials(), this, [this, record](const std::optional<QByteArray> &data, QString problem) {
        if (data)
            m_tutorials = VLHelpDeskFeeds::parseTutorials(*data, &problem);
        record(QStringLiteral("tutorials"), problem);
    });
    return true;
}

// A feed still under way or an unknown key also answers an empty string.
QString VLHelpDeskFeedLoader::problem(const QString &feed) const { return m_problems.value(feed); }

void VLHelpDeskFeedLoader::finishOne()
{
    if (--m_pending > 0)
        return;
    // The count is 0 and the flag set before the signal, so a slot sees the finished state and may
    // call load() again.
    m_loaded = true;
    emit loaded();
}
