// ZVFileEntry: one audio file (or one split set of per-channel files) in the tree.
//
// It decides which paths are accepted (a type filter, then the split-member mapping:
// "Piano.R" stands as "Piano.L"), keeps the file's values in its info, keeps an 8-deep
// status stack, re-reads the file when it changes and analyses it. During analysis and
// processing it shows the progress of its file (ZVEntryProgress, below, is the audio
// file's progress delegate then, answering the stop code of the run at work).
//
// Threads: analyze, refresh, refreshNow, setPath, the status stack and the progress
// members may run on the work thread. They read files there and apply what they read
// (path, info, modification date) on the main thread through a blocking call, or inside a
// run's pass over its files (ZVPostedInfo) through a posted one. The
// status stack is shared: every change is one operation under a brief lock, its top also
// kept in an atomic that status() reads without the lock. Redraws are posted to the main
// thread with a weak reference, so a redraw never keeps an entry alive.
#pragma once

#include "VLError.h"
#include "VLProgressDelegate.h"
#include "ZVEntry.h"
#include "ZVEntryFiles.h"
#include "ZVRunRegistry.h"

#include <array>
#include <atomic>
#include <functional>
#include <utility>
#include <optional>

class VLAudioFile;
class VLAudioFileWriter;

class ZVFileEntry : public ZVEntry {
public:
    static constexpr const char *kClassName = "ZVFileEntry";
    static constexpr int kStatusDepth = 8;
    // Seconds between two redraws of one entry's progress.
    static constexpr double kProgressInterval = 0.5;

    // An entry with no path, empty info and a stack of zeros.
    static std::shared_ptr<ZVFileEntry> create();
    // Type filter and split mapping, then refresh; null when the path is refused.
    static std::shared_ptr<ZVFileEntry> createWithPath(const QString &path);
    // The same for a file `writer` has just saved at `path`: the info is what the writer
    // knows of it wherever that is what a read would give (VLAudioFileWriter::writtenFileEntry),
    // else the file is read.
    static std::shared_ptr<ZVFileEntry> createWithWrittenFile(const QString &path, const VLAudioFileWriter &writer);
    // The same without reading the file: the entry shows status 6 (busy) until the entry
    // loader hands it what it read (applyRead).
    // `checkType` false: the caller's type filter accepted the path already (off main).
    static std::shared_ptr<ZVFileEntry> createUnloaded(const QString &path, bool checkType = true);

    // What reading a file gives, as plain values: made on any thread, applied on main.
    struct ReadResult {
        QString path;                       // the path read
        std::optional<ZVEntryFiles::FileStat> stat;
        bool unchanged = false;             // same modification time as `since`: nothing read
        ZVEntryInfo info;                   // empty: keep the info
        std::optional<int32_t> status;      // the status to set, if any
        bool notFound = false;
        VLError openError;                  // why the file did not open (with `status`)
    };
    // Reads `path` (stat, header) on the calling thread. With `since` equal to the file's
    // modification time answers unchanged without opening it. Touches no entry.
    static ReadResult readFile(const QString &path, const std::optional<ZVEntryFiles::FileStat> &since);
    // readFile of many files on a few threads; the results in the requests' order.
    struct ReadRequest {
        QString path;
        std::optional<ZVEntryFiles::FileStat> since;
    };
    static std::vector<ReadResult> readFiles(const std::vector<ReadRequest> &requests);
    // Main thread: applies a result read for this entry's current path. `forLoader`: the
    // entry loader asked for it, and status 6 goes. Otherwise the entry refreshed itself,
    // as refresh() does, and a read the loader asked for before is stale.
    void applyRead(const ReadResult &result, bool forLoader = true);
    // Main thread: a read asked for was dropped; the entry stops showing status 6.
    void cancelRead() { popStatusIfTop(ZVEntryStatus::kBusy); }
    std::optional<ZVEntryFiles::FileStat> modificationStat() const;
    // Main thread: counts the times the info was taken from the file outside the loader
    // (loadInfo: an analysis, a run). A read asked for before such a change is stale.
    quint64 infoGeneration() const { return m_infoGeneration; }
    // Main thread: another file now stands under the path (an undo swapped it in): reads
    // asked for before now are stale.
    void fileReplaced() { ++m_infoGeneration; }
    // Main thread: whether an analysis passed the entry over since last asked, because a
    // read kept it busy while it still needed analysis. Asking clears it.
    bool takeAnalysisPassedOver() { return std::exchange(m_analysisPassedOver, false); }

    // Whether the type filter accepts the path (its type code or extension).
    static bool acceptsPath(const QString &path);
    // Whether this process reads REX2 files: a fact of the process (the REX library was
    // loaded at launch), which the type filter needs before any entry or tree exists.
    // False until set. Any thread.
    static bool REXLibraryAvailable();
    static void setREXLibraryAvailable(bool available);
    // The path an entry stands under: a split member's path with its channel extension
    // (exactly "R", "C", "Lfe", ...) replaced by "L"; any other path unchanged.
    static QString entryPathForPath(const QString &path);

    QString className() const override { return QString::fromLatin1(kClassName); }

