// What the LV2 tests share: LV2_PATH pointed at links to the bundles they use (a scan over
// every installed plug-in takes seconds), and the installed plug-ins' URIs.
#pragma once

#include <QString>
#include <QStringList>

namespace LV2Test {

// The bundles linked into the test's LV2 path (folder names under /usr/lib/lv2).
const QStringList &bundles();
// Makes the linked folder and sets LV2_PATH; once per process, before the scan. `built`:
// bundle folders of the test build linked beside them.
void pointLV2PathAtTestBundles(const QStringList &built = {});
// The bundles missing from the machine (the install-deps packages), as a message, or empty.
std::string missingBundles();

constexpr const char *kSwhAmp = "http://plugin.org.uk/swh-plugins/amp";
constexpr const char *kEgAmp = "http://lv2plug.in/plugins/eg-amp";
constexpr const char *kEgParams = "http://lv2plug.in/plugins/eg-params";
constexpr const char *kNoDelay = "http://gareus.org/oss/lv2/nodelay";
constexpr const char *kFat1 = "http://gareus.org/oss/lv2/fat1";
// Ours (tests/platform/lv2/worker-test.lv2): control outputs by port index.
constexpr const char *kWorkerProbe = "urn:velmora:zarvo:test:worker";
enum WorkerProbePort {
    kProbeScheduled = 2,
    kProbeAnswered,
    kProbeInLine,
    kProbeMisdelivered,
    kProbeEnded,
    kProbeOverlapped,
    kProbeRestored
};

} // namespace LV2Test

#define LV2_REQUIRE_BUNDLES() ZARVO_REQUIRE_ORACLE(::LV2Test::missingBundles())
