/*
 * Builds small RIFF, AIFF, CAF and Wave64 files and checks how two chunk walks read them,
 * VLAudioFileChunks::chunksForFile and VLChunkList::chunksForFile. The builders assemble the
 * bytes, walk() puts them in a temporary file, walkFile() opens it and runs one walk, and the
 * outcome comes back as a WalkResult that the cases compare with their tables. Further tests hold
 * the walks against sndfile-info on files from other tools, damage real files, and check the
 * lookups by type, subtype, name, ID and UUID over file sets and resource forks.
 */
#include "VLChunkList.h"

#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLFile.h"
#include "VLResourceFile.h"
#include "VLStrings.h"
#include "ByteFields.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Packs four characters with the first in the top byte, so "WAVE" gives 0x57415645. The string
// must have at least four characters, hence the blank in "fmt ". The uint8_t casts keep a
// character above 0x7F from spreading its sign bits over the others.
uint32_t fcc(const char *s)
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

using ZarvoTest::be32;
using ZarvoTest::be64;
using ZarvoTest::le32;
using ZarvoTest::le64;

// RIFF and IFF chunks; `pad` adds the uncounted byte after an odd body.
QByteArray riffChunk(const char *type, const QByteArray &body, bool pad = true)
{
    // The size field holds the body's length without the pad. A 5-byte body gets size 5 and takes
    // 14 bytes with its pad and 13 without, so in the second case the next header lands on an odd
    // offset.
    return QByteArray(type, 4) + le32(uint32_t(body.size())) + body + (pad && body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}
QByteArray iffChunk(const char *type, const QByteArray &body, bool pad = true)
{
    // Same layout as riffChunk, with the size in big-endian order.
    return QByteArray(type, 4) + be32(uint32_t(body.size())) + body + (pad && body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}
QByteArray riffFile(const QByteArray &chunks, int sizeDelta = 0)
{
    // The RIFF size leaves out its own 8-byte head and counts from "WAVE", hence the 4. A positive
    // sizeDelta declares more than the file holds, a negative one less; the number of bytes
    // written stays the same.
    return "RIFF" + le32(uint32_t(4 + chunks.size() + sizeDelta)) + "WAVE" + chunks;
}
QByteArray aiffFile(const QByteArray &chunks, const char *form = "AIFF")
{
    // The form type takes the place of "WAVE" and is counted in the same way.
    return "FORM" + be32(uint32_t(4 + chunks.size())) + QByteArray(form, 4) + chunks;
}
// The default of UINT64_MAX - 1 means the body's real length. UINT64_MAX itself has to stay free,
// because CAF uses a size with all bits set for data that runs to the end of the file. A size of
// 2^64 - 2 can't be written through this helper, so TruncatedAndOversizedFiles patches it into a
// finished file.
QByteArray cafChunk(const char *type, const QByteArray &body, uint64_t size = UINT64_MAX - 1)
{
    return QByteArray(type, 4) + be64(size == UINT64_MAX - 1 ? uint64_t(body.size()) : size) + body;
}
QByteArray cafFile(const QByteArray &chunks)
{
    // The length is given because the header contains NUL bytes, at which a plain C string would
    // end. The first chunk starts at byte 8. There is no container size, which is why a cut CAF
    // file is expected to fail on a chunk (-8) and not on the container (-4).
    return QByteArray("caff\0\1\0\0", 8) + chunks;
}
const QByteArray kW64Suffix("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12);
// A Wave64 chunk, padded to 8 bytes unless `align` is false.
QByteArray w64Chunk(const char *type, const QByteArray &body, bool align = true, int64_t sizeOverride = -1)
{
    // A Wave64 size counts the 16-byte identifier and the 8 bytes of the size itself, so an empty
    // body gives 24. A sizeOverride of zero or more is written as it stands, to declare sizes that
    // do not fit the body.
    QByteArray c = QByteArray(type, 4) + kW64Suffix +
                   le64(sizeOverride >= 0 ? uint64_t(sizeOverride) : uint64_t(24 + body.size())) + body;
    // The pad is not part of the size. A 5-byte body makes 29 bytes and gets 3 zeros to reach 32;
    // the outer % 8 turns the 8 that an aligned length would get into 0.
    if (align)
        c.append(QByteArray((8 - c.size() % 8) % 8, '\0'));
    return c;
}
QByteArray w64File(const QByteArray &chunks, int64_t sizeDelta = 0)
{
    // 40 is the file header: two 16-byte identifiers and the 8-byte size between them. Unlike the
    // RIFF size, this one covers the whole file from its first byte.
    return "riff" + QByteArray("\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 12) +
           le64(uint64_t(40 + chunks.size() + sizeDelta)) + "wave" + kW64Suffix + chunks;
}

// Sixteen bytes of 1 describe no real format. The cases expect clean walks over them, so a walk
// must not judge what the body of a chunk says.
const QByteArray kFmt = QByteArray(16, '\1');

// The two walks of a flat file. The audio file's own keeps JUNK and free chunks and looks
// for a missing header again only after an odd-sized chunk; the chunk list's skips them
// and looks for any missing header once more, one byte further.
enum Walker { KeepsFiller, SkipsFiller };
constexpr Walker kWalkers[] = {KeepsFiller, SkipsFiller};

const char *walkerName(Walker w)
{
    return w == KeepsFiller ? "walk keeping filler chunks" : "walk skipping filler chunks";
}

// What one walk left behind. On failure types, lengths and chunks stay empty; ok together with a
// non-zero code means a walk that ended with a warning.
struct WalkResult {
    bool ok = false;
    int code = 0; // error or warning code, 0 when none
    QStringList types;
    std::vector<uint64_t> lengths;
    // The source's file size after the walk, which a RIFF size smaller than the file lowers.
    uint64_t fileSize = 0;
    VLChunkArray chunks;
};

QString writeTemp(const QByteArray &content, const QString &name = QStringLiteral("f"))
{
    // Counts over the whole run, so two files of the same name get different paths: f1, f2 and so
    // on.
    static int n = 0;
    const QString path = ZarvoTest::makeTempDir() + QStringLiteral("/%1%2").arg(name).arg(++n);
    ZarvoTest::writeFile(path, content);
    return path;
}

// Runs one walk over the file and copies out what the tests compare. A file that can't be opened
// comes back with ok false and code 0, a pair that no table expects, so it shows up as a test
// failure.
WalkResult walkFile(Walker walker, uint32_t format, int32_t order, const QString &path)
{
    WalkResult r;
    auto file = VLFile::createWithPath(path);
    if (!file)
        return r;
    VLChunkSourceRecord source(format, order);
    // Set to the real length first, so that the value read back after the walk shows whether the
    // walk changed it.
    source.setFileSize(uint64_t(file->length()));
    VLError e;
    auto chunks = walker == KeepsFiller ? VLAudioFileChunks::chunksForFile(source, *file, &e)
                                        : VLChunkList::chunksForFile(source, *file, &e);
    r.ok = chunks.has_value();
    r.code = e.isNull() ? 0 : e.code();
    // Warnings come through the same VLError as failures, so domain and action are checked for
    // both.
    if (!e.isNull()) {
        EXPECT_TRUE(e.isInDomain(VLAudioFileError::instance()));
        EXPECT_EQ(e.action(), QStringLiteral("Verifying the chunks"));
    }
    r.fileSize = source.fileSize();
    if (chunks) {
        r.chunks = *chunks;
        for (const auto &c : *chunks) {
            r.types << stringWithFourCC(c->type());
            r.lengths.push_back(c->length());
        }
    }
    return r;
}

WalkResult walk(Walker walker, uint32_t format, int32_t order, const QByteArray &content)
{
    return walkFile(walker, format, order, writeTemp(content));
}

} // namespace

// Each case runs through both walkers; an expected code of 0 means a clean walk, -10 a
// walk that succeeds with the warning, anything else a failure with that code.
TEST(VLChunkListTest, WalkerCases)
{
    // The two walks may differ on the same bytes, so a case carries one expectation for each.
    struct Expect {
        int code;
        QStringList types;
    };
    struct Case {
        const char *name;
        uint32_t format;
        // 1 for the little-endian formats (WAVE, Wave64), 2 for the others.
        int32_t order;
        QByteArray content;
        Expect keepingFiller;
        Expect skippingFiller;
    };
    // Five bytes: the list type 'INFO' and one more, so the body is odd. With the pad there is no
    // header right after the body and the walk has to look one byte further; without it the next
    // header is there at once.
    const QByteArray list5 = riffChunk("LIST", QByteArray("INFOx", 5));
    const QByteArray list5NoPad = riffChunk("LIST", QByteArray("INFOx", 5), false);
    const QByteArray data4 = riffChunk("data", QByteArray(4, '\0'));
    const QStringList fld = {"fmt ", "LIST", "data"};
    // Twelve zero bytes leave room for a whole 8-byte header of zeros both at the expected place
    // and one byte on, where the retry looks, so both walks end with -8.
    const QByteArray garbage("\0\0\0\0\0\0\0\0\0\0\0\0", 12);
    const QByteArray smallRiff = riffFile(riffChunk("fmt ", kFmt) + data4, -100);
    // Some rows by their numbers. 'RIFF size larger than the file' declares one byte too many and
    // fails on the container with -4, while a chunk running past the end gives -8. 'Wave64 of
    // twenty bytes' stops inside the size field at bytes 16 to 23, so there is no size to compare,
    // and it gives -8. 'Wave64 container smaller than the file' declares 80 of 112 bytes: 'data'
    // starts exactly at 80 and is still listed, along with the -10 warning. 'header only' fails
    // one walk and gives the other an empty list.
    const Case cases[] = {
        {"odd LIST with its pad byte", fcc("WAVE"), 1, riffFile(riffChunk("fmt ", kFmt) + list5 + data4), {0, fld}, {0, fld}},
        {"odd LIST without a pad byte", fcc("WAVE"), 1, riffFile(riffChunk("fmt ", kFmt) + list5NoPad + data4), {0, fld}, {0, fld}},
        {"RIFF size larger than the file", fcc("WAVE"), 1, riffFile(riffChunk("fmt ", kFmt) + data4, 1), {-4, {}}, {-4, {}}},
        {"JUNK chunk", fcc("WAVE"), 1, riffFile(riffChunk("fmt ", kFmt) + riffChunk("JUNK", QByteArray(6, 'j')) + data4),
         {0, {"fmt ", "JUNK", "data"}}, {0, {"fmt ", "data"}}},
        {"garbage between chunks", fcc("WAVE"), 1, riffFile(riffChunk("fmt ", kFmt) + garbage + data4), {-8, {}}, {-8, {}}},
        {"garbage before the first chunk", fcc("WAVE"), 1, riffFile(garbage + riffChunk("fmt ", kFmt)), {-8, {}}, {-8, {}}},
        {"stray byte after an even chunk", fcc("WAVE"), 1, riffFile(riffChunk("fmt ", kFmt) + QByteArray(1, '\0') + data4),
         {-8, {}}, {0, {"fmt ", "data"}}},
        {"chunk size beyond the file", fcc("WAVE"), 1, riffFile(riffChunk("fmt ", kFmt) + "data" + le32(0xFFFFFFF0) + "abcd"),
         {-8, {}}, {-8, {}}},
        {"last chunk runs past the end", fcc("WAVE"), 1, riffFile(riffChunk("fmt ", kFmt) + "data" + le32(8) + "abcd"),
         {-8, {}}, {-8, {}}},
        {"LIST body shorter than its list type", fcc("WAVE"), 1,
         riffFile(riffChunk("fmt ", kFmt) + riffChunk("LIST", "ab") + data4), {0, fld}, {0, fld}},
        {"header only", fcc("WAVE"), 1, riffFile({}), {-8, {}}, {0, {}}},
        {"AIFF odd APPL with pad", fcc("AIFF"), 2,
         aiffFile(iffChunk("COMM", QByteArray(18, '\1')) + iffChunk("APPL", "ReCyabc") + iffChunk("SSND", QByteArray(8, '\0'))),
         {0, {"COMM", "APPL", "SSND"}}, {0, {"COMM", "APPL", "SSND"}}},
        {"AIFF odd SSND without pad at the end", fcc("AIFF"), 2,
         aiffFile(iffChunk("COMM", QByteArray(18, '\1')) + iffChunk("SSND", QByteArray(9, '\0'), false)),
         {0, {"COMM", "SSND"}}, {0, {"COMM", "SSND"}}},
        {"CAF data to the end of the file", fcc("CAFF"), 2,
         cafFile(cafChunk("desc", QByteArray(32, '\1')) + cafChunk("data", QByteArray(100, '\0'), UINT64_MAX)),
         {0, {"desc", "data"}}, {0, {"desc", "data"}}},
        {"CAF free chunk", fcc("CAFF"), 2,
         cafFile(cafChunk("desc", QByteArray(32, '\1')) + cafChunk("free", QByteArray(10, '\0')) + cafChunk("data", "abcd")),
         {0, {"desc", "free", "data"}}, {0, {"desc", "data"}}},
        {"CAF huge chunk size", fcc("CAFF"), 2,
         cafFile(cafChunk("desc", QByteArray(32, '\1')) + cafChunk("info", "abcd", 0x8000000000000000ull)), {-8, {}}, {-8, {}}},
        {"CAF uuid shorter than its identifier", fcc("CAFF"), 2,
         cafFile(cafChunk("desc", QByteArray(32, '\1')) + cafChunk("uuid", "12345678") + cafChunk("data", "abcd")),
         {0, {"desc", "uuid", "data"}}, {0, {"desc", "uuid", "data"}}},
        {"Wave64 aligned", fcc("WV64"), 1,
         w64File(w64Chunk("fmt ", kFmt) + w64Chunk("bext", "12345") + w64Chunk("data", "abcdef")),
         {0, {"fmt ", "bext", "data"}}, {0, {"fmt ", "bext", "data"}}},
        {"Wave64 unaligned", fcc("WV64"), 1,
         w64File(w64Chunk("fmt ", kFmt) + w64Chunk("bext", "12345", false) + w64Chunk("data", "abcdef")),
         {0, {"fmt ", "bext", "data"}}, {0, {"fmt ", "bext", "data"}}},
        {"Wave64 chunk size below its header", fcc("WV64"), 1,
         w64File(w64Chunk("fmt ", kFmt) + w64Chunk("bext", "12345678", true, 8)), {-8, {}}, {-8, {}}},
        {"Wave64 chunk size all bits set", fcc("WV64"), 1,
         w64File(w64Chunk("fmt ", kFmt) + w64Chunk("bext", "12345678", true, INT64_MAX)), {-8, {}}, {-8, {}}},
        {"Wave64 container larger than the file", fcc("WV64"), 1, w64File(w64Chunk("fmt ", kFmt), 8), {-4, {}}, {-4, {}}},
        {"Wave64 container smaller than the file", fcc("WV64"), 1, w64File(w64Chunk("fmt ", kFmt) + w64Chunk("data", "ab"), -32),
         {-10, {"fmt ", "data"}}, {-10, {"fmt ", "data"}}},
        {"empty file", fcc("WAVE"), 1, {}, {-8, {}}, {-8, {}}},
        {"three bytes", fcc("AIFF"), 2, "FOR", {-8, {}}, {-8, {}}},
        {"seven bytes of CAF", fcc("CAFF"), 2, QByteArray("caff\0\1\0", 7), {-8, {}}, {-8, {}}},
        {"Wave64 of twenty bytes", fcc("WV64"), 1, w64File({}).left(20), {-8, {}}, {-8, {}}},
        {"format without chunks", fcc("ULAW"), 2, riffFile(riffChunk("fmt ", kFmt)), {-6, {}}, {-6, {}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        for (Walker w : kWalkers) {
            SCOPED_TRACE(walkerName(w));
            const Expect &x = w == KeepsFiller ? k.keepingFiller : k.skippingFiller;
            const WalkResult r = walk(w, k.format, k.order, k.content);
            EXPECT_EQ(r.code, x.code);
            // Code -10 is a warning, and the chunks are returned all the same.
            EXPECT_EQ(r.ok, x.code == 0 || x.code == -10);
            EXPECT_EQ(r.types, x.types);
        }
    }
    // A smaller RIFF size stops the walk at the declared end and lowers the file size.
    for (Walker w : kWalkers) {
        // The two chunks take 36 bytes and the tail 100, so the file has 148 bytes. Its declared
        // size is 40, which puts the end at 48, right after 'data'. A header read from the 0xFF
        // tail would claim 4294967295 bytes, so a walk that went on could not end like this.
        const QByteArray content = riffFile(riffChunk("fmt ", kFmt) + data4 + QByteArray(100, '\xFF'), -100);
        const WalkResult r = walk(w, fcc("WAVE"), 1, content);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.code, -10);
        EXPECT_EQ(r.types, QStringList({"fmt ", "data"}));
        EXPECT_EQ(r.fileSize, uint64_t(content.size() - 100));
    }
    (void)smallRiff;
}

TEST(VLChunkListTest, WalkedChunkContents)
{
    // The identifier's 16 bytes come first in a 'uuid' body. The walk must move them to uuid() and
    // leave the 7 bytes of "payload" as data.
    const QByteArray uuidBody = VLUUID::CAFVLAnUUID().dataValue() + "payload";
    const QByteArray caf = cafFile(cafChunk("desc", QByteArray(32, '\1')) + cafChunk("uuid", uuidBody) +
                                   cafChunk("data", QByteArray(10, '\0'), UINT64_MAX));
    for (Walker w : kWalkers) {
        const WalkResult r = walk(w, fcc("CAFF"), 2, caf);
        ASSERT_EQ(r.chunks.size(), 3u);
        // position() is where the chunk's header starts, here right after the 8-byte file header;
        // dataPosition() is where its body starts.
        EXPECT_EQ(r.chunks[0]->position(), 8u);
        EXPECT_EQ(r.chunks[0]->data(), QByteArray(32, '\1'));
        EXPECT_EQ(r.chunks[0]->byteOrder(), 2u);
        EXPECT_EQ(r.chunks[1]->uuid(), VLUUID::CAFVLAnUUID());
        EXPECT_EQ(r.chunks[1]->data(), QByteArray("payload"));
        // Sample data is never loaded: only its place and size.
        EXPECT_TRUE(r.chunks[2]->data().isEmpty());
        // The size field had all bits set; the walk replaced it with the 10 bytes that are left in
        // the file.
        EXPECT_EQ(r.chunks[2]->length(), 10u);
        EXPECT_EQ(r.chunks[2]->dataPosition(), uint64_t(caf.size() - 10));
    }
    const QByteArray wav = riffFile(riffChunk("fmt ", kFmt) + riffChunk("LIST", "INFOIART") + riffChunk("data", "abcd"));
    const WalkResult r = walk(KeepsFiller, fcc("WAVE"), 1, wav);
    ASSERT_EQ(r.chunks.size(), 3u);
    // The first four body bytes of a LIST became the subtype, so data() starts after them.
    EXPECT_EQ(r.chunks[1]->subtype(), fcc("INFO"));
    EXPECT_EQ(r.chunks[1]->data(), QByteArray("IART"));
    EXPECT_EQ(r.chunks[1]->byteOrder(), 1u);
    EXPECT_EQ(r.chunks[2]->length(), 4u);
    EXPECT_TRUE(r.chunks[2]->data().isEmpty());
    // 'APPL' takes its signature only in AIFF and Apple Loops files.
    const QByteArray rex = aiffFile(iffChunk("APPL", "REX abcd"));
    // The same file read as two formats: for 'APLL' the first four bytes move to the subtype, for
    // 'REX1' the subtype stays 0 and all 8 bytes remain in the body.
    EXPECT_EQ(walk(KeepsFiller, fcc("APLL"), 2, rex).chunks.at(0)->subtype(), fcc("REX "));
    EXPECT_EQ(walk(KeepsFiller, fcc("REX1"), 2, rex).chunks.at(0)->subtype(), 0u);
    EXPECT_EQ(walk(KeepsFiller, fcc("REX1"), 2, rex).chunks.at(0)->data(), QByteArray("REX abcd"));
}

// Files that the usual tools write walk to the chunks sndfile-info reports, in order and
// with the same sizes.
TEST(VLChunkListTest, ChunksMatchSndfileInfo)
{
    ZARVO_REQUIRE_TOOL("sox", "ffmpeg", "sndfile-convert", "sndfile-info");
    const QString dir = ZarvoTest::makeTempDir();
    auto p = [&](const char *name) { return dir + QLatin1Char('/') + QLatin1String(name); };
    // ASSERT_EQ leaves this lambda and not the test, so a failing tool is reported and the calls
    // after it still run.
    auto run = [](const QString &program, const QStringList &args) {
        const auto r = ZarvoTest::run(program, args);
        ASSERT_EQ(r.exitCode, 0) << program.toStdString() << ": " << r.err.toStdString();
    };
    run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", p("sox.wav"), "synth", "0.1", "sine", "440"});
    // 8000 samples a second times 0.000375 s makes 3 samples. At one byte each they give a 'data'
    // chunk of odd size.
    run("sox", {"-n", "-r", "8000", "-c", "1", "-b", "8", p("odd.wav"), "synth", "0.000375", "sine", "440"});
    run("sox", {"-n", "-r", "22050", "-c", "1", "-b", "24", p("sox.aif"), "synth", "0.05", "sine", "440"});
    run("sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", p("sox.aifc"), "synth", "0.05", "sine", "440"});
    run("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i", "sine=d=0.1", p("ff.caf")});
    run("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i", "sine=d=0.1", p("ff.wav")});
    run("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i", "sine=d=0.1", p("ff.aiff")});
    run("sndfile-convert", {p("sox.wav"), p("sf.w64")});
    run("sndfile-convert", {p("sox.wav"), p("sf.caf")});
    run("sndfile-convert", {p("sox.wav"), p("sf.aiff")});
    // The script gets the directory as its first argument. 101 frames of one byte give py.aiff an
    // odd number of sample bytes, and setmark adds a marker to py.aifc. The filter silences
    // warnings, such as the one about aifc being deprecated.
    const auto py = ZarvoTest::python(QStringLiteral(R"(
import sys, warnings
warnings.simplefilter('ignore')
import wave, aifc
d = sys.argv[1]
w = wave.open(d + '/py.wav', 'wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050)
w.writeframes(b'\x01\x02' * 101); w.close()
a = aifc.open(d + '/py.aifc', 'wb'); a.setnchannels(1); a.setsampwidth(2); a.setframerate(22050)
a.setmark(1, 5, b'mk'); a.writeframes(b'\x01\x02' * 101); a.close()
a = aifc.open(d + '/py.aiff', 'wb'); a.aiff(); a.setnchannels(1); a.setsampwidth(1); a.setframerate(11025)
a.writeframes(b'\x01' * 101); a.close()
)"),
                                      {dir});
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    // A hand-built Wave64 file whose chunk before 'data' is not a multiple of 8 long.
    ZarvoTest::writeFile(p("hand.w64"),
                         w64File(w64Chunk("fmt ", QByteArray("\1\0\1\0\x44\xAC\0\0\x88\x58\1\0\2\0\x10\0", 16)) +
                                 w64Chunk("levl", "12345") + w64Chunk("data", QByteArray(200, '\0'))));

    struct File {
        const char *name;
        uint32_t format;
        int32_t order;
    };
    // walkFile hands the format and byte order to the source, so they are stated here for each
    // file. AIFF-C files walk as 'AIFF' too.
    const File files[] = {
        {"sox.wav", fcc("WAVE"), 1}, {"odd.wav", fcc("WAVE"), 1},  {"sox.aif", fcc("AIFF"), 2},
        {"sox.aifc", fcc("AIFF"), 2}, {"ff.caf", fcc("CAFF"), 2},  {"ff.wav", fcc("WAVE"), 1},
        {"ff.aiff", fcc("AIFF"), 2}, {"sf.w64", fcc("WV64"), 1},  {"sf.caf", fcc("CAFF"), 2},
        {"sf.aiff", fcc("AIFF"), 2}, {"py.wav", fcc("WAVE"), 1},  {"py.aifc", fcc("AIFF"), 2},
        {"py.aiff", fcc("AIFF"), 2}, {"hand.w64", fcc("WV64"), 1},
    };
    // Chunk lines of sndfile-info: an identifier of up to four characters at the start of
    // the line (IFF chunks indented by one space), then its size.
    const QRegularExpression line(QStringLiteral("^ ?([!-~][ -~]{2,3}?) +: (\\d+)$"));
    // Chunks it does not know it names by a hash: only their size is compared.
    const QRegularExpression unknown(QStringLiteral("^\\*\\*\\* Unknown chunk marker .* with length (\\d+)\\."));
    for (const File &f : files) {
        SCOPED_TRACE(f.name);
        const auto info = ZarvoTest::run(QStringLiteral("sndfile-info"), {p(f.name)});
        ASSERT_EQ(info.exitCode, 0);
        QStringList expected;
        for (const QString &l : QString::fromUtf8(info.out).split(QLatin1Char('\n'))) {
            // A dashed rule ends the part of the log that is read.
            if (l.startsWith(QStringLiteral("-----")))
                break;
            if (const auto u = unknown.match(l); u.hasMatch()) {
                // The question mark takes the place of the type, so the chunk's position in the
                // list and its size still count.
                expected << QStringLiteral("?:") + u.captured(1);
                continue;
            }
            // After one optional blank the pattern wants a visible character, so lines indented
            // further do not match, and neither do names longer than four characters.
            const auto m = line.match(l);
            if (!m.hasMatch())
                continue;
            // The captured identifier has lost its trailing blanks: "fmt" becomes "fmt " again, to
            // equal the walk's four-character type.
            const QString id = m.captured(1).leftJustified(4, QLatin1Char(' '));
            // Container headers look like chunk lines in the log, but the walks list what is
            // inside the container.
            if (id == "RIFF" || id == "FORM" || id == "riff" || id == "RF64")
                continue;
            expected << id + QLatin1Char(':') + m.captured(2);
        }
        // An empty list would mean that the patterns no longer fit the log; the test stops and
        // prints the log instead of comparing with nothing.
        ASSERT_FALSE(expected.isEmpty()) << info.out.toStdString();
        for (Walker w : kWalkers) {
            SCOPED_TRACE(walkerName(w));
            const WalkResult r = walkFile(w, f.format, f.order, p(f.name));
            ASSERT_TRUE(r.ok) << r.code;
            // Rebuilt in the "type:size" form of the expected list. A LIST with 4 bytes after
            // 'INFO' counts 8 here, and a 'uuid' chunk gets its 16 identifier bytes back.
            QStringList got;
            for (const auto &c : r.chunks) {
                // Size fields as the file holds them: prefixes moved out of the body count,
                // and a Wave64 size counts its header.
                uint64_t size = c->length() + (c->subtype() ? 4 : 0) + (c->uuid() ? 16 : 0);
                // A 16-byte 'fmt ' body is therefore compared as 40.
                if (f.format == fcc("WV64"))
                    size += 24;
                QString id = stringWithFourCC(c->type());
                // got.size() is the index of the chunk at hand. Where the log has an unknown
                // marker at that index, the type is dropped and the size alone compared. The bound
                // check comes first because a walk may find more chunks than the log lists.
                if (got.size() < expected.size() && expected[got.size()].startsWith(QStringLiteral("?:")))
                    id = QStringLiteral("?");
                got << id + QLatin1Char(':') + QString::number(size);
            }
            QStringList want = expected;
            // The log includes filler chunks, so they are taken out of a copy for the walk that
            // skips them.
            if (w == SkipsFiller)
                want.removeIf([](const QString &s) { return s.startsWith("JUNK:") || s.startsWith("free:"); });
            EXPECT_EQ(got, want) << info.out.toStdString();
        }
    }
}

// Damaged copies of real files end the walk with the error their damage calls for.
TEST(VLChunkListTest, TruncatedAndOversizedFiles)
{
    ZARVO_REQUIRE_TOOL("sox", "sndfile-convert");
    const QString dir = ZarvoTest::makeTempDir();
    const QString wavPath = dir + "/a.wav";
    // 0.01 s at 44100 Hz makes 441 samples of 2 bytes, 882 bytes in all, so a file that loses its
    // last 10 bytes is cut inside its samples.
    ZarvoTest::run("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", wavPath, "synth", "0.01", "sine", "440"});
    ZarvoTest::run("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", dir + "/a.aif", "synth", "0.01", "sine", "440"});
    ZarvoTest::run("sndfile-convert", {wavPath, dir + "/a.w64"});
    ZarvoTest::run("sndfile-convert", {wavPath, dir + "/a.caf"});
    const QByteArray wav = ZarvoTest::readFile(wavPath);
    const QByteArray aif = ZarvoTest::readFile(dir + "/a.aif");
    const QByteArray w64 = ZarvoTest::readFile(dir + "/a.w64");
    const QByteArray caf = ZarvoTest::readFile(dir + "/a.caf");
    // A file that came out empty stops the test here, before the cases patch it at fixed offsets.
    ASSERT_FALSE(wav.isEmpty() || aif.isEmpty() || w64.isEmpty() || caf.isEmpty());

    // Overwrites as many bytes as `with` has, so the length stays the same and the damage is
    // limited to one field. `b` is a copy, which leaves the original intact for the next case.
    auto patched = [](QByteArray b, int at, const QByteArray &with) { return b.replace(at, with.size(), with); };
    // Cuts the file and corrects the RIFF size to match, for example to 22 for 30 bytes. The
    // container check then passes and the walk gets as far as the cut chunk, which turns -4 into
    // -8.
    auto withRiffSize = [&](QByteArray b, int keep) {
        b.truncate(keep);
        return patched(b, 4, le32(uint32_t(keep - 8)));
    };
    struct Case {
        const char *name;
        uint32_t format;
        int32_t order;
        QByteArray content;
        int code;
        // 1 is no result code in this table and means that both walks end alike. 0 could not serve
        // for that, since it is a result of its own.
        int codeSkippingFiller = 1; // when the walk skipping filler chunks differs
    };
    // The patched offsets are size fields: 4 in the RIFF and FORM headers, 16 for the first chunk
    // of WAVE and AIFF (12-byte header plus type), 56 in Wave64 (40 plus the 16-byte identifier)
    // and 12 in CAF (8 plus type). A cut that leaves the container size readable but too large
    // gives -4, and that includes 8 bytes of WAVE and 30 of Wave64. CAF has no such size, so its
    // cuts show up in the chunks.
    const Case cases[] = {
        {"WAVE cut in its samples", fcc("WAVE"), 1, wav.left(wav.size() - 10), -4},
        {"WAVE cut, RIFF size fixed", fcc("WAVE"), 1, withRiffSize(wav, wav.size() - 10), -8},
        {"WAVE cut inside fmt, RIFF size fixed", fcc("WAVE"), 1, withRiffSize(wav, 30), -8},
        {"WAVE of the RIFF header only", fcc("WAVE"), 1, wav.left(8), -4},
        {"WAVE with RIFF size 0xFFFFFFFF", fcc("WAVE"), 1, patched(wav, 4, le32(0xFFFFFFFF)), -4},
        {"WAVE fmt size 0xFFFFFFFF", fcc("WAVE"), 1, patched(wav, 16, le32(0xFFFFFFFF)), -8},
        {"AIFF cut", fcc("AIFF"), 2, aif.left(aif.size() - 1), -4},
        {"AIFF FORM size 0xFFFFFFFE", fcc("AIFF"), 2, patched(aif, 4, be32(0xFFFFFFFE)), -4},
        {"AIFF first chunk size huge", fcc("AIFF"), 2, patched(aif, 16, be32(0x7FFFFFFF)), -8},
        {"Wave64 cut", fcc("WV64"), 1, w64.left(w64.size() - 1), -4},
        {"Wave64 fmt size 0", fcc("WV64"), 1, patched(w64, 56, le64(0)), -8},
        {"Wave64 fmt size 2^64 - 1", fcc("WV64"), 1, patched(w64, 56, le64(UINT64_MAX)), -8},
        {"Wave64 of 30 bytes", fcc("WV64"), 1, w64.left(30), -4},
        {"CAF cut in its samples", fcc("CAFF"), 2, caf.left(caf.size() - 1), -8},
        {"CAF desc size 2^64 - 2", fcc("CAFF"), 2, patched(caf, 12, be64(UINT64_MAX - 1)), -8},
        // The skipping walk's one retry lands where no header fits, and the walk ends there.
        {"CAF of 10 bytes", fcc("CAFF"), 2, caf.left(10), -8, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        for (Walker w : kWalkers) {
            SCOPED_TRACE(walkerName(w));
            const WalkResult r = walk(w, k.format, k.order, k.content);
            // Falls back to the shared code unless the case names one for the skipping walk.
            const int code = w == SkipsFiller && k.codeSkippingFiller != 1 ? k.codeSkippingFiller : k.code;
            // Unlike in WalkerCases, ok goes with code 0 alone, because no case here expects the
            // -10 warning.
            EXPECT_EQ(r.ok, code == 0);
            EXPECT_EQ(r.code, code);
        }
    }
    // The undamaged files walk cleanly.
    EXPECT_TRUE(walk(KeepsFiller, fcc("WAVE"), 1, wav).ok);
    EXPECT_TRUE(walk(KeepsFiller, fcc("AIFF"), 2, aif).ok);
    EXPECT_TRUE(walk(KeepsFiller, fcc("WV64"), 1, w64).ok);
    EXPECT_TRUE(walk(KeepsFiller, fcc("CAFF"), 2, caf).ok);
}

