// Property lists: the XML format (our own codec) and the binary "bplist00" format
// (read and written through libplist).
//
// Values are QVariants of the property-list types: QVariantMap (dictionary), QVariantList
// (array), QString, bool, qint64 (integers; quint64 for values above 2^63 - 1), double,
// QDateTime (UTC, whole seconds in XML), QByteArray (data). Reading builds only these.
//
// Input is untrusted: nesting deeper than kMaxDepth, input larger than kMaxInputBytes,
// and binary lists whose shared objects would expand past kMaxExpandedObjects are
// refused with an error, as is anything malformed. Nothing here crashes on bad input.
//
// All functions are reentrant and may be called from any thread.
#pragma once

#include "VLError.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace VLPropertyList {

enum class Format { XML, Binary };

// Error codes (domain "VLErrorDomain"): the data is malformed or exceeds a limit, a
// value cannot be stored in a property list, or the file could not be read or written.
enum ErrorCode : int {
    ReadFailed = -2,
    WriteFailed = -3,
    Malformed = -5,
    NotPropertyList = -7,
};

constexpr int kMaxDepth = 512;
constexpr qint64 kMaxInputBytes = qint64(64) << 20;
constexpr quint64 kMaxExpandedObjects = quint64(4) << 20;

// "bplist00" at the start.
bool isBinary(const QByteArray &bytes);

// Reads either format, detected from the bytes. Answers an invalid QVariant on failure.
QVariant fromData(const QByteArray &bytes, VLError *error = nullptr, Format *format = nullptr);
QVariant fromFile(const QString &path, VLError *error = nullptr, Format *format = nullptr);

// Whether `value` can be written: property-list types only, strings free of characters
// that XML 1.0 cannot carry (controls other than tab, newline and return; lone
// surrogates), dates in years 1-9999, nesting within kMaxDepth.
bool validate(const QVariant &value, VLError *error = nullptr);

// The XML form: the plist 1.0 document type, dictionary keys in sorted order, reals in
// their shortest round-trip form, dates as "yyyy-MM-ddTHH:mm:ssZ". Empty on failure.
QByteArray toXML(const QVariant &value, VLError *error = nullptr);
// The binary form. Dates must lie within 68 years of 2001 (libplist's range). Empty on
// failure.
QByteArray toBinary(const QVariant &value, VLError *error = nullptr);

// Writes atomically (a temporary file renamed over the target): either the whole new
// list is there afterwards or the old file is untouched.
bool writeToFile(const QVariant &value, const QString &path, VLError *error = nullptr,
                 Format format = Format::XML);

} // namespace VLPropertyList
