// Label lists: the labels of one kind for one audio file or playback layer, in an order
// of their own, with the operations that treat them together (lookups by time,
// selection, time-line edits, merging, sorting, default names and IDs, states).
//
// A list owns its labels (shared_ptr) and is itself held by std::shared_ptr; each
// label's owner() names the list that last took it, and the list clears that link when
// it lets the label go or dies. A list holds a given label object at most once.
// `owner()` of the list is the audio file or layer that holds it, stored and returned
// only.
//
// The moving edits (shift, shiftRange, scale, reverseRange) leave locked labels where
// they are; the removals take locked labels too.
//
// Lists take no locks: use one list from one thread at a time.
#pragma once

#include "VLLabel.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

using VLLabelArray = std::vector<std::shared_ptr<VLLabel>>;

class VLLabelList {
public:
    VLLabelList() = default;
    virtual ~VLLabelList();
    VLLabelList(const VLLabelList &) = delete;
    VLLabelList &operator=(const VLLabelList &) = delete;

    static std::shared_ptr<VLLabelList> create() { return std::make_shared<VLLabelList>(); }
    // A new list holding copies of `labels`, in order. Each kind has its own, which gives a
    // list of that kind (VLLoopList::createWithList makes a loop list).
    static std::shared_ptr<VLLabelList> createWithList(const VLLabelArray &labels)
    {
        return withCopies(create(), labels);
    }
    // A new list of this list's class holding copies of its labels.
    std::shared_ptr<VLLabelList> copy() const;

    // The class that appendState creates for an entry without a usable "Class".
    virtual const VLLabelClass &labelClass() const { return VLLabel::staticClass(); }
    virtual QString className() const { return QStringLiteral("VLLabelList"); }

    // --- access
    const VLLabelArray &list() const { return m_list; }
    // Iteration in list order (range-for over the list).
    VLLabelArray::const_iterator begin() const { return m_list.begin(); }
    VLLabelArray::const_iterator end() const { return m_list.end(); }
    qsizetype count() const { return qsizetype(m_list.size()); }
    // Null when the index is out of range.
    std::shared_ptr<VLLabel> labelAtIndex(qsizetype index) const;
    // -1 when the label is not in the list.
    qsizetype indexOfLabel(const VLLabel *label) const;
    void *owner() const { return m_owner; }
    void setOwner(void *owner) { m_owner = owner; }
    // Grows with every change of the list's content or order (labels added, removed,
    // moved by a list edit): a writer compares it across its writing, since its headers
    // took the labels when writing began.
    uint64_t changeCount() const { return m_changes; }
    // "VLMarkerList : 2 items\n" followed by each label's description.
    QString description() const;

    // --- lookups by time (seconds)
    // The smallest position (start of range labels); 0.0 when empty.
    double firstPosition() const;
    // The largest end of a range label or position of a point label, at least 0.0.
    double lastPosition() const;
    // The position or end nearest to t among labels that are not being modified; the
    // earlier candidate wins a tie. -1.0 when there is none.
    double positionNearestTo(double t) const;
    // The nearest position or end after (before) t; -1.0 when there is none.
    double positionAfter(double t) const;
    double positionBefore(double t) const;
    // Appends every label within r, in list order.
    void addLabelsInRange(const VLRange &r, VLLabelArray &labels) const;

    // --- selection
    VLLabelArray selectedLabels() const;
    qsizetype numberOfSelectedLabels() const;
    // 1 all selected (and not empty), 0 none selected (or empty), -1 some.
    int selectedState() const;
    void selectAllLabels();
    void deselectAllLabels();
    // The span of the selected labels; nothing when none is selected.
    std::optional<VLRange> selectedRange() const;
    // Moves every selected label by t, locked or not.
    void shiftSelected(double t);
    // The selected labels, in their order, go to the front.
    void bringSelectedToFront();
    void removeSelectedLabels();

