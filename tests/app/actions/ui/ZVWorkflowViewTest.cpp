// The workflow view and its editors offscreen: outlets by name, stacking and the drop
// gap, drops of actions, workflows and documents, reorders only from its own bodies, the
// Change Gain controls (half-dB slider, Return applying a typed value), the destination
// menu matched by path, the first action's source menu, deactivation, the outlet notch on
// the grab() image, editors made as their rows come into view; and the actions library.
#include "ZVActionBodyView.h"
#include "ZVActionEditor.h"
#include "ZVActionsView.h"
#include "ZVFirstActions.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowDocument.h"
#include "ZVWorkflowView.h"
#include "ZarvoTest.h"

#include "VLPrompt.h"
#include "VLRegistry.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString kGain = QString::fromLatin1(ZVActionChangeGain::kClassName);
const QString kReverse = QString::fromLatin1(ZVActionReverse::kClassName);
const QString kDC = QString::fromLatin1(ZVActionFilterDC::kClassName);

class WorkflowViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = ZarvoTest::makeTempDir(QStringLiteral("wfview"));
        presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
        VLPrompts::setPresenter(presenter);
        view = std::make_unique<ZVWorkflowView>(workflow);
        view->resize(420, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        view.reset();
        VLPrompts::setPresenter(nullptr);
    }
    template <class T>
    T *outlet(int index, const char *name) const
    {
        return view->editors().at(size_t(index))->findChild<T *>(QString::fromLatin1(name));
    }
    QImage shot() const { return view->widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    QString dir;
    std::shared_ptr<ZarvoTest::ScriptedPresenter> presenter;
    ZVWorkflow workflow;
    std::unique_ptr<ZVWorkflowView> view;
};

} // namespace

