#include "VLMIDISDS.h"

#include "VLAudioBuffer.h"
#include "VLLabel.h"
#include "VLThreads.h"

#include <algorithm>
#include <cmath>

using platform::midi::MessageKind;

namespace {
constexpr uint8_t kWait = 0x7C, kCancel = 0x7D, kNak = 0x7E, kAck = 0x7F;
} // namespace

// --- Errors -----------------------------------------------------------------------------------

const VLMIDISDSError &VLMIDISDSError::instance()
{
    static const VLMIDISDSError d;
    return d;
}

std::span<const VLErrorReason> VLMIDISDSError::reasons()
{
    static constexpr std::array<VLErrorReason, 5> table{{
        {PacketsLost, "one or more MIDI packets were lost during the transfer."},
        {PacketCorrupted, "a MIDI packet was corrupted during the transfer."},
        {Cancelled, "the other side cancelled the transfer."},
        {NotStarted, "the dump needs an output, a delegate, a depth of 1 to 28 bits, a rate and samples."},
        {NoAudio, "the samples to send could not be read."},
    }};
    return table;
}

QString VLMIDISDSError::unlistedReason(const VLError &error) const
{
    return QStringLiteral("an unknown error occurred. (%1)").arg(error.code());
}

// --- Coding -----------------------------------------------------------------------------------

namespace VLMIDISDSCoding {

unsigned bytesPerFrame(unsigned depth)
{
    return (depth + 6) / 7;
}

unsigned framesPerPacket(unsigned depth)
{
    const unsigned n = bytesPerFrame(depth);
    return n ? unsigned(VLMIDISDSDataMessage::kDataLength) / n : 0;
}

namespace {
// A depth's layout: bytes a frame, half the range of words (the word of silence), and the
// low bits left empty in the last 7-bit group. None for a depth outside the format.
struct Layout {
    unsigned n = 0;
    int64_t half = 0;
    unsigned shift = 0;
};
std::optional<Layout> layout(unsigned depth)
{
    const unsigned n = bytesPerFrame(depth);
    if (!n || depth > VLMIDISDSHeaderMessage::kMaxDepth)
        return std::nullopt;
    return Layout{n, int64_t(1) << (depth - 1), 7 * n - depth};
}
} // namespace

// The public format's words: the sample offset by half the range, so that 0 is a word of its
// own and every sample of the depth (a multiple of 1 / half) is carried exactly; +1.0, one
// step past the top, is sent as the top word.
void encode(const float *samples, unsigned frames, unsigned depth, uint8_t *bytes)
{
    const auto l = layout(depth);
    for (unsigned f = 0; l && f < frames; ++f) {
        const float v = std::isnan(samples[f]) ? 0.0f : std::clamp(samples[f], -1.0f, 1.0f);
        const int64_t w = std::clamp<int64_t>(std::llround(double(v) * double(l->half)) + l->half, 0, 2 * l->half - 1);
        const uint32_t x = uint32_t(w) << l->shift;
        for (unsigned i = 0; i < l->n; ++i)
            bytes[f * l->n + i] = uint8_t((x >> (7 * (l->n - 1 - i))) & 0x7F);
    }
}

void decode(const uint8_t *bytes, unsigned frames, unsigned depth, float *samples)
{
    const auto l = layout(depth);
    for (unsigned f = 0; l && f < frames; ++f) {
        uint32_t x = 0;
        for (unsigned i = 0; i < l->n; ++i)
            x = (x << 7) | (bytes[f * l->n + i] & 0x7F);
        samples[f] = float(double(int64_t(x >> l->shift) - l->half) / double(l->half));
    }
}

std::array<uint8_t, 6> handshake(uint8_t subID, unsigned sysexID, unsigned packetNumber)
{
    return {0xF0, 0x7E, uint8_t(sysexID & 0x7F), uint8_t(subID & 0x7F), uint8_t(packetNumber & 0x7F), 0xF7};
}

} // namespace VLMIDISDSCoding

// --- Engine -----------------------------------------------------------------------------------

std::shared_ptr<VLMIDISDS> VLMIDISDS::create()
{
    return std::shared_ptr<VLMIDISDS>(new VLMIDISDS);
}

VLMIDISDS::VLMIDISDS()
    // Room for the most frames a packet carries, so no reception allocates on the input thread.
    : m_audioBuffer(VLNativeAudioBuffer::createWithChannels(1, VLMIDISDSDataMessage::kDataLength))
{
    m_audioBuffer->setFrames(VLMIDISDSCoding::framesPerPacket(21));
    m_progressTimer.setInterval(kProgressMilliseconds);
    m_progressTimer.callOnTimeout([this] { receiveProgress(); });
    m_sendTimer.setSingleShot(true);
    m_sendTimer.callOnTimeout([this] { sendTimedOut(); });
}

