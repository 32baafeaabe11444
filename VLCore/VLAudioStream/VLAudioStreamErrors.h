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

protected:
    static QString undefined(int code);
};

class VLStreamError : public VLStreamEngineErrorDescriptor {
public:
    static const VLStreamError &instance();
    // A hardware status (a four-character code of VLAudioDeviceError's table) becomes a
    // VLAudioDeviceError with the same action, so that its reason is readable.
    static VLError errorWithCode(int code, const QString &action);
    QString domain() const override;
    QString alertMessage(const VLError &error) const override;
    QString failureReasonForError(const VLError &error) const override;
};

class VLAudioUnitError : public VLStreamEngineErrorDescriptor {
public:
    static const VLAudioUnitError &instance();
    static VLError errorWithCode(int code, const QString &action);
    QString domain() const override;
    QString alertMessage(const VLError &error) const override;
    QString failureReasonForError(const VLError &error) const override;

    // The lower-case names used in action sentences; "unknown" for others.
    static QString propertyNameForCode(uint32_t property);
    static QString scopeNameForCode(uint32_t scope);
};

class VLAudioDeviceError : public VLStreamEngineErrorDescriptor {
public:
    static const VLAudioDeviceError &instance();
    static VLError errorWithCode(int code, const QString &action);
    QString domain() const override;
    QString alertMessage(const VLError &error) const override;
    QString failureReasonForError(const VLError &error) const override;
    // Whether the code is one of the hardware statuses of the reason table.
    static bool isHardwareStatus(int code);
};
