/*
 * Turns an XML reply into nested maps and lists and answers questions about its requests. Lookups
 * of requests go through entries(), which hides whether an element came once or several times and
 * drops whatever is not a dictionary. A lookup that finds nothing gives an empty value, 0 or none
 * rather than an error.
 */
#include "HSResults.h"

#include "VLValue.h"
#include "VLXMLParser.h"

std::optional<HSResults> HSResults::resultsWithData(const QByteArray &data)
{
    // The declaration must start at the first byte, so a reply with leading white space or a byte
    // order mark is refused before any parsing.
    if (data.size() < 5 || !data.startsWith("<?xml"))
        return std::nullopt;
    VLXMLParser parser;
    parser.setDictionaryElements({QStringLiteral("request"), QStringLiteral("history_events"), QStringLiteral("category")});
    parser.setArrayElements({QStringLiteral("history")});
    parser.setIgnoredElements({QStringLiteral("results")});
    QVariantMap parsed;
    if (!parser.parse(data, &parsed))
        return std::nullopt;
    return HSResults(parsed);
}

// Evens out the two shapes an element can have: an array is used as it is, and a lone dictionary
// becomes a list of one. Anything else, a missing element included, gives an empty list.
static QVariantList asList(const QVariant &value)
{
    if (VLValue::isArray(value))
        return value.toList();
    if (VLValue::isDictionary(value))
        return {value};
    return {};
}

QVariantList HSResults::entries(const QString &name) const
{
    QVariantList out;
    for (const QVariant &entry : asList(m_results.toMap().value(name)))
        if (VLValue::isDictionary(entry))
            out.append(entry);
    return out;
}

QString HSResults::requestID() const
{
    const QVariantMap top = m_results.toMap();
    // Only the key's presence counts: a value at the top level wins over the first request's even
    // when it is empty.
    if (top.contains(QStringLiteral("xRequest")))
        return VLValue::stringForKey(top, QStringLiteral("xRequest"));
    const QVariantList requests = entries(QStringLiteral("request"));
    return requests.isEmpty() ? QString() : VLValue::stringForKey(requests.first().toMap(), QStringLiteral("xRequest"));
}

QString HSResults::requestHistoryID() const
{
    const QVariantMap top = m_results.toMap();
    if (top.contains(QStringLiteral("xRequestHistory")))
        return VLValue::stringForKey(top, QStringLiteral("xRequestHistory"));
    const QVariantList requests = entries(QStringLiteral("request"));
    return requests.isEmpty() ? QString()
                              : VLValue::stringForKey(requests.first().toMap(), QStringLiteral("xRequestHistory"));
}

std::optional<QVariantMap> HSResults::requestForID(const QString &id) const
{
    for (const QVariant &entry : entries(QStringLiteral("request"))) {
        const QVariantMap request = entry.toMap();
        if (VLValue::stringForKey(request, QStringLiteral("xRequest")) == id)
            return request;
    }
    return std::nullopt;
}

int HSResults::requestIsOpenForID(const QString &id) const
{
    const auto request = requestForID(id);
    return request ? VLValue::intForKey(*request, QStringLiteral("fOpen")) : 0;
}

QStringList HSResults::requestIDs(bool includeClosed) const
{
    QStringList ids;
    for (const QVariant &entry : entries(QStringLiteral("request"))) {
        const QVariantMap request = entry.toMap();
        const QString id = VLValue::stringForKey(request, QStringLiteral("xRequest"));
        // A request without an id is left out even when closed ones are wanted, because callers
        // use the ids to look requests up.
        if (id.isEmpty())
            continue;
        // Any value of "fOpen" other than 0 counts as open.
        if (includeClosed || VLValue::intForKey(request, QStringLiteral("fOpen")) != 0)
            ids.append(id);
    }
    return ids;
}

QVariantList HSResults::historyEvents(const QVariantMap &request)
{
    // "history" is an array of "history_events" dictionaries; the parser drops the
    // children's names, so each entry is an event.
    QVariantList out;
    // Plain text among the events is dropped, so callers can read every entry as a map.
    for (const QVariant &event : asList(request.value(QStringLiteral("history"))))
        if (VLValue::isDictionary(event))
            out.append(event);
    return out;
}
