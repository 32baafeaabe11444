// The prompt presenter of the program: every VLPrompts kind as a dialog.
//
// Alerts become message boxes (the first button is the default and answers 0), path
// requests open or save panels. Main thread only, as VLPrompts guarantees. Quitting calls
// cancelAll(): the dialog on screen closes and answers VLPrompts::kCancelled (an empty
// path), and so does every later prompt, so a run being cancelled never waits for a user;
// only a prompt marked showWhileQuitting is still shown.
#pragma once

#include "VLPrompt.h"

#include <QDialog>
#include <QPointer>

class QMessageBox;
class QWidget;

class VLDialogPresenter : public VLPromptPresenter {
public:
    explicit VLDialogPresenter(QWidget *parent = nullptr) : m_parent(parent) {}

    int present(const VLPrompt &prompt) override;
    QString requestPath(const VLPathRequest &request) override;

    // Closes the dialog on screen and answers every later prompt as cancelled.
    void cancelAll();
    bool isCancelling() const { return m_cancelling; }
    // The dialog on screen, if any (tests press its buttons).
    QDialog *currentDialog() const { return m_current; }

    // The message box a prompt becomes, not shown: its buttons in the prompt's order.
    static QMessageBox *buildMessageBox(const VLPrompt &prompt, QWidget *parent);

private:
    QPointer<QWidget> m_parent;
    QPointer<QDialog> m_current;
    bool m_cancelling = false;
};
