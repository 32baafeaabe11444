/*
 * Runs files through an audio unit and lets the editor hear the same kind of unit during playback.
 * For a run, preProcessWithEntries() checks the settings and builds m_stream, processAudioFile()
 * uses it for each file and postProcess() drops it. For the editor, a separate unit, m_preview, is
 * placed in the playback's layer and its bypass state is kept equal to the action's preview
 * switch. ZVUnitAction holds this shared part; ZVActionAudioUnit hosts a chosen effect, while the
 * compressor and expander drive a dynamics unit through ZVDynamicsAction.
 */
#include "ZVUnitActions.h"

#include "VLAudioFileLayer.h"
#include "VLFixedEntries.h"
#include "VLNotificationCenter.h"
#include "VLPlaybackStream.h"
#include "VLProcessStream.h"
#include "VLValue.h"
#include "ZVActionUnits.h"
#include "ZVWorkspacePlayback.h"
#include "audiounit/AudioUnitTypes.h"

#include <algorithm>
#include <cmath>

using namespace ZVActionResult;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// One pointer shared by all unit actions. As a QPointer it turns null when the playback object is
// destroyed, so users must test it each time and must not keep the result.
QPointer<ZVWorkspacePlayback> &previewPlayback()
{
    static QPointer<ZVWorkspacePlayback> playback;
    return playback;
}

// The most channels a run asks of a unit.
constexpr int64_t kMaxOutputChannels = 64;

VLError invalidInstructions(const QString &reason)
{
    return VLError::errorWithReason(kInvalid, ZVAction::kConfirmingInstructions, reason);
}

} // namespace

namespace ZVUnitActions {

// Ownership stays with the caller. While this is null, actions can still be edited and run, but
// place no preview.
void setPlayback(ZVWorkspacePlayback *playback)
{
    previewPlayback() = playback;
}

ZVWorkspacePlayback *playback()
{
    return previewPlayback().data();
}

} // namespace ZVUnitActions

// ---------------------------------------------------------------------------
// ZVUnitAction

ZVUnitAction::~ZVUnitAction()
{
    // The observer goes first: its callback captures this, and taking the preview down must not
    // call back into an object that is being destroyed.
    VLNotificationCenter::defaultCenter().removeObserver(&m_observer);
    removePreview();
}

// Shows the alert and gives the code to return, so callers can refuse in one statement and must
// not alert again.
int32_t ZVUnitAction::refuse(const VLError &error)
{
    error.alert();
    return kInvalid;
}

// Leaves the stream in m_stream for the files that follow. On failure the member is null, and
// processAudioFile() then answers kInvalid.
int32_t ZVUnitAction::makeStream(const std::shared_ptr<VLAudioUnitEntry> &entry, const QVariantMap &settings)
{
    VLError error;
    m_stream = VLProcessStream::createWithEntry(entry, settings, &error);
    if (!m_stream)
        return refuse(error);
    return kGoOn;
}

int32_t ZVUnitAction::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                       VLAudioFileWriter &writer, int32_t)
{
    if (!m_stream)
        return kInvalid;
    VLError error;
    // The stream reads the unit's own keys (its tail, latency and channels) itself.
    if (!m_stream->processAudioFile(audioFile, streamInstructions(settings.instructions()), writer, &error)) {
        error.alert();
        return kCancel;
    }
    // Success can still carry an error; its code then becomes the answer for this file, without an
    // alert. Only a failed call alerts and cancels.
    return error.isNull() ? kGoOn : int32_t(error.code());
}

int32_t ZVUnitAction::postProcess()
{
    // The stream belongs to one run. The next one has to pass through preProcessWithEntries()
    // again to get its own.
    m_stream.reset();
    return kGoOn;
}

void ZVUnitAction::updatePreview()
{
    ZVAction::updatePreview();
    // Written only when the two differ, as in bypassChanged(), so the unit and the switch settle
    // and do not keep answering each other.
    if (m_preview && m_preview->enabled() != isPreviewOn())
        m_preview->setEnabled(isPreviewOn());
}

// The bypass control in an open unit window can be used only while the action is active.
// Activating an editor also switches its preview on.
void ZVUnitAction::setActive(bool active)
{
    if (m_preview && m_preview->editor())
        m_preview->editor()->setCanChangeEnabled(active);
    ZVAction::setActive(active);
    if (active && isEditor())
        setPreview(true);
}

