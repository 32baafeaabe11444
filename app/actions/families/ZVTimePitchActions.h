// The time and pitch actions: each turns its settings into a time factor (new duration ÷
// old) and a pitch shift in cents and has the audio file's time-and-pitch operation
// write the result through the generic loop, in place or as a new file. Labels move
// with the stretch.
//
//   ZVActionChangeSpeed   "Change Speed"  "factor" (a ratio; above 20 a percentage)
//   ZVActionChangeLength  "Change Length" "length" (seconds)
//   ZVActionChangeTempo   "Change Tempo"  "tempo" (beats per minute; the file's own tempo,
//                                         else the one its meter and beats give; a file
//                                         with neither passes through)
//   ZVActionChangePitch   "Change Pitch"  "cents"
//   ZVActionTranspose     "Transpose"     "interval" (semitones)
//
// With "retainPitch" (Speed, Length, Tempo) or "retainSpeed" (Pitch, Transpose) NO, the
// other dimension follows as with tape varispeed: a factor x goes with the shift
// round(-100 ln x / ln 1.059463094359) cents, and a shift c with the factor
// 1.059463094359^(-c / 100). Rounded to the nearest cent, the shift is the one the
// operation recognises as a plain speed change (its varispeed unit), not one a cent off
// that would send the file through the time-pitch unit. "convertor" 0 picks the system
// unit, any other value the time-stretch engine.
//
// Refused before the first file (-2): a NaN or infinite number under any key, a speed,
// length or tempo of 0 or less, a speed or shift beyond what the operation takes
// (factors 1/64 to 64, shifts within ±4800 cents). A length or tempo that gives such a
// factor for one file refuses at that file, which stays as it was. A file without
// frames or without a rate passes through (-3); so does a factor of 1 with no shift.
#pragma once

#include "ZVAction.h"

#include <optional>

// The shared hook: each class computes its factor and shift for the file.
class ZVTimePitchAction : public ZVAction {
public:
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;

    struct Change {
        float factor; // new duration ÷ old, as the options carry it
        int32_t cents;
    };
    // The change the instructions ask of the file; none when the file passes through.
    virtual std::optional<Change> changeForAudioFile(const VLAudioFile &audioFile,
                                                     const ZVActionSettings &settings) const = 0;

    // The varispeed pair of a factor and of a shift.
    static int32_t varispeedCents(double factor);
    static double varispeedFactor(int32_t cents);

    // Editor: the convertor pop-up (0 the system unit, 1 the time-stretch engine) and
    // the retain box ("retainPitch" or "retainSpeed"); each class adds its own value.
    int32_t convertor() const;
    bool retains() const;
    void setConvertor(int32_t convertor);
    void setRetain(bool retain);

protected:
    // Whether the settings that do not depend on a file can be carried out.
    virtual bool acceptsInstructions(const ZVActionSettings &settings) const = 0;
    // The retain box's key.
    QString retainKey() const;
    // The class's own value row, then "convertor" and the retain box (`retainKey`, on
    // by default).
    static ZVParameterTable timePitchTable(ZVActionParameter value, const char *retainKey);
};

class ZVActionChangeSpeed : public ZVTimePitchAction {
public:
    static constexpr const char *kClassName = "ZVActionChangeSpeed";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Change Speed"); }
    QString verb() const override { return QStringLiteral("Changing Speed..."); }
    const ZVParameterTable &parameterTable() const override;
    std::optional<Change> changeForAudioFile(const VLAudioFile &audioFile,
                                             const ZVActionSettings &settings) const override;

    // Editor: the speed as a percentage in the field; the slider runs from -1 to 1 over
    // 50 to 200 percent (100 in the middle).
    float factor() const;
    double percent() const { return double(factor()) * 100.0; }
    void changeFactor(double sliderValue);
    void setPercent(double percent);
    static double percentForSlider(double sliderValue);
    static double sliderForPercent(double percent);

protected:
    bool acceptsInstructions(const ZVActionSettings &settings) const override;
    // A stored factor above 20 is a percentage.
    QVariantMap readStoredForms(const QVariantMap &instructions) const override;
};

class ZVActionChangeLength : public ZVTimePitchAction {
public:
    static constexpr const char *kClassName = "ZVActionChangeLength";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Change Length"); }
    QString verb() const override { return QStringLiteral("Changing Length..."); }
    const ZVParameterTable &parameterTable() const override;
    std::optional<Change> changeForAudioFile(const VLAudioFile &audioFile,
                                             const ZVActionSettings &settings) const override;

    // Editor: the length in seconds, shown in one of VLTimeFormatter's formats
    // (SecondsThousandths to begin with); the format is the editor's own, not an
    // instruction.
    double length() const;
    int timeFormat() const { return m_timeFormat; }
    void setLength(double seconds);
    // A format number VLTimeFormatter does not know changes nothing.
    void changeFormat(int format);

protected:
    bool acceptsInstructions(const ZVActionSettings &settings) const override;

private:
    int m_timeFormat = 13;
};

class ZVActionChangeTempo : public ZVTimePitchAction {
public:
    static constexpr const char *kClassName = "ZVActionChangeTempo";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Change Tempo"); }
    QString verb() const override { return QStringLiteral("Changing Tempo..."); }
    const ZVParameterTable &parameterTable() const override;
    std::optional<Change> changeForAudioFile(const VLAudioFile &audioFile,
                                             const ZVActionSettings &settings) const override;

    // Editor: beats per minute.
    float tempo() const;
    void setTempo(double tempo);

protected:
    bool acceptsInstructions(const ZVActionSettings &settings) const override;

};

class ZVActionChangePitch : public ZVTimePitchAction {
public:
    static constexpr const char *kClassName = "ZVActionChangePitch";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Change Pitch"); }
    QString verb() const override { return QStringLiteral("Changing Pitch..."); }
    const ZVParameterTable &parameterTable() const override;
    std::optional<Change> changeForAudioFile(const VLAudioFile &audioFile,
                                             const ZVActionSettings &settings) const override;

    // Editor: whole cents in the slider and the field.
    int32_t cents() const;
    void changeCents(int32_t cents);

protected:
    bool acceptsInstructions(const ZVActionSettings &settings) const override;

};

class ZVActionTranspose : public ZVTimePitchAction {
public:
    static constexpr const char *kClassName = "ZVActionTranspose";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Transpose"); }
    QString verb() const override { return QStringLiteral("Transposing..."); }
    const ZVParameterTable &parameterTable() const override;
    std::optional<Change> changeForAudioFile(const VLAudioFile &audioFile,
                                             const ZVActionSettings &settings) const override;

    // Editor: the octaves pop-up (item index = octaves), the interval pop-up (index =
    // semitones 0 to 11) and the direction (segment 0 up, 1 down) make "interval".
    // The direction follows a stored interval's sign.
    void setInstructions(const QVariantMap &instructions) override;
    int32_t interval() const;
    int32_t octaves() const;
    int32_t semitones() const;
    int32_t direction() const { return m_direction; }
    void setOctaves(int32_t octaves);
    void setSemitones(int32_t semitones);
    void setDirection(int32_t direction);

protected:
    bool acceptsInstructions(const ZVActionSettings &settings) const override;

private:
    void setParts(int32_t octaves, int32_t semitones, int32_t direction);
    // The direction survives an interval of 0, which has no sign to keep it.
    int32_t m_direction = 0;
};

// Registers the five with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVTimePitchActionsRegister();
