// Value formatters: a property-list value to display text and back.
//
// Each formatter is a small stateless-looking object; the application keeps shared
// instances and hands them out by accessor name (see VLMetadata's formatter
// selectors). Formatters are registered by class name in VLClassRegistry<VLFormatter>
// (VLBaseInit registers the ones below). Use an instance from one thread at a time.
#pragma once

#include <QString>
#include <QVariant>

class VLFormatter {
public:
    virtual ~VLFormatter() = default;

    // The display text of a value; "" for a value the formatter cannot show.
    virtual QString stringForObjectValue(const QVariant &value) const = 0;
    // Converts a text back. On success fills *object (when given) and answers true;
    // on failure leaves *object alone, fills *errorDescription (when given) with a
    // sentence for the user and answers false.
    virtual bool getObjectValue(QVariant *object, const QString &string,
                                QString *errorDescription = nullptr) const = 0;
};

// A four-character creator code (an unsigned 32-bit number) as its four characters.
//   Value -> text: 0 (or a missing value) is ""; otherwise four characters, one per
//   byte, first byte first, Latin-1; bytes that are not printable (below 0x20 and
//   0x7F-0x9F) show as '?'. Trailing spaces are kept ("MP3 ").
//   Text -> value: "" is 0; up to four printable Latin-1 characters, padded with
//   spaces on the right ("ab" -> 'ab  '); anything else is refused. The value is an
//   unsigned 32-bit number.
// Every code with printable bytes makes the round trip.
class VLCreatorFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// A byte count as text, in binary units (1 KB = 1024 bytes):
//   below 1024: "<n> bytes" ("1 byte", "0 bytes");
//   otherwise the count divided by the largest power of 1024 not above it, with one
//   decimal (rounded to nearest), and "KB", "MB", "GB", "TB", "PB" or "EB": "1.0 KB",
//   "1.5 KB", "3.4 MB"; a value that rounds up to 1024.0 takes the next unit
//   ("1.0 MB" for 1048575 bytes).
// Any number (or a text, read by its leading integer) shows; negative counts with a
// leading "-". Texts back: a decimal number (C locale)
// and an optional unit, case-insensitive: none, "B", "byte(s)", "K"/"KB"/"KiB",
// "M"/"MB"/"MiB", "G", "T", "P", "E" (and their "B"/"iB" forms); the value is the
// nearest whole byte count as an unsigned 64-bit number. Negative or overflowing
// texts are refused.
class VLFileSizeFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};
