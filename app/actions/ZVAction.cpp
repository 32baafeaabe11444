#include "ZVAction.h"
#include "ZVActionEditorState.h"
#include "ZVActionSupport.h"

#include "VLApplication.h"
#include "VLApplicationLog.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLPrompt.h"
#include "VLPropertyList.h"
#include "VLStagedSave.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "VLWorkerPool.h"
#include "VLWaveformCache.h"
#include "ZVEntryFiles.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVPostedInfo.h"
#include "ZVStrings.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWriterExtension.h"
#include "ZarvoAppCore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace {

const QString kLogDomain = QStringLiteral("ZVAction");
// Files staged at once by processEntriesApart, at most.
constexpr size_t kApartWindowLimit = 4;
// Results of one file made at once by finishResultsApart, at most: no sync waits among
// them, so more cores help, each result holding a model of the file and a writer.
constexpr size_t kResultsWindowLimit = 8;

// Items [first, end) in windows of `width`, two taking turns: the shared workers make one
// window's items (`make(window, slot, item)`) while this thread finishes the window before
// (`finish(window, first, count)`), windows in order. A window begins only while `goOn()`;
// one begun before that turned false is still finished.
void inTwoWindows(size_t first, size_t end, size_t width,
                  const std::function<void(size_t window, size_t slot, size_t item)> &make,
                  const std::function<void(size_t window, size_t first, size_t count)> &finish,
                  const std::function<bool()> &goOn)
{
    std::array<size_t, 2> firsts{first, first};
    std::array<std::unique_ptr<VLPooledJob>, 2> makers;
    for (size_t w = 0; w < 2; ++w)
        makers[w] = std::make_unique<VLPooledJob>(uint32_t(width), [&, w](uint32_t slot) {
            if (firsts[w] + slot < end)
                make(w, slot, firsts[w] + slot);
        });
    size_t current = 0;
    makers[0]->start();
    for (;;) {
        makers[current]->finish();
        const size_t next = firsts[current] + width;
        const bool more = next < end && goOn();
        if (more) {
            firsts[1 - current] = next;
            makers[1 - current]->start();
        }
        finish(current, firsts[current], std::min(width, end - firsts[current]));
        if (!more)
            break;
        current = 1 - current;
    }
}

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Whether new files can be made in the folder (and it is a folder).
bool isWritableDirectory(const QString &folder)
{
    bool isDirectory = false;
    return VLFile::existsAtPath(folder, &isDirectory) && isDirectory &&
           ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// Calls the workspace on the main thread: at once there, else posted without waiting.
void callWorkspace(std::function<void(ZVWorkspace &)> fn)
{
    if (VLMainThread::isMainThread()) {
        fn(*ZVWorkspace::workspace());
        return;
    }
    VLMainThread::post([fn = std::move(fn)] {
        if (ZVWorkspace *ws = ZVWorkspace::existingWorkspace())
            fn(*ws);
    });
}

// Runs a change of the entry tree on the main thread and waits for it.
void onMain(const std::function<void()> &fn)
{
    VLMainThread::blockingCall(fn);
}

// Reloads posted from other threads; on main the run's owner redraws at its end.
void postReloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry, bool fromMain)
{
    if (fromMain)
        return;
    std::weak_ptr<ZVEntry> weak = entry;
    VLMainThread::post([weak] {
        ZVWorkspace *ws = ZVWorkspace::existingWorkspace();
        if (const auto e = weak.lock(); ws && e)
            ws->tree().reloadEntryAndChildren(e);
    });
}

// Copies each member of a set to the path beside it in `to`. A failure removes the
// members already copied, so that no partial set stays behind.
bool copyMembers(const QStringList &from, const QStringList &to, VLError *error)
{
    for (qsizetype i = 0; i < from.size(); ++i) {
        if (VLFile::copyPath(from[i], to[i], error)) {
            VLWaveformCache::copyEntry(from[i], to[i]);
            continue;
        }
        for (qsizetype copied = 0; copied < i; ++copied) {
            VLFile::deleteFileAtPath(to[copied]);
            VLWaveformCache::removeEntryAtPath(to[copied]);
        }
        return false;
    }
    return true;
}

