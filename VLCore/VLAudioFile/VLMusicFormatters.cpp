/*
 * Converts musical numbers to display text and typed text back to numbers. Displaying picks a name
 * from a table, or splits a packed number, and gives an empty string where there is nothing to
 * show. Parsing trims the text, checks it fully and only then writes the object, so a refusal
 * coded here returns false, leaves the caller's object untouched and fills the error text if a
 * place for it was given. A null object pointer turns a parse into a mere check. Keys and MIDI
 * notes share one note-name parser, scale and playback types one named-number pair, and meters and
 * lengths one pair parser.
 */
#include "VLMusicFormatters.h"

#include "VLBase.h"
#include "VLValue.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

void setError(QString *errorDescription, const QString &text)
{
    if (errorDescription)
        *errorDescription = text;
}

// A whole decimal integer within 32 bits ("-3", "+12"); false for anything else.
bool parseInteger(const QString &text, int32_t *value)
{
    // The value is written only on success, so callers can preset a default and keep it when the
    // text is refused.
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (ok)
        *value = v;
    return ok;
}

// The display text of a named number: "" for none (0, missing, not a number), the
// name when there is one, digits otherwise.
QString namedNumberString(const QVariant &value, const char *const names[], int count)
{
    // Text passes too, because a dictionary may hold the number as a string; other variant types
    // count as missing.
    if (!VLValue::isNumber(value) && !VLValue::isString(value))
        return {};
    const int32_t v = VLValue::toInt32(value);
    if (v == 0)
        return {};
    // Names are numbered from 1, hence the shift by one. A number without a name, such as 7 or -1,
    // falls through to digits, which namedNumberValue accepts again, so it survives a round trip
    // through the text.
    if (v > 0 && v <= count)
        return QCoreApplication::translate("VLMusicFormatters", names[v - 1]);
    return QString::number(v);
}

// Reads a whole number first, then looks for a name. `aliases` must be lower case, since the text
// is lowered before the search, and `values` must run parallel to it. Empty text skips both steps
// and stores 0, the value for none.
bool namedNumberValue(QVariant *object, const QString &string, const QStringList &aliases,
                      const QList<int32_t> &values, QString *errorDescription,
                      const QString &refusal)
{
    const QString text = string.trimmed();
    int32_t v = 0;
    // An integer is taken as it is, even without a name: "7" gives 7.
    if (!text.isEmpty() && !parseInteger(text, &v)) {
        const qsizetype i = aliases.indexOf(text.toLower());
        if (i < 0) {
            setError(errorDescription, refusal);
            return false;
        }
        v = values[i];
    }
    if (object)
        *object = QVariant(int(v));
    return true;
}

// Indexed by semitones above C. Keys and MIDI notes both take their names from here, so reordering
// changes both.
const char *const kKeyNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                   "F#", "G", "G#", "A", "A#", "B"};

// A note letter, case-insensitive, with at most one sharp or flat: semitones above C
// (-1 for "Cb", 12 for "B#") and the index after it. False when the text starts with no
// note letter.
bool parseNoteName(const QString &text, int *semitones, qsizetype *end)
{
    // The table starts at A while semitones count from C, so A is 9 and B is 11, and C at index 2
    // is 0.
    static const int kLetterSemitones[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    if (text.isEmpty())
        return false;
    const char16_t letter = text[0].toUpper().unicode();
    if (letter < u'A' || letter > u'G')
        return false;
    int v = kLetterSemitones[letter - u'A'];
    qsizetype i = 1;
    if (i < text.size()) {
        // Only a lower-case 'b' is a flat, although the letter itself may have either case: "bb"
        // is B flat, 10. A second accidental stays in the rest of the text, where the callers
        // refuse it, as with "C##".
        const char16_t c = text[i].unicode();
        if (c == u'#' || c == u'\u266F') {
            ++v;
            ++i;
        } else if (c == u'b' || c == u'\u266D') {
            --v;
            ++i;
        }
    }
    *semitones = v;
    *end = i;
    return true;
}

} // namespace

// ---------------------------------------------------------------- keys

QString VLKeyFormatter::nameForKey(int32_t key)
{
    // The remainder of a negative number can be negative in C++, which would index before the
    // table.
    if (key < 0)
        return {};
    return QString::fromLatin1(kKeyNames[key % 12]);
}

QString VLKeyFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!VLValue::isNumber(value) && !VLValue::isString(value))
        return {};
    return nameForKey(VLValue::toInt32(value));
}

