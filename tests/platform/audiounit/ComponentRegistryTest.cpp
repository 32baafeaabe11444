// The component registry: look-ups with wildcards and flag masks, opening and closing
// instances through entry points and factories, and module loading failures.
#include "audiounit/AUBase.h"
#include "audiounit/ComponentRegistry.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <mutex>

using namespace platform::audiounit;

namespace {

// Type codes nothing else registers, so wildcard look-ups see only these.
constexpr uint32_t kTypeA = VLFourCC("zrA1");
constexpr uint32_t kTypeB = VLFourCC("zrB1");
constexpr uint32_t kSub1 = VLFourCC("zsb1");
constexpr uint32_t kSub2 = VLFourCC("zsb2");
constexpr uint32_t kMakerX = VLFourCC("ZmkX");
constexpr uint32_t kMakerY = VLFourCC("ZmkY");

// Tallies what CountingUnit goes through. It lives outside the units because the last values are
// read after the unit has been deleted.
struct Counters {
    int made = 0;
    int postConstructed = 0;
    int cleanups = 0;
    int destroyed = 0;
};
Counters counters;

class CountingUnit : public AUBase {
public:
    explicit CountingUnit(ComponentInstance *instance) : AUBase(instance, 0, 1) { ++counters.made; }
    ~CountingUnit() override { ++counters.destroyed; }
    // A virtual call made inside the AUBase constructor would not reach this override, so the
    // count rises only when something calls it on a finished object. The base version runs first.
    void PostConstructor() override
    {
        AUBase::PostConstructor();
        ++counters.postConstructed;
    }
    void Cleanup() override { ++counters.cleanups; }
    uint32_t Version() override { return 0x20001; }
};

// Refuses the open request and accepts every other selector, so the failure comes back as a
// returned status with no exception involved.
OSStatus refusingEntry(ComponentParameters *params, void *)
{
    return params->what == kComponentOpenSelect ? kFailedInitializationErr : kNoErr;
}

// The AUBase part is already built when the throw happens, so its destructor runs during
// unwinding, while ThrowingUnit's own never does.
class ThrowingUnit : public AUBase {
public:
    explicit ThrowingUnit(ComponentInstance *instance) : AUBase(instance, 0, 1) { throw int32_t(-10875); }
};

// Both tests that need these components call this, in whatever order they run. The registry is
// shared by the whole process, so a second pass would add every entry again and break the exact
// lists and counts expected below.
void registerLookupComponents()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ComponentRegistry &r = ComponentRegistry::shared();
        const auto entry = &AUComponentEntry<CountingUnit>;
        r.registerComponent({kTypeA, kSub1, kMakerX, 0x1, 0}, QStringLiteral("X: A1"), entry);
        // The mask a component registers with plays no part.
        r.registerComponent({kTypeA, kSub2, kMakerX, 0x3, 0xFFFFFFFF}, QStringLiteral("X: A2"), entry);
        r.registerComponent({kTypeA, kSub1, kMakerY, 0x0, 0}, QStringLiteral("Y: A1"), entry);
        r.registerComponent({kTypeB, kSub1, kMakerX, 0x2, 0}, QStringLiteral("X: B1"), entry);
        // Same description as the first entry, but with another name and version 7. Both must stay
        // registered: a duplicate neither replaces the earlier one nor is refused.
        r.registerComponent({kTypeA, kSub1, kMakerX, 0x1, 0}, QStringLiteral("X: A1 again"), entry, 7);
    });
}

QStringList names(const std::vector<Component *> &components)
{
    QStringList out;
    for (const Component *c : components)
        out << c->name();
    return out;
}

} // namespace

