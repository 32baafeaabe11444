// What the writer writes, read back by independent tools: libsndfile (python soundfile),
// sox, ffmpeg and Python's wave/aifc modules decode the samples, which must equal numpy's
// round-half-even of x·2^(B-1), clamped (floats exactly, µ-law within one G.711 step);
// soundfile, soxi and ffprobe report the format fields. Our own reader reads them back too.
#include "WriterTestSupport.h"

#include "VLAudioFile.h"
#include "VLChannelsList.h"
#include "VLEditList.h"
#include "VLFile.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace WriterTestSupport;

namespace {

// argv: path raw channels frames kind(int|float|ulaw) bits subtype codec tools(comma list)
const char *kReadBackScript = R"PY(
import sys, subprocess, numpy as np, soundfile as sf
path, raw, ch, frames, kind, bits, subtype, codec, tools = sys.argv[1:10]
ch, frames, bits = int(ch), int(frames), int(bits)
tools = [t for t in tools.split(',') if t]
x = np.fromfile(raw, dtype='<f4').astype(np.float64).reshape(-1, ch)
errors = []
info = sf.info(path)
if (info.channels, info.frames, info.samplerate, info.subtype) != (ch, frames, 44100, subtype):
    errors.append('soundfile fields %r' % ((info.channels, info.frames, info.samplerate, info.subtype),))
def expected_int():
    s = 2.0 ** (bits - 1)
    return np.clip(np.rint(x * s), -s, s - 1).astype(np.int64) * (1 << (32 - bits))
def compare(name, y):
    y = np.asarray(y).reshape(-1, ch)
    if y.shape != x.shape:
        errors.append('%s: shape %r' % (name, y.shape)); return
    if kind == 'int':
        bad = np.nonzero(y.astype(np.int64) != expected_int())[0]
    elif kind == 'float' and name == 'sox':
        # sox clips to full scale and carries samples as 32-bit integers.
        bad = np.nonzero(np.abs(y - np.clip(x, -1.0, 1.0)) > 2.0 ** -30)[0]
    elif kind == 'float':
        bad = np.nonzero(y.astype(np.float64) != x)[0]
    else:
        c = np.clip(x, -1.0, 1.0)
        bad = np.nonzero(np.abs(y - c) > np.abs(c) / 8 + 4.0 / 8192)[0]
    if len(bad):
        errors.append('%s: %d frames differ, first %d: %r vs %r' % (name, len(bad), bad[0], y[bad[0]], x[bad[0]]))
if kind == 'int':
    compare('soundfile', sf.read(path, dtype='int32', always_2d=True)[0])
else:
    compare('soundfile', sf.read(path, dtype='float64', always_2d=True)[0])
def run(args):
    r = subprocess.run(args, capture_output=True)
    if r.returncode:
        errors.append('%s failed: %s' % (args[0], r.stderr.decode(errors='replace')[-300:]))
    return r.stdout
if 'sox' in tools:
    if kind == 'int':
        compare('sox', np.frombuffer(run(['sox', path, '-t', 'raw', '-e', 'signed-integer', '-b', '32', '-L', '-']), '<i4'))
    else:
        compare('sox', np.frombuffer(run(['sox', path, '-t', 'raw', '-e', 'floating-point', '-b', '64', '-L', '-']), '<f8'))
    fields = run(['soxi', path]).decode()
    for want in ('Channels       : %d' % ch, 'Sample Rate    : 44100', '%d samples' % frames):
        if want not in fields:
            errors.append('soxi lacks %r' % want)
if 'ffmpeg' in tools:
    fmt = ('s32le', '<i4') if kind == 'int' else ('f64le', '<f8')
    compare('ffmpeg', np.frombuffer(run(['ffmpeg', '-v', 'error', '-i', path, '-f', fmt[0], '-']), fmt[1]))
    probe = run(['ffprobe', '-v', 'error', '-show_entries', 'stream=codec_name,sample_rate,channels', '-of', 'default=nw=1', path]).decode()
    for want in ('codec_name=' + codec, 'sample_rate=44100', 'channels=%d' % ch):
        if want not in probe:
            errors.append('ffprobe lacks %r in %r' % (want, probe))
def from_bytes(data, width, little, unsigned):
    a = np.frombuffer(data, np.uint8).reshape(-1, width).astype(np.int64)
    order = range(width - 1, -1, -1) if little else range(width)
    v = np.zeros(a.shape[0], np.int64)
    for k in order:
        v = (v << 8) | a[:, k]
    if unsigned:
        v -= 1 << (8 * width - 1)
    else:
        v = np.where(v >= 1 << (8 * width - 1), v - (1 << (8 * width)), v)
    return v << (32 - 8 * width)
if 'wave' in tools:
    import wave
    with wave.open(path) as w:
        width = w.getsampwidth()
        compare('wave', from_bytes(w.readframes(w.getnframes()), width, True, width == 1))
if 'aifc' in tools:
    import warnings
    warnings.simplefilter('ignore')
    import aifc
    with aifc.open(path) as a:
        width = a.getsampwidth()
        compare('aifc', from_bytes(a.readframes(a.getnframes()), width, False, False))
print('\n'.join(errors) if errors else 'OK')
)PY";

