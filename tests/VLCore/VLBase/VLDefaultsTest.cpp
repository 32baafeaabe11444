/*
 * Exercises a key-value store that keeps its values in a property list file and falls back to
 * values registered in memory. A lookup tries the stored value first and then the registered one,
 * and only stored values reach the file. Apart from the test of the standard store, each test
 * works on a path from freshPath. Several tests close an inner scope around the store, because its
 * destructor writes pending changes; only then do they open the same path again with a second
 * store, the property list reader or Python.
 */
#include "VLDefaults.h"
#include "VLNotificationCenter.h"
#include "VLPaths.h"
#include "VLPropertyList.h"
#include "VLThreads.h"
#include "ZarvoTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QSize>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The Velmora directory below the temporary one does not exist yet. Tests that save through a
// store rely on the store to create it, while the corrupt-file test, which writes before any store
// exists, has to create it first.
QString freshPath()
{
    return ZarvoTest::makeTempDir(QStringLiteral("defaults")) + QStringLiteral("/Velmora/Zarvo.plist");
}

TEST(VLDefaultsTest, RegisteredValuesAreTheFallbackAndStayOffDisk)
{
    const QString path = freshPath();
    {
        VLDefaults store(path);
        // Registrations merge key by key: "Auto Analyze" is missing from the second call and keeps
        // its value, while "Double Click Action" goes from 0 to 2.
        store.registerDefaults({{QStringLiteral("Auto Analyze"), true}, {QStringLiteral("Double Click Action"), 0}});
        store.registerDefaults({{QStringLiteral("Double Click Action"), 2}}); // a later registration wins
        EXPECT_TRUE(store.boolForKey(QStringLiteral("Auto Analyze")));
        EXPECT_EQ(store.integerForKey(QStringLiteral("Double Click Action")), 2);

        // A stored false must hide the registered true, so the lookup has to ask whether a stored
        // value is present, not whether it is true.
        store.setBool(false, QStringLiteral("Auto Analyze"));
        EXPECT_FALSE(store.boolForKey(QStringLiteral("Auto Analyze")));
        store.setInteger(7, QStringLiteral("Volume"));
        ASSERT_TRUE(store.synchronize());

        // "Double Click Action" has only a registered value and so stays out of the file.
        // QVariantMap iterates in key order, which is why the expected list is alphabetical.
        const QVariantMap onDisk = VLPropertyList::fromFile(path).toMap();
        EXPECT_EQ(onDisk.keys(), (QStringList{QStringLiteral("Auto Analyze"), QStringLiteral("Volume")}));
        EXPECT_EQ(store.persistentDomain().keys(), onDisk.keys());
        // The merged view counts a key once even if it has both a stored and a registered value:
        // "Auto Analyze", "Volume" and "Double Click Action" make 3.
        EXPECT_EQ(store.dictionaryRepresentation().size(), 3);

        // Removing the stored value uncovers the registered one; an invalid value removes too.
        store.removeObjectForKey(QStringLiteral("Auto Analyze"));
        EXPECT_TRUE(store.boolForKey(QStringLiteral("Auto Analyze")));
        // "Volume" was never registered, so once its stored 7 is removed the lookup has no
        // fallback and gives an invalid variant.
        EXPECT_TRUE(store.setObject(QVariant(), QStringLiteral("Volume")));
        EXPECT_FALSE(store.objectForKey(QStringLiteral("Volume")).isValid());
    }
    // The destructor wrote the removals.
    EXPECT_TRUE(VLPropertyList::fromFile(path).toMap().isEmpty());
}

