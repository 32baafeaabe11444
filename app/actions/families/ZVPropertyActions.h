// The property-setting actions: each changes one property of every file in place,
// beside the untouched samples, and hands the workspace the instructions that put the
// old values back ("undoInstructions:").
//
//   ZVActionSetCreator            "creator" (required): the creator code as text.
//   ZVActionSetMetadata           "key" (required), "value" (any property-list value,
//                                 stored unchanged; absent removes the key).
//   ZVActionSetMIDIProperty       "key" (required: a key the instrument header holds),
//   ZVActionSetMusicalProperty    "key" (required: a key the beats header holds), and
//                                 for both "value": text read by the key's formatter
//                                 (else its leading whole number); absent removes it.
//   ZVActionSetBaseNoteFromPitch  no keys: the pitch of the whole file becomes its base
//                                 note; a file without a pitch is left alone.
//
// Where values go: text metadata into the container's text chunks and 'VLmd'; MIDI
// values into the instrument chunks and 'VLmd', musical values into the beats chunks
// and 'VLmd' (so a plain WAVE or AIFF keeps them too, and an older 'VLmd' never
// overrides them at the next open); the creator into the file's extended attribute.
//
// A run goes through every entry and cannot be stopped half-way. A file that cannot be
// opened, a container with no place for the value (CAF, NeXT/Sun, Wave64, Sound
// Designer I, Tidewell), a value text the key's formatter cannot read, and a failed
// header write leave that file as it was; the action then ends with an error that gives
// their count and the first cause. A file changed once in a run (two entries showing it)
// is not changed again. Undo instructions are recorded only for files whose value
// changed; a value the file did not have comes back as no value.
//
// Threads: the work thread or main (ZVAction's rules). The entries that show a changed
// file read it again; those other than the processed one are redrawn.
#pragma once

#include "ZVAction.h"
#include "ZVEntry.h"

#include <QSet>
#include <QVariant>

#include <memory>

class VLFormatter;
class ZVActionEntryIndex;
class ZVActionFailures;

// The loop the five share.
class ZVPropertyAction : public ZVAction {
public:
    bool onlyInPlace() const override { return true; }
    void processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions, ZVFileEntryArray &results,
                        VLError *error) override;

    // Editor of the classes with a "key" and a "value": the key menu offers the keys the
    // registry gives to this class (VLMetadata::actionClassNameForKey), in its order; the
    // value field's text, where an empty field leaves "value" out (it removes the key).
    QStringList keyMenuKeys() const;
    QString editedKey() const { return settings().text(QStringLiteral("key")); }
    void setEditedKey(const QString &key) { setParameter(QStringLiteral("key"), key); }
    QString editedValue() const { return settings().text(QStringLiteral("value")); }
    void setEditedValue(const QString &text) { setParameter(QStringLiteral("value"), text); }

protected:
    // A new editor starts on the menu's first key and an empty value.
    bool initEditor() override;

    enum class Change { Changed, Unchanged, Failed };

    // Once per run, after the required keys were found: reads the instructions. -1002 to
    // go on; another code ends the run with that error before any file is touched.
    // *unreadable gets a reason when the new value cannot be read: the run then goes
    // through the entries changing nothing, each counted as failed.
    virtual int32_t prepare(const QVariantMap &instructions, QString *unreadable) = 0;
    // Whether files of this format code have a place for the value.
    virtual bool canStore(uint32_t format) const = 0;
    // The instruction that puts the file's present value back (before apply); the
    // common keys are added by the loop.
    virtual QVariantMap undoValues(const VLAudioFile &file) const = 0;
    // The class the undo instruction names (this class unless overridden).
    virtual QString undoClassName() const { return className(); }
    // Changes the property and writes it into the file.
    virtual Change apply(VLAudioFile &file, VLError *error) = 0;
    // Shows what happened to the file in the entries that show it (the processed one
    // among them). Base: each reads the file again. The action's thread.
    virtual void updateEntries(const ZVEntryArray &shown, Change change);
    // "key" (required; a text, left out while empty) and "value" (a text in the editor; a
    // run takes any property-list value there).
    static const ZVParameterTable &keyValueTable();
};

