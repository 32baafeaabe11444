// The label actions: each edits the writer's copies of the source's label lists, then
// copies the whole file into the writer, so the audio stays and the labels change. The
// headers take the labels when writing begins: every edit happens before the copy.
//
//   ZVActionLabelsAtThresholds "Make Labels at Thresholds" "attack", "release" (dB, at
//                              most 0), "interval" (seconds, at least 0), "type", and
//                              "zeroCross": a label per stretch over the attack level
//                              (a marker or slice at its start, a region or forward loop
//                              over it). No stretch: -3.
//   ZVActionLabelsAtDivisions  "Make Labels at Divisions" "divisions" (at least 2; the
//                              editor keeps it within its field's 1,000,000), "zeroCross",
//                              "type" (markers or slices): a label at the start of each
//                              of n equal parts.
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
// ever). The editors take their settings through the actions' parameter tables, so a
// document, a drop or the "Workflow" defaults cannot hand a preview more labels than
// kMaxPreviewLabels. Refused at a file (-2, with a log line naming the limit): more labels than the
// output can hold, that is AIFF's 32,767 marker identifiers (a region or loop takes
// two), or kMaxLabelsPerFile in any container.
#pragma once

#include "VLRange.h"
#include "ZVBackgroundPreview.h"
#include "ZVEditingAction.h"

#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

namespace ZVLabelKinds {
// 0-3 for a type number or code; -1 for anything else.
int32_t typeForValue(const QVariant &value);
// Whether the writer can take `markers` more point labels and `ranges` more regions or
// loops: logs the limit when it cannot.
bool writerHoldsMore(const VLAudioFileWriter &writer, uint64_t markers, uint64_t ranges);
// The most labels a label action adds to one file whatever the container.
inline constexpr uint64_t kMaxLabelsPerFile = 1u << 20;
// The most labels a preview shows: the divisions field's limit. A preview that would show
// more shows none (and says so in the log) rather than allocate them on the main thread.
inline constexpr int64_t kMaxPreviewLabels = 1000000;
// The threshold searches' "attack", "release", "interval" (and the other `keys`) as the
// run's pre-processing checks them: -2 for a number that is not finite, a level above
// 0 dB or a negative interval, else -1002.
int32_t checkThresholdInstructions(const ZVActionSettings &settings, const QStringList &keys);
// The stretches over the attack level that the instructions ask for.
std::vector<VLRange> thresholdRanges(VLAudioFile &audioFile, const ZVActionSettings &settings);
} // namespace ZVLabelKinds

// The attack, release and interval controls (and the zero-cross box) of the two threshold
// actions, with the info text their preview fills. The preview searches the whole file,
// so it is made off the main thread.
class ZVThresholdEditing {
public:
    virtual ~ZVThresholdEditing() = default;
    double attack() const;
    double release() const;
    int32_t intervalMilliseconds() const;
    bool zeroCross() const;
    // "%d label%@ will be created" or "%d file%@ will be extracted" once the preview is
    // made; empty otherwise.
    QString infoText() const { return m_infoText; }

    // From a slider: half-decibel steps.
    void changeAttack(double sliderValue);
    void changeRelease(double sliderValue);
    // From a text field: at most 0 dB.
    void setAttackText(double dB);
    void setReleaseText(double dB);
    // From the slider or the text field: whole milliseconds, at least 0.
    void changeInterval(double milliseconds);
    void changeZeroCross(bool on);
    bool isPreviewBusy() const { return m_preview.isBusy(); }

protected:
    // The action whose table holds the rows of thresholdParameter.
    virtual ZVAction &thresholdAction() = 0;
    virtual const ZVAction &thresholdAction() const = 0;
    // A search for the preview ended (the action's updatePreview and the workflow's notices).
    virtual void thresholdsDidChange() = 0;
    // The row of "attack", "release" (dB, as they stand: the run refuses a level above
    // 0 rather than the editor changing what a stored workflow says), "interval" (seconds,
    // kept in whole milliseconds) or "zeroCross".
    static ZVActionParameter thresholdParameter(const char *key);
    // The ranges of the controls on the file: {ranges...} when ready (then the info text
    // says how many, by `pattern`), none while the search runs; thresholdsDidChange when
    // it ends.
    std::optional<std::vector<VLRange>> thresholdPreview(VLAudioFile &audioFile, const QString &pattern);
    void clearInfoText() { m_infoText.clear(); }

private:
    QString m_infoText;
    ZVBackgroundPreview m_preview;
};

