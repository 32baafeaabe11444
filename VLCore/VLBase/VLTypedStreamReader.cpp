/*
 * Decodes typed-stream archives into QVariant values. The public reads call
 * Private::readNextGroup, which resolves a group's type string, parses it and reads one value per
 * type; readValue, readObjectValue and readObjectContents then call each other for nested data.
 * They share one read position, a table of shared strings and a table of C strings, classes and
 * objects, and both tables must fill in stream order for later references to resolve. The first
 * failure is kept and stops later reads. The functions at the end run a reader over a whole
 * archive.
 */
#include "VLTypedStream.h"
#include "VLTypedStreamEncoding.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace VLTypedStreamEncoding;

namespace {

// Class chains in property-list archives are two or three classes long.
constexpr int kMaxClassChain = 64;

// The byte 0x91 is -111, the last tag; 0x92 is -110, the smallest literal and also the first
// reference number.
bool isTag(int head) { return head >= kFirstTag && head <= kLastTag; }

// The width of a stored integer comes from its head byte and not from its type, so an 's' value
// may arrive in four bytes. 40000 stored that way under 's' is refused here instead of being cut
// to -25536 later.
bool signedFits(char c, qint64 v)
{
    switch (c) {
    case 's': return v >= std::numeric_limits<qint16>::min() && v <= std::numeric_limits<qint16>::max();
    case 'i':
    case 'l': return v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max();
    default: return true;
    }
}

bool unsignedFits(char c, quint64 v)
{
    switch (c) {
    case 'S': return v <= std::numeric_limits<quint16>::max();
    case 'I':
    case 'L': return v <= std::numeric_limits<quint32>::max();
    default: return true;
    }
}

QString readAction() { return QStringLiteral("Reading the archive"); }

VLError damaged(const QString &reason)
{
    // -5: "The data is damaged or in an unknown format."
    return VLError::errorWithReason(-5, readAction(), reason);
}

} // namespace

// ==== reader =======================================================================

struct VLTypedStreamReader::Private {
    // One entry per literal C string, class and object, numbered in stream order: an
    // object takes its number before its class chain is read.
    struct Entry {
        enum Kind : quint8 { CString, Class, Object } kind;
        QByteArray name;       // C string text or class name
        qint64 version = 0;    // class version
        int superclass = -1;   // class: index of its superclass, -1 for a root class
        QVariant value;        // object
        bool complete = false; // object: fully decoded (a reference to it is allowed)
        quint64 weight = 0;    // object: its expanded size (see addWeight)
    };

    // Keeps a share of the archive's buffer for as long as the reader lives, since `data` points
    // into it.
    QByteArray bytes;
    bool referenceBytes = false; // byte arrays as views into `bytes`
    const uchar *data = nullptr;
    qsizetype size = 0;
    qsizetype pos = 0;
    bool bigEndian = false;
    qint64 systemVersion = 0;
    bool failed = false;
    VLError error;
    // Numbered apart from `objects`: both tables start at reference -110, and the place where a
    // reference stands decides which table it means. Adding an entry out of stream order would
    // shift the later references.
    std::vector<QByteArray> sharedStrings;
    std::vector<Entry> objects;
    // A reference repeats a whole object for the price of a byte or two, and the values
    // share their data, so nesting references can describe a tree far larger than any
    // memory that whoever walks it (the writer, a merge) would meet. The expanded size
    // (16 per object plus its text or data bytes) is limited to kMaxExpanded or a multiple
    // of the archive's size, whichever is larger.
    static constexpr quint64 kMaxExpanded = quint64(64) << 20;
    // Running total for the whole archive; it is not reset between groups. readObjectValue takes
    // the difference across one object as that object's weight.
    quint64 expanded = 0;
    quint64 maxExpanded = kMaxExpanded;

    qsizetype remaining() const { return size - pos; }

    // w is tested by itself first, so the addition only happens when both numbers are within the
    // limit and cannot wrap around to a small total.
    bool addWeight(quint64 w)
    {
        expanded = w > maxExpanded ? maxExpanded + 1 : expanded + w;
        if (expanded > maxExpanded)
            return fail(QStringLiteral("The archive expands to too much data."));
        return true;
    }

    // Keeps the first reason only, because later failures tend to be consequences of it. It
    // answers false so that callers can write "return fail(...)".
    bool fail(const QString &reason)
    {
        if (!failed) {
            failed = true;
            error = damaged(reason);
        }
        return false;
    }
    bool truncated() { return fail(QStringLiteral("The archive ends in the middle of a value.")); }

    bool readRaw(qsizetype n, const uchar **out)
    {
        // Compares n with what remains rather than adding it to pos, so a huge n cannot overflow.
        // On failure pos stays where it was.
        if (n < 0 || n > remaining())
            return truncated();
        *out = data + pos;
        pos += n;
        return true;
    }

    bool readHead(int *head)
    {
        // The byte is sign-extended so that it compares directly with the negative tag constants:
        // 0x84 becomes -124, kTagNew.
        if (remaining() < 1)
            return truncated();
        *head = int(qint8(data[pos++]));
        return true;
    }

