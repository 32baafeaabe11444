/*
 * Keeps the rows of a details panel as variant maps and fills them from the files selected in the
 * workspace. Selection changes, reloads and ended runs lead to refresh, which stores each row's
 * value, black and editable entries and emits changed; the editing methods rely on what the last
 * refresh left there. An edit is checked by the row's formatter, handed by sendEdit to the run
 * controller as an instruction, and becomes visible when runEnded refreshes the rows. m_editing
 * and m_editTag tell the panel's own run from others, so that only its failure reaches editFailed.
 */
#include "ZVDetails.h"

#include "VLDefaults.h"
#include "VLBase.h"
#include "VLError.h"
#include "VLFormatters.h"
#include "VLMetadata.h"
#include "VLValue.h"
#include "ZVAction.h"
#include "ZVFileEntry.h"
#include "ZVWorkThread.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceUnits.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace {

const QString kTitle = QStringLiteral("title");
const QString kKey = QStringLiteral("key");
const QString kValue = QStringLiteral("value");
const QString kBlack = QStringLiteral("black");
const QString kEditable = QStringLiteral("editable");
const QString kMutable = QStringLiteral("mutable");
const QString kMinimumStatus = QStringLiteral("minimumStatus");
const QString kExcludeFormats = QStringLiteral("excludeFormats");
const QString kFormatterSelector = QStringLiteral("formatterSelector");
const QString kInlineEditing = QStringLiteral("inlineEditing");
const QString kMIDINoteFormatter = QStringLiteral("midiNoteFormatter");
// ZVActionSetCreator reads its text under this name, not under "value".
const QString kCreatorKey = QStringLiteral("creator");

bool flag(const QVariantMap &detail, const QString &key)
{
    return VLValue::toBool(detail.value(key));
}

// Off is stored as no key at all, so whoever reads a flag must take a missing key as false.
void setFlag(QVariantMap &detail, const QString &key, bool on)
{
    if (on)
        detail.insert(key, true);
    else
        detail.remove(key);
}

// Whether the row does not apply to one of the formats.
bool excludesAny(const QVariantMap &detail, const QSet<uint32_t> &formats)
{
    for (const QVariant &f : VLValue::toList(detail.value(kExcludeFormats)))
        if (formats.contains(VLValue::toUInt32(f)))
            return true;
    return false;
}

} // namespace

QStringList ZVDetails::defaultTitles()
{
    static const QStringList titles = {
        "Path",      "Format",    "Range",      "Rate",        "File Size",      "Samples",
        "Channels",  "Length",    "Max",        "RMS",         "Difference",     "Clipped",
        "Markers",   "Regions",   "Loops",      "Base Note",   "Low Note",       "High Note",
        "Tempo",     "Time Signature", "Bars | Beats", "Copyright", "Comments"};
    return titles;
}

ZVDetails::ZVDetails(ZVWorkspace &workspace, QObject *parent) : QObject(parent), m_workspace(workspace)
{
    m_filenameText = QString::fromLatin1(kNoFileSelected);
    connect(&workspace.tree().selection(), &ZVSelection::changed, this, &ZVDetails::refresh);
    // This signal can come once for each file of a run, so it goes to the merging refreshLater;
    // the other signals refresh at once.
    connect(&workspace.tree(), &ZVEntryTree::entryReloaded, this, &ZVDetails::refreshLater);
    connect(&workspace.tree(), &ZVEntryTree::entriesReloaded, this, &ZVDetails::refresh);
    connect(&workspace.runController(), &ZVRunController::processEnded, this, &ZVDetails::runEnded);
}

// ------------------------------------------------------------------------------- rows

int ZVDetails::rowWithTitle(const QString &title) const
{
    for (int row = 0; row < count(); ++row)
        if (m_details[row].value(kTitle).toString() == title)
            return row;
    return -1;
}

QVariantMap ZVDetails::detailWithTitle(const QString &title) const
{
    const int row = rowWithTitle(title);
    return row < 0 ? QVariantMap() : m_details[row];
}

QStringList ZVDetails::state() const
{
    QStringList titles;
    for (const QVariantMap &d : m_details)
        titles.append(d.value(kTitle).toString());
    return titles;
}

