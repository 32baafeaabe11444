/*
 * Checks how an audio file path is split into folder, base name, extension, numbering scheme and
 * channel abbreviation, and how names are put together again. Much of the work is done by a table:
 * each row installs its own abbreviation sets, creates files in a fresh temporary folder, parses
 * one path, applies an optional change and then compares the getters with the row. Later tests
 * cover folder parts, moving a record, reading sets from a folder of property lists, and the sets
 * built into the library. The sets are static state, so the fixture drops the override after each
 * test; the tests of the built-in sets depend on that.
 */
#include "VLAudioFilename.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

// googletest finds this by argument-dependent lookup. Without it a QString would be printed as a
// container, element by element, and a failed comparison would be hard to read.
static void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Sets = VLAbbreviationSets;
using OptString = std::optional<QString>;
using OptList = std::optional<QStringList>;

// The order inside a set is the order of the member files: entry 0 gives the name that filename()
// and path() answer.
const Sets kStereo = {{"stereo", {"L", "R"}}};
// This and the next constant hold the same two sets in opposite order, so that rows can show when
// the longest match wins regardless of the visiting order.
const Sets kStereoLcr = {{"stereo", {"L", "R"}}, {"lcr", {"L", "R", "C"}}};
const Sets kLcrStereo = {{"lcr", {"L", "R", "C"}}, {"stereo", {"L", "R"}}};

// Every test that replaces the abbreviation sets must use this fixture, because the replacement is
// held statically and would otherwise reach the tests that run later.
class VLAudioFilenameTest : public ::testing::Test {
protected:
    // An empty optional removes the override, which is different from Sets{}: that one installs an
    // override with no sets in it.
    void TearDown() override { VLAudioFilename::setAbbreviationSetsForTesting(std::nullopt); }
};

// One row of the parsing table: the input, the state of the disk, an optional change, and what
// each getter must answer afterwards.
struct Case {
    const char *what;
    QString path;                // relative to the row's temporary folder
    QStringList present;         // files created in that folder first
    Sets sets;                   // abbreviation sets in visiting order
    std::function<void(VLAudioFilename &)> change; // applied after parsing, may be empty
    // 0 is a single file; 1 to 4 are split forms, which differ in where the abbreviation stands:
    // "Piano.L", "Piano-L.aif", "Piano.L.aif" and "Piano.aif(L)".
    uint32_t scheme;
    QString baseName;
    // No value means that there is no extension at all; an empty string is a separate state, kept
    // as such although both append nothing to the name.
    OptString extension;
    uint32_t number;
    // The name of the set that was taken. It stays without a value when a lone member keeps just
    // its own abbreviation, or when members are numbered.
    OptString channelFormat;
    // No value is expected for single files and for a display form ("*") that has not been given a
    // count; a list is expected in every other case.
    OptList abbreviations;
    // Its length is also the expected numberOfFiles(), and its first entry the expected
    // filename(), so a row must name at least one file.
    QStringList names;           // expected member names (filenames / paths)
    QString displayName;
};

// Written into rows whose name carries no sequence number; setNumber() with this value also takes
// a number away again.
constexpr uint32_t None = VLAudioFilename::kNoNumber;

// These three helpers build the change for a row. They capture by value because the lambda is
// stored in the table and runs long after the helper has returned.
auto number(uint32_t n) { return [n](VLAudioFilename &f) { f.setNumber(n); }; }
auto files(uint32_t n) { return [n](VLAudioFilename &f) { f.setNumberOfFiles(n); }; }
auto extension(OptString e) { return [e](VLAudioFilename &f) { f.setExtension(e); }; }

} // namespace

