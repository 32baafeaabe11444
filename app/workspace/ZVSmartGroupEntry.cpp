#include "ZVSmartGroupEntry.h"

#include "VLPaths.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "ZVAudioAttributeProvider.h"
#include "ZVEntryContext.h"
#include "ZVFileEntry.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTimer>
#include <QtDebug>
#include <mutex>
#include <sys/sysmacros.h>

namespace mq = platform::metadataquery;

namespace {
const QString kNameKey = QStringLiteral("name");
const QString kScopeKey = QStringLiteral("scope");
const QString kPredicateKey = QStringLiteral("predicate");
const QString kOperatorKey = QStringLiteral("criteriaOperator");
const QString kLiveUpdatesKey = QStringLiteral("liveUpdates");
const QString kKeyKey = QStringLiteral("key");
const QString kComparatorKey = QStringLiteral("comparator");
const QString kValueKey = QStringLiteral("value");
// Time given to making children per turn of the event loop.
int g_batchMilliseconds = 20;

ZVSmartGroupEditor *g_editor = nullptr;

// The search service learns once what the application knows of audio files, and which
// folder is its own.
void prepareSearchService()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mq::setAttributeProvider(std::make_shared<ZVAudioAttributeProvider>());
        mq::setExcludedFolders({VLPaths::makerDirectory()});
    });
}

ZVEntryFiles::FileStat fileStatOf(const mq::FileStamp &stamp)
{
    ZVEntryFiles::FileStat stat;
    stat.seconds = stamp.modifiedNs / 1000000000;
    stat.nanoseconds = stamp.modifiedNs % 1000000000;
    stat.device = makedev(unsigned(stamp.device >> 32), unsigned(stamp.device & 0xffffffffu));
    stat.inode = stamp.inode;
    return stat;
}

// Keeps the results `keep` answers true for (asked once each, in order), in the same
// vector: a copy of thousands would fault fresh pages in.
template <class Keep>
void keepResults(std::vector<mq::Query::Result> &results, Keep keep)
{
    size_t kept = 0;
    for (mq::Query::Result &r : results) {
        if (!keep(r))
            continue;
        if (&results[kept] != &r)
            results[kept] = std::move(r);
        ++kept;
    }
    results.resize(kept);
}

// On a crawl thread: each result under its entry's path, a split set's members as one
// entry (the first in path order).
void prepareResults(std::vector<mq::Query::Result> &results)
{
    QSet<QString> seen;
    seen.reserve(qsizetype(results.size()));
    keepResults(results, [&seen](mq::Query::Result &r) {
        r.path = ZVFileEntry::entryPathForPath(r.path);
        if (seen.contains(r.path))
            return false;
        seen.insert(r.path);
        return true;
    });
}

} // namespace

void ZVSmartGroupEntry::setBatchMilliseconds(int milliseconds)
{
    g_batchMilliseconds = milliseconds;
}

int ZVSmartGroupEntry::batchMilliseconds()
{
    return g_batchMilliseconds;
}

struct ZVSmartGroupEntry::Pending {
    std::vector<mq::Query::Result> results; // the new files, in path order
    size_t next = 0;
};

ZVSmartGroupEntry::ZVSmartGroupEntry()
    : ZVEntry(false, true), m_name(QStringLiteral("New Smart Group")),
      m_predicate{QVariantMap{{kKeyKey, QStringLiteral("Name")},
                              {kComparatorKey, QStringLiteral("LIKE[cd]")},
                              {kValueKey, QStringLiteral("bongo")}}}
{
}

ZVSmartGroupEntry::~ZVSmartGroupEntry() = default;

std::shared_ptr<ZVSmartGroupEntry> ZVSmartGroupEntry::create()
{
    auto entry = std::shared_ptr<ZVSmartGroupEntry>(new ZVSmartGroupEntry());
    entry->setPath(QDir::homePath());
    return entry;
}

const QVariantList &ZVSmartGroupEntry::queryKeys()
{
    static const QVariantList keys = [] {
        QFile file(QStringLiteral(":/query_keys.xml"));
        if (!file.open(QIODevice::ReadOnly))
            return QVariantList();
        QVariantList out;
        for (const QVariant &key : VLValue::toList(VLPropertyList::fromData(file.readAll()))) {
            if (VLValue::isDictionary(key))
                out.append(key);
        }
        return out;
    }();
    return keys;
}

QString ZVSmartGroupEntry::classOfKey(const QString &key)
{
    for (const QVariant &k : queryKeys()) {
        const QVariantMap map = k.toMap();
        if (VLValue::stringForKey(map, kKeyKey) == key)
            return VLValue::stringForKey(map, QStringLiteral("class"));
    }
    return {};
}

void ZVSmartGroupEntry::setEditor(ZVSmartGroupEditor *editor)
{
    g_editor = editor;
}

ZVSmartGroupEditor *ZVSmartGroupEntry::editor()
{
    return g_editor;
}

