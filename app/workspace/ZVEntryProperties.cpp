// The entry properties: the file list's columns, its sort keys and the scriptable
// properties. Each reads the info dictionary, so kinds without one answer the defaults.
#include "ZVEntry.h"

#include "VLFormatters.h"
#include "VLRegistry.h"
#include "VLValue.h"
#include "ZVEntryContext.h"

#include <QHash>

#include <cmath>
#include <limits>

// Here an absent field and a stored number both pass through toInt32, so the result does not tell
// them apart. Code that must know the difference asks for the registered property instead, which
// answers an invalid QVariant when the key is missing.
int32_t ZVEntry::intInfo(ZVEntryInfo::Field field) const
{
    return VLValue::toInt32(infoValue(field));
}

namespace {
// The fallback serves twice: for a value that is absent, and as toFloat's own fallback for one
// that is present. Each accessor below picks the number that means "unknown" for it.
float floatOr(const QVariant &v, float fallback)
{
    return v.isValid() ? VLValue::toFloat(v, fallback) : fallback;
}
} // namespace

// Turns a stored code into text in two lookups: the value by its info key, then the formatter by
// its class name in the entry's context. An absent value gives a null string before a formatter is
// asked for, so no formatter has to deal with a missing value.
QString ZVEntry::formatted(const char *formatter, const char *key) const
{
    const QVariant v = infoValue(QString::fromLatin1(key));
    if (!v.isValid())
        return {};
    // A formatter class no library registered shows the stored value as text.
    const VLFormatter *f = context()->formatter(QString::fromLatin1(formatter));
    return f ? f->stringForObjectValue(v) : VLValue::toString(v);
}

int32_t ZVEntry::fileSize() const { return intInfo(ZVEntryInfo::FileSize); }
int32_t ZVEntry::format() const { return intInfo(ZVEntryInfo::Format); }
int32_t ZVEntry::range() const { return intInfo(ZVEntryInfo::Range); }
int32_t ZVEntry::rate() const { return intInfo(ZVEntryInfo::Rate); }
int32_t ZVEntry::channels() const { return intInfo(ZVEntryInfo::Channels); }
int32_t ZVEntry::samples() const { return intInfo(ZVEntryInfo::Samples); }
QString ZVEntry::formatString() const { return formatted("formatFormatter", "format"); }
QString ZVEntry::creator() const { return formatted("creatorFormatter", "creator"); }

// The parsed code is stored, not the text, since creator() formats it again and sorting reads it
// as a number. Text that does not parse, or a formatter that is not registered, leaves the old
// creator in place without a message.
void ZVEntry::setCreator(const QString &text)
{
    const VLFormatter *f = context()->formatter(QStringLiteral("creatorFormatter"));
    QVariant code;
    if (f && f->getObjectValue(&code, text) && code.isValid())
        setInfoValue(QStringLiteral("creator"), code);
}

