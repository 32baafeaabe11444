/*
 * Makes audio files with sox or numpy, runs actions on them and compares the results with numpy
 * models or with what other programs report. Sources go to the test folder, and audio is decoded
 * by soundfile in a Python process, so the checks do not depend on the reader under test. Samples
 * travel as raw interleaved float32 after a line with the channel count, and batches of jobs as
 * JSON on standard input. Failures are recorded without ending the test, so the methods still
 * return a value, such as an empty path or infinity, that callers must expect.
 */
#include "ProcessingFixtures.h"

#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace ProcessingFixtures {

namespace {

// x as raw float32, frame by frame.
QByteArray interleaved(const Channels &x)
{
    // The first channel sets the frame count, so the other channels must be at least as long. Two
    // channels of three frames give 24 bytes in the order of frame 0 of both, then frame 1, then
    // frame 2.
    QByteArray raw;
    const size_t frames = x.empty() ? 0 : x[0].size();
    raw.reserve(qsizetype(frames * x.size() * sizeof(float)));
    for (size_t k = 0; k < frames; ++k)
        for (const auto &ch : x)
            raw.append(reinterpret_cast<const char *>(&ch[k]), sizeof(float));
    return raw;
}

// The answer of a script that prints its channel count on the first line and then the
// float32 frames, interleaved.
Channels channelsFromOutput(const QByteArray &out)
{
    // Only the first newline separates the header, as sample bytes may hold the same value. After
    // "2\n", 16 bytes make four floats: 0 and 2 go to the first channel, 1 and 3 to the second. A
    // missing or unreadable count gives no channels, and the loop condition then keeps the modulo
    // from dividing by zero.
    const qsizetype newline = out.indexOf('\n');
    const int channels = newline > 0 ? out.left(newline).toInt() : 0;
    Channels y(size_t(std::max(channels, 0)));
    const QByteArray raw = out.mid(newline + 1);
    const size_t n = size_t(raw.size()) / sizeof(float);
    const auto *f = reinterpret_cast<const float *>(raw.constData());
    for (size_t i = 0; channels > 0 && i < n; ++i)
        y[i % size_t(channels)].push_back(f[i]);
    return y;
}

// Prints y's channel count and frames (the script's tail).
const char *const kPrintY = R"(
y = np.atleast_2d(np.asarray(y, dtype=np.float32))
sys.stdout.buffer.write(b'%d\n' % y.shape[0])
sys.stdout.buffer.write(np.ascontiguousarray(y.T).tobytes())
)";


// Appends the chunks to the WAVE at argv[1]: cue points 1 (frame 3000, "hit") and 2
// (frame 8000, the region "verse", 6000 frames), a loop over frames 10000-15999 and the
// title "Take Five".
const QString kWaveLabelChunks = QStringLiteral(R"(
import sys, struct
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
def chunk(tag, body):
    return tag + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
cue = struct.pack('<I', 2) + struct.pack('<II4sIII', 1, 3000, b'data', 0, 0, 3000) \
    + struct.pack('<II4sIII', 2, 8000, b'data', 0, 0, 8000)
adtl = b'adtl' + chunk(b'labl', struct.pack('<I', 1) + b'hit\0') + chunk(b'labl', struct.pack('<I', 2) + b'verse\0') \
    + chunk(b'ltxt', struct.pack('<II4sHHHH', 2, 6000, b'rgn ', 0, 0, 0, 0))
smpl = struct.pack('<9I', 0, 0, 22676, 60, 0, 0, 0, 1, 0) + struct.pack('<6I', 3, 0, 10000, 15999, 0, 0)
info = b'INFO' + chunk(b'INAM', b'Take Five\0')
d += chunk(b'cue ', cue) + chunk(b'LIST', adtl) + chunk(b'smpl', smpl) + chunk(b'LIST', info)
d[4:8] = struct.pack('<I', len(d) - 8)
open(p, 'wb').write(d)
)");

} // namespace

