// Typed streams: the platform's sequential (non-keyed) archive format.
//
// The 'VLmd' metadata archive, the analysis record ('VLAn' chunks, the waveform cache),
// legacy ".zarvo" documents and the records that archive themselves field by field (the
// audio-file name) are stored in this format. An archive is a header followed by groups:
// each group is a type-encoding string ("I", "@", "{_NSRange=II}", ...) and one value per
// type in it. Objects are stored as a class chain (class name and version, then its
// superclass, ...) followed by groups of their own and an end marker. Class names,
// type strings and C strings are shared: a repeat is a reference number to the first.
//
// This codec maps only the property-list classes onto property-list values (QVariant):
//
//   NSString, NSMutableString          QString (UTF-8 in the archive)
//   NSNumber                           bool for 'c' (and 'B') holding 0 or 1 (the platform's
//                                      BOOL); qint64 for c s i l q; quint64 for C S I L Q;
//                                      double for f d
//   NSData, NSMutableData              QByteArray
//   NSArray, NSMutableArray            QVariantList
//   NSDictionary, NSMutableDictionary  QVariantMap (keys must be strings)
//   NSDate                             QDateTime (UTC, millisecond precision)
//   nil                                an invalid QVariant (not allowed inside collections)
//
// Any other class is an error. Archives are outside data: every read is bounds-checked,
// nesting is limited to kMaxDepth, no count read from the bytes allocates more than
// the remaining bytes can fill, and a fault is an error value, never a crash.
//
// Writing uses the immutable classes and the type of the QVariant for numbers: bool is
// NSNumber 'c', int 'i', uint 'I', qint64 'q', quint64 'Q', short 's', ushort 'S', signed
// char 'c', uchar 'C', float 'f' (a 32-bit real), double 'd'. QStringList is written as an
// array. Equal strings are written once and referenced afterwards, as the platform did for
// its shared string constants. Archives are little-endian ("streamtyped"), streamer version
// 4, system version 1000; both byte orders are read.
//
// Readers and writers are plain values for one thread at a time.
#pragma once

#include "VLError.h"

#include <QByteArray>
#include <QVariant>
#include <QVariantList>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <optional>

// Reads an archive group by group, in the order it was written. Each typed read expects
// one group of exactly that type (as decodeValueOfObjCType: did on the platform); a
// mismatch, damage or the end of the data fails the read and every later one, and
// error() tells why. Objects, classes and strings shared across groups resolve across
// reads of the same reader.
class VLTypedStreamReader {
public:
    // With `referenceBytes`, byte arrays in the archive come out as views into `bytes`
    // rather than copies: `bytes` must then stay alive and unchanged while they are used.
    explicit VLTypedStreamReader(const QByteArray &bytes, bool referenceBytes = false);
    ~VLTypedStreamReader();
    VLTypedStreamReader(const VLTypedStreamReader &) = delete;
    VLTypedStreamReader &operator=(const VLTypedStreamReader &) = delete;

    // False when the header was not a typed-stream header or a read has failed.
    bool isValid() const;
    const VLError &error() const;
    // Why a decoder built on this reader gave up: error() when a read failed, else a
    // damaged-data error (-5) with `action` and `reason` (values that read but do not fit).
    VLError failureOr(const QString &action, const QString &reason) const;
    // True when no group follows (also after a failure).
    bool atEnd() const;
    bool isBigEndian() const;
    qint64 systemVersion() const;

    bool readInt8(qint8 *v);        // "c"
    bool readUInt8(quint8 *v);      // "C"
    bool readInt16(qint16 *v);      // "s"
    bool readUInt16(quint16 *v);    // "S"
    bool readInt32(qint32 *v);      // "i" or "l"
    bool readUInt32(quint32 *v);    // "I" or "L"
    bool readInt64(qint64 *v);      // "q"
    bool readUInt64(quint64 *v);    // "Q"
    bool readFloat(float *v);       // "f"
    bool readDouble(double *v);     // "d"
    // "*": a C string; nil gives a null QByteArray and *isNil true.
    bool readCString(QByteArray *v, bool *isNil = nullptr);
    // "@": one object as a property-list value; nil gives an invalid QVariant.
    bool readObject(QVariant *v);
    // "c" as the platform's BOOL: any value but 0 is true.
    bool readFlag(bool *v);
    // "@" holding a string, or nil (nullopt); any other object fails the read.
    bool readOptionalString(std::optional<QString> *v);
    // The same with nil as a null QString.
    bool readString(QString *v);
    // "@" holding an array of strings, or nil (nullopt); anything else fails the read.
    bool readOptionalStringList(std::optional<QStringList> *v);