// One format under test together with what the independent decoders must report for it. The
// strings go to the Python script as arguments, so a row changes the expectations without any
// change to the script itself.
struct Row {
    // Configures the writer; its name also becomes the test's name and the stem of the file names,
    // and its extension is the one the saved file must carry.
    Format format;
    // Chooses the comparison, both in the script and in our reader's loop: exact after quantising
    // for int, exact for float (sox alone gets full-scale clipping and 2^-30 of slack), and a
    // level-dependent tolerance for anything else. That is why the A-law row says ulaw as well.
    const char *kind;     // int, float, ulaw
    // Zero in the float and companded rows, whose comparisons do not use it. It is the sample
    // precision, not the container width: at 20 bits 0.5 becomes 262144, shifted left by 12 to
    // 2^30, which is also what a 24-bit container holding 0.5 gives as a 32-bit integer.
    int bits;             // the precision the expectation quantises to
    // Must equal soundfile's answer exactly and names the container width, so 12-bit rows expect
    // PCM_16 and 20-bit rows PCM_24.
    const char *subtype;  // libsndfile's name
    // Looked for in ffprobe's output as codec_name=..., which also pins the byte order: pcm_s16le
    // and pcm_s16be are different answers.
    const char *codec;    // ffmpeg's name
    // Separated by commas, without spaces. soundfile runs for every row and is not listed; the
    // script only tests for the names it knows, so a misspelt one is skipped without an error.
    const char *tools;    // the other decoders that read it
};

