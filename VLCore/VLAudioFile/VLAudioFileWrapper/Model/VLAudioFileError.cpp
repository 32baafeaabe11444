/*
 * Supplies the audio-file error domain's one shared object and its table pairing codes with
 * message text, and tells the size-adjusted warning from real failures.
 */
#include "VLAudioFileError.h"

const VLAudioFileError &VLAudioFileError::instance()
{
    static const VLAudioFileError d;
    return d;
}

std::span<const VLErrorReason> VLAudioFileError::reasons()
{
    // Static because the returned span only points at these entries; an automatic array would be
    // gone before the caller reads it.
    static const VLErrorReason table[] = {
        {InitializationFailed, "the initialization failed."},
        {NoData, "the file has no data."},
        {FileSizeIncorrect, "the described file size is incorrect."},
        {MissingRequiredData, "the file is missing required data."},
        {UnsupportedFormat, "the file format is unsupported."},
        {Corrupt, "the file is corrupt."},
        {ChunkVerificationFailed, "the chunk verification failed."},
        {UserCancelled, "the user cancelled the operation."},
        {FileSizeAdjusted, "the file size was adjusted."},
    };
    return table;
}

bool VLAudioFileError::isWarning(const VLError &error)
{
    // Code numbers can repeat between domains, so a -10 from another domain gives false.
    return error.isInDomain(instance()) && error.code() == FileSizeAdjusted;
}
