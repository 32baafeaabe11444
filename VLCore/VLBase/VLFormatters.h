// Value formatters: a property-list value to display text and back.
//
// Formatters are value objects: each holds only its own settings (the time formats
// keep a format number, a rate, a tempo and a meter) and shares nothing with another
// object, so copies may be used on different threads at once. One object serves one
// thread at a time: the workspace's shared instances are main-thread only, and code
// on the work thread (actions) makes its own, by class or by name through
// VLClassRegistry<VLFormatter> (VLBaseInit registers every class below).
//
// Common rules of the classes below (VLCreatorFormatter and VLFileSizeFormatter
// keep their own):
// - Texts use the C locale: '.' before decimals, ',' only between groups of three
//   digits; decimals round to nearest, halves away from zero. Reading ignores
//   surrounding spaces and the case of unit words, and takes U+2212 as a minus sign.
// - A value is a number, or a text that is wholly a decimal number. A sentinel (each
//   class names its own) and a missing value show "". Any other value (arrays, data,
//   dates, texts that are not numbers: malformed metadata) shows as plainText.
// - A refused text leaves *object alone and gives a sentence for the user.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class VLFormatter {
public:
    virtual ~VLFormatter() = default;

    // The display text of a value; "" for a value the formatter cannot show.
    virtual QString stringForObjectValue(const QVariant &value) const = 0;
    // Converts a text back. On success fills *object (when given) and answers true;
    // on failure leaves *object alone, fills *errorDescription (when given) with a
    // sentence for the user and answers false.
    virtual bool getObjectValue(QVariant *object, const QString &string,
                                QString *errorDescription = nullptr) const = 0;

    // The text of an unsigned whole number without a QVariant (the file list's typed
    // values): what stringForObjectValue gives for it held as an unsigned integer.
    // The formatters of counts and rates make it from the integer itself, and take
    // this path for every unsigned value given as a QVariant too.
    virtual QString stringForUnsigned(quint64 value) const;
    // Whether a value's text depends on the value alone (no settings, the language
    // fixed at launch): a caller may keep such texts by value.
    virtual bool textDependsOnValueOnly() const { return false; }

    // Any property-list value as one bounded text: texts as they are, numbers and
    // dates in VLValue::toString's form, data as hexadecimal (VLDataFormatter's form),
    // arrays joined with ", ", dictionaries as "key: value" joined with ", ". At most
    // kPlainTextLength characters; a longer text ends in "…" (never half a character).
    static constexpr qsizetype kPlainTextLength = 1024;
    static QString plainText(const QVariant &value);
};

// A four-character creator code (an unsigned 32-bit number) as its four characters.
//   Value -> text: 0 (or a missing value) is ""; otherwise four characters, one per
//   byte, first byte first, Latin-1; bytes that are not printable (below 0x20 and
//   0x7F-0x9F) show as '?'. Trailing spaces are kept ("MP3 ").
//   Text -> value: "" is 0; up to four printable Latin-1 characters, padded with
//   spaces on the right ("ab" -> 'ab  '); anything else is refused. The value is an
//   unsigned 32-bit number.
// Every code with printable bytes makes the round trip.
class VLCreatorFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// A byte count as text, in binary units (1 KB = 1024 bytes):
//   below 1024: "<n> bytes" ("1 byte", "0 bytes");
//   otherwise the count divided by the largest power of 1024 not above it, with one
//   decimal (rounded to nearest), and "KB", "MB", "GB", "TB", "PB" or "EB": "1.0 KB",
//   "1.5 KB", "3.4 MB"; a value that rounds up to 1024.0 takes the next unit
//   ("1.0 MB" for 1048575 bytes).
// Any number (or a text, read by its leading integer) shows; negative counts with a
// leading "-". Texts back: a decimal number (C locale)
// and an optional unit, case-insensitive: none, "B", "byte(s)", "K"/"KB"/"KiB",
// "M"/"MB"/"MiB", "G", "T", "P", "E" (and their "B"/"iB" forms); the value is the
// nearest whole byte count as an unsigned 64-bit number. Negative or overflowing
// texts are refused.
class VLFileSizeFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
    QString stringForUnsigned(quint64 value) const override;
    bool textDependsOnValueOnly() const override { return true; }
};

// ---------------------------------------------------------------- times and ranges

// One row of the time-format table, for menus (a menu item's tag is `number`).
struct VLTimeFormatDescription {
    int number;
    QString title;
};