TEST_F(WorkflowViewTest, EditorsStackWithTheirOutletsAndTheDropGap)
{
    EXPECT_TRUE(view->findChild<QLabel *>(QStringLiteral("infoText"))->isVisible());
    workflow.addActionOfClass(kGain);
    workflow.addActionOfClass(kReverse);
    ASSERT_EQ(view->editors().size(), 2u);
    EXPECT_FALSE(view->findChild<QLabel *>(QStringLiteral("infoText"))->isVisible());
    for (const char *name : {"activeButton", "discloseButton", "nameText", "sourcePopup", "closeButton",
                             "destinationOptionsBox", "discloseOptionsButton"})
        EXPECT_NE(outlet<QWidget>(0, name), nullptr) << name;
    // The destination box is made when first shown or asked for.
    ZVActionEditor *editor = view->editors()[0];
    QWidget *destination = editor->destinationBox();
    ASSERT_NE(destination, nullptr);
    EXPECT_EQ(destination, outlet<QWidget>(0, "destinationBox"));
    EXPECT_EQ(editor->destinationPopup(), outlet<QComboBox>(0, "destinationPopup"));
    EXPECT_EQ(editor->destinationMatrix()->objectName(), QStringLiteral("destinationMatrix"));
    {
        // Tab goes through the box as it reads: the three choices, then the folder menu.
        QList<QWidget *> tabbed;
        const QList<QWidget *> box{editor->destinationMatrix()->button(0), editor->destinationMatrix()->button(1),
                                   editor->destinationMatrix()->button(2), editor->destinationPopup()};
        QWidget *w = destination;
        do {
            if (box.contains(w))
                tabbed.append(w);
            w = w->nextInFocusChain();
        } while (w != destination);
        EXPECT_EQ(tabbed, box);
    }
    EXPECT_NE(outlet<QSlider>(0, "valueSlider"), nullptr);
    EXPECT_EQ(outlet<QSlider>(1, "valueSlider"), nullptr); // Reverse has no content
    EXPECT_EQ(outlet<QLabel>(0, "nameText")->text(), QStringLiteral("Change Gain"));

    const auto *first = view->editors()[0];
    const auto *second = view->editors()[1];
    EXPECT_EQ(second->y(), first->y() + first->bodyHeight());
    // Opening the destination options makes the body taller and moves the next one.
    const int closed = first->bodyHeight();
    outlet<QAbstractButton>(0, "discloseOptionsButton")->click();
    EXPECT_EQ(first->bodyHeight(), closed + ZVActionEditor::kDestinationBoxHeight + 4);
    EXPECT_EQ(second->y(), first->y() + first->bodyHeight());
    // The second body's destination, made as it opens, shows its action's and edits it.
    ZVAction &reverse = *workflow.actions()[1];
    reverse.setDestinationTag(1);
    outlet<QAbstractButton>(1, "discloseOptionsButton")->click();
    auto *box = outlet<QWidget>(1, "destinationBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->height(), ZVActionEditor::kDestinationBoxHeight);
    EXPECT_GT(box->y(), outlet<QWidget>(1, "destinationOptionsBox")->geometry().bottom());
    EXPECT_LE(box->geometry().bottom(), second->height());
    EXPECT_TRUE(outlet<QAbstractButton>(1, "destinationCell1")->isChecked());
    EXPECT_EQ(outlet<QComboBox>(1, "destinationPopup")->currentData().toString(), reverse.directory());
    outlet<QAbstractButton>(1, "destinationCell2")->click();
    EXPECT_EQ(reverse.destinationTag(), 2);
    EXPECT_TRUE(box->isVisible());

    // A drag between them leaves the gap there and drops at that index.
    view->setDropIndex(view->dropIndexForHeight(second->y()));
    EXPECT_EQ(view->dropIndex(), 1);
    EXPECT_EQ(second->y(), first->y() + first->bodyHeight() + ZVWorkflowView::kDropGap);
    QMimeData action;
    action.setData(QString::fromLatin1(kZVActionMimeType), kDC.toUtf8());
    ASSERT_TRUE(view->performDrop(&action));
    EXPECT_EQ(workflow.actions()[1]->className(), kDC);
    EXPECT_EQ(workflow.actions()[1]->source(), 2u);
    EXPECT_EQ(view->dropIndex(), -1);
}

// The destination options are placed by hand: where a row layout of the triangle and its
// label puts them, at two widths, and drawn the same.
TEST_F(WorkflowViewTest, TheDestinationOptionsSitWhereARowLayoutPutsThem)
{
    workflow.addActionOfClass(kGain);
    auto *box = outlet<QWidget>(0, "destinationOptionsBox");
    auto *triangle = outlet<QToolButton>(0, "discloseOptionsButton");
    ASSERT_NE(box, nullptr);
    auto *label = box->findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Destination"));
    for (const int width : {420, 260}) {
        SCOPED_TRACE(width);
        view->resize(width, 400);
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *rowTriangle = new QToolButton(&row);
        rowTriangle->setAutoRaise(true);
        rowTriangle->setCheckable(true);
        rowTriangle->setArrowType(Qt::RightArrow);
        rowTriangle->setFixedSize(16, 16);
        auto *rowLabel = new QLabel(QStringLiteral("Destination"), &row);
        layout->addWidget(rowTriangle);
        layout->addWidget(rowLabel, 1);
        row.resize(box->size());
        layout->activate();
        EXPECT_EQ(triangle->geometry(), rowTriangle->geometry());
        EXPECT_EQ(label->geometry(), rowLabel->geometry());
        EXPECT_TRUE(label->grab().toImage() == rowLabel->grab().toImage());
        EXPECT_TRUE(triangle->grab().toImage() == rowTriangle->grab().toImage());
    }
}

TEST_F(WorkflowViewTest, DropsOfWorkflowsAndDocuments)
{
    workflow.addActionOfClass(kGain);
    const QString a = QDir(dir).filePath(QStringLiteral("a.zvwf"));
    const QString b = QDir(dir).filePath(QStringLiteral("b.zvwf"));
    const QString bad = QDir(dir).filePath(QStringLiteral("bad.zvwf"));
    ASSERT_TRUE(ZVWorkflowDocument::write({QVariantMap{{"class", kDC}}}, a));
    ASSERT_TRUE(ZVWorkflowDocument::write({QVariantMap{{"class", kReverse}}}, b));
    ZarvoTest::writeFile(bad, "garbage");

    QMimeData mixed;
    mixed.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(QDir(dir).filePath(QStringLiteral("x.wav")))});
    EXPECT_FALSE(ZVWorkflowView::hasValidContents(&mixed));

    // Three documents at once: the bad one alerts, the other two go in, the last first.
    QMimeData documents;
    documents.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(bad), QUrl::fromLocalFile(b)});
    ASSERT_TRUE(ZVWorkflowView::hasValidContents(&documents));
    view->setDropIndex(0);
    ASSERT_TRUE(view->performDrop(&documents));
    QStringList classes;
    for (const auto &x : workflow.actions())
        classes << x->className();
    EXPECT_EQ(classes, (QStringList{kReverse, kDC, kGain}));
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_TRUE(presenter->shown()[0].messageText.contains(QStringLiteral("bad.zvwf")));

    // Pasteboard workflow bytes are read like a document; bad ones insert nothing.
    QMimeData library;
    library.setData(QString::fromLatin1(kZVWorkflowMimeType), ZVWorkflowDocument::data({QVariantMap{{"class", kGain}}}));
    view->setDropIndex(3);
    ASSERT_TRUE(view->performDrop(&library));
    EXPECT_EQ(workflow.actions().size(), 4u);
    QMimeData broken;
    broken.setData(QString::fromLatin1(kZVWorkflowMimeType), "garbage");
    EXPECT_FALSE(view->performDrop(&broken));
    EXPECT_EQ(workflow.actions().size(), 4u);
    EXPECT_EQ(presenter->shown().size(), 2u);
}

