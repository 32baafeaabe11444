/*
 * Turns loosely typed instruction values into checked settings, guided by one row per setting.
 * Factories and chained builders fill the rows, and a table looks them up by key. Values for the
 * editor go through take(), which converts, checks and clamps or refuses; values for a run go
 * through read(), which converts the stored form but leaves the range alone. ZVActionSettings then
 * serves both kinds through the same typed reads, falling back to the row's default. It holds only
 * a pointer to its table, so the table must outlive it.
 */
#include "ZVActionParameters.h"

#include "VLApplicationLog.h"
#include "VLValue.h"

#include <QMetaType>

#include <algorithm>
#include <cmath>

namespace {

// Dictionaries, arrays, data and dates are no setting's stored form.
bool isScalar(const QVariant &v)
{
    return VLValue::isNumber(v) || VLValue::isString(v);
}

// List entries are converted to the row's type first, so a plain int in oneOf() matches the 64-bit
// value take() produces. Reals must match exactly, without tolerance.
bool isListed(const QVariantList &allowed, const QVariant &value, ZVParameterType type)
{
    return std::any_of(allowed.begin(), allowed.end(), [&](const QVariant &a) {
        switch (type) {
        case ZVParameterType::Integer:
            return VLValue::toInt64(a) == value.toLongLong();
        case ZVParameterType::Real:
            return VLValue::toDouble(a) == value.toDouble();
        default:
            return a == value;
        }
    });
}

} // namespace

namespace {

ZVActionParameter newRow(const char *key, ZVParameterType type, QVariant defaultValue,
                         ZVEditorControl control)
{
    ZVActionParameter row;
    row.key = QString::fromLatin1(key);
    row.type = type;
    row.defaultValue = std::move(defaultValue);
    row.control = control;
    return row;
}

} // namespace

ZVActionParameter ZVActionParameter::boolean(const char *key, bool defaultValue)
{
    return newRow(key, ZVParameterType::Boolean, defaultValue, ZVEditorControl::CheckBox);
}

ZVActionParameter ZVActionParameter::integer(const char *key, qint64 defaultValue)
{
    return newRow(key, ZVParameterType::Integer, defaultValue, ZVEditorControl::NumberField);
}

ZVActionParameter ZVActionParameter::real(const char *key, double defaultValue)
{
    return newRow(key, ZVParameterType::Real, defaultValue, ZVEditorControl::NumberField);
}

ZVActionParameter ZVActionParameter::text(const char *key, const QString &defaultValue)
{
    return newRow(key, ZVParameterType::Text, defaultValue, ZVEditorControl::TextField);
}

ZVActionParameter ZVActionParameter::code(const char *key, uint32_t defaultValue)
{
    // The default is widened to qint64 so a code with its top bit set stays positive. Stored
    // values get the same treatment: -1 reads as 4294967295. A later readingStored() or
    // readingInEditor() on the row replaces this conversion.
    return newRow(key, ZVParameterType::Integer, qint64(defaultValue), ZVEditorControl::PopUp)
        .readingStored([](const QVariant &v) { return QVariant(qint64(VLValue::toUInt32(v))); });
}

ZVActionParameter &ZVActionParameter::range(double lowest, double highest, ZVOutOfRange rule)
{
    minimum = lowest;
    maximum = highest;
    outOfRange = rule;
    return *this;
}

// Leaves any maximum already set in place; without one the range is open at the top.
ZVActionParameter &ZVActionParameter::atLeast(double lowest, ZVOutOfRange rule)
{
    minimum = lowest;
    outOfRange = rule;
    return *this;
}

ZVActionParameter &ZVActionParameter::oneOf(QVariantList values)
{
    allowed = std::move(values);
    return *this;
}

ZVActionParameter &ZVActionParameter::withUnit(const char *unitName)
{
    unit = QString::fromLatin1(unitName);
    return *this;
}

ZVActionParameter &ZVActionParameter::shownAs(ZVEditorControl kind)
{
    control = kind;
    return *this;
}

ZVActionParameter &ZVActionParameter::optional()
{
    required = false;
    return *this;
}

ZVActionParameter &ZVActionParameter::absentWhenEmpty()
{
    emptyIsAbsent = true;
    return *this;
}

ZVActionParameter &ZVActionParameter::in32Bits()
{
    narrow = true;
    return *this;
}

ZVActionParameter &
ZVActionParameter::readingStored(std::function<QVariant(const QVariant &)> convert, bool arrays)
{
    fromStored = std::move(convert);
    readsArrays = arrays;
    return *this;
}

// Uses the same fromStored slot as readingStored(), so a row has one conversion and the later call
// wins. Clearing storedFormInRuns makes read() skip it, and readingStored() does not set that flag
// again.
ZVActionParameter &ZVActionParameter::readingInEditor(std::function<QVariant(const QVariant &)> editorRead)
{
    fromStored = std::move(editorRead);
    storedFormInRuns = false;
    return *this;
}

