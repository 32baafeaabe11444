/*
 * Gives audio files new names, by moving them in place or by copying them under the new name. One
 * shared loop asks the subclass for each name, fits it to a split set where needed, moves or
 * copies the file, updates the entries that show it and then lets the subclass advance. Both
 * subclasses keep run state, a counter or a place in a text, which preProcessWithEntries sets up
 * before the first newName call. The entry tree is read and changed inside ZVActionSupport::onMain
 * blocks. Only moves record undo instructions; copies do not.
 */
#include "ZVRenameActions.h"

#include "VLAudioFile.h"
#include "VLAudioFilename.h"
#include "VLFile.h"
#include "VLFormatters.h"
#include "VLMetadata.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "ZVActionSupport.h"
#include "ZVFileEntry.h"
#include "ZVRenameNames.h"
#include "ZVWorkspace.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <set>

const QString ZVRenameAction::kRenamingFiles = QStringLiteral("Renaming the files");

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// "/Name/": a single file's name without its extension; a split set's name without its
// channel part and extension (its base name).
QString nameWithoutExtension(const VLAudioFile &file)
{
    const VLAudioFilename *record = file.filename();
    if (record && record->isSplitFileFormat())
        return record->baseName();
    // Cuts the last suffix only, so "take.1.wav" gives "take.1".
    return QFileInfo(file.path()).completeBaseName();
}

// The new name of a set's lead file. A name that is no member name takes on the set's
// scheme and abbreviations, its last extension where the scheme has one. None when the
// result cannot name the whole set.
std::optional<QString> leadName(const VLAudioFilename &record, const QString &name)
{
    if (!record.isSplitFileFormat())
        return name;
    QString lead = name;
    // The wanted name is parsed as if it already lay in the set's folder. One that reads as a
    // member name is kept as written.
    if (!VLAudioFilename(QDir(record.directory()).filePath(name)).isSplitFileFormat()) {
        VLAudioFilename::Fields f = record.fields();
        // A dot in first place does not start an extension: "Kick.wav" splits into "Kick" and
        // "wav", while ".Kick" stays whole and has no extension.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        f.filename = dot > 0 ? name.left(dot) : name;
        f.number = VLAudioFilename::kNoNumber;
        // Where the scheme uses the extension itself, the record's own stays and the one typed is
        // dropped.
        if (f.scheme != VLAudioFilename::SchemeExtension)
            f.extension = dot > 0 ? std::optional<QString>(name.mid(dot + 1)) : std::nullopt;
        lead = VLAudioFilename(f).filename();
    }
    // What the move will make of it: every member a name of its own in the folder.
    const VLAudioFilename moved = record.filenameMovedToPath(QDir(record.directory()).filePath(lead));
    const QStringList names = moved.filenames();
    // The moved set must still be a split set with as many files as before, and without
    // duplicates. If both files of a pair came out under the same name, the list would hold two
    // names and the set one, and one file would land on the other.
    if (!moved.isSplitFileFormat() || moved.numberOfFiles() != record.numberOfFiles() ||
        QSet<QString>(names.begin(), names.end()).size() != names.size())
        return std::nullopt;
    // A member name that pathComponent rejects or would alter refuses the whole set, so it is
    // never renamed in part for that reason.
    for (const QString &n : names)
        if (ZVRenameNames::pathComponent(n) != n)
            return std::nullopt;
    return lead;
}

// A copy's entry: made for the exact name asked for, which the type filter of folder
// listings may not know.
std::shared_ptr<ZVFileEntry> entryForCopy(const QString &path)
{
    auto entry = ZVFileEntry::create();
    entry->setPath(ZVFileEntry::entryPathForPath(path));
    entry->refresh();
    return entry;
}

} // namespace

// ------------------------------------------------------------------------ the loop

