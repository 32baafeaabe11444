// In-place header updates, over files made by sox, ffmpeg, libsndfile and our writer:
// an independent chunk walker shows what changed, the tools read the new values, and
// the samples never move. Failed and interrupted updates leave files that still open.
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLChannelsList.h"
#include "VLByteOrder.h"
#include "VLChunkSource.h"
#include "VLDefaults.h"
#include "VLHeaderChunks.h"
#include "VLFile.h"
#include "VLResourceFile.h"
#include "VLWaveformCache.h"
#include "WriterTestSupport.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <set>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace WriterTestSupport;

namespace {

// Both the sequential and the positioned writes of an open file.
bool isWrite(const char *stage)
{
    return std::strcmp(stage, "write") == 0 || std::strcmp(stage, "write-at") == 0;
}

// The chunks of a RIFF, IFF or CAF file as their public layouts give them: type, offset,
// size and a digest of each body, the digest of the sample data, the declared and the
// physical size, and whether a CAF 'data' size still runs to the end of the file. Any other
// file is a data fork of samples only.
const QString kWalkScript = QStringLiteral(R"(
import sys, json, struct, hashlib
b = open(sys.argv[1], 'rb').read()
out = {'length': len(b), 'chunks': [], 'audio': None}
def add(t, p, n, body):
    out['chunks'].append({'type': t, 'offset': p, 'size': n, 'sha': hashlib.sha1(body).hexdigest()})
    if t in ('data', 'SSND'):
        out['audio'] = hashlib.sha1(body).hexdigest()
if b[:4] in (b'RIFF', b'FORM'):
    f = '>I' if b[:4] == b'FORM' else '<I'
    out['size'] = struct.unpack(f, b[4:8])[0]
    end = min(len(b), out['size'] + 8)
    p = 12
    while p + 8 <= end:
        n = struct.unpack(f, b[p + 4:p + 8])[0]
        add(b[p:p + 4].decode('latin-1'), p, n, b[p + 8:p + 8 + n])
        p += 8 + n + (n & 1)
    out['end'] = p
elif b[:4] == b'caff':
    p = 8
    while p + 12 <= len(b):
        n = struct.unpack('>q', b[p + 4:p + 12])[0]
        if n < 0:
            n = len(b) - p - 12
            out['openEnded'] = True
        add(b[p:p + 4].decode('latin-1'), p, n, b[p + 12:p + 12 + n])
        p += 12 + n
    out['end'] = p
else:
    out['audio'] = hashlib.sha1(b).hexdigest()
print(json.dumps(out))
)");

// Whether libsndfile opens the file and reads every frame.
const QString kSndfileReadScript = QStringLiteral(R"(
import sys, soundfile
data, rate = soundfile.read(sys.argv[1], dtype='int32')
print(len(data))
)");

QJsonObject walk(const QString &path)
{
    const auto r = ZarvoTest::python(kWalkScript, {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return QJsonDocument::fromJson(r.out).object();
}

// Every chunk of `before` is still where it was, unchanged, unless it is of one of the
// named types (written over itself) or became free space of the same size; chunks past
// the old end are of the named types; the sample data is the same.
void expectOnlyNamedChunksChanged(const QJsonObject &before, const QJsonObject &after, const std::set<QString> &named)
{
    EXPECT_EQ(before["audio"], after["audio"]);
    std::map<int, QJsonObject> afterAt;
    for (const auto &v : after["chunks"].toArray())
        afterAt[v.toObject()["offset"].toInt()] = v.toObject();
    for (const auto &v : before["chunks"].toArray()) {
        const QJsonObject c = v.toObject();
        const QString type = c["type"].toString();
        SCOPED_TRACE(type.toStdString());
        ASSERT_TRUE(afterAt.count(c["offset"].toInt()));
        const QJsonObject now = afterAt[c["offset"].toInt()];
        EXPECT_EQ(now["size"], c["size"]);
        const QString nowType = now["type"].toString();
        if (nowType == "JUNK" || nowType == "free")
            continue;
        EXPECT_EQ(nowType, type);
        if (!named.count(type)) {
            EXPECT_EQ(now["sha"], c["sha"]);
        }
    }
    const int oldEnd = before["end"].toInt();
    for (const auto &v : after["chunks"].toArray()) {
        const QJsonObject c = v.toObject();
        const QString type = c["type"].toString();
        if (c["offset"].toInt() >= oldEnd && type != "JUNK" && type != "free") {
            EXPECT_TRUE(named.count(type)) << type.toStdString();
        }
    }
    // The container's size covers exactly its chunks.
    if (after.contains("size")) {
        EXPECT_EQ(after["size"].toInt() + 8, after["end"].toInt());
    }
}

QString runTool(const QString &program, const QStringList &args)
{
    const auto r = ZarvoTest::run(program, args);
    EXPECT_EQ(r.exitCode, 0) << program.toStdString() << ": " << r.err.constData();
    return QString::fromUtf8(r.out + r.err);
}

// --- Files to update ---------------------------------------------------------------------

QString makeWithTool(const QString &program, const QStringList &args, const QString &path)
{
    const auto r = ZarvoTest::run(program, args);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return path;
}

QString soxFile(const QString &dir, const QString &name, const QStringList &format)
{
    const QString path = dir + "/" + name;
    return makeWithTool("sox", QStringList{"-n"} + format + QStringList{path, "synth", "0.05", "sine", "440"}, path);
}

QString ffmpegFile(const QString &dir, const QString &name, const QStringList &options)
{
    const QString path = dir + "/" + name;
    return makeWithTool("ffmpeg",
                        QStringList{"-v", "error", "-f", "lavfi", "-i", "sine=d=0.05:sample_rate=44100"} + options +
                            QStringList{path},
                        path);
}

// A CAF that ffmpeg streamed to a pipe: its 'data' size is all ones.
QString pipedCAF(const QString &dir)
{
    const auto r = ZarvoTest::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=0.05", "-c:a", "pcm_s16be",
                                            "-f", "caf", "pipe:1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    const QString path = dir + "/piped.caf";
    ZarvoTest::writeFile(path, r.out);
    return path;
}

QString sndfileWAVE(const QString &dir)
{
    const QString plain = soxFile(dir, "plain.wav", {"-r", "44100", "-c", "2", "-b", "16"});
    const QString path = dir + "/sndfile.wav";
    return makeWithTool("sndfile-metadata-set",
                        {"--str-title", "Old title", "--str-comment", "old comment", "--bext-description",
                         "old description", "--bext-orig-date", "2020-02-02", plain, path},
                        path);
}

QString sndfileAIFF(const QString &dir)
{
    const QString plain = soxFile(dir, "plain.aif", {"-r", "44100", "-c", "1", "-b", "24"});
    const QString path = dir + "/sndfile.aiff";
    return makeWithTool("sndfile-convert", {plain, path}, path);
}

// One of our files: `format` at 16 bits, stereo, with the metadata and one loop.
QString ourFile(const QString &dir, const QString &name, uint32_t format, const QVariantMap &metadata,
                bool interleaved = true)
{
    const bool aiff = format == VLFourCC("AIFF") || format == VLFourCC("APLL");
    const Format f{"ours", format, 16, false, VLFourCC("lpcm"), 0, aiff ? "aif" : "wav"};
    auto w = configuredWriter(f, 2, 44100, dir);
    w->setInterleaved(interleaved);
    w->addMetadata(metadata, true);
    w->loopList()->addLoopWithLength(0.01);
    EXPECT_TRUE(writeSignal(*w, signal(2, 2205)));
    const QString path = dir + "/" + name;
    EXPECT_TRUE(w->saveToPath(path));
    auto opened = VLAudioFile::createWithWriter(*w);
    return opened ? opened->path() : path;
}

const QVariantMap kOldMetadata = {{"metaName", "Old name"},
                                  {"comments", "old comment"},
                                  {"author", "Old author"},
                                  {"description", "old description"},
                                  {"originationDate", "2020-02-02"},
                                  {"baseNote", 60},
                                  {"tempo", 100.0},
                                  {"userKey", "old user value"}};

std::shared_ptr<VLAudioFile> open(const QString &path)
{
    VLError error;
    auto file = VLAudioFile::createWithPath(path, &error);
    EXPECT_TRUE(file) << path.toStdString() << ": " << error.description().toStdString();
    return file;
}

// --- The update table -----------------------------------------------------------------------

// Analysis: the samples analysed afresh and the record written.
enum class Update { Metadata, MIDI, Beats, Analysis };

bool runUpdate(VLAudioFile &file, Update update, VLError *error)
{
    switch (update) {
    case Update::Metadata:
        return file.updateMetadataHeader(error);
    case Update::MIDI:
        return file.updateMIDIHeader(error);
    case Update::Beats:
        return file.updateBeatsHeader(error);
    case Update::Analysis:
        file.setUseThreadedPlayBufferLoading(false);
        file.channelsList()->removeAnalysis();
        return file.analyze(false) && file.writeAnalysisHeader(error);
    }
    return false;
}

struct Row {
    const char *name;
    std::function<QString(const QString &dir)> make;
    Update update;
    // Entries set (a null value removes the key).
    QVariantMap change;
    std::set<QString> named;
    // Tool, arguments (the path is appended) and the texts its report must hold.
    struct Check {
        QString program;
        QStringList args;
        QStringList texts;
    };
    std::vector<Check> checks;
    // Whether the file must stay byte for byte as it was.
    bool untouched = false;
};

const QStringList kMetaGet = {"--str-title", "--str-comment", "--str-artist", "--bext-description",
                              "--bext-orig-date", "--bext-orig-time"};
const QStringList kProbe = {"-v", "error", "-show_entries", "format_tags", "-of", "json"};

std::vector<Row> rows()
{
    const QVariantMap newText = {{"metaName", "Name ünïcode"},
                                 {"comments", "a new and longer comment"},
                                 {"description", "new description"},
                                 {"originationDate", "2024-01-05"},
                                 {"originationTime", "10:11:12"},
                                 {"userKey", "new user value"}};
    const std::set<QString> waveText = {"LIST", "bext", "VLmd"};
    const std::set<QString> aiffText = {"NAME", "COMT", "AUTH", "VLmd"};
    auto wave = [](const char *name, uint32_t format) {
        return [=](const QString &dir) { return ourFile(dir, name, format, kOldMetadata); };
    };
    std::vector<Row> out;
    out.push_back({"ours-wave-text", wave("a.wav", VLFourCC("WAVE")), Update::Metadata, newText, waveText,
                   {{"sndfile-metadata-get", kMetaGet,
                     {"Name ünïcode", "a new and longer comment", "new description", "2024-01-05", "10:11:12"}},
                    {"ffprobe", kProbe, {"Name ünïcode"}}}});
    out.push_back({"ours-acid-text", wave("a.wav", VLFourCC("ACID")), Update::Metadata, newText, waveText,
                   {{"sndfile-metadata-get", kMetaGet, {"Name ünïcode", "new description"}}}});
    // Removing every text and broadcast key frees LIST 'INFO' and 'bext'.
    out.push_back({"ours-wave-remove", wave("a.wav", VLFourCC("WAVE")), Update::Metadata,
                   {{"metaName", {}}, {"comments", {}}, {"author", {}}, {"description", {}}, {"originationDate", {}}},
                   waveText,
                   {{"sndfile-info", {}, {"JUNK"}}}});
    out.push_back({"sndfile-wave", sndfileWAVE, Update::Metadata, newText, waveText,
                   {{"sndfile-metadata-get", kMetaGet, {"Name ünïcode", "new description", "2024-01-05"}},
                    {"ffprobe", kProbe, {"Name ünïcode", "2024-01-05"}}}});
    out.push_back({"sox-wave", [](const QString &d) { return soxFile(d, "s.wav", {"-r", "8000", "-c", "1", "-b", "8"}); },
                   Update::Metadata, newText, waveText,
                   {{"sndfile-metadata-get", kMetaGet, {"Name ünïcode", "a new and longer comment"}}}});
    out.push_back({"ffmpeg-wave",
                   [](const QString &d) { return ffmpegFile(d, "f.wav", {"-metadata", "title=Old", "-c:a", "pcm_s16le"}); },
                   Update::Metadata, newText, waveText,
                   {{"ffprobe", kProbe, {"Name ünïcode", "2024-01-05", "10:11:12"}}}});
    out.push_back({"ours-aiff-text", wave("a.aif", VLFourCC("AIFF")), Update::Metadata,
                   {{"metaName", "Name ünïcode"}, {"comments", "a new and longer comment"}, {"author", {}}},
                   aiffText,
                   {{"sndfile-metadata-get", kMetaGet, {"Name ünïcode"}}, {"ffprobe", kProbe, {"Name ünïcode"}}}});
    out.push_back({"ours-apll-text", wave("a.aif", VLFourCC("APLL")), Update::Metadata,
                   {{"metaName", "Five!"}, {"userKey", {}}}, aiffText,
                   {{"ffprobe", kProbe, {"Five!"}}}});
    out.push_back({"sox-aiff", [](const QString &d) { return soxFile(d, "s.aif", {"-r", "44100", "-c", "1", "-b", "24"}); },
                   Update::Metadata, {{"metaName", "Name ünïcode"}, {"comments", "c"}}, aiffText,
                   {{"ffprobe", kProbe, {"Name ünïcode"}}}});
    out.push_back({"sndfile-aiff", sndfileAIFF, Update::Metadata, {{"metaName", "Name"}}, aiffText,
                   {{"sndfile-metadata-get", kMetaGet, {"Name"}}}});
    out.push_back({"ffmpeg-aiff", [](const QString &d) { return ffmpegFile(d, "f.aiff", {"-c:a", "pcm_s16be"}); },
                   Update::Metadata, {{"metaName", "Name ünïcode"}}, aiffText, {{"ffprobe", kProbe, {"Name ünïcode"}}}});

    // MIDI: 'inst' and the 'smpl' pitch; a negative detune is the note below, sharp.
    out.push_back({"ours-wave-midi", wave("a.wav", VLFourCC("WAVE")), Update::MIDI,
                   {{"baseNote", 72}, {"detune", -25}, {"lowNote", 5}}, {"inst", "smpl"},
                   {{"sndfile-info", {}, {"Midi Note    : 71"}}}});
    out.push_back({"ours-wave-midi-sharp", wave("a.wav", VLFourCC("WAVE")), Update::MIDI,
                   {{"baseNote", 64}, {"detune", 25}}, {"inst", "smpl"},
                   {{"sndfile-info", {}, {"Midi Note    : 64"}}}});
    out.push_back({"ours-aiff-midi", wave("a.aif", VLFourCC("AIFF")), Update::MIDI,
                   {{"baseNote", 48}, {"highVelocity", 100}}, {"INST"},
                   {{"sndfile-info", {}, {"Base Note : 48", "High Vel. : 100", "mode  : 801 => forward", "begin : 1", "end   : 2"}}}});
    out.push_back({"sox-aiff-midi", [](const QString &d) { return soxFile(d, "s.aif", {"-r", "44100", "-c", "1", "-b", "16"}); },
                   Update::MIDI, {{"baseNote", 50}}, {"INST"}, {{"sndfile-info", {}, {"Base Note : 50"}}}});
    // Beats: 'acid' with the public meter layout, 'basc' with the playback type.
    out.push_back({"ours-acid-beats", wave("a.wav", VLFourCC("ACID")), Update::Beats,
                   {{"timeSignature", 3 * 256 + 4}, {"barsBeats", 2 * 256 + 1}, {"tempo", 97.5}, {"baseNote", 62}},
                   {"acid"},
                   {{"sndfile-info", {}, {"Root note : 0x3E", "Beats     : 7", "Meter     : 3/4", "Tempo     : 97.5"}}}});
    out.push_back({"ours-apll-beats", wave("a.aif", VLFourCC("APLL")), Update::Beats,
                   {{"timeSignature", 6 * 256 + 8}, {"key", 2}, {"playbackType", 1}}, {"basc"},
                   {{"sndfile-info", {}, {"basc", "Root Note : 0x32", "Time Sig  : 6/8", "Loop Type : 0x1"}}}});
    // Containers the updates leave alone.
    out.push_back({"piped-caf-metadata", pipedCAF, Update::Metadata, newText, {}, {}, true});
    out.push_back({"piped-caf-midi", pipedCAF, Update::MIDI, {{"baseNote", 70}}, {}, {}, true});
    out.push_back({"ours-wave-beats", wave("a.wav", VLFourCC("WAVE")), Update::Beats, {{"tempo", 80.0}}, {}, {}, true});
    return out;
}

class VLAudioFileUpdateTableTest : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(VLAudioFileUpdateTableTest, WritesOnlyItsChunksAndTheToolsReadThem)
{
    ZARVO_REQUIRE_TOOL("sox", "ffmpeg", "ffprobe", "sndfile-info", "sndfile-metadata-get", "sndfile-metadata-set",
                       "sndfile-convert");
    const Row &row = GetParam();
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("update"));
    const QString path = row.make(dir);
    ASSERT_TRUE(QFile::exists(path));
    const QByteArray original = ZarvoTest::readFile(path);
    const QJsonObject before = walk(path);
    auto file = open(path);
    ASSERT_TRUE(file);
    QVariantMap metadata = file->metadata();
    for (auto it = row.change.cbegin(); it != row.change.cend(); ++it) {
        if (it.value().isNull())
            metadata.remove(it.key());
        else
            metadata.insert(it.key(), it.value());
    }
    file->setMetadata(metadata);
    VLError error;
    ASSERT_TRUE(runUpdate(*file, row.update, &error)) << error.description().toStdString();
    if (row.untouched) {
        EXPECT_EQ(ZarvoTest::readFile(path), original);
        return;
    }
    expectOnlyNamedChunksChanged(before, walk(path), row.named);
    EXPECT_EQ(file->fileSize(), uint64_t(QFileInfo(path).size()));
    for (const Row::Check &check : row.checks) {
        const QString report = runTool(check.program, check.args + QStringList{path});
        for (const QString &text : check.texts)
            EXPECT_TRUE(report.contains(text)) << check.program.toStdString() << " lacks " << text.toStdString()
                                               << " in:\n" << report.toStdString();
    }
    // Our model reads back what was written.
    auto reopened = open(path);
    ASSERT_TRUE(reopened);
    for (auto it = row.change.cbegin(); it != row.change.cend(); ++it) {
        if (row.update != Update::Metadata)
            break;
        if (it.value().isNull()) {
            EXPECT_FALSE(reopened->metadata().contains(it.key())) << it.key().toStdString();
        } else {
            EXPECT_EQ(reopened->metadata().value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
        }
    }
    // A second update with nothing changed writes nothing.
    const QByteArray updated = ZarvoTest::readFile(path);
    ASSERT_TRUE(runUpdate(*file, row.update, &error));
    EXPECT_EQ(ZarvoTest::readFile(path), updated);
}

INSTANTIATE_TEST_SUITE_P(Files, VLAudioFileUpdateTableTest, ::testing::ValuesIn(rows()),
                         [](const auto &rowInfo) {
                             QString n = QString::fromLatin1(rowInfo.param.name);
                             return n.replace('-', '_').toStdString();
                         });

// --- Edge cases ------------------------------------------------------------------------------

TEST(VLAudioFileUpdateTest, AShorterListOnDiskIsAppendedNotWrittenOverTheOld)
{
    ZARVO_REQUIRE_TOOL("sndfile-metadata-get");
    const QString dir = ZarvoTest::makeTempDir();
    // 'INAM' "abcdef" takes 16 bytes; "ab" takes 12: the new LIST is 4 bytes shorter on
    // disk, as long as the old one's body without its "INFO".
    const QString path = ourFile(dir, "l.wav", VLFourCC("WAVE"), {{"metaName", "abcdef"}});
    auto file = open(path);
    ASSERT_TRUE(file);
    QVariantMap m = file->metadata();
    m.insert("metaName", "ab");
    file->setMetadata(m);
    ASSERT_TRUE(file->updateMetadataHeader());
    auto reopened = open(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->metadata().value("metaName").toString(), "ab");
    EXPECT_TRUE(runTool("sndfile-metadata-get", {"--str-title", path}).contains(": ab"));
}

TEST(VLAudioFileUpdateTest, TrailingBytesRefuseAnAppendAndTheFileIsUntouched)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = ourFile(dir, "t.wav", VLFourCC("WAVE"), kOldMetadata);
    auto file = open(path);
    ASSERT_TRUE(file);
    QVariantMap m = file->metadata();
    m.insert("metaName", "a much longer name than before");
    file->setMetadata(m);

    // One pad byte past the declared end is allowed: it is the last chunk's.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray(1, '\0'));
    f.close();
    ASSERT_TRUE(file->updateMetadataHeader());

    const QByteArray withTail = ZarvoTest::readFile(path) + QByteArray("trailing bytes of another program");
    ZarvoTest::writeFile(path, withTail);
    m.insert("metaName", "another name, longer still, so it must be appended");
    file->setMetadata(m);
    VLError error;
    EXPECT_FALSE(file->updateMetadataHeader(&error));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(ZarvoTest::readFile(path), withTail);
}

namespace {

// Files whose last chunk ends a few bytes (fewer than a header) before the container
// does: the walk never reads those bytes, so a chunk appended after them would follow
// bytes taken for its header.
struct UnreadTailCase {
    const char *name;
    std::function<QString(const QString &dir)> make;
};

// Appends `tail` to the file; with `counted`, the FORM or RIFF size counts it.
QString withTail(const QString &path, const QByteArray &tail, bool counted)
{
    QByteArray bytes = ZarvoTest::readFile(path) + tail;
    if (counted) {
        const bool big = bytes.startsWith("FORM");
        char *size = bytes.data() + 4;
        const uint32_t n = uint32_t(bytes.size() - 8);
        big ? VLByteOrder::storeBE32(size, n) : VLByteOrder::storeLE32(size, n);
    }
    ZarvoTest::writeFile(path, bytes);
    return path;
}

std::vector<UnreadTailCase> unreadTailCases()
{
    return {
        // Found by the update fuzzer: a 'WAVD' form, 59 bits in 2-byte blocks, an odd
        // 'data' of 27 bytes whose pad byte is not 0, 4 unread bytes and one past the end.
        {"fuzzed_wave",
         [](const QString &dir) {
             const QString path = dir + "/f.wav";
             ZarvoTest::writeFile(path, QByteArray::fromHex("524946464400000057415644666d74201000000001000100401f0000"
                                                            "803e000002003b00646174611b000000f702571e8339ba4d96582659"
                                                            "194f943b6821860298e4fdc7d7b465a6f4a83fc8aa"));
             return path;
         }},
        {"sox_aiff",
         [](const QString &dir) {
             return withTail(soxFile(dir, "t.aif", {"-r", "8000", "-c", "1", "-b", "16"}), "tail!", true);
         }},
        {"ours_caf",
         [](const QString &dir) {
             return withTail(ourFile(dir, "t.caf", VLFourCC("CAFF"), kOldMetadata), "garbage", false);
         }},
    };
}

class VLAudioFileUpdateUnreadTailTest : public ::testing::TestWithParam<UnreadTailCase> {};

// The frames the model reads, as bytes.
QByteArray samplesOf(VLAudioFile &file)
{
    file.setUseThreadedPlayBufferLoading(false);
    QByteArray out;
    for (uint32_t f = 0; f < file.frames(); ++f)
        for (uint32_t c = 0; c < file.numberOfChannels(); ++c) {
            const float v = file.readSample(int32_t(f), c);
            out.append(reinterpret_cast<const char *>(&v), sizeof v);
        }
    return out;
}

} // namespace

// Every update writes and leaves a file that opens with the same samples; had it to
// refuse, the file would stay byte for byte as it was.
TEST_P(VLAudioFileUpdateUnreadTailTest, EveryUpdateKeepsTheFileReadable)
{
    ZARVO_REQUIRE_TOOL("sox");
    const UnreadTailCase &c = GetParam();
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("tail"));
    const QString path = c.make(dir);
    for (const Update update : {Update::Metadata, Update::MIDI, Update::Beats, Update::Analysis}) {
        SCOPED_TRACE(int(update));
        const QByteArray before = ZarvoTest::readFile(path);
        const QJsonValue audio = walk(path)["audio"];
        auto file = open(path);
        ASSERT_TRUE(file);
        const QByteArray samples = samplesOf(*file);
        QVariantMap m = file->metadata();
        m.insert("metaName", "a name longer than anything the file holds");
        m.insert("baseNote", 50);
        m.insert("tempo", 90.0);
        file->setMetadata(m);
        VLError error;
        const bool ok = runUpdate(*file, update, &error);
        // The bytes are no chunk's: the new chunks may take their place.
        EXPECT_TRUE(ok) << error.description().toStdString();
        if (!ok) {
            EXPECT_EQ(ZarvoTest::readFile(path), before);
            continue;
        }
        EXPECT_EQ(walk(path)["audio"], audio);
        VLError openError;
        auto reopened = VLAudioFile::createWithPath(path, &openError);
        ASSERT_TRUE(reopened) << openError.description().toStdString();
        EXPECT_EQ(reopened->frames(), file->frames());
        EXPECT_EQ(samplesOf(*reopened), samples);
        if (update == Update::Metadata && file->format() != VLFourCC("CAFF")) {
            EXPECT_EQ(reopened->metadata().value("metaName"), m.value("metaName"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, VLAudioFileUpdateUnreadTailTest, ::testing::ValuesIn(unreadTailCases()),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST(VLAudioFileUpdateTest, AIFFInstKeepsTheLoopIdentifiersItNames)
{
    const QString dir = ZarvoTest::makeTempDir();
    // Our AIFF: 'MARK' holds 1 and 2 for the loop, 'INST' names them.
    const QString ours = ourFile(dir, "a.aif", VLFourCC("AIFF"), {{"baseNote", 60}});
    // sox's AIFF has neither: a loop added to the model gets play mode 0 and no markers.
    const QString sox = soxFile(dir, "s.aif", {"-r", "8000", "-c", "1", "-b", "16"});
    struct Case {
        QString path;
        uint16_t mode, begin, end;
    };
    for (const Case &c : {Case{ours, 1, 1, 2}, Case{sox, 0, 0, 0}}) {
        auto file = open(c.path);
        ASSERT_TRUE(file);
        if (file->loopList()->count() == 0)
            file->loopList()->addLoopWithLength(0.001);
        QVariantMap m = file->metadata();
        m.insert("baseNote", 55);
        file->setMetadata(m);
        ASSERT_TRUE(file->updateMIDIHeader());
        const QJsonObject after = walk(c.path);
        const QByteArray bytes = ZarvoTest::readFile(c.path);
        int found = 0;
        for (const auto &v : after["chunks"].toArray()) {
            const QJsonObject chunk = v.toObject();
            if (chunk["type"] != "INST")
                continue;
            ++found;
            const QByteArray body = bytes.mid(chunk["offset"].toInt() + 8, 20);
            EXPECT_EQ(uint8_t(body[0]), 55);
            auto be16 = [&](int o) { return uint16_t(uint8_t(body[o]) << 8 | uint8_t(body[o + 1])); };
            EXPECT_EQ(be16(8), c.mode);
            EXPECT_EQ(be16(10), c.begin);
            EXPECT_EQ(be16(12), c.end);
        }
        EXPECT_EQ(found, 1);
    }
}

TEST(VLAudioFileUpdateTest, SplitSetGetsTheChunksInEveryFile)
{
    ZARVO_REQUIRE_TOOL("ffprobe");
    const QString dir = ZarvoTest::makeTempDir();
    const QString first = ourFile(dir, "split.aif", VLFourCC("AIFF"), kOldMetadata, false);
    auto file = open(first);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->paths().size(), 2);
    QVariantMap m = file->metadata();
    m.insert("metaName", "Both");
    file->setMetadata(m);
    ASSERT_TRUE(file->updateMetadataHeader());
    for (const QString &path : file->paths())
        EXPECT_TRUE(runTool("ffprobe", kProbe + QStringList{path}).contains("Both")) << path.toStdString();
}

namespace {

QByteArray pascal(const QByteArray &text)
{
    return char(text.size()) + text;
}

// A mono 16-bit Sound Designer II file of 200 frames at 8 kHz, its fork in a sidecar with
// the format resources, a name and an author.
QString soundDesignerFile(const QString &dir)
{
    const QString path = dir + "/s.sd2";
    ZarvoTest::writeFile(path, QByteArray(400, '\x10'));
    auto fork = VLResourceFile::createWithPath(path);
    EXPECT_TRUE(fork);
    EXPECT_TRUE(fork->addResources({VLResource(VLFourCC("STR "), 1000, pascal("2")),
                                    VLResource(VLFourCC("STR "), 1001, pascal("8000")),
                                    VLResource(VLFourCC("STR "), 1002, pascal("1")),
                                    VLResource(VLFourCC("STR "), 1003, pascal("Old name"), "Name"),
                                    VLResource(VLFourCC("STR "), 1004, pascal("Old author"), "Author")}));
    return path;
}

} // namespace

TEST(VLAudioFileUpdateTest, SoundDesignerAnalysisGoesToTheForkUnlessTheCacheIsExclusive)
{
    const QString enabled = QString::fromLatin1(VLWaveformCache::kEnabledKey);
    const QString exclusive = QString::fromLatin1(VLWaveformCache::kExclusiveKey);
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    struct Case {
        bool enabled, exclusive, inFork;
    };
    for (const Case &c : {Case{true, true, false}, Case{false, true, true}, Case{true, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.exclusive);
        defaults.setBool(c.enabled, enabled);
        defaults.setBool(c.exclusive, exclusive);
        const QString path = soundDesignerFile(ZarvoTest::makeTempDir());
        const QByteArray sidecar = ZarvoTest::readFile(VLFile::sidecarPathForPath(path));
        auto file = open(path);
        ASSERT_TRUE(file);
        file->setUseThreadedPlayBufferLoading(false);
        ASSERT_TRUE(file->analyze(false));
        ASSERT_TRUE(file->writeAnalysisHeader());
        auto fork = VLResourceFile::createWithPath(path);
        EXPECT_EQ(bool(fork->resourceWithType(VLFourCC("VLAn"), 1000)), c.inFork);
        if (!c.inFork) {
            EXPECT_EQ(ZarvoTest::readFile(VLFile::sidecarPathForPath(path)), sidecar);
            EXPECT_FALSE(VLWaveformCache::entryForPath(path).isNull());
        }
        auto reopened = open(path);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->channelsList()->max(), file->channelsList()->max());
    }
    defaults.setBool(false, enabled);
    defaults.setBool(false, exclusive);
}

TEST(VLAudioFileUpdateTest, SoundDesignerTitlesFollowTheDictionaryInOneSave)
{
    const QString path = soundDesignerFile(ZarvoTest::makeTempDir());
    auto file = open(path);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->metadata().value("author").toString(), "Old author");
    QVariantMap m = file->metadata();
    m.insert("metaName", "New name");
    m.remove("author");
    m.insert("userKey", 7);
    file->setMetadata(m);
    ASSERT_TRUE(file->updateMetadataHeader());
    auto reopened = open(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->metadata().value("metaName").toString(), "New name");
    EXPECT_FALSE(reopened->metadata().contains("author"));
    EXPECT_EQ(reopened->metadata().value("userKey").toInt(), 7);
    auto after = VLResourceFile::createWithPath(path);
    EXPECT_EQ(after->resourceWithName(VLFourCC("STR "), "Name")->data(), pascal("New name"));
    EXPECT_FALSE(after->resourceWithName(VLFourCC("STR "), "Author"));
    // Removing every key removes the archive too, and the titles cannot come back.
    reopened->setMetadata({});
    ASSERT_TRUE(reopened->updateMetadataHeader());
    auto emptied = open(path);
    ASSERT_TRUE(emptied);
    EXPECT_TRUE(emptied->metadata().isEmpty());
}

// --- Failures and crashes ---------------------------------------------------------------------

namespace {

// A file, the update and change to make, and the independent readers of its container.
struct CrashCase {
    const char *name;
    std::function<QString(const QString &dir)> make;
    Update update;
    QVariantMap change;
    // The tools that read the container once its sizes are real ("sndfile", "sox"), and
    // the one whose decoding of the untouched file the others must match.
    QStringList readers;
    QString reference;
};

// The sample digests of the file's decoding by each tool (int32, little-endian), or why
// the tool failed. sox must also describe the file.
const QString kDecodeScript = QStringLiteral(R"(
import sys, subprocess, hashlib, json
path, out = sys.argv[1], {}
def run(args):
    return subprocess.run(args, check=True, capture_output=True).stdout
for tool in sys.argv[2].split(','):
    try:
        if tool == 'sndfile':
            import numpy, soundfile
            d, _ = soundfile.read(path, dtype='int32', always_2d=True)
            raw = numpy.ascontiguousarray(d).astype('<i4').tobytes()
        elif tool == 'sox':
            run(['sox', '--i', path])
            raw = run(['sox', path, '-t', 'raw', '-e', 'signed-integer', '-b', '32', '-L', '-'])
        else:
            raw = run(['ffmpeg', '-v', 'error', '-i', path, '-f', 's32le', '-'])
        out[tool] = hashlib.sha1(raw).hexdigest() if raw else 'no samples'
    except Exception as e:
        out[tool] = 'failed: %r' % e
print(json.dumps(out))
)");

QJsonObject decoded(const QString &path, const QStringList &tools)
{
    const auto r = ZarvoTest::python(kDecodeScript, {path, tools.join(',')});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return QJsonDocument::fromJson(r.out).object();
}

QString ourCAF(const QString &dir)
{
    return ourFile(dir, "c.caf", VLFourCC("CAFF"), kOldMetadata);
}

QString ourSoundDesignerII(const QString &dir)
{
    return ourFile(dir, "c.sd2", VLFourCC("SDII"), kOldMetadata);
}

std::vector<CrashCase> crashCases()
{
    const QVariantMap change = {{"metaName", "a new name, longer than the old one"},
                                {"author", {}},
                                {"comments", "new comment"},
                                {"description", "new description"},
                                {"userKey", "a longer new user value"}};
    auto ours = [](const char *name, uint32_t format) {
        return [=](const QString &dir) { return ourFile(dir, name, format, kOldMetadata); };
    };
    const QStringList both = {"sndfile", "sox"};
    return {
        {"wave", ours("c.wav", VLFourCC("WAVE")), Update::Metadata, change, both, "ffmpeg"},
        {"aiff", ours("c.aif", VLFourCC("AIFF")), Update::Metadata, change, both, "ffmpeg"},
        {"wave_analysis", ours("c.wav", VLFourCC("WAVE")), Update::Analysis, {}, both, "ffmpeg"},
        // CAF keeps metadata the update leaves alone: its in-place change is the record.
        {"caf_analysis", ourCAF, Update::Analysis, {}, both, "ffmpeg"},
        // The 'data' size of all ones gets its real size first; till then only our model
        // and ffmpeg read the file.
        {"piped_caf_analysis", pipedCAF, Update::Analysis, {}, both, "ffmpeg"},
        // The fork's changes are one sidecar save; sox does not read the sidecar.
        {"sd2", ourSoundDesignerII, Update::Metadata, change, {"sndfile"}, "sndfile"},
        {"sd2_analysis", ourSoundDesignerII, Update::Analysis, {}, {"sndfile"}, "sndfile"},
    };
}

QVariantMap applied(QVariantMap m, const QVariantMap &change)
{
    for (auto it = change.cbegin(); it != change.cend(); ++it) {
        if (it.value().isNull())
            m.remove(it.key());
        else
            m.insert(it.key(), it.value());
    }
    return m;
}

// The file and its sidecar as they were before the update, with what the tools and our
// model read from them.
struct Prepared {
    QString path;
    QByteArray bytes;
    std::map<QString, QByteArray> files; // the file and its sidecar, when it has one
    QJsonObject before;
    QString reference;                   // the reference tool's sample digest
    QVariantMap old;
    QVariantMap wanted;
    float oldMax = -1;                   // -1: no analysis record
    float newMax = -1;                   // what analysing the samples gives
    QStringList listing;                 // the folder's files, hidden ones too

    void restore() const
    {
        for (const auto &[file, contents] : files)
            ZarvoTest::writeFile(file, contents);
    }
};

QStringList folderListing(const QString &path)
{
    return QFileInfo(path).dir().entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

Prepared prepare(const CrashCase &c)
{
    Prepared p;
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("crash"));
    p.path = c.make(dir);
    p.bytes = ZarvoTest::readFile(p.path);
    p.files[p.path] = p.bytes;
    const QString sidecar = VLFile::sidecarPathForPath(p.path);
    if (QFile::exists(sidecar))
        p.files[sidecar] = ZarvoTest::readFile(sidecar);
    p.before = walk(p.path);
    p.listing = folderListing(p.path);
    p.reference = decoded(p.path, {c.reference})[c.reference].toString();
    EXPECT_EQ(p.reference.size(), 40) << p.reference.toStdString();
    auto file = open(p.path);
    if (!file)
        return p;
    p.old = file->metadata();
    p.wanted = applied(p.old, c.change);
    if (file->channelsList()->analysisState() != 0)
        p.oldMax = file->channelsList()->max();
    file->setUseThreadedPlayBufferLoading(false);
    file->channelsList()->removeAnalysis();
    if (file->analyze(false))
        p.newMax = file->channelsList()->max();
    return p;
}

// The file opens in our model and in every tool that reads its container, its samples
// decode as before, and every key of the change (or the analysis record) holds its old
// or its new value; with `finished`, the new one.
void expectIntact(const CrashCase &c, const Prepared &p, bool finished = false)
{
    const QJsonObject now = walk(p.path);
    EXPECT_EQ(now["audio"], p.before["audio"]);
    if (!now["openEnded"].toBool()) {
        const QJsonObject tools = decoded(p.path, c.readers);
        for (const QString &tool : c.readers)
            EXPECT_EQ(tools[tool].toString(), p.reference) << tool.toStdString();
    }
    auto file = open(p.path);
    ASSERT_TRUE(file);
    for (auto it = c.change.cbegin(); it != c.change.cend(); ++it) {
        const QVariant value = file->metadata().value(it.key());
        const bool isNew = value.toString() == it.value().toString() && value.isNull() == it.value().isNull();
        EXPECT_TRUE(isNew || (!finished && value == p.old.value(it.key())))
            << it.key().toStdString() << " = " << value.toString().toStdString();
    }
    if (c.update == Update::Analysis) {
        const float max = file->channelsList()->analysisState() != 0 ? file->channelsList()->max() : -1.0f;
        EXPECT_TRUE(max == p.newMax || (!finished && max == p.oldMax)) << max;
    }
}

// Runs the update in a child process, killed with SIGKILL just before its write `n`;
// answers whether it was killed (false: the update made fewer writes).
bool killedBeforeWrite(const CrashCase &c, const Prepared &p, int n)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int count = 0;
        VLFileTesting::setStageHook([&](const char *stage, const QString &) {
            if (isWrite(stage) && ++count == n)
                ::raise(SIGKILL);
            return 0;
        });
        auto file = VLAudioFile::createWithPath(p.path);
        if (file) {
            file->setMetadata(p.wanted);
            runUpdate(*file, c.update, nullptr);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class VLAudioFileUpdateCrashTest : public ::testing::TestWithParam<CrashCase> {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("sox", "ffmpeg");
        ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    }
};

} // namespace

TEST_P(VLAudioFileUpdateCrashTest, AFailedWriteLeavesAFileThatOpens)
{
    const CrashCase &c = GetParam();
    const Prepared p = prepare(c);
    ASSERT_TRUE(c.update != Update::Metadata || !p.old.isEmpty());
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 50);
        p.restore();
        int count = 0;
        VLFileTesting::setStageHook(
            [&](const char *stage, const QString &) { return isWrite(stage) && ++count == n ? ENOSPC : 0; });
        auto file = open(p.path);
        ASSERT_TRUE(file);
        file->setMetadata(p.wanted);
        VLError error;
        const bool ok = runUpdate(*file, c.update, &error);
        VLFileTesting::setStageHook({});
        expectIntact(c, p, ok);
        if (ok) {
            // Every row's update writes: its first write at least was refused.
            EXPECT_GT(n, 1);
            break;
        }
        EXPECT_EQ(error.code(), -ENOSPC) << error.description().toStdString();
        // A refused update leaves the file and its sidecar as they were, and nothing
        // staged behind.
        for (const auto &[path, before] : p.files)
            EXPECT_EQ(ZarvoTest::readFile(path), before) << path.toStdString();
        EXPECT_EQ(folderListing(p.path), p.listing);
    }
}

TEST_P(VLAudioFileUpdateCrashTest, DeathAtEveryWriteLeavesAFileThatOpens)
{
    const CrashCase &c = GetParam();
    const Prepared p = prepare(c);
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 50);
        p.restore();
        const bool killed = killedBeforeWrite(c, p, n);
        // What the update finished with holds every new value.
        expectIntact(c, p, !killed);
        if (!killed) {
            EXPECT_GT(n, 1);
            break;
        }
    }
}

