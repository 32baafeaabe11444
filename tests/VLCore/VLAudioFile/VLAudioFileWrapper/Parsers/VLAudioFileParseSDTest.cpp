// The Sound Designer readers. Sound Designer II files written by libsndfile (a raw fork in
// the `._name` sidecar, and the same fork wrapped in AppleDouble) open with the fields
// sndfile-info reports and the samples libsndfile decodes; forks built by Python check the
// label, metadata and format resources; Sound Designer I files built by Python from the
// header table check markers, loops and samples. Each reader has a damaged-file table.
#include "IFFTestFiles.h"
#include "ParseOracles.h"
#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLLabel.h"
#include "VLMetadataKeys.h"
#include "ZarvoTest.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

using IFFTestFiles::be16;
using IFFTestFiles::be32;
using namespace ParseOracles;

namespace {

// Builds a classic resource fork from JSON on standard input ({"path", "appleDouble",
// "resources": [{"type", "id", "name" (or null), "hex"}]}), or with "wrap" puts an
// existing raw fork inside an AppleDouble sidecar.
const QString kForkScript = QStringLiteral(R"(
import sys, json, struct

def apple_double(fork):
    return struct.pack('>II16sH', 0x00051607, 0x00020000, bytes(16), 1) + struct.pack('>III', 2, 38, len(fork)) + fork

if sys.argv[1] == 'wrap':
    fork = open(sys.argv[2], 'rb').read()
    open(sys.argv[2], 'wb').write(apple_double(fork))
    sys.exit(0)

spec = json.load(sys.stdin)
res = spec['resources']
data, offsets = b'', []
for r in res:
    d = bytes.fromhex(r['hex'])
    offsets.append(len(data))
    data += struct.pack('>I', len(d)) + d
types = []
for r in res:
    if r['type'] not in types:
        types.append(r['type'])
type_list = struct.pack('>H', len(types) - 1)
refs, names = b'', b''
for t in types:
    mine = [i for i, r in enumerate(res) if r['type'] == t]
    type_list += t.encode('latin-1') + struct.pack('>HH', len(mine) - 1, 2 + 8 * len(types) + len(refs))
    for i in mine:
        r = res[i]
        if r['name'] is None:
            name_offset = 0xFFFF
        else:
            n = r['name'].encode('mac_roman')
            name_offset = len(names)
            names += bytes([len(n)]) + n
        refs += struct.pack('>hHB', r['id'], name_offset, 0) + offsets[i].to_bytes(3, 'big') + bytes(4)
map_len = 28 + len(type_list) + len(refs) + len(names)
header = struct.pack('>IIII', 256, 256 + len(data), len(data), map_len)
fmap = header + bytes(6) + struct.pack('>HHH', 0, 28, 28 + len(type_list) + len(refs)) + type_list + refs + names
fork = header + bytes(240) + data + fmap
open(spec['path'], 'wb').write(apple_double(fork) if spec['appleDouble'] else fork)
)");

// One resource for the fork script. Without a name the JSON carries null and the script stores
// name offset 0xFFFF, which differs from an empty name; data goes in as it stands, so a text needs
// its length byte put in front first.
struct Resource {
    const char *type;
    int16_t id;
    std::optional<QString> name;
    QByteArray data;
};

// Puts one length byte before the text. An empty text still gives one zero byte, so it is not the
// same as a resource with no data. The size is cast to a single byte, so text must stay within 255
// bytes.
QByteArray pascal(const QByteArray &text)
{
    return char(text.size()) + text;
}

// The three format resources: bytes per sample, rate and channels as texts.
std::vector<Resource> formatResources(const char *bytes, const char *rate, const char *channels)
{
    // The order matters to callers: the missing-rate test erases the element at index 1, which has
    // to stay the rate.
    return {{"STR ", 1000, std::nullopt, pascal(bytes)},
            {"STR ", 1001, std::nullopt, pascal(rate)},
            {"STR ", 1002, std::nullopt, pascal(channels)}};
}

// Builds the sidecar by passing a JSON description to the Python script. It returns void because
// ASSERT_EQ needs that, and a failed assertion leaves this function but not its caller, which goes
// on to open the file.
void writeFork(const QString &filePath, const std::vector<Resource> &resources, bool appleDouble = true)
{
    QJsonArray list;
    for (const Resource &r : resources)
        list.append(QJsonObject{{"type", r.type},
                                {"id", r.id},
                                {"name", r.name ? QJsonValue(*r.name) : QJsonValue()},
                                {"hex", QString::fromLatin1(r.data.toHex())}});
    // For "dir/file.sd2" this gives "dir/._file.sd2", next to the data file.
    const QString sidecar = QFileInfo(filePath).path() + "/._" + QFileInfo(filePath).fileName();
    const QJsonObject spec{{"path", sidecar}, {"appleDouble", appleDouble}, {"resources", list}};
    // The script reads its first argument before anything else, so one must be passed; any word
    // but "wrap" makes it build a fork from standard input.
    const auto r = ZarvoTest::python(kForkScript, {"build"}, QJsonDocument(spec).toJson());
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
}

// The outcome of one open. Both members are kept so that a test can check the error code when file
// is null.
struct Opened {
    std::shared_ptr<VLAudioFile> file;
    VLError error;
};

// Writes the data fork, then the sidecar, then opens the file through the public entry point, so
// the tests cover sidecar lookup as well as parsing.
Opened openSDII(const QByteArray &dataFork, const std::vector<Resource> &resources, bool appleDouble = true)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("sd2")) + "/file.sd2";
    ZarvoTest::writeFile(path, dataFork);
    // No resources means no sidecar at all, which is what the noFork case needs. The script could
    // not build an empty fork anyway: it packs the number of types less one as an unsigned value,
    // and -1 does not fit.
    if (!resources.empty())
        writeFork(path, resources, appleDouble);
    Opened o;
    o.file = VLAudioFile::createWithPath(path, &o.error);
    return o;
}

