/*
 * Builds the files the edit tests run on, reads their labels back in frames, and holds numpy
 * models that compute the expected cut points. The models are Python source text: nearest(),
 * prev() and nxt() read x as a global of the script, and thresholds() calls nearest() when zc is
 * set, so the first model must then be defined as well. Samples are written first and label chunks
 * are appended to the finished WAVE afterwards.
 */
#include "EditFixtures.h"

#include "VLAudioFile.h"
#include "VLLabel.h"
#include "VLLabelList.h"

#include <cmath>

namespace EditFixtures {

// A 0 or NaN in one channel is a boundary by itself; otherwise the sign must differ from the start
// frame's, with 0 counted as not positive. For a channel 0.1, 0.2, -0.1, -0.2, -0.3 and p = 3,
// prev meets the change at frame 1 and answers 2, nxt finds none and answers 5, so nearest gives
// 2. At p == n prev starts from the last frame, as x has no column n.
const char *const kZeroCrossModel = R"(
def _boundary(x, p, g):
    col = x[:, g]
    return bool(np.any((col == 0) | np.isnan(col) | ((col > 0) != (x[:, p] > 0))))
def nxt(p):
    n = x.shape[1]
    if p >= n - 1:
        return n
    for g in range(p + 1, n):
        if _boundary(x, p, g):
            return n if g == n - 1 else g
    return n
def prev(p):
    n = x.shape[1]
    if p < 1:
        return 0
    s = p - 1 if p == n else p
    for g in range(s - 1, -1, -1):
        if _boundary(x, s, g):
            return g + 1 if g >= 1 else 0
    return 0
def nearest(p):
    a, b = prev(p), nxt(p)
    return a if p - a < b - p else b
)";

// Once a stretch is open, rel marks the first block at or under the release level, and only a
// level above attack clears it, so a level between the two keeps the wait running. The interval
// passes through float32 before the product is truncated: 0.01 s at 44100 gives 440 frames, not
// 441, which takes two blocks (512). A stretch still open at the end closes at n, and zc leaves
// that edge alone.
const char *const kThresholdModel = R"(
def thresholds(x, attack_db, release_db, interval, rate, zc):
    n = x.shape[1]
    attack = np.float32(10 ** (attack_db / 20))
    release = np.float32(10 ** (release_db / 20))
    limit = int(np.trunc(np.float64(np.float32(interval)) * rate))
    out, first, rel = [], None, None
    for b in range((n + 255) // 256):
        level = np.float32(np.abs(x[:, b * 256:(b + 1) * 256]).max())
        if first is None:
            if level >= attack:
                first, rel = b * 256, None
            continue
        if rel is None:
            if level <= release:
                rel = b
        elif level > attack:
            rel = None
        if rel is not None and (b - rel) * 256 >= limit:
            out.append((first, b * 256))
            first, rel = None, None
    if first is not None:
        out.append((first, n))
    if zc:
        out = [(nearest(a), b if b == n else nearest(b)) for a, b in out]
    return out
)";

Labels EditTest::labelsOf(const QString &path)
{
    Labels labels;
    auto file = VLAudioFile::createWithPath(path);
    EXPECT_TRUE(file) << path.toStdString();
    if (!file)
        return labels;
    const double rate = file->rate();
    // Positions are in seconds, so the product may land just beside a whole frame, such as
    // 2999.9999 for 3000; truncation would lose a frame there.
    const auto frame = [rate](double t) { return int64_t(std::llround(t * rate)); };
    for (const auto &m : file->markerList()->list()) {
        labels.markers.push_back(frame(m->position()));
        // A missing name still adds an empty string, which keeps names and positions at the same
        // indexes.
        labels.markerNames << m->name().value_or(QString());
    }
    for (const auto &s : file->sliceList()->list())
        labels.slices.push_back(frame(s->position()));
    for (const auto &r : file->regionList()->list()) {
        // The cast is unchecked and relies on the region list holding range labels.
        const auto &range = static_cast<const VLRangeLabel &>(*r);
        labels.regions.emplace_back(frame(range.start()), frame(range.end()));
        labels.regionNames << r->name().value_or(QString());
    }
    for (const auto &l : file->loopList()->list()) {
        const auto &loop = static_cast<const VLLoop &>(*l);
        labels.loops.emplace_back(frame(loop.start()), frame(loop.end()));
        labels.loopTypes.push_back(loop.loopType());
    }
    return labels;
}

