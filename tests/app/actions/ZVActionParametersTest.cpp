// The actions' parameter tables: one row read from every kind of stored value, and every
// registered action's editor taking its own state back unchanged, refusing values of the
// wrong type and keeping numbers inside its table's ranges; the workflow documents kept
// under tests/ open to the instructions they hold.
#include "ActionFixtures.h"

#include "VLBase.h"
#include "VLPropertyList.h"
#include "VLRegistry.h"
#include "VLValue.h"
#include "ZVAction.h"
#include "ZVActionParameters.h"
#include "ZVWorkflow.h"

#include <QDateTime>

#include <cmath>
#include <limits>

using ActionFixtures::ActionTest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An editor of every registered class, in a workflow of its own.
std::vector<std::shared_ptr<ZVAction>> everyEditor(ZVWorkflow &workflow)
{
    std::vector<std::shared_ptr<ZVAction>> editors;
    for (const QString &name : VLClassRegistry<ZVAction>::names()) {
        std::shared_ptr<ZVAction> action = ZVAction::createWithWorkflowView(name, &workflow);
        EXPECT_TRUE(action) << name.toStdString();
        if (action)
            editors.push_back(std::move(action));
    }
    return editors;
}

// A value the row takes that differs from its default: the other Boolean, the far end
// of a range, another allowed value, or one more.
QVariant otherValue(const ZVActionParameter &row)
{
    switch (row.type) {
    case ZVParameterType::Boolean:
        return !row.defaultValue.toBool();
    case ZVParameterType::Text:
        return row.allowed.isEmpty() ? row.defaultValue.toString() + QStringLiteral("x")
                                     : row.allowed.last();
    default:
        break;
    }
    const double d = row.defaultValue.toDouble();
    if (row.maximum && *row.maximum != d)
        return *row.maximum;
    if (row.minimum && *row.minimum != d)
        return *row.minimum;
    for (const QVariant &v : row.allowed)
        if (v.toDouble() != d)
            return v;
    return d + 1.0;
}

QVariantMap instructionsOf(const ZVAction &action)
{
    return action.state().value(QStringLiteral("instructions")).toMap();
}

} // namespace