    // --- Loading --------------------------------------------------------------------------
    void refresh() override;
    void refreshNow();
    void loadDefaultInfo();
    void loadInfoFromAudioFile(const VLAudioFile &audioFile);
    // Takes a file's info read elsewhere (VLAudioFile::fileEntry, by a search's crawl)
    // with the modification stamp it was read at, so that a refresh re-reads the file
    // only when it changed since.
    void loadInfo(const QVariantMap &fileEntry, bool analysed, const std::optional<ZVEntryFiles::FileStat> &stat);
    // Analyses the file, its progress shown here and stopped by `run`'s stop code (none:
    // never stopped); status 2 while running, then 3 (and the info reloaded) or 1. Any
    // thread.
    bool analyze(const ZVRunHandle &run = nullptr);
    // A new audio file opened from the path when the state is 1, 3, 5 or 7; else null.
    // It reads the header: not on main (the entry loader's openSelectedFile does it there).
    std::shared_ptr<VLAudioFile> audioFile() const;
    // Whether the state is one audioFile opens the file in.
    bool hasAudioFile() const;
    QDateTime modificationDate() const;
    // Why the last read could not open the file (the model's or the system's error);
    // null while the file opens or is missing.
    VLError openError() const;
    // openError's reasons in one text for details and tips; empty when there is none.
    QString openFailureText() const;
    // The reasons of an error and of the errors under it, joined.
    static QString reasonText(const VLError &error);
    // Whether the system refused the file to this user (EACCES, EPERM).
    static bool isPermissionError(const VLError &error);

    // --- Status stack (any thread) ---------------------------------------------------------
    float status() const override;
    void setStatus(int32_t status);
    // Nothing happens when the value equals the top.
    void pushStatus(int32_t status);
    void popStatus();
    std::array<float, kStatusDepth> statusStack() const;

    // --- Progress (the operation's thread) ----------------------------------------------
    // Restarts the progress clock.
    void reset();
    // Shows `fraction` of the current state done (clamped to 1; NaN counts as nothing
    // done): at most every kProgressInterval seconds it goes into the status and the row
    // is redrawn. Answers whether it was shown.
    bool showProgress(float fraction);
    double lastUpdateTime() const { return m_lastUpdateTime.load(std::memory_order_relaxed); }
    // The monotonic clock of the progress throttle, in seconds. Tests inject their own;
    // an empty function restores the steady clock.
    using Clock = std::function<double()>;
    static void setClock(Clock clock);

    // --- Commands (main thread) -------------------------------------------------------------
    void openInFinder() override;
    void showInFinder() override;
    void openWithApplication(const QString &application) override;
    void moveToPath(const QString &folder) override;
    void copyToPath(const QString &folder, const std::shared_ptr<ZVEntry> &group) override;
    void moveToTrash() override;
    bool deleteFiles() override;
    void repair() override;

    // --- Tree and state ----------------------------------------------------------------------
    void collectEntriesToAnalyze(ZVEntryArray &array) override;
    using ZVEntry::addFileEntriesToArray;
    using ZVEntry::addFileEntryPathsToArray;
    void addFileEntriesToArray(ZVEntryArray &array, std::unordered_set<const ZVEntry *> &seen) override;
    void addFileEntryPathsToArray(QStringList &array, QSet<QString> &seen) override;
    QVariantMap state() const override;
    void setState(const QVariantMap &state) override;
    // Also stores the path under "path" in the info. Any thread.
    void setPath(const QString &path) override;
    QString name() const override;
    void setName(const QString &name) override;
    QString image() const override { return QStringLiteral("entry_file"); }
    ZVColor color() const override;

protected:
    ZVFileEntry();

private:
    void setStatusFloat(float status);
    // Pops the top only when it is `status`, in one step: two threads that saw the same
    // top never pop twice.
    void popStatusIfTop(int32_t status);
    // Expects m_statusLock held.
    void popStatusUnlocked();
    void postRedraw();
    void setOpenError(const VLError &error);

    mutable std::mutex m_statusLock;
    std::array<float, kStatusDepth> m_status{}; // m_statusLock
    std::atomic<float> m_statusTop{0.0f};
    std::atomic<double> m_lastUpdateTime{0.0};
    std::optional<ZVEntryFiles::FileStat> m_modificationStat; // m_lock
    quint64 m_infoGeneration = 0;                             // main
    bool m_analysisPassedOver = false;                        // main
    VLError m_openError;                                      // m_lock
};

// The progress delegate that a run hands to the audio file of one of its entries: the
// progress shows on the entry, and every answer is the run's stop code (go on without a
// run). It lives on the run's stack for one file; the entry and the run outlive it.
// A silent one only answers: the run shows the entry's progress itself.
class ZVEntryProgress final : public VLProgressDelegate {
public:
    ZVEntryProgress(ZVFileEntry &entry, ZVRunHandle run, bool shows = true)
        : m_entry(entry), m_run(std::move(run)), m_shows(shows)
    {
    }
    void reset() override
    {
        if (m_shows)
            m_entry.reset();
    }
    int update(float fraction) override;
    bool update(float fraction, VLError *error) override;
    void setTitle(const QString &) override {}
    void setTitle(const QString &, bool) override {}

private:
    ZVFileEntry &m_entry;
    const ZVRunHandle m_run;
    const bool m_shows;
};