// Copies the unchanged source's files into `target`'s folder under the first free number
// from _000, beside the source or anywhere else, as duplicateToPath numbers a copy. A
// number that another program takes between the check and the copy (the copy never
// replaces a file) moves the copy on to the next one. Answers the path of the copy.
QString copyUnchangedSource(const VLAudioFile &source, const QString &target, VLError *error)
{
    const QStringList from = source.paths();
    if (!source.filename() || from.isEmpty()) {
        VLSetError(error, ZVActionError::errorWithCode(ZVActionResult::kInvalid, ZVAction::kProcessingFiles));
        return {};
    }
    VLAudioFilename name = source.filename()->filenameMovedToPath(target);
    uint32_t next = 0;
    while (const std::optional<QStringList> to = nextFreeNumber(name, &next)) {
        if (to->size() != from.size())
            break;
        VLFileTesting::runStageHook("unchanged-copy", name.path());
        VLError copyError;
        if (copyMembers(from, *to, &copyError))
            return name.path();
        if (copyError.code() != -EEXIST) {
            VLSetError(error, copyError);
            return {};
        }
    }
    VLSetError(error, VLError::posixError(EEXIST, ZVAction::kProcessingFiles, target));
    return {};
}

// The failure of a cancel that could not put every original back, shown at once: the
// originals now lie only in the Undo folder, and the user must know where.
VLError reportUnrestored(const QStringList &copies, const VLError &cause)
{
    const QString where = copies.isEmpty() ? QStringLiteral("(no copy was found)")
                                           : copies.join(QStringLiteral(", "));
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Critical;
    prompt.messageText = ZVStrings::localizedString(QStringLiteral("Restore Failed Alert"));
    prompt.informativeText = ZVStrings::localizedStringWithName(QStringLiteral("Restore Failed Message"), where) +
                             QStringLiteral("\n\n") + cause.failureReason();
    prompt.identifier = QStringLiteral("Restore Failed Alert");
    // Also when the cancel is the quit's: the user must learn where the originals are.
    prompt.showWhileQuitting = true;
    VLPrompts::run(prompt);
    return VLError::errorWithReason(ZVActionResult::kModalError, ZVAction::kProcessingFiles,
                                    QStringLiteral("The cancel could not put every original back (%1). The originals "
                                                   "are kept at: %2")
                                        .arg(cause.failureReason(), where));
}

} // namespace

const QString ZVAction::kConfirmingDestination = QStringLiteral("Confirming the destination");
const QString ZVAction::kConfirmingInstructions = QStringLiteral("Confirming the instructions");
const QString ZVAction::kProcessingFiles = QStringLiteral("Processing the files");

ZVAction::ZVAction() = default;
ZVAction::~ZVAction() = default;

std::shared_ptr<ZVAction> ZVAction::createWithClassName(const QString &className)
{
    auto action = VLClassRegistry<ZVAction>::create(className);
    if (!action)
        VL_LOG_WARNING(kLogDomain, nullptr, QStringLiteral("no action class named \"%1\"").arg(className));
    return action;
}

int32_t ZVAction::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &)
{
    return ZVActionResult::kGoOn;
}

int32_t ZVAction::postProcess()
{
    return ZVActionResult::kGoOn;
}

int32_t ZVAction::numberOfNewEntriesForVelmora(VLAudioFile &, const ZVFileEntry &, const ZVActionSettings &)
{
    return 1;
}

int32_t ZVAction::processAudioFile(VLAudioFile &, ZVFileEntry &, const ZVActionSettings &, VLAudioFileWriter &,
                                   int32_t)
{
    return ZVActionResult::kGoOn;
}

bool ZVAction::requiredInstructionKeysExist(const QVariantMap &instructions) const
{
    if (!onlyInPlace() && !instructions.contains(key(ZVInstructionKey::kDestination)))
        return false;
    const QStringList required = requiredInstructionKeys();
    return std::all_of(required.cbegin(), required.cend(), [&](const QString &k) {
        const auto it = instructions.constFind(k);
        return it != instructions.constEnd() && it->isValid() && !it->isNull();
    });
}

bool ZVAction::isInMainThread()
{
    return VLMainThread::isMainThread();
}