// One row, every kind of stored value: numbers truncate (integers) and clamp or refuse as
// the row says, Booleans read as the platform reads them, containers, data and dates are
// refused, a stored form is read first, and a run's read leaves the range alone.
TEST(ActionParameterRow, TakesStoredValuesAsItsRowSays)
{
    const ZVActionParameter count = ZVActionParameter::integer("count", 4).range(2, 1000000);
    const ZVActionParameter level =
        ZVActionParameter::real("level", -6.0).range(-96.0, 0.0, ZVOutOfRange::Refuse);
    const ZVActionParameter tempo =
        ZVActionParameter::integer("tempo", 0).range(40, 400).oneOf({0});
    const ZVActionParameter kind =
        ZVActionParameter::integer("kind", 0)
            .oneOf({0, 1, 2, 3})
            .readingStored([](const QVariant &v) {
                return v == QVariant(QStringLiteral("LOOP")) ? QVariant(3) : v;
            });
    const ZVActionParameter dither = ZVActionParameter::code("dither", VLFourCC("TPII"));
    const ZVActionParameter depth = ZVActionParameter::integer("depth", 16).in32Bits();
    const ZVActionParameter flag = ZVActionParameter::boolean("flag", false);
    const ZVActionParameter name = ZVActionParameter::text("name", QString());
    const QVariant refused;
    struct Row {
        const char *what;
        const ZVActionParameter &row;
        QVariant stored;
        QVariant expected; // invalid: refused
        bool asRun = false; // read as a run reads it
    };
    const std::vector<Row> rows = {
        {"an integer in range", count, 8, qint64(8)},
        {"a real truncates", count, 7.9, qint64(7)},
        {"a text reads its number", count, QStringLiteral("12abc"), qint64(12)},
        {"NaN reads 0, then the range", count, kNaN, qint64(2)},
        {"under the range clamps", count, 1, qint64(2)},
        {"2^31 clamps to the field's limit", count, qint64(1) << 31, qint64(1000000)},
        {"+inf clamps", count, std::numeric_limits<double>::infinity(), qint64(1000000)},
        {"a run's read keeps 2^31", count, qint64(1) << 31, qint64(1) << 31, true},
        {"a dictionary", count, QVariantMap{{"a", 1}}, refused},
        {"an array", count, QVariantList{1, 2}, refused},
        {"data", count, QByteArray("12"), refused},
        {"a date", count, QDateTime::fromSecsSinceEpoch(0), refused},
        {"nothing", count, QVariant(), refused},
        {"a real in range", level, -12.5, -12.5},
        {"a real over the range is refused", level, 3.0, refused},
        {"a NaN real is refused", level, kNaN, refused},
        {"the listed value outside the range", tempo, 0, qint64(0)},
        {"a tempo under the range", tempo, 10, qint64(40)},
        {"a stored code", kind, QStringLiteral("LOOP"), qint64(3)},
        {"an array for a row that reads no arrays", kind, QVariantList{3}, refused},
        {"a dictionary for a row that reads stored forms", kind, QVariantMap{{"LOOP", 3}}, refused},
        {"an unlisted value", kind, 7, refused},
        {"a run's read keeps an unlisted value", kind, 7, 7, true},
        {"a code", dither, qint64(VLFourCC("MBIT")), qint64(VLFourCC("MBIT"))},
        {"a negative code wraps to 32 bits", dither, -1, qint64(0xFFFFFFFF)},
        {"a code wider than 32 bits wraps", dither, (qint64(1) << 32) + 5, qint64(5)},
        {"a 32-bit integer wraps as a C cast", depth, (qint64(1) << 32) + 24, qint64(24)},
        {"a 32-bit integer keeps its sign", depth, -8, qint64(-8)},
        {"\"NO\" is false", flag, QStringLiteral("NO"), false},
        {"\"YES\" is true", flag, QStringLiteral("YES"), true},
        {"1 is true", flag, 1, true},
        {"a dictionary for a Boolean", flag, QVariantMap(), refused},
        {"a text", name, QStringLiteral("kick"), QStringLiteral("kick")},
        {"a number as text", name, 5, QStringLiteral("5")},
        {"an array for a text", name, QVariantList{QStringLiteral("a")}, refused},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        QString why;
        const std::optional<QVariant> taken = r.asRun ? r.row.read(r.stored) : r.row.take(r.stored, &why);
        if (!r.expected.isValid()) {
            EXPECT_FALSE(taken.has_value()) << taken->toString().toStdString();
            EXPECT_FALSE(why.isEmpty());
            continue;
        }
        ASSERT_TRUE(taken.has_value()) << why.toStdString();
        EXPECT_EQ(taken->typeId(), r.expected.typeId()) << taken->typeName();
        EXPECT_EQ(*taken, r.expected) << taken->toString().toStdString();
    }
}

// A run's settings read every stored value as the property-list readers read it, whatever
// the row's type: a wide integer keeps its digits, a text its leading number, a real past
// 32 bits saturates a 32-bit read, "NO" is false.
TEST(ActionSettings, ARunReadsEachValueAsThePropertyListReadersDo)
{
    const ZVParameterTable table{ZVActionParameter::integer("count", 0).in32Bits(),
                                 ZVActionParameter::real("level", 0.0).range(-96.0, 0.0),
                                 ZVActionParameter::boolean("flag", false),
                                 ZVActionParameter::text("name", QString())};
    const QVariant values[] = {qint64(7),
                               (qint64(1) << 53) + 1,
                               (qint64(1) << 32) + 5,
                               -1,
                               7.9,
                               3e9,
                               -3e9,
                               1e300,
                               kNaN,
                               std::numeric_limits<double>::infinity(),
                               true,
                               QStringLiteral("1e3"),
                               QStringLiteral("12abc"),
                               QStringLiteral("NO"),
                               QStringLiteral("yes"),
                               QStringLiteral(" -4")};
    for (const QVariant &v : values) {
        for (const ZVActionParameter &row : table.rows()) {
            SCOPED_TRACE((row.key + QLatin1Char(' ') + v.toString()).toStdString());
            const QVariantMap instructions{{row.key, v}};
            const ZVActionSettings settings = ZVActionSettings::fromInstructions(table, instructions);
            EXPECT_EQ(settings.integer(row.key), VLValue::int64ForKey(instructions, row.key));
            EXPECT_EQ(settings.int32(row.key), VLValue::intForKey(instructions, row.key));
            EXPECT_EQ(settings.uint32(row.key), VLValue::uintForKey(instructions, row.key));
            const double real = settings.real(row.key), expected = VLValue::doubleForKey(instructions, row.key);
            EXPECT_TRUE(real == expected || (std::isnan(real) && std::isnan(expected))) << real;
            const float single = settings.real32(row.key), expected32 = VLValue::floatForKey(instructions, row.key);
            EXPECT_TRUE(single == expected32 || (std::isnan(single) && std::isnan(expected32))) << single;
            EXPECT_EQ(settings.boolean(row.key), VLValue::boolForKey(instructions, row.key));
            EXPECT_EQ(settings.text(row.key), VLValue::stringForKey(instructions, row.key));
            EXPECT_TRUE(settings.contains(row.key));
        }
    }
}

