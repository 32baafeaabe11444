/*
 * Turns a message key into the text the user reads, through a constant hash that is built once and
 * shared by both lookups. A key is found in the hash, its English text is passed to Qt's
 * translation, and the result comes back as a new string. The variant with a name runs the plain
 * lookup first and then fills the placeholder, so both treat unknown keys alike. The hash keeps
 * English source texts, not translated ones, so each call translates anew and follows whichever
 * translators are installed at that moment.
 */
#include "ZVStrings.h"

#include <QCoreApplication>
#include <QHash>

namespace {
// "%@" marks where a name goes.
const QHash<QString, const char *> &table()
{
    // Built on the first call and never changed after; C++ makes that first initialisation safe
    // even when threads race for it. QT_TRANSLATE_NOOP leaves the literal as it is and only marks
    // it for Qt's extraction tool, so the values are pointers to literals that live as long as the
    // program. A key is an identifier, not the text: "Move Failed Alert" gives "Move Failed",
    // while the key "Move Failed" gives the sentence with the placeholder. Keys match exactly,
    // including case and spaces.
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
        {QStringLiteral("Move Some Failed"),
         QT_TRANSLATE_NOOP("ZVStrings", "These items could not be moved and stay where they were: %@")},
        {QStringLiteral("Copy Some Failed"), QT_TRANSLATE_NOOP("ZVStrings", "These items could not be copied: %@")},
        {QStringLiteral("Trash Failed Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Move to Trash Failed")},
        {QStringLiteral("Trash Failed"), QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" could not be moved to the Trash.")},
        {QStringLiteral("Delete Failed Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Delete Failed")},
        {QStringLiteral("Delete Failed"), QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" could not be deleted.")},
        {QStringLiteral("Repair Failed"), QT_TRANSLATE_NOOP("ZVStrings", "'%@' could not be repaired.")},
        {QStringLiteral("Repair Failed Info"), QT_TRANSLATE_NOOP("ZVStrings", "All attempts at repair failed.")},
        // The file list
        {QStringLiteral("%d item%@"), QT_TRANSLATE_NOOP("ZVStrings", "%d item%@")},
        {QStringLiteral("%d of %d selected"), QT_TRANSLATE_NOOP("ZVStrings", "%d of %d selected")},
        {QStringLiteral("Reading Files"), QT_TRANSLATE_NOOP("ZVStrings", "Reading files: %d of %d")},
        {QStringLiteral("Delete Files Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Delete the selected items?")},
        {QStringLiteral("Delete Files Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "%@ will be deleted from the disk. This cannot be undone.")},
        {QStringLiteral("Delete Folders Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "Each folder is deleted with everything in it, also files the list does not show.")},
        {QStringLiteral("Delete Some Failed"),
         QT_TRANSLATE_NOOP("ZVStrings", "These items could not be deleted and stay in the list: %@")},
        {QStringLiteral("Rename Refused Alert"), QT_TRANSLATE_NOOP("ZVStrings", "The name cannot be used")},
        {QStringLiteral("Rename Refused"),
         QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" is not a valid name: a name cannot be empty, \".\" or \"..\", or hold "
                                        "a NUL character, and a folder name cannot hold a slash.")},
        {QStringLiteral("Rename Failed Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Rename Failed")},
        {QStringLiteral("Rename Failed"), QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" could not be renamed.")},
        {QStringLiteral("Brindle not installed"), QT_TRANSLATE_NOOP("ZVStrings", "Brindle not installed")},
        {QStringLiteral("Brindle Download Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "A free version of Brindle is available from Velmora. Would you like to download it now?")},
        {QStringLiteral("Download"), QT_TRANSLATE_NOOP("ZVStrings", "Download")},
        {QStringLiteral("Later"), QT_TRANSLATE_NOOP("ZVStrings", "Later")},
        {QStringLiteral("Choose destination directory"), QT_TRANSLATE_NOOP("ZVStrings", "Choose destination directory")},
        {QStringLiteral("Choose Audio File Editor"), QT_TRANSLATE_NOOP("ZVStrings", "Choose Audio File Editor")},
        {QStringLiteral("Choose"), QT_TRANSLATE_NOOP("ZVStrings", "Choose")},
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
        {QStringLiteral("Restore Failed Alert"), QT_TRANSLATE_NOOP("ZVStrings", "The originals could not be put back")},
        {QStringLiteral("Restore Failed Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "The workflow was cancelled, but some processed files could not be replaced by "
                                        "their originals. The originals are kept here, and Zarvo never deletes them: %@")},
        {QStringLiteral("File Exists Alert"), QT_TRANSLATE_NOOP("ZVStrings", "A file named \u201c%@\u201d already exists.")},
        {QStringLiteral("File Exists Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "Choose another name for the processed file, or cancel to leave the original "
                                        "unchanged.")},
        {QStringLiteral("Rename"), QT_TRANSLATE_NOOP("ZVStrings", "Rename")},
        {QStringLiteral("Cancel"), QT_TRANSLATE_NOOP("ZVStrings", "Cancel")},
        {QStringLiteral("Files Busy Alert"), QT_TRANSLATE_NOOP("ZVStrings", "Files are in use")},
        {QStringLiteral("Files Busy Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" is being analysed or processed. Try again when the running workflow has ended.")},
        // Exports
        {QStringLiteral("Export MP3 Failed Alert"), QT_TRANSLATE_NOOP("ZVStrings", "\"%@\" could not be exported as MP3.")},
        {QStringLiteral("Export MP3 Failed Message"),
         QT_TRANSLATE_NOOP("ZVStrings", "The MP3 encoder does not accept the sample rate, bit rate or channels of this "
                                        "file. Convert the sample rate or choose another bit rate and try again.")},
    };
    // Handed out by reference, so every call sees the same hash and iterators from separate calls
    // can be compared.
    return t;
}
} // namespace

// Placeholders come back unfilled: "Reading Files" gives "Reading files: %d of %d", and putting
// the numbers in is left to the caller.
QString ZVStrings::localizedString(const QString &key)
{
    // The iterator outlives this statement only because table() returns a reference to a static;
    // with a hash returned by value it would dangle on the next line.
    const auto it = table().constFind(key);
    // The context "ZVStrings" must equal the one in the table's macros, or no translation would
    // match. Without a matching translation Qt returns the English source text itself.
    return it == table().constEnd() ? QString() : QCoreApplication::translate("ZVStrings", *it);
}

// Fills only "%@"; a "%d" stays for the caller. The key "%d item%@" with the name "s" gives "%d
// items".
QString ZVStrings::localizedStringWithName(const QString &key, const QString &name)
{
    // Translated before the placeholder is sought, because a translation may put the name at
    // another place in the sentence.
    QString text = localizedString(key);
    // The first placeholder counts. For "Repair Failed" in English the index is 1, just after the
    // opening quote.
    const qsizetype at = text.indexOf(QStringLiteral("%@"));
    // The index is -1 when the text has no placeholder or the key is unknown; the name is then
    // dropped. The 2 is the length of "%@". A name such as "a%@b" stays whole: "Repair Failed"
    // becomes "'a%@b' could not be repaired."
    if (at >= 0)
        text.replace(at, 2, name); // one replacement, never re-scanned
    // Still empty for an unknown key, whatever the name was.
    return text;
}