QString EditTest::bursts(const QString &name)
{
    // The offset is added before the burst is assigned over it, so channel 0 carries 0.001 only
    // outside 0.1 to 0.3 s. The second burst decays from 0.8 to about 0.007 by 1.2 s, where it
    // stops.
    return makeNumpy(name, 2, 66150, QStringLiteral(R"(
y[0] += 0.001
on = (t >= 0.1) & (t < 0.3)
y[0][on] = 0.5 * np.sin(2 * np.pi * 441 * t[on])
y[1][on] = 0.4 * np.sin(2 * np.pi * 331 * t[on])
d = (t >= 0.6) & (t < 1.2)
y[1][d] = 0.8 * np.exp(-(t[d] - 0.6) * 8) * np.sin(2 * np.pi * 220 * t[d])
)"));
}

QString EditTest::labelled(const QString &name)
{
    const QString path = makeNumpy(name, 2, 20000,
                                   "y[0] = 0.4 * np.sin(2 * np.pi * 300 * t)\ny[1] = 0.2 * np.sin(2 * np.pi * 450 * t)");
    if (path.isEmpty() || !ProcessingFixtures::addWaveLabels(path))
        return {};
    return path;
}

bool EditTest::addLabels(const QString &path, const std::vector<int64_t> &markers,
                         const std::vector<std::pair<int64_t, int64_t>> &regions,
                         const std::vector<std::pair<int64_t, int64_t>> &loops)
{
    QStringList argv{path};
    const auto list = [](const std::vector<int64_t> &v) {
        QStringList items;
        for (int64_t f : v)
            items << QString::number(f);
        return items.join(QLatin1Char(','));
    };
    const auto pairList = [](const std::vector<std::pair<int64_t, int64_t>> &v) {
        QStringList items;
        for (const auto &p : v)
            items << QStringLiteral("%1:%2").arg(p.first).arg(p.second);
        return items.join(QLatin1Char(','));
    };
    argv << list(markers) << pairList(regions) << pairList(loops);
    // Cue ids count from 1 through the markers and on through the regions: with two markers the
    // first region has id 3, and its ltxt chunk repeats that id with the frame count. An empty
    // list arrives as an empty argument and yields no items. The size at byte 4 is rewritten last,
    // when the appended length is known.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, struct
p = sys.argv[1]
markers = [int(v) for v in sys.argv[2].split(',') if v]
regions = [tuple(int(w) for w in v.split(':')) for v in sys.argv[3].split(',') if v]
loops = [tuple(int(w) for w in v.split(':')) for v in sys.argv[4].split(',') if v]
d = bytearray(open(p, 'rb').read())
def chunk(tag, body):
    return tag + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
points = [(i + 1, f) for i, f in enumerate(markers + [s for s, _ in regions])]
if points:
    cue = struct.pack('<I', len(points)) + b''.join(struct.pack('<II4sIII', i, f, b'data', 0, 0, f) for i, f in points)
    adtl = b''.join(chunk(b'ltxt', struct.pack('<II4sHHHH', len(markers) + k + 1, n, b'rgn ', 0, 0, 0, 0))
                    for k, (_, n) in enumerate(regions))
    d += chunk(b'cue ', cue) + (chunk(b'LIST', b'adtl' + adtl) if adtl else b'')
if loops:
    smpl = struct.pack('<9I', 0, 0, 22676, 60, 0, 0, 0, len(loops), 0)
    smpl += b''.join(struct.pack('<6I', k, 0, s, e, 0, 0) for k, (s, e) in enumerate(loops))
    d += chunk(b'smpl', smpl)
d[4:8] = struct.pack('<I', len(d) - 8)
open(p, 'wb').write(d)
)"),
                                     argv);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.exitCode == 0;
}

std::vector<int64_t> EditTest::frameCounts(const QStringList &paths)
{
    std::vector<int64_t> counts;
    // measure() fills in NaN where it got no value; converting NaN to an integer is undefined, so
    // it becomes -1.
    for (double v : measure(paths, QStringLiteral("x.shape[1]")))
        counts.push_back(std::isnan(v) ? -1 : int64_t(v));
    return counts;
}

} // namespace EditFixtures