bool VLKeyFormatter::getObjectValue(QVariant *object, const QString &string,
                                    QString *errorDescription) const
{
    const QString text = string.trimmed();
    // An invalid variant stands for no key here because 0 is already C. VLMusicalMetadata::key
    // turns it into -1.
    if (text.isEmpty()) {
        if (object)
            *object = QVariant();
        return true;
    }
    int semitones = 0;
    qsizetype i = 0;
    if (!parseNoteName(text, &semitones, &i)) {
        setError(errorDescription,
                 QCoreApplication::translate("VLKeyFormatter", "The text is not a musical key."));
        return false;
    }
    static const QStringList kModes = {"", "m", "min", "minor", "maj", "major"};
    // Whatever follows the note must be a known mode, so "F# minor" passes and "F#x" does not. The
    // mode is then dropped: "Am" and "A" both give 9.
    if (!kModes.contains(text.mid(i).trimmed().toLower())) {
        setError(errorDescription,
                 QCoreApplication::translate("VLKeyFormatter", "The text is not a musical key."));
        return false;
    }
    // Adding 12 before the remainder keeps "Cb" in range: -1 becomes 11. "B#" is 12, then 24 % 12
    // = 0.
    if (object)
        *object = QVariant(int((semitones + 12) % 12));
    return true;
}

// ---------------------------------------------------------------- scale types

QString VLScaleFormatter::stringForObjectValue(const QVariant &value) const
{
    // The order is the stored value, beginning at 1. The translation context must match the one
    // namedNumberString looks up.
    static const char *const names[] = {QT_TRANSLATE_NOOP("VLMusicFormatters", "Minor"),
                                        QT_TRANSLATE_NOOP("VLMusicFormatters", "Major"),
                                        QT_TRANSLATE_NOOP("VLMusicFormatters", "Neither"),
                                        QT_TRANSLATE_NOOP("VLMusicFormatters", "Both")};
    return namedNumberString(value, names, 4);
}

bool VLScaleFormatter::getObjectValue(QVariant *object, const QString &string,
                                      QString *errorDescription) const
{
    // The two lists pair up by position and must agree with the order of the names shown for these
    // values.
    return namedNumberValue(object, string, {"minor", "major", "neither", "both"}, {1, 2, 3, 4},
                            errorDescription,
                            QCoreApplication::translate("VLScaleFormatter",
                                                        "The text is not a scale type."));
}

// ---------------------------------------------------------------- playback types

QString VLPlaybackTypeFormatter::stringForObjectValue(const QVariant &value) const
{
    static const char *const names[] = {QT_TRANSLATE_NOOP("VLMusicFormatters", "Loop"),
                                        QT_TRANSLATE_NOOP("VLMusicFormatters", "One-Shot")};
    return namedNumberString(value, names, 2);
}

bool VLPlaybackTypeFormatter::getObjectValue(QVariant *object, const QString &string,
                                             QString *errorDescription) const
{
    // Three spellings share the value 2, so the value list repeats it to stay parallel to the
    // aliases.
    return namedNumberValue(object, string, {"loop", "one-shot", "one shot", "oneshot"},
                            {1, 2, 2, 2}, errorDescription,
                            QCoreApplication::translate("VLPlaybackTypeFormatter",
                                                        "The text is not a playback type."));
}

// ---------------------------------------------------------------- format codes

namespace {
constexpr uint32_t kNeXTSunFormat = VLFourCC("ULAW");
const QString kNeXTSunName = QStringLiteral("AU");
} // namespace

QString VLFormatFormatter::stringForObjectValue(const QVariant &value) const
{
    // Tested before the base class sees the value, which would otherwise handle this code like the
    // rest. Only a number is compared; a text value goes straight to the base.
    if (VLValue::isNumber(value) && VLValue::toUInt32(value) == kNeXTSunFormat)
        return kNeXTSunName;
    // "RCY " shows as "RCY"; the text goes back to the padded code.
    QString text = VLCreatorFormatter::stringForObjectValue(value);
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

bool VLFormatFormatter::getObjectValue(QVariant *object, const QString &string, QString *errorDescription) const
{
    // Trimming serves this comparison alone. Other text reaches the base class with its spaces
    // intact.
    if (string.trimmed().compare(kNeXTSunName, Qt::CaseInsensitive) == 0) {
        if (object)
            *object = QVariant(uint(kNeXTSunFormat));
        return true;
    }
    return VLCreatorFormatter::getObjectValue(object, string, errorDescription);
}

// ---------------------------------------------------------------- MIDI notes

QString VLMIDINoteFormatter::nameForNote(int32_t note)
{
    // The range check also keeps the remainder below from being negative.
    if (note < 0 || note > 127)
        return {};
    // Note 61 gives 61 % 12 = 1, "C#", and 61 / 12 - 2 = 3, so "C#3".
    return QString::fromLatin1(kKeyNames[note % 12]) + QString::number(note / 12 + kOctaveOfNoteZero);
}

QString VLMIDINoteFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!VLValue::isNumber(value) && !VLValue::isString(value))
        return {};
    return nameForNote(VLValue::toInt32(value));
}

