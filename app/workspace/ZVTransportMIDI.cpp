// The MIDI half of the transport: the input it listens to, and its notes.
#include "ZVTransportMIDI.h"

#include "VLAudioFile.h"
#include "VLDefaults.h"
#include "VLMIDIManager.h"
#include "VLNotificationCenter.h"
#include "VLPlaybackStream.h"
#include "VLRange.h"
#include "VLThreads.h"
#include "ZVDetails.h"
#include "ZVTransport.h"
#include "ZarvoAppCore.h"

namespace {

VLDefaults &defaults()
{
    return VLDefaults::standardUserDefaults();
}

// "MIDI Channel": 0 listens to every channel.
bool heard(uint32_t channel)
{
    // Read afresh for each note, so a changed setting applies from the next one. A stored 3 lets
    // through channel 3 alone, and a negative value matches no channel.
    const int64_t wanted = defaults().integerForKey(QLatin1String(ZVDefaultsKey::kMIDIChannel));
    return wanted == 0 || wanted == int64_t(channel);
}

} // namespace

ZVTransportMIDIReceiver::ZVTransportMIDIReceiver(ZVTransport &transport)
    : m_transport(transport), m_alive(std::make_shared<bool>(true))
{
}

// Lambdas already posted hold their own share of the flag, so it outlives this object and stops
// them before they reach the transport.
ZVTransportMIDIReceiver::~ZVTransportMIDIReceiver()
{
    *m_alive = false;
    if (VLMIDIManager *m = VLMIDIManager::existingManager())
        m->removeObserver(this);
}

void ZVTransportMIDIReceiver::midiInputMessages(VLMIDIEndpoint &endpoint, const VLMIDIMessageList &messages)
{
    // The input thread only posts: the handlers touch the details and the stream's graph.
    const int32_t uniqueID = endpoint.uniqueID();
    // Note-on and note-off messages carry the same fields.
    const auto post = [&](bool on, const auto &m) {
        // Everything is captured by value, because the endpoint and message list are only borrowed
        // for this call. The endpoint travels as its unique ID and is looked up again on main.
        VLMainThread::post([alive = m_alive, transport = &m_transport, uniqueID, on, channel = uint32_t(m.channel()),
                            note = m.note(), velocity = m.velocity()] {
            if (!*alive)
                return;
            VLMIDIManager *manager = VLMIDIManager::existingManager();
            // Null when the input has gone in the meantime. The note is still delivered, since
            // neither handler uses the endpoint.
            VLMIDIEndpoint *from = manager ? manager->inputWithUniqueID(uniqueID) : nullptr;
            if (on)
                transport->midiInputNoteOn(from, channel, note, velocity);
            else
                transport->midiInputNoteOff(from, channel, note, velocity);
        });
    };
    for (const VLMIDIMessage &m : messages.messages()) {
        // Messages that are neither note-on nor note-off are passed over.
        if (const auto *on = dynamic_cast<const VLMIDINoteOnMessage *>(&m))
            post(true, *on);
        else if (const auto *off = dynamic_cast<const VLMIDINoteOffMessage *>(&m))
            post(false, *off);
    }
}

void ZVTransport::updateMIDI()
{
    VLMIDIManager *manager = VLMIDIManager::defaultManager();
    if (!manager)
        return;
    if (!m_midiReceiver)
        m_midiReceiver = std::make_unique<ZVTransportMIDIReceiver>(*this);
    ZVTransportMIDIReceiver &r = *m_midiReceiver;
    // 0 means not subscribed yet. The receiver is kept between calls, so later updates add no
    // second subscription.
    if (!r.setupObserver)
        // A keyboard plugged in after launch: heard once the setup changes, while enabled.
        r.setupObserver = VLNotificationCenter::defaultCenter().addObserver(
            &r.context, QStringLiteral("midiSetupChanged"), nullptr, [this](const VLNotification &) {
                if (m_midiReceiver && !m_midiReceiver->registered &&
                    defaults().boolForKey(QLatin1String(ZVDefaultsKey::kMIDIEnabled)))
                    updateMIDI();
            });
    // Leaving first keeps a changed port from being heard alongside the old one, and turning MIDI
    // off ends here with the flag already false.
    manager->removeObserver(&r);
    r.registered = false;
    if (!defaults().boolForKey(QLatin1String(ZVDefaultsKey::kMIDIEnabled)))
        return;
    const int32_t port = int32_t(defaults().integerForKey(QLatin1String(ZVDefaultsKey::kMIDIPort)));
    if (VLMIDIEndpoint *input = manager->inputWithUniqueID(port))
        r.registered = input->addReceiver(&r);
}

bool ZVTransport::isListeningToMIDI() const
{
    return m_midiReceiver && m_midiReceiver->registered;
}

void ZVTransport::midiInputNoteOn(VLMIDIEndpoint *, uint32_t channel, uint8_t note, uint8_t)
{
    if (!heard(channel))
        return;
    // The details get the note even when no file is selected; a true answer ends its handling
    // here.
    if (m_details && m_details->midiNoteEntry(note))
        return;
    // Without a selected file nothing plays, and there is no base note to read.
    const std::shared_ptr<VLAudioFile> file = selectedAudioFile();
    if (!file)
        return;
    // With the override on, note 72 against base 60 plays 12 semitones up, whatever base note the
    // file carries.
    const uint8_t base = defaults().boolForKey(QLatin1String(ZVDefaultsKey::kMIDIOverrideBaseNote))
                             ? 60
                             : uint8_t(file->MIDIBaseNote() & 0xFF);
    // Must precede playRange, which transposes by the note's distance from this base.
    if (VLPlaybackStream *s = stream())
        s->setMidiBaseNote(base);
    // The whole file, not the range the trims leave.
    playRange(VLRange(0.0, totalTime()), note);
}

void ZVTransport::midiInputNoteOff(VLMIDIEndpoint *, uint32_t channel, uint8_t note, uint8_t)
{
    // Only the note that started the playback ends it: with 60 held and 64 pressed after it,
    // releasing 60 changes nothing and releasing 64 stops.
    if (heard(channel) && int32_t(note) == m_currentMIDINote)
        stop();
}
