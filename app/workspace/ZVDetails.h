// ZVDetails: the details panel's model. One row per chosen metadata title, showing the
// selected file entries' common value in readable units, and the edits a user makes to
// a value, sent as one instruction to the key's property action with the selection.
//
// Usage: the window creates one over the workspace and shows it with ZVDetailsView
// (app/workspace/ui). The model follows the workspace by itself: a change of the
// selection (ZVSelection::changed), a reloaded list (entriesReloaded) and the end of a
// run (processEnded) refresh it at once, redrawn rows (entryReloaded) once the event
// loop comes round; `changed` then tells the view to reload.
// Its rows are the panel's state: `setState` at window set-up with restoreState(), and
// saveState() when the window closes (the "Details" default).
//
// Rows are detail dictionaries (VLMetadata::infoForTitle) to which refresh adds "value"
// (text, or absent when nothing is selected), "black" and "editable" (present only when
// true). A value that differs among the entries, or does not apply to one of them (a
// status below the row's minimum, an excluded format), shows "--".
//
// Edits: a typed text is checked first with the row's formatter; a refusal answers its
// sentence and sends nothing. An edit runs on the work thread when it is running (else
// at once on this thread); when it fails for some files the run's error comes out as
// `editFailed` and every row is read again, so a file that kept its old value shows it.
//
// Threads: main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

class VLDefaults;
class VLError;
class ZVWorkspace;

class ZVDetails : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kDetailsKey = "Details";
    static constexpr const char *kNoFileSelected = "(no file selected)";
    static constexpr const char *kMultipleFilesSelected = "(multiple files selected)";
    static constexpr const char *kDifferent = "--";
    // The registered "Details": the 23 titles, in order.
    static QStringList defaultTitles();

    explicit ZVDetails(ZVWorkspace &workspace, QObject *parent = nullptr);

    // --- Rows ---------------------------------------------------------------------------
    int count() const { return int(m_details.size()); }
    const QVariantMap &detail(int row) const { return m_details.at(row); }
    // The first row with that title, or -1.
    int rowWithTitle(const QString &title) const;
    // The first detail with that title, or an empty dictionary.
    QVariantMap detailWithTitle(const QString &title) const;
    // The rows' titles, in order.
    QStringList state() const;
    // Keeps the rows whose titles are listed (in their places), appends the missing ones
    // in the list's order (titles the registry does not know add nothing), refreshes.
    void setState(const QStringList &titles);
    // "Details" from the store (the registered titles when it is not an array of texts).
    void restoreState(VLDefaults *defaults = nullptr);
    void saveState(VLDefaults *defaults = nullptr) const;

    // --- Refresh ------------------------------------------------------------------------
    // Recomputes every row from the selected file entries, then emits `changed`.
    void refresh();
    // A refresh when control returns to the event loop; several calls make one.
    void refreshLater();
    // The file name line and whether it is drawn in black (else light grey).
    QString filenameText() const { return m_filenameText; }
    bool filenameIsBlack() const { return m_filenameBlack; }
    // Why the one selected file does not open, as the model said it; else empty.
    QString problemText() const { return m_problemText; }

    // --- Editing ------------------------------------------------------------------------
    bool isEditable(int row) const;
    bool isInlineEditing(int row) const;
    // What an editor starts with: the value, or "" when it is "--" or absent.
    QString editingText(int row) const;
    // The end of an in-cell edit: "--" or the unchanged value sends nothing. False with
    // the refusal's sentence when the row's formatter cannot read the text.
    bool setInlineValue(int row, const QString &text, QString *refusal = nullptr);
    // The editing sheet's OK: sends the text for the title's key, even unchanged.
    bool setSheetValue(const QString &title, const QString &text, QString *refusal = nullptr);
    // Whether the formatter of the row accepts the text (else its sentence).
    bool validate(int row, const QString &text, QString *refusal = nullptr) const;

    // An in-cell editor opens (-1: none is open); midiNoteEntry reads it.
    void setInlineEditingRow(int row) { m_inlineEditingRow = row; }
    int inlineEditingRow() const { return m_inlineEditingRow; }
    // A received note: when a note row is edited in its cell, emits `editorTextReplaced`
    // with the note's name and answers true; else false (the note goes to playback).
    bool midiNoteEntry(int note);

    // --- Row drags ----------------------------------------------------------------------
    // Whether a row dragged from `source` may be dropped above `proposed` (0...count).
    bool canMoveRow(int source, int proposed) const;
    // Moves the row; false (nothing moved) where canMoveRow refuses.
    bool moveRow(int source, int proposed);

signals:
    // The rows (values, flags, order) changed: the view reloads.
    void changed();
    // An edit ended with an error for some files (the rows already show what they hold).
    void editFailed(const VLError &error);
    // The edited cell's text becomes `text`, its first `selectLength` characters selected.
    void editorTextReplaced(const QString &text, int selectLength);

private:
    bool sendEdit(const QString &key, const QString &text);
    void runEnded(uint64_t tag, const VLError &error, bool wasAnalysis);

    ZVWorkspace &m_workspace;
    QList<QVariantMap> m_details;
    QString m_filenameText;
    QString m_problemText;
    bool m_filenameBlack = false;
    int m_inlineEditingRow = -1;
    bool m_editing = false;   // an edit's run is under way on main
    bool m_refreshPending = false;
    bool m_showsNothing = false; // the last refresh found no file selected
    uint64_t m_editTag = 0;
};