// A field of sndfile-info's report ("Frames      : 441").
QString sndfileInfoField(const QString &report, const QString &field)
{
    // Multiline mode lets ^ match at each line of the report. The capture ends at the first space,
    // and a field that is not found gives an empty string, which can't equal a printed number, so
    // the comparison fails instead of passing by accident.
    const QRegularExpression re(QStringLiteral("^\\s*%1\\s*: (\\S+)").arg(QRegularExpression::escape(field)),
                                QRegularExpression::MultilineOption);
    return re.match(report).captured(1);
}

// Lists the types of the chunks left over as four-character codes with a space between them. A
// null list and an empty one both give an empty result, so this can't tell them apart.
QByteArray unusedTypes(const VLAudioFile &file)
{
    QByteArray types;
    if (file.unusedChunkList())
        for (const auto &c : *file.unusedChunkList())
            types += be32(c->type()) + ' ';
    return types.trimmed();
}

} // namespace

// --- Sound Designer II from libsndfile ------------------------------------------------------

struct SndfileCase {
    // The sndfile-convert switch that picks the sample width. Its text after the dash also becomes
    // the name of the test.
    const char *option;
    int channels;
    uint32_t depth;
};

class VLAudioFileParseSDIISndfileTest : public ::testing::TestWithParam<SndfileCase> {};

