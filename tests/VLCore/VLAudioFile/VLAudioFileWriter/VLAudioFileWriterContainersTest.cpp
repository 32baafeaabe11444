// The NeXT/Sun, CAF and Sound Designer writers: header fields against the public layouts
// (read by a small Python reader and by ffprobe, sndfile-info and soundfile), labels and
// metadata, split sets of mono members, and our reader opening every file written.
#include "WriterTestSupport.h"

#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLChannelsList.h"
#include "VLDefaults.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLWaveformCache.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string_view>
#include <thread>

using namespace WriterTestSupport;

namespace {

// Reads four bytes as a big-endian number through a raw pointer, without a check against the
// array's length. The caller must know that `at + 4` lies within `b`; where a size is asserted
// first, as for the region list of a Sound Designer II fork, that assertion has to stay ahead of
// the call.
uint32_t be32(const QByteArray &b, qsizetype at) { return VLByteOrder::loadBE32(b.constData() + at); }

// A CAF reader of the public layout: chunk list, 'desc' flags, markers and regions with
// their names from 'strg', 'info' and whether the analysis 'uuid' is there. JSON out.
const char *kCAFScript = R"PY(
import sys, struct, json
data = open(sys.argv[1], 'rb').read()
assert data[:4] == b'caff' and struct.unpack('>HH', data[4:8]) == (1, 0), 'file header'
pos, chunks, out = 8, [], {}
while pos + 12 <= len(data):
    kind = data[pos:pos+4].decode('latin-1')
    size = struct.unpack('>q', data[pos+4:pos+12])[0]
    body = data[pos+12:pos+12+size] if size >= 0 else data[pos+12:]
    chunks.append([kind, size])
    out.setdefault('bodies', {})[kind] = body
    pos += 12 + (size if size >= 0 else len(body))
assert pos == len(data), 'chunks end at %d of %d' % (pos, len(data))
bodies = out.pop('bodies')
res = {'chunks': [c[0] for c in chunks]}
d = bodies['desc']
rate, fmt, flags, bpp, fpp, ch, bits = struct.unpack('>d4sIIIII', d)
res['desc'] = [rate, fmt.decode(), flags, bpp, fpp, ch, bits]
res['dataSize'] = [c[1] for c in chunks if c[0] == 'data'][0]
strings = {}
if 'strg' in bodies:
    s = bodies['strg']
    n = struct.unpack('>I', s[:4])[0]
    table = s[4 + 12 * n:]
    for i in range(n):
        sid, off = struct.unpack('>Iq', s[4 + 12 * i:16 + 12 * i])
        strings[sid] = table[off:table.index(b'\0', off)].decode('utf-8')
def marker(b, at):
    t, frame, sid = struct.unpack('>IdI', b[at:at+16])
    assert b[at+16:at+24] == b'\xff' * 8, 'SMPTE time'
    return [struct.pack('>I', t).decode('latin-1') if t else 0, frame, strings.get(sid) if sid else None, sid]
if 'mark' in bodies:
    m = bodies['mark']
    n = struct.unpack('>I', m[4:8])[0]
    res['markers'] = [marker(m, 8 + 28 * i) for i in range(n)]
if 'regn' in bodies:
    r = bodies['regn']
    n, at, res['regions'] = struct.unpack('>I', r[4:8])[0], 8, []
    for i in range(n):
        rid, fl, nm = struct.unpack('>III', r[at:at+12])
        res['regions'].append([rid, fl, [marker(r, at + 12 + 28 * k) for k in range(nm)]])
        at += 12 + 28 * nm
if 'info' in bodies:
    b = bodies['info']
    n = struct.unpack('>I', b[:4])[0]
    parts = b[4:].split(b'\0')
    res['info'] = {parts[2*i].decode(): parts[2*i+1].decode() for i in range(n)}
if 'inst' in bodies:
    res['inst'] = list(struct.unpack('>f4Bf', bodies['inst'][:12]))
res['analysis'] = any(k == 'uuid' and bodies['uuid'][:16].hex() == '7f5e8ef2c02940c5b453855b59ea6c18' for k in res['chunks'])
print(json.dumps(res))
)PY";