TEST(VLDefaultsTest, TypedGettersFollowPlatformSemantics)
{
    VLDefaults store(freshPath());
    // The values are registered rather than set, so the getters are checked on the fallback path.
    // "missing" is left out on purpose, to give the results for an absent key.
    store.registerDefaults({
        {QStringLiteral("no"), QStringLiteral("NO")},
        {QStringLiteral("yes"), QStringLiteral("YES")},
        {QStringLiteral("zero text"), QStringLiteral("0")},
        {QStringLiteral("real"), 2.9},
        {QStringLiteral("negative real"), -2.9},
        {QStringLiteral("leading number"), QStringLiteral("12abc")},
        {QStringLiteral("integer"), qint64(42)},
        {QStringLiteral("list"), QVariantList{1, 2}},
        {QStringLiteral("dict"), QVariantMap{{QStringLiteral("a"), 1}}},
        {QStringLiteral("data"), QByteArray("\x01\x02", 2)},
    });
    struct Case {
        const char *key;
        bool b;
        int64_t i;
        double d;
    };
    // Text that reads as true need not be a number: "YES" gives true but 0 and 0.0. Leading digits
    // count, so "12abc" gives 12. Reals are cut toward zero, so -2.9 gives -2 where rounding down
    // would give -3.
    const Case cases[] = {
        {"no", false, 0, 0.0},
        {"yes", true, 0, 0.0},
        {"zero text", false, 0, 0.0},
        {"real", true, 2, 2.9},
        {"negative real", true, -2, -2.9},
        {"leading number", true, 12, 12.0},
        {"integer", true, 42, 42.0},
        {"missing", false, 0, 0.0},
    };
    for (const Case &c : cases) {
        const QString key = QString::fromUtf8(c.key);
        EXPECT_EQ(store.boolForKey(key), c.b) << c.key;
        EXPECT_EQ(store.integerForKey(key), c.i) << c.key;
        EXPECT_DOUBLE_EQ(store.doubleForKey(key), c.d) << c.key;
        // The expected value is narrowed first, since 2.9 as a float is a different number from
        // 2.9 as a double.
        EXPECT_FLOAT_EQ(store.floatForKey(key), float(c.d)) << c.key;
    }
    // Numbers convert to text, but text comes back as written: "NO" is not turned into a boolean
    // on the way.
    EXPECT_EQ(store.stringForKey(QStringLiteral("integer")), QStringLiteral("42"));
    EXPECT_EQ(store.stringForKey(QStringLiteral("no")), QStringLiteral("NO"));
    // A getter asked for a type the value cannot supply returns an empty result, whether a list is
    // read as text, a dictionary as a list or text as data.
    EXPECT_TRUE(store.stringForKey(QStringLiteral("list")).isEmpty());
    EXPECT_EQ(store.arrayForKey(QStringLiteral("list")).size(), 2);
    EXPECT_TRUE(store.arrayForKey(QStringLiteral("dict")).isEmpty());
    EXPECT_EQ(store.dictionaryForKey(QStringLiteral("dict")).value(QStringLiteral("a")).toLongLong(), 1);
    EXPECT_TRUE(store.dictionaryForKey(QStringLiteral("list")).isEmpty());
    EXPECT_EQ(store.dataForKey(QStringLiteral("data")), QByteArray("\x01\x02", 2));
    EXPECT_TRUE(store.dataForKey(QStringLiteral("no")).isEmpty());
}

TEST(VLDefaultsTest, ValuesSurviveAFreshStore)
{
    const QString path = freshPath();
    const QVariantMap entries{{QStringLiteral("Class"), QStringLiteral("ZVGroupEntry")},
                              {QStringLiteral("entries"), QVariantList{QStringLiteral("a"), 3, 0.5}}};
    {
        VLDefaults store(path);
        // The map nests a list of text, an integer and a real, so the round trip covers containers
        // inside containers and mixed element types.
        store.setObject(entries, QStringLiteral("Entries"));
        store.setDouble(0.25, QStringLiteral("Volume"));
        store.setObject(QStringList{QStringLiteral("x")}, QStringLiteral("Names"));
        // Narrow types are kept as they will read back from the file.
        EXPECT_EQ(store.objectForKey(QStringLiteral("Names")).typeId(), QMetaType::QVariantList);
    }
    // Nothing called synchronize above, so these values are in the file only because the first
    // store's destructor saved them.
    VLDefaults again(path);
    EXPECT_DOUBLE_EQ(again.doubleForKey(QStringLiteral("Volume")), 0.25);
    const QVariantMap back = again.dictionaryForKey(QStringLiteral("Entries"));
    EXPECT_EQ(back.value(QStringLiteral("Class")).toString(), QStringLiteral("ZVGroupEntry"));
    EXPECT_EQ(back.value(QStringLiteral("entries")).toList().size(), 3);
    EXPECT_EQ(again.arrayForKey(QStringLiteral("Names")), (QVariantList{QStringLiteral("x")}));

    // Python reads the file as the XML property list it should be.
    const auto r = ZarvoTest::python(
        QStringLiteral("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); print(d['Volume'], d['Entries']['entries'][1])"),
        {path});
    // The second number also checks the type: an integer written as a real would print as 3.0.
    EXPECT_EQ(r.out.trimmed(), QByteArray("0.25 3")) << r.err.constData();
}