// Each row becomes one test. In the rows that spell out the number before the extension, 1 goes
// with a little-endian codec name and 0 with a big-endian or single-byte one, so the two must be
// changed together.
const Row kRows[] = {
    {{"wave8", VLFourCC("WAVE"), 8}, "int", 8, "PCM_U8", "pcm_u8", "sox,ffmpeg,wave"},
    {{"wave16", VLFourCC("WAVE"), 16}, "int", 16, "PCM_16", "pcm_s16le", "sox,ffmpeg,wave"},
    {{"wave20", VLFourCC("WAVE"), 20}, "int", 20, "PCM_24", "pcm_s24le", "ffmpeg"},
    {{"wave24", VLFourCC("WAVE"), 24}, "int", 24, "PCM_24", "pcm_s24le", "sox,ffmpeg,wave"},
    {{"wave32", VLFourCC("WAVE"), 32}, "int", 32, "PCM_32", "pcm_s32le", "sox,ffmpeg,wave"},
    {{"waveFloat", VLFourCC("WAVE"), 32, true}, "float", 0, "FLOAT", "pcm_f32le", "sox,ffmpeg"},
    {{"waveDouble", VLFourCC("WAVE"), 64, true}, "float", 0, "DOUBLE", "pcm_f64le", "sox,ffmpeg"},
    {{"waveULaw", VLFourCC("WAVE"), 8, false, VLFourCC("ulaw")}, "ulaw", 0, "ULAW", "pcm_mulaw", "sox,ffmpeg"},
    {{"aiff8", VLFourCC("AIFF"), 8, false, VLFourCC("lpcm"), 0, "aif"}, "int", 8, "PCM_S8", "pcm_s8", "sox,ffmpeg,aifc"},
    {{"aiff12", VLFourCC("AIFF"), 12, false, VLFourCC("lpcm"), 0, "aif"}, "int", 12, "PCM_16", "pcm_s16be", "sox,ffmpeg"},
    {{"aiff16", VLFourCC("AIFF"), 16, false, VLFourCC("lpcm"), 0, "aif"}, "int", 16, "PCM_16", "pcm_s16be", "sox,ffmpeg,aifc"},
    {{"aiff24", VLFourCC("AIFF"), 24, false, VLFourCC("lpcm"), 0, "aif"}, "int", 24, "PCM_24", "pcm_s24be", "sox,ffmpeg,aifc"},
    {{"aiff32", VLFourCC("AIFF"), 32, false, VLFourCC("lpcm"), 0, "aif"}, "int", 32, "PCM_32", "pcm_s32be", "sox,ffmpeg,aifc"},
    {{"aifcSowt", VLFourCC("AIFF"), 16, false, VLFourCC("lpcm"), 1, "aifc"}, "int", 16, "PCM_16", "pcm_s16le", "sox,ffmpeg"},
    {{"aifcFloat", VLFourCC("AIFF"), 32, true, VLFourCC("lpcm"), 0, "aifc"}, "float", 0, "FLOAT", "pcm_f32be", "sox,ffmpeg"},
    {{"aifcDouble", VLFourCC("AIFF"), 64, true, VLFourCC("lpcm"), 0, "aifc"}, "float", 0, "DOUBLE", "pcm_f64be", "ffmpeg"},
    {{"aifcULaw", VLFourCC("AIFF"), 16, false, VLFourCC("ulaw"), 0, "aifc"}, "ulaw", 0, "ULAW", "pcm_mulaw", "ffmpeg"},
    // NeXT/Sun: encodings 2-6 by container bytes (12 bits in 2, 20 in 3), 1 µ-law, 27 A-law.
    {{"au8", VLFourCC("ULAW"), 8, false, VLFourCC("lpcm"), 0, "au"}, "int", 8, "PCM_S8", "pcm_s8", "sox,ffmpeg"},
    {{"au12", VLFourCC("ULAW"), 12, false, VLFourCC("lpcm"), 0, "au"}, "int", 12, "PCM_16", "pcm_s16be", "sox,ffmpeg"},
    {{"au16", VLFourCC("ULAW"), 16, false, VLFourCC("lpcm"), 0, "au"}, "int", 16, "PCM_16", "pcm_s16be", "sox,ffmpeg"},
    {{"au20", VLFourCC("ULAW"), 20, false, VLFourCC("lpcm"), 0, "au"}, "int", 20, "PCM_24", "pcm_s24be", "sox,ffmpeg"},
    {{"au24", VLFourCC("ULAW"), 24, false, VLFourCC("lpcm"), 0, "au"}, "int", 24, "PCM_24", "pcm_s24be", "sox,ffmpeg"},
    {{"au32", VLFourCC("ULAW"), 32, false, VLFourCC("lpcm"), 0, "au"}, "int", 32, "PCM_32", "pcm_s32be", "sox,ffmpeg"},
    {{"auFloat", VLFourCC("ULAW"), 32, true, VLFourCC("lpcm"), 0, "au"}, "float", 0, "FLOAT", "pcm_f32be", "sox,ffmpeg"},
    {{"auULaw", VLFourCC("ULAW"), 16, false, VLFourCC("ulaw"), 0, "au"}, "ulaw", 0, "ULAW", "pcm_mulaw", "sox,ffmpeg"},
    {{"auALaw", VLFourCC("ULAW"), 16, false, VLFourCC("alaw"), 0, "au"}, "ulaw", 0, "ALAW", "pcm_alaw", "sox,ffmpeg"},
    // CAF, both byte orders.
    {{"caf8", VLFourCC("CAFF"), 8, false, VLFourCC("lpcm"), 0, "caf"}, "int", 8, "PCM_S8", "pcm_s8", "sox,ffmpeg"},
    {{"caf16", VLFourCC("CAFF"), 16, false, VLFourCC("lpcm"), 0, "caf"}, "int", 16, "PCM_16", "pcm_s16be", "sox,ffmpeg"},
    {{"caf16le", VLFourCC("CAFF"), 16, false, VLFourCC("lpcm"), 1, "caf"}, "int", 16, "PCM_16", "pcm_s16le", "sox,ffmpeg"},
    {{"caf24", VLFourCC("CAFF"), 24, false, VLFourCC("lpcm"), 0, "caf"}, "int", 24, "PCM_24", "pcm_s24be", "sox,ffmpeg"},
    {{"caf32", VLFourCC("CAFF"), 32, false, VLFourCC("lpcm"), 0, "caf"}, "int", 32, "PCM_32", "pcm_s32be", "sox,ffmpeg"},
    // sox scales CAF floats by the peak it finds: left to the other readers.
    {{"cafFloat", VLFourCC("CAFF"), 32, true, VLFourCC("lpcm"), 1, "caf"}, "float", 0, "FLOAT", "pcm_f32le", "ffmpeg"},
    {{"cafDouble", VLFourCC("CAFF"), 64, true, VLFourCC("lpcm"), 0, "caf"}, "float", 0, "DOUBLE", "pcm_f64be", "ffmpeg"},
};

