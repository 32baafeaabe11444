// Labels: the named points and spans on an audio file's time line.
//
// Six kinds, each a class of its own: markers, slices and CD indexes are points;
// regions, loops and CD tracks are spans (VLRangeLabel). Positions are seconds from
// the start of the audio (doubles). A label is held by std::shared_ptr; the label list
// that holds it (VLLabelList) owns it, and `owner()` points back to that list without
// owning it: the list clears the link when it lets go of the label or dies.
//
// What varies by kind at class level (type, kind name, details table, factory) lives in
// one table of VLLabelClass records keyed by the label type: `labelClassForType`,
// `labelClassNamed`, and each instance's `labelClass()`.
//
// Position rules, applied by the setters:
//  - setPosition (and setStart) stores 0.0 for |t| <= 1/192000 s;
//  - tracks (setPosition, setStart, setEnd) and indexes (setPosition) first round the
//    time to the nearest 1/75 s (CD frame), halves away from zero;
//  - setEnd of the other range kinds stores the time unchanged.
//
// Labels take no locks: use one label from one thread at a time.
#pragma once

#include "VLRange.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

class VLError;
class VLLabel;
class VLLabelList;
class VLTypedStreamReader;
class VLTypedStreamWriter;

// One row of a details table: an identifier, its title, whether it may be edited.
struct VLLabelDetailRow {
    const char *key;
    const char *title;
    bool editable;
};

// The class-level side of a label kind.
struct VLLabelClass {
    const char *className;          // "VLMarker", as written under "class" in states
    int type;                       // -1 for the abstract VLLabel and VLRangeLabel
    const char *kind;               // "Marker", ...
    const VLLabelClass *superclass; // null for VLLabel
    std::shared_ptr<VLLabel> (*create)(); // a new label of this class (fields zero)
    bool (*isInstance)(const VLLabel &);  // the label is of this class or a subclass
    const VLLabelDetailRow *rows;   // the rows this class adds to its superclass's
    size_t rowCount;

    bool isSubclassOf(const VLLabelClass &other) const;
    // Rows {"key", "title", "editable"} for a details table, the base class's rows first.
    QVariantList details() const;
};

// Where the waveform view last drew a label head; only the view reads and writes it.
struct VLLabelRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool operator==(const VLLabelRect &) const = default;
};

// Registers the eight label classes in VLClassRegistry<VLLabel> under their class
// names, so that states can name them. Idempotent and thread-safe; the lookups below
// call it themselves.
void VLLabelRegisterClasses();

class VLLabel {
public:
    enum Type : int {
        TypeNone = -1,
        TypeMarker = 0,
        TypeSlice = 1,
        TypeRegion = 2,
        TypeLoop = 3,
        TypeTrack = 4,
        TypeIndex = 5,
    };
    // Positions at or below this distance from 0 s are stored as 0.0 (1/192000 s).
    static constexpr double kZeroThreshold = 5.208333333333333e-6;
    static constexpr double kCDFramesPerSecond = 75.0;

    VLLabel() = default;
    virtual ~VLLabel() = default;
    VLLabel(const VLLabel &) = delete;
    VLLabel &operator=(const VLLabel &) = delete;

    // --- class level
    static const VLLabelClass &staticClass();
    // 0 VLMarker, 1 VLSlice, 2 VLRegion, 3 VLLoop, 4 VLTrack, 5 VLIndex; null otherwise.
    static const VLLabelClass *labelClassForType(int type);
    // One of the eight label classes by its class name; null for any other name.
    static const VLLabelClass *labelClassNamed(const QString &className);

    virtual const VLLabelClass &labelClass() const { return staticClass(); }
    int type() const { return labelClass().type; }
    QString kind() const { return QString::fromLatin1(labelClass().kind); }
    QString className() const { return QString::fromLatin1(labelClass().className); }
    virtual bool isRangeLabel() const { return false; }

    // A new label of the same class with no owner: position, ID, name and locked, and
    // every further field the kind saves in its state; never selected or modifying.
    std::shared_ptr<VLLabel> copy() const;
    // The label that setState(state()) makes of a new label of this class, without the
    // state: copy() with a point label's selection, and no name where the kind takes none.
    std::shared_ptr<VLLabel> copyThroughState() const;

