// ZVEntryInfo: a file entry's info, the values read from its file's header.
//
// Callers see a dictionary (key -> QVariant). The values every file has (the audio file's
// own fields, VLAudioFile::fileEntry) are kept typed, each in a slot of its own; the rest
// (metadata, a value of another type than its slot's) in a small dictionary beside them.
// A dictionary of QVariants per file held more heap than the file list's text, and each
// cell and sort key found its value by name. What goes in comes out with the same type
// and value, so a reader cannot tell the two apart.
//
// A plain value: no locking (the entry locks around it).
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <cstdint>

class ZVEntryInfo {
public:
    // The typed slots, by the info's key for them (keyForField).
    enum Field : uint8_t {
        Path, Name,                                        // text
        FileSize,                                          // unsigned 64-bit
        Format, Range, Rate, Channels, Samples, Creator,   // unsigned 32-bit
        Length, Max, Difference, Clipped, RMS,             // float
        Markers, Regions, Slices, Loops,                   // signed 64-bit counts
        kFieldCount
    };
    static constexpr int kNoField = -1;

    ZVEntryInfo() = default;
    explicit ZVEntryInfo(const QVariantMap &map);

    // The slot of a key; kNoField for a key kept in the dictionary.
    static int fieldForKey(const QString &key);
    static const QString &keyForField(Field field);

    bool isEmpty() const { return m_present == 0 && m_other.isEmpty(); }
    // Invalid when the key has no value.
    QVariant value(const QString &key) const;
    QVariant value(Field field) const;
    // A typed slot's value without a QVariant, for the file list's cells: false when
    // the slot holds none (the key missing, or its value of another type and so kept
    // in the dictionary) or is not of that kind.
    bool unsignedValue(Field field, quint64 *out) const; // FileSize ... Creator
    bool textValue(Field field, QString *out) const;     // Path, Name
    // An invalid value removes the key.
    void insert(const QString &key, const QVariant &value);
    QVariantMap toMap() const;

private:
    bool has(Field field) const { return (m_present >> field) & 1u; }
    // Stores the value in its slot when it has the slot's type (and range); answers
    // whether it did.
    bool store(Field field, const QVariant &value);

    uint32_t m_present = 0; // a bit per Field
    std::array<QString, 2> m_texts;
    quint64 m_fileSize = 0;
    std::array<uint32_t, 6> m_unsigned{};
    std::array<float, 5> m_floats{};
    // The counts are small: kept in 32 bits, a larger one goes to the dictionary.
    std::array<int32_t, 4> m_counts{};
    QVariantMap m_other;
};
