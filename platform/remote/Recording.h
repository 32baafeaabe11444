// Recordings of an input device in evemu's text format (what evemu-record writes): the
// device's description ("N:" name, "B:" lines of event bits; "I:", "P:", "A:", "L:", "S:"
// are read past) and its events ("E: seconds.microseconds type code value", type and code
// in hexadecimal). The reader takes outside files: lines and events are bounded, and any
// line it cannot read is an error naming the line.
//
// A RecordingSource plays a recording through the EventSource interface: the events go
// through a pipe as the kernel's input_event structs, the descriptor a socket notifier
// watches; a dropped-events marker (SYN_DROPPED) is followed by the key state's change
// in sync mode, as libevdev does after the kernel drops events.
#pragma once

#include "remote/RemoteInput.h"

#include <QByteArray>

#include <bitset>
#include <deque>
#include <optional>
#include <vector>

namespace platform::remote {

struct RecordedEvent {
    int64_t microseconds = 0; // since the recording's start
    Event event;
};

struct Recording {
    static constexpr size_t kKeyCount = 0x300; // KEY_CNT
    static constexpr size_t kMaximumEvents = 1'000'000;

    QString name;
    std::bitset<kKeyCount> keys;
    std::vector<RecordedEvent> events;
};

std::optional<Recording> parseRecording(const QByteArray &text, QString *error = nullptr);
std::optional<Recording> readRecording(const QString &path, QString *error = nullptr);

class RecordingSource final : public EventSource {
public:
    // Null with the reason when no pipe can be made.
    static std::unique_ptr<RecordingSource> create(const Recording &recording, QString *error = nullptr);
    ~RecordingSource() override;

    // Whether grab() succeeds (as when another process holds the device); yes by default.
    void setGrabRefused(bool refused) { m_grabRefused = refused; }
    bool isGrabbed() const { return m_grabbed; }
    // More events, after those of the recording.
    void feed(const std::vector<Event> &events);

    int fd() const override { return m_read; }
    bool hasKey(uint16_t code) const override { return code < m_keys.size() && m_keys.test(code); }
    bool grab() override;
    void ungrab() override { m_grabbed = false; }
    ReadStatus next(Event &event, bool sync) override;

private:
    RecordingSource(int read, int write, const std::bitset<Recording::kKeyCount> &keys);
    void pump();
    bool readOne(Event &event);
    void noteState(const Event &event, std::bitset<Recording::kKeyCount> &state);

    int m_read;
    int m_write;
    std::bitset<Recording::kKeyCount> m_keys;
    std::deque<Event> m_pending;      // not yet in the pipe (it is full)
    std::deque<Event> m_sync;         // the state change after a drop
    std::bitset<Recording::kKeyCount> m_deviceKeys; // held as the device has it
    std::bitset<Recording::kKeyCount> m_clientKeys; // held as the reader was told
    bool m_grabRefused = false;
    bool m_grabbed = false;
};

} // namespace platform::remote