// Parsing looks at the disk, so the steps have a fixed order: install the sets, create the files,
// parse, change, compare. A change made after parsing works on the set that parsing found.
TEST_F(VLAudioFilenameTest, ParsesNamesAndFindsSetsOnDisk)
{
    // Example: for "X-R.aif" with X-L, X-R and X-C on disk and the sets stereo and lcr, both sets
    // are complete and the longer lcr wins, giving three names in set order. Without X-C only
    // stereo is complete. With X-R alone no set qualifies, and the record has the one abbreviation
    // "R".
    const std::vector<Case> cases = {
        // The five schemes, as parsed and with a sequence number.
        {"scheme 0", "Piano.aif", {}, kStereo, {}, 0, "Piano", "aif", None, {}, {}, {"Piano.aif"}, "Piano.aif"},
        {"scheme 1", "Piano.L", {}, kStereo, {}, 1, "Piano", {}, None, {}, QStringList{"L"}, {"Piano.L"}, "Piano.*"},
        {"scheme 2", "Piano-L.aif", {}, kStereo, {}, 2, "Piano", "aif", None, {}, QStringList{"L"}, {"Piano-L.aif"},
         "Piano-*.aif"},
        {"scheme 3", "Piano.L.aif", {}, kStereo, {}, 3, "Piano", "aif", None, {}, QStringList{"L"}, {"Piano.L.aif"},
         "Piano.*.aif"},
        {"scheme 4", "Piano.aif(L)", {}, kStereo, {}, 4, "Piano", "aif", None, {}, QStringList{"L"}, {"Piano.aif(L)"},
         "Piano.aif(*)"},
        {"scheme 0 numbered", "Piano.aif", {}, kStereo, number(7), 0, "Piano", "aif", 7, {}, {}, {"Piano_007.aif"},
         "Piano_007.aif"},
        {"scheme 1 numbered", "Piano.L", {}, kStereo, number(7), 1, "Piano", {}, 7, {}, QStringList{"L"},
         {"Piano_007.L"}, "Piano_007.*"},
        {"scheme 2 numbered", "Piano-L.aif", {}, kStereo, number(7), 2, "Piano", "aif", 7, {}, QStringList{"L"},
         {"Piano_007-L.aif"}, "Piano_007-*.aif"},
        {"scheme 3 numbered", "Piano.L.aif", {}, kStereo, number(7), 3, "Piano", "aif", 7, {}, QStringList{"L"},
         {"Piano_007.L.aif"}, "Piano_007.*.aif"},
        {"scheme 4 numbered", "Piano.aif(L)", {}, kStereo, number(7), 4, "Piano", "aif", 7, {}, QStringList{"L"},
         {"Piano_007.aif(L)"}, "Piano_007.aif(*)"},
        {"four-digit number", "Piano-L.aif", {}, kStereo, number(1234), 2, "Piano", "aif", 1234, {}, QStringList{"L"},
         {"Piano_1234-L.aif"}, "Piano_1234-*.aif"},
        {"number removed again", "Piano.aif", {}, kStereo, [](VLAudioFilename &f) { f.setNumber(3); f.setNumber(None); },
         0, "Piano", "aif", None, {}, {}, {"Piano.aif"}, "Piano.aif"},
        {"parsing keeps a written number in the base", "Piano_007-L.aif", {}, kStereo, {}, 2, "Piano_007", "aif", None,
         {}, QStringList{"L"}, {"Piano_007-L.aif"}, "Piano_007-*.aif"},

        // Only scheme 1 ignores case.
        {"lower-case extension is scheme 1", "Piano.l", {}, kStereo, {}, 1, "Piano", {}, None, {}, QStringList{"l"},
         {"Piano.l"}, "Piano.*"},
        {"lower-case dash is a single file", "Piano-l.aif", {}, kStereo, {}, 0, "Piano-l", "aif", None, {}, {},
         {"Piano-l.aif"}, "Piano-l.aif"},
        {"lower-case dotted is a single file", "Piano.l.aif", {}, kStereo, {}, 0, "Piano.l", "aif", None, {}, {},
         {"Piano.l.aif"}, "Piano.l.aif"},
        {"scheme 2 takes the first dot after the last dash", "Pad-A-LS.x.wav", {}, kStereo, {}, 2, "Pad-A", "wav",
         None, {}, QStringList{"LS"}, {"Pad-A-LS.wav"}, "Pad-A-*.wav"},
        {"scheme 3 needs a character between the dots", "Piano..aif", {}, kStereo, {}, 0, "Piano.", "aif", None, {},
         {}, {"Piano..aif"}, "Piano..aif"},

        // Single files: known audio extensions are split off as written, others stay in the base.
        {"unknown extension stays in the base", "Loop.rx2", {}, kStereo, {}, 0, "Loop.rx2", {}, None, {}, {},
         {"Loop.rx2"}, "Loop.rx2"},
        {"extension added to an unknown one", "Loop.rx2", {}, kStereo, extension("aif"), 0, "Loop.rx2", "aif", None,
         {}, {}, {"Loop.rx2.aif"}, "Loop.rx2.aif"},
        {"upper-case audio extension", "Kick.WAV", {}, kStereo, {}, 0, "Kick", "WAV", None, {}, {}, {"Kick.WAV"},
         "Kick.WAV"},
        {"no extension", "Kick", {}, kStereo, {}, 0, "Kick", {}, None, {}, {}, {"Kick"}, "Kick"},
        {"a single file never takes a set", "Piano.aif", {"Piano.aif"}, kStereoLcr, {}, 0, "Piano", "aif", None, {},
         {}, {"Piano.aif"}, "Piano.aif"},
        {"setNumberOfFiles does nothing in scheme 0", "Piano.aif", {}, kStereo, files(2), 0, "Piano", "aif", None, {},
         {}, {"Piano.aif"}, "Piano.aif"},

        // The aif/aiff rule.
        {"aiff does not replace aif", "Piano.aif", {}, kStereo, extension("aiff"), 0, "Piano", "aif", None, {}, {},
         {"Piano.aif"}, "Piano.aif"},
        {"aif does not replace aiff", "Piano.aiff", {}, kStereo, extension("aif"), 0, "Piano", "aiff", None, {}, {},
         {"Piano.aiff"}, "Piano.aiff"},
        {"wav replaces aif", "Piano-L.aif", {}, kStereo, extension("wav"), 2, "Piano", "wav", None, {},
         QStringList{"L"}, {"Piano-L.wav"}, "Piano-*.wav"},
        {"removing the extension", "Piano.aif", {}, kStereo, extension(std::nullopt), 0, "Piano", {}, None, {}, {},
         {"Piano"}, "Piano"},
        {"empty extension appends nothing", "Piano-L.aif", {}, kStereo, extension(QString("")), 2, "Piano", "", None,
         {}, QStringList{"L"}, {"Piano-L"}, "Piano-*"},

        // Display form: a split set without members until a count is given.
        {"display form has no abbreviations", "Piano-*.aif", {}, kStereo, {}, 2, "Piano", "aif", None, {}, {},
         {"Piano-*.aif"}, "Piano-*.aif"},
        {"display form with a two-entry set", "Piano-*.aif", {}, kStereo, files(2), 2, "Piano", "aif", None, "stereo",
         QStringList{"L", "R"}, {"Piano-L.aif", "Piano-R.aif"}, "Piano-*.aif"},
        {"display form without a three-entry set", "Piano-*.aif", {}, kStereo, files(3), 2, "Piano", "aif", None, {},
         QStringList{"00", "01", "02"}, {"Piano-00.aif", "Piano-01.aif", "Piano-02.aif"}, "Piano-*.aif"},
        {"display form in scheme 1", "Piano.*", {"Piano.L", "Piano.R"}, kStereo, {}, 1, "Piano", {}, None, {}, {},
         {"Piano.*"}, "Piano.*"},
        {"last set of the exact length wins", "Out-*.wav", {}, Sets{{"a", {"L", "R"}}, {"b", {"LS", "RS"}}}, files(2), 2,
         "Out", "wav", None, "b", QStringList{"LS", "RS"}, {"Out-LS.wav", "Out-RS.wav"}, "Out-*.wav"},
        {"count change drops the old set", "X-R.aif", {"X-L.aif", "X-R.aif"}, kStereo, files(1), 2, "X", "aif", None,
         {}, QStringList{"00"}, {"X-00.aif"}, "X-*.aif"},
        {"more than 99 numbered members", "Out-*.wav", {}, kStereo, files(101), 2, "Out", "wav", None, {},
         [] { QStringList l; for (int i = 0; i < 101; ++i) l << QString::asprintf("%.2d", i); return l; }(),
         [] { QStringList l; for (int i = 0; i < 101; ++i) l << QString::asprintf("Out-%.2d.wav", i); return l; }(),
         "Out-*.wav"},

        // Recognising the set on disk.
        {"lone member keeps its abbreviation", "Kick-C.wav", {"Kick-C.wav"}, kStereoLcr, {}, 2, "Kick", "wav", None, {},
         QStringList{"C"}, {"Kick-C.wav"}, "Kick-*.wav"},
        {"longest qualifying set wins", "X-R.aif", {"X-L.aif", "X-R.aif", "X-C.aif"}, kStereoLcr, {}, 2, "X", "aif",
         None, "lcr", QStringList{"L", "R", "C"}, {"X-L.aif", "X-R.aif", "X-C.aif"}, "X-*.aif"},
        {"a set with a missing member does not qualify", "X-R.aif", {"X-L.aif", "X-R.aif"}, kLcrStereo, {}, 2, "X", "aif",
         None, "stereo", QStringList{"L", "R"}, {"X-L.aif", "X-R.aif"}, "X-*.aif"},
        {"first of equally long sets wins", "X.R.wav", {"X.L.wav", "X.R.wav"},
         Sets{{"a", {"R", "L"}}, {"b", {"L", "R"}}}, {}, 3, "X", "wav", None, "a", QStringList{"R", "L"},
         {"X.R.wav", "X.L.wav"}, "X.*.wav"},
        {"an empty set is never taken", "X-R.aif", {"X-R.aif"}, Sets{{"empty", {}}}, {}, 2, "X", "aif", None, {},
         QStringList{"R"}, {"X-R.aif"}, "X-*.aif"},
        {"no sets at all", "X-R.aif", {"X-L.aif", "X-R.aif"}, Sets{}, {}, 2, "X", "aif", None, {}, QStringList{"R"},
         {"X-R.aif"}, "X-*.aif"},
        {"scheme 1 set on disk", "Piano.L", {"Piano.L", "Piano.R"}, kStereo, {}, 1, "Piano", {}, None, "stereo",
         QStringList{"L", "R"}, {"Piano.L", "Piano.R"}, "Piano.*"},
        {"scheme 1 members match in exact case", "Piano.l", {"Piano.l", "Piano.r"}, kStereo, {}, 1, "Piano", {}, None,
         {}, QStringList{"l"}, {"Piano.l"}, "Piano.*"},
        {"scheme 4 set on disk", "Pad.aif(R)", {"Pad.aif(L)", "Pad.aif(R)"}, kStereo, {}, 4, "Pad", "aif", None,
         "stereo", QStringList{"L", "R"}, {"Pad.aif(L)", "Pad.aif(R)"}, "Pad.aif(*)"},
        {"numbered set written under new numbers", "X-L.aif", {"X-L.aif", "X-R.aif"}, kStereo, number(2), 2, "X",
         "aif", 2, "stereo", QStringList{"L", "R"}, {"X_002-L.aif", "X_002-R.aif"}, "X_002-*.aif"},
    };

    // A row that fails does not stop the others, since the checks are EXPECT and the trace names
    // the row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before parsing, which compares the files on disk with the sets installed at
        // that moment.
        VLAudioFilename::setAbbreviationSetsForTesting(c.sets);
        // A new folder for each row keeps the files of one row from completing a set in another.
        const QString dir = ZarvoTest::makeTempDir();
        // The contents do not matter to these rows; it is the names present in the folder that
        // decide whether a set is complete.
        for (const QString &name : c.present)
            ZarvoTest::writeFile(dir + '/' + name, "x");

        VLAudioFilename f = VLAudioFilename::createWithPath(dir + '/' + c.path);
        // An empty std::function tests false here; calling it would throw std::bad_function_call.
        if (c.change)
            c.change(f);

        EXPECT_EQ(f.scheme(), c.scheme);
        // Scheme 0 is the one scheme that is not a split file.
        EXPECT_EQ(f.isSplitFileFormat(), c.scheme != 0);
        EXPECT_EQ(f.directory(), dir);
        EXPECT_EQ(f.baseName(), c.baseName);
        EXPECT_EQ(f.extension(), c.extension);
        EXPECT_EQ(f.number(), c.number);
        EXPECT_EQ(f.splitFileChannelFormat(), c.channelFormat);
        EXPECT_EQ(f.channelAbbreviations(), c.abbreviations);
        // The count follows the names, not the files present: "Piano-*.aif" without a count still
        // answers 1, and setNumberOfFiles(101) answers 101 with nothing on disk.
        EXPECT_EQ(f.numberOfFiles(), uint32_t(c.names.size()));

        // Each path must be the folder, a slash and the matching name, in the same order as the
        // names.
        QStringList paths;
        for (const QString &name : c.names)
            paths << dir + '/' + name;
        EXPECT_EQ(f.filenames(), c.names);
        EXPECT_EQ(f.paths(), paths);
        // The first member speaks for the whole set, even if another one was parsed: "X.R.wav"
        // with the set {"R", "L"} answers "X.R.wav", and "X-R.aif" with stereo answers "X-L.aif".
        EXPECT_EQ(f.filename(), c.names.value(0));
        EXPECT_EQ(f.path(), paths.value(0));
        EXPECT_EQ(f.displayName(), c.displayName);
        EXPECT_EQ(f.displayPath(), dir + '/' + c.displayName);
        // An index past the members names channel 0.
        EXPECT_EQ(f.filenameForChannel(f.numberOfFiles()), c.names.value(0));
        // The largest index must fall back to channel 0 just as the first one past the end does,
        // so the range test may not wrap around.
        EXPECT_EQ(f.pathForChannel(0xFFFFFFFFu), paths.value(0));
        // The record is a value: a copy is equal and independent.
        VLAudioFilename copy = f.copy();
        // Equality is checked before the copy is changed; afterwards the two records must differ.
        EXPECT_EQ(copy, f);
        // No row uses 99, so the new number must show: "Piano.aif" becomes "Piano_099.aif" in the
        // copy while the original keeps its name.
        copy.setNumber(99);
        EXPECT_NE(copy.filename(), f.filename());
    }
}

