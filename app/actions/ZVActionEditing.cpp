// ZVAction, editor side: the controls of an action in the workflow editor, kept headless.
#include "ZVAction.h"

#include "VLFile.h"
#include "VLRegistry.h"
#include "VLValue.h"
#include "ZVActionEditorState.h"
#include "ZVWorkflow.h"

#include <QDir>

#include <algorithm>

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

const QString kDisclosedKey = QStringLiteral("disclosed");
const QString kOptionsDisclosedKey = QStringLiteral("optionsDisclosed");
const QString kPreviewKey = QStringLiteral("preview");
const QString kInstructionsKey = QStringLiteral("instructions");

} // namespace

// Answers null for a class that is not registered, for a failed creation and when initEditor()
// returns false. The editor state is filled before initEditor() runs, because settings() falls
// back to the table defaults and initParameter() does nothing while m_editor is null.
std::shared_ptr<ZVAction> ZVAction::createWithWorkflowView(const QString &className, ZVWorkflow *workflow,
                                                          bool restoring)
{
    if (!VLClassRegistry<ZVAction>::contains(className))
        return nullptr;
    std::shared_ptr<ZVAction> action = createWithClassName(className);
    if (!action)
        return nullptr;
    action->m_editor = std::make_unique<EditorState>();
    action->m_editor->workflow = workflow;
    action->m_editor->restoring = restoring;
    action->m_editor->directory = QDir::homePath();
    if (action->onlyMakesNewFiles())
        action->m_editor->destinationTag = 1;
    action->m_editor->parameters = action->parameterTable().defaults();
    if (!action->initEditor())
        return nullptr;
    return action;
}

bool ZVAction::isRestoring() const
{
    return m_editor && m_editor->restoring;
}

// An action without settings of its own gets this empty table. It is static because callers keep
// the reference and ZVActionSettings stores its address, so an override must also return a table
// that outlives them.
const ZVParameterTable &ZVAction::parameterTable() const
{
    static const ZVParameterTable kNone;
    return kNone;
}

QStringList ZVAction::allInstructionKeys() const
{
    return parameterTable().keys();
}

// With an empty table, whatever allInstructionKeys() lists is required; with rows, the ones marked
// optional() drop out.
QStringList ZVAction::requiredInstructionKeys() const
{
    const ZVParameterTable &table = parameterTable();
    return table.isEmpty() ? allInstructionKeys() : table.requiredKeys();
}

namespace {

// A setting as instructions hold it; invalid when they leave it out.
QVariant instructionForm(const ZVActionParameter &row, const QVariant &value)
{
    if (row.emptyIsAbsent && VLValue::toString(value).isEmpty())
        return {};
    if (!row.narrow)
        return value;
    // Only Real goes to float; any other narrow row goes through the 32-bit integer read. The
    // editor's own map is not changed here, so a real keeps its full double there while the
    // instructions carry the float.
    return row.type == ZVParameterType::Real ? QVariant(VLValue::toFloat(value)) : QVariant(VLValue::toInt32(value));
}

} // namespace

// An invalid result means "leave the key out": it comes back for a key without a row and for an
// empty text whose row is absentWhenEmpty(). instructions() skips such keys.
QVariant ZVAction::objectForInstructionKey(const QString &key) const
{
    const ZVActionParameter *row = parameterTable().find(key);
    if (!row)
        return {};
    return instructionForm(*row, settings().value(key));
}

// Runs the arguments through the same checks as the editor, without needing an editor. With a row
// of default 4 and range 2 to 1e6, an argument of 1 comes out as 2 and a dictionary comes out as
// 4. Keys the arguments lack are not added, and keys without a row pass through as
// readStoredForms() gave them.
QVariantMap ZVAction::instructionsFromArguments(const QVariantMap &arguments) const
{
    const ZVParameterTable &table = parameterTable();
    // A refused value reads as the default, as an editor that kept its starting value.
    QVariantMap values = table.defaults();
    const QVariantMap read = readStoredForms(arguments);
    table.apply(read, values, name());
    QVariantMap out = read;
    // The loop walks `read` and edits only `out`, so removing a key cannot invalidate the
    // iterator.
    for (auto it = read.cbegin(); it != read.cend(); ++it) {
        const ZVActionParameter *row = table.find(it.key());
        if (!row)
            continue;
        const QVariant value = instructionForm(*row, values.value(it.key()));
        if (value.isValid())
            out.insert(it.key(), value);
        else
            out.remove(it.key());
    }
    return out;
}

