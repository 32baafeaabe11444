/*
 * Exercises the label classes (markers, slices, regions, loops, tracks and indexes) through their
 * public interface, in the order class table, position rules, identifiers, copies, saved states
 * and track data. Labels are mostly made through the class record for a numeric type, then changed
 * through setters, setObject or setState, and read back through getters, objectForIdentifier or
 * state(). A state is a QVariantMap, and it links the later tests: copy, round trip and the
 * property-list exchange with Python are judged by comparing such maps. Each test builds its own
 * labels, so the tests do not depend on one another's order.
 */
#include "VLLabel.h"
#include "VLPropertyList.h"
#include "VLRegistry.h"
#include "VLValue.h"
#include "ZarvoTest.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Goes through the class record's create(), so a label comes out as its concrete kind behind a
// base pointer. An unknown type gives null; the callers pass types 0 to 5 from their own tables
// and use the result without checking.
std::shared_ptr<VLLabel> make(int type)
{
    const VLLabelClass *c = VLLabel::labelClassForType(type);
    return c ? c->create() : nullptr;
}

// Builds a state from key and value pairs. The result is sorted by key, and a key given twice
// keeps its last value, so a case that needs two spellings of one field must use two different
// keys.
QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> items)
{
    QVariantMap m;
    for (const auto &[k, v] : items)
        m.insert(k, v);
    return m;
}

// --- class table

TEST(VLLabelTest, ClassTableByType)
{
    struct Row {
        int type;
        const char *className;
        const char *kind;
        bool range;
    };
    // The type numbers are spelled out rather than taken from the enum, so renumbering a kind
    // fails here. Range is true for the kinds that have an end as well as a start.
    const Row rows[] = {
        {0, "VLMarker", "Marker", false}, {1, "VLSlice", "Slice", false}, {2, "VLRegion", "Region", true},
        {3, "VLLoop", "Loop", true},      {4, "VLTrack", "Track", true},  {5, "VLIndex", "Index", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.className);
        const VLLabelClass *c = VLLabel::labelClassForType(row.type);
        // Stops the test before the record is dereferenced below.
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->className, row.className);
        EXPECT_STREQ(c->kind, row.kind);
        const auto label = c->create();
        EXPECT_EQ(label->type(), row.type);
        EXPECT_EQ(label->kind(), QLatin1String(row.kind));
        EXPECT_EQ(label->className(), QLatin1String(row.className));
        EXPECT_EQ(label->isRangeLabel(), row.range);
        // Compares addresses, not contents: a label, the lookup by type and the lookup by name
        // must all lead to the same record.
        EXPECT_EQ(&label->labelClass(), c);
        EXPECT_EQ(VLLabel::labelClassNamed(QLatin1String(row.className)), c);
    }
    // -1 is in this list although the two base classes carry it as their type, as the next checks
    // show. A lookup by type must not hand out a base class.
    for (int type : {6, -1, -2, 1000})
        EXPECT_EQ(VLLabel::labelClassForType(type), nullptr) << type;
    EXPECT_EQ(VLLabel::staticClass().type, -1);
    EXPECT_EQ(VLRangeLabel::staticClass().type, -1);
    EXPECT_STREQ(VLRangeLabel::staticClass().kind, "Label");
    // isSubclassOf has to follow the whole parent chain: VLTrack reaches VLLabel by way of
    // VLRangeLabel, while VLMarker has no VLRangeLabel in its chain.
    EXPECT_TRUE(VLTrack::staticClass().isSubclassOf(VLRangeLabel::staticClass()));
    EXPECT_TRUE(VLTrack::staticClass().isSubclassOf(VLLabel::staticClass()));
    EXPECT_FALSE(VLMarker::staticClass().isSubclassOf(VLRangeLabel::staticClass()));
    EXPECT_EQ(VLLabel::labelClassNamed(QStringLiteral("QObject")), nullptr);
}

