/*
 * Reads and writes typed-stream archives: a short header, then groups, each made of a type string
 * and one value per type in it. Type strings are parsed into TypeNode trees, which steer the
 * decoding and encoding of the values; objects inside a group hold further groups, so both
 * directions are recursive. Repeated strings, classes and objects are stored as numbers, so the
 * writer must hand out numbers in the order in which the reader fills its two tables. The reader
 * stops for good at its first error and keeps it. The writer checks a whole value before it
 * appends a byte, so a refused value leaves the archive as it was.
 */
#include "VLTypedStream.h"

#include <QDateTime>
#include <QHash>
#include <QStringDecoder>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Head bytes. A head is either one of these tags or a literal one-byte value: an integer
// or a reference number. Tags occupy -128..-111 as signed bytes, so literal integers are
// -110..127 and the first reference number is -110.
constexpr int kTagInteger2 = -127;     // 0x81: a 2-byte integer follows
constexpr int kTagInteger4 = -126;     // 0x82: a 4-byte integer follows
constexpr int kTagReal = -125;         // 0x83: a float or double follows
constexpr int kTagNew = -124;          // 0x84: a new string, class or object follows
constexpr int kTagNil = -123;          // 0x85: nil; also ends a class chain at a root class
constexpr int kTagEndOfObject = -122;  // 0x86
constexpr int kTagInteger8 = -121;     // 0x87: an 8-byte integer follows (64-bit numbers)
// The whole range -128..-111 is reserved, though not each value in it has a constant here. A
// reserved byte without a meaning still counts as a tag, so readIntegerBits() refuses it instead
// of taking it for a small number.
constexpr int kFirstTag = -128;
constexpr int kLastTag = -111;
// Reference number n is stored as the integer n - 110. Number 0 is the byte 0x92, number 237 is
// 127 and still fits one byte, and number 238 becomes 128, which needs the 2-byte form 81 80 00.
constexpr int kFirstReference = kLastTag + 1;

// The reader accepts this streamer version alone. The system version is merely recorded on
// reading; the writer stores 1000 as 81 E8 03, after the version byte, the length byte and the
// signature.
constexpr int kStreamerVersion = 4;
constexpr int kSystemVersion = 1000;
const char kSignatureLittle[] = "streamtyped";
const char kSignatureBig[] = "typedstream";
constexpr int kSignatureLength = 11;

// Seconds between 1970-01-01 and the platform's reference date 2001-01-01 (UTC).
constexpr qint64 kReferenceDateMSecs = 978307200000LL;
// Class chains in property-list archives are two or three classes long.
constexpr int kMaxClassChain = 64;

// Expects the head as a signed value, as readHead() delivers it. An unsigned 0x84 would be 132 and
// would not be recognised as a tag.
bool isTag(int head) { return head >= kFirstTag && head <= kLastTag; }

// ---- type encodings ---------------------------------------------------------------

struct TypeNode {
    char code = 0;                // scalar code, '[' or '{'
    quint32 count = 0;            // array length
    std::vector<TypeNode> items;  // array element (one) or struct fields
    quint64 minBytes = 0;         // the fewest bytes a value of this type occupies
};

bool isScalarCode(char c)
{
    // strchr also finds the terminating NUL of its list, so a zero byte in a type string has to be
    // ruled out separately.
    return std::strchr("cCBsSiIlLqQfd*@+", c) != nullptr && c != 0;
}

// Declared ahead because the two parsers call each other: a struct holds a list of types, and each
// of these may be a struct or an array again.
bool parseType(const char *&p, const char *end, TypeNode *node, int depth);

// Collects types up to the closing character but does not consume it. Running out of text is no
// failure here, so the caller must test for the end itself before it steps over the closing
// character.
bool parseTypes(const char *&p, const char *end, char close, std::vector<TypeNode> *out, int depth)
{
    while (p < end && *p != close) {
        TypeNode n;
        if (!parseType(p, end, &n, depth))
            return false;
        out->push_back(std::move(n));
    }
    return true;
}

// Parses one type and moves p past it. "[4i]" gives an array node with count 4, one item and
// minBytes 4; "{pt=ff}" gives a struct node with two items and minBytes 2. After a failure p and
// the node are left half done, and the callers drop both.
bool parseType(const char *&p, const char *end, TypeNode *node, int depth)
{
    // Type strings come from the archive, so a long run of opening brackets must not be able to
    // drive the recursion as deep as it likes.
    if (p >= end || depth > VLTypedStream::kMaxDepth)
        return false;
    const char c = *p++;
    node->code = c;
    if (c == '[') {
        quint64 n = 0;
        const char *digits = p;
        while (p < end && *p >= '0' && *p <= '9') {
            n = n * 10 + quint64(*p - '0');
            // Tested after every digit: n is at most 0x7fffffff before the next multiplication, so
            // the 64-bit arithmetic cannot wrap, and the final count fits a signed 32-bit integer
            // too.
            if (n > 0x7fffffffULL)
                return false;
            ++p;
        }
        if (p == digits)
            return false;
        // Zero is a legal count: the writer stores empty data as "[0c]". Such an array has
        // minBytes 0 and is therefore refused as the element of another array.
        node->count = quint32(n);
        TypeNode elem;
        if (!parseType(p, end, &elem, depth + 1) || p >= end || *p != ']')
            return false;
        ++p;
        // An element that occupies no bytes would let a count loop without reading.
        if (elem.minBytes == 0)
            return false;
        node->minBytes = std::min<quint64>(n * elem.minBytes, quint64(1) << 62);
        node->items.push_back(std::move(elem));
        return true;
    }
    if (c == '{') {
        // Skips the struct's name. A struct without "=" has its letters taken as the name, so
        // "{ab}" has no fields; a nested bracket ends the name as well, so that the type it opens
        // is parsed as a field.
        while (p < end && *p != '=' && *p != '}' && *p != '{' && *p != '[')
            ++p;
        if (p < end && *p == '=')
            ++p;
        if (!parseTypes(p, end, '}', &node->items, depth + 1) || p >= end)
            return false;
        ++p;
        // Both addends are at most 2^62, so the sum stays below the 64-bit limit before it is
        // capped. An empty struct keeps minBytes 0.
        for (const TypeNode &f : node->items)
            node->minBytes = std::min<quint64>(node->minBytes + f.minBytes, quint64(1) << 62);
        return true;
    }
    if (!isScalarCode(c))
        return false;
    // One byte is the least for any scalar: a char is one raw byte, small integers and whole reals
    // can be a literal head, and nil or a low reference number is a single byte too.
    node->minBytes = 1;
    return true;
}

