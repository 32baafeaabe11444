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

#include "ZVAction.h"

#include <optional>

class ZVTrimAction : public ZVAction {
public:
    QString verb() const override { return QStringLiteral("Trimming..."); }
    bool canPreview() const override { return true; }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions) override;
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const QVariantMap &instructions,
                             VLAudioFileWriter &writer, int32_t index) override;

    // The frames [first, end) the instructions keep of the file; none when it stays as
    // it is.
    struct Span {
        uint32_t first;
        uint32_t end;
    };
    virtual std::optional<Span> keptSpan(VLAudioFile &audioFile, const QVariantMap &instructions) const;

protected:
    // Where the trimmed edge goes, in frames of the file (any value: the pattern clips).
    // none: the edge stays.
    virtual std::optional<int64_t> edge(VLAudioFile &audioFile, const QVariantMap &instructions) const = 0;
    // Whether the edge is the start (else the end).
    virtual bool movesStart() const = 0;
};

class ZVActionTrimBeginningBelow : public ZVTrimAction {
public:
    static constexpr const char *kClassName = "ZVActionTrimBeginningBelow";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Trim Beginning Below"); }
    QStringList allInstructionKeys() const override;
    QStringList requiredInstructionKeys() const override { return {QStringLiteral("beginningBelow")}; }

protected:
    std::optional<int64_t> edge(VLAudioFile &audioFile, const QVariantMap &instructions) const override;
    bool movesStart() const override { return true; }
};

class ZVActionTrimEndBelow : public ZVTrimAction {
public:
    static constexpr const char *kClassName = "ZVActionTrimEndBelow";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Trim End Below"); }
    QStringList allInstructionKeys() const override;
    QStringList requiredInstructionKeys() const override { return {QStringLiteral("endBelow")}; }

protected:
    std::optional<int64_t> edge(VLAudioFile &audioFile, const QVariantMap &instructions) const override;
    bool movesStart() const override { return false; }
};

class ZVActionTrimBeginningTo : public ZVTrimAction {
public:
    static constexpr const char *kClassName = "ZVActionTrimBeginningTo";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Trim Beginning To"); }
    QStringList allInstructionKeys() const override;
    QStringList requiredInstructionKeys() const override { return {QStringLiteral("beginningTo")}; }

protected:
    std::optional<int64_t> edge(VLAudioFile &audioFile, const QVariantMap &instructions) const override;
    bool movesStart() const override { return true; }
};

class ZVActionTrimEndFor : public ZVTrimAction {
public:
    static constexpr const char *kClassName = "ZVActionTrimEndFor";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Trim End For"); }
    QStringList allInstructionKeys() const override;
    QStringList requiredInstructionKeys() const override { return {QStringLiteral("endFor")}; }

protected:
    std::optional<int64_t> edge(VLAudioFile &audioFile, const QVariantMap &instructions) const override;
    bool movesStart() const override { return false; }
};

// Moves both edges at once: its own span, the pattern's -3 and copy.
class ZVActionTrimAroundLoop : public ZVTrimAction {
public:
    static constexpr const char *kClassName = "ZVActionTrimAroundLoop";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Trim Around Loop"); }
    QStringList allInstructionKeys() const override;
    QStringList requiredInstructionKeys() const override { return {}; }
    std::optional<Span> keptSpan(VLAudioFile &audioFile, const QVariantMap &instructions) const override;

protected:
    std::optional<int64_t> edge(VLAudioFile &, const QVariantMap &) const override { return std::nullopt; }
    bool movesStart() const override { return true; }
};

// Registers the five with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVTrimActionsRegister();
