// The renaming actions: new names from a token expression or from the lines of a text
// file, in place (with undo instructions, "undoInstructions:") or, for the tokens, as
// copies under the new names.
//
//   ZVActionRenameFromTokens    "expression" (required; ZVRenameNames::expand),
//                               "numberStart" (0), "numberStep" (1), "numberDigits" (2,
//                               1-8), "ascending" (YES; NO negates the step), and the
//                               common "destination" (required): "toNewFile" copies,
//                               into "directory" when given, added after their sources
//                               unless "addToList" is NO.
//   ZVActionRenameFromTextFile  "textFile" (required): a regular file of at most 16 MiB
//                               whose line n names the n-th entry; an empty line, or
//                               none, leaves its entry's name.
//
// A new name is one path component: its slashes become "-", and "", "." and ".." or a
// name holding a NUL are refused. For a split set the name is its lead file's; a name
// that is no member name takes on the set's scheme ("Piano.L" + "Keys.sd2" gives
// "Keys.L", "Keys.R"). Renames and copies never replace a file: a taken name fails. A
// set is moved or copied whole or not at all.
//
// A run goes through every entry and cannot be stopped half-way. Files that cannot be
// opened, refused names and failed renames or copies leave their files and entries as
// they were; the action then ends with an error that gives their count and the first
// cause. Every entry that showed a renamed file follows it; each folder entry that shows
// a folder of the run is refreshed once the event loop next runs, once for all the
// actions run until then (ZVActionSupport::refreshSoon). A file renamed once in a run (two
// entries showing it) is not renamed again.
//
// Threads: the work thread or main (ZVAction's rules); the tree changes on main.
#pragma once

#include "ZVAction.h"

#include <optional>

class ZVActionFailures;

// The loop the two share.
class ZVRenameAction : public ZVAction {
public:
    void processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions, ZVFileEntryArray &results,
                        VLError *error) override;
    // The phrase of the two actions' errors.
    static const QString kRenamingFiles; // "Renaming the files"

protected:
    // The name for the file of the next entry, before it becomes a path component; none
    // leaves the name as it is. Asked once per entry, in order, also when its file could
    // not be opened (null). `info`: the entry's info as read on main at the start, when
    // needsInfo() asked for it.
    virtual std::optional<QString> newName(VLAudioFile *file, const QVariantMap &info) = 0;
    virtual bool needsInfo() const { return false; }
    // After each entry, renamed or not.
    virtual void didProcess() {}
};

class ZVActionRenameFromTokens : public ZVRenameAction {
public:
    static constexpr const char *kClassName = "ZVActionRenameFromTokens";
    static constexpr const char *kExpressionKey = "expression";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Rename From Tokens"); }
    QString verb() const override { return QStringLiteral("Renaming..."); }
    // "expression", "numberStart", "numberStep", "numberDigits" (1-8) and "ascending".
    const ZVParameterTable &parameterTable() const override;
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;

    // Editor: the expression, start, step and digits fields and the direction control
    // (tag 1 ascending, 0 descending). A new editor numbers "/Name/_/Number/./Extension/"
    // from 1 upwards with two digits.
    struct Numbering {
        QString expression;
        qint64 start = 1;
        qint64 step = 1;
        int digits = 2; // 1-8
        bool ascending = true;
    };
    Numbering edited() const;
    void setEdited(const Numbering &numbering);

protected:
    std::optional<QString> newName(VLAudioFile *file, const QVariantMap &info) override;
    bool needsInfo() const override;
    void didProcess() override;

private:
    QString m_expression;
    qint64 m_counter = 0;
    qint64 m_step = 1;
    int m_digits = 2;
};

class ZVActionRenameFromTextFile : public ZVRenameAction {
public:
    static constexpr const char *kClassName = "ZVActionRenameFromTextFile";
    static constexpr const char *kTextFileKey = "textFile";
    // Larger files are refused: names for a folder's worth of files fit many times over.
    static constexpr qint64 kMaxTextFileBytes = 16 * 1024 * 1024;
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Rename from Text File"); }
    QString verb() const override { return QStringLiteral("Renaming..."); }
    // "textFile": left out while empty.
    const ZVParameterTable &parameterTable() const override;
    bool onlyInPlace() const override { return true; }
    int32_t preProcessWithEntries(const ZVFileEntryArray &entries, const ZVActionSettings &settings) override;

    // Editor: the full path of the text file (the field shows its name); none at first.
    QString editedTextFile() const;
    void setEditedTextFile(const QString &path);

protected:
    std::optional<QString> newName(VLAudioFile *file, const QVariantMap &info) override;

private:
    QString m_text;
    qsizetype m_position = 0;
};

// Registers the two with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVRenameActionsRegister();
