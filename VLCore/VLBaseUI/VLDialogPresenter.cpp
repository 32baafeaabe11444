/*
 * Turns prompts and path requests into modal dialogs and their outcome into an index or a path.
 * Both calls block in exec(), whose nested event loop keeps the program responsive, so cancelAll()
 * can run while one of them waits. They share m_current, the dialog to close, and m_cancelling,
 * which is checked before showing a dialog and again once it has closed.
 */
#include "VLDialogPresenter.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace {

QMessageBox::Icon iconForStyle(VLPrompt::Style style)
{
    switch (style) {
    case VLPrompt::Style::Informational:
        return QMessageBox::Information;
    case VLPrompt::Style::Warning:
        return QMessageBox::Warning;
    case VLPrompt::Style::Critical:
        return QMessageBox::Critical;
    }
    // Reached only by a value outside the enumerators; with no default case, the compiler can
    // still warn about one that is not handled.
    return QMessageBox::Warning;
}

// Types png and jpg give "Files (*.png *.jpg)"; an empty list gives an empty string, and
// requestPath() then sets no filter.
QString filterForTypes(const QStringList &types)
{
    if (types.isEmpty())
        return {};
    QStringList patterns;
    for (const QString &t : types)
        patterns << QStringLiteral("*.") + t;
    return QStringLiteral("Files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace

QMessageBox *VLDialogPresenter::buildMessageBox(const VLPrompt &prompt, QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("VLPromptAlert"));
    box->setIcon(iconForStyle(prompt.style));
    box->setText(prompt.messageText);
    box->setInformativeText(prompt.informativeText);
    const QStringList titles = prompt.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : prompt.buttons;
    for (int i = 0; i < titles.size(); ++i) {
        // The roles only order the buttons; the answer is the index in the prompt.
        QPushButton *b = box->addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        // present() reads the answer back from this property, so it does not depend on where the
        // platform's button layout puts each button.
        b->setProperty("vlPromptIndex", i);
        if (i == 0)
            box->setDefaultButton(b);
    }
    return box;
}

int VLDialogPresenter::present(const VLPrompt &prompt)
{
    if (m_cancelling && !prompt.showWhileQuitting)
        return VLPrompts::kCancelled;
    // Owned here as well as parented, so the box goes away on return instead of staying with
    // m_parent; it must outlive exec() because the clicked button is read from it.
    std::unique_ptr<QMessageBox> box(buildMessageBox(prompt, m_parent));
    m_current = box.get();
    box->exec();
    m_current = nullptr;
    // cancelAll() may have run during exec(), so the flag is checked again before the outcome is
    // read.
    if (m_cancelling && !prompt.showWhileQuitting)
        return VLPrompts::kCancelled;
    // Null when the box closed without a button: three buttons then answer 2, and an empty list
    // answers max(-1, 0) = 0, the index of the lone OK.
    QAbstractButton *clicked = box->clickedButton();
    // Escape or the close box: the last button, the one furthest from the default.
    if (!clicked)
        return int(qMax<qsizetype>(prompt.buttons.size() - 1, 0));
    return clicked->property("vlPromptIndex").toInt();
}

QString VLDialogPresenter::requestPath(const VLPathRequest &request)
{
    if (m_cancelling)
        return {};
    QFileDialog dialog(m_parent, request.title);
    dialog.setObjectName(QStringLiteral("VLPromptPanel"));
    const QString filter = filterForTypes(request.fileTypes);
    if (!filter.isEmpty())
        dialog.setNameFilter(filter);
    if (request.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The first type completes a name typed without a suffix: "take" becomes "take.png" when
        // png comes first.
        if (!request.fileTypes.isEmpty())
            dialog.setDefaultSuffix(request.fileTypes.first());
        if (!request.suggestedName.isEmpty())
            dialog.selectFile(request.suggestedName);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Directory mode needs chooseDirectories alone; with both flags or neither, the dialog
        // asks for an existing file.
        dialog.setFileMode(request.chooseDirectories && !request.chooseFiles ? QFileDialog::Directory
                                                                              : QFileDialog::ExistingFile);
    }
    m_current = &dialog;
    const int result = dialog.exec();
    m_current = nullptr;
    if (m_cancelling || result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void VLDialogPresenter::cancelAll()
{
    // Set before reject(), so that the call waiting in exec() finds it when it resumes. Nothing in
    // the class clears it, so a presenter stays cancelled for good.
    m_cancelling = true;
    if (m_current)
        m_current->reject();
}