// What a run reads besides: the row's stored form (not the editor's rounding), nothing for
// a required key it cannot read (never a default it was not asked for), a default of its
// own for an optional key absent or unreadable, the instruction itself for a key no row
// holds; an editor's settings keep the editor's defaults.
TEST(ActionSettings, ARunReadsStoredFormsAndItsOwnDefaults)
{
    const ZVParameterTable table{
        ZVActionParameter::integer("kind", 0)
            .oneOf({0, 1, 2, 3})
            .readingStored([](const QVariant &v) {
                return v == QVariant(QStringLiteral("LOOP")) ? QVariant(3) : QVariant(-1);
            })
            .optional()
            .whenAbsentInRuns(-1),
        ZVActionParameter::integer("mask", 1).readingStored(
            [](const QVariant &v) { return QVariant(qint64(VLValue::toList(v).size())); }, true),
        ZVActionParameter::real("offset", 0.0).readingInEditor([](const QVariant &v) {
            return QVariant(std::round(VLValue::toDouble(v) * 1000.0) / 1000.0);
        }),
        ZVActionParameter::real("curve", 0.5).optional(),
        ZVActionParameter::integer("count", 4),
        ZVActionParameter::boolean("edge", true).optional().whenAbsentInRuns(false)};
    const QVariantMap destination{{QStringLiteral("toNewFile"), true}};
    const QVariantMap instructions{{QStringLiteral("kind"), QStringLiteral("LOOP")},
                                   {QStringLiteral("mask"), QVariantList{1, 2, 3}},
                                   {QStringLiteral("offset"), 0.0104},
                                   {QStringLiteral("curve"), QVariantMap{{QStringLiteral("a"), 1}}},
                                   {QStringLiteral("count"), QByteArray("\x04")},
                                   {QStringLiteral("destination"), destination}};
    const ZVActionSettings run = ZVActionSettings::fromInstructions(table, instructions);
    EXPECT_EQ(run.integer(QStringLiteral("kind")), 3);
    EXPECT_EQ(run.integer(QStringLiteral("mask")), 3);
    EXPECT_EQ(run.real(QStringLiteral("offset")), 0.0104);
    EXPECT_EQ(*table.find(QStringLiteral("offset"))->take(0.0104), QVariant(0.01));
    // An optional key it cannot read is absent; a required one reads as nothing.
    EXPECT_FALSE(run.contains(QStringLiteral("curve")));
    EXPECT_EQ(run.real(QStringLiteral("curve")), 0.5);
    EXPECT_TRUE(run.contains(QStringLiteral("count")));
    EXPECT_EQ(run.integer(QStringLiteral("count")), 0);
    EXPECT_FALSE(run.boolean(QStringLiteral("edge")));
    EXPECT_EQ(VLValue::toMap(run.value(QStringLiteral("destination"))), destination);
    EXPECT_TRUE(run.contains(QStringLiteral("destination")));
    EXPECT_FALSE(run.contains(QStringLiteral("directory")));
    EXPECT_EQ(run.instructions(), instructions);

    const ZVActionSettings none = ZVActionSettings::fromInstructions(table, {});
    EXPECT_EQ(none.integer(QStringLiteral("kind")), -1);
    EXPECT_EQ(none.integer(QStringLiteral("mask")), 1);
    const ZVActionSettings editor(table, {});
    EXPECT_EQ(editor.integer(QStringLiteral("kind")), 0);
    EXPECT_TRUE(editor.boolean(QStringLiteral("edge")));
}