    // Assembles n bytes (at most 8) by shifts, so the result does not depend on the host's byte
    // order. The bytes 01 02 give 0x0201 in a little-endian archive and 0x0102 in a big-endian
    // one.
    quint64 fixed(const uchar *p, int n) const
    {
        quint64 v = 0;
        for (int i = 0; i < n; ++i) {
            const int shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
            v |= quint64(p[i]) << shift;
        }
        return v;
    }

    // The bytes of an integer after its head: width 1 for a literal head.
    bool readIntegerBits(int head, int *width, quint64 *bits)
    {
        // The literal is kept as an unsigned byte and the caller decides about the sign: head 0xFF
        // gives bits 255, which readSigned turns into -1 and readUnsigned leaves at 255.
        if (!isTag(head)) {
            *width = 1;
            *bits = quint8(head);
            return true;
        }
        int n = 0;
        switch (head) {
        case kTagInteger2: n = 2; break;
        case kTagInteger4: n = 4; break;
        case kTagInteger8: n = 8; break;
        default: return fail(QStringLiteral("The archive holds a tag where a number belongs."));
        }
        const uchar *p = nullptr;
        if (!readRaw(n, &p))
            return false;
        *width = n;
        *bits = fixed(p, n);
        return true;
    }

    bool readSigned(int head, qint64 *v)
    {
        int width = 0;
        quint64 bits = 0;
        if (!readIntegerBits(head, &width, &bits))
            return false;
        // Sign-extends from the stored width, not from 64 bits: the two bytes FF FF are -1 here,
        // while readUnsigned gives 65535 for them.
        switch (width) {
        case 1: *v = qint8(bits); break;
        case 2: *v = qint16(bits); break;
        case 4: *v = qint32(bits); break;
        default: *v = qint64(bits); break;
        }
        return true;
    }

    bool readUnsigned(int head, quint64 *v)
    {
        int width = 0;
        return readIntegerBits(head, &width, v);
    }

    // Reference numbers are signed integers counted from -110. A literal head reaches index 237
    // (127 + 110); index 238 has the number 128 and needs the two-byte form, 81 80 00 in a
    // little-endian archive. The range check runs against the table as filled so far, so a forward
    // reference fails.
    bool readReferenceIndex(int head, qsizetype tableSize, qsizetype *index)
    {
        qint64 n = 0;
        if (!readSigned(head, &n))
            return false;
        n -= kFirstReference;
        if (n < 0 || n >= tableSize)
            return fail(QStringLiteral("The archive refers to a value that it does not hold."));
        *index = qsizetype(n);
        return true;
    }

    // "+": a length and bytes; nil answers false in *present.
    bool readUnsharedString(int head, QByteArray *out, bool *present)
    {
        if (head == kTagNil) {
            *present = false;
            return true;
        }
        quint64 length = 0;
        if (!readUnsigned(head, &length))
            return false;
        // Must come before the length is narrowed to qsizetype, where a huge value could turn
        // negative. It also guarantees that the readRaw below succeeds, which is why its result is
        // not looked at.
        if (length > quint64(remaining()))
            return truncated();
        const uchar *p = nullptr;
        readRaw(qsizetype(length), &p);
        *out = QByteArray(reinterpret_cast<const char *>(p), qsizetype(length));
        *present = true;
        return true;
    }

    // Type strings and class names: literal the first time, a reference afterwards.
    bool readSharedString(int head, QByteArray *out, bool *present)
    {
        if (head == kTagNil) {
            *present = false;
            return true;
        }
        if (head == kTagNew) {
            int h = 0;
            bool have = false;
            if (!readHead(&h) || !readUnsharedString(h, out, &have))
                return false;
            if (!have)
                return fail(QStringLiteral("The archive holds an empty shared string."));
            // The string takes its number only after its bytes were read. A zero-length string is
            // not nil, so it gets a number as well.
            sharedStrings.push_back(*out);
            *present = true;
            return true;
        }
        qsizetype index = 0;
        if (!readReferenceIndex(head, qsizetype(sharedStrings.size()), &index))
            return false;
        *out = sharedStrings[size_t(index)];
        *present = true;
        return true;
    }

    // A new C string is wrapped twice: the outer kTagNew gives it a number in `objects`, and its
    // text is a shared string that may itself be new or a reference. The bytes 84 84 01 71 define
    // "q" in both tables; a later 84 92 makes another `objects` entry with the text of shared
    // string 0.
    bool readCStringValue(int head, QVariant *out)
    {
        if (head == kTagNil) {
            *out = QVariant();
            return true;
        }
        if (head == kTagNew) {
            int h = 0;
            QByteArray text;
            bool have = false;
            if (!readHead(&h) || !readSharedString(h, &text, &have))
                return false;
            if (!have || text.contains('\0'))
                return fail(QStringLiteral("The archive holds a damaged C string."));
            objects.push_back(Entry{Entry::CString, text, 0, -1, {}, true, 0});
            *out = text;
            return true;
        }
        qsizetype index = 0;
        if (!readReferenceIndex(head, qsizetype(objects.size()), &index))
            return false;
        const Entry &e = objects[size_t(index)];
        if (e.kind != Entry::CString)
            return fail(QStringLiteral("The archive refers to a value of the wrong kind."));
        *out = e.name;
        return true;
    }

