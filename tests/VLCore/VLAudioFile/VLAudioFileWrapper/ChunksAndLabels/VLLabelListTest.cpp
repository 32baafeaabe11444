/*
 * Checks label lists with Google Test: owner links, default names and IDs, refused input, lookups
 * by time, selection, editing, merging, sorting and stored states. Small helpers build labels from
 * plain numbers, and a flattened row of times lets an edit be compared with a short list of
 * expected values. Many tests are tables run by one loop, with a trace that names the failing row.
 * Editing is checked twice over, by worked cases and by applying a change and then its inverse.
 * Lists share their labels while a label only points back at its list, so several tests keep one
 * alive after the other is gone. The last test also passes a property list through Python and
 * back.
 */
#include "VLLabelList.h"
#include "VLPropertyList.h"
#include "ZarvoTest.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

// A null name leaves the name unset, which differs from giving an empty one; the naming and
// sorting tests depend on markers that have no name at all.
std::shared_ptr<VLMarker> marker(double t, const char *name = nullptr, bool locked = false)
{
    auto m = VLMarker::marker();
    m->setPosition(t);
    if (name)
        m->setName(QString::fromUtf8(name));
    m->setLocked(locked);
    return m;
}

// Takes a start and an end through rangeWithStart. The plain VLRange constructor used elsewhere
// takes a start and a length, so VLRange(4, 1) runs from 4 to 5; mixing up the two changes the
// times a test works on.
std::shared_ptr<VLRegion> region(double start, double end, bool locked = false)
{
    auto r = VLRegion::region();
    r->setRange(VLRange::rangeWithStart(start, end));
    r->setLocked(locked);
    return r;
}

std::shared_ptr<VLLoop> loop(double start, double end)
{
    auto l = VLLoop::loop();
    l->setRange(VLRange::rangeWithStart(start, end));
    return l;
}

// Positions (and ends) in list order, for compact comparisons.
std::vector<double> edges(const VLLabelList &list)
{
    // A point label adds one number and a range label two, so the entries don't match list
    // indexes. A marker at 1 followed by a region from 4 to 6 gives 1, 4, 6.
    std::vector<double> out;
    for (const auto &label : list.list()) {
        out.push_back(label->position());
        if (const auto *r = dynamic_cast<const VLRangeLabel *>(label.get()))
            out.push_back(r->end());
    }
    return out;
}

// The size check guards the indexing below. A failed ASSERT returns from this helper alone, so the
// calling test carries on with its next step.
void expectNear(const std::vector<double> &got, const std::vector<double> &want, double tolerance = 1e-9)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "at " << i;
}

// A list of every kind with locked labels and labels on range edges.
std::shared_ptr<VLLabelList> mixedList()
{
    // Times such as 0, 2, 5 and 10 are chosen to fall on the edges of the ranges that the tests
    // edit with, where inclusive and strict comparisons give different results.
    auto list = VLLabelList::create();
    for (double t : {0.0, 0.5, 2.0, 5.0, 10.0, 12.5, 30.0})
        list->addLabel(marker(t));
    // This marker and the locked region from 7 to 8 lie inside several of the edited ranges. They
    // must stay put both when a change is made and when it is undone.
    list->addLabel(marker(6.0, "locked", true));
    list->addLabel(region(1.0, 3.0));
    list->addLabel(region(4.0, 11.0));
    list->addLabel(region(9.0, 20.0));
    list->addLabel(region(0.0, 40.0));
    list->addLabel(region(7.0, 8.0, true));
    list->addLabel(loop(2.5, 2.75));
    auto slice = VLSlice::slice();
    slice->setPosition(3.25);
    list->addLabel(slice);
    return list;
}

// --- ownership

TEST(VLLabelListTest, OwnerLinks)
{
    // The test holds its own reference, so the marker outlives the lists and its owner link can
    // still be read after they are destroyed.
    auto m = marker(1.0);
    {
        VLMarkerList list;
        list.addLabel(m);
        EXPECT_EQ(m->owner(), &list);
        list.addLabel(m); // held once
        EXPECT_EQ(list.count(), 1);
        list.addLabel(nullptr);
        EXPECT_EQ(list.count(), 1);
        // Removal takes a raw pointer. The marker survives it because of the reference held above,
        // and its owner link must be cleared straight away.
        list.removeLabel(m.get());
        EXPECT_EQ(m->owner(), nullptr);
        list.addLabel(m);
    }
    // The list died: the link is cleared, the label lives on.
    EXPECT_EQ(m->owner(), nullptr);

    auto a = VLMarkerList::create();
    auto b = VLMarkerList::create();
    a->addLabel(m);
    // Taking labels from another list doesn't remove them there: both lists now hold the same
    // marker, but it has a single owner link, which moves to b.
    b->addLabels(*a);
    EXPECT_EQ(b->labelAtIndex(0), m);
    EXPECT_EQ(m->owner(), b.get()); // the list that last took it
    // List a dies while it still holds the marker. A list may clear only links that point to
    // itself, or this would wipe out the link to b.
    a.reset();
    EXPECT_EQ(m->owner(), b.get());
    b->addLabels(*b); // merging a list into itself adds nothing
    EXPECT_EQ(b->count(), 1);
    b.reset();
    EXPECT_EQ(m->owner(), nullptr);
}

TEST(VLLabelListTest, AccessAndCopies)
{
    auto list = VLRegionList::create();
    // Gives the source an owner, so that the null owner expected of the copy below shows that the
    // link isn't carried over.
    list->setOwner(list.get());
    list->addRegionWithRange(VLRange::rangeWithStart(1, 2), QStringLiteral("A"));
    list->addRegionWithRange(VLRange::rangeWithStart(3, 4));
    // An index past the end or below zero answers null rather than failing, so callers can probe
    // without checking the count first.
    EXPECT_EQ(list->labelAtIndex(2), nullptr);
    EXPECT_EQ(list->labelAtIndex(-1), nullptr);
    EXPECT_EQ(list->regionAtIndex(1)->name(), QStringLiteral("Region 2"));
    EXPECT_EQ(list->indexOfLabel(list->labelAtIndex(1).get()), 1);
    VLRegion stranger;
    EXPECT_EQ(list->indexOfLabel(&stranger), -1);

    // A copy keeps the concrete list class and equal states, but holds new label objects that are
    // owned by the copy.
    const auto copy = list->copy();
    EXPECT_EQ(copy->className(), QStringLiteral("VLRegionList"));
    EXPECT_NE(dynamic_cast<VLRegionList *>(copy.get()), nullptr);
    EXPECT_EQ(copy->owner(), nullptr);
    EXPECT_EQ(copy->state(), list->state());
    for (qsizetype i = 0; i < copy->count(); ++i) {
        EXPECT_NE(copy->labelAtIndex(i), list->labelAtIndex(i));
        EXPECT_EQ(copy->labelAtIndex(i)->owner(), copy.get());
    }
    // Building from an array copies the labels as well. The originals must therefore keep their
    // old owner, which the last check of this group confirms.
    const auto fromArray = VLLabelList::createWithList(list->list());
    EXPECT_EQ(fromArray->state(), list->state());
    EXPECT_EQ(fromArray->labelAtIndex(0)->owner(), fromArray.get());
    EXPECT_EQ(list->labelAtIndex(0)->owner(), list.get());

    // The text has the class name and count on one line, then one line per label with six
    // decimals, and it ends with a line break.
    EXPECT_EQ(list->description(), QStringLiteral("VLRegionList : 2 items\n"
                                                  "<VLRegion : start = 1.000000 : end = 2.000000>\n"
                                                  "<VLRegion : start = 3.000000 : end = 4.000000>\n"));
    // Typed access answers null for a label of another kind.
    list->addLabel(marker(5));
    EXPECT_EQ(list->regionAtIndex(2), nullptr);
}

