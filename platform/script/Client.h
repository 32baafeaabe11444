// The runner's end of the script socket: sends one event and waits for its answer with
// poll(2). Plain POSIX, no event loop; any thread.
#pragma once

#include "Wire.h"

#include <QString>

namespace platform::script {

struct Delivery {
    enum class Status {
        Answered,      // reply holds the answer
        Unreachable,   // nothing listens at the path (no socket, refused)
        Gone,          // the connection closed before an answer
        TimedOut,      // no answer in time; the connection is closed
        BadReply,      // an answer that breaks the wire format
    };
    Status status = Status::Unreachable;
    Reply reply;
    QString detail;   // what went wrong, for a message
    qint64 connectNs = 0;   // the socket made and connected
    qint64 answerNs = 0;    // from connected until the answer was read and decoded
};

// Connects to `path`, sends `event` and waits up to `timeoutMs` for the answer.
Delivery sendEvent(const QString &path, const Event &event, qint64 timeoutMs);

// Whether something accepts connections at `path` now.
bool isListening(const QString &path);

} // namespace platform::script
