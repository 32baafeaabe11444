// Helpers on texts: lossy ASCII forms for file headers and four-character codes.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace VLStrings {

// The text as ASCII, for header fields that hold nothing else: accented letters lose
// their marks (decomposed, combining marks dropped: "Café" -> "Cafe"), a few letters
// and signs without a decomposition get their usual spelling ("ß" -> "ss", "Æ" -> "AE",
// curly quotes -> straight ones, dashes -> "-"), and every other character (one per
// code point, and NUL) becomes '?'. Control characters other than NUL are kept.
QByteArray lossyASCII(const QString &text);

} // namespace VLStrings

// The lossy ASCII bytes followed by one NUL; the NUL is part of the array's size.
QByteArray lossyASCIICString(const QString &text);
// A count byte, then the first min(n, maxLength, 255) lossy ASCII bytes.
QByteArray lossyASCIIPascalString(const QString &text, int maxLength = 255);

// A four-character code as text, one Latin-1 character per byte, first byte first:
// 0x41494646 -> "AIFF". NUL bytes are kept (the result always has four characters).
QString stringWithFourCC(uint32_t code);
// The code of the first four characters of a text, padded with spaces on the right
// ("MP3" -> 'MP3 '); characters outside Latin-1 become '?'. `ok` (optional) is false
// for a text longer than four characters or one with characters outside Latin-1;
// the code is still made.
uint32_t fourCCWithString(const QString &text, bool *ok = nullptr);