// A time in seconds (a double) in one of the numbered formats; 2.5 s at 44100 Hz and
// 120 beats per minute in 3/4 shows as:
//    0 hours, minutes, seconds      "0:00:02.500"   8 milliseconds      "2500 ms"
//    1 minutes, seconds, 1/100 s    "0:02.50"        9 seconds           "2.5s" (to 1 µs)
//    2 minutes, seconds, ms         "0:02.500"      10 samples           "110,250"
//    3 bars | beats                 "1 | 2.000"     11 seconds, 0.1 s    "2.5s"
//    4-7 SMPTE 24, 25, 29.97 drop-frame and 30 fps  12 seconds, 0.01 s   "2.50s"
//        "00:00:02:12", ...,  "00:00:02;14"         13 seconds, 0.001 s  "2.500s"
// Samples are seconds x rate rounded to the nearest frame (halves away from zero);
// bars and beats count beats of seconds x tempo / 60 (to 1/1000 beat) in bars of
// meterNumerator beats (4 when unset): a length, so bar and beat start at 0, as the
// bars | beats metadata counts them. SMPTE shows the frame that has begun (cut, not
// rounded). Without a rate (samples) or a tempo (bars and beats) a time shows as
// format 13 does. Negative times show with a leading '-'; NaN and infinities show "".
// A new formatter starts at format 2 (the workspace window's first; Change Length's
// field starts at 13).
//
// Text -> value (seconds, a double): the form of the current format, and in any
// format the forms that say their unit: "m:ss[.fff]", "h:mm:ss[.fff]", "bars | beats",
// a number followed by "ms", "s"/"sec", or "smp"/"samples". A bare number is in the
// current format's unit: seconds for the clock, SMPTE and seconds formats, bars in
// format 3, milliseconds in 8, samples in 10. Timecodes "hh:mm:ss:ff" (';' before the
// frames too) are read in the SMPTE formats only. Refused: negative times, empty
// text, samples without a rate, bars without a tempo, and fields out of range
// (seconds or minutes of 60, a frame past the rate, the frames that drop-frame skips).
class VLTimeFormatter : public VLFormatter {
public:
    enum Format : int {
        HoursMinutesSeconds = 0,
        MinutesSecondsHundredths = 1,
        MinutesSeconds = 2,
        BarsBeats = 3,
        SMPTE24 = 4,
        SMPTE25 = 5,
        SMPTE2997Drop = 6,
        SMPTE30 = 7,
        Milliseconds = 8,
        Seconds = 9,
        Samples = 10,
        SecondsTenths = 11,
        SecondsHundredths = 12,
        SecondsThousandths = 13,
    };
    static QList<VLTimeFormatDescription> formats(); // the table, in number order
    static bool isFormat(int number);

    int timeFormat() const { return m_format; }
    // False, and no change, for a number outside the table.
    bool setTimeFormat(int format);
    double sampleRate() const { return m_rate; } // frames per second; 0: none
    void setSampleRate(double rate) { m_rate = rate; }
    float tempo() const { return m_tempo; } // beats per minute; 0: none
    void setTempo(float tempo) { m_tempo = tempo; }
    int meterNumerator() const { return m_meterNumerator; } // beats per bar; 0: unset
    void setMeterNumerator(int beats) { m_meterNumerator = beats; }

    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;

    // The same conversions on plain seconds; `rate` replaces the formatter's own.
    QString stringForSeconds(double seconds, double rate) const;
    bool secondsForString(const QString &string, double rate, double *seconds,
                          QString *errorDescription = nullptr) const;

private:
    int m_format = MinutesSeconds;
    double m_rate = 0.0;
    float m_tempo = 0.0f;
    int m_meterNumerator = 0;
};

// A time range (a VLRange in a QVariant, or its state dictionary) as its start, end and
// length in one of the time formats: "0:01.000 – 0:03.500 (0:02.500)". The formats
// and their numbers are VLTimeFormatter's; the first is 10 (samples: "44,100 – 88,200
// (44,100)", the frames of VLRange's frame views). The range's own rate gives the
// samples, the formatter's when the range has none.
// Text -> value (a VLRange in a QVariant, at the formatter's rate): "start – end",
// "start – end (length)" or "start (length)", each part read as VLTimeFormatter reads
// it; '-' may stand for the dash. Refused: an end before the start, and a length
// that disagrees with the start and end.
class VLRangeFormatter : public VLFormatter {
public:
    int rangeFormat() const { return m_time.timeFormat(); }
    bool setRangeFormat(int format) { return m_time.setTimeFormat(format); }
    double sampleRate() const { return m_time.sampleRate(); }
    void setSampleRate(double rate) { m_time.setSampleRate(rate); }
    void setTempo(float tempo) { m_time.setTempo(tempo); }
    void setMeterNumerator(int beats) { m_time.setMeterNumerator(beats); }

    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;

private:
    VLTimeFormatter m_time = [] {
        VLTimeFormatter f;
        f.setTimeFormat(VLTimeFormatter::Samples);
        return f;
    }();
};