// Unlike the lookup by type, the registry also creates the two base classes, VLLabel and
// VLRangeLabel, by name. A name that is not registered as a label class gives null instead of a
// label.
TEST(VLLabelTest, RegistryCreatesOnlyLabelClasses)
{
    VLLabelRegisterClasses();
    VLLabelRegisterClasses(); // idempotent
    for (const char *name : {"VLLabel", "VLMarker", "VLSlice", "VLIndex", "VLRangeLabel", "VLRegion", "VLLoop",
                             "VLTrack"}) {
        const auto label = VLClassRegistry<VLLabel>::create(QLatin1String(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->className(), QLatin1String(name));
    }
    EXPECT_EQ(VLClassRegistry<VLLabel>::create(QStringLiteral("VLMarkerList")), nullptr);
    EXPECT_EQ(VLClassRegistry<VLLabel>::create(QString()), nullptr);
}

// Checks the starting values that later tests lean on, such as a missing name and a cleared
// selection. The name is an optional, so "no name" is a state of its own and not the same as a
// name without text.
TEST(VLLabelTest, NewLabelsAreBlank)
{
    for (int type = 0; type <= 5; ++type) {
        const auto label = make(type);
        EXPECT_EQ(label->position(), 0.0);
        EXPECT_EQ(label->labelID(), 0u);
        EXPECT_FALSE(label->name().has_value());
        EXPECT_EQ(label->owner(), nullptr);
        EXPECT_FALSE(label->locked());
        EXPECT_FALSE(label->selected());
        EXPECT_FALSE(label->modifying());
    }
    EXPECT_EQ(VLLoop::loop()->loopType(), uint32_t(VLLoop::Forward));
}

// --- position rules

TEST(VLLabelTest, PositionRules)
{
    // Says which setter a case goes through. Start and End exist only on range labels, so such a
    // case needs a type from 2 to 4.
    enum Setter { Position, Start, End };
    struct Case {
        int type;
        Setter setter;
        double in;
        double out;
    };
    // Two rules show here. Markers and range starts snap to 0 when very close to it on either
    // side: 5.208333333333333e-6 still becomes 0, while 0.0000053 is kept. Tracks and indexes
    // instead round to the nearest 1/75 second, so 10.006 is 750.45 frames, becomes 750 and reads
    // back as 10.0. A track rounds its end as well.
    const Case cases[] = {
        {0, Position, 0.000005, 0.0},
        {0, Position, 0.0000053, 0.0000053},
        {0, Position, -0.000005, 0.0},
        {0, Position, -0.0000053, -0.0000053},
        {0, Position, 5.208333333333333e-6, 0.0},
        {1, Position, 1.2345678, 1.2345678},
        {2, Start, 0.000004, 0.0},
        {2, End, 0.000004, 0.000004}, // ends are not snapped
        {3, End, 1.2345678, 1.2345678},
        {4, Start, 1.006, 1.0},       // 75.45 frames -> 75
        {4, Position, 1.006, 1.0},
        {4, End, 2.02, 152.0 / 75.0}, // 151.5 frames -> 152
        {4, End, 0.004, 0.0},
        {4, Start, -1.0 / 150.0, -1.0 / 75.0}, // -0.5 frames: halves away from zero
        {5, Position, 0.004, 0.0},    // 0.3 frames
        {5, Position, 1.0 / 150.0, 1.0 / 75.0},
        {5, Position, 10.0 + 0.006, 10.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " setter " << c.setter << " in " << c.in);
        const auto label = make(c.type);
        // Null for markers, slices and indexes. The Start and End branches assert on it before
        // use, and the Position branch does not need it.
        auto *range = dynamic_cast<VLRangeLabel *>(label.get());
        switch (c.setter) {
        case Position:
            label->setPosition(c.in);
            // The comparison is exact, with no tolerance. A rounded position therefore has to be
            // the very double that the frame number divided by 75.0 gives, as the 152.0 / 75.0 row
            // spells out.
            EXPECT_EQ(label->position(), c.out);
            break;
        case Start:
            ASSERT_NE(range, nullptr);
            range->setStart(c.in);
            EXPECT_EQ(range->start(), c.out);
            // For a range label, position and start are two views of one value, so setting the
            // start must show through both.
            EXPECT_EQ(range->position(), c.out);
            break;
        case End:
            ASSERT_NE(range, nullptr);
            range->setEnd(c.in);
            EXPECT_EQ(range->end(), c.out);
            break;
        }
    }
}

// Covers the frame getters and the conversion behind them, including input that has no sensible
// frame number.
TEST(VLLabelTest, CDFrames)
{
    auto track = VLTrack::track();
    track->setStart(1.006);
    track->setEnd(2.02);
    EXPECT_EQ(track->startFrame(), 75);
    EXPECT_EQ(track->endFrame(), 152);
    // The length is the difference of the two rounded edges, 152 - 75 = 77. Rounding the raw
    // length would differ: 2.02 - 1.006 = 1.014 seconds is 76.05 frames, which gives 76.
    EXPECT_EQ(track->lengthInFrames(), 77);

    auto index = VLIndex::index();
    index->setPosition(3.0);
    EXPECT_EQ(index->frame(), 225);

    // Casting NaN or a double beyond the int64_t range to an integer is undefined in C++, so the
    // conversion has to deal with these before it casts: NaN becomes 0 and huge values stop at the
    // integer limits.
    EXPECT_EQ(VLLabelCDFrames(std::nan("")), 0);
    EXPECT_EQ(VLLabelCDFrames(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(VLLabelCDFrames(-1e300), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(VLLabelCDFrames(-0.5 / 75.0), -1);
}

// Markers, regions and tracks keep a name given to setName; slices, loops and indexes drop it
// silently. A plain VLLabel keeps it, so dropping is something the individual kinds add.
TEST(VLLabelTest, NamesIgnoredByKind)
{
    for (int type = 0; type <= 5; ++type) {
        const auto label = make(type);
        label->setName(QStringLiteral("Intro"));
        const bool keeps = type == VLLabel::TypeMarker || type == VLLabel::TypeRegion || type == VLLabel::TypeTrack;
        EXPECT_EQ(label->name().has_value(), keeps) << type;
    }
    auto label = std::make_shared<VLLabel>();
    label->setName(QStringLiteral("x"));
    EXPECT_EQ(label->name(), QStringLiteral("x"));
}

// --- time line

TEST(VLLabelTest, RangeRelations)
{
    struct Case {
        double start, end; // end < 0: a marker at start
        double rStart, rEnd;
        bool within, intersects;
    };
    // Within means that the whole label lies in the closed range. Intersects follows the label's
    // own edges: it holds when at least one of them lies in the range. For 3..5 against 0..3 the
    // start touches the edge, so it is true; for 0..10 against 4..5 neither edge is inside, so it
    // is false.
    const Case cases[] = {
        {1, 3, 0, 2, false, true},
        {0, 10, 4, 5, false, false},
        {4, 5, 0, 10, true, true},
        {2, 3, 2, 3, true, true}, // closed at both edges
        {3, 5, 0, 3, false, true},
        {1, -1, 0, 1, true, true},
        {1.5, -1, 0, 1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " in " << c.rStart << ".." << c.rEnd);
        std::shared_ptr<VLLabel> label;
        if (c.end < 0) {
            label = VLMarker::marker();
            label->setPosition(c.start);
        } else {
            auto region = VLRegion::region();
            // rangeWithStart takes a start and an end, not a start and a length.
            region->setRange(VLRange::rangeWithStart(c.start, c.end));
            label = region;
        }
        const VLRange r = VLRange::rangeWithStart(c.rStart, c.rEnd);
        EXPECT_EQ(label->isWithinRange(r), c.within);
        EXPECT_EQ(label->intersectsRange(r), c.intersects);
    }
}

// Part 0 of a range label is its start and part 1 its end. A label with a single position treats
// any part number given here as that position.
TEST(VLLabelTest, PartsAndRanges)
{
    auto region = VLRegion::region();
    region->setRange(VLRange::rangeWithStart(2.0, 5.0));
    EXPECT_EQ(region->positionForPart(0), 2.0);
    EXPECT_EQ(region->positionForPart(1), 5.0);
    // A part that does not exist reads as 0.0, and writing to it further down changes neither
    // edge.
    EXPECT_EQ(region->positionForPart(2), 0.0);
    EXPECT_EQ(region->length(), 3.0);
    // Only the edges count as being at a position: 3.0 lies inside 2..5 and still gives false.
    EXPECT_TRUE(region->isAtPosition(2.0));
    EXPECT_TRUE(region->isAtPosition(5.0));
    EXPECT_FALSE(region->isAtPosition(3.0));
    region->setPosition(1.0, 0);
    region->setPosition(6.0, 1);
    region->setPosition(9.0, 2); // no such part
    EXPECT_EQ(region->start(), 1.0);
    EXPECT_EQ(region->end(), 6.0);
    EXPECT_TRUE(region->range().isEqualToRange(VLRange::rangeWithStart(1.0, 6.0)));
    // The VLRange constructor takes a start and a length, unlike rangeWithStart. The region now
    // spans 1 to 6, which is VLRange(1.0, 5.0) here and rangeWithStart(1.0, 6.0) on the line
    // before.
    EXPECT_TRUE(VLRange::rangeWithLabel(*region).isEqualToRange(VLRange(1.0, 5.0)));

    auto marker = VLMarker::marker();
    marker->setPosition(4.0);
    EXPECT_EQ(marker->positionForPart(2), 4.0);
    marker->setPosition(7.0, 1);
    EXPECT_EQ(marker->position(), 7.0);
    // A marker takes the start of the range and drops the length of 10, so its own range comes
    // back as 3.0 with length 0.
    marker->setRange(VLRange(3.0, 10.0));
    EXPECT_EQ(marker->position(), 3.0);
    EXPECT_TRUE(marker->range().isEqualToRange(VLRange(3.0, 0.0)));
    EXPECT_TRUE(VLRange::rangeWithLabel(*marker).isEqualToRange(VLRange(3.0, 0.0)));

    // A track's range lands on CD frames.
    auto track = VLTrack::track();
    track->setRange(VLRange::rangeWithStart(1.006, 2.02));
    EXPECT_EQ(track->start(), 1.0);
    EXPECT_EQ(track->end(), 152.0 / 75.0);
}

// --- identifiers

TEST(VLLabelTest, ObjectForIdentifier)
{
    auto region = VLRegion::region();
    region->setRange(VLRange::rangeWithStart(1.5, 4.0));
    region->setLabelID(7);
    region->setName(QStringLiteral("Verse"));
    region->setSync(44100);
    // Has a bit set above the low 32, so a time stamp cut to 32 bits anywhere on the way would
    // read back as 2.
    region->setTimeStamp(0x1'0000'0002ull);
    region->setLocked(true);

    // A field answers to a lower-camel name and to a title-case one, and the two need not match
    // word for word: "locked" pairs with "Lock" and "syncFrame" with "Sync Frame".
    const std::pair<const char *, QVariant> reads[] = {
        {"position", 1.5}, {"Position", 1.5}, {"start", 1.5}, {"Start", 1.5},
        {"end", 4.0}, {"End", 4.0}, {"length", 2.5}, {"Length", 2.5},
        {"id", qint64(7)}, {"ID", qint64(7)}, {"name", QStringLiteral("Verse")}, {"Name", QStringLiteral("Verse")},
        {"locked", true}, {"Lock", true}, {"syncFrame", qint64(44100)}, {"Sync Frame", qint64(44100)},
        {"timeStamp", qint64(0x1'0000'0002ll)}, {"Time Stamp", qint64(0x1'0000'0002ll)},
    };
    for (const auto &[id, value] : reads)
        EXPECT_EQ(region->objectForIdentifier(QLatin1String(id)), value) << id;
    // Matching is by exact spelling, not by ignoring case, so "POSITION" finds nothing. "type" and
    // "isrc" belong to loops and tracks, and a region answers them with an invalid QVariant.
    for (const char *id : {"selected", "type", "isrc", "", "POSITION"})
        EXPECT_FALSE(region->objectForIdentifier(QLatin1String(id)).isValid()) << id;

    // Length is not a field of its own. Setting it moves the end and leaves the start: 1.5 + 3.0 =
    // 4.5.
    region->setObject(3.0, QStringLiteral("Length"));
    EXPECT_EQ(region->end(), 4.5);
    region->setObject(2.0, QStringLiteral("position"));
    EXPECT_EQ(region->start(), 2.0);
    // Text is converted leniently: the leading digits count and the rest is dropped, so "12abc"
    // gives 12.
    region->setObject(QStringLiteral("12abc"), QStringLiteral("ID"));
    EXPECT_EQ(region->labelID(), 12u);
    region->setObject(QStringLiteral("NO"), QStringLiteral("locked"));
    EXPECT_FALSE(region->locked());
    // An invalid QVariant clears the name back to "none" instead of storing a name without text.
    region->setObject(QVariant(), QStringLiteral("name"));
    EXPECT_FALSE(region->name().has_value());
    region->setObject(99, QStringLiteral("bogus")); // nothing happens
    EXPECT_EQ(region->start(), 2.0);

    auto loop = VLLoop::loop();
    // setObject does not convert text for the loop type, so "2" leaves it at 0 and the number 2 is
    // needed. setState differs here, as it also understands type words such as "Forward-Backward".
    loop->setObject(QStringLiteral("2"), QStringLiteral("type")); // numbers only
    EXPECT_EQ(loop->loopType(), 0u);
    loop->setObject(2, QStringLiteral("Type"));
    EXPECT_EQ(loop->loopType(), 2u);
    EXPECT_EQ(loop->objectForIdentifier(QStringLiteral("type")), qint64(2));

    auto track = VLTrack::track();
    track->setObject(QStringLiteral("USRC17607839"), QStringLiteral("isrc"));
    track->setObject(true, QStringLiteral("scms"));
    track->setObject(QStringLiteral("yes"), QStringLiteral("preEmphasis"));
    track->setObject(QStringLiteral("Ann"), QStringLiteral("ddpUserText"));
    track->setObject(QStringLiteral("x"), QStringLiteral("ISRC")); // one form only
    EXPECT_EQ(track->isrc(), QStringLiteral("USRC17607839"));
    EXPECT_TRUE(track->scms());
    EXPECT_TRUE(track->preEmphasis());
    EXPECT_EQ(track->ddpUserText(), QStringLiteral("Ann"));
    // A CD text field that was never set reads as an invalid QVariant.
    EXPECT_EQ(track->objectForIdentifier(QStringLiteral("performer")), QVariant());
    EXPECT_EQ(track->objectForIdentifier(QStringLiteral("ddpUserText")), QStringLiteral("Ann"));

    auto marker = VLMarker::marker();
    marker->setObject(0.000001, QStringLiteral("Position")); // through the position rules
    EXPECT_EQ(marker->position(), 0.0);
    auto slice = VLSlice::slice();
    slice->setObject(QStringLiteral("n"), QStringLiteral("name")); // through setName: ignored
    EXPECT_FALSE(slice->name().has_value());
}

// --- details

TEST(VLLabelTest, DetailTables)
{
    // Joins the "key" entry of each detail row in row order, so the expected strings below pin the
    // order as well as the contents.
    auto keys = [](const VLLabelClass &c) {
        QStringList out;
        for (const QVariant &row : c.details())
            out << row.toMap().value(QStringLiteral("key")).toString();
        return out.join(QLatin1Char(','));
    };
    // Rows run from the base class down: "locked,id" comes first for each kind, then start and end
    // or position, then the fields of the kind itself. Inserting a row in a base class shifts the
    // indexes used further down.
    EXPECT_EQ(keys(VLLabel::staticClass()), QStringLiteral("locked,id"));
    EXPECT_EQ(keys(VLMarker::staticClass()), QStringLiteral("locked,id,position,name"));
    EXPECT_EQ(keys(VLSlice::staticClass()), QStringLiteral("locked,id,position"));
    EXPECT_EQ(keys(VLIndex::staticClass()), QStringLiteral("locked,id,position"));
    EXPECT_EQ(keys(VLRegion::staticClass()), QStringLiteral("locked,id,start,end,name,syncFrame,timeStamp"));
    EXPECT_EQ(keys(VLLoop::staticClass()), QStringLiteral("locked,id,start,end,type"));
    EXPECT_EQ(keys(VLTrack::staticClass()),
              QStringLiteral("locked,id,start,end,name,isrc,scms,preEmphasis,performer,songwriter,composer,"
                             "arranger,message,other,ddpUserText"));

    // Asks an instance instead of the class record. Row 1 is "id", the one row here that is
    // checked to be read-only, and row 4 is "type".
    const QVariantList loopRows = VLLoop::loop()->details();
    ASSERT_EQ(loopRows.size(), 5);
    EXPECT_EQ(loopRows[1].toMap(), map({{QStringLiteral("key"), QStringLiteral("id")},
                                        {QStringLiteral("title"), QStringLiteral("ID")},
                                        {QStringLiteral("editable"), false}}));
    EXPECT_EQ(loopRows[4].toMap().value(QStringLiteral("title")), QStringLiteral("Playback Type"));
    const QVariantList trackRows = VLTrack::staticClass().details();
    // Row 13 is the key "other", counted from 0 in the track list above. Its title does not
    // resemble its key, so the two must not be derived from each other.
    EXPECT_EQ(trackRows[13].toMap().value(QStringLiteral("title")), QStringLiteral("Private Text"));
    // Skips "locked" and "id"; from "start" onwards each row of a track must be editable.
    for (const QVariant &row : trackRows.mid(2))
        EXPECT_TRUE(row.toMap().value(QStringLiteral("editable")).toBool());
}

// --- copies

TEST(VLLabelTest, CopyKeepsSavedFieldsOnly)
{
    // Fields are given values away from their blank state, so one that copy() forgets shows up as
    // a mismatch below.
    auto loop = VLLoop::loop();
    loop->setRange(VLRange::rangeWithStart(1.0, 2.0));
    loop->setLabelID(4);
    loop->setLoopType(VLLoop::Backward);
    loop->setPlayback(true);
    loop->setCrossfadeEnabled(true);
    loop->setCrossfadeType(VLLoop::CrossfadeType(2));
    loop->setCrossfadeLength(0.25);
    loop->setCrossfadeCurve(0.5f);
    loop->setLocked(true);
    loop->setSelected(true);
    loop->setModifying(true);
    loop->setHeadRect({1, 2, 3, 4});

    // copy() returns a base pointer; the cast proves that the copy is a loop again and not just a
    // plain label.
    const auto copy = std::dynamic_pointer_cast<VLLoop>(loop->copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), loop.get());
    EXPECT_EQ(copy->start(), 1.0);
    EXPECT_EQ(copy->end(), 2.0);
    EXPECT_EQ(copy->labelID(), 4u);
    EXPECT_EQ(copy->loopType(), uint32_t(VLLoop::Backward));
    EXPECT_TRUE(copy->playback());
    EXPECT_TRUE(copy->isCrossfadeEnabled());
    EXPECT_EQ(copy->crossfadeType(), 2u);
    EXPECT_EQ(copy->crossfadeLength(), 0.25);
    EXPECT_EQ(copy->crossfadeCurve(), 0.5f);
    EXPECT_TRUE(copy->locked());
    // Selection, the modifying flag, the head rectangle and the owner belong to the label on
    // screen or in its list, and a copy starts without them.
    EXPECT_FALSE(copy->selected());
    EXPECT_FALSE(copy->modifying());
    EXPECT_EQ(copy->headRect(), VLLabelRect());
    EXPECT_EQ(copy->owner(), nullptr);

    // Every kind's copy saves the same state as the original, apart from selection.
    auto track = VLTrack::track();
    track->setRange(VLRange::rangeWithStart(2.0, 4.0));
    track->setName(QStringLiteral("One"));
    track->setIsrc(QStringLiteral("GBAYE0000351"));
    track->setPerformer(QStringLiteral("Band"));
    track->setScms(true);
    auto region = VLRegion::region();
    region->setRange(VLRange::rangeWithStart(0.5, 1.5));
    region->setSync(12);
    region->setTimeStamp(99);
    region->setName(QStringLiteral("R"));
    auto marker = VLMarker::marker();
    marker->setPosition(3.0);
    marker->setName(QStringLiteral("M"));
    marker->setSelected(true);
    // The list type is written out because its elements are pointers to different classes, from
    // which the compiler could not deduce a common type.
    for (const std::shared_ptr<VLLabel> &label : std::initializer_list<std::shared_ptr<VLLabel>>{track, region, marker, loop}) {
        QVariantMap expected = label->state();
        // Markers save their selection while range labels have no such key. Inserting it without
        // this check would add a key that the copied regions, loops and tracks do not write.
        if (expected.contains(QStringLiteral("selected")))
            expected.insert(QStringLiteral("selected"), false);
        EXPECT_EQ(label->copy()->state(), expected) << qPrintable(label->className());
    }
}

// --- states

TEST(VLLabelTest, StateKeysPerClass)
{
    struct Row {
        int type;
        const char *keys;
    };
    // QVariantMap iterates in key order, so the expected keys are alphabetical and say nothing
    // about the order in which state() inserts them.
    const Row rows[] = {
        {0, "class,id,locked,name,position,selected"},
        {1, "class,id,locked,position,selected"},
        {5, "class,id,locked,position,selected"},
        {2, "class,end,id,locked,name,start,syncFrame,timeStamp"},
        {3, "class,crossfadeCurve,crossfadeEnabled,crossfadeLength,crossfadeType,end,id,locked,playback,start,type"},
        {4, "arranger,class,end,id,locked,name,preEmphasis,scms,start"},
    };
    for (const Row &row : rows) {
        const auto label = make(row.type);
        // Given to each kind, but only those that keep a name show the key, hence no "name" for
        // types 1, 3 and 5.
        label->setName(QStringLiteral("N"));
        // An arranger that has been set is written even when it holds no text. The remaining
        // optional texts are unset and leave no key, which is why "arranger" stands alone in the
        // track row.
        if (auto *track = dynamic_cast<VLTrack *>(label.get()))
            track->setArranger(QString());
        const QVariantMap state = label->state();
        EXPECT_EQ(QStringList(state.keys()).join(QLatin1Char(',')), QLatin1String(row.keys)) << row.type;
        EXPECT_EQ(state.value(QStringLiteral("class")), label->className());
    }
    // No name, no key.
    EXPECT_FALSE(VLMarker::marker()->state().contains(QStringLiteral("name")));
    EXPECT_FALSE(VLRegion::region()->state().contains(QStringLiteral("name")));

    // Value types as property lists carry them.
    auto loop = VLLoop::loop();
    loop->setLoopType(VLLoop::NoLoop);
    loop->setCrossfadeCurve(0.1f);
    const QVariantMap s = loop->state();
    // The type is checked apart from the value because QVariant converts between number types when
    // comparing, so an equal value would not prove which type is stored.
    EXPECT_EQ(s.value(QStringLiteral("type")).typeId(), QMetaType::LongLong);
    // NoLoop has all 32 bits set. It must be widened as an unsigned number, giving 4294967295 and
    // not -1.
    EXPECT_EQ(s.value(QStringLiteral("type")).toLongLong(), 0xFFFFFFFFll);
    EXPECT_EQ(s.value(QStringLiteral("start")).typeId(), QMetaType::Double);
    EXPECT_EQ(s.value(QStringLiteral("playback")).typeId(), QMetaType::Bool);
    // The curve is held as a float, so its saved value is 0.1f widened to double, which is not the
    // double 0.1.
    EXPECT_EQ(s.value(QStringLiteral("crossfadeCurve")).toDouble(), double(0.1f));
    auto region = VLRegion::region();
    region->setTimeStamp(std::numeric_limits<uint64_t>::max());
    // This value does not fit a signed 64-bit integer, so time stamps have to be stored unsigned.
    EXPECT_EQ(region->state().value(QStringLiteral("timeStamp")), QVariant(std::numeric_limits<quint64>::max()));
}

// Feeds hand-written states to blank labels, covering title-case keys, mixed spellings, text in
// place of numbers and the rules for which key wins.
TEST(VLLabelTest, SetStateReadsOlderKeys)
{
    using Check = std::function<void(const VLLabel &)>;
    // One state to load and the check to run afterwards. The check gets the base type and casts to
    // a reference where it needs more; such a cast throws if the label is of another kind.
    struct Case {
        const char *what;
        int type;
        QVariantMap state;
        Check check;
    };
    const Case cases[] = {
        {"title-case base keys", 0,
         map({{"Position", 2.5}, {"ID", 3}, {"Name", QStringLiteral("Old")}, {"Lock", QStringLiteral("YES")}}),
         [](const VLLabel &l) {
             EXPECT_EQ(l.position(), 2.5);
             EXPECT_EQ(l.labelID(), 3u);
             EXPECT_EQ(l.name(), QStringLiteral("Old"));
             EXPECT_TRUE(l.locked());
         }},
        {"lower-camel wins", 0, map({{"position", 1.0}, {"Position", 2.0}, {"locked", false}, {"Lock", true}}),
         [](const VLLabel &l) {
             // With both spellings present the lower-camel one decides, whatever the order in the
             // map. False beats true here, so the two spellings are not merged.
             EXPECT_EQ(l.position(), 1.0);
             EXPECT_FALSE(l.locked());
         }},
        {"text conversions", 0,
         map({{"position", QStringLiteral("1.5s")}, {"id", QStringLiteral("12abc")}, {"locked", QStringLiteral("NO")},
              {"selected", QStringLiteral("1")}}),
         [](const VLLabel &l) {
             // The conversions match those of setObject: "1.5s" gives 1.5 from its leading number,
             // and "NO" reads as false although it is not empty.
             EXPECT_EQ(l.position(), 1.5);
             EXPECT_EQ(l.labelID(), 12u);
             EXPECT_FALSE(l.locked());
             EXPECT_TRUE(l.selected());
         }},
        {"real ID truncates", 0, map({{"id", 2.9}}), [](const VLLabel &l) { EXPECT_EQ(l.labelID(), 2u); }},
        {"start wins over position", 2, map({{"position", 1.0}, {"start", 2.0}, {"End", 3.0}}),
         [](const VLLabel &l) {
             const auto &r = dynamic_cast<const VLRegion &>(l);
             EXPECT_EQ(r.start(), 2.0);
             EXPECT_EQ(r.end(), 3.0);
         }},
        {"position alone moves a range label", 2, map({{"Position", 4.0}}),
         [](const VLLabel &l) { EXPECT_EQ(l.position(), 4.0); }},
        {"split time stamp", 2,
         map({{"timeStamp", 5}, {"Time Stamp MS", 1}, {"Time Stamp LS", 2}, {"Sync Frame", 441}}),
         [](const VLLabel &l) {
             const auto &r = dynamic_cast<const VLRegion &>(l);
             // The two halves are combined with the whole value rather than replacing it: the MS
             // key supplies the upper 32 bits (1), and 5 and 2 make 7 in the lower ones. Adding
             // and or-ing both give 7 for these numbers, so this case does not tell them apart.
             EXPECT_EQ(r.timeStamp() >> 32, 1u);
             EXPECT_EQ(r.timeStamp() & 0xFFFFFFFFu, 7u);
             EXPECT_EQ(r.sync(), 441u);
         }},
        {"old time stamp key", 2, map({{"Time Stamp", QVariant(quint64(1) << 63)}}),
         [](const VLLabel &l) { EXPECT_EQ(dynamic_cast<const VLRegion &>(l).timeStamp(), uint64_t(1) << 63); }},
        {"loop type word", 3, map({{"type", QStringLiteral("Forward-Backward")}}),
         [](const VLLabel &l) { EXPECT_EQ(dynamic_cast<const VLLoop &>(l).loopType(), 1u); }},
        {"loop type None", 3, map({{"Type", QStringLiteral("None")}}),
         [](const VLLabel &l) { EXPECT_EQ(dynamic_cast<const VLLoop &>(l).loopType(), 0xFFFFFFFFu); }},
        {"loop type number", 3, map({{"Type", 2}}),
         [](const VLLabel &l) { EXPECT_EQ(dynamic_cast<const VLLoop &>(l).loopType(), 2u); }},
        {"loop type outside the table kept", 3, map({{"Type", 7}, {"crossfadeType", 0x80000000u}}),
         [](const VLLabel &l) {
             // Numbers that no type word stands for are kept as they are and written back
             // unchanged, so loading and saving does not lose them. The second value uses the top
             // bit of the 32 and must stay unsigned.
             const auto &loop = dynamic_cast<const VLLoop &>(l);
             EXPECT_EQ(loop.loopType(), 7u);
             EXPECT_EQ(loop.crossfadeType(), 0x80000000u);
             EXPECT_EQ(VLValue::uintForKey(l.state(), QStringLiteral("type")), 7u);
             EXPECT_EQ(VLValue::uintForKey(l.state(), QStringLiteral("crossfadeType")), 0x80000000u);
         }},
        {"loop type other text", 3, map({{"type", QStringLiteral("Sideways")}}),
         [](const VLLabel &l) { EXPECT_EQ(dynamic_cast<const VLLoop &>(l).loopType(), 0u); }},
        {"loop start name", 3, map({{"name", QStringLiteral("ignored")}, {"Start Name", QStringLiteral("Intro")}}),
         [](const VLLabel &l) {
             // A loop takes its name from "Start Name" while the plain "name" key is passed over,
             // yet state() writes it out as "name". This is also a way for a loop to get a name
             // that setName would drop.
             EXPECT_EQ(l.name(), QStringLiteral("Intro"));
             EXPECT_EQ(l.state().value(QStringLiteral("name")), QStringLiteral("Intro"));
         }},
        {"loop name key ignored", 3, map({{"name", QStringLiteral("x")}}),
         [](const VLLabel &l) { EXPECT_FALSE(l.name().has_value()); }},
        {"loop crossfade", 3,
         map({{"playback", true}, {"crossfadeEnabled", 1}, {"crossfadeType", 3}, {"crossfadeLength", 0.5},
              {"crossfadeCurve", 0.25}}),
         [](const VLLabel &l) {
             const auto &loop = dynamic_cast<const VLLoop &>(l);
             // Flags accept a bool or a number: playback comes as true, crossfadeEnabled as 1.
             EXPECT_TRUE(loop.playback());
             EXPECT_TRUE(loop.isCrossfadeEnabled());
             EXPECT_EQ(loop.crossfadeType(), 3u);
             EXPECT_EQ(loop.crossfadeLength(), 0.5);
             EXPECT_EQ(loop.crossfadeCurve(), 0.25f);
         }},
        {"track rounds and reads CD text", 4,
         map({{"Start", 1.006}, {"end", 2.02}, {"isrc", QStringLiteral("X")}, {"scms", true},
              {"performer", QStringLiteral("P")}}),
         [](const VLLabel &l) {
             const auto &t = dynamic_cast<const VLTrack &>(l);
             // setState goes through the same rounding as the setters: 1.006 becomes frame 75 and
             // 2.02 frame 152, hence 77 frames. The ISRC is stored as given, since even "X" is
             // accepted.
             EXPECT_EQ(t.start(), 1.0);
             EXPECT_EQ(t.lengthInFrames(), 77);
             EXPECT_EQ(t.isrc(), QStringLiteral("X"));
             EXPECT_TRUE(t.scms());
             EXPECT_EQ(t.performer(), QStringLiteral("P"));
             EXPECT_FALSE(t.composer().has_value());
         }},
        {"slice ignores name", 1, map({{"Name", QStringLiteral("n")}}),
         [](const VLLabel &l) { EXPECT_FALSE(l.name().has_value()); }},
        {"index rounds", 5, map({{"position", 0.004}}), [](const VLLabel &l) { EXPECT_EQ(l.position(), 0.0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto label = make(c.type);
        // Each case starts from a blank label, so what the check finds can only come from the
        // state or from the defaults.
        label->setState(c.state);
        c.check(*label);
    }
}

// A missing key means "leave as it is", not "reset". Partial states can therefore be applied to a
// label in use.
TEST(VLLabelTest, SetStateChangesOnlyWhatIsGiven)
{
    auto region = VLRegion::region();
    region->setRange(VLRange::rangeWithStart(1.0, 2.0));
    region->setLabelID(5);
    region->setName(QStringLiteral("Keep"));
    region->setSync(9);
    region->setTimeStamp(10);
    region->setLocked(true);
    const QVariantMap before = region->state();
    // An empty state must change nothing, not even clear the optional name.
    region->setState({});
    EXPECT_EQ(region->state(), before);
    // "class" is not read by labels.
    region->setState(map({{"class", QStringLiteral("VLMarker")}}));
    EXPECT_EQ(region->state(), before);
    region->setState(map({{"end", 3.0}}));
    EXPECT_EQ(region->end(), 3.0);
    EXPECT_EQ(region->start(), 1.0);
    EXPECT_EQ(region->name(), QStringLiteral("Keep"));
}

// Saves each kind, loads the result into a new label of the same class and compares the two
// states. Comparing maps catches lost fields as well as altered ones.
TEST(VLLabelTest, StateRoundTripsForEveryKind)
{
    std::vector<std::shared_ptr<VLLabel>> labels;
    auto marker = VLMarker::marker();
    marker->setPosition(1.25);
    marker->setName(QStringLiteral("Ä Marker"));
    marker->setLabelID(3);
    marker->setSelected(true);
    labels.push_back(marker);
    auto slice = VLSlice::slice();
    slice->setPosition(0.5);
    slice->setLocked(true);
    labels.push_back(slice);
    auto index = VLIndex::index();
    index->setPosition(2.0);
    labels.push_back(index);
    auto region = VLRegion::region();
    region->setRange(VLRange::rangeWithStart(0.1, 0.9));
    region->setSync(12);
    // Lies beyond 32 bits, so a narrowed time stamp would come back as 0.
    region->setTimeStamp(uint64_t(1) << 40);
    region->setName(QString()); // an empty name is still a name
    labels.push_back(region);
    auto loop = VLLoop::loop();
    loop->setRange(VLRange::rangeWithStart(1, 3));
    loop->setLoopType(VLLoop::NoLoop);
    // A float widens to double without loss and narrows back to the same float, so even 0.3f,
    // which is not exactly 0.3, has to survive unchanged.
    loop->setCrossfadeCurve(0.3f);
    labels.push_back(loop);
    auto track = VLTrack::track();
    // Both edges are whole CD frames (0 and 4500), so rounding on load does not alter them.
    track->setRange(VLRange::rangeWithStart(0, 60));
    track->setName(QStringLiteral("T"));
    track->setIsrc(QStringLiteral("USRC17607839"));
    track->setMessage(QStringLiteral("hello"));
    track->setPreEmphasis(true);
    labels.push_back(track);

    for (const auto &label : labels) {
        const auto fresh = label->labelClass().create();
        fresh->setState(label->state());
        EXPECT_EQ(fresh->state(), label->state()) << qPrintable(label->className());
    }
    // value() on a missing key would return an invalid QVariant, which does not equal a string, so
    // this also proves that the key was written.
    EXPECT_EQ(region->state().value(QStringLiteral("name")), QString(""));
}

// The states our property-list writer produces read in Python's plistlib with the keys
// and value types described for each kind, and plistlib's own output reads back.
TEST(VLLabelTest, StatesThroughPlistlib)
{
    ZARVO_REQUIRE_TOOL("/usr/bin/python3");
    auto marker = VLMarker::marker();
    marker->setPosition(1.5);
    marker->setLabelID(2);
    marker->setName(QStringLiteral("Drop"));
    marker->setLocked(true);
    auto region = VLRegion::region();
    region->setRange(VLRange::rangeWithStart(0.25, 4.0));
    region->setLabelID(1);
    region->setSync(441);
    // The largest 64-bit value, which a writer or reader that treats integers as signed would turn
    // into something else.
    region->setTimeStamp(std::numeric_limits<uint64_t>::max());
    auto loop = VLLoop::loop();
    loop->setRange(VLRange::rangeWithStart(1.0, 2.0));
    loop->setLoopType(VLLoop::NoLoop);
    loop->setPlayback(true);
    loop->setCrossfadeLength(0.125);
    loop->setCrossfadeCurve(0.5f);
    auto track = VLTrack::track();
    track->setRange(VLRange::rangeWithStart(0.0, 3.0));
    track->setName(QStringLiteral("Track 01"));
    track->setIsrc(QStringLiteral("USRC17607839"));
    track->setScms(true);

    // The order matters: the Python list below and the restored[] indexes after it both count
    // marker, region, loop, track.
    QVariantList states;
    for (const std::shared_ptr<VLLabel> &l : std::initializer_list<std::shared_ptr<VLLabel>>{marker, region, loop, track})
        states.append(l->state());

    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("labels"));
    const QString ours = dir + QStringLiteral("/ours.plist");
    const QString theirs = dir + QStringLiteral("/theirs.plist");
    VLError error;
    ASSERT_TRUE(VLPropertyList::writeToFile(states, ours, &error));

    // The script compares types before values because Python holds True, 1 and 1.0 to be equal, so
    // a flag written as an integer would otherwise pass. sys.exit with a text prints it to stderr
    // and ends with status 1. Only after a full match does it edit the states and write the second
    // file, so a mismatch never reaches the reading half.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import plistlib, sys
got = plistlib.load(open(sys.argv[1], 'rb'))
want = [
  {'class': 'VLMarker', 'position': 1.5, 'id': 2, 'locked': True, 'selected': False, 'name': 'Drop'},
  {'class': 'VLRegion', 'start': 0.25, 'end': 4.0, 'id': 1, 'locked': False, 'syncFrame': 441,
   'timeStamp': 18446744073709551615},
  {'class': 'VLLoop', 'start': 1.0, 'end': 2.0, 'id': 0, 'locked': False, 'type': 4294967295,
   'playback': True, 'crossfadeEnabled': False, 'crossfadeType': 0, 'crossfadeLength': 0.125,
   'crossfadeCurve': 0.5},
  {'class': 'VLTrack', 'start': 0.0, 'end': 3.0, 'id': 0, 'locked': False, 'name': 'Track 01',
   'isrc': 'USRC17607839', 'scms': True, 'preEmphasis': False},
]
def same(a, b, where):
    if type(a) is not type(b):
        sys.exit('%s: %r is %s, want %s' % (where, a, type(a).__name__, type(b).__name__))
    if isinstance(a, dict):
        if sorted(a) != sorted(b):
            sys.exit('%s: keys %s, want %s' % (where, sorted(a), sorted(b)))
        for k in a:
            same(a[k], b[k], where + '.' + k)
    elif isinstance(a, list):
        if len(a) != len(b):
            sys.exit('%s: %d items, want %d' % (where, len(a), len(b)))
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, '%s[%d]' % (where, i))
    elif a != b:
        sys.exit('%s: %r, want %r' % (where, a, b))
same(got, want, 'root')
# Hand back an edited copy: plistlib's own writer, older title-case keys.
got[0]['position'] = 2.75
del got[1]['syncFrame']
got[1]['Sync Frame'] = 882
plistlib.dump(got, open(sys.argv[2], 'wb'))
print('ok')
)"),
                                     {ours, theirs});
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();

    const QVariantList back = VLPropertyList::fromFile(theirs, &error).toList();
    // The restored labels are indexed up to 3 below, so a short or unreadable list has to stop the
    // test here.
    ASSERT_EQ(back.size(), 4) << qPrintable(error.description());
    std::vector<std::shared_ptr<VLLabel>> restored;
    for (const QVariant &s : back) {
        // The "class" key is for the caller: setState ignores it, so the right kind of label must
        // be chosen before the state is loaded.
        const auto label = VLLabel::labelClassNamed(s.toMap().value(QStringLiteral("class")).toString())->create();
        label->setState(s.toMap());
        restored.push_back(label);
    }
    // 2.75 and 882 are the script's edits, which shows that the values come from the second file.
    // The 882 also arrives under the older "Sync Frame" key.
    EXPECT_EQ(restored[0]->position(), 2.75);
    EXPECT_EQ(dynamic_cast<VLRegion &>(*restored[1]).sync(), 882u);
    EXPECT_EQ(dynamic_cast<VLRegion &>(*restored[1]).timeStamp(), std::numeric_limits<uint64_t>::max());
    // The script left the loop and the track alone, so their states must match the originals after
    // passing through both writers.
    EXPECT_EQ(restored[2]->state(), loop->state());
    EXPECT_EQ(restored[3]->state(), track->state());
}

// --- tracks

TEST(VLLabelTest, TrackCDText)
{
    struct Case {
        std::function<void(VLTrack &)> set;
        bool has;
    };
    // ISRC, performer, songwriter, composer, arranger and message count as CD text, each on its
    // own. "Other" and the DDP user text do not, and neither does an ISRC that is set but holds no
    // text.
    const Case cases[] = {
        {[](VLTrack &) {}, false},
        {[](VLTrack &t) { t.setIsrc(QString()); }, false},
        {[](VLTrack &t) { t.setOther(QStringLiteral("x")); }, false},
        {[](VLTrack &t) { t.setDDPUserText(QStringLiteral("x")); }, false},
        {[](VLTrack &t) { t.setIsrc(QStringLiteral("x")); }, true},
        {[](VLTrack &t) { t.setPerformer(QStringLiteral("x")); }, true},
        {[](VLTrack &t) { t.setSongwriter(QStringLiteral("x")); }, true},
        {[](VLTrack &t) { t.setComposer(QStringLiteral("x")); }, true},
        {[](VLTrack &t) { t.setArranger(QStringLiteral("x")); }, true},
        {[](VLTrack &t) { t.setMessage(QStringLiteral("x")); }, true},
    };
    int i = 0;
    for (const Case &c : cases) {
        // A new track for each case, so a text set by one case cannot make the next one true.
        VLTrack track;
        c.set(track);
        EXPECT_EQ(track.hasCDText(), c.has) << i++;
    }
}

// The data is UTF-8 of at most 13 bytes, cut only between characters. The 14 bytes of
// "USRC176078391X" lose the X. "USRC17607839Ä" is 12 + 2 = 14 bytes, and as half of the Ä cannot
// stay, 12 remain. "USRC1760783Ä" is 11 + 2 = 13 and fits whole.
TEST(VLLabelTest, IsrcAsData)
{
    const std::pair<std::optional<QString>, QByteArray> cases[] = {
        {std::nullopt, QByteArray()},
        {QString(""), QByteArray()},
        {QStringLiteral("USRC1"), QByteArray("USRC1")},
        {QStringLiteral("USRC176078391X"), QByteArray("USRC176078391")}, // 15 -> 13
        {QStringLiteral("USRC17607839Ä"), QByteArray("USRC17607839")},  // never half a character
        {QStringLiteral("USRC1760783Ä"), QByteArray("USRC1760783\xC3\x84")},
    };
    for (const auto &[isrc, bytes] : cases) {
        VLTrack track;
        track.setIsrc(isrc);
        EXPECT_EQ(track.isrcAsData(), bytes) << (isrc ? qPrintable(*isrc) : "none");
    }
}

// The text is compared whole: six decimals and a closing line break belong to it. Labels with one
// position print that, range labels print start and end.
TEST(VLLabelTest, Descriptions)
{
    auto marker = VLMarker::marker();
    marker->setPosition(1.5);
    EXPECT_EQ(marker->description(), QStringLiteral("<VLMarker : position = 1.500000>\n"));
    auto region = VLRegion::region();
    region->setRange(VLRange::rangeWithStart(1, 2));
    EXPECT_EQ(region->description(), QStringLiteral("<VLRegion : start = 1.000000 : end = 2.000000>\n"));
}

// Sets the four crossfade fields away from zero, then clears them. Playback is set too, to show
// that clearing stops at the crossfade and leaves the rest of the loop alone.
TEST(VLLabelTest, ClearCrossfade)
{
    VLLoop loop;
    loop.setCrossfadeEnabled(true);
    loop.setCrossfadeType(VLLoop::CrossfadeType(1));
    loop.setCrossfadeLength(1.0);
    loop.setCrossfadeCurve(1.0f);
    loop.setPlayback(true);
    loop.clearCrossfade();
    EXPECT_FALSE(loop.isCrossfadeEnabled());
    EXPECT_EQ(loop.crossfadeType(), 0u);
    EXPECT_EQ(loop.crossfadeLength(), 0.0);
    EXPECT_EQ(loop.crossfadeCurve(), 0.0f);
    EXPECT_TRUE(loop.playback());
}

} // namespace
