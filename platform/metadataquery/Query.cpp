#include "Query.h"

#include "Crawler.h"

#include "VLJobQueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::metadataquery {

struct Query::Shared {
    std::mutex mutex;
    Query *query = nullptr;  // cleared by the query's destructor, under the mutex
    uint64_t generation = 0;
    std::shared_ptr<std::atomic_bool> cancelled;
    // The finished search of `generation`, until main takes it.
    std::vector<Query::Result> results;
    bool scopeFound = true;
    // The query's key on the searches' queue.
    QString key;
    Query::Preparation prepare; // main writes it, a start copies it
};

namespace {

class Service {
public:
    static Service &instance()
    {
        static Service service;
        return service;
    }

    ~Service() { shutdown(); }

    AttributeCache cache;

    void setProvider(std::shared_ptr<AttributeProvider> provider)
    {
        {
            std::lock_guard lock(m_mutex);
            m_provider = std::move(provider);
        }
        cache.clear();
    }

    void setExcluded(const QStringList &folders)
    {
        std::lock_guard lock(m_mutex);
        m_excluded = folders;
    }

    // Runs a query's search on the searches' queue; `key` is the query's, so a search it
    // replaces and that has not started yet never does.
    void launch(std::function<void(const std::atomic_bool &, std::shared_ptr<AttributeProvider>, QStringList)> body,
                std::shared_ptr<std::atomic_bool> cancelled, const QString &key)
    {
        std::shared_ptr<AttributeProvider> provider;
        QStringList excluded;
        {
            std::lock_guard lock(m_mutex);
            if (!m_postRoutine && QCoreApplication::instance()) {
                m_postRoutine = true;
                qAddPostRoutine([] { Service::instance().shutdown(); });
            }
            provider = m_provider;
            excluded = m_excluded;
        }
        // The freedesktop trash: inside the home folder, and what it holds is thrown away.
        excluded.append(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/Trash"));
        const VLJobToken token = m_searches.submit(
            [body = std::move(body), cancelled, provider = std::move(provider), excluded](const VLJobToken &job) {
                // The crawl polls its own flag; a cancel of the request (a shutdown) sets it.
                job.onCancel([cancelled] { cancelled->store(true); });
                body(*cancelled, provider, excluded);
            },
            key);
        if (token.isCancelled())
            cancelled->store(true);
    }

    void shutdown()
    {
        m_searches.cancelAll();
        m_searches.waitForIdle();
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<AttributeProvider> m_provider;
    QStringList m_excluded;
    bool m_postRoutine = false;
    // Each search crawls with a few threads of its own; smart groups beyond these wait for
    // a turn.
    VLJobQueue m_searches{QStringLiteral("Searches"), 8};
};

bool isFileSystemAttribute(const QString &name)
{
    return name == QLatin1String(kAttributeName) || name == QLatin1String(kAttributeFSName) ||
           name == QLatin1String(kAttributePath) || name == QLatin1String(kAttributeFSSize) ||
           name == QLatin1String(kAttributeModified) || name == QLatin1String(kAttributeCreated);
}

QVariant fileSystemAttribute(const QString &name, const QString &path, const FileStamp &stamp)
{
    if (name == QLatin1String(kAttributeName) || name == QLatin1String(kAttributeFSName))
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (name == QLatin1String(kAttributePath))
        return path;
    if (name == QLatin1String(kAttributeFSSize))
        return qint64(stamp.size);
    if (name == QLatin1String(kAttributeModified))
        return QDateTime::fromMSecsSinceEpoch(stamp.modifiedNs / 1000000, Qt::UTC);
    if (name == QLatin1String(kAttributeCreated) && stamp.bornNs >= 0)
        return QDateTime::fromMSecsSinceEpoch(stamp.bornNs / 1000000, Qt::UTC);
    return {};
}

}  // namespace

Query::Query(QObject *parent) : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->query = this;
    static std::atomic<quint64> next{0};
    m_shared->key = QString::number(++next);
}

Query::~Query()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->query = nullptr;
    if (m_shared->cancelled)
        m_shared->cancelled->store(true);
}

void Query::setResultsPreparation(Preparation prepare)
{
    m_shared->prepare = std::move(prepare);
}

void Query::stop()
{
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->generation;
    if (m_shared->cancelled)
        m_shared->cancelled->store(true);
    m_shared->cancelled.reset();
    m_gathering = false;
}