    // --- editing
    // Appends the label and becomes its owner; nothing for null or a label already here.
    void addLabel(const std::shared_ptr<VLLabel> &label);
    // Appends the other list's labels (the same objects) and becomes their owner.
    virtual void addLabels(const VLLabelList &other);
    void removeLabel(const VLLabel *label);
    void removeLabelAtIndex(qsizetype index);
    void removeAllLabels();
    // Removes the labels with a position or end exactly at t.
    void removeAtPosition(double t);
    // Removes the labels that intersect r (moves nothing).
    void removeRange(const VLRange &r);
    // Removes the labels not within r (moves nothing).
    void cropRange(const VLRange &r);
    // Moves positions and ends after r's location by r's length.
    void shiftRange(const VLRange &r);
    // shiftRange from 0 by t: a label at exactly 0.0 stays.
    void shift(double t);
    // Stretches the labels inside r by f about r's start and moves those after r by the
    // change of r's length. A factor that is negative or not finite changes nothing.
    void scale(float f, const VLRange &r);
    void scale(float f);
    // Mirrors the labels inside r; a range label whose start passes its end is turned
    // round.
    void reverseRange(const VLRange &r);
    // Removes later labels at the same position (and end) as an earlier one.
    void removeDuplicates();
    // Sorts stably in ascending order of objectForIdentifier(identifier): numbers before
    // texts; labels without a value (or with NaN) last.
    void sortBy(const QString &identifier);

    // --- states
    // The labels' state dictionaries, in list order.
    QVariantList state() const;
    // Replaces the content with labels made from the states.
    void setState(const QVariantList &state);
    // Appends a label per dictionary. "Class" may name a label class of this list's kind
    // (a VLLabelList takes any); other names, and entries without one, give labelClass().
    // Entries that are not dictionaries are skipped.
    void appendState(const QVariantList &state);
    // setState(other.state()), without making the states.
    void setStateOfList(const VLLabelList &other);

    // --- the sequential archive (typed stream): the label count, then each label's
    // class name and archive (VLLabel::encodeWithCoder), in list order.
    void encodeWithCoder(VLTypedStreamWriter &coder) const;
    // Replaces the content with the archived labels, each owned by this list. A damaged
    // or short archive, or a label of another kind than the list's, answers NO with the
    // error and leaves the list as it was.
    bool decodeWithCoder(VLTypedStreamReader &coder, VLError *error = nullptr);

protected:
    // An empty list of the receiver's class (copy).
    virtual std::shared_ptr<VLLabelList> emptyList() const { return create(); }
    // The first label with that ID, else null.
    std::shared_ptr<VLLabel> labelWithID(uint32_t labelID) const;
    // The smallest ID from 1 up that no label of the list has.
    uint32_t nextLabelID() const;
    // "<prefix>%d"/"%.2d" with 1 + the largest number ending a label's name.
    int nextNameNumber() const;
    // Appends without the duplicate check (labels just made here).
    void appendNew(const std::shared_ptr<VLLabel> &label);
    // Appends a copy of each label (null entries skipped).
    void appendCopies(const VLLabelArray &labels);
    // `list` with copies of `labels` appended: the body of every kind's createWithList.
    template <class List>
    static std::shared_ptr<List> withCopies(std::shared_ptr<List> list, const VLLabelArray &labels)
    {
        list->appendCopies(labels);
        return list;
    }

private:
    void release(VLLabel &label);
    template <class Predicate>
    void removeIf(Predicate predicate);

    void *m_owner = nullptr;
    VLLabelArray m_list;
    uint64_t m_changes = 0;
};

class VLMarkerList : public VLLabelList {
public:
    static std::shared_ptr<VLMarkerList> create() { return std::make_shared<VLMarkerList>(); }
    static std::shared_ptr<VLMarkerList> createWithList(const VLLabelArray &labels)
    {
        return withCopies(create(), labels);
    }
    const VLLabelClass &labelClass() const override { return VLMarker::staticClass(); }
    QString className() const override { return QStringLiteral("VLMarkerList"); }

