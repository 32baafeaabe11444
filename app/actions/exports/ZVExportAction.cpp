/*
 * Runs an export from start to end and gives the encoders their common tools. processEntries opens
 * a source, has processAudioFile encode it into a temporary file, then moves the result to its
 * final place. An encoder gets its output from openOutput and can pull its audio through
 * readBlocks, which also carries progress out and the user's stop or cancel back in. Result codes
 * steer the loop: anything but kGoOn ends the run. An error's details travel apart from its code,
 * parked in the application by failed() and collected by processEntries.
 */
#include "ZVExportAction.h"

#include "VLApplication.h"
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLStagedSave.h"
#include "VLValue.h"
#include "ZVActionSupport.h"
#include "ZVExportSupport.h"
#include "ZVFileEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// The moved file could not be placed: the error says where the finished file waits.
VLError moveError(const VLError &cause, const QString &temporary, const QString &target)
{
    // The three-argument arg() fills its places in one pass, so a "%1" inside a file name stays as
    // it is. The cause's code is kept, so callers can still tell the kinds of failure apart.
    return VLError::errorWithReason(cause.code(), ZVAction::kProcessingFiles,
                                    QStringLiteral("The exported file could not be moved to \"%1\" (%2). It was kept "
                                                   "as \"%3\".")
                                        .arg(target, cause.failureReason(), temporary));
}

} // namespace

const QString ZVExport::kEncodingAction = QStringLiteral("Encoding the file");

int32_t ZVExport::failed(const VLError &error)
{
    // The error must be parked before kModalError is returned: processEntries reads it back as
    // soon as it sees that code.
    VLApplication::sharedApplication()->stopModalWithError(error);
    return ZVActionResult::kModalError;
}

int32_t ZVExport::failedWithReason(const QString &reason)
{
    return failed(VLError::errorWithReason(ZVActionResult::kModalError, kEncodingAction, reason));
}

std::shared_ptr<VLFile> ZVExport::openOutput(const QString &path, VLError *error)
{
    auto file = VLFile::createWithPath(path, error);
    // A file that opens for reading alone counts as a failure here, before an encoder has done any
    // work.
    if (file && !file->isWritable()) {
        VLSetError(error, VLError::posixError(EACCES, kEncodingAction, path));
        return nullptr;
    }
    return file;
}

int32_t ZVExport::reportProgress(VLAudioFile &file, uint64_t position)
{
    VLProgressDelegate *delegate = file.progressDelegate();
    // The division is done in double because a float cannot hold large frame counts exactly. A
    // file without frames counts as complete, which avoids dividing by zero.
    const float fraction = file.frames() ? float(double(position) / double(file.frames())) : 1.0f;
    return delegate ? delegate->update(fraction) : ZVActionResult::kGoOn;
}

// Hands the source to the consumer block by block until the frames run out, a step fails or the
// progress delegate answers something other than kGoOn. With 2500 frames and a buffer of 1024,
// full reads ask for 1024, 1024 and 452. A source without frames never reaches the consumer and
// gives kGoOn.
int32_t ZVExport::readBlocks(VLAudioFile &file, VLNativeAudioBuffer &buffer, const BlockConsumer &consume)
{
    const uint64_t frames = file.frames();
    const uint32_t block = buffer.frames();
    uint64_t position = 0;
    int32_t code = ZVActionResult::kGoOn;
    while (position < frames && code == ZVActionResult::kGoOn) {
        buffer.setFrames(uint32_t(std::min<uint64_t>(block, frames - position)));
        const uint32_t n = file.readSamplesToBuffer(buffer, int64_t(position));
        // The full size is put back before any exit, so the caller's buffer never stays shortened
        // by the last block. The consumer must go by the count it is given, not by the buffer's
        // size.
        buffer.setFrames(block);
        // A source that stops short would pass for a shorter file.
        if (n == 0)
            return failedWithReason(QStringLiteral("The audio of \"%1\" could not be read after frame %2 of %3.")
                                        .arg(file.path())
                                        .arg(position)
                                        .arg(frames));
        VLError error;
        if (!consume(n, &error))
            return failed(error.isNull() ? VLError::errorWithReason(ZVActionResult::kModalError, kEncodingAction,
                                                                    QStringLiteral("The encoder failed."))
                                         : error);
        // Advances by what was read, not by what was asked for, so after a short read the next one
        // starts at the first missing frame.
        position += n;
        // Asked after the last block too: a cancel at that point still makes the whole file count
        // as unfinished.
        code = reportProgress(file, position);
    }
    return code;
}

