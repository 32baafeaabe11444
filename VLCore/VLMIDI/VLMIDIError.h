// The MIDI layer's errors: the domain "VLMIDIError", its codes the MIDI services' statuses
// (platform/midi/MIDIServices.h).
#pragma once

#include "VLError.h"

class VLMIDIError : public VLErrorDomain<VLMIDIError> {
public:
    static constexpr const char *kDomain = "VLMIDIError";
    static constexpr const char *kAlertMessage = "A MIDI error occurred";
    static const VLMIDIError &instance();
    static std::span<const VLErrorReason> reasons();

    // Fills `error` (when given) and answers false for a failed status; true for 0.
    static bool check(int status, const char *action, VLError *error);

protected:
    QString unlistedReason(const VLError &error) const override;
};