// Both sides decode the same .sd2 file, so the loss in going from the 24-bit source to 8 or 16
// bits doesn't count as a difference. Field values come from sndfile-info and samples from
// sndfile-convert.
TEST_P(VLAudioFileParseSDIISndfileTest, FieldsAndSamplesMatchLibsndfile)
{
    const SndfileCase &tc = GetParam();
    ZARVO_REQUIRE_TOOL("sox", "sndfile-convert", "sndfile-info");
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("sd2"));
    const QString wav = dir + "/in.wav", path = dir + "/x.sd2", raw = dir + "/x.raw";
    // The source is a short sweep, 0.05 s at 44100 Hz or 2205 frames, so neighbouring samples
    // differ and a shifted or swapped read would show. The gain keeps the peak just under full
    // scale.
    ASSERT_EQ(ZarvoTest::run("sox", {"-n", "-r", "44100", "-c", QString::number(tc.channels), "-b", "24", wav,
                                     "synth", "0.05", "sine", "300-3000", "gain", "-1"})
                  .exitCode,
              0);
    ASSERT_EQ(ZarvoTest::run("sndfile-convert", {QLatin1String(tc.option), wav, path}).exitCode, 0);
    // The rest depends on this sidecar: the second pass of the loop wraps this very file.
    ASSERT_TRUE(QFile::exists(dir + "/._x.sd2"));
    // The report and the reference samples are taken while the sidecar is still the raw fork that
    // libsndfile wrote, before the loop rewrites it.
    const QString report = QString::fromUtf8(ZarvoTest::run("sndfile-info", {path}).out);
    // libsndfile's own decode, widened losslessly to 32 bits: its float output would
    // be scaled to the peak by sndfile-convert.
    ASSERT_EQ(ZarvoTest::run("sndfile-convert", {"-pcm32", path, raw}).exitCode, 0);
    const QByteArray wide = ZarvoTest::readFile(raw);
    std::vector<float> theirs(size_t(wide.size()) / 4);
    for (size_t i = 0; i < theirs.size(); ++i) {
        int32_t v;
        // memcpy takes the four bytes in host order and needs no alignment.
        std::memcpy(&v, wide.constData() + i * 4, 4);
        // The division is done in double, so there is a single rounding, to float. A 24-bit sample
        // 0x400000 arrives as 0x40000000 and becomes exactly 0.5.
        theirs[i] = float(v / 2147483648.0);
    }

    // The raw pass has to come first, because wrapping replaces the sidecar in place and the raw
    // form is then gone.
    for (const bool appleDouble : {false, true}) {
        SCOPED_TRACE(appleDouble ? "AppleDouble sidecar" : "raw fork sidecar");
        if (appleDouble) {
            ASSERT_EQ(ZarvoTest::python(kForkScript, {"wrap", dir + "/._x.sd2"}).exitCode, 0);
        }
        VLError error;
        const auto file = VLAudioFile::createWithPath(path, &error);
        ASSERT_TRUE(file) << error.code() << " " << error.description().toStdString();
        EXPECT_FALSE(error);
        EXPECT_EQ(file->format(), VLAudioFile::kFormatSDII);
        EXPECT_EQ(QString::number(file->numberOfChannels()), sndfileInfoField(report, "Channels"));
        EXPECT_EQ(QString::number(file->rate()), sndfileInfoField(report, "Sample Rate"));
        EXPECT_EQ(QString::number(file->frames()), sndfileInfoField(report, "Frames"));
        // sndfile-info gives the sample size in bytes, so 24 bits must print as 3. The division
        // would also let 25 bits pass, which is why the depth is compared again in bits below.
        EXPECT_EQ(QString::number(file->depth() / 8), sndfileInfoField(report, "sample-size"));
        EXPECT_EQ(file->depth(), tc.depth);
        // The tolerance is zero: the reader has to produce the same floats as the reference,
        // including the rounding of 32-bit samples.
        expectSamplesNear(renderInterleaved(*file), theirs, 0.0f);
    }
}

// The + 1 skips the dash of the option, since a GoogleTest name may hold only letters, digits and
// underscores: "-pcm24" becomes "pcm24".
INSTANTIATE_TEST_SUITE_P(Widths, VLAudioFileParseSDIISndfileTest,
                         ::testing::Values(SndfileCase{"-pcms8", 1, 8}, SndfileCase{"-pcm16", 2, 16},
                                           SndfileCase{"-pcm24", 2, 24}, SndfileCase{"-pcm32", 1, 32}),
                         [](const auto &row) { return std::string(row.param.option + 1); });

// --- Sound Designer II resources ------------------------------------------------------------

namespace {

// An 'sdML' marker record: position and name.
QByteArray sdMLRecord(int32_t position, const QByteArray &name, std::optional<int32_t> declaredLength = {})
{
    // The fixed part is 20 bytes: 4 zero, 4 position, 8 zero, 4 name length; the name follows
    // without padding. declaredLength replaces the true length so that damaged cases can claim
    // more bytes than follow, or a negative number.
    return QByteArray(4, '\0') + be32(uint32_t(position)) + QByteArray(8, '\0') +
           be32(uint32_t(declaredLength.value_or(int32_t(name.size())))) + name;
}

// The head is 8 bytes with the count in the last two. The count is not derived from the records,
// so a test can make the two disagree.
QByteArray sdML(int16_t count, const QByteArray &records)
{
    return QByteArray(6, '\0') + be16(count) + records;
}

// A 56-byte 'ddRL' region record; the name field is 32 bytes.
QByteArray ddRLRecord(int32_t start, int32_t end, int32_t sync, uint64_t stamp, const QByteArray &nameField)
{
    // Six 32-bit fields make 24 bytes, and the name field brings the record to 56. The 64-bit
    // stamp goes in as two words, high word first.
    QByteArray r = QByteArray(4, '\0') + be32(uint32_t(start)) + be32(uint32_t(end)) + be32(uint32_t(sync)) +
                   be32(uint32_t(stamp >> 32)) + be32(uint32_t(stamp));
    // Pads with zeros or cuts to exactly 32 bytes. Any other size would move the start of the next
    // record.
    r += nameField.leftJustified(32, '\0', true);
    return r;
}

QByteArray ddRL(const QByteArray &records)
{
    // The head is 18 zero bytes, so it holds no usable count; the number of regions has to come
    // from the size of the resource.
    return QByteArray(18, '\0') + records;
}

// A loop record is 14 bytes. The tests expect code 117 to read back as loop type 0 and 118 as type
// 1.
QByteArray sdLLRecord(int32_t start, int32_t end, int16_t code)
{
    return be32(uint32_t(start)) + be32(uint32_t(end)) + QByteArray(2, '\0') + be16(code) + QByteArray(2, '\0');
}

QByteArray sdLL(int16_t count, const QByteArray &records)
{
    return QByteArray(6, '\0') + be16(count) + records;
}

} // namespace

