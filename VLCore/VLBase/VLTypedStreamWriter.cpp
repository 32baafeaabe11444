/*
 * Encodes Qt values as a little-endian typed stream of the "streamtyped" kind, in memory. A writer
 * emits its header on construction; each later write puts out a type string and then the value,
 * and text, classes and strings met before become references to numbers kept in the writer's
 * tables. Values that can be refused are checked whole before their first byte is written, so a
 * failed call leaves the stream as it was. Large data can be split off as separate pieces, and one
 * finished buffer is kept process-wide, under a mutex, for reuse by a later large archive.
 */
#include "VLTypedStream.h"
#include "VLTypedStreamEncoding.h"
#include "VLValue.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

using namespace VLTypedStreamEncoding;

namespace {

QString writeAction() { return QStringLiteral("Archiving the value"); }

VLError unarchivable(const QString &reason)
{
    // Failures here share one code and one action text; the reason is what tells them apart.
    return VLError::errorWithReason(-5, writeAction(), reason);
}

} // namespace

// ==== writer =======================================================================

namespace {

// The one buffer recycleArchive keeps, 64 KiB to 8 MiB: a long recording's record should
// not stay held for the process's life.
constexpr qsizetype kSmallestKeptArchive = qsizetype(64) << 10;
// The upper limit is applied when a buffer is handed back, the lower one both then and when a
// buffer is asked for.
constexpr qsizetype kLargestKeptArchive = qsizetype(8) << 20;
struct KeptArchive {
    std::mutex mutex;
    QByteArray bytes;
};

// The first caller creates the object, and the language makes that initialization thread-safe; the
// mutex inside then guards the buffer itself.
KeptArchive &keptArchive()
{
    static KeptArchive *kept = new KeptArchive; // outlives a save still running at exit
    return *kept;
}

// The kept buffer when it holds `needed` bytes and not more than twice that (a small
// archive kept by its caller would otherwise pin a large buffer); else null.
QByteArray takeKeptArchive(qsizetype needed)
{
    if (needed < kSmallestKeptArchive)
        return {};
    KeptArchive &kept = keptArchive();
    std::lock_guard lock(kept.mutex);
    // A request for 100 KiB accepts a capacity from 100 to 200 KiB; a kept 1 MiB buffer stays
    // where it is for a larger request.
    const qsizetype capacity = kept.bytes.capacity();
    if (capacity < needed || capacity > 2 * needed)
        return {};
    // Moving the buffer out leaves the shelf empty, so two writers can never be given the same
    // memory.
    return std::exchange(kept.bytes, QByteArray());
}

} // namespace

// The encoder behind the public class. Its write methods report no errors and rely on validate()
// or checkValue() having accepted the value first; the tables must grow in exactly the order in
// which the bytes are written, since a reader rebuilds the numbers from that order.
struct VLTypedStreamWriter::Private {
    QByteArray out;
    // Data of this size and more is handed out as a piece of its own instead of copied.
    qsizetype separateFrom = std::numeric_limits<qsizetype>::max();
    QList<QByteArray> pieces; // the archive before `out`
    // Numbered by its own count, separately from nextObject: a text that is both a type string and
    // a C string has an unrelated number in each table.
    QHash<QByteArray, int> sharedStrings;  // text -> index in the shared-string table
    QHash<QByteArray, int> cstrings;       // text -> object number
    QHash<QByteArray, int> classes;        // class name -> object number
    // Only strings are written once and then referred to; equal arrays, dictionaries, numbers,
    // dates and data are written out again each time.
    QHash<QString, int> strings;           // NSString objects already written
    // One counter for C strings, classes and objects together. In a fresh stream the first string
    // object is 0, its class NSString 1 and NSObject 2; a second, different string is 3 and refers
    // back to class 1.
    int nextObject = 0;

    void byte(int b) { out.append(char(quint8(b))); }

    // Writes the low n bytes of v, so a negative number cast to quint64 keeps its two's complement
    // form: -200 in two bytes is 38 FF.
    void fixed(quint64 v, int n)
    {
        for (int i = 0; i < n; ++i)
            byte(int((v >> (8 * i)) & 0xff));  // little-endian: the "streamtyped" order
    }