TEST_F(WorkflowViewTest, ChangeGainControlsAndReturn)
{
    const auto gain = std::dynamic_pointer_cast<ZVActionChangeGain>(workflow.addActionOfClass(kGain));
    auto *slider = outlet<QSlider>(0, "valueSlider");
    auto *text = outlet<QLineEdit>(0, "valueText");
    slider->setValue(-13); // half-dB units
    EXPECT_FLOAT_EQ(gain->level(), -6.5f);
    EXPECT_EQ(text->text(), QStringLiteral("-6.5"));

    text->setFocus();
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("-6.3"));
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_FLOAT_EQ(gain->level(), -6.3f); // typed: unrounded
    EXPECT_EQ(slider->value(), -13);
    EXPECT_EQ(QApplication::focusWidget(), text);
    EXPECT_EQ(workflow.instructions()[0].toMap().value("level").toDouble(), double(-6.3f));
}

TEST_F(WorkflowViewTest, SourceMenuDestinationMenuAndDeactivation)
{
    workflow.addActionOfClass(kGain);
    workflow.addActionOfClass(kReverse);
    const auto item = [this](int editor, int row) {
        auto *model = qobject_cast<QStandardItemModel *>(outlet<QComboBox>(editor, "sourcePopup")->model());
        return model->item(row)->isEnabled();
    };
    EXPECT_FALSE(item(0, 2)); // the first action cannot take previous results
    EXPECT_TRUE(item(1, 2));
    EXPECT_EQ(outlet<QComboBox>(1, "sourcePopup")->currentData().toInt(), 2);

    // A folder named like a standard one is matched by its path, not its name.
    const QString music = QDir(dir).filePath(QStringLiteral("Music"));
    QDir().mkpath(music);
    auto *popup = view->editors()[0]->destinationPopup();
    workflow.actions()[0]->setDirectory(music);
    EXPECT_EQ(popup->currentData().toString(), music);
    EXPECT_EQ(workflow.actions()[0]->destinationInstructions().value("directory").toString(), music);

    // "Other..." cancelled: the home folder.
    const int other = popup->count() - 1;
    ASSERT_EQ(popup->itemText(other), QStringLiteral("Other..."));
    popup->setCurrentIndex(other);
    emit popup->activated(other);
    EXPECT_EQ(workflow.actions()[0]->directory(), QDir::homePath());
    EXPECT_EQ(workflow.actions()[0]->destinationTag(), 2);

    // Unchecking the active box closes the body.
    const int open = view->editors()[0]->bodyHeight();
    outlet<QCheckBox>(0, "activeButton")->click();
    EXPECT_FALSE(workflow.actions()[0]->isActive());
    EXPECT_LT(view->editors()[0]->bodyHeight(), open);
    EXPECT_FALSE(outlet<QWidget>(0, "discloseButton")->isEnabled());
    // The title grays out, and back.
    const auto titleColour = [this] { return outlet<QLabel>(0, "nameText")->palette().color(QPalette::WindowText); };
    EXPECT_EQ(titleColour(), QColor(Qt::gray));
    outlet<QCheckBox>(0, "activeButton")->click();
    EXPECT_EQ(titleColour(), QColor(Qt::black));
}

