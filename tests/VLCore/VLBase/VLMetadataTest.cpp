/*
 * Registers made-up keys in the shared VLMetadata table and checks what its lookups answer: by
 * key, by title, by format name and by category mask. key() builds the entries with a prefix and
 * testOnly() filters the table's lists by it, so the expectations hold whatever else is
 * registered. The table outlives a single test, so the fixture unregisters the prefixed keys after
 * each of its tests. The thread test runs outside the fixture and removes its own keys at the end.
 */
#include "VLMetadata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Keys of these tests carry a prefix so they never meet the application's table.
VLMetadataKey key(const QString &name, const QString &title, uint32_t mask)
{
    VLMetadataKey k;
    k.key = QStringLiteral("test.") + name;
    k.title = title;
    k.categoryMask = mask;
    return k;
}

// Keeps the order of the input, which the category tests compare. Two prefixes are needed because
// the same helper filters lists of keys ("test.c") and lists of titles ("Test C").
QStringList testOnly(const QStringList &list)
{
    QStringList out;
    for (const QString &s : list)
        if (s.startsWith(QStringLiteral("test.")) || s.startsWith(QStringLiteral("Test ")))
            out.append(s);
    return out;
}

class VLMetadataTest : public testing::Test {
protected:
    // Runs after a failed assertion too, so a failing test leaves no keys to the next one.
    // testOnly() returns a list of its own, so unregistering does not disturb the loop.
    void TearDown() override
    {
        for (const QString &k : testOnly(VLMetadata::allKeys()))
            VLMetadata::unregisterKey(k);
    }
};

} // namespace

TEST_F(VLMetadataTest, TitlesAndKeys)
{
    VLMetadataKey name = key("metaName", "Test Name", 0x80);
    name.actionClassName = "ZVActionSetMetadata";
    name.infoDictionaryFormatKey = "title";
    name.oggVorbisFormatKey = "title";
    VLMetadataKey note = key("baseNote", "Test Base Note", 0x100);
    note.formatterSelector = "midiNoteFormatter";
    note.actionClassName = "ZVActionSetMIDIProperty";
    // The entry with an empty title is in the table on purpose: keyForTitle("") below must answer
    // nothing even though such an entry exists.
    VLMetadata::registerKeys({name, note, key("untitled", "", 0x80)});

    EXPECT_EQ(VLMetadata::titleForKey("test.metaName"), "Test Name");
    EXPECT_EQ(VLMetadata::keyForTitle("Test Base Note"), "test.baseNote");
    EXPECT_EQ(VLMetadata::formatterSelectorForKey("test.baseNote"), "midiNoteFormatter");
    EXPECT_EQ(VLMetadata::formatterSelectorForKey("test.metaName"), "");
    EXPECT_EQ(VLMetadata::actionClassNameForKey("test.metaName"), "ZVActionSetMetadata");
    EXPECT_EQ(VLMetadata::actionClassNameForKey("test.baseNote"), "ZVActionSetMIDIProperty");
    EXPECT_EQ(VLMetadata::infoDictionaryFormatKeyForKey("test.metaName"), "title");
    EXPECT_EQ(VLMetadata::keyForInfoDictionaryFormatKey("title"), "test.metaName");
    EXPECT_EQ(VLMetadata::keyForInfoDictionaryFormatKey("TITLE"), ""); // CAF names are exact
    EXPECT_EQ(VLMetadata::oggVorbisFormatKeyForKey("test.metaName"), "title");
    // Unlike the info dictionary lookup, this one finds the lowercase name from an uppercase one,
    // as field names in Ogg Vorbis comments ignore case.
    EXPECT_EQ(VLMetadata::keyForOggVorbisFormatKey("TITLE"), "test.metaName");

    // Unknown keys and titles answer empty values; an empty title finds no key.
    EXPECT_EQ(VLMetadata::titleForKey("test.nothing"), "");
    EXPECT_EQ(VLMetadata::keyForTitle("Test Nothing"), "");
    EXPECT_EQ(VLMetadata::keyForTitle(""), "");
    EXPECT_EQ(VLMetadata::actionClassNameForKey("test.nothing"), "");
    EXPECT_EQ(VLMetadata::formatterSelectorForKey(""), "");
    EXPECT_FALSE(VLMetadata::descriptionForKey("test.nothing").has_value());
    // An entry without a key is refused, and the false result is how the caller learns of it.
    VLMetadataKey empty;
    EXPECT_FALSE(VLMetadata::registerKey(empty));
}

