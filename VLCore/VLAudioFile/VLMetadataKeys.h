// The metadata keys of the audio-file library.
//
// An audio file's metadata dictionary holds text metadata, broadcast-wave fields, 'APLL'
// loop categories, iXML values, MIDI and musical properties. This file names the keys
// the library itself reads and writes, grouped as the parsers and header builders treat
// them, and the registry table (titles, categories, formatters, editing actions, CAF and
// Vorbis names) that VLAudioFileInit hands to VLMetadata.
#pragma once

#include "VLMetadata.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

// Category bits of the file list and details panel (within VLMetadataCategoryListAndDetails).
enum VLAudioFileMetadataCategory : uint32_t {
    VLMetadataCategoryFile = 0x080,     // name, format and sizes of the file
    VLMetadataCategoryAnalysis = 0x100, // peak, RMS, difference, clipping, label counts
    VLMetadataCategoryMIDI = 0x200,     // instrument values
    VLMetadataCategoryMusical = 0x400,  // tempo, meter, length, key, scale, playback type
    VLMetadataCategoryText = 0x800,     // text, broadcast-wave and 'APLL' loop metadata
};

// One text key and where each container keeps it.
struct VLTextMetadataKey {
    QString key;                // "metaName"
    uint32_t aiffChunk;         // 'NAME'
    uint32_t waveInfoID;        // 'INAM' (LIST 'INFO' entry)
    QString soundDesignerTitle; // "Name" ('STR ' resource name in Sound Designer II files)
};

namespace VLMetadataKeys {

// The 21 text keys in table order (the order of the WAVE 'INFO' entries).
const QList<VLTextMetadataKey> &textKeys();
// The text key stored under a Sound Designer II 'STR ' resource of that name; "" for
// none. Use this rather than VLMetadata::keyForTitle: the registry's title "Name"
// belongs to the file's name, not to "metaName".
QString keyForSoundDesignerTitle(const QString &title);

// The key groups, each in the order the writer tests and removes them.
const QStringList &broadcastWaveKeys(); // "description" ... "codingHistory"
const QStringList &appleLoopKeys();     // "instrumentCategory", "instrument", "genre", "descriptors"
const QStringList &iXMLKeys();          // "circled" ... "user"
// The MIDI group: the lower-camel keys, then their older title-case spellings.
const QStringList &midiKeys();
// The musical group: current keys, older keys no accessor reads, and the text
// alternatives. The title-case "Tempo" is not part of it.
const QStringList &musicalKeys();

// The registry table (also used by tests).
QList<VLMetadataKey> registryTable();
// Registers the table with VLMetadata and the key, scale and playback-type formatters
// with the formatter class registry. Called by VLAudioFileInit; repeating it is harmless.
void registerAll();

} // namespace VLMetadataKeys
