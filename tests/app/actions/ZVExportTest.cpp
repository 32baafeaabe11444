// The export actions against the independent tools: flac/metaflac, ogginfo/oggdec/
// vorbiscomment, mutagen, ffmpeg/ffprobe, mediainfo, lame, sox and numpy. Sources are
// made at test time (sox, numpy, and our writer for what the tools cannot write).
#include "ActionFixtures.h"

#include "VLApplication.h"
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLFile.h"
#include "ZVExportAction.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVLAMELibrary.h"
#include "ZVPlatformWorkspace.h"
#include "ZVWorkspace.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

using ZarvoTest::python;
// The tools; the fixture's own run() is the test action's.
ZarvoTest::ProcessResult tool(const QString &program, const QStringList &args)
{
    return ZarvoTest::run(program, args);
}

QString S(const char *text)
{
    // The literals hold accented and Japanese text in UTF-8, which a Latin-1 conversion would turn
    // into other characters.
    return QString::fromUtf8(text);
}

// A platform workspace that records the addresses it was asked to open.
class RecordingWorkspace : public ZVPlatformWorkspace {
public:
    // These overrides report success without doing anything, so a test cannot start a desktop
    // program.
    bool open(const QString &) override { return true; }
    bool reveal(const QStringList &) override { return true; }
    bool openWithApplication(const QString &, const QString &) override { return true; }
    bool launchApplication(const QString &) override { return true; }
    void keepAwake() override {}
    bool openURL(const QString &url) override
    {
        // Reporting success after recording lets the caller continue as though a browser had
        // opened.
        urls << url;
        return true;
    }
    QStringList urls;
};

// numpy snippets shared by the comparisons below.
const char *const kPythonHelpers = R"(
import sys, json, numpy as np, soundfile as sf
def snr(ref, got):
    n = min(len(ref), len(got))
    ref, got = ref[:n], got[:n]
    return 10 * np.log10(np.sum(ref ** 2) / max(np.sum((ref - got) ** 2), 1e-30))
)";