void ZVDetails::setState(const QStringList &titles)
{
    // Goes from the last row up, so that removing one does not shift the rows still to be visited.
    for (int row = count() - 1; row >= 0; --row)
        if (!titles.contains(m_details[row].value(kTitle).toString()))
            m_details.removeAt(row);
    // Rows already present keep their places and new ones go to the end: rows Rate, Length with
    // titles Length, Path, Rate become Rate, Length, Path. The order of the titles decides fully
    // only when the panel starts empty. A title that infoForTitle answers with an empty map adds
    // no row.
    for (const QString &title : titles) {
        if (rowWithTitle(title) >= 0)
            continue;
        const QVariantMap detail = VLMetadata::infoForTitle(title);
        if (!detail.isEmpty())
            m_details.append(detail);
    }
    refresh();
}

void ZVDetails::restoreState(VLDefaults *defaults)
{
    VLDefaults &store = defaults ? *defaults : VLDefaults::standardUserDefaults();
    const QVariant stored = store.objectForKey(QString::fromLatin1(kDetailsKey));
    // A hand-edited or foreign value that is not a list of titles gives the usual rows.
    QStringList titles;
    bool usable = stored.typeId() == QMetaType::QVariantList;
    if (usable) {
        for (const QVariant &t : stored.toList()) {
            // One element of another type discards the whole list, including titles already read.
            if (t.typeId() != QMetaType::QString) {
                usable = false;
                break;
            }
            titles.append(t.toString());
        }
    }
    // An empty stored list is usable and gives a panel without rows; the defaults stand in only
    // for a missing or malformed value.
    setState(usable ? titles : defaultTitles());
}

void ZVDetails::saveState(VLDefaults *defaults) const
{
    VLDefaults &store = defaults ? *defaults : VLDefaults::standardUserDefaults();
    // Stored as a QVariantList because that is the one type restoreState accepts.
    QVariantList titles;
    for (const QString &t : state())
        titles.append(t);
    store.setObject(titles, QString::fromLatin1(kDetailsKey));
}

// ---------------------------------------------------------------------------- refresh

void ZVDetails::refreshLater()
{
    // A run redraws its entries one by one; with thousands selected, a refresh per row
    // would cost rows x entries. One refresh when the event loop comes round serves them
    // all.
    // With nothing selected, and nothing shown, no entry's change can change a row: a
    // run over unselected files would otherwise rebuild the panel for each of them.
    if (m_refreshPending || (m_showsNothing && m_workspace.tree().selection().entries().empty()))
        return;
    m_refreshPending = true;
    // Passing this as the context makes Qt drop the queued call if the panel is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct refresh in the meantime has cleared the flag, and the queued one then has
            // nothing left to do.
            if (m_refreshPending)
                refresh();
        },
        Qt::QueuedConnection);
}