    // Picks the shortest form that holds v. One byte serves only from kFirstReference up, which
    // leaves the byte values below it free for tags; a negative number under that limit takes the
    // two-byte form even if it would fit in eight bits.
    void writeSigned(qint64 v)
    {
        if (v >= kFirstReference && v <= 127) {
            byte(int(v));
        } else if (v >= std::numeric_limits<qint16>::min() && v <= std::numeric_limits<qint16>::max()) {
            byte(kTagInteger2);
            fixed(quint64(v), 2);
        } else if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max()) {
            byte(kTagInteger4);
            fixed(quint64(v), 4);
        } else {
            byte(kTagInteger8);
            fixed(quint64(v), 8);
        }
    }

    // Unsigned values use the smallest form that reads back the same whether a reader
    // takes it as signed or unsigned, as far as the width allows.
    void writeUnsigned(quint64 v)
    {
        // The limits are those of the signed types: 200 takes the two-byte form C8 00, but 40000
        // is above 0x7fff and takes four bytes, because two would read back negative as signed.
        // From 0x80000000 to 0xffffffff the four-byte form is used although its top bit is set.
        if (v <= 127) {
            byte(int(v));
        } else if (v <= 0x7fff) {
            byte(kTagInteger2);
            fixed(v, 2);
        } else if (v <= 0xffffffffULL) {
            byte(kTagInteger4);
            fixed(v, 4);
        } else {
            byte(kTagInteger8);
            fixed(v, 8);
        }
    }

    // The offset puts index 0 at kFirstReference, the lowest value that fits in a single byte;
    // higher indexes grow into the longer forms as needed.
    void writeReference(int index) { writeSigned(qint64(index) + kFirstReference); }

    void appendData(const QByteArray &bytes)
    {
        if (bytes.size() < separateFrom) {
            out.append(bytes);
            return;
        }
        // What was written so far must become a piece before the data does, or the pieces joined
        // in order would not give the archive. `out` then starts again empty for whatever follows.
        if (!out.isEmpty())
            pieces.append(std::exchange(out, QByteArray()));
        pieces.append(bytes);
    }

    // Length and raw bytes, with no tag and no table entry, so the same text written twice takes
    // its full size twice.
    void writeUnsharedString(const QByteArray &s)
    {
        writeUnsigned(quint64(s.size()));
        out.append(s);
    }

    // The first use writes the text and enters it in the table; later uses write only its index.
    // This keeps type strings such as "@" cheap in long collections.
    void writeSharedString(const QByteArray &s)
    {
        const auto it = sharedStrings.constFind(s);
        if (it != sharedStrings.constEnd()) {
            writeReference(it.value());
            return;
        }
        byte(kTagNew);
        writeUnsharedString(s);
        // The size is read before the insertion, so the first text gets index 0.
        sharedStrings.insert(s, int(sharedStrings.size()));
    }

    void writeCString(const QByteArray &s)
    {
        // Null and empty differ here: a null array becomes nil and takes no number, an empty one
        // is written as a string of length 0 and is numbered.
        if (s.isNull()) {
            byte(kTagNil);
            return;
        }
        const auto it = cstrings.constFind(s);
        if (it != cstrings.constEnd()) {
            writeReference(it.value());
            return;
        }
        byte(kTagNew);
        // The text itself goes through the shared-string table, so a C string that is new as an
        // object may still be written as a reference to known text.
        writeSharedString(s);
        cstrings.insert(s, nextObject++);
    }

    // Writes name, version and then the superclass, recursively, until NSObject ends the chain
    // with nil or a class already written ends it with a reference.
    void writeClass(const char *name)
    {
        const QByteArray n(name);
        const auto it = classes.constFind(n);
        if (it != classes.constEnd()) {
            writeReference(it.value());
            return;
        }
        byte(kTagNew);
        writeSharedString(n);
        // The class takes its number before its superclass is written; numbering it after the
        // recursion would swap the two for a reader.
        classes.insert(n, nextObject++);
        if (n == "NSObject") {
            writeSigned(0);
            byte(kTagNil);
            return;
        }
        // The one class here with a parent between it and NSObject: the chain is NSNumber,
        // NSValue, NSObject.
        if (n == "NSNumber") {
            writeSigned(0);
            writeClass("NSValue");
            return;
        }
        const ClassInfo *info = classNamed(n);
        writeSigned(info ? info->version : 0);
        writeClass("NSObject");
    }

    // Copies the bit pattern through memcpy, so the value is kept exactly, NaN and negative zero
    // included, and no aliasing rule is broken.
    void writeFloatBits(float f)
    {
        quint32 bits;
        std::memcpy(&bits, &f, 4);
        byte(kTagReal);
        fixed(bits, 4);
    }

    void writeDoubleBits(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        byte(kTagReal);
        fixed(bits, 8);
    }

    // ---- objects ----

    static char numberCode(const QVariant &v)
    {
        switch (v.metaType().id()) {
        case QMetaType::Bool: return 'c';
        case QMetaType::Char:
        case QMetaType::SChar: return 'c';
        case QMetaType::UChar: return 'C';
        case QMetaType::Short: return 's';
        case QMetaType::UShort: return 'S';
        case QMetaType::Int: return 'i';
        case QMetaType::UInt: return 'I';
        case QMetaType::Long:
        case QMetaType::LongLong: return 'q';
        case QMetaType::ULong:
        case QMetaType::ULongLong: return 'Q';
        case QMetaType::Float: return 'f';
        case QMetaType::Double: return 'd';
        default: return 0;
        }
    }

    static bool isArray(const QVariant &v)
    {
        const int id = v.metaType().id();
        return id == QMetaType::QVariantList || id == QMetaType::QStringList;
    }

    // Walks the whole value before anything is written. Nil is accepted at the top but not inside
    // a collection, and the first offending value ends the walk with its error.
    static bool validate(const QVariant &v, int depth, bool inCollection, VLError *error)
    {
        // Bounds the recursion here and, because it runs first, in archivedSizeBound() and
        // writeObject() as well.
        if (depth > VLTypedStream::kMaxDepth)
            return VLSetError(error, unarchivable(QStringLiteral("The value nests too deeply.")));
        if (!v.isValid()) {
            if (inCollection)
                return VLSetError(error, unarchivable(QStringLiteral("A collection cannot hold nil.")));
            return true;
        }
        const int id = v.metaType().id();
        if (numberCode(v) || id == QMetaType::QString || id == QMetaType::QByteArray)
            return true;
        if (id == QMetaType::QDateTime) {
            if (!v.toDateTime().isValid())
                return VLSetError(error, unarchivable(QStringLiteral("An invalid date cannot be archived.")));
            return true;
        }
        if (isArray(v)) {
            for (const QVariant &e : v.toList()) {
                if (!validate(e, depth + 1, true, error))
                    return false;
            }
            return true;
        }
        if (id == QMetaType::QVariantMap) {
            const QVariantMap m = v.toMap();
            // Keys need no check: in a QVariantMap they are strings.
            for (auto it = m.cbegin(); it != m.cend(); ++it) {
                if (!validate(it.value(), depth + 1, true, error))
                    return false;
            }
            return true;
        }
        return VLSetError(error, unarchivable(QStringLiteral("A value of the type \"%1\" is not property-list data.")
                                                  .arg(QString::fromLatin1(v.metaType().name()))));
    }

    // At least the bytes a valid value archives to: its text and data plus a generous
    // allowance per object for tags, class references and type strings.
    // Separated data counts as none.
    qsizetype archivedSizeBound(const QVariant &v) const
    {
        constexpr qsizetype kPerObject = 48;
        if (!v.isValid())
            return 1;
        const int id = v.metaType().id();
        if (id == QMetaType::QByteArray) {
            const qsizetype size = v.toByteArray().size();
            return kPerObject + (size < separateFrom ? size : 0);
        }
        // Three bytes per UTF-16 unit is the most UTF-8 needs: a surrogate pair is two units but
        // only four bytes.
        if (id == QMetaType::QString)
            return kPerObject + 3 * v.toString().size();
        qsizetype n = kPerObject;
        if (isArray(v)) {
            for (const QVariant &e : v.toList())
                n += archivedSizeBound(e);
        } else if (id == QMetaType::QVariantMap) {
            const QVariantMap m = v.toMap();
            // The key counts as an object of its own. A map holding one int under "ab" gives 48
            // for the map, 48 + 6 for the key and 48 for the number, 150 in all.
            for (auto it = m.cbegin(); it != m.cend(); ++it)
                n += kPerObject + 3 * it.key().size() + archivedSizeBound(it.value());
        }
        return n;
    }

    // Room for a whole object before it is written, so that large data (the overview
    // tables of an analysis record) is copied once instead of again at each growth. The
    // capacity still at least doubles, so many small objects stay amortised.
    void reserveFor(const QVariant &v)
    {
        const qsizetype needed = out.size() + archivedSizeBound(v);
        if (needed <= out.capacity())
            return;
        // A kept buffer is tried only when `out` is too small; what is already written, at least
        // the header, is carried over into it.
        if (QByteArray kept = takeKeptArchive(needed); !kept.isNull()) {
            kept.resize(0); // keeps the capacity
            kept.append(out);
            out = std::move(kept);
            return;
        }
        out.reserve(std::max(needed, 2 * out.capacity()));
    }

    // Writes the bare value after its type. The char codes take one raw byte without a tag, so the
    // full range fits, unlike in writeSigned().
    void writeNumberValue(char code, const QVariant &v)
    {
        switch (code) {
        case 'c':
            // Bool is handled apart so that it gives exactly 1 or 0.
            byte(v.metaType().id() == QMetaType::Bool ? (v.toBool() ? 1 : 0) : int(qint8(v.toInt())));
            break;
        case 'C': byte(int(quint8(v.toUInt()))); break;
        case 'f': writeFloatBits(v.toFloat()); break;
        case 'd': writeDoubleBits(v.toDouble()); break;
        default:
            if (isUnsignedCode(code))
                writeUnsigned(v.toULongLong());
            else
                writeSigned(v.toLongLong());
            break;
        }
    }

    // Starts a new object: the tag, its number, its class chain.
    void beginObject(const char *className)
    {
        // The object takes its number before its class chain takes any, matching the order in
        // which the tags appear.
        byte(kTagNew);
        ++nextObject;
        writeClass(className);
    }

    // Writes one object, recursing into collections. Each new object is a tag and class, then
    // typed contents, then an end tag; nil and repeated strings are a single tag or reference
    // without an end tag.
    void writeObject(const QVariant &v)
    {
        if (!v.isValid()) {
            byte(kTagNil);
            return;
        }
        const int id = v.metaType().id();
        if (id == QMetaType::QString) {
            const QString s = v.toString();
            const auto it = strings.constFind(s);
            if (it != strings.constEnd()) {
                writeReference(it.value());
                return;
            }
            // Read before beginObject() advances the counter, since the class chain may take
            // further numbers by the time the string is entered in the table.
            const int number = nextObject;
            beginObject("NSString");
            writeSharedString("+");
            writeUnsharedString(s.toUtf8());
            byte(kTagEndOfObject);
            strings.insert(s, number);
            return;
        }
        if (const char code = numberCode(v)) {
            const char type[2] = {code, 0};
            beginObject("NSNumber");
            writeSharedString("*");
            // The type goes out twice: first as a C string, which is part of the number's contents
            // and takes an object number, then as the type string describing the value that
            // follows.
            writeCString(QByteArray(type));
            writeSharedString(QByteArray(type));
            writeNumberValue(code, v);
            byte(kTagEndOfObject);
            return;
        }
        if (id == QMetaType::QByteArray) {
            const QByteArray bytes = v.toByteArray();
            beginObject("NSData");
            writeSharedString("i");
            writeSigned(bytes.size());
            // The length is part of the type: five bytes are written as "i", 5, "[5c]" and then
            // the bytes, so each distinct length adds an entry to the shared-string table.
            writeSharedString("[" + QByteArray::number(bytes.size()) + "c]");
            appendData(bytes);
            byte(kTagEndOfObject);
            return;
        }
        if (id == QMetaType::QDateTime) {
            // Dates are stored as seconds from the reference date, with milliseconds as the
            // fraction: 1500 ms after it gives 1.5, and earlier dates are negative.
            const qint64 ms = v.toDateTime().toMSecsSinceEpoch() - kReferenceDateMSecs;
            beginObject("NSDate");
            writeSharedString("d");
            writeDoubleBits(double(ms) / 1000.0);
            byte(kTagEndOfObject);
            return;
        }
        if (isArray(v)) {
            const QVariantList list = v.toList();
            beginObject("NSArray");
            writeSharedString("i");
            writeSigned(list.size());
            for (const QVariant &e : list) {
                writeSharedString("@");
                writeObject(e);
            }
            byte(kTagEndOfObject);
            return;
        }
        // A dictionary (validate() let nothing else through).
        const QVariantMap map = v.toMap();
        beginObject("NSDictionary");
        writeSharedString("i");
        writeSigned(map.size());
        // The map iterates in key order, so equal maps are written in the same order. Keys go
        // through writeObject(), so a key repeated across many dictionaries is spelled out once
        // and then referred to.
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            writeSharedString("@");
            writeObject(it.key());
            writeSharedString("@");
            writeObject(it.value());
        }
        byte(kTagEndOfObject);
    }

    // ---- plain values ----

    static bool checkValue(const TypeNode &t, const QVariant &v, int depth, VLError *error)
    {
        auto mismatch = [error] {
            return VLSetError(error, unarchivable(QStringLiteral("A value does not match its type.")));
        };
        // Checks the shape a type demands, not the number's range: a numeric field accepts a
        // number of any type, and writeValue() converts it. writeValue() indexes lists without
        // looking at their size, so the counts must be settled here.
        switch (t.code) {
        case 'c': case 'C': case 'B': case 's': case 'S': case 'i': case 'I':
        case 'l': case 'L': case 'q': case 'Q': case 'f': case 'd':
            return numberCode(v) ? true : mismatch();
        case '*':
            // An invalid variant stands for a nil string; an embedded NUL is refused because it
            // would end a C string early.
            if (v.isValid() && (v.metaType().id() != QMetaType::QByteArray || v.toByteArray().contains('\0')))
                return mismatch();
            return true;
        case '+':
            return !v.isValid() || v.metaType().id() == QMetaType::QByteArray ? true : mismatch();
        case '@':
            // The depth carries on into the object, so nesting in structures and in collections
            // counts against one limit.
            return validate(v, depth, false, error);
        case '[': {
            const TypeNode &elem = t.items.front();
            // Arrays of chars are passed as one byte array of exactly the declared count: "[4c]"
            // takes four bytes, not a list of four numbers.
            if (elem.code == 'c' || elem.code == 'C') {
                return v.metaType().id() == QMetaType::QByteArray && v.toByteArray().size() == qsizetype(t.count)
                    ? true : mismatch();
            }
            if (!isArray(v))
                return mismatch();
            const QVariantList list = v.toList();
            if (list.size() != qsizetype(t.count))
                return mismatch();
            for (const QVariant &e : list) {
                if (!checkValue(elem, e, depth + 1, error))
                    return false;
            }
            return true;
        }
        // Structure members are matched by position, one list entry for each.
        case '{': {
            if (!isArray(v))
                return mismatch();
            const QVariantList list = v.toList();
            if (list.size() != qsizetype(t.items.size()))
                return mismatch();
            for (size_t i = 0; i < t.items.size(); ++i) {
                if (!checkValue(t.items[i], list[qsizetype(i)], depth + 1, error))
                    return false;
            }
            return true;
        }
        default:
            return VLSetError(error, unarchivable(QStringLiteral("The type \"%1\" cannot be archived.").arg(QChar(t.code))));
        }
    }

    // Must follow a successful checkValue() for the same type and value. Nothing is reported from
    // here, and a mismatch would leave a half-written value in the stream.
    void writeValue(const TypeNode &t, const QVariant &v)
    {
        switch (t.code) {
        // The caller's number may be of another type than the field: a real truncates
        // into an integer field, as a C assignment does (Qt's conversions would round).
        case 'c': byte(int(qint8(VLValue::toInt64(v)))); break;
        case 'C': byte(int(quint8(VLValue::toUInt64(v)))); break;
        case 'B': byte(VLValue::toBool(v) ? 1 : 0); break;
        case 'f': writeFloatBits(VLValue::toFloat(v)); break;
        case 'd': writeDoubleBits(VLValue::toDouble(v)); break;
        case 'S': case 'I': case 'L': case 'Q': writeUnsigned(VLValue::toUInt64(v)); break;
        case 's': case 'i': case 'l': case 'q': writeSigned(VLValue::toInt64(v)); break;
        case '*': writeCString(v.isValid() ? v.toByteArray() : QByteArray()); break;
        case '+':
            if (v.isValid())
                writeUnsharedString(v.toByteArray());
            else
                byte(kTagNil);
            break;
        case '@': writeObject(v); break;
        case '[':
            if (t.items.front().code == 'c' || t.items.front().code == 'C') {
                // Large arrays of chars can become separate pieces too, just as the contents of an
                // NSData can.
                appendData(v.toByteArray());
            } else {
                for (const QVariant &e : v.toList())
                    writeValue(t.items.front(), e);
            }
            break;
        case '{': {
            const QVariantList list = v.toList();
            for (size_t i = 0; i < t.items.size(); ++i)
                writeValue(t.items[i], list[qsizetype(i)]);
            break;
        }
        default: break;
        }
    }

    void writeHeader()
    {
        // The header bypasses the string tables, so it uses up no index. The little-endian
        // signature has to agree with the byte order of fixed().
        byte(kStreamerVersion);
        byte(kSignatureLength);
        out.append(kSignatureLittle, kSignatureLength);
        writeUnsigned(kSystemVersion);
    }
};

