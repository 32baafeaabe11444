/*
 * Lets a test run the real manager against a backend held in memory. MIDITest installs a factory,
 * the first manager() call runs it, and the endpoints queued in initial are then added before the
 * manager gets the backend. From there a test changes the loopback, calls announce() and reads the
 * results from the manager or a Recorder.
 */
#pragma once

// A manager over a loopback the test drives, and a receiver that records what it gets.

#include "VLMIDIManager.h"
#include "VLThreads.h"
#include "midi/LoopbackBackend.h"

#include <gtest/gtest.h>

#include <mutex>

namespace miditest {

using Bytes = std::vector<uint8_t>;

// One packet a message, stamped 0.
inline Bytes packets(const std::vector<Bytes> &messages)
{
    platform::midi::PacketListBuilder b;
    for (const Bytes &m : messages)
        b.add(0, m.data(), m.size());
    return b.take();
}

// Keeps one entry per message call, so a test can check how messages were grouped as well as their
// bytes. The mutex lets the test read while another thread delivers.
class Recorder : public VLMIDIReceiver {
public:
    void midiInputPackets(VLMIDIEndpoint &, const uint8_t *, size_t) override
    {
        std::lock_guard lock(m_mutex);
        ++m_packetCalls;
    }
    void midiInputMessages(VLMIDIEndpoint &, const VLMIDIMessageList &list) override
    {
        std::lock_guard lock(m_mutex);
        std::vector<Bytes> call;
        for (const auto &m : list.messages())
            call.emplace_back(m.bytes().begin(), m.bytes().end());
        m_calls.push_back(std::move(call));
    }
    std::vector<std::vector<Bytes>> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int packetCalls() const
    {
        std::lock_guard lock(m_mutex);
        return m_packetCalls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<Bytes>> m_calls;
    int m_packetCalls = 0;
};

class MIDITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VLMIDIManager::setServicesFactory([this] {
            auto l = std::make_unique<platform::midi::LoopbackBackend>();
            loopback = l.get();
            for (const auto &e : initial)
                e(*l);
            return l;
        });
    }
    void TearDown() override
    {
        // The manager goes before its factory is cleared and before the borrowed loopback pointer
        // is reset.
        VLMIDIManager::dispose();
        VLMIDIManager::setServicesFactory({});
        loopback = nullptr;
    }
    VLMIDIManager &manager()
    {
        VLMIDIManager *m = VLMIDIManager::defaultManager();
        EXPECT_TRUE(m);
        return *m;
    }
    // Announces, and runs main's posted calls (the rescan).
    void announce()
    {
        loopback->announce();
        VLMainThread::processPosted();
    }

    std::vector<std::function<void(platform::midi::LoopbackBackend &)>> initial;
    // Borrowed, and null until the factory has run, so call manager() before using it.
    platform::midi::LoopbackBackend *loopback = nullptr;
};

} // namespace miditest
