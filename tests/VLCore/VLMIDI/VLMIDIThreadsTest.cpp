// Input on the loopback's thread while main registers, removes and disposes.
#include "MIDIFixtures.h"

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
