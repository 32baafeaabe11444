// Pad, Extend, Shorten, Crop and Snip against numpy (zeros around the file, slices and
// joins of it), in place and as new files; the settings that leave files alone or are
// refused; Crop run on the main thread as the workspace's menu command runs it.
#include "EditFixtures.h"

#include "ZVFileEntry.h"
#include "ZVWorkspace.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>
#include <limits>

using namespace ProcessingFixtures;
using namespace EditFixtures;

namespace {

// a = [kind (0 pad, 1 extend, 2 shorten, 3 crop, 4 snip), p1, p2, zero cross].
// Pad: p1, p2 seconds before and after. Extend: length, edge. Shorten: length, edge.
// Crop and Snip: start, end seconds.
const QString kLengthModel = QString::fromLatin1(kZeroCrossModel) + QStringLiteral(R"(
kind, p1, p2, zc = int(a[0]), a[1], a[2], int(a[3])
n = x.shape[1]
c = x.shape[0]
def frame(t):
    return int(np.floor(t * rate + 0.5))
if kind == 0:
    b, e = max(int(np.trunc(p1 * rate)), 0), max(int(np.trunc(p2 * rate)), 0)
    y = np.concatenate([np.zeros((c, b)), x, np.zeros((c, e))], axis=1)
elif kind == 1:
    extra = np.float32(int(np.trunc(p1 * rate)) - n)
    b = int(np.trunc((np.float32(1) - np.float32(p2)) * extra))
    e = int(np.trunc(np.float32(p2) * extra))
    y = np.concatenate([np.zeros((c, b)), x, np.zeros((c, e))], axis=1)
elif kind == 2:
    length = n / rate
    cut = length - p1
    first, last = frame((1 - p2) * cut), frame(length - p2 * cut)
    if zc:
        first, last = prev(first), nxt(last)
    y = x[:, first:last]
elif kind == 3:
    y = x[:, frame(max(p1, 0)):frame(min(p2, n / rate))]
else:
    y = np.concatenate([x[:, :frame(max(p1, 0))], x[:, frame(min(p2, n / rate)):]], axis=1)
)");

// Adds nothing to EditTest; the name only groups these tests, and the copying, running and
// comparing helpers come from the fixtures.
class LengthActionsTest : public EditTest {};

} // namespace