ZVActionParameter &ZVActionParameter::whenAbsentInRuns(QVariant value)
{
    absentInRuns = std::move(value);
    return *this;
}

// Checks only that the value can be read, so a run sees what was asked: where the range is 2 to
// 1e6, a stored 1 stays 1 here while take() makes it 2. The row's type, allowed list and 32-bit
// flag are not applied either.
std::optional<QVariant> ZVActionParameter::read(const QVariant &stored) const
{
    const bool arrayRead = fromStored && storedFormInRuns && readsArrays && VLValue::isArray(stored);
    if (!isScalar(stored) && !arrayRead)
        return std::nullopt;
    const QVariant value = fromStored && storedFormInRuns ? fromStored(stored) : stored;
    // Checked again because the row's conversion may itself answer nothing usable.
    if (!isScalar(value))
        return std::nullopt;
    return value;
}

std::optional<QVariant> ZVActionParameter::take(const QVariant &stored, QString *why) const
{
    const auto refuse = [why](const QString &reason) -> std::optional<QVariant> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Arrays only where the row reads them itself (an array of codes); dictionaries, data
    // and dates never.
    const bool readable =
        isScalar(stored) || (fromStored && readsArrays && VLValue::isArray(stored));
    // An unreadable value is passed on unconverted, so fromStored never sees a kind it was not
    // written for; the scalar test below then refuses it.
    const QVariant read = !readable ? stored : fromStored ? fromStored(stored) : stored;
    if (!isScalar(read))
        return refuse(QStringLiteral("a value of type %1 where a %2 belongs")
                          .arg(QString::fromLatin1(stored.typeName() ? stored.typeName() : "none"),
                               QString::fromLatin1(type == ZVParameterType::Text      ? "text"
                                                   : type == ZVParameterType::Boolean ? "Boolean"
                                                                                      : "number")));
    // A Boolean is never refused past this point: bounds and allowed values are not looked at.
    // Texts below honour the allowed list but not the bounds.
    if (type == ZVParameterType::Boolean)
        return QVariant(VLValue::toBool(read));
    if (type == ZVParameterType::Text) {
        const QString value = VLValue::toString(read);
        if (!allowed.isEmpty() && !isListed(allowed, value, type))
            return refuse(QStringLiteral("\"%1\" is none of the allowed values").arg(value));
        return QVariant(value);
    }

    // Numbers: integers truncate as the controls do (NaN reads 0); a NaN real has no place.
    double number = VLValue::toDouble(read);
    // Truncation comes before the range check, so with a minimum of 0 a stored -0.5 becomes 0 and
    // is accepted even where the row refuses values out of range.
    if (type == ZVParameterType::Integer)
        number = std::isnan(number) ? 0.0 : std::trunc(number);
    else if (std::isnan(number))
        return refuse(QStringLiteral("not a number"));
    const auto typed = [this](double v) {
        if (type != ZVParameterType::Integer)
            return QVariant(v);
        // A narrow integer wraps to 32 bits: 3000000000 becomes -1294967296.
        return narrow ? QVariant(qint64(VLValue::toInt32(qint64(v)))) : QVariant(qint64(v));
    };
    // Integers saturate within 64 bits, as the property-list readers do.
    const auto saturated = [this](double v) {
        // Converting a double beyond the 64-bit range to an integer is undefined in C++. The limit
        // sits just inside that range, so even infinity gives 9200000000000000000.
        return type == ZVParameterType::Integer ? std::clamp(v, -9.2e18, 9.2e18) : v;
    };
    // The list is tried before the range so that special values survive it. With range(20, 300)
    // and oneOf({0}), 0 stays 0, 10 becomes 20 and 120 passes unchanged.
    if (!allowed.isEmpty() && isListed(allowed, typed(saturated(number)), type))
        return typed(saturated(number));
    const bool ranged = minimum || maximum;
    // Without bounds the list is the whole choice, so an unlisted number is refused; with bounds
    // it still gets its chance below.
    if (!allowed.isEmpty() && !ranged)
        return refuse(QStringLiteral("%1 is none of the allowed values").arg(number));
    if (ranged) {
        // A missing bound becomes infinity, which lets one comparison serve one-sided ranges.
        const double lowest = minimum.value_or(-INFINITY), highest = maximum.value_or(INFINITY);
        if (number < lowest || number > highest) {
            if (outOfRange == ZVOutOfRange::Refuse)
                return refuse(
                    QStringLiteral("%1 is outside %2 to %3").arg(number).arg(lowest).arg(highest));
            number = std::clamp(number, lowest, highest);
        }
    }
    return typed(saturated(number));
}