// Parses a whole type string, such as "ii@" into three nodes. An empty string is refused, so a
// group that was read successfully has at least one value; readCount() and readTyped() take the
// first one without testing.
bool parseEncodings(const QByteArray &s, std::vector<TypeNode> *out)
{
    const char *p = s.constData();
    const char *end = p + s.size();
    if (p == end)
        return false;
    while (p < end) {
        TypeNode n;
        if (!parseType(p, end, &n, 0))
            return false;
        out->push_back(std::move(n));
    }
    return true;
}

// 'c' and 'C' are left out of both lists because chars are stored as raw bytes, without the tagged
// integer forms. That also keeps them from serving as a collection count.
bool isSignedCode(char c) { return c == 's' || c == 'i' || c == 'l' || c == 'q'; }
bool isUnsignedCode(char c) { return c == 'S' || c == 'I' || c == 'L' || c == 'Q'; }

// The stored width need not match the declared type: an 's' value may arrive in the 4-byte form as
// long as the number fits, so 300 passes and 40000 fails. 'l' counts as 32 bits here, whatever the
// size of long on the machine. For 'q' every value passes.
bool signedFits(char c, qint64 v)
{
    switch (c) {
    case 's': return v >= std::numeric_limits<qint16>::min() && v <= std::numeric_limits<qint16>::max();
    case 'i':
    case 'l': return v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max();
    default: return true;
    }
}

// The unsigned counterpart: for 'S' 65535 passes and 65536 fails, whichever tag carried it. 'L' is
// 32 bits like 'I'.
bool unsignedFits(char c, quint64 v)
{
    switch (c) {
    case 'S': return v <= std::numeric_limits<quint16>::max();
    case 'I':
    case 'L': return v <= std::numeric_limits<quint32>::max();
    default: return true;
    }
}

// ---- the property-list classes ----------------------------------------------------

enum class ObjClass { String, Number, Data, Array, Dictionary, Date };

// The version serves both directions: the reader demands exactly this number, and the writer puts
// it into the class chain. Changing one makes archives written before the change unreadable.
struct ClassInfo {
    const char *name;
    ObjClass kind;
    int version;
};

// Mutable classes are accepted on reading and give the same values as their immutable
// counterparts; writeObject() names only the immutable ones. An object is matched by its own class
// name, so a subclass that is not in the list is refused even if its superclass is there.
const ClassInfo kClasses[] = {
    {"NSString", ObjClass::String, 1},
    {"NSMutableString", ObjClass::String, 1},
    {"NSNumber", ObjClass::Number, 0},
    {"NSData", ObjClass::Data, 0},
    {"NSMutableData", ObjClass::Data, 0},
    {"NSArray", ObjClass::Array, 0},
    {"NSMutableArray", ObjClass::Array, 0},
    {"NSDictionary", ObjClass::Dictionary, 0},
    {"NSMutableDictionary", ObjClass::Dictionary, 0},
    {"NSDate", ObjClass::Date, 0},
};

// Gives null for a name outside the table. The reader turns that into an error, while writeClass()
// takes version 0 for it.
const ClassInfo *classNamed(const QByteArray &name)
{
    for (const ClassInfo &c : kClasses) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

QString readAction() { return QStringLiteral("Reading the archive"); }
QString writeAction() { return QStringLiteral("Archiving the value"); }

VLError damaged(const QString &reason)
{
    // -5: "The data is damaged or in an unknown format."
    return VLError::errorWithReason(-5, readAction(), reason);
}

// Shares the code of damaged() but names archiving as the action that failed, so the two
// directions stay distinguishable in the message.
VLError unarchivable(const QString &reason)
{
    return VLError::errorWithReason(-5, writeAction(), reason);
}

} // namespace

// ==== reader =======================================================================

struct VLTypedStreamReader::Private {
    // One entry per literal C string, class and object, numbered in stream order: an
    // object takes its number before its class chain is read.
    struct Entry {
        // The kind decides which of the other fields mean anything. Entries are built by position,
        // as in Entry{Entry::Class, name, version, ...}, so the fields cannot be reordered without
        // changing those places.
        enum Kind : quint8 { CString, Class, Object } kind;
        QByteArray name;       // C string text or class name
        qint64 version = 0;    // class version
        int superclass = -1;   // class: index of its superclass, -1 for a root class
        QVariant value;        // object
        bool complete = false; // object: fully decoded (a reference to it is allowed)
        quint64 weight = 0;    // object: its expanded size (see addWeight)
    };

