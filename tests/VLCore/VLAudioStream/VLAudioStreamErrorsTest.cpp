/*
 * Checks that three error classes turn numeric status codes into readable text, and that property
 * and scope numbers turn into names. A shared helper builds an error for each code through the
 * class's errorWithCode and compares the reason and the recovery options. The other tests look at
 * the texts that belong to a class rather than a code, at a hardware status that moves to the
 * device class, and at numbers that have no name.
 */
#include "VLAudioStreamErrors.h"
#include "VLBase.h"

#include <gtest/gtest.h>

namespace {

struct Row {
    int code;
    const char *reason;
};

// errorWithCode comes in as a plain function pointer, so one loop serves the three classes. The
// code is added to a failure because the rows share the same action text.
void expectReasons(VLError (*make)(int, const QString &), const std::vector<Row> &rows)
{
    for (const Row &r : rows) {
        const VLError e = make(r.code, QStringLiteral("Doing it"));
        EXPECT_EQ(e.failureReason().toStdString(), r.reason) << r.code;
        EXPECT_EQ(e.recoveryOptions(), (QStringList{"Continue", "Quit"}));
    }
}

TEST(StreamEngineErrorsTest, EachClassReadsItsTable)
{
    expectReasons(VLStreamError::errorWithCode, {
                                                    {-10860, "the node was not found."},
                                                    {-10862, "streams can only contain one output unit."},
                                                    {-10868, "the format is not supported."},
                                                    {-10999, "an undefined error occurred: -10999"},
                                                });
    // Each class reads a table of its own: -10868 has another wording here than for a stream, and
    // -10862, which a stream explains, falls through to the undefined text with the number
    // appended.
    expectReasons(VLAudioUnitError::errorWithCode,
                  {
                      {-2147450879, "the Audio Unit has not been initialized."},
                      {-10868, "the format is not supported by this Audio Unit."},
                      {-10847, "the Audio Unit is unauthorized."},
                      {-2005, "the component was not found."},
                      {-50, "there was an error in the user parameter list."},
                      {-10862, "an undefined error occurred: -10862"},
                  });
    expectReasons(VLAudioDeviceError::errorWithCode, {
                                                         {1937010544, "the audio hardware is not running."},
                                                         {560227702, "the audio hardware was given a bad/missing device."},
                                                         {1970171760, "the audio hardware does not support this operation."},
                                                         {560492391, "the audio device did not have permission."},
                                                         {-1, "an undefined error occurred: -1"},
                                                     });
    const VLError s = VLStreamError::errorWithCode(-10860, QStringLiteral("Adding Mixer"));
    EXPECT_EQ(s.domain(), QStringLiteral("VLStreamErrorDomain"));
    EXPECT_EQ(s.alertMessage(), QStringLiteral("An audio stream error occurred"));
    EXPECT_EQ(VLAudioUnitError::errorWithCode(0, {}).alertMessage(), QStringLiteral("An audio unit error occurred"));
    EXPECT_EQ(VLAudioDeviceError::errorWithCode(0, {}).domain(), QStringLiteral("VLAudioDeviceErrorDomain"));
}

TEST(StreamEngineErrorsTest, AHardwareStatusFromAGraphReadsAsADeviceError)
{
    // '!dev' packs to 560227702, the bad/missing device row above. The stream class hands such a
    // code to the device domain but keeps the action it was given.
    const VLError e = VLStreamError::errorWithCode(int(VLFourCC("!dev")), QStringLiteral("Initializing the stream"));
    EXPECT_TRUE(e.isInDomain(VLAudioDeviceError::instance()));
    EXPECT_EQ(e.action(), QStringLiteral("Initializing the stream"));
    EXPECT_EQ(e.failureReason(), QStringLiteral("the audio hardware was given a bad/missing device."));
}

TEST(StreamEngineErrorsTest, PropertyAndScopeNames)
{
    int named = 0;
    for (uint32_t id = 0; id < 4000; ++id)
        named += VLAudioUnitError::propertyNameForCode(id) != QLatin1String("unknown");
    // The total catches a name added or lost below 4000; the pairs that follow catch a wrong one.
    EXPECT_EQ(named, 69);
    const std::vector<std::pair<uint32_t, const char *>> names = {
        {0, "settings"}, {14, "maximum frames per slice"}, {18, "UI component list"}, {1005, "uses internal reverb"},
        {2002, "channel map"}, {3312, "scheduled file prime"}, {3512, "password"}, {3518, "password"},
        {7, "unknown"}, {17, "unknown"}, {3519, "unknown"}};
    for (const auto &[id, name] : names)
        EXPECT_EQ(VLAudioUnitError::propertyNameForCode(id).toStdString(), name) << id;
    // Scope 5 is one past the last named scope, so the loop ends on the fallback.
    const char *scopes[] = {"global", "input", "output", "group", "part", "unknown"};
    for (uint32_t s = 0; s < 6; ++s)
        EXPECT_EQ(VLAudioUnitError::scopeNameForCode(s).toStdString(), scopes[s]);
}

} // namespace
