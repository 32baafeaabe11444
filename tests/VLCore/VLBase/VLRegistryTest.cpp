/*
 * Checks that classes and member functions can be registered under a name and later created or
 * called through it. The registries are reached through static functions and split by template
 * signature, so an entry lives on after the test that added it. Tests that compare names() exactly
 * therefore depend on a registry being empty at their start, and the Shape tests unregister what
 * they added. The last test drives one registry from several threads at once, with a factory that
 * calls back into it.
 */
#include "VLRegistry.h"

#include "VLFormatters.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Shape {
    virtual ~Shape() = default;
    virtual QString kind() const = 0;
    int size = 0;
};
struct Square : Shape {
    QString kind() const override { return QStringLiteral("square"); }
};
struct Circle : Shape {
    Circle() = default;
    // Takes its size from the map, which lets a test see that create() passed its argument
    // through. A missing "size" gives an invalid QVariant, whose toInt() is 0.
    explicit Circle(const QVariantMap &state) { size = state.value("size").toInt(); }
    QString kind() const override { return QStringLiteral("circle"); }
};

using ShapeRegistry = VLClassRegistry<Shape>;
using ShapeFromState = VLClassRegistry<Shape, std::shared_ptr<Shape>(const QVariantMap &)>;

// The target for selectors. Its three methods differ in signature, and doubled() is const, so
// registration has to accept const member functions too.
struct Counter {
    int value = 0;
    void increment() { ++value; }
    void add(int n) { value += n; }
    int doubled() const { return value * 2; }
};

} // namespace

// Covers both ways to register: by type, where the registry constructs the object itself, and by a
// callable, which can set the object up first.
TEST(VLRegistryTest, ClassesByName)
{
    ShapeRegistry::registerClass<Square>("Square");
    ShapeRegistry::registerClass("BigCircle", [] {
        auto c = std::make_shared<Circle>();
        c->size = 10;
        return std::shared_ptr<Shape>(c);
    });

    const auto square = ShapeRegistry::create("Square");
    ASSERT_TRUE(square);
    EXPECT_EQ(square->kind(), "square");
    EXPECT_NE(ShapeRegistry::create("Square"), square); // a new object each time
    const auto circle = ShapeRegistry::create("BigCircle");
    ASSERT_TRUE(circle);
    EXPECT_EQ(circle->size, 10);

    // Unknown names, near misses and the empty name create nothing.
    for (const char *name : {"Circle", "square", "Square ", "", "ZVActionRemoveAll"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ShapeRegistry::create(name));
        EXPECT_FALSE(ShapeRegistry::contains(name));
    }
    // Registries of other signatures are separate.
    EXPECT_FALSE(ShapeFromState::create("Square", {}));

    // The names come back in order of registration, not sorted: "BigCircle" would come first in an
    // alphabetical list.
    EXPECT_EQ(ShapeRegistry::names(), (QStringList{"Square", "BigCircle"}));
    EXPECT_TRUE(ShapeRegistry::unregisterClass("Square"));
    EXPECT_FALSE(ShapeRegistry::unregisterClass("Square"));
    EXPECT_FALSE(ShapeRegistry::create("Square"));
    EXPECT_EQ(ShapeRegistry::names(), QStringList{"BigCircle"});
    // Leaves the registry empty, since it outlives this test.
    ShapeRegistry::unregisterClass("BigCircle");
}

