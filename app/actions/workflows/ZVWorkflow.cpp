/*
 * Keeps an ordered list of editor actions and converts it to and from lists of saved states, for
 * documents, the defaults and dropped bytes. Documents and dropped bytes are first turned into
 * states by ZVWorkflowDocument, and only a non-empty result reaches setState or insertWorkflow, so
 * a failed load leaves the list alone. Both build their editors through makeEditor and end in
 * afterInsert, which announces the change, recomputes the notches and remakes the previews. While
 * the counter m_batch is above zero, refresh and actionDidChange do nothing, so each increment
 * must be undone before afterInsert runs.
 */
#include "ZVWorkflow.h"

#include "VLDefaults.h"
#include "VLPrompt.h"
#include "VLValue.h"
#include "ZVAction.h"
#include "ZVWorkflowDocument.h"

#include <QFileInfo>

#include <algorithm>

ZVWorkflow::ZVWorkflow(QObject *parent) : QObject(parent) {}

ZVWorkflow::~ZVWorkflow() = default;

QVariantList ZVWorkflow::state() const
{
    QVariantList out;
    out.reserve(qsizetype(m_actions.size()));
    for (const auto &action : m_actions)
        out.append(action->state());
    return out;
}

// Builds an editor without putting it in m_actions; the caller does that and then calls
// afterInsert. The result is null when no action could be created for the state's class, so
// callers must test it.
std::shared_ptr<ZVAction> ZVWorkflow::makeEditor(const QVariantMap &state)
{
    // The insert lays out once at its end, not once per control the state sets.
    ++m_batch;
    const QString className = VLValue::stringForKey(state, QString::fromLatin1(ZVInstructionKey::kClass));
    std::shared_ptr<ZVAction> action = ZVAction::createWithWorkflowView(className, this, true);
    if (action)
        action->setState(state);
    --m_batch;
    return action;
}

// Call this with the list complete and m_batch back at zero, or refresh returns early and the
// notches stay stale. The previews are remade before the redraw is asked for, so that the redraw
// finds the new ones.
void ZVWorkflow::afterInsert()
{
    emit actionsChanged();
    refresh();
    updatePreviews();
    refreshPreviews();
}

void ZVWorkflow::setState(const QVariantList &states)
{
    m_actions.clear();
    for (const QVariant &element : ZVWorkflowDocument::usableStates(states)) {
        if (auto action = makeEditor(VLValue::toMap(element)))
            m_actions.push_back(std::move(action));
    }
    // Runs even when no editor was made, because emptying the workflow is a change too.
    afterInsert();
}

void ZVWorkflow::saveToDefaults() const
{
    VLDefaults::standardUserDefaults().setObject(state(), QString::fromLatin1(kDefaultsKey));
}

void ZVWorkflow::restoreFromDefaults()
{
    const QVariant saved = VLDefaults::standardUserDefaults().objectForKey(QString::fromLatin1(kDefaultsKey));
    // More actions than any document may hold are not restored either.
    const QVariantList states = VLValue::toList(saved);
    // With the limit at 1000, a saved list of 1000 states is restored and one of 1001 leaves the
    // workflow empty.
    setState(states.size() > ZVWorkflowDocument::kMaxActions ? QVariantList() : states);
}

bool ZVWorkflow::openDocument(const QString &path, VLError *error)
{
    const QVariantList states = ZVWorkflowDocument::readActions(path, error);
    // An empty list covers both an unreadable document and one without a usable action;
    // readActions has filled in the error in either case.
    if (states.isEmpty())
        return false;
    setState(states);
    return true;
}

bool ZVWorkflow::insertDocument(const QString &path, int index, VLError *error)
{
    const QVariantList states = ZVWorkflowDocument::readActions(path, error);
    if (states.isEmpty())
        return false;
    insertWorkflow(states, index);
    return true;
}

bool ZVWorkflow::saveDocument(const QString &path, VLError *error) const
{
    return ZVWorkflowDocument::write(state(), path, error);
}

bool ZVWorkflow::insertWorkflowData(const QByteArray &data, int index, VLError *error)
{
    const QVariantList states = ZVWorkflowDocument::actionsFromData(data, error);
    if (states.isEmpty())
        return false;
    insertWorkflow(states, index);
    return true;
}

void ZVWorkflow::insertDocuments(const QStringList &paths, int index)
{
    // Each document goes in at the same index and pushes the earlier ones down. With index 2, a
    // first document of three actions takes places 2 to 4; a second one of one action then takes
    // place 2 and moves those to 3 to 5.
    for (const QString &path : paths) {
        // A fresh error for each path keeps the reason of one failure out of the next alert.
        VLError error;
        if (!insertDocument(path, index, &error))
            alertDocument(path, error, false);
    }
}