    // One group whose type string must equal `types` (several values, arrays, structs).
    // Values come in order: integers as qint64/quint64, reals as double, "*" and "+" as
    // QByteArray (nil: invalid QVariant), "@" as above, char arrays as QByteArray, other
    // arrays and structs as QVariantList.
    bool readValues(const QByteArray &types, QVariantList *values);
    // The next group whatever its type; `types` receives its type string.
    bool readNextGroup(QByteArray *types, QVariantList *values);

private:
    bool readTypedValue(std::initializer_list<const char *> accepted, QVariant *out);
    // A typed read narrowed to the caller's type (defined and used in VLTypedStreamReader.cpp only).
    template <typename T, typename Convert>
    bool readNarrowed(std::initializer_list<const char *> accepted, T *v, Convert convert);

    struct Private;
    std::unique_ptr<Private> d;
};

// Writes an archive: the header at construction, then groups in call order. A failed
// write (a value that is not property-list data, a mismatch with `types`) writes nothing.
class VLTypedStreamWriter {
public:
    VLTypedStreamWriter();
    ~VLTypedStreamWriter();
    VLTypedStreamWriter(const VLTypedStreamWriter &) = delete;
    VLTypedStreamWriter &operator=(const VLTypedStreamWriter &) = delete;

    void writeInt8(qint8 v);
    void writeUInt8(quint8 v);
    void writeInt16(qint16 v);
    void writeUInt16(quint16 v);
    void writeInt32(qint32 v);
    void writeUInt32(quint32 v);
    void writeInt64(qint64 v);
    void writeUInt64(quint64 v);
    void writeFloat(float v);
    void writeDouble(double v);
    // "*"; a null QByteArray is nil. Fails for text holding a NUL byte.
    bool writeCString(const QByteArray &v, VLError *error = nullptr);
    // "@"; an invalid QVariant is nil.
    bool writeObject(const QVariant &v, VLError *error = nullptr);
    // The forms that readFlag, readOptionalString and readOptionalStringList read.
    void writeFlag(bool v) { writeInt8(v ? 1 : 0); }
    void writeOptionalString(const std::optional<QString> &v);
    void writeOptionalStringList(const std::optional<QStringList> &v);
    // One group of the given types with values in the form readValues() answers.
    bool writeValues(const QByteArray &types, const QVariantList &values, VLError *error = nullptr);

    // The archive so far (after the pieces, when data is separated).
    const QByteArray &data() const;
    // From here on data (NSData, byte arrays) of `bytes` or more is not copied into data()
    // but kept as a piece of its own, shared with the value written.
    void separateDataFrom(qsizetype bytes);
    // The whole archive so far in order, separated data as its own pieces; the writer is
    // left empty.
    QList<QByteArray> takePieces();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

namespace VLTypedStream {

// How deeply objects and type encodings may nest.
constexpr int kMaxDepth = 256;

// The archive of one root object; empty with an error when `root` is not property-list
// data.
QByteArray archivedData(const QVariant &root, VLError *error = nullptr);
// Gives an archive the caller is done with back, for the next large archive to be written
// into: a save's analysis record is megabytes of tables, and on some virtual machines
// faulting fresh pages in for each cost more than building it. One buffer is kept, of a
// bounded size, and only an archive of a like size takes it; bytes still shared are not kept.
void recycleArchive(QByteArray &&bytes);
// The same archive in pieces that joined are archivedData's bytes: data of `separateFrom`
// bytes or more is its own piece, shared with the value instead of copied, so that a
// caller writing the pieces out never holds a second copy of megabytes of tables. Empty
// with an error when `root` is not property-list data.
QList<QByteArray> archivedPieces(const QVariant &root, qsizetype separateFrom, VLError *error = nullptr);
// The root object of an archive. Bytes after the root (a chunk's pad byte) are ignored.
// Answers an invalid QVariant with the error set on failure (and for a nil root, with no
// error).
QVariant unarchiveObject(const QByteArray &bytes, VLError *error = nullptr);
// The same with byte arrays as views into `bytes` (see VLTypedStreamReader): for callers
// that copy what they keep before `bytes` goes.
QVariant unarchiveObjectReferencingBytes(const QByteArray &bytes, VLError *error = nullptr);
// Every value of every group, in order (root objects and plain values alike).
bool decodeAll(const QByteArray &bytes, QVariantList *values, VLError *error = nullptr);

} // namespace VLTypedStream