void ZVUnitAction::openPreviewEditor()
{
    if (!m_preview)
        return;
    m_preview->openEditor();
    // setActive() reaches only a window that is already open, so a newly opened one is given the
    // current state here. The pointer is tested because opening may leave no editor.
    if (VLAudioUnitEditor *editor = m_preview->editor())
        editor->setCanChangeEnabled(isActive());
}

// Carries a bypass made in the unit's own window over to the preview switch. It compares states
// and ignores what the notification says, so one about another unit changes nothing.
void ZVUnitAction::bypassChanged()
{
    if (m_preview && isEditor() && m_preview->enabled() != isPreviewOn())
        setPreview(m_preview->enabled());
}

// Answers false only after showing an alert. True does not promise a preview: without a running
// stream nothing is placed and m_preview stays null, so callers test the member.
bool ZVUnitAction::placePreview(const std::shared_ptr<VLAudioUnitEntry> &entry, int32_t index)
{
    // The previous unit leaves before any early return, so this action does not end up with two
    // units in the layer.
    removePreview();
    ZVWorkspacePlayback *playback = ZVUnitActions::playback();
    VLPlaybackStream *stream = playback ? playback->stream() : nullptr;
    const std::shared_ptr<VLAudioFileLayer> layer = playback ? playback->layer() : nullptr;
    if (!entry || !stream || !layer || !stream->isRunning())
        return true;
    VLError error;
    // The layer is changed only while the stream is stopped, and an error from either step ends up
    // in the same variable.
    const bool added =
        stream->whileStopped([&](VLError *e) { return layer->addAudioUnitEntry(entry, index, e); }, &error);
    // Stored before assemble() is tried. If that fails the unit is already in the layer, and
    // removePreview() needs the pointer to take it out.
    if (added)
        m_preview = entry;
    if (!added || !stream->assemble(&error)) {
        error.alert();
        return false;
    }
    // The object name doubles as the mark that the observer is registered. This method runs for
    // each new unit, but the handler must be added only once.
    if (m_observer.objectName().isEmpty()) {
        m_observer.setObjectName(QStringLiteral("bypassChanged"));
        VLNotificationCenter::defaultCenter().addObserver(&m_observer, QStringLiteral("bypassChanged"), nullptr,
                                                          [this](const VLNotification &) { bypassChanged(); });
    }
    m_preview->setEnabled(isPreviewOn());
    return true;
}

void ZVUnitAction::removePreview()
{
    // Moved into a local first, so that anything called back while the editor closes finds no
    // preview, yet the unit lives until the end of this method.
    const std::shared_ptr<VLAudioUnitEntry> preview = std::move(m_preview);
    m_preview.reset();
    if (!preview)
        return;
    preview->closeEditor();
    ZVWorkspacePlayback *playback = ZVUnitActions::playback();
    VLPlaybackStream *stream = playback ? playback->stream() : nullptr;
    const std::shared_ptr<VLAudioFileLayer> layer = playback ? playback->layer() : nullptr;
    if (!stream || !layer)
        return;
    VLError error;
    // The stream is assembled again only if the unit was really taken out; a failure of either
    // step gives one alert.
    if (!layer->deleteAudioUnit(preview.get(), &error) || !stream->assemble(&error))
        error.alert();
}

// ---------------------------------------------------------------------------
// ZVActionAudioUnit

const ZVParameterTable &ZVActionAudioUnit::parameterTable() const
{
    static const ZVParameterTable table{
        ZVActionParameter::boolean("retainTail", false).shownAs(ZVEditorControl::CheckBox).optional(),
        ZVActionParameter::real("retainTailMax", 2.0)
            .atLeast(0.0)
            .withUnit("s")
            .shownAs(ZVEditorControl::NumberField)
            .optional()
            .readingStored([](const QVariant &v) {
                // A stored limit that is NaN or infinite reads as 0, which also satisfies the
                // lower bound of this row.
                return std::isfinite(VLValue::toDouble(v)) ? v : QVariant(0.0);
            }),
        ZVActionParameter::boolean("latencyCompensation", true).shownAs(ZVEditorControl::CheckBox).optional(),
        ZVActionParameter::integer("outputChannels", 0)
            .range(0, kMaxOutputChannels)
            .shownAs(ZVEditorControl::Custom)
            .optional(),
    };
    return table;
}

