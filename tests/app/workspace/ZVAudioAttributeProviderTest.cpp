/*
 * Checks the attributes that a search compares on audio files against soxi, an outside reader of
 * the same files. One test makes five files with sox, in differing container, channel count, rate,
 * depth and length, and compares each value the provider returns with soxi's answer or with the
 * table. The other test covers the edges: a text file, a corrupt file, a path with no file behind
 * it, and the names given to a format's kinds. Each test makes its own temporary folder, so
 * neither depends on the other having run.
 */
#include "EntryFixtures.h"
#include "VLAudioFile.h"
#include "VLError.h"
#include "ZVAudioAttributeProvider.h"

#include <gtest/gtest.h>

using EntryFixtures::writeSox;

// The attributes a search compares are those soxi reads from the same sox-made files.
TEST(ZVAudioAttributeProviderTest, AttributesEqualSoxi)
{
    // Without sox or soxi there is nothing to compare with. The test then skips, but fails where
    // the oracles are required, so that such a run cannot pass with the comparison left out.
    const std::string missing = ZarvoTest::missingPrograms({QStringLiteral("sox"), QStringLiteral("soxi")});
    if (!missing.empty()) {
        if (ZarvoTest::oraclesRequired())
            FAIL() << "missing oracle: " << missing;
        GTEST_SKIP() << "missing oracle: " << missing;
    }
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("provider"));
    struct {
        const char *name;
        int channels, rate, bits;
        double seconds;
        const char *kind;
    } rows[] = {
        {"a.wav", 2, 44100, 16, 0.5, "WAVE audio"},
        {"b.aif", 1, 48000, 24, 0.25, "AIFF audio"},
        {"c.au", 2, 22050, 16, 0.3, "NeXT/Sun audio"},
        {"d.wav", 1, 96000, 8, 0.1, "WAVE audio"},
        {"e.aiff", 2, 8000, 32, 0.7, "AIFF audio"},
    };
    ZVAudioAttributeProvider provider;
    for (const auto &row : rows) {
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(row.name);
        writeSox(path, row.channels, row.rate, row.bits, row.seconds);
        EXPECT_TRUE(provider.contentTypes(path).contains(QStringLiteral("public.audio"))) << row.name;
        const QVariantHash a = provider.attributes(path);
        // An empty result would fail every comparison below without saying why, so the file is
        // opened directly for its error, one failure is recorded and the loop goes on to the next
        // row.
        if (a.isEmpty()) {
            VLError error;
            VLAudioFile::createWithPath(path, &error);
            ADD_FAILURE() << row.name << " does not open: " << error.code() << " " << error.failureReason().toStdString();
            continue;
        }
        EXPECT_EQ(a.value(QStringLiteral("kMDItemAudioSampleRate")).toLongLong(),
                  ZarvoTest::soxi(QStringLiteral("-r"), path).toLongLong())
            << row.name;
        EXPECT_EQ(a.value(QStringLiteral("kMDItemAudioChannelCount")).toLongLong(),
                  ZarvoTest::soxi(QStringLiteral("-c"), path).toLongLong())
            << row.name;
        EXPECT_EQ(a.value(QStringLiteral("kMDItemAudioBitsPerSample")).toLongLong(),
                  ZarvoTest::soxi(QStringLiteral("-b"), path).toLongLong())
            << row.name;
        // The duration is a fraction printed as decimal text by soxi, so it gets a tolerance of a
        // microsecond; the other numbers are whole and must be equal.
        EXPECT_NEAR(a.value(QStringLiteral("kMDItemDurationSeconds")).toDouble(),
                    ZarvoTest::soxi(QStringLiteral("-D"), path).toDouble(), 1e-6)
            << row.name;
        EXPECT_EQ(a.value(QStringLiteral("kMDItemKind")).toStringList().value(0), QLatin1String(row.kind)) << row.name;
        // The entry info travels with the result.
        const QVariantMap info = a.value(QString::fromLatin1(ZVAudioAttributeProvider::kEntryInfoAttribute)).toMap();
        EXPECT_EQ(info.value(QStringLiteral("rate")).toLongLong(), row.rate) << row.name;
    }
}

TEST(ZVAudioAttributeProviderTest, OnlyWhatTheFileListTakesIsAudio)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("provider"));
    ZVAudioAttributeProvider provider;
    const QString text = dir + QStringLiteral("/notes.txt");
    ZarvoTest::writeFile(text, "kick");
    // The content type follows the file's name: notes.txt is not audio, while broken.wav below is,
    // although it cannot be read.
    EXPECT_FALSE(provider.contentTypes(text).contains(QStringLiteral("public.audio")));
    // A corrupt file is audio by its name, with no audio attributes: numbers never match it.
    const QString corrupt = dir + QStringLiteral("/broken.wav");
    ZarvoTest::writeFile(corrupt, "RIFF\x04\x00\x00\x00WAVE");
    EXPECT_TRUE(provider.contentTypes(corrupt).contains(QStringLiteral("public.audio")));
    EXPECT_FALSE(provider.attributes(corrupt).contains(QStringLiteral("kMDItemAudioSampleRate")));
    EXPECT_TRUE(provider.attributes(dir + QStringLiteral("/gone.wav")).isEmpty());
    // Variants of a container are both kinds.
    EXPECT_EQ(ZVAudioAttributeProvider::kindsOfFormat(VLAudioFile::kFormatACID),
              (QStringList{QStringLiteral("ACID audio"), QStringLiteral("WAVE audio")}));
    // A format without kind names gives an empty list.
    EXPECT_TRUE(ZVAudioAttributeProvider::kindsOfFormat(VLAudioFile::kFormatTidewell).isEmpty());
}
