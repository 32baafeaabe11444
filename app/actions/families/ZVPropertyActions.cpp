/*
 * Edits values kept in an audio file's headers (creator, text metadata, MIDI and musical numbers)
 * without touching the audio. One loop serves every action here: prepare() parses the instructions
 * once into members, then each file goes through canStore(), undoValues() and apply(), and its
 * entries are updated. The hooks rely on what prepare() left in those members, so it has to run
 * first. Undo values use the same keys and text forms that prepare() reads, and are collected only
 * for files whose value really changed. The MIDI and musical setters share a table of accessors
 * and one store routine, which the action that derives a base note from the pitch uses too.
 */
#include "ZVPropertyActions.h"

#include "VLAudioFile.h"
#include "VLFormatters.h"
#include "VLMetadata.h"
#include "VLMusicFormatters.h"
#include "VLPropertyList.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "ZVActionSupport.h"
#include "ZVFileEntry.h"
#include "ZVWorkspace.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The same two names are read by prepare(), written by undoValues() and spelled out again in
// keyValueTable(). They must stay equal, or undo instructions could not be read back.
const QString kKey = QStringLiteral("key");
const QString kValue = QStringLiteral("value");

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The value under `key`, invalid when it is missing or null.
QVariant presentValue(const QVariantMap &instructions, const QString &key)
{
    // The setters take an invalid value as a request to remove the key, so a null and a missing
    // entry have to look the same to them.
    const QVariant v = instructions.value(key);
    return v.isValid() && !v.isNull() ? v : QVariant();
}

} // namespace

// ------------------------------------------------------------------------ the loop