    // --- fields
    double position() const { return m_position; }
    virtual void setPosition(double t);
    uint32_t labelID() const { return m_labelID; }
    void setLabelID(uint32_t labelID) { m_labelID = labelID; }
    const std::optional<QString> &name() const { return m_name; }
    // Slices, indexes and loops ignore names.
    virtual void setName(const std::optional<QString> &name) { m_name = name; }
    // The list that holds the label; not owned. Set by the lists.
    VLLabelList *owner() const { return m_owner; }
    void setOwner(VLLabelList *owner) { m_owner = owner; }
    bool locked() const { return m_locked; }
    void setLocked(bool locked) { m_locked = locked; }
    bool selected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }
    void select() { m_selected = true; }
    void deselect() { m_selected = false; }
    // Passed over by VLLabelList::positionNearestTo while set.
    bool modifying() const { return m_modifying; }
    void setModifying(bool modifying) { m_modifying = modifying; }
    VLLabelRect headRect() const { return m_headRect; }
    void setHeadRect(const VLLabelRect &rect) { m_headRect = rect; }

    // --- time line (t in seconds)
    virtual VLRange range() const;
    virtual void setRange(const VLRange &r);
    // Closed ranges: an edge on r's edge is inside.
    virtual bool isWithinRange(const VLRange &r) const;
    virtual bool intersectsRange(const VLRange &r) const;
    virtual bool isAtPosition(double t) const;
    // Part 0 the start, 1 the end of a range label; points answer their position.
    virtual double positionForPart(int part) const;
    virtual void setPosition(double t, int part);

    // --- generic field access by identifier ("position"/"Position", "id"/"ID", ...).
    // An unknown identifier reads as an invalid QVariant, and setting it does nothing.
    virtual QVariant objectForIdentifier(const QString &identifier) const;
    virtual void setObject(const QVariant &value, const QString &identifier);

    // --- states (property-list dictionaries, lower-camel keys; title-case keys are read
    // when the lower-camel key is missing). setState changes only the fields present.
    virtual QVariantMap state() const;
    virtual void setState(const QVariantMap &state);

    QVariantList details() const { return labelClass().details(); }
    // "<VLMarker : position = 1.000000>\n"
    virtual QString description() const;

    // --- the sequential archive (typed stream): the kind's values in a fixed order,
    // position, ID, name, locked, modifying for points; range labels write position,
    // locked, modifying and end (no ID, no name), then their kind's own values. The class
    // is not written: the reader names it.
    virtual void encodeWithCoder(VLTypedStreamWriter &coder) const;
    // A new label of `labelClass` (one of the six kinds or the two bases) from its
    // archive; null with an error when the archive is damaged or ends early.
    static std::shared_ptr<VLLabel> createWithCoder(const VLLabelClass &labelClass, VLTypedStreamReader &coder,
                                                    VLError *error = nullptr);

protected:
    // Reads what encodeWithCoder wrote; false when a read fails.
    virtual bool decodeWithCoder(VLTypedStreamReader &coder);
    // Stores without the position rules (an archive gives back what was stored).
    void storePosition(double t) { m_position = t; }
    // Copies the saved fields into `to`, a label of the same class.
    virtual void copyFieldsTo(VLLabel &to) const;
    // Stores without setName (a loop's "Start Name").
    void storeName(const std::optional<QString> &name) { m_name = name; }
    static double zeroSnapped(double t);

private:
    double m_position = 0.0;
    uint32_t m_labelID = 0;
    std::optional<QString> m_name;
    VLLabelList *m_owner = nullptr;
    bool m_locked = false;
    bool m_selected = false;
    bool m_modifying = false;
    VLLabelRect m_headRect;
};

// The time rounded to the nearest CD frame (1/75 s), halves away from zero.
double VLLabelRoundToCDFrame(double t);
// t × 75 rounded to a whole frame, halves away from zero; NaN gives 0, and values
// beyond the 64-bit range saturate.
int64_t VLLabelCDFrames(double t);

class VLMarker : public VLLabel {
public:
    static const VLLabelClass &staticClass();
    static std::shared_ptr<VLMarker> marker() { return std::make_shared<VLMarker>(); }
    const VLLabelClass &labelClass() const override { return staticClass(); }
};

class VLSlice : public VLLabel {
public:
    static const VLLabelClass &staticClass();
    static std::shared_ptr<VLSlice> slice() { return std::make_shared<VLSlice>(); }
    const VLLabelClass &labelClass() const override { return staticClass(); }
    void setName(const std::optional<QString> &) override {}
};

