#include "ZVWorkflowView.h"

#include "VLError.h"
#include "ZVAction.h"
#include "ZVActionEditor.h"
#include "ZVImages.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowDocument.h"

#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <limits>

namespace {

// Local .zvwf paths of a drag's URL list; empty when any item is something else.
QStringList documentPaths(const QMimeData *data)
{
    QStringList out;
    if (!data->hasUrls())
        return out;
    const QString suffix = QStringLiteral(".") + QString::fromLatin1(ZVWorkflowDocument::kExtension);
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile() || !url.toLocalFile().endsWith(suffix))
            return {};
        out << url.toLocalFile();
    }
    return out;
}

ZVAction *draggedAction(const QDropEvent *event)
{
    auto *body = qobject_cast<ZVActionBodyView *>(event->source());
    return body ? &body->action() : nullptr;
}

} // namespace

ZVWorkflowView::ZVWorkflowView(ZVWorkflow &workflow, QWidget *parent)
    : QScrollArea(parent), m_workflow(workflow), m_canvas(new QWidget), m_hint(new QLabel(m_canvas)),
      m_droppingCursor(ZVImages::cursor(QStringLiteral("cursor_add"), 0, 0))
{
    setObjectName(QStringLiteral("workflow"));
    setAccessibleName(QStringLiteral("Workflow"));
    m_canvas->setObjectName(QStringLiteral("workflowCanvas"));
    m_canvas->setAcceptDrops(true);
    m_canvas->installEventFilter(this);
    m_hint->setObjectName(QStringLiteral("infoText"));
    m_hint->setText(QStringLiteral("Drag actions here from the actions library to build a workflow."));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    QPalette hintPalette = m_hint->palette();
    hintPalette.setColor(QPalette::WindowText, Qt::gray);
    m_hint->setPalette(hintPalette);
    setWidget(m_canvas);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(&m_workflow, &ZVWorkflow::actionsChanged, this, [this] { rebuild(); });
    connect(&m_workflow, &ZVWorkflow::layoutChanged, this, &ZVWorkflowView::refresh);
    connect(&m_workflow, &ZVWorkflow::actionChanged, this, [this](ZVAction *action) {
        if (ZVActionEditor *editor = editorForAction(action))
            editor->showAction();
        refresh();
    });
    rebuild();
}

ZVWorkflowView::~ZVWorkflowView()
{
    // Hiding the view takes the focus from a field being edited, which still edits its
    // action: the workflow's signals must not reach the view any more.
    disconnect(&m_workflow, nullptr, this, nullptr);
    popDroppingCursor();
}

void ZVWorkflowView::pushDroppingCursor()
{
    if (m_droppingCursorShown)
        return;
    QGuiApplication::setOverrideCursor(m_droppingCursor);
    m_droppingCursorShown = true;
}

void ZVWorkflowView::popDroppingCursor()
{
    if (!m_droppingCursorShown)
        return;
    QGuiApplication::restoreOverrideCursor();
    m_droppingCursorShown = false;
}

bool ZVWorkflowView::editorsComplete() const
{
    return m_editors.size() == m_workflow.actions().size();
}

ZVActionEditor *ZVWorkflowView::editorForAction(const ZVAction *action) const
{
    for (const auto *list : {&m_editors, &m_waiting})
        for (ZVActionEditor *editor : *list)
            if (&editor->action() == action)
                return editor;
    return nullptr;
}

void ZVWorkflowView::rebuild(bool continuing)
{
    // Keep the editors of actions that stay (a drag may be running from one of them).
    QHash<const ZVAction *, ZVActionEditor *> known;
    for (ZVActionEditor *editor : m_editors)
        known.insert(&editor->action(), editor);
    for (ZVActionEditor *editor : m_waiting)
        known.insert(&editor->action(), editor);
    m_rebuildPosted = false;
    const auto &actions = m_workflow.actions();
    std::vector<ZVActionEditor *> editors;
    std::vector<ZVActionEditor *> kept;
    int made = 0;
    QElapsedTimer spent;
    spent.start();
    // The first step makes a screenful; later ones a slice of the event loop's time.
    const auto stepDone = [&] { return continuing ? spent.elapsed() >= kStepMs : made == kEditorsPerStep; };
    size_t i = 0;
    for (; i < actions.size(); ++i) {
        ZVActionEditor *editor = known.take(actions[i].get());
        if (editor) {
            kept.push_back(editor);
            editor->show();
        } else {
            if (made > 0 && stepDone())
                break;
            editor = new ZVActionEditor(actions[i], m_canvas);
            editor->show();
            ++made;
        }
        editors.push_back(editor);
    }
    // Made earlier but now behind an action still waiting for its editor: hidden until
    // the stack reaches it, so that the order on screen is the workflow's.
    std::vector<ZVActionEditor *> waiting;
    for (; i < actions.size(); ++i)
        if (ZVActionEditor *editor = known.take(actions[i].get())) {
            editor->hide();
            waiting.push_back(editor);
        }
    for (ZVActionEditor *old : std::as_const(known)) {
        old->hide();
        old->deleteLater();
    }
    m_editors = std::move(editors);
    m_waiting = std::move(waiting);
    // A move changes which action is first (its source menu); new editors are up to date,
    // and a later step of the same build changed nothing.
    if (!continuing)
        for (ZVActionEditor *editor : kept)
            editor->showAction();
    refresh();
    if (!editorsComplete()) {
        m_rebuildPosted = true;
        QTimer::singleShot(0, this, [this] {
            if (m_rebuildPosted)
                rebuild(true);
        });
    } else if (made > 0) {
        emit editorsCompleted();
    }
}

