// ZVFileEntry: one audio file (or one split set of per-channel files) in the tree.
//
// It decides which paths are accepted (a type filter, then the split-member mapping:
// "Piano.R" stands as "Piano.L"), keeps the file's values in its info, keeps an 8-deep
// status stack, re-reads the file when it changes, analyses it and is the audio file's
// progress delegate during analysis and processing.
//
// Threads: analyze, refresh, refreshNow, setPath, the status stack and the progress
// members may run on the work thread. They read files there and apply what they read
// (path, info, modification date) on the main thread through a blocking call. The
// status stack is shared: a brief lock for pushes and pops, its top also kept in an
// atomic that status() reads without the lock. Redraws are posted to the main thread
// with a weak reference, so a redraw never keeps an entry alive.
#pragma once

#include "VLProgressDelegate.h"
#include "ZVEntry.h"
#include "ZVEntryFiles.h"

#include <array>
#include <atomic>
#include <functional>
#include <optional>

class VLAudioFile;
class VLError;

class ZVFileEntry : public ZVEntry, public VLProgressDelegate {
public:
    static constexpr const char *kClassName = "ZVFileEntry";
    static constexpr int kStatusDepth = 8;
    // Seconds between two redraws of one entry's progress.
    static constexpr double kProgressInterval = 0.5;

    // An entry with no path, empty info and a stack of zeros.
    static std::shared_ptr<ZVFileEntry> create();
    // Type filter and split mapping, then refresh; null when the path is refused.
    static std::shared_ptr<ZVFileEntry> createWithPath(const QString &path);

    // Whether the type filter accepts the path (its type code or extension).
    static bool acceptsPath(const QString &path);
    // The path an entry stands under: a split member's path with its channel extension
    // (exactly "R", "C", "Lfe", ...) replaced by "L"; any other path unchanged.
    static QString entryPathForPath(const QString &path);

    QString className() const override { return QString::fromLatin1(kClassName); }

    // --- Loading --------------------------------------------------------------------------
    void refresh() override;
    void refreshNow();
    void loadDefaultInfo();
    void loadInfoFromAudioFile(const VLAudioFile &audioFile);
    // Analyses the file with this entry as progress delegate; status 2 while running,
    // then 3 (and the info reloaded) or 1. Any thread.
    bool analyze();
    // A new audio file opened from the path when the state is 1, 3, 5 or 7; else null.
    std::shared_ptr<VLAudioFile> audioFile() const;
    QDateTime modificationDate() const;

    // --- Status stack (any thread) ---------------------------------------------------------
    float status() const override;
    void setStatus(int32_t status);
    // Nothing happens when the value equals the top.
    void pushStatus(int32_t status);
    void popStatus();
    std::array<float, kStatusDepth> statusStack() const;

    // --- Progress delegate (the operation's thread) ---------------------------------------
    void reset() override;
    int update(float fraction) override;
    bool update(float fraction, VLError *error) override;
    void setTitle(const QString &) override {}
    void setTitle(const QString &, bool) override {}
    // The run whose stop code update() answers (0: the workspace's current code).
    void setRunTag(uint64_t tag) { m_runTag.store(tag, std::memory_order_relaxed); }
    uint64_t runTag() const { return m_runTag.load(std::memory_order_relaxed); }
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
    void postRedraw();

    mutable std::mutex m_statusLock;
    std::array<float, kStatusDepth> m_status{}; // m_statusLock
    std::atomic<float> m_statusTop{0.0f};
    std::atomic<double> m_lastUpdateTime{0.0};
    std::atomic<uint64_t> m_runTag{0};
    std::optional<ZVEntryFiles::FileStat> m_modificationStat; // m_lock
};