// The labels sit at fixed frames, the region ending at 8000 + 6000 = 14000 and the loop at 15999,
// so the file needs at least 16000 frames to contain them. A second call would append a second set
// of chunks.
bool addWaveLabels(const QString &path)
{
    const auto r = ZarvoTest::python(kWaveLabelChunks, {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.exitCode == 0;
}

QStringList wavPCM(int bits, bool isFloat)
{
    QStringList options{"-t", "wavpcm", "-b", QString::number(bits)};
    if (isFloat)
        options << "-e" << "floating-point";
    return options;
}

void ProcessingTest::SetUp()
{
    ActionTest::SetUp();
    out = ZarvoTest::makeTempDir(QStringLiteral("out"));
}

QString ProcessingTest::makeSox(const QString &name, const QStringList &format, int channels, int rate,
                                const QStringList &synth, const QStringList &effects)
{
    const QString path = QDir(dir).filePath(name);
    QStringList args{"-n", "-r", QString::number(rate), "-c", QString::number(channels)};
    // The rate, channels and format stand after -n, the null input, so sox applies them to the
    // output file. The volume effect comes between synth and the caller's effects: a tone at full
    // scale enters those effects with a peak of 0.5.
    args << format << path << synth << "vol" << "0.5" << effects;
    const auto r = ZarvoTest::run(QStringLiteral("sox"), args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.exitCode == 0 ? path : QString();
}

QStringList ProcessingTest::makeNumpy(const std::vector<NumpyFile> &files)
{
    QJsonArray jobs;
    QStringList paths;
    for (const NumpyFile &f : files) {
        const QString path = QDir(dir).filePath(f.name);
        paths << path;
        jobs.append(QJsonObject{{"path", path},
                                {"channels", f.channels},
                                {"frames", f.frames},
                                {"rate", f.rate},
                                {"subtype", f.subtype},
                                {"format", f.name.endsWith(QLatin1String(".aif")) ? "AIFF" : "WAV"},
                                {"expression", f.expression}});
    }
    // One Python process writes all the files, which saves starting numpy for each. Every job gets
    // a fresh namespace and a generator seeded with 7, so a file's noise does not depend on its
    // place in the batch. The expression fills or replaces y, shaped channels by frames; soundfile
    // wants frames first, hence the transpose.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, json, numpy as np, soundfile as sf
for job in json.load(sys.stdin):
    ch, n, rate = job['channels'], job['frames'], job['rate']
    ns = {'np': np, 't': np.arange(n) / rate, 'k': np.arange(n), 'rng': np.random.default_rng(7),
          'y': np.zeros((ch, n))}
    exec(job['expression'], ns)
    sf.write(job['path'], np.asarray(ns['y']).T, rate, subtype=job['subtype'], format=job['format'])
)"),
                                     {}, QJsonDocument(jobs).toJson(QJsonDocument::Compact));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One failing job voids the whole batch, even files already written. The list keeps its length
    // with null strings, so callers can still index it by file.
    return r.exitCode == 0 ? paths : QStringList(int(files.size()), QString());
}

QString ProcessingTest::makeNumpy(const QString &name, int channels, int frames, const QString &expression,
                                  const QString &subtype, int rate)
{
    return makeNumpy({NumpyFile{name, channels, frames, expression, subtype, rate}}).value(0);
}

std::shared_ptr<ZVFileEntry> ProcessingTest::entryFor(const QString &path)
{
    auto entry = ZVFileEntry::createWithPath(path);
    EXPECT_TRUE(entry) << path.toStdString();
    if (entry)
        ZVWorkspace::workspace()->tree().rootGroup()->addEntry(entry);
    return entry;
}

QString ProcessingTest::copyOf(const QString &source, const QString &name)
{
    const QString path = QDir(dir).filePath(name);
    // QFile::copy does not overwrite, so the name must be new in the test folder. The path is
    // returned even when the copy failed.
    EXPECT_TRUE(QFile::copy(source, path)) << path.toStdString();
    return path;
}

void ProcessingTest::expectFilesUnchanged(const std::vector<UnchangedRow> &rows)
{
    for (const UnchangedRow &row : rows) {
        SCOPED_TRACE(row.name);
        ZVFileEntryArray entries;
        std::vector<Identity> before;
        for (const QString &f : row.files) {
            entries.push_back(entryFor(f));
            // Taken after the entry is made, so only the action's run lies between the two looks.
            // The inode reveals a file that was replaced by another with the same bytes, which
            // comparing contents alone would miss.
            before.push_back(identity(f));
        }
        ZVFileEntryArray results;
        const VLError error = runAction(row.className, entries, row.own, inPlace(), &results);
        EXPECT_EQ(error.code(), row.code) << error.description().toStdString();
        for (qsizetype k = 0; k < row.files.size(); ++k)
            EXPECT_TRUE(identity(row.files[k]) == before[size_t(k)]) << row.files[k].toStdString();
        // A run that succeeds without touching the files must still hand back the entries it was
        // given, in the same order.
        if (row.code == 0) {
            EXPECT_EQ(results, entries);
        }
    }
}

VLError ProcessingTest::runAction(const QString &className, const ZVFileEntryArray &entries, QVariantMap own,
                                  const QVariantMap &destination, ZVFileEntryArray *results)
{
    // The map is the method's own copy, so these keys do not reach the caller's; a "class" or
    // "destination" already in it is replaced.
    own.insert(QStringLiteral("class"), className);
    own.insert(QStringLiteral("destination"), destination);
    auto action = ZVAction::createWithClassName(className);
    EXPECT_TRUE(action) << className.toStdString();
    ZVFileEntryArray made;
    VLError error;
    if (action)
        action->processEntries(entries, own, made, &error);
    if (results)
        *results = made;
    return error;
}

Channels ProcessingTest::decode(const QString &path)
{
    // Integer samples arrive scaled to floats, 16384 in a 16-bit file as 0.5. The shape stays
    // two-dimensional for mono too, so the transpose gives channels by frames, as the printing
    // tail expects.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy as np, soundfile as sf
y, rate = sf.read(sys.argv[1], dtype='float32', always_2d=True)
y = y.T
)") + QString::fromLatin1(kPrintY),
                                     {path});
    EXPECT_EQ(r.exitCode, 0) << path.toStdString() << ": " << r.err.toStdString();
    return r.exitCode == 0 ? channelsFromOutput(r.out) : Channels();
}