TEST_F(WorkflowViewTest, TheOutletNotchShowsWhereTheNextActionTakesResults)
{
    workflow.addActionOfClass(kGain);
    workflow.addActionOfClass(kReverse);
    const auto notchPixel = [this] {
        const ZVActionEditor *body = view->editors()[0];
        const int w = body->width() - 12;
        // Inside the notch's triangle, below the panel's bottom edge.
        return shot().pixel(body->x() + 6 + w - 90, body->y() + body->height() - 4 - 3);
    };
    const QRgb with = notchPixel();
    EXPECT_EQ(with, qRgb(255, 255, 255));
    workflow.actions()[1]->setSource(1);
    EXPECT_FALSE(workflow.actions()[0]->hasOutput());
    EXPECT_NE(notchPixel(), with);
}

// Bodies of one size and state share their panel's image: each still shows its own size,
// outlet and disclosure.
TEST_F(WorkflowViewTest, EachPanelIsDrawnAtItsBodysSizeAndState)
{
    workflow.addActionOfClass(kGain);
    workflow.addActionOfClass(kReverse);
    workflow.addActionOfClass(kGain);
    const auto pixel = [this](int index, int x, int y) {
        const ZVActionEditor *body = view->editors()[size_t(index)];
        return shot().pixel(body->x() + x, body->y() + y);
    };
    const QRgb white = qRgb(255, 255, 255);
    for (int i : {0, 1}) {
        const ZVActionEditor *body = view->editors()[size_t(i)];
        const int w = body->width() - 12;
        const int h = body->height();
        EXPECT_EQ(pixel(i, 6 + w - 90, h - 7), white) << i; // inside the notch
        EXPECT_NE(pixel(i, 6 + 40, h - 7), white) << i;     // below the panel's edge
        EXPECT_EQ(pixel(i, 160, 12), qRgb(191, 191, 191)) << i; // a disclosed body's title band
    }
    workflow.actions()[0]->setDisclosed(false);
    EXPECT_EQ(pixel(0, 160, 12), qRgb(211, 211, 211)); // closed: light gray
    EXPECT_EQ(pixel(2, 160, 12), qRgb(191, 191, 191));
}

TEST_F(WorkflowViewTest, ReordersComeOnlyFromItsOwnBodies)
{
    workflow.addActionOfClass(kGain);
    workflow.addActionOfClass(kReverse);
    ZVActionEditor *first = view->editors()[0];
    ZVActionEditor *second = view->editors()[1];
    // The dragged first action over the second's lower half: they swap.
    second->dragOver(first->action(), second->height() - 2);
    EXPECT_EQ(workflow.actions()[0]->className(), kReverse);
    workflow.validateActionSources();
    EXPECT_EQ(workflow.actions()[0]->source(), 1u);

    // A body of another workflow is no reorder of this one.
    ZVWorkflow other;
    other.addActionOfClass(kDC);
    ZVWorkflowView otherView(other);
    EXPECT_EQ(view->editorForAction(other.actions()[0].get()), nullptr);
}

