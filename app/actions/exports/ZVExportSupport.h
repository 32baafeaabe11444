// What the export encoders share: the output file, the read loop over a source with
// progress, and the way a failure leaves an encoder. Internal to the export sources.
#pragma once

#include "VLError.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class VLAudioFile;
class VLFile;
class VLNativeAudioBuffer;

namespace ZVExport {

// The action phrase of encoder errors.
extern const QString kEncodingAction; // "Encoding the file"

// Hands the error to VLApplication::stopModalWithError and answers -999.
int32_t failed(const VLError &error);
// failed() with an error whose reason is `reason`.
int32_t failedWithReason(const QString &reason);

// Opens the empty file the frame made for writing. Null with the error.
std::shared_ptr<VLFile> openOutput(const QString &path, VLError *error);

// Reads the whole file in blocks of up to buffer.frames() frames of every channel from
// frame 0 and hands each block to `consume` (its frame count, never 0), reporting the
// position to the file's progress delegate after each. Ends with the delegate's answer
// when it is not -1002; with -999 when `consume` fails (its error) or the source yields
// nothing before its end. -1002 once every frame was consumed.
using BlockConsumer = std::function<bool(uint32_t frames, VLError *error)>;
int32_t readBlocks(VLAudioFile &file, VLNativeAudioBuffer &buffer, const BlockConsumer &consume);

// Reports `position` of the file's frames to its progress delegate; answers its code.
int32_t reportProgress(VLAudioFile &file, uint64_t position);

} // namespace ZVExport