// For the base class the reference type already proves the kind, so that row relies on the
// className check. The other kinds need the run-time cast, since a class name alone wouldn't prove
// the object's type.
template <class List> bool isKind(const VLLabelList &list)
{
    if constexpr (std::is_same_v<List, VLLabelList>)
        return true;
    else
        return dynamic_cast<const List *>(&list) != nullptr;
}

TEST(VLLabelListTest, CreateWithListKeepsTheKind)
{
    // Each row builds a list of one kind from copies of another list's labels.
    struct Case {
        const char *className;
        std::function<std::shared_ptr<VLLabelList>(const VLLabelArray &)> create;
        std::function<bool(const VLLabelList &)> hasKind;
    };
    const Case cases[] = {
        {"VLLabelList", VLLabelList::createWithList, isKind<VLLabelList>},
        {"VLMarkerList", VLMarkerList::createWithList, isKind<VLMarkerList>},
        {"VLSliceList", VLSliceList::createWithList, isKind<VLSliceList>},
        {"VLIndexList", VLIndexList::createWithList, isKind<VLIndexList>},
        {"VLRegionList", VLRegionList::createWithList, isKind<VLRegionList>},
        {"VLLoopList", VLLoopList::createWithList, isKind<VLLoopList>},
        {"VLTrackList", VLTrackList::createWithList, isKind<VLTrackList>},
    };
    // Holds a null and labels of different kinds on purpose: each list kind must skip the null and
    // still keep the foreign labels, without converting them.
    const VLLabelArray labels = {marker(1, "A"), nullptr, region(2, 3), loop(4, 5)};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.className);
        const auto list = c.create(labels);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->className(), QLatin1String(c.className));
        EXPECT_TRUE(c.hasKind(*list));
        // Copies in order, null entries skipped, owned by the new list.
        ASSERT_EQ(list->count(), 3);
        for (qsizetype i = 0; i < list->count(); ++i) {
            // The null at index 1 shifts the later entries by one: results 0, 1 and 2 come from
            // array entries 0, 2 and 3.
            const auto &original = labels[size_t(i == 0 ? 0 : i + 1)];
            EXPECT_NE(list->labelAtIndex(i), original);
            EXPECT_EQ(list->labelAtIndex(i)->state(), original->state());
            EXPECT_EQ(list->labelAtIndex(i)->owner(), list.get());
        }
    }
    // The typed forms answer the kind itself, without a cast.
    const std::shared_ptr<VLLoopList> loops = VLLoopList::createWithList({loop(1, 2)});
    EXPECT_EQ(loops->count(), 1);
}

// --- default names and IDs

TEST(VLLabelListTest, DefaultMarkerAndTrackNames)
{
    struct Case {
        std::vector<const char *> names; // nullptr: no name
        const char *nextMarker;
        const char *nextTrack;
    };
    // The number is read from the last word of a name, whatever comes before it, and the highest
    // one found plus one is used. So "Take 3b" counts as 3 and leads to 4, while "Marker -5" and
    // "Marker x9" count for nothing and leave 1. Track names are padded to two digits. At
    // 2147483647 the next number stays the same, so default names can then repeat.
    const Case cases[] = {
        {{}, "Marker 1", "Track 01"},
        {{"Marker 1", "Marker 7", "Intro"}, "Marker 8", "Track 08"},
        {{"Take 3b"}, "Marker 4", "Track 04"},
        {{"Track 09", "Track 02"}, "Marker 10", "Track 10"},
        {{nullptr, "", "Marker", "Marker -5", "Marker x9"}, "Marker 1", "Track 01"},
        {{"Marker 1 "}, "Marker 1", "Track 01"}, // the last word is empty
        {{"Marker 0099"}, "Marker 100", "Track 100"},
        {{"Marker 2147483646"}, "Marker 2147483647", "Track 2147483647"},
        // Numbers past the 32-bit range saturate instead of overflowing.
        {{"Marker 99999999999"}, "Marker 2147483647", "Track 2147483647"},
        {{"Marker 99999999999999999999999999", "Marker 3"}, "Marker 2147483647", "Track 2147483647"},
    };
    for (const Case &c : cases) {
        VLMarkerList markers;
        VLTrackList tracks;
        for (const char *name : c.names) {
            // The labels are made by hand and added, because the list's own factories would give a
            // default name to those that should have none.
            auto m = VLMarker::marker();
            auto t = VLTrack::track();
            if (name) {
                m->setName(QString::fromUtf8(name));
                t->setName(QString::fromUtf8(name));
            }
            markers.addLabel(m);
            tracks.addLabel(t);
        }
        // Asked before anything is added, since the new marker on the next line takes this very
        // name and would raise the following one.
        EXPECT_EQ(markers.nextDefaultName(), QLatin1String(c.nextMarker));
        EXPECT_EQ(markers.addMarkerWithPosition(1.0)->name(), QLatin1String(c.nextMarker));
        EXPECT_EQ(tracks.nextDefaultName(), QLatin1String(c.nextTrack));
    }
}

TEST(VLLabelListTest, RegionNamesCountRegions)
{
    // Regions are numbered by how many the list holds, not by the numbers in their names: with
    // "Region 40" and "Chorus" present the third becomes "Region 3", where the marker rule would
    // give 41.
    VLRegionList list;
    list.addRegionWithRange(VLRange(0, 1), QStringLiteral("Region 40"));
    list.addRegionWithRange(VLRange(0, 1), QStringLiteral("Chorus"));
    list.addRegionWithRange(VLRange(0, 1));
    EXPECT_EQ(list.regionAtIndex(2)->name(), QStringLiteral("Region 3"));
    EXPECT_EQ(list.addRegionWithRange(VLRange(0, 1))->name(), QStringLiteral("Region 4"));
}

