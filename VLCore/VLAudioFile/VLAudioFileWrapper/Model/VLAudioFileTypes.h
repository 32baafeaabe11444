// What a caller of the audio-file model needs without the class: its forward declaration,
// channel sets, the format codes and the flags and result codes its calls take and answer.
// VLAudioFile derives from VLAudioFileTypes, so VLAudioFile::kFormatWAVE and
// VLAudioFileTypes::kFormatWAVE name the same constant. Include VLAudioFile.h only where a
// model's members are called.
#pragma once

#include "VLBase.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <set>

class VLAudioFile;

// Channel (or block) indexes in ascending order; the same type as VLEditList's.
using VLIndexSet = std::set<uint32_t>;

struct VLAudioFileTypes {
    // --- Format codes -------------------------------------------------------------------
    static constexpr uint32_t kFormatAIFF = VLFourCC("AIFF");
    static constexpr uint32_t kFormatAppleLoops = VLFourCC("APLL");
    static constexpr uint32_t kFormatREX1 = VLFourCC("REX1");
    static constexpr uint32_t kFormatReCycle = VLFourCC("RCY ");
    static constexpr uint32_t kFormatWAVE = VLFourCC("WAVE");
    static constexpr uint32_t kFormatACID = VLFourCC("ACID");
    static constexpr uint32_t kFormatWave64 = VLFourCC("WV64");
    static constexpr uint32_t kFormatCAF = VLFourCC("CAFF");
    static constexpr uint32_t kFormatSDII = VLFourCC("SDII");
    static constexpr uint32_t kFormatSFIL = VLFourCC("SFIL");
    static constexpr uint32_t kFormatAU = VLFourCC("ULAW");
    static constexpr uint32_t kFormatREX2 = VLFourCC("REX2");
    static constexpr uint32_t kFormatTidewell = VLFourCC("TDWL");

    struct FormatInfo {
        uint32_t format;
        const char *extension;
        uint32_t typeCode; // the file-system type code written; 0 for none
    };
    // The thirteen formats in table order.
    static const std::array<FormatInfo, 13> &formatTable();
    // The extension of a format code ("aif", "wav", ...); none for an unknown code.
    static std::optional<QString> extensionForFormat(uint32_t format);
    // The type code conformHFSType writes; 0 for formats without one.
    static uint32_t typeCodeForFormat(uint32_t format);

    // Flags of stateIgnoring: each leaves one group of keys out.
    enum StateIgnoring : uint32_t {
        IgnoreLabelLists = 1,      // "markerList", "sliceList", "regionList", "loopList"
        IgnoreEditAndChannels = 2, // "editList", "channelsList", "difference"
        IgnoreFormat = 32,         // "filename", "fileSize", the format fields
    };

    // --- Processing results (VLAudioFileProcessingMembers.h) -----------------------------
    // Beside the progress answers (-1002 complete, -1000/-1001 stopped): instructions that
    // cannot be carried out (the writer never begun), and a failed writer.
    static constexpr int kProcessInvalidInstructions = -2;
    static constexpr int kProcessWriterFailed = VLProgressModalError;

    // --- Flags of dropFromPasteboard (VLAudioFileEditingMembers.h) -----------------------
    static constexpr uint32_t kDropMove = 1; // the material is cut out of its old place here
    static constexpr uint32_t kDropGap = 2;  // with a move: a gap stays where it was
    static constexpr uint32_t kDropLink = 4; // other Tidewell documents' parts become links
};
