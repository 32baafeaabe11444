// Base64 (RFC 4648, with padding, no line breaks) of a stream of any length, in bounded
// memory: the help desk sends archives of hundreds of megabytes this way.
#pragma once

#include "VLError.h"

#include <QByteArray>

class QIODevice;

// Reads `in` to its end and writes its Base64 text to `out` (both open). Answers false
// with the error when reading or writing failed; `out` then holds a partial text.
bool encodeBase64(QIODevice *in, QIODevice *out, VLError *error = nullptr);
// Base64 of the file at `inputPath` into a new file at `outputPath`, replaced whole; not
// synced to the disk (the text is a transient file).
bool encodeBase64(const QString &inputPath, const QString &outputPath, VLError *error = nullptr);
