#include "ZVWorkflowView.h"

#include "VLError.h"
#include "ZVAction.h"
#include "ZVActionEditor.h"
#include "ZVImages.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowDocument.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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

// Whether Tab may stop at the widget.
bool takesTab(const QWidget *widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(widget->window());
}

// The widgets inside `root` that Tab stops at, in the window's focus order; `keep` is
// listed wherever it stands.
QList<QWidget *> tabStops(QWidget *root, const QWidget *keep)
{
    QList<QWidget *> out;
    for (QWidget *w = root->nextInFocusChain(); w != root; w = w->nextInFocusChain())
        if (root->isAncestorOf(w) && (w == keep || takesTab(w)))
            out.append(w);
    return out;
}

// The application's style, drawing a tall scroll bar in bands. Qt's raster engine hands a
// fill of more than 96 lines to its thread pool, and waking its threads for the groove's
// gradient and edge cost more than the rest of the view's first paint together. Each band
// is drawn whole into an image of the band's height (the style sets clips of its own, so
// the painter's clip would not hold it) and copied in place: the same pixels, the groove's
// fill being opaque.
class BandedScrollBarStyle : public QProxyStyle {
public:
    BandedScrollBarStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        const QRect all = option->rect;
        const qreal dpr = painter->device()->devicePixelRatioF();
        const int band = std::max(1, int(64 / dpr));
        if (control != CC_ScrollBar || all.height() <= band || painter->transform().isScaling()) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        QImage image((QSizeF(all.width(), band) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        for (int y = all.top(); y <= all.bottom(); y += band) {
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.translate(-all.left(), -y);
            QProxyStyle::drawComplexControl(control, option, &p, widget);
            p.end();
            const int lines = std::min(band, all.bottom() + 1 - y);
            painter->drawImage(QRectF(all.left(), y, all.width(), lines), image,
                               QRectF(0, 0, image.width(), lines * dpr));
        }
    }
};

// One for every view, gone with the application.
QStyle *bandedScrollBarStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new BandedScrollBarStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

ZVWorkflowView::ZVWorkflowView(ZVWorkflow &workflow, QWidget *parent)
    : QScrollArea(parent), m_workflow(workflow), m_canvas(new QWidget), m_hint(new QLabel(m_canvas))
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
    verticalScrollBar()->setStyle(bandedScrollBarStyle());
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ZVWorkflowView::showScrolledRows);
    connect(&m_workflow, &ZVWorkflow::actionsChanged, this, &ZVWorkflowView::rebuild);
    connect(&m_workflow, &ZVWorkflow::layoutChanged, this, &ZVWorkflowView::refresh);
    connect(&m_workflow, &ZVWorkflow::actionChanged, this, [this](ZVAction *action) {
        if (ZVActionEditor *editor = editorForAction(action))
            editor->showAction();
        // A workflow's refresh changes every action: only a row that changed its height
        // moves the others.
        if (!keepsItsHeight(action))
            refresh();
    });
    rebuild();
}

ZVWorkflowView::~ZVWorkflowView()
{
    // Hiding the view takes the focus from a field being edited, which still edits its
    // action: the workflow's signals must not reach the view any more.
    disconnect(&m_workflow, nullptr, this, nullptr);
    disconnect(verticalScrollBar(), nullptr, this, nullptr);
    popDroppingCursor();
}

const QCursor &ZVWorkflowView::droppingCursor() const
{
    // Drawn from its image at the first drag, not with every view.
    if (!m_droppingCursor)
        m_droppingCursor = ZVImages::cursor(QStringLiteral("cursor_add"), 0, 0);
    return *m_droppingCursor;
}

void ZVWorkflowView::pushDroppingCursor()
{
    if (m_droppingCursorShown)
        return;
    QGuiApplication::setOverrideCursor(droppingCursor());
    m_droppingCursorShown = true;
}

void ZVWorkflowView::popDroppingCursor()
{
    if (!m_droppingCursorShown)
        return;
    QGuiApplication::restoreOverrideCursor();
    m_droppingCursorShown = false;
}

std::vector<ZVActionEditor *> ZVWorkflowView::editors() const
{
    std::vector<ZVActionEditor *> out;
    for (ZVActionEditor *editor : m_rows)
        if (editor)
            out.push_back(editor);
    return out;
}

ZVActionEditor *ZVWorkflowView::editorForAction(const ZVAction *action) const
{
    for (ZVActionEditor *editor : m_rows)
        if (editor && &editor->action() == action)
            return editor;
    return nullptr;
}