    std::shared_ptr<VLMarker> markerAtIndex(qsizetype index) const;
    // Null (and nothing added) for a negative or NaN position. No name gives the next
    // default name "Marker %d".
    std::shared_ptr<VLMarker> addMarkerWithID(uint32_t labelID, double position,
                                              const std::optional<QString> &name = std::nullopt);
    // With ID nextMarkerID().
    std::shared_ptr<VLMarker> addMarkerWithPosition(double position,
                                                    const std::optional<QString> &name = std::nullopt);
    void removeMarkerWithID(uint32_t labelID);
    std::shared_ptr<VLMarker> markerWithID(uint32_t labelID) const;
    uint32_t nextMarkerID() const { return nextLabelID(); }
    QString nextDefaultName() const;
    // Takes point labels only: markers themselves, other points as new markers (ID,
    // position, name, locked).
    void addLabels(const VLLabelList &other) override;

protected:
    std::shared_ptr<VLLabelList> emptyList() const override { return create(); }
};

class VLSliceList : public VLLabelList {
public:
    static std::shared_ptr<VLSliceList> create() { return std::make_shared<VLSliceList>(); }
    static std::shared_ptr<VLSliceList> createWithList(const VLLabelArray &labels)
    {
        return withCopies(create(), labels);
    }
    const VLLabelClass &labelClass() const override { return VLSlice::staticClass(); }
    QString className() const override { return QStringLiteral("VLSliceList"); }
    std::shared_ptr<VLSlice> sliceAtIndex(qsizetype index) const;
    // Null for a negative or NaN position; otherwise a new slice (ID 0, no name).
    std::shared_ptr<VLSlice> addSliceWithPosition(double position);

protected:
    std::shared_ptr<VLLabelList> emptyList() const override { return create(); }
};

class VLIndexList : public VLLabelList {
public:
    static std::shared_ptr<VLIndexList> create() { return std::make_shared<VLIndexList>(); }
    static std::shared_ptr<VLIndexList> createWithList(const VLLabelArray &labels)
    {
        return withCopies(create(), labels);
    }
    const VLLabelClass &labelClass() const override { return VLIndex::staticClass(); }
    QString className() const override { return QStringLiteral("VLIndexList"); }
    std::shared_ptr<VLIndex> indexAtIndex(qsizetype index) const;
    std::shared_ptr<VLIndex> addIndexWithPosition(double position);

protected:
    std::shared_ptr<VLLabelList> emptyList() const override { return create(); }
};

class VLRegionList : public VLLabelList {
public:
    static std::shared_ptr<VLRegionList> create() { return std::make_shared<VLRegionList>(); }
    static std::shared_ptr<VLRegionList> createWithList(const VLLabelArray &labels)
    {
        return withCopies(create(), labels);
    }
    const VLLabelClass &labelClass() const override { return VLRegion::staticClass(); }
    QString className() const override { return QStringLiteral("VLRegionList"); }

    std::shared_ptr<VLRegion> regionAtIndex(qsizetype index) const;
    // Null for a negative or NaN location. No name gives "Region %d" with count() + 1.
    std::shared_ptr<VLRegion> addRegionWithID(int32_t labelID, const VLRange &range, int32_t sync,
                                              uint64_t timeStamp,
                                              const std::optional<QString> &name = std::nullopt);
    std::shared_ptr<VLRegion> addRegionWithID(int32_t labelID, const VLRange &range);
    // With ID nextRegionID().
    std::shared_ptr<VLRegion> addRegionWithRange(const VLRange &range,
                                                 const std::optional<QString> &name = std::nullopt);
    std::shared_ptr<VLRegion> addRegionWithRange(const VLRange &range, int32_t sync, uint64_t timeStamp,
                                                 const std::optional<QString> &name = std::nullopt);
    // From the earlier to the later of the two markers' positions; null when either is.
    std::shared_ptr<VLRegion> addRegionWithStartMarker(const VLLabel *startMarker, const VLLabel *endMarker,
                                                       const std::optional<QString> &name = std::nullopt);
    std::shared_ptr<VLRegion> regionWithID(uint32_t labelID) const;
    uint32_t nextRegionID() const { return nextLabelID(); }
    QString nextDefaultName() const;
    // Takes range labels only: regions themselves, other spans as new regions (ID, range,
    // name, locked).
    void addLabels(const VLLabelList &other) override;

protected:
    std::shared_ptr<VLLabelList> emptyList() const override { return create(); }
};