Channels ProcessingTest::numpy(const Channels &x, const QString &script, const std::vector<double> &args)
{
    QStringList argv{QString::number(x.size())};
    for (double a : args)
        argv << QString::number(a, 'g', 17);
    // The script finds the input as float64 in x and the arguments in a, and must leave its answer
    // in y, which is narrowed to float32 on the way back. At least one channel is needed: with a
    // count of 0 the reshape cannot work out the number of frames and Python fails.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy as np
ch = int(sys.argv[1])
a = [float(v) for v in sys.argv[2:]]
x = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).reshape(-1, ch).T.astype(np.float64)
)") + script + QString::fromLatin1(kPrintY),
                                     argv, interleaved(x));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.exitCode == 0 ? channelsFromOutput(r.out) : Channels();
}

double ProcessingTest::modelDifference(const QStringList &sources, const QString &result, const QString &script,
                                       const std::vector<double> &args)
{
    // The first element is there even after a failure, because modelDifferences() always returns
    // one value per check.
    return modelDifferences({ModelCheck{sources, result, script, args}}).at(0);
}

std::vector<double> ProcessingTest::modelDifferences(const std::vector<ModelCheck> &checks)
{
    QJsonArray jobs;
    for (const ModelCheck &c : checks) {
        QJsonArray args;
        for (double a : c.args)
            args.append(a);
        jobs.append(QJsonObject{{"sources", QJsonArray::fromStringList(c.sources)},
                                {"result", c.result},
                                {"script", c.script},
                                {"args", args}});
    }
    // Each script sees its sources in xs, the first one also as x with its rate, and the arguments
    // in a; it must set y. The comparison is made in float64. A result of another shape counts as
    // infinitely different, with both shapes written to standard error, and the remaining jobs
    // still run. Two empty arrays of the same shape differ by 0, since a maximum over nothing
    // would raise.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, json, numpy as np, soundfile as sf
def load(p):
    data, rate = sf.read(p, dtype='float32', always_2d=True)
    return data.T.astype(np.float64), rate
for job in json.load(sys.stdin):
    loaded = [load(p) for p in job['sources']]
    ns = {'np': np, 'xs': [d for d, _ in loaded], 'x': loaded[0][0], 'rate': loaded[0][1], 'a': job['args']}
    exec(job['script'], ns)
    got, _ = load(job['result'])
    y = np.atleast_2d(np.asarray(ns['y'], dtype=np.float64))
    if got.shape != y.shape:
        sys.stderr.write('%s: shape %s, model %s\n' % (job['result'], got.shape, y.shape))
        print('inf')
    else:
        print(repr(float(np.max(np.abs(got - y))) if got.size else 0.0))
)"),
                                     {}, QJsonDocument(jobs).toJson(QJsonDocument::Compact));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<double> differences;
    // Values are matched to checks by their order alone. A line that parses as a number is taken
    // as a difference, so a model script must not print numbers of its own.
    for (const QByteArray &line : r.out.split('\n')) {
        bool ok = false;
        const double d = line.trimmed().toDouble(&ok);
        if (ok)
            differences.push_back(d);
    }
    EXPECT_EQ(differences.size(), checks.size()) << r.err.toStdString();
    // A script that raises ends the process, and the jobs from there on get no value. With three
    // checks and a failure in the second, one value is read and two infinities are added, and the
    // loop below then names both results.
    differences.resize(checks.size(), std::numeric_limits<double>::infinity());
    for (size_t i = 0; i < checks.size(); ++i)
        EXPECT_FALSE(std::isinf(differences[i])) << checks[i].result.toStdString() << ": " << r.err.toStdString();
    return differences;
}

