// The stream engine's error classes: VLStreamError (graph failures), VLAudioUnitError (unit
// failures, with the readable names of properties and scopes) and VLAudioDeviceError
// (hardware failures). Each has its domain, alert message and reason table; codes outside a
// table read "an undefined error occurred: %d". All three offer "Continue" and "Quit"; Quit
// asks the application to quit.
#pragma once

#include "VLError.h"

#include <cstdint>

// What the three share: the recovery buttons and their handling.
class VLStreamEngineErrorDescriptor : public VLErrorDescriptor {
public:
    QStringList recoveryOptions(const VLError &error) const override;
    bool attemptRecoveryOption(const VLError &error, int index) const override;
};

class VLStreamError : public VLErrorDomain<VLStreamError, VLStreamEngineErrorDescriptor> {
public:
    static constexpr const char *kDomain = "VLStreamErrorDomain";
    static constexpr const char *kAlertMessage = "An audio stream error occurred";
    static const VLStreamError &instance();
    static std::span<const VLErrorReason> reasons();
    // A hardware status (a four-character code of VLAudioDeviceError's table) becomes a
    // VLAudioDeviceError with the same action, so that its reason is readable.
    static VLError errorWithCode(int code, const QString &action);
};

class VLAudioUnitError : public VLErrorDomain<VLAudioUnitError, VLStreamEngineErrorDescriptor> {
public:
    static constexpr const char *kDomain = "VLAudioUnitErrorDomain";
    static constexpr const char *kAlertMessage = "An audio unit error occurred";
    static const VLAudioUnitError &instance();
    static std::span<const VLErrorReason> reasons();

    // The lower-case names used in action sentences; "unknown" for others.
    static QString propertyNameForCode(uint32_t property);
    static QString scopeNameForCode(uint32_t scope);
};

class VLAudioDeviceError : public VLErrorDomain<VLAudioDeviceError, VLStreamEngineErrorDescriptor> {
public:
    static constexpr const char *kDomain = "VLAudioDeviceErrorDomain";
    static constexpr const char *kAlertMessage = "An audio device error occurred";
    static const VLAudioDeviceError &instance();
    static std::span<const VLErrorReason> reasons();
    // Whether the code is one of the hardware statuses of the reason table.
    static bool isHardwareStatus(int code);
};