class VLLoopList : public VLLabelList {
public:
    static std::shared_ptr<VLLoopList> create() { return std::make_shared<VLLoopList>(); }
    static std::shared_ptr<VLLoopList> createWithList(const VLLabelArray &labels)
    {
        return withCopies(create(), labels);
    }
    const VLLabelClass &labelClass() const override { return VLLoop::staticClass(); }
    QString className() const override { return QStringLiteral("VLLoopList"); }

    std::shared_ptr<VLLoop> loopAtIndex(qsizetype index) const;
    // Null for a negative or NaN location. Loops keep no name given here (VLLoop::setName).
    std::shared_ptr<VLLoop> addLoopWithID(int32_t labelID, int32_t type, const VLRange &range,
                                          const std::optional<QString> &name = std::nullopt);
    // A forward loop from 0 over `length` seconds, ID nextLoopID().
    std::shared_ptr<VLLoop> addLoopWithLength(double length);
    std::shared_ptr<VLLoop> addLoopWithType(int32_t type, const VLRange &range,
                                            const std::optional<QString> &name = std::nullopt);
    // From the earlier to the later of the two markers' positions, named after the start
    // marker; null when either is.
    std::shared_ptr<VLLoop> addLoopWithType(int32_t type, const VLLabel *startMarker, const VLLabel *endMarker);
    std::shared_ptr<VLLoop> loopWithID(uint32_t labelID) const;
    uint32_t nextLoopID() const { return nextLabelID(); }
    // Loops whose type is not VLLoop::NoLoop.
    qsizetype countValid() const;
    // The first loop with the playback flag, else null.
    std::shared_ptr<VLLoop> playbackLoop() const;

protected:
    std::shared_ptr<VLLabelList> emptyList() const override { return create(); }
};

class VLTrackList : public VLLabelList {
public:
    static constexpr qsizetype kMaxTracks = 99;

    static std::shared_ptr<VLTrackList> create() { return std::make_shared<VLTrackList>(); }
    static std::shared_ptr<VLTrackList> createWithList(const VLLabelArray &labels)
    {
        return withCopies(create(), labels);
    }
    const VLLabelClass &labelClass() const override { return VLTrack::staticClass(); }
    QString className() const override { return QStringLiteral("VLTrackList"); }

    std::shared_ptr<VLTrack> trackAtIndex(qsizetype index) const;
    // Null for a negative (as a 32-bit float) or NaN location, and when the list already
    // holds kMaxTracks labels. No name gives the next default name "Track %.2d".
    std::shared_ptr<VLTrack> addTrackWithID(uint32_t labelID, const VLRange &range,
                                            const std::optional<QString> &name = std::nullopt);
    std::shared_ptr<VLTrack> addTrackWithRange(const VLRange &range);
    std::shared_ptr<VLTrack> addTrackWithName(const std::optional<QString> &name, const VLRange &range);
    std::shared_ptr<VLTrack> trackWithID(uint32_t labelID) const;
    uint32_t nextTrackID() const { return nextLabelID(); }
    QString nextDefaultName() const;
    // Any track has CD-Text.
    bool hasCDText() const;

protected:
    std::shared_ptr<VLLabelList> emptyList() const override { return create(); }
};