TEST(VLChunkListTest, ListOverASplitSet)
{
    const QString dir = ZarvoTest::makeTempDir();
    // A dotted name with two channel abbreviations stands for two files, one per channel, and
    // pathForChannel addresses them by index.
    VLAudioFilename::Fields fields;
    fields.scheme = VLAudioFilename::SchemeDotted;
    fields.directory = dir;
    fields.filename = QStringLiteral("kick");
    fields.extension = QStringLiteral("wav");
    fields.channelAbbreviations = QStringList{"L", "R"};
    const VLAudioFilename name(fields);
    ASSERT_EQ(name.numberOfFiles(), 2u);
    // Four chunks, of which the skipping walk keeps three.
    const QByteArray left = riffFile(riffChunk("fmt ", kFmt) + riffChunk("JUNK", "jj") +
                                     riffChunk("LIST", "INFOab") + riffChunk("data", "ab"));
    const QByteArray right = riffFile(riffChunk("fmt ", kFmt) + riffChunk("smpl", "xyz") + riffChunk("data", "cd"));
    ZarvoTest::writeFile(name.pathForChannel(0), left);
    // The four extra bytes lie past the end that the RIFF header declares, which costs a warning
    // but not the list.
    ZarvoTest::writeFile(name.pathForChannel(1) , right + "tail");

    VLChunkSourceRecord source(fcc("WAVE"), 1);
    source.setFilename(name);
    // The source carries the size of the first member, 70 bytes; the second is 62 bytes long with
    // its tail.
    source.setFileSize(uint64_t(left.size()));
    VLError e;
    // The error is filled for a warning too, so success has to be read from the returned list and
    // not from the error.
    auto list = VLChunkList::chunkListForAudioFile(source, &e);
    ASSERT_TRUE(list);
    EXPECT_EQ(e.code(), -10); // the second file declares less than it holds
    ASSERT_EQ(list->numberOfFiles(), 2u);
    EXPECT_EQ(list->list()[0].size(), 3u); // JUNK skipped
    EXPECT_EQ(list->list()[1].size(), 3u);

    EXPECT_EQ(list->chunkOfType(fcc("LIST"), fcc("INFO"))->data(), QByteArray("ab"));
    // The subtype has to match as well, and the LIST in this set is an 'INFO' one.
    EXPECT_FALSE(list->chunkOfType(fcc("LIST"), fcc("adtl")));
    // Without a file index the first file is searched, and 'smpl' is in the second.
    EXPECT_FALSE(list->chunkOfType(fcc("smpl")));
    EXPECT_EQ(list->chunkOfTypeInFileIndex(fcc("smpl"), 1)->data(), QByteArray("xyz"));
    // An index past the last file finds nothing.
    EXPECT_FALSE(list->chunkOfTypeInFileIndex(fcc("smpl"), 2));
    // 12 bytes of RIFF header, 24 of 'fmt ' (8 + 16) and 12 of 'smpl' (8 + 3 and a pad byte).
    EXPECT_EQ(list->chunkOfTypeInFileIndex(fcc("data"), 1)->position(), 12u + 24u + 12u);

    // Marking goes over the whole set, unlike chunkOfType: one call covers 'fmt ' in both files,
    // as the unused list below shows. The 'adtl' call matches no chunk, so the LIST stays unused.
    list->usedChunkOfType(fcc("fmt "));
    list->usedChunkOfType(fcc("LIST"), fcc("adtl"));
    list->usedChunkOfType(fcc("data"));
    QStringList unused;
    for (const auto &c : list->unusedChunks())
        unused << stringWithFourCC(c->type());
    EXPECT_EQ(unused, QStringList({"LIST", "smpl"}));
    EXPECT_TRUE(list->description().contains(QStringLiteral("VLChunk 'smpl' 3 bytes")));

    // A missing member ends the construction with the file layer's error.
    VLFile::deleteFileAtPath(name.pathForChannel(1));
    // The set is all or nothing: the first file is still intact, yet no list comes back.
    VLError missing;
    EXPECT_FALSE(VLChunkList::chunkListForAudioFile(source, &missing));
    EXPECT_TRUE(VLFile::isNotFoundError(missing)) << missing.description().toStdString();
    // A damaged member fails it with the walk's error.
    ZarvoTest::writeFile(name.pathForChannel(1), riffFile(riffChunk("fmt ", kFmt), 10));
    // The member declares 10 bytes more than it holds, hence -4.
    VLError damaged;
    EXPECT_FALSE(VLChunkList::chunkListForAudioFile(source, &damaged));
    EXPECT_EQ(damaged.code(), -4);

    // REX and ReCycle files have no chunk list.
    VLChunkSourceRecord rex(fcc("REX2"), 2);
    // The error argument may be left out. The result is a list with no files rather than a null
    // one, so the lookups below can run and find nothing.
    auto empty = VLChunkList::chunkListForAudioFile(rex);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->numberOfFiles(), 0u);
    EXPECT_FALSE(empty->chunkOfType(fcc("data")));
    EXPECT_TRUE(empty->unusedChunks().empty());
}