bool VLMIDINoteFormatter::getObjectValue(QVariant *object, const QString &string,
                                         QString *errorDescription) const
{
    const QString text = string.trimmed();
    // As with keys, no object is given instead of 0, which is a real note, "C-2".
    if (text.isEmpty()) {
        if (object)
            *object = QVariant();
        return true;
    }
    const QString refusal = QCoreApplication::translate("VLMIDINoteFormatter", "The text is not a MIDI note.");
    int32_t note = 0;
    // A plain number is tried first and skips the name parsing; the range check further down
    // covers both forms.
    if (!parseInteger(text, &note)) {
        int semitones = 0;
        qsizetype i = 0;
        int32_t octave = 0;
        // The octave is required: "C" alone leaves empty text, which is no integer. The minus sign
        // belongs to the octave, so "C-2" reads as C and -2. The upper bound of 20 is loose and
        // only keeps the multiplication below small; the real limit is tested on the finished
        // note.
        if (!parseNoteName(text, &semitones, &i) || !parseInteger(text.mid(i).trimmed(), &octave) ||
            octave < kOctaveOfNoteZero || octave > 20) {
            setError(errorDescription, refusal);
            return false;
        }
        // "Db3" gives (3 + 2) * 12 + 1 = 61. Since the accidental is added last, "B#2" crosses the
        // octave: 4 * 12 + 12 = 60.
        note = (octave - kOctaveOfNoteZero) * 12 + semitones;
    }
    // Needed for names as well, because a legal octave can still miss the range: "Cb-2" comes to
    // -1 and "G#8" to 128.
    if (note < 0 || note > 127) {
        setError(errorDescription, refusal);
        return false;
    }
    if (object)
        *object = QVariant(int(note));
    return true;
}

// ---------------------------------------------------------------- meters and lengths

namespace {
// "a<sep>b" as two whole numbers within their limits; `optionalSecond` lets "a" stand
// alone (second 0).
bool parsePair(const QString &text, QChar separator, int64_t firstMax, int64_t secondMin, int64_t secondMax,
               bool optionalSecond, int32_t *first, int32_t *second)
{
    // Splitting yields at least one part, so parts[0] exists even when the separator is absent.
    // More than one separator is refused.
    const QStringList parts = text.split(separator);
    if (parts.size() > 2 || (parts.size() == 1 && !optionalSecond))
        return false;
    bool ok = false;
    // Parsing in 64 bits lets the limits be compared before the values are narrowed to 32 bits.
    const qlonglong a = parts[0].trimmed().toLongLong(&ok);
    if (!ok || a < 0 || a > firstMax)
        return false;
    qlonglong b = 0;
    if (parts.size() == 2) {
        b = parts[1].trimmed().toLongLong(&ok);
        if (!ok || b < secondMin || b > secondMax)
            return false;
    }
    *first = int32_t(a);
    *second = int32_t(b);
    return true;
}
} // namespace

QString VLTimeSignatureFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!VLValue::isNumber(value) && !VLValue::isString(value))
        return {};
    // Unsigned, so that a numerator with its top bit set shifts down without sign extension. 1544
    // splits into 6 and 8, "6/8".
    const uint32_t packed = VLValue::toUInt32(value);
    if (packed == 0)
        return {};
    return QStringLiteral("%1/%2").arg(packed >> 8).arg(packed & 0xFF);
}

bool VLTimeSignatureFormatter::getObjectValue(QVariant *object, const QString &string,
                                              QString *errorDescription) const
{
    const QString text = string.trimmed();
    int32_t numerator = 0, denominator = 0;
    // parsePair has no lower limit above 0 for the first number, so a zero numerator is refused
    // here. Empty text leaves both numbers at 0 and packs to 0, no meter.
    if (!text.isEmpty() && (!parsePair(text, QLatin1Char('/'), 0xFFFFFF, 1, 255, false, &numerator, &denominator) ||
                            numerator == 0)) {
        setError(errorDescription,
                 QCoreApplication::translate("VLTimeSignatureFormatter", "The text is not a time signature."));
        return false;
    }
    // The limits make the packing exact: 16777215 * 256 + 255 is the largest 32-bit unsigned
    // number, and the denominator never spills into the numerator's bits.
    if (object)
        *object = QVariant(uint(uint32_t(numerator) * 256u + uint32_t(denominator)));
    return true;
}

QString VLBarsBeatsFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!VLValue::isNumber(value) && !VLValue::isString(value))
        return {};
    const uint32_t packed = VLValue::toUInt32(value);
    if (packed == 0)
        return {};
    // 259 is 1 * 256 + 3 and shows as "1 | 3".
    return QStringLiteral("%1 | %2").arg(packed >> 8).arg(packed & 0xFF);
}

bool VLBarsBeatsFormatter::getObjectValue(QVariant *object, const QString &string,
                                          QString *errorDescription) const
{
    const QString text = string.trimmed();
    int32_t bars = 0, beats = 0;
    // Bars may stand alone: "2" leaves beats at 0 and packs to 512. Beats are limited by their 8
    // bits, not by the meter, which is unknown here.
    if (!text.isEmpty() && !parsePair(text, QLatin1Char('|'), 0xFFFFFF, 0, 255, true, &bars, &beats)) {
        setError(errorDescription,
                 QCoreApplication::translate("VLBarsBeatsFormatter", "The text is not a length in bars and beats."));
        return false;
    }
    if (object)
        *object = QVariant(uint(uint32_t(bars) * 256u + uint32_t(beats)));
    return true;
}