TEST(VLLabelListTest, NextIdentifiers)
{
    // The next ID is the lowest one from 1 upwards that isn't in use, so gaps are filled: 1, 2, 4
    // gives 3, and 2, 3 gives 1. Order, duplicates and zeros make no difference, and 0xFFFFFFFF
    // must not wrap round to 0.
    const std::pair<std::vector<uint32_t>, uint32_t> cases[] = {
        {{}, 1}, {{1, 2, 4}, 3}, {{4, 2, 1}, 3}, {{0, 0}, 1}, {{2, 3}, 1}, {{1, 1, 2}, 3}, {{0xFFFFFFFF}, 1},
    };
    for (const auto &[ids, next] : cases) {
        VLMarkerList markers;
        VLRegionList regions;
        VLLoopList loops;
        VLTrackList tracks;
        for (uint32_t id : ids) {
            markers.addMarkerWithID(id, 0.0);
            // Regions and loops take a signed ID, so 0xFFFFFFFF goes in as -1; it reads back as
            // the unsigned value.
            regions.addRegionWithID(int32_t(id), VLRange(0, 1));
            loops.addLoopWithID(int32_t(id), 0, VLRange(0, 1));
            tracks.addTrackWithID(id, VLRange(0, 1));
        }
        EXPECT_EQ(markers.nextMarkerID(), next);
        EXPECT_EQ(regions.nextRegionID(), next);
        EXPECT_EQ(loops.nextLoopID(), next);
        EXPECT_EQ(tracks.nextTrackID(), next);
    }
}

// --- factories

TEST(VLLabelListTest, FactoriesRefuseBadLocations)
{
    // NaN needs a row of its own because comparisons such as t < 0 are false for it, so a plain
    // test for negative values would let it through.
    const double nan = std::nan("");
    for (double t : {-1.0, -0.001, nan}) {
        SCOPED_TRACE(t);
        VLMarkerList markers;
        VLSliceList slices;
        VLIndexList indexes;
        VLRegionList regions;
        VLLoopList loops;
        VLTrackList tracks;
        EXPECT_EQ(markers.addMarkerWithPosition(t), nullptr);
        EXPECT_EQ(slices.addSliceWithPosition(t), nullptr);
        EXPECT_EQ(indexes.addIndexWithPosition(t), nullptr);
        EXPECT_EQ(regions.addRegionWithRange(VLRange(t, 1.0)), nullptr);
        EXPECT_EQ(loops.addLoopWithType(0, VLRange(t, 1.0)), nullptr);
        EXPECT_EQ(tracks.addTrackWithRange(VLRange(t, 1.0)), nullptr);
        // A refused location must leave nothing behind, so besides the null answers the lists have
        // to be still empty.
        for (const VLLabelList *l : std::initializer_list<const VLLabelList *>{&markers, &slices, &indexes, &regions,
                                                                              &loops, &tracks})
            EXPECT_EQ(l->count(), 0);
    }
}

TEST(VLLabelListTest, TrackListHoldsAtMost99)
{
    VLTrackList tracks;
    // The tracks are added one after another without names, so the 99th has to end up with both
    // the name "Track 99" and the ID 99.
    for (int i = 0; i < 99; ++i)
        ASSERT_NE(tracks.addTrackWithRange(VLRange(i, 1)), nullptr) << i;
    EXPECT_EQ(tracks.trackAtIndex(98)->name(), QStringLiteral("Track 99"));
    EXPECT_EQ(tracks.trackAtIndex(98)->labelID(), 99u);
    // The limit applies to both ways of adding a track, with a default name and with a given one,
    // and the refused ones don't change the count.
    EXPECT_EQ(tracks.addTrackWithRange(VLRange(200, 1)), nullptr);
    EXPECT_EQ(tracks.addTrackWithName(QStringLiteral("x"), VLRange(200, 1)), nullptr);
    EXPECT_EQ(tracks.count(), 99);
}

TEST(VLLabelListTest, KindFactories)
{
    VLMarkerList markers;
    auto m = markers.addMarkerWithID(9, 2.0, QStringLiteral("Hit"));
    EXPECT_EQ(m->labelID(), 9u);
    EXPECT_EQ(markers.markerWithID(9), m);
    EXPECT_EQ(markers.markerWithID(1), nullptr);
    // ID 9 is taken, yet the next marker gets 1: an explicit high ID doesn't push the automatic
    // ones up.
    EXPECT_EQ(markers.addMarkerWithPosition(3.0)->labelID(), 1u);
    markers.removeMarkerWithID(9);
    EXPECT_EQ(markers.count(), 1);
    EXPECT_EQ(m->owner(), nullptr);

    VLSliceList slices;
    auto s = slices.addSliceWithPosition(1.0);
    // Unlike markers, slices get neither an automatic ID nor a default name.
    EXPECT_EQ(s->labelID(), 0u);
    EXPECT_FALSE(s->name().has_value());

    VLIndexList indexes;
    // Index positions land on frames of 1/75 second: 0.004 × 75 is 0.3, which rounds to frame 0.
    EXPECT_EQ(indexes.addIndexWithPosition(0.004)->position(), 0.0);

    VLRegionList regions;
    // The arguments after the range are the sync frame and the time stamp. The negative ID and
    // sync are kept bit for bit and read back as the top of the unsigned 32-bit range.
    auto r = regions.addRegionWithID(-1, VLRange::rangeWithStart(1, 2), -2, 77);
    EXPECT_EQ(r->labelID(), 0xFFFFFFFFu);
    EXPECT_EQ(r->sync(), 0xFFFFFFFEu);
    EXPECT_EQ(r->timeStamp(), 77u);
    EXPECT_EQ(regions.regionWithID(0xFFFFFFFFu), r);
    // From two markers, in either order; none without both.
    auto fromMarkers = regions.addRegionWithStartMarker(marker(5).get(), marker(3).get(), QStringLiteral("M"));
    ASSERT_NE(fromMarkers, nullptr);
    EXPECT_EQ(fromMarkers->start(), 3.0);
    EXPECT_EQ(fromMarkers->end(), 5.0);
    // The region added before has ID 0xFFFFFFFF, so 1 is still the lowest free ID.
    EXPECT_EQ(fromMarkers->labelID(), 1u);
    EXPECT_EQ(regions.addRegionWithStartMarker(nullptr, marker(3).get()), nullptr);

    VLLoopList loops;
    // With just a length given, the loop starts at 0 and has type 0.
    auto l = loops.addLoopWithLength(2.5);
    EXPECT_EQ(l->start(), 0.0);
    EXPECT_EQ(l->end(), 2.5);
    EXPECT_EQ(l->loopType(), 0u);
    EXPECT_EQ(l->labelID(), 1u);
    auto fromLoopMarkers = loops.addLoopWithType(1, marker(1, "Intro").get(), marker(2).get());
    EXPECT_EQ(fromLoopMarkers->loopType(), 1u);
    EXPECT_EQ(fromLoopMarkers->labelID(), 2u);
    EXPECT_FALSE(fromLoopMarkers->name().has_value()); // loops keep no names given this way
    EXPECT_EQ(loops.addLoopWithType(1, nullptr, nullptr), nullptr);
    // A loop of type -1 is still added to the list, but countValid leaves it out: three loops are
    // held and two are counted.
    loops.addLoopWithType(-1, VLRange(4, 1));
    EXPECT_EQ(loops.countValid(), 2);
    EXPECT_EQ(loops.playbackLoop(), nullptr);
    // Two loops are flagged for playback at once, and the lookup must answer the one at index 1,
    // the earlier of them.
    loops.loopAtIndex(1)->setPlayback(true);
    loops.loopAtIndex(2)->setPlayback(true);
    EXPECT_EQ(loops.playbackLoop(), loops.loopAtIndex(1));
    EXPECT_EQ(loops.loopWithID(2), fromLoopMarkers);

    VLTrackList tracks;
    // Start and end are rounded to frames separately: 1.006 × 75 = 75.45 gives frame 75, and 2.02
    // × 75 = 151.5 gives 152, so the track is 77 frames long. Rounding the length itself, 1.014 ×
    // 75 = 76.05, would give 76.
    auto t = tracks.addTrackWithName(QStringLiteral("Song"), VLRange::rangeWithStart(1.006, 2.02));
    EXPECT_EQ(t->start(), 1.0);
    EXPECT_EQ(t->lengthInFrames(), 77);
    // The name "Song" alone doesn't count as CD text; setting a composer does.
    EXPECT_FALSE(tracks.hasCDText());
    t->setComposer(QStringLiteral("C"));
    EXPECT_TRUE(tracks.hasCDText());
    // A tiny negative location is not negative as a 32-bit float.
    EXPECT_NE(tracks.addTrackWithRange(VLRange(-1e-50, 1.0)), nullptr);
}