// A long workflow gets editors only for the rows in view; the rows below have their
// places all the same, and scrolling makes their editors with the actions' current values.
TEST_F(WorkflowViewTest, ALongWorkflowMakesOnlyTheEditorsInView)
{
    // Classes cycle so that the order can be read back; every other body is open.
    const QString classes[] = {kGain, kDC, kReverse};
    const int count = 60;
    QVariantList states;
    for (int i = 0; i < count; ++i)
        states.append(QVariantMap{{"class", classes[i % 3]},
                                  {"disclosed", i % 2 == 0},
                                  {"instructions", QVariantMap{{"class", classes[i % 3]}, {"level", -0.5 * i}}}});
    workflow.setState(states);
    const auto &actions = workflow.actions();
    ASSERT_EQ(actions.size(), size_t(count));
    const auto made = [this] { return view->editors().size(); };
    const auto gainText = [](const ZVActionEditor *editor) {
        return editor->findChild<QLineEdit *>(QStringLiteral("valueText"))->text();
    };
    const auto checkMadeRows = [&] {
        int previous = -1;
        for (const ZVActionEditor *editor : view->editors()) {
            const int index = workflow.indexOfAction(&editor->action());
            EXPECT_GT(index, previous);
            previous = index;
            EXPECT_EQ(editor->geometry(), view->rowGeometry(index)) << index;
            EXPECT_EQ(editor->height(), editor->bodyHeight()) << index;
            EXPECT_TRUE(editor->isVisible()) << index;
        }
    };

    // Opening makes the rows in view, no more; the canvas is the whole stack's height.
    const size_t first = made();
    EXPECT_GT(first, 2u);
    EXPECT_LT(first, size_t(count / 3));
    for (size_t i = 0; i < first; ++i)
        EXPECT_EQ(&view->editors()[i]->action(), actions[i].get());
    EXPECT_EQ(view->rowGeometry(int(first)).top(), view->rowGeometry(int(first) - 1).bottom() + 1);
    EXPECT_LT(view->rowGeometry(int(first) - 1).top(), view->viewport()->height());
    EXPECT_GE(view->rowGeometry(int(first)).top(), view->viewport()->height());
    const int stack = view->widget()->height();
    EXPECT_EQ(stack, view->rowGeometry(count - 1).bottom() + 1 + 4);
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    checkMadeRows();

    // Settings changed while a row is unseen: its editor shows them when it is made; a
    // body opened off screen moves the rows below it.
    auto *gain = dynamic_cast<ZVActionChangeGain *>(actions[count - 3].get());
    ASSERT_NE(gain, nullptr);
    ASSERT_EQ(view->editorForAction(gain), nullptr);
    gain->setLevel(-7.5);
    const QRect last = view->rowGeometry(count - 1);
    ZVAction *closed = actions[count - 5].get();
    ASSERT_FALSE(closed->isDisclosed());
    closed->setDisclosed(true);
    EXPECT_GT(view->rowGeometry(count - 1).top(), last.top());
    EXPECT_GT(view->widget()->height(), stack);

    // Scrolled to the end: the last rows get their editors, the middle stays unmade.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    ASSERT_NE(view->editorForAction(actions.back().get()), nullptr);
    EXPECT_EQ(view->editorForAction(actions[size_t(count / 2)].get()), nullptr);
    ZVActionEditor *late = view->editorForAction(gain);
    ASSERT_NE(late, nullptr);
    // Its body is closed: its settings are made as it opens, with the value set unseen.
    ASSERT_FALSE(gain->isDisclosed());
    EXPECT_EQ(late->findChild<QLineEdit *>(QStringLiteral("valueText")), nullptr);
    gain->setDisclosed(true);
    EXPECT_EQ(gainText(late), QStringLiteral("-7.5"));
    checkMadeRows();
    // An edit in it reaches the model.
    auto *text = late->findChild<QLineEdit *>(QStringLiteral("valueText"));
    text->setFocus();
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("-2.25"));
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_FLOAT_EQ(gain->level(), -2.25f);
    EXPECT_EQ(workflow.instructions()[count - 3].toMap().value("level").toDouble(), double(-2.25f));

    // Changes with rows unmade: the last action goes, one in the middle moves to the front,
    // and a drop without a drop index lands at the end of the workflow.
    workflow.removeAction(actions.back().get());
    const ZVAction *moved = actions[size_t(count / 2)].get();
    workflow.slideUpAction(moved, actions[0].get());
    QMimeData action;
    action.setData(QString::fromLatin1(kZVActionMimeType), kGain.toUtf8());
    ASSERT_TRUE(view->performDrop(&action));
    ASSERT_EQ(actions.size(), size_t(count));
    EXPECT_EQ(actions.back()->className(), kGain);
    EXPECT_EQ(actions[0].get(), moved);
    checkMadeRows();

    // Page by page back to the top: every row gets its editor, in order, each with its
    // action's values, at the row's place.
    for (int y = view->verticalScrollBar()->maximum(); y >= 0; y -= view->viewport()->height() / 2)
        view->verticalScrollBar()->setValue(y);
    view->verticalScrollBar()->setValue(0);
    ASSERT_EQ(made(), size_t(count));
    checkMadeRows();
    for (size_t i = 0; i < actions.size(); ++i) {
        if (auto *g = dynamic_cast<ZVActionChangeGain *>(actions[i].get())) {
            g->setDisclosed(true);
            EXPECT_EQ(gainText(view->editors()[i]).toDouble(), double(g->level())) << i;
        }
    }
    EXPECT_EQ(view->widget()->height(), view->rowGeometry(count - 1).bottom() + 1 + 4);
    // The first editor's source menu knows it is first now.
    auto *model = qobject_cast<QStandardItemModel *>(outlet<QComboBox>(0, "sourcePopup")->model());
    EXPECT_FALSE(model->item(2)->isEnabled());
}