QStringList ZVActionAudioUnit::allInstructionKeys() const
{
    // The unit's state has no row in the table, so its key is added by hand. Without it the check
    // for non-finite numbers would not look inside the state.
    return QStringList{key("settings")} + ZVAction::allInstructionKeys();
}

// The checks on plain values come first and the unit is created last, so bad instructions are
// refused without loading anything. Each refusal shows its alert and stops before the first file.
int32_t ZVActionAudioUnit::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &runSettings)
{
    using namespace platform::audiounit;
    if (ZVActionUnits::hasNonFiniteNumber(runSettings.instructions(), allInstructionKeys()))
        return refuse(invalidInstructions(QStringLiteral("A setting is not a finite number.")));
    // Tested here as well as in the table's range, because this is the number the run will use: 0
    // and 64 pass, -1 and 65 are refused.
    const int64_t channels = runSettings.integer(key("outputChannels"));
    if (channels < 0 || channels > kMaxOutputChannels)
        return refuse(invalidInstructions(
            QStringLiteral("The output channel count %1 is outside 0 to %2.").arg(channels).arg(kMaxOutputChannels)));
    // The unit's own state: no row of the table.
    const QVariantMap settings = VLValue::mapForKey(runSettings.instructions(), key("settings"));
    const QByteArray component = VLValue::toData(settings.value(QStringLiteral("Component")));
    // Filled in only when the data can be decoded. The condition below tests that first, so the
    // type is not read from an unfilled description.
    ComponentDescription description;
    // Only effects process files: a document or script may name any component.
    if (!VLAudioUnitEntry::descriptionFromData(component, &description) ||
        (description.componentType != kTypeEffect && description.componentType != kTypeMusicEffect))
        return refuse(invalidInstructions(QStringLiteral("The settings do not name an effect unit.")));
    VLError error;
    auto entry = VLAudioUnitEntry::createWithComponent(component, {}, &error);
    if (!entry) {
        // With a name in the settings the message can say which unit is absent; without one the
        // creation error is shown as it came.
        const QString unit = VLValue::stringForKey(settings, QStringLiteral("Name"));
        return refuse(unit.isEmpty() ? error
                                     : VLError::errorWithReason(kInvalid, kProcessingFiles,
                                                                QStringLiteral("The audio unit \"%1\" is not installed.")
                                                                    .arg(unit)));
    }
    // This unit is separate from the preview's and was created without a state; the settings reach
    // it through the stream.
    return makeStream(entry, settings);
}

bool ZVActionAudioUnit::initEditor()
{
    setPreview(true);
    return true;
}

// While a preview exists its live state is the truth, so changes made in the unit's own window are
// saved too. Otherwise the last known state is used. The name hides ZVAction::settings(), which is
// why the parameters below are read with the class name in front.
QVariantMap ZVActionAudioUnit::settings() const
{
    return m_preview ? m_preview->state() : m_settings;
}

QVariant ZVActionAudioUnit::objectForInstructionKey(const QString &k) const
{
    if (k == key("settings")) {
        const QVariantMap s = settings();
        // An empty state is given as an invalid value, so a missing unit does not look like a
        // stored one.
        return s.isEmpty() ? QVariant() : QVariant(s);
    }
    return ZVAction::objectForInstructionKey(k);
}

void ZVActionAudioUnit::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    // Only a positive count is remembered. With 0 the previous number stays, ready to be shown
    // when a fixed count is chosen again.
    if (const int channels = int(ZVAction::settings().integer(key("outputChannels"))); channels > 0)
        m_outputChannelCount = channels;
    // Instructions without a state leave the current unit and its preview alone, so a change to
    // the tail or the channels does not reload it.
    if (VLValue::isDictionary(instructions.value(key("settings")))) {
        m_settings = VLValue::mapForKey(instructions, key("settings"));
        m_unitTitle = VLValue::stringForKey(m_settings, QStringLiteral("Name"));
        // Must come before the new unit is tried: as long as the old preview exists, settings()
        // would answer with its state and not the one just stored.
        removePreview();
        if (ZVUnitActions::playback()) {
            auto entry = VLAudioUnitEntry::createWithComponent(
                VLValue::toData(m_settings.value(QStringLiteral("Component"))), {}, nullptr);
            // A unit that cannot be created is passed over without an alert here. m_settings keeps
            // its state, so saving the action does not lose it.
            if (entry) {
                entry->setState(m_settings);
                placePreview(entry, -1);
                // placePreview() may have placed nothing, for example when playback is not
                // running.
                if (m_preview)
                    m_preview->setParameters();
            }
        }
    }
    editorDidChange();
}