    // The reader keeps its own QByteArray so that `data`, which points into it, stays valid for
    // the reader's lifetime. It must not be modified once the pointer is taken.
    QByteArray bytes;
    const uchar *data = nullptr;
    qsizetype size = 0;
    qsizetype pos = 0;
    bool bigEndian = false;
    qint64 systemVersion = 0;
    // Once set, this stays set: the position in the stream can no longer be trusted after an
    // error, so the public read methods refuse to go on.
    bool failed = false;
    VLError error;
    // Numbered apart from `objects`: reference 0 means the first shared string where a type or
    // class name is due, and the first C string, class or object elsewhere.
    std::vector<QByteArray> sharedStrings;
    std::vector<Entry> objects;
    // A reference repeats a whole object for the price of a byte or two, and the values
    // share their data, so nesting references can describe a tree far larger than any
    // memory that whoever walks it (the writer, a merge) would meet. The expanded size
    // (16 per object plus its text or data bytes) is limited to kMaxExpanded or a multiple
    // of the archive's size, whichever is larger.
    static constexpr quint64 kMaxExpanded = quint64(64) << 20;
    quint64 expanded = 0;
    quint64 maxExpanded = kMaxExpanded;

    qsizetype remaining() const { return size - pos; }

    // Charges w to the total. w is compared on its own first, so a huge value never enters the
    // addition; the total then goes one past the limit, which makes the second test fail.
    bool addWeight(quint64 w)
    {
        expanded = w > maxExpanded ? maxExpanded + 1 : expanded + w;
        if (expanded > maxExpanded)
            return fail(QStringLiteral("The archive expands to too much data."));
        return true;
    }

    // Keeps the first reason, which lies closest to the damage; later calls change nothing. It
    // always answers false, so that a caller can fail and return in one statement.
    bool fail(const QString &reason)
    {
        if (!failed) {
            failed = true;
            error = damaged(reason);
        }
        return false;
    }
    bool truncated() { return fail(QStringLiteral("The archive ends in the middle of a value.")); }

    // Hands out a pointer into the archive instead of a copy and moves past the bytes. If fewer
    // than n are left, nothing is consumed and *out is not set.
    bool readRaw(qsizetype n, const uchar **out)
    {
        if (n < 0 || n > remaining())
            return truncated();
        *out = data + pos;
        pos += n;
        return true;
    }

    // The detour over qint8 gives the sign the constants expect: 0x84 becomes -124, which is
    // kTagNew, and 0x92 becomes -110, the first reference number.
    bool readHead(int *head)
    {
        if (remaining() < 1)
            return truncated();
        *head = int(qint8(data[pos++]));
        return true;
    }

    // Puts the integer together byte by byte, so the result depends on the archive's byte order
    // and not on the machine's. The bytes 12 34 give 0x1234 in a big-endian archive and 0x3412 in
    // a little-endian one.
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
        // The bits are left without a sign here. The width goes along so that readSigned() can
        // extend them: the byte 0xFF is -1 there and 255 in readUnsigned().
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

    // Casting down to the stored width and back up extends the sign. The little-endian bytes FE FF
    // after a 2-byte tag are 0xFFFE, which becomes -2. A tag other than the integer ones fails.
    bool readSigned(int head, qint64 *v)
    {
        int width = 0;
        quint64 bits = 0;
        if (!readIntegerBits(head, &width, &bits))
            return false;
        switch (width) {
        case 1: *v = qint8(bits); break;
        case 2: *v = qint16(bits); break;
        case 4: *v = qint32(bits); break;
        default: *v = qint64(bits); break;
        }
        return true;
    }

    // No sign extension: a 2-byte FFFE is 65534 here. The width does not matter to the caller,
    // since unsignedFits() judges the value.
    bool readUnsigned(int head, quint64 *v)
    {
        int width = 0;
        return readIntegerBits(head, &width, v);
    }

    // Turns a stored reference number into an index: -110 becomes 0, and 128 in the 2-byte form
    // becomes 238. The table holds just what has been read so far, so a reference can point
    // backwards but not ahead.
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
        // Compared as an unsigned number before the conversion to qsizetype; a length beyond the
        // signed range would otherwise turn negative. Since the test passed, the readRaw() below
        // cannot fail and its answer is not looked at.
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
            // After the "new" tag comes a complete unshared string with a head of its own, which
            // is its length. A nil in that place is refused, because the table would get an entry
            // without text.
            int h = 0;
            bool have = false;
            if (!readHead(&h) || !readUnsharedString(h, out, &have))
                return false;
            if (!have)
                return fail(QStringLiteral("The archive holds an empty shared string."));
            // The position in this vector is the string's reference number, so each literal must
            // be added exactly once and in stream order. References add nothing.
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