// Runs the CAF script on one file and hands its JSON back as an object. A Python assertion ends
// the script with a non-zero exit code before it prints, so the failure is recorded here with the
// script's message and an empty object is returned. The check is an EXPECT because GoogleTest's
// ASSERT macros can't return from a function that has a result.
QJsonObject cafLayout(const QString &path)
{
    const auto r = ZarvoTest::python(QString::fromUtf8(kCAFScript), {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// Returns ffprobe's answer as "key=value" lines without section wrappers. The lines come in
// ffprobe's own order, not in that of `entries`: a request for codec_name, channels, sample_rate
// is answered with sample_rate before channels, so expected texts have to follow the output. The
// exit code isn't looked at; a file ffprobe can't read shows up as a text that differs.
std::string probe(const QString &path, const char *entries)
{
    const auto r = ZarvoTest::run("ffprobe", {"-v", "error", "-show_entries", QString::fromLatin1(entries), "-of",
                                              "default=nw=1", path});
    return r.out.toStdString();
}

// Builds a format row with linear PCM as the default encoding. A `byteOrder` of 1 asks for
// little-endian samples; with the default 0 the 64-bit CAF below is expected to come out
// big-endian.
Format format(const char *name, uint32_t container, int32_t depth, bool isFloat = false,
              uint32_t encoding = VLFourCC("lpcm"), int32_t byteOrder = 0)
{
    return Format{name, container, depth, isFloat, encoding, byteOrder, ""};
}

} // namespace

// --- NeXT/Sun ---------------------------------------------------------------------------------

TEST(VLAudioFileWriterContainersTest, NeXTHeaderFieldsAndEncodings)
{
    ZARVO_REQUIRE_TOOL("sndfile-info");
    const QString dir = ZarvoTest::makeTempDir();
    struct Case {
        Format format;
        uint32_t encoding;
        uint32_t bytes;
    };
    // The last two columns are the expected encoding number at header offset 12 and the bytes one
    // sample takes in the file. A depth between two widths takes the next wider one: 12 bits are
    // stored as 16 (encoding 3, 2 bytes) and 20 bits as 24 (encoding 4, 3 bytes). The companded
    // rows ask for depth 16 but take one byte per sample.
    const Case cases[] = {
        {format("8", VLFourCC("ULAW"), 8), 2, 1},
        {format("12", VLFourCC("ULAW"), 12), 3, 2},
        {format("16", VLFourCC("ULAW"), 16), 3, 2},
        {format("20", VLFourCC("ULAW"), 20), 4, 3},
        {format("24", VLFourCC("ULAW"), 24), 4, 3},
        {format("32", VLFourCC("ULAW"), 32), 5, 4},
        {format("float", VLFourCC("ULAW"), 32, true), 6, 4},
        {format("ulaw", VLFourCC("ULAW"), 16, false, VLFourCC("ulaw")), 1, 1},
        {format("alaw", VLFourCC("ULAW"), 16, false, VLFourCC("alaw")), 27, 1},
        // Little-endian asked: NeXT/Sun samples are big-endian all the same.
        {format("16le", VLFourCC("ULAW"), 16, false, VLFourCC("lpcm"), 1), 3, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format.name);
        auto w = configuredWriter(c.format, 2, 22050, dir);
        const auto s = signal(2, 301);
        ASSERT_TRUE(writeSignal(*w, s));
        const QString path = dir + "/" + c.format.name + ".au";
        ASSERT_TRUE(w->saveToPath(path));
        const QByteArray b = ZarvoTest::readFile(path);
        EXPECT_EQ(b.left(4), QByteArray(".snd"));
        EXPECT_EQ(be32(b, 4), 24u);
        // The data size counts the samples of both channels without the header. For 24 bits that
        // is 301 * 2 * 3 = 1806 bytes, and the file size checked below is then 24 + 1806 = 1830,
        // which leaves no room for anything after the last sample.
        EXPECT_EQ(be32(b, 8), 301u * 2 * c.bytes);
        EXPECT_EQ(be32(b, 12), c.encoding);
        EXPECT_EQ(be32(b, 16), 22050u);
        EXPECT_EQ(be32(b, 20), 2u);
        EXPECT_EQ(b.size(), 24 + 301 * 2 * qsizetype(c.bytes));
        const auto info = ZarvoTest::run("sndfile-info", {path});
        // The " => " behind the number closes it off, so that a search for encoding 2 can't be
        // satisfied by a line that says 27.
        for (const QString &line : {QStringLiteral("Encoding    : %1 => ").arg(c.encoding),
                                    QStringLiteral("Frames      : 301"), QStringLiteral("Channels    : 2")})
            EXPECT_TRUE(info.out.contains(line.toUtf8())) << info.out.toStdString();
        VLError error;
        auto file = VLAudioFile::audioFileWithPath(path, &error);
        ASSERT_TRUE(file) << error.description().toStdString();
        EXPECT_EQ(file->frames(), 301u);
        EXPECT_EQ(file->numberOfChannels(), 2u);
    }
    // Samples no header number describes are refused before anything is written.
    auto wide = configuredWriter(format("double", VLFourCC("ULAW"), 64, true), 1, 44100, dir);
    wide->setDepth(64);
    wide->setIsFloatingPoint(true);
    VLError error;
    EXPECT_FALSE(wide->beginWrite(&error));
    EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
    EXPECT_TRUE(wide->filePaths().isEmpty());
}

// --- CAF --------------------------------------------------------------------------------------

TEST(VLAudioFileWriterContainersTest, CAFDescriptionLabelsAndMetadata)
{
    ZARVO_REQUIRE_TOOL("ffprobe", "sndfile-info");
    const QString dir = ZarvoTest::makeTempDir();
    auto w = configuredWriter(format("caf", VLFourCC("CAFF"), 32, true, VLFourCC("lpcm"), 1), 2, 48000, dir);
    // This marker is added first although it lies later than the next one. The file is expected to
    // keep the list's order, with frame 24000 ahead of frame 12000, so the checks below go by
    // index and not by time.
    w->markerList()->addMarkerWithPosition(0.5, QStringLiteral("Hit ü"));
    w->markerList()->addMarkerWithPosition(0.25);
    // Index 1 is the marker at 0.25 s. Its name is taken away explicitly, to get the case of a
    // label without a string.
    w->markerList()->markerAtIndex(1)->setName(std::nullopt);
    // The range is a start and a length, not a start and an end: {0.1, 0.2} ends at 0.3 s, which
    // is frame 14400 at 48000 Hz and is checked as such below.
    w->regionList()->addRegionWithID(1, VLRange{0.1, 0.2})->setName(QStringLiteral("Verse"));
    // The order matters twice: the `flags` table below follows it, shifted by one for the region
    // in front, and the loop types read back are compared with this array by index.
    const VLLoop::LoopType types[] = {VLLoop::Forward, VLLoop::ForwardBackward, VLLoop::Backward, VLLoop::NoLoop};
    for (const auto type : types)
        w->loopList()->addLoopWithLength(0.01)->setLoopType(type);
    // The keys take three routes. The four MIDI values belong in 'inst'; the text, the number and
    // the date become strings in 'info'; the list and the boolean have no text form there and must
    // be left out.
    w->addMetadata({{"baseNote", 61},
                    {"detune", -25},
                    {"lowNote", 10},
                    {"highNote", 100},
                    {"artist", QStringLiteral("Ünïcode")},
                    {"tempo", 96.5},
                    {"recorded", QDateTime(QDate(2024, 1, 5), QTime(10, 20, 30), Qt::UTC)},
                    {"listed", QVariantList{1, 2}},
                    {"flag", true}},
                   true);
    // 4800 frames are 0.1 s at 48000 Hz, so both markers and the end of the region lie past the
    // last sample. Their positions are still expected in the file as they were set, not moved back
    // to its end.
    ASSERT_TRUE(writeSignal(*w, signal(2, 4800)));
    const QString path = dir + "/labels.caf";
    ASSERT_TRUE(w->saveToPath(path));

    const QJsonObject caf = cafLayout(path);
    // 32-bit float little-endian: flags 3; 8 bytes per two-channel packet.
    EXPECT_EQ(QJsonDocument(caf["desc"].toArray()).toJson(QJsonDocument::Compact),
              QByteArray(R"([48000,"lpcm",3,8,1,2,32])"));
    // A CAF 'data' chunk starts with a four-byte edit count ahead of the samples, and its size
    // includes that count: 4 + 4800 * 8 = 38404.
    EXPECT_EQ(caf["dataSize"].toInteger(), 4 + 4800 * 8);
    const QJsonArray markers = caf["markers"].toArray();
    ASSERT_EQ(markers.size(), 2);
    // The script gives a marker as [type, frame, name, string ID], so index 1 is the position: 0.5
    // s * 48000 = 24000.
    EXPECT_EQ(markers[0].toArray()[1].toDouble(), 24000.0);
    EXPECT_EQ(markers[0].toArray()[2].toString(), QStringLiteral("Hit ü"));
    // A marker without a name has string ID 0 and nothing in 'strg'.
    EXPECT_EQ(markers[1].toArray()[3].toInt(), 0);
    const QJsonArray regions = caf["regions"].toArray();
    // CAF keeps regions and loops in the same chunk: the one region comes first, then the four
    // loops, with IDs running on from 1 to 5.
    ASSERT_EQ(regions.size(), 5);
    // CAF adds up bits here: 1 for looping, 2 for forward and 4 for backward. Forward is 1 + 2 =
    // 3, there and back 1 + 2 + 4 = 7, backward 1 + 4 = 5. The region and the "no loop" both have
    // 0, so the flags alone can't tell them apart.
    const int flags[] = {0, 3, 7, 5, 0};
    // The type of the first marker separates a loop from a region. The "no loop" still begins with
    // a loop marker, which is what lets it be told from a plain region that also has flags 0.
    const char *begins[] = {"rbeg", "slbg", "slbg", "slbg", "slbg"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QJsonArray r = regions[i].toArray();
        EXPECT_EQ(r[0].toInt(), i + 1);
        EXPECT_EQ(r[1].toInt(), flags[i]);
        EXPECT_EQ(r[2].toArray()[0].toArray()[0].toString(), QString::fromLatin1(begins[i]));
    }
    // The second marker of a region is its end. The comparison allows for the last bits of a
    // double, since 0.1 + 0.2 isn't exactly 0.3 in binary.
    EXPECT_DOUBLE_EQ(regions[0].toArray()[2].toArray()[1].toArray()[1].toDouble(), 0.3 * 48000);
    EXPECT_EQ(regions[0].toArray()[2].toArray()[0].toArray()[2].toString(), QStringLiteral("Verse"));
    const QJsonObject info = caf["info"].toObject();
    EXPECT_EQ(info["artist"].toString(), QStringLiteral("Ünïcode"));
    EXPECT_EQ(info["tempo"].toString(), QStringLiteral("96.5"));
    EXPECT_EQ(info["recorded"].toString(), QStringLiteral("2024-01-05T10:20:30Z"));
    EXPECT_FALSE(info.contains("listed"));
    EXPECT_FALSE(info.contains("flag"));
    EXPECT_FALSE(info.contains("baseNote")); // in 'inst'
    const QJsonArray inst = caf["inst"].toArray();
    ASSERT_EQ(inst.size(), 6);
    // CAF has no detune field, so the cents go into the fraction of the base note: 61 + (-25 /
    // 100) = 60.75. Our reader has to split that into 61 and -25 again, as checked below, and not
    // into 60 and 75.
    EXPECT_FLOAT_EQ(float(inst[0].toDouble()), 60.75f);
    EXPECT_EQ(inst[1].toInt(), 10);
    EXPECT_EQ(inst[2].toInt(), 100);

    EXPECT_EQ(probe(path, "stream=codec_name,channels,sample_rate"),
              "codec_name=pcm_f32le\nsample_rate=48000\nchannels=2\n");
    const auto sndfile = ZarvoTest::run("sndfile-info", {path});
    EXPECT_TRUE(sndfile.out.contains("Frames      : 4800")) << sndfile.out.toStdString();

    // Our reader: the same labels, loop types and MIDI values.
    VLError error;
    auto file = VLAudioFile::audioFileWithPath(path, &error);
    ASSERT_TRUE(file) << error.description().toStdString();
    EXPECT_EQ(file->frames(), 4800u);
    EXPECT_EQ(file->markerList()->count(), 2);
    EXPECT_EQ(file->regionList()->count(), 1);
    ASSERT_EQ(file->loopList()->count(), 4);
    // Compares the three types that play. The fourth loop, the "no loop", is covered by the count
    // of four above; its type isn't compared here.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<const VLLoop &>(*file->loopList()->labelAtIndex(i)).loopType(), types[i]);
    EXPECT_EQ(file->MIDIBaseNote(), 61);
    EXPECT_EQ(file->detune(), -25);
    EXPECT_EQ(file->metadata().value("artist").toString(), QStringLiteral("Ünïcode"));
}

// --- Split sets -------------------------------------------------------------------------------

TEST(VLAudioFileWriterContainersTest, SplitMembersAreMonoFilesOfTheirOwnSize)
{
    ZARVO_REQUIRE_TOOL("ffprobe", "ffmpeg");
    const QString dir = ZarvoTest::makeTempDir();
    struct Case {
        Format format;
        const char *extension;
    };
    for (const Case &c : {Case{format("au", VLFourCC("ULAW"), 16), "au"}, Case{format("caf", VLFourCC("CAFF"), 24), "caf"}}) {
        SCOPED_TRACE(c.extension);
        auto w = configuredWriter(c.format, 2, 44100, dir);
        // Turning interleaving off gives each channel a mono file of its own, so two paths are
        // expected after the save.
        w->setInterleaved(false);
        ASSERT_TRUE(writeSignal(*w, signal(2, 1000)));
        ASSERT_TRUE(w->saveToPath(dir + "/Split." + c.extension));
        ASSERT_EQ(w->filePaths().size(), 2);
        for (const QString &member : w->filePaths()) {
            SCOPED_TRACE(member.toStdString());
            EXPECT_EQ(probe(member, "stream=channels"), "channels=1\n");
            // Decoding to 32-bit samples makes the expected size the same for the 16-bit and the
            // 24-bit row: 1000 frames * 1 channel * 4 bytes = 4000. A member whose header gave the
            // size of the whole set, or that held both channels, would not decode to that count.
            const auto decoded = ZarvoTest::run("ffmpeg", {"-v", "error", "-i", member, "-f", "s32le", "-"});
            EXPECT_EQ(decoded.out.size(), 1000 * 4);
        }
        VLError error;
        // Goes the other way: the two mono members, each complete on its own, are opened together
        // as one file of two channels. The length stays 1000 frames and isn't the sum over the
        // members.
        auto file = VLAudioFile::createWithWriter(*w, &error);
        ASSERT_TRUE(file) << error.description().toStdString();
        EXPECT_EQ(file->numberOfChannels(), 2u);
        EXPECT_EQ(file->frames(), 1000u);
    }
}

// CAF sizes are 64 bits: a file past 2 GiB is written whole and says its length (64-bit
// float mono, so that the fewest samples pass the mark; written once, then deleted).
TEST(VLAudioFileWriterContainersTest, CAFPast2GiBKeepsItsLength)
{
    ZARVO_REQUIRE_TOOL("ffprobe");
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("large"));
    // A block of 2^20 frames goes 256 times into 2^28, so the samples are fed in 256 full blocks
    // and a last one of 1000 frames. Only one block is held in memory by the test, and it is
    // filled once and written again each time.
    constexpr uint32_t kBlock = 1u << 20;
    constexpr uint64_t kFrames = (uint64_t(1) << 28) + 1000; // 2 GiB + 8000 bytes of samples
    auto w = configuredWriter(format("caf", VLFourCC("CAFF"), 64, true), 1, 48000, dir);
    w->setWriteAnalysis(false);
    ASSERT_TRUE(w->beginWrite());
    auto block = VLNativeAudioBuffer::createWithChannels(1, kBlock);
    std::fill(block->channel(0), block->channel(0) + kBlock, 0.25f);
    // The range cuts the last block to what is left of `kFrames`. Without the look at `hasFailed`
    // a full disk would be noticed only after the remaining blocks had been fed as well; this way
    // the loop stops and `endWrite` reports the error.
    for (uint64_t done = 0; done < kFrames && !w->hasFailed(); done += kBlock)
        w->writeBuffer(*block, VLSampleRange{0, uint32_t(std::min<uint64_t>(kBlock, kFrames - done))});
    VLError error;
    ASSERT_TRUE(w->endWrite(&error)) << error.description().toStdString();
    const QString path = w->filePath();
    // Deletes the large file when the test ends, also when an assertion below returns early. It
    // shares ownership of the writer, so the writer is still there when the destructor runs.
    // `file` is declared later and is therefore destroyed first, before the samples it was opened
    // on are deleted.
    struct Remove {
        std::shared_ptr<VLAudioFileWriter> writer;
        ~Remove() { writer->deleteFiles(); }
    } remove{w};
    // The one is widened to 64 bits before the shift; 2^31 doesn't fit a signed 32-bit integer,
    // and that is the very mark this file has to pass.
    EXPECT_GT(QFileInfo(path).size(), qint64(1) << 31);
    // For PCM, ffprobe counts the duration in sample frames, so the expected number is the frame
    // count itself: 2^28 + 1000 = 268436456.
    EXPECT_EQ(probe(path, "stream=codec_name,channels,duration_ts"),
              "codec_name=pcm_f64be\nchannels=1\nduration_ts=" + std::to_string(kFrames) + "\n");
    auto file = VLAudioFile::audioFileWithPath(path, &error);
    ASSERT_TRUE(file) << error.description().toStdString();
    EXPECT_EQ(file->frames(), kFrames);
}

// --- Sound Designer ---------------------------------------------------------------------------

namespace {

// The resources of a sidecar as the public layouts have them: AppleDouble entries, then the
// classic fork's map. JSON: entries [[id, offset, length]], resources {"type/id": [name, hex]}.
const char *kForkScript = R"PY(
import sys, struct, json
b = open(sys.argv[1], 'rb').read()
magic, version = struct.unpack('>II', b[:8])
assert (magic, version) == (0x00051607, 0x00020000), 'AppleDouble header'
n = struct.unpack('>H', b[24:26])[0]
entries = [list(struct.unpack('>III', b[26 + 12 * i:38 + 12 * i])) for i in range(n)]
fork_at = [e for e in entries if e[0] == 2][0][1]
f = b[fork_at:]
data_off, map_off = struct.unpack('>II', f[:8])
m = f[map_off:]
types_off, names_off = struct.unpack('>HH', m[24:28])
t = m[types_off:]
res = {}
for i in range(struct.unpack('>H', t[:2])[0] + 1):
    kind, count, ref_off = struct.unpack('>4sHH', t[2 + 8 * i:10 + 8 * i])
    for k in range(count + 1):
        rid, name_off, attr_and_data = struct.unpack('>hHI', t[ref_off + 12 * k:ref_off + 8 + 12 * k])
        at = data_off + (attr_and_data & 0xFFFFFF)
        size = struct.unpack('>I', f[at:at + 4])[0]
        name = None
        if name_off != 0xFFFF:
            ln = m[names_off + name_off]
            name = m[names_off + name_off + 1:names_off + name_off + 1 + ln].decode('mac_roman')
        res['%s/%d' % (kind.decode('mac_roman'), rid)] = [name, f[at + 4:at + 4 + size].hex()]
print(json.dumps({'entries': entries, 'resources': res}))
)PY";

// Takes the path of the sample file and reads the sidecar that belongs to it, so callers never
// build the sidecar's name themselves. As with the CAF script, a failed Python assertion is
// recorded here and leaves an empty object.
QJsonObject forkLayout(const QString &path)
{
    const auto r = ZarvoTest::python(QString::fromUtf8(kForkScript), {VLFile::sidecarPathForPath(path)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// Looks up a resource by "type/id", for instance "STR /1000", where the blank is part of the
// four-character type. The script stores [name, hex], so index 1 holds the data, without the
// four-byte length that precedes it in the fork.
QByteArray resourceData(const QJsonObject &fork, const char *key)
{
    return QByteArray::fromHex(fork["resources"].toObject()[key].toArray()[1].toString().toLatin1());
}

} // namespace

TEST(VLAudioFileWriterContainersTest, SoundDesignerIIForkAndSamples)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = dir + "/take.sd2";
    // An older file of that name: the save replaces it and its fork.
    ZarvoTest::writeFile(path, "old samples");
    // The fork script insists on the AppleDouble magic at the start, so a sidecar that still began
    // with this text would stop it.
    ZarvoTest::writeFile(VLFile::sidecarPathForPath(path), "old fork");
    auto w = configuredWriter(format("sd2", VLFourCC("SDII"), 16), 2, 44100, dir);
    w->markerList()->addMarkerWithPosition(0.01, QStringLiteral("Hit"));
    // 40 characters are more than a region entry has room for, which sets up the check of the
    // shortened name below.
    w->regionList()->addRegionWithID(1, VLRange{0.001, 0.002})->setName(QString(40, QLatin1Char('r')));
    w->loopList()->addLoopWithLength(0.004)->setLoopType(VLLoop::Backward);
    w->loopList()->addLoopWithLength(0.003)->setLoopType(VLLoop::NoLoop);
    w->addMetadata({{"userKey", QStringLiteral("kept")}}, true);
    const auto s = signal(2, 2000);
    ASSERT_TRUE(writeSignal(*w, s));
    VLError error;
    // Saves through instructions rather than `saveToPath`, and the next line makes sure that the
    // writer took over exactly the asked path although a file of that name was there.
    ASSERT_TRUE(w->saveWithInstructions({{"path", path}}, &error)) << error.description().toStdString();
    ASSERT_EQ(w->filePath(), path);
    // The data fork holds only samples.
    EXPECT_EQ(QFileInfo(path).size(), 2000 * 4);

    // An AppleDouble header takes 26 bytes and 12 more for each entry. With two entries the Finder
    // information therefore starts at 26 + 2 * 12 = 50, and after its 32 bytes the fork starts at
    // 82. The fork's length is taken from the file itself, so the comparison below fixes the IDs
    // and offsets but not that length.
    const QJsonObject fork = forkLayout(path);
    // Finder information first, the fork at 0x52.
    EXPECT_EQ(QJsonDocument(fork["entries"].toArray()).toJson(QJsonDocument::Compact).toStdString(),
              "[[9,50,32],[2,82," + std::to_string(fork["entries"].toArray()[1].toArray()[2].toInt()) + "]]");
    const QJsonObject res = fork["resources"].toObject();
    EXPECT_EQ(res["STR /1000"].toArray()[0].toString(), QStringLiteral("sample-size"));
    // These resources are Pascal strings, a length byte and then the text. The literal is in two
    // parts because a hex escape takes in every hex digit that follows: "\x012" would be one
    // character.
    EXPECT_EQ(resourceData(fork, "STR /1000"), QByteArray("\x01" "2"));
    // The length byte 0x0c is 12, the number of characters in "44100.000000". The rate is written
    // as text with six decimals.
    EXPECT_EQ(resourceData(fork, "STR /1001"), QByteArray("\x0c" "44100.000000"));
    EXPECT_EQ(resourceData(fork, "STR /1002"), QByteArray("\x01" "2"));
    const QByteArray regions = resourceData(fork, "ddRL/1000");
    // A head of 18 bytes and 56 bytes for each region. The entry ends with the name field: 24
    // bytes, then a length byte and 31 characters, 24 + 1 + 31 = 56. The size is asserted first
    // because the lines below read at fixed offsets.
    ASSERT_EQ(regions.size(), 18 + 56);
    EXPECT_EQ(be32(regions, 14), 2u); // count + 1
    // The length byte must be shortened along with the text: 31 for a name of 40 characters.
    EXPECT_EQ(uint8_t(regions[18 + 24]), 31);
    EXPECT_EQ(regions.mid(18 + 25, 31), QByteArray(31, 'r'));
    const QByteArray loops = resourceData(fork, "sdLL/1000");
    ASSERT_EQ(loops.size(), 8 + 14); // the "no loop" is left out
    EXPECT_EQ(VLByteOrder::loadBE16(loops.constData() + 8 + 10), 117 + 2);
    EXPECT_TRUE(res.contains("VLAn/1000"));
    EXPECT_EQ(res["VLmd/1708"].toArray()[0].toString(), QStringLiteral("Metadata"));

    // libsndfile reads the samples through the sidecar.
    const QString raw = dir + "/signal.f32";
    ZarvoTest::writeFile(raw, interleavedBytes(s));
    // Works out the expected integers without our code: scale by 32768, round, then clip to the
    // 16-bit range. A sample of 1.5 becomes 49152 and is clipped to 32767. Both sides are compared
    // as 64-bit integers, so no value can wrap on the way, and the first frames are printed if
    // they differ.
    const auto r = ZarvoTest::python(
        QStringLiteral("import sys, numpy as np, soundfile as sf\n"
                       "x = np.fromfile(sys.argv[2], dtype='<f4').reshape(-1, 2).astype(np.float64)\n"
                       "want = np.clip(np.rint(x * 32768), -32768, 32767).astype(np.int64)\n"
                       "y, rate = sf.read(sys.argv[1], dtype='int16', always_2d=True)\n"
                       "print('OK' if rate == 44100 and np.array_equal(y.astype(np.int64), want) else 'differs %r' % (y[:3],))\n"),
        {path, raw});
    EXPECT_EQ(r.out.trimmed().toStdString(), "OK") << r.err.toStdString();

    auto file = VLAudioFile::audioFileWithPath(path, &error);
    ASSERT_TRUE(file) << error.description().toStdString();
    EXPECT_EQ(file->format(), VLAudioFile::kFormatSDII);
    EXPECT_EQ(file->frames(), 2000u);
    EXPECT_EQ(file->markerList()->count(), 1);
    EXPECT_EQ(file->loopList()->count(), 1);
    EXPECT_EQ(file->metadata().value("userKey").toString(), QStringLiteral("kept"));
    // The record read from the fork: the writer saw 1.5 before the samples were clipped.
    EXPECT_FLOAT_EQ(file->max(), 1.5f);

    // Split SDII: each member says one channel.
    auto split = configuredWriter(format("split", VLAudioFileWriter::kFormatSplitSDII, 24), 2, 48000, dir);
    // Here the container code asks for the split; `setInterleaved` isn't called as it is for the
    // other containers.
    ASSERT_TRUE(writeSignal(*split, signal(2, 700)));
    ASSERT_TRUE(split->saveToPath(dir + "/pair.sd2"));
    ASSERT_EQ(split->filePaths().size(), 2);
    for (const QString &member : split->filePaths()) {
        SCOPED_TRACE(member.toStdString());
        EXPECT_EQ(resourceData(forkLayout(member), "STR /1002"), QByteArray("\x01" "1"));
        // The sample file has no header, so a 24-bit mono member is exactly 700 * 3 = 2100 bytes
        // long.
        EXPECT_EQ(QFileInfo(member).size(), 700 * 3);
    }
    auto set = VLAudioFile::createWithWriter(*split, &error);
    ASSERT_TRUE(set) << error.description().toStdString();
    EXPECT_EQ(set->numberOfChannels(), 2u);
    EXPECT_EQ(set->frames(), 700u);

    // Float and companded samples have no Sound Designer form.
    auto refused = configuredWriter(format("float", VLFourCC("SDII"), 32, true), 1, 44100, dir);
    refused->setIsFloatingPoint(true);
    EXPECT_FALSE(refused->beginWrite(&error));
    EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
}

namespace {

// The chunks of IFF and RIFF files as the public layouts have them, in file order (LIST
// chunks with their list type), and the body of 'VLmd'. JSON: [{"chunks": [...], "VLmd": hex}].
const char *kChunkScript = R"PY(
import sys, struct, json
out = []
for path in sys.argv[1:]:
    b = open(path, 'rb').read()
    assert b[:4] in (b'FORM', b'RIFF'), 'container'
    order = '>I' if b[:4] == b'FORM' else '<I'
    pos, chunks, vlmd = 12, [], ''
    while pos + 8 <= len(b):
        kind = b[pos:pos+4].decode('latin-1')
        size = struct.unpack(order, b[pos+4:pos+8])[0]
        body = b[pos+8:pos+8+size]
        if kind == 'LIST':
            kind += '/' + body[:4].decode('latin-1')
        if kind == 'VLmd':
            vlmd = body.hex()
        chunks.append(kind)
        pos += 8 + size + (size & 1)
    out.append({'chunks': chunks, 'VLmd': vlmd})
print(json.dumps(out))
)PY";

// What one member file carries: its chunk or resource types, and its metadata archive.
struct Member {
    // A set, so chunks of the same type count once and their order is lost. The test asks only
    // whether a part is there. Sound Designer II names carry the resource ID ("iXML/1000"), the
    // others are bare chunk types.
    std::set<std::string> parts;
    // Stays empty for CAF, because the CAF script gives no archive; the test passes over members
    // without one.
    QByteArray archive;
};

// Collects the parts of each member by the route its container needs: the CAF script once for each
// file, the fork script on each sidecar, and for AIFF and WAVE one run of the chunk script over
// all paths. The result keeps the order of `paths` in each case, and the test depends on that to
// tell the first member from the second.
std::vector<Member> membersOf(uint32_t container, const QStringList &paths)
{
    std::vector<Member> members;
    if (container == VLFourCC("CAFF")) {
        for (const QString &path : paths) {
            Member m;
            for (const QJsonValue &c : cafLayout(path)["chunks"].toArray())
                m.parts.insert(c.toString().toStdString());
            members.push_back(m);
        }
    } else if (container == VLFourCC("SDII")) {
        for (const QString &path : paths) {
            const QJsonObject fork = forkLayout(path);
            Member m;
            for (const QString &key : fork["resources"].toObject().keys())
                m.parts.insert(key.toStdString());
            m.archive = resourceData(fork, "VLmd/1708");
            members.push_back(m);
        }
    } else {
        const auto r = ZarvoTest::python(QString::fromUtf8(kChunkScript), paths);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        for (const QJsonValue &v : QJsonDocument::fromJson(r.out).array()) {
            Member m;
            for (const QJsonValue &c : v["chunks"].toArray())
                m.parts.insert(c.toString().toStdString());
            m.archive = QByteArray::fromHex(v["VLmd"].toString().toLatin1());
            members.push_back(m);
        }
    }
    return members;
}

} // namespace

// Which member of a split set carries which metadata. AIFF and WAVE write the dedicated
// chunks (MIDI, text, broadcast, iXML) into the first member only and the archive of the
// keys no chunk carries into every member; CAF and Sound Designer II give every member the
// same. Writing leaves the writer's own dictionary as it was.
TEST(VLAudioFileWriterContainersTest, SplitSetMembersCarryMetadataByContainer)
{
    const QString dir = ZarvoTest::makeTempDir();
    // In AIFF and WAVE the first four keys each have a chunk to live in and must stay out of the
    // archive. "userKey" has none, so the archive is the only place where it can survive.
    const QVariantMap metadata{{"baseNote", 62},
                               {"metaName", QStringLiteral("Kit")},
                               {"project", QStringLiteral("Film")},
                               {"description", QStringLiteral("broadcast")},
                               {"userKey", QStringLiteral("kept")}};
    struct Row {
        const char *what;
        uint32_t container;
        const char *extension;
        std::set<std::string> first; // parts of the first member
        std::set<std::string> later; // parts of the second member
        // Spelled out separately from `later`, which only demands parts. It is empty for CAF and
        // Sound Designer II, whose members are meant to be alike.
        std::set<std::string> never; // parts the second member must not have
        bool archivesUserKeyOnly;    // the archive holds "userKey" and no key a chunk carries
    };
    const Row rows[] = {
        {"AIFF", VLFourCC("AIFF"), "aif", {"INST", "NAME", "iXML", "VLmd"}, {"VLmd"}, {"INST", "NAME", "iXML"}, true},
        {"WAVE", VLFourCC("WAVE"), "wav", {"bext", "inst", "LIST/INFO", "iXML", "VLmd"}, {"VLmd"},
         {"bext", "inst", "LIST/INFO", "iXML"}, true},
        {"CAF", VLFourCC("CAFF"), "caf", {"inst", "info"}, {"inst", "info"}, {}, false},
        {"Sound Designer II", VLFourCC("SDII"), "sd2", {"iXML/1000", "VLmd/1708"}, {"iXML/1000", "VLmd/1708"}, {},
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto w = configuredWriter(format(row.what, row.container, 16), 2, 44100, dir);
        w->setInterleaved(false);
        w->addMetadata(metadata, true);
        ASSERT_TRUE(writeSignal(*w, signal(2, 1000)));
        EXPECT_EQ(w->metadata(), metadata);
        ASSERT_TRUE(w->saveToPath(dir + "/Set." + row.extension));
        const std::vector<Member> members = membersOf(row.container, w->filePaths());
        // Fatal, since the loops below index both members directly.
        ASSERT_EQ(members.size(), 2u);
        for (const std::string &part : row.first)
            EXPECT_TRUE(members[0].parts.count(part)) << "first member without " << part;
        for (const std::string &part : row.later)
            EXPECT_TRUE(members[1].parts.count(part)) << "second member without " << part;
        for (const std::string &part : row.never)
            EXPECT_FALSE(members[1].parts.count(part)) << "second member with " << part;
        for (const Member &m : members) {
            // Only CAF members are expected to come without an archive. For the other three
            // containers the rows already demand the VLmd part in both members, so a missing one
            // has been reported by now.
            if (m.archive.isEmpty())
                continue;
            EXPECT_TRUE(m.archive.contains("userKey"));
            // The Sound Designer II archive may hold the other keys too, so for it the presence of
            // "userKey" is all that is asked.
            if (!row.archivesUserKeyOnly)
                continue;
            // The archive isn't decoded; the key names are searched for in its raw bytes, just as
            // "userKey" was found above.
            for (const char *carried : {"baseNote", "metaName", "project", "description"}) {
                EXPECT_FALSE(m.archive.contains(carried)) << carried << " is in a chunk of its own";
            }
        }
        w->deleteFiles();
    }
}

TEST(VLAudioFileWriterContainersTest, SoundDesignerIHeaderTable)
{
    const QString dir = ZarvoTest::makeTempDir();
    auto w = configuredWriter(format("sd1", VLFourCC("SFIL"), 16), 1, 22050, dir);
    // Positions are stored as byte offsets into the samples: 0.001 * 22050 = 22.05 rounds to frame
    // 22, and at two bytes each that is 44.
    w->markerList()->addMarkerWithPosition(0.001, QStringLiteral("one"));
    // The table starts at byte 348 with 40 bytes per marker, the position at 2, the name's length
    // at 6 and the name at 7. That leaves 40 - 7 = 33 characters, so this name of 40 is expected
    // with length 33 at byte 394.
    w->markerList()->addMarkerWithPosition(0.002, QString(40, QLatin1Char('m')));
    // Has no name given, but its slot must still count as taken: the byte at the start of an entry
    // is 0 for the three markers here, and 1 with 39 zero bytes behind it for the seven slots left
    // over.
    w->markerList()->addMarkerWithPosition(0.003);
    // 0.02 * 22050 = 441 frames from the start of the file, stored as the byte offsets 0 and 882.
    w->loopList()->addLoopWithLength(0.02)->setLoopType(VLLoop::ForwardBackward);
    ASSERT_TRUE(writeSignal(*w, signal(1, 999)));
    const QString path = dir + "/one.sd";
    ASSERT_TRUE(w->saveToPath(path));
    // The table, read by Python.
    const auto r = ZarvoTest::python(QStringLiteral(R"PY(
import sys, struct
b = open(sys.argv[1], 'rb').read()
e = []
def u32(at): return struct.unpack('>I', b[at:at+4])[0]
def u16(at): return struct.unpack('>H', b[at:at+2])[0]
checks = [(u16(0), 1336), (u16(2), 32), (u32(184), 999 * 2), (u32(1020), 22050), (u32(1024), 1000000 // 22050),
          (u16(1028), 16), (len(b), 1336 + 999 * 2), (b[348], 0), (b[388], 0), (b[428], 0),
          (u32(350), round(0.001 * 22050) * 2), (b[394], 33), (b[395:428], b'm' * 33),
          (u32(752), 0), (u32(756), 441 * 2), (u32(1324), 0xFFFFFFFF), (b[1332], 2), (b[1333], 1)]
for i in range(3, 10):
    checks.append((b[348 + 40 * i], 1))
    checks.append((b[349 + 40 * i:388 + 40 * i], b'\0' * 39))
for k, (got, want) in enumerate(checks):
    if got != want: e.append('check %d: %r vs %r' % (k, got, want))
print('\n'.join(e) if e else 'OK')
)PY"),
                                     {path});
    // The script gathers the mismatches instead of stopping at the first, each with its index in
    // `checks`, so one run shows all fields that are off. "OK" is printed only when the list stays
    // empty.
    EXPECT_EQ(r.out.trimmed().toStdString(), "OK") << r.err.toStdString();
    VLError error;
    auto file = VLAudioFile::audioFileWithPath(path, &error);
    ASSERT_TRUE(file) << error.description().toStdString();
    EXPECT_EQ(file->format(), VLAudioFile::kFormatSFIL);
    EXPECT_EQ(file->frames(), 999u);
    EXPECT_EQ(file->markerList()->count(), 3);
    EXPECT_EQ(file->loopList()->count(), 1);

    // One channel per file: an interleaved stereo writer is refused, a split one writes
    // members with their own sizes.
    auto stereo = configuredWriter(format("sd1", VLFourCC("SFIL"), 16), 2, 22050, dir);
    EXPECT_FALSE(stereo->beginWrite(&error));
    EXPECT_FALSE(error.isNull());
    auto split = configuredWriter(format("sd1", VLFourCC("SFIL"), 24), 2, 22050, dir);
    split->setInterleaved(false);
    ASSERT_TRUE(writeSignal(*split, signal(2, 500)));
    // Reads the members where the writer put them, before any save. The field at 184 counts the
    // bytes of the one channel in that file, 500 * 3 = 1500, and not the 3000 of the pair.
    for (const auto &member : split->files())
        EXPECT_EQ(be32(ZarvoTest::readFile(member->path()), 184), 500u * 3);
    split->deleteFiles();
}

TEST(VLAudioFileWriterContainersTest, AnalysisRecordPlacement)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy");
    const QString dir = ZarvoTest::makeTempDir();
    // CAF: a 'uuid' chunk under the analysis identifier, read back by our reader.
    auto caf = configuredWriter(format("caf", VLFourCC("CAFF"), 16), 1, 44100, dir);
    ASSERT_TRUE(writeSignal(*caf, signal(1, 600)));
    ASSERT_TRUE(caf->saveToPath(dir + "/a.caf"));
    EXPECT_TRUE(cafLayout(dir + "/a.caf")["analysis"].toBool());
    auto file = VLAudioFile::audioFileWithPath(dir + "/a.caf");
    ASSERT_TRUE(file);
    // 16-bit samples are clipped at full scale, so a maximum of 1.5 can't be measured from the
    // file. Reading it proves that the record made by the writer was found and used; the two cache
    // checks at the end rest on the same value.
    EXPECT_FLOAT_EQ(file->max(), 1.5f);

    // The cache, enabled and exclusive: an AIFF file ends with its samples, the record is
    // in the cache under the saved name.
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    // These defaults are shared by the whole process, so the test has to remove both keys again
    // before it ends. The files below are also reopened while they are set, since the record is
    // then to be found only through the cache.
    defaults.setBool(true, QLatin1String(VLWaveformCache::kEnabledKey));
    defaults.setBool(true, QLatin1String(VLWaveformCache::kExclusiveKey));
    auto aiff = configuredWriter(format("aiff", VLFourCC("AIFF"), 16), 1, 44100, dir);
    ASSERT_TRUE(writeSignal(*aiff, signal(1, 600)));
    ASSERT_TRUE(aiff->saveToPath(dir + "/cached.aif"));
    const QByteArray bytes = ZarvoTest::readFile(dir + "/cached.aif");
    const qsizetype ssnd = bytes.indexOf("SSND");
    // The SSND chunk has 16 bytes ahead of its samples: type, size, offset and block size, four
    // bytes each. With 600 * 2 = 1200 bytes of samples the file has to end right there.
    EXPECT_EQ(bytes.size(), ssnd + 16 + 600 * 2);
    EXPECT_EQ(bytes.indexOf("VLAn"), -1);
    auto cached = VLAudioFile::audioFileWithPath(dir + "/cached.aif");

    // The entry is stamped with the file's date (whole seconds): a header written in a later
    // second than the record was made must not leave the entry stale.
    int positionalWrites = 0;
    // The hook delays the first four positional writes, so that they land in a later second than
    // the one before them. The 10 ms are added before rounding up: from 12.300 it sleeps until 13,
    // from 12.995 until 14, so the wait is never too short to matter. Later writes are counted but
    // not delayed. The lambda refers to a local variable and must be taken out again before the
    // test returns.
    VLFileTesting::setStageHook([&](const char *stage, const QString &) {
        if (std::string_view(stage) == "write-at" && positionalWrites++ < 4)
            std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::ceil<std::chrono::seconds>(
                std::chrono::system_clock::now() + std::chrono::milliseconds(10))));
        return 0;
    });
    auto late = configuredWriter(format("aiff", VLFourCC("AIFF"), 16), 1, 44100, dir);
    // The outcome is kept in a variable instead of asserted, because a fatal check here would
    // return with the hook and the cache defaults still in place.
    const bool lateWritten = writeSignal(*late, signal(1, 600)) && late->saveToPath(dir + "/late.aif");
    VLFileTesting::setStageHook(nullptr);
    // Makes sure the hook was reached at all; without a positional write there would have been no
    // delay and the case would prove nothing.
    EXPECT_GT(positionalWrites, 0);
    auto reopened = lateWritten ? VLAudioFile::audioFileWithPath(dir + "/late.aif") : nullptr;

    // The clean-up comes before the fatal checks on `cached` and `reopened`, so that a failure
    // there doesn't leave the cache switched on for later tests.
    defaults.removeObjectForKey(QLatin1String(VLWaveformCache::kEnabledKey));
    defaults.removeObjectForKey(QLatin1String(VLWaveformCache::kExclusiveKey));
    ASSERT_TRUE(cached);
    EXPECT_FLOAT_EQ(cached->max(), 1.5f);
    ASSERT_TRUE(reopened);
    EXPECT_FLOAT_EQ(reopened->max(), 1.5f);
}