TEST_P(VLAudioFileUpdateCrashTest, AFileSizeLimitFailsTheAppendAndTruncatesBack)
{
    const CrashCase &c = GetParam();
    const Prepared p = prepare(c);
    // A file that may not grow; a new sidecar may not get past its header.
    const bool sidecar = p.files.size() > 1;
    const rlim_t bytes = sidecar ? 64 : rlim_t(p.bytes.size());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto file = VLAudioFile::createWithPath(p.path);
        if (!file)
            ::_exit(2);
        file->setMetadata(p.wanted);
        VLError error;
        const bool ok = runUpdate(*file, c.update, &error);
        ::_exit(ok ? 0 : error.code() == -EFBIG ? 1 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(QFileInfo(p.path).size(), p.bytes.size());
    if (sidecar) {
        for (const auto &[path, before] : p.files)
            EXPECT_EQ(ZarvoTest::readFile(path), before) << path.toStdString();
    }
    expectIntact(c, p);
}

INSTANTIATE_TEST_SUITE_P(Containers, VLAudioFileUpdateCrashTest, ::testing::ValuesIn(crashCases()),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST(VLAudioFileUpdateTest, SmplPitchOfANegativeDetuneIsTheNoteBelowSharp)
{
    const QString dir = ZarvoTest::makeTempDir();
    struct Case {
        int detune;
        uint32_t note, fraction;
    };
    for (const Case &c : {Case{25, 60, 0x40000000u}, Case{-25, 59, 0xC0000000u}, Case{50, 60, 0x80000000u},
                          Case{0, 60, 0}}) {
        SCOPED_TRACE(c.detune);
        const QString path = ourFile(dir, QStringLiteral("p%1.wav").arg(c.detune + 100), VLFourCC("WAVE"), {});
        auto file = open(path);
        ASSERT_TRUE(file);
        QVariantMap m = file->metadata();
        m.insert("baseNote", 60);
        m.insert("detune", c.detune);
        file->setMetadata(m);
        ASSERT_TRUE(file->updateMIDIHeader());
        const QByteArray bytes = ZarvoTest::readFile(path);
        int found = 0;
        for (const auto &v : walk(path)["chunks"].toArray()) {
            const QJsonObject chunk = v.toObject();
            if (chunk["type"] != "smpl")
                continue;
            ++found;
            const char *body = bytes.constData() + chunk["offset"].toInt() + 8;
            EXPECT_EQ(VLByteOrder::loadLE32(body + 12), c.note);
            EXPECT_EQ(VLByteOrder::loadLE32(body + 16), c.fraction);
        }
        EXPECT_EQ(found, 1);
        // Our reader gives back the detune.
        EXPECT_EQ(open(path)->metadata().value("detune").toInt(), c.detune);
    }
}

TEST(VLAudioFileUpdateTest, ChunkReplacementComparesSizesOnDisk)
{
    // A walked LIST holds its body without "INFO"; a new one 4 bytes shorter on disk has
    // the same body length and must not be written over it.
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = ourFile(dir, "c.wav", VLFourCC("WAVE"), {{"metaName", "abcdef"}});
    auto f = VLFile::createWithPath(path);
    ASSERT_TRUE(f);
    VLChunkSourceRecord source(VLFourCC("WAVE"), 1);
    const auto chunks = VLAudioFileChunks::chunksForFile(source, *f);
    ASSERT_TRUE(chunks);
    const auto old = VLAudioFileChunks::chunkOfTypeInList(VLFourCC("LIST"), VLFourCC("INFO"), *chunks);
    ASSERT_TRUE(old);
    const auto shorter = VLHeaderChunks::infoChunk(QVariantMap{{"metaName", "ab"}});
    ASSERT_TRUE(shorter);
    ASSERT_EQ(uint64_t(shorter->data().size()), old->length());
    ASSERT_TRUE(shorter->writeToFile(*f, old.get()));
    // The file still walks, and holds the new LIST after the old one turned to JUNK.
    ASSERT_TRUE(VLAudioFile::updateIFFSize(*f, uint64_t(f->length()), 1));
    VLError error;
    const auto after = VLAudioFileChunks::chunksForFile(source, *f, &error);
    ASSERT_TRUE(after) << error.description().toStdString();
    const auto list = VLAudioFileChunks::chunkOfTypeInList(VLFourCC("LIST"), VLFourCC("INFO"), *after);
    ASSERT_TRUE(list);
    EXPECT_GT(list->position(), old->position());
    f->close();
    EXPECT_EQ(open(path)->metadata().value("metaName").toString(), "ab");
}

TEST(VLAudioFileUpdateTest, ACurrentCacheEntryStaysCurrent)
{
    const QString enabled = QString::fromLatin1(VLWaveformCache::kEnabledKey);
    VLDefaults::standardUserDefaults().setBool(true, enabled);
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = ourFile(dir, "cached.wav", VLFourCC("WAVE"), kOldMetadata);
    // An hour ago: the update's own write then moves the date past what the entry holds.
    const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(past, QFileDevice::FileModificationTime));
    }
    const QByteArray record("a record");
    VLWaveformCache::addEntry(record, path);
    ASSERT_EQ(VLWaveformCache::entryForPath(path), record);
    auto file = open(path);
    ASSERT_TRUE(file);
    QVariantMap m = file->metadata();
    m.insert("metaName", "a name that makes the file change");
    file->setMetadata(m);
    ASSERT_TRUE(file->updateMetadataHeader());
    EXPECT_EQ(VLWaveformCache::entryForPath(path), record);
    VLDefaults::standardUserDefaults().setBool(false, enabled);
}