VLMIDISDS::~VLMIDISDS()
{
    // Leaving the input waits for a delivery under way: none reaches the engine afterwards.
    VLError ignored;
    if (m_input)
        m_input->removeReceiver(this, &ignored);
    if (m_output)
        m_output->removeSender(this, &ignored);
}

void VLMIDISDS::postToMain(std::function<void(VLMIDISDS &)> fn)
{
    VLMainThread::post([alive = std::weak_ptr<int>(m_alive), this, fn = std::move(fn)] {
        if (alive.lock())
            fn(*this);
    });
}

namespace {
// Leaves the endpoint in `slot` (whatever it answers), then joins the new one.
template <class Leave, class Join>
bool replaceEndpoint(VLMIDIEndpoint *&slot, VLMIDIEndpoint *endpoint, Leave leave, Join join)
{
    if (endpoint == slot)
        return true;
    if (slot)
        leave(*slot);
    slot = endpoint;
    return !endpoint || join(*endpoint);
}
} // namespace

bool VLMIDISDS::setOutputEndpoint(VLMIDIEndpoint *endpoint, VLError *error)
{
    VLError ignored;
    return replaceEndpoint(
        m_output, endpoint, [&](VLMIDIEndpoint &e) { e.removeSender(this, &ignored); },
        [&](VLMIDIEndpoint &e) { return e.addSender(this, error); });
}

bool VLMIDISDS::setInputEndpoint(VLMIDIEndpoint *endpoint, VLError *error)
{
    VLError ignored;
    return replaceEndpoint(
        m_input, endpoint, [&](VLMIDIEndpoint &e) { e.removeReceiver(this, &ignored); },
        [&](VLMIDIEndpoint &e) { return e.addReceiver(this, error); });
}

bool VLMIDISDS::setDepth(unsigned depth)
{
    if (!m_header.setDepth(depth))
        return false;
    m_packetBytesPerFrame = VLMIDISDSCoding::bytesPerFrame(depth);
    m_audioBuffer->setFrames(VLMIDISDSCoding::framesPerPacket(depth));
    return true;
}

void VLMIDISDS::transmit(const uint8_t *bytes, size_t length)
{
    if (!m_output)
        return;
    platform::midi::PacketListBuilder b;
    b.add(0, bytes, length);
    const auto list = b.take();
    m_output->output(list.data(), list.size());
}

// --- Sending (main) ---------------------------------------------------------------------------

bool VLMIDISDS::beginSend(VLError *error)
{
    QString why;
    if (m_sending || !m_output || !m_delegate || !m_header.isUsable(&why)) {
        if (error)
            *error = VLMIDISDSError::errorWithCode(VLMIDISDSError::NotStarted, QStringLiteral("Sending"));
        return false;
    }
    m_self = shared_from_this();
    m_sending = true;
    m_didSendData = false;
    m_resends = 0;
    transmit(m_header.bytes().data(), m_header.length());
    m_sendState = SendState::AwaitHeaderReply;
    m_sendTimer.start(kHeaderReplyMilliseconds);
    return true;
}

void VLMIDISDS::sendNextDataMessage()
{
    if (!m_sending)
        return;
    if (!m_didSendData) {
        m_nextPacketNumber = 0;
        m_framesDelivered = 0;
        m_delegate->sdsSendWillBegin(*this);
        m_didSendData = true;
    }
    const unsigned frames = VLMIDISDSCoding::framesPerPacket(depth());
    m_audioBuffer->setFrames(frames);
    std::fill_n(m_audioBuffer->channel(0), frames, 0.0f);
    VLError refusal;
    if (!m_delegate->sdsGetAudio(*this, *m_audioBuffer, &refusal)) {
        // A refusal is never a finished send, whether or not the delegate said why.
        if (refusal.isNull())
            refusal = VLMIDISDSError::errorWithCode(VLMIDISDSError::NoAudio, QStringLiteral("Sending"));
        finishSend(&refusal);
        return;
    }
    // A delegate may shorten the buffer for the last frames.
    const unsigned got = std::min(m_audioBuffer->frames(), frames);
    VLMIDISDSCoding::encode(m_audioBuffer->channel(0), got, depth(), m_dumpBuffer.data());
    m_lastPacket = VLMIDISDSDataMessage();
    m_lastPacket.setSysexID(sysexID());
    m_lastPacket.setPacketNumber(m_nextPacketNumber);
    m_lastPacket.setData(m_dumpBuffer.data());
    m_resends = 0;
    transmit(m_lastPacket.bytes().data(), m_lastPacket.length());
    m_nextPacketNumber = uint8_t((m_nextPacketNumber + 1) & 0x7F);
    m_framesDelivered += frames;
    if (framesDelivered() >= this->frames() && !m_input) {
        endSend();
        return;
    }
    // With an input the receiver may still ask for the last packet again.
    m_sendState = SendState::AwaitPacketReply;
    m_sendTimer.start(kPacketReplyMilliseconds);
}

