/*
 * Keeps each known key's value in a typed array and everything else in a map, steered by one table
 * that gives a field's key, kind and array index. insert tries store first and falls back to the
 * map; a bit in m_present tells which of the two holds the value, so a key is never in both.
 * Readers test that bit before they use a slot, because a slot's content means nothing while its
 * bit is clear.
 */
#include "ZVEntryInfo.h"

#include <QHash>

#include <iterator>
#include <limits>

namespace {

enum class Kind : uint8_t { Text, UInt64, UInt32, Float, Count };

struct FieldRow {
    const char *key;
    Kind kind;
    uint8_t slot; // index into the kind's array
};

// In Field's order; the types are those VLAudioFile::fileEntry gives.
constexpr FieldRow kFields[] = {
    {"path", Kind::Text, 0},       {"name", Kind::Text, 1},         {"fileSize", Kind::UInt64, 0},
    {"format", Kind::UInt32, 0},   {"range", Kind::UInt32, 1},      {"rate", Kind::UInt32, 2},
    {"channels", Kind::UInt32, 3}, {"samples", Kind::UInt32, 4},    {"creator", Kind::UInt32, 5},
    {"length", Kind::Float, 0},    {"max", Kind::Float, 1},         {"difference", Kind::Float, 2},
    {"clipped", Kind::Float, 3},   {"rms", Kind::Float, 4},         {"markers", Kind::Count, 0},
    {"regions", Kind::Count, 1},   {"slices", Kind::Count, 2},      {"loops", Kind::Count, 3},
};
// Catches a missing row, but not two rows swapped: the enum value is the row index. Rate is field
// 5, so row 5 sends it to m_unsigned[2].
static_assert(std::size(kFields) == ZVEntryInfo::kFieldCount);

int metaTypeOf(Kind kind)
{
    switch (kind) {
    case Kind::Text:
        return QMetaType::QString;
    case Kind::UInt64:
        return QMetaType::ULongLong;
    case Kind::UInt32:
        return QMetaType::UInt;
    case Kind::Float:
        return QMetaType::Float;
    case Kind::Count:
        return QMetaType::LongLong;
    }
    return QMetaType::UnknownType;
}

const std::array<QString, ZVEntryInfo::kFieldCount> &fieldKeys()
{
    // Built once, on first use, and kept for the program's life, so the references keyForField
    // hands out stay valid.
    static const auto keys = [] {
        std::array<QString, ZVEntryInfo::kFieldCount> k;
        for (size_t i = 0; i < k.size(); ++i)
            k[i] = QString::fromLatin1(kFields[i].key);
        return k;
    }();
    return keys;
}

} // namespace

ZVEntryInfo::ZVEntryInfo(const QVariantMap &map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        insert(it.key(), it.value());
}

int ZVEntryInfo::fieldForKey(const QString &key)
{
    static const QHash<QString, int> fields = [] {
        QHash<QString, int> f;
        for (int i = 0; i < kFieldCount; ++i)
            f.insert(fieldKeys()[size_t(i)], i);
        return f;
    }();
    return fields.value(key, kNoField);
}

const QString &ZVEntryInfo::keyForField(Field field)
{
    return fieldKeys()[field];
}

QVariant ZVEntryInfo::value(const QString &key) const
{
    const int field = fieldForKey(key);
    if (field != kNoField && has(Field(field)))
        return value(Field(field));
    // Reached for unknown keys and for known ones whose value did not fit its slot; a key in
    // neither place gives an invalid QVariant.
    return m_other.value(key);
}

QVariant ZVEntryInfo::value(Field field) const
{
    if (!has(field))
        return m_other.value(keyForField(field));
    const FieldRow &row = kFields[field];
    switch (row.kind) {
    case Kind::Text:
        return m_texts[row.slot];
    case Kind::UInt64:
        return QVariant(qulonglong(m_fileSize));
    case Kind::UInt32:
        return QVariant(uint(m_unsigned[row.slot]));
    case Kind::Float:
        return QVariant(m_floats[row.slot]);
    case Kind::Count:
        // Widened back to 64 bits, so the caller gets the type that store accepted.
        return QVariant(qlonglong(m_counts[row.slot]));
    }
    return {};
}

bool ZVEntryInfo::unsignedValue(Field field, quint64 *out) const
{
    // On false, *out is left as it was.
    if (!has(field))
        return false;
    const FieldRow &row = kFields[field];
    if (row.kind == Kind::UInt64)
        *out = m_fileSize;
    else if (row.kind == Kind::UInt32)
        *out = m_unsigned[row.slot];
    else
        return false;
    return true;
}

bool ZVEntryInfo::textValue(Field field, QString *out) const
{
    if (!has(field) || kFields[field].kind != Kind::Text)
        return false;
    *out = m_texts[kFields[field].slot];
    return true;
}

bool ZVEntryInfo::store(Field field, const QVariant &value)
{
    const FieldRow &row = kFields[field];
    // The type must match exactly, with no conversion: a rate given as a signed int is refused
    // here and goes to the map, which returns it still signed.
    if (value.metaType().id() != metaTypeOf(row.kind))
        return false;
    switch (row.kind) {
    case Kind::Text:
        m_texts[row.slot] = value.toString();
        break;
    case Kind::UInt64:
        m_fileSize = value.toULongLong();
        break;
    case Kind::UInt32:
        m_unsigned[row.slot] = value.toUInt();
        break;
    case Kind::Float:
        m_floats[row.slot] = value.toFloat();
        break;
    case Kind::Count: {
        const qlonglong n = value.toLongLong();
        // A count of 3000000000 is above 2147483647, so it is refused rather than cut short, and
        // insert keeps it whole in the map. Returning here also leaves the field's bit unset.
        if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
            return false;
        m_counts[row.slot] = int32_t(n);
        break;
    }
    }
    // Set only once the slot is written. The 18 fields fit the 32 bits; Rate, field 5, has the bit
    // of value 32.
    m_present |= 1u << field;
    return true;
}

void ZVEntryInfo::insert(const QString &key, const QVariant &value)
{
    const int field = fieldForKey(key);
    if (field != kNoField) {
        if (value.isValid() && store(Field(field), value)) {
            // An earlier value of another type may still be in the map under this key; it has to
            // go, or the key would be held twice.
            if (!m_other.isEmpty())
                m_other.remove(key);
            return;
        }
        // The value is invalid or did not fit, so the slot gives up its old one; otherwise value()
        // would go on finding the old one first. Text is cleared to let go of its string, while
        // old numbers can stay, hidden by the bit.
        m_present &= ~(1u << field);
        if (kFields[field].kind == Kind::Text)
            m_texts[kFields[field].slot].clear();
    }
    if (value.isValid())
        m_other.insert(key, value);
    else
        m_other.remove(key);
}

QVariantMap ZVEntryInfo::toMap() const
{
    // No slot value overwrites a map entry here, since insert keeps each key on one side only.
    QVariantMap map = m_other;
    for (int i = 0; i < kFieldCount; ++i)
        if (has(Field(i)))
            map.insert(keyForField(Field(i)), value(Field(i)));
    return map;
}
