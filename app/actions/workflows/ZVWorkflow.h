// ZVWorkflow: the workflow editor's state without widgets. It holds the editor actions
// (ZVAction::createWithWorkflowView) in workflow order, produces the run's instructions
// and the state saved in documents, the defaults ("Workflow") and the library, and
// applies states and documents. ZVWorkflowView shows it; tests drive it directly.
//
// Usage rules:
// - Main thread only.
// - Every change is announced: actionsChanged when actions come or go or move,
//   layoutChanged when a body's height or notch may differ, actionChanged when one
//   action's controls changed, previewsRefreshed when the waveform preview must redraw
//   its overlays (the waveform-view and auditioning code connect to it).
// - States and documents are outside input: classes no library registered are skipped,
//   a document that cannot be read or holds no action changes nothing and answers the
//   error for an alert.
#pragma once

#include "VLError.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

class VLAudioFile;
class ZVAction;

class ZVWorkflow : public QObject {
    Q_OBJECT

public:
    explicit ZVWorkflow(QObject *parent = nullptr);
    ~ZVWorkflow() override;

    // --- Document ---------------------------------------------------------------------
    QVariantList state() const;
    // Replaces the workflow with the usable states (an empty array empties it).
    void setState(const QVariantList &states);
    // Replaces the workflow with a document's actions; false with the error (and the
    // workflow as it was) when the document cannot be read or holds no action.
    bool openDocument(const QString &path, VLError *error = nullptr);
    // Inserts a document's actions at `index`; false with the error, inserting nothing.
    bool insertDocument(const QString &path, int index, VLError *error = nullptr);
    // Writes state() as an XML document, atomically.
    bool saveDocument(const QString &path, VLError *error = nullptr) const;
    // Inserts the actions of dropped pasteboard data ("application/x-zvworkflow", the
    // bytes of a document); false with the error, inserting nothing.
    bool insertWorkflowData(const QByteArray &data, int index, VLError *error = nullptr);
    // Inserts dropped documents one after another at the same index (the last one ends
    // up first). A bad one gets an alert and inserts nothing; the others go in.
    void insertDocuments(const QStringList &paths, int index);

    // The commands: an open panel ("Open Workflow") replacing the workflow, and a save
    // panel proposing "Workflow". Failures get an alert naming the file and the reason.
    void openWorkflow();
    void saveWorkflow();
    // A save panel for a document named `name`: the chosen path with the extension, asking
    // before replacing a file the panel did not confirm; empty when cancelled.
    static QString requestDocumentPath(const QString &title, const QString &identifier, const QString &name);
    // The alert of a document that could not be read or written.
    static void alertDocument(const QString &path, const VLError &error, bool saving);

    // The defaults key "Workflow": the window saves at Run and at close, and restores when
    // it opens. Restoring keeps the usable states of whatever the key holds.
    static constexpr const char *kDefaultsKey = "Workflow";
    void saveToDefaults() const;
    void restoreFromDefaults();

    // --- Editing ----------------------------------------------------------------------
    const std::vector<std::shared_ptr<ZVAction>> &actions() const { return m_actions; }
    int indexOfAction(const ZVAction *action) const;
    // A new editor of the class at the end, taking the previous action's results when
    // one exists. Null for an unknown class.
    std::shared_ptr<ZVAction> addActionOfClass(const QString &className);
    // A new editor at `index` (clamped); source 2 after the first place, 1 at it.
    std::shared_ptr<ZVAction> insertActionOfClass(const QString &className, int index);
    // Editors for the usable states, at index, index + 1, ...; the number inserted.
    int insertWorkflow(const QVariantList &states, int index);
    void removeAction(const ZVAction *action);
    void removeAllActions();
    // Swaps a and b when a stands below b (slideUp) or above it (slideDown).
    void slideUpAction(const ZVAction *a, const ZVAction *b);
    void slideDownAction(const ZVAction *a, const ZVAction *b);
    // The first action cannot take the previous action's results: 2 becomes 1.
    void validateActionSources();
    bool isFirstAction(const ZVAction *action) const;
    bool hasActions() const { return !m_actions.empty(); }

    // --- Running ----------------------------------------------------------------------
    // Every action's instructions, in order (inactive ones included).
    QVariantList instructions() const;

    // --- Previews ---------------------------------------------------------------------
    // The file the previews are made from (the workspace's selected audio file); none:
    // no previews are made.
    using AudioFileProvider = std::function<std::shared_ptr<VLAudioFile>()>;
    void setSelectedAudioFileProvider(AudioFileProvider provider);
    std::shared_ptr<VLAudioFile> selectedAudioFile() const;
    // Every action makes its preview again (call at each change of selection).
    void updatePreviews();
    // Asks the waveform preview to redraw (previewsRefreshed).
    void refreshPreviews();
    // Switches every preview off, then refreshes.
    void disablePreviews();

    // --- Layout -------------------------------------------------------------------------
    // Sets each action's outlet notch (the next action takes its results) and announces
    // layoutChanged.
    void refresh();
    // Called by an action whose controls changed.
    void actionDidChange(ZVAction *action);

signals:
    void actionsChanged();
    void layoutChanged();
    void actionChanged(ZVAction *action);
    void previewsRefreshed();

private:
    std::shared_ptr<ZVAction> makeEditor(const QVariantMap &state);
    void afterInsert();

    std::vector<std::shared_ptr<ZVAction>> m_actions;
    AudioFileProvider m_selectedAudioFile;
    int m_batch = 0;
};
