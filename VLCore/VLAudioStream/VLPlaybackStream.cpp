/*
 * Builds the live playback graph, carries start and stop commands from the main thread into it,
 * and brings the resulting news back. Commands travel in the atomic m_command word and are taken
 * by preRender; started, position and stopped events travel back through m_events and reach the
 * delegate in deliverEvents. meteringCallback brackets each cycle by trying the render lock, and
 * its result, m_cycleLocked, decides whether preRender and postRender do anything. addEntries
 * fills both the owning layer list and the raw pointers that the render code walks, so the steps
 * that set up, format and connect entries depend on it having run.
 */
#include "VLPlaybackStream.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioStreamErrors.h"
#include "VLDefaults.h"

#include <QTimer>
#include <bit>
#include <cmath>
#include <cstring>

using namespace platform::audiounit;

namespace {

// How often the main thread takes the render thread's news while the graph runs.
constexpr int kDrainMilliseconds = 20;
// Room a position leaves for the starts and stops behind it.
constexpr size_t kReservedSlots = 8;

} // namespace

// ---------------------------------------------------------------------------------------
// Event queue

bool VLPlaybackEventQueue::push(Kind kind, double position)
{
    // Head and tail only count up and are reduced modulo kCapacity at access, so their difference
    // is the fill level. With tail 250 and head 2, 248 slots are used and room is 8, which already
    // sends a position to the waiting slot. The acquire on head ensures the consumer has finished
    // copying a slot before it is written again.
    size_t tail = m_tail.load(std::memory_order_relaxed);
    const size_t room = kCapacity - (tail - m_head.load(std::memory_order_acquire));
    if (kind == Kind::Position && room <= kReservedSlots) {
        m_waiting.store(std::bit_cast<uint64_t>(position), std::memory_order_release);
        return true;
    }
    // Two slots are needed because a waiting position may have to go in ahead of this event; with
    // fewer, nothing is written and the caller gets false.
    if (room < 2)
        return false;
    // A waiting position goes before the start or stop that follows it.
    if (const uint64_t waiting = m_waiting.exchange(kNoPosition, std::memory_order_acq_rel); waiting != kNoPosition) {
        m_events[tail % kCapacity] = Event{Kind::Position, std::bit_cast<double>(waiting)};
        m_tail.store(++tail, std::memory_order_release);
    }
    // The event is written before the release store of the tail, so a consumer that sees the new
    // tail also sees the whole event.
    m_events[tail % kCapacity] = Event{kind, position};
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}

bool VLPlaybackEventQueue::takeWaitingPosition(double &position)
{
    // The exchange lets either this call or a concurrent push take the waiting position, but not
    // both, so it is reported once.
    const uint64_t waiting = m_waiting.exchange(kNoPosition, std::memory_order_acq_rel);
    if (waiting == kNoPosition)
        return false;
    position = std::bit_cast<double>(waiting);
    return true;
}