TEST_F(VLMetadataTest, CategoriesInRegistrationOrder)
{
    // "a" carries two category bits and "b" has no title, so the lists below differ by mask and
    // also between keys and titles.
    VLMetadata::registerKeys({
        key("c", "Test C", 0x80),
        key("ixml", "Test iXML", VLMetadataCategoryIXML),
        key("a", "Test A", 0x100 | VLMetadataCategoryOggVorbis),
        key("b", "", 0x200),
        key("ogg", "Test Ogg", VLMetadataCategoryOggVorbis),
    });
    // One shared bit is enough to match: 0x80, 0x100 and 0x200 are all found by this mask, while
    // the entries with only the iXML or Ogg Vorbis bit are not.
    EXPECT_EQ(testOnly(VLMetadata::keysForCategoryMask(VLMetadataCategoryListAndDetails)),
              (QStringList{"test.c", "test.a", "test.b"}));
    EXPECT_EQ(testOnly(VLMetadata::titlesForCategoryMask(VLMetadataCategoryListAndDetails)),
              (QStringList{"Test C", "Test A"})); // keys without a title are left out
    EXPECT_EQ(testOnly(VLMetadata::keysForCategoryMask(VLMetadataCategoryIXML)), QStringList{"test.ixml"});
    EXPECT_EQ(testOnly(VLMetadata::keysForCategoryMask(VLMetadataCategoryOggVorbis)),
              (QStringList{"test.a", "test.ogg"}));
    EXPECT_EQ(testOnly(VLMetadata::keysForCategoryMask(VLMetadataCategoryAll)).size(), 5);
    // This mask has bits 7 to 11 clear, so 0x80, 0x100 and 0x200 do not match it. "Test A" is
    // still listed, through its Ogg Vorbis bit.
    EXPECT_EQ(testOnly(VLMetadata::titlesForCategoryMask(0x7FFFF07F)),
              (QStringList{"Test iXML", "Test A", "Test Ogg"}));
    EXPECT_TRUE(testOnly(VLMetadata::keysForCategoryMask(0)).isEmpty());

    // Registering a key again replaces it in place.
    VLMetadata::registerKey(key("c", "Test C2", VLMetadataCategoryIXML));
    EXPECT_EQ(VLMetadata::titleForKey("test.c"), "Test C2");
    // The title index must drop the old title with the replaced entry, or "Test C" would still
    // lead to test.c.
    EXPECT_EQ(VLMetadata::keyForTitle("Test C"), "");
    // test.c comes before test.ixml although it joined this category later, because it kept its
    // first position.
    EXPECT_EQ(testOnly(VLMetadata::keysForCategoryMask(VLMetadataCategoryIXML)),
              (QStringList{"test.c", "test.ixml"}));

    EXPECT_TRUE(VLMetadata::unregisterKey("test.c"));
    EXPECT_FALSE(VLMetadata::unregisterKey("test.c"));
    EXPECT_EQ(testOnly(VLMetadata::keysForCategoryMask(VLMetadataCategoryAll)),
              (QStringList{"test.ixml", "test.a", "test.b", "test.ogg"}));
    EXPECT_EQ(VLMetadata::titleForKey("test.ogg"), "Test Ogg"); // the index follows the removal
}

TEST_F(VLMetadataTest, SharedTitleAnswersTheFirstKey)
{
    // Both entries come from one call, so the order inside the list decides: genre1 stands first
    // and wins.
    VLMetadata::registerKeys({key("genre1", "Test Genre", 0x80), key("genre2", "Test Genre", 0x100)});
    EXPECT_EQ(VLMetadata::keyForTitle("Test Genre"), "test.genre1");
}

TEST_F(VLMetadataTest, InfoForTitle)
{
    VLMetadataKey note = key("lowNote", "Test Low Note", 0x100);
    note.formatterSelector = "midiNoteFormatter";
    note.isMutable = true;
    note.minimumStatus = 2;
    note.excludeFormats = {0x4D504733, 0x4F676756};
    note.inlineEditing = true;
    VLMetadata::registerKeys({note, key("size", "Test Size", 0x80)});

    const QVariantMap info = VLMetadata::infoForTitle("Test Low Note");
    EXPECT_EQ(info.value("title"), QVariant("Test Low Note"));
    EXPECT_EQ(info.value("key"), QVariant("test.lowNote"));
    EXPECT_EQ(info.value("mutable"), QVariant(true));
    // Read as a number, so the check does not depend on which integer type the variant holds.
    EXPECT_EQ(info.value("minimumStatus").toLongLong(), 2);
    EXPECT_EQ(info.value("excludeFormats"), QVariant(QVariantList{uint(0x4D504733), uint(0x4F676756)}));
    EXPECT_EQ(info.value("inlineEditing"), QVariant(true));
    EXPECT_EQ(info.value("formatterSelector"), QVariant("midiNoteFormatter"));

    const QVariantMap plain = VLMetadata::infoForTitle("Test Size");
    // An empty formatter selector is left out of the map, while a false flag is present with its
    // value.
    EXPECT_FALSE(plain.contains("formatterSelector"));
    EXPECT_EQ(plain.value("mutable"), QVariant(false));
    EXPECT_TRUE(VLMetadata::infoForTitle("Test Unknown").isEmpty());
    EXPECT_TRUE(VLMetadata::infoForTitle("").isEmpty());
}

TEST(VLMetadataThreadsTest, ReadsWhileRegistering)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> found{0};
    // Registered before a reader starts and left alone while they run, so its title can be found
    // from the first round on.
    VLMetadataKey base;
    base.key = "test.threads.base";
    base.title = "Test Threads Base";
    base.categoryMask = 0x80;
    VLMetadata::registerKey(base);
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            // Each reader makes at least 50 rounds even if all registering is over before it
            // starts, then goes on until stop is set. Timing alone can't leave found at zero.
            for (int n = 0; n < 50 || !stop.load(); ++n) {
                if (VLMetadata::keyForTitle("Test Threads Base") == "test.threads.base")
                    ++found;
                VLMetadata::titlesForCategoryMask(VLMetadataCategoryAll);
                // Key 5 is added while the readers run, so the answer may be empty or filled and
                // is not checked. The call is here to read during writes.
                VLMetadata::infoForTitle("Test Threads 5");
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        VLMetadataKey k;
        k.key = QStringLiteral("test.threads.%1").arg(i);
        k.title = QStringLiteral("Test Threads %1").arg(i);
        k.categoryMask = 0x100;
        VLMetadata::registerKey(k);
    }
    // Must come before the joins: the readers loop while stop is false, so joining first would
    // wait forever.
    stop = true;
    for (auto &r : readers)
        r.join();
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(VLMetadata::keyForTitle("Test Threads 199"), "test.threads.199");
    // No fixture cleans up here; the shared prefix catches the base key along with the 200
    // numbered ones.
    for (const QString &k : VLMetadata::allKeys())
        if (k.startsWith("test.threads."))
            VLMetadata::unregisterKey(k);
}
