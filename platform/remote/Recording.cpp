/*
 * Turns evemu text into a list of events and replays them through a non-blocking pipe.
 * parseRecording() works line by line and gives up at the first bad one; readRecording() puts a
 * size limit in front of it. In RecordingSource, events go from m_pending into the pipe and out
 * through next(). Two key states are kept on the way, the device's and the one the reader was
 * told, and after a drop their difference is queued in m_sync.
 */
#include "Recording.h"

#include <QFile>
#include <QList>

#include <array>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

namespace platform::remote {

namespace {

constexpr qsizetype kMaximumLine = 4096;
constexpr size_t kMaskBytes = Recording::kKeyCount / 8;

// Returns false so that a parser can report and give up in one statement; error may be null.
bool fail(QString *error, qsizetype line, const QString &reason)
{
    if (error)
        *error = QStringLiteral("line %1: %2").arg(line).arg(reason);
    return false;
}

// Fields of a line after its tag, up to a comment.
QList<QByteArray> fieldsOf(const QByteArray &line)
{
    QByteArray body = line.mid(2);
    const qsizetype comment = body.indexOf('#');
    if (comment >= 0)
        body.truncate(comment);
    // simplified() collapses runs of blanks, so split() yields no empty fields between values. An
    // empty body gives one empty field, which the callers' field counts reject.
    return body.simplified().split(' ');
}

bool parseHex(const QByteArray &field, uint max, uint &out)
{
    bool ok = false;
    out = field.toUInt(&ok, 16);
    // A leading sign is refused even where toUInt() would accept it.
    return ok && !field.startsWith('-') && !field.startsWith('+') && out <= max;
}

// "B: tt b0 .. b7": the next eight bytes of the bit mask of event type tt.
bool parseBits(const QByteArray &line, qsizetype number, Recording &recording, std::array<size_t, EV_CNT> &offsets,
               QString *error)
{
    const QList<QByteArray> f = fieldsOf(line);
    uint type = 0;
    if (f.size() != 9 || !parseHex(f[0], 0xff, type))
        return fail(error, number, QStringLiteral("a bits line needs a type and eight bytes"));
    if (type >= EV_CNT)
        return fail(error, number, QStringLiteral("no event type %1").arg(type, 2, 16, QLatin1Char('0')));
    // Every event type has its own offset, so a further line of the same type continues eight
    // bytes on. The mask has 768 / 8 = 96 bytes, so a thirteenth line of one type is refused,
    // which also keeps the key index below within the bitset.
    const size_t offset = offsets[type];
    if (offset + 8 > kMaskBytes)
        return fail(error, number, QStringLiteral("too many bits lines"));
    offsets[type] += 8;
    for (size_t i = 0; i < 8; ++i) {
        uint byte = 0;
        if (!parseHex(f[qsizetype(i) + 1], 0xff, byte))
            return fail(error, number, QStringLiteral("not a byte: %1").arg(QString::fromLatin1(f[qsizetype(i) + 1])));
        // Bytes of other types are checked for form but not kept.
        if (type != EV_KEY)
            continue;
        for (size_t bit = 0; bit < 8; ++bit) {
            // The lowest bit is the lowest code: in the second key line (offset 8), bit 4 of byte
            // i = 2 is key (8 + 2) * 8 + 4 = 84.
            if (byte & (1u << bit))
                recording.keys.set((offset + i) * 8 + bit);
        }
    }
    return true;
}

// "E: seconds.microseconds type code value".
bool parseEvent(const QByteArray &line, qsizetype number, Recording &recording, QString *error)
{
    const QList<QByteArray> f = fieldsOf(line);
    if (f.size() != 4)
        return fail(error, number, QStringLiteral("an event needs a time, a type, a code and a value"));
    const QList<QByteArray> time = f[0].split('.');
    bool secondsOk = false, microsecondsOk = false;
    const qulonglong seconds = time.size() == 2 ? time[0].toULongLong(&secondsOk) : 0;
    const uint microseconds = time.size() == 2 ? time[1].toUInt(&microsecondsOk) : 0;
    // The limit on seconds keeps the sum in microseconds far inside int64_t. The part after the
    // dot counts whole microseconds, so 2.000150 becomes 2000150.
    if (!secondsOk || !microsecondsOk || microseconds > 999'999 || seconds > 1'000'000'000ull
        || f[0].startsWith('+') || f[0].startsWith('-'))
        return fail(error, number, QStringLiteral("not a time: %1").arg(QString::fromLatin1(f[0])));
    uint type = 0, code = 0;
    if (!parseHex(f[1], 0xffff, type) || !parseHex(f[2], 0xffff, code))
        return fail(error, number, QStringLiteral("not a type and code"));
    bool valueOk = false;
    const int value = f[3].toInt(&valueOk);
    if (!valueOk)
        return fail(error, number, QStringLiteral("not a value: %1").arg(QString::fromLatin1(f[3])));
    if (recording.events.size() >= Recording::kMaximumEvents)
        return fail(error, number, QStringLiteral("more than %1 events").arg(Recording::kMaximumEvents));
    recording.events.push_back(RecordedEvent{int64_t(seconds) * 1'000'000 + microseconds,
                                             Event{uint16_t(type), uint16_t(code), int32_t(value)}});
    return true;
}

} // namespace

std::optional<Recording> parseRecording(const QByteArray &text, QString *error)
{
    Recording recording;
    // Mask offset of the next bits line, by event type; it starts at zero for every recording
    // parsed.
    std::array<size_t, EV_CNT> offsets{};
    qsizetype number = 0;
    for (QByteArray line : text.split('\n')) {
        // Counted before blank and comment lines are skipped, so that an error gives the line's
        // position in the text.
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > kMaximumLine) {
            fail(error, number, QStringLiteral("longer than %1 bytes").arg(kMaximumLine));
            return std::nullopt;
        }
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        if (line.size() < 2 || line[1] != ':') {
            fail(error, number, QStringLiteral("not a line of an evemu recording"));
            return std::nullopt;
        }
        bool ok = true;
        switch (line[0]) {
        case 'N':
            recording.name = QString::fromUtf8(line.mid(2).trimmed());
            break;
        case 'B':
            ok = parseBits(line, number, recording, offsets, error);
            break;
        case 'E':
            ok = parseEvent(line, number, recording, error);
            break;
        case 'I': case 'P': case 'A': case 'L': case 'S':
            break; // identity, properties, axes, LEDs, switches: nothing a remote needs
        default:
            ok = fail(error, number, QStringLiteral("not a line of an evemu recording"));
        }
        if (!ok)
            return std::nullopt;
    }
    return recording;
}