struct ZVAction::RunState {
    RunState(const ZVAction &action, const QVariantMap &instructions, ZVFileEntryArray &runResults)
        : settings(action.settingsFor(instructions)),
          destination(VLValue::mapForKey(instructions, key(ZVInstructionKey::kDestination))),
          directory(VLValue::stringForKey(destination, key(ZVInstructionKey::kDirectory))),
          toNewFile(action.onlyMakesNewFiles() ||
                    VLValue::boolForKey(destination, key(ZVInstructionKey::kToNewFile))),
          results(runResults)
    {
    }

    const ZVActionSettings settings;
    const QVariantMap destination;
    const QString directory;
    const bool toNewFile;
    ZVFileEntryArray &results;
    int32_t code = ZVActionResult::kGoOn;
    ZVSaveInfoList saves; // in-place saves, with the entries they changed
    std::vector<std::shared_ptr<ZVFileEntry>> savedEntries;
    ZVActionFailures unopened; // files that no longer open
    VLError runError;          // a failure of the run's own (a save, a writer)
};

struct ZVAction::Staged {
    std::shared_ptr<ZVFileEntry> entry;
    // The file's identity as it was staged, for processEntriesApart.
    std::optional<ZVEntryFiles::FileStat> source;
    std::unique_ptr<ZVEntryProgress> progress; // outlives the audio file
    std::shared_ptr<VLAudioFile> audioFile;    // null when the file did not open
    VLError openError;
    int32_t count = 0; // of results
    std::shared_ptr<VLAudioFileWriter> writer; // the first result, when count > 0
    int32_t code = ZVActionResult::kGoOn;
};

void ZVAction::processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions,
                              ZVFileEntryArray &results, VLError *error)
{
    using namespace ZVActionResult;
    RunState state(*this, instructions, results);
    if (!preflight(entries, state, error))
        return;
    // New files put nothing of the user's at risk until the run reports them: they are
    // written and placed unsynced, then made durable together after the loop. A run that
    // replaces files never defers: each in-place save stays synced on its own.
    m_nextNumbers.clear();
    VLStagedSave::DeferredSync newFiles;
    std::optional<VLStagedSave::DeferredSync::Scope> deferring;
    if (state.toNewFile)
        deferring.emplace(newFiles);
    // The writers of the loop below, one after another, share their buffers and make
    // their temporary folder once.
    const VLApplication::TempDirectoryHold tempFolder;
    VLAudioFileWriter::BufferReserve writerBuffers;
    const VLAudioFileWriter::BufferReserve::Scope sharingBuffers(writerBuffers);
    notifyWillProcessWithAction(entries.size());
    state.code = preProcessWithEntries(entries, state.settings);
    {
        // What the loop reads of each file reaches main in order, without a wait per file.
        const ZVPostedInfo postedInfo;
        if (processesFilesApart() && !state.toNewFile && entries.size() > 1 && !isInMainThread() &&
            VLPooledJob::workerCount() > 1) {
            processEntriesApart(entries, state);
        } else {
            for (size_t k = 0; k < entries.size() && state.code == kGoOn; ++k) {
                Staged staged = stageEntry(entries[k], state.settings);
                finishEntry(staged, state);
            }
        }
    }
    deferring.reset();
    // Before anything reports the new files; a cancelled run's files stay and are synced too.
    if (VLError syncError; !newFiles.flush(&syncError)) {
        if (state.runError.isNull())
            state.runError = syncError;
        if (state.code == kGoOn)
            state.code = kModalError;
    }

    if (state.code == kCancel)
        restoreOnCancel(state);
    else
        notifyDidProcessWithAction(state.saves, results, QStringLiteral("undoProcess:"));
    postProcess();
    if (state.code != kGoOn)
        VLSetError(error, VLError(ZVActionError::instance(), state.code, kProcessingFiles,
                                  state.runError.isNull() ? nullptr : &state.runError));
    else if (state.unopened.count() > 0)
        VLSetError(error, unopenedError(state.unopened, entries.size()));
}

