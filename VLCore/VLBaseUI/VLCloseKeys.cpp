/*
 * Gives a window one shortcut per distinct close key, each connected to QWidget::close().
 */
#include "VLCloseKeys.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

void VLInstallCloseKeys(QWidget *window)
{
    if (!window)
        return;
    // Ctrl+W is added by name: QKeySequence::Close answers Ctrl+F4 alone on some desktops.
    const QKeySequence keys[] = {QKeySequence(QKeySequence::Close), QKeySequence(Qt::CTRL | Qt::Key_W),
                                 QKeySequence(Qt::Key_Escape)};
    QList<QKeySequence> added;
    for (const QKeySequence &key : keys) {
        // Where Close is Ctrl+W the first two keys are equal; two shortcuts on one key are
        // ambiguous, and Qt then does not emit activated().
        if (key.isEmpty() || added.contains(key))
            continue;
        added.append(key);
        auto *shortcut = new QShortcut(key, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
}
