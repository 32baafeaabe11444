// The first actions: each rewrites a whole file through the generic loop, in place or
// as a new file, with the audio file's processing operations.
//
//   ZVActionChangeGain  "Change Gain"       "level" (dB, required): every sample times
//                                           10^(level/20) (single precision). Under a 1%
//                                           change, or a level that is not a number: -3,
//                                           the file passes through; a factor that is
//                                           not finite: -2.
//   ZVActionFilterDC    "Filter DC Offset"  y[n] = x[n] - x[n-1] + R y[n-1], R = 1 - 126/rate;
//                                           a rate of 126 Hz or less (R <= 0): -3.
//   ZVActionReverse     "Reverse"           the frames in reverse order, labels mirrored.
#pragma once

#include "ZVAction.h"

class ZVActionChangeGain : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionChangeGain";
    static constexpr const char *kLevelKey = "level";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Change Gain"); }
    QString verb() const override { return QStringLiteral("Changing Gain..."); }
    // "level" (dB, single precision as the control keeps it).
    const ZVParameterTable &parameterTable() const override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    bool processesFilesApart() const override { return true; }

    // Editor: the level both controls show, in dB.
    float level() const;
    // The slider moved: half-decibel steps.
    void changeValue(double sliderValue);
    // A typed value, kept unrounded.
    void setLevel(double level);
};

class ZVActionFilterDC : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionFilterDC";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Filter DC Offset"); }
    QString verb() const override { return QStringLiteral("Filtering..."); }
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    bool processesFilesApart() const override { return true; }
};

class ZVActionReverse : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionReverse";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Reverse"); }
    QString verb() const override { return QStringLiteral("Reversing..."); }
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    bool processesFilesApart() const override { return true; }
};

// Registers the three with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVFirstActionsRegister();