bool ZVAction::preflight(const ZVFileEntryArray &entries, const RunState &state, VLError *error) const
{
    using namespace ZVActionResult;
    if (!state.directory.isEmpty()) {
        bool isDirectory = false;
        if (!VLFile::existsAtPath(state.directory, &isDirectory) || !isDirectory)
            return VLSetError(error, ZVActionError::errorWithCode(kNoDirectory, kConfirmingDestination));
        if (state.toNewFile && !isWritableDirectory(state.directory))
            return VLSetError(error, ZVActionError::errorWithCode(kReadOnly, kConfirmingDestination));
    }
    if (state.directory.isEmpty() || !state.toNewFile) {
        for (const auto &e : entries)
            if (!isWritableDirectory(QFileInfo(e->path()).absolutePath()))
                return VLSetError(error, ZVActionError::errorWithCode(kReadOnly, kConfirmingDestination));
    }
    // A file the user may not write is never replaced: the rename of a staged save would
    // do it, whatever the file's mode says.
    if (!state.toNewFile && !mayChangeFilesInPlace(entries, kConfirmingDestination, error))
        return false;
    if (!requiredInstructionKeysExist(state.settings.instructions()))
        return VLSetError(error, ZVActionError::errorWithCode(kMissingInstructions, kConfirmingInstructions));
    return true;
}

ZVAction::Staged ZVAction::stageEntry(const std::shared_ptr<ZVFileEntry> &entry, const ZVActionSettings &settings)
{
    Staged staged;
    staged.entry = entry;
    staged.progress = std::make_unique<ZVEntryProgress>(*entry, m_run);
    staged.audioFile = VLAudioFile::createWithPath(entry->path(), &staged.openError);
    if (!staged.audioFile)
        return staged;
    staged.audioFile->setProgressDelegate(staged.progress.get());
    entry->pushStatus(ZVEntryStatus::kProcessing);
    notifyWillProcessEntry(entry);
    staged.count = numberOfNewEntriesForVelmora(*staged.audioFile, *entry, settings);
    if (staged.count <= 0) {
        entry->popStatus();
        return staged;
    }
    staged.writer = VLAudioFileWriter::createWithAudioFile(*staged.audioFile);
    entry->setStatus(ZVEntryStatus::kProcessing);
    staged.code = processAudioFile(*staged.audioFile, *entry, settings, *staged.writer, 0);
    return staged;
}

void ZVAction::finishEntry(Staged &staged, RunState &state)
{
    const std::shared_ptr<ZVFileEntry> &entry = staged.entry;
    if (!staged.audioFile) {
        passOverUnopened(entry, staged.openError, state.unopened);
        return;
    }
    VLAudioFile &audioFile = *staged.audioFile;
    if (staged.count > 2 && makesResultsApart() && !isInMainThread() && VLPooledJob::workerCount() > 1) {
        finishResultsApart(staged, state);
    } else {
        for (int32_t i = 0; i < staged.count && state.code == ZVActionResult::kGoOn; ++i) {
            if (i == 0) {
                state.code = staged.code;
            } else {
                staged.writer = VLAudioFileWriter::createWithAudioFile(audioFile);
                entry->setStatus(ZVEntryStatus::kProcessing);
                state.code = processAudioFile(audioFile, *entry, state.settings, *staged.writer, i);
            }
            saveResult(*staged.writer, audioFile, entry, i == staged.count - 1, state);
        }
    }
    staged.writer.reset();
    staged.audioFile.reset();
    notifyDidProcessEntry(entry);
}