mq::Predicate ZVSmartGroupEntry::searchPredicate(bool audioOnly) const
{
    std::vector<mq::Predicate> comparisons;
    for (const QVariant &element : m_predicate) {
        const QVariantMap criterion = VLValue::toMap(element);
        const QString key = VLValue::stringForKey(criterion, kKeyKey);
        const QString token = VLValue::stringForKey(criterion, kComparatorKey);
        const auto op = mq::Predicate::operatorForToken(token);
        const QString keyClass = classOfKey(key);
        if (!op || keyClass.isEmpty()) {
            // A saved state can hold what the editor never makes: said once per criteria list.
            if (!m_warnedUnknown)
                qWarning("smart group \"%s\": the criterion %s %s matches nothing", qUtf8Printable(m_name),
                         qUtf8Printable(key), qUtf8Printable(token));
            m_warnedUnknown = true;
            comparisons.push_back(mq::Predicate::never());
            continue;
        }
        QVariant value = criterion.value(kValueKey);
        // The typed text is a constant argument, never predicate text; "contains" wraps it.
        if (op->first == mq::Operator::Like)
            value = QString(QLatin1Char('*') + value.toString() + QLatin1Char('*'));
        comparisons.push_back(mq::Predicate::comparison(key, op->first, value, op->second));
    }
    mq::Predicate joined = m_criteriaOperator ? mq::Predicate::allOf(std::move(comparisons))
                                              : mq::Predicate::anyOf(std::move(comparisons));
    if (!audioOnly)
        return joined;
    // The user's criteria first: most files fail a name, size or date, which the crawl
    // knows already, and are never asked for their content type.
    return mq::Predicate::allOf({std::move(joined),
                                 mq::Predicate::comparison(QString::fromLatin1(mq::kAttributeContentTypeTree),
                                                           mq::Operator::Contains,
                                                           QString::fromLatin1(mq::kContentTypeAudio))});
}

void ZVSmartGroupEntry::refresh()
{
    if (m_liveUpdates)
        refreshSmartGroup();
}

void ZVSmartGroupEntry::refreshSmartGroup()
{
    prepareSearchService();
    if (!m_query) {
        m_query = std::make_unique<mq::Query>();
        m_query->setResultsIncludeProviderAttributes(true);
        m_query->setResultsPreparation(prepareResults);
        std::weak_ptr<ZVEntry> weak = weak_from_this();
        QObject::connect(m_query.get(), &mq::Query::gatheringFinished, m_query.get(), [weak] {
            if (auto self = std::static_pointer_cast<ZVSmartGroupEntry>(weak.lock()))
                self->queryEnd();
        });
    }
    m_pending.reset();
    m_query->start(searchPredicate(), path());
    m_status = float(ZVEntryStatus::kBusy);
    if (!m_progressTimer) {
        m_progressTimer = std::make_unique<QTimer>();
        m_progressTimer->setInterval(int(kProgressInterval * 1000));
        std::weak_ptr<ZVEntry> weak = weak_from_this();
        QObject::connect(m_progressTimer.get(), &QTimer::timeout, m_progressTimer.get(), [weak] {
            if (auto self = std::static_pointer_cast<ZVSmartGroupEntry>(weak.lock()))
                self->updateProgress();
        });
        m_progressTimer->start();
    }
}

bool ZVSmartGroupEntry::isSearching() const
{
    return (m_query && m_query->isGathering()) || m_pending;
}

void ZVSmartGroupEntry::updateProgress()
{
    double next = double(m_status) + 1.0 / 12.0;
    if (next >= 7.0)
        next = 6.0;
    m_status = float(next);
    context()->reloadEntry(shared_from_this());
}

void ZVSmartGroupEntry::queryEnd()
{
    // The crawl gave each result its entry path already (see prepareResults).
    std::vector<mq::Query::Result> results = m_query->takeResults();
    const ZVEntryArray &children = entries();
    // By hash: one walk of the children per search, not one per result.
    QHash<QString, size_t> childAt;
    childAt.reserve(qsizetype(children.size()));
    for (size_t i = 0; i < children.size(); ++i)
        childAt.insert(children[i]->path(), i); // a later duplicate wins; the other goes
    std::vector<bool> found(children.size(), false);
    ZVEntryArray changed;
    // What is left are the new files.
    keepResults(results, [&](const mq::Query::Result &r) {
        const auto hit = childAt.constFind(r.path);
        if (hit == childAt.constEnd())
            return true;
        found[*hit] = true;
        const auto known = m_stamps.constFind(r.path);
        if (known == m_stamps.constEnd() || !known->sameContents(r.stamp)) {
            m_stamps.insert(r.path, r.stamp);
            changed.push_back(children[*hit]);
        }
        return false;
    });
    // The gone leave in runs from the back (the user cannot remove them, the search can):
    // one by one would cost the square of their number.
    for (size_t end = found.size(); end > 0;) {
        if (found[end - 1]) {
            --end;
            continue;
        }
        size_t first = end - 1;
        while (first > 0 && !found[first - 1])
            --first;
        for (size_t i = first; i < end; ++i) {
            const QString gone = entries()[i]->path();
            const auto hit = childAt.constFind(gone);
            if (hit == childAt.constEnd() || !found[*hit])
                m_stamps.remove(gone);
        }
        removeChildren(first, end - first);
        end = first;
    }
    for (const auto &child : changed)
        child->refresh();
    // Room for every new child at once, not a growth (and a copy) every few slices.
    mutableEntries().reserve(entryCount() + results.size());
    auto pending = std::make_unique<Pending>();
    pending->results = std::move(results);
    m_pending = std::move(pending);
    if (!m_batches)
        m_batches = std::make_unique<ZVMainSlices>(g_batchMilliseconds, 0, 0,
                                                   [this](const ZVMainSlices::Slice &slice) { return addBatch(slice); });
    // The first entries in a turn of their own: this one indexed the whole search.
    m_batches->wake();
}