VLTypedStreamWriter::VLTypedStreamWriter() : d(std::make_unique<Private>())
{
    d->writeHeader();
}

VLTypedStreamWriter::~VLTypedStreamWriter() = default;

// Holds only what came after the last separated piece; once separateDataFrom() is in use,
// takePieces() is the way to get the whole archive. The reference shows later writes as well.
const QByteArray &VLTypedStreamWriter::data() const { return d->out; }

void VLTypedStreamWriter::separateDataFrom(qsizetype bytes)
{
    // At least 1, so that empty data is never handed out as a piece of its own.
    d->separateFrom = std::max<qsizetype>(bytes, 1);
}

// Joined in order, the pieces form the archive. The buffers are moved out but the tables and
// numbers stay, so anything written afterwards continues the same stream and is not readable
// alone.
QList<QByteArray> VLTypedStreamWriter::takePieces()
{
    QList<QByteArray> pieces = std::exchange(d->pieces, {});
    if (!d->out.isEmpty())
        pieces.append(std::exchange(d->out, QByteArray()));
    return pieces;
}

void VLTypedStreamWriter::writeInt8(qint8 v)
{
    d->writeSharedString("c");
    // A char is one raw byte after its type; writeSigned() would turn low values into a tagged
    // two-byte form.
    d->byte(v);
}

