#include "InputAssembler.h"

#include <QtGlobal>

namespace platform::midi {

void InputAssembler::reset()
{
    m_state = State::Idle;
    m_sysex.clear();
    m_sysex.shrink_to_fit();
}

void InputAssembler::drop(const char *why)
{
    qWarning("MIDI input: a system-exclusive message of %zu bytes was dropped: %s", m_sysex.size(), why);
    m_sysex.clear();
    m_sysex.shrink_to_fit();
}

void InputAssembler::warnTruncated(size_t size)
{
    qWarning("MIDI input: a packet list of %zu bytes ends inside a packet; the rest was ignored", size);
}

std::vector<uint8_t> InputAssembler::take(const uint8_t *list, size_t size)
{
    PacketListBuilder out;
    // What comes out is what came in, less what is dropped, plus a pending message completed.
    out.reserve(size + m_sysex.size());
    {
        PacketListSink sink(out);
        takeInto(list, size, sink);
    }
    if (out.count() == 0)
        return {};
    return out.take();
}

} // namespace platform::midi