void ZVPropertyAction::processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions,
                                      ZVFileEntryArray &results, VLError *error)
{
    using namespace ZVActionResult;
    if (!requiredInstructionKeysExist(instructions)) {
        VLSetError(error, ZVActionError::errorWithCode(kMissingInstructions, kConfirmingInstructions));
        return;
    }
    // Two kinds of refusal come out of prepare(). A code other than kGoOn ends the run before a
    // file is opened; a text in `unreadable` lets the run go on, and the loop then reports that
    // text as the failure of the files it reaches.
    QString unreadable;
    if (const int32_t code = prepare(instructions, &unreadable); code != kGoOn) {
        VLSetError(error, ZVActionError::errorWithCode(code, kConfirmingInstructions));
        return;
    }
    // The headers are rewritten in place: a file the user may not write is refused first.
    if (!mayChangeFilesInPlace(entries, kProcessingFiles, error))
        return;
    // The files are changed in place, so the results are the entries that came in, whether or not
    // their change succeeds.
    results.insert(results.end(), entries.begin(), entries.end());

    QStringList paths;
    for (const auto &e : entries)
        paths.append(e->path());
    // The index finds the entries that show a given path. It is built on the main thread, and if
    // that call cannot be carried out the run ends as cancelled, before the first notification.
    ZVActionEntryIndex index;
    if (!ZVActionSupport::onMain([&] { index.build(paths); })) {
        VLSetError(error, ZVActionError::errorWithCode(kCancel, kProcessingFiles));
        return;
    }

    notifyWillProcessWithAction(entries.size());
    QVariantList undoList;
    ZVActionFailures failures;
    QSet<QString> visited; // files already handled in this run, by lead path
    bool quitting = false;
    for (const auto &entry : entries) {
        // Checked between files only, so a file already begun is finished. Leaving by break, not
        // return, still sends the closing notification with the undo of the files done so far.
        if (VLMainThread::isShuttingDown()) {
            quitting = true;
            break;
        }
        const QString path = entry->path();
        VLError openError;
        auto file = VLAudioFile::createWithPath(path, &openError);
        // Paired with popStatus() further down. Nothing between the two leaves the loop body
        // early, and a new branch must keep it so.
        entry->pushStatus(ZVEntryStatus::kProcessing);
        notifyWillProcessEntry(entry);
        // Starts as Failed so that the branches that only record a failure need not set it.
        Change change = Change::Failed;
        // A second entry of a file this run already handled changes nothing: its undo
        // would bring back the new value.
        const bool seen = file && visited.contains(file->path());
        if (file)
            visited.insert(file->path());
        if (!file) {
            failures.add(fileNameOf(path), openError);
        } else if (seen) {
            change = Change::Unchanged;
        } else if (!unreadable.isEmpty()) {
            failures.add(fileNameOf(path), unreadable);
        } else if (!canStore(file->format())) {
            failures.add(fileNameOf(path),
                         QStringLiteral("files of format %1 have no place for this value.")
                             .arg(VLFormatFormatter().stringForObjectValue(QVariant(uint(file->format())))));
        } else {
            // Lives only in this block while the file outlives it, hence the delegate is set back
            // to null before the block ends.
            ZVEntryProgress progress(*entry, run());
            file->setProgressDelegate(&progress);
            // Read before apply(), which overwrites the old value in the file object.
            QVariantMap undo = undoValues(*file);
            VLError applyError;
            change = apply(*file, &applyError);
            if (change == Change::Failed)
                failures.add(fileNameOf(path), applyError);
            // An unchanged file gets no undo entry, even if apply() wrote its header again.
            if (change == Change::Changed) {
                undo.insert(QString::fromLatin1(ZVInstructionKey::kSource), qint64(3));
                undo.insert(QString::fromLatin1(ZVInstructionKey::kClass), undoClassName());
                undo.insert(QString::fromLatin1(ZVInstructionKey::kPaths), QStringList{path});
                undoList.append(undo);
            }
            file->setProgressDelegate(nullptr);
        }
        // The file object is let go before the entries are updated, since updating may read the
        // file anew.
        file.reset();
        entry->popStatus();
        // The entry being processed may not be in the index. It is added then, so that it is
        // updated along with the others that show the file.
        ZVEntryArray shown = index.entriesWithPath(path);
        if (std::find(shown.begin(), shown.end(), entry) == shown.end())
            shown.push_back(entry);
        updateEntries(shown, change);
        for (const auto &e : shown)
            if (e != entry)
                ZVActionSupport::reloadEntry(e);
        notifyDidProcessEntry(entry);
    }
    // Sent after a cancelled or partly failed run too, so the files that did change can be undone.
    notifyDidProcessWithAction(undoList, results, QStringLiteral("undoInstructions:"));
    // Being cancelled outranks the failures: their list is reported only when the loop ran to its
    // end.
    if (quitting)
        VLSetError(error, ZVActionError::errorWithCode(kCancel, kProcessingFiles));
    else if (failures.count() > 0)
        VLSetError(error, failures.error(qsizetype(entries.size()), kProcessingFiles, QStringLiteral("changed")));
}

// Ignores the outcome on purpose of being general: after a failure one header may already be
// rewritten and another not, so the entries are read again in that case too.
void ZVPropertyAction::updateEntries(const ZVEntryArray &shown, Change)
{
    for (const auto &e : shown) {
        if (const auto file = std::dynamic_pointer_cast<ZVFileEntry>(e))
            file->refreshNow(); // reads here, hands the new info to main
        else
            ZVActionSupport::onMain([&e] { e->refresh(); });
    }
}

// ------------------------------------------------------------------------ editors

const ZVParameterTable &ZVPropertyAction::keyValueTable()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. "value" is optional because leaving it out is how a key is removed.
    static const ZVParameterTable table{
        ZVActionParameter::text("key", QString()).shownAs(ZVEditorControl::PopUp).absentWhenEmpty(),
        ZVActionParameter::text("value", QString()).shownAs(ZVEditorControl::TextField).optional().absentWhenEmpty(),
    };
    return table;
}