void ZVAction::finishResultsApart(Staged &staged, RunState &state)
{
    using namespace ZVActionResult;
    const std::shared_ptr<ZVFileEntry> &entry = staged.entry;
    VLAudioFile &audioFile = *staged.audioFile;
    state.code = staged.code;
    saveResult(*staged.writer, audioFile, entry, false, state);
    staged.writer.reset();
    if (state.code != kGoOn)
        return;
    entry->setStatus(ZVEntryStatus::kProcessing);

    const size_t window = std::clamp<size_t>(VLPooledJob::workerCount(), 2, kResultsWindowLimit);
    struct Made {
        std::shared_ptr<VLAudioFileWriter> writer; // null: the result is made on this thread
        int32_t code = kGoOn;
    };
    std::array<std::vector<Made>, 2> made{std::vector<Made>(window), std::vector<Made>(window)};
    // A result reads through a model of the file of its own (a model serves one thread at a
    // time), kept for the next result: opening one reads the whole analysis record.
    struct Reader {
        std::unique_ptr<ZVEntryProgress> progress; // outlives the model
        std::shared_ptr<VLAudioFile> model;
    };
    std::mutex readersLock;
    std::vector<Reader> idleReaders; // readersLock
    const QString path = entry->path();
    // The labels as counting the results left them (an extraction may clean a list).
    const std::array<QVariantList, 4> labels{audioFile.markerList()->state(), audioFile.sliceList()->state(),
                                             audioFile.regionList()->state(), audioFile.loopList()->state()};
    const auto takeReader = [&]() -> Reader {
        {
            std::lock_guard lock(readersLock);
            if (!idleReaders.empty()) {
                Reader r = std::move(idleReaders.back());
                idleReaders.pop_back();
                return r;
            }
        }
        Reader r;
        r.progress = std::make_unique<ZVEntryProgress>(*entry, m_run, false);
        r.model = VLAudioFile::createWithPath(path);
        if (!r.model)
            return {};
        r.model->markerList()->setState(labels[0]);
        r.model->sliceList()->setState(labels[1]);
        r.model->regionList()->setState(labels[2]);
        r.model->loopList()->setState(labels[3]);
        r.model->setProgressDelegate(r.progress.get());
        return r;
    };
    // The workers' writers leave their files to the run's one sync, as this thread's do.
    VLStagedSave::DeferredSync *const deferred = VLStagedSave::DeferredSync::current();
    const auto make = [&](size_t w, size_t slot, size_t index) {
        Reader reader = takeReader();
        if (!reader.model)
            return;
        Made &result = made[w][slot];
        {
            std::optional<VLStagedSave::DeferredSync::Scope> unsynced;
            if (deferred)
                unsynced.emplace(*deferred);
            result.writer = VLAudioFileWriter::createWithAudioFile(*reader.model);
            result.code = processAudioFile(*reader.model, *entry, state.settings, *result.writer, int32_t(index));
        }
        std::lock_guard lock(readersLock);
        idleReaders.push_back(std::move(reader));
    };
    const auto finish = [&](size_t w, size_t first, size_t count) {
        for (size_t slot = 0; slot < count; ++slot) {
            Made &result = made[w][slot];
            const int32_t index = int32_t(first + slot);
            if (state.code != kGoOn) {
                // Made beside a result that ended the run: never saved.
                if (result.writer)
                    result.writer->deleteFiles();
            } else {
                if (!result.writer) {
                    result.writer = VLAudioFileWriter::createWithAudioFile(audioFile);
                    result.code = processAudioFile(audioFile, *entry, state.settings, *result.writer, index);
                }
                state.code = result.code;
                saveResult(*result.writer, audioFile, entry, index == staged.count - 1, state);
                if (state.code == kGoOn && index < staged.count - 1)
                    entry->showProgress(float(index + 1) / float(staged.count));
            }
            result = Made();
        }
    };
    inTwoWindows(1, size_t(staged.count), window, make, finish, [&] { return state.code == kGoOn; });
}

void ZVAction::dropStaged(Staged &staged)
{
    if (staged.writer)
        staged.writer->deleteFiles();
    if (staged.count > 0)
        staged.entry->popStatus();
    staged.writer.reset();
    staged.audioFile.reset();
}

void ZVAction::processEntriesApart(const ZVFileEntryArray &entries, RunState &state)
{
    // Two windows: one is saved on this thread while the workers stage the next. A few
    // files each are enough for their syncs to wait side by side.
    const size_t window = std::clamp<size_t>(VLPooledJob::workerCount(), 2, kApartWindowLimit);
    std::array<std::vector<Staged>, 2> files{std::vector<Staged>(window), std::vector<Staged>(window)};
    const auto stage = [&](size_t w, size_t slot, size_t k) {
        const auto &entry = entries[k];
        // Taken before the file is opened: a save that replaces it later shows.
        auto source = ZVEntryFiles::statPath(entry->path());
        files[w][slot] = stageEntry(entry, state.settings);
        files[w][slot].source = std::move(source);
    };
    const auto changedSinceStaged = [](const Staged &s) {
        const auto now = ZVEntryFiles::statPath(s.entry->path());
        return !now || !s.source || now->inode != s.source->inode || now->device != s.source->device ||
               !now->sameTime(*s.source);
    };
    const auto finish = [&](size_t w, size_t, size_t count) {
        // The window's renames made durable together, before the next window's saves.
        VLStagedSave::FolderSyncs folders;
        for (size_t slot = 0; slot < count; ++slot) {
            Staged &staged = files[w][slot];
            if (state.code != ZVActionResult::kGoOn) {
                // Begun beside a file that ended the run: never saved.
                dropStaged(staged);
                notifyDidProcessEntry(staged.entry);
            } else {
                if (staged.audioFile && changedSinceStaged(staged)) {
                    dropStaged(staged);
                    staged = stageEntry(staged.entry, state.settings);
                }
                finishEntry(staged, state);
            }
            staged = Staged();
        }
    };
    inTwoWindows(0, entries.size(), window, stage, finish, [&] { return state.code == ZVActionResult::kGoOn; });
}

