// The trims: each keeps one span of the file and copies it into the writer, which drops
// the labels outside the span and moves the others earlier by its start.
//
//   ZVActionTrimBeginningBelow "Trim Beginning Below" "beginningBelow" (dB, required),
//                              "offset" (seconds, signed), "zeroCross": the new start is
//                              the first frame reaching the level, moved by the offset,
//                              then to the zero crossing before it.
//   ZVActionTrimEndBelow       "Trim End Below"       "endBelow", "offset", "zeroCross":
//                              the new end is one past the last frame reaching the level,
//                              moved by the offset, then to the zero crossing after it.
//                              A file that never reaches the level keeps its first
//                              "offset" seconds.
//   ZVActionTrimBeginningTo    "Trim Beginning To"    "units", "beginningTo" (required),
//   ZVActionTrimEndFor         "Trim End For"         "units", "endFor" (required),
//                              "zeroCross": the start at, or the end that far before the
//                              file's end, in ms, s, frames or percent (seconds for any
//                              other "units").
//   ZVActionTrimAroundLoop     "Trim Around Loop"     "beforeLoopStart", "afterLoopEnd":
//                              the start at the earliest loop start, the end at the latest
//                              loop end.
//
// A span that keeps the whole file or nothing answers -3: the file passes through. A NaN
// or infinite number under any key is refused before the first file (-2); lengths in a
// unit become frames through ZVActionUnits, as the fades' do.
#pragma once

#include "ZVBackgroundPreview.h"
#include "ZVEditingAction.h"

#include <optional>

class ZVTrimAction : public ZVEditingAction {
public:
    QString verb() const override { return QStringLiteral("Trimming..."); }
    bool canPreview() const override { return true; }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;

    // The frames [first, end) the instructions keep of the file; none when it stays as
    // it is.
    struct Span {
        uint32_t first;
        uint32_t end;
    };
    virtual std::optional<Span> keptSpan(VLAudioFile &audioFile, const ZVActionSettings &settings) const;
    // The frame the moved edge ends at, in 0 ... frames: the file's own edge where the
    // instructions move nothing. The preview line of the single-edge trims.
    int64_t cutFrame(VLAudioFile &audioFile, const ZVActionSettings &settings) const;

    // Editor: the instructions of the controls (the action's own keys only).
    QVariantMap controlInstructions() const;

protected:
    // Where the trimmed edge goes, in frames of the file (any value: the pattern clips).
    // none: the edge stays.
    virtual std::optional<int64_t> edge(VLAudioFile &audioFile, const ZVActionSettings &settings) const = 0;
    // Whether the edge is the start (else the end).
    virtual bool movesStart() const = 0;
};

// The two level trims' editor: a level in dB, an offset in whole milliseconds and the
// zero-cross box. The preview searches the file, so it is made off the main thread.
class ZVLevelTrimAction : public ZVTrimAction {
public:
    void updatePreviewForAudioFile(VLAudioFile &audioFile) override;

    double level() const;
    int32_t offsetMilliseconds() const;
    bool zeroCross() const;
    // From the slider: half-decibel steps.
    void changeValue(double sliderValue);
    // From the text field: at most 0 dB.
    void setValueText(double dB);
    // From the slider or text field: whole milliseconds.
    void changeOffset(double milliseconds);
    void changeZeroCross(bool on);
    bool isPreviewBusy() const { return m_preview.isBusy(); }

protected:
    // The key of the level ("beginningBelow" or "endBelow").
    virtual QString levelKey() const = 0;
    // The table of a level trim: the level (dB, as it stands: the run refuses a level it
    // cannot take rather than the editor changing it), "offset" (seconds of whole
    // milliseconds, signed) and "zeroCross".
    static ZVParameterTable levelTrimTable(const char *levelKey);

private:
    ZVBackgroundPreview m_preview;
};

// The two time trims' editor: the unit pop-up (tags 0 ms, 1 s, 2 frames, 3 percent), a
// value shown in that unit with a slider (its position times the unit's factor), and the
// zero-cross box.
class ZVTimeTrimAction : public ZVTrimAction {
public:
    // A unit without a value keeps the slider where it is: the value follows it.
    void setInstructions(const QVariantMap &instructions) override;
    void updatePreviewForAudioFile(VLAudioFile &audioFile) override;

