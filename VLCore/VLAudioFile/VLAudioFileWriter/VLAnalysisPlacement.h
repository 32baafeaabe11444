// Where an audio file keeps its analysis record, and putting it there. The writer places
// the record of every file it writes here; the in-place updates of an existing file use
// the same placement and chunk so that both agree on every container.
//
//   the waveform cache  when "Waveform Cache Enabled" and "Waveform Cache Exclusive" are
//                       both on, for every container: the file itself is left alone
//   'VLAn' chunk        AIFF, Apple Loops (IFF order), WAVE, ACID (RIFF order, pad byte
//                       after an odd body), appended at the end of the file
//   'uuid' chunk        CAF: the analysis identifier, then the record, appended
//   'VLAn' resource     Sound Designer II and split SDII: ID 1000 in the "._name" fork,
//                       replacing an older one (one atomic sidecar write)
//   nowhere             Sound Designer I, NeXT/Sun, raw, Tidewell and unknown codes
#pragma once

#include "VLChunk.h"
#include "VLError.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class VLFile;

namespace VLAnalysisPlacement {

enum class Place { Nowhere, Cache, AppendedChunk, Resource };

constexpr int16_t kResourceID = 1000;

// Both cache defaults on.
bool cacheIsExclusive();
// Where a file of the container keeps its record (format codes of the model or the
// writer, split SDII included).
Place placeForFormat(uint32_t format, bool cacheExclusive);
// The record as its container's chunk (a resource chunk with kResourceID for SDII); none
// where the container keeps no record. The chunk's body takes over the record's bytes (and
// their spare capacity for the pad byte): a record moved in is not copied.
std::optional<VLChunk> chunkForRecord(uint32_t format, QByteArray record);
// Puts the record of a newly written file, given in pieces that joined are its archive:
// appended to `file` (which must be open for writing), added to the fork of the file at
// file.path(), or given to the cache under that path. False with the file's or the fork's
// error.
bool placeRecord(uint32_t format, QList<QByteArray> record, VLFile &file, VLError *error);

} // namespace VLAnalysisPlacement