void ZVAction::saveResult(VLAudioFileWriter &writer, VLAudioFile &audioFile, const std::shared_ptr<ZVFileEntry> &entry,
                          bool lastResult, RunState &state)
{
    using namespace ZVActionResult;
    int32_t &code = state.code;
    // A result is saved only when the writer finished it cleanly.
    if (code == kGoOn && (writer.hasFailed() || !writer.hasEnded()))
        code = kModalError;
    if (code == kModalError) {
        state.runError = writer.hasFailed() ? writer.error() : VLApplication::sharedApplication()->modalError();
        if (state.runError.isNull())
            state.runError = VLError::errorWithReason(kModalError, kProcessingFiles,
                                                      QStringLiteral("The result was not written completely."));
    }
    if (code == kGoOn && state.toNewFile) {
        if (!placeNewFile(&writer, audioFile, entry, state)) {
            code = kModalError;
            entry->popStatus();
        } else if (lastResult) {
            entry->popStatus();
        }
    } else if (code == kGoOn) {
        saveInPlace(writer, audioFile, entry, state);
    } else if (code == kUnchanged && state.toNewFile) {
        code = placeNewFile(nullptr, audioFile, entry, state) ? kGoOn : kModalError;
        // Once per entry: an unchanged result before the last (a whole-file region among
        // others) must not pop what the entry showed before the run.
        if (code != kGoOn || lastResult)
            entry->popStatus();
    } else if (code == kUnchanged) {
        if (lastResult)
            entry->popStatus();
        state.results.push_back(entry);
        code = kGoOn;
    } else {
        writer.deleteFiles();
        entry->popStatus();
    }
}

bool ZVAction::placeNewFile(VLAudioFileWriter *writer, VLAudioFile &audioFile,
                            const std::shared_ptr<ZVFileEntry> &entry, RunState &state)
{
    auto created = newEntryFromSource(writer, audioFile, entry, state.destination, &state.runError);
    if (!created)
        return false;
    state.results.push_back(std::move(created));
    return true;
}

void ZVAction::saveInPlace(VLAudioFileWriter &writer, VLAudioFile &audioFile,
                           const std::shared_ptr<ZVFileEntry> &entry, RunState &state)
{
    using namespace ZVActionResult;
    // A run decides once, at its start; outside runs the setting counts now.
    const bool undo = m_run ? m_run->undoEnabled()
                            : VLDefaults::standardUserDefaults().boolForKey(key(ZVDefaultsKey::kUndoEnabled));
    VLError saveError;
    auto save = saveInPlaceOf(writer, audioFile, undo, &saveError);
    if (!save) {
        state.code = saveError.isNull() ? kCancel : kModalError;
        state.runError = saveError;
        entry->popStatus();
        return;
    }
    entry->setPath(save->currentLeadPath());
    entry->refreshNow();
    followSavedPaths(save->formerLeadPath(), save->currentLeadPath(), entry.get());
    state.results.push_back(entry);
    state.saves.push_back(std::move(*save));
    state.savedEntries.push_back(entry);
}