// Shared ground for the export tests. A source is made in the fixture's folder, wrapped as an
// entry, exported by a freshly created action into a separate output folder, and then inspected
// there. Keeping the folders apart means an empty output folder proves that nothing was exported.
class ExportTest : public ActionFixtures::ActionTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, and the output folder is created after it.
        ActionTest::SetUp();
        out = ZarvoTest::makeTempDir(QStringLiteral("out"));
        // One HOME serves the whole program: start from an empty temporary folder.
        VLFile::deleteFileAtPath(temporaryFolder());
        // An error left by an earlier test in the same process would otherwise still be set when
        // this one starts.
        VLApplication::sharedApplication()->clearModalError();
    }
    void TearDown() override
    {
        // The encoder name and the workspace below are process-wide. Undoing them here covers
        // tests that leave early through a failed assertion, so that later tests don't inherit a
        // missing encoder or the recording workspace.
        ZVLAMELibraryTesting::setLibraryName({});
        ZVWorkspace::workspace()->setPlatformWorkspace(nullptr);
        ActionTest::TearDown();
    }

    // A sox tone (440 Hz at -6 dBFS) of `seconds` in `dir`.
    QString tone(const QString &name, int channels, int rate, int bits, double seconds = 1.0)
    {
        const QString path = QDir(dir).filePath(name);
        // The null input makes sox synthesise the signal itself. The format options stand before
        // the output path and so describe the file being written.
        QStringList args{QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                         QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
                         QString::number(bits)};
        // No comment of sox's own: it would be the file's "comments".
        args << QStringLiteral("--comment") << QString() << path << QStringLiteral("synth") << QString::number(seconds) << QStringLiteral("sine")
             << QStringLiteral("440") << QStringLiteral("gain") << QStringLiteral("-6");
        // GoogleTest's fatal assertions need a function returning void. The helpers that return a
        // value therefore record the failure and carry on.
        const auto r = tool(QStringLiteral("sox"), args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return path;
    }

    // A 32-bit float WAVE holding a tone with samples at +-1.5 and NaN (numpy).
    QString wildFloat(const QString &name, int channels)
    {
        // The planted samples probe the conversion to 24 bits: 1.5 must become 8388607, -1.5 must
        // become -8388608 and NaN must become 0. The value 0.99999994 scales to 8388607.5, which
        // would round up to 8388608, one past the largest 24-bit value, unless it is limited.
        const QString path = QDir(dir).filePath(name);
        const auto r = python(QStringLiteral(R"(
import sys, numpy as np, soundfile as sf
ch = int(sys.argv[2])
x = 0.9 * np.sin(2 * np.pi * 440 * np.arange(44100) / 44100)
x = np.repeat(x[:, None], ch, axis=1).astype(np.float32)
x[100:110, :] = 1.5
x[200:210, :] = -1.5
x[300, :] = np.nan
x[400, :] = 0.99999994
sf.write(sys.argv[1], x, 44100, subtype='FLOAT')
)"),
                              {path, QString::number(channels)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return path;
    }

    // `source` rewritten by our own writer as `format` at `depth` bits, with metadata
    // (what sox cannot write: 12-bit AIFF, CAF song metadata).
    QString rewrite(const QString &source, const QString &name, uint32_t format, int depth,
                    const QVariantMap &metadata = {})
    {
        const QString path = QDir(dir).filePath(name);
        // The source is decoded here and its samples are passed to the writer one at a time, so
        // the new file differs in container, depth and metadata but not in length.
        auto file = VLAudioFile::createWithPath(source);
        EXPECT_TRUE(file);
        if (!file)
            return {};
        auto writer = VLAudioFileWriter::createWithAudioFile(*file);
        // Format, depth and metadata are all set before writing begins. The samples follow, and
        // the file is saved to its path after writing has ended.
        writer->setFormat(format);
        writer->setDepth(depth);
        writer->addMetadata(metadata, true);
        EXPECT_TRUE(writer->beginWrite());
        // Samples go in frame by frame, with each channel of a frame written before the next frame
        // starts.
        for (uint32_t f = 0; f < file->frames(); ++f)
            for (uint32_t c = 0; c < file->numberOfChannels(); ++c)
                writer->writeSample(file->readSample(int32_t(f), c), c);
        EXPECT_TRUE(writer->endWrite());
        EXPECT_TRUE(writer->saveToPath(path));
        return path;
    }

    std::shared_ptr<ZVFileEntry> entryFor(const QString &path)
    {
        // A file that cannot be opened records a failure and gives a null entry, which is kept out
        // of the workspace tree.
        auto entry = ZVFileEntry::createWithPath(path);
        EXPECT_TRUE(entry) << path.toStdString();
        if (entry)
            ZVWorkspace::workspace()->tree().rootGroup()->addEntry(entry);
        return entry;
    }

    // Runs the export over the files into `directory` (empty: beside each source).
    VLError exportFiles(const char *className, const ZVFileEntryArray &entries, QVariantMap keys,
                        const QString &directory, ZVFileEntryArray *results = nullptr)
    {
        // Inserting replaces an existing key, so a class or destination passed in by the caller
        // gives way to these. The map is a by-value parameter, and the caller's own copy stays as
        // it was.
        keys.insert(QStringLiteral("class"), QString::fromLatin1(className));
        keys.insert(QStringLiteral("destination"), newFile(directory));
        auto action = ZVAction::createWithClassName(QString::fromLatin1(className));
        EXPECT_TRUE(action);
        // Each export gets a new run, stored in the fixture before processing starts. A signal
        // handler that fires during processing can then reach the current run and set its stop
        // code.
        run = std::make_shared<ZVRun>(1);
        action->setRun(run);
        ZVFileEntryArray made;
        VLError error;
        // Files made and the error come back separately, so a test can look at the results of a
        // run that failed.
        action->processEntries(entries, keys, made, &error);
        if (results)
            *results = made;
        return error;
    }

    // Exports one source into `out`; answers the exported path (empty on failure).
    QString exportOne(const char *className, const QString &source, const QVariantMap &keys,
                      const QString &extension)
    {
        // Success is expected here, so tests of refused or failing exports call exportFiles
        // directly and examine the error themselves.
        const VLError error = exportFiles(className, {entryFor(source)}, keys, out);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        // The expected name keeps everything before the last dot: "song.caf" exported as Ogg
        // becomes "song.ogg" in the output folder.
        const QString path = QDir(out).filePath(QFileInfo(source).completeBaseName() + u'.' + extension);
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        // The path depends on the error alone. A file missing in spite of a null error is recorded
        // as a failure, but its path is still returned.
        return error.isNull() ? path : QString();
    }

    // The exports are written here first and moved to their destination afterwards, which is why
    // the tests check this folder for leftovers.
    static QString temporaryFolder() { return VLApplication::sharedApplication()->supportDirectory() + "/Temp"; }
    // Plain files alone are listed, and a folder that does not exist gives an empty list.
    static QStringList leftInTemporaryFolder() { return QDir(temporaryFolder()).entryList(QDir::Files); }

    // Runs a numpy script with the helpers; answers its standard output.
    static QByteArray numpy(const QString &script, const QStringList &args)
    {
        // The helpers are put in front of the script, so it can use numpy, soundfile, json and snr
        // without importing them.
        const auto r = python(QString::fromLatin1(kPythonHelpers) + script, args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Trimming drops the final newline, which lets callers compare the output with exact
        // strings.
        return r.out.trimmed();
    }

    QString out;
    // The run of the latest export; a test stops it through its stop code.
    std::shared_ptr<ZVRun> run;
};

// --- FLAC ------------------------------------------------------------------------------------

struct FLACCase {
    // The name serves both as the test's suffix and as the base of its file names, so it must be
    // unique and made of characters GoogleTest accepts.
    const char *name;
    int channels, rate, bits;
    const char *kind; // "sox", "float" (+-1.5, NaN), "aiff12" (our 12-bit AIFF), "s32"
    // The depth the FLAC must declare. It equals the source's depth up to 24 bits and stays at 24
    // for deeper sources.
    int expectedBits;
};

class ExportFLACTest : public ExportTest, public ::testing::WithParamInterface<FLACCase> {};

// Integer sources come back bit for bit; float ones as clamp(round(x * 2^23)), NaN as 0.
TEST_P(ExportFLACTest, IsLosslessAndDeclaresTheFormat)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"), QStringLiteral("flac"), QStringLiteral("metaflac"));
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
    const FLACCase c = GetParam();
    const QString base = QString::fromLatin1(c.name);
    // The 12-bit case first makes a 16-bit tone under another name and then rewrites it. The two
    // files share a folder, so one name would have the writer's output land on its own input.
    QString source;
    if (QLatin1String(c.kind) == QLatin1String("float"))
        source = wildFloat(base + ".wav", c.channels);
    else if (QLatin1String(c.kind) == QLatin1String("aiff12"))
        source = rewrite(tone(base + "-16.aif", c.channels, c.rate, 16), base + ".aif", VLAudioFile::kFormatAIFF, 12);
    else
        source = tone(base + ".aif", c.channels, c.rate, c.bits);
    const QString flac = exportOne(ZVActionExportFLAC::kClassName, source, {}, QStringLiteral("flac"));
    ASSERT_FALSE(flac.isEmpty());

    // The test mode decodes the whole stream and checks it against the MD5 sum of the audio stored
    // in its header, without writing a file.
    const auto test = tool(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), flac});
    EXPECT_EQ(test.exitCode, 0) << test.err.toStdString();
    const auto info = tool(QStringLiteral("metaflac"),
                          {QStringLiteral("--show-bps"), QStringLiteral("--show-sample-rate"),
                           QStringLiteral("--show-channels"), QStringLiteral("--show-total-samples"), flac});
    // The values come one to a line in the order the options were given: bits, rate, channels,
    // samples. The count is asserted before they are indexed.
    const QList<QByteArray> fields = info.out.trimmed().split('\n');
    ASSERT_EQ(fields.size(), 4) << info.out.toStdString();
    auto file = VLAudioFile::createWithPath(source);
    ASSERT_TRUE(file);
    EXPECT_EQ(fields[0].toInt(), c.expectedBits);
    EXPECT_EQ(fields[1].toInt(), c.rate);
    EXPECT_EQ(fields[2].toInt(), c.channels);
    EXPECT_EQ(fields[3].toLongLong(), qint64(file->frames()));

    // This name differs from the source's, although the two are in different folders, so a failure
    // message shows which file is meant.
    const QString decoded = QDir(out).filePath(base + "-decoded.wav");
    const auto d = tool(QStringLiteral("flac"), {QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("-o"),
                                                decoded, flac});
    ASSERT_EQ(d.exitCode, 0) << d.err.toStdString();
    // Both read as integers (left-justified to 32 bits) for sources up to 24 bits; deeper
    // ones (float, 32-bit integer) as the 32-bit floats we read, against their clamped,
    // rounded (halves away from zero) 24-bit image.
    const QByteArray mismatches = numpy(QStringLiteral(R"(
src, flac, isfloat = sys.argv[1], sys.argv[2], sys.argv[3] == '1'
got = sf.read(flac, dtype='int32', always_2d=True)[0].astype(np.int64) >> 8
if isfloat:
    x = sf.read(src, dtype='float32', always_2d=True)[0].astype(np.float64)
    v = np.nan_to_num(np.clip(x * 2.0 ** 23, -2.0 ** 23, 2.0 ** 23 - 1), nan=0.0)
    want = np.where(v >= 0, np.floor(v + 0.5), np.ceil(v - 0.5)).astype(np.int64)
else:
    want = sf.read(src, dtype='int32', always_2d=True)[0].astype(np.int64) >> 8
print(-1 if want.shape != got.shape else int(np.sum(want != got)))
)"),
                                        {source, decoded, c.expectedBits < c.bits ? "1" : "0"});
    // The script prints -1 when the shapes differ, so a short decode or a lost channel cannot pass
    // as zero mismatches. Its float branch is chosen when the expected depth is below the
    // source's, as with 24 against 32. Shifting right by 8 turns samples left-justified in 32 bits
    // into 24-bit values, so a 16-bit sample of 1 compares as 256 on both sides.
    EXPECT_EQ(mismatches, "0");
}

