// Formatters of the musical properties: the key, the scale type and the loop playback
// type, each a number in the metadata and a word on screen. The accessors of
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
