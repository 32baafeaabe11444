// The audio-unit and dynamics actions: each file is rendered offline through a unit of its
// own in a processing stream (VLProcessStream), on the generic loop, in place or as a new
// file.
//
//   ZVActionAudioUnit "Process with Audio Unit" "settings" (a VLAudioUnitEntry state: the
//                     unit's "Component", "Name" and full "Settings"), and for the stream
//                     "retainTail", "retainTailMax", "latencyCompensation",
//                     "outputChannels" (0 or absent: the file's; at most 64)
//   ZVActionCompress  "Compress" "threshold" (dB), "amount" (headroom (1 - amount) x 40 dB,
//                     at least 0.1), "attack", "release" (seconds), "gain" (dB)
//   ZVActionExpand    "Expand" "threshold" (dB), "ratio" (an integer); the compression
//                     threshold stays at 0 dB
//
// Refused before the first file (-2, with an alert): a "settings" whose component is not an
// effect ('aufx' or 'aumf': documents and scripts may name any component, the hardware
// output included) or is not installed; a NaN or infinite number under any key; an
// "outputChannels" outside 0 to 64. A render failure shows its alert and answers -1001
// (in-place saves are restored); a stop during a render answers its code (-1000), so the
// truncated result is not saved. The dynamics actions always compensate latency.
//
// Editors (main thread): each keeps a preview node in the workspace's file layer
// (ZVUnitActions::setPlayback), made only while the playback stream runs; the graph
// changes while the render cannot run and the stream is assembled again. The preview check
// box bypasses the node; a "bypassChanged" of the node sets the box.
#pragma once

#include "ZVAction.h"

#include <QByteArray>
#include <QPointer>
#include <memory>

class VLAudioUnitEntry;
class VLDynamicsEntry;
class VLProcessStream;
class ZVWorkspacePlayback;

namespace ZVUnitActions {
// The playback the editors put their preview nodes into (the workspace's); null: none.
void setPlayback(ZVWorkspacePlayback *playback);
ZVWorkspacePlayback *playback();
} // namespace ZVUnitActions

// What the three share: the run's node and stream, the preview node's place in the
// workspace's layer.
class ZVUnitAction : public ZVAction {
public:
    ~ZVUnitAction() override;
    bool canPreview() const override { return true; }
    int32_t processAudioFile(VLAudioFile &audioFile, ZVFileEntry &entry, const ZVActionSettings &settings,
                             VLAudioFileWriter &writer, int32_t index) override;
    int32_t postProcess() override;
    // The base, then the preview node follows the preview check box.
    void updatePreview() override;
    // The editor window's bypass box may change only while the action is active; turning
    // the action on also turns its preview on.
    void setActive(bool active) override;

    // The editor's preview node (null when none could be made).
    VLAudioUnitEntry *previewEntry() const { return m_preview.get(); }
    // The run's node and stream, from preProcessWithEntries to postProcess.
    VLProcessStream *processStream() const { return m_stream.get(); }

protected:
    // Shows the error's alert and answers -2.
    static int32_t refuse(const VLError &error);
    // Makes the run's stream for `entry` with `settings`; -2 (alert shown) on failure.
    int32_t makeStream(const std::shared_ptr<VLAudioUnitEntry> &entry, const QVariantMap &settings);
    // The instructions the stream gets for each file.
    virtual QVariantMap streamInstructions(const QVariantMap &instructions) const { return instructions; }
    // Puts `entry` into the workspace's layer as the preview node (at `index`; -1 appends),
    // removing the previous one. NO (alert shown) when it could not be added; without a
    // running playback stream nothing is made and the answer is YES.
    bool placePreview(const std::shared_ptr<VLAudioUnitEntry> &entry, int32_t index);
    void removePreview();
    // A "bypassChanged" of the preview node sets the preview check box.
    void bypassChanged();
    // Opens the preview node's editor, its bypass box locked while the action is inactive.
    void openPreviewEditor();

    std::shared_ptr<VLAudioUnitEntry> m_preview;
    std::shared_ptr<VLProcessStream> m_stream;
    QObject m_observer;   // the notifications' context
};