void VLMIDISDS::sendTimedOut()
{
    // No answer: an open loop, the next packet goes on its own.
    if (m_sendState == SendState::Waiting)
        return;
    if (m_sendState == SendState::AwaitPacketReply && framesDelivered() >= frames())
        endSend();
    else
        sendNextDataMessage();
}

void VLMIDISDS::sendReply(uint8_t subID, uint8_t packetNumber)
{
    if (!m_sending || m_sendState == SendState::Idle)
        return;
    const bool awaitingHeader = !m_didSendData;
    const uint8_t last = m_lastPacket.packetNumber();
    if (subID == kCancel) {
        const VLError e = VLMIDISDSError::errorWithCode(VLMIDISDSError::Cancelled, QStringLiteral("Sending"));
        finishSend(&e);
        return;
    }
    if (subID == kWait) {
        m_sendTimer.stop();
        m_sendState = SendState::Waiting;
        return;
    }
    if (!awaitingHeader && packetNumber != last)
        return; // late answer to an earlier packet
    if (subID == kAck) {
        m_sendTimer.stop();
        if (!awaitingHeader && framesDelivered() >= frames())
            endSend();
        else
            sendNextDataMessage();
        return;
    }
    if (subID == kNak) {
        m_sendTimer.stop();
        if (++m_resends > kMaxResends) {
            const VLError e =
                VLMIDISDSError::errorWithCode(VLMIDISDSError::PacketCorrupted, QStringLiteral("Sending"));
            finishSend(&e);
            return;
        }
        if (awaitingHeader)
            transmit(m_header.bytes().data(), m_header.length());
        else
            transmit(m_lastPacket.bytes().data(), m_lastPacket.length());
        m_sendState = awaitingHeader ? SendState::AwaitHeaderReply : SendState::AwaitPacketReply;
        m_sendTimer.start(awaitingHeader ? kHeaderReplyMilliseconds : kPacketReplyMilliseconds);
    }
}

void VLMIDISDS::endSend(const VLError *error)
{
    finishSend(error);
}

void VLMIDISDS::finishSend(const VLError *error)
{
    if (!m_sending)
        return;
    m_sending = false;
    m_sendState = SendState::Idle;
    m_sendTimer.stop();
    // The replies of this send end here; a reception on the same input goes on.
    if (m_input && !isReceiving()) {
        VLError ignored;
        m_input->removeReceiver(this, &ignored);
        m_input = nullptr;
    }
    if (m_delegate)
        m_delegate->sdsSendDidEnd(*this, error);
    // The engine may hold its last reference: it goes after this call, on main.
    VLMainThread::post([self = std::move(m_self)] {});
}

// --- Receiving --------------------------------------------------------------------------------

void VLMIDISDS::midiInputMessages(VLMIDIEndpoint &, const VLMIDIMessageList &messages)
{
    for (const VLMIDIMessage &m : messages.messages()) {
        if (const auto *header = dynamic_cast<const VLMIDISDSHeaderMessage *>(&m)) {
            // Only a header that begins a reception ends the one under way: after an unusable
            // one the old reception still runs, and its progress poll ends it.
            if (header->isUsable())
                m_accept.store(false, std::memory_order_release);
            if (header->isComplete())
                postToMain([h = *header](VLMIDISDS &sds) { sds.beginReceive(h); });
        } else if (const auto *packet = dynamic_cast<const VLMIDISDSDataMessage *>(&m)) {
            if (m_accept.load(std::memory_order_acquire) && packet->isComplete())
                receive(*packet);
        } else if (const auto *reply = dynamic_cast<const VLMIDISDSMessage *>(&m)) {
            if (m_sending.load()) {
                // An answer cut short of its packet number reads 0, not past the message.
                postToMain([sub = reply->bytes()[3], n = reply->packetNumber()](VLMIDISDS &sds) {
                    sds.sendReply(sub, n);
                });
            } else if (m.kind() == MessageKind::SampleDumpCancel && isReceiving()) {
                const VLError e =
                    VLMIDISDSError::errorWithCode(VLMIDISDSError::Cancelled, QStringLiteral("Receiving"));
                endReceive(&e);
            }
        }
    }
}

