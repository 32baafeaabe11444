// Input on the loopback's thread while main registers, removes and disposes.
#include "MIDIFixtures.h"
#include "VLAudioBuffer.h"
#include "VLMIDISDS.h"

#include <atomic>

using namespace miditest;
using platform::midi::Direction;
using platform::midi::LoopbackBackend;

namespace {
class MIDIThreadsTest : public MIDITest {};
} // namespace

TEST_F(MIDIThreadsTest, DeliveriesWhileMainAddsAndRemovesReceivers)
{
    initial.push_back([](LoopbackBackend &l) { l.addEndpoint(Direction::Source, "Keys", "Alpha", 1); });
    VLMIDIEndpoint *keys = manager().inputWithUniqueID(1);
    Recorder steady;
    ASSERT_TRUE(keys->addReceiver(&steady));
    for (int i = 0; i < 200; ++i)
        loopback->inject(keys->endpointID(), packets({{0x90, uint8_t(i % 128), 1}}));
    for (int i = 0; i < 200; ++i) {
        // A receiver that lives only this turn: once removeReceiver returns, no delivery
        // reaches it (ASan sees a use after its end).
        auto brief = std::make_unique<Recorder>();
        keys->addReceiver(brief.get());
        keys->removeReceiver(brief.get());
    }
    loopback->waitUntilDelivered();
    EXPECT_EQ(steady.calls().size(), 200u);
    manager().removeObserver(&steady);
}

TEST_F(MIDIThreadsTest, DisposeDuringInput)
{
    initial.push_back([](LoopbackBackend &l) { l.addEndpoint(Direction::Source, "Keys", "Alpha", 1); });
    VLMIDIEndpoint *keys = manager().inputWithUniqueID(1);
    Recorder r;
    ASSERT_TRUE(keys->addReceiver(&r));
    for (int i = 0; i < 500; ++i)
        loopback->inject(keys->endpointID(), packets({{0x90, 60, 1}}));
    // The ports go before the client; the loopback's thread is joined with it.
    VLMIDIManager::dispose();
    EXPECT_LE(r.calls().size(), 500u);
}

namespace {
// Reads the endpoint's unique ID on the input thread, as the transport's receiver does.
class IDReader : public VLMIDIReceiver {
public:
    void midiInputMessages(VLMIDIEndpoint &endpoint, const VLMIDIMessageList &messages) override
    {
        for (size_t i = 0; i < messages.count(); ++i)
            (endpoint.uniqueID() == 1 ? heard : wrong)++;
    }
    std::atomic<int> heard{0}, wrong{0};
};
} // namespace

// Rescans on main (a keyboard unplugged and back, renamed by the system) while its notes
// arrive: the unique ID the input thread reads is never torn or another's.
TEST_F(MIDIThreadsTest, RescansWhileNotesArrive)
{
    initial.push_back([](LoopbackBackend &l) { l.addEndpoint(Direction::Source, "Keys", "Alpha", 1); });
    VLMIDIEndpoint *keys = manager().inputWithUniqueID(1);
    IDReader reader;
    ASSERT_TRUE(keys->addReceiver(&reader));
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 5; ++i)
            loopback->inject(keys->endpointID(), packets({{0x90, 60, 1}}));
        if (round % 10 == 9) {
            // Re-plugged: a new reference for the same unique ID, re-bound by the rescan.
            loopback->removeEndpoint(keys->endpointID());
            loopback->addEndpoint(Direction::Source, "Keys", "Alpha", 1);
        }
        announce();
        ASSERT_EQ(manager().inputWithUniqueID(1), keys);
        ASSERT_TRUE(keys->isOnline());
    }
    // A loaded machine may deliver nothing before each unplugging drops what was queued:
    // these come after the last one, so some are always read.
    for (int i = 0; i < 5; ++i)
        loopback->inject(keys->endpointID(), packets({{0x90, 60, 1}}));
    loopback->waitUntilDelivered();
    EXPECT_GE(reader.heard.load(), 5);
    EXPECT_EQ(reader.wrong.load(), 0);
    manager().removeObserver(&reader);
}

namespace {
// Counts what a reception gives; audio on the input thread, the rest on main.
class CountingDump : public VLMIDISDSDelegate {
public:
    void sdsSendWillBegin(VLMIDISDS &) override {}
    bool sdsGetAudio(VLMIDISDS &, VLNativeAudioBuffer &, VLError *) override { return false; }
    void sdsSendDidEnd(VLMIDISDS &, const VLError *) override {}
    void sdsReceiveWillBegin(VLMIDISDS &) override {}
    bool sdsProgress(VLMIDISDS &, VLError *) override
    {
        ++polls;
        return true;
    }
    void sdsReceiveAudio(VLMIDISDS &, const VLNativeAudioBuffer &buffer) override { frames += buffer.frames(); }
    void sdsReceiveDidEnd(VLMIDISDS &, const VLError *error) override
    {
        ++ends;
        failed = error != nullptr;
    }
    std::atomic<uint32_t> frames{0};
    int polls = 0, ends = 0;
    bool failed = false;
};
} // namespace

// The last packet ends a reception on the input thread while main polls its progress: one
// end, reported on main, and no poll reaches the delegate after it.
TEST_F(MIDIThreadsTest, SampleDumpEndsOnItsLastPacketWhileMainPolls)
{
    initial.push_back([](LoopbackBackend &l) { l.addEndpoint(Direction::Source, "Sampler", "Sampler", 1); });
    VLMIDIEndpoint *input = manager().inputWithUniqueID(1);
    CountingDump delegate;
    auto sds = VLMIDISDS::create();
    sds->setDelegate(&delegate);
    ASSERT_TRUE(sds->setInputEndpoint(input));
    for (int round = 0; round < 20; ++round) {
        VLMIDISDSHeaderMessage h;
        ASSERT_TRUE(h.setDepth(16));
        h.setRate(44100);
        h.setFrames(40 * 50);
        loopback->inject(input->endpointID(), packets({Bytes(h.bytes().begin(), h.bytes().end())}));
        loopback->waitUntilDelivered();
        VLMainThread::processPosted();
        ASSERT_TRUE(sds->isReceiving());
        for (unsigned n = 0; n < 50; ++n) {
            VLMIDISDSDataMessage m;
            m.setPacketNumber(n);
            loopback->inject(input->endpointID(), packets({Bytes(m.bytes().begin(), m.bytes().end())}));
        }
        const int pollsBefore = delegate.polls;
        while (sds->isReceiving())
            sds->receiveProgress();
        loopback->waitUntilDelivered();
        VLMainThread::processPosted();
        const int pollsAfterEnd = delegate.polls;
        sds->receiveProgress(); // ended: no poll
        EXPECT_EQ(delegate.polls, pollsAfterEnd);
        EXPECT_GE(pollsAfterEnd, pollsBefore);
    }
    EXPECT_EQ(delegate.ends, 20);
    EXPECT_FALSE(delegate.failed);
    EXPECT_EQ(delegate.frames.load(), 20u * 40 * 50);
    sds.reset();
}
