/*
 * Makes the settings views of three delivery actions: a fixed notice for the archive, a form for
 * FTP, and a folder row with an account dialog for online storage. Server, user name and path go
 * from the fields into the action, and show() brings the action's values back. Passwords take
 * another way: PasswordField asks its owner for a key, reads the entry from the password store and
 * writes an edit back there. The key depends on the server and user, so whoever changes either
 * must call fillSoon() afterwards. The storage account itself lives in the user defaults, not in
 * the action.
 */
#include "ZVDeliveryContents.h"

#include "VLDefaults.h"
#include "ZVDeliveryActions.h"
#include "ZVImages.h"
#include "ZVSettingsContents.h"
#include "transfer/Transfer.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>

#include <optional>

namespace secrets = platform::secrets;

namespace {

using ZVSettingsContents::Content;

// The key a password field stands for: none (`why` says so) until the server is one the
// action accepts, so that nothing is read or stored under half-typed text.
struct FieldKey {
    std::optional<secrets::Key> key;
    QString why;
};

// A password field over the store: shows the entry of key(), stores an edit under it.
// The text is never kept anywhere but the field and the store. Its hint is a short word
// that fits the field; the store's whole message goes to the tooltip.
class PasswordField : public QLineEdit {
public:
    // The key function is called at each fill and each store, not here, so it must stay valid as
    // long as the field. The owner has to ask for the first fill itself.
    PasswordField(std::function<FieldKey()> key, QWidget *parent) : QLineEdit(parent), m_key(std::move(key))
    {
        setObjectName(QStringLiteral("password"));
        setAccessibleName(QStringLiteral("Password"));
        setEchoMode(QLineEdit::Password);
        // Return emits both signals. The first call stores the text and makes it m_shown, so the
        // second finds nothing changed.
        connect(this, &QLineEdit::returnPressed, this, &PasswordField::store);
        connect(this, &QLineEdit::editingFinished, this, &PasswordField::store);
    }

    // Fills the field from the store once the event loop runs again: a secret service may
    // take its time (an unlock prompt), and the typing that changed the key goes on first.
    void fillSoon()
    {
        // Several requests before the event loop runs become one read of the store.
        if (m_fillPending)
            return;
        m_fillPending = true;
        // With the field as context, the call is dropped if the field is deleted first.
        QTimer::singleShot(0, this, [this] {
            // Cleared before the read, so that a key change arriving during it can ask for another
            // fill.
            m_fillPending = false;
            fill();
        });
    }

    // Shows the store's entry for the present key and remembers which key that was. With no key,
    // no store or a store error, the field is read-only until a later fill succeeds.
    void fill()
    {
        const FieldKey current = m_key();
        m_shownKey = current.key ? secrets::accountName(*current.key) : QString();
        if (!current.key) {
            display(QString(), QStringLiteral("Needs a server"), current.why, false);
            return;
        }
        const secrets::Answer answer = ZVDeliveryPasswords::read(*current.key);
        switch (answer.status) {
        case secrets::Status::Found:
            display(answer.password, QString(), QString(), true);
            break;
        // A missing entry leaves the field editable, as this is where a first password is typed.
        case secrets::Status::Absent:
            display(QString(), QStringLiteral("No password"), QString(), true);
            break;
        case secrets::Status::NoStore:
            display(QString(), QStringLiteral("No password store"), answer.message, false);
            break;
        case secrets::Status::Error:
            display(QString(), QStringLiteral("Store failed"), answer.message, false);
            break;
        }
    }

    // The hint's width plus 8 pixels goes through the style, which adds the frame; a text 110
    // pixels wide thus asks for 118 and the frame. The base class's width stays the lower limit.
    QSize minimumSizeHint() const override
    {
        // The longest hint fits whole.
        QSize size = QLineEdit::minimumSizeHint();
        QStyleOptionFrame option;
        initStyleOption(&option);
        const int text = fontMetrics().horizontalAdvance(QStringLiteral("No password store")) + 8;
        size.setWidth(std::max(size.width(), style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                                        QSize(text, size.height()), this)
                                                 .width()));
        return size;
    }

private:
    // Sets the text together with m_shown, the state store() compares with, so that text put in by
    // the program never counts as an edit. Without a reason of its own the tooltip repeats the
    // hint.
    void display(const QString &password, const QString &hint, const QString &why, bool editable)
    {
        m_shown = password;
        setText(password);
        setPlaceholderText(hint);
        setToolTip(why.isEmpty() ? hint : why);
        setReadOnly(!editable);
    }

