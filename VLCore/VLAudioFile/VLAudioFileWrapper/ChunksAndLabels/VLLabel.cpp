/*
 * Implements the labels on an audio time line: their class records, position rules, copying,
 * access by identifier and conversion to and from property-list maps. One static VLLabelClass
 * record per class, linked through its superclass pointer, serves registration, lookup, the
 * details rows and the factory that copy() uses. Subclass methods handle their own fields and pass
 * what they don't know to the superclass. Times that arrive through setObject, setRange or
 * setState go through the virtual setters, so CD-frame rounding applies on those paths too,
 * whereas copyFieldsTo writes the members directly. A field added to a kind has to be handled in
 * copyFieldsTo, state and setState together, or it is lost in copies or saved states.
 */
#include "VLLabel.h"

#include "VLRegistry.h"
#include "VLValue.h"

#include <QLatin1String>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <type_traits>

namespace {

using Registry = VLClassRegistry<VLLabel>;

// The value of `key`, else of `alternative` (the older title-case key), else null.
const QVariant *stateValue(const QVariantMap &state, const char *key, const char *alternative = nullptr)
{
    // The returned pointer refers into `state`, so it is usable only while that map lives
    // unchanged. A key that is present wins even when its value is invalid; the alternative is
    // tried only when the key is missing.
    auto it = state.constFind(QLatin1String(key));
    if (it != state.constEnd())
        return &it.value();
    if (alternative) {
        it = state.constFind(QLatin1String(alternative));
        if (it != state.constEnd())
            return &it.value();
    }
    return nullptr;
}

// Unsigned values go into property lists as signed 64-bit integers where they fit.
QVariant unsignedValue(uint64_t v)
{
    // Casting a value above 9223372036854775807 to qint64 would make it negative, so such a value
    // stays unsigned. Smaller ones fit: NoLoop's 0xFFFFFFFF goes in as 4294967295, not as -1.
    if (v > uint64_t(std::numeric_limits<qint64>::max()))
        return QVariant(quint64(v));
    return QVariant(qint64(v));
}

// An absent text writes no key at all, while an empty text is written as an empty string, so the
// two stay distinct in a state.
void putText(QVariantMap &state, const char *key, const std::optional<QString> &text)
{
    if (text)
        state.insert(QLatin1String(key), *text);
}

// A text value for a setter; an invalid value clears the field.
std::optional<QString> textValue(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    return VLValue::toString(value);
}

// The reverse of textValue: an absent text becomes an invalid QVariant, which textValue turns back
// into an absent one.
QVariant textObject(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// Compares exactly, including case. With no `b`, only `a` can match.
bool is(const QString &identifier, const char *a, const char *b = nullptr)
{
    return identifier == QLatin1String(a) || (b && identifier == QLatin1String(b));
}

// A plain function per class, so that its address fits the `create` pointer of the class record.
template <class T>
std::shared_ptr<VLLabel> createLabel()
{
    return std::make_shared<T>();
}

template <class T>
bool isInstance(const VLLabel &label)
{
    // Every label is a VLLabel, so the base case needs no cast. For the others dynamic_cast also
    // accepts subclasses: a VLRegion is an instance of VLRangeLabel.
    if constexpr (std::is_same_v<T, VLLabel>)
        return true;
    else
        return dynamic_cast<const T *>(&label) != nullptr;
}

// Each table holds only the rows its class adds, since details() puts the superclass's rows in
// front. The keys are identifiers that objectForIdentifier and setObject accept. The editable flag
// is only reported by details(); setObject does not check it.
constexpr VLLabelDetailRow kLabelRows[] = {{"locked", "Locked", true}, {"id", "ID", false}};
constexpr VLLabelDetailRow kMarkerRows[] = {{"position", "Position", true}, {"name", "Name", true}};
constexpr VLLabelDetailRow kPointRows[] = {{"position", "Position", true}};
constexpr VLLabelDetailRow kRangeRows[] = {{"start", "Start", true}, {"end", "End", true}};
constexpr VLLabelDetailRow kRegionRows[] = {
    {"name", "Name", true}, {"syncFrame", "Sync Frame", true}, {"timeStamp", "Time Stamp", true}};
constexpr VLLabelDetailRow kLoopRows[] = {{"type", "Playback Type", true}};
constexpr VLLabelDetailRow kTrackRows[] = {
    {"name", "Name", true},           {"isrc", "ISRC", true},
    {"scms", "SCMS", true},           {"preEmphasis", "Pre-Emphasis", true},
    {"performer", "Performer", true}, {"songwriter", "Songwriter", true},
    {"composer", "Composer", true},   {"arranger", "Arranger", true},
    {"message", "Message", true},     {"other", "Private Text", true},
    {"ddpUserText", "DDP User Text", true}};

// Takes the array by reference so that its length is deduced. The class record keeps only a
// pointer to the rows and therefore needs the count beside it.
template <size_t N>
constexpr size_t count(const VLLabelDetailRow (&)[N])
{
    return N;
}

// Classes are compared by the address of their record, so there must be exactly one record per
// class. VLLabel and VLRangeLabel share TypeNone, which means the type number cannot tell these
// two apart. A superclass record has to be declared before the records that point to it.
const VLLabelClass kLabelClass = {"VLLabel", VLLabel::TypeNone, "Label", nullptr,
                                  createLabel<VLLabel>, isInstance<VLLabel>,
                                  kLabelRows, count(kLabelRows)};
const VLLabelClass kMarkerClass = {"VLMarker", VLLabel::TypeMarker, "Marker", &kLabelClass,
                                   createLabel<VLMarker>, isInstance<VLMarker>,
                                   kMarkerRows, count(kMarkerRows)};
const VLLabelClass kSliceClass = {"VLSlice", VLLabel::TypeSlice, "Slice", &kLabelClass,
                                  createLabel<VLSlice>, isInstance<VLSlice>,
                                  kPointRows, count(kPointRows)};
const VLLabelClass kIndexClass = {"VLIndex", VLLabel::TypeIndex, "Index", &kLabelClass,
                                  createLabel<VLIndex>, isInstance<VLIndex>,
                                  kPointRows, count(kPointRows)};
const VLLabelClass kRangeLabelClass = {"VLRangeLabel", VLLabel::TypeNone, "Label", &kLabelClass,
                                       createLabel<VLRangeLabel>, isInstance<VLRangeLabel>,
                                       kRangeRows, count(kRangeRows)};
const VLLabelClass kRegionClass = {"VLRegion", VLLabel::TypeRegion, "Region", &kRangeLabelClass,
                                   createLabel<VLRegion>, isInstance<VLRegion>,
                                   kRegionRows, count(kRegionRows)};
const VLLabelClass kLoopClass = {"VLLoop", VLLabel::TypeLoop, "Loop", &kRangeLabelClass,
                                 createLabel<VLLoop>, isInstance<VLLoop>,
                                 kLoopRows, count(kLoopRows)};
const VLLabelClass kTrackClass = {"VLTrack", VLLabel::TypeTrack, "Track", &kRangeLabelClass,
                                  createLabel<VLTrack>, isInstance<VLTrack>,
                                  kTrackRows, count(kTrackRows)};

// Both registration and labelClassNamed walk this list, so a class left out is neither registered
// here nor found by name. A new kind also needs its own case in labelClassForType, which does not
// use the list.
const std::array<const VLLabelClass *, 8> kAllClasses = {
    &kLabelClass, &kMarkerClass, &kSliceClass,  &kIndexClass,
    &kRangeLabelClass, &kRegionClass, &kLoopClass, &kTrackClass};

} // namespace

// --- class table

bool VLLabelClass::isSubclassOf(const VLLabelClass &other) const
{
    // The walk starts at the class itself, so a class counts as its own subclass. For a region it
    // visits VLRegion, VLRangeLabel and VLLabel, then ends at the null superclass.
    for (const VLLabelClass *c = this; c; c = c->superclass) {
        if (c == &other)
            return true;
    }
    return false;
}

QVariantList VLLabelClass::details() const
{
    // Recursion up the superclass chain gives the order. A region yields seven rows: locked, id,
    // start, end, name, syncFrame, timeStamp.
    QVariantList out = superclass ? superclass->details() : QVariantList();
    for (size_t i = 0; i < rowCount; ++i) {
        out.append(QVariantMap{{QStringLiteral("key"), QString::fromLatin1(rows[i].key)},
                               {QStringLiteral("title"), QString::fromLatin1(rows[i].title)},
                               {QStringLiteral("editable"), rows[i].editable}});
    }
    return out;
}

void VLLabelRegisterClasses()
{
    static std::once_flag once;
    // A thread that arrives while the first call is still running waits for it to finish, so no
    // caller returns with only part of the classes registered.
    std::call_once(once, [] {
        for (const VLLabelClass *c : kAllClasses)
            Registry::registerClass(QString::fromLatin1(c->className), c->create);
    });
}

// These return the same record on every call, which the address comparison in isSubclassOf relies
// on. The virtual labelClass() of each class calls its own staticClass(), so a subclass without
// that override would report its parent's record.
const VLLabelClass &VLLabel::staticClass() { return kLabelClass; }
const VLLabelClass &VLMarker::staticClass() { return kMarkerClass; }
const VLLabelClass &VLSlice::staticClass() { return kSliceClass; }
const VLLabelClass &VLIndex::staticClass() { return kIndexClass; }
const VLLabelClass &VLRangeLabel::staticClass() { return kRangeLabelClass; }
const VLLabelClass &VLRegion::staticClass() { return kRegionClass; }
const VLLabelClass &VLLoop::staticClass() { return kLoopClass; }
const VLLabelClass &VLTrack::staticClass() { return kTrackClass; }

const VLLabelClass *VLLabel::labelClassForType(int type)
{
    switch (type) {
    case TypeMarker: return &kMarkerClass;
    case TypeSlice: return &kSliceClass;
    case TypeRegion: return &kRegionClass;
    case TypeLoop: return &kLoopClass;
    case TypeTrack: return &kTrackClass;
    case TypeIndex: return &kIndexClass;
    default: return nullptr;
    }
}

// The match is exact and case-sensitive. The two base classes can be found here, although
// labelClassForType answers null for their type.
const VLLabelClass *VLLabel::labelClassNamed(const QString &className)
{
    for (const VLLabelClass *c : kAllClasses) {
        if (className == QLatin1String(c->className))
            return c;
    }
    return nullptr;
}

// --- helpers

double VLLabelRoundToCDFrame(double t)
{
    // For example, 0.5 s is 37.5 frames, which rounds to 38 and comes back as about 0.506667 s;
    // -0.5 s gives -38 frames.
    return std::round(t * VLLabel::kCDFramesPerSecond) / VLLabel::kCDFramesPerSecond;
}

int64_t VLLabelCDFrames(double t)
{
    const double frames = std::round(t * VLLabel::kCDFramesPerSecond);
    // NaN has to be caught first: it fails both range comparisons below and would reach the
    // integer cast, whose result is undefined for it.
    if (std::isnan(frames))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    // The bounds differ because the integer range is lopsided: +2^63 does not fit in int64_t,
    // while -2^63 is its smallest value and may be cast. Casting a double outside the range would
    // be undefined.
    if (frames >= limit)
        return std::numeric_limits<int64_t>::max();
    if (frames < -limit)
        return std::numeric_limits<int64_t>::min();
    return int64_t(frames);
}

// A point becomes a range of length zero at its position. The dynamic_cast accepts regions, loops
// and tracks as well as plain range labels.
VLRange VLRange::rangeWithLabel(const VLLabel &label)
{
    if (const auto *r = dynamic_cast<const VLRangeLabel *>(&label))
        return rangeWithLocation(r->position(), r->length());
    return rangeWithLocation(label.position(), 0.0);
}

// --- VLLabel

double VLLabel::zeroSnapped(double t)
{
    // Works on both sides of zero: 0.000004 and -0.000004 become 0.0, while 0.00001 is kept. NaN
    // fails the comparison and is returned unchanged.
    return std::fabs(t) <= kZeroThreshold ? 0.0 : t;
}

void VLLabel::setPosition(double t)
{
    m_position = zeroSnapped(t);
}

std::shared_ptr<VLLabel> VLLabel::copy() const
{
    // labelClass() is virtual, so the new label has the same class as this one. The static_casts
    // in the copyFieldsTo overrides depend on that.
    auto label = labelClass().create();
    copyFieldsTo(*label);
    return label;
}

std::shared_ptr<VLLabel> VLLabel::copyThroughState() const
{
    auto label = copy();
    // The name is cleared first because setName does nothing for slices, indexes and loops.
    // Without this, a loop's name carried over by copy() would survive, though a state would not
    // give it back through setName.
    label->m_name = std::nullopt;
    label->setName(m_name);
    // Only a point label's state holds its selection.
    label->m_selected = !isRangeLabel() && m_selected;
    return label;
}

// Overrides call their superclass's version first and then add their own fields. Owner, selection,
// the modifying flag and the drawing rectangle are left at their defaults in the copy.
void VLLabel::copyFieldsTo(VLLabel &to) const
{
    to.m_position = m_position;
    to.m_labelID = m_labelID;
    to.m_name = m_name;
    to.m_locked = m_locked;
}

VLRange VLLabel::range() const
{
    return VLRange::rangeWithLocation(position(), 0.0);
}

// A point keeps only the location; the length of the range is dropped.
void VLLabel::setRange(const VLRange &r)
{
    setPosition(r.location());
}

bool VLLabel::isWithinRange(const VLRange &r) const
{
    return r.includesLocation(position());
}

bool VLLabel::intersectsRange(const VLRange &r) const
{
    return r.includesLocation(position());
}

bool VLLabel::isAtPosition(double t) const
{
    // Exact comparison with the stored value, after rounding. An index set to 0.5 s is stored at
    // 38/75 s, so asking for 0.5 answers false.
    return position() == t;
}

double VLLabel::positionForPart(int) const
{
    return position();
}

// A point has one position, so the part is ignored. The call is virtual, which means an index
// still rounds to a CD frame.
void VLLabel::setPosition(double t, int)
{
    setPosition(t);
}

QVariant VLLabel::objectForIdentifier(const QString &identifier) const
{
    if (is(identifier, "position", "Position"))
        return position();
    // The second spelling is the older key, not the title in the details table, which here is
    // "Locked". Callers working from a details row should pass its key.
    if (is(identifier, "locked", "Lock"))
        return locked();
    if (is(identifier, "id", "ID"))
        return unsignedValue(labelID());
    if (is(identifier, "name", "Name"))
        return textObject(name());
    return {};
}

// Values go through the setters, so the position rules hold and kinds that ignore names ignore
// them here too. An invalid value clears the name of a kind that keeps one.
void VLLabel::setObject(const QVariant &value, const QString &identifier)
{
    if (is(identifier, "position", "Position"))
        setPosition(VLValue::toDouble(value));
    else if (is(identifier, "locked", "Lock"))
        setLocked(VLValue::toBool(value));
    else if (is(identifier, "id", "ID"))
        setLabelID(VLValue::toUInt32(value));
    else if (is(identifier, "name", "Name"))
        setName(textValue(value));
}

QVariantMap VLLabel::state() const
{
    QVariantMap state;
    state.insert(QStringLiteral("class"), className());
    state.insert(QStringLiteral("position"), position());
    state.insert(QStringLiteral("id"), unsignedValue(labelID()));
    state.insert(QStringLiteral("locked"), locked());
    state.insert(QStringLiteral("selected"), selected());
    putText(state, "name", name());
    return state;
}

void VLLabel::setState(const QVariantMap &state)
{
    // A missing key leaves its field as it was: a state without "name" does not clear an existing
    // name.
    if (const QVariant *v = stateValue(state, "position", "Position"))
        setPosition(VLValue::toDouble(*v));
    if (const QVariant *v = stateValue(state, "id", "ID"))
        setLabelID(VLValue::toUInt32(*v));
    if (const QVariant *v = stateValue(state, "name", "Name"))
        setName(VLValue::toString(*v));
    if (const QVariant *v = stateValue(state, "locked", "Lock"))
        setLocked(VLValue::toBool(*v));
    if (const QVariant *v = stateValue(state, "selected"))
        setSelected(VLValue::toBool(*v));
}

QString VLLabel::description() const
{
    // asprintf with "%f" gives six decimals at all times; passing the double straight to arg()
    // would use the shorter general format.
    return QStringLiteral("<%1 : position = %2>\n").arg(className(), QString::asprintf("%f", position()));
}

// --- VLIndex

void VLIndex::setPosition(double t)
{
    // Rounding comes before the base setter's snap to zero. Non-zero frame positions lie at least
    // 1/75 s from zero, far beyond the threshold, so the snap only affects a result that is
    // already zero, turning -0.0 into 0.0.
    VLLabel::setPosition(VLLabelRoundToCDFrame(t));
}

// --- VLRangeLabel

void VLRangeLabel::copyFieldsTo(VLLabel &to) const
{
    VLLabel::copyFieldsTo(to);
    // Writes the member instead of calling setEnd, so the end is copied exactly and a track's end
    // is not rounded again.
    static_cast<VLRangeLabel &>(to).m_end = m_end;
}

VLRange VLRangeLabel::range() const
{
    return VLRange::rangeWithStart(start(), end());
}

void VLRangeLabel::setRange(const VLRange &r)
{
    // Both calls are virtual, so a track rounds each edge to a CD frame by itself and its length
    // may differ slightly from the range's.
    setPosition(r.start());
    setEnd(r.end());
}

bool VLRangeLabel::isWithinRange(const VLRange &r) const
{
    return r.includesLocation(start()) && r.includesLocation(end());
}

bool VLRangeLabel::intersectsRange(const VLRange &r) const
{
    return r.includesLocation(start()) || r.includesLocation(end());
}

bool VLRangeLabel::isAtPosition(double t) const
{
    return start() == t || end() == t;
}

// Parts other than 0 and 1 read as 0.0, and the matching setter ignores them.
double VLRangeLabel::positionForPart(int part) const
{
    switch (part) {
    case 0: return start();
    case 1: return end();
    default: return 0.0;
    }
}

void VLRangeLabel::setPosition(double t, int part)
{
    if (part == 0)
        setStart(t);
    else if (part == 1)
        setEnd(t);
}

QVariant VLRangeLabel::objectForIdentifier(const QString &identifier) const
{
    if (is(identifier, "start", "Start"))
        return start();
    if (is(identifier, "end", "End"))
        return end();
    if (is(identifier, "length", "Length"))
        return length();
    return VLLabel::objectForIdentifier(identifier);
}

void VLRangeLabel::setObject(const QVariant &value, const QString &identifier)
{
    // Start and end are stored independently, so moving the start changes the length and leaves
    // the end in place. Setting the length moves the end: with start 1.0, a length of 0.5 asks for
    // an end of 1.5, which a track rounds from 112.5 to 113 frames, about 1.506667 s.
    if (is(identifier, "start", "Start"))
        setStart(VLValue::toDouble(value));
    else if (is(identifier, "end", "End"))
        setEnd(VLValue::toDouble(value));
    else if (is(identifier, "length", "Length"))
        setEnd(start() + VLValue::toDouble(value));
    else
        VLLabel::setObject(value, identifier);
}

QVariantMap VLRangeLabel::state() const
{
    // Built from scratch rather than from VLLabel::state(), because a range saves "start" in place
    // of "position" and does not save its selection.
    QVariantMap state;
    state.insert(QStringLiteral("class"), className());
    state.insert(QStringLiteral("start"), start());
    state.insert(QStringLiteral("end"), end());
    state.insert(QStringLiteral("id"), unsignedValue(labelID()));
    state.insert(QStringLiteral("locked"), locked());
    putText(state, "name", name());
    return state;
}

void VLRangeLabel::setState(const QVariantMap &state)
{
    // The base reads "position" too, so a state that has only that key still sets the start.
    VLLabel::setState(state);
    // After the base fields, so that "start" wins over "position".
    if (const QVariant *v = stateValue(state, "start", "Start"))
        setStart(VLValue::toDouble(*v));
    if (const QVariant *v = stateValue(state, "end", "End"))
        setEnd(VLValue::toDouble(*v));
}

QString VLRangeLabel::description() const
{
    return QStringLiteral("<%1 : start = %2 : end = %3>\n")
        .arg(className(), QString::asprintf("%f", start()), QString::asprintf("%f", end()));
}

// --- VLRegion

void VLRegion::copyFieldsTo(VLLabel &to) const
{
    VLRangeLabel::copyFieldsTo(to);
    auto &region = static_cast<VLRegion &>(to);
    region.m_sync = m_sync;
    region.m_timeStamp = m_timeStamp;
}

QVariant VLRegion::objectForIdentifier(const QString &identifier) const
{
    if (is(identifier, "syncFrame", "Sync Frame"))
        return unsignedValue(sync());
    if (is(identifier, "timeStamp", "Time Stamp"))
        return unsignedValue(timeStamp());
    return VLRangeLabel::objectForIdentifier(identifier);
}

void VLRegion::setObject(const QVariant &value, const QString &identifier)
{
    if (is(identifier, "syncFrame", "Sync Frame"))
        setSync(VLValue::toUInt32(value));
    else if (is(identifier, "timeStamp", "Time Stamp"))
        setTimeStamp(VLValue::toUInt64(value));
    else
        VLRangeLabel::setObject(value, identifier);
}

QVariantMap VLRegion::state() const
{
    QVariantMap state = VLRangeLabel::state();
    state.insert(QStringLiteral("syncFrame"), unsignedValue(sync()));
    state.insert(QStringLiteral("timeStamp"), unsignedValue(timeStamp()));
    return state;
}

void VLRegion::setState(const QVariantMap &state)
{
    VLRangeLabel::setState(state);
    if (const QVariant *v = stateValue(state, "syncFrame", "Sync Frame"))
        setSync(VLValue::toUInt32(*v));
    // Starts from the current stamp, so a state with none of the time stamp keys leaves it
    // unchanged.
    uint64_t timeStamp = m_timeStamp;
    if (const QVariant *v = stateValue(state, "timeStamp", "Time Stamp"))
        timeStamp = VLValue::toUInt64(*v);
    // Older states split the stamp into two 32-bit halves.
    if (const QVariant *v = stateValue(state, "Time Stamp MS"))
        timeStamp |= uint64_t(VLValue::toUInt32(*v)) << 32;
    // The upper half is widened to 64 bits before its shift, since shifting a 32-bit value by 32
    // is undefined. On a region whose stamp is still 0, halves of 1 and 2 give 4294967298.
    if (const QVariant *v = stateValue(state, "Time Stamp LS"))
        timeStamp |= VLValue::toUInt32(*v);
    setTimeStamp(timeStamp);
}

// --- VLLoop

void VLLoop::clearCrossfade()
{
    m_crossfadeEnabled = false;
    m_crossfadeType = CrossfadeNone;
    m_crossfadeLength = 0.0;
    m_crossfadeCurve = 0.0f;
}

void VLLoop::copyFieldsTo(VLLabel &to) const
{
    VLRangeLabel::copyFieldsTo(to);
    auto &loop = static_cast<VLLoop &>(to);
    loop.m_loopType = m_loopType;
    // The playback flag and crossfade are part of the saved loop: a copied list that is
    // written out must keep them.
    loop.m_playback = m_playback;
    loop.m_crossfadeEnabled = m_crossfadeEnabled;
    loop.m_crossfadeType = m_crossfadeType;
    loop.m_crossfadeLength = m_crossfadeLength;
    loop.m_crossfadeCurve = m_crossfadeCurve;
}

QVariant VLLoop::objectForIdentifier(const QString &identifier) const
{
    if (is(identifier, "type", "Type"))
        return unsignedValue(loopType());
    return VLRangeLabel::objectForIdentifier(identifier);
}

void VLLoop::setObject(const QVariant &value, const QString &identifier)
{
    if (is(identifier, "type", "Type")) {
        // Anything but a number is ignored and the type stays as it is. Words such as "Forward"
        // are understood only by setState.
        if (VLValue::isNumber(value))
            setLoopType(LoopType(VLValue::toUInt32(value)));
    } else {
        VLRangeLabel::setObject(value, identifier);
    }
}

QVariantMap VLLoop::state() const
{
    QVariantMap state = VLRangeLabel::state();
    state.insert(QStringLiteral("type"), unsignedValue(loopType()));
    state.insert(QStringLiteral("playback"), playback());
    state.insert(QStringLiteral("crossfadeEnabled"), isCrossfadeEnabled());
    state.insert(QStringLiteral("crossfadeType"), unsignedValue(crossfadeType()));
    state.insert(QStringLiteral("crossfadeLength"), crossfadeLength());
    // Widening float to double is exact, so no precision is lost in the state.
    state.insert(QStringLiteral("crossfadeCurve"), double(crossfadeCurve()));
    return state;
}

void VLLoop::setState(const QVariantMap &state)
{
    VLRangeLabel::setState(state);
    if (const QVariant *v = stateValue(state, "type", "Type")) {
        // Numbers are cast without a check against the named types. The enum has a fixed 32-bit
        // underlying type, so an unknown number is held as it is and written back by state(). An
        // unknown word, by contrast, leaves the type unchanged.
        if (VLValue::isNumber(*v)) {
            setLoopType(LoopType(VLValue::toUInt32(*v)));
        } else if (VLValue::isString(*v)) {
            const QString word = VLValue::toString(*v);
            if (word == u"None")
                setLoopType(NoLoop);
            else if (word == u"Forward")
                setLoopType(Forward);
            else if (word == u"Forward-Backward")
                setLoopType(ForwardBackward);
            else if (word == u"Backward")
                setLoopType(Backward);
        }
    }
    // Uses storeName because a loop's setName does nothing.
    if (const QVariant *v = stateValue(state, "Start Name"))
        storeName(VLValue::toString(*v));
    if (const QVariant *v = stateValue(state, "playback"))
        setPlayback(VLValue::toBool(*v));
    if (const QVariant *v = stateValue(state, "crossfadeEnabled"))
        setCrossfadeEnabled(VLValue::toBool(*v));
    if (const QVariant *v = stateValue(state, "crossfadeType"))
        setCrossfadeType(CrossfadeType(VLValue::toUInt32(*v)));
    if (const QVariant *v = stateValue(state, "crossfadeLength"))
        setCrossfadeLength(VLValue::toDouble(*v));
    if (const QVariant *v = stateValue(state, "crossfadeCurve"))
        setCrossfadeCurve(VLValue::toFloat(*v));
}

// --- VLTrack

void VLTrack::setPosition(double t)
{
    // setStart, setRange and setState all reach this override, so a start set through them lands
    // on a CD frame: 10.01 s is 750.75 frames and becomes 751/75 s, about 10.013333 s.
    VLRangeLabel::setPosition(VLLabelRoundToCDFrame(t));
}

void VLTrack::setEnd(double t)
{
    VLRangeLabel::setEnd(VLLabelRoundToCDFrame(t));
}

bool VLTrack::hasCDText() const
{
    // An empty string counts the same as an absent one. The name, the private text and the DDP
    // user text are not considered, so a track with only those answers false.
    for (const auto *text : {&m_isrc, &m_performer, &m_songwriter, &m_composer, &m_arranger, &m_message}) {
        if (*text && !(*text)->isEmpty())
            return true;
    }
    return false;
}

QByteArray VLTrack::isrcAsData() const
{
    if (!m_isrc || m_isrc->isEmpty())
        return {};
    QByteArray bytes = m_isrc->toUtf8();
    // Returning here also guarantees that byte 13 exists for the check below.
    if (bytes.size() <= 13)
        return bytes;
    // Back off to the start of a character: continuation bytes are 10xxxxxx.
    qsizetype cut = 13;
    // Byte 13 is the first one to be dropped. With twelve ASCII characters followed by a two-byte
    // one, byte 13 is a continuation byte, so the cut moves back to 12 and the whole last
    // character goes.
    while (cut > 0 && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    bytes.truncate(cut);
    return bytes;
}

void VLTrack::copyFieldsTo(VLLabel &to) const
{
    VLRangeLabel::copyFieldsTo(to);
    // The CD fields belong to the saved track: copies must keep them.
    auto &track = static_cast<VLTrack &>(to);
    track.m_isrc = m_isrc;
    track.m_scms = m_scms;
    track.m_preEmphasis = m_preEmphasis;
    track.m_performer = m_performer;
    track.m_songwriter = m_songwriter;
    track.m_composer = m_composer;
    track.m_arranger = m_arranger;
    track.m_message = m_message;
    track.m_other = m_other;
    track.m_ddpUserText = m_ddpUserText;
}

namespace {

// The CD-Text fields by identifier, in state order.
struct TrackTextAccess {
    const char *key;
    void (VLTrack::*set)(const std::optional<QString> &);
    const std::optional<QString> &(VLTrack::*get)() const;
};

// This table drives identifier access and both state directions for the track's texts. A new text
// added here still needs its own line in copyFieldsTo, and a row in kTrackRows to appear in the
// details. The name is not listed because the base class handles it.
const TrackTextAccess kTrackTexts[] = {
    {"isrc", &VLTrack::setIsrc, &VLTrack::isrc},
    {"performer", &VLTrack::setPerformer, &VLTrack::performer},
    {"songwriter", &VLTrack::setSongwriter, &VLTrack::songwriter},
    {"composer", &VLTrack::setComposer, &VLTrack::composer},
    {"arranger", &VLTrack::setArranger, &VLTrack::arranger},
    {"message", &VLTrack::setMessage, &VLTrack::message},
    {"other", &VLTrack::setOther, &VLTrack::other},
    {"ddpUserText", &VLTrack::setDDPUserText, &VLTrack::ddpUserText},
};

} // namespace

QVariant VLTrack::objectForIdentifier(const QString &identifier) const
{
    // The keys here have a single spelling, so a title such as "ISRC" does not match. Identifiers
    // that are not the track's own, such as "name" or "start", go on to the range label.
    for (const auto &text : kTrackTexts) {
        if (identifier == QLatin1String(text.key))
            return textObject((this->*text.get)());
    }
    if (identifier == u"scms")
        return scms();
    if (identifier == u"preEmphasis")
        return preEmphasis();
    return VLRangeLabel::objectForIdentifier(identifier);
}

void VLTrack::setObject(const QVariant &value, const QString &identifier)
{
    for (const auto &text : kTrackTexts) {
        if (identifier == QLatin1String(text.key)) {
            (this->*text.set)(textValue(value));
            return;
        }
    }
    if (identifier == u"scms")
        setScms(VLValue::toBool(value));
    else if (identifier == u"preEmphasis")
        setPreEmphasis(VLValue::toBool(value));
    else
        VLRangeLabel::setObject(value, identifier);
}

QVariantMap VLTrack::state() const
{
    QVariantMap state = VLRangeLabel::state();
    // Absent texts leave no key, whereas the two flags below are written even when false.
    for (const auto &text : kTrackTexts)
        putText(state, text.key, (this->*text.get)());
    state.insert(QStringLiteral("scms"), scms());
    state.insert(QStringLiteral("preEmphasis"), preEmphasis());
    return state;
}

void VLTrack::setState(const QVariantMap &state)
{
    // The base restores start and end through the virtual setters, so times from a state are
    // rounded to CD frames as well.
    VLRangeLabel::setState(state);
    for (const auto &text : kTrackTexts) {
        if (const QVariant *v = stateValue(state, text.key))
            (this->*text.set)(VLValue::toString(*v));
    }
    if (const QVariant *v = stateValue(state, "scms"))
        setScms(VLValue::toBool(*v));
    if (const QVariant *v = stateValue(state, "preEmphasis"))
        setPreEmphasis(VLValue::toBool(*v));
}
