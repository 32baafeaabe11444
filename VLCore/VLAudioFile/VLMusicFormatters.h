// Formatters of the musical properties: the key, the scale type, the loop playback
// type, MIDI notes, the meter, the length in bars and beats, and the format code, each
// a number in the metadata and a word on screen. The accessors of
// VLAudioFile also use them to read the older text forms ("Key", "Scale",
// "Playback Type") that some files carry.
#pragma once

#include "VLFormatters.h"

// A key: semitones above C (0 is C, 11 is B; values of 12 and more fold onto the octave).
//   Value -> text: "C", "C#", "D", ... "B"; a negative or missing value (no key) is "".
//   Text -> value: a note letter, case-insensitive, with at most one sharp ('#', U+266F)
//   or flat ('b', U+266D) ("Db" 1, "Cb" 11, "B#" 0), optionally followed by a mode
//   ("m", "min", "minor", "maj", "major"; ignored) as in "F#m". "" gives no object
//   (a valid conversion to no key). Anything else is refused.
class VLKeyFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
    // The key's name for a number, "" for a negative one.
    static QString nameForKey(int32_t key);
};

// An 'APLL' loop scale type: 1 "Minor", 2 "Major", 3 "Neither", 4 "Both".
//   Value -> text: those names; 0 or a missing value is ""; other numbers as digits.
//   Text -> value: a name (case-insensitive), a decimal integer, or "" (0). Anything
//   else is refused.
class VLScaleFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// A loop playback type: 1 "Loop", 2 "One-Shot" (an ACID file's flags + 1).
//   Value -> text: those names; 0 or a missing value is ""; other numbers as digits.
//   Text -> value: a name (case-insensitive; "One Shot" and "Oneshot" too), a decimal
//   integer, or "" (0). Anything else is refused.
class VLPlaybackTypeFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// A container format code (VLAudioFile::kFormat...) as its four characters, trailing
// spaces dropped ("WAVE", "RCY"), except the NeXT/Sun code 'ULAW', which names the
// container ("AU"): most such files hold linear PCM, not mu-law. Texts back as
// VLCreatorFormatter reads them, and "AU" (any case) as 'ULAW'.
class VLFormatFormatter : public VLCreatorFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// A MIDI note number 0-127 as a note name with its octave. Octaves are numbered so that
// note 60 (middle C) is "C3": note 0 is "C-2", 127 is "G8" (the numbering of most
// samplers, not the scientific one where middle C is C4).
//   Value -> text: sharps for black keys ("C#3"); a value outside 0-127 or no number is "".
//   Text -> value: a note letter (case-insensitive) with at most one sharp or flat and an
//   octave ("Db3" 61, "B#2" 60), or a plain note number; "" gives no object. Notes
//   outside 0-127 are refused.
class VLMIDINoteFormatter : public VLFormatter {
public:
    static constexpr int32_t kOctaveOfNoteZero = -2;
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
    static QString nameForNote(int32_t note);
};

// A meter packed as numerator x 256 + denominator (the model's "timeSignature").
//   Value -> text: "4/4", "6/8"; 0 or a missing value is "".
//   Text -> value: "n/d" with n 1-16777215 and d 1-255; "" is 0. Anything else is refused.
class VLTimeSignatureFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};

// A length packed as bars x 256 + beats (the model's "barsBeats").
//   Value -> text: "2 | 0", "1 | 3"; 0 or a missing value is "".
//   Text -> value: "bars | beats" (spaces optional) or bars alone, bars 0-16777215,
//   beats 0-255; "" is 0. Anything else is refused.
class VLBarsBeatsFormatter : public VLFormatter {
public:
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *object, const QString &string,
                        QString *errorDescription = nullptr) const override;
};
