// A parsed reply of the help-desk service: its XML turned into property-list values.
// The reply is outside data: anything that is not XML gives no results, and every lookup
// reads its fields through VLValue's accessors.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

class HSResults {
public:
    // None when the data is shorter than five bytes, does not begin with "<?xml" or is not
    // well-formed.
    static std::optional<HSResults> resultsWithData(const QByteArray &data);

    // A dictionary, or an array of dictionaries.
    const QVariant &results() const { return m_results; }

    // The entries of the top-level element named `name` ("request", "category"), a single
    // dictionary read as a list of one.
    QVariantList entries(const QString &name) const;
    // "xRequest" of the first request.
    QString requestID() const;
    // "xRequestHistory" of the reply (of its first request).
    QString requestHistoryID() const;
    // The integer "fOpen" of the request with that id; 0 when it is not found.
    int requestIsOpenForID(const QString &requestID) const;
    // Each request's "xRequest" in reply order; without `includeClosed` only open ones.
    QStringList requestIDs(bool includeClosed) const;
    // The first request whose "xRequest" equals the id.
    std::optional<QVariantMap> requestForID(const QString &requestID) const;
    // The events of a request's "history", in reply order.
    static QVariantList historyEvents(const QVariantMap &request);

private:
    explicit HSResults(QVariant results) : m_results(std::move(results)) {}
    QVariant m_results;
};