    // A class chain; answers the index of the first (most derived) class.
    bool readClass(int head, int *classIndex)
    {
        std::vector<int> chain;
        // Each turn reads one class: name, version, then the head of what follows. That head is
        // another kTagNew for a superclass not seen before, kTagNil after a root class, or a
        // reference to a class already in the table. A chain that starts with a reference skips
        // the loop and adds no entries.
        while (head == kTagNew) {
            if (chain.size() >= size_t(kMaxClassChain))
                return fail(QStringLiteral("The archive holds a class chain that is too long."));
            int h = 0;
            QByteArray name;
            bool have = false;
            if (!readHead(&h) || !readSharedString(h, &name, &have))
                return false;
            if (!have)
                return fail(QStringLiteral("The archive holds a class without a name."));
            qint64 version = 0;
            if (!readHead(&h) || !readSigned(h, &version))
                return false;
            // Indices are collected instead of pointers because the next push_back may move the
            // entries.
            chain.push_back(int(objects.size()));
            objects.push_back(Entry{Entry::Class, name, version, -1, {}, true, 0});
            if (!readHead(&head))
                return false;
        }
        int terminator = -1;
        if (head != kTagNil) {
            qsizetype index = 0;
            if (!readReferenceIndex(head, qsizetype(objects.size()), &index))
                return false;
            if (objects[size_t(index)].kind != Entry::Class)
                return fail(QStringLiteral("The archive refers to a value of the wrong kind."));
            terminator = int(index);
        }
        // Superclasses can be linked only now, since a class is stored before its superclass is
        // read. New classes at 4, 5 and 6 ended by nil get the superclasses 5, 6 and -1.
        for (size_t i = 0; i < chain.size(); ++i)
            objects[size_t(chain[i])].superclass = i + 1 < chain.size() ? chain[i + 1] : terminator;
        *classIndex = chain.empty() ? terminator : chain.front();
        if (*classIndex < 0)
            return fail(QStringLiteral("The archive holds an object without a class."));
        return true;
    }

    bool readValue(const TypeNode &t, QVariant *out, int depth)
    {
        if (depth > VLTypedStream::kMaxDepth)
            return fail(QStringLiteral("The archive nests values too deeply."));
        // Refuses a type that cannot fit before anything is allocated for it: "[1000000i]" needs
        // at least 1000000 bytes and fails at once when 20 are left.
        if (t.minBytes > quint64(remaining()))
            return truncated();
        const uchar *p = nullptr;
        int head = 0;
        switch (t.code) {
        case 'c':
            // Chars are always one literal byte, never tagged.
            if (!readRaw(1, &p))
                return false;
            *out = qint64(qint8(p[0]));
            return true;
        case 'C':
            if (!readRaw(1, &p))
                return false;
            *out = quint64(p[0]);
            return true;
        case 'B':
            if (!readRaw(1, &p))
                return false;
            // 'B' is the one code that yields a bool directly, so bytes other than 0 and 1 are
            // refused rather than read as true.
            if (p[0] > 1)
                return fail(QStringLiteral("The archive holds a damaged Boolean value."));
            *out = p[0] == 1;
            return true;
        case 's': case 'i': case 'l': case 'q': {
            qint64 v = 0;
            if (!readHead(&head) || !readSigned(head, &v))
                return false;
            if (!signedFits(t.code, v))
                return fail(QStringLiteral("The archive holds a number too large for its type."));
            *out = v;
            return true;
        }
        case 'S': case 'I': case 'L': case 'Q': {
            quint64 v = 0;
            if (!readHead(&head) || !readUnsigned(head, &v))
                return false;
            if (!unsignedFits(t.code, v))
                return fail(QStringLiteral("The archive holds a number too large for its type."));
            *out = v;
            return true;
        }
        case 'f':
        case 'd': {
            if (!readHead(&head))
                return false;
            // The tag only says that a real follows; its size, four or eight bytes, comes from the
            // type code. fixed() has already put the bits in host order, so copying them into the
            // variable gives the number.
            if (head == kTagReal) {
                if (t.code == 'f') {
                    if (!readRaw(4, &p))
                        return false;
                    const quint32 bits = quint32(fixed(p, 4));
                    float f;
                    std::memcpy(&f, &bits, 4);
                    *out = double(f);
                } else {
                    if (!readRaw(8, &p))
                        return false;
                    const quint64 bits = fixed(p, 8);
                    double v;
                    std::memcpy(&v, &bits, 8);
                    *out = v;
                }
                return true;
            }
            // Whole reals may be stored as integers.
            qint64 v = 0;
            // The head is then an integer in any of its widths, so the single byte 03 under "d"
            // reads as 3.0.
            if (!readSigned(head, &v))
                return false;
            *out = double(v);
            return true;
        }
        case '*':
            return readHead(&head) && readCStringValue(head, out);
        case '+': {
            QByteArray s;
            bool have = false;
            if (!readHead(&head) || !readUnsharedString(head, &s, &have))
                return false;
            *out = have ? QVariant(s) : QVariant();
            return true;
        }
        case '@':
            // An object costs one level of depth, which readObjectValue passes on to the groups
            // inside it. Arrays and structs below add theirs the same way, so the limit covers any
            // mixture of them and bounds the recursion.
            return readHead(&head) && readObjectValue(head, out, depth + 1);
        case '[': {
            const TypeNode &elem = t.items.front();
            // Char arrays are stored as plain bytes without heads, so they are taken in one piece.
            // With referenceBytes the result points straight into the archive's buffer and is
            // usable only while that buffer lives.
            if (elem.code == 'c' || elem.code == 'C') {
                if (!readRaw(qsizetype(t.count), &p))
                    return false;
                *out = referenceBytes ? QByteArray::fromRawData(reinterpret_cast<const char *>(p), qsizetype(t.count))
                                      : QByteArray(reinterpret_cast<const char *>(p), qsizetype(t.count));
                return true;
            }
            QVariantList list;
            list.reserve(qsizetype(t.count));  // bounded: minBytes was checked above
            for (quint32 i = 0; i < t.count; ++i) {
                QVariant v;
                if (!readValue(elem, &v, depth + 1))
                    return false;
                list.append(v);
            }
            *out = list;
            return true;
        }
        case '{': {
            QVariantList fields;
            for (const TypeNode &f : t.items) {
                QVariant v;
                if (!readValue(f, &v, depth + 1))
                    return false;
                fields.append(v);
            }
            *out = fields;
            return true;
        }
        default:
            return fail(QStringLiteral("The archive holds a value of an unsupported type."));
        }
    }