TEST(VLDefaultsTest, CorruptFileIsKeptAsideAndTheStoreStartsEmpty)
{
    const QString path = freshPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray garbage = "<plist><dict><key>broken";
    // This one is a well-formed property list whose root is an array. The store needs a dictionary
    // at the root, so it must treat the file as damaged just like unparsable text.
    const QByteArray notADict = VLPropertyList::toXML(QVariantList{1, 2});
    ZarvoTest::writeFile(path, garbage);
    {
        VLDefaults store(path);
        EXPECT_FALSE(store.objectForKey(QStringLiteral("anything")).isValid());
        // By the time the first lookup has returned, the damaged bytes are under the new name
        // unchanged, which leaves the original path free for the save below.
        EXPECT_EQ(ZarvoTest::readFile(path + ".corrupt-1"), garbage);
        store.setInteger(1, QStringLiteral("after"));
        EXPECT_TRUE(store.synchronize());
    }
    EXPECT_EQ(VLPropertyList::fromFile(path).toMap().value(QStringLiteral("after")).toLongLong(), 1);

    // A second damaged file does not replace the first one kept aside.
    ZarvoTest::writeFile(path, notADict);
    {
        VLDefaults store(path);
        EXPECT_TRUE(store.persistentDomain().isEmpty());
    }
    EXPECT_EQ(ZarvoTest::readFile(path + ".corrupt-1"), garbage);
    // With .corrupt-1 taken, the array file goes to .corrupt-2.
    EXPECT_EQ(ZarvoTest::readFile(path + ".corrupt-2"), notADict);
}

TEST(VLDefaultsTest, RefusesValuesThatAreNotPropertyLists)
{
    VLDefaults store(freshPath());
    store.setInteger(1, QStringLiteral("k"));
    // QSize is a valid variant but has no property list form. The refusal must also leave the
    // earlier 1 in place.
    EXPECT_FALSE(store.setObject(QVariant::fromValue(QSize(1, 1)),
                                 QStringLiteral("k")));
    // The check goes into containers. An invalid variant removes the key when passed directly, but
    // inside a list it makes the whole value unacceptable.
    EXPECT_FALSE(store.setObject(QVariantList{QVariant()}, QStringLiteral("k")));
    EXPECT_EQ(store.integerForKey(QStringLiteral("k")), 1);
}

TEST(VLDefaultsTest, ChangesNotifyThroughTheCenterAndDirectObservers)
{
    VLDefaults store(freshPath());
    QObject context;
    std::vector<QString> posted;
    // The observation is limited to this store, and the callback records which key changed from
    // the notification's userInfo.
    const int token = VLNotificationCenter::defaultCenter().addObserver(
        &context, QString::fromLatin1(VLDefaults::DidChangeNotification), &store,
        [&](const VLNotification &n) { posted.push_back(n.userInfo.value(QStringLiteral("key")).toString()); });
    std::vector<std::pair<QString, QVariant>> direct;
    // This observer names a key, so the later change to "Varispeed" shows up in posted but not in
    // direct.
    const int observer = store.addObserver(QStringLiteral("Volume"), [&](const QString &key, const QVariant &v) {
        direct.emplace_back(key, v);
        // Observers run without the store's lock held: reading back must not deadlock.
        EXPECT_EQ(store.objectForKey(key), v);
    });

    // Registering is not reported as a change, although it alters what a lookup of "Volume"
    // returns.
    store.registerDefaults({{QStringLiteral("Volume"), 1.0}});
    store.setDouble(0.5, QStringLiteral("Volume"));
    store.setDouble(0.5, QStringLiteral("Volume")); // unchanged: no notification
    store.setInteger(3, QStringLiteral("Varispeed"));
    store.removeObjectForKey(QStringLiteral("Volume"));
    store.removeObjectForKey(QStringLiteral("Volume")); // nothing stored: no notification
    // Work queued for the main thread and Qt's own events are both run before posted is read, so
    // that a queued delivery is not missed.
    VLMainThread::processPosted();
    QCoreApplication::processEvents();

    EXPECT_EQ(posted, (std::vector<QString>{QStringLiteral("Volume"), QStringLiteral("Varispeed"),
                                            QStringLiteral("Volume")}));
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0].second.toDouble(), 0.5);
    EXPECT_EQ(direct[1].second.toDouble(), 1.0); // the registered value shows again

    store.removeObserver(observer);
    store.setDouble(0.1, QStringLiteral("Volume"));
    EXPECT_EQ(direct.size(), 2u);
    // The callback refers to locals of this test, so it has to leave the shared center before they
    // go out of scope.
    VLNotificationCenter::defaultCenter().removeObserver(token);
}

