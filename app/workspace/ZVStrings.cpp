#include "ZVStrings.h"

#include <QCoreApplication>
#include <QHash>

namespace {
// "%@" marks where a name goes.
const QHash<QString, const char *> &table()
{
    static const QHash<QString, const char *> t = {
        {QStringLiteral("OK"), QT_TRANSLATE_NOOP("ZVStrings", "OK")},
        {QStringLiteral("Move Failed Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Move Failed")},
        {QStringLiteral("Move Failed"), QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" could not be moved.")},
        {QStringLiteral("Move Failed Exists"),
         QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" could not be moved because an item with the same name already exists there.")},
        {QStringLiteral("Move Failed No Directory"),
         QT_TRANSLATE_NOOP("ZVStrings", "Nothing could be moved because \"%@\" is not a folder.")},
        {QStringLiteral("Copy Failed Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Copy Failed")},
        {QStringLiteral("Copy Failed"), QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" could not be copied.")},
        {QStringLiteral("Copy Failed Exists"),
         QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" could not be copied because an item with the same name already exists there.")},
        {QStringLiteral("Copy Failed No Directory"),
         QT_TRANSLATE_NOOP("ZVStrings", "Nothing could be copied because \"%@\" is not a folder.")},
        {QStringLiteral("Trash Failed Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Move to Trash Failed")},
        {QStringLiteral("Trash Failed"), QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" could not be moved to the Trash.")},
        {QStringLiteral("Delete Failed Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Delete Failed")},
        {QStringLiteral("Delete Failed"), QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" could not be deleted.")},
        {QStringLiteral("Repair Failed"), QT_TRANSLATE_NOOP("ZVStrings", "'%@' could not be repaired.")},
        {QStringLiteral("Repair Failed Info"), QT_TRANSLATE_NOOP("ZVStrings", "All attempts at repair failed.")},
        // Runs and undo
        {QStringLiteral("Yes"), QT_TRANSLATE_NOOP("ZVStrings", "Yes")},
        {QStringLiteral("No"), QT_TRANSLATE_NOOP("ZVStrings", "No")},
        {QStringLiteral("Flush Undo Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Flush Undo")},
        {QStringLiteral("Flush Undo Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "Do you want to delete the kept copies of processed files? This cannot be undone.")},
        {QStringLiteral("Undo Busy Alert"), QT_TRANSLATE_NOOP("ZVStrings", "A workflow is running")},
        {QStringLiteral("Undo Busy Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "Undo, redo and flushing the undo history wait until the running workflow has ended.")},
        {QStringLiteral("Undo Copies Gone Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Nothing could be undone")},
        {QStringLiteral("Undo Copies Gone Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "The kept copies of \"%@\" are gone, so no file was moved. The step was removed.")},
        {QStringLiteral("Files Busy Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Files are in use")},
        {QStringLiteral("Files Busy Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" is being analysed or processed. Try again when the running workflow has ended.")},
        // Exports
        {QStringLiteral("Export MP3 Failed Alert"), QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" could not be exported as MP3.")},
        {QStringLiteral("Export MP3 Failed Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "The MP3 encoder does not accept the sample rate, bit rate or channels of this "
                                        "file. Convert the sample rate or choose another bit rate and try again.")},
    };
    return t;
}
} // namespace

QString ZVStrings::localizedString(const QString &key)
{
    const auto it = table().constFind(key);
    return it == table().constEnd() ? QString() : QCoreApplication::translate("ZVStrings", *it);
}

QString ZVStrings::localizedStringWithName(const QString &key, const QString &name)
{
    QString text = localizedString(key);
    const qsizetype at = text.indexOf(QStringLiteral("%@"));
    if (at >= 0)
        text.replace(at, 2, name); // one replacement, never re-scanned
    return text;
}