    // A group: its type string, then one value per type. `head` is the group's first byte.
    bool readGroup(int head, QByteArray *types, QVariantList *values, int depth)
    {
        // The first group of an archive holding "I" with the value 5 is 84 01 49 05: new string,
        // length 1, 'I', then the literal 5. A second such group is only 92 05, since 0x92 is
        // -110, the first entry of sharedStrings.
        bool have = false;
        if (!readSharedString(head, types, &have))
            return false;
        if (!have)
            return fail(QStringLiteral("The archive holds a value without a type."));
        std::vector<TypeNode> nodes;
        if (!parseEncodings(*types, &nodes))
            return fail(QStringLiteral("The archive holds a value of an unsupported type."));
        values->clear();
        for (const TypeNode &t : nodes) {
            QVariant v;
            if (!readValue(t, &v, depth))
                return false;
            values->append(v);
        }
        return true;
    }

    bool readNextGroup(QByteArray *types, QVariantList *values, int depth)
    {
        int head = 0;
        return readHead(&head) && readGroup(head, types, values, depth);
    }

    // A group of one value of the given type (inside an object).
    bool readSingle(const char *expected, QVariant *value, int depth)
    {
        QByteArray types;
        QVariantList values;
        // The group is read whole before its type is compared, so a mismatch is found with the
        // position already past it. That is harmless because the mismatch fails the reader for
        // good.
        if (!readNextGroup(&types, &values, depth))
            return false;
        if (types != expected)
            return fail(QStringLiteral("The archive holds a value of an unexpected type."));
        *value = values.value(0);
        return true;
    }

    // Collection counts and data lengths: one integer of any integer type.
    bool readCount(quint64 *count, int depth)
    {
        QByteArray types;
        QVariantList values;
        if (!readNextGroup(&types, &values, depth))
            return false;
        // The length test comes first because types[0] is only meaningful for a one-character
        // string. The char codes 'c' and 'C' are not accepted as counts.
        if (types.size() != 1 || !(isSignedCode(types[0]) || isUnsignedCode(types[0])))
            return fail(QStringLiteral("The archive holds a damaged count."));
        const QVariant &v = values.front();
        // readValue answers qint64 for the signed codes and quint64 for the unsigned ones, so the
        // variant's type tells which conversion keeps the value.
        if (v.metaType().id() == QMetaType::LongLong) {
            if (v.toLongLong() < 0)
                return fail(QStringLiteral("The archive holds a negative count."));
            *count = quint64(v.toLongLong());
        } else {
            *count = v.toULongLong();
        }
        return true;
    }