void ZVWorkflow::alertDocument(const QString &path, const VLError &error, bool saving)
{
    VLPrompt prompt;
    prompt.messageText = (saving ? QStringLiteral("The workflow \u201c%1\u201d could not be saved.")
                                 : QStringLiteral("The workflow \u201c%1\u201d could not be opened."))
                             .arg(QFileInfo(path).fileName());
    prompt.informativeText = error.failureReason();
    prompt.identifier = QStringLiteral("ZVWorkflowDocument");
    VLPrompts::run(prompt);
}

void ZVWorkflow::openWorkflow()
{
    VLPathRequest request;
    request.title = QStringLiteral("Open Workflow");
    request.fileTypes = {QString::fromLatin1(ZVWorkflowDocument::kExtension)};
    request.identifier = QStringLiteral("openWorkflow");
    const QString path = VLPrompts::requestPath(request);
    if (path.isEmpty())
        return;
    VLError error;
    if (!openDocument(path, &error))
        alertDocument(path, error, false);
}

QString ZVWorkflow::requestDocumentPath(const QString &title, const QString &identifier, const QString &name)
{
    const QString suffix = QStringLiteral(".") + QString::fromLatin1(ZVWorkflowDocument::kExtension);
    VLPathRequest request;
    request.title = title;
    request.fileTypes = {QString::fromLatin1(ZVWorkflowDocument::kExtension)};
    request.identifier = identifier;
    request.save = true;
    request.suggestedName = name + suffix;
    QString path = VLPrompts::requestPath(request);
    // An empty path means the panel was cancelled and must stay empty: adding the suffix would
    // turn it into a file name. Otherwise "take" becomes "take.zvwf".
    if (path.isEmpty() || path.endsWith(suffix))
        return path;
    path += suffix;
    // The panel confirmed the name it showed, not this one.
    if (QFileInfo::exists(path)) {
        VLPrompt replace;
        replace.messageText = QStringLiteral("\u201c%1\u201d already exists. Do you want to replace it?")
                                  .arg(QFileInfo(path).fileName());
        replace.buttons = {QStringLiteral("Cancel"), QStringLiteral("Replace")};
        replace.identifier = identifier + QStringLiteral(".replace");
        // The answer is the position in the button list, so 1 is Replace. Anything else gives an
        // empty path, which saveWorkflow treats as a cancelled panel.
        if (VLPrompts::run(replace) != 1)
            return {};
    }
    return path;
}

void ZVWorkflow::saveWorkflow()
{
    const QString path =
        requestDocumentPath(QStringLiteral("Save Workflow"), QStringLiteral("saveWorkflow"), QStringLiteral("Workflow"));
    if (path.isEmpty())
        return;
    VLError error;
    if (!saveDocument(path, &error))
        alertDocument(path, error, true);
}

// Compares addresses, not contents. An action that is not in this workflow gives -1, which the
// removing and sliding methods take as nothing to do.
int ZVWorkflow::indexOfAction(const ZVAction *action) const
{
    const auto it = std::find_if(m_actions.begin(), m_actions.end(),
                                 [action](const std::shared_ptr<ZVAction> &a) { return a.get() == action; });
    return it == m_actions.end() ? -1 : int(it - m_actions.begin());
}

std::shared_ptr<ZVAction> ZVWorkflow::addActionOfClass(const QString &className)
{
    return insertActionOfClass(className, int(m_actions.size()));
}

std::shared_ptr<ZVAction> ZVWorkflow::insertActionOfClass(const QString &className, int index)
{
    std::shared_ptr<ZVAction> action = ZVAction::createWithWorkflowView(className, this);
    if (!action)
        return nullptr;
    // With three actions, an index of -1 becomes 0 and 7 becomes 3, which is the end.
    index = std::clamp(index, 0, int(m_actions.size()));
    ++m_batch;
    // The action is not in the list yet, so whatever it reports while its source is set is muted;
    // afterInsert announces the finished state.
    action->setSource(index > 0 ? 2 : 1);
    --m_batch;
    m_actions.insert(m_actions.begin() + index, action);
    afterInsert();
    return action;
}

