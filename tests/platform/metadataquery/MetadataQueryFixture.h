// Shared by the metadata search tests: running a query to its end, asking find(1) the same
// question, and a provider that counts what it is asked.
#pragma once

#include "metadataquery/AttributeProvider.h"
#include "metadataquery/Query.h"

#include <QStringList>
#include <atomic>

namespace MetadataQueryTest {

// Starts `query` and runs the event loop until it finishes (false after a minute).
bool runToEnd(platform::metadataquery::Query &query, const platform::metadataquery::Predicate &predicate,
              const QString &scope);
QStringList resultPaths(const platform::metadataquery::Query &query);
// find's answer in the C locale, paths decoded as ours are, sorted.
QStringList find(const QStringList &arguments);

// Every file is audio; its one other attribute, "FirstByte", is read from the file.
class CountingProvider : public platform::metadataquery::AttributeProvider {
public:
    QStringList contentTypes(const QString &path) override;
    QVariantHash attributes(const QString &path) override;
    std::atomic_int attributeCalls{0};
};

}  // namespace MetadataQueryTest