// --- Analysis records ---------------------------------------------------------------------------

namespace {

int liveChunks(const QJsonObject &walked, const QString &type)
{
    int n = 0;
    for (const auto &v : walked["chunks"].toArray())
        n += v.toObject()["type"] == type;
    return n;
}

} // namespace

TEST(VLAudioFileUpdateTest, AnalysisReplacesAnOlderRecordAndReadsBack)
{
    ZARVO_REQUIRE_PYTHON_MODULE("soundfile");
    const QString dir = ZarvoTest::makeTempDir();
    for (uint32_t format : {VLFourCC("WAVE"), VLFourCC("AIFF")}) {
        const QString path = ourFile(dir, format == VLFourCC("WAVE") ? "r.wav" : "r.aif", format, {});
        const QJsonObject before = walk(path);
        for (int round = 0; round < 2; ++round) {
            auto file = open(path);
            ASSERT_TRUE(file);
            file->setUseThreadedPlayBufferLoading(false);
            file->channelsList()->removeAnalysis();
            ASSERT_TRUE(file->analyze(false));
            VLError error;
            ASSERT_TRUE(file->writeAnalysisHeader(&error)) << error.description().toStdString();
            EXPECT_EQ(file->fileSize(), uint64_t(QFileInfo(path).size()));
            const QJsonObject after = walk(path);
            expectOnlyNamedChunksChanged(before, after, {"VLAn"});
            EXPECT_EQ(liveChunks(after, "VLAn"), 1);
            auto reopened = open(path);
            ASSERT_TRUE(reopened);
            EXPECT_EQ(reopened->channelsList()->max(), file->channelsList()->max());
        }
        EXPECT_EQ(ZarvoTest::python(kSndfileReadScript, {path}).exitCode, 0);
    }
}