// The list covers depths below, at and above 24 bits, and one, two and six channels. The 32-bit
// integer and the float source both have to come out at 24 bits.
INSTANTIATE_TEST_SUITE_P(Sources, ExportFLACTest,
                         ::testing::Values(FLACCase{"s16stereo", 2, 44100, 16, "sox", 16},
                                           FLACCase{"s24mono", 1, 48000, 24, "sox", 24},
                                           FLACCase{"u8six", 6, 22050, 8, "sox", 8},
                                           FLACCase{"aiff12", 2, 44100, 12, "aiff12", 12},
                                           FLACCase{"s32", 2, 44100, 32, "sox", 24},
                                           FLACCase{"float", 2, 44100, 32, "float", 24}),
                         [](const auto &p) { return std::string(p.param.name); });

// The quality picks libFLAC's level, and so its block size (level 0-2: 1152, 3-8: 4096).
TEST_F(ExportTest, FLACQualityChoosesTheCompressionLevel)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"), QStringLiteral("metaflac"));
    const QString source = tone(QStringLiteral("level.wav"), 1, 44100, 16, 0.2);
    // 0.3 has to land among the low levels and 0.625 among the higher ones. A value below the
    // range acts as the lowest quality, while NaN gives the same block size as leaving the quality
    // out.
    const struct {
        QVariant quality;
        int blockSize;
    } cases[] = {{0.3, 1152}, {0.625, 4096}, {-3.0, 1152}, {std::nan(""), 4096}, {QVariant(), 4096}};
    for (const auto &c : cases) {
        // An invalid variant stands for no key at all, which exercises the default and not a key
        // holding an empty value.
        QVariantMap keys;
        if (c.quality.isValid())
            keys.insert(QStringLiteral("quality"), c.quality);
        const QString flac = exportOne(ZVActionExportFLAC::kClassName, source, keys, QStringLiteral("flac"));
        const auto info = tool(QStringLiteral("metaflac"), {QStringLiteral("--show-max-blocksize"), flac});
        EXPECT_EQ(info.out.trimmed().toInt(), c.blockSize) << c.quality.toString().toStdString();
        // Each case exports to the same name, and an export does not replace an existing file, so
        // the name is freed for the next one.
        QFile::remove(flac);
    }
}

// --- Ogg Vorbis ------------------------------------------------------------------------------

const QVariantMap kSongMetadata{{QStringLiteral("title"), S("Café Ω 東京")},
                                {QStringLiteral("artist"), S("Zoë")},
                                {QStringLiteral("trackNumber"), QStringLiteral("7")}};

TEST_F(ExportTest, OggVorbisMatchesOggencAndCarriesTheComments)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"), QStringLiteral("oggenc"), QStringLiteral("oggdec"),
                       QStringLiteral("ogginfo"), QStringLiteral("vorbiscomment"));
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
    // 1.5 s at 44100 Hz is 66150 frames, the length both decoded files must have further down.
    const QString wav = tone(QStringLiteral("song.wav"), 2, 44100, 16, 1.5);
    // The CAF adds the song metadata around the same 16-bit samples, so the WAVE can still feed
    // the reference encoder.
    const QString caf = rewrite(wav, QStringLiteral("song.caf"), VLAudioFile::kFormatCAF, 16, kSongMetadata);
    const QString ogg = exportOne(ZVActionExportOggVorbis::kClassName, caf, {}, QStringLiteral("ogg"));
    ASSERT_FALSE(ogg.isEmpty());

    // The exit code alone is not relied on: the report is also searched for warnings about the
    // stream's structure.
    const auto check = tool(QStringLiteral("ogginfo"), {ogg});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
    EXPECT_FALSE(check.out.contains("WARNING")) << check.out.toStdString();
    const QString comments = QString::fromUtf8(tool(QStringLiteral("vorbiscomment"), {QStringLiteral("-l"), ogg}).out);
    EXPECT_TRUE(comments.contains(S("TITLE=Café Ω 東京"))) << comments.toStdString();
    EXPECT_TRUE(comments.contains(S("ARTIST=Zoë"))) << comments.toStdString();
    EXPECT_TRUE(comments.contains(S("TRACKNUMBER=7"))) << comments.toStdString();

    // The default quality is oggenc's -q 4; the same encoder gives the same audio.
    const QString reference = QDir(out).filePath(QStringLiteral("reference.ogg"));
    // The reference is encoded from the plain WAVE and carries no song comments. That does not
    // matter, because decoded audio is compared and not the files' bytes.
    ASSERT_EQ(tool(QStringLiteral("oggenc"), {QStringLiteral("-Q"), QStringLiteral("-q"), QStringLiteral("4"),
                                             QStringLiteral("-o"), reference, wav})
                  .exitCode,
              0);
    const QString ours = QDir(out).filePath(QStringLiteral("ours.wav"));
    const QString theirs = QDir(out).filePath(QStringLiteral("theirs.wav"));
    // One decoder handles both files, so a difference in the samples can come only from the
    // encoded streams.
    ASSERT_EQ(tool(QStringLiteral("oggdec"), {QStringLiteral("-Q"), QStringLiteral("-o"), ours, ogg}).exitCode, 0);
    ASSERT_EQ(tool(QStringLiteral("oggdec"), {QStringLiteral("-Q"), QStringLiteral("-o"), theirs, reference}).exitCode,
              0);
    const QByteArray result = numpy(QStringLiteral(R"(
a = sf.read(sys.argv[1], dtype='int16')[0]
b = sf.read(sys.argv[2], dtype='int16')[0]
print(len(a), len(b), int(np.array_equal(a, b)))
)"),
                                    {ours, theirs});
    // Two equal lengths and a 1 for identical samples. Printing the lengths shows whether a
    // failure is one of trimming or of content.
    EXPECT_EQ(result, "66150 66150 1");
}

