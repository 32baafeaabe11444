#include "VLDialogPresenter.h"
#include "ZarvoTest.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs `act` on the dialog once it is on screen.
void whenShown(VLDialogPresenter &presenter, std::function<void(QDialog *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, &presenter, act] {
        if (QDialog *d = presenter.currentDialog(); d && d->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(d);
        }
    });
    timer->start();
}

QAbstractButton *buttonTitled(QDialog *dialog, const QString &title)
{
    for (QAbstractButton *b : static_cast<QMessageBox *>(dialog)->buttons())
        if (b->text() == title)
            return b;
    return nullptr;
}

// The answer is the index of the button in the prompt, whatever the platform's order.
TEST(VLDialogPresenterTest, AlertAnswersTheButtonIndex)
{
    const QStringList buttons{QStringLiteral("Replace"), QStringLiteral("Keep Both"), QStringLiteral("Cancel")};
    for (int chosen = 0; chosen < int(buttons.size()); ++chosen) {
        VLDialogPresenter presenter;
        whenShown(presenter, [&](QDialog *d) { buttonTitled(d, buttons[chosen])->click(); });
        VLPrompt prompt{VLPrompt::Style::Critical, QStringLiteral("kick.wav exists."), QStringLiteral("Replace it?"),
                        buttons, QStringLiteral("test")};
        EXPECT_EQ(presenter.present(prompt), chosen);
    }
    // No titles: one "OK".
    VLDialogPresenter presenter;
    whenShown(presenter, [&](QDialog *d) {
        EXPECT_EQ(static_cast<QMessageBox *>(d)->buttons().size(), 1);
        buttonTitled(d, QStringLiteral("OK"))->click();
    });
    EXPECT_EQ(presenter.present(VLPrompt{}), 0);
}

// Cancelling closes the dialog on screen and answers later prompts at once.
TEST(VLDialogPresenterTest, CancelAllAnswersCancelled)
{
    VLDialogPresenter presenter;
    whenShown(presenter, [&](QDialog *) { presenter.cancelAll(); });
    EXPECT_EQ(presenter.present(VLPrompt{VLPrompt::Style::Warning, QStringLiteral("?"), {},
                                         {QStringLiteral("Yes"), QStringLiteral("No")}, {}}),
              VLPrompts::kCancelled);
    EXPECT_EQ(presenter.present(VLPrompt{}), VLPrompts::kCancelled);
    VLPathRequest save;
    save.save = true;
    EXPECT_EQ(presenter.requestPath(save), QString());
    // What the user must learn even while quitting (an original left in the Undo folder)
    // is still shown, and answers the button pressed.
    VLPrompt news{VLPrompt::Style::Critical, QStringLiteral("The originals could not be put back."), {}, {}, {}};
    news.showWhileQuitting = true;
    whenShown(presenter, [&](QDialog *d) { buttonTitled(d, QStringLiteral("OK"))->click(); });
    EXPECT_EQ(presenter.present(news), 0);
}

// Open and save panels answer the chosen path; the save panel starts from the suggested name.
TEST(VLDialogPresenterTest, PanelsAnswerPaths)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("panels"));
    const QString existing = dir + QStringLiteral("/kick.wav");
    ZarvoTest::writeFile(existing, "x");

    VLDialogPresenter presenter;
    VLPathRequest save;
    save.save = true;
    save.title = QStringLiteral("Save Workflow");
    save.fileTypes = {QStringLiteral("zvwf")};
    save.suggestedName = dir + QStringLiteral("/Workflow");
    whenShown(presenter, [&](QDialog *d) {
        auto *panel = static_cast<QFileDialog *>(d);
        EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
        d->accept();
    });
    EXPECT_EQ(presenter.requestPath(save), dir + QStringLiteral("/Workflow.zvwf"));

    VLPathRequest open;
    open.title = QStringLiteral("Open");
    whenShown(presenter, [&](QDialog *d) {
        auto *panel = static_cast<QFileDialog *>(d);
        EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptOpen);
        panel->selectFile(existing);
        d->accept();
    });
    EXPECT_EQ(presenter.requestPath(open), existing);

    whenShown(presenter, [&](QDialog *d) { d->reject(); });
    EXPECT_EQ(presenter.requestPath(open), QString());
}

} // namespace
