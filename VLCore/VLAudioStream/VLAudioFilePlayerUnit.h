// The file player ('augn'/'afpl'/'appl'): plays a region of a scheduled file (VLCoreAudioFile)
// at the rate of its output, converting where the file's rate differs. It is a format
// converter whose input is fed by the unit itself from the file's play buffers; its input
// format follows the scheduled file and is not the host's to set.
//
// Properties (global scope): 3310 the scheduled file IDs; 3311 the region (of a scheduled
// file); 3312 priming (accepted: the region's first window loads when the region is set);
// 3301 the start time (sample time -1: at the next render); 3302 the current play time, in
// output frames since the start (-1 before it). A reset stops playback and forgets the
// region. Channels follow the converter's rules (a mono file plays on every output).
//
// Threads: properties on the owner's thread under the host's render lock; the render reads
// the region's fields, which are atomics, and the file's play buffers, which never block.
#pragma once

#include "VLCoreAudioFile.h"
#include "audiounit/units/ConverterUnit.h"

#include <atomic>
#include <memory>
#include <vector>

class VLNativeAudioBuffer;

class VLAudioFilePlayerUnit : public platform::audiounit::ConverterUnit {
public:
    using OSStatus = platform::audiounit::OSStatus;
    static constexpr uint32_t kSubType = VLFourCC("afpl");

    explicit VLAudioFilePlayerUnit(platform::audiounit::ComponentInstance *instance);
    ~VLAudioFilePlayerUnit() override;

    OSStatus Render(uint32_t &ioActionFlags, const platform::audiounit::TimeStamp &timeStamp,
                    uint32_t frames) override;
    OSStatus Reset(platform::audiounit::AudioUnitScope scope, platform::audiounit::AudioUnitElement element) override;
    OSStatus GetPropertyInfo(platform::audiounit::AudioUnitPropertyID id, platform::audiounit::AudioUnitScope scope,
                             platform::audiounit::AudioUnitElement element, uint32_t &dataSize,
                             bool &writable) override;
    OSStatus GetProperty(platform::audiounit::AudioUnitPropertyID id, platform::audiounit::AudioUnitScope scope,
                         platform::audiounit::AudioUnitElement element,
                         platform::audiounit::PropertyValue &value) override;
    OSStatus SetProperty(platform::audiounit::AudioUnitPropertyID id, platform::audiounit::AudioUnitScope scope,
                         platform::audiounit::AudioUnitElement element,
                         const platform::audiounit::PropertyValue &value) override;

    // Registers the unit with the component registry. Idempotent.
    static void registerComponent();

private:
    static OSStatus readFile(void *refCon, uint32_t *ioActionFlags, const platform::audiounit::TimeStamp *timeStamp,
                             uint32_t bus, uint32_t frames, platform::audiounit::AudioBufferList *ioData);
    OSStatus scheduleFiles(const std::vector<uint32_t> &ids);
    OSStatus scheduleRegion(const platform::audiounit::ScheduledAudioFileRegion &region);

    std::vector<std::shared_ptr<VLCoreAudioFile>> m_files;
    std::vector<uint32_t> m_fileIDs;
    platform::audiounit::ScheduledAudioFileRegion m_region;
    // What the render thread reads.
    std::atomic<VLAudioFile *> m_playing{nullptr};
    std::atomic<int64_t> m_regionStart{0};
    std::atomic<int64_t> m_regionFrames{0};
    std::atomic<int64_t> m_filePlayed{0};
    std::atomic<int64_t> m_outputPlayed{-1};
    std::atomic<bool> m_started{false};
    std::shared_ptr<VLNativeAudioBuffer> m_view;
};