    // Writes only a real edit, and only under the key the field was filled for. If the server
    // changed from A to B and the refill is still pending, the text on show belongs to A and is
    // not written under B.
    void store()
    {
        const FieldKey current = m_key();
        // A key that changed since the field was filled: the text belongs to the old one.
        if (isReadOnly() || text() == m_shown || !current.key || secrets::accountName(*current.key) != m_shownKey)
            return;
        const secrets::Answer answer = ZVDeliveryPasswords::write(*current.key, text());
        // Both answers count as success, and the text becomes the new state to compare with. On
        // failure the field is emptied and locked, with the store's message in the tooltip.
        if (answer.status == secrets::Status::Found || answer.status == secrets::Status::Absent)
            m_shown = text();
        else
            display(QString(), QStringLiteral("Store failed"), answer.message, false);
    }

    std::function<FieldKey()> m_key;
    // The text last taken from the store or written to it.
    QString m_shown;
    // The account name of the key at the last fill, empty when there was none.
    QString m_shownKey;
    bool m_fillPending = false;
};

QLabel *label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

// This action has nothing to set, so the view is one line of text and show() has nothing to bring
// up to date.
class ArchiveContent : public Content {
public:
    explicit ArchiveContent(ZVAction &action) : Content(action)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QLabel(QStringLiteral("All files go into one zip archive."), this));
        setFixedHeight(22);
    }

protected:
    void show() override {}
};

// The form of server, user name, password and path. The first two make up the password's key, so
// changing either refills the password field; the path does not touch it.
class FTPContent : public Content {
public:
    explicit FTPContent(ZVAction &action) : Content(action)
    {
        // This callback and the next use m_password, which is made further down, so neither field
        // may be edited before then.
        m_server = field("server", QStringLiteral("Server"), [this](const QString &text) {
            // Text the action already has is not set again, which also spares a needless read of
            // the password store.
            if (text != ftp().editedServer()) {
                ftp().setEditedServer(text);
                m_password->fillSoon();
            }
        });
        m_username = field("username", QStringLiteral("User name"), [this](const QString &text) {
            if (text != ftp().editedUsername()) {
                ftp().setEditedUsername(text);
                m_password->fillSoon();
            }
        });
        m_path = field("path", QStringLiteral("Path"), [this](const QString &text) {
            if (text != ftp().editedPath())
                ftp().setEditedPath(text);
        });
        m_password = new PasswordField(
            [this] {
                FieldKey current;
                // The URL is built only as a test and then dropped: an empty result means the
                // server is not accepted, and the reason lands in why, which fill() shows as the
                // tooltip.
                if (!platform::transfer::ftpUrl(ftp().editedServer(), {}, {}, &current.why).isEmpty())
                    current.key = ftp().passwordKey();
                return current;
            },
            this);
        m_server->setPlaceholderText(QStringLiteral("ftp.example.com"));
        m_username->setPlaceholderText(QStringLiteral("Anonymous"));
        m_path->setPlaceholderText(QStringLiteral("/"));
        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setVerticalSpacing(4);
        grid->addWidget(label(QStringLiteral("Server:"), this), 0, 0);
        grid->addWidget(m_server, 0, 1, 1, 3);
        grid->addWidget(label(QStringLiteral("User:"), this), 1, 0);
        grid->addWidget(m_username, 1, 1);
        grid->addWidget(label(QStringLiteral("Password:"), this), 1, 2);
        grid->addWidget(m_password, 1, 3);
        grid->addWidget(label(QStringLiteral("Path:"), this), 2, 0);
        grid->addWidget(m_path, 2, 1, 1, 3);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        // Comes after all the controls are made, since show() reads and fills them.
        showAction();
        // Needed even after showAction(): with an empty server and user name show() sees no change
        // and asks for no fill. When it did ask, the pending flag merges the two.
        m_password->fillSoon();
    }

protected:
    void show() override
    {
        // Has to be worked out before the fields are overwritten, as afterwards they equal the
        // action's values. After an edit made in the field itself the texts already agree, and no
        // second fill is asked for.
        const bool keyChanged = m_server->text() != ftp().editedServer() || m_username->text() != ftp().editedUsername();
        showText(m_server, ftp().editedServer());
        showText(m_username, ftp().editedUsername());
        showText(m_path, ftp().editedPath());
        if (keyChanged)
            m_password->fillSoon();
    }

private:
    // The cast is unchecked and relies on ZVDeliveryContentsRegister() pairing this view with
    // ZVActionSendFTP's class name.
    ZVActionSendFTP &ftp() const { return static_cast<ZVActionSendFTP &>(action()); }