// --- lookups

TEST(VLLabelListTest, LookupsByTime)
{
    // An empty list answers 0.0 for its first and last position but -1.0 for the three searches,
    // where -1.0 means that nothing was found.
    VLLabelList empty;
    EXPECT_EQ(empty.firstPosition(), 0.0);
    EXPECT_EQ(empty.lastPosition(), 0.0);
    EXPECT_EQ(empty.positionNearestTo(5), -1.0);
    EXPECT_EQ(empty.positionAfter(5), -1.0);
    EXPECT_EQ(empty.positionBefore(5), -1.0);

    VLLabelList list;
    list.addLabel(marker(3));
    list.addLabel(marker(7));
    EXPECT_EQ(list.positionNearestTo(5), 3.0); // a tie keeps the earlier label
    // A label marked as being modified is left out of the nearest search, so the answer moves from
    // 3 to 7. Once both are marked, nothing is left and the answer is -1.0.
    list.labelAtIndex(0)->setModifying(true);
    EXPECT_EQ(list.positionNearestTo(5), 7.0);
    EXPECT_EQ(list.positionAfter(3), 7.0);     // modifying labels still count here
    EXPECT_EQ(list.positionBefore(7), 3.0);
    list.labelAtIndex(1)->setModifying(true);
    EXPECT_EQ(list.positionNearestTo(5), -1.0);

    VLLabelList regions;
    regions.addLabel(region(2, 6));
    // Both edges of a range label count as positions. The searches before and after are strict:
    // nothing lies before 2 although the region starts there, while before 7 its end at 6 is
    // found.
    EXPECT_EQ(regions.positionAfter(5), 6.0);
    EXPECT_EQ(regions.positionBefore(2), -1.0);
    EXPECT_EQ(regions.positionBefore(7), 6.0);
    EXPECT_EQ(regions.positionNearestTo(4), 2.0); // start before end on a tie
    EXPECT_EQ(regions.firstPosition(), 2.0);
    EXPECT_EQ(regions.lastPosition(), 6.0);

    // The answer is the label's own time, not t plus a rounded distance.
    VLLabelList fine;
    fine.addLabel(marker(0.3));
    fine.addLabel(marker(0.7));
    EXPECT_EQ(fine.positionAfter(0.1), 0.3);
    EXPECT_EQ(fine.positionBefore(0.9), 0.7);

    const auto mixed = mixedList();
    EXPECT_EQ(mixed->firstPosition(), 0.0);
    // The last position is the end of the region from 0 to 40, although the latest marker sits at
    // 30.
    EXPECT_EQ(mixed->lastPosition(), 40.0);
    VLLabelArray inRange;
    // A label must lie wholly within the range, edges included. The region from 1 to 3 starts too
    // early and the one from 4 to 11 ends too late. The hits are appended in list order, not by
    // time, so the slice at 3.25 comes last.
    mixed->addLabelsInRange(VLRange::rangeWithStart(2.0, 5.0), inRange);
    ASSERT_EQ(inRange.size(), 4u); // markers at 2 and 5, the loop, the slice
    EXPECT_EQ(inRange[0]->position(), 2.0);
    EXPECT_EQ(inRange[3]->position(), 3.25);
}

// --- selection

TEST(VLLabelListTest, Selection)
{
    // The selected state is 0 when nothing is selected, 1 when everything is and -1 for a mixture.
    // An empty list counts as 0 and has no selected range.
    VLLabelList list;
    EXPECT_EQ(list.selectedState(), 0);
    EXPECT_FALSE(list.selectedRange().has_value());
    list.addLabel(marker(1));
    list.addLabel(region(4, 6));
    list.addLabel(marker(5));
    list.addLabel(marker(9));
    EXPECT_EQ(list.selectedState(), 0);
    list.selectAllLabels();
    EXPECT_EQ(list.selectedState(), 1);
    list.deselectAllLabels();
    list.labelAtIndex(1)->select();
    list.labelAtIndex(2)->select();
    list.labelAtIndex(3)->select();
    EXPECT_EQ(list.selectedState(), -1);
    EXPECT_EQ(list.numberOfSelectedLabels(), 3);
    // The range spans the outermost edges of the selection: the region from 4 to 6 and the markers
    // at 5 and 9 give 4 to 9.
    const auto range = list.selectedRange();
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->start(), 4.0);
    EXPECT_EQ(range->end(), 9.0);

    list.labelAtIndex(3)->setLocked(true);
    list.shiftSelected(1.0); // locked or not
    // The region comes out as the pair 5, 7. The locked marker moves from 9 to 10 as well, and the
    // unselected marker stays at 1.
    EXPECT_EQ(edges(list), (std::vector<double>{1, 5, 7, 6, 10}));

    // The selected labels keep their order among themselves, and the unselected one moves behind
    // them.
    list.bringSelectedToFront();
    EXPECT_EQ(edges(list), (std::vector<double>{5, 7, 6, 10, 1}));
    // Fetched before the removal so that the labels stay alive and their cleared owner links can
    // be checked afterwards.
    const auto selected = list.selectedLabels();
    list.removeSelectedLabels();
    EXPECT_EQ(edges(list), (std::vector<double>{1}));
    for (const auto &label : selected)
        EXPECT_EQ(label->owner(), nullptr);
}

// --- editing: the cases that pin the rules down