void ZVRenameAction::processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions,
                                    ZVFileEntryArray &results, VLError *error)
{
    using namespace ZVActionResult;
    // An action that works only in place ignores the new-file flag. A missing add-to-list flag
    // counts as true.
    const QVariantMap destination = VLValue::mapForKey(instructions, key(ZVInstructionKey::kDestination));
    const bool toNewFile = !onlyInPlace() && VLValue::boolForKey(destination, key(ZVInstructionKey::kToNewFile));
    const QString directory = VLValue::stringForKey(destination, key(ZVInstructionKey::kDirectory));
    const bool addToList = VLValue::boolForKey(destination, key(ZVInstructionKey::kAddToList), true);
    // Has to come before needsInfo() is asked below, because the tokens class answers from the
    // expression it stores here. A refusal ends the run before any file is opened.
    if (const int32_t code = preProcessWithEntries(entries, settingsFor(instructions)); code != kGoOn) {
        VLSetError(error, ZVActionError::errorWithCode(code, kRenamingFiles));
        return;
    }
    // A file the user may not write keeps its name as it keeps its samples.
    if (!toNewFile && !mayChangeFilesInPlace(entries, kRenamingFiles, error))
        return;

    // The tree once: the entries showing each file and each folder the run touches.
    QStringList paths;
    // Files are indexed to update the entries that show them, their folders to refresh the folder
    // entries at the end.
    for (const auto &e : entries)
        paths << e->path() << QFileInfo(e->path()).absolutePath();
    if (toNewFile && !directory.isEmpty())
        paths << VLFile::conformPath(directory);
    ZVActionEntryIndex index;
    std::vector<QVariantMap> infos;
    // Infos are collected in entry order, so infos[k] belongs to entries[k]; the vector stays
    // empty when no name needs them. If the block cannot be run, the run ends as cancelled with no
    // file touched.
    if (!ZVActionSupport::onMain([&] {
            index.build(paths);
            if (needsInfo())
                for (const auto &e : entries)
                    infos.push_back(e->info());
        })) {
        VLSetError(error, ZVActionError::errorWithCode(kCancel, kRenamingFiles));
        return;
    }

    // From here on nothing returns early: a shutdown only leaves the loop, so the closing
    // notification still goes out with the undo instructions gathered so far.
    notifyWillProcessWithAction(entries.size());
    QVariantList undoList;
    ZVActionFailures failures;
    // When two entries show one file, renaming it for the first gives both the new path. The
    // second then opens a path found in this set and is left alone. Copies are not noted here, so
    // each such entry makes its own.
    QSet<QString> renamedTo;        // lead paths this run gave a file
    std::set<QString> folders;      // folders whose folder entries refresh at the end
    ZVEntryArray parentsWithCopies; // containers that took copies
    bool quitting = false;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (VLMainThread::isShuttingDown()) {
            quitting = true;
            break;
        }
        const std::shared_ptr<ZVFileEntry> &entry = entries[k];
        const QString oldPath = entry->path();
        const QString oldName = QFileInfo(oldPath).fileName();
        notifyWillProcessEntry(entry);
        // Matched by popStatus at the end of the loop body. A continue or return added in between
        // would leave the entry marked as processing.
        entry->pushStatus(ZVEntryStatus::kProcessing);
        VLError openError;
        auto file = VLAudioFile::createWithPath(oldPath, &openError);
        // Asked even when the file could not be opened, with a null pointer. The text file action
        // must use up its line all the same, or every later file would get the name meant for the
        // one before it.
        const std::optional<QString> name = newName(file.get(), needsInfo() ? infos[k] : QVariantMap());
        std::shared_ptr<ZVFileEntry> result = entry;
        if (!file) {
            failures.add(oldName, openError);
        } else if (name && !renamedTo.contains(file->path())) {
            // Kept now because the move changes file->path(); the undo instruction needs the old
            // name.
            const QString leadPath = file->path();
            const std::optional<QString> component = ZVRenameNames::pathComponent(*name);
            const std::optional<QString> lead = component ? leadName(*file->filename(), *component) : std::nullopt;
            // Without a directory a copy lands beside its original, just as a rename stays in its
            // folder.
            const QString folder = toNewFile && !directory.isEmpty() ? VLFile::conformPath(directory)
                                                                    : QFileInfo(leadPath).absolutePath();
            // Empty when there is no usable lead name; the two failure branches come first, so an
            // empty path never reaches the move or the copy.
            const QString newPath = lead ? QDir(folder).filePath(*lead) : QString();
            VLError fileError;
            if (!component) {
                failures.add(oldName, QStringLiteral("the name \"%1\" cannot be given to a file.").arg(*name));
            } else if (!lead) {
                failures.add(oldName, QStringLiteral("the name \"%1\" cannot name every file of the set.").arg(*component));
            } else if (newPath == leadPath) {
                // The same name: nothing to do, nothing to undo.
            } else if (!toNewFile) {
                if (file->moveToPath(newPath, &fileError)) {
                    const QString movedPath = file->path();
                    renamedTo.insert(movedPath);
                    folders.insert(QFileInfo(movedPath).absolutePath());
                    // Undone latest first: a name this run freed and gave again goes
                    // back to its first file only once the second has left it.
                    undoList.prepend(QVariantMap{
                        {key(ZVInstructionKey::kSource), qint64(3)},
                        {key(ZVInstructionKey::kClass), key(ZVActionRenameFromTokens::kClassName)},
                        {key(ZVInstructionKey::kDestination), QVariantMap{{key(ZVInstructionKey::kToNewFile), false}}},
                        {key(ZVInstructionKey::kPaths), QStringList{movedPath}},
                        {key(ZVActionRenameFromTokens::kExpressionKey), QFileInfo(leadPath).fileName()}});
                    const QString displayName = file->displayName();
                    ZVActionSupport::onMain([&] {
                        ZVEntryArray shown = index.entriesWithPath(oldPath);
                        // The processed entry is updated even if the index does not list it under
                        // the old path.
                        if (std::find(shown.begin(), shown.end(), entry) == shown.end())
                            shown.push_back(entry);
                        for (const auto &e : shown) {
                            e->setPath(movedPath);
                            e->setName(displayName);
                            ZVActionSupport::reloadEntry(e);
                        }
                        // Keeps the index true for the rest of the run. Once A has become B, a
                        // later file may become A, and the entries of the two must not be mixed.
                        index.move(oldPath, movedPath);
                    });
                } else {
                    failures.add(oldName, fileError);
                }
            } else if (file->copyToPath(newPath, &fileError)) {
                // The copy takes the original's place in the results, whether or not it is also
                // added to the list.
                result = entryForCopy(file->path());
                if (addToList) {
                    folders.insert(QFileInfo(file->path()).absolutePath());
                    ZVActionSupport::onMain([&] {
                        // An entry without a parent, or in a container that cannot change, gets no
                        // copy beside it in the tree; the file has been made all the same.
                        ZVEntry *parent = entry->parent();
                        if (!parent || parent->containerIsImmutable())
                            return;
                        // The copy goes right behind its original: index 2 puts it at 3. If the
                        // original is no longer in the container, the copy goes to the end.
                        const size_t at = parent->indexOfEntry(entry.get());
                        parent->insertEntry(result, at == ZVEntry::kNotFound ? parent->entryCount() : at + 1);
                        auto shared = parent->shared_from_this();
                        // Each container is noted once, however many copies it took, so it is
                        // reloaded once after the loop.
                        if (std::find(parentsWithCopies.begin(), parentsWithCopies.end(), shared) ==
                            parentsWithCopies.end())
                            parentsWithCopies.push_back(shared);
                    });
                }
            } else {
                failures.add(oldName, fileError);
            }
        }
        results.push_back(result);
        // Called for failed and skipped files too, so the numbers follow the list and not the
        // successes: counting from 1, a failure at the second file leaves 2 unused and the third
        // still gets 3.
        didProcess();
        // Lets go of the file before observers hear that the entry is done.
        file.reset();
        entry->popStatus();
        notifyDidProcessEntry(entry);
    }

    // Every folder entry showing a folder of the run, once for all the actions of a burst;
    // every container that took copies.
    ZVActionSupport::onMain([&] {
        ZVEntryArray shownFolders;
        for (const QString &folder : folders) {
            const ZVEntryArray shown = index.entriesWithPath(folder);
            shownFolders.insert(shownFolders.end(), shown.begin(), shown.end());
        }
        ZVActionSupport::refreshSoon(shownFolders);
        for (const auto &parent : parentsWithCopies)
            ZVActionSupport::reloadEntryAndChildren(parent);
    });
    notifyDidProcessWithAction(undoList, results, QStringLiteral("undoInstructions:"));
    // A shutdown outranks failures: the run then reports a cancel, and the failures met so far are
    // not reported.
    if (quitting)
        VLSetError(error, ZVActionError::errorWithCode(kCancel, kRenamingFiles));
    else if (failures.count() > 0)
        VLSetError(error, failures.error(qsizetype(entries.size()), kRenamingFiles,
                                         toNewFile ? QStringLiteral("copied") : QStringLiteral("renamed")));
}