// A key is offered when VLMetadata names this very class as its editor and has a title for it. An
// action with an empty parameter table has no key to choose and gets an empty list.
QStringList ZVPropertyAction::keyMenuKeys() const
{
    if (parameterTable().isEmpty())
        return {};
    QStringList keys;
    for (const QString &key : VLMetadata::keysForCategoryMask(VLMetadataCategoryAll))
        if (VLMetadata::actionClassNameForKey(key) == className() && !VLMetadata::titleForKey(key).isEmpty())
            keys.append(key);
    return keys;
}

// Preselects the first key of the menu. With an empty menu the parameter keeps its default, and
// the result is still true.
bool ZVPropertyAction::initEditor()
{
    const QStringList keys = keyMenuKeys();
    if (!keys.isEmpty())
        initParameter(QStringLiteral("key"), keys.first());
    return true;
}

// Reads the menu from a resource compiled into the program. If what is read is no list, the menu
// is empty and initEditor() leaves the creator at its empty default.
QStringList ZVActionSetCreator::creatorMenuItems()
{
    QStringList items;
    for (const QVariant &item : VLPropertyList::fromFile(QStringLiteral(":/creators.xml")).toList())
        items.append(item.toString());
    return items;
}

const ZVParameterTable &ZVActionSetCreator::parameterTable() const
{
    static const ZVParameterTable table{
        ZVActionParameter::text(kCreatorKey, QString()).shownAs(ZVEditorControl::PopUp),
    };
    return table;
}

bool ZVActionSetCreator::initEditor()
{
    const QStringList items = creatorMenuItems();
    if (!items.isEmpty())
        initParameter(QString::fromLatin1(kCreatorKey), items.first());
    return true;
}

// ------------------------------------------------------------------------ creator

int32_t ZVActionSetCreator::prepare(const QVariantMap &instructions, QString *unreadable)
{
    // The creator is kept in two forms: the text is what gets stored, the code is what a file's
    // present creator is compared with. When the text cannot be parsed, the code is not used, as
    // the loop does not reach apply().
    m_creator = VLValue::stringForKey(instructions, QString::fromLatin1(kCreatorKey));
    QVariant code;
    QString reason;
    if (!VLCreatorFormatter().getObjectValue(&code, m_creator, &reason))
        *unreadable = QStringLiteral("\"%1\" is no creator code: %2").arg(m_creator, reason);
    m_code = VLValue::toUInt32(code);
    return ZVActionResult::kGoOn;
}

QVariantMap ZVActionSetCreator::undoValues(const VLAudioFile &file) const
{
    return {{QString::fromLatin1(kCreatorKey), file.creator()}};
}

ZVPropertyAction::Change ZVActionSetCreator::apply(VLAudioFile &file, VLError *error)
{
    // Codes are compared, not texts, so two spellings of one code count as the same creator and
    // the file is not written.
    if (file.creatorCode() == m_code)
        return Change::Unchanged;
    return file.setCreator(m_creator, error) ? Change::Changed : Change::Failed;
}

// Replaces the base version's reading of each file by setting one field on the main thread. After
// a failure the entries keep the creator they show.
void ZVActionSetCreator::updateEntries(const ZVEntryArray &shown, Change change)
{
    if (change == Change::Failed)
        return;
    // The code is all that changed, and the entries keep it in their info.
    ZVActionSupport::onMain([&] {
        for (const auto &e : shown)
            e->setCreator(m_creator);
    });
}

// ------------------------------------------------------------------------ text metadata

int32_t ZVActionSetMetadata::prepare(const QVariantMap &instructions, QString *)
{
    // An empty key, or a value that a property list cannot hold, ends the run before a file is
    // opened. An invalid value passes, as it stands for removal.
    m_key = VLValue::stringForKey(instructions, kKey);
    m_value = presentValue(instructions, kValue);
    if (m_key.isEmpty() || (m_value.isValid() && !VLValue::isPropertyList(m_value)))
        return ZVActionResult::kInvalid;
    return ZVActionResult::kGoOn;
}

bool ZVActionSetMetadata::canStore(uint32_t format) const
{
    return VLAudioFile::canUpdateMetadataHeader(format);
}

