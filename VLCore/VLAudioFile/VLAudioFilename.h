// The name record of one audio file on disk: a single file, or a split set of one mono
// file per channel whose names differ only by a channel abbreviation.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class VLError;
class VLTypedStreamReader;
class VLTypedStreamWriter;

// One abbreviation set: the channel-format name (the resource name without ".abbr") and
// the abbreviations in channel order.
using VLAbbreviationSet = std::pair<QString, QStringList>;
// Abbreviation sets in visiting order (the folder's listing order).
using VLAbbreviationSets = std::vector<VLAbbreviationSet>;

// A plain, copyable value: copying the object is the record's `copy`. It never opens a
// file; parsing a split member only tests which member files exist. Use one record from
// one thread at a time (distinct records on different threads are fine).
//
// Split naming schemes, with base b, number n, extension e and abbreviation a:
//   0 single file      b[_nnn][.e]
//   1 extension        b[_nnn].a
//   2 dash             b[_nnn]-a[.e]
//   3 dotted           b[_nnn].a[.e]
//   4 parenthesised    b[_nnn].e(a)
class VLAudioFilename {
public:
    enum : uint32_t {
        SingleFile = 0,
        SchemeExtension = 1,
        SchemeDash = 2,
        SchemeDotted = 3,
        SchemeParenthesised = 4,
    };
    // The number value that means "no sequence number".
    static constexpr uint32_t kNoNumber = 0x7FFFFFFF;

    // The seven fields in archive order (scheme, directory, filename, number, extension,
    // channelFormat, channelAbbreviations); the archive coder reads and writes these.
    struct Fields {
        uint32_t scheme = SingleFile;
        QString directory;
        QString filename; // the base name
        uint32_t number = kNoNumber;
        std::optional<QString> extension;
        std::optional<QString> channelFormat;
        std::optional<QStringList> channelAbbreviations;
        bool operator==(const Fields &) const = default;
    };

    // An empty single-file record (no name); mainly the target of archive decoding.
    VLAudioFilename() = default;
    explicit VLAudioFilename(Fields fields) : m(std::move(fields)) {}
    // Parses the path and, for a split member, finds the abbreviation set on disk.
    explicit VLAudioFilename(const QString &path);
    static VLAudioFilename createWithPath(const QString &path) { return VLAudioFilename(path); }

    // A record parsed from the new path that keeps this record's channel format and
    // abbreviations (nothing need exist at the new place yet).
    VLAudioFilename filenameMovedToPath(const QString &path) const;
    VLAudioFilename copy() const { return *this; }

    const Fields &fields() const { return m; }

    // The sequential archive (typed stream) of the seven fields in their order; scheme and
    // number as unsigned 32-bit values, the texts and the array as objects (nil when absent).
    void encodeWithCoder(VLTypedStreamWriter &coder) const;
    // Nothing with the error when the archive is damaged or ends early.
    static std::optional<VLAudioFilename> createWithCoder(VLTypedStreamReader &coder, VLError *error = nullptr);
    bool operator==(const VLAudioFilename &) const = default;

    // Names. An index at or beyond the number of abbreviations names channel 0. A split
    // record without abbreviations names its members with "*". A scheme above 4 yields a
    // null name and path.
    QString filenameForChannel(uint32_t channel) const;
    QString filename() const { return filenameForChannel(0); }
    QStringList filenames() const;
    // The name with "*" in place of the abbreviation; the single name in scheme 0.
    QString displayName() const;
    QString pathForChannel(uint32_t channel) const;
    QString path() const { return pathForChannel(0); }
    QStringList paths() const;
    QString displayPath() const;
    // Whether a file exists at any of the record's paths.
    bool anyPathExists() const;
    // Sets the next number from *next (advanced past it) at which no member of the set
    // exists, and answers the paths: one number for the whole set, so a member never joins
    // another set's files. None when the numbers run out.
    std::optional<QStringList> nextFreeNumber(uint32_t *next);

    const QString &directory() const { return m.directory; }
    // The base name (archived as "filename"; `filename()` is the name of channel 0).
    const QString &baseName() const { return m.filename; }
    uint32_t scheme() const { return m.scheme; }
    uint32_t number() const { return m.number; }
    const std::optional<QString> &extension() const { return m.extension; }
    const std::optional<QStringList> &channelAbbreviations() const { return m.channelAbbreviations; }
    // The number of abbreviations; 1 when there are none.
    uint32_t numberOfFiles() const;
    bool isSplitFileFormat() const { return m.scheme != SingleFile; }
    const std::optional<QString> &splitFileChannelFormat() const { return m.channelFormat; }

    void setScheme(uint32_t scheme) { m.scheme = scheme; }
    // kNoNumber removes the number.
    void setNumber(uint32_t number) { m.number = number; }
    // Replaces the extension, except that "aif" and "aiff" never replace each other.
    void setExtension(const std::optional<QString> &extension);
    // Picks the last abbreviation set of exactly `count` entries, else "00", "01", ...;
    // does nothing in scheme 0.
    void setNumberOfFiles(uint32_t count);

    // The abbreviations a parsed name may carry, in order; "*" (the last) means any channel.
    static const QStringList &recognisedAbbreviations();
    // The sets every record consults: the compiled-in ":/VLChannelAbbreviations" resources,
    // or the sets installed by setAbbreviationSetsForTesting. Thread-safe.
    static VLAbbreviationSets abbreviationSets();
    // Loads every "<format>.abbr" XML property list (root: array of strings) of a folder,
    // in name order ignoring case; a file that cannot be read gives an empty set.
    static VLAbbreviationSets abbreviationSetsInFolder(const QString &folder);
    // Replaces the sets for tests; std::nullopt restores the compiled-in ones.
    static void setAbbreviationSetsForTesting(std::optional<VLAbbreviationSets> sets);

private:
    QString filenameForChannelAbbreviation(const QString &abbreviation) const;
    QString pathForChannelAbbreviation(const QString &abbreviation) const;
    bool filesExistForChannelAbbreviations(const QStringList &abbreviations) const;
    void findAbbreviationSetOnDisk(const QString &writtenAbbreviation);

    Fields m;
};