TEST(VLAudioFileUpdateTest, AnalysisInAPipedCAFGivesTheDataItsRealSize)
{
    ZARVO_REQUIRE_TOOL("ffmpeg");
    ZARVO_REQUIRE_PYTHON_MODULE("soundfile");
    const QString dir = ZarvoTest::makeTempDir();
    const QString path = pipedCAF(dir);
    const QJsonObject before = walk(path);
    // What ffmpeg decodes: the record must not become samples.
    const QStringList decode = {"-v", "error", "-i", path, "-f", "s16le", "-"};
    const QByteArray samplesBefore = ZarvoTest::run("ffmpeg", decode).out;
    ASSERT_FALSE(samplesBefore.isEmpty());
    auto file = open(path);
    ASSERT_TRUE(file);
    file->setUseThreadedPlayBufferLoading(false);
    ASSERT_TRUE(file->analyze(false));
    ASSERT_TRUE(file->writeAnalysisHeader());
    const QJsonObject after = walk(path);
    EXPECT_EQ(after["audio"], before["audio"]);
    // The record follows the samples and is not played as audio.
    EXPECT_EQ(ZarvoTest::run("ffmpeg", decode).out, samplesBefore);
    const auto r = ZarvoTest::python(kSndfileReadScript, {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out.trimmed().toLongLong(), qint64(file->frames()));
    auto reopened = open(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->frames(), file->frames());
    EXPECT_EQ(reopened->channelsList()->max(), file->channelsList()->max());
    // Again: the older record becomes free space.
    ASSERT_TRUE(reopened->writeAnalysisHeader());
    EXPECT_EQ(liveChunks(walk(path), "uuid"), 1);
    EXPECT_EQ(liveChunks(walk(path), "free"), 1);
}

TEST(VLAudioFileUpdateTest, SplitSetGetsOneRecordPerFile)
{
    const QString dir = ZarvoTest::makeTempDir();
    const QString first = ourFile(dir, "split.aif", VLFourCC("AIFF"), {}, false);
    auto file = open(first);
    ASSERT_TRUE(file);
    file->setUseThreadedPlayBufferLoading(false);
    file->channelsList()->removeAnalysis();
    ASSERT_TRUE(file->analyze(false));
    ASSERT_TRUE(file->writeAnalysisHeader());
    for (const QString &path : file->paths())
        EXPECT_EQ(liveChunks(walk(path), "VLAn"), 1) << path.toStdString();
    auto reopened = open(first);
    ASSERT_TRUE(reopened);
    for (uint32_t c = 0; c < 2; ++c)
        EXPECT_EQ(reopened->channelsList()->channel(c)->max(), file->channelsList()->channel(c)->max());
}

TEST(VLAudioFileUpdateTest, AnAppendPastA32BitSizeIsRefusedUntouched)
{
    // A sparse WAVE whose RIFF size is 16 bytes short of 2^32: no new chunk fits.
    const QString path = ZarvoTest::makeTempDir() + "/big.wav";
    const uint32_t riffSize = 0xFFFFFFF0u;
    const uint32_t dataSize = riffSize - 36;
    QByteArray head("RIFF", 4);
    auto le32 = [&](uint32_t v) { head.append(reinterpret_cast<const char *>(&v), 4); };
    auto le16 = [&](uint16_t v) { head.append(reinterpret_cast<const char *>(&v), 2); };
    le32(riffSize);
    head += "WAVEfmt ";
    le32(16);
    le16(1);
    le16(2);
    le32(44100);
    le32(44100 * 4);
    le16(4);
    le16(16);
    head += "data";
    le32(dataSize);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(head), head.size());
        if (!f.resize(qint64(riffSize) + 8))
            GTEST_SKIP() << "no sparse file of 4 GB here";
    }
    auto file = open(path);
    ASSERT_TRUE(file);
    QVariantMap m = file->metadata();
    m.insert("metaName", "does not fit");
    file->setMetadata(m);
    VLError error;
    EXPECT_FALSE(file->updateMetadataHeader(&error));
    EXPECT_EQ(error.code(), -EFBIG) << error.description().toStdString();
    EXPECT_EQ(QFileInfo(path).size(), qint64(riffSize) + 8);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(head.size()), head);
}