    // A C string passes through two tables: its text is a shared string, and the C string as such
    // takes a number among the objects. A text already known as a type string is thus still a new
    // C string, with a mere reference for its text. Nil gives an invalid QVariant, which keeps it
    // apart from an empty string.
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
        // C strings, classes and objects share one series of numbers, so a number in range may
        // still name the wrong kind of thing.
        const Entry &e = objects[size_t(index)];
        if (e.kind != Entry::CString)
            return fail(QStringLiteral("The archive refers to a value of the wrong kind."));
        *out = e.name;
        return true;
    }

    // A class chain; answers the index of the first (most derived) class.
    bool readClass(int head, int *classIndex)
    {
        // Walks from the object's class towards the root. For a first string this is: new,
        // "NSString", version 1, new, "NSObject", version 0, nil. Each class takes its number
        // after its version and before its superclass is read. A reference in place of "new" ends
        // the walk, because the rest of that chain is known already.
        std::vector<int> chain;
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
            chain.push_back(int(objects.size()));
            objects.push_back(Entry{Entry::Class, name, version, -1, {}, true, 0});
            if (!readHead(&head))
                return false;
        }
        // Stays -1 if the chain ended in nil. If the chain is empty as well, there is no class at
        // all, and the test at the end refuses the object.
        int terminator = -1;
        if (head != kTagNil) {
            qsizetype index = 0;
            if (!readReferenceIndex(head, qsizetype(objects.size()), &index))
                return false;
            if (objects[size_t(index)].kind != Entry::Class)
                return fail(QStringLiteral("The archive refers to a value of the wrong kind."));
            terminator = int(index);
        }
        for (size_t i = 0; i < chain.size(); ++i)
            objects[size_t(chain[i])].superclass = i + 1 < chain.size() ? chain[i + 1] : terminator;
        *classIndex = chain.empty() ? terminator : chain.front();
        if (*classIndex < 0)
            return fail(QStringLiteral("The archive holds an object without a class."));
        return true;
    }

    // Decodes one value by its type. The integer types come out as qint64 or quint64 whatever
    // their declared width, both reals as double, and strings and char arrays as QByteArray.
    // readCount() tells signed from unsigned by exactly these result types, so they must not be
    // narrowed here.
    bool readValue(const TypeNode &t, QVariant *out, int depth)
    {
        if (depth > VLTypedStream::kMaxDepth)
            return fail(QStringLiteral("The archive nests values too deeply."));
        // Catches a false array count before any work is done: "[1000000i]" needs at least a
        // million bytes, so with 20 left it fails at once and no list is allocated.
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
            if (head == kTagReal) {
                if (t.code == 'f') {
                    if (!readRaw(4, &p))
                        return false;
                    const quint32 bits = quint32(fixed(p, 4));
                    // The bits are copied, not cast, since reading an integer's memory as a float
                    // is undefined in C++. fixed() has settled the byte order by then: 00 00 80 3F
                    // in a little-endian archive gives 0x3F800000, which is 1.0.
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
            return readHead(&head) && readObjectValue(head, out, depth + 1);
        case '[': {
            const TypeNode &elem = t.items.front();
            // Char arrays are one run of raw bytes and become a QByteArray rather than a list of
            // numbers. Object data depends on this form.
            if (elem.code == 'c' || elem.code == 'C') {
                if (!readRaw(qsizetype(t.count), &p))
                    return false;
                *out = QByteArray(reinterpret_cast<const char *>(p), qsizetype(t.count));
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
        // parseType() lets no code through that lacks a case above. This answers for a code that
        // is added to isScalarCode() but not here.
        default:
            return fail(QStringLiteral("The archive holds a value of an unsupported type."));
        }
    }

    // A group: its type string, then one value per type. `head` is the group's first byte.
    bool readGroup(int head, QByteArray *types, QVariantList *values, int depth)
    {
        bool have = false;
        if (!readSharedString(head, types, &have))
            return false;
        if (!have)
            return fail(QStringLiteral("The archive holds a value without a type."));
        // The whole type string is parsed before the first value is read, so an unsupported type
        // at its end fails the group early.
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

    // Also the way back into the recursion: the contents of an object are groups themselves, so
    // they come through here with the depth of the object that holds them.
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
        if (!readNextGroup(&types, &values, depth))
            return false;
        // The types are compared after the value has been read. The position is then past the
        // group, but that no longer matters, because fail() ends the reading.
        if (types != expected)
            return fail(QStringLiteral("The archive holds a value of an unexpected type."));
        *value = values.value(0);
        return true;
    }

    // Collection counts and data lengths: one integer of any integer type.
    bool readCount(quint64 *count, int depth)
    {
        // Writers may choose among the integer types for a count, so "i", "I" or "q" are all
        // taken. A type string of two letters is refused even if both are integers.
        QByteArray types;
        QVariantList values;
        if (!readNextGroup(&types, &values, depth))
            return false;
        if (types.size() != 1 || !(isSignedCode(types[0]) || isUnsignedCode(types[0])))
            return fail(QStringLiteral("The archive holds a damaged count."));
        const QVariant &v = values.front();
        if (v.metaType().id() == QMetaType::LongLong) {
            if (v.toLongLong() < 0)
                return fail(QStringLiteral("The archive holds a negative count."));
            *count = quint64(v.toLongLong());
        } else {
            *count = v.toULongLong();
        }
        return true;
    }

    // Three forms are possible: nil, the number of an object read earlier, or a new object. A new
    // one is a class chain, the contents as groups and an end tag; its table entry exists from the
    // start but counts as complete only after the end tag.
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
            // An entry is incomplete while its contents are being read, so a reference to it then
            // comes from inside the object itself. QVariant trees hold values, not links, and
            // cannot represent such a cycle.
            if (!e.complete)
                return fail(QStringLiteral("The archive holds an object that contains itself."));
            // A reference costs as much as the object did when it was written out. An array of two
            // references to another such array doubles the weight at each level, so a few bytes
            // per level soon reach the limit.
            if (!addWeight(e.weight))
                return false;
            *out = e.value;
            return true;
        }
        // An index is kept, not a pointer or reference: reading the contents adds entries, and the
        // vector may move its storage.
        const size_t self = objects.size();
        const quint64 start = expanded;
        objects.push_back(Entry{Entry::Object, {}, 0, -1, {}, false, 0});
        int classIndex = -1;
        if (!readHead(&head) || !readClass(head, &classIndex))
            return false;
        // Valid only until the contents are read, for the same reason as above; name and version
        // must be checked before that.
        const Entry &cls = objects[size_t(classIndex)];
        const ClassInfo *info = classNamed(cls.name);
        if (!info)
            return fail(QStringLiteral("The archive holds an object of the class \"%1\", which is not supported.")
                            .arg(QString::fromLatin1(cls.name)));
        if (cls.version != info->version)
            return fail(QStringLiteral("The archive holds an unsupported version of the class \"%1\".")
                            .arg(QString::fromLatin1(cls.name)));
        QVariant value;
        if (!readObjectContents(info->kind, &value, depth))
            return false;
        if (!readHead(&head))
            return false;
        if (head != kTagEndOfObject)
            return fail(QStringLiteral("The archive holds an object with unexpected contents."));
        // The 16 are charged before the weight is taken, so they are part of it. The string "abc"
        // weighs 3 + 16 = 19; an array that holds it once in full and once as a reference weighs
        // 19 + 19 + 16 = 54.
        if (!addWeight(16))
            return false;
        Entry &e = objects[self];
        e.value = value;
        e.complete = true;
        e.weight = expanded - start;
        *out = value;
        return true;
    }

    // Elements and dictionary keys and values come as groups of type "@". Nil is legal for an
    // object in general, but not inside a collection, and the writer's validate() applies the same
    // rule.
    bool readElement(QVariant *v, int depth)
    {
        if (!readSingle("@", v, depth))
            return false;
        if (!v->isValid())
            return fail(QStringLiteral("The archive holds a collection with a nil element."));
        return true;
    }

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
            // The decoder call yields an intermediate object, and the conversion runs when it is
            // assigned to a QString. With `auto` in its place, hasError() would be asked before
            // anything was decoded.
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
            // A nil type string turns into an empty array here and fails the size test, so code[0]
            // is read only if it exists.
            const QByteArray code = type.toByteArray();
            if (code.size() != 1 || !std::strchr("cCBsSiIlLqQfd", code[0]))
                return fail(QStringLiteral("The archive holds a number of an unsupported type."));
            // The number follows as a second group whose type must be the code just read, so a
            // number announced as "i" but stored as "d" is refused.
            QVariant v;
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
            // Empty data may leave out its byte group, and then the end tag follows directly. It
            // is only looked at, not consumed, because readObjectValue() expects to read it. The
            // writer does not use this short form and writes a "[0c]" group.
            if (length == 0 && remaining() >= 1 && qint8(data[pos]) == kTagEndOfObject) {
                *out = QByteArray();
                return true;
            }
            QByteArray types;
            QVariantList values;
            if (!readNextGroup(&types, &values, depth))
                return false;
            // The length is given twice, as the count and inside the type, and both must agree:
            // after a count of 5 only "[5c]" or "[5C]" will do.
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
            // The test above limits this allocation to half the number of bytes left in the
            // archive.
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
            // A key and a value take two bytes each, a type byte and an object byte, so 100
            // remaining bytes allow at most 25 pairs.
            if (count > quint64(remaining()) / 4)
                return fail(QStringLiteral("The archive holds a count larger than its data."));
            QVariantMap map;
            for (quint64 i = 0; i < count; ++i) {
                QVariant key, value;
                if (!readElement(&key, depth) || !readElement(&value, depth))
                    return false;
                if (key.metaType().id() != QMetaType::QString)
                    return fail(QStringLiteral("The archive holds a dictionary key that is not a string."));
                // If a key occurs twice, the later value replaces the earlier one, so the map can
                // be smaller than the count.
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
            // Fractions below a millisecond are rounded. 0.5 s gives 978307200500, and -978307200
            // s gives 0, the start of 1970. At the limit of 1e12 s the product is 1e15, well below
            // 2^53, up to which a double holds whole numbers exactly.
            const qint64 ms = qint64(std::llround(s * 1000.0)) + kReferenceDateMSecs;
            *out = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
            return true;
        }
        }
        return false;
    }

    bool readHeader()
    {
        // The least possible header is 14 bytes: version, signature length, 11 signature bytes and
        // one byte of system version. The fixed positions below rely on this test.
        if (size < 2 + kSignatureLength + 1)
            return fail(QStringLiteral("The data is not a typed-stream archive."));
        const int version = data[0];
        if (data[1] != kSignatureLength)
            return fail(QStringLiteral("The data is not a typed-stream archive."));
        // The signature also tells the byte order, so it must be settled before the system version
        // is read, which may be a multi-byte integer.
        if (std::memcmp(data + 2, kSignatureLittle, kSignatureLength) == 0)
            bigEndian = false;
        else if (std::memcmp(data + 2, kSignatureBig, kSignatureLength) == 0)
            bigEndian = true;
        else
            return fail(QStringLiteral("The data is not a typed-stream archive."));
        // Checked after the signature, so that data of some other kind is reported as no archive
        // at all and not as an archive of a strange version.
        if (version != kStreamerVersion)
            return fail(QStringLiteral("The archive was written in an unsupported version (%1).").arg(version));
        pos = 2 + kSignatureLength;
        int head = 0;
        quint64 system = 0;
        if (!readHead(&head) || !readUnsigned(head, &system))
            return false;
        systemVersion = qint64(system);
        return true;
    }
};

