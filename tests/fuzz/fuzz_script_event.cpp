// Feeds arbitrary bytes to the script wire: as a stream of frames (in pieces, as a socket
// delivers them) and as an event's and a reply's body. Whatever decodes must encode and
// decode again to the same value.
#include "script/Wire.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace platform::script;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    FrameReader reader;
    const qsizetype step = size > 0 ? qsizetype(data[0] % 7) + 1 : 1;
    for (qsizetype at = 0; at < bytes.size(); at += step)
        reader.feed(bytes.constData() + at, std::min<qsizetype>(step, bytes.size() - at));
    if (reader.state() == FrameReader::State::Complete && qsizetype(reader.body().size()) + 4 != bytes.size())
        std::abort();

    if (const auto event = decodeEvent(bytes)) {
        const auto again = decodeEvent(encodeEvent(*event));
        if (!again || again->code != event->code || again->direct != event->direct || again->args != event->args)
            std::abort();
    }
    if (const auto reply = decodeReply(bytes)) {
        const auto again = decodeReply(encodeReply(*reply));
        if (!again || again->failed != reply->failed || again->result != reply->result ||
            again->errorNumber != reply->errorNumber || again->message != reply->message)
            std::abort();
    }
    return 0;
}
