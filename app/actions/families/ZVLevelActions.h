// The level actions: each rewrites a whole file through the generic loop, in place or as
// a new file, with the audio file's processing operations; none changes the length, so
// labels keep their times.
//
//   ZVActionBalance       "Balance"         "rms" (NO: peaks). Every channel scaled to the
//                                           mean level of the channels that have one (a
//                                           positive, finite peak or RMS); a silent
//                                           channel stays as it is. Fewer than two such
//                                           channels: -3.
//   ZVActionFadeInBelow   "Fade In Below"   "below" (dB, at most 0, required), "offset"
//   ZVActionFadeOutBelow  "Fade Out Below"  (seconds, signed), "curve" (0-1, 0.5). The fade
//                                           runs from the start up to where the file first
//                                           reaches the level (out: from one past where it
//                                           last does to the end), moved by the offset.
//   ZVActionFadeInFor     "Fade In For"     "for" (0 or more, required) in "units" (ms, s,
//   ZVActionFadeOutFor    "Fade Out For"    frames, percent; seconds when absent), "curve".
//   ZVActionNormalize     "Normalize"       "level" (dB, required), "rms", "grouping": each
//                                           file (or the group, by its loudest member)
//                                           scaled to the level. A silent file, or a group
//                                           whose loudest member is silent: -3.
//
// Fade curves are quadratic Béziers from silence to unity with middle control point
// 1 - curve (in) or curve (out); 0.5 is a straight line.
//
// Refused before the first file is touched (-2): a NaN or infinite number under any of
// the action's keys, a level above 0 dB for the "Below" fades, a curve outside 0 to 1, a
// negative length, a Normalize target that is not a finite linear level.
#pragma once

#include "ZVAction.h"
#include "ZVBackgroundPreview.h"

#include <QVariantList>

#include <memory>
#include <optional>

class VLProgressDelegate;

class ZVActionBalance : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionBalance";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Balance"); }
    QString verb() const override { return QStringLiteral("Balancing..."); }
    // "rms".
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    bool processesFilesApart() const override { return true; }

    // Editor: the reference matrix (cell 0 peak, 1 RMS).
    bool isRMS() const;
    void setRMS(bool rms);
};

// What a fade editor's controls hold; the previews are computed from them, not from
// stored instructions.
struct ZVFadeControls {
    double value = 0.0;    // "Below": the level in dB; "For": the length in its unit
    double offsetMs = 0.0; // "Below": the offset in milliseconds
    int32_t unitsTag = 1;  // "For": the units pop-up's tag (0 ms, 1 s, 2 frames, 3 %)
    double curve = 0.5;
    bool operator==(const ZVFadeControls &) const = default;
};

// The four fades share their checks, their curve and their preview shape; each class
// gives its own anchor.
class ZVFadeAction : public ZVAction {
public:
    QString verb() const override { return QStringLiteral("Fading..."); }
    bool canPreview() const override { return true; }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    bool processesFilesApart() const override { return true; }

    // The fade the instructions ask of the file: its type (0 in, 1 out) and anchor frame,
    // or none when the file stays as it is (-3). Runs the threshold searches.
    struct Fade {
        int32_t type;
        uint32_t anchor;
    };
    virtual std::optional<Fade> fadeForAudioFile(VLAudioFile &audioFile, const ZVActionSettings &settings) const = 0;
    // The preview of the selected file: {anchor in seconds, curve}. The file's searches run
    // on the caller's thread (the peak tables make them quick for an analysed file).
    virtual QVariantList previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const = 0;