// Each row runs one action on its own copy, then numpy rebuilds the expected samples from the
// untouched source. The model runs come after the loop, in one call for all rows.
TEST_F(LengthActionsTest, ResultsEqualNumpy)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    // At 44100 Hz this is exactly one second, which the rows with length 1.0 or end 1.0 rely on to
    // mean the whole file.
    const QString second = makeNumpy("second.wav", 2, 44100, "y[0] = 0.3 * np.sin(2 * np.pi * 220 * t)\ny[1] = 0.2 * np.cos(2 * np.pi * 90 * t)");
    // One frame more than a second, so a split in two halves meets a half frame. Extending to
    // 66150 frames adds 22049: each side gets 11024.5 truncated to 11024, and the result has 66149
    // frames.
    const QString odd = makeNumpy("odd.aif", 1, 44101, "y[0] = 0.4 * np.sin(2 * np.pi * 333 * t + 0.5)", "PCM_24");
    ASSERT_FALSE(second.isEmpty() || odd.isEmpty());
    struct Row {
        const char *name;
        QString source;
        const char *className;
        QVariantMap own;
        // The values of a in kLengthModel. A setting left out of own still needs its default here,
        // such as edge 0.5, and the negative pad start is entered as 0.
        std::vector<double> model;
        bool inPlace;
        // Set only on in-place rows: the file must not even be rewritten. Snipping an empty span
        // gives the same samples but does rewrite the file, so that row says false.
        bool unchanged;
    };
    // Shorten shares the cut between both ends by edge: from 1 s to 0.5 s with edge 0.5, it keeps
    // frames 11025 to 33075. Edge 0 would take the whole cut from the end, edge 1 from the start.
    const std::vector<Row> rows = {
        {"pad 0.5 s before", second, "ZVActionPad", {{"startFor", 0.5}}, {0, 0.5, 0, 0}, true, false},
        {"pad both sides", odd, "ZVActionPad", {{"startFor", 0.01}, {"endFor", 0.25}}, {0, 0.01, 0.25, 0}, false, false},
        {"pad a negative start: only the end", second, "ZVActionPad", {{"startFor", -1.0}, {"endFor", 0.1}}, {0, 0, 0.1, 0}, true, false},
        {"pad nothing", second, "ZVActionPad", {{"startFor", 0.0}}, {0, 0, 0, 0}, true, true},
        {"extend by an odd count: one frame short", odd, "ZVActionExtend", {{"length", 66150.0 / 44100}}, {1, 66150.0 / 44100, 0.5, 0}, true, false},
        {"extend, edge 1: all after", second, "ZVActionExtend", {{"length", 1.2}, {"edge", 1.0}}, {1, 1.2, 1, 0}, false, false},
        {"extend, edge 0: all before", second, "ZVActionExtend", {{"length", 1.2}, {"edge", 0.0}}, {1, 1.2, 0, 0}, true, false},
        {"extend to the file's length", second, "ZVActionExtend", {{"length", 1.0}}, {1, 1.0, 0.5, 0}, true, true},
        {"shorten to 0.5 s", second, "ZVActionShorten", {{"length", 0.5}}, {2, 0.5, 0.5, 0}, true, false},
        {"shorten, edge 0.25, zero cross", odd, "ZVActionShorten", {{"length", 0.3}, {"edge", 0.25}, {"zeroCross", true}}, {2, 0.3, 0.25, 1}, false, false},
        {"shorten to 0 s: empty", second, "ZVActionShorten", {{"length", 0.0}}, {2, 0, 0.5, 0}, false, false},
        {"shorten to the file's length", odd, "ZVActionShorten", {{"length", 2.0}}, {2, 2, 0.5, 0}, true, true},
        {"crop", second, "ZVActionCrop", {{"start", 0.25}, {"end", 0.5}}, {3, 0.25, 0.5, 0}, true, false},
        {"crop past the end", odd, "ZVActionCrop", {{"start", 0.75}, {"end", 9.0}}, {3, 0.75, 9, 0}, true, false},
        {"crop the whole file and more", second, "ZVActionCrop", {{"start", -1.0}, {"end", 2.0}}, {3, -1, 2, 0}, true, true},
        {"snip", second, "ZVActionSnip", {{"start", 0.25}, {"end", 0.5}}, {4, 0.25, 0.5, 0}, true, false},
        {"snip from before the start", odd, "ZVActionSnip", {{"start", -1.0}, {"end", 0.1}}, {4, -1, 0.1, 0}, true, false},
        {"snip an empty span: rewritten", second, "ZVActionSnip", {{"start", 0.3}, {"end", 0.3}}, {4, 0.3, 0.3, 0}, true, false},
        {"snip the whole file", second, "ZVActionSnip", {{"start", 0.0}, {"end", 1.0}}, {4, 0, 1, 0}, true, true},
    };
    std::vector<ModelCheck> checks;
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The index keeps names apart where rows share a source, and the suffix keeps WAVE and
        // AIFF apart. In-place rows overwrite this copy, so the source stays whole for the model.
        const QString path = copyOf(row.source, QStringLiteral("len%1.%2").arg(index++).arg(QFileInfo(row.source).suffix()));
        const Identity before = identity(path);
        ZVFileEntryArray results;
        const VLError error = runAction(QString::fromLatin1(row.className), {entryFor(path)}, row.own,
                                        row.inPlace ? inPlace() : newFile(out), &results);
        // Rows that leave the file alone must also succeed and still return one result; doing
        // nothing is not an error here.
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        ASSERT_EQ(results.size(), 1u);
        // In place, the identity has to change exactly when the row expects a rewrite. With a new
        // file, the input must keep its identity in each case.
        if (row.inPlace)
            EXPECT_EQ(identity(path) == before, row.unchanged);
        else
            EXPECT_TRUE(identity(path) == before);
        // Unchanged rows are compared with the source itself, because the model would not give
        // that: snipping the whole file leaves it no frames, and shortening to 2 s a file of about
        // 1 s gives a negative cut.
        checks.push_back({{row.source}, results[0]->path(), row.unchanged ? QStringLiteral("y = x") : kLengthModel, row.model});
    }
    const std::vector<double> differences = modelDifferences(checks);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_LE(differences[i], kLSB24) << rows[i].name;
}

