/*
 * Describes the metadata keys that the program shows and edits, and registers them. A static table
 * of rows, one per key, is turned by description() into VLMetadataKey values, which registerAll()
 * passes to VLMetadata together with the formatter classes registered by name. Beside this stand
 * fixed key lists for groups such as broadcast wave, iXML, MIDI and musical values, which callers
 * can read without any registration. The lists and the table are tied only by the spelling of the
 * keys, so a renamed key must change in both.
 */
#include "VLMetadataKeys.h"

#include "VLAudioFile.h"
#include "VLBase.h"
#include "VLFormatters.h"
#include "VLMusicFormatters.h"
#include "VLRegistry.h"

namespace {

// Class names of the edit actions. Rows hold pointers to these four objects, and description()
// tells the creator action by its address, not by its text, so a row must point at the object
// itself and not at a copy.
const QString kSetMetadata = QStringLiteral("ZVActionSetMetadata");
const QString kSetMIDIProperty = QStringLiteral("ZVActionSetMIDIProperty");
const QString kSetMusicalProperty = QStringLiteral("ZVActionSetMusicalProperty");
const QString kSetCreator = QStringLiteral("ZVActionSetCreator");

// Entry statuses of the workspace: 1 opened, 3 analysed.
constexpr int kStatusOpened = 1;
constexpr int kStatusAnalysed = 3;

// One line of the table in registryTable(), in plain C strings so that the table stays compact. An
// empty string means that the key has no formatter, CAF name or Vorbis name. The fields are filled
// by position, so a new field needs a value in the same place in the rows.
struct Row {
    const char *key;
    const char *title;
    uint32_t categories;
    const char *formatter;
    const QString *action; // null: not editable
    bool inlineEditing;
    const char *cafName;
    const char *vorbisName;
    int minimumStatus;
};

// Expands a row into the registry's form and derives what the row does not spell out: whether the
// key is mutable, which formats are excluded and whether it belongs to the Ogg Vorbis category.
// For "genre" the action is set, so each format whose metadata header cannot be updated is
// excluded. For "creator" and for the read-only "path" the exclusion list stays empty.
VLMetadataKey description(const Row &r)
{
    VLMetadataKey k;
    // Latin-1 conversion is enough because the row strings are plain ASCII; a title with
    // characters outside Latin-1 would come out wrong here.
    k.key = QString::fromLatin1(r.key);
    k.title = QString::fromLatin1(r.title);
    k.categoryMask = r.categories;
    k.formatterSelector = QString::fromLatin1(r.formatter);
    if (r.action)
        k.actionClassName = *r.action;
    // A key is mutable exactly when its row names an action, so an editable key without an action
    // class cannot arise. Inline editing is a separate flag: the text rows are mutable but have it
    // off.
    k.isMutable = r.action != nullptr;
    k.inlineEditing = r.inlineEditing;
    k.infoDictionaryFormatKey = QString::fromLatin1(r.cafName);
    k.oggVorbisFormatKey = QString::fromLatin1(r.vorbisName);
    k.minimumStatus = r.minimumStatus;
    // The property actions store text, MIDI and musical values in the containers whose
    // headers can be updated in place (musical values in 'VLmd' where no beats header
    // exists); in the others an edit could not be read back. The creator lives beside
    // the file, in every format.
    if (r.action && r.action != &kSetCreator)
        for (const VLAudioFile::FormatInfo &f : VLAudioFile::formatTable())
            if (!VLAudioFile::canUpdateMetadataHeader(f.format))
                k.excludeFormats.append(f.format);
    // The Vorbis category follows from the Vorbis name and is added to the row's own categories:
    // "genre" ends up in both Text and Ogg Vorbis, while "keywords", without such a name, stays in
    // Text alone. Rows therefore need not set this bit themselves.
    if (!k.oggVorbisFormatKey.isEmpty())
        k.categoryMask |= VLMetadataCategoryOggVorbis;
    return k;
}

} // namespace

