// The error domain of actions, and the result codes every action hook and long
// operation answers.
#pragma once

#include "VLError.h"

#include <cstdint>

namespace ZVActionResult {
inline constexpr int32_t kGoOn = -1002;    // success: go on
inline constexpr int32_t kStop = -1000;    // stopped by the user: what was done stays
inline constexpr int32_t kCancel = -1001;  // cancelled: in-place saves are restored
inline constexpr int32_t kUnchanged = -3;  // nothing changed: the source passes through
inline constexpr int32_t kInvalid = -2;    // a parameter was invalid
inline constexpr int32_t kNoDirectory = -4;
inline constexpr int32_t kMissingInstructions = -5;
inline constexpr int32_t kReadOnly = -6;
// The writer failed: its own error went to VLApplication::stopModalWithError.
inline constexpr int32_t kModalError = -999;
} // namespace ZVActionResult

class ZVActionError : public VLErrorDomain<ZVActionError> {
public:
    static constexpr const char *kDomain = "ZVActionError";
    static constexpr const char *kAlertMessage = "An action error occurred";
    static const ZVActionError &instance();
    static std::span<const VLErrorReason> reasons();

    QString failureReasonForError(const VLError &error) const override;
};