void VLTypedStreamWriter::writeUInt8(quint8 v)
{
    d->writeSharedString("C");
    d->byte(v);
}

void VLTypedStreamWriter::writeInt16(qint16 v)
{
    d->writeSharedString("s");
    d->writeSigned(v);
}

void VLTypedStreamWriter::writeUInt16(quint16 v)
{
    d->writeSharedString("S");
    d->writeUnsigned(v);
}

void VLTypedStreamWriter::writeInt32(qint32 v)
{
    d->writeSharedString("i");
    d->writeSigned(v);
}

void VLTypedStreamWriter::writeUInt32(quint32 v)
{
    d->writeSharedString("I");
    d->writeUnsigned(v);
}

void VLTypedStreamWriter::writeInt64(qint64 v)
{
    d->writeSharedString("q");
    d->writeSigned(v);
}

void VLTypedStreamWriter::writeUInt64(quint64 v)
{
    d->writeSharedString("Q");
    d->writeUnsigned(v);
}

void VLTypedStreamWriter::writeFloat(float v)
{
    d->writeSharedString("f");
    d->writeFloatBits(v);
}

void VLTypedStreamWriter::writeDouble(double v)
{
    d->writeSharedString("d");
    d->writeDoubleBits(v);
}

bool VLTypedStreamWriter::writeCString(const QByteArray &v, VLError *error)
{
    // Checked before the type string goes out, so a refusal adds nothing to the stream.
    if (v.contains('\0'))
        return VLSetError(error, unarchivable(QStringLiteral("A C string cannot hold a NUL byte.")));
    d->writeSharedString("*");
    d->writeCString(v);
    return true;
}