void ZVWorkflowView::refresh()
{
    const int width = viewport()->width();
    int y = 4;
    for (size_t i = 0; i < m_editors.size(); ++i) {
        if (int(i) == m_dropIndex)
            y += kDropGap;
        ZVActionEditor *editor = m_editors[i];
        const int h = editor->bodyHeight();
        editor->setGeometry(0, y, width, h);
        y += h;
    }
    if (!m_editors.empty() && m_dropIndex >= int(m_editors.size()))
        y += kDropGap;
    m_actionHeight = m_editors.empty() ? 0 : y + 4;
    m_hint->setVisible(m_editors.empty());
    m_canvas->resize(width, std::max(viewport()->height(), m_actionHeight));
    m_hint->setGeometry(20, 0, std::max(0, width - 40), viewport()->height());
    m_canvas->update();
}

void ZVWorkflowView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    refresh();
}

void ZVWorkflowView::setDropIndex(int index)
{
    if (index == m_dropIndex)
        return;
    m_dropIndex = index;
    refresh();
}

int ZVWorkflowView::dropIndexForHeight(int y) const
{
    int index = 0;
    int best = std::numeric_limits<int>::max();
    for (size_t i = 0; i < m_editors.size(); ++i) {
        const QRect r = m_editors[i]->geometry();
        if (std::abs(y - r.top()) < best) {
            best = std::abs(y - r.top());
            index = int(i);
        }
        if (std::abs(y - r.bottom()) < best) {
            best = std::abs(y - r.bottom());
            index = int(i) + 1;
        }
    }
    return index;
}

bool ZVWorkflowView::hasValidContents(const QMimeData *mime)
{
    return mime->hasFormat(QString::fromLatin1(kZVActionMimeType)) ||
           mime->hasFormat(QString::fromLatin1(kZVWorkflowMimeType)) || !documentPaths(mime).isEmpty();
}

bool ZVWorkflowView::performDrop(const QMimeData *mime)
{
    const int index = std::max(0, m_dropIndex < 0 ? int(m_workflow.actions().size()) : m_dropIndex);
    setDropIndex(-1);
    if (mime->hasFormat(QString::fromLatin1(kZVActionMimeType))) {
        const QString className = QString::fromUtf8(mime->data(QString::fromLatin1(kZVActionMimeType)));
        return m_workflow.insertActionOfClass(className, index) != nullptr;
    }
    if (mime->hasFormat(QString::fromLatin1(kZVWorkflowMimeType))) {
        VLError error;
        if (!m_workflow.insertWorkflowData(mime->data(QString::fromLatin1(kZVWorkflowMimeType)), index, &error)) {
            ZVWorkflow::alertDocument(QStringLiteral("dropped workflow"), error, false);
            return false;
        }
        return true;
    }
    const QStringList paths = documentPaths(mime);
    if (paths.isEmpty())
        return false;
    m_workflow.insertDocuments(paths, index);
    return true;
}

bool ZVWorkflowView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_canvas)
        return QScrollArea::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        const QPoint at = drag->position().toPoint();
        if (drag->mimeData()->hasFormat(QString::fromLatin1(kZVActionViewMimeType))) {
            ZVAction *dragged = draggedAction(drag);
            // Reorders come from this view's own bodies only.
            if (!dragged || !editorForAction(dragged)) {
                drag->ignore();
                return true;
            }
            for (ZVActionEditor *editor : m_editors) {
                if (editor->isVisible() && editor->geometry().contains(at))
                    editor->dragOver(*dragged, at.y() - editor->y());
            }
            drag->setDropAction(Qt::MoveAction);
            drag->accept();
            return true;
        }
        if (!hasValidContents(drag->mimeData())) {
            drag->ignore();
            return true;
        }
        if (event->type() == QEvent::DragEnter)
            pushDroppingCursor();
        setDropIndex(dropIndexForHeight(at.y()));
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::DragLeave:
        popDroppingCursor();
        setDropIndex(-1);
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (drop->mimeData()->hasFormat(QString::fromLatin1(kZVActionViewMimeType))) {
            drop->setDropAction(Qt::MoveAction);
            drop->accept();
            return true;
        }
        popDroppingCursor();
        if (performDrop(drop->mimeData())) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QScrollArea::eventFilter(watched, event);
    }
}