QVariantMap ZVActionSetMetadata::undoValues(const VLAudioFile &file) const
{
    // The value is added only if the key exists in the file. Undo instructions without one remove
    // the key again, instead of leaving an empty value behind.
    QVariantMap undo{{kKey, m_key}};
    const auto it = file.metadata().constFind(m_key);
    if (it != file.metadata().cend())
        undo.insert(kValue, *it);
    return undo;
}

ZVPropertyAction::Change ZVActionSetMetadata::apply(VLAudioFile &file, VLError *error)
{
    // The whole map is copied, edited and set back, so the file's other keys survive. The header
    // is written before old and new are compared: removing a key that was not there compares
    // invalid with invalid and reports Unchanged, although the header was written.
    QVariantMap metadata = file.metadata();
    const QVariant before = metadata.value(m_key);
    if (m_value.isValid())
        metadata.insert(m_key, m_value);
    else
        metadata.remove(m_key);
    file.setMetadata(metadata);
    if (!file.updateMetadataHeader(error))
        return Change::Failed;
    return before == m_value ? Change::Unchanged : Change::Changed;
}

// ------------------------------------------------------------------------ numbers

// One key the MIDI and musical setters edit: how the model reads it (invalid when the
// file has no value) and stores it (invalid: none).
struct ZVNumberPropertyAction::Property {
    const char *key;
    bool midi; // the instrument header's, else the beats header's
    QVariant (*read)(const VLAudioFile &file);
    void (*write)(VLAudioFile &file, const QVariant &number);
};

namespace {

using Property = ZVNumberPropertyAction::Property;

// Turns the model's "no value" number into an invalid QVariant: with `none` 0, 60 stays 60 and 0
// becomes invalid. A property for which 0 is a real value needs another `none`, as "key" does with
// -1.
QVariant unlessEqual(int32_t value, int32_t none)
{
    return value == none ? QVariant() : QVariant(value);
}

// The older text forms are read before the number: a new number must not stay hidden
// behind one.
void removeTextForm(VLAudioFile &file, const char *textKey)
{
    // Edits the metadata in memory only; store() writes it out later where the format has a
    // metadata header.
    QVariantMap m = file.metadata();
    if (m.remove(QLatin1String(textKey)) > 0)
        file.setMetadata(m);
}

// The way back from unlessEqual(): an invalid value becomes the number that the model takes as no
// value.
int32_t intOf(const QVariant &v, int32_t none)
{
    return v.isValid() ? VLValue::toInt32(v) : none;
}

// A key whose model accessors take whole numbers, `none` meaning no value.
template <int32_t (VLAudioFile::*Get)() const, void (VLAudioFile::*Set)(int32_t), int32_t None>
Property intProperty(const char *key, bool midi)
{
    // The accessors and `None` are template arguments so that the lambdas capture nothing; only
    // then do they convert to the plain function pointers that Property holds.
    return {key, midi, [](const VLAudioFile &f) { return unlessEqual((f.*Get)(), None); },
            [](VLAudioFile &f, const QVariant &v) { (f.*Set)(intOf(v, None)); }};
}

using F = VLAudioFile;

// Writing a row's "no value" number is the same as removing the value. Setting gain to 0 in a file
// with gain 5 reads back as invalid, which differs from 5 and counts as Changed; in a file without
// gain it is Unchanged.
const Property kProperties[] = {
    intProperty<&F::MIDIBaseNote, &F::setMIDIBaseNote, 0>("baseNote", true),
    intProperty<&F::MIDILowNote, &F::setMIDILowNote, 0>("lowNote", true),
    intProperty<&F::MIDIHighNote, &F::setMIDIHighNote, 0>("highNote", true),
    intProperty<&F::MIDILowVelocity, &F::setMIDILowVelocity, 0>("lowVelocity", true),
    intProperty<&F::MIDIHighVelocity, &F::setMIDIHighVelocity, 0>("highVelocity", true),
    intProperty<&F::detune, &F::setDetune, 0>("detune", true),
    intProperty<&F::gain, &F::setGain, 0>("gain", true),
    {"tempo", false,
     [](const VLAudioFile &f) { return f.tempo() == 0.0f ? QVariant() : QVariant(f.tempo()); },
     [](VLAudioFile &f, const QVariant &v) { f.setTempo(v.isValid() ? VLValue::toFloat(v) : 0.0f); }},
    intProperty<&F::timeSignature, &F::setTimeSignature, 0>("timeSignature", false),
    intProperty<&F::barsBeats, &F::setBarsBeats, 0>("barsBeats", false),
    {"key", false, [](const VLAudioFile &f) { return unlessEqual(f.key(), -1); },
     [](VLAudioFile &f, const QVariant &v) {
         removeTextForm(f, "Key");
         f.setKey(intOf(v, -1));
     }},
    {"scale", false, [](const VLAudioFile &f) { return unlessEqual(f.scaleType(), 0); },
     [](VLAudioFile &f, const QVariant &v) {
         removeTextForm(f, "Scale");
         f.setScaleType(intOf(v, 0));
     }},
    {"playbackType", false, [](const VLAudioFile &f) { return unlessEqual(f.playbackType(), 0); },
     [](VLAudioFile &f, const QVariant &v) {
         removeTextForm(f, "Playback Type");
         f.setPlaybackType(intOf(v, 0));
     }},
};

// Both the name and the header kind must match, so the MIDI setter asked for "tempo" finds nothing
// and prepare() refuses the run. The pointer leads into the static table and stays valid.
const Property *propertyForKey(const QString &key, bool midi)
{
    for (const Property &p : kProperties)
        if (p.midi == midi && key == QLatin1String(p.key))
            return &p;
    return nullptr;
}

// A whole number at the start of the text, as keys without a formatter take it.
bool startsWithWholeNumber(const QString &text)
{
    // Accepts " +7" and "-3 dB", but neither "dB 3" nor a sign alone. What follows the first digit
    // is not checked.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?[0-9]"));
    return number.match(text).hasMatch();
}

} // namespace