namespace VLMetadataKeys {

// Ties each text key to two four-character chunk codes and to its Sound Designer title. The codes
// in the second column, such as INAM and ICOP, are those of RIFF INFO chunks. The list is built on
// the first call and kept until the program ends, so the returned reference stays valid.
const QList<VLTextMetadataKey> &textKeys()
{
    // The last column is matched against outside titles and is not the display title: "metaName"
    // is "Name" here but is shown as "Title" in the registry. The four-character codes must keep
    // their exact length, as with the trailing space in "(c) ".
    static const QList<VLTextMetadataKey> keys = {
        {"metaName", VLFourCC("NAME"), VLFourCC("INAM"), "Name"},
        {"genre", VLFourCC("GENR"), VLFourCC("IGNR"), "Genre"},
        {"keywords", VLFourCC("KEYW"), VLFourCC("IKEY"), "Keywords"},
        {"author", VLFourCC("AUTH"), VLFourCC("IAUT"), "Author"},
        {"originalArtist", VLFourCC("OART"), VLFourCC("IART"), "Original Artist"},
        {"originalMedium", VLFourCC("OMED"), VLFourCC("IMED"), "Original Medium"},
        {"originalDimensions", VLFourCC("ODIM"), VLFourCC("IDIM"), "Original Dimensions"},
        {"digitizationSource", VLFourCC("DIGS"), VLFourCC("ISRF"), "Digitization Source"},
        {"commissionedBy", VLFourCC("CMSB"), VLFourCC("ICMS"), "Commissioned By"},
        {"sourceSupplier", VLFourCC("SRCS"), VLFourCC("ISRC"), "Source Supplier"},
        {"engineers", VLFourCC("ENGS"), VLFourCC("IENG"), "Engineers"},
        {"digitizer", VLFourCC("DGTZ"), VLFourCC("ITCH"), "Digitizer"},
        {"cropped", VLFourCC("CRPD"), VLFourCC("ICRP"), "Cropped"},
        {"archivalLocation", VLFourCC("ARCH"), VLFourCC("IARL"), "Archival Location"},
        {"product", VLFourCC("PROD"), VLFourCC("IPRD"), "Product"},
        {"copyright", VLFourCC("(c) "), VLFourCC("ICOP"), "Copyright"},
        {"softwarePackage", VLFourCC("SOFT"), VLFourCC("ISFT"), "Software Package"},
        {"creationDate", VLFourCC("CRED"), VLFourCC("ICRD"), "Creation Date"},
        {"comments", VLFourCC("COMT"), VLFourCC("ICMT"), "Comments"},
        {"annotation", VLFourCC("ANNO"), VLFourCC("IANN"), "Annotation"},
        {"subject", VLFourCC("SUBJ"), VLFourCC("ISBJ"), "Subject"},
    };
    return keys;
}

// Looks through the list from the front and compares the whole title, case included: "Original
// Artist" gives "originalArtist", while "original artist" gives an empty string. Callers must take
// the empty result as an unknown title.
QString keyForSoundDesignerTitle(const QString &title)
{
    for (const VLTextMetadataKey &k : textKeys())
        if (k.soundDesignerTitle == title)
            return k.key;
    return {};
}

// Each of these keys also has a row in registryTable(). There "timeReference" and "smpteUMID" have
// no action, so being in this list does not mean that a key can be edited.
const QStringList &broadcastWaveKeys()
{
    static const QStringList keys = {"description", "originator", "originatorReference",
                                     "originationDate", "originationTime", "timeReference",
                                     "smpteUMID", "codingHistory"};
    return keys;
}

// "genre" is shared with textKeys(), and the registry holds a single row for it; a second row
// would describe the same key twice.
const QStringList &appleLoopKeys()
{
    static const QStringList keys = {"instrumentCategory", "instrument", "genre", "descriptors"};
    return keys;
}

// All of these keys have a row in the iXML category. The plain values can be edited, while
// "speed", "history", "file_set", "sync_point_list" and "track_list" are read-only there.
const QStringList &iXMLKeys()
{
    static const QStringList keys = {"circled", "file_set", "file_uid", "history", "note",
                                     "project", "scene", "speed", "sync_point_list", "take",
                                     "tape", "track_list", "ubits", "user"};
    return keys;
}

// Holds two spellings of the same seven values: the short keys, which have registry rows, and the
// spaced forms such as "MIDI Base Note", which have none. Case matters, as "detune" and "Detune"
// are separate entries.
const QStringList &midiKeys()
{
    static const QStringList keys = {"baseNote", "detune", "gain", "lowNote", "highNote",
                                     "lowVelocity", "highVelocity", "MIDI Base Note", "Detune",
                                     "Gain", "MIDI Low Note", "MIDI High Note",
                                     "MIDI Low Velocity", "MIDI High Velocity"};
    return keys;
}

// Mixes the registered keys with further spellings and parts. "eighthBeats", "meterNumerator" and
// "meterDenominator" have no row of their own, nor do the spaced forms. "Key" is the exception
// among the capitalised ones: it has a row, with an empty title and no category, beside the
// editable "key".
const QStringList &musicalKeys()
{
    static const QStringList keys = {"tempo", "timeSignature", "barsBeats", "key", "scale",
                                     "playbackType", "eighthBeats", "meterNumerator",
                                     "meterDenominator", "Eighth Beats", "Meter Numerator",
                                     "Meter Denominator", "Key", "Scale", "Playback Type"};
    return keys;
}

// Builds a new list on each call, in the order of the rows. To add a key, add a row here and,
// where it belongs to one of the groups above, its name to that list as well.
QList<VLMetadataKey> registryTable()
{
    // These pointers fill the action column, where nullptr makes a row read-only. The creator row
    // takes &kSetCreator directly, as it is the only one with that action.
    const QString *text = &kSetMetadata;
    const QString *midi = &kSetMIDIProperty;
    const QString *musical = &kSetMusicalProperty;
    // Short names for the category bits, so that a row fits on a line. The Ogg Vorbis bit has none
    // because description() adds it.
    constexpr uint32_t F = VLMetadataCategoryFile, A = VLMetadataCategoryAnalysis,
                       M = VLMetadataCategoryMIDI, U = VLMetadataCategoryMusical,
                       T = VLMetadataCategoryText, X = VLMetadataCategoryIXML;
    // S3 is asked for by the four measured values only: "max", "rms", "difference" and "clipped".
    // Markers, regions, slices and loops share their category but need no more than an opened
    // file.
    constexpr int S1 = kStatusOpened, S3 = kStatusAnalysed;
    // key, title, categories, formatter, action, inline, CAF name, Vorbis name, status
    const Row rows[] = {
        // The file entry's own values: in every file's info, never in its metadata.
        {"name", "Name", F, "", nullptr, false, "", "", S1},
        {"path", "Path", F, "", nullptr, false, "", "", S1},
        {"format", "Format", F, "formatFormatter", nullptr, false, "", "", S1},
        {"range", "Range", F, "bitRangeFormatter", nullptr, false, "", "", S1},
        {"rate", "Rate", F, "sampleRateFormatter", nullptr, false, "", "", S1},
        {"fileSize", "File Size", F, "fileSizeFormatter", nullptr, false, "", "", S1},
        {"samples", "Samples", F, "samplesFormatter", nullptr, false, "", "", S1},
        {"channels", "Channels", F, "channelsFormatter", nullptr, false, "", "", S1},
        {"length", "Length", F, "timeFormatter", nullptr, false, "", "", S1},
        {"creator", "Creator", F, "creatorFormatter", &kSetCreator, true, "", "", S1},
        {"max", "Max", A, "decibelFormatter", nullptr, false, "", "", S3},
        {"rms", "RMS", A, "decibelFormatter", nullptr, false, "", "", S3},
        {"difference", "Difference", A, "differenceFormatter", nullptr, false, "", "", S3},
        {"clipped", "Clipped", A, "clippedFormatter", nullptr, false, "", "", S3},
        {"markers", "Markers", A, "", nullptr, false, "", "", S1},
        {"regions", "Regions", A, "", nullptr, false, "", "", S1},
        {"slices", "Slices", A, "", nullptr, false, "", "", S1},
        {"loops", "Loops", A, "", nullptr, false, "", "", S1},
        // MIDI.
        {"baseNote", "Base Note", M, "midiNoteFormatter", midi, true, "", "", S1},
        {"lowNote", "Low Note", M, "midiNoteFormatter", midi, true, "", "", S1},
        {"highNote", "High Note", M, "midiNoteFormatter", midi, true, "", "", S1},
        {"lowVelocity", "Low Velocity", M, "", midi, true, "", "", S1},
        {"highVelocity", "High Velocity", M, "", midi, true, "", "", S1},
        {"detune", "Detune", M, "detuneFormatter", midi, true, "", "", S1},
        {"gain", "Gain", M, "gainFormatter", midi, true, "", "", S1},
        // Musical.
        {"tempo", "Tempo", U, "tempoFormatter", musical, true, "tempo", "", S1},
        {"timeSignature", "Time Signature", U, "timeSignatureFormatter", musical, true, "", "", S1},
        {"barsBeats", "Bars | Beats", U, "barsBeatsFormatter", musical, true, "", "", S1},
        {"key", "Key", U, "keyFormatter", musical, true, "", "", S1},
        {"scale", "Scale", U, "scaleFormatter", musical, true, "", "", S1},
        {"playbackType", "Playback Type", U, "playbackTypeFormatter", musical, true, "", "", S1},
        // The text form of the key that CAF files carry ("C", "F#m").
        {"Key", "", 0, "", nullptr, false, "key signature", "", S1},
        // Text metadata ("metaName" is titled "Title": "Name" is the file's name).
        {"metaName", "Title", T, "", text, false, "", "title", S1},
        {"genre", "Genre", T, "", text, false, "genre", "genre", S1},
        {"keywords", "Keywords", T, "", text, false, "", "", S1},
        {"author", "Author", T, "", text, false, "", "", S1},
        {"originalArtist", "Original Artist", T, "", text, false, "", "", S1},
        {"originalMedium", "Original Medium", T, "", text, false, "", "", S1},
        {"originalDimensions", "Original Dimensions", T, "", text, false, "", "", S1},
        {"digitizationSource", "Digitization Source", T, "", text, false, "", "", S1},
        {"commissionedBy", "Commissioned By", T, "", text, false, "", "", S1},
        {"sourceSupplier", "Source Supplier", T, "", text, false, "", "", S1},
        {"engineers", "Engineers", T, "", text, false, "", "", S1},
        {"digitizer", "Digitizer", T, "", text, false, "", "", S1},
        {"cropped", "Cropped", T, "", text, false, "", "", S1},
        {"archivalLocation", "Archival Location", T, "", text, false, "", "", S1},
        {"product", "Product", T, "", text, false, "", "", S1},
        {"copyright", "Copyright", T, "", text, false, "copyright", "copyright", S1},
        {"softwarePackage", "Software Package", T, "", text, false, "", "", S1},
        {"creationDate", "Creation Date", T, "", text, false, "", "", S1},
        {"comments", "Comments", T, "", text, false, "comments", "comment", S1},
        {"annotation", "Annotation", T, "", text, false, "", "", S1},
        {"subject", "Subject", T, "", text, false, "", "", S1},
        // Broadcast wave.
        {"description", "Description", T, "", text, false, "", "description", S1},
        {"originator", "Originator", T, "", text, false, "", "", S1},
        {"originatorReference", "Originator Reference", T, "", text, false, "", "", S1},
        {"originationDate", "Origination Date", T, "", text, false, "", "", S1},
        {"originationTime", "Origination Time", T, "", text, false, "", "", S1},
        {"timeReference", "Time Reference", T, "", nullptr, false, "", "", S1},
        {"smpteUMID", "SMPTE UMID", T, "dataFormatter", nullptr, false, "", "", S1},
        {"codingHistory", "Coding History", T, "", text, false, "", "", S1},
        // The 'APLL' loop format ("genre" above).
        {"instrumentCategory", "Instrument Category", T, "", text, false, "", "", S1},
        {"instrument", "Instrument", T, "", text, false, "", "", S1},
        {"descriptors", "Descriptors", T, "", nullptr, false, "", "", S1},
        // Song metadata of CAF files and exports.
        {"title", "Song Title", T, "", text, false, "title", "title", S1},
        {"artist", "Artist", T, "", text, false, "artist", "artist", S1},
        {"album", "Album", T, "", text, false, "album", "album", S1},
        {"composer", "Composer", T, "", text, false, "composer", "composer", S1},
        {"lyricist", "Lyricist", T, "", text, false, "lyricist", "lyricist", S1},
        {"year", "Year", T, "", text, false, "year", "date", S1},
        {"trackNumber", "Track Number", T, "", text, false, "track number", "tracknumber", S1},
        {"recordedDate", "Recorded Date", T, "", text, false, "recorded date", "", S1},
        {"sourceEncoder", "Source Encoder", T, "", text, false, "source encoder", "", S1},
        {"encodingApplication", "Encoding Application", T, "", text, false, "encoding application",
         "encoder", S1},
        {"nominalBitRate", "Nominal Bit Rate", T, "", nullptr, false, "nominal bit rate", "", S1},
        {"channelLayout", "Channel Layout", T, "", nullptr, false, "channel layout", "", S1},
        // iXML.
        {"project", "Project", X, "", text, false, "", "", S1},
        {"scene", "Scene", X, "", text, false, "", "", S1},
        {"take", "Take", X, "", text, false, "", "", S1},
        {"tape", "Tape", X, "", text, false, "", "", S1},
        {"circled", "Circled", X, "", text, false, "", "", S1},
        {"note", "Note", X, "", text, false, "", "", S1},
        {"user", "User", X, "", text, false, "", "", S1},
        {"ubits", "UBits", X, "", text, false, "", "", S1},
        {"file_uid", "File UID", X, "", text, false, "", "", S1},
        {"speed", "Speed", X, "", nullptr, false, "", "", S1},
        {"history", "History", X, "", nullptr, false, "", "", S1},
        {"file_set", "File Set", X, "", nullptr, false, "", "", S1},
        {"sync_point_list", "Sync Point List", X, "", nullptr, false, "", "", S1},
        {"track_list", "Track List", X, "", nullptr, false, "", "", S1},
    };
    // The rows hold pointers to literals and to the action names, while description() makes
    // QString values from them, so the finished list does not depend on the local array.
    QList<VLMetadataKey> table;
    table.reserve(qsizetype(std::size(rows)));
    for (const Row &r : rows)
        table.append(description(r));
    return table;
}

// Fills the registries with the key descriptions and with the formatters for the musical, MIDI and
// format columns. Nothing in this code calls it by itself, so the program must do so before it
// looks up these keys or formatter classes.
void registerAll()
{
    VLMetadata::registerKeys(registryTable());
    // The registered name is a string typed by hand, not derived from the class, so renaming a
    // formatter means changing both. Each class registered here has a matching selector in the
    // table, such as "keyFormatter" for VLKeyFormatter; other selectors, such as
    // "decibelFormatter", have no registration in this function.
    VLClassRegistry<VLFormatter>::registerClass<VLKeyFormatter>(QStringLiteral("VLKeyFormatter"));
    VLClassRegistry<VLFormatter>::registerClass<VLScaleFormatter>(QStringLiteral("VLScaleFormatter"));
    VLClassRegistry<VLFormatter>::registerClass<VLPlaybackTypeFormatter>(
        QStringLiteral("VLPlaybackTypeFormatter"));
    VLClassRegistry<VLFormatter>::registerClass<VLFormatFormatter>(QStringLiteral("VLFormatFormatter"));
    VLClassRegistry<VLFormatter>::registerClass<VLMIDINoteFormatter>(QStringLiteral("VLMIDINoteFormatter"));
    VLClassRegistry<VLFormatter>::registerClass<VLTimeSignatureFormatter>(
        QStringLiteral("VLTimeSignatureFormatter"));
    VLClassRegistry<VLFormatter>::registerClass<VLBarsBeatsFormatter>(QStringLiteral("VLBarsBeatsFormatter"));
}

} // namespace VLMetadataKeys