// A bad value must give -2 and a missing required setting -5, with the file left as it was.
TEST_F(LengthActionsTest, BadValuesAreRefused)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    // 4410 frames are 0.1 s, so the reversed spans 0.08 to 0.02 lie inside the file and are
    // refused for their order, not their position.
    const QString wav = makeNumpy("short.wav", 2, 4410, "y[0] = 0.3 * np.sin(2 * np.pi * 220 * t)");
    ASSERT_FALSE(wav.isEmpty());
    // At 44100 Hz, 1e6 s is 4.41e10 frames, past 2^32. 30000 s is only 1.323e9 frames, but two
    // 16-bit channels make that about 5.3e9 bytes, more than a WAVE's 32-bit size field can hold.
    expectFilesUnchanged({
        {"pad NaN", "ZVActionPad", {{"startFor", kNaN}}, {wav}, -2},
        {"pad past 2^32 frames", "ZVActionPad", {{"endFor", 1e6}}, {wav}, -2},
        {"pad past a WAVE's size", "ZVActionPad", {{"endFor", 30000.0}}, {wav}, -2},
        {"extend infinite", "ZVActionExtend", {{"length", kInf}}, {wav}, -2},
        {"extend past 2^32 frames", "ZVActionExtend", {{"length", 1e6}}, {wav}, -2},
        {"extend, edge 2", "ZVActionExtend", {{"length", 1.0}, {"edge", 2.0}}, {wav}, -2},
        {"extend, length missing", "ZVActionExtend", {{"edge", 0.5}}, {wav}, -5},
        {"shorten, negative length", "ZVActionShorten", {{"length", -0.1}}, {wav}, -2},
        {"shorten, NaN edge", "ZVActionShorten", {{"length", 0.05}, {"edge", kNaN}}, {wav}, -2},
        {"crop, start after end", "ZVActionCrop", {{"start", 0.08}, {"end", 0.02}}, {wav}, -2},
        {"crop outside the file", "ZVActionCrop", {{"start", 5.0}, {"end", 6.0}}, {wav}, -2},
        {"crop an empty span", "ZVActionCrop", {{"start", 0.05}, {"end", 0.05}}, {wav}, -2},
        {"snip, start after end", "ZVActionSnip", {{"start", 0.08}, {"end", 0.02}}, {wav}, -2},
        {"snip, end missing", "ZVActionSnip", {{"start", 0.02}}, {wav}, -5},
    });
}

TEST_F(LengthActionsTest, CropRunsOnTheMainThread)
{
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    const QString source = makeNumpy("menu.wav", 2, 22050, "y[0] = 0.3 * np.sin(2 * np.pi * 220 * t)\ny[1] = -y[0]");
    ASSERT_FALSE(source.isEmpty());
    const QString path = copyOf(source, QStringLiteral("cropped.wav"));
    // The returned entry is dropped; the instruction below names the file by its path alone.
    entryFor(path);
    ZVWorkspace *ws = ZVWorkspace::workspace();
    // Starts as a failure, so the final check can pass only if processEnded delivered a null
    // error.
    VLError error(VLError::errorWithReason(1, QStringLiteral("test"), QStringLiteral("no run ended")));
    bool ended = false;
    // Declared after error and ended, so it is destroyed before them and takes the connection with
    // it. The lambda holds references to both and must not be called once they are gone.
    QObject context;
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &context, [&](ZVRunTag, const VLError &e, bool) {
        error = e;
        ended = true;
    });
    ws->runController().performInstructions({QVariantMap{{"class", "ZVActionCrop"},
                                                         {"start", 0.1},
                                                         {"end", 0.3},
                                                         {"source", 3},
                                                         {"paths", QStringList{path}}}},
                                            false);
    // Delivers events already posted but does not wait for another thread, so ended must be set by
    // the run itself or by these events.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    // The span 0.1 to 0.3 s is frames 4410 to 13230. Crop only copies samples, so half a 16-bit
    // step is enough room and a sample off by one step fails.
    EXPECT_LE(modelDifference({source}, path, kLengthModel, {3, 0.1, 0.3, 0}), kLSB16 / 2);
}