int ZVWorkflow::insertWorkflow(const QVariantList &states, int index)
{
    index = std::clamp(index, 0, int(m_actions.size()));
    int inserted = 0;
    for (const QVariant &element : ZVWorkflowDocument::usableStates(states)) {
        if (auto action = makeEditor(VLValue::toMap(element))) {
            // Counting only the editors made keeps the states in order without gaps: at index 2,
            // three states of which the second gives no editor fill places 2 and 3.
            m_actions.insert(m_actions.begin() + index + inserted, std::move(action));
            ++inserted;
        }
    }
    if (inserted > 0)
        afterInsert();
    return inserted;
}

void ZVWorkflow::removeAction(const ZVAction *action)
{
    const int index = indexOfAction(action);
    if (index < 0)
        return;
    // Kept alive until the announcements are out: a widget may still hold it.
    const std::shared_ptr<ZVAction> removed = m_actions[size_t(index)];
    m_actions.erase(m_actions.begin() + index);
    // Must follow the erase and precede refresh. When the first action goes, the second becomes
    // the front one, and its source 2 has to turn into 1 before the notches are worked out.
    validateActionSources();
    emit actionsChanged();
    refresh();
    refreshPreviews();
}

void ZVWorkflow::removeAllActions()
{
    // The local takes over the actions and keeps them alive until the signals below have been
    // handled, as in removeAction.
    const auto removed = std::move(m_actions);
    m_actions.clear();
    emit actionsChanged();
    refresh();
    refreshPreviews();
}

void ZVWorkflow::slideUpAction(const ZVAction *a, const ZVAction *b)
{
    const int ia = indexOfAction(a);
    const int ib = indexOfAction(b);
    if (ia < 0 || ib < 0 || ia <= ib)
        return;
    // This exchanges two places and does not shift the actions between them: in A, B, C, D,
    // sliding D up to B gives A, D, C, B.
    std::swap(m_actions[size_t(ia)], m_actions[size_t(ib)]);
    emit actionsChanged();
    refresh();
}

void ZVWorkflow::slideDownAction(const ZVAction *a, const ZVAction *b)
{
    const int ia = indexOfAction(a);
    const int ib = indexOfAction(b);
    if (ia < 0 || ib < 0 || ia >= ib)
        return;
    std::swap(m_actions[size_t(ia)], m_actions[size_t(ib)]);
    emit actionsChanged();
    refresh();
}

void ZVWorkflow::validateActionSources()
{
    if (!m_actions.empty() && m_actions.front()->source() == 2)
        m_actions.front()->setSource(1);
}

bool ZVWorkflow::isFirstAction(const ZVAction *action) const
{
    return !m_actions.empty() && m_actions.front().get() == action;
}

QVariantList ZVWorkflow::instructions() const
{
    QVariantList out;
    out.reserve(qsizetype(m_actions.size()));
    for (const auto &action : m_actions)
        out.append(action->instructions());
    return out;
}

void ZVWorkflow::setSelectedAudioFileProvider(AudioFileProvider provider)
{
    m_selectedAudioFile = std::move(provider);
}

std::shared_ptr<VLAudioFile> ZVWorkflow::selectedAudioFile() const
{
    // Calling an empty std::function would throw, so a workflow without a provider answers null.
    return m_selectedAudioFile ? m_selectedAudioFile() : nullptr;
}

void ZVWorkflow::updatePreviews()
{
    // Copies: an action's preview hook may change the workflow.
    const auto actions = m_actions;
    for (const auto &action : actions)
        action->updatePreview();
}

void ZVWorkflow::refreshPreviews()
{
    emit previewsRefreshed();
}

void ZVWorkflow::disablePreviews()
{
    // A copy for the same reason as in updatePreviews; its shared pointers also keep each action
    // alive through the loop.
    const auto actions = m_actions;
    for (const auto &action : actions)
        action->setPreview(false);
    refreshPreviews();
}

void ZVWorkflow::refresh()
{
    // The call is dropped, not remembered, so whoever raised m_batch has to bring about a refresh
    // afterwards.
    if (m_batch > 0)
        return;
    for (size_t i = 0; i < m_actions.size(); ++i) {
        // The notch depends on the following action, not on this one: sources 1, 2, 1 give true,
        // false, false. The last action has no follower and gets false.
        const bool next = i + 1 < m_actions.size() && m_actions[i + 1]->source() == 2;
        m_actions[i]->setHasOutput(next);
    }
    emit layoutChanged();
}

void ZVWorkflow::actionDidChange(ZVAction *action)
{
    // Drops the reports of an editor that is still being set up and that listeners could not find
    // in actions() yet.
    if (m_batch > 0)
        return;
    emit actionChanged(action);
}