void VLMIDISDS::answer(uint8_t subID, uint8_t packetNumber)
{
    if (!m_output)
        return;
    // Sending goes through main, in order.
    postToMain([bytes = VLMIDISDSCoding::handshake(subID, sysexID(), packetNumber)](VLMIDISDS &sds) {
        sds.transmit(bytes.data(), bytes.size());
    });
}

void VLMIDISDS::beginReceive(const VLMIDISDSHeaderMessage &header)
{
    QString why;
    if (!header.isUsable(&why)) {
        qWarning("MIDI Sample Dump: a dump header was ignored: %s", qPrintable(why));
        return;
    }
    m_progressTimer.stop();
    m_header = header;
    m_packetBytesPerFrame = VLMIDISDSCoding::bytesPerFrame(header.depth());
    m_audioBuffer->setFrames(VLMIDISDSCoding::framesPerPacket(header.depth()));
    m_framesDelivered = 0;
    m_nextPacketNumber = 0;
    m_receiveResends = 0;
    if (m_delegate)
        m_delegate->sdsReceiveWillBegin(*this);
    m_progressTimer.start();
    m_accept.store(true, std::memory_order_release);
    if (m_output)
        transmit(VLMIDISDSCoding::handshake(kAck, sysexID(), 0).data(), 6);
}

void VLMIDISDS::receive(const VLMIDISDSDataMessage &packet)
{
    const uint8_t previous = uint8_t((m_nextPacketNumber + 127) & 0x7F);
    if (packet.packetNumber() != m_nextPacketNumber) {
        if (m_output && m_framesDelivered > 0 && packet.packetNumber() == previous) {
            answer(kAck, previous); // sent again though taken: our answer was lost
            return;
        }
        const VLError e = VLMIDISDSError::errorWithCode(VLMIDISDSError::PacketsLost, QStringLiteral("Receiving"));
        endReceive(&e);
        return;
    }
    if (!packet.confirmChecksum()) {
        if (m_output && ++m_receiveResends <= unsigned(kMaxResends)) {
            answer(kNak, packet.packetNumber());
            return;
        }
        const VLError e =
            VLMIDISDSError::errorWithCode(VLMIDISDSError::PacketCorrupted, QStringLiteral("Receiving"));
        endReceive(&e);
        return;
    }
    m_receiveResends = 0;
    m_nextPacketNumber = uint8_t((m_nextPacketNumber + 1) & 0x7F);
    const unsigned perPacket = VLMIDISDSCoding::framesPerPacket(depth());
    const unsigned missing = frames() - std::min(frames(), framesDelivered());
    const unsigned n = std::min(perPacket, missing);
    m_audioBuffer->setFrames(perPacket);
    VLMIDISDSCoding::decode(packet.data(), n, depth(), m_audioBuffer->channel(0));
    m_audioBuffer->setFrames(n);
    if (m_delegate)
        m_delegate->sdsReceiveAudio(*this, *m_audioBuffer);
    m_framesDelivered += n;
    answer(kAck, packet.packetNumber());
    if (framesDelivered() >= frames())
        endReceive(nullptr);
}

void VLMIDISDS::receiveProgress()
{
    if (!isReceiving() || !m_delegate)
        return;
    VLError error;
    if (!m_delegate->sdsProgress(*this, &error)) {
        if (m_output)
            transmit(VLMIDISDSCoding::handshake(kCancel, sysexID(), m_nextPacketNumber).data(), 6);
        endReceive(&error);
    }
}

void VLMIDISDS::endReceive(const VLError *error)
{
    // Whoever clears the flag ends the reception: the last packet and the poll may race.
    if (!m_accept.exchange(false, std::memory_order_acq_rel))
        return;
    std::optional<VLError> e;
    if (error)
        e = *error;
    const auto end = [e](VLMIDISDS &sds) {
        sds.m_progressTimer.stop();
        if (sds.m_delegate)
            sds.m_delegate->sdsReceiveDidEnd(sds, e ? &*e : nullptr);
    };
    if (VLMainThread::isMainThread())
        end(*this);
    else
        postToMain(end);
}