// Puts each kind of resource into one fork and checks what comes back. Positions are sample frames
// in the file and seconds in the lists, so at 44100 Hz position 4410 reads as 0.1.
TEST(VLAudioFileParseSDTest, SDIIResourcesReadBack)
{
    QVariantMap archived{{"tempo", 123.5}, {"myKey", "kept"}};
    const QByteArray vlmd = VLAudioFile::metadataArchive(archived);
    ASSERT_FALSE(vlmd.isEmpty());
    const QByteArray iXML = "<?xml version=\"1.0\"?><BWFXML><PROJECT>Take</PROJECT><SCENE>12</SCENE></BWFXML>";

    std::vector<Resource> resources = formatResources("2", "44100", "2");
    // The count says two but three whole records follow, and the middle one has an empty name.
    resources.push_back({"sdML", 1000, std::nullopt,
                         sdML(2, sdMLRecord(4410, "Attack") + sdMLRecord(22050, "") + sdMLRecord(30000, "x"))});
    // Records hold start and end, not length. The eight bytes of the stamp all differ, so swapped
    // words or bytes would show up in the comparison.
    resources.push_back({"ddRL", 1000, std::nullopt,
                         ddRL(ddRLRecord(0, 4410, 7, 0x0102030405060708ull, pascal("Intro")) +
                              ddRLRecord(4410, 8820, 0, 0, pascal("Verse")))});
    // Again two are declared and three are present, but here the third must be left out. Frames
    // 441 to 882 give location 0.01 and length 0.01.
    resources.push_back({"sdLL", 1000, std::nullopt,
                         sdLL(2, sdLLRecord(441, 882, 117) + sdLLRecord(1000, 4410, 118) + sdLLRecord(1, 2, 117))});
    resources.push_back({"STR ", 2000, QStringLiteral("Copyright"), pascal("(c) 2024 Velmora")});
    resources.push_back({"STR ", 2001, QStringLiteral("Name"), pascal("Kick \x8e")}); // Mac OS Roman é
    // No data at all, not even a length byte. The reader has to cope with the missing byte and add
    // no "comments" key.
    resources.push_back({"STR ", 2002, QStringLiteral("Comments"), QByteArray()});
    resources.push_back({"VLmd", 1708, QStringLiteral("Metadata"), vlmd});
    resources.push_back({"iXML", 1000, std::nullopt, iXML});
    resources.push_back({"zzzz", 5, std::nullopt, "other"});

    // The three extra bytes are less than one 4-byte frame: 176403 / 4 gives 44100 whole frames,
    // and the remainder is dropped.
    const Opened o = openSDII(QByteArray(44100 * 4 + 3, '\0'), resources);
    ASSERT_TRUE(o.file) << o.error.code();
    const VLAudioFile &f = *o.file;
    EXPECT_EQ(f.numberOfChannels(), 2u);
    EXPECT_EQ(f.rate(), 44100u);
    EXPECT_EQ(f.depth(), 16u);
    EXPECT_EQ(f.frames(), 44100u);
    EXPECT_EQ(f.audioDataByteOrder(), 2);

    // Markers are read while whole, beyond the count that is only tested for > 0.
    ASSERT_EQ(f.markerList()->count(), 3);
    EXPECT_DOUBLE_EQ(f.markerList()->markerAtIndex(0)->position(), 0.1);
    EXPECT_EQ(f.markerList()->markerAtIndex(0)->name().value_or(QString()), "Attack");
    EXPECT_DOUBLE_EQ(f.markerList()->markerAtIndex(1)->position(), 0.5);
    EXPECT_FALSE(f.markerList()->markerAtIndex(1)->name().value_or(QString()).isEmpty()); // a default name

    ASSERT_EQ(f.regionList()->count(), 2);
    const auto intro = f.regionList()->regionAtIndex(0);
    EXPECT_EQ(intro->name().value_or(QString()), "Intro");
    EXPECT_DOUBLE_EQ(intro->range().location(), 0.0);
    EXPECT_DOUBLE_EQ(intro->range().length(), 0.1);
    EXPECT_EQ(intro->sync(), 7u);
    EXPECT_EQ(intro->timeStamp(), 0x0102030405060708ull);
    EXPECT_EQ(f.regionList()->regionAtIndex(1)->name().value_or(QString()), "Verse");

    // Loops stop at their count.
    ASSERT_EQ(f.loopList()->count(), 2);
    EXPECT_EQ(f.loopList()->loopAtIndex(0)->loopType(), 0u);
    EXPECT_DOUBLE_EQ(f.loopList()->loopAtIndex(0)->range().location(), 0.01);
    EXPECT_DOUBLE_EQ(f.loopList()->loopAtIndex(0)->range().length(), 0.01);
    EXPECT_EQ(f.loopList()->loopAtIndex(1)->loopType(), 1u);

    EXPECT_EQ(f.metadata().value("copyright"), "(c) 2024 Velmora");
    EXPECT_EQ(f.metadata().value("metaName"), QString::fromUtf8("Kick \xc3\xa9"));
    EXPECT_FALSE(f.metadata().contains("comments"));
    // The tempo from the archive is checked through its own accessor, while the unknown key
    // "myKey" has to survive in the metadata map.
    EXPECT_FLOAT_EQ(f.tempo(), 123.5f);
    EXPECT_EQ(f.metadata().value("myKey"), "kept");
    EXPECT_FALSE(f.metadata().value("project").toString().isEmpty()) << "iXML not read";

    // Everything read is consumed; the rest is kept for the writer.
    EXPECT_EQ(unusedTypes(f), "zzzz");
}