float ZVEntry::length() const { return floatOr(infoValue(ZVEntryInfo::Length), 0.0f); }
float ZVEntry::difference() const { return floatOr(infoValue(ZVEntryInfo::Difference), 0.0f); }
float ZVEntry::clipped() const { return floatOr(infoValue(ZVEntryInfo::Clipped), 0.0f); }
float ZVEntry::tempo() const { return floatOr(infoValue(QStringLiteral("tempo")), 0.0f); }
// -1 marks a maximum that is not stored, which keeps it apart from a stored 0.
float ZVEntry::max() const { return floatOr(infoValue(ZVEntryInfo::Max), -1.0f); }
void ZVEntry::setMax(float max) { setInfoValue(QStringLiteral("max"), max); }
// NaN marks an RMS that is not stored. It compares unequal even to itself, so callers have to test
// for it with std::isnan and not with ==.
float ZVEntry::rms() const { return floatOr(infoValue(ZVEntryInfo::RMS), std::numeric_limits<float>::quiet_NaN()); }
void ZVEntry::setRMS(float rms) { setInfoValue(QStringLiteral("rms"), rms); }
QString ZVEntry::baseNote() const { return formatted("midiNoteFormatter", "baseNote"); }
QString ZVEntry::highNote() const { return formatted("midiNoteFormatter", "highNote"); }
QString ZVEntry::lowNote() const { return formatted("midiNoteFormatter", "lowNote"); }
int32_t ZVEntry::detune() const { return VLValue::toInt32(infoValue(QStringLiteral("detune"))); }
int32_t ZVEntry::gain() const { return VLValue::toInt32(infoValue(QStringLiteral("gain"))); }
int32_t ZVEntry::highVelocity() const { return VLValue::toInt32(infoValue(QStringLiteral("highVelocity"))); }
int32_t ZVEntry::lowVelocity() const { return VLValue::toInt32(infoValue(QStringLiteral("lowVelocity"))); }
QString ZVEntry::timeSignature() const { return formatted("timeSignatureFormatter", "timeSignature"); }
QString ZVEntry::key() const { return formatted("keyFormatter", "key"); }
QString ZVEntry::scale() const { return formatted("scaleFormatter", "scale"); }
QString ZVEntry::barsBeats() const { return formatted("barsBeatsFormatter", "barsBeats"); }
QString ZVEntry::playbackType() const { return formatted("playbackTypeFormatter", "playbackType"); }

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. ZVEntryRegisterProperties turns each pair into a property that reads the second name from
// the info.
const QList<std::pair<QString, QString>> &ZVEntry::metadataProperties()
{
    // Property name -> the audio-file model's metadata key.
    static const QList<std::pair<QString, QString>> table = [] {
        const char *const same[] = {
            "album", "annotation", "archivalLocation", "artist", "author", "categories",
            "channelLayout", "codingHistory", "comments", "commissionedBy", "composer",
            "copyright", "creationDate", "cropped", "digitizationSource", "digitizer",
            "encodingApplication", "engineers", "genre", "keywords", "lyricist", "metaName",
            "nominalBitRate", "originalArtist", "originalDimensions", "originalMedium",
            "originationDate", "originationTime", "originator", "originatorReference",
            "product", "recordedDate", "softwarePackage", "sourceEncoder", "sourceSupplier",
            "subject", "timeReference", "title", "trackNumber", "year"};
        QList<std::pair<QString, QString>> t;
        for (const char *name : same)
            t.append({QString::fromLatin1(name), QString::fromLatin1(name)});
        // Two properties differ from their info key: asking for metaDescription reads
        // "description", for example.
        t.append({QStringLiteral("metaDescription"), QStringLiteral("description")});
        // The model keeps the UMID under its lower-camel key.
        t.append({QStringLiteral("SMPTEUMID"), QStringLiteral("smpteUMID")});
        return t;
    }();
    return table;
}

namespace {
using PropertyRegistry = VLSelectorRegistry<const ZVEntry, QVariant()>;
}

// An unregistered name and a registered one without a value both answer an invalid QVariant. The
// names come from ZVEntryRegisterProperties, which must therefore have run before the first
// lookup.
QVariant ZVEntry::valueForProperty(const QString &property) const
{
    if (auto value = PropertyRegistry::perform(property, *this))
        return *value;
    return {};
}

// Finds the reader anew on each call. A sort over many entries does better to take sortValueReader
// once and apply it to each entry.
QVariant ZVEntry::sortValueForProperty(const QString &property) const
{
    const PropertyReader read = sortValueReader(property);
    return read ? read(*this) : QVariant();
}

// Answers a function that reads one entry's sort value, or an empty one for a name nobody
// registered, which callers must test as sortValueForProperty does. For "formatString" it reads
// the number under "format"; for "rate", which is not in the table, it hands back the registered
// reader.
ZVEntry::PropertyReader ZVEntry::sortValueReader(const QString &property)
{
    // Formatted properties sort by their stored number ("C#3" after "C3", 12/8 after
    // 4/4), not by their text.
    static const QHash<QString, QString> byInfo = {
        {QStringLiteral("formatString"), QStringLiteral("format")},
        {QStringLiteral("creator"), QStringLiteral("creator")},
        {QStringLiteral("baseNote"), QStringLiteral("baseNote")},
        {QStringLiteral("highNote"), QStringLiteral("highNote")},
        {QStringLiteral("lowNote"), QStringLiteral("lowNote")},
        {QStringLiteral("timeSignature"), QStringLiteral("timeSignature")},
        {QStringLiteral("key"), QStringLiteral("key")},
        {QStringLiteral("scale"), QStringLiteral("scale")},
        {QStringLiteral("barsBeats"), QStringLiteral("barsBeats")},
        {QStringLiteral("playbackType"), QStringLiteral("playbackType")},
    };
    // The table is asked before the registry because its names are registered too, with readers
    // that give the formatted text.
    const auto it = byInfo.constFind(property);
    if (it == byInfo.constEnd())
        return PropertyRegistry::lookup(property);
    // The key is copied into the reader, which may outlive the caller's property string. A missing
    // value stays invalid and is not turned into 0, which would sort among the real numbers.
    return [key = *it](const ZVEntry &e) {
        const QVariant v = e.infoValue(key);
        return v.isValid() ? QVariant(qint64(VLValue::toInt64(v))) : QVariant();
    };
}