    int32_t units() const;
    double value() const;
    // The value over the unit's factor.
    double sliderValue() const;
    bool zeroCross() const;
    // The unit's label ("ms", "s", none, "%") and the decimals its value is shown with.
    QString unitsLabel() const;
    int valueDecimals() const;
    // What one slider unit is worth in the unit: 1000, 10, 48000, 100 (0 for another).
    static double sliderFactor(int32_t units);
    // A unit from the pop-up or the instructions; the value follows the slider.
    void changeUnits(int32_t units);
    // From the slider: its position times the unit's factor.
    void changeValue(double sliderValue);
    // From the text field or the instructions: the value as it stands.
    void setValueText(double value);
    void changeZeroCross(bool on);

protected:
    virtual QString valueKey() const = 0;
    // The table of a time trim: "units" (the pop-up's tags, or the scripts' codes), the
    // value in that unit (as it stands) and "zeroCross".
    static ZVParameterTable timeTrimTable(const char *valueKey);
};

class ZVActionTrimBeginningBelow : public ZVLevelTrimAction {
public:
    static constexpr const char *kClassName = "ZVActionTrimBeginningBelow";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Trim Beginning Below"); }
    const ZVParameterTable &parameterTable() const override;
    QStringList requiredInstructionKeys() const override { return {QStringLiteral("beginningBelow")}; }

protected:
    QString levelKey() const override { return QStringLiteral("beginningBelow"); }
    std::optional<int64_t> edge(VLAudioFile &audioFile, const ZVActionSettings &settings) const override;
    bool movesStart() const override { return true; }
};

class ZVActionTrimEndBelow : public ZVLevelTrimAction {
public:
    static constexpr const char *kClassName = "ZVActionTrimEndBelow";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Trim End Below"); }
    const ZVParameterTable &parameterTable() const override;
    QStringList requiredInstructionKeys() const override { return {QStringLiteral("endBelow")}; }

protected:
    QString levelKey() const override { return QStringLiteral("endBelow"); }
    std::optional<int64_t> edge(VLAudioFile &audioFile, const ZVActionSettings &settings) const override;
    bool movesStart() const override { return false; }
};

class ZVActionTrimBeginningTo : public ZVTimeTrimAction {
public:
    static constexpr const char *kClassName = "ZVActionTrimBeginningTo";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Trim Beginning To"); }
    const ZVParameterTable &parameterTable() const override;
    QStringList requiredInstructionKeys() const override { return {QStringLiteral("beginningTo")}; }

protected:
    QString valueKey() const override { return QStringLiteral("beginningTo"); }
    std::optional<int64_t> edge(VLAudioFile &audioFile, const ZVActionSettings &settings) const override;
    bool movesStart() const override { return true; }
};

class ZVActionTrimEndFor : public ZVTimeTrimAction {
public:
    static constexpr const char *kClassName = "ZVActionTrimEndFor";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Trim End For"); }
    const ZVParameterTable &parameterTable() const override;
    QStringList requiredInstructionKeys() const override { return {QStringLiteral("endFor")}; }

protected:
    QString valueKey() const override { return QStringLiteral("endFor"); }
    std::optional<int64_t> edge(VLAudioFile &audioFile, const ZVActionSettings &settings) const override;
    bool movesStart() const override { return false; }
};

// Moves both edges at once: its own span, the pattern's -3 and copy.
class ZVActionTrimAroundLoop : public ZVTrimAction {
public:
    static constexpr const char *kClassName = "ZVActionTrimAroundLoop";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Trim Around Loop"); }
    const ZVParameterTable &parameterTable() const override;
    QStringList requiredInstructionKeys() const override { return {}; }
    std::optional<Span> keptSpan(VLAudioFile &audioFile, const ZVActionSettings &settings) const override;

    // Editor: the two check boxes.
    // {first loop start or -1.0, last loop end or -1.0}; nothing without loops.
    void updatePreviewForAudioFile(VLAudioFile &audioFile) override;
    bool before() const;
    bool after() const;
    void changeBefore(bool on);
    void changeAfter(bool on);

protected:
    std::optional<int64_t> edge(VLAudioFile &, const ZVActionSettings &) const override { return std::nullopt; }
    bool movesStart() const override { return true; }
};

// Registers the five with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVTrimActionsRegister();
