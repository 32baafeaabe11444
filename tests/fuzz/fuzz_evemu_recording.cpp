// Feeds arbitrary bytes to the reader of evemu recordings (zarvo-remote reads any file it
// is given) and plays what it reads through a recording source, as the remote control
// would, drops and resyncs included: reading must end.
#include "remote/Recording.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace platform::remote;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<Recording> recording = parseRecording(bytes);
    if (!recording)
        return 0;
    if (recording->events.size() > Recording::kMaximumEvents)
        std::abort();
    auto source = RecordingSource::create(*recording);
    if (!source)
        return 0;
    Event event;
    bool sync = false;
    // Each read takes at least one recorded event or ends a resync: bounded.
    for (size_t steps = 0; steps < 4 * recording->events.size() + 2 * Recording::kKeyCount + 8; ++steps) {
        const ReadStatus status = source->next(event, sync);
        if (status == ReadStatus::Again) {
            if (!sync)
                return 0;
            sync = false;
        } else if (status == ReadStatus::Dropped) {
            sync = true;
        }
    }
    std::abort(); // never reached the end
}