TEST(VLRegistryTest, FactoriesWithArguments)
{
    // With this signature the by-type form has to construct Circle from the map, so it needs the
    // QVariantMap constructor and not the default one.
    ShapeFromState::registerClass<Circle>("Circle");
    const auto c = ShapeFromState::create("Circle", QVariantMap{{"size", 4}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->size, 4);

    // Registering again replaces the factory and keeps the name's place.
    ShapeFromState::registerClass("Other", [](const QVariantMap &) { return std::shared_ptr<Shape>(); });
    ShapeFromState::registerClass("Circle", [](const QVariantMap &) {
        auto s = std::make_shared<Square>();
        s->size = -1;
        return std::shared_ptr<Shape>(s);
    });
    // The kind tells the two factories apart: the first made a Circle under this name, the
    // replacement makes a Square.
    EXPECT_EQ(ShapeFromState::create("Circle", {})->kind(), "square");
    EXPECT_EQ(ShapeFromState::names(), (QStringList{"Circle", "Other"}));
    // A factory may itself answer null.
    EXPECT_FALSE(ShapeFromState::create("Other", {}));
    // An empty factory is not registered.
    ShapeFromState::registerClass("Empty", {});
    EXPECT_FALSE(ShapeFromState::contains("Empty"));
    ShapeFromState::unregisterClass("Circle");
    ShapeFromState::unregisterClass("Other");
}

// Selectors return values in two ways: a void signature answers whether the name was found, others
// answer an optional that is empty for an unknown name.
TEST(VLRegistryTest, SelectorsByName)
{
    using VoidSelectors = VLSelectorRegistry<Counter, void()>;
    using AddSelectors = VLSelectorRegistry<Counter, void(int)>;
    using IntSelectors = VLSelectorRegistry<Counter, int()>;
    VoidSelectors::registerSelector("increment:", &Counter::increment);
    AddSelectors::registerSelector("add:", &Counter::add);
    IntSelectors::registerSelector("doubled", &Counter::doubled);
    // A callable taking the target by reference can stand in for a member function, so a selector
    // need not exist on the class.
    IntSelectors::registerSelector("constant", [](Counter &) { return 7; });

    Counter c;
    EXPECT_TRUE(VoidSelectors::perform("increment:", c));
    EXPECT_TRUE(AddSelectors::perform("add:", c, 5));
    // One increment and an add of 5 give 6, from which "doubled" makes 12 below.
    EXPECT_EQ(c.value, 6);
    EXPECT_EQ(IntSelectors::perform("doubled", c), std::optional<int>(12));
    EXPECT_EQ(IntSelectors::perform("constant", c), std::optional<int>(7));

    // Unknown selectors do nothing.
    EXPECT_FALSE(VoidSelectors::perform("decrement:", c));
    EXPECT_FALSE(VoidSelectors::perform("add:", c)); // registered under another signature
    EXPECT_FALSE(IntSelectors::perform("increment:", c).has_value());
    EXPECT_FALSE(VoidSelectors::lookup("nothing"));
    EXPECT_EQ(c.value, 6);

    // lookup() hands out the callable itself, which is then invoked without the registry; the
    // value goes from 6 to 7.
    const auto f = VoidSelectors::lookup("increment:");
    ASSERT_TRUE(f);
    f(c);
    EXPECT_EQ(c.value, 7);
    EXPECT_TRUE(VoidSelectors::unregisterSelector("increment:"));
    EXPECT_FALSE(VoidSelectors::perform("increment:", c));
}

// Registers nothing itself: the formatter names must already be there from the code linked into
// the program.
TEST(VLRegistryTest, BaseFormattersAreRegistered)
{
    const auto creator = VLClassRegistry<VLFormatter>::create("VLCreatorFormatter");
    ASSERT_TRUE(creator);
    // The number is four ASCII bytes, highest first: 0x54 'T', 0x45 'E', 0x58 'X', 0x54 'T'.
    EXPECT_EQ(creator->stringForObjectValue(uint(0x54455854)), "TEXT");
    EXPECT_TRUE(VLClassRegistry<VLFormatter>::create("VLFileSizeFormatter"));
    EXPECT_FALSE(VLClassRegistry<VLFormatter>::create("NSFormatter"));
}

// A factory that registers another name while it runs must not deadlock, and lookups
// from many threads race registrations without tearing.
TEST(VLRegistryThreadsTest, ConcurrentRegistrationAndLookup)
{
    using Reentrant = VLClassRegistry<Shape, std::shared_ptr<Shape>(int)>;
    Reentrant::registerClass("Registering", [](int n) {
        Reentrant::registerClass(QStringLiteral("Made%1").arg(n), [](int) {
            return std::shared_ptr<Shape>(std::make_shared<Square>());
        });
        return std::shared_ptr<Shape>(std::make_shared<Circle>());
    });
    // The argument -1 makes the name "Made-1", which cannot collide with the threads' names, as
    // their numbers start at 0.
    ASSERT_TRUE(Reentrant::create("Registering", -1));
    EXPECT_TRUE(Reentrant::contains("Made-1"));

    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; created is shared by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([t, &created] {
            for (int i = 0; i < kRounds; ++i) {
                // Even threads register and odd ones remove. Thread 3 removes Made600 to Made899,
                // the range that thread 2 is adding.
                if (t % 2 == 0) {
                    if (Reentrant::create("Registering", t * kRounds + i))
                        ++created;
                } else {
                    const QStringList names = Reentrant::names();
                    // Tries up to four names from the end of the list, where new ones are added.
                    // Another thread may have removed a name by now, so a null result is accepted
                    // and not counted.
                    for (qsizetype k = names.size() - 1; k >= 0 && k >= names.size() - 4; --k)
                        Reentrant::create(names.at(k), 0);
                    Reentrant::unregisterClass(QStringLiteral("Made%1").arg((t - 1) * kRounds + i));
                }
            }
        });
    }
    for (auto &th : threads)
        th.join();
    // Just the three even threads count, so 3 * 300 = 900 creations must have succeeded.
    EXPECT_EQ(created.load(), (kThreads / 2) * kRounds);
    // Which Made names are left depends on timing, so the cleanup goes by the list instead of by
    // fixed names.
    for (const QString &n : Reentrant::names())
        Reentrant::unregisterClass(n);
    EXPECT_TRUE(Reentrant::names().isEmpty());
}