TEST(ComponentRegistryTest, LookupsWithWildcardsAndMasksInRegistrationOrder)
{
    registerLookupComponents();
    struct Row {
        const char *what;
        ComponentDescription wanted;
        QStringList expected;
    };
    // A zero type, subtype or maker matches anything. Flags count only where the mask has a bit:
    // with flags 0x1 and mask 0x1, entries registered with 0x1 and 0x3 match and 0x0 does not.
    // With flags 0x3 and mask 0x3, 0x1 drops out too and "X: A2" alone is left.
    const Row rows[] = {
        {"type only", {kTypeA, 0, 0, 0, 0}, {"X: A1", "X: A2", "Y: A1", "X: A1 again"}},
        {"type and subtype", {kTypeA, kSub1, 0, 0, 0}, {"X: A1", "Y: A1", "X: A1 again"}},
        {"subtype and maker", {0, kSub1, kMakerX, 0, 0}, {"X: A1", "X: B1", "X: A1 again"}},
        {"exact", {kTypeA, kSub2, kMakerX, 0, 0}, {"X: A2"}},
        {"flags ignored without mask", {kTypeA, kSub2, kMakerX, 0x10, 0}, {"X: A2"}},
        {"flag 1 set", {kTypeA, 0, 0, 0x1, 0x1}, {"X: A1", "X: A2", "X: A1 again"}},
        {"flag 1 clear", {kTypeA, 0, 0, 0x0, 0x1}, {"Y: A1"}},
        {"flag 2 set", {0, kSub1, 0, 0x2, 0x2}, {"X: B1"}},
        {"flags 1 and 2 set", {kTypeA, 0, 0, 0x3, 0x3}, {"X: A2"}},
        {"unknown subtype", {kTypeA, VLFourCC("none"), 0, 0, 0}, {}},
    };
    ComponentRegistry &r = ComponentRegistry::shared();
    for (const Row &row : rows) {
        EXPECT_EQ(names(r.components(row.wanted)), row.expected) << row.what;
        EXPECT_EQ(r.countComponents(row.wanted), uint32_t(row.expected.size())) << row.what;
        std::vector<Component *> walked;
        // Passing null starts the walk, and passing the last hit continues after it. The walk has
        // to visit the same components in the same order as the list from components().
        for (Component *c = r.findNextComponent(nullptr, row.wanted); c; c = r.findNextComponent(c, row.wanted))
            walked.push_back(c);
        EXPECT_EQ(names(walked), row.expected) << row.what;
    }
    // Two components fit this description, "X: A1" and "X: A1 again". Registration order puts the
    // later one at the back, which version 7 confirms.
    Component *again = r.components({kTypeA, kSub1, kMakerX, 0, 0}).back();
    EXPECT_EQ(again->version(), 7u);
    EXPECT_EQ(again->description().componentFlagsMask, 0u);
    // This entry was registered with a mask of 0xFFFFFFFF, yet its stored description must read
    // back zero.
    EXPECT_EQ(r.components({kTypeA, kSub2, 0, 0, 0}).front()->description().componentFlagsMask, 0u);
}

TEST(ComponentRegistryTest, OpenAndCloseThroughEntryAndFactory)
{
    registerLookupComponents();
    ComponentRegistry &r = ComponentRegistry::shared();
    // Static, so repeating the test in one process does not register the factory again.
    static Component *const factoryMade = r.registerComponent(
        {kTypeB, kSub2, kMakerY, 0, 0}, QStringLiteral("Y: Factory"),
        [](ComponentInstance *i) -> AudioUnit * { return new CountingUnit(i); });
    // The first component opens through an entry point, the second through a factory. Both must
    // give the same life cycle, hence one loop body for the two.
    for (Component *component : {r.findNextComponent(nullptr, {kTypeA, kSub2, kMakerX, 0, 0}), factoryMade}) {
        SCOPED_TRACE(component->name().toStdString());
        counters = {};
        AudioUnit *unit = nullptr;
        ASSERT_EQ(r.openInstance(component, &unit), kNoErr);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(counters.postConstructed, 1);
        // Unit and instance must point at each other, and the instance at the component it was
        // opened from.
        EXPECT_EQ(unit->componentInstance()->component(), component);
        EXPECT_EQ(unit->componentInstance()->unit(), unit);
        EXPECT_EQ(unit->description(), component->description());
        EXPECT_FALSE(unit->isInitialized());
        // Initializing first gives the close something to undo: closeInstance must then lead to
        // one Cleanup and one destruction.
        ASSERT_EQ(unit->initialize(), kNoErr);
        EXPECT_EQ(r.closeInstance(unit), kNoErr);
        EXPECT_EQ(counters.cleanups, 1);
        EXPECT_EQ(counters.destroyed, 1);
    }
    EXPECT_EQ(r.closeInstance(nullptr), kNoErr);
}