// Without "title" the file's name in the list titles it, as in the MP3 tag.
TEST_F(ExportTest, OggVorbisTitleFallsBackToTheName)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"), QStringLiteral("vorbiscomment"));
    const QString wav = tone(QStringLiteral("named.wav"), 1, 44100, 16, 0.2);
    // The metadata holds a list name but no title, and that name differs from the file name
    // "named". The check below therefore tells the two possible fallbacks apart.
    const QString aiff = rewrite(wav, QStringLiteral("named.aif"), VLAudioFile::kFormatAIFF, 16,
                                 {{QStringLiteral("metaName"), S("Ünïcode name")}});
    const QString ogg = exportOne(ZVActionExportOggVorbis::kClassName, aiff, {}, QStringLiteral("ogg"));
    const QString comments = QString::fromUtf8(tool(QStringLiteral("vorbiscomment"), {QStringLiteral("-l"), ogg}).out);
    EXPECT_TRUE(comments.contains(S("TITLE=Ünïcode name"))) << comments.toStdString();
}

// A quality the encoder cannot take is refused before anything is written or asked.
TEST_F(ExportTest, OggVorbisRefusesAQualityOutOfRange)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString source = tone(QStringLiteral("q.wav"), 1, 44100, 16, 0.2);
    // One value lies above the range and one below it. NaN is neither less nor greater than a
    // limit, so a check made only of "below or above" comparisons would let it through. The lower
    // limit is not 0: the editor test further down exports at -0.1.
    for (const double quality : {1.5, -0.2, std::nan("")}) {
        const VLError error = exportFiles(ZVActionExportOggVorbis::kClassName, {entryFor(source)},
                                          {{QStringLiteral("quality"), quality}}, out);
        EXPECT_EQ(error.code(), ZVActionResult::kInvalid) << quality;
    }
    // The refusal comes back as an error without an alert, and neither the output folder nor the
    // temporary one holds a file.
    EXPECT_TRUE(presenter->shown().empty());
    EXPECT_TRUE(QDir(out).isEmpty());
    EXPECT_TRUE(leftInTemporaryFolder().isEmpty());
}

// --- MP3 -------------------------------------------------------------------------------------

struct MP3Case {
    const char *name;
    int channels;
    bool vbr;
    // Six channels have to be folded to two, while mono stays mono.
    int expectedChannels;
};

class ExportMP3Test : public ExportTest, public ::testing::WithParamInterface<MP3Case> {};

TEST_P(ExportMP3Test, TagsLengthAndLevelHoldThroughDecoders)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"), QStringLiteral("ffmpeg"), QStringLiteral("lame"));
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"), QStringLiteral("mutagen"));
    const MP3Case c = GetParam();
    // This AIFF, despite the variable's name, stays the reference for length and level. The CAF
    // made from it is what gets exported, because it carries the tags.
    const QString wav = tone(QString::fromLatin1(c.name) + ".aif", c.channels, 44100, 16, 1.2);
    const QString caf = rewrite(wav, QString::fromLatin1(c.name) + ".caf", VLAudioFile::kFormatCAF, 16, kSongMetadata);
    const QString mp3 = exportOne(ZVActionExportMP3::kClassName, caf, {{QStringLiteral("vbr"), c.vbr}},
                                  QStringLiteral("mp3"));
    ASSERT_FALSE(mp3.isEmpty());

    // An independent tag reader turns the ID3 frames and stream facts into JSON, so the text can
    // be compared without parsing console output.
    const auto tags = python(QStringLiteral(R"(
import sys, json
from mutagen.mp3 import MP3, BitrateMode
m = MP3(sys.argv[1])
comm = [f.text[0] for k, f in m.tags.items() if k.startswith('COMM')]
print(json.dumps({'title': str(m.tags['TIT2']), 'track': str(m.tags['TRCK']), 'comment': comm,
                  'channels': m.info.channels, 'bitrate': m.info.bitrate,
                  'mode': str(m.info.bitrate_mode)}))
)"),
                             {mp3});
    ASSERT_EQ(tags.exitCode, 0) << tags.err.toStdString();
    const QJsonObject t = QJsonDocument::fromJson(tags.out).object();
    EXPECT_EQ(t["title"].toString(), S("Café Ω 東京"));
    EXPECT_EQ(t["track"].toString(), QStringLiteral("7"));
    // This comment is not in the source's metadata, so the export has to add it.
    EXPECT_EQ(t["comment"].toArray().first().toString(), QStringLiteral("Encoded with Zarvo"));
    EXPECT_EQ(t["channels"].toInt(), c.expectedChannels);
    EXPECT_EQ(t["mode"].toString(), c.vbr ? "BitrateMode.VBR" : "BitrateMode.CBR");
    if (!c.vbr) {
        // No bit rate was passed, so this pins the constant-rate default at 160 kb/s. A
        // variable-rate file has no fixed figure to compare.
        EXPECT_NEAR(t["bitrate"].toInt(), 160000, 100);
    }

    // Both decoders trim the encoder's delay and padding from the LAME tag.
    const QString byFFmpeg = QDir(out).filePath(QString::fromLatin1(c.name) + "-ffmpeg.wav");
    const QString byLame = QDir(out).filePath(QString::fromLatin1(c.name) + "-lame.wav");
    // Two decoders are used because each reads the delay and padding in its own way. A wrong value
    // in the tag could go unnoticed with one alone.
    ASSERT_EQ(tool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), mp3,
                                             byFFmpeg})
                  .exitCode,
              0);
    ASSERT_EQ(tool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("--decode"), mp3, byLame})
                  .exitCode,
              0);
    const QByteArray result = numpy(QStringLiteral(R"(
src = sf.read(sys.argv[1], always_2d=True)[0]
for path in sys.argv[2:]:
    got = sf.read(path, always_2d=True)[0]
    level = 20 * np.log10(np.sqrt(np.mean(got[:, 0] ** 2)) / np.sqrt(np.mean(src[:, 0] ** 2)))
    print(len(got) - len(src), int(abs(level) < 0.6), int(snr(src[:, 0], got[:, 0]) >= 20))
)"),
                                    {wav, byFFmpeg, byLame});
    // One line for each decoder: no difference in length, a level within 0.6 dB and a
    // signal-to-noise ratio of at least 20 dB. The ratio is taken over the shorter of the two
    // lengths, so the length needs its own figure. The first channel is enough, as sox puts the
    // same sine in each.
    EXPECT_EQ(result, "0 1 1\n0 1 1");
}

// The six-channel case checks the fold to stereo, and the mono case also covers variable bit rate.
INSTANTIATE_TEST_SUITE_P(Channels, ExportMP3Test,
                         ::testing::Values(MP3Case{"stereoCBR", 2, false, 2}, MP3Case{"monoVBR", 1, true, 1},
                                           MP3Case{"sixCBR", 6, false, 2}),
                         [](const auto &p) { return std::string(p.param.name); });

