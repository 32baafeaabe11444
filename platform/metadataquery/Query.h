// One metadata search: the files below a scope whose attributes satisfy a predicate.
//
// `start` returns at once; the crawl runs on the search service's job queue (VLJobQueue,
// a few searches at once), and the end of gathering (`gatheringFinished`) arrives on the
// thread that started the query, through its event loop. Starting again restarts: results
// of the earlier start never arrive, and an earlier start still waiting for its turn never
// runs. Destroying the query cancels its crawl. The service starts with the first query
// and, at the application's quit (VLJobQueue::shutdownAll, or `shutdown`), cancels and
// waits for every crawl.
#pragma once

#include "AttributeCache.h"
#include "AttributeProvider.h"
#include "Predicate.h"

#include <QObject>
#include <QString>
#include <QVariantHash>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform::metadataquery {

class Query : public QObject {
    Q_OBJECT
public:
    struct Result {
        QString path;
        FileStamp stamp;
        // What the provider said of the file (content types under kMDItemContentTypeTree);
        // its other attributes when the predicate read one or the query asks for them.
        QVariantHash attributes;
    };

    explicit Query(QObject *parent = nullptr);
    ~Query() override;

    void start(const Predicate &predicate, const QString &scope);
    // Whether every result carries the provider's attributes, also those the predicate did
    // not read (read on the crawl threads for the files found). For later starts.
    void setResultsIncludeProviderAttributes(bool include) { m_includeProvider = include; }
    // Runs on a crawl thread over the sorted results before they are handed over, so that
    // a client's own indexing of thousands of results never holds the main thread. It may
    // rewrite, reorder or drop results, and must not touch what the main thread owns.
    using Preparation = std::function<void(std::vector<Result> &)>;
    void setResultsPreparation(Preparation prepare);
    void stop();
    bool isGathering() const { return m_gathering; }
    // The results of the last finished search, in path order (or as the preparation left them).
    const std::vector<Result> &results() const { return m_results; }
    // Hands the last finished search's results over, leaving none here.
    std::vector<Result> takeResults() { return std::exchange(m_results, {}); }
    // False when the last search found no folder at its scope.
    bool scopeFound() const { return m_scopeFound; }

    struct Shared;

signals:
    void gatheringFinished();

private:
    void finish(uint64_t generation);

    std::shared_ptr<Shared> m_shared;
    bool m_gathering = false;
    bool m_includeProvider = false;
    bool m_scopeFound = true;
    std::vector<Result> m_results;
};

// --- The service, one per process ------------------------------------------------------
// The application's provider; without one, files have no content types and no audio
// attributes. Takes effect for queries started afterwards; drops cached attributes.
void setAttributeProvider(std::shared_ptr<AttributeProvider> provider);
// Folders never searched, besides the trash (matched by device and inode).
void setExcludedFolders(const QStringList &folders);
// The shared cache (tests switch its watches off and bound it).
AttributeCache &attributeCache();
// Cancels and joins every crawl; later starts work again.
void shutdown();

}  // namespace platform::metadataquery