std::vector<double> ProcessingTest::measure(const QStringList &paths, const QString &expression)
{
    // The text goes through eval, so it must be a single expression that converts to a float; it
    // may use x (channels by frames, float64), rate and np.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy as np, soundfile as sf
for p in sys.argv[2:]:
    data, rate = sf.read(p, dtype='float32', always_2d=True)
    x = data.T.astype(np.float64)
    print(repr(float(eval(sys.argv[1]))))
)"),
                                     QStringList{expression} + paths);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<double> values;
    for (const QByteArray &line : r.out.split('\n'))
        if (!line.trimmed().isEmpty())
            values.push_back(line.trimmed().toDouble());
    EXPECT_EQ(values.size(), size_t(paths.size()));
    // Missing values become NaN, which fails ordinary comparisons and keeps one value per path for
    // callers that index the list.
    values.resize(size_t(paths.size()), std::numeric_limits<double>::quiet_NaN());
    return values;
}

QVariantMap ProcessingTest::probe(const QString &path)
{
    const auto r = ZarvoTest::run(QStringLiteral("ffprobe"),
                                  {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=codec_name,channels,sample_rate,duration_ts,bits_per_sample:format=format_name",
                                   "-of", "json", path});
    EXPECT_EQ(r.exitCode, 0) << path.toStdString() << ": " << r.err.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(r.out).object();
    // Only the first audio stream is asked for, and the container's name is put beside its fields
    // to give one flat map. ffprobe writes sample_rate as a string and channels as a number, so
    // the variants differ in type. Without a stream the map holds just format_name.
    QVariantMap fields = root.value(QStringLiteral("streams")).toArray().at(0).toObject().toVariantMap();
    fields.insert(QStringLiteral("format_name"),
                  root.value(QStringLiteral("format")).toObject().value(QStringLiteral("format_name")).toString());
    return fields;
}

QString ProcessingTest::sndfileInfo(const QString &path)
{
    const auto r = ZarvoTest::run(QStringLiteral("sndfile-info"), {path});
    EXPECT_EQ(r.exitCode, 0) << path.toStdString();
    return QString::fromUtf8(r.out);
}

double ProcessingTest::maxDifference(const Channels &a, const Channels &b)
{
    EXPECT_EQ(a.size(), b.size());
    // Infinity fails any tolerance, so a failed decode, which yields no channels, cannot pass for
    // a match with real audio. The sizes must agree before the samples are indexed.
    if (a.size() != b.size())
        return std::numeric_limits<double>::infinity();
    double worst = 0.0;
    for (size_t c = 0; c < a.size(); ++c) {
        EXPECT_EQ(a[c].size(), b[c].size()) << "channel " << c;
        if (a[c].size() != b[c].size())
            return std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < a[c].size(); ++k)
            worst = std::max(worst, std::fabs(double(a[c][k]) - double(b[c][k])));
    }
    return worst;
}

ProcessingTest::Identity ProcessingTest::identity(const QString &path)
{
    struct stat st {};
    Identity id;
    // The inode is set only when stat succeeds. stat follows symbolic links, so for a link this is
    // the inode of its target.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        id.inode = st.st_ino;
    id.bytes = ZarvoTest::readFile(path);
    return id;
}

} // namespace ProcessingFixtures
