// Shared fixtures of the processing actions' tests: short files made by sox or numpy,
// one call that runs an action over entries, samples as soundfile decodes them and
// numpy models of what an action should write.
#pragma once

#include "ActionFixtures.h"

#include <QStringList>
#include <QVariantMap>

#include <sys/types.h>

#include <vector>

namespace ProcessingFixtures {

// [channel][frame]
using Channels = std::vector<std::vector<float>>;

// Two sines, 440 and 660 Hz, for one second: sox's "synth" arguments.
inline const QStringList kTwoSines{"synth", "1", "sine", "440", "sine", "660"};

// Options that make plain PCM WAVE headers (sox writes the extensible form, which the
// model refuses, for 24 bits and float).
QStringList wavPCM(int bits, bool isFloat = false);

class ProcessingTest : public ActionFixtures::ActionTest {
protected:
    void SetUp() override;

    // Makes a file with sox in the test folder (its extension picks the type): `format`
    // holds sox's output options, `synth` the generator, then "vol 0.5" and `effects`.
    // Its path; empty, and the test failed, when sox fails.
    QString makeSox(const QString &name, const QStringList &format = {"-b", "16"}, int channels = 2, int rate = 44100,
                    const QStringList &synth = kTwoSines, const QStringList &effects = {});
    // A file numpy computes: `expression` sets y ([channel][frame], zeros at first, values in
    // -1..1) from t (seconds), k (frame numbers) and rng; soundfile writes it as `subtype`
    // ("PCM_16", "PCM_24", "FLOAT"), AIFF for ".aif", else WAVE.
    struct NumpyFile {
        QString name;
        int channels = 2;
        int frames = 44100;
        QString expression;
        QString subtype = QStringLiteral("PCM_16");
        int rate = 44100;
    };
    // Makes them all with one python; their paths (empty, and the test failed, on failure).
    QStringList makeNumpy(const std::vector<NumpyFile> &files);
    QString makeNumpy(const QString &name, int channels, int frames, const QString &expression,
                      const QString &subtype = QStringLiteral("PCM_16"), int rate = 44100);
    // A copy of `source` in the test folder under `name`, to be changed in place.
    QString copyOf(const QString &source, const QString &name);
    // Settings that leave files as they are (code 0) or are refused before the first
    // file: each row runs in place over its files.
    struct UnchangedRow {
        const char *name;
        QString className;
        QVariantMap own;
        QStringList files;
        int code;
    };
    // Each row's error code is its own, every file keeps its inode and bytes, and a run
    // that succeeds answers its own entries.
    void expectFilesUnchanged(const std::vector<UnchangedRow> &rows);
    // An entry for the path, in the root group.
    std::shared_ptr<ZVFileEntry> entryFor(const QString &path);
    // Runs the action over the entries with its own keys and the destination; the error
    // (null on success).
    VLError runAction(const QString &className, const ZVFileEntryArray &entries, QVariantMap own,
                      const QVariantMap &destination, ZVFileEntryArray *results = nullptr);
    // The file's samples as soundfile decodes them (floats, [channel][frame]).
    Channels decode(const QString &path);
    // `script` computes y ([channel][frame]) from x (the same) with numpy imported as np;
    // `args` are available as the list `a` of floats.
    Channels numpy(const Channels &x, const QString &script, const std::vector<double> &args = {});
    // The largest difference between the result's samples and a numpy model of them,
    // both decoded by soundfile: `script` computes y ([channel][frame], float64) from x
    // (the first source, the same shape), xs (every source), rate (the first source's)
    // and a (the numbers `args`). Infinity (and a failed expectation) when the shapes
    // differ or python fails.
    double modelDifference(const QStringList &sources, const QString &result, const QString &script,
                           const std::vector<double> &args = {});
    // The same for many results at once (one python).
    struct ModelCheck {
        QStringList sources;
        QString result;
        QString script;
        std::vector<double> args;
    };
    std::vector<double> modelDifferences(const std::vector<ModelCheck> &checks);
    // One number per file from `expression` over x ([channel][frame], float64; soundfile's
    // decoding), all in one python.
    std::vector<double> measure(const QStringList &paths, const QString &expression);
    // ffprobe's stream fields of the first audio stream, and the container's format name
    // under "format_name".
    QVariantMap probe(const QString &path);
    // sndfile-info's report.
    QString sndfileInfo(const QString &path);

    // The largest difference of two signals of one shape (a failed expectation and a
    // large number when the shapes differ).
    static double maxDifference(const Channels &a, const Channels &b);
    // Whether the file at the path is still the same file with the same bytes.
    struct Identity {
        ino_t inode = 0;
        QByteArray bytes;
        bool operator==(const Identity &) const = default;
    };
    static Identity identity(const QString &path);

    QString out; // a folder for new files
};

// Appends to a WAVE (written byte by byte) cue points 1 (frame 3000, the marker "hit")
// and 2 (frame 8000, the region "verse" of 6000 frames), a forward loop over frames
// 10000-15999 and the title "Take Five". False, and the test failed, when python fails.
bool addWaveLabels(const QString &path);

// One step of each integer format, and float's tolerance.
inline constexpr double kLSB16 = 1.0 / 32768.0;
inline constexpr double kLSB24 = 1.0 / 8388608.0;
inline constexpr double kFloatTolerance = 1e-6;

} // namespace ProcessingFixtures