// Without LAME the run asks once, writes nothing, and Yes opens the download page.
TEST_F(ExportTest, MP3WithoutLAMEAlertsOnceAndWritesNothing)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    // The name has to be set before the export looks for the encoder, and it matches no library,
    // so loading fails even on a machine that has LAME. TearDown puts the normal lookup back.
    ZVLAMELibraryTesting::setLibraryName(QStringLiteral("libzarvo-no-such-encoder.so.0"));
    auto workspace = std::make_shared<RecordingWorkspace>();
    ZVWorkspace::workspace()->setPlatformWorkspace(workspace);
    // Two files are needed to tell one question per run from one question per file.
    const ZVFileEntryArray entries{entryFor(tone(QStringLiteral("a.wav"), 1, 44100, 16, 0.2)),
                                   entryFor(tone(QStringLiteral("b.wav"), 1, 44100, 16, 0.2))};
    const VLError error = exportFiles(ZVActionExportMP3::kClassName, entries, {}, out);
    // The run reports a stop and not an invalid setting, although nobody set a stop code.
    EXPECT_EQ(error.code(), ZVActionResult::kStop);
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("Not Now")}));
    // One address recorded means that Yes was the answer given and that the page was opened a
    // single time for both files.
    EXPECT_EQ(workspace->urls, QStringList{QStringLiteral("https://lame.sourceforge.io/")});
    EXPECT_TRUE(QDir(out).isEmpty());
    EXPECT_TRUE(leftInTemporaryFolder().isEmpty());
}

// --- AAC -------------------------------------------------------------------------------------

// The same encoder and muxer as ffmpeg's command line: packet for packet the same stream.
TEST_F(ExportTest, AACPacketsEqualFFmpegs)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"), QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"),
                       QStringLiteral("mediainfo"));
    const QString wav = tone(QStringLiteral("aac16.wav"), 2, 44100, 16, 1.3);
    // The same samples as floats: the encoder sees the same input, so the same packets.
    const QString asFloat = QDir(dir).filePath(QStringLiteral("aacfloat.wav"));
    // Converting 16-bit samples to 32-bit floats loses nothing, so any difference in the packets
    // would come from how the export reads or scales its input.
    ASSERT_EQ(tool(QStringLiteral("sox"), {wav, QStringLiteral("-e"), QStringLiteral("floating-point"), asFloat})
                  .exitCode,
              0);
    // Copying the stream without decoding gives one line per packet with its timing, size and
    // hash. The lines starting with # describe the tool and stream and are dropped, leaving the
    // packets alone to be compared.
    const auto packets = [](const QString &path) {
        const auto r = tool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                      QStringLiteral("-i"), path, QStringLiteral("-c"),
                                                      QStringLiteral("copy"), QStringLiteral("-f"),
                                                      QStringLiteral("framemd5"), QStringLiteral("-")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QList<QByteArray> lines;
        for (const QByteArray &line : r.out.split('\n'))
            if (!line.startsWith('#') && !line.isEmpty())
                lines << line;
        return lines.join('\n').toStdString();
    };
    const QString reference = QDir(out).filePath(QStringLiteral("reference.m4a"));
    // The bit rate and the iPod flavour of the MP4 muxer match what the export is asked for below.
    // Another rate would give other packets.
    ASSERT_EQ(tool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), wav,
                                             QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                             QStringLiteral("96000"), QStringLiteral("-f"), QStringLiteral("ipod"),
                                             reference})
                  .exitCode,
              0);
    const std::string expected = packets(reference);
    // An empty listing would equal another empty listing. 57330 frames at 1024 to a packet make
    // about 56 packets, so more than 50 line breaks shows that the reference really holds the
    // audio.
    ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 50);
    for (const QString &source : {wav, asFloat}) {
        const QString m4a = exportOne(ZVActionExportAAC::kClassName, source,
                                      {{QStringLiteral("bitRate"), 96000}}, QStringLiteral("m4a"));
        ASSERT_FALSE(m4a.isEmpty());
        EXPECT_EQ(packets(m4a), expected) << source.toStdString();
        const auto duration = tool(QStringLiteral("ffprobe"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                   QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                   QStringLiteral("stream=duration_ts"), QStringLiteral("-of"),
                                   QStringLiteral("default=nw=1:nk=1"), m4a});
        // The duration counts samples, so it must be 57330 and not a multiple of 1024: the
        // encoder's delay and padding have to be declared and excluded. Rounding is needed because
        // 1.3 has no exact binary form.
        EXPECT_EQ(duration.out.trimmed().toLongLong(), qint64(std::lround(1.3 * 44100)));
        const auto media = tool(QStringLiteral("mediainfo"), {QStringLiteral("--Inform=Audio;%Format%"), m4a});
        EXPECT_EQ(media.out.trimmed(), "AAC");
    }
}

// Rates outside the encoder's list and more than 8 channels are refused before writing;
// a bit rate too low to be one in b/s leaves the encoder's default.
TEST_F(ExportTest, AACRefusesWhatTheEncoderCannotTake)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"), QStringLiteral("ffprobe"));
    // Each pair breaks one limit and respects the other: an unusual rate with two channels, then
    // nine channels at an ordinary rate.
    for (const auto &[channels, rate] : {std::pair{2, 37800}, std::pair{9, 44100}}) {
        const QString source = tone(QStringLiteral("odd%1.aif").arg(channels), channels, rate, 16, 0.2);
        const VLError error = exportFiles(ZVActionExportAAC::kClassName, {entryFor(source)}, {}, out);
        EXPECT_EQ(error.code(), ZVActionResult::kInvalid) << channels << " " << rate;
    }
    // This has to be checked before the export below, which does put a file in the folder.
    EXPECT_TRUE(QDir(out).isEmpty());
    const QString source = tone(QStringLiteral("default.wav"), 2, 44100, 16, 0.5);
    // The setting is in bits per second, so 128 is far too low to be meant as such. It must be
    // ignored, not read as 128 kb/s and not passed to the encoder.
    const QString m4a = exportOne(ZVActionExportAAC::kClassName, source, {{QStringLiteral("bitRate"), 128}},
                                  QStringLiteral("m4a"));
    const auto rate = tool(QStringLiteral("ffprobe"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                           QStringLiteral("stream=bit_rate"), QStringLiteral("-of"),
                           QStringLiteral("default=nw=1:nk=1"), m4a});
    // A floor is enough here. It rules out a rate near 128 b/s without fixing the encoder's exact
    // default.
    EXPECT_GT(rate.out.trimmed().toLongLong(), 64000);
}

// --- Vox -------------------------------------------------------------------------------------

struct VoxCase {
    const char *name;
    int channels, rate;
    bool header;
};

class ExportVoxTest : public ExportTest, public ::testing::WithParamInterface<VoxCase> {};