void ZVActionAudioUnit::changeAudioUnit(const QByteArray &component, const QString &title)
{
    m_unitTitle = title;
    VLError error;
    auto entry = VLAudioUnitEntry::createWithComponent(component, {}, &error);
    if (!entry) {
        error.alert();
        editorDidChange();
        return;
    }
    // Taken before the unit is placed, so settings() describes the new unit even when there is no
    // stream to put it in.
    m_settings = entry->state();
    placePreview(entry, -1);
    editorDidChange();
}

void ZVActionAudioUnit::editAudioUnit()
{
    openPreviewEditor();
}

bool ZVActionAudioUnit::retainTail() const
{
    return ZVAction::settings().boolean(key("retainTail"));
}

void ZVActionAudioUnit::setRetainTail(bool on)
{
    setParameter(key("retainTail"), on);
}

double ZVActionAudioUnit::retainTailMax() const
{
    return ZVAction::settings().real(key("retainTailMax"));
}

void ZVActionAudioUnit::setRetainTailMax(double seconds)
{
    setParameter(key("retainTailMax"), seconds);
}

bool ZVActionAudioUnit::latencyCompensation() const
{
    return ZVAction::settings().boolean(key("latencyCompensation"));
}

void ZVActionAudioUnit::setLatencyCompensation(bool on)
{
    setParameter(key("latencyCompensation"), on);
}

int ZVActionAudioUnit::outputChannelsTag() const
{
    return ZVAction::settings().integer(key("outputChannels")) > 0 ? 1 : 0;
}

int ZVActionAudioUnit::outputChannelCount() const
{
    const int64_t channels = ZVAction::settings().integer(key("outputChannels"));
    return channels > 0 ? int(channels) : m_outputChannelCount;
}

// The count is remembered whatever the tag: tag 0 with count 6 stores 0, yet outputChannelCount()
// still answers 6. The clamp turns 0 into 1 and 100 into 64.
void ZVActionAudioUnit::setOutputChannels(int tag, int count)
{
    m_outputChannelCount = std::clamp(count, 1, int(kMaxOutputChannels));
    setParameter(key("outputChannels"), tag == 1 ? m_outputChannelCount : 0);
}

// ---------------------------------------------------------------------------
// Dynamics

VLDynamicsEntry *ZVDynamicsAction::dynamics() const
{
    // Null both without a preview and for a unit of another kind, so callers need a single test.
    return dynamic_cast<VLDynamicsEntry *>(m_preview.get());
}

int32_t ZVDynamicsAction::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    // Checked before a unit exists: the unit would take a NaN as its default, one alert
    // each, and the run would go on at settings no one asked for.
    if (ZVActionUnits::hasNonFiniteNumber(settings.instructions(), allInstructionKeys()))
        return refuse(invalidInstructions(QStringLiteral("A setting is not a finite number.")));
    VLError error;
    std::shared_ptr<VLDynamicsEntry> unit = VLDynamicsEntry::create(&error);
    if (!unit)
        return refuse(error);
    const int32_t made = makeStream(unit, {});
    if (made != kGoOn)
        return made;
    // The fixed settings go in before the run's own values. The stream was made with an empty
    // state, so these two calls are what sets the unit up.
    prepareUnit(*unit);
    applyToUnit(*unit, settings);
    return kGoOn;
}

QVariantMap ZVDynamicsAction::streamInstructions(const QVariantMap &instructions) const
{
    QVariantMap copy = instructions;
    // The dynamics tables have no row for this key, so it is fixed here and replaces a value the
    // instructions may carry.
    copy.insert(key("latencyCompensation"), true);
    return copy;
}

bool ZVDynamicsAction::initEditor()
{
    // Without its node the editor only lacks a preview: a saved action stays, unheard.
    VLError error;
    std::shared_ptr<VLDynamicsEntry> unit = VLDynamicsEntry::create(&error);
    if (!unit) {
        error.alert();
        // A newly added action is given up when its unit cannot be made; one being restored is
        // kept.
        return isRestoring();
    }
    // placePreview has shown its alert.
    if (!placePreview(unit, 0) && !isRestoring())
        return false;
    // placePreview() also succeeds without a running stream, and then there is no placed unit to
    // prepare.
    if (m_preview)
        prepareUnit(*unit);
    setPreview(true);
    return true;
}

