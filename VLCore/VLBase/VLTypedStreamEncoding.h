// Internal to VLBase: what the typed-stream reader and writer share. The head-byte tags,
// the header, the type-string codec and the property-list classes with their versions.
// Not installed and not part of the library's interface.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

#pragma GCC visibility push(hidden)

namespace VLTypedStreamEncoding {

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
constexpr int kFirstTag = -128;
constexpr int kLastTag = -111;
constexpr int kFirstReference = kLastTag + 1;

constexpr int kStreamerVersion = 4;
constexpr int kSystemVersion = 1000;
inline constexpr char kSignatureLittle[] = "streamtyped";
inline constexpr char kSignatureBig[] = "typedstream";
constexpr int kSignatureLength = 11;

// Seconds between 1970-01-01 and the platform's reference date 2001-01-01 (UTC).
constexpr qint64 kReferenceDateMSecs = 978307200000LL;

// ---- type encodings ---------------------------------------------------------------

struct TypeNode {
    char code = 0;                // scalar code, '[' or '{'
    quint32 count = 0;            // array length
    std::vector<TypeNode> items;  // array element (one) or struct fields
    quint64 minBytes = 0;         // the fewest bytes a value of this type occupies
};

// One node per top-level type of a type string ("i@{_NSRange=II}" gives three). False
// for an empty string, an unknown code, a malformed array or struct, nesting beyond
// VLTypedStream::kMaxDepth or an array whose elements take no bytes.
bool parseEncodings(const QByteArray &s, std::vector<TypeNode> *out);

inline bool isSignedCode(char c) { return c == 's' || c == 'i' || c == 'l' || c == 'q'; }
inline bool isUnsignedCode(char c) { return c == 'S' || c == 'I' || c == 'L' || c == 'Q'; }

// ---- the property-list classes ----------------------------------------------------

enum class ObjClass { String, Number, Data, Array, Dictionary, Date };

struct ClassInfo {
    const char *name;
    ObjClass kind;
    int version;
};

// The class of that name among the property-list classes; null for any other.
const ClassInfo *classNamed(const QByteArray &name);

} // namespace VLTypedStreamEncoding

#pragma GCC visibility pop