// Without an editor the value map is empty, and each read then falls back to its row's default.
ZVActionSettings ZVAction::settings() const
{
    return ZVActionSettings(parameterTable(), m_editor ? m_editor->parameters : QVariantMap());
}

// The run's counterpart of settings(): values come through ZVActionParameter::read, so they are
// not clamped to the row's range.
ZVActionSettings ZVAction::settingsFor(const QVariantMap &instructions) const
{
    return ZVActionSettings::fromInstructions(parameterTable(), instructions);
}

// False means nothing was stored: no editor, no such row, or a refused value. A clamped number
// still counts as taken, so true does not promise that the stored value equals the one passed in.
bool ZVAction::setParameter(const QString &key, const QVariant &value)
{
    const ZVActionParameter *row = parameterTable().find(key);
    if (!m_editor || !row)
        return false;
    const std::optional<QVariant> taken = row->take(value);
    if (!taken)
        return false;
    m_editor->parameters.insert(key, *taken);
    parametersDidChange();
    return true;
}

// Same check as setParameter(), but it does not call parametersDidChange() and drops a refused
// value silently, which leaves the earlier value, at first the table default, in place.
void ZVAction::initParameter(const QString &key, const QVariant &value)
{
    const ZVActionParameter *row = parameterTable().find(key);
    if (!m_editor || !row)
        return;
    if (const std::optional<QVariant> taken = row->take(value))
        m_editor->parameters.insert(key, *taken);
}

// Applies the whole batch before a single parametersDidChange(), which is called even if each
// value was refused. The answer lists refused keys in table order, then keys without a row;
// without an editor it lists all keys given.
QStringList ZVAction::setParameters(const QVariantMap &values)
{
    if (!m_editor)
        return values.keys();
    const ZVParameterTable &table = parameterTable();
    QStringList refused = table.apply(values, m_editor->parameters, name());
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!table.find(it.key()))
            refused.append(it.key());
    parametersDidChange();
    return refused;
}

void ZVAction::updatePreviewForAudioFile(VLAudioFile &) {}

ZVWorkflow *ZVAction::workflow() const
{
    return m_editor ? m_editor->workflow : nullptr;
}

void ZVAction::editorDidChange()
{
    if (ZVWorkflow *w = workflow())
        w->actionDidChange(this);
}

// A partial update: a source, destination or setting missing from the map keeps its current value.
// The fields are written directly and not through the setters, which would notify the workflow
// once for each of them.
void ZVAction::setInstructions(const QVariantMap &instructions)
{
    if (!m_editor)
        return;
    const QString sourceKey = key(ZVInstructionKey::kSource);
    if (instructions.contains(sourceKey)) {
        const int64_t source = VLValue::toInt64(instructions.value(sourceKey));
        // Values outside the menu give no entries at run time; kept as they are.
        m_editor->source = uint32_t(std::clamp<int64_t>(source, 0, UINT32_MAX));
        // The clamp alone would turn -1 into 0, a different source. A negative number becomes
        // 4294967295 instead, the same result as one too large for 32 bits.
        if (source < 0)
            m_editor->source = UINT32_MAX;
    }
    const QString destinationKey = key(ZVInstructionKey::kDestination);
    if (instructions.contains(destinationKey)) {
        const QVariantMap destination = VLValue::mapForKey(instructions, destinationKey);
        const bool toNewFile = VLValue::boolForKey(destination, key(ZVInstructionKey::kToNewFile));
        const QString directory = VLValue::stringForKey(destination, key(ZVInstructionKey::kDirectory));
        // The reverse of destinationInstructions(): tag 0 works in place, 1 makes a new file
        // without a set directory, 2 makes it in the given directory. An action that only makes
        // new files cannot fall back to 0, so it gets 1. Tags 0 and 1 leave the remembered
        // directory alone.
        if (!toNewFile)
            m_editor->destinationTag = onlyMakesNewFiles() ? 1 : 0;
        else if (directory.isEmpty())
            m_editor->destinationTag = 1;
        else {
            m_editor->destinationTag = 2;
            m_editor->directory = VLFile::conformPath(directory);
        }
    }
    const ZVParameterTable &table = parameterTable();
    if (table.isEmpty()) {
        editorDidChange();
        return;
    }
    table.apply(readStoredForms(instructions), m_editor->parameters, name());
    parametersDidChange();
}