void ZVDynamicsAction::parametersDidChange()
{
    // Only what changed, as each control sets its own parameter of the node.
    if (VLDynamicsEntry *unit = dynamics()) {
        const QVariantMap now = instructions();
        // m_shown holds what was last sent. A key missing from it compares as an invalid value and
        // so counts as changed.
        QVariantMap changed;
        for (const QString &k : allInstructionKeys())
            if (now.contains(k) && now.value(k) != m_shown.value(k))
                changed.insert(k, now.value(k));
        applyToUnit(*unit, settingsFor(changed));
        // Updated only when a unit exists, so changes made without one still count as new when a
        // unit appears.
        m_shown = now;
    }
    ZVUnitAction::parametersDidChange();
}

namespace {
// The stored value when it is a finite number; else none, which the row refuses.
QVariant finiteOnly(const QVariant &v)
{
    return std::isfinite(VLValue::toDouble(v)) ? v : QVariant();
}

// Whole milliseconds of a time in seconds, 0 to 1,000,000, rounded.
int wholeMilliseconds(double ms)
{
    // The finite test comes first, because a NaN would pass through the clamp and has no defined
    // conversion to int.
    return std::isfinite(ms) ? int(std::clamp(std::round(ms), 0.0, 1.0e6)) : 0;
}

QVariant wholeMillisecondSeconds(const QVariant &seconds)
{
    const double s = VLValue::toDouble(seconds);
    // A time of 0.0126 s is 12.6 ms, rounds to 13 and reads as 0.013 s.
    return std::isfinite(s) ? QVariant(wholeMilliseconds(s * 1000.0) / 1000.0) : QVariant();
}
} // namespace

// Shared by the compressor and the expander, which differ only in the default. In the editor +3 dB
// reads as 0, while -20 stays.
ZVActionParameter ZVDynamicsAction::thresholdParameter(double defaultValue)
{
    return ZVActionParameter::real("threshold", defaultValue)
        .withUnit("dB")
        .shownAs(ZVEditorControl::Slider)
        .readingInEditor([](const QVariant &v) {
            const QVariant read = finiteOnly(v);
            return read.isValid() ? QVariant(std::min(VLValue::toDouble(read), 0.0)) : read;
        });
}

// --- Compress

const ZVParameterTable &ZVActionCompress::parameterTable() const
{
    static const ZVParameterTable table{
        ZVActionParameter::real("attack", 0.01).withUnit("s").shownAs(ZVEditorControl::Slider).optional().readingInEditor(
            wholeMillisecondSeconds),
        ZVActionParameter::real("release", 0.1).withUnit("s").shownAs(ZVEditorControl::Slider).optional().readingInEditor(
            wholeMillisecondSeconds),
        thresholdParameter(-20.0),
        ZVActionParameter::real("amount", 0.5).range(0.0, 1.0).shownAs(ZVEditorControl::Slider).readingInEditor(finiteOnly),
        ZVActionParameter::real("gain", 0.0)
            .withUnit("dB")
            .shownAs(ZVEditorControl::Slider)
            .optional()
            .readingInEditor([](const QVariant &v) {
                const QVariant read = finiteOnly(v);
                // Goes through the same rounding as the control, so a stored gain of -3.7 dB reads
                // as -3 and matches what is shown.
                return read.isValid() ? QVariant(double(ZVActionCompress::gainShown(VLValue::toDouble(read)))) : read;
            })};
    return table;
}

// Drops the fraction towards zero: 3.9 gives 3 and -3.9 gives -3, while 55 is held at 40.
int ZVActionCompress::gainShown(double dB)
{
    if (!std::isfinite(dB))
        return 0;
    // Whole dB within the unit's range, which also keeps it inside a signed 8-bit number.
    return int(std::trunc(std::clamp(dB, -40.0, 40.0)));
}

int ZVActionCompress::attackShown() const
{
    return wholeMilliseconds(settings().real(key("attack")) * 1000.0);
}

int ZVActionCompress::releaseShown() const
{
    return wholeMilliseconds(settings().real(key("release")) * 1000.0);
}