void ZVAction::restoreOnCancel(RunState &state)
{
    QStringList unrestored; // where the originals that could not be put back now lie
    bool restoreFailed = false;
    VLError firstFailure;
    for (size_t s = 0; s < state.saves.size(); ++s) {
        ZVSaveInfo &save = state.saves[s];
        if (save.undoPaths().isEmpty())
            continue; // saved without copies: nothing to restore from
        VLError restoreError;
        if (!save.restorePaths(&restoreError)) {
            restoreFailed = true;
            if (firstFailure.isNull())
                firstFailure = restoreError;
            VL_LOG_WARNING(kLogDomain, this, QStringLiteral("a save could not be restored: %1")
                                                 .arg(restoreError.description()));
            QStringList left;
            for (const QString &copy : save.undoPaths())
                if (VLFile::existsAtPath(copy))
                    left.append(copy);
            unrestored += ZVSaveInfo::keepUnrestored(left);
            continue;
        }
        state.savedEntries[s]->setPath(save.currentLeadPath());
        state.savedEntries[s]->refreshNow();
        followSavedPaths(save.formerLeadPath(), save.currentLeadPath(), state.savedEntries[s].get());
    }
    if (restoreFailed) {
        // Not a plain cancel: some processed files stay, their originals only in Undo.
        state.code = ZVActionResult::kModalError;
        state.runError = reportUnrestored(unrestored, firstFailure);
    }
}

void ZVAction::passOverUnopened(const std::shared_ptr<ZVFileEntry> &entry, const VLError &openError,
                                ZVActionFailures &unopened)
{
    unopened.add(QFileInfo(entry->path()).fileName(), openError);
    notifyDidProcessEntry(entry);
}

bool ZVAction::mayChangeFilesInPlace(const ZVFileEntryArray &entries, const QString &action, VLError *error)
{
    for (const auto &e : entries) {
        VLError refusal;
        if (!mayReplaceFile(e->path(), &refusal))
            return VLSetError(error, VLError(ZVActionError::instance(), ZVActionResult::kReadOnly, action, &refusal));
    }
    return true;
}

VLError ZVAction::unopenedError(const ZVActionFailures &unopened, size_t total)
{
    return unopened.error(qsizetype(total), kProcessingFiles, QStringLiteral("opened"));
}

void ZVAction::followSavedPaths(const QString &formerLeadPath, const QString &currentLeadPath,
                                const ZVFileEntry *except)
{
    if (formerLeadPath.isEmpty())
        return;
    // A file that only the saved entry shows (the usual case) needs no walk of the tree.
    const bool exceptShowsIt = except && (except->path() == formerLeadPath || except->path() == currentLeadPath);
    const int shownBy = ZVEntry::liveEntriesWithPath(formerLeadPath) +
                        (currentLeadPath != formerLeadPath ? ZVEntry::liveEntriesWithPath(currentLeadPath) : 0);
    if (shownBy <= (exceptShowsIt ? 1 : 0))
        return;
    ZVEntryArray shown;
    onMain([&] { shown = ZVWorkspace::workspace()->tree().entriesShowingSavedFile(formerLeadPath, currentLeadPath); });
    const bool fromMain = isInMainThread();
    for (const auto &e : shown) {
        if (e.get() == except)
            continue;
        // Read again whatever the file's time says: a file replaced under its own name
        // within the file system's time resolution would look unchanged to refresh().
        if (const auto file = std::dynamic_pointer_cast<ZVFileEntry>(e)) {
            file->setPath(currentLeadPath);
            file->refreshNow();
        } else {
            onMain([&] {
                e->setPath(currentLeadPath);
                e->refresh();
            });
        }
        if (!fromMain)
            ZVWorkspace::workspace()->tree().postReloadEntry(e);
    }
}