    // Reads nil, a reference to a finished object, or a new object. A new one is entered in the
    // table first, then its class chain, its contents and its end marker are read, and only then
    // is the entry completed. The steps must keep this order: nested classes and objects take the
    // numbers after this one.
    bool readObjectValue(int head, QVariant *out, int depth)
    {
        if (depth > VLTypedStream::kMaxDepth)
            return fail(QStringLiteral("The archive nests values too deeply."));
        if (head == kTagNil) {
            *out = QVariant();
            return true;
        }
        if (head != kTagNew) {
            qsizetype index = 0;
            if (!readReferenceIndex(head, qsizetype(objects.size()), &index))
                return false;
            const Entry &e = objects[size_t(index)];
            if (e.kind != Entry::Object)
                return fail(QStringLiteral("The archive refers to a value of the wrong kind."));
            if (!e.complete)
                return fail(QStringLiteral("The archive holds an object that contains itself."));
            // A reference is charged the full weight of its target again. The string "abc" weighs
            // 3 + 16 = 19; an array holding it twice, the second time by reference, weighs 19 + 19
            // + 16 = 54; an array holding that array twice weighs 124, though the archive grew by
            // a few bytes only.
            if (!addWeight(e.weight))
                return false;
            *out = e.value;
            return true;
        }
        // Remembered as an index because reading the class and the contents appends to `objects`,
        // which can move its entries.
        const size_t self = objects.size();
        const quint64 start = expanded;
        // Stored as incomplete, so that a reference to this object from within its own contents is
        // refused instead of yielding an unfinished value.
        objects.push_back(Entry{Entry::Object, {}, 0, -1, {}, false, 0});
        int classIndex = -1;
        if (!readHead(&head) || !readClass(head, &classIndex))
            return false;
        // This reference is good only until the contents are read, since they may append to
        // `objects`. `info` points into a static table and stays good throughout.
        const Entry &cls = objects[size_t(classIndex)];
        const ClassInfo *info = classNamed(cls.name);
        if (!info)
            return fail(QStringLiteral("The archive holds an object of the class \"%1\", which is not supported.")
                            .arg(QString::fromLatin1(cls.name)));
        // Versions must match exactly: the layouts in readObjectContents are those of the versions
        // in the class table, such as 1 for NSString and 0 for NSArray.
        if (cls.version != info->version)
            return fail(QStringLiteral("The archive holds an unsupported version of the class \"%1\".")
                            .arg(QString::fromLatin1(cls.name)));
        QVariant value;
        if (!readObjectContents(info->kind, &value, depth))
            return false;
        if (!readHead(&head))
            return false;
        // Whatever the contents reader left unread shows up here, so an object with more groups
        // than its class calls for fails instead of shifting all that follows.
        if (head != kTagEndOfObject)
            return fail(QStringLiteral("The archive holds an object with unexpected contents."));
        if (!addWeight(16))
            return false;
        // Looked up afresh by index. The weight is what the total grew by since `start`: the
        // object's own 16, its text or data bytes and everything nested in it, repeats included.
        Entry &e = objects[self];
        e.value = value;
        e.complete = true;
        e.weight = expanded - start;
        *out = value;
        return true;
    }

    bool readElement(QVariant *v, int depth)
    {
        if (!readSingle("@", v, depth))
            return false;
        // Nil reads as an invalid QVariant, which is fine for a single object but not allowed
        // inside collections.
        if (!v->isValid())
            return fail(QStringLiteral("The archive holds a collection with a nil element."));
        return true;
    }