ZVMainSlices::Left ZVSmartGroupEntry::addBatch(const ZVMainSlices::Slice &slice)
{
    if (!m_pending)
        return ZVMainSlices::Left::Nothing;
    std::vector<mq::Query::Result> &results = m_pending->results;
    if (m_pending->next == results.size()) {
        // The sort of every child in a turn of its own, after the last entries.
        m_pending.reset();
        finishSearch();
        return ZVMainSlices::Left::Nothing;
    }
    const QString infoKey = QString::fromLatin1(ZVAudioAttributeProvider::kEntryInfoAttribute);
    const QString analysedKey = QString::fromLatin1(ZVAudioAttributeProvider::kAnalysedAttribute);
    ZVEntryArray made;
    while (m_pending->next < results.size()) {
        // Taken, so what the result held goes as its entry comes.
        const mq::Query::Result r = std::move(results[m_pending->next++]);
        auto entry = ZVFileEntry::create();
        entry->setPath(r.path);
        const auto info = r.attributes.constFind(infoKey);
        if (info != r.attributes.constEnd())
            entry->loadInfo(info->toMap(), r.attributes.value(analysedKey).toBool(), fileStatOf(r.stamp));
        else
            entry->refresh(); // the provider could not read it: the entry shows why
        m_stamps.insert(r.path, r.stamp);
        made.push_back(std::move(entry));
        if (slice.over())
            break;
    }
    insertChildren(made, entryCount()); // one insertion for the list per slice
    return ZVMainSlices::Left::Backlog;
}

void ZVSmartGroupEntry::finishSearch()
{
    m_progressTimer.reset();
    m_status = float(ZVEntryStatus::kReady);
    const auto ctx = context();
    sortEntriesWithDescriptors(ctx->sortDescriptors());
    ctx->reloadEntryAndChildren(shared_from_this());
}

bool ZVSmartGroupEntry::editPredicate()
{
    if (!g_editor || !g_editor->editSmartGroup(*this))
        return false;
    refreshSmartGroup();
    return true;
}

bool ZVSmartGroupEntry::deleteFiles()
{
    bool all = true;
    for (const auto &child : ZVEntryArray(entries()))
        all = child->deleteFiles() && all;
    return all;
}

QVariantMap ZVSmartGroupEntry::state() const
{
    QVariantMap s = ZVEntry::state();
    s.insert(kNameKey, m_name);
    s.insert(kScopeKey, path());
    s.insert(kPredicateKey, m_predicate);
    s.insert(kOperatorKey, m_criteriaOperator);
    s.insert(kLiveUpdatesKey, m_liveUpdates);
    return s;
}

void ZVSmartGroupEntry::setState(const QVariantMap &state)
{
    const auto n = state.constFind(kNameKey);
    if (n != state.constEnd() && VLValue::isString(*n))
        setName(n->toString());
    // A missing scope stays missing: a search then finds nothing, never the home folder.
    setPath(VLValue::stringForKey(state, kScopeKey));
    const auto p = state.constFind(kPredicateKey);
    if (p != state.constEnd() && VLValue::isArray(*p))
        setPredicate(*p);
    m_criteriaOperator = VLValue::boolForKey(state, kOperatorKey);
    m_liveUpdates = state.contains(kLiveUpdatesKey) ? VLValue::boolForKey(state, kLiveUpdatesKey) : true;
    if (!m_liveUpdates)
        refreshSmartGroup();
}

void ZVSmartGroupEntry::setName(const QString &name)
{
    if (!name.isNull())
        m_name = name;
}

void ZVSmartGroupEntry::setPredicate(const QVariant &predicate)
{
    if (!predicate.isValid() || !VLValue::isArray(predicate))
        return;
    m_predicate = predicate.toList();
    m_warnedUnknown = false;
}
