/*
 * Checks the text helpers that turn Unicode into plain ASCII bytes, pack four characters into a
 * 32-bit code and fold text for matching. The ASCII results are tested in three shapes: bare,
 * ended by a NUL, and led by a count byte. The bare form is held against Python's decomposition
 * and against the folding, so the two ways of dropping accents cannot drift apart. Each test
 * builds its own inputs, and none depends on another having run.
 */
#include "VLStrings.h"

#include "ZarvoTest.h"

#include <gtest/gtest.h>

TEST(VLStringsTest, LossyASCIICString)
{
    // The sizes are given because the closing NUL is part of the result: a QByteArray made from
    // the literal alone would stop before it. "plain" is therefore 6 bytes, and the empty text is
    // 1.
    const std::pair<QString, QByteArray> cases[] = {
        {"plain", QByteArray("plain\0", 6)},
        {"", QByteArray("\0", 1)},
        {"Caf\u00E9 cr\u00E8me br\u00FBl\u00E9e", QByteArray("Cafe creme brulee\0", 18)},
        {"A\u030Angstr\u00F6m", QByteArray("Angstrom\0", 9)},       // combining ring dropped
        {"Stra\u00DFe", QByteArray("Strasse\0", 8)},
        {"\u00C6sir \u00D8re \u0152uvre", QByteArray("AEsir Ore OEuvre\0", 17)},
        {"\u201Cquoted\u201D \u2013 it\u2019s", QByteArray("\"quoted\" - it's\0", 16)},
        {"\uFB01ne \u2026", QByteArray("fine ...\0", 9)},              // ligature, ellipsis
        {"\uFF21\uFF22", QByteArray("AB\0", 3)},                       // full-width letters
        {"\u65E5\u672C", QByteArray("??\0", 3)},                        // no ASCII form
        {"x\U0001F600y", QByteArray("x?y\0", 4)},                      // one '?' per code point
        {QString(QChar(0)) + "a", QByteArray("?a\0", 3)},              // NUL would cut the text
        {"tab\there", QByteArray("tab\there\0", 9)},
    };
    for (const auto &[text, bytes] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(lossyASCIICString(text), bytes);
    }
}

TEST(VLStringsTest, LossyASCIIPascalString)
{
    EXPECT_EQ(lossyASCIIPascalString(""), QByteArray("\0", 1));
    EXPECT_EQ(lossyASCIIPascalString("Na\u00EFve"), QByteArray("\x05Naive"));
    // The count is a single byte, so 300 letters are cut to 255 and the result is 1 + 255 = 256
    // bytes.
    const QString longText(300, u'\u00E9');
    const QByteArray p = lossyASCIIPascalString(longText);
    ASSERT_EQ(p.size(), 256);
    // Where char is signed a count of 255 reads as -1, hence the cast.
    EXPECT_EQ(uint8_t(p[0]), 255);
    EXPECT_EQ(p.mid(1), QByteArray(255, 'e'));
    const QByteArray name = lossyASCIIPascalString(longText, 31);
    EXPECT_EQ(name, QByteArray(1, char(31)) + QByteArray(31, 'e'));
    // The count covers the expanded bytes, cut at the maximum.
    EXPECT_EQ(lossyASCIIPascalString("\u00DF\u00DF", 3), QByteArray("\x03sss"));
    // A maximum of zero or below leaves just the count byte, and one above the text's length adds
    // no padding.
    EXPECT_EQ(lossyASCIIPascalString("abc", 0), QByteArray("\0", 1));
    EXPECT_EQ(lossyASCIIPascalString("abc", -4), QByteArray("\0", 1));
    // The literal is split because a, b and c are hex digits and would otherwise be read as part
    // of the \x03 escape.
    EXPECT_EQ(lossyASCIIPascalString("abc", 1000), QByteArray("\x03" "abc"));
}

// Python's unicodedata is the independent reference for decomposition: NFKD, drop
// the combining marks, keep the ASCII.
TEST(VLStringsTest, AccentsAgreeWithPythonUnicodedata)
{
    ZARVO_REQUIRE_TOOL("/usr/bin/python3");
    const QString text = QStringLiteral(
        "\u00C0\u00C1\u00C2\u00C3\u00C4\u00C5\u00C7\u00C8\u00C9\u00CA\u00CB\u00CC\u00CD\u00CE\u00CF"
        "\u00D1\u00D2\u00D3\u00D4\u00D5\u00D6\u00D9\u00DA\u00DB\u00DC\u00DD\u00E0\u00E1\u00E2\u00E3"
        "\u00E4\u00E5\u00E7\u00E8\u00E9\u00EA\u00EB\u00EC\u00ED\u00EE\u00EF\u00F1\u00F2\u00F3\u00F4"
        "\u00F5\u00F6\u00F9\u00FA\u00FB\u00FC\u00FD\u00FF\u0100\u0107\u010D\u0119\u011F\u0131x\u0144"
        "\u0159\u015B\u0161\u0163\u016F\u017A\u017E\u1EA1\u1EBD\u01D4 Dvo\u0159\u00E1k Sigur R\u00F3s");
    // The text travels as UTF-8 bytes in and ASCII bytes out, so Python's own locale encoding
    // plays no part. Anything left without an ASCII form becomes '?'.
    const auto r = ZarvoTest::python(
        "import sys, unicodedata\n"
        "s = sys.stdin.buffer.read().decode('utf-8')\n"
        "out = ''.join(c for c in unicodedata.normalize('NFKD', s) if not unicodedata.combining(c))\n"
        "sys.stdout.buffer.write(out.encode('ascii', 'replace'))\n",
        {}, text.toUtf8());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Dotless i has no decomposition; Python keeps it as '?', we spell it "i".
    QByteArray expected = r.out;
    // The x after the dotless i in the text marks this one spot. Any other '?' stays in the
    // expected bytes and makes the comparison fail.
    expected.replace("?x", "ix");
    // This form carries no closing NUL, unlike lossyASCIICString.
    EXPECT_EQ(VLStrings::lossyASCII(text), expected);
}