// Tab goes through the actions in workflow order, making the editors it reaches and
// scrolling to them; Backtab comes back the same way.
TEST_F(WorkflowViewTest, TabReachesUnmadeEditorsInOrder)
{
    QVariantList states;
    for (int i = 0; i < 40; ++i)
        states.append(QVariantMap{{"class", kReverse}, {"disclosed", false}});
    workflow.setState(states);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    const size_t shown = view->editors().size();
    ASSERT_LT(shown, 40u);
    outlet<QWidget>(0, "activeButton")->setFocus(Qt::TabFocusReason);
    const auto focusedRow = [this] {
        for (const ZVActionEditor *editor : view->editors())
            if (editor->isAncestorOf(QApplication::focusWidget()))
                return workflow.indexOfAction(&editor->action());
        return -1;
    };
    int row = 0;
    while (row < int(shown) + 2) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const int now = focusedRow();
        ASSERT_TRUE(now == row || now == row + 1) << row << " to " << now;
        row = now;
    }
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("activeButton"));
    // Scrolled to the focus, which is in the next action's new editor.
    const QRect at = view->rowGeometry(row);
    EXPECT_GE(at.bottom(), view->verticalScrollBar()->value());
    EXPECT_LE(at.top(), view->verticalScrollBar()->value() + view->viewport()->height());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(focusedRow(), row - 1);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("closeButton"));
}