// ------------------------------------------------------------------------ tokens

const ZVParameterTable &ZVActionRenameFromTokens::parameterTable() const
{
    static const ZVParameterTable table{
        ZVActionParameter::text(kExpressionKey, QStringLiteral("/Name/_/Number/./Extension/")),
        // A run without a start counts from 0.
        ZVActionParameter::integer("numberStart", 1).optional().whenAbsentInRuns(0),
        ZVActionParameter::integer("numberStep", 1).optional(),
        ZVActionParameter::integer("numberDigits", 2).range(1, 8).optional(),
        ZVActionParameter::boolean("ascending", true).shownAs(ZVEditorControl::Segmented).optional()};
    return table;
}

int32_t ZVActionRenameFromTokens::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    if (!requiredInstructionKeysExist(settings.instructions()))
        return ZVActionResult::kInvalid;
    m_expression = settings.text(key(kExpressionKey));
    m_counter = 0;
    m_step = 1;
    m_digits = 2;
    // The number settings matter only if the expression has a number in it; otherwise the plain
    // values above stand and do not show in any name.
    if (ZVRenameNames::usesNumber(m_expression)) {
        m_counter = settings.integer(QStringLiteral("numberStart"));
        m_step = settings.integer(QStringLiteral("numberStep"));
        // Values outside the range are pulled to its nearest end: 0 becomes 1 and 12 becomes 8.
        m_digits = std::clamp<qint64>(settings.integer(QStringLiteral("numberDigits")), 1, 8);
        // Descending is a negative step, so start 10 and step 2 give 10, 8, 6. Negating through
        // unsigned keeps the smallest 64-bit value from overflowing, which is undefined for signed
        // numbers.
        if (!settings.boolean(QStringLiteral("ascending")))
            m_step = qint64(quint64(0) - quint64(m_step));
    }
    return ZVActionResult::kGoOn;
}