bool VLTypedStreamWriter::writeObject(const QVariant &v, VLError *error)
{
    // The order matters: validation bounds the recursion and rejects bad values before
    // reserveFor() measures the value and the first byte is written.
    if (!Private::validate(v, 0, false, error))
        return false;
    d->reserveFor(v);
    d->writeSharedString("@");
    d->writeObject(v);
    return true;
}

void VLTypedStreamWriter::writeOptionalString(const std::optional<QString> &v)
{
    // An absent string becomes nil, while a present but empty one is still written as a string
    // object. Both pass validation, so the result is not looked at.
    writeObject(v ? QVariant(*v) : QVariant());
}

void VLTypedStreamWriter::writeOptionalStringList(const std::optional<QStringList> &v)
{
    writeObject(v ? QVariant(*v) : QVariant());
}

bool VLTypedStreamWriter::writeValues(const QByteArray &types, const QVariantList &values, VLError *error)
{
    std::vector<TypeNode> nodes;
    if (!parseEncodings(types, &nodes))
        return VLSetError(error, unarchivable(QStringLiteral("The type \"%1\" cannot be archived.")
                                                  .arg(QString::fromLatin1(types))));
    if (qsizetype(nodes.size()) != values.size())
        return VLSetError(error, unarchivable(QStringLiteral("The number of values does not match the types.")));
    // All values are checked before any is written, so a mismatch in the last one does not leave
    // the earlier ones in the stream.
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!Private::checkValue(nodes[i], values[qsizetype(i)], 0, error))
            return false;
    }
    // The types go out as one string for the whole group: "ii" with 1 and 2 gives the shared
    // string "ii" followed by the bytes 01 02.
    d->writeSharedString(types);
    for (size_t i = 0; i < nodes.size(); ++i)
        d->writeValue(nodes[i], values[qsizetype(i)]);
    return true;
}

