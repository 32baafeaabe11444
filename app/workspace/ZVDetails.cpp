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

void setFlag(QVariantMap &detail, const QString &key, bool on)
{
    if (on)
        detail.insert(key, true);
    else
        detail.remove(key);
}

bool excludes(const QVariantMap &detail, int32_t format)
{
    const QVariantList formats = VLValue::toList(detail.value(kExcludeFormats));
    for (const QVariant &f : formats)
        if (uint32_t(VLValue::toUInt32(f)) == uint32_t(format))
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
    connect(&workspace.selection(), &ZVSelection::changed, this, &ZVDetails::refresh);
    connect(&workspace, &ZVWorkspace::entryReloaded, this, &ZVDetails::refreshLater);
    connect(&workspace, &ZVWorkspace::entriesReloaded, this, &ZVDetails::refresh);
    connect(&workspace, &ZVWorkspace::processEnded, this, &ZVDetails::runEnded);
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
    for (int row = count() - 1; row >= 0; --row)
        if (!titles.contains(m_details[row].value(kTitle).toString()))
            m_details.removeAt(row);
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
            if (t.typeId() != QMetaType::QString) {
                usable = false;
                break;
            }
            titles.append(t.toString());
        }
    }
    setState(usable ? titles : defaultTitles());
}

void ZVDetails::saveState(VLDefaults *defaults) const
{
    VLDefaults &store = defaults ? *defaults : VLDefaults::standardUserDefaults();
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
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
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
    const ZVEntryArray selected = m_workspace.selectedFileEntries();
    const qsizetype n = qsizetype(selected.size());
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

    // Read each entry's info once: with thousands selected, a copy per row would cost
    // rows x entries dictionary copies.
    QList<QVariantMap> infos;
    QList<float> statuses;
    QList<int32_t> formats;
    infos.reserve(n);
    for (const auto &entry : selected) {
        infos.append(entry->info());
        statuses.append(entry->status());
        formats.append(entry->format());
    }

    for (QVariantMap &detail : m_details) {
        if (n == 0) {
            detail.remove(kValue);
            detail.remove(kBlack);
            detail.remove(kEditable);
            continue;
        }
        bool editable = flag(detail, kMutable);
        bool black = n == 1;
        bool same = true;
        const double minimum = VLValue::toDouble(detail.value(kMinimumStatus));
        for (qsizetype i = 0; i < n && same; ++i)
            if (double(statuses[i]) < minimum || excludes(detail, formats[i]))
                same = black = editable = false;
        const QString key = detail.value(kKey).toString();
        const QVariant first = infos.front().value(key);
        for (qsizetype i = 1; i < n && same; ++i)
            if (infos[i].value(key) != first)
                same = false;
        QVariant value = QString::fromLatin1(kDifferent);
        if (same && first.isValid()) {
            const QString selector = VLMetadata::formatterSelectorForKey(key);
            VLFormatter *formatter = selector.isEmpty() ? nullptr : m_workspace.formatter(selector);
            value = formatter ? formatter->stringForObjectValue(first) : VLFormatter::plainText(first);
        } else if (same) {
            value = QString();
        }
        detail.insert(kValue, value);
        setFlag(detail, kBlack, black);
        setFlag(detail, kEditable, editable);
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
    if (!isEditable(row))
        return true;
    if (text == QLatin1String(kDifferent) || text == m_details[row].value(kValue).toString())
        return true;
    if (!validate(row, text, refusal))
        return false;
    sendEdit(m_details[row].value(kKey).toString(), text);
    return true;
}

bool ZVDetails::setSheetValue(const QString &title, const QString &text, QString *refusal)
{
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
    const bool onWorkThread = m_workspace.workThread() != nullptr;
    m_editing = !onWorkThread;
    m_editTag = m_workspace.performInstructions({instruction}, onWorkThread);
    m_editing = false;
    return true;
}

void ZVDetails::runEnded(uint64_t tag, const VLError &error, bool wasAnalysis)
{
    const bool ours = !wasAnalysis && (m_editing || (m_editTag != 0 && tag == m_editTag));
    if (ours)
        m_editTag = 0;
    // Several files changed, or some kept their old value: every row is read again.
    refresh();
    if (ours && error && error.code() != VLProgressStopped && error.code() != VLProgressCancelled)
        emit editFailed(error);
}

bool ZVDetails::midiNoteEntry(int note)
{
    const int row = m_inlineEditingRow;
    if (row < 0 || row >= count() || m_details[row].value(kFormatterSelector).toString() != kMIDINoteFormatter)
        return false;
    VLFormatter *formatter = m_workspace.formatter(kMIDINoteFormatter);
    if (!formatter)
        return false;
    const QString text = formatter->stringForObjectValue(qint64(note));
    emit editorTextReplaced(text, int(qMin<qsizetype>(4, text.size())));
    return true;
}

// -------------------------------------------------------------------------- row drags

bool ZVDetails::canMoveRow(int source, int proposed) const
{
    if (source < 0 || source >= count() || proposed < 0 || proposed > count())
        return false;
    return proposed != source && proposed != source + 1;
}

bool ZVDetails::moveRow(int source, int proposed)
{
    if (!canMoveRow(source, proposed))
        return false;
    const QVariantMap moved = m_details[source];
    m_details.insert(proposed, moved);
    m_details.removeAt(source > proposed ? source + 1 : source);
    emit changed();
    return true;
}