// A closed body's settings and destination options are made when it first opens: opened
// by a click, they take their place, the focus order and typed input as those of a body
// that was open from the start; Backtab walks the same stops back.
TEST_F(WorkflowViewTest, SettingsMadeAsABodyOpensTakeTheirPlaceFocusAndInput)
{
    const QString document = QDir(dir).filePath(QStringLiteral("closed.zvwf"));
    const auto gainState = [](bool disclosed, double level) {
        return QVariantMap{{"class", kGain},
                           {"disclosed", disclosed},
                           {"instructions", QVariantMap{{"class", kGain}, {"level", level}}}};
    };
    ASSERT_TRUE(ZVWorkflowDocument::write({gainState(false, -6.0), gainState(true, -1.0),
                                           QVariantMap{{"class", kReverse}, {"disclosed", false}}},
                                          document));
    ASSERT_TRUE(workflow.openDocument(document));
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_EQ(view->editors().size(), 3u);
    ZVActionEditor *closed = view->editors()[0];
    ZVActionEditor *open = view->editors()[1];
    EXPECT_EQ(closed->findChild<QWidget *>(QStringLiteral("contentView")), nullptr);
    EXPECT_EQ(closed->findChild<QWidget *>(QStringLiteral("destinationOptionsBox")), nullptr);

    // The stops Tab reaches from an editor's first control until the focus leaves it.
    // (Names joined by spaces, which a failure prints readably.)
    const auto tabStops = [](ZVActionEditor *editor, Qt::Key key, QWidget *from) {
        QStringList names;
        from->setFocus(Qt::TabFocusReason);
        for (QWidget *w = from; w && editor->isAncestorOf(w) && names.size() < 20; w = QApplication::focusWidget()) {
            names << w->objectName();
            QTest::keyClick(w, key);
        }
        if (key == Qt::Key_Backtab)
            std::reverse(names.begin(), names.end());
        return names.join(QLatin1Char(' ')).toStdString();
    };
    const auto forward = [&](ZVActionEditor *editor) {
        return tabStops(editor, Qt::Key_Tab, editor->findChild<QWidget *>(QStringLiteral("activeButton")));
    };
    // The order on screen: the title band, the settings, the destination options.
    const std::string expected =
        "activeButton discloseButton sourcePopup closeButton valueSlider valueText discloseOptionsButton";
    ASSERT_EQ(forward(open), expected);

    QTest::mouseClick(closed->findChild<QWidget *>(QStringLiteral("discloseButton")), Qt::LeftButton);
    ASSERT_TRUE(workflow.actions()[0]->isDisclosed());
    auto *content = closed->findChild<QWidget *>(QStringLiteral("contentView"));
    auto *options = closed->findChild<QWidget *>(QStringLiteral("destinationOptionsBox"));
    ASSERT_NE(content, nullptr);
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(content->isVisible());
    EXPECT_TRUE(options->isVisible());
    // Where the open body has them, and the rows below moved by the new height.
    EXPECT_EQ(content->geometry(), open->findChild<QWidget *>(QStringLiteral("contentView"))->geometry());
    EXPECT_EQ(options->geometry(), open->findChild<QWidget *>(QStringLiteral("destinationOptionsBox"))->geometry());
    EXPECT_EQ(closed->height(), open->height());
    EXPECT_EQ(open->y(), closed->y() + closed->height());
    EXPECT_EQ(closed->findChild<QLineEdit *>(QStringLiteral("valueText"))->text(), QStringLiteral("-6"));
    EXPECT_EQ(forward(closed), expected);

    // Typed into by Tab from the title band, it edits its action.
    closed->findChild<QWidget *>(QStringLiteral("closeButton"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    while (QApplication::focusWidget()->objectName() != QStringLiteral("valueText"))
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(closed->isAncestorOf(field));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("-4.5"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FLOAT_EQ(dynamic_cast<ZVActionChangeGain &>(*workflow.actions()[0]).level(), -4.5f);

    // The destination, opened from the keyboard, follows the options in both bodies.
    for (ZVActionEditor *editor : {closed, open}) {
        auto *triangle = editor->findChild<QAbstractButton *>(QStringLiteral("discloseOptionsButton"));
        triangle->setFocus(Qt::TabFocusReason);
        QTest::keyClick(triangle, Qt::Key_Space);
        ASSERT_TRUE(editor->action().isOptionsDisclosed());
    }
    const std::string withDestination = forward(open);
    ASSERT_EQ(withDestination.rfind(expected + " destination", 0), 0u) << withDestination;
    EXPECT_EQ(forward(closed), withDestination);
    const QString last = QString::fromStdString(withDestination).section(QLatin1Char(' '), -1);
    EXPECT_EQ(tabStops(closed, Qt::Key_Backtab, closed->findChild<QWidget *>(last)), withDestination);
}

// Restored before its window shows, as at start: when the scroll bar comes, every editor
// made is laid out at the viewport's width.
TEST(WorkflowViewShownLaterTest, RowsRestoredBeforeTheWindowShowsFitBesideTheScrollBar)
{
    const QString classes[] = {kGain, kDC, kReverse};
    QVariantList states;
    for (int i = 0; i < 40; ++i)
        states.append(QVariantMap{{"class", classes[i % 3]}, {"disclosed", i % 2 == 0}});
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    ZVWorkflow workflow;
    auto *view = new ZVWorkflowView(workflow);
    layout->addWidget(view);
    workflow.setState(states);
    window.resize(340, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    ASSERT_TRUE(view->verticalScrollBar()->isVisible());
    ASSERT_GT(view->editors().size(), 2u);
    for (const ZVActionEditor *editor : view->editors()) {
        const int index = workflow.indexOfAction(&editor->action());
        EXPECT_EQ(editor->geometry(), view->rowGeometry(index)) << index;
        EXPECT_EQ(editor->width(), view->viewport()->width()) << index;
    }
}

// The scroll bar is drawn in bands, each clipped: it shows the same pixels as the same
// bar drawn whole by the application's style, at the top, in the middle, at the end, and
// disabled.
TEST_F(WorkflowViewTest, TheScrollBarLooksAsTheStyleDrawsIt)
{
    QVariantList states;
    for (int i = 0; i < 80; ++i)
        states.append(QVariantMap{{"class", i % 2 ? kGain : kReverse}, {"disclosed", i % 3 == 0}});
    workflow.setState(states);
    view->resize(420, 700);
    QScrollBar *bar = view->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_GT(bar->height(), 200);
    QStyle *banded = bar->style();
    ASSERT_NE(banded, QApplication::style());
    const auto drawnBy = [bar](QStyle *style) {
        bar->setStyle(style);
        return bar->grab().toImage();
    };
    const auto atEach = [&](const char *where) {
        SCOPED_TRACE(where);
        const QImage bands = drawnBy(banded);
        const QImage whole = drawnBy(nullptr);
        EXPECT_EQ(bands.size(), bar->size() * bands.devicePixelRatio());
        EXPECT_TRUE(bands == whole);
        bar->setStyle(banded);
    };
    for (const int value : {bar->minimum(), bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        atEach("value");
    }
    bar->setEnabled(false);
    atEach("disabled");
    bar->setEnabled(true);
}

TEST_F(WorkflowViewTest, ActionsLibraryListsRegisteredActionsAndAddsThem)
{
    ZVActionsView actions(workflow);
    QTreeWidget *table = actions.table();
    QTreeWidgetItem *gainItem = nullptr;
    int listed = 0;
    for (QTreeWidgetItemIterator it(table); *it; ++it) {
        const QString className = (*it)->data(0, Qt::UserRole + 1).toString();
        if (className.isEmpty())
            continue;
        ++listed;
        EXPECT_TRUE(VLClassRegistry<ZVAction>::contains(className)) << className.toStdString();
        if (className == kGain)
            gainItem = *it;
    }
    EXPECT_GT(listed, 3);
    ASSERT_NE(gainItem, nullptr);
    EXPECT_EQ(actions.descriptionText()->text(), ZVActionsView::kDefaultDescription);
    table->setCurrentItem(gainItem);
    EXPECT_NE(actions.descriptionText()->text(), ZVActionsView::kDefaultDescription);

    // Return adds it; into an empty workflow it works on the selected files, then on
    // the previous results.
    QTest::keyClick(table, Qt::Key_Return);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_EQ(workflow.actions().size(), 2u);
    EXPECT_EQ(workflow.actions()[0]->source(), 1u);
    EXPECT_EQ(workflow.actions()[1]->source(), 2u);

    // Drags carry the class name.
    const QModelIndex index = table->indexFromItem(gainItem);
    std::unique_ptr<QMimeData> data(table->model()->mimeData({index}));
    ASSERT_TRUE(data);
    EXPECT_EQ(QString::fromUtf8(data->data(QString::fromLatin1(kZVActionMimeType))), kGain);
}

// An accepted drag shows the dropping cursor (the shipped image, hot spot at its top left)
// until it leaves or drops; a drag the view refuses changes no cursor.
TEST_F(WorkflowViewTest, TheDroppingCursorShowsWhileAnAcceptedDragHovers)
{
    const QCursor &cursor = view->droppingCursor();
    EXPECT_EQ(cursor.hotSpot(), QPoint(0, 0));
    const QImage image = cursor.pixmap().toImage();
    ASSERT_EQ(image.size(), QSize(16, 16));
    int drawn = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            drawn += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(drawn, 40) << "the image \"cursor_add\" is in the resources";

    QWidget *canvas = view->widget();
    const auto drag = [canvas](QEvent::Type type, const QMimeData &mime) {
        if (type == QEvent::DragLeave) {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(canvas, &leave);
        } else if (type == QEvent::Drop) {
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(canvas, &drop);
        } else {
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(canvas, &enter);
        }
    };
    QMimeData text;
    text.setText(QStringLiteral("not a workflow"));
    drag(QEvent::DragEnter, text);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    QMimeData library;
    library.setData(QString::fromLatin1(kZVWorkflowMimeType), ZVWorkflowDocument::data({QVariantMap{{"class", kGain}}}));
    drag(QEvent::DragEnter, library);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->pixmap().cacheKey(), cursor.pixmap().cacheKey());
    drag(QEvent::DragLeave, library);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    drag(QEvent::DragEnter, library);
    drag(QEvent::Drop, library);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(workflow.actions().size(), 1u);
}
