// The extractions: each splits a source into new files, one per channel, per segment
// between labels (or per region or loop), or per stretch over a level. The loop asks the
// count once per source, then calls processAudioFile for each index with a fresh writer.
//
//   ZVActionExtractChannels   "Extract Channels"      no keys: one one-channel file per
//                                                     channel; a mono file gives one copy.
//   ZVActionExtractLabels     "Extract at Labels"     "labelType" (marker, slice, region,
//                                                     loop, or their codes), "zeroCross":
//                                                     the segments between markers or
//                                                     slices, or each region or loop.
//   ZVActionExtractThresholds "Extract at Thresholds" "attack", "release" (dB, at most 0),
//                                                     "interval" (seconds, at least 0),
//                                                     "zeroCross": each stretch over the
//                                                     attack level.
//
// The segments are made when counting, so none is empty or reversed: marker and slice
// positions are sorted, duplicates and those at or past either end dropped, each edge
// snapped to its zero crossing once; regions and loops empty, reversed or outside the
// file (also after snapping) are dropped. Extract at Labels cleans the source's own
// in-memory lists the same way (the file on disk is not touched), so every segment's
// writer carries the cleaned labels, cut to the segment. A segment that is the whole file
// answers -3 and becomes a numbered copy of the source. A count of 0 makes no file and
// no error.
#pragma once

#include "VLRange.h"
#include "ZVEditingAction.h"
#include "ZVLabelActions.h"

#include <vector>

class ZVActionExtractChannels : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionExtractChannels";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Extract Channels"); }
    QString verb() const override { return QStringLiteral("Extracting Channels..."); }
    bool onlyMakesNewFiles() const override { return true; }
    bool makesResultsApart() const override { return true; }
    bool forceCounting() const override { return true; }
    int32_t numberOfNewEntriesForVelmora(VLAudioFile &audioFile, const ZVFileEntry &entry,
                                         const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
};

class ZVActionExtractLabels : public ZVEditingAction {
public:
    static constexpr const char *kClassName = "ZVActionExtractLabels";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Extract at Labels"); }
    QString verb() const override { return QStringLiteral("Extracting..."); }
    bool onlyMakesNewFiles() const override { return true; }
    bool makesResultsApart() const override { return true; }
    bool canPreview() const override { return true; }
    // "labelType" (a tag 0-3 or its code) and "zeroCross".
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t numberOfNewEntriesForVelmora(VLAudioFile &audioFile, const ZVFileEntry &entry,
                                         const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;

    // The segments of the file for a label type (0-3; none for another), as frame spans at
    // its rate; cleans the file's list of that type as described above.
    static std::vector<VLRange> segmentsOfFile(VLAudioFile &audioFile, int32_t labelType, bool zeroCross);

    // Editor: the label type (cells tagged 0-3) and the zero-cross box. The preview shows
    // the segments of the file's labels as they stand, one range each.
    void updatePreviewForAudioFile(VLAudioFile &audioFile) override;
    int32_t labelType() const;
    bool zeroCross() const;
    void changeType(int32_t type);
    void changeZeroCross(bool on);
    // The preview's segments for a type on the file, without cleaning its lists.
    static std::vector<VLRange> previewSegments(VLAudioFile &audioFile, int32_t labelType, bool zeroCross);

private:
    std::vector<VLRange> m_segments;
};

class ZVActionExtractThresholds : public ZVEditingAction, public ZVThresholdEditing {
public:
    static constexpr const char *kClassName = "ZVActionExtractThresholds";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Extract at Thresholds"); }
    QString verb() const override { return QStringLiteral("Extracting..."); }
    bool onlyMakesNewFiles() const override { return true; }
    bool makesResultsApart() const override { return true; }
    bool forceCounting() const override { return true; }
    bool canPreview() const override { return true; }
    // The threshold controls, shared with Make Labels at Thresholds.
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    int32_t numberOfNewEntriesForVelmora(VLAudioFile &audioFile, const ZVFileEntry &entry,
                                         const ZVActionSettings &settings) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;

    // The ranges of the file being processed, replaced at each count.
    const std::vector<VLRange> &extractArray() const { return m_extractArray; }

    // Editor; the preview is the ranges that would become files.
    void updatePreview() override;
    void updatePreviewForAudioFile(VLAudioFile &audioFile) override;

protected:
    ZVAction &thresholdAction() override { return *this; }
    const ZVAction &thresholdAction() const override { return *this; }
    void thresholdsDidChange() override { controlsDidChange(); }

private:
    std::vector<VLRange> m_extractArray;
};

// Registers the three with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVExtractActionsRegister();
