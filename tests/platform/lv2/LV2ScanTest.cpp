// The scan's cache over a private LV2 path: later scans read only the bundles whose files
// changed, and find what a scan without the cache finds, which lilv's lv2ls confirms.
#include "LV2TestSupport.h"
#include "ZarvoTest.h"
#include "lv2/LV2Scan.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace platform::lv2;

namespace {

// Installed bundles are taken from here; the tests link or copy them and change nothing in this
// folder itself.
const QString kSystemFolder = QStringLiteral("/usr/lib/lv2");

// Each test scans a folder of its own with three bundles, two links and one copy, so a full read
// counts 3. LV2_PATH names that folder while the test runs, which makes findPlugins and lv2ls look
// at the same bundles.
class ScanCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL("lv2ls");
        LV2_REQUIRE_BUNDLES();
        saved = qgetenv("LV2_PATH");
        dir = ZarvoTest::makeTempDir(QStringLiteral("scan"));
        // Links are enough for bundles that are only removed and put back: removing one deletes
        // the link and leaves the installed bundle in place.
        for (const QString &b : {QStringLiteral("eg-amp.lv2"), QStringLiteral("nodelay.lv2")})
            QFile::link(kSystemFolder + "/" + b, dir + "/" + b);
        // A copy we may change.
        QDir(dir).mkdir(QStringLiteral("amp-swh.lv2"));
        for (const QString &f : QDir(kSystemFolder + "/amp-swh.lv2").entryList(QDir::Files))
            QFile::copy(kSystemFolder + "/amp-swh.lv2/" + f, dir + "/amp-swh.lv2/" + f);
        qputenv("LV2_PATH", QFile::encodeName(dir));
        // The cache lies outside the scanned folder and is not written here, so the first scan
        // starts cold.
        cache = ZarvoTest::makeTempDir(QStringLiteral("cache")) + "/LV2 Plug-ins.plist";
    }
    void TearDown() override { qputenv("LV2_PATH", saved); }

    // Sorted because the scan and lv2ls need not list in the same order; duplicates stay, so a
    // plug-in found twice fails the comparison.
    static QStringList urisOf(const ScanResult &r)
    {
        QStringList uris;
        for (const FoundPlugin &p : r.plugins)
            uris << QString::fromUtf8(p.uri);
        uris.sort();
        return uris;
    }
    QStringList lv2ls() const
    {
        const auto r = ZarvoTest::run(QStringLiteral("lv2ls"), {});
        QStringList uris = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        uris.sort();
        return uris;
    }
    // Rewrites `path` with `from` replaced by `to` (which must be there).
    static void replaceIn(const QString &path, const QByteArray &from, const QByteArray &to)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray text = f.readAll();
        f.close();
        // Without this check a text that does not occur would leave the file as it was, and the
        // step would test nothing. The assertion returns from this helper alone, not from the
        // test.
        ASSERT_TRUE(text.contains(from)) << path.toStdString();
        ZarvoTest::writeFile(path, text.replace(from, to));
    }
    static QString nameOf(const ScanResult &r, const char *uri)
    {
        for (const FoundPlugin &p : r.plugins)
            if (p.uri == uri)
                return p.name;
        return {};
    }

    QByteArray saved;
    QString dir, cache;
    const std::function<bool()> never = [] { return false; };
};

} // namespace

TEST_F(ScanCacheTest, LaterScansReadOnlyTheBundlesThatChanged)
{
    const QString ttl = dir + "/amp-swh.lv2/plugin.ttl";
    struct Step {
        const char *what;
        std::function<void()> change;
        int read;
    };
    // The steps build on each other: each starts from the bundles and the cache the one before
    // left, so their order matters. A bundle's removal must also drop it from the cache, which is
    // why its return reads 1 and not 0.
    const Step steps[] = {
        {"cold: every bundle", [] {}, 3},
        {"warm: none", [] {}, 0},
        {"a file changed in place, same size, a later time: its bundle",
         [&] {
             // One letter changes case, so the size stays equal and cannot give the change away.
             replaceIn(ttl, "\"Simple amplifier\"", "\"Simple amplifieR\"");
             QFile f(ttl);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // Five seconds ahead puts the time clearly past the cached one, even if the copy and
             // the edit fall within one tick of the file system's clock.
             f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
         },
         1},
        {"a bundle gone: nothing read", [&] { QFile::remove(dir + "/nodelay.lv2"); }, 0},
        {"the bundle back: it alone", [&] { QFile::link(kSystemFolder + "/nodelay.lv2", dir + "/nodelay.lv2"); }, 1},
        {"a damaged cache: every bundle", [&] { ZarvoTest::writeFile(cache, "<plist><dict><key>version"); }, 3},
        {"a cache of another version: every bundle",
         [&] { replaceIn(cache, "<integer>1</integer>", "<integer>99</integer>"); },
         3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const ScanResult cached = findPlugins(cache, never);
        EXPECT_FALSE(cached.cancelled);
        EXPECT_EQ(cached.bundlesRead, step.read);
        EXPECT_EQ(urisOf(cached), lv2ls());
        // An empty cache path scans without a cache, so this result can only come from the bundles
        // themselves.
        const ScanResult fresh = findPlugins(QString(), never);
        EXPECT_TRUE(cached.plugins == fresh.plugins) << "the cache answers what lilv reads";
    }
    // The edited name proves that the changed bundle was really read again, not just counted.
    EXPECT_EQ(nameOf(findPlugins(cache, never), LV2Test::kSwhAmp), "Steve Harris: Simple amplifieR");
}

TEST_F(ScanCacheTest, ACancelledScanWritesNoCache)
{
    const ScanResult r = findPlugins(cache, [] { return true; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.plugins.empty());
    EXPECT_FALSE(QFile::exists(cache)) << "a later scan must not take a half scan for the whole";
}
