// The delivery actions' settings views offscreen, over an in-memory password store: what
// the fields show and give back, the password field's way to and from the store (never into
// the instructions), the folder button and the account sheet.
#include "VLDefaults.h"
#include "VLPrompt.h"
#include "ZVActionEditor.h"
#include "ZVDeliveryActions.h"
#include "ZVDeliveryContents.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowView.h"
#include "ZarvoTest.h"
#include "ContentViewTestSupport.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace secrets = platform::secrets;

namespace {

const QString kPassword = QStringLiteral("s3cret-Pa55");

using ContentViewTest::child;
using ContentViewTest::type;

// What the fill that a change of key schedules shows.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class DeliveryContentsTest : public ContentViewTest::WorkflowViewTest {
protected:
    void SetUp() override
    {
        store = std::make_shared<secrets::MemoryStore>();
        secrets::installStore(store);
        WorkflowViewTest::SetUp();
    }
    void TearDown() override
    {
        WorkflowViewTest::TearDown();
        secrets::installStore(nullptr);
        VLDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(ZVActionSendiDisk::kURLDefault));
        VLDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(ZVActionSendiDisk::kUserDefault));
    }
    QWidget *add(const char *className)
    {
        action = workflow.addActionOfClass(QString::fromLatin1(className));
        EXPECT_NE(action, nullptr);
        return lastContentView();
    }
    void expectNoPasswordOut() const
    {
        for (const QVariant &i : workflow.instructions())
            EXPECT_FALSE(i.toMap().contains(QStringLiteral("password")));
        EXPECT_FALSE(action->state().value(QStringLiteral("instructions")).toMap().contains(QStringLiteral("password")));
    }

    std::shared_ptr<secrets::MemoryStore> store;
    std::shared_ptr<ZVAction> action;
};

} // namespace

TEST_F(DeliveryContentsTest, FtpFieldsAndThePasswordInTheStore)
{
    QWidget *content = add(ZVActionSendFTP::kClassName);
    ASSERT_NE(content, nullptr);
    auto *server = child<QLineEdit>(*content, "server");
    auto *user = child<QLineEdit>(*content, "username");
    auto *path = child<QLineEdit>(*content, "path");
    auto *password = child<QLineEdit>(*content, "password");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    const secrets::Key key{secrets::Kind::Ftp, QStringLiteral("ftp.example.com"), QStringLiteral("sam")};
    store->write(key, kPassword);

    // Instructions show in the fields; the stored password follows server and user.
    action->setInstructions({{QStringLiteral("server"), key.server}, {QStringLiteral("username"), key.user},
                             {QStringLiteral("path"), QStringLiteral("/in/")}});
    settle();
    EXPECT_EQ(server->text(), key.server);
    EXPECT_EQ(user->text(), key.user);
    EXPECT_EQ(path->text(), QStringLiteral("/in/"));
    EXPECT_EQ(password->text(), kPassword);

    // Another user: that user's (none) shows; typing stores it under server and user.
    type(user, QStringLiteral("kim"));
    settle();
    EXPECT_EQ(password->text(), QString());
    type(password, QStringLiteral("kims-word"));
    EXPECT_EQ(store->read({secrets::Kind::Ftp, key.server, QStringLiteral("kim")}).password, QStringLiteral("kims-word"));
    EXPECT_EQ(store->read(key).password, kPassword);
    // Emptied: removed.
    type(password, QString());
    EXPECT_EQ(store->read({secrets::Kind::Ftp, key.server, QStringLiteral("kim")}).status, secrets::Status::Absent);
    type(path, QStringLiteral("a/b"));
    EXPECT_EQ(action->instructions().value(QStringLiteral("path")).toString(), QStringLiteral("a/b"));
    EXPECT_EQ(action->instructions().value(QStringLiteral("username")).toString(), QStringLiteral("kim"));
    expectNoPasswordOut();
}

// The field stands for a password only once the server is one the action accepts: text
// typed on the way ("home.net@ftp...", the user's mail address in the wrong field) reads
// and stores nothing.
TEST_F(DeliveryContentsTest, FtpPasswordFieldWaitsForAValidServer)
{
    QWidget *content = add(ZVActionSendFTP::kClassName);
    ASSERT_NE(content, nullptr);
    auto *server = child<QLineEdit>(*content, "server");
    auto *user = child<QLineEdit>(*content, "username");
    auto *password = child<QLineEdit>(*content, "password");
    const secrets::Key key{secrets::Kind::Ftp, QStringLiteral("ftp.example.com"), QStringLiteral("sam")};
    store->write(key, kPassword);
    // What the old names would have confused with sam's own on ftp.example.com.
    store->write({secrets::Kind::Ftp, QStringLiteral("home.net@ftp.example.com"), QStringLiteral("sam")},
                 QStringLiteral("not-this"));
    const int writes = store->writes();
    type(user, key.user);
    for (const QString &typed : {QString(), QStringLiteral("home.net@ftp.example.com"), QStringLiteral("ftp example")}) {
        SCOPED_TRACE(typed.toStdString());
        type(server, typed);
        settle();
        EXPECT_EQ(password->text(), QString());
        EXPECT_EQ(password->placeholderText(), QStringLiteral("Needs a server"));
        EXPECT_TRUE(password->isReadOnly());
        type(password, QStringLiteral("typed"));
        EXPECT_EQ(store->writes(), writes);
    }
    EXPECT_TRUE(password->toolTip().contains(QStringLiteral("ftp example"))) << password->toolTip().toStdString();
    type(server, key.server);
    settle();
    EXPECT_FALSE(password->isReadOnly());
    EXPECT_EQ(password->text(), kPassword);
}