// Every registered action: its state, given to a new editor through setInstructions,
// comes back the same, key by key through objectForInstructionKey; for actions with a
// table, with every setting moved off its default first.
TEST_F(ActionTest, EveryActionTakesItsOwnStateBack)
{
    ZVWorkflow workflow;
    const auto editors = everyEditor(workflow);
    ASSERT_FALSE(editors.empty());
    for (const std::shared_ptr<ZVAction> &first : editors) {
        SCOPED_TRACE(first->className().toStdString());
        for (const ZVActionParameter &row : first->parameterTable().rows())
            EXPECT_TRUE(first->setParameter(row.key, otherValue(row))) << row.key.toStdString();
        const QVariantMap state = first->state();
        const auto second = ZVAction::createWithWorkflowView(first->className(), &workflow);
        ASSERT_TRUE(second);
        second->setInstructions(instructionsOf(*first));
        for (const QString &k : second->allInstructionKeys())
            EXPECT_EQ(second->objectForInstructionKey(k), instructionsOf(*first).value(k))
                << k.toStdString();
        EXPECT_EQ(second->state(), state);
        // The settings read typed as the instructions hold them.
        for (const ZVActionParameter &row : first->parameterTable().rows())
            EXPECT_EQ(second->settings().value(row.key), second->objectForInstructionKey(row.key));
    }
}

// Every row of every table: a value of the wrong type leaves the setting as it was; a
// number far outside the range ends at the range's end, or leaves the setting as it was
// where the row refuses; the same through setParameter, as the controls send it.
TEST_F(ActionTest, EveryTableRefusesWrongTypesAndKeepsItsRanges)
{
    ZVWorkflow workflow;
    for (const std::shared_ptr<ZVAction> &action : everyEditor(workflow)) {
        for (const ZVActionParameter &row : action->parameterTable().rows()) {
            SCOPED_TRACE((action->className() + QLatin1Char(' ') + row.key).toStdString());
            // The setting as the table holds it (an empty text a row leaves out of the
            // instructions included).
            const auto held = [&] { return action->settings().value(row.key); };
            const QVariant before = held();
            ASSERT_TRUE(before.isValid());
            for (const QVariant &wrong :
                 {QVariant(QVariantMap{{row.key, 1}}), QVariant(QByteArray("\x01"))}) {
                action->setInstructions({{row.key, wrong}});
                EXPECT_EQ(held(), before);
                EXPECT_FALSE(action->setParameter(row.key, wrong));
            }
            if (row.type != ZVParameterType::Integer && row.type != ZVParameterType::Real)
                continue;
            const struct {
                std::optional<double> end;
                double far;
            } ends[] = {{row.maximum, 1e15}, {row.minimum, -1e15}};
            for (const auto &e : ends) {
                if (!e.end)
                    continue;
                action->setInstructions({{row.key, e.far}});
                const double now = held().toDouble();
                if (row.outOfRange == ZVOutOfRange::Clamp)
                    EXPECT_EQ(now, *e.end);
                else
                    EXPECT_EQ(held(), before);
                EXPECT_EQ(action->setParameter(row.key, e.far),
                          row.outOfRange == ZVOutOfRange::Clamp);
                action->setInstructions({{row.key, before}});
            }
        }
    }
}

// The workflow documents kept under tests/ (written by the program) open to the
// instructions they hold, for every action whose class is registered.
TEST_F(ActionTest, StoredWorkflowDocumentsOpenToTheirInstructions)
{
    const QString path =
        ZarvoTest::sourcePath(QStringLiteral("tests/fuzz/seeds/fuzz_workflow/workflow.xml"));
    VLError error;
    const QVariant stored = VLPropertyList::fromFile(path, &error);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    ZVWorkflow workflow;
    ASSERT_TRUE(workflow.openDocument(path, &error)) << error.description().toStdString();
    const QVariantList opened = workflow.state();
    qsizetype next = 0;
    for (const QVariant &s : stored.toList()) {
        const QVariantMap state = s.toMap();
        const QVariantMap instructions = state.value(QStringLiteral("instructions")).toMap();
        if (instructions.isEmpty() ||
            !VLClassRegistry<ZVAction>::contains(state.value("class").toString()))
            continue;
        ASSERT_LT(next, opened.size());
        const QVariantMap now =
            opened[next++].toMap().value(QStringLiteral("instructions")).toMap();
        SCOPED_TRACE(state.value("class").toString().toStdString());
        for (auto it = instructions.begin(); it != instructions.end(); ++it)
            EXPECT_EQ(now.value(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_GT(next, 0);
}