int32_t ZVNumberPropertyAction::prepare(const QVariantMap &instructions, QString *unreadable)
{
    const QString key = VLValue::stringForKey(instructions, kKey);
    m_property = propertyForKey(key, editsMIDI());
    if (!m_property)
        return ZVActionResult::kInvalid;
    // The formatter is kept beyond parsing: undoValues() uses it to write the old number as text
    // that prepare() can parse again.
    const QString selector = VLMetadata::formatterSelectorForKey(key);
    m_formatter = selector.isEmpty() ? nullptr : ZVWorkspace::newFormatter(selector);
    const QVariant value = presentValue(instructions, kValue);
    // Cleared first, so that a number from an earlier run cannot remain when this one asks for
    // removal.
    m_number = QVariant();
    if (!value.isValid())
        return ZVActionResult::kGoOn; // removes the key
    const QString text = VLValue::toString(value);
    QString reason;
    if (m_formatter) {
        // A text that reads as no value (the note formatter's "") removes the key.
        if (!m_formatter->getObjectValue(&m_number, text, &reason))
            *unreadable = QStringLiteral("\"%1\" is no value of %2: %3").arg(text, VLMetadata::titleForKey(key), reason);
    } else if (text.trimmed().isEmpty()) {
        // For the properties whose "no value" number is 0, blank text therefore removes the value.
        m_number = 0;
    } else if (startsWithWholeNumber(text)) {
        m_number = VLValue::toInt32(text);
    } else {
        *unreadable = QStringLiteral("\"%1\" is no whole number.").arg(text);
    }
    return ZVActionResult::kGoOn;
}