    QLineEdit *m_server;
    QLineEdit *m_username;
    QLineEdit *m_path;
    PasswordField *m_password;
};

// The online-storage account: an https URL, a user, the password into the store.
class AccountSheet : public QDialog {
public:
    explicit AccountSheet(QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("accountSheet"));
        setWindowTitle(QStringLiteral("Online Storage Account"));
        setWindowModality(Qt::WindowModal);
        m_url = new QLineEdit(ZVActionSendiDisk::accountURL(), this);
        m_url->setObjectName(QStringLiteral("accountURL"));
        m_url->setAccessibleName(QStringLiteral("Address"));
        m_url->setPlaceholderText(QStringLiteral("https://storage.example.com/dav/"));
        m_user = new QLineEdit(ZVActionSendiDisk::accountUser(), this);
        m_user->setObjectName(QStringLiteral("accountUser"));
        m_user->setAccessibleName(QStringLiteral("User"));
        // key() reads m_url and m_user, so both are made before the password field.
        m_password = new PasswordField([this] { return key(); }, this);
        // Replaces the name "password" that the field's constructor gives.
        m_password->setObjectName(QStringLiteral("accountPassword"));
        m_message = new QLabel(this);
        m_message->setObjectName(QStringLiteral("accountMessage"));
        m_message->setWordWrap(true);
        auto *form = new QFormLayout(this);
        form->addRow(QStringLiteral("Address:"), m_url);
        form->addRow(QStringLiteral("User:"), m_user);
        form->addRow(QStringLiteral("Password:"), m_password);
        form->addRow(m_message);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        form->addRow(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &AccountSheet::save);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // The password follows when editing of the address or user ends, not at each keystroke.
        connect(m_url, &QLineEdit::editingFinished, m_password, &PasswordField::fillSoon);
        connect(m_user, &QLineEdit::editingFinished, m_password, &PasswordField::fillSoon);
        m_password->fillSoon();
    }

private:
    FieldKey key() const
    {
        FieldKey current;
        const QString url = m_url->text().trimmed();
        // The trimmed address is part of the key, and save() trims it the same way, so blanks
        // around it do not lead to another entry.
        if (!platform::transfer::webDavUrl(url, {}, {}, &current.why).isEmpty())
            current.key = secrets::Key{secrets::Kind::WebDav, url, m_user->text()};
        return current;
    }

    // An address that is not accepted keeps the sheet open with the reason shown, and nothing is
    // saved. Otherwise the account goes to the defaults first, then the password to the store, and
    // then the sheet closes.
    void save()
    {
        QString why;
        if (platform::transfer::webDavUrl(m_url->text().trimmed(), {}, {}, &why).isEmpty()) {
            m_message->setText(why);
            return;
        }
        VLDefaults &defaults = VLDefaults::standardUserDefaults();
        defaults.setObject(m_url->text().trimmed(), QString::fromLatin1(ZVActionSendiDisk::kURLDefault));
        defaults.setObject(m_user->text(), QString::fromLatin1(ZVActionSendiDisk::kUserDefault));
        // The field stores its text as its editing ends; OK ends it too.
        Q_EMIT m_password->editingFinished();
        accept();
    }

    QLineEdit *m_url;
    QLineEdit *m_user;
    PasswordField *m_password;
    QLabel *m_message;
};