ZVParameterTable::ZVParameterTable(std::initializer_list<ZVActionParameter> rows) : m_rows(rows) {}

ZVParameterTable::ZVParameterTable(std::vector<ZVActionParameter> rows) : m_rows(std::move(rows)) {}

// The first row with the key wins, whereas defaults() keeps the last one's value, so keys must be
// unique within a table. The pointer is into the table's own rows and lives no longer than they
// do.
const ZVActionParameter *ZVParameterTable::find(const QString &key) const
{
    for (const ZVActionParameter &row : m_rows)
        if (row.key == key)
            return &row;
    return nullptr;
}

QStringList ZVParameterTable::keys() const
{
    QStringList out;
    for (const ZVActionParameter &row : m_rows)
        out.append(row.key);
    return out;
}

QStringList ZVParameterTable::requiredKeys() const
{
    QStringList out;
    for (const ZVActionParameter &row : m_rows)
        if (row.required)
            out.append(row.key);
    return out;
}

// Defaults are copied as written, without passing through take(), so a row's default has to be of
// the right type and within its own range already.
QVariantMap ZVParameterTable::defaults() const
{
    QVariantMap out;
    for (const ZVActionParameter &row : m_rows)
        out.insert(row.key, row.defaultValue);
    return out;
}

// Walks the rows, not the instructions, so keys without a row are passed over without being
// reported; ZVAction::setParameters() adds those itself. Values taken before or after a refused
// one stay taken.
QStringList ZVParameterTable::apply(const QVariantMap &instructions, QVariantMap &values,
                                    const QString &who) const
{
    QStringList refused;
    for (const ZVActionParameter &row : m_rows) {
        const auto it = instructions.constFind(row.key);
        if (it == instructions.constEnd())
            continue;
        QString why;
        if (const std::optional<QVariant> value = row.take(*it, &why)) {
            values.insert(row.key, *value);
            continue;
        }
        refused.append(row.key);
        VL_LOG_WARNING(QStringLiteral("ZVAction"), nullptr,
                       QStringLiteral("%1: \"%2\" refused (%3); the setting stays as it was")
                           .arg(who, row.key, why));
    }
    return refused;
}

ZVActionSettings::ZVActionSettings(const ZVParameterTable &table, QVariantMap values)
    : m_table(&table), m_values(std::move(values))
{
}

// An absent key is not stored, so value() later answers the run's default.
ZVActionSettings ZVActionSettings::fromInstructions(const ZVParameterTable &table,
                                                    const QVariantMap &instructions)
{
    QVariantMap values;
    for (const ZVActionParameter &row : table.rows()) {
        const auto it = instructions.constFind(row.key);
        if (it == instructions.constEnd())
            continue;
        if (const std::optional<QVariant> value = row.read(*it))
            values.insert(row.key, *value);
        else if (row.required)
            values.insert(row.key, row.fromStored && row.storedFormInRuns ? row.fromStored(QVariant()) : QVariant());
    }
    ZVActionSettings settings(table, std::move(values));
    settings.m_instructions = instructions;
    settings.m_run = true;
    return settings;
}

QVariant ZVActionSettings::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it != m_values.constEnd())
        return *it;
    // A key with a row never falls through to the raw instructions, so a value that could not be
    // read does not reappear here unconverted.
    const ZVActionParameter *row = m_table->find(key);
    if (!row)
        return m_instructions.value(key);
    // With a default of 4 and whenAbsentInRuns(0), a missing key reads 4 in the editor and 0 in a
    // run.
    return m_run ? row->runDefault() : row->defaultValue;
}

// Also true for a required key whose value could not be read, since fromInstructions() stores an
// entry for it. A default alone does not count.
bool ZVActionSettings::contains(const QString &key) const
{
    return m_values.contains(key) || (!m_table->find(key) && m_instructions.contains(key));
}

bool ZVActionSettings::boolean(const QString &key) const
{
    return VLValue::toBool(value(key));
}

int64_t ZVActionSettings::integer(const QString &key) const
{
    return VLValue::toInt64(value(key));
}

// read() does not apply a row's 32-bit flag, so in a run the width is decided by the caller's
// choice between this and integer(), or between real32() and real().
int32_t ZVActionSettings::int32(const QString &key) const
{
    return VLValue::toInt32(value(key));
}

uint32_t ZVActionSettings::uint32(const QString &key) const
{
    return VLValue::toUInt32(value(key));
}

double ZVActionSettings::real(const QString &key) const
{
    return VLValue::toDouble(value(key));
}

float ZVActionSettings::real32(const QString &key) const
{
    return VLValue::toFloat(value(key));
}

QString ZVActionSettings::text(const QString &key) const
{
    return VLValue::toString(value(key));
}