ZVActionRenameFromTokens::Numbering ZVActionRenameFromTokens::edited() const
{
    const ZVActionSettings s = settings();
    Numbering n;
    n.expression = s.text(key(kExpressionKey));
    n.start = s.integer(QStringLiteral("numberStart"));
    n.step = s.integer(QStringLiteral("numberStep"));
    n.digits = int(s.integer(QStringLiteral("numberDigits")));
    n.ascending = s.boolean(QStringLiteral("ascending"));
    return n;
}

// The counterpart of edited(). A field added to Numbering has to be handled in both, or it is lost
// between the editor and the settings.
void ZVActionRenameFromTokens::setEdited(const Numbering &numbering)
{
    setParameters({{key(kExpressionKey), numbering.expression},
                   {QStringLiteral("numberStart"), numbering.start},
                   {QStringLiteral("numberStep"), numbering.step},
                   {QStringLiteral("numberDigits"), numbering.digits},
                   {QStringLiteral("ascending"), numbering.ascending}});
}

// The answer must stay the same for a whole run, since the loop asks once to fill the infos and
// again for each file to index them.
bool ZVActionRenameFromTokens::needsInfo() const
{
    return ZVRenameNames::usesTitles(m_expression);
}

std::optional<QString> ZVActionRenameFromTokens::newName(VLAudioFile *file, const QVariantMap &info)
{
    if (!file)
        return std::nullopt;
    // Each formatter once per file at most, and of our own: the workspace's are main's.
    QHash<QString, std::shared_ptr<VLFormatter>> formatters;
    ZVRenameNames::Tokens tokens;
    tokens.name = nameWithoutExtension(*file);
    tokens.number = ZVRenameNames::numberText(m_counter, m_digits);
    tokens.extension = file->formatExtension().value_or(QString());
    // An unknown title, or one the entry has no value for, expands to nothing instead of failing
    // the name. The lambda refers to locals of this call, so the tokens must not outlive it.
    tokens.valueForTitle = [&](const QString &title) {
        const QString metadataKey = VLMetadata::keyForTitle(title);
        const auto it = info.constFind(metadataKey);
        if (metadataKey.isEmpty() || it == info.cend())
            return QString();
        const QString selector = VLMetadata::formatterSelectorForKey(metadataKey);
        if (!selector.isEmpty() && !formatters.contains(selector))
            formatters.insert(selector, ZVWorkspace::newFormatter(selector));
        // A key without a formatter selector looks up nothing in the hash, and valueText gets a
        // null formatter.
        return ZVRenameNames::valueText(*it, formatters.value(selector).get());
    };
    bool usedExtension = false;
    const QString name = ZVRenameNames::expand(m_expression, tokens, &usedExtension);
    // Only a name that took the extension from the file's format leads here; a fixed extension
    // typed into the expression does not.
    if (usedExtension)
        file->conformHFSType();
    return name;
}