// A CD index: its position lies on whole CD frames.
class VLIndex : public VLLabel {
public:
    static const VLLabelClass &staticClass();
    static std::shared_ptr<VLIndex> index() { return std::make_shared<VLIndex>(); }
    const VLLabelClass &labelClass() const override { return staticClass(); }
    using VLLabel::setPosition;
    void setPosition(double t) override;
    void setName(const std::optional<QString> &) override {}
    int64_t frame() const { return VLLabelCDFrames(position()); }
};

class VLRangeLabel : public VLLabel {
public:
    static const VLLabelClass &staticClass();
    const VLLabelClass &labelClass() const override { return staticClass(); }
    bool isRangeLabel() const override { return true; }

    // The start is the label's position.
    double start() const { return position(); }
    void setStart(double t) { setPosition(t); }
    double end() const { return m_end; }
    virtual void setEnd(double t) { m_end = t; }
    double length() const { return m_end - position(); }
    VLLabelRect endHeadRect() const { return m_endHeadRect; }
    void setEndHeadRect(const VLLabelRect &rect) { m_endHeadRect = rect; }

    using VLLabel::setPosition;
    VLRange range() const override;
    void setRange(const VLRange &r) override;
    bool isWithinRange(const VLRange &r) const override;
    bool intersectsRange(const VLRange &r) const override;
    bool isAtPosition(double t) const override;
    double positionForPart(int part) const override;
    void setPosition(double t, int part) override;

    QVariant objectForIdentifier(const QString &identifier) const override;
    void setObject(const QVariant &value, const QString &identifier) override;
    QVariantMap state() const override;
    void setState(const QVariantMap &state) override;
    QString description() const override;
    void encodeWithCoder(VLTypedStreamWriter &coder) const override;

protected:
    void copyFieldsTo(VLLabel &to) const override;
    bool decodeWithCoder(VLTypedStreamReader &coder) override;

private:
    double m_end = 0.0;
    VLLabelRect m_endHeadRect;
};

class VLRegion : public VLRangeLabel {
public:
    static const VLLabelClass &staticClass();
    static std::shared_ptr<VLRegion> region() { return std::make_shared<VLRegion>(); }
    const VLLabelClass &labelClass() const override { return staticClass(); }

    uint32_t sync() const { return m_sync; }
    void setSync(uint32_t frame) { m_sync = frame; }
    uint64_t timeStamp() const { return m_timeStamp; }
    void setTimeStamp(uint64_t timeStamp) { m_timeStamp = timeStamp; }

    QVariant objectForIdentifier(const QString &identifier) const override;
    void setObject(const QVariant &value, const QString &identifier) override;
    QVariantMap state() const override;
    void setState(const QVariantMap &state) override;
    void encodeWithCoder(VLTypedStreamWriter &coder) const override;

protected:
    void copyFieldsTo(VLLabel &to) const override;
    bool decodeWithCoder(VLTypedStreamReader &coder) override;

private:
    uint32_t m_sync = 0;
    uint64_t m_timeStamp = 0;
};

class VLLoop : public VLRangeLabel {
public:
    // Stored and archived as these numbers; other numbers read from files are kept.
    enum LoopType : uint32_t {
        Forward = 0,
        ForwardBackward = 1,
        Backward = 2,
        NoLoop = 0xFFFFFFFFu,
    };
    // The loop's crossfade kind: only "none" (what clearCrossfade sets) has a meaning of
    // its own; other numbers are kept as they were stored.
    enum CrossfadeType : uint32_t {
        CrossfadeNone = 0,
    };

    static const VLLabelClass &staticClass();
    static std::shared_ptr<VLLoop> loop() { return std::make_shared<VLLoop>(); }
    const VLLabelClass &labelClass() const override { return staticClass(); }
    // Loops keep no names given this way; only the state key "Start Name" sets one.
    void setName(const std::optional<QString> &) override {}