void ZVDetails::refresh()
{
    m_refreshPending = false;
    // The time formatter reads the selected file's rate, tempo and meter before the
    // rows format their lengths with it.
    ZVWorkspaceUnits::followSelectedFile(m_workspace);
    const ZVEntryArray selected = m_workspace.tree().selection().fileEntries();
    const qsizetype n = qsizetype(selected.size());
    // Null for several files, for none, and for an entry that is not a ZVFileEntry; the problem
    // text is then cleared.
    const auto *single = n == 1 ? dynamic_cast<const ZVFileEntry *>(selected.front().get()) : nullptr;
    m_problemText = single ? single->openFailureText() : QString();
    if (n == 0) {
        m_filenameText = QString::fromLatin1(kNoFileSelected);
        m_filenameBlack = false;
    } else if (n == 1) {
        m_filenameText = selected.front()->name();
        m_filenameBlack = true;
    } else {
        m_filenameText = QString::fromLatin1(kMultipleFilesSelected);
        m_filenameBlack = false;
    }

    // Read each entry's info once, and what the rows' applicability depends on (the lowest
    // status, the formats present) once for all rows: with 20,000 entries selected, work
    // per row and entry is what a refresh costs.
    QList<QVariantMap> infos;
    infos.reserve(n);
    // Starts at infinity so that the first entry sets it. The lowest status decides for the whole
    // selection: statuses 3, 1 and 2 give 1, so a row with a minimumStatus of 2 does not apply.
    float lowestStatus = std::numeric_limits<float>::infinity();
    QSet<uint32_t> formats;
    for (const auto &entry : selected) {
        infos.append(entry->info());
        lowestStatus = std::min(lowestStatus, entry->status());
        formats.insert(VLValue::uintForKey(infos.back(), QStringLiteral("format")));
    }

    m_showsNothing = n == 0;
    // Removing the keys leaves every row blank and not editable. The return is also needed because
    // the code below reads infos.front(), which requires at least one entry.
    if (n == 0) {
        for (QVariantMap &detail : m_details) {
            detail.remove(kValue);
            detail.remove(kBlack);
            detail.remove(kEditable);
        }
        emit changed();
        return;
    }

    // Each row's key and first value, and whether it still holds for every entry. The
    // entries are the outer loop, so each one's dictionary is walked while it is in the
    // cache.
    const qsizetype rows = m_details.size();
    QStringList keys;
    QVariantList firsts;
    std::vector<char> same(size_t(rows), 1);
    std::vector<char> applies(size_t(rows), 1);
    for (qsizetype r = 0; r < rows; ++r) {
        const QVariantMap &detail = m_details[r];
        const double minimum = VLValue::toDouble(detail.value(kMinimumStatus));
        // A row that does not apply is marked as differing too, so the comparison below skips it
        // and it ends up showing kDifferent.
        if (double(lowestStatus) < minimum || excludesAny(detail, formats))
            applies[size_t(r)] = same[size_t(r)] = 0;
        keys.append(detail.value(kKey).toString());
        firsts.append(infos.front().value(keys.back()));
    }
    // Counts the rows on which the entries still agree. The loop below stops once it reaches 0, so
    // a large selection that differs everywhere early on is not walked to its end.
    qsizetype open = std::count(same.begin(), same.end(), 1);
    const QVariant none;
    for (qsizetype i = 1; i < n && open > 0; ++i) {
        const QVariantMap &info = infos[i];
        for (qsizetype r = 0; r < rows; ++r) {
            if (!same[size_t(r)])
                continue;
            const auto it = info.constFind(keys[r]);
            // A missing key compares as an invalid variant: a key absent from all entries still
            // agrees, while one present in only some of them differs.
            if ((it == info.cend() ? none : *it) != firsts[r]) {
                same[size_t(r)] = 0;
                --open;
            }
        }
    }

    for (qsizetype r = 0; r < rows; ++r) {
        QVariantMap &detail = m_details[r];
        const bool holds = same[size_t(r)];
        const bool ok = applies[size_t(r)];
        // Three outcomes: rates of 44100 and 48000 leave kDifferent, a shared valid value becomes
        // formatted text, and a key that no entry has becomes an empty text.
        QVariant value = QString::fromLatin1(kDifferent);
        if (holds && firsts[r].isValid()) {
            const QString selector = VLMetadata::formatterSelectorForKey(keys[r]);
            VLFormatter *formatter = selector.isEmpty() ? nullptr : m_workspace.formatter(selector);
            // Plain text serves rows without a formatter selector and selectors for which the
            // workspace has no formatter.
            value = formatter ? formatter->stringForObjectValue(firsts[r]) : VLFormatter::plainText(firsts[r]);
        } else if (holds) {
            value = QString();
        }
        detail.insert(kValue, value);
        // Black marks the value of a single file; values shared by several files are left without
        // it.
        setFlag(detail, kBlack, ok && n == 1);
        // mutable comes with the row's description, whereas editable is worked out anew for each
        // selection.
        setFlag(detail, kEditable, ok && flag(detail, kMutable));
    }
    emit changed();
}

// ---------------------------------------------------------------------------- editing

bool ZVDetails::isEditable(int row) const
{
    return row >= 0 && row < count() && flag(m_details[row], kEditable);
}

bool ZVDetails::isInlineEditing(int row) const
{
    return isEditable(row) && flag(m_details[row], kInlineEditing);
}

QString ZVDetails::editingText(int row) const
{
    if (row < 0 || row >= count())
        return {};
    const QString value = m_details[row].value(kValue).toString();
    // kDifferent is a placeholder and not a value, so the editor opens empty instead of offering
    // it as text to edit.
    return value == QLatin1String(kDifferent) ? QString() : value;
}

bool ZVDetails::validate(int row, const QString &text, QString *refusal) const
{
    if (row < 0 || row >= count())
        return false;
    const QString selector = m_details[row].value(kFormatterSelector).toString();
    VLFormatter *formatter = selector.isEmpty() ? nullptr : m_workspace.formatter(selector);
    if (!formatter)
        return true;
    // The parsed object is dropped: the formatter serves here as a judge, and sendEdit passes on
    // the typed text itself.
    QVariant parsed;
    QString sentence;
    if (formatter->getObjectValue(&parsed, text, &sentence))
        return true;
    if (refusal)
        *refusal = sentence;
    return false;
}

