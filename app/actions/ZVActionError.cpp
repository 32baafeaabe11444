#include "ZVActionError.h"

const ZVActionError &ZVActionError::instance()
{
    static const ZVActionError descriptor;
    return descriptor;
}

VLError ZVActionError::errorWithCode(int code, const QString &action)
{
    return VLError(instance(), code, action);
}

QString ZVActionError::domain() const
{
    return QStringLiteral("ZVActionError");
}

QString ZVActionError::alertMessage(const VLError &) const
{
    return QStringLiteral("An action error occurred");
}

QString ZVActionError::failureReasonForError(const VLError &error) const
{
    // A run ended by a failed write or save: the file error says what happened.
    if (error.code() == ZVActionResult::kModalError && error.underlyingError())
        return error.underlyingError()->failureReason();
    // A source file (not a folder) that may not be written: the file and the cause.
    if (error.code() == ZVActionResult::kReadOnly && error.underlyingError())
        return QStringLiteral("the file is read-only or locked: %1").arg(error.underlyingError()->failureReason());
    switch (error.code()) {
    case ZVActionResult::kInvalid:
        return QStringLiteral("a parameter given to the action was invalid.");
    case ZVActionResult::kNoDirectory:
        return QStringLiteral("the destination directory does not exist.");
    case ZVActionResult::kMissingInstructions:
        return QStringLiteral("required instructions are missing.");
    case ZVActionResult::kReadOnly:
        return QStringLiteral("the destination directory is read-only.");
    case ZVActionResult::kStop:
        return QStringLiteral("the action was stopped.");
    case ZVActionResult::kCancel:
        return QStringLiteral("the action was cancelled.");
    default:
        return QStringLiteral("an undefined error occurred: %1").arg(error.code());
    }
}