void ZVActionRenameFromTokens::didProcess()
{
    // Wraps rather than overflows: a counter so far out has no meaningful next value.
    m_counter = qint64(quint64(m_counter) + quint64(m_step));
}

// ------------------------------------------------------------------------ text file

int32_t ZVActionRenameFromTextFile::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    const QString path = settings.text(key(kTextFileKey));
    if (path.isEmpty())
        return ZVActionResult::kInvalid;
    // Opened without blocking and refused unless regular: a FIFO would hang the run.
    const auto file = VLFile::createWithPath(path);
    // A file that could not be opened gets length -1 and is refused by the same test as one that
    // is too long.
    const qint64 length = file ? file->length() : -1;
    if (length < 0 || length > kMaxTextFileBytes)
        return ZVActionResult::kInvalid;
    const QByteArray bytes = file->readDataFromPosition(0, length);
    // Tests for null, not for empty: null stands for a failed read.
    if (bytes.isNull())
        return ZVActionResult::kInvalid;
    m_text = ZVRenameNames::decodeText(bytes);
    // Each run starts again at the first line, also when the same action object is used twice.
    m_position = 0;
    return ZVActionResult::kGoOn;
}

std::optional<QString> ZVActionRenameFromTextFile::newName(VLAudioFile *, const QVariantMap &)
{
    // Each call moves m_position on by a line. With the lines "Kick", an empty one and "Snare",
    // the first file becomes Kick, the second keeps its name and the third becomes Snare. Files
    // beyond the last line keep theirs as well.
    const std::optional<QString> line = ZVRenameNames::nextLine(m_text, &m_position);
    if (!line || line->isEmpty())
        return std::nullopt;
    return line;
}

const ZVParameterTable &ZVActionRenameFromTextFile::parameterTable() const
{
    // An empty path leaves the key out, and preProcessWithEntries refuses a run without it.
    static const ZVParameterTable table{ZVActionParameter::text(kTextFileKey, QString()).absentWhenEmpty()};
    return table;
}

QString ZVActionRenameFromTextFile::editedTextFile() const
{
    return settings().text(key(kTextFileKey));
}

void ZVActionRenameFromTextFile::setEditedTextFile(const QString &path)
{
    setParameter(key(kTextFileKey), path);
}

void ZVRenameActionsRegister()
{
    // Undo instructions name this class for renames made from a text file too, so both actions
    // depend on its being registered.
    ZVAction::registerClass<ZVActionRenameFromTokens>();
    ZVAction::registerClass<ZVActionRenameFromTextFile>();
}
