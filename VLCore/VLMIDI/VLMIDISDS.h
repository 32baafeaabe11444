// MIDI Sample Dump: one sample sent to, or received from, a sampler as system-exclusive
// messages: a dump header, then numbered data packets of 120 bytes with a checksum.
//
// - Words: the header counts one word per sample (the public format), whatever the depth.
// - Depths run from 1 to 28 bits (the standard's formats are 8 to 28); a header with a depth
//   outside that, period 0 or no samples begins nothing and leaves a reception under way
//   running (its progress poll ends it when nothing more comes).
// - Handshake: with an input endpoint while sending, the engine waits for the receiver's
//   ACK, NAK (the packet goes again), WAIT (no timeout until the next reply) and CANCEL;
//   a receiver that stays silent (2 s after the header, 50 ms after a packet) gets an open-
//   loop dump. With an output endpoint while receiving, it answers every header and packet,
//   asking for a corrupted packet again; without one a corrupted packet ends the reception.
//
// Threads: sending, the header's start of a reception, the progress poll and every delegate
// call but receiveAudio run on main; data packets are decoded on the MIDI input thread inside
// the input endpoint's delivery, where a reception also ends on its last packet or an error
// (its end then reaches the delegate on main). The engine is the endpoints' receiver and
// sender; it leaves them when it goes or when they are replaced.
#pragma once

#include "VLError.h"
#include "VLMIDIEndpoint.h"
#include "VLMIDISDSMessage.h"

#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class VLLoop;
class VLNativeAudioBuffer;
class VLMIDISDS;

class VLMIDISDSError : public VLErrorDomain<VLMIDISDSError> {
public:
    static constexpr const char *kDomain = "VLMIDISDSError";
    static constexpr const char *kAlertMessage = "A MIDI Sample Dump error occurred";
    enum Code { PacketsLost = 1, PacketCorrupted = 2, Cancelled = 3, NotStarted = 4, NoAudio = 5 };
    static const VLMIDISDSError &instance();
    static std::span<const VLErrorReason> reasons();

protected:
    QString unlistedReason(const VLError &error) const override;
};

namespace VLMIDISDSCoding {
// Bytes a frame takes (ceil(depth / 7)) and frames a packet carries; 0 for depth 0.
unsigned bytesPerFrame(unsigned depth);
unsigned framesPerPacket(unsigned depth);
// Samples in -1..1 (clamped; NaN is 0) to unsigned words, the sample offset by half the
// range (0 is the word 2^(depth-1)), sent high bits first in 7-bit groups, the last
// left-justified; and back. Every sample of the depth comes back exactly; at 28 bits also
// every float that is a multiple of 2^-27 (each 24-bit sample, each float of 1/16 or more).
void encode(const float *samples, unsigned frames, unsigned depth, uint8_t *bytes);
void decode(const uint8_t *bytes, unsigned frames, unsigned depth, float *samples);
// The six-byte handshake message: sub-ID 7C wait, 7D cancel, 7E NAK, 7F ACK.
std::array<uint8_t, 6> handshake(uint8_t subID, unsigned sysexID, unsigned packetNumber);
} // namespace VLMIDISDSCoding

// What the engine asks of its delegate (all of it).
class VLMIDISDSDelegate {
public:
    virtual ~VLMIDISDSDelegate() = default;
    virtual void sdsSendWillBegin(VLMIDISDS &sds) = 0;
    // Fill the cleared buffer (one channel, a packet's frames) with the next samples; false
    // stops the send with the error set, or NoAudio when none was (sdsSendDidEnd).
    virtual bool sdsGetAudio(VLMIDISDS &sds, VLNativeAudioBuffer &buffer, VLError *error) = 0;
    // After the last packet (no error), or when the send failed (always an error): refused
    // audio, a cancel from the receiver, a packet the receiver kept refusing.
    virtual void sdsSendDidEnd(VLMIDISDS &sds, const VLError *error) = 0;
    virtual void sdsReceiveWillBegin(VLMIDISDS &sds) = 0;
    // Every 0.5 s of a reception; false ends it with the error set.
    virtual bool sdsProgress(VLMIDISDS &sds, VLError *error) = 0;
    // MIDI input thread: one packet's decoded frames.
    virtual void sdsReceiveAudio(VLMIDISDS &sds, const VLNativeAudioBuffer &buffer) = 0;
    virtual void sdsReceiveDidEnd(VLMIDISDS &sds, const VLError *error) = 0;
};