    // Reads the groups that make up an object of the given kind, stopping before the end marker,
    // which readObjectValue consumes. Nested objects come back through readElement. Only text and
    // data bytes are charged here; the fixed 16 per object is added by the caller.
    bool readObjectContents(ObjClass kind, QVariant *out, int depth)
    {
        switch (kind) {
        case ObjClass::String: {
            QVariant raw;
            if (!readSingle("+", &raw, depth))
                return false;
            if (!raw.isValid())
                return fail(QStringLiteral("The archive holds a string without text."));
            // Keep a leading U+FEFF: it is part of the text, not a byte-order mark.
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            // Stateless decoding also reports an error for a multi-byte sequence cut off at the
            // end of the text, which would otherwise be held back for a next call.
            const QString text = decoder(raw.toByteArray());
            if (decoder.hasError())
                return fail(QStringLiteral("The archive holds a string that is not valid UTF-8."));
            if (!addWeight(quint64(raw.toByteArray().size())))
                return false;
            *out = text;
            return true;
        }
        case ObjClass::Number: {
            QVariant type;
            if (!readSingle("*", &type, depth))
                return false;
            const QByteArray code = type.toByteArray();
            // Nil becomes an empty array and fails the size test. The code cannot be a NUL, which
            // strchr would match, because readCStringValue refuses text containing one.
            if (code.size() != 1 || !std::strchr("cCBsSiIlLqQfd", code[0]))
                return fail(QStringLiteral("The archive holds a number of an unsupported type."));
            QVariant v;
            // The stored code serves as the type expected of the next group, so a number announced
            // as "i" must be followed by an "i" group.
            if (!readSingle(code.constData(), &v, depth))
                return false;
            // The platform's BOOL is a signed char: NSNumber 'c' 0 or 1 is a Boolean.
            if (code[0] == 'c' && (v.toLongLong() == 0 || v.toLongLong() == 1))
                v = v.toLongLong() == 1;
            *out = v;
            return true;
        }
        case ObjClass::Data: {
            quint64 length = 0;
            if (!readCount(&length, depth))
                return false;
            if (length > quint64(remaining()))
                return truncated();
            // Empty data may end right after its length or still carry an empty byte array group.
            // The next byte is only peeked at, because the end marker belongs to readObjectValue;
            // it cannot be mistaken for a group, which starts with kTagNew or a reference.
            if (length == 0 && remaining() >= 1 && qint8(data[pos]) == kTagEndOfObject) {
                *out = QByteArray();
                return true;
            }
            QByteArray types;
            QVariantList values;
            if (!readNextGroup(&types, &values, depth))
                return false;
            // The length is stored twice, as a count and within the type string, and both must
            // agree: a count of 5 requires "[5c]" or "[5C]".
            const QByteArray expected = "[" + QByteArray::number(length);
            if (types != expected + "c]" && types != expected + "C]")
                return fail(QStringLiteral("The archive holds damaged data bytes."));
            if (!addWeight(length))
                return false;
            *out = values.front().toByteArray();
            return true;
        }
        case ObjClass::Array: {
            quint64 count = 0;
            if (!readCount(&count, depth))
                return false;
            // Every element takes at least a type byte and an object byte.
            if (count > quint64(remaining()) / 2)
                return fail(QStringLiteral("The archive holds a count larger than its data."));
            QVariantList list;
            // The count was just limited to half the bytes left, so a false count cannot reserve
            // more entries than the archive could hold.
            list.reserve(qsizetype(count));
            for (quint64 i = 0; i < count; ++i) {
                QVariant v;
                if (!readElement(&v, depth))
                    return false;
                list.append(v);
            }
            *out = list;
            return true;
        }
        case ObjClass::Dictionary: {
            quint64 count = 0;
            if (!readCount(&count, depth))
                return false;
            // A key and a value each take at least a type byte and an object byte, four bytes for
            // a pair.
            if (count > quint64(remaining()) / 4)
                return fail(QStringLiteral("The archive holds a count larger than its data."));
            QVariantMap map;
            for (quint64 i = 0; i < count; ++i) {
                QVariant key, value;
                if (!readElement(&key, depth) || !readElement(&value, depth))
                    return false;
                if (key.metaType().id() != QMetaType::QString)
                    return fail(QStringLiteral("The archive holds a dictionary key that is not a string."));
                // With a repeated key the later value replaces the earlier one. The map sorts by
                // key, so the order of the archive is not kept.
                map.insert(key.toString(), value);
            }
            *out = map;
            return true;
        }
        case ObjClass::Date: {
            QVariant seconds;
            if (!readSingle("d", &seconds, depth))
                return false;
            const double s = seconds.toDouble();
            // The platform's distant past and future are about ±6.3e10 s; within ±1e12 s a
            // date converts to milliseconds and back exactly.
            if (!std::isfinite(s) || std::fabs(s) > 1e12)
                return fail(QStringLiteral("The archive holds a damaged date."));
            // Stored seconds count from 2001-01-01, so 0 gives 978307200000 ms and 1.5 gives
            // 978307201500 ms since 1970.
            const qint64 ms = qint64(std::llround(s * 1000.0)) + kReferenceDateMSecs;
            *out = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
            return true;
        }
        }
        return false;
    }

    // Checks the signature before the version, so that foreign data is reported as not being an
    // archive rather than as an unsupported version. The byte order must be settled before the
    // system version is read, which is the first number that depends on it.
    bool readHeader()
    {
        // The shortest header is 14 bytes: version, signature length, 11 signature characters and
        // a system version of one byte. This also covers the direct accesses to `data` below.
        if (size < 2 + kSignatureLength + 1)
            return fail(QStringLiteral("The data is not a typed-stream archive."));
        const int version = data[0];
        if (data[1] != kSignatureLength)
            return fail(QStringLiteral("The data is not a typed-stream archive."));
        if (std::memcmp(data + 2, kSignatureLittle, kSignatureLength) == 0)
            bigEndian = false;
        else if (std::memcmp(data + 2, kSignatureBig, kSignatureLength) == 0)
            bigEndian = true;
        else
            return fail(QStringLiteral("The data is not a typed-stream archive."));
        if (version != kStreamerVersion)
            return fail(QStringLiteral("The archive was written in an unsupported version (%1).").arg(version));
        pos = 2 + kSignatureLength;
        int head = 0;
        quint64 system = 0;
        // The value 1000 does not fit a literal head, so it is stored as 81 E8 03 in a
        // little-endian archive and 81 03 E8 in a big-endian one.
        if (!readHead(&head) || !readUnsigned(head, &system))
            return false;
        systemVersion = qint64(system);
        return true;
    }
};