// The header is read at once, and a constructor cannot answer false, so a bad header shows in
// isValid() and error(). The read methods then refuse to start.
VLTypedStreamReader::VLTypedStreamReader(const QByteArray &bytes) : d(std::make_unique<Private>())
{
    d->bytes = bytes;
    d->data = reinterpret_cast<const uchar *>(d->bytes.constData());
    d->size = d->bytes.size();
    // The multiple takes over for archives above 1 MiB, since 64 times 1 MiB is the fixed 64 MiB
    // limit. Large honest archives thus get room in proportion to their size.
    d->maxExpanded = std::max(Private::kMaxExpanded, quint64(d->size) * 64);
    d->readHeader();
}

VLTypedStreamReader::~VLTypedStreamReader() = default;

bool VLTypedStreamReader::isValid() const { return !d->failed; }
const VLError &VLTypedStreamReader::error() const { return d->error; }
// Also true after an error, so that a loop over atEnd() comes to its end. Whoever loops must ask
// isValid() afterwards to tell a complete archive from a broken one.
bool VLTypedStreamReader::atEnd() const { return d->failed || d->remaining() == 0; }
bool VLTypedStreamReader::isBigEndian() const { return d->bigEndian; }
qint64 VLTypedStreamReader::systemVersion() const { return d->systemVersion; }