TEST(VLAudioFileParseSDTest, SDIIWithoutARateResourceIsMissingData)
{
    std::vector<Resource> resources = formatResources("2", "44100", "2");
    // Drops resource 1001, the rate. An absent rate is MissingRequiredData, while one that is
    // present but reads as zero or not as a number is Corrupt in the table below.
    resources.erase(resources.begin() + 1);
    const Opened o = openSDII(QByteArray(400, '\0'), resources);
    EXPECT_FALSE(o.file);
    EXPECT_EQ(o.error.code(), VLAudioFileError::MissingRequiredData);
    EXPECT_EQ(o.error.action(), "Parsing the SDII file");
}

// One row of the table. The counts default to zero, so a row that opens also states that no
// markers, regions or loops beyond those it lists may appear.
struct SDIIDamageCase {
    const char *name;
    std::vector<Resource> resources;
    int code;              // 0: opens
    uint32_t frames = 0;   // when it opens
    qsizetype markers = 0; // when it opens
    qsizetype regions = 0;
    qsizetype loops = 0;
};

class VLAudioFileParseSDIIDamageTest : public ::testing::TestWithParam<SDIIDamageCase> {};

TEST_P(VLAudioFileParseSDIIDamageTest, GivesTheExpectedOutcome)
{
    const SDIIDamageCase &dc = GetParam();
    // The data fork is always 1000 bytes, so the expected frames are 1000 / (sample bytes *
    // channels): 500 for 16-bit mono, and 166 for 3-byte stereo with 4 bytes left over. These
    // cases use the raw fork, not AppleDouble.
    const Opened o = openSDII(QByteArray(1000, '\x40'), dc.resources, false);
    if (dc.code == 0) {
        ASSERT_TRUE(o.file) << o.error.code();
        EXPECT_EQ(o.file->frames(), dc.frames);
        EXPECT_EQ(o.file->markerList()->count(), dc.markers);
        EXPECT_EQ(o.file->regionList()->count(), dc.regions);
        EXPECT_EQ(o.file->loopList()->count(), dc.loops);
        // The result is not compared; the call makes the reader go through the samples of a file
        // that opened from odd resources.
        renderInterleaved(*o.file);
    } else {
        EXPECT_FALSE(o.file);
        EXPECT_EQ(o.error.code(), dc.code);
        EXPECT_EQ(o.error.action(), "Parsing the SDII file");
    }
}