QString ZVActionExport::temporaryDirectory(VLError *error)
{
    // The application's temporary folder is the user's alone (0700) and never a link.
    const QString folder = VLApplication::sharedApplication()->tempDirectory();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        VLSetError(error, VLError::posixError(ENOENT, kProcessingFiles, folder));
        return {};
    }
    return folder;
}

// The frame takes kGoOn as success, so with this base version the empty temporary file itself is
// moved to the target.
int32_t ZVActionExport::processAudioFile(VLAudioFile &, ZVFileEntry &, const ZVActionSettings &, const QString &)
{
    return ZVActionResult::kGoOn;
}

void ZVActionExport::processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions,
                                    ZVFileEntryArray &results, VLError *error)
{
    using namespace ZVActionResult;
    // Leaves before any notification, so neither the closing notification nor postProcess is owed.
    if (!requiredInstructionKeysExist(instructions)) {
        VLSetError(error, ZVActionError::errorWithCode(kMissingInstructions, kConfirmingInstructions));
        return;
    }
    const QVariantMap destination = VLValue::mapForKey(instructions, key(ZVInstructionKey::kDestination));
    const QString directory = VLValue::stringForKey(destination, key(ZVInstructionKey::kDirectory));

    const ZVActionSettings settings = settingsFor(instructions);
    notifyWillProcessWithAction(entries.size());
    int32_t code = preProcessWithEntries(entries, settings);
    VLError runError;  // why the run ended early
    VLError lastMove;  // the last failed move; the run goes on past it
    QStringList moved; // placed by this run, removed again on cancel
    ZVActionFailures unopened;
    // Looked up once, before any source is opened, and not at all when preProcessWithEntries has
    // already ended the run.
    const QString temporary = code == kGoOn ? temporaryDirectory(&runError) : QString();
    if (code == kGoOn && temporary.isEmpty())
        code = kModalError;

    for (size_t k = 0; k < entries.size() && code == kGoOn; ++k) {
        const std::shared_ptr<ZVFileEntry> &entry = entries[k];
        ZVEntryProgress progress(*entry, run()); // outlives the audio file
        VLError openError;
        auto audioFile = VLAudioFile::createWithPath(entry->path(), &openError);
        if (!audioFile) {
            // The entry has had no status pushed and no notification sent, so there is nothing to
            // undo before going on to the next one.
            passOverUnopened(entry, openError, unopened);
            continue;
        }
        audioFile->setProgressDelegate(&progress);
        entry->pushStatus(ZVEntryStatus::kProcessing);
        notifyWillProcessEntry(entry);

        const QFileInfo source(entry->path());
        const QString ext = extension();
        // Just the last suffix is replaced: "take.1.wav" exported as FLAC becomes "take.1.flac".
        const QString fileName = ext.isEmpty() ? source.completeBaseName() : source.completeBaseName() + u'.' + ext;
        // Unique, so that two sources of one name never share a temporary file.
        const QString tempPath = VLFile::uniqueFileInDirectory(temporary, source.completeBaseName() + u'-', ext,
                                                               &runError);
        if (tempPath.isEmpty()) {
            code = kModalError;
        } else {
            // Drops any error left from earlier, so that one found after a kModalError belongs to
            // this file.
            VLApplication::sharedApplication()->clearModalError();
            code = processAudioFile(*audioFile, *entry, settings, tempPath);
            if (code != kGoOn) {
                if (code == kModalError) {
                    runError = VLApplication::sharedApplication()->modalError();
                    VLApplication::sharedApplication()->clearModalError();
                }
                // Whatever the code, a partly encoded file is never moved to the target folder.
                VLFile::deleteFileAtPath(tempPath);
            } else {
                const QString folder = directory.isEmpty() ? source.absolutePath() : directory;
                const QString target = QDir(folder).filePath(fileName);
                VLError move;
                if (VLFile::movePath(tempPath, target, &move))
                    moved.push_back(target);
                else
                    lastMove = moveError(move, tempPath, target);
                results.push_back(entry);
            }
        }
        // Closes the source before observers hear that the entry is done, and while the progress
        // object it points to still exists.
        audioFile.reset();
        entry->popStatus();
        notifyDidProcessEntry(entry);
    }

    // Cancel removes the files this run placed. Temporary files kept after a failed move are not
    // in the list and stay.
    if (code == kCancel) {
        for (const QString &path : std::as_const(moved))
            VLFile::deleteFileAtPath(path);
    } else if (!moved.isEmpty()) {
        // The exports are new files like any run's: durable before the run reports them.
        VLStagedSave::DeferredSync placed;
        placed.note(moved);
        // Also reached after a stop or a failure, since the files already placed are kept. A
        // failed sync turns a good run into kModalError, but never replaces an earlier error or
        // code.
        if (VLError syncError; !placed.flush(&syncError)) {
            if (runError.isNull())
                runError = syncError;
            if (code == kGoOn)
                code = kModalError;
        }
    }
    // Sent however the loop ended, followed by postProcess, so observers and subclasses can rely
    // on both. The save list is empty because no source was changed.
    notifyDidProcessWithAction(ZVSaveInfoList(), results, QString());
    postProcess();
    // One error is reported, the gravest first: an early end, then a failed move, then sources
    // that did not open.
    if (code != kGoOn)
        VLSetError(error, VLError(ZVActionError::instance(), code, kProcessingFiles,
                                  runError.isNull() ? nullptr : &runError));
    else if (!lastMove.isNull())
        VLSetError(error, lastMove);
    else if (unopened.count() > 0)
        VLSetError(error, unopenedError(unopened, entries.size()));
}

