// The waveform cache: the per-user store of analysis records (the body of a 'VLAn'
// chunk) for audio files that do not carry their own. A record is kept under the full
// path of its audio file, exactly as the caller passed it, and is valid only while that
// file keeps the modification date (to the second) it had when the record was stored.
//
// The cache folder ("Waveform Cache Location", "~" expanded at every use) holds the
// index "directory.xml" (an XML property list: "Size", the 32-bit total of the analysis
// files, and one {"filename", "modDate"} dictionary per audio path) and the analysis
// files "<microseconds since 1970>.analysis". Nothing else there is ever written or
// deleted; the index is rewritten atomically after every change.
//
// Usage rules:
// - Callers use the static class operations, which forward to the shared object. The
//   storing operations (add, move, copy, remove) do nothing unless "Waveform Cache
//   Enabled" is YES; lookups, update, empty, size and relocation always work.
// - Thread-safe: one mutex per cache guards every operation, relocation included. The
//   confirmations of update and empty are asked before that lock is taken, so a prompt
//   that waits for the main thread never blocks the other thread's cache use.
// - Index contents are untrusted: only bare analysis-file names ("<digits>.analysis")
//   from it are ever opened or deleted.
#pragma once

#include "VLError.h"
#include "VLPrompt.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <mutex>

class VLChunk;
class VLDefaults;

// Asks the user before update and empty. Called on the thread that asked for the
// operation, with no cache lock held; may block for the answer.
class VLWaveformCacheConfirmation {
public:
    virtual ~VLWaveformCacheConfirmation() = default;
    // True to go on.
    virtual bool confirm(const VLPrompt &prompt) = 0;
};

class VLWaveformCache {
public:
    static constexpr const char *kEnabledKey = "Waveform Cache Enabled";
    static constexpr const char *kExclusiveKey = "Waveform Cache Exclusive";
    static constexpr const char *kLocationKey = "Waveform Cache Location";
    static constexpr const char *kIndexFileName = "directory.xml";
    static constexpr const char *kSizeKey = "Size";

    // Registers the three settings' fallbacks (NO, NO, the support folder's "Cache").
    static void registerDefaults(VLDefaults &defaults);

    // --- Class operations (any thread) ------------------------------------------------

    // The shared object over the standard defaults, created and loaded on first use.
    static std::shared_ptr<VLWaveformCache> sharedInstance();

    // Gated by "Waveform Cache Enabled": when NO they return at once.
    static void addEntry(const QByteArray &record, const QString &path);
    static void moveEntry(const QString &from, const QString &to);
    static void copyEntry(const QString &from, const QString &to);
    static void removeEntryAtPath(const QString &path);
    static void removeEntriesAtPaths(const QStringList &paths);

    // The record of the path, or a null QByteArray; a stale entry is removed.
    static QByteArray entryForPath(const QString &path);
    // The record as a 'VLAn' chunk, or null.
    static std::shared_ptr<VLChunk> chunkForPath(const QString &path);
    static void emptyCache();
    static void updateCache();
    // The total size of the analysis files as text ("1.2 MB").
    static QString cacheSize();
    // Moves the folder to `parent`/"Cache" and stores that location ("~"-abbreviated).
    // A failure leaves folder and setting as they were.
    static bool setCacheLocation(const QString &parent, VLError *error = nullptr);

    // --- One cache object -------------------------------------------------------------

    // A cache over a defaults store of its own (tools, tests); the store must outlive
    // it. At most one object should use a folder at a time.
    static std::shared_ptr<VLWaveformCache> createWithDefaults(VLDefaults *defaults);
    ~VLWaveformCache();
    VLWaveformCache(const VLWaveformCache &) = delete;
    VLWaveformCache &operator=(const VLWaveformCache &) = delete;

    // Replaces the prompt (VLPrompts, "Yes" the default button) that update and empty ask.
    void setConfirmation(std::shared_ptr<VLWaveformCacheConfirmation> confirmation);

    // The instance operations behind the class operations, with the same rules.
    void _addEntry(const QByteArray &record, const QString &path);
    void _moveEntry(const QString &from, const QString &to);
    void _copyEntry(const QString &from, const QString &to);
    void _removeEntryAtPath(const QString &path);
    void _removeEntriesAtPaths(const QStringList &paths);
    QByteArray _entryForPath(const QString &path);
    std::shared_ptr<VLChunk> _chunkForPath(const QString &path);
    void _emptyCache();
    void _updateCache();
    QString _cacheSize();
    bool _setCacheLocation(const QString &parent, VLError *error = nullptr);

    // The expanded folder path.
    QString folder() const;
    // The running total in bytes (64-bit; the index stores it clamped to 32 bits).
    qint64 totalSize() const;
    // A copy of the index as it would be written.
    QVariantMap directory() const;

private:
    explicit VLWaveformCache(VLDefaults *defaults);
    bool isEnabled() const;
    bool confirm(const QString &title);

    // Everything below expects m_mutex held.
    void loadWaveformCacheLocked();
    QString folderLocked() const;
    bool writeIndexLocked();
    QString analysisPathLocked(const QVariantMap &entry) const;
    // Deletes the entry's analysis file, lowers the total by its length and drops the
    // key; does not write the index.
    void dropEntryLocked(const QString &path);
    // Creates a new analysis file holding `record`; its bare name, or empty on failure.
    QString createAnalysisFileLocked(const QByteArray &record);
    QVariantMap entryLocked(const QString &path) const;

    VLDefaults *m_defaults;
    mutable std::mutex m_mutex;
    QVariantMap m_entries;   // audio path -> {"filename", "modDate"}; "Size" kept apart
    qint64 m_total = 0;
    // The folder of a relocation whose setting is not stored yet.
    QString m_relocatedTo;
    std::shared_ptr<VLWaveformCacheConfirmation> m_confirmation;
};