// The body against sox's own 8 kHz mono mix of the source, the header field by field.
TEST_P(ExportVoxTest, BodyAndHeaderMatchTheLayout)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
    const VoxCase c = GetParam();
    const QString wav = tone(QString::fromLatin1(c.name) + ".wav", c.channels, c.rate, 16, 1.0);
    // The WAV extension is asked for in each case, but it takes effect only together with the
    // header. The headerless case must therefore still produce ".vox".
    const QString extension = c.header ? QStringLiteral("wav") : QStringLiteral("vox");
    const QString vox = exportOne(ZVActionExportVox::kClassName, wav,
                                  {{QStringLiteral("addWAVEHeader"), c.header},
                                   {QStringLiteral("useWAVExtension"), true}},
                                  extension);
    ASSERT_FALSE(vox.isEmpty());
    const QByteArray bytes = ZarvoTest::readFile(vox);
    // Without a header the whole file is the body. With one, the header's fixed size is taken off
    // first.
    const qint64 bodyBytes = bytes.size() - (c.header ? ZVActionExportVox::kHeaderSize : 0);
    // The source rate cancels out: one second at 8000 Hz and one byte per sample gives 8000 bytes
    // whatever the source's rate and channels.
    EXPECT_EQ(bodyBytes, std::lround(c.rate * 1.0 * 8000.0 / c.rate));

    const QString body = QDir(out).filePath(QStringLiteral("body.ul"));
    // Taking the bytes from the right drops the header where there is one, so both cases go
    // through the same decoding.
    ZarvoTest::writeFile(body, bytes.right(bodyBytes));
    const QString decoded = QDir(out).filePath(QStringLiteral("decoded.wav"));
    const QString reference = QDir(out).filePath(QStringLiteral("reference.wav"));
    // The body is bare samples with nothing to describe them, so encoding, rate and channel count
    // have to be given to sox.
    ASSERT_EQ(tool(QStringLiteral("sox"), {QStringLiteral("-t"), QStringLiteral("ul"), QStringLiteral("-r"),
                                          QStringLiteral("8000"), QStringLiteral("-c"), QStringLiteral("1"), body,
                                          QStringLiteral("-e"), QStringLiteral("floating-point"), decoded})
                  .exitCode,
              0);
    // The reference gets the same mix and rate change but stays in floating point. What differs is
    // then mainly the rounding of the 8-bit code.
    ASSERT_EQ(tool(QStringLiteral("sox"), {wav, QStringLiteral("-e"), QStringLiteral("floating-point"),
                                          QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
                                          QStringLiteral("1"), reference})
                  .exitCode,
              0);
    const QByteArray quality = numpy(QStringLiteral(R"(
ref = sf.read(sys.argv[1])[0]
got = sf.read(sys.argv[2])[0]
print(int(snr(ref, got) >= 30))
)"),
                                     {reference, decoded});
    // The script prints 1 when the ratio reaches 30 dB. Mu-law is lossy, so an exact match cannot
    // be asked for.
    EXPECT_EQ(quality, "1");

    if (c.header) {
        // Each slice is unpacked as little-endian without padding, so a field that is one byte off
        // changes the ones after it and fails the comparison.
        const QByteArray fields = numpy(QStringLiteral(R"(
import struct
b = open(sys.argv[1], 'rb').read()
print(json.dumps([b[0:4].decode(), *struct.unpack('<I', b[4:8]), b[8:16].decode(),
                  *struct.unpack('<IHHIIHHH', b[16:38]), b[38:42].decode(), *struct.unpack('<II', b[42:50]),
                  b[50:54].decode(), *struct.unpack('<I', b[54:58]), len(b)]))
)"),
                                        {vox});
        const qint64 n = bodyBytes;
        // With n body bytes the file is 58 + n long, and the RIFF size leaves out its first 8
        // bytes, giving 50 + n. Format 7 is mu-law, with one channel at 8000 Hz, 8000 bytes per
        // second, 1 byte per frame and 8 bits. Its chunk is 18 bytes because of the trailing
        // extension size of 0. The fact chunk repeats n, as each byte is one sample.
        const QJsonArray expected{"RIFF", 50 + n, "WAVEfmt ", 18, 7, 1, 8000, 8000, 1, 8, 0, "fact", 4, n,
                                  "data", n,      58 + n};
        EXPECT_EQ(QJsonDocument::fromJson(fields).array(), expected) << fields.toStdString();
        // And every reader takes it as what it is.
        const auto info = tool(QStringLiteral("soxi"), {vox});
        EXPECT_TRUE(info.out.contains("u-law")) << info.out.toStdString();
    }
}

// The first source needs both mixing and a rate change, the second only the rate change and the
// third only the mixing.
INSTANTIATE_TEST_SUITE_P(Sources, ExportVoxTest,
                         ::testing::Values(VoxCase{"stereo44k", 2, 44100, true}, VoxCase{"mono48k", 1, 48000, false},
                                           VoxCase{"stereo8k", 2, 8000, true}),
                         [](const auto &p) { return std::string(p.param.name); });

// The WAV extension needs the header: alone it leaves ".vox" and a bare body.
TEST_F(ExportTest, VoxWAVExtensionNeedsTheHeader)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
    const QString wav = tone(QStringLiteral("ext.wav"), 1, 8000, 16, 0.25);
    // A quarter of a second at 8000 Hz is 2000 bytes. A file with the 58-byte header would measure
    // 2058, so the size shows that the header is absent.
    const QString vox = exportOne(ZVActionExportVox::kClassName, wav, {{QStringLiteral("useWAVExtension"), true}},
                                  QStringLiteral("vox"));
    EXPECT_EQ(QFileInfo(vox).size(), 2000);
}

// --- The frame -------------------------------------------------------------------------------

class ExportFrameTest : public ExportTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the tones are written to the folder it prepares. The
        // order of names is the processing order, which the stop test relies on.
        ExportTest::SetUp();
        for (const char *name : {"one.wav", "two.wav", "three.wav", "four.wav"})
            entries.push_back(entryFor(tone(QString::fromLatin1(name), 1, 44100, 16, 0.3)));
    }
    // Sets the stop code as the `n`th file (from 1) begins.
    void stopAtFile(int n, int32_t code)
    {
        // The counter is shared with the handler because it must outlive this function, which
        // returns before the run begins.
        auto count = std::make_shared<int>(0);
        ZVWorkspace *ws = ZVWorkspace::workspace();
        // The handler looks up the fixture's run when it fires, not when it is connected. It can
        // be connected before the export creates that run, and it has to be, or the first files
        // would go uncounted.
        connections.push_back(QObject::connect(&ws->runController(), &ZVRunController::runWillProcessEntry, ws,
                                               [=, this](quint64, const std::shared_ptr<ZVEntry> &) {
                                                   if (++*count == n)
                                                       run->setStopCode(code);
                                               }));
    }
    // The folder is listed by name, so expected lists have to be in alphabetical order and not in
    // the order of export.
    QStringList exported() const { return QDir(out).entryList(QDir::Files); }

    ZVFileEntryArray entries;
};

