// The typed-stream oracle: node-typedstream (tools/oracles) decoding our archives, and
// the JSON form it answers for a value, so tests compare what it decodes with what we wrote.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QVariant>
#include <string>
#include <vector>

namespace ZarvoTest {

// Whether node and the pinned node-typedstream are installed.
bool typedStreamOracleAvailable();
// What of it is missing, for ZARVO_REQUIRE_ORACLE; empty when it is there.
std::string missingTypedStreamOracle();
// Decodes each archive; answers one JSON array of groups (each an array of values) per
// archive, or false with the reason.
bool decodeTypedStreams(const std::vector<QByteArray> &archives, QJsonArray *result, std::string *why);
// What the oracle answers for a value we wrote.
QJsonValue typedStreamOracleJson(const QVariant &v);

} // namespace ZarvoTest