// Works on local copies, so the caller's variables are untouched if the group fails halfway.
// Either pointer may be null if that part is not wanted.
bool VLTypedStreamReader::readNextGroup(QByteArray *types, QVariantList *values)
{
    if (d->failed)
        return false;
    QByteArray t;
    QVariantList v;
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
    // The type strings must be identical; "l" does not pass for "i" here, unlike in readInt32(). A
    // mismatch is a lasting error, because the group has been consumed.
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
    // False can mean a damaged group or a sound one of another type. readTypedValue() tells the
    // two apart by the failed flag, and only the second needs a new error.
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
    if (!d->failed)
        d->fail(QStringLiteral("The archive holds a value of another type than the one expected."));
    return false;
}

// Shared by the typed readers below. For the integer types the conversion loses nothing:
// readValue() has already refused numbers outside the declared type. A null v skips the value,
// which is still read and checked.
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

// Both codes mean a 32-bit integer in the archive. The writer uses "i", but "l" from elsewhere
// reads the same.
bool VLTypedStreamReader::readInt32(qint32 *v)
{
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
    return readNarrowed({"f"}, v, [](const QVariant &x) { return float(x.toDouble()); });
}

bool VLTypedStreamReader::readDouble(double *v)
{
    return readNarrowed({"d"}, v, [](const QVariant &x) { return x.toDouble(); });
}

// A nil object is a success and gives an invalid QVariant, so the answer alone does not say that
// there is an object.
bool VLTypedStreamReader::readObject(QVariant *v)
{
    return readNarrowed({"@"}, v, [](const QVariant &x) { return x; });
}

bool VLTypedStreamReader::readCString(QByteArray *v, bool *isNil)
{
    QVariant x;
    if (!readTypedValue({"*"}, &x))
        return false;
    // Nil and an empty string both leave *v empty, so this flag is the one way for a caller to
    // tell them apart.
    if (isNil)
        *isNil = !x.isValid();
    if (v)
        *v = x.isValid() ? x.toByteArray() : QByteArray();
    return true;
}

// ==== writer =======================================================================

struct VLTypedStreamWriter::Private {
    QByteArray out;
    QHash<QByteArray, int> sharedStrings;  // text -> index in the shared-string table
    QHash<QByteArray, int> cstrings;       // text -> object number
    QHash<QByteArray, int> classes;        // class name -> object number
    // Strings alone are reused among the objects: equal texts become references, while an equal
    // number, array or dictionary is written out again each time.
    QHash<QString, int> strings;           // NSString objects already written
    // Must advance exactly where the reader adds to its `objects` table: for an object before its
    // class chain, for a class after its name and before its superclass, for a C string after its
    // text. One step out of order and all later references point to the wrong entry.
    int nextObject = 0;

    void byte(int b) { out.append(char(quint8(b))); }

    void fixed(quint64 v, int n)
    {
        for (int i = 0; i < n; ++i)
            byte(int((v >> (8 * i)) & 0xff));  // little-endian: the "streamtyped" order
    }

