// The length actions: add silence at the edges, extend or shorten to a length, keep or
// remove a span.
//
//   ZVActionPad     "Pad"      "startFor", "endFor" (seconds): that much silence before
//                              and after the audio. Both 0: -3.
//   ZVActionExtend  "Extend"   "length" (seconds, required), "edge" (0-1, 0.5): silence up
//                              to the length, the share "edge" of it after the audio. The
//                              two shares are truncated apart, so an odd count ends one
//                              frame short. Not longer than the file: -3.
//   ZVActionShorten "Shorten"  "length" (required), "edge", "zeroCross": the share "edge"
//                              of the time removed comes off the end, the rest off the
//                              start; with "zeroCross" both cuts move outward to
//                              crossings. Not shorter than the file: -3; 0 s gives an
//                              empty file.
//   ZVActionCrop    "Crop"     "start", "end" (seconds): keeps the span. In place only.
//   ZVActionSnip    "Snip"     "start", "end": removes the span; later labels move
//                              earlier. In place only. An empty span rewrites the file.
//
// Pad and Extend write silence, the file and silence in blocks, leave every label at its
// time, and stop after the block in progress when the run stops. The others copy, so the
// labels outside what is kept go and the rest move with the audio.
//
// Refused before the first file (-2): a NaN or infinite number under any key, an "edge"
// outside 0 to 1, a negative Shorten length, a "start" after "end". Refused at a file
// (-2, nothing written): a Pad or Extend result longer than 2^32 - 1 frames or than its
// container can hold; a Crop that keeps nothing (emptying a file in place would lose it).
#pragma once

#include "VLRange.h"
#include "ZVEditingAction.h"

class ZVActionPad : public ZVEditingAction {
public:
    static constexpr const char *kClassName = "ZVActionPad";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Pad"); }
    QString verb() const override { return QStringLiteral("Padding..."); }
    const ZVParameterTable &parameterTable() const override;
    QStringList requiredInstructionKeys() const override { return {}; }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;

    // Editor: the silence before and after, in milliseconds.
    double startMilliseconds() const;
    double endMilliseconds() const;
    // From a slider: its whole value; from a text field: the number as typed.
    void changeStartValue(double milliseconds, bool fromSlider);
    void changeEndValue(double milliseconds, bool fromSlider);

protected:
    // No preview to make again.
    void parametersDidChange() override { controlsDidChange(false); }
};

// The editor Extend and Shorten share: the result's length in seconds and the edge (0 to
// 1: the share of the change at the end), shown as percentages at each edge.
class ZVLengthTargetAction : public ZVEditingAction {
public:
    double resultLength() const;
    double edge() const;
    double beginningEdgePercent() const { return (1.0 - edge()) * 100.0; }
    double endEdgePercent() const { return edge() * 100.0; }
    void changeLength(double seconds);
    void changeEdgeValue(double edge);

protected:
    // "length" (seconds) and "edge" (0 to 1), as they stand: the run refuses what it
    // cannot take; Shorten adds `more`.
    static ZVParameterTable lengthTable(std::initializer_list<ZVActionParameter> more = {});
};

class ZVActionExtend : public ZVLengthTargetAction {
public:
    static constexpr const char *kClassName = "ZVActionExtend";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Extend"); }
    QString verb() const override { return QStringLiteral("Extending..."); }
    const ZVParameterTable &parameterTable() const override;
    QStringList requiredInstructionKeys() const override { return {QStringLiteral("length")}; }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
};

class ZVActionShorten : public ZVLengthTargetAction {
public:
    static constexpr const char *kClassName = "ZVActionShorten";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Shorten"); }
    QString verb() const override { return QStringLiteral("Shortening..."); }
    bool canPreview() const override { return true; }
    const ZVParameterTable &parameterTable() const override;
    QStringList requiredInstructionKeys() const override { return {QStringLiteral("length")}; }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    // The kept span in seconds for a length and edge on the file, zero crossings applied
    // when asked; not checked against the file's length (the preview's [start, end]).
    static VLRange keptRange(VLAudioFile &audioFile, double length, double edge, bool zeroCross);

    // Editor: the two controls of Extend and the zero-cross box; the preview is the kept
    // [start, end] in seconds.
    void updatePreviewForAudioFile(VLAudioFile &audioFile) override;
    bool zeroCross() const;
    void changeZeroCross(bool on);
};

// Crop and Snip: a "start" ... "end" span cut to the file, in place only; the whole file
// is -3. Each says what an empty span and any other span do.
class ZVRangeCutAction : public ZVEditingAction {
public:
    bool onlyInPlace() const override { return true; }
    QStringList allInstructionKeys() const override { return {QStringLiteral("start"), QStringLiteral("end")}; }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;

protected:
    virtual int32_t cutEmpty(VLAudioFile &audioFile, VLAudioFileWriter &writer) = 0;
    virtual int32_t cut(VLAudioFile &audioFile, const VLRange &range, VLAudioFileWriter &writer) = 0;
};

class ZVActionCrop : public ZVRangeCutAction {
public:
    static constexpr const char *kClassName = "ZVActionCrop";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Crop"); }
    QString verb() const override { return QStringLiteral("Cropping..."); }

protected:
    int32_t cutEmpty(VLAudioFile &audioFile, VLAudioFileWriter &writer) override;
    int32_t cut(VLAudioFile &audioFile, const VLRange &range, VLAudioFileWriter &writer) override;
};

class ZVActionSnip : public ZVRangeCutAction {
public:
    static constexpr const char *kClassName = "ZVActionSnip";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Snip"); }
    QString verb() const override { return QStringLiteral("Snipping..."); }

protected:
    int32_t cutEmpty(VLAudioFile &audioFile, VLAudioFileWriter &writer) override;
    int32_t cut(VLAudioFile &audioFile, const VLRange &range, VLAudioFileWriter &writer) override;
};

// Registers the five with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVLengthActionsRegister();