// Called once by ZarvoAppCoreInit.
void ZVEntryRegisterProperties()
{
    // The registered functions outlive this call, so the getters here and below hold what they
    // need by value.
    auto reg = [](const char *name, std::function<QVariant(const ZVEntry &)> getter) {
        PropertyRegistry::registerSelector(QString::fromLatin1(name), std::move(getter));
    };
    // "name" sorts as text; a missing name is empty and so sorts last.
    reg("name", [](const ZVEntry &e) { return QVariant(e.name()); });
    reg("path", [](const ZVEntry &e) { return QVariant(e.path()); });
    // A file entry's status carries progress as its fraction, so two files in the same state at
    // 0.25 and 0.5 sort by how far they are.
    reg("status", [](const ZVEntry &e) { return QVariant(e.status()); });
    // Numbers answer none when the info lacks the key, so that they sort last.
    const char *const ints[] = {"fileSize", "format", "range", "rate", "channels", "samples",
                                "detune", "gain", "highVelocity", "lowVelocity"};
    // Each reads its typed slot when it has one.
    const auto read = [](const QString &key) {
        // The slot is looked up once, at registration, so reading a row needs no search by name. A
        // key without a slot falls back to the lookup by string, which is why the reader keeps
        // both.
        const int field = ZVEntryInfo::fieldForKey(key);
        return [key, field](const ZVEntry &e) {
            return field == ZVEntryInfo::kNoField ? e.infoValue(key) : e.infoValue(ZVEntryInfo::Field(field));
        };
    };
    for (const char *k : ints) {
        const QString key = QString::fromLatin1(k);
        PropertyRegistry::registerSelector(key, [value = read(key)](const ZVEntry &e) {
            const QVariant v = value(e);
            return v.isValid() ? QVariant(VLValue::toInt32(v)) : QVariant();
        });
    }
    // These answer none where the accessors answer -1, NaN or 0: "rms" is invalid here while rms()
    // gives NaN. A NaN among the sort values would break the strict ordering that sorting relies
    // on.
    const char *const floats[] = {"length", "difference", "clipped", "tempo", "max", "rms"};
    for (const char *k : floats) {
        const QString key = QString::fromLatin1(k);
        PropertyRegistry::registerSelector(key, [value = read(key)](const ZVEntry &e) {
            const QVariant v = value(e);
            return v.isValid() ? QVariant(VLValue::toFloat(v)) : QVariant();
        });
    }
    // The formatted properties answer text, empty when the value is missing. Sorting passes these
    // readers by through the table in sortValueReader.
    reg("formatString", [](const ZVEntry &e) { return QVariant(e.formatString()); });
    reg("creator", [](const ZVEntry &e) { return QVariant(e.creator()); });
    reg("baseNote", [](const ZVEntry &e) { return QVariant(e.baseNote()); });
    reg("highNote", [](const ZVEntry &e) { return QVariant(e.highNote()); });
    reg("lowNote", [](const ZVEntry &e) { return QVariant(e.lowNote()); });
    reg("timeSignature", [](const ZVEntry &e) { return QVariant(e.timeSignature()); });
    reg("key", [](const ZVEntry &e) { return QVariant(e.key()); });
    reg("scale", [](const ZVEntry &e) { return QVariant(e.scale()); });
    reg("barsBeats", [](const ZVEntry &e) { return QVariant(e.barsBeats()); });
    reg("playbackType", [](const ZVEntry &e) { return QVariant(e.playbackType()); });
    for (const auto &[property, key] : ZVEntry::metadataProperties()) {
        // Before C++20 a lambda cannot capture a structured binding, hence the named copy. The
        // value is then handed back as it is stored, without conversion.
        const QString k = key;
        PropertyRegistry::registerSelector(property, [k](const ZVEntry &e) { return e.infoValue(k); });
    }
}
