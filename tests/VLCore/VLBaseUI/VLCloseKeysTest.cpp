// Ctrl+W and Escape close a panel as its close button would, from any control in it.
#include "VLCloseKeys.h"

#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The window owns the field as its child, so the field pointer is valid only while window lives.
// Moving a Panel keeps both at their addresses.
struct Panel {
    std::unique_ptr<QWidget> window;
    QLineEdit *field = nullptr;
};

Panel makePanel(bool dialog)
{
    Panel p;
    p.window = dialog ? std::make_unique<QDialog>() : std::make_unique<QWidget>(nullptr, Qt::Tool);
    auto *layout = new QVBoxLayout(p.window.get());
    p.field = new QLineEdit(p.window.get());
    layout->addWidget(p.field);
    VLInstallCloseKeys(p.window.get());
    p.window->show();
    p.window->activateWindow();
    return p;
}

} // namespace

TEST(VLCloseKeysTest, CtrlWAndEscapeCloseThePanel)
{
    // Escape is listed for the tool window alone; a QDialog rejects itself on that key without
    // help.
    const struct {
        const char *name;
        bool dialog;
        QKeyCombination key;
    } rows[] = {
        {"tool window, Ctrl+W", false, Qt::CTRL | Qt::Key_W},
        {"tool window, Escape", false, QKeyCombination(Qt::Key_Escape)},
        {"dialog, Ctrl+W", true, Qt::CTRL | Qt::Key_W},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Panel p = makePanel(row.dialog);
        // Activation is asynchronous, and a widget gets keyboard focus only in an active window,
        // so the test waits before setFocus().
        ASSERT_TRUE(QTest::qWaitForWindowActive(p.window.get()));
        p.field->setFocus();
        QTest::keyClick(p.field, row.key.key(), row.key.keyboardModifiers());
        EXPECT_FALSE(p.window->isVisible());
        // A dialog must also report Rejected, as when cancelled. The cast holds because
        // makePanel(true) creates a QDialog.
        if (row.dialog)
            EXPECT_EQ(static_cast<QDialog *>(p.window.get())->result(), QDialog::Rejected);
    }
}
