// ZVSmartGroupEntry: a saved search. Its children are the audio files that a metadata
// search (platform/metadataquery) finds below its folder (the entry's path, the scope)
// for its criteria; each search keeps the children still found (the same entry objects),
// drops the gone and adds the new, sorted like the file list.
//
// A missing scope (none saved, or the folder gone) matches nothing and the status
// becomes 3; the saved scope stays for when the folder returns. A criterion whose key or
// comparator is unknown, or whose number or date does not parse, matches nothing (logged
// once); so does an empty criteria list. A new search restarts one still gathering.
//
// Threads: main only. The search gathers on its own threads and ends here through the
// event loop; new children are made in short batches so the window never stalls: the
// results' own indexing is done on the crawl threads, and the closing sort has a turn
// of its own.
#pragma once

#include "ZVEntry.h"
#include "ZVMainSlices.h"
#include "metadataquery/Query.h"

#include <QVariantList>
#include <memory>
#include <vector>

class QTimer;
class ZVSmartGroupEntry;

// Edits a smart group (the window installs ZVSmartGroupPanel's; tests a scripted one).
// Answers true for OK, after storing the edits in the entry.
class ZVSmartGroupEditor {
public:
    virtual ~ZVSmartGroupEditor() = default;
    virtual bool editSmartGroup(ZVSmartGroupEntry &entry) = 0;
};

class ZVSmartGroupEntry : public ZVEntry {
public:
    static constexpr const char *kClassName = "ZVSmartGroupEntry";
    // Seconds between two steps of the busy spinner.
    static constexpr double kProgressInterval = 0.25;

    // Named "New Smart Group", scope the home folder, one criterion {"Name", "LIKE[cd]",
    // "bongo"}, joined with OR, live updates on.
    static std::shared_ptr<ZVSmartGroupEntry> create();
    ~ZVSmartGroupEntry() override;

    // The offered keys, "query_keys.xml" of the resources, in menu order.
    static const QVariantList &queryKeys();
    // The "class" of an offered key ("NSString", ...); empty for a key not offered.
    static QString classOfKey(const QString &key);
    // The search the criteria make (without the audio-content condition when `audioOnly`
    // is false).
    platform::metadataquery::Predicate searchPredicate(bool audioOnly = true) const;

    static void setEditor(ZVSmartGroupEditor *editor);
    static ZVSmartGroupEditor *editor();

    QString className() const override { return QString::fromLatin1(kClassName); }
    // Searches again when live updates are on.
    void refresh() override;
    // Searches now.
    void refreshSmartGroup();
    // Opens the editor; on OK searches and answers true; on Cancel changes nothing.
    bool editPredicate();
    // Deletes the files of the last search's children, as a group does.
    bool deleteFiles() override;
    QVariantMap state() const override;
    void setState(const QVariantMap &state) override;

    QString name() const override { return m_name; }
    // A null name changes nothing.
    void setName(const QString &name) override;
    float status() const override { return m_status; }
    bool criteriaOperator() const { return m_criteriaOperator; }
    void setCriteriaOperator(bool all) { m_criteriaOperator = all; }
    QVariantList predicate() const { return m_predicate; }
    // A null (invalid) argument is ignored.
    void setPredicate(const QVariant &predicate);
    bool liveUpdates() const { return m_liveUpdates; }
    void setLiveUpdates(bool live) { m_liveUpdates = live; }
    QString image() const override { return QStringLiteral("entry_smart_group"); }

    // Whether a search is gathering or its children are still being made.
    bool isSearching() const;
    // One step of the spinner (the timer's action; tests call it directly).
    void updateProgress();
    // Time given to making children per turn of the event loop, for groups searching
    // later (tests set 0: one child a turn).
    static void setBatchMilliseconds(int milliseconds);
    static int batchMilliseconds();

protected:
    ZVSmartGroupEntry();

private:
    struct Pending;
    void queryEnd();
    // Makes children of the pending results until the slice is over.
    ZVMainSlices::Left addBatch(const ZVMainSlices::Slice &slice);
    void finishSearch();

    QString m_name;
    QVariantList m_predicate;
    bool m_criteriaOperator = false;
    bool m_liveUpdates = true;
    float m_status = 0.0f;
    std::unique_ptr<platform::metadataquery::Query> m_query;
    std::unique_ptr<QTimer> m_progressTimer;
    std::unique_ptr<Pending> m_pending;
    std::unique_ptr<ZVMainSlices> m_batches; // made with the first results
    mutable bool m_warnedUnknown = false;
    // What each child's file was like when last found: a child is refreshed only when its
    // file changed since, so a repeat search reads nothing on the main thread.
    QHash<QString, platform::metadataquery::FileStamp> m_stamps;
};
