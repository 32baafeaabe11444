#include "VLMusicFormatters.h"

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
    if (!VLValue::isNumber(value) && !VLValue::isString(value))
        return {};
    const int32_t v = VLValue::toInt32(value);
    if (v == 0)
        return {};
    if (v > 0 && v <= count)
        return QCoreApplication::translate("VLMusicFormatters", names[v - 1]);
    return QString::number(v);
}

bool namedNumberValue(QVariant *object, const QString &string, const QStringList &aliases,
                      const QList<int32_t> &values, QString *errorDescription,
                      const QString &refusal)
{
    const QString text = string.trimmed();
    int32_t v = 0;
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

const char *const kKeyNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                   "F#", "G", "G#", "A", "A#", "B"};

} // namespace

// ---------------------------------------------------------------- keys

QString VLKeyFormatter::nameForKey(int32_t key)
{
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
    if (text.isEmpty()) {
        if (object)
            *object = QVariant();
        return true;
    }
    static const int kLetterSemitones[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    const char16_t letter = text[0].toUpper().unicode();
    if (letter < u'A' || letter > u'G') {
        setError(errorDescription,
                 QCoreApplication::translate("VLKeyFormatter", "The text is not a musical key."));
        return false;
    }
    int semitones = kLetterSemitones[letter - u'A'];
    qsizetype i = 1;
    if (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (c == u'#' || c == u'\u266F') {
            ++semitones;
            ++i;
        } else if (c == u'b' || c == u'\u266D') {
            --semitones;
            ++i;
        }
    }
    static const QStringList kModes = {"", "m", "min", "minor", "maj", "major"};
    if (!kModes.contains(text.mid(i).trimmed().toLower())) {
        setError(errorDescription,
                 QCoreApplication::translate("VLKeyFormatter", "The text is not a musical key."));
        return false;
    }
    if (object)
        *object = QVariant(int((semitones + 12) % 12));
    return true;
}

// ---------------------------------------------------------------- scale types

QString VLScaleFormatter::stringForObjectValue(const QVariant &value) const
{
    static const char *const names[] = {QT_TRANSLATE_NOOP("VLMusicFormatters", "Minor"),
                                        QT_TRANSLATE_NOOP("VLMusicFormatters", "Major"),
                                        QT_TRANSLATE_NOOP("VLMusicFormatters", "Neither"),
                                        QT_TRANSLATE_NOOP("VLMusicFormatters", "Both")};
    return namedNumberString(value, names, 4);
}

bool VLScaleFormatter::getObjectValue(QVariant *object, const QString &string,
                                      QString *errorDescription) const
{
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
    return namedNumberValue(object, string, {"loop", "one-shot", "one shot", "oneshot"},
                            {1, 2, 2, 2}, errorDescription,
                            QCoreApplication::translate("VLPlaybackTypeFormatter",
                                                        "The text is not a playback type."));
}