ZVActionEditor *ZVWorkflowView::editorAt(int index)
{
    if (index < 0 || size_t(index) >= m_rows.size())
        return nullptr;
    if (m_rows[size_t(index)])
        return m_rows[size_t(index)];
    ZVActionEditor *editor = makeEditor(size_t(index));
    if (editor->bodyHeight() != m_heights[size_t(index)])
        refresh();
    return editor;
}

QRect ZVWorkflowView::rowGeometry(int index) const
{
    if (index < 0 || size_t(index) >= m_tops.size())
        return {};
    return QRect(0, m_tops[size_t(index)], viewport()->width(), m_heights[size_t(index)]);
}

void ZVWorkflowView::rebuild()
{
    matchRows();
    // A move changes which action is first (its source menu).
    for (ZVActionEditor *editor : m_rows)
        if (editor)
            editor->showAction();
    refresh();
}

bool ZVWorkflowView::rowsMatch() const
{
    const auto &actions = m_workflow.actions();
    if (m_rows.size() != actions.size())
        return false;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i] && &m_rows[i]->action() != actions[i].get())
            return false;
    return true;
}

bool ZVWorkflowView::keepsItsHeight(const ZVAction *action)
{
    if (m_laying || !rowsMatch() || m_heights.size() != m_rows.size())
        return false;
    const auto &actions = m_workflow.actions();
    for (size_t i = 0; i < actions.size(); ++i)
        if (actions[i].get() == action)
            return rowHeight(i) == m_heights[i];
    return false;
}

bool ZVWorkflowView::matchRows()
{
    if (rowsMatch())
        return false;
    const auto &actions = m_workflow.actions();
    // Keep the editors of actions that stay (a drag may be running from one of them).
    QHash<const ZVAction *, ZVActionEditor *> known;
    for (ZVActionEditor *editor : m_rows)
        if (editor)
            known.insert(&editor->action(), editor);
    std::vector<ZVActionEditor *> rows(actions.size(), nullptr);
    for (size_t i = 0; i < actions.size(); ++i)
        if ((rows[i] = known.take(actions[i].get())))
            rows[i]->show();
    for (ZVActionEditor *old : std::as_const(known)) {
        old->hide();
        old->deleteLater();
    }
    m_rows = std::move(rows);
    m_relayout = true;
    return true;
}

int ZVWorkflowView::contentHeight(ZVAction &action)
{
    auto known = m_contentHeights.constFind(action.className());
    if (known == m_contentHeights.constEnd()) {
        std::unique_ptr<ZVActionContentView> content(ZVActionContentRegistry::createContent(action));
        known = m_contentHeights.insert(action.className(), content ? content->height() : -1);
        // Within a layout its action's editor is likely made next: it takes the view over.
        if (content && m_laying)
            m_measured.emplace_back(std::move(content));
    }
    return *known;
}

int ZVWorkflowView::rowHeight(size_t index)
{
    if (m_rows[index])
        return m_rows[index]->bodyHeight();
    ZVAction &action = *m_workflow.actions()[index];
    return ZVActionEditor::bodyHeightFor(action, contentHeight(action));
}

ZVActionEditor *ZVWorkflowView::makeEditor(size_t index)
{
    const auto &action = m_workflow.actions()[index];
    // A closed body's settings view is made when it opens: the class's measure stands in.
    const int height = contentHeight(*action);
    // The view that measured the class, made for this action, serves an open body.
    ZVActionContentView *measured = nullptr;
    for (auto it = m_measured.begin(); it != m_measured.end() && action->isDisclosed(); ++it) {
        if (&(*it)->action() == action.get()) {
            measured = it->release();
            m_measured.erase(it);
            break;
        }
    }
    auto *editor = new ZVActionEditor(action, m_canvas, height, measured);
    m_contentHeights.insert(action->className(), editor->contentHeight());
    editor->setGeometry(0, m_tops[index], viewport()->width(), m_heights[index]);
    editor->show();
    m_rows[index] = editor;
    return editor;
}

void ZVWorkflowView::layOut()
{
    const int width = viewport()->width();
    const size_t count = m_rows.size();
    m_tops.resize(count);
    m_heights.resize(count);
    int y = 4;
    for (size_t i = 0; i < count; ++i) {
        if (int(i) == m_dropIndex)
            y += kDropGap;
        m_tops[i] = y;
        m_heights[i] = rowHeight(i);
        if (ZVActionEditor *editor = m_rows[i])
            editor->setGeometry(0, y, width, m_heights[i]);
        y += m_heights[i];
    }
    if (count > 0 && m_dropIndex >= int(count))
        y += kDropGap;
    m_actionHeight = count == 0 ? 0 : y + 4;
    m_canvas->resize(width, std::max(viewport()->height(), m_actionHeight));
    // Placed before it is shown: shown unplaced, the wrapped text is first measured for its hint.
    m_hint->setGeometry(20, 0, std::max(0, width - 40), viewport()->height());
    m_hint->setVisible(count == 0);
}