TEST(VLStringsTest, FourCharacterCodes)
{
    // The first character is the top byte: 0x41, 0x49, 0x46, 0x46 spell A, I, F, F.
    EXPECT_EQ(stringWithFourCC(0x41494646), "AIFF");
    EXPECT_EQ(stringWithFourCC(0x28632920), "(c) ");
    // Zero bytes count as characters, so a zero code gives four NULs and not an empty string.
    EXPECT_EQ(stringWithFourCC(0), QString(4, QChar(0)));
    EXPECT_EQ(stringWithFourCC(0xA9FF2041), QStringLiteral("\u00A9\u00FF A"));

    bool ok = false;
    EXPECT_EQ(fourCCWithString("WAVE", &ok), 0x57415645u);
    EXPECT_TRUE(ok);
    // Short text is filled up with spaces, 0x20, and still counts as valid. Even the empty text
    // passes, as four spaces.
    EXPECT_EQ(fourCCWithString("MP3", &ok), 0x4D503320u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(fourCCWithString("", &ok), 0x20202020u);
    EXPECT_TRUE(ok);
    // Text that does not fit still yields a code, and only the flag tells: a fifth character is
    // dropped, and one outside Latin-1 becomes '?', 0x3F.
    EXPECT_EQ(fourCCWithString("ABCDE", &ok), 0x41424344u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(fourCCWithString("A\u20ACB", &ok), 0x413F4220u);
    EXPECT_FALSE(ok);
    // These codes hold NUL, 0xFF and a trailing space, the bytes a round trip would lose if either
    // direction trimmed or stopped early.
    for (uint32_t code : {0x41494646u, 0u, 0xFFFFFFFFu, 0x00A90120u}) {
        EXPECT_EQ(fourCCWithString(stringWithFourCC(code), &ok), code);
        EXPECT_TRUE(ok);
    }
}

// One folding serves every case- and accent-insensitive match: pairs that must and must
// not meet under each option, and lossyASCII taking accents off as the folding does.
TEST(VLStringsTest, FoldingMatchesCaseAndAccentsAlike)
{
    using namespace VLStrings;
    const unsigned both = FoldCase | FoldDiacritics;
    // Folding may change the length, as one sharp s meets two letters, and the final sigma must
    // meet the ordinary one. The rows expecting false matter as much: they catch an option that
    // folds more than it was asked to.
    const struct {
        const char *a;
        const char *b;
        unsigned options;
        bool same;
    } rows[] = {
        {"Kick", "kICK", FoldCase, true},
        {"Café", "CAFÉ", FoldCase, true},
        {"Café", "Cafe", FoldCase, false},
        {"Café", "Cafe", FoldDiacritics, true},
        {"Café", "CAFE", FoldDiacritics, false},
        {"Café", "CAFE", both, true},
        // The same letter composed and as a letter with a combining mark.
        {"Ki\u0308ck", "KÏCK", both, true},
        {"Straße", "STRASSE", FoldCase, true},
        {"\u1E9E", "ss", FoldCase, true},
        {"Ångström", "angstrom", both, true},
        {"ΣΊΣΥΦΟΣ", "σισυφος", both, true},
        {"Tiếng Việt", "TIENG VIET", both, true},
        // Compatibility forms meet their plain letters only with FoldCompatibility.
        {"Ｋｉｃｋ", "kick", both, false},
        {"Ｋｉｃｋ", "kick", both | FoldCompatibility, true},
        {"ﬁle", "file", FoldDiacritics | FoldCompatibility, true},
        {"Kick", "Kick", 0, true},
        {"Kick", "kick", 0, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.a) + " / " + row.b);
        const QString a = QString::fromUtf8(row.a), b = QString::fromUtf8(row.b);
        EXPECT_EQ(foldText(a, row.options) == foldText(b, row.options), row.same);
    }
    for (const char *word : {"Café", "Ångström", "naïve", "Tiếng Việt", "Ｋｉｃｋ", "ﬁle"}) {
        const QString w = QString::fromUtf8(word);
        // Case is left out of the options because lossyASCII keeps capitals. These words fold to
        // pure ASCII, so toLatin1 loses nothing.
        EXPECT_EQ(lossyASCII(w), foldText(w, FoldDiacritics | FoldCompatibility).toLatin1()) << word;
    }
}
