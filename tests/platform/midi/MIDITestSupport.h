/*
 * Lets the MIDI tests write packet lists, read them back and count logged warnings. makeList and
 * readList share one layout, a four-byte packet count and then for each packet an eight-byte
 * stamp, a two-byte length and the data, so a change to one must be made in the other.
 * WarningCatcher replaces Qt's process-wide message handler while it lives.
 */
#pragma once

// Packet lists written and read by the tests' own byte-by-byte code (not the library's),
// and a catcher for the warnings the input side logs.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <cstring>
#include <vector>

namespace miditest {

using Bytes = std::vector<uint8_t>;

struct TimedBytes {
    uint64_t stamp = 0;
    Bytes bytes;
    bool operator==(const TimedBytes &) const = default;
};

// Little-endian, as the host is: the layout spelled out byte by byte.
inline Bytes makeList(const std::vector<TimedBytes> &packets)
{
    Bytes out;
    const uint32_t count = uint32_t(packets.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(count >> (8 * i)));
    for (const TimedBytes &p : packets) {
        for (int i = 0; i < 8; ++i)
            out.push_back(uint8_t(p.stamp >> (8 * i)));
        // Two length bytes limit a packet to 65,535 bytes of data.
        out.push_back(uint8_t(p.bytes.size()));
        out.push_back(uint8_t(p.bytes.size() >> 8));
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }
    return out;
}

inline Bytes makeList(const std::vector<Bytes> &packets)
{
    std::vector<TimedBytes> timed;
    for (const Bytes &b : packets)
        timed.push_back({0, b});
    return makeList(timed);
}

inline std::vector<TimedBytes> readList(const Bytes &list)
{
    std::vector<TimedBytes> out;
    // An empty buffer reads as no messages, but one of one to three bytes makes at() throw.
    if (list.empty())
        return out;
    size_t at = 0;
    // Widened to 64 bits because the stamp's last byte is shifted by 56.
    auto byte = [&](size_t i) { return uint64_t(list.at(i)); };
    const uint32_t count = uint32_t(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
    at = 4;
    for (uint32_t n = 0; n < count; ++n) {
        TimedBytes p;
        for (int i = 0; i < 8; ++i)
            p.stamp |= byte(at + i) << (8 * i);
        const size_t length = size_t(byte(at + 8) | byte(at + 9) << 8);
        at += 10;
        if (at + length > list.size())
            throw std::out_of_range("packet past the list's end");
        p.bytes.assign(list.begin() + long(at), list.begin() + long(at + length));
        at += length;
        out.push_back(std::move(p));
    }
    // Throws so that a wrong count or length can't pass unnoticed.
    if (at != list.size())
        throw std::length_error("bytes after the last packet");
    return out;
}

// Collects qWarning() texts while it lives.
class WarningCatcher {
public:
    // Only one catcher may live at a time, since s_caught is shared and the destructor clears it.
    WarningCatcher() { s_caught = &m_texts; m_previous = qInstallMessageHandler(&handle); }
    ~WarningCatcher()
    {
        qInstallMessageHandler(m_previous);
        s_caught = nullptr;
    }
    const QStringList &texts() const { return m_texts; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        // Other message types are swallowed, not handed to the previous handler.
        if (type == QtWarningMsg && s_caught)
            s_caught->append(text);
    }
    static inline QStringList *s_caught = nullptr;
    QStringList m_texts;
    QtMessageHandler m_previous = nullptr;
};

} // namespace miditest
