// The error domain of the audio-file library: opening, parsing and chunk walks.
#pragma once

#include "VLError.h"

#include <QString>

class VLAudioFileError : public VLErrorDomain<VLAudioFileError> {
public:
    static constexpr const char *kDomain = "VLAudioFileErrorDomain";
    static constexpr const char *kAlertMessage = "An audio file error occurred";

    enum Code : int {
        InitializationFailed = -1,
        NoData = -3,
        FileSizeIncorrect = -4,
        MissingRequiredData = -5,
        UnsupportedFormat = -6,
        Corrupt = -7,
        ChunkVerificationFailed = -8,
        UserCancelled = -9,
        // A warning: the operation succeeded with the file's size taken from its header.
        FileSizeAdjusted = -10,
    };

    static const VLAudioFileError &instance();
    static std::span<const VLErrorReason> reasons();
    // Whether the error is the size-adjusted warning of this domain, after which the
    // result of the operation is still good.
    static bool isWarning(const VLError &error);
};
