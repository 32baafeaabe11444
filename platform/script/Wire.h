// The wire format between a script runner and an application: one event per
// connection, one reply back.
//
// A frame is a 32-bit big-endian length followed by that many bytes of JSON. Events are
// {"code": text, "direct": descriptor (optional), "args": {argument key: descriptor}};
// replies are {"result": descriptor} or {"error": number, "message": text}. Each
// descriptor is an object tagged with its type ({"type": "int32", "value": 5}), so
// Booleans, 32/64-bit integers, floats and doubles keep their types.
//
// Frames come from another process and are checked as outside data: a frame larger
// than kMaxFrameBytes, JSON nested deeper than kMaxDepth, anything malformed, an unknown
// type or a value outside its type's range is refused, never guessed at. Every function
// here is reentrant.
#pragma once

#include "Descriptor.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>

namespace platform::script {

constexpr qint64 kMaxFrameBytes = qint64(16) << 20;
constexpr int kMaxDepth = 64;

struct Event {
    QString code;
    Descriptor direct;                 // null when the command has no direct parameter
    QMap<QString, Descriptor> args;    // by argument key
};

struct Reply {
    bool failed = false;
    int errorNumber = 0;
    QString message;
    Descriptor result;

    static Reply success(const Descriptor &result) { return Reply{false, 0, {}, result}; }
    static Reply failure(int number, const QString &message) { return Reply{true, number, message, {}}; }
};

// JSON bodies (no length prefix). Decoders answer nothing on any fault and name it in
// `problem`.
QByteArray encodeEvent(const Event &event);
QByteArray encodeReply(const Reply &reply);
std::optional<Event> decodeEvent(const QByteArray &json, QString *problem = nullptr);
std::optional<Reply> decodeReply(const QByteArray &json, QString *problem = nullptr);

// One descriptor as a JSON document of its own (the form a reply's result takes), for
// values passed between programs outside an event.
QByteArray encodeValue(const Descriptor &value);
std::optional<Descriptor> decodeValue(const QByteArray &json, QString *problem = nullptr);

// The length prefix and the body.
QByteArray frame(const QByteArray &body);

// Collects one frame from bytes that arrive in pieces.
class FrameReader {
public:
    enum class State { NeedMore, Complete, Invalid };

    // Appends bytes; once Complete or Invalid, further bytes make it Invalid (one frame
    // per connection).
    State feed(const char *data, qint64 size);
    State state() const { return m_state; }
    // The body, once Complete.
    const QByteArray &body() const { return m_body; }

private:
    State m_state = State::NeedMore;
    QByteArray m_header;
    QByteArray m_body;
    qint64 m_expected = -1;
};

} // namespace platform::script