TEST(VLChunkListTest, ResourceForksAndLookups)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = dir + "/s.sd2";
    // The chunks come from the resources added below; this plain content plays no part in them.
    ZarvoTest::writeFile(path, QByteArray(100, '\0'));
    auto fork = VLResourceFile::createWithPath(path);
    ASSERT_TRUE(fork);
    // Two resources share the type 'STR ' and differ in ID and name, and the third has no name, so
    // the lookups below have something to tell apart.
    ASSERT_TRUE(fork->addResources({VLResource(fcc("STR "), 1000, "44100", QStringLiteral("sample-rate")),
                                    VLResource(fcc("STR "), 1001, "16", QStringLiteral("sample-size")),
                                    VLResource(fcc("sdML"), 1000, "marker")}));
    // A resource turns into a chunk with the same type, ID, name and data, and its format is set
    // to 'SDII'.
    const VLChunkArray chunks = VLAudioFileChunks::chunksForResourceFile(*fork);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0]->format(), fcc("SDII"));
    EXPECT_EQ(chunks[1]->chunkID(), 1001);
    EXPECT_EQ(chunks[1]->name(), QStringLiteral("sample-size"));
    EXPECT_TRUE(chunks[2]->name().isNull());

    using namespace VLAudioFileChunks;
    // Two chunks have this type, and the first in list order wins.
    EXPECT_EQ(chunkOfTypeInList(fcc("STR "), chunks), chunks[0]);
    EXPECT_EQ(chunkOfTypeChunkIDInList(fcc("STR "), 1001, chunks), chunks[1]);
    EXPECT_FALSE(chunkOfTypeChunkIDInList(fcc("STR "), 1002, chunks));
    EXPECT_EQ(chunkOfTypeInList(fcc("STR "), QStringLiteral("sample-size"), chunks), chunks[1]);
    EXPECT_FALSE(chunkOfTypeInList(fcc("sdML"), QString(""), chunks));
    // A null name finds the resource that was added without one.
    EXPECT_EQ(chunkOfTypeInList(fcc("sdML"), QString(), chunks), chunks[2]);
    EXPECT_FALSE(chunkOfTypeInList(fcc("STR "), VLChunkArray{}));

    // The filename is enough for a resource fork: no file size is set.
    VLChunkSourceRecord sd2(fcc("SDII"), 2);
    sd2.setFilename(VLAudioFilename(path));
    auto list = VLChunkList::chunkListForAudioFile(sd2);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->chunkOfTypeChunkID(fcc("STR "), 1000)->data(), QByteArray("44100"));
    EXPECT_EQ(list->chunkOfType(fcc("STR "), QStringLiteral("sample-size"))->chunkID(), 1001);
    // This lookup takes the path as an argument and reads the resources itself, so it does not
    // need the list.
    EXPECT_EQ(chunkOfTypeAtPath(sd2, fcc("sdML"), path)->data(), QByteArray("marker"));

    // UUID lookups match only 'uuid' chunks with that identifier.
    auto u = VLChunk::chunk();
    // Both chunks carry the same UUID, and the 'info' one stands first in the list, so a search
    // that ignored the type would return the wrong chunk.
    u->setType(fcc("uuid"));
    u->setUUID(VLUUID::CAFVLAnUUID());
    auto other = VLChunk::chunk();
    other->setType(fcc("info"));
    other->setUUID(VLUUID::CAFVLAnUUID());
    EXPECT_EQ(chunkWithUUIDInList(VLUUID::CAFVLAnUUID(), {other, u}), u);
    // A default-constructed UUID matches neither of them.
    EXPECT_FALSE(chunkWithUUIDInList(VLUUID(), {other, u}));
}