QVariantMap ZVAction::instructions() const
{
    QVariantMap out;
    out.insert(key(ZVInstructionKey::kClass), className());
    if (!m_editor)
        return out;
    out.insert(key(ZVInstructionKey::kActive), isActive());
    // Widened to 64 bits so that a source above 2147483647 stays positive in the map.
    out.insert(key(ZVInstructionKey::kSource), qint64(sourceInstructions()));
    if (!onlyInPlace())
        out.insert(key(ZVInstructionKey::kDestination), destinationInstructions());
    for (const QString &k : allInstructionKeys()) {
        const QVariant value = objectForInstructionKey(k);
        if (value.isValid())
            out.insert(k, value);
    }
    return out;
}

// The class name is written here, but setState() does not read it: the action must already be of
// the right class when its state is restored.
QVariantMap ZVAction::state() const
{
    return {{key(ZVInstructionKey::kClass), className()},
            {key(ZVInstructionKey::kActive), isActive()},
            {kDisclosedKey, isDisclosed()},
            {kOptionsDisclosedKey, isOptionsDisclosed()},
            {kPreviewKey, isPreviewOn()},
            {kInstructionsKey, instructions()}};
}

void ZVAction::setState(const QVariantMap &state)
{
    if (!m_editor)
        return;
    // The order matters. setActive(false) closes both triangles and stops the preview,
    // setDisclosed() closes the options whenever it changes something, and setPreview() needs the
    // active flag. Restoring the options before the content would lose them again.
    const QString activeKey = key(ZVInstructionKey::kActive);
    if (state.contains(activeKey))
        setActive(VLValue::boolForKey(state, activeKey, true));
    // The content triangle is disabled while inactive: a saved "disclosed" cannot open it.
    if (state.contains(kDisclosedKey) && isActive())
        setDisclosed(VLValue::boolForKey(state, kDisclosedKey));
    if (state.contains(kOptionsDisclosedKey))
        setOptionsDisclosed(VLValue::boolForKey(state, kOptionsDisclosedKey));
    if (state.contains(kPreviewKey))
        setPreview(VLValue::boolForKey(state, kPreviewKey));
    if (state.contains(kInstructionsKey))
        setInstructions(VLValue::mapForKey(state, kInstructionsKey));
}

int64_t ZVAction::sourceInstructions() const
{
    return m_editor ? int64_t(m_editor->source) : 0;
}

QVariantMap ZVAction::destinationInstructions() const
{
    const int tag = destinationTag();
    QVariantMap out{{key(ZVInstructionKey::kToNewFile), tag != 0}, {key(ZVInstructionKey::kAddToList), true}};
    // Tag 2 implies an editor, since destinationTag() answers 0 without one, so m_editor can be
    // used unchecked here.
    if (tag == 2)
        out.insert(key(ZVInstructionKey::kDirectory), VLFile::conformPath(m_editor->directory));
    return out;
}

bool ZVAction::isActive() const
{
    // A running instance has no check box.
    return m_editor && m_editor->active;
}

// Deactivating also closes both triangles and drops the preview with its values; activating again
// does not bring them back. There is no early return for an unchanged flag, so each call refreshes
// the workflow.
void ZVAction::setActive(bool active)
{
    if (!m_editor)
        return;
    m_editor->active = active;
    if (!active) {
        m_editor->disclosed = false;
        m_editor->optionsDisclosed = false;
        m_editor->preview = false;
        m_editor->previewValues.clear();
    }
    if (ZVWorkflow *w = workflow())
        w->refresh();
    editorDidChange();
}