TEST(ComponentRegistryTest, OpenFailuresBecomeStatuses)
{
    ComponentRegistry &r = ComponentRegistry::shared();
    const ComponentDescription d{kTypeB, VLFourCC("zfal"), kMakerY, 0, 0};
    struct Row {
        const char *what;
        Component *component;
        OSStatus expected;
    };
    // The rows cover a null component, a returned error and exceptions of several types. A thrown
    // int32_t or int16_t is taken as the status itself, so int16_t(-50) arrives as kParamErr,
    // while std::bad_alloc becomes kOutOfMemoryErr.
    static const Row rows[] = {
        {"no component", nullptr, kComponentNotFoundErr},
        {"entry refuses", r.registerComponent(d, "Y: Refuses", &refusingEntry), kFailedInitializationErr},
        {"constructor throws a status", r.registerComponent(d, "Y: Throws", &AUComponentEntry<ThrowingUnit>),
         kFailedInitializationErr},
        {"factory throws int32",
         r.registerComponent(d, "Y: Int32", [](ComponentInstance *) -> AudioUnit * { throw int32_t(-10851); }),
         kInvalidPropertyValueErr},
        {"factory throws int16",
         r.registerComponent(d, "Y: Int16", [](ComponentInstance *) -> AudioUnit * { throw int16_t(-50); }),
         kParamErr},
        {"factory out of memory",
         r.registerComponent(d, "Y: NoMem", [](ComponentInstance *) -> AudioUnit * { throw std::bad_alloc(); }),
         kOutOfMemoryErr},
    };
    for (const Row &row : rows) {
        // A non-null marker that is never dereferenced. It shows that a failed open writes null to
        // the result instead of leaving it untouched.
        AudioUnit *unit = reinterpret_cast<AudioUnit *>(0x1);
        EXPECT_EQ(r.openInstance(row.component, &unit), row.expected) << row.what;
        EXPECT_EQ(unit, nullptr) << row.what;
    }
}

TEST(ComponentRegistryTest, ModuleLoadFailuresExplainThemselves)
{
    ComponentRegistry &r = ComponentRegistry::shared();
    const ComponentDescription d{kTypeB, VLFourCC("zmod"), kMakerY, 0, 0};
    const QString missing = ZarvoTest::makeTempDir() + QStringLiteral("/NoSuchModule.so");
    QString text;
    Component *component = reinterpret_cast<Component *>(0x1);
    EXPECT_EQ(r.registerModule(missing, "ZarvoEntry", d, "Y: Missing", &component, &text), kComponentNotFoundErr);
    EXPECT_EQ(component, nullptr);
    EXPECT_TRUE(text.contains(missing)) << text.toStdString();

    // A real library without the entry point.
    text.clear();
    // The library loads but the symbol look-up fails. The status equals that of a missing file, so
    // the text has to tell the two apart by naming both symbol and library.
    EXPECT_EQ(r.registerModule(QStringLiteral("libm.so.6"), "NoSuchZarvoEntryPoint", d, "Y: NoSymbol", &component,
                               &text),
              kComponentNotFoundErr);
    EXPECT_TRUE(text.contains(QStringLiteral("NoSuchZarvoEntryPoint"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("libm.so.6"))) << text.toStdString();
    // Neither failed attempt may leave a component behind. The subtype in d is used by no other
    // registration here, so the count must be zero.
    EXPECT_EQ(r.countComponents(d), 0u);
}
