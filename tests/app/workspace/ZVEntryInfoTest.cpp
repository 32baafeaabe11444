// A file entry's info kept in typed slots: every value comes back with the type and value
// it went in with, whether it landed in a slot or beside them.
#include "EntryFixtures.h"
#include "VLAudioFile.h"
#include "ZVEntryInfo.h"
#include "ZVFileEntry.h"

#include <limits>

namespace {

// Equal values of the same type, key by key (QVariant's == converts between numbers).
void expectSameMap(const QVariantMap &actual, const QVariantMap &expected)
{
    // Comparing the keys first catches extra ones in `actual`, which the loop over `expected`
    // would never visit.
    EXPECT_EQ(actual.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant got = actual.value(it.key());
        EXPECT_EQ(got.metaType(), it->metaType()) << it.key().toStdString();
        EXPECT_EQ(got, *it) << it.key().toStdString();
    }
}

// Used by the test that needs files on disk; the plain TESTs work on a ZVEntryInfo alone.
class ZVEntryInfoTest : public EntryFixtures::WorkspaceTest {};

} // namespace

TEST(ZVEntryInfo, EachValueComesBackWithItsTypeWhereverItIsKept)
{
    // The values sit where a wrong conversion shows. 1 << 40 doesn't fit in 32 bits, 4294967295
    // would turn negative as a signed int, and a creator of 0 must not pass for an absent one. A
    // rate of 44100.9 would lose its fraction in an unsigned slot, while a length of 0.25 is equal
    // as float and double, so only the type check tells those two apart.
    const QVariant values[][2] = {
        // A slot's own type.
        {"name", QStringLiteral("kick.wav")},
        {"path", QStringLiteral("/s/kick.wav")},
        {"fileSize", QVariant(qulonglong(1) << 40)},
        {"rate", QVariant(uint(4294967295u))},
        {"creator", QVariant(uint(0))},
        {"length", QVariant(0.25f)},
        {"rms", QVariant(std::numeric_limits<float>::infinity())},
        {"markers", QVariant(qlonglong(-3))},
        // Another type under a slot's key: kept as given.
        {"rate", QVariant(44100.9)},
        {"channels", QVariant(2)},
        {"fileSize", QVariant(qlonglong(12))},
        {"name", QVariant(QByteArray("raw"))},
        {"length", QVariant(0.25)},
        {"loops", QVariant(qlonglong(1) << 40)},
        {"loops", QVariant(std::numeric_limits<qlonglong>::min())},
        // Keys without a slot.
        {"comments", QStringLiteral("take 2")},
        {"baseNote", QVariant(60)},
        {"smpteUMID", QVariant(QByteArray("\x01\x00\x02", 3))},
    };
    for (const auto &[key, value] : values) {
        SCOPED_TRACE(key.toString().toStdString() + " as " + value.metaType().name());
        ZVEntryInfo info;
        info.insert(key.toString(), value);
        const QVariant back = info.value(key.toString());
        EXPECT_EQ(back.metaType(), value.metaType());
        EXPECT_EQ(back, value);
        expectSameMap(info.toMap(), {{key.toString(), value}});
        // The typed reads answer a value in its slot only, the same value.
        const int field = ZVEntryInfo::fieldForKey(key.toString());
        // Asks for the number and the text together. The test for `kNoField` comes first in each
        // half, so neither read is called for a key without a slot.
        const auto typed = [&info, field](quint64 *number, QString *text) {
            const auto f = ZVEntryInfo::Field(field);
            return std::pair{field != ZVEntryInfo::kNoField && info.unsignedValue(f, number),
                             field != ZVEntryInfo::kNoField && info.textValue(f, text)};
        };
        quint64 number = 0;
        QString text;
        const auto [isNumber, isText] = typed(&number, &text);
        const bool inSlot = field != ZVEntryInfo::kNoField;
        // Both unsigned widths are answered through the same 64-bit read. A signed value is not,
        // even under a slot's key: `channels` as int 2 and `markers` as -3 both give false.
        EXPECT_EQ(isNumber, inSlot && (value.metaType() == QMetaType::fromType<uint>() ||
                                       value.metaType() == QMetaType::fromType<qulonglong>()));
        EXPECT_EQ(isText, inSlot && value.metaType() == QMetaType::fromType<QString>());
        if (isNumber)
            EXPECT_EQ(number, value.toULongLong());
        if (isText)
            EXPECT_EQ(text, value.toString());
        // Inserting an invalid QVariant removes the key, whichever place held its value.
        info.insert(key.toString(), QVariant());
        EXPECT_TRUE(info.isEmpty());
        EXPECT_FALSE(info.value(key.toString()).isValid());
        EXPECT_EQ(typed(&number, &text), std::pair(false, false));
    }
}