class ZVActionAudioUnit : public ZVUnitAction {
public:
    static constexpr const char *kClassName = "ZVActionAudioUnit";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Process with Audio Unit"); }
    QString verb() const override { return QStringLiteral("Processing..."); }
    // "retainTail", "retainTailMax" (seconds), "latencyCompensation", "outputChannels"
    // (0: the file's). "settings", a dictionary, is held beside the table.
    const ZVParameterTable &parameterTable() const override;
    QStringList allInstructionKeys() const override;
    QStringList requiredInstructionKeys() const override { return {QStringLiteral("settings")}; }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;

    // Editor.
    QVariant objectForInstructionKey(const QString &key) const override;
    void setInstructions(const QVariantMap &instructions) override;
    // The unit menu's choice: a node of the component becomes the preview. The title shows
    // also when the node cannot be made (a unit no longer installed).
    void changeAudioUnit(const QByteArray &component, const QString &title);
    QString unitTitle() const { return m_unitTitle; }
    // The settings the editor holds: the preview node's state, else the ones last set.
    QVariantMap settings() const;
    void editAudioUnit();
    bool retainTail() const;
    void setRetainTail(bool on);
    double retainTailMax() const;
    void setRetainTailMax(double seconds);
    bool latencyCompensation() const;
    void setLatencyCompensation(bool on);
    // Tag 0 "Same as File", tag 1 `outputChannelCount` (the count is kept under tag 0).
    int outputChannelsTag() const;
    int outputChannelCount() const;
    void setOutputChannels(int tag, int count);

protected:
    bool initEditor() override;

private:
    QString m_unitTitle;
    QVariantMap m_settings;
    int m_outputChannelCount = 2;
};

// Compress and Expand: the built-in dynamics unit.
class ZVDynamicsAction : public ZVUnitAction {
public:
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;
    VLDynamicsEntry *dynamics() const;

protected:
    bool initEditor() override;
    QVariantMap streamInstructions(const QVariantMap &instructions) const override;
    // The unit's parameters from the instructions present (each number already finite).
    virtual void applyToUnit(VLDynamicsEntry &unit, const ZVActionSettings &settings) const = 0;
    // The preview node's settings at creation (the expander's 0 dB threshold).
    virtual void prepareUnit(VLDynamicsEntry &) const {}
    // The settings that changed go to the preview node.
    void parametersDidChange() override;
    // A threshold row: at most 0 dB; a number that is not finite is refused.
    static ZVActionParameter thresholdParameter(double defaultValue);

private:
    // The settings as the preview node last got them.
    QVariantMap m_shown;
};

class ZVActionCompress : public ZVDynamicsAction {
public:
    static constexpr const char *kClassName = "ZVActionCompress";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Compress"); }
    QString verb() const override { return QStringLiteral("Compressing..."); }
    // "attack", "release" (seconds, in whole milliseconds), "threshold", "amount" (0 to 1)
    // and "gain" (whole dB).
    const ZVParameterTable &parameterTable() const override;

    // Editor: whole milliseconds for attack and release (a negative one is 0), whole dB for
    // the threshold (cut toward zero; above 0 is 0) while the node gets the exact value, the
    // gain shown as a whole number held in a signed 8-bit number.
    void changeAttack(double milliseconds);
    void changeRelease(double milliseconds);
    void changeThreshold(double dB);
    void changeAmount(double amount);
    void changeGain(double dB);
    int attackShown() const;
    int releaseShown() const;
    int thresholdShown() const;
    double threshold() const;
    double amount() const;
    double gain() const;
    // The gain the controls show: cut to whole dB, as a signed 8-bit number.
    static int gainShown(double dB);

protected:
    void applyToUnit(VLDynamicsEntry &unit, const ZVActionSettings &settings) const override;
};

class ZVActionExpand : public ZVDynamicsAction {
public:
    static constexpr const char *kClassName = "ZVActionExpand";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Expand"); }
    QString verb() const override { return QStringLiteral("Expanding..."); }
    // "threshold" and "ratio" (1 to 50).
    const ZVParameterTable &parameterTable() const override;

    void changeThreshold(double dB);
    void changeRatio(int ratio);
    int thresholdShown() const;
    double threshold() const;
    int ratio() const;

protected:
    void applyToUnit(VLDynamicsEntry &unit, const ZVActionSettings &settings) const override;
    void prepareUnit(VLDynamicsEntry &unit) const override;
};

void ZVUnitActionsRegister();