ZVParameterTable ZVQualityExport::qualityTable(double defaultQuality)
{
    return {ZVActionParameter::real(kQualityKey, defaultQuality).shownAs(ZVEditorControl::Slider).optional()};
}

// Reads the action's own settings, the ones setEditedQuality writes; a run uses the settings built
// from its instructions instead.
double ZVQualityExport::editedQuality() const
{
    return settings().real(QString::fromLatin1(kQualityKey));
}

void ZVQualityExport::setEditedQuality(double quality)
{
    setParameter(QString::fromLatin1(kQualityKey), quality);
}

const ZVParameterTable &ZVActionExportOggVorbis::parameterTable() const
{
    // Built at the first call and kept, so the returned reference stays valid.
    static const ZVParameterTable table = qualityTable(0.4);
    return table;
}

const ZVParameterTable &ZVActionExportFLAC::parameterTable() const
{
    // 0.625 x 8 is exactly 5 in binary, so cutting to a whole number in compressionLevel cannot
    // slip to 4.
    static const ZVParameterTable table = qualityTable(0.625);
    return table;
}

void ZVExportActionsRegister()
{
    ZVAction::registerClass<ZVActionExportAAC>();
    ZVAction::registerClass<ZVActionExportVox>();
    ZVAction::registerClass<ZVActionExportMP3>();
    ZVAction::registerClass<ZVActionExportOggVorbis>();
    ZVAction::registerClass<ZVActionExportFLAC>();
    // Where the MP3 alert sends a user who has no LAME.
    VLDefaults::standardUserDefaults().registerDefaults(
        {{QStringLiteral("LAME Download Page"), QStringLiteral("https://lame.sourceforge.io/")}});
}