std::shared_ptr<ZVFileEntry> ZVAction::newEntryFromSource(VLAudioFileWriter *writer, VLAudioFile &source,
                                                          const std::shared_ptr<ZVFileEntry> &entry,
                                                          const QVariantMap &destination, VLError *error)
{
    QString folder = VLValue::stringForKey(destination, key(ZVInstructionKey::kDirectory));
    if (folder.isEmpty())
        folder = QFileInfo(entry->path()).absolutePath();
    const QString target = QDir(folder).filePath(QFileInfo(entry->path()).fileName());
    const QString path = writer ? saveNewFileToPath(*writer, target, forceCounting(), error, &m_nextNumbers[target])
                                : copyUnchangedSource(source, target, error);
    if (path.isEmpty())
        return nullptr;
    auto created = writer ? ZVFileEntry::createWithWrittenFile(path, *writer) : ZVFileEntry::createWithPath(path);
    if (!created) {
        // A result nobody can find is no result: remove what was placed.
        if (const auto placed = VLAudioFile::audioFileWithPath(path))
            placed->deleteFiles();
        else
            VLFile::deleteFileAtPath(path);
        VLSetError(error, VLError::errorWithReason(ZVActionResult::kModalError, kProcessingFiles,
                                                   QStringLiteral("The new file %1 could not be read back.").arg(path)));
        return nullptr;
    }
    if (!VLValue::boolForKey(destination, key(ZVInstructionKey::kAddToList), true))
        return created;
    const bool fromMain = isInMainThread();
    const QString createdFolder = QFileInfo(path).absolutePath();
    onMain([&] {
        ZVWorkspace *workspace = ZVWorkspace::workspace();
        const ZVEntryArray shownFolders = workspace->tree().rootGroup()->entriesWithPath(createdFolder);
        if (ZVEntry *parent = entry->parent(); parent && !parent->containerIsImmutable()) {
            const size_t index = parent->indexOfEntry(entry.get());
            parent->insertEntry(created, index == ZVEntry::kNotFound ? parent->entryCount() : index + 1);
            if (const auto p = parent->weak_from_this().lock())
                postReloadEntryAndChildren(p, fromMain);
        } else if (parent) {
            // A folder entry showing where the file landed lists it: the result is the entry
            // shown there, so that what the run answers is what the list shows.
            std::shared_ptr<ZVFileEntry> shown;
            if (ZVFileEntry::acceptsPath(path))
                for (const auto &e : shownFolders)
                    if (const auto folder = std::dynamic_pointer_cast<ZVFolderEntry>(e); folder && !shown)
                        shown = folder->adoptNewFile(created);
            if (shown) {
                created = shown;
            } else {
                // A folder or smart group cannot take it, and the run was asked to add it:
                // the root after the container's top-level entry can.
                const auto root = workspace->tree().rootGroup();
                root->insertEntry(created, ZVWorkspaceFiles::rootIndexAfterTopLevelEntry(workspace, entry.get()));
                postReloadEntryAndChildren(root, fromMain);
            }
        }
        for (const auto &shown : shownFolders) {
            shown->refresh();
            postReloadEntryAndChildren(shown, fromMain);
        }
    });
    return created;
}

void ZVAction::notifyWillProcessWithAction(uint64_t count)
{
    const QVariantMap info{{QStringLiteral("title"), verb()}, {QStringLiteral("maximum"), quint64(count)}};
    callWorkspace([info, tag = runTag()](ZVWorkspace &ws) { ws.runController().willProcessWithAction(tag, info); });
}

void ZVAction::notifyWillProcessEntry(const std::shared_ptr<ZVFileEntry> &entry)
{
    callWorkspace([entry, tag = runTag()](ZVWorkspace &ws) { ws.runController().willProcessEntry(tag, entry); });
}

void ZVAction::notifyDidProcessEntry(const std::shared_ptr<ZVFileEntry> &entry)
{
    callWorkspace([entry, tag = runTag()](ZVWorkspace &ws) { ws.runController().didProcessEntry(tag, entry); });
}

void ZVAction::notifyDidProcessWithAction(const ZVSaveInfoList &undoList, const ZVFileEntryArray &results,
                                          const QString &undoSelector)
{
    notifyDidProcess(ZVSaveInfo::dataFromList(undoList), results, undoSelector);
}

void ZVAction::notifyDidProcessWithAction(const QVariantList &undoList, const ZVFileEntryArray &results,
                                          const QString &undoSelector)
{
    // Nothing to undo travels as no archive: main then registers no step without reading one.
    notifyDidProcess(undoList.isEmpty() ? QByteArray() : VLPropertyList::toBinary(undoList), results, undoSelector);
}

void ZVAction::notifyDidProcess(const QByteArray &undoArchive, const ZVFileEntryArray &results,
                                const QString &undoSelector)
{
    QStringList paths;
    QSet<QString> seen;
    for (const auto &r : results)
        r->addFileEntryPathsToArray(paths, seen);
    const QVariantMap info{{QStringLiteral("actionName"), name()},
                           {QStringLiteral("results"), paths},
                           {QStringLiteral("undoList"), undoArchive},
                           {QStringLiteral("undoSelector"), undoSelector}};
    callWorkspace([info, tag = runTag()](ZVWorkspace &ws) { ws.runController().didProcessWithAction(tag, info); });
}