bool ZVAction::isDisclosed() const
{
    return m_editor && m_editor->disclosed;
}

void ZVAction::setDisclosed(bool disclosed)
{
    if (!m_editor || m_editor->disclosed == disclosed)
        return;
    m_editor->disclosed = disclosed;
    // The options close on both opening and closing the content, so newly opened content starts
    // with its options shut.
    m_editor->optionsDisclosed = false;
    if (ZVWorkflow *w = workflow())
        w->refresh();
    editorDidChange();
}

bool ZVAction::isOptionsDisclosed() const
{
    return m_editor && m_editor->optionsDisclosed;
}

void ZVAction::setOptionsDisclosed(bool disclosed)
{
    if (!m_editor || m_editor->optionsDisclosed == disclosed)
        return;
    m_editor->optionsDisclosed = disclosed;
    if (ZVWorkflow *w = workflow())
        w->refresh();
    editorDidChange();
}

bool ZVAction::isPreviewOn() const
{
    return m_editor && m_editor->preview;
}

// A request that cannot be met is stored as off, not refused. updatePreview() follows in either
// case, because turning the preview off must also clear the old values.
void ZVAction::setPreview(bool preview)
{
    if (!m_editor)
        return;
    // The check box is hidden where the action cannot preview, and off while inactive.
    m_editor->preview = preview && canPreview() && m_editor->active;
    updatePreview();
    editorDidChange();
}

uint32_t ZVAction::source() const
{
    return m_editor ? m_editor->source : 0;
}

void ZVAction::setSource(uint32_t source)
{
    if (!m_editor)
        return;
    m_editor->source = source;
    if (ZVWorkflow *w = workflow())
        w->refresh();
    editorDidChange();
}

bool ZVAction::hasOutput() const
{
    return m_editor && m_editor->hasOutput;
}

void ZVAction::setHasOutput(bool hasOutput)
{
    if (!m_editor || m_editor->hasOutput == hasOutput)
        return;
    m_editor->hasOutput = hasOutput;
    editorDidChange();
}

int ZVAction::destinationTag() const
{
    return m_editor ? m_editor->destinationTag : 0;
}

// Ignores a tag the action cannot offer: 0 when it only makes new files, any tag when it only
// works in place. Tag 2 uses the remembered directory, which is the home folder until another is
// set.
void ZVAction::setDestinationTag(int tag)
{
    if (!m_editor || tag < 0 || tag > 2 || (tag == 0 && onlyMakesNewFiles()) || onlyInPlace())
        return;
    m_editor->destinationTag = tag;
    editorDidChange();
}

QString ZVAction::directory() const
{
    return m_editor ? m_editor->directory : QString();
}

// Choosing a directory also selects tag 2, so no separate setDestinationTag() call is needed. An
// empty path changes nothing.
void ZVAction::setDirectory(const QString &path)
{
    if (!m_editor || path.isEmpty() || onlyInPlace())
        return;
    m_editor->directory = VLFile::conformPath(path);
    m_editor->destinationTag = 2;
    editorDidChange();
}

void ZVAction::updatePreview()
{
    if (!m_editor || !canPreview())
        return;
    // Cleared before the checks below, so values from an earlier file or setting do not linger
    // when the preview is off or no file is selected. The hook can refill the list through
    // appendPreviewValue().
    m_editor->previewValues.clear();
    if (!m_editor->preview)
        return;
    const ZVWorkflow *w = workflow();
    if (const std::shared_ptr<VLAudioFile> file = w ? w->selectedAudioFile() : nullptr)
        updatePreviewForAudioFile(*file);
}

// Returns a reference to the live list, which the next updatePreview() empties; copy it to keep
// it. The static empty list gives callers without an editor something valid to refer to.
const QVariantList &ZVAction::previewValues() const
{
    static const QVariantList kNone;
    return m_editor ? m_editor->previewValues : kNone;
}

void ZVAction::appendPreviewValue(const QVariant &value)
{
    if (m_editor)
        m_editor->previewValues.append(value);
}
