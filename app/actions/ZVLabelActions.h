// The label actions: each edits the writer's copies of the source's label lists, then
// copies the whole file into the writer, so the audio stays and the labels change. The
// headers take the labels when writing begins: every edit happens before the copy.
//
//   ZVActionLabelsAtThresholds "Make Labels at Thresholds" "attack", "release" (dB, at
//                              most 0), "interval" (seconds, at least 0), "type", and
//                              "zeroCross": a label per stretch over the attack level
//                              (a marker or slice at its start, a region or forward loop
//                              over it). No stretch: -3.
//   ZVActionLabelsAtDivisions  "Make Labels at Divisions" "divisions" (at least 2),
//                              "zeroCross", "type" (markers or slices): a label at the
//                              start of each of n equal parts.
//   ZVActionLabelsForTempo     "Make Labels for Tempo" "tempo" (0: the file's, else 40 to
//                              400 BPM), "beat" (note value), "zeroCross", "type": a label
//                              every step of the grid from 0. No tempo: -3. Beat 0 is an
//                              endless step: the one label at 0.
//   ZVActionRemoveLabels       "Remove Labels" "types" (bit mask, or an array of codes):
//                              the kinds emptied. Nothing to remove: -3.
//
// Types are 0 marker, 1 slice, 2 region, 3 loop, or the scripts' 'MARK', 'SLIC', 'REGN',
// 'LOOP'.
//
// Refused before the first file (-2): a NaN or infinite number under any key, the
// ranges above, a grid step under one frame (it would pile labels at frame 0 for
// ever). Refused at a file (-2, with a log line naming the limit): more labels than the
// output can hold, that is AIFF's 32,767 marker identifiers (a region or loop takes
// two), or kMaxLabelsPerFile in any container.
#pragma once

#include "VLRange.h"
#include "ZVAction.h"

#include <QVariantList>

#include <vector>

namespace ZVLabelKinds {
// 0-3 for a type number or code; -1 for anything else.
int32_t typeForValue(const QVariant &value);
// Whether the writer can take `markers` more point labels and `ranges` more regions or
// loops: logs the limit when it cannot.
bool writerHoldsMore(const VLAudioFileWriter &writer, uint64_t markers, uint64_t ranges);
// The most labels a label action adds to one file whatever the container.
inline constexpr uint64_t kMaxLabelsPerFile = 1u << 20;
// The threshold searches' "attack", "release", "interval" (and the other `keys`) as the
// run's pre-processing checks them: -2 for a number that is not finite, a level above
// 0 dB or a negative interval, else -1002.
int32_t checkThresholdInstructions(const QVariantMap &instructions, const QStringList &keys);
// The stretches over the attack level that the instructions ask for.
std::vector<VLRange> thresholdRanges(VLAudioFile &audioFile, const QVariantMap &instructions);
} // namespace ZVLabelKinds

// The three label-making actions: their verb, preview flag and required keys (all but
// "zeroCross").
class ZVMakeLabelsAction : public ZVAction {
public:
    QString verb() const override { return QStringLiteral("Creating Labels..."); }
    bool canPreview() const override { return true; }
    QStringList requiredInstructionKeys() const override;
};

class ZVActionLabelsAtThresholds : public ZVMakeLabelsAction {
public:
    static constexpr const char *kClassName = "ZVActionLabelsAtThresholds";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Make Labels at Thresholds"); }
    QStringList allInstructionKeys() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const QVariantMap &instructions,
                             VLAudioFileWriter &writer, int32_t index) override;
};

class ZVActionLabelsAtDivisions : public ZVMakeLabelsAction {
public:
    static constexpr const char *kClassName = "ZVActionLabelsAtDivisions";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Make Labels at Divisions"); }
    QStringList allInstructionKeys() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const QVariantMap &instructions,
                             VLAudioFileWriter &writer, int32_t index) override;
    // The label frames of n divisions of the file (with zero crossings when asked).
    static std::vector<int64_t> divisionFrames(VLAudioFile &audioFile, int64_t divisions, bool zeroCross);
};

class ZVActionLabelsForTempo : public ZVMakeLabelsAction {
public:
    static constexpr const char *kClassName = "ZVActionLabelsForTempo";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Make Labels for Tempo"); }
    QStringList allInstructionKeys() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const QVariantMap &instructions,
                             VLAudioFileWriter &writer, int32_t index) override;
    // The note value of a "beat": the codes 'WHOL' ... 'THIR', else the number.
    static int64_t noteValue(const QVariant &beat);
    // The grid step in frames for a tempo and note value at a rate; +inf for note value 0.
    static double stepFrames(double tempo, int64_t noteValue, double rate);
    // The tempo a "tempo" means for the file: itself unless 0, else the file's, else its
    // guess; 0 when there is none.
    static double tempoForFile(const VLAudioFile &audioFile, double tempo);
    // The label frames of the grid at a found tempo over the file: multiples of the step
    // from 0 (only 0 for an endless step, none for one under a frame).
    static std::vector<int64_t> gridFrames(VLAudioFile &audioFile, double tempo, int64_t noteValue, bool zeroCross);
};

class ZVActionRemoveLabels : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionRemoveLabels";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Remove Labels"); }
    QString verb() const override { return QStringLiteral("Removing Labels..."); }
    QStringList allInstructionKeys() const override { return {QStringLiteral("types")}; }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const QVariantMap &instructions,
                             VLAudioFileWriter &writer, int32_t index) override;
    // "types" as a mask: bits 0-3 of a number, or the codes of an array.
    static uint32_t maskForTypes(const QVariant &types);
};

// Registers the four with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVLabelActionsRegister();