TEST(VLLabelListTest, EditCases)
{
    // A row fills an empty list, edits it and gives the expected times in list order, with two
    // entries for a range label.
    struct Case {
        const char *what;
        std::function<void(VLLabelList &)> setUp;
        std::function<void(VLLabelList &)> edit;
        std::vector<double> edges;
    };
    // Returns a set-up function for plain markers. The times are captured by value because the
    // parameter is gone by the time the returned function runs.
    auto markers = [](std::vector<double> ts) {
        return [ts](VLLabelList &l) {
            for (double t : ts)
                l.addLabel(marker(t));
        };
    };
    // Scaling multiplies distances from the range's start, and edges past its old end move by the
    // change in length: for 2 to 4 scaled by 3, a marker at 3 goes to 5, while 5 and 7 move by 4
    // to 9 and 11. Reversing maps t to start + end - t for edges inside the range, so 2 to 3
    // within 0 to 10 becomes 7 to 8; an end at 12 lies outside and stays.
    const Case cases[] = {
        {"scale 2 about 0..10",
         [](VLLabelList &l) {
             // 8 lies inside 0 to 10 and doubles to 16. 12 lies past the old end and moves by the
             // added length of 10 to 22. Each edge must be judged by its old time, or 8, once at
             // 16, would be moved a second time.
             l.addLabel(marker(8));
             l.addLabel(marker(12));
             l.addLabel(marker(5, nullptr, true));
         },
         [](VLLabelList &l) { l.scale(2.0f, VLRange::rangeWithStart(0, 10)); }, {16, 22, 5}},
        {"scale 0.5 about 0..10", markers({8, 12}), [](VLLabelList &l) { l.scale(0.5f, VLRange::rangeWithStart(0, 10)); },
         {4, 7}},
        {"scaled start past the old end moves once", [](VLLabelList &l) { l.addLabel(region(8, 12)); },
         [](VLLabelList &l) { l.scale(2.0f, VLRange::rangeWithStart(0, 10)); }, {16, 22}},
        {"scale about a later start", markers({1, 3, 5, 7}),
         [](VLLabelList &l) { l.scale(3.0f, VLRange::rangeWithStart(2, 4)); }, {1, 5, 9, 11}},
        {"scale all time", markers({0, 1.5, 4}), [](VLLabelList &l) { l.scale(2.0f); }, {0, 3, 8}},
        {"negative factor does nothing", markers({1, 2}), [](VLLabelList &l) { l.scale(-1.0f); }, {1, 2}},
        {"NaN factor does nothing", markers({1, 2}), [](VLLabelList &l) { l.scale(std::nanf("")); }, {1, 2}},
        {"reverse a region inside", [](VLLabelList &l) { l.addLabel(region(2, 3)); },
         [](VLLabelList &l) { l.reverseRange(VLRange::rangeWithStart(0, 10)); }, {7, 8}},
        {"reverse a region reaching out", [](VLLabelList &l) { l.addLabel(region(2, 12)); },
         [](VLLabelList &l) { l.reverseRange(VLRange::rangeWithStart(0, 10)); }, {8, 12}},
        {"reverse markers, locked stays",
         [](VLLabelList &l) {
             // 1 is mirrored to 9. 11 lies outside the range and stays, as does the locked marker
             // at 4.
             l.addLabel(marker(1));
             l.addLabel(marker(4, nullptr, true));
             l.addLabel(marker(11));
         },
         [](VLLabelList &l) { l.reverseRange(VLRange::rangeWithStart(0, 10)); }, {9, 4, 11}},
        {"shift 1 leaves 0", markers({0.5, 0.0}), [](VLLabelList &l) { l.shift(1.0); }, {1.5, 0.0}},
        {"shift range moves what lies after its location",
         [](VLLabelList &l) {
             // The range's start, 2, is the point after which things move, and its length, 10, is
             // how far. The marker exactly at 2 stays. Region edges are judged one by one, so the
             // start at 1 stays while the end goes from 4 to 14, and the region grows.
             l.addLabel(marker(2));
             l.addLabel(marker(3));
             l.addLabel(region(1, 4));
             l.addLabel(marker(5, nullptr, true));
         },
         [](VLLabelList &l) { l.shiftRange(VLRange(2, 10)); }, {2, 13, 1, 14, 5}},
        {"remove at position", [](VLLabelList &l) {
             // The region from 0 to 2 goes together with the marker, since its end touches the
             // given position.
             l.addLabel(marker(2));
             l.addLabel(region(0, 2));
             l.addLabel(marker(3, nullptr, true));
         },
         [](VLLabelList &l) { l.removeAtPosition(2); }, {3}},
        {"remove range takes intersecting and locked", [](VLLabelList &l) {
             // A lock doesn't protect against removal. The region from 3 to 6 goes because it
             // starts inside 2 to 4, while the one from 0 to 10, which spans the whole range,
             // stays. The marker at 7 keeps its time: the gap isn't closed.
             l.addLabel(marker(2, nullptr, true));
             l.addLabel(region(0, 10));
             l.addLabel(region(3, 6));
             l.addLabel(marker(7));
         },
         [](VLLabelList &l) { l.removeRange(VLRange::rangeWithStart(2, 4)); }, {0, 10, 7}},
        {"crop keeps labels within", [](VLLabelList &l) {
             // Labels on the edges of 1 to 5 are kept, but the region from 3 to 6 is dropped
             // rather than trimmed. The remaining times aren't moved to count from the new start.
             l.addLabel(marker(2));
             l.addLabel(region(1, 3));
             l.addLabel(region(3, 6));
             l.addLabel(marker(5));
         },
         [](VLLabelList &l) { l.cropRange(VLRange::rangeWithStart(1, 5)); }, {2, 1, 3, 5}},
        {"duplicates: first stays", [](VLLabelList &l) {
             l.addLabel(marker(1, "first"));
             l.addLabel(marker(2));
             l.addLabel(marker(1, "second"));
         },
         [](VLLabelList &l) {
             // The times can't show which of the two markers at 1 survived, so the name is checked
             // here, inside the edit.
             l.removeDuplicates();
             EXPECT_EQ(l.labelAtIndex(0)->name(), QStringLiteral("first"));
         },
         {1, 2}},
        {"duplicates: ranges compare ends", [](VLLabelList &l) {
             // Regions are duplicates only if start and end both match, and the marker at 1 is no
             // duplicate of a region that starts there. NaN is unequal even to itself, so both
             // regions with a NaN end remain.
             l.addLabel(region(1, 2));
             l.addLabel(region(1, 3));
             l.addLabel(region(1, 2));
             l.addLabel(marker(1));
             l.addLabel(region(4, std::nan("")));
             l.addLabel(region(4, std::nan("")));
         },
         [](VLLabelList &l) { l.removeDuplicates(); }, {1, 2, 1, 3, 1, 4, std::nan(""), 4, std::nan("")}},
        {"tracks land on frames when scaled", [](VLLabelList &l) {
             // Scaled by 1.25, the track would run from 1.25 to 2.5, or from frame 93.75 to 187.5;
             // its edges are rounded to frames 94 and 188.
             auto t = VLTrack::track();
             t->setRange(VLRange::rangeWithStart(1, 2));
             l.addLabel(t);
         },
         [](VLLabelList &l) { l.scale(1.25f, VLRange::rangeWithStart(0, 10)); }, {94.0 / 75.0, 188.0 / 75.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VLLabelList list;
        c.setUp(list);
        c.edit(list);
        const std::vector<double> got = edges(list);
        ASSERT_EQ(got.size(), c.edges.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // A NaN can't pass EXPECT_NEAR, even against another NaN, so it is checked separately.
            if (std::isnan(c.edges[i]))
                EXPECT_TRUE(std::isnan(got[i])) << i;
            else
                EXPECT_NEAR(got[i], c.edges[i], 1e-12) << i;
        }
    }
}

// --- editing: invariants

TEST(VLLabelListTest, ReversingTwiceRestores)
{
    // Mirroring an edge inside the range twice brings it back, and edges outside don't move either
    // time. The last range has no length and sits on the slice at 3.25, which must map to itself.
    const VLRange ranges[] = {VLRange::rangeWithStart(0, 10), VLRange::rangeWithStart(2.5, 9.0),
                              VLRange::rangeWithStart(4, 11), VLRange::rangeWithStart(0, 100),
                              VLRange::rangeWithStart(3.25, 3.25)};
    for (const VLRange &r : ranges) {
        SCOPED_TRACE(qPrintable(r.description()));
        const auto list = mixedList();
        const QVariantList before = list->state();
        list->reverseRange(r);
        list->reverseRange(r);
        const QVariantList after = list->state();
        ASSERT_EQ(after.size(), before.size());
        for (qsizetype i = 0; i < after.size(); ++i) {
            const QVariantMap a = after[i].toMap(), b = before[i].toMap();
            // Point labels store a position and range labels a start and an end, so keys that the
            // original state lacks are skipped.
            for (const QString &key : {QStringLiteral("position"), QStringLiteral("start"), QStringLiteral("end")}) {
                if (!b.contains(key))
                    continue;
                EXPECT_NEAR(a.value(key).toDouble(), b.value(key).toDouble(), 1e-12) << i << " " << qPrintable(key);
            }
        }
    }
}

TEST(VLLabelListTest, ScalingThereAndBackRestores)
{
    // Factors such as 0.1 and 1/3 have no exact float value, so going there and back leaves a
    // small error; that is why the comparison below allows 1e-5 instead of the default 1e-9.
    const float factors[] = {2.0f, 0.5f, 4.0f, 1.25f, 3.0f, 0.1f};
    const VLRange ranges[] = {VLRange::rangeWithStart(0, 10), VLRange::rangeWithStart(2.5, 9.0),
                              VLRange::rangeWithStart(4, 11), VLRange::rangeWithAllTime()};
    for (const float f : factors) {
        for (const VLRange &r : ranges) {
            SCOPED_TRACE(testing::Message() << "f " << f << " r " << qPrintable(r.description()));
            const auto list = mixedList();
            const std::vector<double> before = edges(*list);
            list->scale(f, r);
            // The range itself was scaled: undo about the new range.
            const VLRange scaled = r.isAllTime() ? r : VLRange(r.start(), r.length() * f);
            // Scaling 0 to 10 by 2 takes 8 to 16 and 12 to 22. Undoing it needs 0 to 20 with 0.5:
            // 16 is inside and returns to 8, and 22 is past the end and moves back by 10 to 12.
            // About the old range both would be treated as lying past its end.
            list->scale(1.0f / f, scaled);
            expectNear(edges(*list), before, 1e-5);
        }
    }
}

TEST(VLLabelListTest, ShiftingOutAndBackRestores)
{
    // Undoing works because what moved out still lies after the starting point: with 5 and 0.25,
    // the marker at 10 goes to 10.25 and back, while the one at exactly 5 stays both times.
    const std::pair<double, double> shifts[] = {{0, 1.0}, {0, 7.5}, {2.0, 3.0}, {5.0, 0.25}, {10.0, 100.0}};
    for (const auto &[at, by] : shifts) {
        SCOPED_TRACE(testing::Message() << at << " by " << by);
        const auto list = mixedList();
        const std::vector<double> before = edges(*list);
        list->shiftRange(VLRange(at, by));
        // Makes sure that the shift really changed something; otherwise the comparison after the
        // way back would prove nothing.
        EXPECT_NE(edges(*list), before);
        list->shiftRange(VLRange(at, -by));
        expectNear(edges(*list), before);
        if (at == 0) {
            // The plain shift works from time 0, so it can be compared only for the rows that
            // start there.
            list->shift(by);
            list->shift(-by);
            expectNear(edges(*list), before);
        }
    }
}

// --- merging

TEST(VLLabelListTest, MergingKeepsKinds)
{
    VLLabelList points;
    auto m = marker(1, "M");
    auto s = VLSlice::slice();
    s->setPosition(2);
    // The ID and lock are set so that the merge below can show that they are carried over to the
    // marker made from this slice.
    s->setLabelID(5);
    s->setLocked(true);
    points.addLabel(m);
    points.addLabel(s);
    points.addLabel(region(3, 4));

    VLMarkerList markers;
    // The marker is taken over as the same object, the slice is turned into a new marker, and the
    // region is dropped because a range doesn't become a point.
    markers.addLabels(points);
    ASSERT_EQ(markers.count(), 2);
    EXPECT_EQ(markers.labelAtIndex(0), m); // the object itself
    const auto fromSlice = markers.markerAtIndex(1);
    ASSERT_NE(fromSlice, nullptr);
    EXPECT_EQ(fromSlice->position(), 2.0);
    EXPECT_EQ(fromSlice->labelID(), 5u);
    EXPECT_TRUE(fromSlice->locked());
    EXPECT_FALSE(fromSlice->name().has_value());
    // The slice was converted rather than taken, so it still belongs to its old list.
    EXPECT_EQ(s->owner(), &points);

    VLLoopList loops;
    auto l = loops.addLoopWithID(3, 1, VLRange::rangeWithStart(1, 2));
    auto track = VLTrack::track();
    track->setRange(VLRange::rangeWithStart(3, 6));
    track->setName(QStringLiteral("T"));
    // addLabel takes a label of another kind as it is, so this loop list now holds a track, while
    // addLabels converts.
    loops.addLabel(track);
    VLRegionList regions;
    // Both range labels become new regions that keep their ID, end and name where they have one,
    // and the loop stays with its own list.
    regions.addLabels(loops);
    ASSERT_EQ(regions.count(), 2);
    EXPECT_EQ(regions.regionAtIndex(0)->labelID(), 3u);
    EXPECT_EQ(regions.regionAtIndex(0)->end(), 2.0);
    EXPECT_EQ(regions.regionAtIndex(1)->name(), QStringLiteral("T"));
    EXPECT_EQ(l->owner(), &loops);

    VLMarkerList none;
    none.addLabels(regions);
    EXPECT_EQ(none.count(), 0);

    VLRegionList more;
    // For labels that already are regions no conversion is needed, so the very same object is
    // shared between the two lists.
    more.addLabels(regions);
    EXPECT_EQ(more.labelAtIndex(0), regions.labelAtIndex(0));
}

// --- sorting

TEST(VLLabelListTest, SortIsStableWithMissingValuesLast)
{
    auto named = [](double t, const char *name) { return marker(t, name); };
    struct Case {
        const char *identifier;
        std::vector<std::shared_ptr<VLLabel>> labels;
        std::vector<int> order; // indexes into labels
    };
    const double nan = std::nan("");
    // Labels with equal values keep their order, and those without a value go to the end, also in
    // their old order. Names compare by character code, so "B" comes before "a" and "b". An
    // unknown identifier leaves the list as it was, and unlocked labels come before locked ones.
    std::vector<Case> cases = {
        {"position", {named(3, "a"), named(1, "b"), named(2, "c"), named(1, "d")}, {1, 3, 2, 0}},
        {"name", {named(1, nullptr), named(2, "b"), named(3, nullptr), named(4, "a"), named(5, "b")}, {3, 1, 4, 0, 2}},
        {"Name", {named(1, "b"), named(2, "B"), named(3, "a")}, {1, 2, 0}}, // literal comparison
        {"position", {named(nan, "x"), named(2, "a"), named(nan, "y"), named(1, "b")}, {3, 1, 0, 2}},
        {"bogus", {named(3, "a"), named(1, "b")}, {0, 1}},
        {"locked", {marker(1, nullptr, true), marker(2), marker(3, nullptr, true), marker(4)}, {1, 3, 0, 2}},
        // Mixed kinds in one list: labels without a sync frame go last.
        {"syncFrame", {marker(1), region(0, 1), marker(2), region(1, 2)}, {1, 3, 0, 2}},
    };
    // The regions of the last row are built inline, so they are fetched back here to get their
    // sync frames. With 20 and 10 the second region must come first, which is why the row's order
    // is replaced.
    auto r1 = std::dynamic_pointer_cast<VLRegion>(cases.back().labels[1]);
    auto r3 = std::dynamic_pointer_cast<VLRegion>(cases.back().labels[3]);
    r1->setSync(20);
    r3->setSync(10);
    cases.back().order = {3, 1, 0, 2};

    for (const Case &c : cases) {
        SCOPED_TRACE(c.identifier);
        VLLabelList list;
        for (const auto &label : c.labels)
            list.addLabel(label);
        list.sortBy(QLatin1String(c.identifier));
        ASSERT_EQ(list.count(), qsizetype(c.order.size()));
        for (size_t i = 0; i < c.order.size(); ++i)
            EXPECT_EQ(list.labelAtIndex(qsizetype(i)), c.labels[size_t(c.order[i])]) << i;
    }

    // Many labels, most without a value: a comparator that is not a strict weak ordering
    // would break std::sort here (and trip the sanitizers).
    VLLabelList big;
    // Every seventh position is NaN, and two of three markers have no name. Multiplying by 37
    // modulo 101 scatters the other positions between 0 and 100, with many ties.
    for (int i = 0; i < 500; ++i)
        big.addLabel(marker(i % 7 == 0 ? nan : double((i * 37) % 101), i % 3 ? nullptr : "n"));
    big.sortBy(QStringLiteral("position"));
    // Starts below the lowest position, which is 0. From the first NaN on, no number may follow.
    double last = -1;
    bool inNaN = false;
    for (const auto &label : big.list()) {
        if (std::isnan(label->position())) {
            inNaN = true;
            continue;
        }
        EXPECT_FALSE(inNaN);
        EXPECT_GE(label->position(), last);
        last = label->position();
    }
}

// --- states

TEST(VLLabelListTest, AppendStateCreatesOnlyLabelClassesOfTheKind)
{
    // Eight entries, of which six are dictionaries; the string and the array are skipped and make
    // no label. The others name a class that isn't a label, a class that isn't a string, or use
    // the lower-case key.
    const QVariantList state = {
        QVariantMap{{QStringLiteral("Class"), QStringLiteral("VLRegion")}, {QStringLiteral("start"), 1.0},
                    {QStringLiteral("end"), 2.0}},
        QVariantMap{{QStringLiteral("Class"), QStringLiteral("QObject")}, {QStringLiteral("position"), 3.0}},
        QVariantMap{{QStringLiteral("Class"), QStringLiteral("VLMarkerList")}, {QStringLiteral("position"), 4.0}},
        QVariantMap{{QStringLiteral("Class"), 42}, {QStringLiteral("Position"), 5.0}},
        QVariantMap{{QStringLiteral("class"), QStringLiteral("VLLoop")}, {QStringLiteral("position"), 6.0}},
        QStringLiteral("not a dictionary"),
        QVariantList{1, 2},
        QVariantMap{{QStringLiteral("Class"), QStringLiteral("VLMarker")}, {QStringLiteral("Name"), QStringLiteral("Old")}},
    };
    struct Row {
        std::shared_ptr<VLLabelList> list;
        std::vector<const char *> classes;
    };
    // A typed list makes its own kind whatever class an entry names. The base list follows "Class"
    // only if it names a label class and makes a plain VLLabel otherwise, also for the VLLoop
    // given under the lower-case "class".
    const Row rows[] = {
        {VLMarkerList::create(), {"VLMarker", "VLMarker", "VLMarker", "VLMarker", "VLMarker", "VLMarker"}},
        {VLRegionList::create(), {"VLRegion", "VLRegion", "VLRegion", "VLRegion", "VLRegion", "VLRegion"}},
        {VLLabelList::create(), {"VLRegion", "VLLabel", "VLLabel", "VLLabel", "VLLabel", "VLMarker"}},
        {VLTrackList::create(), {"VLTrack", "VLTrack", "VLTrack", "VLTrack", "VLTrack", "VLTrack"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.list->className()));
        row.list->appendState(state);
        ASSERT_EQ(row.list->count(), qsizetype(row.classes.size()));
        for (size_t i = 0; i < row.classes.size(); ++i) {
            const auto label = row.list->labelAtIndex(qsizetype(i));
            EXPECT_EQ(label->className(), QLatin1String(row.classes[i])) << i;
            EXPECT_EQ(label->owner(), row.list.get());
        }
        // This entry spells its key "Position", so the title-case form has to be read by each of
        // these lists.
        EXPECT_EQ(row.list->labelAtIndex(3)->position(), 5.0);
    }
    // setState replaces.
    const auto list = VLMarkerList::create();
    list->appendState(state);
    // Held here so that the label outlives its removal and its cleared owner link can be checked.
    const auto old = list->labelAtIndex(0);
    list->setState({QVariantMap{{QStringLiteral("position"), 9.0}}});
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(list->labelAtIndex(0)->position(), 9.0);
    EXPECT_EQ(old->owner(), nullptr);
    EXPECT_EQ(list->markerAtIndex(5), nullptr);
}

// A writer copies a file's lists without their states: every kind of list gets what
// setState(state()) gives, labels of other kinds, names a kind ignores and selections too.
TEST(VLLabelListTest, SetStateOfListGivesWhatTheStatesGive)
{
    // The source is a base list, so it can hold a marker, a slice, a region, a loop and a track
    // side by side.
    auto source = VLLabelList::create();
    auto named = marker(1.0, "kick", true);
    named->setSelected(true);
    source->addLabel(named);
    auto slice = VLSlice::slice();
    slice->setPosition(2.0);
    slice->setSelected(true);
    source->addLabel(slice);
    auto stamped = region(3.0, 4.5);
    stamped->setName(QStringLiteral("verse"));
    stamped->setSync(7);
    // Needs more than 32 bits, so a copy that cuts the time stamp short would be noticed.
    stamped->setTimeStamp(uint64_t(1) << 40);
    stamped->setSelected(true);
    source->addLabel(stamped);
    // A loop's name arrives only through a stored state.
    source->appendState({QVariantMap{{QStringLiteral("Class"), QStringLiteral("VLLoop")},
                                     {QStringLiteral("start"), 5.0},
                                     {QStringLiteral("end"), 6.0},
                                     {QStringLiteral("Start Name"), QStringLiteral("sustain")},
                                     {QStringLiteral("crossfadeEnabled"), true},
                                     {QStringLiteral("crossfadeLength"), 0.25}}});
    ASSERT_EQ(source->labelAtIndex(3)->name(), QStringLiteral("sustain"));
    auto track = VLTrack::track();
    track->setRange(VLRange::rangeWithStart(7.0, 9.0));
    track->setPerformer(QStringLiteral("band"));
    source->addLabel(track);
    // Functions rather than finished lists, because each comparison below needs several fresh
    // lists of the same kind.
    const std::function<std::shared_ptr<VLLabelList>()> kinds[] = {
        [] { return VLLabelList::create(); },  [] { return VLMarkerList::create(); },
        [] { return VLSliceList::create(); },  [] { return VLRegionList::create(); },
        [] { return VLLoopList::create(); },   [] { return VLTrackList::create(); },
        [] { return VLIndexList::create(); },
    };
    for (const auto &make : kinds) {
        // Filled through states, this list holds what its kind makes of the mixed source, and it
        // then serves as a second source itself.
        const auto viaStates = make();
        viaStates->setState(source->state());
        SCOPED_TRACE(qPrintable(viaStates->className()));
        // Each kind's own labels alone too: those are copied, not made from states.
        for (const auto &from : {source, viaStates}) {
            const auto expected = make();
            expected->setState(from->state());
            const auto copied = make();
            copied->addLabel(marker(0.5)); // replaced
            copied->setStateOfList(*from);
            ASSERT_EQ(copied->count(), expected->count());
            EXPECT_EQ(copied->state(), expected->state());
            // Equal states aren't enough: a loop's state, for example, holds neither its name nor
            // its selection, so these are compared on the labels. The labels must also be new
            // objects, owned by the copy.
            for (qsizetype i = 0; i < copied->count(); ++i) {
                const auto got = copied->labelAtIndex(i);
                const auto want = expected->labelAtIndex(i);
                EXPECT_EQ(got->className(), want->className()) << i;
                EXPECT_EQ(got->name(), want->name()) << i;
                EXPECT_EQ(got->selected(), want->selected()) << i;
                EXPECT_EQ(got->owner(), copied.get()) << i;
                EXPECT_NE(got, from->labelAtIndex(i)) << i;
            }
        }
    }
}

TEST(VLLabelListTest, StateRoundTripsThroughPlistlib)
{
    ZARVO_REQUIRE_TOOL("/usr/bin/python3");
    VLMarkerList markers;
    markers.addMarkerWithPosition(0.5);
    markers.addMarkerWithID(7, 1.25, QStringLiteral("Drop"))->setLocked(true);
    // Selected so that the stored state has one marker with true and one with false under that
    // key.
    markers.labelAtIndex(0)->select();
    VLLoopList loops;
    loops.addLoopWithType(2, VLRange::rangeWithStart(1, 3))->setPlayback(true);

    const QVariantMap document = {{QStringLiteral("markers"), markers.state()},
                                  {QStringLiteral("loops"), loops.state()}};
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("labellists"));
    const QString ours = dir + QStringLiteral("/ours.plist");
    const QString theirs = dir + QStringLiteral("/theirs.plist");
    VLError error;
    ASSERT_TRUE(VLPropertyList::writeToFile(document, ours, &error)) << qPrintable(error.description());

    // Python checks what was written, adds a marker with old-style keys and writes a second file.
    // The tests for "is True" and for the int type matter because in Python 1 equals True and 7
    // equals 7.0, so plain equality would accept the wrong property list type.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
m = d['markers']
assert [x['class'] for x in m] == ['VLMarker', 'VLMarker'], m
assert m[0] == {'class': 'VLMarker', 'position': 0.5, 'id': 1, 'locked': False, 'selected': True,
                'name': 'Marker 1'}, m[0]
assert m[1]['id'] == 7 and type(m[1]['id']) is int and m[1]['locked'] is True and m[1]['name'] == 'Drop', m[1]
l = d['loops'][0]
assert l['type'] == 2 and l['playback'] is True and l['start'] == 1.0 and l['end'] == 3.0, l
assert 'position' not in l and 'selected' not in l and 'name' not in l, l
# Older documents: title-case keys.
d['markers'].append({'Position': 2.0, 'ID': 3, 'Name': 'Old', 'Lock': True})
plistlib.dump(d, open(sys.argv[2], 'wb'))
)"),
                                     {ours, theirs});
    // A failed assert in the script ends it with a non-zero exit code, and its output is shown
    // here. Without the second file there is nothing to read back, so the test stops.
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();

    const QVariantMap back = VLPropertyList::fromFile(theirs, &error).toMap();
    VLMarkerList markersBack;
    markersBack.setState(back.value(QStringLiteral("markers")).toList());
    VLLoopList loopsBack;
    loopsBack.setState(back.value(QStringLiteral("loops")).toList());
    ASSERT_EQ(markersBack.count(), 3);
    // The third marker was added by the script, so only the first two are compared with the
    // original list.
    EXPECT_EQ(QVariantList(markersBack.state().mid(0, 2)), markers.state());
    EXPECT_EQ(loopsBack.state(), loops.state());
    const auto old = markersBack.markerAtIndex(2);
    EXPECT_EQ(old->position(), 2.0);
    EXPECT_EQ(old->labelID(), 3u);
    EXPECT_EQ(old->name(), QStringLiteral("Old"));
    EXPECT_TRUE(old->locked());
    // IDs 1, 7 and 3 are in use, so 2 is the lowest free one. The next name is also number 2, but
    // for another reason: "Marker 1" is the one name that ends in a number.
    EXPECT_EQ(markersBack.nextMarkerID(), 2u);
    EXPECT_EQ(markersBack.nextDefaultName(), QStringLiteral("Marker 2"));
}

} // namespace