std::optional<Recording> readRecording(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    // Far more than a recording of a remote needs: a bounded read of outside data.
    constexpr qint64 kMaximumSize = 64ll << 20;
    // Asking for one byte above the limit tells a file that is too large from one of exactly the
    // limit, without reading the rest.
    const QByteArray text = file.read(kMaximumSize + 1);
    if (text.size() > kMaximumSize) {
        if (error)
            *error = QStringLiteral("larger than %1 bytes").arg(kMaximumSize);
        return std::nullopt;
    }
    return parseRecording(text, error);
}

std::unique_ptr<RecordingSource> RecordingSource::create(const Recording &recording, QString *error)
{
    int fds[2];
    // Both ends are non-blocking: a full pipe makes pump() stop and an empty one makes readOne()
    // return false, where either would otherwise hang the thread that does both.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    // From here the source owns both descriptors and closes them in its destructor.
    std::unique_ptr<RecordingSource> source(new RecordingSource(fds[0], fds[1], recording.keys));
    std::vector<Event> events;
    events.reserve(recording.events.size());
    // The recorded times are left out: events can be read at once, not at their original pace.
    for (const RecordedEvent &e : recording.events)
        events.push_back(e.event);
    source->feed(events);
    return source;
}

RecordingSource::RecordingSource(int read, int write, const std::bitset<Recording::kKeyCount> &keys)
    : m_read(read), m_write(write), m_keys(keys)
{
}