TEST(ZVEntryInfo, TheLastValueOfAKeyIsTheOnlyOne)
{
    // A slot's key moving between its slot and the dictionary leaves nothing behind.
    const QVariant sequence[] = {QVariant(uint(48000)), QVariant(48000.5), QVariant(uint(96000)),
                                 QStringLiteral("fast"), QVariant(uint(44100))};
    ZVEntryInfo info;
    for (const QVariant &v : sequence) {
        info.insert(QStringLiteral("rate"), v);
        // A single-key map shows that the previous value is gone: after 48000.5 goes in beside the
        // slots, the 48000 from the slot must not come back.
        expectSameMap(info.toMap(), {{"rate", v}});
        // Reading by field also finds a value kept outside the slot, such as the text "fast".
        EXPECT_EQ(info.value(ZVEntryInfo::Rate), v);
    }
    info.insert(QStringLiteral("name"), QStringLiteral("a"));
    info.insert(QStringLiteral("name"), 7);
    // `name` went from text to a number without disturbing `rate`, which still has the last value
    // of the sequence.
    expectSameMap(info.toMap(), {{"rate", QVariant(uint(44100))}, {"name", 7}});
    EXPECT_EQ(info.value(ZVEntryInfo::Name).metaType(), QMetaType::fromType<int>());
}

TEST_F(ZVEntryInfoTest, AFilesEntryReadsBackWhatTheAudioFileGave)
{
    ZARVO_REQUIRE_TOOL("sox");
    // WAVE for the plain formats; AIFF where sox would write an extensible WAVE.
    struct Case {
        const char *name;
        int channels, rate, bits;
        // Decides whether `analyze` runs before the fields are read, and so which `max` is
        // expected at the end.
        bool analysed;
    };
    for (const Case c : {Case{"mono.wav", 1, 22050, 8, false}, Case{"hires.aif", 2, 96000, 24, true},
                         Case{"surround.aif", 6, 48000, 16, false}}) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QLatin1Char('/') + QLatin1String(c.name);
        EntryFixtures::writeSox(path, c.channels, c.rate, c.bits, 0.05);
        VLError error;
        const auto audioFile = VLAudioFile::createWithPath(path, &error);
        ASSERT_TRUE(audioFile) << ZVFileEntry::reasonText(error).toStdString();
        if (c.analysed)
            ASSERT_TRUE(audioFile->analyze(false));
        // Taken after the analysis so that its results are among the fields; this map is the
        // reference for everything below.
        const QVariantMap fields = audioFile->fileEntry();
        ASSERT_TRUE(fields.contains("rate"));
        // The constructor that takes a whole map must keep types as well as single inserts do.
        expectSameMap(ZVEntryInfo(fields).toMap(), fields);

        auto entry = ZVFileEntry::create();
        entry->setPath(path);
        entry->loadInfoFromAudioFile(*audioFile);
        QVariantMap expected = fields;
        // The path was set on the entry before loading and has to survive it, so it is added to
        // what the audio file gave.
        expected.insert("path", path);
        expectSameMap(entry->info(), expected);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(entry->infoValue(it.key()), *it) << it.key().toStdString();
        // The typed getters and the scripts' properties read the same values.
        EXPECT_EQ(entry->rate(), c.rate);
        EXPECT_EQ(entry->channels(), c.channels);
        // `range()` answers the bits per sample: 8, 24 and 16 for the three files.
        EXPECT_EQ(entry->range(), c.bits);
        // The property is a signed 32-bit number, so the frame count is narrowed to match.
        EXPECT_EQ(entry->valueForProperty("samples"), QVariant(int32_t(audioFile->frames())));
        EXPECT_EQ(entry->name(), fields.value("name").toString());
        if (c.analysed)
            EXPECT_FLOAT_EQ(entry->max(), fields.value("max").toFloat());
        else
            EXPECT_EQ(entry->max(), -1.0f);
    }
}
