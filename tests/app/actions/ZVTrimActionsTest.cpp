// The five trims on files numpy makes here (bursts with a DC offset, a level in one
// channel only; WAVE and AIFF), in place and as new files, against a python model of
// each cut: the level searches, the units and their script codes, offsets and zero
// crossings; the settings that leave files alone or are refused.
#include "EditFixtures.h"

#include "VLBase.h"
#include "ZVFileEntry.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <limits>

using namespace ProcessingFixtures;
using namespace EditFixtures;

namespace {

// a = [kind (0 beginning below, 1 end below, 2 beginning to, 3 end for, 4 around loop),
// value (dB or amount), offset seconds or unit (0 ms, 1 s, 2 frames, 3 percent), zero
// cross, loop first, loop end, before, after].
const QString kTrimModel = QString::fromLatin1(kZeroCrossModel) + QStringLiteral(R"(
kind, v, o, zc = int(a[0]), a[1], a[2], int(a[3])
n = x.shape[1]
def amount(v, u):
    return int(np.trunc({0: v / 1000 * rate, 1: v * rate, 2: v, 3: v / 100 * n}[u]))
mag = np.abs(x).max(axis=0).astype(np.float32)
hit = np.nonzero(mag >= np.float32(10 ** (v / 20)))[0] if kind < 2 else []
first, end = 0, n
if kind == 0:
    p = int(hit[0]) + int(np.trunc(o * rate)) if len(hit) else n
    if 0 < p < n:
        first = max(0, prev(p)) if zc else p
elif kind == 1:
    p = (int(hit[-1]) + 1 if len(hit) else 0) + int(np.trunc(o * rate))
    if 0 < p < n:
        end = min(n, nxt(p)) if zc else p
elif kind == 2:
    p = amount(v, int(o))
    if 0 < p < n:
        first = prev(p) if zc else p
elif kind == 3:
    c = amount(v, int(o))
    if c > 0 and 0 < n - c < n:
        end = nxt(n - c) if zc else n - c
else:
    first = int(a[4]) if a[6] else 0
    end = int(a[5]) if a[7] else n
if first <= 0 and end >= n or end <= first:
    y = x
else:
    y = x[:, first:end]
)");

class TrimActionsTest : public EditTest {};

} // namespace