    LoopType loopType() const { return m_loopType; }
    void setLoopType(LoopType type) { m_loopType = type; }
    // The loop that VLLoopList::playbackLoop answers.
    bool playback() const { return m_playback; }
    void setPlayback(bool playback) { m_playback = playback; }
    bool isCrossfadeEnabled() const { return m_crossfadeEnabled; }
    void setCrossfadeEnabled(bool enabled) { m_crossfadeEnabled = enabled; }
    CrossfadeType crossfadeType() const { return m_crossfadeType; }
    void setCrossfadeType(CrossfadeType type) { m_crossfadeType = type; }
    double crossfadeLength() const { return m_crossfadeLength; }
    void setCrossfadeLength(double seconds) { m_crossfadeLength = seconds; }
    float crossfadeCurve() const { return m_crossfadeCurve; }
    void setCrossfadeCurve(float curve) { m_crossfadeCurve = curve; }
    // Crossfade off, type 0, length 0, curve 0.
    void clearCrossfade();

    QVariant objectForIdentifier(const QString &identifier) const override;
    void setObject(const QVariant &value, const QString &identifier) override;
    QVariantMap state() const override;
    void setState(const QVariantMap &state) override;
    void encodeWithCoder(VLTypedStreamWriter &coder) const override;

protected:
    void copyFieldsTo(VLLabel &to) const override;
    bool decodeWithCoder(VLTypedStreamReader &coder) override;

private:
    LoopType m_loopType = Forward;
    bool m_playback = false;
    bool m_crossfadeEnabled = false;
    CrossfadeType m_crossfadeType = CrossfadeNone;
    double m_crossfadeLength = 0.0;
    float m_crossfadeCurve = 0.0f;
};

// A CD track: start and end lie on whole CD frames; carries the CD-Text fields.
class VLTrack : public VLRangeLabel {
public:
    static const VLLabelClass &staticClass();
    static std::shared_ptr<VLTrack> track() { return std::make_shared<VLTrack>(); }
    const VLLabelClass &labelClass() const override { return staticClass(); }

    using VLRangeLabel::setPosition;
    void setPosition(double t) override;
    void setEnd(double t) override;

    int64_t startFrame() const { return VLLabelCDFrames(start()); }
    int64_t endFrame() const { return VLLabelCDFrames(end()); }
    int64_t lengthInFrames() const { return endFrame() - startFrame(); }

    const std::optional<QString> &isrc() const { return m_isrc; }
    void setIsrc(const std::optional<QString> &isrc) { m_isrc = isrc; }
    bool scms() const { return m_scms; }
    void setScms(bool scms) { m_scms = scms; }
    bool preEmphasis() const { return m_preEmphasis; }
    void setPreEmphasis(bool preEmphasis) { m_preEmphasis = preEmphasis; }
    const std::optional<QString> &performer() const { return m_performer; }
    void setPerformer(const std::optional<QString> &s) { m_performer = s; }
    const std::optional<QString> &songwriter() const { return m_songwriter; }
    void setSongwriter(const std::optional<QString> &s) { m_songwriter = s; }
    const std::optional<QString> &composer() const { return m_composer; }
    void setComposer(const std::optional<QString> &s) { m_composer = s; }
    const std::optional<QString> &arranger() const { return m_arranger; }
    void setArranger(const std::optional<QString> &s) { m_arranger = s; }
    const std::optional<QString> &message() const { return m_message; }
    void setMessage(const std::optional<QString> &s) { m_message = s; }
    const std::optional<QString> &other() const { return m_other; }
    void setOther(const std::optional<QString> &s) { m_other = s; }
    const std::optional<QString> &ddpUserText() const { return m_ddpUserText; }
    void setDDPUserText(const std::optional<QString> &s) { m_ddpUserText = s; }

    // Any of ISRC, performer, songwriter, composer, arranger, message is non-empty.
    bool hasCDText() const;
    // The ISRC's UTF-8 bytes, at most 13 and never a character cut in two; empty for an
    // empty or absent ISRC.
    QByteArray isrcAsData() const;

    QVariant objectForIdentifier(const QString &identifier) const override;
    void setObject(const QVariant &value, const QString &identifier) override;
    QVariantMap state() const override;
    void setState(const QVariantMap &state) override;

protected:
    void copyFieldsTo(VLLabel &to) const override;

private:
    std::optional<QString> m_isrc;
    bool m_scms = false;
    bool m_preEmphasis = false;
    std::optional<QString> m_performer;
    std::optional<QString> m_songwriter;
    std::optional<QString> m_composer;
    std::optional<QString> m_arranger;
    std::optional<QString> m_message;
    std::optional<QString> m_other;
    std::optional<QString> m_ddpUserText;
};