// The three label-making actions: their verb, preview flag and required keys (all but
// "zeroCross"), and the label-type control they share.
class ZVMakeLabelsAction : public ZVEditingAction {
public:
    QString verb() const override { return QStringLiteral("Creating Labels..."); }
    bool canPreview() const override { return true; }
    QStringList requiredInstructionKeys() const override;

    // Editor: the label type (the segments' tags 0 marker, 1 slice, 2 region, 3 loop).
    int32_t labelType() const;
    void changeType(int32_t type);

protected:
    // The "type" row the three share: a tag 0-3 or its code; anything else is refused.
    static ZVActionParameter typeParameter();
};

class ZVActionLabelsAtThresholds : public ZVMakeLabelsAction, public ZVThresholdEditing {
public:
    static constexpr const char *kClassName = "ZVActionLabelsAtThresholds";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Make Labels at Thresholds"); }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    // The threshold controls (shared with the extraction at thresholds) and "type".
    const ZVParameterTable &parameterTable() const override;

    // Editor; the preview is {range..., type}.
    void updatePreview() override;
    void updatePreviewForAudioFile(VLAudioFile &audioFile) override;

protected:
    ZVAction &thresholdAction() override { return *this; }
    const ZVAction &thresholdAction() const override { return *this; }
    void thresholdsDidChange() override { controlsDidChange(); }
};

class ZVActionLabelsAtDivisions : public ZVMakeLabelsAction {
public:
    static constexpr const char *kClassName = "ZVActionLabelsAtDivisions";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Make Labels at Divisions"); }
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    // The label frames of n divisions of the file (with zero crossings when asked).
    static std::vector<int64_t> divisionFrames(VLAudioFile &audioFile, int64_t divisions, bool zeroCross);

    // Editor; the preview is {seconds..., type}.
    void updatePreviewForAudioFile(VLAudioFile &audioFile) override;
    int32_t divisions() const;
    bool zeroCross() const;
    // The value truncated, within 2 ... kMaxPreviewLabels.
    void changeDivisions(double divisions);
    void changeZeroCross(bool on);
};

class ZVActionLabelsForTempo : public ZVMakeLabelsAction {
public:
    static constexpr const char *kClassName = "ZVActionLabelsForTempo";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Make Labels for Tempo"); }
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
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

    // Editor: the beat pop-up (note values), the tempo matrix (tag 0 the file's tempo, 1
    // the typed one) and its value (40 to 400); the preview is {seconds..., type}, empty
    // without a tempo or with more than kMaxPreviewLabels labels.
    void updatePreviewForAudioFile(VLAudioFile &audioFile) override;
    int32_t beat() const;
    int32_t tempoType() const;
    // The typed tempo; the last one typed while the file's tempo is chosen.
    double tempoValue() const;
    bool zeroCross() const;
    void changeBeat(int32_t noteValue);
    void changeTempoType(int32_t tag);
    // 0 selects the file's tempo; another value the typed one, limited to 40 ... 400.
    void changeTempo(double tempo);
    void changeZeroCross(bool on);

private:
    // The typed field's value, kept while "tempo" is 0 (the file's).
    double m_typedTempo = 120.0;
};

class ZVActionRemoveLabels : public ZVEditingAction {
public:
    static constexpr const char *kClassName = "ZVActionRemoveLabels";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Remove Labels"); }
    QString verb() const override { return QStringLiteral("Removing Labels..."); }
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    // "types" as a mask: bits 0-3 of a number, or the codes of an array.
    static uint32_t maskForTypes(const QVariant &types);

    // Editor: one check box per kind (tags 0-3); "types" is the mask of those on.
    bool isTypeOn(int32_t tag) const;
    void changeTypeOn(int32_t tag, bool on);

protected:
    // No preview to make again.
    void parametersDidChange() override { controlsDidChange(false); }
};

// Registers the four with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVLabelActionsRegister();