    void writeSigned(qint64 v)
    {
        // Literals reach down to -110 because the values below are tags. -111 therefore takes the
        // 2-byte form, 81 91 FF.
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
        // 200 becomes 81 C8 00 and not the single byte C8, which a signed reader would take for
        // -56. Likewise 40000 goes into four bytes, 82 40 9C 00 00, since two would read as a
        // negative number.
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

    void writeReference(int index) { writeSigned(qint64(index) + kFirstReference); }

    void writeUnsharedString(const QByteArray &s)
    {
        writeUnsigned(quint64(s.size()));
        out.append(s);
    }

    void writeSharedString(const QByteArray &s)
    {
        // The lookup covers type strings and class names alike, as both use the one table. The
        // index stored further down is the table's size before the insertion, which equals the
        // reader's position for the same string.
        const auto it = sharedStrings.constFind(s);
        if (it != sharedStrings.constEnd()) {
            writeReference(it.value());
            return;
        }
        byte(kTagNew);
        writeUnsharedString(s);
        sharedStrings.insert(s, int(sharedStrings.size()));
    }

    void writeCString(const QByteArray &s)
    {
        // Null and empty differ here: a default-constructed QByteArray is written as nil, and an
        // empty but non-null one as a string of length 0.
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
        writeSharedString(s);
        // The number is taken after the text is written, as in readCStringValue(). The text's own
        // entry lies in the other table and does not disturb the series.
        cstrings.insert(s, nextObject++);
    }

    // Writes the class and, through recursion, its superclasses up to NSObject. In a fresh archive
    // a first string is object 0, NSString 1 and NSObject 2. A later array as object 3 adds
    // NSArray as 4 and ends with a reference to 2, the byte 0x94.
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
        classes.insert(n, nextObject++);
        if (n == "NSObject") {
            writeSigned(0);
            byte(kTagNil);
            return;
        }
        // The one class here with a step between it and the root. NSValue is not in kClasses, so
        // it falls through to version 0 below.
        if (n == "NSNumber") {
            writeSigned(0);
            writeClass("NSValue");
            return;
        }
        const ClassInfo *info = classNamed(n);
        writeSigned(info ? info->version : 0);
        writeClass("NSObject");
    }

    void writeFloatBits(float f)
    {
        // Reals are written with all their bits even if they are whole, although the reader would
        // accept an integer in their place.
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
        // Picks the type code from the type the QVariant holds, not from the size of the number.
        // The answer 0 means "not a number", so callers use this as a test too. Booleans share 'c'
        // with signed chars and are recognised on reading by the values 0 and 1.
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

    // A QStringList counts as an array because QVariant converts it to a list of variants, which
    // is how the callers go through it.
    static bool isArray(const QVariant &v)
    {
        const int id = v.metaType().id();
        return id == QMetaType::QVariantList || id == QMetaType::QStringList;
    }

    // Goes through the whole value without writing. writeObject() below has no way to report an
    // error, so whatever it cannot store has to be refused here first.
    static bool validate(const QVariant &v, int depth, bool inCollection, VLError *error)
    {
        if (depth > VLTypedStream::kMaxDepth)
            return VLSetError(error, unarchivable(QStringLiteral("The value nests too deeply.")));
        // Nil may stand alone but not in an array or a dictionary. This matches the reader, which
        // refuses collections with a nil element.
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
            for (auto it = m.cbegin(); it != m.cend(); ++it) {
                if (!validate(it.value(), depth + 1, true, error))
                    return false;
            }
            return true;
        }
        return VLSetError(error, unarchivable(QStringLiteral("A value of the type \"%1\" is not property-list data.")
                                                  .arg(QString::fromLatin1(v.metaType().name()))));
    }

