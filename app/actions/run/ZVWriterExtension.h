// The two saves of a finished writer that actions use: in place of its source, keeping
// the replaced files for undo, and as a new numbered file.
//
// Both refuse a writer that failed or did not finish (endWrite) and then delete its
// files. Every failure leaves the files that were there as they were and answers the
// error; the writer's own files are removed.
//
// In place, in this order: the existing-file alert and its save panel for new names
// another file holds (answered before anything is touched); kept copies of the source's
// files (for undo, or hidden beside them without undo) and hidden ones of other files
// the user chose to replace; the writer's files synced and staged under hidden names in
// the target folders; one rename over each old name (a new name: a rename that never
// replaces, then the old file goes). Whoever opens a path meanwhile finds the complete
// old or new file, and a replaced file lives on as its kept copy. A rename that fails
// part way puts back the files already replaced; without undo the copies go once the
// save is done. Hidden names are on a ZVSaveJournal record first, so that the next
// launch removes those a killed process leaves.
//
// Prompts are asked through VLPrompts (main thread; a worker waits for the answer).
#pragma once

#include "VLAudioFilename.h"
#include "VLFile.h"
#include "ZVSaveInfo.h"

#include <QString>
#include <optional>

class VLAudioFile;
class VLAudioFileWriter;

// The identifier of the existing-file alert, also the key of its text.
inline constexpr const char *kZVFileExistsAlert = "File Exists Alert";

// The record of the save; nullopt with a null error when the user cancelled at the
// alert or its panel, nullopt with the error on failure.
std::optional<ZVSaveInfo> saveInPlaceOf(VLAudioFileWriter &writer, const VLAudioFile &file, bool undo,
                                        VLError *error = nullptr);

// Whether this user may replace the file at `path` in place: false with the error
// (EACCES, EPERM, EROFS, ETXTBSY and the path) for a read-only or locked file. A file
// that is not there is no refusal: opening it fails on its own. In-place saves ask it of
// every file they replace before anything is staged; the processing loop asks it first.
bool mayReplaceFile(const QString &path, VLError *error = nullptr);

// Saves under `path`'s name (the writer's extension and naming scheme; split members
// named with a dash under a single-file name), numbered _001, _002, ... when the plain
// name is taken or `forceCounting`; the members of a set share one free number. The path
// of the first file, empty with the error on failure. With `firstNumber`, numbers are
// tried from it (a run making many files under one name need not test every number it
// took already) and it is left past the number taken.
QString saveNewFileToPath(VLAudioFileWriter &writer, const QString &path, bool forceCounting,
                          VLError *error = nullptr, uint32_t *firstNumber = nullptr);

// The name record's numbering and the file layer's check, for the actions' own copies.
inline bool anyPathExists(const QStringList &paths)
{
    return VLFile::existsAtAnyPath(paths);
}
inline std::optional<QStringList> nextFreeNumber(VLAudioFilename &name, uint32_t *next)
{
    return name.nextFreeNumber(next);
}