int ZVActionCompress::thresholdShown() const
{
    // Only the display loses the fraction: a threshold of -20.7 shows as -20 and stays -20.7 in
    // the settings.
    return int(std::trunc(threshold()));
}

double ZVActionCompress::threshold() const
{
    return settings().real(key("threshold"));
}

double ZVActionCompress::amount() const
{
    return settings().real(key("amount"));
}

double ZVActionCompress::gain() const
{
    return settings().real(key("gain"));
}

// Each key is tested because parametersDidChange() passes only what changed; a missing key must
// leave the unit's value as it is. A new parameter needs the same test.
void ZVActionCompress::applyToUnit(VLDynamicsEntry &unit, const ZVActionSettings &settings) const
{
    if (settings.contains(key("attack")))
        unit.setCompressionAttackTime(settings.real32(key("attack")));
    if (settings.contains(key("release")))
        unit.setCompressionReleaseTime(settings.real32(key("release")));
    if (settings.contains(key("threshold")))
        unit.setCompressionThreshold(settings.real32(key("threshold")));
    // A higher amount means less headroom and so stronger compression: 0 gives 40, 0.5 gives 20,
    // and 1 would give 0 but is held at 0.1.
    if (settings.contains(key("amount")))
        unit.setCompressionHeadroom(float(std::max(0.1, (1.0 - settings.real(key("amount"))) * 40.0)));
    if (settings.contains(key("gain")))
        unit.setGain(settings.real32(key("gain")));
}

void ZVActionCompress::changeAttack(double milliseconds)
{
    setParameter(key("attack"), wholeMilliseconds(milliseconds) / 1000.0);
}

void ZVActionCompress::changeRelease(double milliseconds)
{
    setParameter(key("release"), wholeMilliseconds(milliseconds) / 1000.0);
}

void ZVActionCompress::changeThreshold(double dB)
{
    setParameter(key("threshold"), std::isfinite(dB) ? std::min(dB, 0.0) : 0.0);
}

void ZVActionCompress::changeAmount(double amount)
{
    // A non-finite amount falls back to 0.5, the default in the table; the two should be changed
    // together.
    setParameter(key("amount"), std::isfinite(amount) ? std::clamp(amount, 0.0, 1.0) : 0.5);
}

void ZVActionCompress::changeGain(double dB)
{
    setParameter(key("gain"), double(gainShown(dB)));
}

// --- Expand

const ZVParameterTable &ZVActionExpand::parameterTable() const
{
    static const ZVParameterTable table{
        thresholdParameter(-40.0),
        ZVActionParameter::integer("ratio", 2).range(1, 50).shownAs(ZVEditorControl::Slider).readingInEditor(finiteOnly)};
    return table;
}

int ZVActionExpand::thresholdShown() const
{
    return int(std::trunc(threshold()));
}

double ZVActionExpand::threshold() const
{
    return settings().real(key("threshold"));
}

int ZVActionExpand::ratio() const
{
    return int(settings().integer(key("ratio")));
}

// Called for the preview unit and for the run's unit, so both start alike. applyToUnit() sets only
// expansion values and does not undo this.
void ZVActionExpand::prepareUnit(VLDynamicsEntry &unit) const
{
    // The expander never compresses.
    unit.setCompressionThreshold(0.0f);
}

void ZVActionExpand::applyToUnit(VLDynamicsEntry &unit, const ZVActionSettings &settings) const
{
    if (settings.contains(key("threshold")))
        unit.setExpansionThreshold(settings.real32(key("threshold")));
    if (settings.contains(key("ratio")))
        unit.setExpansionRatio(float(settings.int32(key("ratio"))));
}

void ZVActionExpand::changeThreshold(double dB)
{
    setParameter(key("threshold"), std::isfinite(dB) ? std::min(dB, 0.0) : 0.0);
}

void ZVActionExpand::changeRatio(int ratio)
{
    // The same limits as the row in the table; a change to one needs the other, or the control
    // could offer a ratio the row does not take.
    setParameter(key("ratio"), std::clamp(ratio, 1, 50));
}

// Makes the three actions available by class name. ZVUnitAction and ZVDynamicsAction are left out,
// as they serve here only as shared bases.
void ZVUnitActionsRegister()
{
    ZVAction::registerClass<ZVActionAudioUnit>();
    ZVAction::registerClass<ZVActionCompress>();
    ZVAction::registerClass<ZVActionExpand>();
}