namespace {

// Puts the format resources before the extra ones. With the defaults of 2 bytes, 8000 Hz and one
// channel the file opens with 500 frames, so a damaged extra resource is the one thing out of
// order.
std::vector<Resource> withFormat(std::vector<Resource> extra, const char *bytes = "2", const char *rate = "8000",
                                 const char *channels = "1")
{
    std::vector<Resource> r = formatResources(bytes, rate, channels);
    r.insert(r.end(), extra.begin(), extra.end());
    return r;
}

std::vector<SDIIDamageCase> sdiiDamageCases()
{
    const int corrupt = VLAudioFileError::Corrupt;
    const int unsupported = VLAudioFileError::UnsupportedFormat;
    const int missing = VLAudioFileError::MissingRequiredData;
    // With its length byte this fills the 32-byte name field completely, leaving no zero to end
    // the name.
    const QByteArray name31(31, 'n');
    // Damage to the format resources stops the file from opening, but damage to markers, regions
    // or loops just costs the records that aren't whole. The cuts sit at the edges: 15 bytes of a
    // 20-byte marker head, 55 of a 56-byte region, 13 of a 14-byte loop. The emptyFormatResource
    // row is a lone zero length byte, not a resource without data.
    return {
        {"noFork", {}, missing},
        {"zeroChannels", withFormat({}, "2", "8000", "0"), corrupt},
        {"zeroRate", withFormat({}, "2", "0"), corrupt},
        {"rateNotANumber", withFormat({}, "2", "fast"), corrupt},
        {"zeroSampleBytes", withFormat({}, "0"), corrupt},
        {"negativeSampleBytes", withFormat({}, "-2"), corrupt},
        {"eightByteSamples", withFormat({}, "8"), unsupported},
        {"tooManyChannels", withFormat({}, "1", "8000", "5000"), unsupported},
        {"threeByteStereo", withFormat({}, "3", "8000", "2"), 0, 166},
        {"rateWithDecimals", withFormat({}, "2", "44100.000000"), 0, 500},
        // A negative name length would step back for ever; a record stops the walk
        // where its name runs out of the resource.
        {"markerNameLengthNegative",
         withFormat({{"sdML", 1, std::nullopt, sdML(1, sdMLRecord(10, "a") + sdMLRecord(20, "", -20) +
                                                           sdMLRecord(30, "c"))}}),
         0, 500, 1},
        {"markerNameRunsOut",
         withFormat({{"sdML", 1, std::nullopt, sdML(1, sdMLRecord(10, "a") + sdMLRecord(20, "bb", 9))}}), 0, 500,
         1},
        {"markerHeadCutShort", withFormat({{"sdML", 1, std::nullopt, sdML(1, sdMLRecord(10, "a").left(15))}}), 0,
         500, 0},
        {"markerCountZero", withFormat({{"sdML", 1, std::nullopt, sdML(0, sdMLRecord(10, "a"))}}), 0, 500, 0},
        {"regionCutShort",
         withFormat({{"ddRL", 1, std::nullopt, ddRL(ddRLRecord(0, 10, 0, 0, pascal("r")) +
                                                    ddRLRecord(10, 20, 0, 0, pascal("s")).left(55))}}),
         0, 500, 0, 1},
        {"regionNamePastItsField",
         withFormat({{"ddRL", 1, std::nullopt, ddRL(ddRLRecord(0, 10, 0, 0, char(200) + name31))}}), 0, 500, 0,
         1},
        {"loopsPastTheirRecords",
         withFormat({{"sdLL", 1, std::nullopt, sdLL(30, sdLLRecord(0, 10, 117) + sdLLRecord(5, 8, 117).left(13))}}),
         0, 500, 0, 0, 1},
        {"loopCountNegative", withFormat({{"sdLL", 1, std::nullopt, sdLL(-1, sdLLRecord(0, 10, 117))}}), 0, 500},
        {"emptyFormatResource", withFormat({}, "", "8000"), corrupt},
    };
}

} // namespace

// The row name becomes the test name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Resources, VLAudioFileParseSDIIDamageTest, ::testing::ValuesIn(sdiiDamageCases()),
                         [](const auto &row) { return std::string(row.param.name); });

// The first name claims 200 bytes in a field with room for 31. It has to be cut at the field's
// end, and the second region proves that the walk still moves on by 56 bytes, not by the claimed
// length.
TEST(VLAudioFileParseSDTest, SDIIRegionNamesStayInTheirField)
{
    const QByteArray name31(31, 'n');
    const Opened o = openSDII(QByteArray(100, '\0'),
                              withFormat({{"ddRL", 1, std::nullopt,
                                           ddRL(ddRLRecord(0, 10, 0, 0, char(200) + name31) +
                                                ddRLRecord(0, 10, 0, 0, pascal("next")))}}));
    ASSERT_TRUE(o.file) << o.error.code();
    ASSERT_EQ(o.file->regionList()->count(), 2);
    EXPECT_EQ(o.file->regionList()->regionAtIndex(0)->name().value_or(QString()), QString::fromLatin1(name31));
    EXPECT_EQ(o.file->regionList()->regionAtIndex(1)->name().value_or(QString()), "next");
}