TEST_F(ExportFrameTest, CancelRemovesWhatTheRunExportedStopKeepsIt)
{
    // Cancel goes first because it leaves the output folder empty. After a plain stop, the two
    // files kept would occupy the names the next pass exports to.
    for (const int32_t code : {ZVStopCode::kCancel, ZVStopCode::kStop}) {
        // The code is set as the third file begins, when the first two are already finished. That
        // gives cancel something to remove and stop something to keep.
        stopAtFile(3, code);
        const VLError error = exportFiles(ZVActionExportFLAC::kClassName, entries, {}, out);
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.action(), ZVAction::kProcessingFiles);
        const QStringList expected = code == ZVStopCode::kCancel
                                         ? QStringList()
                                         : QStringList{QStringLiteral("one.flac"), QStringLiteral("two.flac")};
        EXPECT_EQ(exported(), expected);
        EXPECT_TRUE(leftInTemporaryFolder().isEmpty()) << leftInTemporaryFolder().join(", ").toStdString();
        // The handler of this pass is dropped so that the next one starts with a single counter at
        // zero.
        for (const auto &c : connections)
            QObject::disconnect(c);
        connections.clear();
    }
}

// A folder that is not there: every file is encoded, the move error comes at the end, and
// the sources are the results.
TEST_F(ExportFrameTest, MissingFolderEncodesEveryFileAndReportsTheMove)
{
    // The path is only named and never created, so encoding in the temporary folder can succeed
    // while the move cannot.
    const QString missing = QDir(out).filePath(QStringLiteral("gone"));
    ZVFileEntryArray results;
    const VLError error = exportFiles(ZVActionExportFLAC::kClassName, entries, {}, missing, &results);
    // System errors are reported as negative errno values, and the text has to name the folder
    // that was not found.
    EXPECT_EQ(error.code(), -ENOENT);
    EXPECT_TRUE(error.failureReason().contains(missing)) << error.failureReason().toStdString();
    EXPECT_EQ(results, entries);
    // The encoded files are not thrown away when their move fails: one for each source remains in
    // the temporary folder.
    EXPECT_EQ(leftInTemporaryFolder().size(), entries.size());
    for (const auto &e : entries)
        EXPECT_TRUE(QFileInfo::exists(e->path()));
}

// A name taken at the destination is never replaced; the error says where the new file is.
TEST_F(ExportFrameTest, TakenNameKeepsTheOldFile)
{
    const QString taken = QDir(out).filePath(QStringLiteral("two.flac"));
    // Plain text stands in for the earlier file, so any replacement shows at once when it is read
    // back.
    ZarvoTest::writeFile(taken, "not ours");
    const VLError error = exportFiles(ZVActionExportFLAC::kClassName, entries, {}, out);
    EXPECT_EQ(error.code(), -EEXIST);
    EXPECT_EQ(ZarvoTest::readFile(taken), QByteArray("not ours"));
    // Only the file that could not be placed stays behind. It is asserted to be a single one
    // before its name is taken from the list.
    ASSERT_EQ(leftInTemporaryFolder().size(), 1);
    const QString kept = QDir(temporaryFolder()).filePath(leftInTemporaryFolder().first());
    EXPECT_TRUE(error.failureReason().contains(kept)) << error.failureReason().toStdString();
    // Three new exports and the untouched old file. One conflict does not keep the remaining
    // sources from being exported.
    EXPECT_EQ(exported().size(), 4);
    // These are Qt's hexadecimal permission flags, one digit each for user, group and others. The
    // mask keeps those three, so the folder must be open to its user and to nobody else.
    EXPECT_EQ(QFileInfo(temporaryFolder()).permissions() & 0x0777, QFileDevice::Permissions(0x0700));
}

// A disk that refuses a write: the run ends with that error, and no partial file stays
// in either folder. Every encoder writes through the same checked file.
TEST_F(ExportFrameTest, FullDiskLeavesNoPartialFile)
{
    // A non-zero result from the hook makes that stage fail with the given errno. Matching the
    // temporary folder's path limits the failure to the encoders' output, so reads and other
    // writes go on as usual.
    VLFileTesting::setStageHook([](const char *stage, const QString &path) {
        return QByteArray(stage).startsWith("write") && path.contains(QStringLiteral("/Temp/")) ? ENOSPC : 0;
    });
    for (const char *className : {ZVActionExportFLAC::kClassName, ZVActionExportOggVorbis::kClassName,
                                  ZVActionExportMP3::kClassName, ZVActionExportAAC::kClassName,
                                  ZVActionExportVox::kClassName}) {
        const VLError error = exportFiles(className, entries, {}, out);
        EXPECT_EQ(error.code(), ZVActionResult::kModalError) << className;
        // The disk's own error sits beneath the modal one, and the pointer has to be checked
        // before it is followed.
        ASSERT_TRUE(error.underlyingError()) << className;
        EXPECT_EQ(error.underlyingError()->code(), -ENOSPC) << className;
        EXPECT_TRUE(exported().isEmpty()) << className;
        EXPECT_TRUE(leftInTemporaryFolder().isEmpty()) << className;
    }
}

// The exports are synced (their folder once) after the last one is placed and before the
// run reports them; a sync the disk refuses fails the run with the disk's reason.
TEST_F(ExportFrameTest, ExportsAreSyncedBeforeTheRunReports)
{
    // Zero lets the sync go through and EIO makes it fail, so the same order of steps is checked
    // for both outcomes.
    for (const int err : {0, EIO}) {
        SCOPED_TRACE(err ? "the disk refuses the sync" : "the disk syncs");
        // The second pass exports the same names, so the folder is emptied and created again to
        // keep the first pass's files out of the way.
        QDir(out).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out));
        auto seen = std::make_shared<std::pair<QStringList, QStringList>>(); // folders synced, files there then
        // The hook keeps its own share of the record and notes what the folder holds at the moment
        // of the sync. Looking after the run could not show whether the files were placed before
        // it.
        VLFileTesting::setStageHook([seen, err](const char *stage, const QString &at) {
            if (QByteArray(stage) != "sync-new-files")
                return 0;
            seen->first.append(at);
            seen->second = QDir(at).entryList(QDir::Files, QDir::Name);
            return err;
        });
        const VLError error = exportFiles(ZVActionExportOggVorbis::kClassName, entries, {}, out);
        // Removed before the checks, so a failed assertion cannot leave the hook active for
        // another test.
        VLFileTesting::setStageHook({});
        const QStringList all{QStringLiteral("four.ogg"), QStringLiteral("one.ogg"), QStringLiteral("three.ogg"),
                              QStringLiteral("two.ogg")};
        // A list of exactly one entry shows that the folder was synced once for four files.
        EXPECT_EQ(seen->first, QStringList{out});
        EXPECT_EQ(seen->second, all);
        // This holds for the refused sync as well: the exports stay in place although the run
        // reports an error.
        EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), all);
        if (!err) {
            EXPECT_TRUE(error.isNull()) << error.description().toStdString();
            continue;
        }
        EXPECT_EQ(error.code(), ZVActionResult::kModalError);
        const QString reason = QString::fromLocal8Bit(strerror(err));
        // The system's text may be in the error itself or in the one beneath it, and either
        // counts.
        EXPECT_TRUE(error.description().contains(reason) ||
                    (error.underlyingError() && error.underlyingError()->description().contains(reason)))
            << error.description().toStdString();
    }
}