namespace {

// The bytes this thread has read through system calls so far (the kernel's count).
qint64 bytesReadByThisThread()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

} // namespace

TEST(VLAudioFileUpdateTest, AnUpdateReadsNoSamples)
{
    ZARVO_REQUIRE_TOOL("sox", "ffmpeg");
    // Ten megabytes of samples: an update reads its header chunks, a small part of that.
    const qint64 kSampleBytes = 30 * 44100 * 4;
    struct Case {
        const char *name;
        QStringList make; // program and arguments, the path last
        Update update;
    };
    const QString dir = ZarvoTest::makeTempDir();
    const Case cases[] = {
        {"a.wav", {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16"}, Update::Metadata},
        {"a.aif", {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16"}, Update::MIDI},
        {"b.wav", {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16"}, Update::Analysis},
        {"a.caf", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-c:a", "pcm_s16be", "-t", "30"},
         Update::Analysis},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/" + c.name;
        QStringList args = c.make.mid(1) << path;
        if (c.make.front() == "sox")
            args << "trim" << "0" << "30";
        ASSERT_EQ(ZarvoTest::run(c.make.front(), args).exitCode, 0);
        const qint64 size = QFileInfo(path).size();
        ASSERT_GE(size, kSampleBytes);
        {
            // The count sees the file layer's reads on this thread.
            auto raw = VLFile::createWithPath(path);
            ASSERT_TRUE(raw);
            const qint64 start = bytesReadByThisThread();
            ASSERT_EQ(raw->readDataFromPosition(0, kSampleBytes).size(), kSampleBytes);
            ASSERT_GE(bytesReadByThisThread() - start, kSampleBytes);
        }
        auto file = open(path);
        ASSERT_TRUE(file);
        file->setUseThreadedPlayBufferLoading(false);
        QVariantMap m = file->metadata();
        m.insert("metaName", "a name");
        m.insert("baseNote", 50);
        file->setMetadata(m);
        // The analysis reads the samples; writing its record must not.
        if (c.update == Update::Analysis) {
            ASSERT_TRUE(file->analyze(false));
        }
        const qint64 before = bytesReadByThisThread();
        ASSERT_GE(before, 0);
        VLError error;
        const bool ok = c.update == Update::Analysis ? file->writeAnalysisHeader(&error)
                                                     : runUpdate(*file, c.update, &error);
        ASSERT_TRUE(ok) << error.description().toStdString();
        EXPECT_LT(bytesReadByThisThread() - before, kSampleBytes / 100);
        // It wrote its chunk.
        EXPECT_GT(QFileInfo(path).size(), size);
    }
}