// ---------------------------------------------------------------- audio format

// A bit depth: 16 -> "16-bit". Sentinel: 0. Text back: "24-bit", "24 bits", "24"; a
// whole number from 1 to 64 (an int).
class VLBitRangeFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
    QString stringForUnsigned(quint64 value) const override;
    bool textDependsOnValueOnly() const override { return true; }
};

// A sample rate in hertz: 44100 -> "44.1 kHz", 48000 -> "48 kHz", 500 -> "500 Hz"
// (kilohertz from 1000 Hz up, as many decimals as the rate needs). Sentinel: 0.
// Text back (a double, Hz): a number with "Hz" or "kHz"; a bare number below 1000 is
// in kilohertz ("44.1"), from 1000 up in hertz. From 1 Hz to 4294967295 Hz (the
// model's 32-bit rate).
class VLSampleRateFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
    QString stringForUnsigned(quint64 value) const override;
    bool textDependsOnValueOnly() const override { return true; }
};

// A channel count: 1 "Mono", 2 "Stereo", n "n channels". Sentinel: 0. Text back (an
// int): those words or "n", "n channels"; from 1 to 65535 (the headers' 16 bits).
class VLChannelsFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
    QString stringForUnsigned(quint64 value) const override;
    bool textDependsOnValueOnly() const override { return true; }
};

// A count of sample frames (samples per channel), grouped: 1323000 -> "1,323,000". No
// sentinel. Text back (a qint64): digits, grouped or not, optionally followed by
// "samples"; from 0 to 4294967295 (the model's 32-bit frame count).
class VLSamplesFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
    QString stringForUnsigned(quint64 value) const override;
    bool textDependsOnValueOnly() const override { return true; }
};

// How a layer is folded into the layer mixer: 0 "Add", 1 "Subtract", 2 "Duck", 3 "Ring".
// Text back (an int): one of those words, in any case; anything else is refused. Other
// numbers show as plainText, so a stored type no mixer knows stays visible as it is.
class VLCombineTypeFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// ---------------------------------------------------------------- analysis values

// A linear magnitude (1.0 = full scale) in decibels with two decimals: 0.5 ->
// "-6.02 dB", 1 -> "0.00 dB", 1.25 -> "+1.94 dB", 0 -> "-∞ dB". Sentinels: any
// negative value (-1: peak not analysed) and NaN (RMS not measured).
// Text back (a double, linear): a number of decibels with or without "dB", or "-inf"
// / "-∞" for silence; levels whose magnitude a float cannot hold are refused.
class VLDecibelFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// The inter-channel difference in percent, one decimal: "87.5%". Sentinels: -2 (not
// applicable) and -1 (removed). Text back (a double): 0 to 100, "%" optional.
class VLDifferenceFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// The share of clipped samples in percent, two decimals ("1.00%"); a share that is
// not 0 but would show as "0.00%" keeps two significant digits ("0.0023%"), so a few
// clipped samples never read as none. Sentinel: -1 (not counted). Text back (a
// double): 0 to 100, "%" optional.
class VLClippedFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// ---------------------------------------------------------------- MIDI and musical values

// An instrument gain in whole decibels: "+3 dB", "0 dB", "-6 dB". No sentinel (0 is
// unity gain). Text back (an int): a whole number, "dB" optional, from -64 to +64
// (what the WAVE instrument chunk holds; AIFF and CAF hold more).
class VLGainFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// A detune in whole cents: "+12 cents", "-1 cent", "0 cents". No sentinel. Text back
// (an int): a whole number, "cents", "cent", "ct" or "c" optional, from -50 to +50.
class VLDetuneFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// A tempo in beats per minute, as the shortest text that reads back as the same 32-bit
// float: "120 BPM", "95.5 BPM". Sentinel: 0 (no tempo); NaN shows "" too.
// Text back (a float): a positive number, "BPM" optional; "" is 0 (no tempo).
class VLTempoFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// ---------------------------------------------------------------- data

// Bytes as lower-case hexadecimal in groups of four bytes: "060a2b34 01010105 0101".
// Empty data shows "". At most 256 bytes show, then " …". Other values show as
// plainText. Text back (a QByteArray): hexadecimal digits, spaces and an enclosing
// "<>" ignored; an odd number of digits is refused.
class VLDataFormatter : public VLFormatter {
public:
    static constexpr qsizetype kShownBytes = 256;
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};
