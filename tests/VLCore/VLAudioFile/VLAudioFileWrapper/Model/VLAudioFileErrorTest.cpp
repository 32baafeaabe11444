/*
 * Checks the error descriptor for audio files through the error objects it builds: each code must
 * give a fixed reason, and the domain, alert text and action must come through unchanged. A table
 * drives the lookups, and copies and a foreign domain are tried afterwards.
 */
#include "VLAudioFileError.h"

#include <gtest/gtest.h>

TEST(VLAudioFileErrorTest, ReasonsDomainAndAlert)
{
    // Codes -2, 0 and -11 have no reason of their own, so they pin the fallback text, which
    // carries the number itself.
    const struct {
        int code;
        const char *reason;
    } cases[] = {
        {-1, "the initialization failed."},
        {-3, "the file has no data."},
        {-4, "the described file size is incorrect."},
        {-5, "the file is missing required data."},
        {-6, "the file format is unsupported."},
        {-7, "the file is corrupt."},
        {-8, "the chunk verification failed."},
        {-9, "the user cancelled the operation."},
        {-10, "the file size was adjusted."},
        {-2, "an undefined error occurred: -2"},
        {0, "an undefined error occurred: 0"},
        {-11, "an undefined error occurred: -11"},
    };
    for (const auto &k : cases) {
        const VLError e = VLAudioFileError::errorWithCode(k.code, QStringLiteral("Verifying the chunks"));
        EXPECT_EQ(e.failureReason(), QString::fromUtf8(k.reason)) << k.code;
        EXPECT_EQ(e.code(), k.code);
        EXPECT_EQ(e.domain(), QStringLiteral("VLAudioFileErrorDomain"));
        EXPECT_EQ(e.alertMessage(), QStringLiteral("An audio file error occurred"));
        EXPECT_EQ(e.action(), QStringLiteral("Verifying the chunks"));
        EXPECT_TRUE(e.isInDomain(VLAudioFileError::instance()));
        // Only -10, the adjusted file size, counts as a warning.
        EXPECT_EQ(VLAudioFileError::isWarning(e), k.code == -10);
    }
    // A copy keeps its domain (the descriptor is shared, never sliced).
    const VLError copy = VLAudioFileError::errorWithCode(-7, QStringLiteral("Parsing the AIFF file"));
    const VLError again = copy;
    EXPECT_EQ(again.failureReason(), QStringLiteral("the file is corrupt."));
    // The same code -10 in another domain is no warning, so isWarning must look at the domain as
    // well as the number.
    EXPECT_FALSE(VLAudioFileError::isWarning(VLBaseError::errorWithCode(-10, QString())));
}