VLTypedStreamReader::VLTypedStreamReader(const QByteArray &bytes, bool referenceBytes)
    : d(std::make_unique<Private>())
{
    d->referenceBytes = referenceBytes;
    d->bytes = bytes;
    // Taken from the member and not from the parameter, so the pointer stays good after the
    // caller's array is gone.
    d->data = reinterpret_cast<const uchar *>(d->bytes.constData());
    d->size = d->bytes.size();
    // Archives up to 1 MiB get the fixed limit of 64 MiB; a larger one gets 64 times its size, so
    // 10 MiB may expand to 640 MiB.
    d->maxExpanded = std::max(Private::kMaxExpanded, quint64(d->size) * 64);
    // A bad header leaves the reader constructed but failed: isValid() is false and the reads
    // answer false with the header's error.
    d->readHeader();
}

VLTypedStreamReader::~VLTypedStreamReader() = default;

bool VLTypedStreamReader::isValid() const { return !d->failed; }

VLError VLTypedStreamReader::failureOr(const QString &action, const QString &reason) const
{
    return d->failed ? d->error : VLError::errorWithReason(-5, action, reason);
}
const VLError &VLTypedStreamReader::error() const { return d->error; }
// Answering true after a failure lets a loop on atEnd() finish, so such a loop has to ask
// isValid() afterwards to tell the end from damage.
bool VLTypedStreamReader::atEnd() const { return d->failed || d->remaining() == 0; }
bool VLTypedStreamReader::isBigEndian() const { return d->bigEndian; }
qint64 VLTypedStreamReader::systemVersion() const { return d->systemVersion; }

bool VLTypedStreamReader::readNextGroup(QByteArray *types, QVariantList *values)
{
    // The functions in Private do not test `failed` themselves. This guard is what keeps a read
    // from resuming in the middle of a broken value.
    if (d->failed)
        return false;
    QByteArray t;
    QVariantList v;
    // Reads into locals first, so the caller's variables stay untouched when the group fails
    // halfway.
    if (!d->readNextGroup(&t, &v, 0))
        return false;
    if (types)
        *types = t;
    if (values)
        *values = v;
    return true;
}

bool VLTypedStreamReader::readValues(const QByteArray &types, QVariantList *values)
{
    if (d->failed)
        return false;
    QByteArray t;
    QVariantList v;
    if (!d->readNextGroup(&t, &v, 0))
        return false;
    // The strings are compared as written: "i" does not match "l", although both hold 32-bit
    // numbers. The group is already consumed, so a mismatch cannot be retried with another type.
    if (t != types)
        return d->fail(QStringLiteral("The archive holds a value of the type \"%1\" where \"%2\" was expected.")
                           .arg(QString::fromLatin1(t), QString::fromLatin1(types)));
    if (values)
        *values = v;
    return true;
}

namespace {

// One group holding one value of one of the accepted types.
bool readTyped(VLTypedStreamReader &r, std::initializer_list<const char *> accepted, QVariant *out)
{
    QByteArray types;
    QVariantList values;
    if (!r.readNextGroup(&types, &values))
        return false;
    for (const char *a : accepted) {
        if (types == a) {
            *out = values.front();
            return true;
        }
    }
    return false;
}

} // namespace

bool VLTypedStreamReader::readTypedValue(std::initializer_list<const char *> accepted, QVariant *out)
{
    if (readTyped(*this, accepted, out))
        return true;
    // If the group could not be read at all, the error is already recorded and says more than a
    // type mismatch would.
    if (!d->failed)
        d->fail(QStringLiteral("The archive holds a value of another type than the one expected."));
    return false;
}

// Common path of the typed reads: check the type, then convert. For the integer reads the
// conversions lose nothing, because readValue has already refused numbers outside the range of the
// stored type. A null v reads and drops the value.
template <typename T, typename Convert>
bool VLTypedStreamReader::readNarrowed(std::initializer_list<const char *> accepted, T *v,
                                       Convert convert)
{
    QVariant x;
    if (!readTypedValue(accepted, &x))
        return false;
    if (v)
        *v = convert(x);
    return true;
}

bool VLTypedStreamReader::readInt8(qint8 *v)
{
    return readNarrowed({"c"}, v, [](const QVariant &x) { return qint8(x.toLongLong()); });
}

bool VLTypedStreamReader::readUInt8(quint8 *v)
{
    return readNarrowed({"C"}, v, [](const QVariant &x) { return quint8(x.toULongLong()); });
}

bool VLTypedStreamReader::readInt16(qint16 *v)
{
    return readNarrowed({"s"}, v, [](const QVariant &x) { return qint16(x.toLongLong()); });
}

bool VLTypedStreamReader::readUInt16(quint16 *v)
{
    return readNarrowed({"S"}, v, [](const QVariant &x) { return quint16(x.toULongLong()); });
}

bool VLTypedStreamReader::readInt32(qint32 *v)
{
    // Both codes are limited to 32 bits by signedFits, so an "l" written with an eight-byte
    // integer is accepted only if its value fits.
    return readNarrowed({"i", "l"}, v, [](const QVariant &x) { return qint32(x.toLongLong()); });
}

