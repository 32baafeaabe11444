/*
 * Picks the process's audio backend from the ZARVO_AUDIO_API environment variable at first use,
 * and keeps the register of open streams that backends share through their base class. A stream
 * enters the register through adopt() and leaves it in its base destructor, so the list holds raw
 * pointers and owns nothing. One global mutex guards the choice of backend; a mutex in each
 * backend guards its own list.
 */
#include "AudioBackend.h"

#include "NullBackend.h"
#include "RtAudioBackend.h"
#include "VLApplicationLog.h"

#include <QByteArray>
#include <algorithm>

namespace platform::audiohw {

namespace {

std::mutex g_sharedMutex;
std::shared_ptr<AudioBackend> g_shared;

std::shared_ptr<AudioBackend> chooseBackend()
{
    const QString wanted = QString::fromLocal8Bit(qgetenv("ZARVO_AUDIO_API")).trimmed().toLower();
    if (wanted == QLatin1String("null")) {
        VL_LOG_INFO("Audio", nullptr, QStringLiteral("ZARVO_AUDIO_API=null: playing to the null device"));
        return NullBackend::createDefault(NullBackend::Clock::Realtime);
    }
    // An unknown name is only logged: it still goes to RtAudioBackend::create as read, as does the
    // empty string of an unset variable.
    if (!wanted.isEmpty() && wanted != QLatin1String("jack") && wanted != QLatin1String("pulse") &&
        wanted != QLatin1String("alsa"))
        VL_LOG_WARNING("Audio", nullptr,
                       QStringLiteral("ZARVO_AUDIO_API=%1 is not one of null, jack, pulse, alsa; choosing by itself")
                           .arg(wanted));
    return RtAudioBackend::create(wanted);
}

} // namespace

// The concrete stream is already destroyed here, so streamClosed() may use the pointer only as a
// key. A stream that was never adopted has no backend to tell.
DeviceStream::~DeviceStream()
{
    if (m_backend)
        m_backend->streamClosed(this);
}

AudioBackend::~AudioBackend() = default;

AudioBackend &AudioBackend::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared)
        g_shared = chooseBackend();
    return *g_shared;
}

void AudioBackend::setSharedForTesting(std::shared_ptr<AudioBackend> backend)
{
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(backend);
}

// Searches a full listing whatever the query asks for; `out` is written only on a match.
OSStatus AudioBackend::deviceInfo(DeviceID id, DeviceInfo &out, DeviceQuery)
{
    std::vector<DeviceInfo> all;
    if (const OSStatus s = devices(all); s != kHardwareNoError)
        return s;
    for (const DeviceInfo &d : all)
        if (d.id == id) {
            out = d;
            return kHardwareNoError;
        }
    return kHardwareBadDeviceError;
}

OSStatus AudioBackend::openInputStream(DeviceID, const StreamRequest &, CaptureProc, void *,
                                       std::unique_ptr<InputStream> &)
{
    return kHardwareUnsupportedOperationError;
}

void AudioBackend::adopt(DeviceStream &stream, const DeviceInfo &device)
{
    std::lock_guard lock(m_streamsMutex);
    stream.m_backend = this;
    stream.m_opened = device;
    m_streams.push_back(&stream);
}

std::vector<DeviceID> AudioBackend::answerDevicesInUse(std::vector<DeviceInfo> &listed) const
{
    std::vector<DeviceID> answered;
    std::lock_guard lock(m_streamsMutex);
    for (const DeviceStream *s : m_streams) {
        // A stream adopted without a device description has the default ID 0 recorded, which the
        // ID test below drops.
        const DeviceInfo &opened = s->m_opened;
        const uint32_t held = s->isInput() ? opened.inputChannels : opened.outputChannels;
        if (s->hasFailed() || opened.id != s->device() || held == 0 ||
            std::find(answered.begin(), answered.end(), opened.id) != answered.end())
            continue;
        // A device opened with 2 outputs and now listed with 0 gets its opened description back;
        // listed with 2, it stays as probed.
        const auto it =
            std::find_if(listed.begin(), listed.end(), [&](const DeviceInfo &d) { return d.id == opened.id; });
        if (it == listed.end())
            listed.push_back(opened);
        else if ((s->isInput() ? it->inputChannels : it->outputChannels) == 0)
            *it = opened;
        else
            continue;
        answered.push_back(opened.id);
    }
    return answered;
}

void AudioBackend::streamClosed(DeviceStream *stream)
{
    std::lock_guard lock(m_streamsMutex);
    std::erase(m_streams, stream);
}

std::vector<OpenStreamState> AudioBackend::openStreams() const
{
    std::lock_guard lock(m_streamsMutex);
    std::vector<OpenStreamState> states;
    for (const DeviceStream *s : m_streams)
        states.push_back({s->device(), s->rate(), s->hasFailed(), s->isInput()});
    return states;
}

} // namespace platform::audiohw
