#include "VLAudioFileError.h"

const VLAudioFileError &VLAudioFileError::instance()
{
    static const VLAudioFileError d;
    return d;
}

VLError VLAudioFileError::errorWithCode(int code, const QString &action)
{
    return VLError(instance(), code, action);
}

bool VLAudioFileError::isWarning(const VLError &error)
{
    return error.isInDomain(instance()) && error.code() == FileSizeAdjusted;
}

QString VLAudioFileError::domain() const
{
    return QStringLiteral("VLAudioFileErrorDomain");
}

QString VLAudioFileError::alertMessage(const VLError &) const
{
    return QStringLiteral("An audio file error occurred");
}

QString VLAudioFileError::failureReasonForError(const VLError &error) const
{
    switch (error.code()) {
    case InitializationFailed: return QStringLiteral("the initialization failed.");
    case NoData: return QStringLiteral("the file has no data.");
    case FileSizeIncorrect: return QStringLiteral("the described file size is incorrect.");
    case MissingRequiredData: return QStringLiteral("the file is missing required data.");
    case UnsupportedFormat: return QStringLiteral("the file format is unsupported.");
    case Corrupt: return QStringLiteral("the file is corrupt.");
    case ChunkVerificationFailed: return QStringLiteral("the chunk verification failed.");
    case UserCancelled: return QStringLiteral("the user cancelled the operation.");
    case FileSizeAdjusted: return QStringLiteral("the file size was adjusted.");
    default: return QStringLiteral("an undefined error occurred: %1").arg(error.code());
    }
}