TEST(VLChunkListTest, ChunkOfTypeAtPath)
{
    // 'note' has an odd body of 3 bytes, followed by a pad byte that must not show up in its data.
    const QString path = writeTemp(riffFile(riffChunk("fmt ", kFmt) + riffChunk("note", "abc") + riffChunk("data", "ab")));
    VLChunkSourceRecord wave(fcc("WAVE"), 1);
    // The source gives the format and byte order but no filename or file size; the path argument
    // has to be enough.
    EXPECT_EQ(VLAudioFileChunks::chunkOfTypeAtPath(wave, fcc("note"), path)->data(), QByteArray("abc"));
    EXPECT_FALSE(VLAudioFileChunks::chunkOfTypeAtPath(wave, fcc("smpl"), path));
    // A file that can't be opened gives no chunk, just as an absent type does, so the result alone
    // does not tell the two apart.
    EXPECT_FALSE(VLAudioFileChunks::chunkOfTypeAtPath(wave, fcc("note"), path + ".missing"));
    VLChunkSourceRecord rex(fcc("RCY "), 2);
    // 'RCY ' is a format without chunks to walk, so nothing is found although the file holds a
    // 'note'.
    EXPECT_FALSE(VLAudioFileChunks::chunkOfTypeAtPath(rex, fcc("note"), path));
    VLChunkSourceRecord aiff(fcc("AIFF"), 2);
    // The source's format decides how the file is read: taken as AIFF, this RIFF file yields no
    // chunk.
    EXPECT_FALSE(VLAudioFileChunks::chunkOfTypeAtPath(aiff, fcc("note"), path));
}
