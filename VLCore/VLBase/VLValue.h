// Reading property-list values (QVariant) with the original platform's semantics.
//
// Instructions, states, settings and archives hold only property-list values. Read
// them only through these accessors: an integer read of a real truncates toward zero,
// an integer read of a text parses its leading number ("12abc" is 12), a Boolean read
// of "NO", "no", "0" or "" is false. Qt's own toInt()/toBool() round and call "NO" true.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>

namespace VLValue {

bool isNumber(const QVariant &v);   // bool, integer or real
bool isString(const QVariant &v);
bool isDictionary(const QVariant &v);
bool isArray(const QVariant &v);

// Missing or unconvertible values (dates, data, containers, no value) answer the
// fallback; every number and every text converts.
// Integer reads: a Boolean is 0 or 1; an integer of another width wraps like a C cast
// (unsigned 2^63 + 1 reads as a negative int64, -1 as 0xFFFFFFFF unsigned); a real
// truncates toward zero and saturates at the type's limits, NaN reads 0; a text
// gives its leading decimal integer after whitespace and a sign ("12abc" 12,
// "1e3" 1, "abc" 0), saturating on overflow.
int64_t toInt64(const QVariant &v, int64_t fallback = 0);
int32_t toInt32(const QVariant &v, int32_t fallback = 0);
uint32_t toUInt32(const QVariant &v, uint32_t fallback = 0);
uint64_t toUInt64(const QVariant &v, uint64_t fallback = 0);
// A text gives its leading decimal number ("1e3x" 1000.0, overflow +-inf); hexadecimal,
// "inf" and "nan" read 0.
double toDouble(const QVariant &v, double fallback = 0.0);
float toFloat(const QVariant &v, float fallback = 0.0f);
// Numbers: non-zero (NaN too). Texts: YES when, after whitespace, they start with
// Y, y, T or t, or with a non-zero digit after an optional sign and leading zeros.
bool toBool(const QVariant &v, bool fallback = false);
// Numbers print as the platform printed them (integers plainly, reals shortest form,
// Booleans "1"/"0"); dates as "yyyy-MM-dd HH:mm:ss +0000" (UTC); data as "<0102abcd ef>".
QString toString(const QVariant &v, const QString &fallback = {});
QVariantMap toMap(const QVariant &v);
QVariantList toList(const QVariant &v);
QByteArray toData(const QVariant &v);
QDateTime toDate(const QVariant &v);

// Dictionary lookups: the same conversions on map[key].
int64_t int64ForKey(const QVariantMap &m, const QString &key, int64_t fallback = 0);
int32_t intForKey(const QVariantMap &m, const QString &key, int32_t fallback = 0);
uint32_t uintForKey(const QVariantMap &m, const QString &key, uint32_t fallback = 0);
double doubleForKey(const QVariantMap &m, const QString &key, double fallback = 0.0);
float floatForKey(const QVariantMap &m, const QString &key, float fallback = 0.0f);
bool boolForKey(const QVariantMap &m, const QString &key, bool fallback = false);
QString stringForKey(const QVariantMap &m, const QString &key, const QString &fallback = {});
QVariantMap mapForKey(const QVariantMap &m, const QString &key);
QVariantList listForKey(const QVariantMap &m, const QString &key);

// Whether a value holds only property-list types (recursively): what may go into
// instructions, states, defaults and archives.
bool isPropertyList(const QVariant &v);

} // namespace VLValue