    void writeNumberValue(char code, const QVariant &v)
    {
        // Chars and Booleans go out as one raw byte, without the tagged forms, because the reader
        // takes exactly one byte for 'c' and 'C'. The default branch covers the wider integers in
        // their smallest form.
        switch (code) {
        case 'c':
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
        byte(kTagNew);
        // Takes the object's number before the class chain takes its own, the same order in which
        // readObjectValue() fills its table.
        ++nextObject;
        writeClass(className);
    }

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
            // Noted before beginObject(), which advances the counter for the object and for any
            // class that is new. Read afterwards, it would be the number of whatever comes next.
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
            // The type is stored twice: as a C string, which is the value of a "*" group, and as
            // the type of the group that follows. For the int 5 the contents are "*", the C string
            // "i", the type "i" and the byte 05.
            writeSharedString("*");
            writeCString(QByteArray(type));
            writeSharedString(QByteArray(type));
            writeNumberValue(code, v);
            byte(kTagEndOfObject);
            return;
        }
        if (id == QMetaType::QByteArray) {
            const QByteArray bytes = v.toByteArray();
            beginObject("NSData");
            // Two groups: the length as "i", then the bytes under a type that repeats the length,
            // such as "[3c]" for three bytes. The bytes need no length of their own, since the
            // type states it.
            writeSharedString("i");
            writeSigned(bytes.size());
            writeSharedString("[" + QByteArray::number(bytes.size()) + "c]");
            out.append(bytes);
            byte(kTagEndOfObject);
            return;
        }
        if (id == QMetaType::QDateTime) {
            // Milliseconds since 2001 become seconds in a double, so 1500 ms are stored as 1.5.
            // The reader rounds to whole milliseconds, which takes out the small error of the
            // division.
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
            // Every element is a group of its own. After the first "@" in the archive the type is
            // a mere reference, so this costs little. The end tag does not delimit the elements;
            // the count written before does.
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
        // A QVariantMap runs in key order, so equal dictionaries are written in the same order.
        // Keys go through writeObject() like values and therefore turn into references when they
        // recur, as in a list of similar dictionaries.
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
        // Compares the value's shape with the type before writeValue() relies on it. Any numeric
        // QVariant is accepted for any numeric code and is converted when written.
        switch (t.code) {
        case 'c': case 'C': case 'B': case 's': case 'S': case 'i': case 'I':
        case 'l': case 'L': case 'q': case 'Q': case 'f': case 'd':
            return numberCode(v) ? true : mismatch();
        case '*':
            if (v.isValid() && (v.metaType().id() != QMetaType::QByteArray || v.toByteArray().contains('\0')))
                return mismatch();
            return true;
        case '+':
            return !v.isValid() || v.metaType().id() == QMetaType::QByteArray ? true : mismatch();
        case '@':
            // Nil is allowed here because the object is a value of its own and not an element of a
            // collection.
            return validate(v, depth, false, error);
        case '[': {
            const TypeNode &elem = t.items.front();
            // Mirrors readValue(): a char array is given as a QByteArray of exactly the declared
            // length, not as a list of numbers.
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
        case '{': {
            if (!isArray(v))
                return mismatch();
            const QVariantList list = v.toList();
            // A struct needs one value per field, in order. writeValue() indexes the list by field
            // number without looking at its length, so the sizes must agree here.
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

    void writeValue(const TypeNode &t, const QVariant &v)
    {
        // Expects a value that has passed checkValue() for the same type. It writes neither a type
        // string nor a count, because the group's type string already says both.
        switch (t.code) {
        case 'c': byte(int(qint8(v.toInt()))); break;
        case 'C': byte(int(quint8(v.toUInt()))); break;
        case 'B': byte(v.toBool() ? 1 : 0); break;
        case 'f': writeFloatBits(v.toFloat()); break;
        case 'd': writeDoubleBits(v.toDouble()); break;
        case 'S': case 'I': case 'L': case 'Q': writeUnsigned(v.toULongLong()); break;
        case 's': case 'i': case 'l': case 'q': writeSigned(v.toLongLong()); break;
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
                out.append(v.toByteArray());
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

    // The result is 04 0B, the text "streamtyped" and 81 E8 03. The little-endian signature
    // belongs to the byte order in fixed(); one cannot change without the other.
    void writeHeader()
    {
        byte(kStreamerVersion);
        byte(kSignatureLength);
        out.append(kSignatureLittle, kSignatureLength);
        writeUnsigned(kSystemVersion);
    }
};

VLTypedStreamWriter::VLTypedStreamWriter() : d(std::make_unique<Private>())
{
    // Written at once, so data() is a complete archive even before the first value: a header with
    // no groups.
    d->writeHeader();
}

VLTypedStreamWriter::~VLTypedStreamWriter() = default;

// Refers to the buffer that later writes extend, so it lives no longer than the writer. Take a
// copy to keep a state of it.
const QByteArray &VLTypedStreamWriter::data() const { return d->out; }

void VLTypedStreamWriter::writeInt8(qint8 v)
{
    d->writeSharedString("c");
    // The raw byte, not writeSigned(): -124 is the same byte as kTagNew, but the reader knows from
    // the type "c" that no tag can stand here.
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
    // The type fixes the range, not the size: 5 as a "q" is still one literal byte, and 300 takes
    // the 2-byte form 81 2C 01.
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
    // The reader refuses a C string with a NUL in it, so it is turned away before the type string
    // goes out. A null array passes and is stored as nil.
    if (v.contains('\0'))
        return VLSetError(error, unarchivable(QStringLiteral("A C string cannot hold a NUL byte.")));
    d->writeSharedString("*");
    d->writeCString(v);
    return true;
}

bool VLTypedStreamWriter::writeObject(const QVariant &v, VLError *error)
{
    if (!Private::validate(v, 0, false, error))
        return false;
    d->writeSharedString("@");
    d->writeObject(v);
    return true;
}

// Writes several values as one group under a single type string, such as "ii" with two numbers. It
// reads back through readValues() with the same string.
bool VLTypedStreamWriter::writeValues(const QByteArray &types, const QVariantList &values, VLError *error)
{
    std::vector<TypeNode> nodes;
    if (!parseEncodings(types, &nodes))
        return VLSetError(error, unarchivable(QStringLiteral("The type \"%1\" cannot be archived.")
                                                  .arg(QString::fromLatin1(types))));
    if (qsizetype(nodes.size()) != values.size())
        return VLSetError(error, unarchivable(QStringLiteral("The number of values does not match the types.")));
    // A separate pass over all values: if the third were refused after two had been written, the
    // archive would hold a group that ends in the middle.
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!Private::checkValue(nodes[i], values[qsizetype(i)], 0, error))
            return false;
    }
    d->writeSharedString(types);
    for (size_t i = 0; i < nodes.size(); ++i)
        d->writeValue(nodes[i], values[qsizetype(i)]);
    return true;
}

// ==== one root object ==============================================================

namespace VLTypedStream {

// An empty result means failure, since a successful archive has at least its header. An invalid
// root is no failure; it is stored as a nil object.
QByteArray archivedData(const QVariant &root, VLError *error)
{
    VLTypedStreamWriter w;
    if (!w.writeObject(root, error))
        return QByteArray();
    return w.data();
}

// Reads the first group and ignores whatever follows it. A nil root gives an invalid QVariant just
// as an error does, but then *error is not touched.
QVariant unarchiveObject(const QByteArray &bytes, VLError *error)
{
    VLTypedStreamReader r(bytes);
    QVariant v;
    if (!r.readObject(&v)) {
        VLSetError(error, r.error());
        return QVariant();
    }
    return v;
}

// Strings the values of all groups into one list, so the boundaries between groups are lost.
// *values is set only if the whole archive was read. A bad header makes atEnd() true from the
// start, and the test after the loop reports it.
bool decodeAll(const QByteArray &bytes, QVariantList *values, VLError *error)
{
    VLTypedStreamReader r(bytes);
    QVariantList all;
    while (!r.atEnd()) {
        QVariantList group;
        if (!r.readNextGroup(nullptr, &group))
            break;
        all += group;
    }
    if (!r.isValid())
        return VLSetError(error, r.error());
    if (values)
        *values = all;
    return true;
}

} // namespace VLTypedStream