// Every row runs one action on its own copy of a source and queues a comparison with kTrimModel;
// the comparisons are worked out together after the loop. The rows therefore check two things
// separately: during the loop, which file comes back and whether the source kept its bytes, and
// afterwards, whether the samples are the ones the model keeps.
TEST_F(TrimActionsTest, CutsFollowTheModel)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString wav = bursts("bursts.wav");
    const QString aif = bursts("bursts.aif");
    const QString looped = labelled("looped.wav");
    ASSERT_FALSE(wav.isEmpty() || aif.isEmpty() || looped.isEmpty());
    // The loop positions are read back from the file instead of being written into the table, so
    // the model cuts where the labels really are. Exactly one loop is demanded because the model
    // has room for one start and one end.
    const Labels loops = labelsOf(looped);
    ASSERT_EQ(loops.loops.size(), 1u);
    // The model slices x[:, first:end], so the second number has to be the frame after the last
    // one kept. They become doubles only because the model's row is a vector of doubles.
    const double loopFirst = double(loops.loops[0].first), loopEnd = double(loops.loops[0].second);
    // The units key is given both as these script codes and as small numbers. The model knows only
    // 0 to 3, so a row with a code passes the matching number there: MLSC goes with 0, SECS with
    // 1, FRMS with 2 and PERC with 3.
    const qint64 mlsc = VLFourCC("MLSC"), secs = VLFourCC("SECS"), frms = VLFourCC("FRMS"), perc = VLFourCC("PERC");
    struct Row {
        const char *name;
        QString source;
        const char *className;
        QVariantMap own;
        // This is the array a that kTrimModel reads, stating the same cut as own in the model's
        // terms; change the two together. Four entries are enough for the level and amount trims,
        // as a[4] to a[7] are read in the loop branch alone.
        std::vector<double> model;
        bool inPlace;
        bool unchanged;
    };
    const char *bb = "ZVActionTrimBeginningBelow", *eb = "ZVActionTrimEndBelow", *bt = "ZVActionTrimBeginningTo",
               *ef = "ZVActionTrimEndFor", *al = "ZVActionTrimAroundLoop";
    // The two level searches differ when the level is never reached. From the beginning the model
    // sets p = n whatever the offset, so nothing is cut. From the end it starts at 0 and adds the
    // offset, so +0.5 s keeps the first half second, while no offset or a negative one gives p <=
    // 0 and leaves the file whole. A cut that would keep nothing also leaves the file whole: 100
    // percent gives p = n, which fails p < n.
    const std::vector<Row> rows = {
        {"beginning below -20 dB", wav, bb, {{"beginningBelow", -20.0}}, {0, -20, 0, 0}, true, false},
        {"beginning below, -50 ms", aif, bb, {{"beginningBelow", -20.0}, {"offset", -0.05}}, {0, -20, -0.05, 0}, false, false},
        {"beginning below, -1 s: before the start", wav, bb, {{"beginningBelow", -20.0}, {"offset", -1.0}}, {0, -20, -1, 0}, true, true},
        {"beginning below, zero cross", wav, bb, {{"beginningBelow", -20.0}, {"offset", 0.01}, {"zeroCross", true}}, {0, -20, 0.01, 1}, false, false},
        {"beginning below -6 dB: channel 1 only", aif, bb, {{"beginningBelow", -6.0}}, {0, -6, 0, 0}, true, false},
        {"beginning below 0 dB: never reached", wav, bb, {{"beginningBelow", 0.0}, {"offset", -0.5}}, {0, 0, -0.5, 0}, true, true},
        {"beginning below -70 dB: the DC offset reaches it", wav, bb, {{"beginningBelow", -70.0}}, {0, -70, 0, 0}, true, true},
        {"end below -30 dB", wav, eb, {{"endBelow", -30.0}}, {1, -30, 0, 0}, true, false},
        {"end below, +50 ms, zero cross", aif, eb, {{"endBelow", -30.0}, {"offset", 0.05}, {"zeroCross", true}}, {1, -30, 0.05, 1}, false, false},
        {"end below, never reached: the offset kept", wav, eb, {{"endBelow", 0.0}, {"offset", 0.5}}, {1, 0, 0.5, 0}, true, false},
        {"end below, never reached, no offset", wav, eb, {{"endBelow", 0.0}}, {1, 0, 0, 0}, true, true},
        {"end below, never reached, negative offset", aif, eb, {{"endBelow", 0.0}, {"offset", -0.5}}, {1, 0, -0.5, 0}, true, true},
        {"beginning to 50 percent", wav, bt, {{"units", 3}, {"beginningTo", 50.0}}, {2, 50, 3, 0}, true, false},
        {"beginning to 44100 FRMS", aif, bt, {{"units", frms}, {"beginningTo", 44100.0}}, {2, 44100, 2, 0}, false, false},
        {"beginning to 250 MLSC, zero cross", wav, bt, {{"units", mlsc}, {"beginningTo", 250.0}, {"zeroCross", true}}, {2, 250, 0, 1}, true, false},
        {"beginning to 0.5 SECS", aif, bt, {{"units", secs}, {"beginningTo", 0.5}}, {2, 0.5, 1, 0}, true, false},
        {"beginning to, unit 9: seconds", wav, bt, {{"units", 9}, {"beginningTo", 0.25}}, {2, 0.25, 1, 0}, false, false},
        {"beginning to, units absent: seconds", wav, bt, {{"beginningTo", 0.75}}, {2, 0.75, 1, 0}, true, false},
        {"beginning to 0", wav, bt, {{"units", 2}, {"beginningTo", 0.0}}, {2, 0, 2, 0}, true, true},
        {"beginning to -1 s", aif, bt, {{"beginningTo", -1.0}}, {2, -1, 1, 0}, false, true},
        {"beginning to the end", wav, bt, {{"units", 3}, {"beginningTo", 100.0}}, {2, 100, 3, 0}, true, true},
        {"beginning to 1e12 frames", wav, bt, {{"units", 2}, {"beginningTo", 1e12}}, {2, 1e12, 2, 0}, true, true},
        {"end for 25 PERC", wav, ef, {{"units", perc}, {"endFor", 25.0}}, {3, 25, 3, 0}, true, false},
        {"end for 0.3 s, zero cross", aif, ef, {{"units", 1}, {"endFor", 0.3}, {"zeroCross", true}}, {3, 0.3, 1, 1}, false, false},
        {"end for 1000 frames", aif, ef, {{"units", 2}, {"endFor", 1000.0}}, {3, 1000, 2, 0}, true, false},
        {"end for 0", wav, ef, {{"endFor", 0.0}}, {3, 0, 1, 0}, true, true},
        {"end for -2 s", wav, ef, {{"endFor", -2.0}}, {3, -2, 1, 0}, true, true},
        {"end for more than the file", aif, ef, {{"units", 0}, {"endFor", 5000.0}}, {3, 5000, 0, 0}, false, true},
        {"around loop, both", looped, al, {{"beforeLoopStart", true}, {"afterLoopEnd", true}}, {4, 0, 0, 0, loopFirst, loopEnd, 1, 1}, true, false},
        {"around loop, before", looped, al, {{"beforeLoopStart", true}}, {4, 0, 0, 0, loopFirst, loopEnd, 1, 0}, false, false},
        {"around loop, after", looped, al, {{"afterLoopEnd", true}}, {4, 0, 0, 0, loopFirst, loopEnd, 0, 1}, true, false},
        {"around loop, both NO", looped, al, {{"beforeLoopStart", false}}, {4, 0, 0, 0, loopFirst, loopEnd, 0, 0}, true, true},
        {"around loop, no loops", wav, al, {{"beforeLoopStart", true}, {"afterLoopEnd", true}}, {4, 0, 0, 0, 0, 0, 1, 1}, true, true},
    };
    std::vector<ModelCheck> checks;
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // In-place rows rewrite their file, so each row gets a fresh copy. The source's suffix is
        // kept so that AIFF rows stay AIFF: the first two copies are row0.wav and row1.aif.
        const QString path =
            copyOf(row.source, QStringLiteral("row%1.%2").arg(index++).arg(QFileInfo(row.source).suffix()));
        // This must be taken before the action runs, as an in-place run may replace the file under
        // the same path.
        const Identity before = identity(path);
        ZVFileEntryArray results;
        const VLError error = runAction(QString::fromLatin1(row.className), {entryFor(path)}, row.own,
                                        row.inPlace ? inPlace() : newFile(out), &results);
        // Rows that leave the file alone must succeed too, and still hand back one entry: a trim
        // with nothing to cut is no error.
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        ASSERT_EQ(results.size(), 1u);
        const QString result = results[0]->path();
        // Comparing the two booleans checks both directions: a file that changed when it should
        // not have fails, and so does one left untouched where a cut was due.
        if (row.inPlace) {
            EXPECT_EQ(result, path);
            EXPECT_EQ(identity(path) == before, row.unchanged);
        } else {
            // An unchanged source becomes a numbered copy from _000; a result takes the
            // plain name.
            EXPECT_EQ(QFileInfo(result).fileName(),
                      row.unchanged ? QFileInfo(path).completeBaseName() + "_000." + QFileInfo(path).suffix()
                                    : QFileInfo(path).fileName());
            EXPECT_TRUE(identity(path) == before);
        }
        // The model starts from row.source and not from path, because after an in-place run path
        // already holds the trimmed samples.
        checks.push_back({{row.source}, result, kTrimModel, row.model});
    }
    // The differences are matched to the rows by index. That holds because every pass of the loop
    // pushes one check, and a failed ASSERT leaves the test before this point.
    const std::vector<double> differences = modelDifferences(checks);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_LE(differences[i], kLSB24) << rows[i].name;
}