// Holds no state of its own; it only carries the Row that GetParam returns, and the files of a
// test live in a directory the test body makes.
class ReadBack : public ::testing::TestWithParam<Row> {};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace.
// Without it a failure would print the row as raw bytes, pointers included.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.format.name;
}

} // namespace

// Each channel count goes through the same stages: write and save, decode with the outside tools,
// copy with vlinspect (stereo only), then open with our reader. The float signal is the single
// reference for the tools and our reader, so a mistake shared by our writer and reader still shows
// up in the tools' comparison.
TEST_P(ReadBack, ToolsAndOurReaderDecodeTheSamplesWritten)
{
    // Asked for by every row alike, including those whose tools list leaves sox out.
    ZARVO_REQUIRE_TOOL("sox", "soxi", "ffmpeg", "ffprobe");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const Row &row = GetParam();
    // Shared by all three channel counts, which is why the file names below include the count.
    const QString dir = ZarvoTest::makeTempDir();
    for (uint32_t channels : {1u, 2u, 6u}) {
        // Gives 1003, 1005 and 1013 frames. Mono is the case that makes the byte count odd: 1003
        // bytes at 8 bits and 3009 at 24, where IFF and RIFF chunks need a pad byte; with 2 or 6
        // channels the total is even.
        const uint32_t frames = 1001 + 2 * channels; // odd: the pad byte and odd 'SSND' bodies
        SCOPED_TRACE(std::to_string(channels) + " channels");
        // Indexed by channel, then frame. The same values feed the writer, the raw file for numpy
        // and the final loop.
        const auto s = signal(channels, frames);
        // The script has 44100 written into its soundfile, soxi and ffprobe checks, so this rate
        // cannot be changed here alone.
        auto w = configuredWriter(row.format, channels, 44100, dir);
        VLError error;
        ASSERT_TRUE(writeSignal(*w, s, &error)) << error.description().toStdString();
        // Counts frames, not samples: 1013 for six channels, not 6078.
        EXPECT_EQ(w->frames(), frames);
        // Has no extension yet, for example aiff16-2; the writer is expected to add it when
        // saving.
        const QString base = QDir(dir).filePath(QStringLiteral("%1-%2").arg(row.format.name).arg(channels));
        const QString path = base + QLatin1Char('.') + QLatin1String(row.format.extension);
        // The extension is passed without its dot. For the stereo aiff16 row the result must be
        // aiff16-2.aif, and the next assertion checks that, because the later steps open path
        // rather than asking the writer again.
        ASSERT_TRUE(w->saveWithInstructions({{"path", base}, {"forcedExtension", QString::fromLatin1(row.format.extension)}},
                                             &error))
            << error.description().toStdString();
        ASSERT_EQ(w->filePath(), path);
        // Appended to the whole file name, as in aiff16-2.aif.f32, so it cannot collide with the
        // audio file.
        const QString raw = path + QStringLiteral(".f32");
        // Interleaved, because the script reads little-endian 32-bit floats and reshapes them to
        // rows of one frame each.
        ZarvoTest::writeFile(raw, interleavedBytes(s));
        // These nine arguments are positional and must keep the order in which the script unpacks
        // sys.argv.
        const auto r = ZarvoTest::python(QString::fromUtf8(kReadBackScript),
                                         {path, raw, QString::number(channels), QString::number(frames),
                                          QString::fromLatin1(row.kind), QString::number(row.bits),
                                          QString::fromLatin1(row.subtype), QString::fromLatin1(row.codec),
                                          QString::fromLatin1(row.tools)});
        // The script gathers its mismatches and prints them in place of OK, so one failure lists
        // every tool that disagreed. If Python itself stops with an exception, OK is missing too
        // and the traceback is in the error output.
        EXPECT_EQ(r.out.trimmed().toStdString(), "OK") << r.err.toStdString();

        // vlinspect --write: the file read by the model and written again is the same to
        // libsndfile, format and samples, and the tool describes the new file.
        if (channels == 2) {
            // A name of its own keeps the copy from replacing the file it is compared with.
            const QString again = base + QStringLiteral("-again.") + QLatin1String(row.format.extension);
            const auto tool = ZarvoTest::run(ZarvoTest::builtPath("vlinspect"), {"--write", again, path});
            EXPECT_EQ(tool.exitCode, 0) << tool.err.toStdString();
            EXPECT_TRUE(tool.out.contains(again.toUtf8()));
            // Reading as float64 keeps 32-bit integer samples exact, so equality here is equality
            // of the stored values. array_equal is also false when the shapes differ, which covers
            // the frame and channel counts.
            const auto same = ZarvoTest::python(
                QStringLiteral("import sys, soundfile as sf, numpy as np\n"
                               "a, ia = sf.read(sys.argv[1], dtype='float64'), sf.info(sys.argv[1])\n"
                               "b, ib = sf.read(sys.argv[2], dtype='float64'), sf.info(sys.argv[2])\n"
                               "print('OK' if ia.subtype == ib.subtype and np.array_equal(a[0], b[0]) else 'differs')\n"),
                {path, again});
            EXPECT_EQ(same.out.trimmed().toStdString(), "OK") << same.err.toStdString();
        }

        // Our reader: the same format and, through the model's converter, the same values.
        auto file = VLAudioFile::createWithWriter(*w, &error);
        // An assertion rather than an expectation, since everything below dereferences file.
        ASSERT_TRUE(file) << error.description().toStdString();
        EXPECT_EQ(file->numberOfChannels(), channels);
        EXPECT_EQ(file->frames(), frames);
        // False for µ-law and A-law, although their samples are compared as floats below.
        EXPECT_EQ(file->isFloatingPoint(), row.format.isFloat);
        EXPECT_EQ(file->channelsList()->count(), channels);
        auto buffer = VLNativeAudioBuffer::createWithChannels(channels, frames);
        file->editList()->fillBuffer(*buffer, VLSampleRange{0, frames}, file->fileConverter());
        // The size of one quantisation step: 2^-7 for 8 bits, 2^-15 for 16. It stays 0 for the
        // rows without a precision, whose branches never divide by it.
        const float step = row.bits ? std::ldexp(1.0f, 1 - row.bits) : 0.0f;
        for (uint32_t c = 0; c < channels; ++c) {
            for (uint32_t f = 0; f < frames; ++f) {
                const float x = s[c][f];
                // The buffer takes the frame first and the channel second, the reverse of s.
                const float got = buffer->sampleValueAtIndex(f, c);
                if (std::string(row.kind) == "float") {
                    // No clamping: a float file must return values beyond full scale unchanged.
                    ASSERT_EQ(got, x) << "frame " << f;
                } else if (std::string(row.kind) == "int") {
                    // Rounds half to even in the default rounding mode, as np.rint does in the
                    // script. At 8 bits 0.7 is 89.6 steps, so 90 steps or 0.703125, while 1.0
                    // would be 128 steps and is held at 127, or 0.9921875. At 32 bits the upper
                    // limit is 1 - 2^-31, which becomes 1.0 once stored in a float.
                    const float want = std::clamp(std::nearbyint(double(x) / step) * step, -1.0, 1.0 - step);
                    ASSERT_EQ(got, want) << "frame " << f << " channel " << c;
                } else {
                    const float clipped = std::clamp(x, -1.0f, 1.0f);
                    // Companded steps grow with the level, hence the share of the value; the
                    // constant covers the region near zero. At 0.5 the allowance is about 0.063,
                    // at 0 about 0.0005. The script uses the same bound.
                    ASSERT_LE(std::fabs(got - clipped), std::fabs(clipped) / 8 + 4.0f / 8192) << "frame " << f;
                }
            }
        }
    }
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, so a new
// row's format name has to obey that too.
INSTANTIATE_TEST_SUITE_P(Formats, ReadBack, ::testing::ValuesIn(kRows),
                         [](const auto &p) { return std::string(p.param.format.name); });

// vlinspect --write to the Sound Designer containers: a file our writer made is written
// again as Sound Designer II (data fork and sidecar, read by libsndfile) or Sound Designer
// I (read by a Python reader of its table), with the same samples; what a container cannot
// hold is refused with a clear error and exit status 1.
TEST(VLInspectWriteTest, SoundDesignerOutputs)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    struct Case {
        // Names the source WAV as well, so cases with the same name share one file and must agree
        // on channels and isFloat.
        const char *name;
        uint32_t channels;
        bool isFloat;
        // Decides the output path, which reader the Python comparison uses and which format our
        // reader must report.
        const char *extension;
        int exitCode;
    };
    const Case cases[] = {
        {"stereo", 2, false, "sd2", 0},
        {"mono", 1, false, "sd2", 0},
        {"mono", 1, false, "sd", 0},
        {"stereo", 2, false, "sd", 1},  // one channel per Sound Designer I file
        {"float", 1, true, "sd2", 1},   // float samples have no Sound Designer form
    };
    // argv: source, written, extension. libsndfile decodes the source; the written file
    // must hold the same samples, read by libsndfile (SD II) or from its table (SD I).
    const QString compare = QStringLiteral(R"PY(
import sys, struct, numpy as np, soundfile as sf
src, out, ext = sys.argv[1:4]
want, rate = sf.read(src, dtype='int16', always_2d=True)
if ext == 'sd2':
    got, got_rate = sf.read(out, dtype='int16', always_2d=True)
    ok = got_rate == rate and np.array_equal(got, want)
else:
    b = open(out, 'rb').read()
    size, bits, sr = struct.unpack('>I', b[184:188])[0], struct.unpack('>H', b[1028:1030])[0], struct.unpack('>I', b[1020:1024])[0]
    got = np.frombuffer(b[1336:1336 + size], '>i2').reshape(-1, 1)
    ok = (size, bits, sr, len(b)) == (want.size * 2, 16, rate, 1336 + want.size * 2) and np.array_equal(got, want)
print('OK' if ok else 'differs')
)PY");
    // One directory for all cases, so that a source made by an earlier case is found again by a
    // later one.
    const QString dir = ZarvoTest::makeTempDir();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "." + c.extension);
        const QString source = QDir(dir).filePath(QStringLiteral("%1.wav").arg(QLatin1String(c.name)));
        // The mono source is written for the sd2 case and reused for the sd case.
        if (!QFile::exists(source)) {
            // Integer sources are 16-bit, so the comparison can read them as int16 without losing
            // anything.
            auto w = configuredWriter({c.name, VLFourCC("WAVE"), c.isFloat ? 32 : 16, c.isFloat}, c.channels, 22050,
                                      dir);
            // Has to survive two conversions, into the WAV and from there into Sound Designer II,
            // where it is checked at the end.
            w->addMetadata({{"metaName", QStringLiteral("Take one")}}, true);
            ASSERT_TRUE(writeSignal(*w, signal(c.channels, 777)));
            // vlinspect is a separate process and reads the source from disk, so the file must be
            // saved first.
            ASSERT_TRUE(w->saveToPath(source));
        }
        const QString out = QDir(dir).filePath(QStringLiteral("%1-again.%2").arg(QLatin1String(c.name), QLatin1String(c.extension)));
        // The output path follows --write and the source comes last.
        const auto tool = ZarvoTest::run(ZarvoTest::builtPath("vlinspect"), {"--write", out, source});
        ASSERT_EQ(tool.exitCode, c.exitCode) << tool.err.toStdString();
        if (c.exitCode != 0) {
            // A refusal must explain itself on the error stream; there is no output to compare, so
            // the case ends here.
            EXPECT_TRUE(tool.err.contains("cannot write")) << tool.err.toStdString();
            continue;
        }
        EXPECT_TRUE(tool.out.contains(out.toUtf8()));
        // For the mono sd file this means a sample size of 1554 bytes, starting at offset 1336,
        // and a file of exactly 2890 bytes.
        const auto same = ZarvoTest::python(compare, {source, out, QLatin1String(c.extension)});
        EXPECT_EQ(same.out.trimmed().toStdString(), "OK") << same.err.toStdString();
        // Our reader opens what it wrote, as the container asked for.
        VLError error;
        auto file = VLAudioFile::audioFileWithPath(out, &error);
        ASSERT_TRUE(file) << error.description().toStdString();
        EXPECT_EQ(file->format(), std::string(c.extension) == "sd2" ? VLAudioFile::kFormatSDII : VLAudioFile::kFormatSFIL);
        EXPECT_EQ(file->frames(), 777u);
        EXPECT_EQ(file->numberOfChannels(), c.channels);
        if (std::string(c.extension) == "sd2") {
            // The sidecar is a second file beside the samples, at a path derived from the output's
            // own.
            EXPECT_TRUE(QFile::exists(VLFile::sidecarPathForPath(out)));
            EXPECT_EQ(file->metadata().value("metaName").toString(), QStringLiteral("Take one"));
        }
    }
}