// At one byte per frame, 0x100000000 is 4294967296 frames, one more than a uint32_t holds. Stored
// without a check the count would wrap to 0, so the reader must refuse the file.
TEST(VLAudioFileParseSDTest, SDIIWithMoreThan32BitsOfFramesIsUnsupported)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("sd2")) + "/huge.sd2";
    ASSERT_TRUE(writeSparseFile(path, QByteArray(16, '\0'), 0x100000000ll));
    writeFork(path, withFormat({}, "1", "8000", "1"));
    VLError error;
    EXPECT_FALSE(VLAudioFile::createWithPath(path, &error));
    EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
    // The EXPECT checks above don't return on failure, so the huge file is removed even when they
    // fail.
    QFile::remove(path);
}

// --- Sound Designer I ---------------------------------------------------------------------------

namespace {

// Writes a Sound Designer I file from the header table: 16-bit samples from numpy,
// markers (the third not in use), the first loop, the second loop absent.
const QString kSFILScript = QStringLiteral(R"(
import sys, struct
import numpy as np
path, rate, depth, declared_extra = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
samples = (np.sin(np.arange(1000) * 0.05) * 30000).astype('>i2')
h = bytearray(1336)
struct.pack_into('>H', h, 0, 1336)
struct.pack_into('>I', h, 184, samples.nbytes + declared_extra)
markers = [(0, 200, b'Start'), (0, 1000, b'Middle'), (1, 1200, b'Unused')]
for i, (use, pos, name) in enumerate(markers):
    at = 348 + 40 * i
    struct.pack_into('>BxI', h, at, use, pos)
    h[at + 6] = len(name)
    h[at + 7:at + 7 + len(name)] = name
for i in range(len(markers), 10):
    h[348 + 40 * i] = 1
struct.pack_into('>II', h, 752, 400, 1600)
struct.pack_into('>I', h, 1020, rate)
struct.pack_into('>h', h, 1028, depth)
struct.pack_into('>II', h, 1324, 0xFFFFFFFF, 0)
struct.pack_into('>b', h, 1332, 2)
open(path, 'wb').write(bytes(h) + samples.tobytes())
sys.stdout.buffer.write(samples.astype('<f4').tobytes())
)");

} // namespace

// The script writes a 1336-byte header and 1000 samples, and sends the same samples to standard
// output as the reference. Of ten marker slots two are in use; the others carry a first byte of 1
// and must not be listed.
TEST(VLAudioFileParseSDTest, SoundDesignerIMarkersLoopsAndSamples)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("sd")) + "/one.sd";
    // The arguments are path, rate, depth and the number of bytes the header declares beyond the
    // real samples.
    const auto made = ZarvoTest::python(kSFILScript, {path, "22050", "16", "0"});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();

    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.code();
    EXPECT_FALSE(error);
    EXPECT_EQ(file->format(), VLAudioFile::kFormatSFIL);
    EXPECT_EQ(file->numberOfChannels(), 1u);
    EXPECT_EQ(file->rate(), 22050u);
    EXPECT_EQ(file->depth(), 16u);
    EXPECT_EQ(file->frames(), 1000u);

    // Positions are in bytes: two per 16-bit sample.
    ASSERT_EQ(file->markerList()->count(), 2);
    // Byte position 200 is sample 100.
    EXPECT_DOUBLE_EQ(file->markerList()->markerAtIndex(0)->position(), 100 / 22050.0);
    EXPECT_EQ(file->markerList()->markerAtIndex(0)->name().value_or(QString()), "Start");
    EXPECT_EQ(file->markerList()->markerAtIndex(1)->name().value_or(QString()), "Middle");
    ASSERT_EQ(file->loopList()->count(), 1);
    EXPECT_EQ(file->loopList()->loopAtIndex(0)->loopType(), 1u);
    // The loop runs from byte 400 to byte 1600, which is sample 200 to 800, so the length is 600
    // samples. The second loop starts at 0xFFFFFFFF, which marks it as absent.
    EXPECT_NEAR(file->loopList()->loopAtIndex(0)->range().location(), 200 / 22050.0, 1e-9);
    EXPECT_NEAR(file->loopList()->loopAtIndex(0)->range().length(), 600 / 22050.0, 1e-9);

    // The script sends unscaled 16-bit values as floats. Dividing by 32768, a power of two, is
    // exact, so the comparison can ask for zero difference.
    std::vector<float> theirs = floatsOf(made.out);
    for (float &v : theirs)
        v /= 32768.0f;
    expectSamplesNear(renderInterleaved(*file), theirs, 0.0f);
}