RecordingSource::~RecordingSource()
{
    ::close(m_read);
    ::close(m_write);
}

bool RecordingSource::grab()
{
    m_grabbed = !m_grabRefused;
    return m_grabbed;
}

void RecordingSource::feed(const std::vector<Event> &events)
{
    // New events queue behind those still waiting, which keeps the order even when the pipe is
    // full.
    m_pending.insert(m_pending.end(), events.begin(), events.end());
    pump();
}

// Moves waiting events into the pipe until a write fails. An event leaves the queue only after it
// was written, so a full pipe loses nothing and the next call goes on with the same event.
void RecordingSource::pump()
{
    while (!m_pending.empty()) {
        input_event ev{};
        ev.type = m_pending.front().type;
        ev.code = m_pending.front().code;
        ev.value = m_pending.front().value;
        // A pipe writes a struct this small whole or not at all.
        if (::write(m_write, &ev, sizeof ev) != ssize_t(sizeof ev))
            return;
        m_pending.pop_front();
    }
}

bool RecordingSource::readOne(Event &event)
{
    input_event ev{};
    if (::read(m_read, &ev, sizeof ev) != ssize_t(sizeof ev)) {
        // Events may still wait in m_pending when the pipe is empty, so it is refilled and read
        // once more before giving up.
        pump();
        if (::read(m_read, &ev, sizeof ev) != ssize_t(sizeof ev))
            return false;
    }
    // Refilling after a read keeps the descriptor readable while events remain; a notifier that
    // watches it would otherwise go quiet too early.
    pump();
    event = Event{ev.type, ev.code, ev.value};
    // Done for every event read, including those next() skips after a drop, so that m_deviceKeys
    // stays the device's real state.
    noteState(event, m_deviceKeys);
    return true;
}

void RecordingSource::noteState(const Event &event, std::bitset<Recording::kKeyCount> &state)
{
    // A press (1) and a repeat (2) both count as held, and 0 clears the key. The range check is
    // needed because bitset::set() throws on a code outside it.
    if (event.type == EV_KEY && event.code < state.size())
        state.set(event.code, event.value != 0);
}

ReadStatus RecordingSource::next(Event &event, bool sync)
{
    if (sync) {
        if (m_sync.empty())
            return ReadStatus::Again;
        event = m_sync.front();
        m_sync.pop_front();
        noteState(event, m_clientKeys);
        return ReadStatus::Event;
    }
    // Reading on without finishing a resync skips the rest of it, as libevdev does: its
    // state is the device's all the same.
    for (const Event &rest : m_sync)
        noteState(rest, m_clientKeys);
    m_sync.clear();
    if (!readOne(event))
        return ReadStatus::Again;
    if (event.type == EV_SYN && event.code == SYN_DROPPED) {
        // What came after the drop up to its report is stale; the reader gets the state's
        // change instead.
        Event skipped;
        // Ends at the report or when nothing more can be read.
        while (readOne(skipped) && !(skipped.type == EV_SYN && skipped.code == SYN_REPORT)) {
        }
        // Only differences are sent: a key pressed in the skipped events and still held gives one
        // event of value 1, while one pressed and released there gives none.
        for (size_t code = 0; code < m_deviceKeys.size(); ++code) {
            if (m_deviceKeys.test(code) != m_clientKeys.test(code))
                m_sync.push_back(Event{EV_KEY, uint16_t(code), m_deviceKeys.test(code) ? 1 : 0});
        }
        // The closing report is queued even when no key changed, so a resync yields at least this
        // event before Again.
        m_sync.push_back(Event{EV_SYN, SYN_REPORT, 0});
        return ReadStatus::Dropped;
    }
    noteState(event, m_clientKeys);
    return ReadStatus::Event;
}

} // namespace platform::remote