// The folder part is what stands before the last slash, and joining it to the name again must not
// add a slash where there was none.
TEST_F(VLAudioFilenameTest, FolderPartsOfThePath)
{
    // With no sets installed, nothing lying in the working folder can change the names found for
    // these relative paths.
    VLAudioFilename::setAbbreviationSetsForTesting(Sets{});
    struct Row {
        QString path, directory, path0;
    };
    // A bare name has an empty folder and gets no leading slash, a file in the root keeps "/"
    // without doubling it, and a trailing slash is dropped before the split.
    const std::vector<Row> rows = {
        {"Piano-L.aif", "", "Piano-L.aif"},
        {"/Piano-L.aif", "/", "/Piano-L.aif"},
        {"a/b/Piano-L.aif", "a/b", "a/b/Piano-L.aif"},
        {"a/b/Piano-L.aif/", "a/b", "a/b/Piano-L.aif"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        // This goes through the constructor, where the table above uses createWithPath().
        const VLAudioFilename f(r.path);
        EXPECT_EQ(f.directory(), r.directory);
        EXPECT_EQ(f.scheme(), 2u);
        EXPECT_EQ(f.path(), r.path0);
    }
}

// A scheme outside 0 to 4 can be set by hand. The names must then be null, not merely empty, and
// path() must not answer the folder alone.
TEST_F(VLAudioFilenameTest, SchemeAboveFourHasNoName)
{
    VLAudioFilename f(QStringLiteral("/tmp/Piano-L.aif"));
    f.setScheme(5);
    EXPECT_TRUE(f.filename().isNull());
    EXPECT_TRUE(f.path().isNull());
    EXPECT_TRUE(f.displayName().isNull());
}

// Moving takes base name, extension and folder from the new path but the set from the old record,
// so that a set can be given its new names before any file exists there.
TEST_F(VLAudioFilenameTest, MovedRecordKeepsItsSet)
{
    // Both sets qualify for the files created below, and lcr is taken because it is longer.
    VLAudioFilename::setAbbreviationSetsForTesting(kStereoLcr);
    const QString from = ZarvoTest::makeTempDir();
    const QString to = ZarvoTest::makeTempDir();
    for (const char *name : {"X-L.aif", "X-R.aif", "X-C.aif"})
        ZarvoTest::writeFile(from + '/' + name, "x");

    const VLAudioFilename f(from + "/X-C.aif");
    // An ASSERT, because the checks after the move say nothing unless the set was found to begin
    // with.
    ASSERT_EQ(f.splitFileChannelFormat(), OptString("lcr"));

    // Nothing exists at the new place: parsing alone would find no set.
    const VLAudioFilename moved = f.filenameMovedToPath(to + "/Y-L.wav");
    EXPECT_EQ(moved.splitFileChannelFormat(), OptString("lcr"));
    // The members follow the order of the set, L, R, C, although the record was made from the C
    // file.
    EXPECT_EQ(moved.paths(), (QStringList{to + "/Y-L.wav", to + "/Y-R.wav", to + "/Y-C.wav"}));
    // The counterpart: parsing the same new path finds no files there and ends with a single
    // member.
    EXPECT_EQ(VLAudioFilename(to + "/Y-L.wav").numberOfFiles(), 1u);

    // The archive seam: all seven fields survive a round trip.
    EXPECT_EQ(VLAudioFilename(moved.fields()), moved);
}

// Each file ending in ".abbr" gives one set named after the file without its suffix. The test
// fixes which contents are accepted and what is left when they are not.
TEST_F(VLAudioFilenameTest, ReadsAbbreviationFolders)
{
    const QString dir = ZarvoTest::makeTempDir();
    // Shared by the well-formed and the damaged files, so that a rejected file differs from an
    // accepted one in its body alone.
    const QByteArray header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    // Created before "A" but expected after it: the result is ordered by name, not by creation.
    ZarvoTest::writeFile(dir + "/b.abbr", header + "<plist version=\"1.0\"><array><string>LS</string>"
                                                   "<string>RS</string></array></plist>");
    ZarvoTest::writeFile(dir + "/A.abbr", header + "<plist version=\"1.0\"><array><string>L</string></array></plist>");
    // A dictionary at the root parses well but is no array, so the set stays empty.
    ZarvoTest::writeFile(dir + "/c.abbr", header + "<plist version=\"1.0\"><dict><key>L</key><string>R</string>"
                                                   "</dict></plist>");
    ZarvoTest::writeFile(dir + "/d.abbr", "not a property list");
    // One entry that is not a string empties the whole set; the "L" before it is not kept.
    ZarvoTest::writeFile(dir + "/e.abbr", header + "<plist version=\"1.0\"><array><string>L</string>"
                                                   "<integer>3</integer></array></plist>");
    // The array is never closed, so the property list cannot be parsed.
    ZarvoTest::writeFile(dir + "/f.abbr", header + "<plist version=\"1.0\"><array><string>L</string>");
    ZarvoTest::writeFile(dir + "/g.abbr", header + "<plist version=\"1.0\"><array/></plist>");
    // Valid content, but the suffix is compared with its case, so this file adds no set.
    ZarvoTest::writeFile(dir + "/h.ABBR", header + "<plist version=\"1.0\"><array><string>L</string></array></plist>");
    ZarvoTest::writeFile(dir + "/notes.txt", "x");

    // Unusable files still appear, with an empty list. The parsing table relies on such a set
    // being harmless, as an empty set is never taken.
    const Sets expected = {
        {"A", {"L"}}, {"b", {"LS", "RS"}}, {"c", {}}, {"d", {}}, {"e", {}}, {"f", {}}, {"g", {}},
    };
    EXPECT_EQ(VLAudioFilename::abbreviationSetsInFolder(dir), expected);
    // A missing folder answers no sets instead of failing.
    EXPECT_TRUE(VLAudioFilename::abbreviationSetsInFolder(dir + "/missing").empty());
}

// The sets compiled into the library: every abbreviation recognisable, none twice, one
// set per channel layout of the channels list, and the same arrays as the source files
// read by an independent property-list reader.
TEST_F(VLAudioFilenameTest, ShippedAbbreviationSetsAreValid)
{
    const Sets shipped = VLAudioFilename::abbreviationSets();
    QStringList names;
    for (const auto &[format, abbreviations] : shipped)
        names << format;
    // The order is part of the check: when two sets have the same length, the visiting order
    // decides which is taken, as with "lcrs" and "quad" for a count of four.
    EXPECT_EQ(names, (QStringList{"10_2", "5_0", "5_1", "6_1", "7_1", "lcr", "lcrs", "mono", "quad", "stereo"}));

    // The last entry of the list is left out, and the assertion below makes sure that "*", which
    // marks a display form, is not among the rest.
    const QSet<QString> recognised(VLAudioFilename::recognisedAbbreviations().begin(),
                                   VLAudioFilename::recognisedAbbreviations().end() - 1);
    ASSERT_FALSE(recognised.contains("*"));
    for (const auto &[format, abbreviations] : shipped) {
        SCOPED_TRACE(format.toStdString());
        EXPECT_FALSE(abbreviations.isEmpty());
        // A QSet drops duplicates, so equal sizes mean that no abbreviation occurs twice in the
        // set.
        EXPECT_EQ(QSet<QString>(abbreviations.begin(), abbreviations.end()).size(), abbreviations.size());
        for (const QString &a : abbreviations)
            EXPECT_TRUE(recognised.contains(a)) << a.toStdString();
    }

    // The channels list's layout for each channel count.
    const std::vector<std::pair<QString, int>> layouts = {
        {"mono", 1}, {"stereo", 2}, {"quad", 4}, {"lcrs", 4}, {"5_1", 6}, {"6_1", 7}, {"7_1", 8}, {"10_2", 12},
    };
    for (const auto &[layout, count] : layouts) {
        const QString &name = layout; // a structured binding cannot be captured before C++20's last revision
        auto it = std::find_if(shipped.begin(), shipped.end(), [&](const auto &s) { return s.first == name; });
        // Stops before the iterator is dereferenced if the layout is not there.
        ASSERT_NE(it, shipped.end()) << layout.toStdString();
        EXPECT_EQ(it->second.size(), count) << layout.toStdString();
    }

    // Python's plistlib reads the source files without any code of the library. Its assert turns a
    // file of another shape into a non-zero exit code, and n[:-5] cuts off ".abbr".
    const auto py = ZarvoTest::python(
        "import json, os, plistlib, sys\n"
        "d = sys.argv[1]\n"
        "out = {}\n"
        "for n in os.listdir(d):\n"
        "    if n.endswith('.abbr'):\n"
        "        with open(os.path.join(d, n), 'rb') as f:\n"
        "            v = plistlib.load(f)\n"
        "        assert isinstance(v, list) and all(isinstance(s, str) for s in v)\n"
        "        out[n[:-5]] = v\n"
        "print(json.dumps(out))\n",
        {ZarvoTest::sourcePath(QStringLiteral("resources/VLChannelAbbreviations"))});
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    const QJsonObject oracle = QJsonDocument::fromJson(py.out).object();
    // Equal counts here, together with the comparison of every shipped set below, leave no room
    // for a source file that was not compiled in.
    EXPECT_EQ(oracle.size(), qsizetype(shipped.size()));
    // A set without a source file reads as an empty list and differs from the shipped one, which
    // was found to be non-empty above.
    for (const auto &[format, abbreviations] : shipped) {
        QStringList fromOracle;
        for (const auto &v : oracle.value(format).toArray())
            fromOracle << v.toString();
        EXPECT_EQ(fromOracle, abbreviations) << format.toStdString();
    }
}

// Recognition and counts against the shipped sets and their visiting order.
TEST_F(VLAudioFilenameTest, ShippedSetsRecogniseLayouts)
{
    // Six files complete the 5_1 set. Smaller sets such as stereo and lcr are complete too, so
    // this also shows the longest one winning among the shipped sets.
    const QString dir = ZarvoTest::makeTempDir();
    for (const char *a : {"L", "R", "C", "LFE", "LS", "RS"})
        ZarvoTest::writeFile(dir + QString("/Pad-%1.wav").arg(a), "x");
    const VLAudioFilename surround(dir + "/Pad-LFE.wav");
    EXPECT_EQ(surround.splitFileChannelFormat(), OptString("5_1"));
    // Parsed from the LFE file, yet path() answers the first member of the set.
    EXPECT_EQ(surround.path(), dir + "/Pad-L.wav");

    // A display form has no members yet, so each count below picks its set by length alone,
    // without looking for files.
    VLAudioFilename out(dir + "/Out-*.wav");
    out.setNumberOfFiles(4); // "lcrs" and "quad" both have four: the later one wins
    EXPECT_EQ(out.splitFileChannelFormat(), OptString("quad"));
    out.setNumberOfFiles(2);
    EXPECT_EQ(out.filenames(), (QStringList{"Out-L.wav", "Out-R.wav"}));
    // No shipped set is taken for nine members, so the names fall back to numbers of at least two
    // digits, starting at 00.
    out.setNumberOfFiles(9);
    EXPECT_FALSE(out.splitFileChannelFormat());
    EXPECT_EQ(out.filename(), "Out-00.wav");
}