TEST(VLAudioFileParseSDTest, SoundDesignerIReadsItsForkMetadata)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("sd")) + "/one.sd";
    ASSERT_EQ(ZarvoTest::python(kSFILScript, {path, "44100", "16", "0"}).exitCode, 0);
    // The sidecar is found by the same naming rule as for Sound Designer II, and here it holds
    // metadata but no format resources, since the header gives the format.
    writeFork(path, {{"VLmd", 1708, QStringLiteral("Metadata"), VLAudioFile::metadataArchive({{"genre", "Dub"}})},
                     {"zzzz", 1, std::nullopt, "x"}});
    const auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->metadata().value("genre"), "Dub");
    // Unlike in the Sound Designer II test, the unknown "zzzz" resource is not kept: there is no
    // list at all.
    EXPECT_FALSE(file->unusedChunkList());
}

// One row of the header table. The frames count is checked in both outcomes that open the file,
// the clean one and the warning.
struct SFILDamageCase {
    const char *name;
    QStringList args; // rate, depth, bytes declared beyond the samples
    int code;         // 0: opens cleanly, -10: opens with the warning
    uint32_t frames = 0;
};

class VLAudioFileParseSFILDamageTest : public ::testing::TestWithParam<SFILDamageCase> {};

TEST_P(VLAudioFileParseSFILDamageTest, GivesTheExpectedOutcome)
{
    const SFILDamageCase &dc = GetParam();
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("sd")) + "/damaged.sd";
    ASSERT_EQ(ZarvoTest::python(kSFILScript, QStringList{path} + dc.args).exitCode, 0);
    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);
    // FileSizeAdjusted is a warning: the file opens and the error is set as well, so both have to
    // be checked.
    if (dc.code == 0 || dc.code == VLAudioFileError::FileSizeAdjusted) {
        ASSERT_TRUE(file) << error.code();
        EXPECT_EQ(error.code(), dc.code);
        EXPECT_EQ(file->frames(), dc.frames);
        // For dataPastTheFile this reads with a header that declared far more data than the file
        // has.
        renderInterleaved(*file);
    } else {
        EXPECT_FALSE(file);
        EXPECT_EQ(error.code(), dc.code);
    }
    // The warning names the same action as the failures do, so it is checked for both.
    if (dc.code != 0) {
        EXPECT_EQ(error.action(), "Opening the audio file");
    }
}

// The script always writes 2000 bytes of samples, so 8 bits give 2000 frames, and 16 or 12 bits
// give 1000. In dataPastTheFile the header declares 2000002000 bytes, and the count must come from
// the 2000 that exist.
INSTANTIATE_TEST_SUITE_P(
    Headers, VLAudioFileParseSFILDamageTest,
    ::testing::Values(SFILDamageCase{"depthBelow8", {"8000", "4", "0"}, VLAudioFileError::Corrupt},
                      SFILDamageCase{"negativeDepth", {"8000", "-16", "0"}, VLAudioFileError::Corrupt},
                      SFILDamageCase{"zeroRate", {"0", "16", "0"}, VLAudioFileError::Corrupt},
                      SFILDamageCase{"depthBeyond32", {"8000", "40", "0"}, VLAudioFileError::UnsupportedFormat},
                      // 12 bits take whole 2-byte containers.
                      SFILDamageCase{"twelveBits", {"8000", "12", "0"}, 0, 1000},
                      SFILDamageCase{"eightBits", {"8000", "8", "0"}, 0, 2000},
                      SFILDamageCase{"dataPastTheFile", {"8000", "16", "2000000000"},
                                     VLAudioFileError::FileSizeAdjusted, 1000}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(VLAudioFileParseSDTest, SoundDesignerIShorterThanItsHeaderIsCorrupt)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("sd")) + "/short.sd";
    ASSERT_EQ(ZarvoTest::python(kSFILScript, {path, "8000", "16", "0"}).exitCode, 0);
    // Cuts a valid file one byte short of its 1336-byte header, the closest case to one that still
    // has a whole header.
    ZarvoTest::writeFile(path, ZarvoTest::readFile(path).left(1335));
    VLError error;
    EXPECT_FALSE(VLAudioFile::createWithPath(path, &error));
    EXPECT_EQ(error.code(), VLAudioFileError::Corrupt);
    EXPECT_EQ(error.action(), "Opening the audio file");
}