void Query::start(const Predicate &predicate, const QString &scope)
{
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    uint64_t generation;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->cancelled)
            m_shared->cancelled->store(true);
        m_shared->cancelled = cancelled;
        generation = ++m_shared->generation;
    }
    m_gathering = true;
    Service &service = Service::instance();
    std::shared_ptr<Shared> shared = m_shared;
    service.launch(
        [shared, generation, predicate, scope, includeProvider = m_includeProvider, prepare = m_shared->prepare](const std::atomic_bool &stop, std::shared_ptr<AttributeProvider> provider,
                                               QStringList excluded) {
            std::mutex resultsMutex;
            std::vector<Result> results;
            Crawler crawler(Service::instance().cache, int(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)));
            crawler.setExcludedFolders(excluded);
            const bool found = !predicate.matchesNothing() &&
                crawler.crawl(scope, [&](const QByteArray &rawPath, const FileStamp &stamp) {
                    AttributeCache &cache = Service::instance().cache;
                    const QString path = QFile::decodeName(rawPath);
                    // The cache is asked only when the predicate reads more than the file
                    // system gives: a criterion on names, sizes or dates that fails first
                    // costs no lock and no content sniffing.
                    AttributeCache::Attributes cached;
                    bool looked = false;
                    // Copied only when something new is learnt of the file.
                    std::optional<AttributeCache::FileAttributes> learnt;
                    auto known = [&]() -> const AttributeCache::FileAttributes & {
                        if (!looked) {
                            looked = true;
                            cached = cache.file(rawPath, stamp);
                            if (!cached) {
                                learnt.emplace();
                                if (provider)
                                    learnt->contentTypes = provider->contentTypes(path);
                            }
                        }
                        return learnt ? *learnt : *cached;
                    };
                    auto lookup = [&](const QString &name) -> QVariant {
                        if (isFileSystemAttribute(name))
                            return fileSystemAttribute(name, path, stamp);
                        if (name == QLatin1String(kAttributeContentTypeTree))
                            return known().contentTypes;
                        if (!known().hasProviderAttributes) {
                            if (!learnt)
                                learnt.emplace(*cached);
                            learnt->hasProviderAttributes = true;
                            if (provider)
                                learnt->providerAttributes = provider->attributes(path);
                        }
                        return known().providerAttributes.value(name);
                    };
                    const bool matches = predicate.evaluate(lookup);
                    if (matches) {
                        known(); // a result carries the content types
                        if (includeProvider)
                            lookup(QString());  // no file has it: the provider answers once
                    }
                    if (learnt) {
                        cached = std::make_shared<const AttributeCache::FileAttributes>(std::move(*learnt));
                        learnt.reset();
                        cache.storeFile(rawPath, stamp, cached);
                    }
                    if (!matches)
                        return;
                    Result result{path, stamp, cached->providerAttributes};
                    result.attributes.insert(QLatin1String(kAttributeContentTypeTree), cached->contentTypes);
                    std::lock_guard lock(resultsMutex);
                    results.push_back(std::move(result));
                }, stop);
            // A missing scope matches nothing; an empty predicate reports its scope as found.
            const bool scopeFound = predicate.matchesNothing() || found;
            if (stop)
                return;
            std::sort(results.begin(), results.end(), [](const Result &a, const Result &b) { return a.path < b.path; });
            if (prepare)
                prepare(results);
            if (stop)
                return;
            std::lock_guard lock(shared->mutex);
            if (!shared->query || shared->generation != generation)
                return;
            // The results wait here rather than in the posted call: Qt may destroy the call
            // on this thread after main has run it.
            shared->results = std::move(results);
            shared->scopeFound = scopeFound;
            Query *query = shared->query;
            QMetaObject::invokeMethod(
                query, [query, generation] { query->finish(generation); }, Qt::QueuedConnection);
        },
        cancelled, m_shared->key);
}

void Query::finish(uint64_t generation)
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (generation != m_shared->generation || !m_gathering)
            return;
        m_results = std::move(m_shared->results);
        m_shared->results = {};
        m_scopeFound = m_shared->scopeFound;
    }
    m_gathering = false;
    emit gatheringFinished();
}

void setAttributeProvider(std::shared_ptr<AttributeProvider> provider)
{
    Service::instance().setProvider(std::move(provider));
}

void setExcludedFolders(const QStringList &folders)
{
    Service::instance().setExcluded(folders);
}

AttributeCache &attributeCache()
{
    return Service::instance().cache;
}

void shutdown()
{
    Service::instance().shutdown();
}

}  // namespace platform::metadataquery