// The folder belongs to the action, while the account button edits settings kept outside it.
class StorageContent : public Content {
public:
    explicit StorageContent(ZVAction &action) : Content(action)
    {
        m_path = field("path", QStringLiteral("Folder"), [this](const QString &text) {
            if (text != storage().editedPath())
                storage().setEditedPath(text);
        });
        m_path->setPlaceholderText(QStringLiteral("/"));
        auto *popup = new ZVActionSendiDiskPathPopup(this);
        // The chosen title goes to the action, not into the field; show() is what puts the
        // action's path there.
        connect(popup, &ZVActionSendiDiskPathPopup::folderChosen, this,
                [this](const QString &title) { storage().changeFolder(title); });
        auto *account = new QPushButton(QStringLiteral("Account..."), this);
        account->setObjectName(QStringLiteral("accountButton"));
        // Each click makes a new sheet, so it starts from the saved account and not from text left
        // in a cancelled one. open() returns at once.
        connect(account, &QPushButton::clicked, this, [this] { (new AccountSheet(this))->open(); });
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label(QStringLiteral("Folder:"), this));
        layout->addWidget(m_path, 1);
        layout->addWidget(popup);
        layout->addWidget(account);
        showAction();
    }

protected:
    void show() override { showText(m_path, storage().editedPath()); }

private:
    ZVActionSendiDisk &storage() const { return static_cast<ZVActionSendiDisk &>(action()); }

    QLineEdit *m_path;
};

} // namespace

ZVActionSendiDiskPathPopup::ZVActionSendiDiskPathPopup(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZVActionSendiDiskPathPopup"));
    setAccessibleName(QStringLiteral("Choose folder"));
    setFixedSize(sizeHint());
    setCursor(Qt::ArrowCursor);
}

// Makes a new menu owned by `parent`, in a font at 85 percent of the menu's size: 10 points become
// 8.5.
QMenu *ZVActionSendiDiskPathPopup::buildMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QFont small = menu->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    menu->setFont(small);
    for (const QString &title : ZVActionSendiDisk::folderMenuTitles()) {
        QAction *item = menu->addAction(title);
        item->setFont(small);
        // The title is captured by value, because the loop's reference is gone by the time an item
        // is chosen.
        connect(item, &QAction::triggered, this, [this, title] { emit folderChosen(title); });
    }
    return menu;
}

void ZVActionSendiDiskPathPopup::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Set before exec(), which runs its own event loop until the menu closes; the update() asked
    // for here is painted during that time, with the button dark.
    m_pressed = true;
    update();
    QMenu *menu = buildMenu(this);
    // The menu opens from the button's upper right corner.
    menu->exec(mapToGlobal(QPoint(width(), 0)));
    // The menu is a child of the button, so without this each press would leave another one
    // behind.
    menu->deleteLater();
    m_pressed = false;
    update();
}

void ZVActionSendiDiskPathPopup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QString image = QStringLiteral("text_field_command_button");
    ZVImages::draw(p, image, QRectF(QPointF(0, 0), ZVImages::size(image)));
    // Black at about half opacity (128 of 255) over the whole button.
    if (m_pressed)
        p.fillRect(rect(), QColor(0, 0, 0, 128));
}

// Pairs each view with the class name of the action it casts to. A view registered under another
// name would treat a foreign action as its own type.
void ZVDeliveryContentsRegister()
{
    ZVSettingsContents::registerView<ArchiveContent>(ZVActionCreateArchive::kClassName);
    ZVSettingsContents::registerView<FTPContent>(ZVActionSendFTP::kClassName);
    ZVSettingsContents::registerView<StorageContent>(ZVActionSendiDisk::kClassName);
}
