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

// What a case- and accent-insensitive match compares, the one folding of the program
// (lossyASCII takes its accents off the same way; the smart groups' `[c]` and `[d]`):
//   FoldCase           full case folding (QString::toCaseFolded, and "ß" -> "ss", so that
//                      "STRASSE" finds "Straße");
//   FoldDiacritics     canonical decomposition with the combining marks dropped
//                      ("Café" -> "Cafe");
//   FoldCompatibility  with FoldDiacritics, the compatibility decomposition instead
//                      (ligatures, full-width forms, "…" -> "...").
// Plain ASCII is its own decomposition. Other options leave the text as it is.
enum FoldOption : unsigned { FoldCase = 1, FoldDiacritics = 2, FoldCompatibility = 4 };
QString foldText(const QString &text, unsigned options);
// Whether the code point is a combining mark (non-spacing, spacing or enclosing).
bool isCombiningMark(char32_t c);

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