bool ZVWorkflowView::placeScrollBar()
{
    // The scroll area shows or hides its bar with a queued call: the rows would be laid out
    // and painted at one width, then laid out and painted again at the other. Placed now,
    // the viewport's new width lays them out once more (resizeEvent) before any paint. Not
    // from within the scroll area's own layout (a resize), which it would undo as it ends.
    const bool needsBar = m_canvas->height() > viewport()->height();
    if (m_resizing || !isVisible() || needsBar == verticalScrollBar()->isVisibleTo(this))
        return false;
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &request);
    return true;
}

bool ZVWorkflowView::makeShownEditors()
{
    if (m_tops.size() != m_rows.size())
        return true;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    // The first row reaching into the view, then every row down to its bottom.
    size_t i = size_t(std::upper_bound(m_tops.begin(), m_tops.end(), top) - m_tops.begin());
    if (i > 0)
        --i;
    bool resized = false;
    // A change of the rows while an editor is made stops the pass: the caller lays out again.
    for (; i < m_rows.size() && i < m_tops.size() && m_tops[i] < bottom && !m_relayout; ++i) {
        if (m_rows[i] || m_tops[i] + m_heights[i] <= top)
            continue;
        resized |= makeEditor(i)->bodyHeight() != m_heights[i];
    }
    return resized;
}

void ZVWorkflowView::refresh()
{
    // Also for a change announced before its actionsChanged (a removal's new first source).
    matchRows();
    if (m_laying) {
        m_relayout = true;
        return;
    }
    m_laying = true;
    // A made editor taller or shorter than its class's measure moves the rows below it.
    for (int pass = 0; pass < 3; ++pass) {
        m_relayout = false;
        layOut();
        // The bar before the editors, so that they are made at the width they keep.
        if (pass == 0 && placeScrollBar()) {
            m_relayout = false;
            layOut();
        }
        if (!makeShownEditors() && !m_relayout)
            break;
    }
    m_laying = false;
    m_measured.clear();
    // Heights corrected in a later pass may call for the bar, or no more.
    placeScrollBar();
    m_canvas->update();
}

void ZVWorkflowView::showScrolledRows()
{
    if (m_laying)
        return;
    if (matchRows()) {
        refresh();
        return;
    }
    m_laying = true;
    m_relayout = false;
    const bool resized = makeShownEditors();
    m_laying = false;
    m_measured.clear();
    if (resized || m_relayout)
        refresh();
}

void ZVWorkflowView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    const bool resizing = std::exchange(m_resizing, true);
    refresh();
    m_resizing = resizing;
}

bool ZVWorkflowView::focusNextPrevChild(bool next)
{
    QWidget *focus = QApplication::focusWidget();
    int at = -1;
    for (size_t i = 0; focus && at < 0 && i < m_rows.size(); ++i)
        if (m_rows[i] && m_rows[i]->isAncestorOf(focus))
            at = int(i);
    if (at < 0)
        return QScrollArea::focusNextPrevChild(next);
    const int step = next ? 1 : -1;
    for (int i = at; i >= 0 && size_t(i) < m_rows.size(); i += step) {
        ZVActionEditor *editor = editorAt(i);
        const QList<QWidget *> stops = tabStops(editor, i == at ? focus : nullptr);
        const qsizetype from = i == at ? stops.indexOf(focus) : (next ? -1 : stops.size());
        const qsizetype to = from + step;
        if (to >= 0 && to < stops.size()) {
            QWidget *target = stops[to];
            target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            ensureWidgetVisible(target);
            return true;
        }
    }
    // Past the first or last action: the nearest stop outside the view.
    for (QWidget *w = next ? focus->nextInFocusChain() : focus->previousInFocusChain(); w != focus;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (w->window() == window() && !m_canvas->isAncestorOf(w) && takesTab(w)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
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
    for (size_t i = 0; i < m_tops.size(); ++i) {
        const int top = m_tops[i];
        const int bottom = top + m_heights[i] - 1;
        if (std::abs(y - top) < best) {
            best = std::abs(y - top);
            index = int(i);
        }
        if (std::abs(y - bottom) < best) {
            best = std::abs(y - bottom);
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
            for (ZVActionEditor *editor : m_rows) {
                if (editor && editor->isVisible() && editor->geometry().contains(at))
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
