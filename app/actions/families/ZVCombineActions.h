// The combining actions: each makes one new file out of all the files of its run (beside
// the first entry, or in the destination folder), never changes a source and registers
// no undo.
//
//   ZVActionAppend        "Append"         the files one after another; a region named
//                                          after each file covers its part, and its own
//                                          labels move with it.
//   ZVActionJoinChannels  "Join Channels"  their channels side by side, in entry order.
//   ZVActionMix           "Mix"            the mean of the files, channel by channel.
//
// The new file's shape comes from the files as they are opened (an entry's recorded
// values may be stale): the first opened file's container and rate, the largest depth
// (floating point when a file of that depth is), the largest channel count (Join: their
// sum) and the summed (Append) or largest frame count. No rate is converted: a file at
// another rate plays at the wrong speed in the result. Labels and metadata (first come,
// first kept) are gathered before the writer begins. Samples move in blocks of 30720
// frames (fewer for hundreds of channels), with one progress report per block; a file
// shorter than the block, or without a channel, adds silence. Mix divides by the number
// of files opened.
//
// Failures: an entry whose file does not open adds nothing; when none opens, the run
// ends with the first file's error. More than 2^32 - 1 frames or 4096 channels: -2
// before anything is written. A writer that fails at its start, in the middle or at its
// end, a stop or a cancel: the writer's files are deleted, no entry is made, and the run
// ends with the code (-999 carrying the writer's error).
#pragma once

#include "ZVAction.h"

#include <vector>

class VLAudioFile;
class VLLabelList;
class ZVEntryProgress;

class ZVCombineAction : public ZVAction {
public:
    bool onlyMakesNewFiles() const override { return true; }
    void processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions,
                        ZVFileEntryArray &results, VLError *error) override;

    // The files of a run as they were opened, in entry order.
    struct Source {
        std::shared_ptr<ZVFileEntry> entry;
        // The entry's progress within the run; declared before the file, which outlives
        // it otherwise.
        std::shared_ptr<ZVEntryProgress> progress;
        std::shared_ptr<VLAudioFile> file; // kept open when keepsFilesOpen()
        uint32_t frames = 0;
        uint32_t channels = 0;
        uint32_t rate = 0;
    };

protected:
    // "Appending the files", ...: the action phrase of the run's errors.
    virtual QString phrase() const = 0;
    // Append reopens each file for its samples; Join and Mix read all of them together.
    virtual bool keepsFilesOpen() const { return true; }
    // The output's channels and frames from the opened files (64 bits: checked after).
    virtual uint64_t outputChannels(const std::vector<Source> &sources) const = 0;
    virtual uint64_t outputFrames(const std::vector<Source> &sources) const = 0;
    // Adds a source's labels (its lists, changed freely) to the writer; `rate` is the
    // writer's, `framesBefore` the frames of the files opened before it. Called in entry
    // order before the writer begins.
    virtual void gatherLabels(const Source &source, VLAudioFile &file, VLAudioFileWriter &writer, uint32_t rate,
                              uint64_t framesBefore) = 0;
    // Writes every sample in blocks of `blockFrames`; answers -1002 or the code that
    // ended it (-999 with *error, or with the writer's own error).
    virtual int32_t writeSamples(std::vector<Source> &sources, VLAudioFileWriter &writer, uint32_t blockFrames,
                                 VLError *error) = 0;

    // Moves a list's labels: position × scale + offset seconds (ends too).
    static void placeLabels(VLLabelList &list, double scale, double offset);
    // Adds the file's four lists to the writer's, placed as above.
    static void addLabels(VLAudioFile &file, VLAudioFileWriter &writer, double scale, double offset);
};

class ZVActionAppend : public ZVCombineAction {
public:
    static constexpr const char *kClassName = "ZVActionAppend";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Append"); }
    QString verb() const override { return QStringLiteral("Appending..."); }

protected:
    QString phrase() const override { return QStringLiteral("Appending the files"); }
    bool keepsFilesOpen() const override { return false; }
    uint64_t outputChannels(const std::vector<Source> &sources) const override;
    uint64_t outputFrames(const std::vector<Source> &sources) const override;
    void gatherLabels(const Source &source, VLAudioFile &file, VLAudioFileWriter &writer, uint32_t rate,
                      uint64_t framesBefore) override;
    int32_t writeSamples(std::vector<Source> &sources, VLAudioFileWriter &writer, uint32_t blockFrames,
                         VLError *error) override;
};

class ZVActionJoinChannels : public ZVCombineAction {
public:
    static constexpr const char *kClassName = "ZVActionJoinChannels";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Join Channels"); }
    QString verb() const override { return QStringLiteral("Joining..."); }

protected:
    QString phrase() const override { return QStringLiteral("Joining the files"); }
    uint64_t outputChannels(const std::vector<Source> &sources) const override;
    uint64_t outputFrames(const std::vector<Source> &sources) const override;
    void gatherLabels(const Source &source, VLAudioFile &file, VLAudioFileWriter &writer, uint32_t rate,
                      uint64_t framesBefore) override;
    int32_t writeSamples(std::vector<Source> &sources, VLAudioFileWriter &writer, uint32_t blockFrames,
                         VLError *error) override;
};

class ZVActionMix : public ZVCombineAction {
public:
    static constexpr const char *kClassName = "ZVActionMix";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Mix"); }
    QString verb() const override { return QStringLiteral("Mixing..."); }

protected:
    QString phrase() const override { return QStringLiteral("Mixing the files"); }
    uint64_t outputChannels(const std::vector<Source> &sources) const override;
    uint64_t outputFrames(const std::vector<Source> &sources) const override;
    void gatherLabels(const Source &source, VLAudioFile &file, VLAudioFileWriter &writer, uint32_t rate,
                      uint64_t framesBefore) override;
    int32_t writeSamples(std::vector<Source> &sources, VLAudioFileWriter &writer, uint32_t blockFrames,
                         VLError *error) override;
};

// Registers the three with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVCombineActionsRegister();