bool ZVDetails::setInlineValue(int row, const QString &text, QString *refusal)
{
    // True means that nothing was refused, not that an edit was sent. The row may have stopped
    // being editable since the editor opened, for instance when the selection changed.
    if (!isEditable(row))
        return true;
    // Ending the editor with the shown text untouched must not start a run over the selected
    // files.
    if (text == QLatin1String(kDifferent) || text == m_details[row].value(kValue).toString())
        return true;
    if (!validate(row, text, refusal))
        return false;
    sendEdit(m_details[row].value(kKey).toString(), text);
    return true;
}

bool ZVDetails::setSheetValue(const QString &title, const QString &text, QString *refusal)
{
    // An unknown title gives row -1, which isEditable turns down, so nothing is sent. Unlike
    // setInlineValue, this method does not compare the text with the shown value, so an unchanged
    // text is sent again.
    const int row = rowWithTitle(title);
    if (!isEditable(row))
        return true;
    if (!validate(row, text, refusal))
        return false;
    sendEdit(VLMetadata::keyForTitle(title), text);
    return true;
}

bool ZVDetails::sendEdit(const QString &key, const QString &text)
{
    const QString className = VLMetadata::actionClassNameForKey(key);
    if (key.isEmpty() || className.isEmpty())
        return false;
    QVariantMap instruction{{QString::fromLatin1(ZVInstructionKey::kSource), qint64(1)},
                            {QString::fromLatin1(ZVInstructionKey::kClass), className},
                            {kKey, key},
                            {kValue, text}};
    if (key == kCreatorKey)
        instruction.insert(kCreatorKey, text);
    // On the work thread when it runs: an edit of a thousand selected files takes
    // seconds, which the window must not freeze for. The run keeps the selection as it
    // is now; its end refreshes the rows.
    const bool onWorkThread = m_workspace.runController().workThread() != nullptr;
    // Without a work thread the run ends inside performInstructions, before its tag has been
    // stored, so runEnded could not recognize it by m_editTag. m_editing covers that case; on the
    // work thread the stored tag does.
    m_editing = !onWorkThread;
    m_editTag = m_workspace.runController().performInstructions({instruction}, onWorkThread);
    m_editing = false;
    return true;
}

void ZVDetails::runEnded(uint64_t tag, const VLError &error, bool wasAnalysis)
{
    // A tag of 0 stands for no awaited run, so it is ruled out before the comparison.
    const bool ours = !wasAnalysis && (m_editing || (m_editTag != 0 && tag == m_editTag));
    // Cleared before the signal below, so that a slot which starts another edit does not have its
    // new tag wiped.
    if (ours)
        m_editTag = 0;
    // Several files changed, or some kept their old value: every row is read again.
    refresh();
    // A stopped or cancelled run still refreshes the rows but is not reported as a failed edit.
    if (ours && error && error.code() != VLProgressStopped && error.code() != VLProgressCancelled)
        emit editFailed(error);
}

bool ZVDetails::midiNoteEntry(int note)
{
    const int row = m_inlineEditingRow;
    // The note is taken only while a row with the MIDI note formatter is being edited inline;
    // false tells the caller that it was not used.
    if (row < 0 || row >= count() || m_details[row].value(kFormatterSelector).toString() != kMIDINoteFormatter)
        return false;
    VLFormatter *formatter = m_workspace.formatter(kMIDINoteFormatter);
    if (!formatter)
        return false;
    const QString text = formatter->stringForObjectValue(qint64(note));
    // The second argument is capped at the text's length: a text of two characters gives 2, a
    // longer one at most 4.
    emit editorTextReplaced(text, int(qMin<qsizetype>(4, text.size())));
    return true;
}

// -------------------------------------------------------------------------- row drags

bool ZVDetails::canMoveRow(int source, int proposed) const
{
    // proposed names a gap between rows, counted before the move, so count() is valid and means
    // the end.
    if (source < 0 || source >= count() || proposed < 0 || proposed > count())
        return false;
    // The gaps directly above and below a row would both leave it where it is: row 2 cannot go to
    // 2 or 3.
    return proposed != source && proposed != source + 1;
}

bool ZVDetails::moveRow(int source, int proposed)
{
    if (!canMoveRow(source, proposed))
        return false;
    const QVariantMap moved = m_details[source];
    m_details.insert(proposed, moved);
    // An insertion above the source pushes the old copy down by one. With rows A B C D, moving 3
    // to 1 gives A D B C D, and index 4 is removed; moving 0 to 2 gives A B A C D, and index 0 is
    // removed.
    m_details.removeAt(source > proposed ? source + 1 : source);
    emit changed();
    return true;
}
