/*
 * Writes the visible named widgets to a JSON file on a timer. Each tick walks every top-level
 * widget through describe(), which appends one object per named widget to a single flat array and
 * recurses into the children. The resulting text is compared with the last one written, and the
 * file is replaced only when they differ.
 */
#include "VLWidgetMap.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

// The first matching type decides; other widgets give an empty string, and describe() then leaves
// out the "text" key.
QString textOf(const QWidget *w)
{
    if (const auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (const auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (const auto *e = qobject_cast<const QLineEdit *>(w))
        return e->text();
    if (const auto *c = qobject_cast<const QComboBox *>(w))
        return c->currentText();
    return {};
}

void describe(const QWidget *w, const QString &window, const VLWidgetMap::Describe &more, QJsonArray &out)
{
    // Ends the whole branch, as the children inside a hidden widget are not visible either.
    if (!w->isVisible())
        return;
    // Names starting with qt_ are those Qt gives its own inner widgets. A widget skipped here
    // still has its children visited below, so a named control inside an unnamed container is
    // found.
    if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        QJsonObject o{{QStringLiteral("name"), w->objectName()},
                      {QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className())},
                      {QStringLiteral("window"), window},
                      {QStringLiteral("x"), at.x()},
                      {QStringLiteral("y"), at.y()},
                      {QStringLiteral("w"), w->width()},
                      {QStringLiteral("h"), w->height()},
                      {QStringLiteral("enabled"), w->isEnabled()}};
        const QString text = textOf(w);
        if (!text.isEmpty())
            o.insert(QStringLiteral("text"), text);
        if (const auto *b = qobject_cast<const QAbstractButton *>(w); b && b->isCheckable())
            o.insert(QStringLiteral("checked"), b->isChecked());
        // A menu's items have no widgets of their own: their titles and screen rectangles.
        if (const auto *menu = qobject_cast<const QMenu *>(w)) {
            QJsonArray items;
            for (QAction *a : menu->actions()) {
                // The rectangle is relative to the menu, so the menu's screen position is added: a
                // menu at y 200 with an item at y 24 reports 224.
                const QRect r = menu->actionGeometry(a);
                if (a->isSeparator() || !a->isVisible() || r.isEmpty())
                    continue;
                items.append(QJsonObject{{QStringLiteral("text"), a->text()},
                                         {QStringLiteral("x"), at.x() + r.x()},
                                         {QStringLiteral("y"), at.y() + r.y()},
                                         {QStringLiteral("w"), r.width()},
                                         {QStringLiteral("h"), r.height()},
                                         {QStringLiteral("enabled"), a->isEnabled()}});
            }
            o.insert(QStringLiteral("items"), items);
        }
        // Runs after the common keys are in place, so it can read or replace them as well as add
        // its own.
        if (more)
            more(w, o);
        out.append(o);
    }
    for (const QObject *child : w->children())
        if (child->isWidgetType())
            describe(static_cast<const QWidget *>(child), window, more, out);
}

} // namespace

void VLWidgetMap::startIfRequested(QObject *parent, Describe more)
{
    // Unset and empty read the same here, and either one leaves the program without a timer.
    const QString path = qEnvironmentVariable("ZARVO_TEST_WIDGET_MAP");
    if (path.isEmpty())
        return;
    auto *timer = new QTimer(parent);
    // Shared because the lambda's own captures are const; the pointer lets each tick see what an
    // earlier one wrote.
    auto last = std::make_shared<QByteArray>();
    // The timer is also the context object, so the connection and its captures go when parent
    // deletes it.
    QObject::connect(timer, &QTimer::timeout, timer, [path, last, more = std::move(more)] {
        QJsonArray widgets;
        for (const QWidget *top : QApplication::topLevelWidgets())
            describe(top, top->windowTitle(), more, widgets);
        const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("widgets"), widgets}}).toJson();
        if (json == *last)
            return;
        // Replaced whole, so a reader never sees half a file.
        QSaveFile file(path);
        // Remembered only after a successful commit, so a failed write is tried again at the next
        // tick.
        if (file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit())
            *last = json;
    });
    // In milliseconds: the file can lag the screen by about this long, and the first map appears
    // only after one interval.
    timer->start(150);
}