bool VLPlaybackEventQueue::pop(Event &event)
{
    const size_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire))
        return false;
    // The event is copied out before head moves, since moving head hands the slot back to the
    // producer.
    event = m_events[head % kCapacity];
    m_head.store(head + 1, std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------------------------------
// Making

VLPlaybackStream::VLPlaybackStream() = default;

VLPlaybackStream::~VLPlaybackStream()
{
    // The graph is torn down before the layers are detached. The layers are shared with the
    // delegate and may outlive this stream, so each must let go of it here.
    tearDown();
    for (const auto &layer : m_layers)
        layer->removeFromStream(nullptr);
    if (m_masterLayer)
        m_masterLayer->removeFromStream(nullptr);
}

std::shared_ptr<VLPlaybackStream> VLPlaybackStream::createWithDelegate(VLPlaybackStreamDelegate *delegate,
                                                                      VLError *error)
{
    auto stream = std::make_shared<VLPlaybackStream>();
    return stream->initWithDelegate(delegate, error) ? stream : nullptr;
}

bool VLPlaybackStream::initWithDelegate(VLPlaybackStreamDelegate *delegate, VLError *error)
{
    if (!init(error))
        return false;
    m_userVarispeed = VLVarispeedEntry::create(error);
    // Each creation is attempted only if the one before succeeded, so testing the last pointer
    // covers all three and the error stays that of the first failure.
    m_midiVarispeed = m_userVarispeed ? VLVarispeedEntry::create(error) : nullptr;
    m_layerMixer = m_midiVarispeed ? VLLayerMixerEntry::create(error) : nullptr;
    if (!m_layerMixer)
        return false;
    m_meterView = VLNativeAudioBuffer::createViewWithCapacity(kMaxChannels);
    m_drainTimer = std::make_unique<QTimer>();
    m_drainTimer->setInterval(kDrainMilliseconds);
    // The lambda captures this; the stream owns the timer, so the timer cannot fire after the
    // stream is gone.
    QObject::connect(m_drainTimer.get(), &QTimer::timeout, [this] { deliverEvents(); });
    m_midiBaseNote = 60;
    m_delegate = delegate;
    return true;
}

// ---------------------------------------------------------------------------------------
// Graph

bool VLPlaybackStream::addEntries(VLError *error)
{
    if (!addEntry(*m_userVarispeed, error) || !addEntry(*m_midiVarispeed, error) || !addEntry(*m_layerMixer, error))
        return false;
    // The graph is stopped here (construct), so the render thread's view may change.
    m_layers = m_delegate ? m_delegate->layers() : std::vector<std::shared_ptr<VLAudioFileLayer>>{};
    // The shared pointers keep the layers alive for as long as the raw pointers copied from them
    // below are in use. Both must be replaced together.
    m_masterLayer = m_delegate ? m_delegate->masterLayer() : nullptr;
    m_renderLayers.clear();
    for (const auto &layer : m_layers)
        m_renderLayers.push_back(layer.get());
    m_renderMaster = m_masterLayer.get();
    for (const auto &layer : m_layers)
        if (!layer->addToStream(*this, error))
            return false;
    // setEntryProperties, setStreamFormats and connect use m_masterLayer without testing it, so a
    // delegate without a master layer has to fail here.
    if (!m_masterLayer)
        return VLSetError(error, VLStreamError::errorWithCode(kInvalidPropertyValueErr,
                                                              QStringLiteral("Building the playback stream")));
    return m_masterLayer->addToStream(*this, error);
}

bool VLPlaybackStream::setEntryProperties(VLError *error)
{
    if (!m_userVarispeed->setup(error) || !m_midiVarispeed->setup(error) || !m_layerMixer->setup(error) ||
        !addRenderNotificationForEntry(*m_layerMixer, error) ||
        !outputMatrix()->addRenderNotification(meteringCallback, this, error))
        return false;
    for (const auto &layer : m_layers)
        if (!layer->setup(error))
            return false;
    return m_masterLayer->setup(error);
}

// The count starts at 2, so mono files alone still give a stereo stream, and a layer without a
// file has no say.
uint32_t VLPlaybackStream::layerChannels() const
{
    uint32_t channels = 2;
    for (const auto &layer : m_layers)
        if (const auto &file = layer->audioFile())
            channels = std::max(channels, std::min(file->numberOfChannels(), kMaxChannels));
    return channels;
}

// Keeps the incoming rate but replaces the channel count, and hands the result back through the
// reference. One format is used from the layers to the output matrix, so no two neighbours
// disagree. The count is remembered for layerFileChanged to compare against.
bool VLPlaybackStream::setStreamFormats(VLAudioStreamDescription &description, VLError *)
{
    const uint32_t channels = layerChannels();
    m_assembledChannels = channels;
    description = VLAudioStreamDescription::descriptionWithRate(description.rate(), channels);
    outputMatrix()->setInputStreamFormat(description);
    m_masterLayer->setStreamFormat(description);
    m_midiVarispeed->setStreamFormat(description);
    m_userVarispeed->setStreamFormat(description);
    m_layerMixer->setOutputStreamFormat(description);
    if (!m_layers.empty()) {
        // The bus count is set before the loop so that every bus given a format exists.
        m_layerMixer->setInputBusCount(uint32_t(m_layers.size()));
        for (uint32_t i = 0; i < m_layers.size(); ++i) {
            m_layerMixer->setInputStreamFormat(description, i);
            m_layers[i]->setStreamFormat(description);
        }
    }
    return true;
}

// Layer i feeds mixer bus i, the same index that setLayerStrength and setLayerCombineType take as
// their bus.
bool VLPlaybackStream::connect(VLError *error)
{
    for (uint32_t i = 0; i < m_layers.size(); ++i)
        if (!m_layers[i]->connectToInputOf(*m_layerMixer, i, error))
            return false;
    return m_masterLayer->connectFromOutputOf(*m_layerMixer, *m_userVarispeed, 0, error) &&
           m_userVarispeed->connectToInputOf(*m_midiVarispeed, error) &&
           m_midiVarispeed->connectToInputOf(*outputMatrix(), error);
}

bool VLPlaybackStream::setEntryParameters(VLError *error)
{
    for (const auto &layer : m_layers)
        if (!layer->setEntryParameters(error))
            return false;
    return m_masterLayer->setEntryParameters(error);
}

bool VLPlaybackStream::assemble(VLError *error)
{
    if (!m_delegate || m_delegate->layerCount() == 0)
        return true;
    return VLOutputStream::assemble(error);
}

bool VLPlaybackStream::layerFileChanged(VLError *error)
{
    // Swapping a stereo file for a mono one leaves the count at 2 and costs no rebuild; a file
    // that raises the highest count does.
    if (m_assembledChannels == 0 || layerChannels() == m_assembledChannels)
        return true;
    return assemble(error);
}

bool VLPlaybackStream::start(VLError *error)
{
    if (!VLOutputStream::start(error))
        return false;
    if (m_drainTimer)
        m_drainTimer->start();
    return true;
}

bool VLPlaybackStream::stop(VLError *error)
{
    const bool stopped = VLOutputStream::stop(error);
    // Once the graph has stopped, one last drain by hand delivers what was queued since the last
    // timer tick; otherwise it would stay until the next start.
    if (stopped && m_drainTimer) {
        m_drainTimer->stop();
        deliverEvents();
    }
    return stopped;
}

// ---------------------------------------------------------------------------------------
// Playback

void VLPlaybackStream::postCommand(Command command)
{
    // The low two bits hold the command and the rest the sequence: if the second command posted is
    // Stop, the word is (2 << 2) | 2 = 10, and preRender gets 2 back with & 3. A store overwrites
    // a command not yet taken, so the latest wins.
    const uint64_t sequence = m_commandSequence.fetch_add(1, std::memory_order_relaxed) + 1;
    m_command.store((sequence << 2) | command, std::memory_order_release);
}

void VLPlaybackStream::startPlayback()
{
    postCommand(Start);
}

void VLPlaybackStream::stopPlayback()
{
    postCommand(Stop);
}

void VLPlaybackStream::setPlaybackRepeatRange(const VLRange &range, int32_t direction)
{
    // While this lock is held, a render cycle that tries it fails and plays silence, so the work
    // under it must stay short.
    std::lock_guard lock(renderLock());
    for (const auto &layer : m_layers)
        layer->setPlaybackRepeatRange(range, direction);
    if (m_masterLayer)
        m_masterLayer->setPlaybackRepeatRange(range, direction);
}

void VLPlaybackStream::setLayerCombineType(uint32_t type, uint32_t bus)
{
    m_layerMixer->setCombineType(type, bus);
}

void VLPlaybackStream::setLayerStrength(float strength, uint32_t bus)
{
    m_layerMixer->setStrength(strength, bus);
}

float VLPlaybackStream::varispeed()
{
    return m_userVarispeed->cents();
}

void VLPlaybackStream::setVarispeed(float cents)
{
    m_userVarispeed->setCents(cents);
}

float VLPlaybackStream::varispeedQuality()
{
    return m_userVarispeed->quality();
}

void VLPlaybackStream::setVarispeedQuality(float quality)
{
    m_userVarispeed->setQuality(quality);
}

void VLPlaybackStream::setMidiPlaybackNote(uint8_t note)
{
    // Note 72 with base 60 gives 1200 cents. The base is read only here and in the getter, so
    // changing it does not retune a note already set.
    m_midiVarispeed->setCents(note & 0x80 ? 0.0f : float((int(note) - int(m_midiBaseNote)) * 100));
}

int32_t VLPlaybackStream::midiPlaybackNote()
{
    // Inverts the cents: 1200 with base 60 gives 72. After a note of 128 or above the cents are 0
    // and this answers the base note.
    return int32_t(m_midiVarispeed->cents() / 100.0f + float(m_midiBaseNote));
}

bool VLPlaybackStream::setOutputConvertorTypeToDefault(VLError *error)
{
    const auto type = uint32_t(std::max<int64_t>(
        0, VLDefaults::standardUserDefaults().integerForKey(QStringLiteral("Playback Convertor Type"))));
    // The converters are replaced while the render cannot be inside them; the graph is
    // assembled again whatever happened, so that no layer is left unconnected.
    return whileStopped(
        [&](VLError *e) {
            bool replaced = true;
            for (const auto &layer : m_layers)
                if (!layer->setFormatterType(type, e)) {
                    replaced = false;
                    break;
                }
            // After a failed replacement, assemble gets no error pointer, so the error of the
            // replacement is the one the caller sees.
            const bool assembled = assemble(replaced ? e : nullptr);
            return replaced && assembled;
        },
        error);
}

void VLPlaybackStream::setOutputConvertorQualityToDefault()
{
    const VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QString key = QStringLiteral("Playback Convertor Quality");
    // An unset preference means full quality; a stored 1.7 is clamped to 1.0.
    const float quality = defaults.objectForKey(key).isValid() ? std::clamp(defaults.floatForKey(key), 0.0f, 1.0f) : 1.0f;
    for (const auto &layer : m_layers)
        layer->setFormatterQuality(quality);
}

// Reduces a run of positions to its last one but flushes it before each start or stop, so the
// delegate hears things in order. Positions 1.00 and 1.02 followed by a stop become playback(1.02)
// and then playbackDidStop.
void VLPlaybackStream::deliverEvents()
{
    VLPlaybackEventQueue::Event event;
    bool havePosition = false;
    double position = 0.0;
    const auto flush = [&] {
        if (havePosition && m_delegate)
            m_delegate->playback(position);
        havePosition = false;
    };
    while (m_events.pop(event)) {
        switch (event.kind) {
        case VLPlaybackEventQueue::Kind::Position:
            havePosition = true;
            position = event.position;
            break;
        case VLPlaybackEventQueue::Kind::Started:
            flush();
            if (m_delegate)
                m_delegate->playbackDidStart();
            break;
        case VLPlaybackEventQueue::Kind::Stopped:
            flush();
            if (m_delegate)
                m_delegate->playbackDidStop();
            break;
        }
    }
    // Checked only after the queue is empty, because a waiting position is newer than anything
    // popped and must replace an older one.
    if (m_events.takeWaitingPosition(position))
        havePosition = true;
    flush();
}

// ---------------------------------------------------------------------------------------
// Render thread

void VLPlaybackStream::preRender(uint32_t frames)
{
    // The layers are told in every cycle, also in one without the lock, so that they know when
    // they may not advance.
    for (VLAudioFileLayer *layer : m_renderLayers)
        layer->setRenderCycleAllowed(m_cycleLocked);
    if (!m_cycleLocked || !m_renderMaster)
        return;
    // Taken only in a cycle that holds the lock; otherwise the command stays in the word for a
    // later cycle. The exchange clears it so it acts once.
    const uint64_t command = m_command.exchange(None, std::memory_order_acq_rel) & 3;
    if (command == Start) {
        m_renderMaster->startPlayback();
        for (VLAudioFileLayer *layer : m_renderLayers)
            layer->startPlayback();
        // Set before the event is pushed, so a delegate told of the start already finds isPlaying
        // true, unless playback has ended since.
        m_isPlaying.store(true, std::memory_order_release);
        m_events.push(VLPlaybackEventQueue::Kind::Started);
    } else if (command == Stop) {
        // No Stopped event is pushed here: postRender reports it once the master layer no longer
        // plays. If nothing was playing, m_isPlaying is false there and the stop goes unreported.
        m_renderMaster->stopPlayback();
        for (VLAudioFileLayer *layer : m_renderLayers)
            layer->stopPlayback();
    }
    m_renderMaster->preRender(frames);
    for (VLAudioFileLayer *layer : m_renderLayers)
        layer->preRender(frames);
}

void VLPlaybackStream::postRender(VLNativeAudioBuffer &)
{
    if (!m_cycleLocked || !m_renderMaster || m_bouncing.load(std::memory_order_acquire) ||
        !m_isPlaying.load(std::memory_order_relaxed))
        return;
    const double position = m_renderMaster->playbackPosition();
    // The position goes in before a possible Stopped, so the delegate gets the final position
    // ahead of the end.
    m_events.push(VLPlaybackEventQueue::Kind::Position, position);
    if (!m_renderMaster->isPlaying()) {
        m_isPlaying.store(false, std::memory_order_release);
        m_events.push(VLPlaybackEventQueue::Kind::Stopped);
    }
}

OSStatus VLPlaybackStream::meteringCallback(void *userData, uint32_t *ioActionFlags, const TimeStamp *, uint32_t,
                                            uint32_t frames, AudioBufferList *ioData)
{
    auto *self = static_cast<VLPlaybackStream *>(userData);
    if (*ioActionFlags & kRenderPreRender) {
        // The render thread only tries the lock, so it never waits for the main thread.
        self->m_cycleLocked = self->renderLock().try_lock();
        return kNoErr;
    }
    if (!(*ioActionFlags & kRenderPostRender))
        return kNoErr;
    if (self->m_cycleLocked) {
        // The flag is cleared while the lock is still held, and only a cycle that took the lock
        // releases it.
        self->m_cycleLocked = false;
        self->renderLock().unlock();
    } else if (ioData) {
        // Whatever ran unlocked this cycle is not heard.
        for (uint32_t b = 0; b < ioData->numberBuffers; ++b)
            if (ioData->buffers[b].data)
                std::memset(ioData->buffers[b].data, 0, ioData->buffers[b].dataByteSize);
        *ioActionFlags |= kRenderOutputIsSilence;
    }
    // Metering comes after the silencing above, so a cycle without the lock is also metered as
    // silence. Channels beyond kMaxChannels are left out.
    if (ioData && self->m_delegate) {
        std::array<float *, kMaxChannels> channels{};
        const uint32_t count = std::min<uint32_t>(ioData->numberBuffers, kMaxChannels);
        for (uint32_t c = 0; c < count; ++c)
            channels[c] = ioData->channel(c);
        if (self->m_meterView->wrap(channels.data(), count, frames))
            self->m_delegate->metering(*self->m_meterView);
    }
    return kNoErr;
}