// Two sources of one name in one run (same clock stamp): each gets its own temporary
// file, and each export holds its own source's audio.
TEST_F(ExportTest, SourcesOfOneNameNeverShareATemporaryFile)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"), QStringLiteral("flac"));
    // With the clock fixed, both exports see the same time, so neither the time nor the shared
    // file name can keep their temporary files apart.
    VLFile::setMicrosecondClock([] { return qint64(1700000000000000); });
    const QString a = ZarvoTest::makeTempDir(QStringLiteral("a")), b = ZarvoTest::makeTempDir(QStringLiteral("b"));
    const QString first = QDir(a).filePath(QStringLiteral("kick.wav")), second = QDir(b).filePath(QStringLiteral("kick.wav"));
    // At 44100 Hz this source has 8820 frames and the second has 13230. The counts alone therefore
    // identify which audio an export holds.
    ASSERT_EQ(tool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                          QStringLiteral("-b"), QStringLiteral("16"), first, QStringLiteral("synth"),
                                          QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("100")})
                  .exitCode,
              0);
    ASSERT_EQ(tool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                          QStringLiteral("-b"), QStringLiteral("16"), second, QStringLiteral("synth"),
                                          QStringLiteral("0.3"), QStringLiteral("sine"), QStringLiteral("900")})
                  .exitCode,
              0);
    // An empty destination puts each export beside its own source. In one common folder the two
    // would compete for "kick.flac".
    const VLError error = exportFiles(ZVActionExportFLAC::kClassName, {entryFor(first), entryFor(second)}, {}, {});
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    // The two differ in length, so a mix-up shows in the frame counts.
    for (const QString &source : {first, second}) {
        const QString flac = QFileInfo(source).absolutePath() + "/kick.flac";
        auto audio = VLAudioFile::createWithPath(source);
        const auto info = tool(QStringLiteral("soxi"), {QStringLiteral("-s"), flac});
        EXPECT_EQ(info.out.trimmed().toLongLong(), qint64(audio->frames())) << flac.toStdString();
    }
}

} // namespace

// --- The editors -----------------------------------------------------------------------------

// What each editor writes, set as its controls set it, is what the export carries out.
TEST_F(ExportTest, EditorInstructionsReachTheEncoders)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("sox"), QStringLiteral("ffprobe"), QStringLiteral("metaflac"));
    const QString wav = tone(QStringLiteral("edited.wav"), 2, 44100, 16);
    // The answer is one key=value line for each property, in the tool's own order and not in the
    // order requested. The expected strings below follow that order.
    const auto probe = [](const QString &path, const char *entries) {
        return tool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                                                QStringLiteral("-show_entries"), QString::fromLatin1(entries),
                                                QStringLiteral("-of"), QStringLiteral("default=nw=1"), path})
            .out;
    };
    // One round trip through an editor: a function sets the controls' values, and another inspects
    // the file exported with the resulting instructions.
    struct Case {
        const char *className;
        std::function<void(ZVAction &)> edit;
        const char *extension;
        std::function<void(const QString &)> check;
    };
    const std::vector<Case> cases = {
        {ZVActionExportAAC::kClassName, [](ZVAction &a) { static_cast<ZVActionExportAAC &>(a).setEditedBitRate(64000); },
         "m4a",
         [&](const QString &path) {
             // Nine characters are skipped, the length of "bit_rate=". If no number follows, the
             // conversion gives 0 and the lower limit fails.
             const qint64 rate = probe(path, "stream=bit_rate").mid(9).trimmed().toLongLong();
             EXPECT_GT(rate, 40000);
             EXPECT_LT(rate, 80000); // b/s, as the menu's tags are
         }},
        {ZVActionExportVox::kClassName,
         [](ZVAction &a) {
             auto &vox = static_cast<ZVActionExportVox &>(a);
             // Both switches are needed, because the extension has no effect without the header.
             vox.setEditedWAVEHeader(true);
             vox.setEditedWAVExtension(true);
         },
         "wav",
         [&](const QString &path) {
             EXPECT_EQ(probe(path, "stream=codec_name,sample_rate,channels"),
                       "codec_name=pcm_mulaw\nsample_rate=8000\nchannels=1\n");
         }},
        {ZVActionExportMP3::kClassName,
         [](ZVAction &a) {
             auto &mp3 = static_cast<ZVActionExportMP3 &>(a);
             // The settings are read, changed and set as a whole, so the fields not touched here
             // keep the editor's values.
             auto s = mp3.edited();
             s.bitRate = 96;
             // This mode must give a mono file from the stereo source, which the expected single
             // channel confirms.
             s.stereoMode = 3;
             mp3.setEdited(s);
             mp3.setQualitySliderValue(9);
         },
         "mp3", [&](const QString &path) { EXPECT_EQ(probe(path, "stream=bit_rate,channels"), "channels=1\nbit_rate=96000\n"); }},
        {ZVActionExportOggVorbis::kClassName,
         [](ZVAction &a) { static_cast<ZVQualityExport &>(a).setEditedQuality(-0.1); }, "ogg",
         [&](const QString &path) {
             // The nominal rate of quality -1; 0.4 would be about 128 kb/s.
             const qint64 rate = probe(path, "stream=bit_rate").mid(9).trimmed().toLongLong();
             // A missing figure converts to 0, which would satisfy the upper limit by itself, so a
             // positive rate is asked for first.
             EXPECT_GT(rate, 0);
             EXPECT_LT(rate, 80000);
         }},
        {ZVActionExportFLAC::kClassName, [](ZVAction &a) { static_cast<ZVQualityExport &>(a).setEditedQuality(0.0); },
         "flac",
         [](const QString &path) {
             // The lowest quality has to reach the encoder as a real value: if 0.0 were taken for
             // an absent one, the default's 4096 would show here.
             EXPECT_EQ(tool(QStringLiteral("metaflac"), {QStringLiteral("--show-max-blocksize"), path}).out, "1152\n");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.className);
        // The editor is created without a view, so its values are set directly and no window is
        // needed.
        auto editor = ZVAction::createWithWorkflowView(QString::fromLatin1(c.className), nullptr);
        ASSERT_TRUE(editor);
        c.edit(*editor);
        // Only the instruction map passes from the editor to the export, which creates an action
        // of its own. A setting that is missing from the map, or stored under a key the encoder
        // does not read, therefore shows up in the file.
        const QString path = exportOne(c.className, wav, editor->instructions(), QString::fromLatin1(c.extension));
        ASSERT_FALSE(path.isEmpty());
        c.check(path);
        QFile::remove(path);
    }
}
