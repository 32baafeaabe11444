// Text in containers: the two 8-bit encodings that old files use, the reading rule
// (valid UTF-8 first, else the container's 8-bit encoding) and the writing rule (UTF-8,
// cut only between characters).
#pragma once

#include <QByteArray>
#include <QString>

// The 8-bit encoding a container falls back on when its text is not valid UTF-8:
// Windows-1252 in RIFF and Wave64 chunks, Mac OS Roman in IFF, CAF and resource forks.
enum class VLEightBitEncoding {
    MacRoman,
    Windows1252,
};

namespace VLTextEncoding {

// Every byte is one character. Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// undefined; they read as the C1 controls of the same value (as the code page's own
// converter does),
// so that any byte string survives a round trip.
QString decode(const QByteArray &bytes, VLEightBitEncoding encoding);

// One byte per code point; a code point the encoding lacks becomes `replacement`
// (a surrogate pair is one code point, so one replacement byte).
QByteArray encode(const QString &text, VLEightBitEncoding encoding, char replacement = '?');

// Whether every code point of the text has a byte in the encoding.
bool canEncode(const QString &text, VLEightBitEncoding encoding);

// The reading rule for a text field of a container. The text ends at the first NUL
// (fixed fields are NUL-padded, chunk bodies may carry a NUL and a pad byte); what
// precedes it is read as UTF-8 when it is strictly valid UTF-8 (plain ASCII is; no
// overlong form, surrogate, code point past U+10FFFF or cut sequence), otherwise in the
// fallback encoding.
QString decodeContainerText(const QByteArray &bytes, VLEightBitEncoding fallback);

// The UTF-8 form of the text, at most maxBytes long, cut only at a boundary between
// user-perceived characters (a base letter keeps its combining marks, a surrogate pair
// or an emoji sequence stays whole). maxBytes <= 0 gives an empty result.
QByteArray utf8Truncated(const QString &text, qsizetype maxBytes);

} // namespace VLTextEncoding