    // --- Editor -----------------------------------------------------------------------
    ZVFadeAction();
    ~ZVFadeAction() override;
    // The "Below" fades search the file for their level: that runs on the background
    // preview's thread on a copy of the file, and the values arrive later (the workflow's
    // previewsRefreshed).
    // The "For" fades answer at once.
    void updatePreviewForAudioFile(VLAudioFile &audioFile) override;
    ZVFadeControls controls() const;
    // "Below" fades: a level and an offset; "For" fades: a length in a unit.
    bool isLevelFade() const { return valueKey() == QLatin1String("below"); }
    // The value slider moved: the level in dB (half-decibel steps), or the length
    // slider's position, 0 to 1 of the unit's full scale.
    void changeValue(double sliderValue);
    // A typed value: a level above 0 dB becomes 0, a length below 0 becomes 0.
    void setValue(double value);
    // Whole milliseconds.
    void changeOffset(int32_t ms);
    // Another unit, the length recomputed from the unchanged slider position.
    void changeUnits(int32_t tag);
    void changeCurve(double curve);

protected:
    // The key holding the level ("below") or the length ("for").
    virtual QString valueKey() const = 0;
    // The "Below" fades' rows: "below" (dB, as it stands: the run refuses a level above
    // 0), "offset" (seconds, kept in whole milliseconds) and "curve"; the "For" fades':
    // "units" (a tag 0-3 or its code; seconds for anything else), "for" and "curve". The
    // numbers are stored in 32 bits, as the controls always stored them.
    static ZVParameterTable fadeTable(bool levelFade);
    void parametersDidChange() override { controlsDidChange(); }

private:
    void controlsDidChange();

    ZVBackgroundPreview m_preview;
};

class ZVActionFadeInBelow : public ZVFadeAction {
public:
    static constexpr const char *kClassName = "ZVActionFadeInBelow";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Fade In Below"); }
    const ZVParameterTable &parameterTable() const override;
    std::optional<Fade> fadeForAudioFile(VLAudioFile &audioFile, const ZVActionSettings &settings) const override;
    QVariantList previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const override;

protected:
    QString valueKey() const override { return QStringLiteral("below"); }
};

class ZVActionFadeOutBelow : public ZVFadeAction {
public:
    static constexpr const char *kClassName = "ZVActionFadeOutBelow";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Fade Out Below"); }
    const ZVParameterTable &parameterTable() const override;
    std::optional<Fade> fadeForAudioFile(VLAudioFile &audioFile, const ZVActionSettings &settings) const override;
    QVariantList previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const override;

protected:
    QString valueKey() const override { return QStringLiteral("below"); }
};

class ZVActionFadeInFor : public ZVFadeAction {
public:
    static constexpr const char *kClassName = "ZVActionFadeInFor";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Fade In For"); }
    const ZVParameterTable &parameterTable() const override;
    std::optional<Fade> fadeForAudioFile(VLAudioFile &audioFile, const ZVActionSettings &settings) const override;
    QVariantList previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const override;

protected:
    QString valueKey() const override { return QStringLiteral("for"); }
};

class ZVActionFadeOutFor : public ZVFadeAction {
public:
    static constexpr const char *kClassName = "ZVActionFadeOutFor";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Fade Out For"); }
    const ZVParameterTable &parameterTable() const override;
    std::optional<Fade> fadeForAudioFile(VLAudioFile &audioFile, const ZVActionSettings &settings) const override;
    QVariantList previewValues(VLAudioFile &audioFile, const ZVFadeControls &controls) const override;

protected:
    QString valueKey() const override { return QStringLiteral("for"); }
};

class ZVActionNormalize : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionNormalize";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Normalize"); }
    QString verb() const override { return QStringLiteral("Normalizing..."); }
    // "level" (dB, stored as a float), "rms", "grouping".
    const ZVParameterTable &parameterTable() const override;
    // Measures every entry whose peak (or RMS) is unknown, polling the entry, so that Stop
    // and Cancel end the pass; stores the value on the entry; sets `reference`.
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    bool processesFilesApart() const override { return true; }

    // The loudest value of the group, linear; -1 when the run is not grouped.
    float reference() const { return m_reference; }
    // The file's RMS as the analysis states it (the root of the channels' mean power) or
    // its peak, measured block by block with `progress` polled after each block. The
    // progress code that stopped the pass, or -1002 with the value in *level.
    static int32_t measure(VLAudioFile &audioFile, bool rms, VLProgressDelegate &progress, float *level);

    // Editor: the target in dB, the reference matrix and the grouping pop-up (item 0 each
    // file, 1 as a group).
    float level() const;
    bool isRMS() const;
    bool isGrouping() const;
    // The slider moved: half-decibel steps.
    void changeValue(double sliderValue);
    // A typed target: above 0 dB becomes 0.
    void setLevel(double level);
    void setRMS(bool rms);
    void setGrouping(bool grouping);

private:
    float m_reference = -1.0f;
    bool m_grouped = false;
};

// Registers the six with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVLevelActionsRegister();