class ZVActionSetCreator : public ZVPropertyAction {
public:
    static constexpr const char *kClassName = "ZVActionSetCreator";
    static constexpr const char *kCreatorKey = "creator";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Set Creator"); }
    QString verb() const override { return QStringLiteral("Changing creator..."); }
    // "creator": a text.
    const ZVParameterTable &parameterTable() const override;

    // Editor: the creator menu's title. Its items are the resource list ":/creators.xml"
    // (an array of four-character codes); any other code is kept as it is.
    static QStringList creatorMenuItems();
    QString editedCreator() const { return settings().text(QString::fromLatin1(kCreatorKey)); }
    void setEditedCreator(const QString &creator) { setParameter(QString::fromLatin1(kCreatorKey), creator); }

protected:
    bool initEditor() override;
    int32_t prepare(const QVariantMap &instructions, QString *unreadable) override;
    bool canStore(uint32_t) const override { return true; }
    QVariantMap undoValues(const VLAudioFile &file) const override;
    Change apply(VLAudioFile &file, VLError *error) override;
    void updateEntries(const ZVEntryArray &shown, Change change) override;

private:
    QString m_creator;
    uint32_t m_code = 0;
};

class ZVActionSetMetadata : public ZVPropertyAction {
public:
    static constexpr const char *kClassName = "ZVActionSetMetadata";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Set Property"); }
    QString verb() const override { return QStringLiteral("Setting property..."); }
    const ZVParameterTable &parameterTable() const override { return keyValueTable(); }

protected:
    int32_t prepare(const QVariantMap &instructions, QString *unreadable) override;
    bool canStore(uint32_t format) const override;
    QVariantMap undoValues(const VLAudioFile &file) const override;
    Change apply(VLAudioFile &file, VLError *error) override;

private:
    QString m_key;
    QVariant m_value; // invalid: remove the key
};

// The MIDI and musical setters, and the base note from the pitch: a number under a key
// of the instrument or beats header.
class ZVNumberPropertyAction : public ZVPropertyAction {
public:
    const ZVParameterTable &parameterTable() const override { return keyValueTable(); }
    struct Property; // one editable key (ZVPropertyActions.cpp)

protected:
    // Whether the class edits the key of the instrument header (else the beats header).
    virtual bool editsMIDI() const = 0;
    int32_t prepare(const QVariantMap &instructions, QString *unreadable) override;
    bool canStore(uint32_t format) const override;
    QVariantMap undoValues(const VLAudioFile &file) const override;
    Change apply(VLAudioFile &file, VLError *error) override;
    // Stores the number (invalid: none) and writes the headers that hold it.
    Change store(VLAudioFile &file, const QVariant &number, VLError *error) const;

    const Property *m_property = nullptr;
    QVariant m_number; // invalid: remove the key
    std::shared_ptr<VLFormatter> m_formatter; // the key's, for the undo text; may be null
};

class ZVActionSetMIDIProperty : public ZVNumberPropertyAction {
public:
    static constexpr const char *kClassName = "ZVActionSetMIDIProperty";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Set MIDI Property"); }
    QString verb() const override { return QStringLiteral("Setting property..."); }

protected:
    bool editsMIDI() const override { return true; }
};

class ZVActionSetMusicalProperty : public ZVNumberPropertyAction {
public:
    static constexpr const char *kClassName = "ZVActionSetMusicalProperty";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Set Musical Property"); }
    QString verb() const override { return QStringLiteral("Setting property..."); }

protected:
    bool editsMIDI() const override { return false; }
};

class ZVActionSetBaseNoteFromPitch : public ZVNumberPropertyAction {
public:
    static constexpr const char *kClassName = "ZVActionSetBaseNoteFromPitch";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Set MIDI Base Note from Pitch"); }
    QString verb() const override { return QStringLiteral("Setting base note..."); }
    const ZVParameterTable &parameterTable() const override;

protected:
    bool editsMIDI() const override { return true; }
    int32_t prepare(const QVariantMap &instructions, QString *unreadable) override;
    // Undone by the MIDI setter with the old note's name.
    QString undoClassName() const override { return QString::fromLatin1(ZVActionSetMIDIProperty::kClassName); }
    Change apply(VLAudioFile &file, VLError *error) override;
};

// Registers the five with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVPropertyActionsRegister();
