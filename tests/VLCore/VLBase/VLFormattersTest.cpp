#include "VLFormatters.h"

#include <gtest/gtest.h>

#include <QDateTime>

TEST(VLFormattersTest, CreatorCodesToText)
{
    const VLCreatorFormatter f;
    const std::pair<QVariant, QString> cases[] = {
        {QVariant(uint(0x5A52564F)), "ZRVO"},
        {QVariant(uint(0x4D503320)), "MP3 "},     // trailing space kept
        {QVariant(qlonglong(0x74747874)), "ttxt"}, // any integer type
        {QVariant(uint(0)), ""},
        {QVariant(uint(0x41420043)), "AB?C"},      // unprintable byte
        {QVariant(uint(0xA9414243)), "\u00A9ABC"}, // Latin-1 byte
        {QStringLiteral("ABCD"), ""},              // not a number
        {QVariant(), ""},
    };
    for (const auto &[value, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(f.stringForObjectValue(value), text);
    }
}

TEST(VLFormattersTest, CreatorTextsToCodes)
{
    const VLCreatorFormatter f;
    const std::pair<QString, uint32_t> accepted[] = {
        {"ZRVO", 0x5A52564F}, {"MP3 ", 0x4D503320}, {"MP3", 0x4D503320}, {"a", 0x61202020},
        {"", 0},              {"    ", 0x20202020}, {"\u00E9t\u00E9!", 0xE974E921},
    };
    for (const auto &[text, code] : accepted) {
        SCOPED_TRACE(text.toStdString());
        QVariant v;
        QString error;
        ASSERT_TRUE(f.getObjectValue(&v, text, &error)) << error.toStdString();
        EXPECT_EQ(v.typeId(), QMetaType::UInt);
        EXPECT_EQ(v.toUInt(), code);
        EXPECT_TRUE(error.isEmpty());
    }
    for (const QString &text : {QStringLiteral("ABCDE"), QStringLiteral("A\tB"), QStringLiteral("\u20AC"),
                               QStringLiteral("ab\x7f"), QStringLiteral("\U0001F600")}) {
        SCOPED_TRACE(text.toStdString());
        QVariant v = 42;
        QString error;
        EXPECT_FALSE(f.getObjectValue(&v, text, &error));
        EXPECT_EQ(v, QVariant(42)); // untouched
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(VLFormattersTest, CreatorRoundTrip)
{
    const VLCreatorFormatter f;
    for (uint32_t code : {0x5A52564Fu, 0x20202020u, 0x7E212020u, 0xFFA0A1B2u, 0u, 0x4D503320u}) {
        SCOPED_TRACE(code);
        const QString text = f.stringForObjectValue(uint(code));
        QVariant back;
        ASSERT_TRUE(f.getObjectValue(&back, text));
        EXPECT_EQ(back.toUInt(), code);
    }
}

TEST(VLFormattersTest, FileSizesToText)
{
    const VLFileSizeFormatter f;
    const std::pair<QVariant, QString> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {512, "512 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1229, "1.2 KB"},         // 1.2001 KB
        {1280, "1.3 KB"},         // 1.25 rounds up
        {1535, "1.5 KB"},
        {QVariant(qlonglong(3565158)), "3.4 MB"},
        {QVariant(qlonglong(1181116006)), "1.1 GB"},
        {QVariant(qlonglong(1048575)), "1.0 MB"}, // 1023.999 KB takes the next unit
        {QVariant(qlonglong(1048524)), "1023.9 KB"},
        {QVariant(qlonglong(5497558138880)), "5.0 TB"},
        {QVariant(qulonglong(UINT64_MAX)), "16.0 EB"},
        {2048.9, "2.0 KB"},       // reals read as whole bytes (truncated)
        {QStringLiteral("2048"), "2.0 KB"},
        {-2048, "-2.0 KB"},
        {QVariant(QDateTime::currentDateTime()), ""},
        {QVariant(), ""},
    };
    for (const auto &[value, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(f.stringForObjectValue(value), text);
    }
}

TEST(VLFormattersTest, FileSizeTextsToBytes)
{
    const VLFileSizeFormatter f;
    const std::pair<QString, qulonglong> accepted[] = {
        {"512 bytes", 512}, {"1 byte", 1},   {"0", 0},        {"1.0 KB", 1024}, {"1.5kb", 1536},
        {"2 K", 2048},      {"3.4 MB", 3565158}, {"1 GiB", 1073741824}, {" 7 b ", 7}, {"1.1 GB", 1181116006},
        {"1 EB", 1152921504606846976ULL}, {"0.5", 1}, // rounded to the nearest byte
    };
    for (const auto &[text, bytes] : accepted) {
        SCOPED_TRACE(text.toStdString());
        QVariant v;
        ASSERT_TRUE(f.getObjectValue(&v, text));
        EXPECT_EQ(v.typeId(), QMetaType::ULongLong);
        EXPECT_EQ(v.toULongLong(), bytes);
    }
    for (const char *text : {"", "KB", "-5 KB", "12 parsecs", "1.2.3 MB", "1e3", "20 EB", "abc"}) {
        SCOPED_TRACE(text);
        QVariant v = 9;
        QString error;
        EXPECT_FALSE(f.getObjectValue(&v, QString::fromLatin1(text), &error));
        EXPECT_EQ(v, QVariant(9));
        EXPECT_FALSE(error.isEmpty());
    }
}

// Text -> bytes -> text is stable, and bytes -> text -> bytes lands within the
// displayed precision (half a tenth of the unit).
TEST(VLFormattersTest, FileSizeRoundTrip)
{
    const VLFileSizeFormatter f;
    for (qulonglong bytes : {0ULL, 1ULL, 1000ULL, 1024ULL, 99999ULL, 123456789ULL, 1099511627776ULL,
                             987654321987654ULL}) {
        SCOPED_TRACE(bytes);
        const QString text = f.stringForObjectValue(bytes);
        QVariant back;
        ASSERT_TRUE(f.getObjectValue(&back, text));
        EXPECT_EQ(f.stringForObjectValue(back), text);
        double unit = 1;
        while (unit * 1024 <= double(bytes))
            unit *= 1024;
        EXPECT_LE(std::abs(double(back.toULongLong()) - double(bytes)), unit == 1 ? 0 : unit * 0.05 + 1);
    }
}
