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

using namespace WriterTestSupport;

namespace {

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

QJsonObject cafLayout(const QString &path)
{
    const auto r = ZarvoTest::python(QString::fromUtf8(kCAFScript), {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

std::string probe(const QString &path, const char *entries)
{
    const auto r = ZarvoTest::run("ffprobe", {"-v", "error", "-show_entries", QString::fromLatin1(entries), "-of",
                                              "default=nw=1", path});
    return r.out.toStdString();
}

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
        EXPECT_EQ(be32(b, 8), 301u * 2 * c.bytes);
        EXPECT_EQ(be32(b, 12), c.encoding);
        EXPECT_EQ(be32(b, 16), 22050u);
        EXPECT_EQ(be32(b, 20), 2u);
        EXPECT_EQ(b.size(), 24 + 301 * 2 * qsizetype(c.bytes));
        const auto info = ZarvoTest::run("sndfile-info", {path});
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
    w->markerList()->addMarkerWithPosition(0.5, QStringLiteral("Hit ü"));
    w->markerList()->addMarkerWithPosition(0.25);
    w->markerList()->markerAtIndex(1)->setName(std::nullopt);
    w->regionList()->addRegionWithID(1, VLRange{0.1, 0.2})->setName(QStringLiteral("Verse"));
    const VLLoop::LoopType types[] = {VLLoop::Forward, VLLoop::ForwardBackward, VLLoop::Backward, VLLoop::NoLoop};
    for (const auto type : types)
        w->loopList()->addLoopWithLength(0.01)->setLoopType(type);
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
    ASSERT_TRUE(writeSignal(*w, signal(2, 4800)));
    const QString path = dir + "/labels.caf";
    ASSERT_TRUE(w->saveToPath(path));

    const QJsonObject caf = cafLayout(path);
    // 32-bit float little-endian: flags 3; 8 bytes per two-channel packet.
    EXPECT_EQ(QJsonDocument(caf["desc"].toArray()).toJson(QJsonDocument::Compact),
              QByteArray(R"([48000,"lpcm",3,8,1,2,32])"));
    EXPECT_EQ(caf["dataSize"].toInteger(), 4 + 4800 * 8);
    const QJsonArray markers = caf["markers"].toArray();
    ASSERT_EQ(markers.size(), 2);
    EXPECT_EQ(markers[0].toArray()[1].toDouble(), 24000.0);
    EXPECT_EQ(markers[0].toArray()[2].toString(), QStringLiteral("Hit ü"));
    // A marker without a name has string ID 0 and nothing in 'strg'.
    EXPECT_EQ(markers[1].toArray()[3].toInt(), 0);
    const QJsonArray regions = caf["regions"].toArray();
    ASSERT_EQ(regions.size(), 5);
    const int flags[] = {0, 3, 7, 5, 0};
    const char *begins[] = {"rbeg", "slbg", "slbg", "slbg", "slbg"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QJsonArray r = regions[i].toArray();
        EXPECT_EQ(r[0].toInt(), i + 1);
        EXPECT_EQ(r[1].toInt(), flags[i]);
        EXPECT_EQ(r[2].toArray()[0].toArray()[0].toString(), QString::fromLatin1(begins[i]));
    }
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
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<const VLLoop &>(*file->loopList()->labelAtIndex(i)).loopType(), types[i]);
    EXPECT_EQ(file->MIDIBaseNote(), 61);
    EXPECT_EQ(file->detune(), -25);
    EXPECT_EQ(file->metadata().value("artist").toString(), QStringLiteral("Ünïcode"));
}

// --- Split sets -------------------------------------------------------------------------------

TEST(VLAudioFileWriterContainersTest, SplitMembersAreMonoFilesOfTheirOwnSize)
{
    ZARVO_REQUIRE_TOOL("ffprobe");
    const QString dir = ZarvoTest::makeTempDir();
    struct Case {
        Format format;
        const char *extension;
    };
    for (const Case &c : {Case{format("au", VLFourCC("ULAW"), 16), "au"}, Case{format("caf", VLFourCC("CAFF"), 24), "caf"}}) {
        SCOPED_TRACE(c.extension);
        auto w = configuredWriter(c.format, 2, 44100, dir);
        w->setInterleaved(false);
        ASSERT_TRUE(writeSignal(*w, signal(2, 1000)));
        ASSERT_TRUE(w->saveToPath(dir + "/Split." + c.extension));
        ASSERT_EQ(w->filePaths().size(), 2);
        for (const QString &member : w->filePaths()) {
            SCOPED_TRACE(member.toStdString());
            EXPECT_EQ(probe(member, "stream=channels,duration_ts"), "channels=1\nduration_ts=1000\n");
        }
        VLError error;
        auto file = VLAudioFile::createWithWriter(*w, &error);
        ASSERT_TRUE(file) << error.description().toStdString();
        EXPECT_EQ(file->numberOfChannels(), 2u);
        EXPECT_EQ(file->frames(), 1000u);
    }
}
