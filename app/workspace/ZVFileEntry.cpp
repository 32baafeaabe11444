/*
 * Follows one audio file on disk: reads its header into the entry's info, keeps a small stack of
 * statuses, shows progress and carries out the file commands. A read comes either from refresh,
 * which compares the file's time first, or from readFile, which touches no entry and leaves its
 * result to applyRead. Info is replaced on the main thread, directly or through onMain or a posted
 * call, while status has its own lock and an atomic copy of the top. File time and open error
 * share m_lock, so no caller may hold it when it starts a read.
 */
#include "ZVFileEntry.h"

#include "VLApplication.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLAudioFileError.h"
#include "VLAudioFilename.h"
#include "VLChannelsList.h"
#include "VLFile.h"
#include "VLPrompt.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "VLWaveformCache.h"
#include "ZVEntryContext.h"
#include "ZVEntryFiles.h"
#include "ZVPlatformWorkspace.h"
#include "ZVPostedInfo.h"
#include "ZVStrings.h"

#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <thread>

#include <cerrno>
#include <chrono>
#include <cmath>

using namespace ZVEntryFiles;

namespace {

const QString kPathKey = QStringLiteral("path");
const QString kNameKey = QStringLiteral("name");

// Guards the replaceable clock, which one thread may set while another asks for the time.
std::mutex s_clockLock;
ZVFileEntry::Clock s_clock; // s_clockLock

// Seconds from a steady clock, so a change of the system time does not disturb the progress
// interval. A replacement clock runs under the lock and must not call setClock, which would wait
// for itself.
double now()
{
    {
        std::lock_guard lock(s_clockLock);
        if (s_clock)
            return s_clock();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Relaxed order is enough, as the flag stands alone and announces no other data.
std::atomic<bool> s_rexAvailable{false};

bool rexAvailable()
{
    return s_rexAvailable.load(std::memory_order_relaxed);
}

// The status that an open attempt's outcome gives; none leaves info and status as they
// are (cancelled, or a code that no table row names).
std::optional<int> statusForOpenError(const VLError &error)
{
    if (VLFile::isFileError(error))
        return ZVEntryStatus::kNotFound;
    // Codes mean something only within their domain, so a foreign error has to leave before the
    // switch.
    if (!error.isInDomain(VLAudioFileError::instance()))
        return std::nullopt;
    switch (error.code()) {
    case VLAudioFileError::UnsupportedFormat:
        return ZVEntryStatus::kUnsupported;
    case VLAudioFileError::ChunkVerificationFailed:
    case VLAudioFileError::Corrupt:
    case VLAudioFileError::MissingRequiredData:
    case VLAudioFileError::FileSizeIncorrect:
    case VLAudioFileError::NoData:
    case VLAudioFileError::InitializationFailed:
        return ZVEntryStatus::kBadFile;
    default:
        return std::nullopt;
    }
}

// What an entry knows of a file it could not read: its path and name.
ZVEntryInfo defaultInfo(const QString &path)
{
    ZVEntryInfo info;
    info.insert(kPathKey, path);
    info.insert(kNameKey, QFileInfo(path).fileName());
    return info;
}

// The audio file's fields under the entry's path (a field of that name wins).
ZVEntryInfo entryInfo(const QString &path, const QVariantMap &fields)
{
    ZVEntryInfo info;
    info.insert(kPathKey, path);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        info.insert(it.key(), it.value());
    return info;
}

} // namespace

ZVFileEntry::ZVFileEntry() : ZVEntry(true, false) {}

// Entries must be owned by a shared_ptr: posted info, redraws and the collecting methods all
// obtain one from the entry itself.
std::shared_ptr<ZVFileEntry> ZVFileEntry::create()
{
    return std::shared_ptr<ZVFileEntry>(new ZVFileEntry());
}

// Null means an empty path or a type that is not accepted, not a missing file. A missing "x.wav"
// passes by its extension, and refresh then gives the entry the status kNotFound. The path is set
// first because refresh reads it.
std::shared_ptr<ZVFileEntry> ZVFileEntry::createWithPath(const QString &path)
{
    if (path.isEmpty() || !acceptsPath(path))
        return nullptr;
    auto entry = create();
    entry->setPath(entryPathForPath(path));
    entry->refresh();
    return entry;
}

// Takes the fields from the writer that has just made the file, which saves opening it again. If
// the writer does not vouch for the file, the stat fails or finds a directory, or the writer has
// no fields for that size, the file is read in the normal way.
std::shared_ptr<ZVFileEntry> ZVFileEntry::createWithWrittenFile(const QString &path, const VLAudioFileWriter &writer)
{
    if (path.isEmpty() || !acceptsPath(path))
        return nullptr;
    const QString entryPath = entryPathForPath(path);
    // One stat serves the entry's time and the writer's size.
    const auto stat = writer.vouchesForFile(entryPath) ? statPath(entryPath) : std::nullopt;
    const auto written = stat && !stat->isDirectory ? writer.writtenFileEntry(entryPath, stat->size) : std::nullopt;
    if (!written)
        return createWithPath(path);
    auto entry = create();
    // Nobody holds the entry yet: its path needs no round trip to main.
    entry->replaceInfo(defaultInfo(entryPath));
    // Must come before loadInfo, which builds the new info from path().
    entry->storePath(entryPath);
    entry->loadInfo(written->fields, written->analysed, stat);
    return entry;
}

// With checkType false the type test is skipped, and with it the look at the file's type code on
// disk.
std::shared_ptr<ZVFileEntry> ZVFileEntry::createUnloaded(const QString &path, bool checkType)
{
    if (path.isEmpty() || (checkType && !acceptsPath(path)))
        return nullptr;
    auto entry = create();
    const QString entryPath = entryPathForPath(path);
    // The name shows (and sorts) before the header is read.
    entry->replaceInfo(defaultInfo(entryPath));
    entry->storePath(entryPath);
    // Pushed and not set, because applyRead takes exactly this status off again when the loader's
    // result arrives.
    entry->pushStatus(ZVEntryStatus::kBusy);
    return entry;
}

// Runs without an entry, so a pool thread can call it. The result is one of four: not found,
// unchanged since `since`, info with a status, or neither, which tells applyRead to keep what the
// entry has. Without `since` the file is opened whatever its time.
ZVFileEntry::ReadResult ZVFileEntry::readFile(const QString &path, const std::optional<FileStat> &since)
{
    ReadResult r;
    r.path = path;
    // Taken before the file is opened: if the file changes during the read, the older time is
    // recorded and the next refresh notices the difference.
    r.stat = statPath(path);
    if (!r.stat) {
        r.notFound = true;
        r.info = defaultInfo(path);
        return r;
    }
    if (since && since->sameTime(*r.stat)) {
        r.unchanged = true;
        return r;
    }
    VLError error;
    const auto audioFile = VLAudioFile::createWithPath(path, &error);
    // A warning still counts as opened; the fields are usable.
    if (audioFile && (error.isNull() || VLAudioFileError::isWarning(error))) {
        r.info = entryInfo(path, audioFile->fileEntry());
        const auto &channels = audioFile->channelsList();
        r.status = channels && channels->hasWaveformsOfType(0) ? ZVEntryStatus::kReady : ZVEntryStatus::kNeedsAnalysis;
        return r;
    }
    if (audioFile)
        return r; // opened with an error that names no state: the entry stays as it is
    if (const auto newStatus = statusForOpenError(error)) {
        r.info = defaultInfo(path);
        r.status = *newStatus;
        r.openError = error;
    }
    return r;
}

// The results have their full size from the start and each task writes only its own slot. They
// need no lock and keep the order of the requests.
std::vector<ZVFileEntry::ReadResult> ZVFileEntry::readFiles(const std::vector<ReadRequest> &requests)
{
    // As many threads as the entry loader's pool.
    std::vector<ReadResult> results(requests.size());
    ZVEntryFiles::onThreads(requests.size(), 4, 32,
                            [&](size_t i) { results[i] = readFile(requests[i].path, requests[i].since); });
    return results;
}

// Applies a readFile result to this entry. A read outside the loader raises m_infoGeneration, so
// that a loader read asked for earlier can be told from newer info.
void ZVFileEntry::applyRead(const ReadResult &r, bool forLoader)
{
    // Busy has to go first, or it would hide a kNotFound below it from the pop further down. A
    // stack of busy, not found, ready becomes not found, ready and then ready, where an unchanged
    // file leaves it.
    if (forLoader)
        popStatusIfTop(ZVEntryStatus::kBusy);
    if (r.notFound) {
        replaceInfo(r.info);
        setOpenError({});
        pushStatus(ZVEntryStatus::kNotFound);
        return;
    }
    popStatusIfTop(ZVEntryStatus::kNotFound);
    if (r.unchanged)
        return;
    // Empty info means the read learned nothing that names a state, so info, time and open error
    // stay as they are.
    if (!r.info.isEmpty()) {
        if (!forLoader)
            ++m_infoGeneration;
        replaceInfo(r.info);
        std::lock_guard lock(m_lock);
        m_modificationStat = r.stat;
        m_openError = r.openError;
    }
    if (r.status)
        setStatus(*r.status);
}

VLError ZVFileEntry::openError() const
{
    std::lock_guard lock(m_lock);
    return m_openError;
}

void ZVFileEntry::setOpenError(const VLError &error)
{
    std::lock_guard lock(m_lock);
    m_openError = error;
}

QString ZVFileEntry::openFailureText() const
{
    return reasonText(openError());
}

// The model stores POSIX codes negated, hence -EACCES and not EACCES.
bool ZVFileEntry::isPermissionError(const VLError &error)
{
    return error.domain() == QLatin1String("VLPOSIXErrorDomain") &&
           (error.code() == -EACCES || error.code() == -EPERM);
}

// Walks from the outer error to its causes and joins their reasons in that order, leaving out
// blank ones and repeats, as a cause often says the same as the error around it. Without a reason
// the text is null.
QString ZVFileEntry::reasonText(const VLError &error)
{
    QStringList reasons;
    for (const VLError *e = &error; e && !e->isNull(); e = e->underlyingError()) {
        const QString reason = e->failureReason().trimmed();
        if (!reason.isEmpty() && !reasons.contains(reason))
            reasons.append(reason);
    }
    if (reasons.isEmpty())
        return {};
    // The model's reasons are lower-case clauses ("the file is corrupt."): a sentence here.
    QString text = reasons.join(QLatin1Char(' '));
    // There is a first character, since blank reasons were left out above.
    text[0] = text[0].toUpper();
    return text;
}

std::optional<FileStat> ZVFileEntry::modificationStat() const
{
    std::lock_guard lock(m_lock);
    return m_modificationStat;
}

// The extension is tried first because it needs no disk access, and without regard to case, so
// "TAKE.WAV" passes. Only when it fails is the file's type code read, which lets a file without an
// extension in. REX2 files need the library by either route.
bool ZVFileEntry::acceptsPath(const QString &path)
{
    static const QSet<uint32_t> types = {VLFourCC("AIFF"), VLFourCC("AIFC"), VLFourCC("WAVE"),
                                         VLFourCC(".WAV"), VLFourCC("Sd2f"), VLFourCC("SFIL"),
                                         VLFourCC("REX ")};
    static const QSet<QString> extensions = {
        QStringLiteral("wav"), QStringLiteral("aif"), QStringLiteral("aiff"),
        QStringLiteral("rex"), QStringLiteral("sd2"), QStringLiteral("sd"),
        QStringLiteral("caf"), QStringLiteral("au"),  QStringLiteral("rcy")};
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extensions.contains(extension))
        return true;
    if (extension == QLatin1String("rx2") && rexAvailable())
        return true;
    const uint32_t type = VLFile::typeCodeAtPath(path);
    return types.contains(type) || (type == VLFourCC("REX2") && rexAvailable());
}

bool ZVFileEntry::REXLibraryAvailable()
{
    return rexAvailable();
}

void ZVFileEntry::setREXLibraryAvailable(bool available)
{
    s_rexAvailable.store(available, std::memory_order_relaxed);
}

// Maps a member of a set of channel files to its left file, so that the whole set shares one entry
// path: "song.R" and "song.Lfe" both become "song.L". The match is case-sensitive, and whether the
// left file exists is not checked here.
QString ZVFileEntry::entryPathForPath(const QString &path)
{
    static const QSet<QString> members = {
        QStringLiteral("R"),  QStringLiteral("C"),  QStringLiteral("Lfe"), QStringLiteral("Ls"),
        QStringLiteral("Rs"), QStringLiteral("Cs"), QStringLiteral("Lc"),  QStringLiteral("Rc"),
        QStringLiteral("Lw"), QStringLiteral("Rw"), QStringLiteral("Lh"),  QStringLiteral("Rh"),
        QStringLiteral("Lsb"), QStringLiteral("Rsb")};
    const QString extension = QFileInfo(path).suffix();
    if (!members.contains(extension))
        return path;
    return path.left(path.size() - extension.size()) + QLatin1Char('L');
}

// ------------------------------------------------------------------------------ loading

void ZVFileEntry::refresh()
{
    // Opens the file only when its time differs from the one recorded with the info. Once the file
    // is back, the status from before it went missing returns from the stack.
    const QString p = path();
    if (p.isEmpty())
        return; // no path: nothing to follow
    const auto current = statPath(p);
    if (!current) {
        loadDefaultInfo();
        setOpenError({});
        pushStatus(ZVEntryStatus::kNotFound);
        return;
    }
    popStatusIfTop(ZVEntryStatus::kNotFound);
    {
        // The block gives the lock back before refreshNow, whose loadInfo takes it again, possibly
        // on main while this thread waits.
        std::lock_guard lock(m_lock);
        if (m_modificationStat && m_modificationStat->sameTime(*current))
            return;
    }
    refreshNow();
}

// Opens the file whatever its time, which repair needs after changing it. The outcomes match those
// of readFile but are applied at once.
void ZVFileEntry::refreshNow()
{
    const QString p = path();
    if (p.isEmpty())
        return;
    VLError error;
    const auto audioFile = VLAudioFile::createWithPath(p, &error);
    if (audioFile && (error.isNull() || VLAudioFileError::isWarning(error))) {
        loadInfoFromAudioFile(*audioFile);
        return;
    }
    // Opened, but with an error that is no warning: the entry keeps its info and status.
    if (audioFile)
        return;
    const auto newStatus = statusForOpenError(error);
    if (!newStatus)
        return;
    loadDefaultInfo();
    setOpenError(error);
    setStatus(*newStatus);
}

void ZVFileEntry::loadDefaultInfo()
{
    ZVEntryInfo info = defaultInfo(path());
    // The lambda borrows `info` by reference, which relies on onMain having run it before it
    // returns.
    onMain([this, &info] { replaceInfo(std::move(info)); });
}

void ZVFileEntry::loadInfoFromAudioFile(const VLAudioFile &audioFile)
{
    // The time is taken after the file was opened or analysed. Analysis writes into the file, and
    // an earlier time would make the next refresh take that for a foreign change.
    const auto stat = statPath(path());
    const auto &channels = audioFile.channelsList();
    loadInfo(audioFile.fileEntry(), channels && channels->hasWaveformsOfType(0), stat);
}

namespace {
// The depth of ZVPostedInfo scopes on this thread.
thread_local int t_postedInfo = 0;
} // namespace

// While such a scope lives on a work thread, loadInfo posts its info to main and goes on without
// waiting. Scopes nest by the counter.
ZVPostedInfo::ZVPostedInfo()
{
    ++t_postedInfo;
}

ZVPostedInfo::~ZVPostedInfo()
{
    // Main runs posted calls in order: once this one ran, every info posted before it is in.
    if (--t_postedInfo == 0 && !VLMainThread::isMainThread())
        VLMainThread::blockingCall([] {});
}

bool ZVPostedInfo::isPosting()
{
    return t_postedInfo > 0 && !VLMainThread::isMainThread();
}

// The info is built on the calling thread and only put in place on main. The posted call owns a
// copy of what it needs, as the arguments are gone by the time it runs.
void ZVFileEntry::loadInfo(const QVariantMap &fileEntry, bool analysed, const std::optional<ZVEntryFiles::FileStat> &stat)
{
    auto apply = [info = entryInfo(path(), fileEntry), stat](ZVFileEntry &entry) mutable {
        ++entry.m_infoGeneration;
        entry.replaceInfo(std::move(info));
        std::lock_guard lock(entry.m_lock);
        entry.m_modificationStat = stat;
        entry.m_openError = {};
    };
    // The shared pointer keeps the entry alive until the posted call has run. If the entry cannot
    // provide one, the info takes the waiting route.
    const auto self =
        ZVPostedInfo::isPosting() ? std::static_pointer_cast<ZVFileEntry>(weak_from_this().lock()) : nullptr;
    if (self)
        VLMainThread::post([self, apply = std::move(apply)]() mutable { apply(*self); });
    else
        onMain([this, &apply] { apply(*this); });
    // Set at once on the calling thread, so in a posting scope the new status can show before the
    // new info.
    setStatus(analysed ? ZVEntryStatus::kReady : ZVEntryStatus::kNeedsAnalysis);
}

// Answers true only when the pass finished and its info was loaded. A file that does not open, a
// failure and a stop all lead back to kNeedsAnalysis, so the file can be collected for analysis
// again.
bool ZVFileEntry::analyze(const ZVRunHandle &run)
{
    const auto audioFile = VLAudioFile::createWithPath(path());
    if (!audioFile) {
        setStatus(ZVEntryStatus::kNeedsAnalysis);
        return false;
    }
    ZVEntryProgress progress(*this, run);
    audioFile->setProgressDelegate(&progress);
    // Set before the pass starts, because showProgress adds its fraction to the state on top.
    setStatus(ZVEntryStatus::kAnalysing);
    // The pass also writes the record into the file, so the next launch finds it.
    const bool ok = audioFile->analyze(true);
    if (ok)
        loadInfoFromAudioFile(*audioFile);
    else
        setStatus(ZVEntryStatus::kNeedsAnalysis);
    return ok;
}

// Opens the file anew on each call. It can answer null even when hasAudioFile is true, since the
// file may have changed or gone after its status was set.
std::shared_ptr<VLAudioFile> ZVFileEntry::audioFile() const
{
    return hasAudioFile() ? VLAudioFile::createWithPath(path()) : nullptr;
}

// Judges by the status alone, without touching the disk. stateOfStatus drops the progress
// fraction, so a state counts the same while it progresses; busy, missing and bad files answer
// false.
bool ZVFileEntry::hasAudioFile() const
{
    switch (ZVEntryStatus::stateOfStatus(status())) {
    case ZVEntryStatus::kNeedsAnalysis:
    case ZVEntryStatus::kReady:
    case ZVEntryStatus::kProcessed:
    case ZVEntryStatus::kPlaying:
        return true;
    default:
        return false;
    }
}

QDateTime ZVFileEntry::modificationDate() const
{
    std::lock_guard lock(m_lock);
    if (!m_modificationStat)
        return {};
    // 10 s and 250,000,000 ns give 10,250 ms; what is below a millisecond is cut off.
    return QDateTime::fromMSecsSinceEpoch(m_modificationStat->seconds * 1000 +
                                          m_modificationStat->nanoseconds / 1000000);
}

// ------------------------------------------------------------------------- status stack

float ZVFileEntry::status() const
{
    // Reads the atomic copy of the top without the lock. That holds as long as each change of
    // m_status[0] stores m_statusTop as well, under m_statusLock.
    return m_statusTop.load(std::memory_order_relaxed);
}

// Replaces the top only, so what was pushed below it can still come back by a pop.
void ZVFileEntry::setStatusFloat(float value)
{
    std::lock_guard lock(m_statusLock);
    m_status[0] = value;
    m_statusTop.store(value, std::memory_order_relaxed);
}

void ZVFileEntry::setStatus(int32_t value)
{
    setStatusFloat(float(value));
}

// Lays a passing status over the present one: pushing busy on ready gives busy, ready. A status
// that is already on top is not pushed again, so one pop undoes repeated pushes; when the stack is
// full, the deepest one falls off.
void ZVFileEntry::pushStatus(int32_t value)
{
    std::lock_guard lock(m_statusLock);
    if (float(value) == m_status[0])
        return;
    // Runs from the bottom up; the other way round would copy the top into each slot.
    for (int i = kStatusDepth - 1; i > 0; --i)
        m_status[i] = m_status[i - 1];
    m_status[0] = float(value);
    m_statusTop.store(m_status[0], std::memory_order_relaxed);
}

// The caller holds m_statusLock. The slot that comes free at the bottom becomes 0.
void ZVFileEntry::popStatusUnlocked()
{
    for (int i = 0; i < kStatusDepth - 1; ++i)
        m_status[i] = m_status[i + 1];
    m_status[kStatusDepth - 1] = 0.0f;
    m_statusTop.store(m_status[0], std::memory_order_relaxed);
}

void ZVFileEntry::popStatus()
{
    std::lock_guard lock(m_statusLock);
    popStatusUnlocked();
}

// Test and pop share one lock, so another thread cannot put a new status on top between them and
// lose it to this pop.
void ZVFileEntry::popStatusIfTop(int32_t value)
{
    std::lock_guard lock(m_statusLock);
    if (m_status[0] == float(value))
        popStatusUnlocked();
}

std::array<float, ZVFileEntry::kStatusDepth> ZVFileEntry::statusStack() const
{
    std::lock_guard lock(m_statusLock);
    return m_status;
}

// ---------------------------------------------------------------------- progress delegate

void ZVFileEntry::setClock(Clock clock)
{
    std::lock_guard lock(s_clockLock);
    s_clock = std::move(clock);
}

// Starts the interval at the present time, so the first progress shows only after
// kProgressInterval has passed.
void ZVFileEntry::reset()
{
    m_lastUpdateTime.store(now(), std::memory_order_relaxed);
}

// Answers whether the progress was shown. Calls within kProgressInterval of the last shown one
// change nothing, so a tight processing loop does not flood main with redraws.
bool ZVFileEntry::showProgress(float fraction)
{
    const double t = now();
    const double elapsed = t - m_lastUpdateTime.load(std::memory_order_relaxed);
    if (!(elapsed > kProgressInterval))
        return false;
    m_lastUpdateTime.store(t, std::memory_order_relaxed);
    // NaN counts as nothing done; above 1 the state moves on by exactly one.
    double part = std::isnan(fraction) ? 0.0 : std::min(double(fraction), 1.0);
    // After the minimum above only minus infinity can still be infinite, and it counts as nothing
    // done.
    if (std::isinf(part))
        part = 0.0;
    {
        std::lock_guard lock(m_statusLock);
        // The old fraction is dropped before the new one is added: 2.25 followed by progress 0.5
        // gives 2.5, not 2.75.
        const double value = double(ZVEntryStatus::stateOfStatus(m_status[0])) + part;
        m_status[0] = float(value);
        m_statusTop.store(m_status[0], std::memory_order_relaxed);
    }
    postRedraw();
    if (const auto platform = context()->platformWorkspace())
        platform->keepAwake();
    return true;
}

int ZVEntryProgress::update(float fraction)
{
    // Read before the (throttled) redraw, so the answer is never older than the progress.
    const int stop = m_run ? m_run->stopCode() : ZVStopCode::kGoOn;
    // Progress may be hidden, yet the stop code is still answered, so a silent pass can be stopped
    // too.
    if (m_shows)
        m_entry.showProgress(fraction);
    return stop;
}

// The same step for callers that expect a yes or no with an error. A modal error is fetched from
// the application, which holds its details; other stop codes become a progress error. `error` may
// be null.
bool ZVEntryProgress::update(float fraction, VLError *error)
{
    const int result = update(fraction);
    if (result == VLProgressContinue)
        return true;
    if (error) {
        if (result == VLProgressModalError)
            *error = VLApplication::sharedApplication()->modalError();
        else
            *error = VLProgressError::errorWithCode(result, QStringLiteral("Processing"));
    }
    return false;
}

void ZVFileEntry::postRedraw()
{
    // The weak pointer lets the entry go while its redraw still waits.
    context()->postReloadEntry(weak_from_this());
}

// ------------------------------------------------------------------------------ commands

namespace {
// The files a set stands for when it will not open as audio: every member the name
// record finds, the entry's own path included.
QStringList memberPaths(const QString &path)
{
    QStringList paths = VLAudioFilename::createWithPath(path).paths();
    if (!paths.contains(path))
        paths.prepend(path);
    return paths;
}

// Removes or trashes the files of the set at `path`; answers whether none is left.
bool disposeOfFiles(const QString &path, bool toTrash)
{
    if (!somethingAtPath(path))
        return true; // a missing file's entry goes
    QStringList paths;
    if (const auto audioFile = VLAudioFile::createWithPath(path)) {
        // The list is taken before the files go, for the check at the end to look at the same
        // files.
        paths = audioFile->paths();
        if (toTrash)
            audioFile->moveToTrash();
        else
            audioFile->deleteFiles();
    } else {
        paths = memberPaths(path);
        for (const QString &p : paths) {
            if (!somethingAtPath(p))
                continue;
            const bool gone = toTrash ? VLFile::trashPath(p) : VLFile::deleteFileAtPath(p);
            // Only a file that really went loses its cached waveform; one that could not be
            // removed keeps it.
            if (gone)
                VLWaveformCache::removeEntryAtPath(p);
        }
    }
    // The answer comes from the disk and not from the calls above, so one member left behind makes
    // the whole set count as not removed.
    for (const QString &p : paths)
        if (somethingAtPath(p))
            return false;
    return true;
}
} // namespace

void ZVFileEntry::openInFinder()
{
    if (const auto p = context()->platformWorkspace())
        p->open(path());
}

void ZVFileEntry::showInFinder()
{
    if (const auto p = context()->platformWorkspace())
        p->reveal({path()});
}

void ZVFileEntry::openWithApplication(const QString &application)
{
    if (const auto p = context()->platformWorkspace())
        p->openWithApplication(path(), application);
}

void ZVFileEntry::moveToPath(const QString &folder)
{
    moveItemToPath(folder, false);
}

void ZVFileEntry::copyToPath(const QString &folder, const std::shared_ptr<ZVEntry> &group)
{
    // The last argument makes an empty entry of this kind for the copy.
    copyItemToPath(folder, false, group, [] { return create(); });
}

void ZVFileEntry::moveToTrash()
{
    trashItem(disposeOfFiles);
}

bool ZVFileEntry::deleteFiles()
{
    return deleteItem(disposeOfFiles);
}

void ZVFileEntry::repair()
{
    if (status() != float(ZVEntryStatus::kBadFile))
        return;
    if (VLAudioFile::repairAtPath(path())) {
        // Not refresh, which would skip the file if the repair left its time unchanged.
        refreshNow();
        // A changed size field is no repair while the file still does not open.
        if (status() != float(ZVEntryStatus::kBadFile) && status() != float(ZVEntryStatus::kUnsupported))
            return;
    }
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Warning;
    prompt.messageText = ZVStrings::localizedStringWithName(QStringLiteral("Repair Failed"), name());
    prompt.informativeText = ZVStrings::localizedString(QStringLiteral("Repair Failed Info"));
    // What still stops the file from opening, as the model says it.
    if (const QString reason = openFailureText(); !reason.isEmpty())
        prompt.informativeText += QLatin1Char('\n') + reason;
    prompt.identifier = QStringLiteral("ZVEntry:Repair Failed");
    VLPrompts::run(prompt);
}

// -------------------------------------------------------------------------- tree, state

void ZVFileEntry::collectEntriesToAnalyze(ZVEntryArray &array)
{
    // One copy of the stack, so the top and the status below it belong to the same moment.
    const auto stack = statusStack();
    if (stack[0] == float(ZVEntryStatus::kNeedsAnalysis))
        array.push_back(shared_from_this());
    else if (stack[0] == float(ZVEntryStatus::kBusy) && stack[1] == float(ZVEntryStatus::kNeedsAnalysis))
        m_analysisPassedOver = true; // the loader asks again when its read lands
}

// An entry reached twice, say through two containers, is added once, at its first place.
void ZVFileEntry::addFileEntriesToArray(ZVEntryArray &array, std::unordered_set<const ZVEntry *> &seen)
{
    if (seen.insert(this).second)
        array.push_back(shared_from_this());
}

// Here duplicates go by path and not by entry, so two entries for one file give a single path.
void ZVFileEntry::addFileEntryPathsToArray(QStringList &array, QSet<QString> &seen)
{
    const QString p = path();
    if (p.isEmpty() || seen.contains(p))
        return;
    seen.insert(p);
    array.append(p);
}

QVariantMap ZVFileEntry::state() const
{
    QVariantMap s = ZVEntry::state();
    s.insert(kPathKey, path());
    return s;
}

void ZVFileEntry::setState(const QVariantMap &state)
{
    // A missing path, or one that is not a string, leaves the entry as it was. Nothing is read
    // from disk here, so a refresh has to follow.
    const auto p = state.constFind(kPathKey);
    if (p != state.constEnd() && VLValue::isString(*p))
        setPath(p->toString());
}

// The path is held twice, in the entry and under "path" in its info, and the early return needs
// both to agree. The other info, such as the name, still describes the old file until it is read
// again.
void ZVFileEntry::setPath(const QString &newPath)
{
    // A save in place keeps the name: no round trip to main for nothing.
    if (path() == newPath && VLValue::toString(infoValue(kPathKey)) == newPath)
        return;
    onMain([this, &newPath] {
        storePath(newPath);
        setInfoValue(kPathKey, newPath);
    });
}

QString ZVFileEntry::name() const
{
    // The file list asks for it per row: the typed slot first, without a QVariant.
    QString name;
    if (infoText(ZVEntryInfo::Name, &name))
        return name;
    // Reached when the slot holds no plain text; a value of another type is converted.
    return VLValue::toString(infoValue(ZVEntryInfo::Name));
}

// Changes the shown name only; the path and the file on disk keep theirs.
void ZVFileEntry::setName(const QString &newName)
{
    onMain([this, &newName] { setInfoValue(kNameKey, newName); });
}

ZVColor ZVFileEntry::color() const
{
    // An exact comparison: ready with a progress fraction added is drawn grey.
    return status() == float(ZVEntryStatus::kReady) ? ZVColor::black() : ZVColor::grey();
}
