// What the settings-view tests share: finding a named control, typing into a field as a
// person does, and a workflow view on screen with prompts answered by script.
#pragma once

#include "VLPrompt.h"
#include "ZVActionEditor.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowView.h"
#include "ZarvoTest.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace ContentViewTest {

template <class T>
T *child(QWidget &parent, const char *name)
{
    T *w = parent.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Replaces the field's text (an empty text deletes it) and presses Return.
inline void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    else
        QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

class WorkflowViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
        VLPrompts::setPresenter(presenter);
        view = std::make_unique<ZVWorkflowView>(workflow);
        view->resize(560, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        view.reset();
        VLPrompts::setPresenter(nullptr);
    }
    // The settings view of the editor last added, or null when its action has none.
    QWidget *lastContentView() const
    {
        return view->editorAt(int(workflow.actions().size()) - 1)->findChild<QWidget *>(QStringLiteral("contentView"));
    }

    std::shared_ptr<ZarvoTest::ScriptedPresenter> presenter;
    ZVWorkflow workflow;
    std::unique_ptr<ZVWorkflowView> view;
};

} // namespace ContentViewTest
