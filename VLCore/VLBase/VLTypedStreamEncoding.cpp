/*
 * Parses type strings into trees of TypeNode and finds property-list classes by name.
 * parseEncodings walks the whole string, and parseType takes one type from it, calling itself for
 * an array's element and parseTypes for a struct's fields, all moving the same cursor p forward.
 * Each node's minBytes is built from its children, so that a type can be compared with the bytes
 * left before a value of it is read.
 */
#include "VLTypedStreamEncoding.h"

#include "VLTypedStream.h"

#include <algorithm>
#include <cstring>

namespace VLTypedStreamEncoding {

namespace {

bool isScalarCode(char c)
{
    // strchr also finds the terminating NUL of its list, so a zero character needs the second
    // test.
    return std::strchr("cCBsSiIlLqQfd*@+", c) != nullptr && c != 0;
}

bool parseType(const char *&p, const char *end, TypeNode *node, int depth);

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

bool parseType(const char *&p, const char *end, TypeNode *node, int depth)
{
    if (p >= end || depth > VLTypedStream::kMaxDepth)
        return false;
    const char c = *p++;
    node->code = c;
    if (c == '[') {
        quint64 n = 0;
        const char *digits = p;
        while (p < end && *p >= '0' && *p <= '9') {
            n = n * 10 + quint64(*p - '0');
            // Checked after each digit: n is at most 2^31 - 1 before the next multiplication, so n
            // * 10 + 9 cannot overflow.
            if (n > 0x7fffffffULL)
                return false;
            ++p;
        }
        if (p == digits)
            return false;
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
        // Skips the struct's name: "{_NSRange=II}" leaves p at "II" and gives minBytes 2. Without
        // '=' the skip ends at the first nested '{' or '[', where the fields then begin.
        while (p < end && *p != '=' && *p != '}' && *p != '{' && *p != '[')
            ++p;
        if (p < end && *p == '=')
            ++p;
        if (!parseTypes(p, end, '}', &node->items, depth + 1) || p >= end)
            return false;
        ++p;
        // Both operands are at most 2^62, so the sum fits before it is capped.
        for (const TypeNode &f : node->items)
            node->minBytes = std::min<quint64>(node->minBytes + f.minBytes, quint64(1) << 62);
        return true;
    }
    if (!isScalarCode(c))
        return false;
    node->minBytes = 1;
    return true;
}

} // namespace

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

const ClassInfo *classNamed(const QByteArray &name)
{
    for (const ClassInfo &c : kClasses) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

} // namespace VLTypedStreamEncoding
