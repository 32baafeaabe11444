#include "ZVActionError.h"

const ZVActionError &ZVActionError::instance()
{
    static const ZVActionError descriptor;
    return descriptor;
}

std::span<const VLErrorReason> ZVActionError::reasons()
{
    static const VLErrorReason table[] = {
        {ZVActionResult::kInvalid, "a parameter given to the action was invalid."},
        {ZVActionResult::kNoDirectory, "the destination directory does not exist."},
        {ZVActionResult::kMissingInstructions, "required instructions are missing."},
        {ZVActionResult::kReadOnly, "the destination directory is read-only."},
        {ZVActionResult::kStop, "the action was stopped."},
        {ZVActionResult::kCancel, "the action was cancelled."},
    };
    return table;
}

QString ZVActionError::failureReasonForError(const VLError &error) const
{
    // A run ended by a failed write or save: the file error says what happened.
    if (error.code() == ZVActionResult::kModalError && error.underlyingError())
        return error.underlyingError()->failureReason();
    // A refusal that names its own cause (a tool's or a server's message).
    if (error.code() == ZVActionResult::kInvalid && error.underlyingError())
        return error.underlyingError()->failureReason();
    // A source file (not a folder) that may not be written: the file and the cause.
    if (error.code() == ZVActionResult::kReadOnly && error.underlyingError())
        return QStringLiteral("the file is read-only or locked: %1").arg(error.underlyingError()->failureReason());
    return VLErrorDomain::failureReasonForError(error);
}
