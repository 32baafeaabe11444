// VLAudioDevice: a small value over one audio device, named by its 32-bit ID (stable across
// restarts and re-plugging, see platform/audiohw). It answers the device lists, the system
// defaults and the user's chosen devices, and reads a device's name, rate, channels, channel
// names and user titles, buffer size and its range, and safety offsets; it sets the buffer
// size and launches a configuration application. Nothing is cached: two values with one ID
// are the same device.
//
// Query pairs: the forms with `VLError *error` fill it (when given) and answer a fallback
// (nullopt, NO, 0, 2147483647, {0, 0}); the public forms show the error's alert and answer
// the same fallback. Callers test counts and buffer sizes against kUnknown. Inside the
// stream engine the known* forms serve instead: an unknown count is no count (nullopt),
// and counts above 64 are capped, so a failed query never becomes a size.
//
// User defaults: "Output Device" and "Input Device" (IDs, registered as 0), "Device %d Input
// Titles" and "Device %d Output Titles". Changing a chosen device posts "Output Device" or
// "Input Device" (sender nil) on the calling thread.
//
// Threads: the main thread (the audio backend's listing object lives there).
#pragma once

#include "VLError.h"
#include "VLRange.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VLAudioDevice {
public:
    // What a failed count or size answers in the public and error forms.
    static constexpr uint32_t kUnknown = 2147483647u;
    // The most channels the stream engine uses of a device.
    static constexpr uint32_t kMaxChannels = 64;

    explicit VLAudioDevice(uint32_t deviceID = 0) : m_id(deviceID) {}
    static VLAudioDevice deviceWithID(uint32_t deviceID) { return VLAudioDevice(deviceID); }
    uint32_t deviceID() const { return m_id; }
    bool operator==(const VLAudioDevice &) const = default;

    // --- Lists and defaults ---
    // Devices with physical inputs or outputs / inputs / outputs, in the hardware's order.
    static std::optional<std::vector<VLAudioDevice>> devices();
    static std::optional<std::vector<VLAudioDevice>> inputDevices();
    static std::optional<std::vector<VLAudioDevice>> outputDevices();
    static std::optional<std::vector<VLAudioDevice>> devicesWithInput(bool input, bool output, VLError *error);
    static std::optional<VLAudioDevice> defaultInputDevice(VLError *error = nullptr);
    static std::optional<VLAudioDevice> defaultOutputDevice(VLError *error = nullptr);
    // Where alert sounds play: on Linux the default output.
    static std::optional<VLAudioDevice> systemOutputDevice(VLError *error = nullptr);
    // The stored choice when it is valid and has physical inputs (outputs), else the default.
    static std::optional<VLAudioDevice> userDefaultInputDevice(VLError *error = nullptr);
    static std::optional<VLAudioDevice> userDefaultOutputDevice(VLError *error = nullptr);
    // Stores the choice and posts "Input Device" ("Output Device"), unless it is already stored.
    static void setUserDefaultInputDevice(const VLAudioDevice &device);
    static void setUserDefaultOutputDevice(const VLAudioDevice &device);

    // --- One device ---
    bool isValid() const;
    QString name() const;
    QString name(VLError *error) const;
    bool hasPhysicalInputs() const { return hasPhysicalConnections(true, nullptr); }
    bool hasPhysicalOutputs() const { return hasPhysicalConnections(false, nullptr); }
    bool hasPhysicalConnections(bool input, VLError *error) const;
    double rate() const;
    double rate(VLError *error) const;

    uint32_t inputChannelCount() const;
    uint32_t outputChannelCount() const;
    uint32_t channelCount(bool input, VLError *error) const;
    std::optional<uint32_t> knownChannelCount(bool input, VLError *error) const;

    // Names from the device, else "Channel %d" from 1 (Linux devices name none).
    QStringList inputChannelNames() const { return channelNames(true).value_or(QStringList()); }
    QStringList outputChannelNames() const { return channelNames(false).value_or(QStringList()); }
    std::optional<QStringList> channelNames(bool input, VLError *error = nullptr) const;
    QString nameOfInputChannel(uint32_t index) const { return nameOfChannel(index, true); }
    QString nameOfOutputChannel(uint32_t index) const { return nameOfChannel(index, false); }
    QString nameOfChannel(uint32_t index, bool input) const;
    // The stored titles, else the channel names.
    QStringList inputChannelTitles() const { return channelTitles(true); }
    QStringList outputChannelTitles() const { return channelTitles(false); }
    QStringList channelTitles(bool input) const;
    // Null for an index not below the titles' count.
    QString titleOfInputChannel(uint32_t index) const { return titleOfChannel(index, true); }
    QString titleOfOutputChannel(uint32_t index) const { return titleOfChannel(index, false); }
    QString titleOfChannel(uint32_t index, bool input) const;
    // NO for a channel the device does not have; an empty title restores the channel's name.
    bool setTitle(const QString &title, uint32_t channel, bool input, VLError *error) const;
    void setTitleOfInputChannel(const QString &title, uint32_t channel) const;
    void setTitleOfOutputChannel(const QString &title, uint32_t channel) const;

    uint32_t inputBufferFrames() const;
    uint32_t outputBufferFrames() const;
    uint32_t bufferFrames(bool input, VLError *error) const;
    std::optional<uint32_t> knownBufferFrames(bool input, VLError *error) const;
    bool setInputBufferFrames(uint32_t frames) const;
    bool setOutputBufferFrames(uint32_t frames) const;
    bool setBufferFrames(uint32_t frames, bool input, VLError *error) const;
    // {minimum, maximum - minimum}; {0, 0} on failure (the public forms then show the error).
    VLSampleRange inputBufferFrameSizeRange() const;
    VLSampleRange outputBufferFrameSizeRange() const;
    VLSampleRange bufferFrameSizeRange(bool input, VLError *error) const;
    // Linux devices report none: 0.
    uint32_t inputSafetyOffset() const { return safetyOffset(true, nullptr); }
    uint32_t outputSafetyOffset() const { return safetyOffset(false, nullptr); }
    uint32_t safetyOffset(bool input, VLError *error) const;

    // Launches the first installed of pavucontrol, qpwgraph, qjackctl; none: NO with 'unop'
    // (shown).
    bool configure() const;
    bool configure(VLError *error) const;

    // --- Launching, set by the application (platform::desktop); by default programs on PATH
    // started with an argument vector.
    struct Launcher {
        std::function<bool(const QString &program)> isInstalled;
        std::function<bool(const QString &program)> launch;
    };
    static void setLauncher(Launcher launcher);

    // The programs configure tries, in order.
    static const QStringList &configurationApplications();
    // Registers "Output Device" and "Input Device" (0).
    static void registerDefaults();

private:
    static QString titlesKey(uint32_t id, bool input);
    uint32_t m_id;
};
