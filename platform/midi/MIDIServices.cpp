/*
 * Chooses the MIDI backend and carries setup-changed notices to the main thread. create follows
 * ZARVO_MIDI_API and otherwise tries ALSA, with an empty loopback as the fallback.
 * announceSetupChanged posts one task for a burst of changes, and that task looks up the current
 * handler only when it runs. The Announcer it refers to tells it whether the services have stopped
 * or are gone.
 */
#include "MIDIServices.h"

#include "AlsaSeqBackend.h"
#include "LoopbackBackend.h"
#include "VLThreads.h"

#include <QtGlobal>

#include <mutex>

#include <unistd.h>

namespace platform::midi {

struct MIDIServices::Announcer {
    std::mutex mutex;
    std::function<void()> handler;
    bool pending = false;
    bool stopped = false;
};

MIDIServices::MIDIServices() : m_announcer(std::make_shared<Announcer>()) {}

MIDIServices::~MIDIServices()
{
    stopAnnouncing();
}

void MIDIServices::stopAnnouncing()
{
    std::lock_guard lock(m_announcer->mutex);
    // Permanent: a task already posted finds the flag and skips the handler. Subclass and base
    // destructor may both set it.
    m_announcer->stopped = true;
}

void MIDIServices::setSetupChangedHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_announcer->mutex);
    m_announcer->handler = std::move(handler);
}

void MIDIServices::announceSetupChanged()
{
    {
        std::lock_guard lock(m_announcer->mutex);
        if (m_announcer->pending || m_announcer->stopped)
            return;
        m_announcer->pending = true;
    }
    // A weak reference: services gone before main runs this announce nothing.
    VLMainThread::post([weak = std::weak_ptr<Announcer>(m_announcer)] {
        const auto a = weak.lock();
        if (!a)
            return;
        std::function<void()> handler;
        {
            std::lock_guard lock(a->mutex);
            // Cleared before the handler runs, so a change made during the handler posts another
            // task instead of being lost.
            a->pending = false;
            if (a->stopped)
                return;
            // Copied so that it runs without the mutex: the handler may call
            // setSetupChangedHandler or announceSetupChanged, which lock it.
            handler = a->handler;
        }
        if (handler)
            handler();
    });
}

std::optional<EndpointInfo> MIDIServices::endpoint(ObjectRef ref)
{
    if (ref == 0)
        return std::nullopt;
    // endpoints() returns a temporary vector, so the match can be moved out of it instead of
    // copied.
    for (const Direction d : {Direction::Source, Direction::Destination})
        for (EndpointInfo &info : endpoints(d))
            if (info.ref == ref)
                return std::move(info);
    return std::nullopt;
}

QString MIDIServices::noSequencerMessage(bool deviceExists)
{
    const QString missing = deviceExists ? QStringLiteral("/dev/snd/seq does not open for this user")
                                         : QStringLiteral("no /dev/snd/seq: the snd-seq kernel module is not loaded");
    return QStringLiteral("MIDI: no ALSA sequencer (%1); MIDI stays off. Audio, files and everything but MIDI "
                          "devices work without it.")
        .arg(missing);
}

std::unique_ptr<MIDIServices> MIDIServices::create(const QString &clientName, Status *status)
{
    if (status)
        *status = kNoError;
    const QByteArray wanted = qgetenv("ZARVO_MIDI_API");
    if (wanted == "none")
        return std::make_unique<LoopbackBackend>(QStringLiteral("none"));
    if (wanted == "loopback") {
        auto loopback = std::make_unique<LoopbackBackend>();
        const QByteArray file = qgetenv("ZARVO_MIDI_LOOPBACK");
        if (!file.isEmpty() && !loopback->loadEndpoints(QString::fromLocal8Bit(file))) {
            if (status)
                *status = kServerStartErr;
            return nullptr;
        }
        return loopback;
    }
    // Also reached when the variable is unset or holds an unknown value. The status of a failed
    // open is reported only if "alsa" was named; otherwise *status stays kNoError.
    Status alsaStatus = kNoError;
    auto alsa = AlsaSeqBackend::open(clientName, &alsaStatus);
    if (alsa)
        return alsa;
    if (wanted == "alsa") {
        if (status)
            *status = alsaStatus;
        return nullptr;
    }
    static std::once_flag logged;
    std::call_once(logged, [] { qInfo("%s", qPrintable(noSequencerMessage(::access("/dev/snd/seq", F_OK) == 0))); });
    return std::make_unique<LoopbackBackend>(QStringLiteral("none"));
}

} // namespace platform::midi