class VLMIDISDS : public VLMIDIReceiver, public std::enable_shared_from_this<VLMIDISDS> {
public:
    static constexpr int kHeaderReplyMilliseconds = 2000;
    static constexpr int kPacketReplyMilliseconds = 50;
    static constexpr int kProgressMilliseconds = 500;
    static constexpr int kMaxResends = 8;

    // Main thread.
    static std::shared_ptr<VLMIDISDS> create();
    ~VLMIDISDS() override;

    VLMIDISDSDelegate *delegate() const { return m_delegate; }
    void setDelegate(VLMIDISDSDelegate *delegate) { m_delegate = delegate; }
    VLMIDIEndpoint *outputEndpoint() const { return m_output; }
    bool setOutputEndpoint(VLMIDIEndpoint *endpoint, VLError *error = nullptr);
    VLMIDIEndpoint *inputEndpoint() const { return m_input; }
    bool setInputEndpoint(VLMIDIEndpoint *endpoint, VLError *error = nullptr);

    const VLMIDISDSHeaderMessage &header() const { return m_header; }
    unsigned sysexID() const { return m_header.sysexID(); }
    void setSysexID(unsigned id) { m_header.setSysexID(id); }
    unsigned sampleNumber() const { return m_header.sampleNumber(); }
    void setSampleNumber(unsigned n) { m_header.setSampleNumber(n); }
    unsigned rate() const { return m_header.rate(); }
    void setRate(unsigned rate) { m_header.setRate(rate); }
    unsigned depth() const { return m_header.depth(); }
    bool setDepth(unsigned depth);
    unsigned frames() const { return m_header.frames(); }
    void setFrames(unsigned frames) { m_header.setFrames(frames); }
    std::shared_ptr<VLLoop> loop() const { return m_header.loop(); }
    void setLoop(const VLLoop *loop) { m_header.setLoop(loop); }
    unsigned packetBytesPerFrame() const { return m_packetBytesPerFrame; }
    unsigned framesDelivered() const { return m_framesDelivered.load(std::memory_order_relaxed); }
    bool isReceiving() const { return m_accept.load(std::memory_order_acquire); }

    // Sends the header and then the packets on main's timers; the engine keeps itself alive
    // until the send ends. False (nothing sent) without an output, a delegate, a usable
    // header, or while a send runs.
    bool beginSend(VLError *error = nullptr);
    void sendNextDataMessage();
    void endSend(const VLError *error = nullptr);

    // VLMIDIReceiver.
    void midiInputMessages(VLMIDIEndpoint &endpoint, const VLMIDIMessageList &messages) override;
    // Main: a header arrived.
    void beginReceive(const VLMIDISDSHeaderMessage &header);
    // Input thread: a data packet while a reception is under way.
    void receive(const VLMIDISDSDataMessage &packet);
    void receiveProgress();
    // Any thread: ends the reception under way (no-op when none is).
    void endReceive(const VLError *error);

private:
    VLMIDISDS();
    enum class SendState { Idle, AwaitHeaderReply, AwaitPacketReply, Waiting };
    // Main: what the receiver answered a send.
    void sendReply(uint8_t subID, uint8_t packetNumber);
    void sendTimedOut();
    void transmit(const uint8_t *bytes, size_t length);
    void answer(uint8_t subID, uint8_t packetNumber);
    void finishSend(const VLError *error);
    void postToMain(std::function<void(VLMIDISDS &)> fn);

    VLMIDISDSDelegate *m_delegate = nullptr;
    VLMIDIEndpoint *m_input = nullptr;
    VLMIDIEndpoint *m_output = nullptr;
    VLMIDISDSHeaderMessage m_header;
    unsigned m_packetBytesPerFrame = 3;
    std::array<uint8_t, VLMIDISDSDataMessage::kDataLength> m_dumpBuffer{};
    std::shared_ptr<VLNativeAudioBuffer> m_audioBuffer;
    uint8_t m_nextPacketNumber = 0;
    std::atomic<unsigned> m_framesDelivered{0};
    bool m_didSendData = false;
    // Set on main by a header once the state is in place; cleared on the input thread by a
    // new header or an end, on main by the progress poll's end.
    std::atomic<bool> m_accept{false};
    QTimer m_progressTimer;

    // Sending (main).
    QTimer m_sendTimer;
    SendState m_sendState = SendState::Idle;
    std::shared_ptr<VLMIDISDS> m_self; // while a send runs
    VLMIDISDSDataMessage m_lastPacket;
    int m_resends = 0;
    std::atomic<bool> m_sending{false};

    // Receiving (input thread, set up on main before m_accept).
    unsigned m_receiveResends = 0;

    // Posted calls reach the engine only while this lives.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