bool VLTypedStreamReader::readUInt32(quint32 *v)
{
    return readNarrowed({"I", "L"}, v, [](const QVariant &x) { return quint32(x.toULongLong()); });
}

bool VLTypedStreamReader::readInt64(qint64 *v)
{
    return readNarrowed({"q"}, v, [](const QVariant &x) { return x.toLongLong(); });
}

bool VLTypedStreamReader::readUInt64(quint64 *v)
{
    return readNarrowed({"Q"}, v, [](const QVariant &x) { return x.toULongLong(); });
}

bool VLTypedStreamReader::readFloat(float *v)
{
    // A four-byte real was widened to double by readValue, and narrowing it again gives back the
    // same float.
    return readNarrowed({"f"}, v, [](const QVariant &x) { return float(x.toDouble()); });
}

bool VLTypedStreamReader::readDouble(double *v)
{
    return readNarrowed({"d"}, v, [](const QVariant &x) { return x.toDouble(); });
}

bool VLTypedStreamReader::readObject(QVariant *v)
{
    return readNarrowed({"@"}, v, [](const QVariant &x) { return x; });
}

bool VLTypedStreamReader::readFlag(bool *v)
{
    return readNarrowed({"c"}, v, [](const QVariant &x) { return x.toLongLong() != 0; });
}

// Unlike the numeric reads, this one needs a non-null v. A wrong object fails the whole reader,
// since the group has been consumed by then, and leaves *v as it was.
bool VLTypedStreamReader::readOptionalString(std::optional<QString> *v)
{
    QVariant x;
    if (!readObject(&x))
        return false;
    if (x.isValid() && x.typeId() != QMetaType::QString)
        return d->fail(QStringLiteral("The archive holds another object where a string belongs."));
    *v = x.isValid() ? std::optional<QString>(x.toString()) : std::nullopt;
    return true;
}

bool VLTypedStreamReader::readString(QString *v)
{
    std::optional<QString> text;
    if (!readOptionalString(&text))
        return false;
    *v = text.value_or(QString());
    return true;
}

bool VLTypedStreamReader::readOptionalStringList(std::optional<QStringList> *v)
{
    QVariant x;
    if (!readObject(&x))
        return false;
    if (!x.isValid()) {
        *v = std::nullopt;
        return true;
    }
    if (x.typeId() != QMetaType::QVariantList)
        return d->fail(QStringLiteral("The archive holds another object where an array of strings belongs."));
    // Built apart and moved into *v at the end, so a bad element halfway through leaves the
    // caller's list unchanged. An empty array gives an empty list, which stays distinct from
    // nullopt for nil.
    QStringList list;
    for (const QVariant &e : x.toList()) {
        if (e.typeId() != QMetaType::QString)
            return d->fail(QStringLiteral("The archive holds an array with an element that is not a string."));
        list.append(e.toString());
    }
    *v = std::move(list);
    return true;
}

bool VLTypedStreamReader::readCString(QByteArray *v, bool *isNil)
{
    QVariant x;
    if (!readTypedValue({"*"}, &x))
        return false;
    // isNil is the way to tell nil from an empty C string without depending on whether the array
    // is null or merely empty.
    if (isNil)
        *isNil = !x.isValid();
    if (v)
        *v = x.isValid() ? x.toByteArray() : QByteArray();
    return true;
}

// ==== whole archives ==============================================================

namespace VLTypedStream {

namespace {

// Reads a single group and never asks atEnd(), which is why bytes after the root do no harm. Views
// made with referenceBytes outlive the local reader, because its copy of `bytes` shares the
// caller's buffer. A nil root also answers an invalid QVariant, but leaves the error alone.
QVariant unarchive(const QByteArray &bytes, bool referenceBytes, VLError *error)
{
    VLTypedStreamReader r(bytes, referenceBytes);
    QVariant v;
    if (!r.readObject(&v)) {
        VLSetError(error, r.error());
        return QVariant();
    }
    return v;
}

} // namespace

QVariant unarchiveObject(const QByteArray &bytes, VLError *error)
{
    return unarchive(bytes, false, error);
}

QVariant unarchiveObjectReferencingBytes(const QByteArray &bytes, VLError *error)
{
    return unarchive(bytes, true, error);
}

bool decodeAll(const QByteArray &bytes, QVariantList *values, VLError *error)
{
    VLTypedStreamReader r(bytes);
    QVariantList all;
    while (!r.atEnd()) {
        QVariantList group;
        // A failure ends the loop here and is reported by the isValid() test below. A bad header
        // makes atEnd() true from the start and reaches the same test.
        if (!r.readNextGroup(nullptr, &group))
            break;
        all += group;
    }
    if (!r.isValid())
        return VLSetError(error, r.error());
    // Assigned only once the whole archive was read, so a failure hands out no partial list. An
    // archive with a header and no groups succeeds with an empty one.
    if (values)
        *values = all;
    return true;
}

} // namespace VLTypedStream
