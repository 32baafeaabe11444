/*
 * Turns the numeric statuses of the MIDI services into VLError values: callers pass each status
 * through check, and a fixed table words the known codes.
 */
#include "VLMIDIError.h"

#include <array>

const VLMIDIError &VLMIDIError::instance()
{
    static const VLMIDIError d;
    return d;
}

std::span<const VLErrorReason> VLMIDIError::reasons()
{
    static constexpr std::array<VLErrorReason, 14> table{{
        {-10830, "the client is invalid."},
        {-10831, "the port is invalid."},
        {-10832, "the endpoint is of the wrong type."},
        {-10833, "the connection does not exist."},
        {-10834, "the endpoint is invalid."},
        {-10835, "the property is not recognized."},
        {-10836, "the value is not valid for the given property."},
        {-10837, "there is no current MIDI setup."},
        {-10838, "a message send error occurred."},
        {-10839, "the MIDI server could not start."},
        {-10840, "the stored MIDI setup was invalid."},
        {-10841, "a call was made on the wrong thread."},
        {-10842, "the object does not exist."},
        {-10843, "the object ID was not unique."},
    }};
    return table;
}

QString VLMIDIError::unlistedReason(const VLError &error) const
{
    // The code is kept in the text, so -50 reads "an unknown error occurred. (-50)".
    return QStringLiteral("an unknown error occurred. (%1)").arg(error.code());
}

bool VLMIDIError::check(int status, const char *action, VLError *error)
{
    // Success leaves the caller's error untouched, so it may still hold an earlier failure; go by
    // the returned value.
    if (status == 0)
        return true;
    if (error)
        *error = errorWithCode(status, QString::fromLatin1(action));
    return false;
}
