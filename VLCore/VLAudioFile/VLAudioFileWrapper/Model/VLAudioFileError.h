// The error domain of the audio-file library: opening, parsing and chunk walks.
#pragma once

#include "VLError.h"

#include <QString>

class VLAudioFileError : public VLErrorDescriptor {
public:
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
    static VLError errorWithCode(int code, const QString &action);
    // Whether the error is the size-adjusted warning of this domain, after which the
    // result of the operation is still good.
    static bool isWarning(const VLError &error);

    QString domain() const override;
    QString alertMessage(const VLError &error) const override;
    QString failureReasonForError(const VLError &error) const override;
};