bool ZVNumberPropertyAction::canStore(uint32_t format) const
{
    // Either place is enough: a format without the fitting MIDI or beats header can still hold the
    // number in its metadata.
    const bool header = editsMIDI() ? VLAudioFile::canUpdateMIDIHeader(format) : VLAudioFile::canUpdateBeatsHeader(format);
    return header || VLAudioFile::canUpdateMetadataHeader(format);
}

QVariantMap ZVNumberPropertyAction::undoValues(const VLAudioFile &file) const
{
    QVariantMap undo{{kKey, QString::fromLatin1(m_property->key)}};
    const QVariant old = m_property->read(file);
    // Goes through the formatter that parsed the instructions, so that the text survives the round
    // trip. A file without a value gets none here, and undo then removes the key.
    if (old.isValid())
        undo.insert(kValue, m_formatter ? m_formatter->stringForObjectValue(old) : VLValue::toString(old));
    return undo;
}

ZVPropertyAction::Change ZVNumberPropertyAction::apply(VLAudioFile &file, VLError *error)
{
    return store(file, m_number, error);
}

ZVPropertyAction::Change ZVNumberPropertyAction::store(VLAudioFile &file, const QVariant &number, VLError *error) const
{
    // Has to be read before write(), which changes the file object at once; the headers on disk
    // follow below.
    const QVariant before = m_property->read(file);
    m_property->write(file, number);
    const uint32_t format = file.format();
    // The header that other programs read, and 'VLmd', which holds every number the
    // header does not and is read after it: both must carry the new value.
    bool ok = editsMIDI() ? file.updateMIDIHeader(error) : file.updateBeatsHeader(error);
    // ACID files carry the base note in their beats header too; the two must agree.
    if (ok && editsMIDI() && format == VLAudioFile::kFormatACID && qstrcmp(m_property->key, "baseNote") == 0)
        ok = file.updateBeatsHeader(error);
    // The writes are chained through `ok`: the first that fails stops the rest, and its error is
    // the one reported.
    if (ok && VLAudioFile::canUpdateMetadataHeader(format))
        ok = file.updateMetadataHeader(error);
    if (!ok)
        return Change::Failed;
    // Compares what the model reads back, not the number asked for. Asking for 0 where 0 means
    // none, in a file without a value, gives invalid on both sides and so Unchanged.
    return m_property->read(file) == before ? Change::Unchanged : Change::Changed;
}

// ------------------------------------------------------------------------ base note

const ZVParameterTable &ZVActionSetBaseNoteFromPitch::parameterTable() const
{
    // This action takes no parameters; the empty table also makes keyMenuKeys() return no keys for
    // it.
    static const ZVParameterTable none;
    return none;
}

int32_t ZVActionSetBaseNoteFromPitch::prepare(const QVariantMap &, QString *)
{
    // The property is fixed, so the instructions are not looked at. Both members must be set all
    // the same: undoValues() reads through them, and store() needs the property.
    m_property = propertyForKey(QStringLiteral("baseNote"), true);
    m_formatter = ZVWorkspace::newFormatter(QStringLiteral("midiNoteFormatter"));
    return ZVActionResult::kGoOn;
}

ZVPropertyAction::Change ZVActionSetBaseNoteFromPitch::apply(VLAudioFile &file, VLError *error)
{
    // 0 is "no pitch": not a note to write.
    const int32_t note = file.pitchFrom(0, file.frames(), file.channelSet());
    // A negative result is passed over as well. Such a file counts as unchanged, not as a failure,
    // and gets no undo entry.
    if (note <= 0)
        return Change::Unchanged;
    return store(file, note, error);
}

// Only the concrete actions are registered, not the bases they share. A new action in this family
// needs its own line here.
void ZVPropertyActionsRegister()
{
    ZVAction::registerClass<ZVActionSetCreator>();
    ZVAction::registerClass<ZVActionSetMetadata>();
    ZVAction::registerClass<ZVActionSetMIDIProperty>();
    ZVAction::registerClass<ZVActionSetMusicalProperty>();
    ZVAction::registerClass<ZVActionSetBaseNoteFromPitch>();
}