// Sound Designer II has no magic of its own: a file whose first samples spell another
// container's magic still opens as what it was written as.
TEST(VLAudioFileWriterReadBackTest, SoundDesignerIIWhoseSamplesSpellAnotherMagicReopens)
{
    const QString dir = ZarvoTest::makeTempDir();
    // Each string has four characters, the trailing space of the last included, because they are
    // packed into two 16-bit samples.
    for (const char *magic : {"RIFF", "FORM", "bpli", "caff", "CAT "}) {
        SCOPED_TRACE(magic);
        // Turns the i-th pair of characters into a big-endian 16-bit sample. For RIFF, i = 0 gives
        // 0x5249, or 21065, and so 21065/32768, about 0.6429. Dividing by a power of two is exact
        // in a float, so writing at 16 bits gives the same two bytes back.
        const auto sample = [&](int i) {
            return float(int16_t(uint16_t(uint8_t(magic[2 * i]) << 8 | uint8_t(magic[2 * i + 1])))) / 32768.0f;
        };
        // One channel of four frames: two that spell the magic and two ordinary values after it.
        const std::vector<std::vector<float>> s{{sample(0), sample(1), 0.25f, -0.25f}};
        auto w = configuredWriter({"sd2", VLAudioFile::kFormatSDII, 16}, 1, 22050, dir);
        VLError error;
        ASSERT_TRUE(writeSignal(*w, s, &error)) << error.description().toStdString();
        // Proves the premise: the samples start at byte 0 and really spell the magic. Without this
        // check the test could pass on a file that never looked like another container.
        ASSERT_EQ(ZarvoTest::readFile(w->filePath()).left(4), QByteArray(magic));
        const auto file = VLAudioFile::createWithWriter(*w, &error);
        ASSERT_TRUE(file) << error.description().toStdString();
        // Going by the leading bytes alone would give another format here.
        EXPECT_EQ(file->format(), VLAudioFile::kFormatSDII);
        EXPECT_EQ(file->frames(), 4u);
        EXPECT_EQ(file->rate(), 22050u);
        // The next pass configures a writer with the same name and directory, so each pass removes
        // its own files first.
        w->deleteFiles();
    }
}