// This is the counterpart of the finite amounts above that lie out of range: -1 s or 1e12 frames
// succeed and leave the file alone, but NaN and the infinities give no frame position at all and
// end the run with an error.
TEST_F(TrimActionsTest, NumbersThatAreNoNumbersAreRefused)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString wav = bursts("bursts.wav");
    ASSERT_FALSE(wav.isEmpty());
    // The two -5 rows give only an optional key. Offset and units may be left out, as rows of the
    // test above do, but the level or amount itself may not, and its absence has a different code
    // from a bad value.
    expectFilesUnchanged({
        {"NaN level", "ZVActionTrimBeginningBelow", {{"beginningBelow", kNaN}}, {wav}, -2},
        {"infinite offset", "ZVActionTrimEndBelow", {{"endBelow", -20.0}, {"offset", -kInf}}, {wav}, -2},
        {"NaN amount", "ZVActionTrimBeginningTo", {{"beginningTo", kNaN}}, {wav}, -2},
        {"infinite amount", "ZVActionTrimEndFor", {{"units", 2}, {"endFor", kInf}}, {wav}, -2},
        {"level missing", "ZVActionTrimBeginningBelow", {{"offset", 0.1}}, {wav}, -5},
        {"amount missing", "ZVActionTrimEndFor", {{"units", 1}}, {wav}, -5},
    });
}