TEST(VLDefaultsTest, StandardStoreLivesAtTheDefaultsPath)
{
    VLDefaults &store = VLDefaults::standardUserDefaults();
    EXPECT_EQ(&store, &VLDefaults::standardUserDefaults());
    EXPECT_EQ(store.path(), VLPaths::defaultsFile());
    store.setObject(QStringLiteral("v"), QStringLiteral("VLDefaultsTest Key"));
    // The save has to come before the reset, which drops the values in memory; the value read
    // afterwards can then only come from the file.
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(VLPropertyList::fromFile(VLPaths::defaultsFile()).toMap().value(QStringLiteral("VLDefaultsTest Key")),
              QVariant(QStringLiteral("v")));
    store.resetForTesting();
    // Reset forgets what is in memory and reads the file again.
    EXPECT_EQ(store.stringForKey(QStringLiteral("VLDefaultsTest Key")), QStringLiteral("v"));
    // The key is removed and the file saved again so that the test's entry does not stay behind in
    // the standard store.
    store.removeObjectForKey(QStringLiteral("VLDefaultsTest Key"));
    store.synchronize();
}

TEST(VLDefaultsThreadsTest, ConcurrentSetAndGetKeepEveryWrite)
{
    const QString path = freshPath();
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> observed{0};
    {
        VLDefaults store(path);
        // The registered -1 lies outside the thread numbers 0 to 7, so a read that fell back to it
        // after a write would fail the range check.
        store.registerDefaults({{QStringLiteral("shared"), qint64(-1)}});
        // An empty key observes changes to differing keys. The counter is atomic because the
        // callback may run on several writing threads at once.
        store.addObserver(QString(), [&](const QString &, const QVariant &) { observed.fetch_add(1); });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&store, t] {
                const QString own = QStringLiteral("thread %1").arg(t);
                for (int i = 0; i < kRounds; ++i) {
                    // No other thread writes this key, so the read must return exactly i. The
                    // shared key may be overwritten between write and read, so there only the
                    // range can be checked.
                    store.setInteger(i, own);
                    EXPECT_EQ(store.integerForKey(own), i);
                    store.setInteger(t, QStringLiteral("shared"));
                    const int64_t shared = store.integerForKey(QStringLiteral("shared"));
                    EXPECT_TRUE(shared >= 0 && shared < kThreads);
                    // Rounds 0, 50, 100 and 150 save to disk while other threads may still be
                    // writing.
                    if (i % 50 == 0)
                        store.synchronize();
                }
            });
        }
        // The threads use the store by reference, so they must end before it is destroyed at the
        // close of this scope.
        for (auto &th : threads)
            th.join();
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(store.integerForKey(QStringLiteral("thread %1").arg(t)), kRounds - 1);
    }
    // Every own-key write changed the value, so each one reached the observer.
    EXPECT_GE(observed.load(), kThreads * kRounds);
    VLDefaults again(path);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(again.integerForKey(QStringLiteral("thread %1").arg(t)), kRounds - 1);
}

} // namespace