// ==== one root object ==============================================================

namespace VLTypedStream {

QByteArray archivedData(const QVariant &root, VLError *error)
{
    VLTypedStreamWriter w;
    if (!w.writeObject(root, error))
        return QByteArray();
    // The result shares the writer's buffer until the writer is destroyed on return; after that
    // the caller is its sole owner, which recycleArchive() requires.
    return w.data();
}

QList<QByteArray> archivedPieces(const QVariant &root, qsizetype separateFrom, VLError *error)
{
    VLTypedStreamWriter w;
    // Has to come before the write, as the limit applies only to data appended after it is set.
    w.separateDataFrom(separateFrom);
    if (!w.writeObject(root, error))
        return {};
    return w.takePieces();
}

void recycleArchive(QByteArray &&bytes)
{
    // Declared before the lock, so it is destroyed after the mutex is released: a buffer that is
    // displaced or not wanted is freed without holding up other threads.
    QByteArray kept = std::move(bytes);
    // A buffer still shared with another QByteArray is refused, because reusing it would force a
    // copy rather than save an allocation.
    if (!kept.isDetached() || kept.capacity() < kSmallestKeptArchive || kept.capacity() > kLargestKeptArchive)
        return;
    KeptArchive &shelf = keptArchive();
    std::lock_guard lock(shelf.mutex);
    // The larger buffer wins: with 1 MiB kept, a returned 512 KiB one is dropped. The old contents
    // stay in it until reserveFor() empties it.
    if (kept.capacity() > shelf.bytes.capacity())
        std::swap(shelf.bytes, kept);
}

} // namespace VLTypedStream