TEST_F(DeliveryContentsTest, FtpFieldWithoutAStoreSaysSoAndStoresNothing)
{
    auto none = std::make_shared<secrets::MemoryStore>(false);
    secrets::installStore(none);
    QWidget *content = add(ZVActionSendFTP::kClassName);
    ASSERT_NE(content, nullptr);
    action->setInstructions({{QStringLiteral("server"), QStringLiteral("ftp.example.com")},
                             {QStringLiteral("username"), QStringLiteral("sam")}});
    settle();
    auto *password = child<QLineEdit>(*content, "password");
    // A hint that fits the field; the store's whole message in the tooltip.
    EXPECT_EQ(password->placeholderText(), QStringLiteral("No password store"));
    EXPECT_EQ(password->toolTip(), QStringLiteral("No password store is available"));
    EXPECT_TRUE(password->isReadOnly());
    type(password, kPassword);
    EXPECT_EQ(password->text(), QString());
    EXPECT_EQ(none->writes(), 0);
    // A password that arrives with instructions has nowhere to go but is kept nowhere else.
    action->setInstructions({{QStringLiteral("server"), QStringLiteral("ftp.example.com")},
                             {QStringLiteral("username"), QStringLiteral("sam")},
                             {QStringLiteral("password"), kPassword}});
    expectNoPasswordOut();
}

TEST_F(DeliveryContentsTest, StorageFolderButtonAndAccountSheet)
{
    QWidget *content = add(ZVActionSendiDisk::kClassName);
    ASSERT_NE(content, nullptr);
    auto *path = child<QLineEdit>(*content, "path");
    type(path, QStringLiteral("Samples"));
    EXPECT_EQ(action->instructions().value(QStringLiteral("path")).toString(), QStringLiteral("Samples"));

    auto *popup = child<ZVActionSendiDiskPathPopup>(*content, "ZVActionSendiDiskPathPopup");
    QMenu *menu = popup->buildMenu(popup);
    QStringList titles;
    for (QAction *item : menu->actions())
        titles << item->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Documents"), QStringLiteral("Music"), QStringLiteral("Public")}));
    EXPECT_LT(menu->font().pointSizeF(), content->font().pointSizeF());
    menu->actions().at(1)->trigger();
    EXPECT_EQ(path->text(), QStringLiteral("/Music/"));
    EXPECT_EQ(action->instructions().value(QStringLiteral("path")).toString(), QStringLiteral("/Music/"));
    delete menu;

    // The account: an http address is refused in the sheet; https is kept with the user,
    // the password goes to the store.
    QTest::mouseClick(child<QPushButton>(*content, "accountButton"), Qt::LeftButton);
    auto *sheet = view->findChild<QDialog *>(QStringLiteral("accountSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    auto *url = child<QLineEdit>(*sheet, "accountURL");
    type(url, QStringLiteral("http://dav.example.com/"));
    type(child<QLineEdit>(*sheet, "accountUser"), QStringLiteral("sam"));
    settle();
    auto *password = child<QLineEdit>(*sheet, "accountPassword");
    password->setFocus();
    QTest::keyClicks(password, kPassword);
    Q_EMIT sheet->findChild<QDialogButtonBox *>()->accepted();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(child<QLabel>(*sheet, "accountMessage")->text().isEmpty());
    EXPECT_TRUE(ZVActionSendiDisk::accountURL().isEmpty());

    type(url, QStringLiteral("https://dav.example.com/files/"));
    settle();
    password->setFocus();
    password->selectAll();
    QTest::keyClicks(password, kPassword);
    Q_EMIT sheet->findChild<QDialogButtonBox *>()->accepted();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(ZVActionSendiDisk::accountURL(), QStringLiteral("https://dav.example.com/files/"));
    EXPECT_EQ(ZVActionSendiDisk::accountUser(), QStringLiteral("sam"));
    EXPECT_EQ(store->read(ZVActionSendiDisk::accountPasswordKey()).password, kPassword);
    EXPECT_FALSE(VLDefaults::standardUserDefaults().persistentDomain().values().contains(kPassword));
}
