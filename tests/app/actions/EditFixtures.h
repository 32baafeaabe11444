// Shared fixtures of the trim, label, extraction and length tests: labels read back in
// frames, python models of the zero-crossing and threshold searches as the actions
// describe them, and the files they run on.
#pragma once

#include "ProcessingFixtures.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace EditFixtures {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// A file's labels as our reader finds them, in frames (rounded), in list order.
struct Labels {
    std::vector<int64_t> markers;
    QStringList markerNames;
    std::vector<int64_t> slices;
    std::vector<std::pair<int64_t, int64_t>> regions;
    QStringList regionNames;
    std::vector<std::pair<int64_t, int64_t>> loops;
    std::vector<int32_t> loopTypes;
};

// Python: prev(p), nxt(p) and nearest(p) over x ([channel][frame]): the first frame of
// the same-sign run holding p, the frame after it where any channel changes sign or is
// 0 (the end of the file when none, or at the last frame), the nearer of the two (a tie:
// the next).
extern const char *const kZeroCrossModel;
// Python: thresholds(x, attack_db, release_db, interval, rate, zc) -> [(first, end)]
// frames: stretches of 256-frame blocks whose level (the largest magnitude of any
// channel) reaches the attack level, closed at the first block lying, while the level
// stays at or under the release level, the interval after the first such block; edges
// but the file's end moved to nearest() with zc.
extern const char *const kThresholdModel;

class EditTest : public ProcessingFixtures::ProcessingTest {
protected:
    Labels labelsOf(const QString &path);
    // 1.5 s of stereo at 44.1 kHz, 16 bits: silence (with a DC offset of 0.001 in channel
    // 0), a 0.2 s sine burst at 0.5 from 0.1 s, silence, a decaying burst from 0.6 s in
    // channel 1 only, silence from 1.2 s. `name` picks the container.
    QString bursts(const QString &name);
    // The labelled WAVE of addWaveLabels: 20000 frames of two sines, 44.1 kHz stereo.
    QString labelled(const QString &name);
    // Appends cue points (markers at the frames, regions as first and frame count) and a
    // 'smpl' chunk of forward loops (first and last frame) to a WAVE; false, and the test
    // failed, when python fails.
    bool addLabels(const QString &path, const std::vector<int64_t> &markers,
                   const std::vector<std::pair<int64_t, int64_t>> &regions,
                   const std::vector<std::pair<int64_t, int64_t>> &loops = {});
    // Frames of each file (soundfile).
    std::vector<int64_t> frameCounts(const QStringList &paths);
};

} // namespace EditFixtures
