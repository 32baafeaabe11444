/*
 * Builds the small editors for the property, creator and rename actions, with the helpers they
 * share. A constructor makes the widgets and ends with showAction(), which runs the class's show()
 * under m_showing to copy the action's edited values into them. In the other direction the
 * handlers pass the user's entries to the action's setters; the editable text fields first compare
 * with the value the action holds, because one entry can be reported more than once.
 * ZVSettingsContentsRegister() ties the classes to the actions by class name.
 */
#include "ZVSettingsContents.h"

#include "VLMetadata.h"
#include "VLPrompt.h"
#include "ZVPropertyActions.h"
#include "ZVRenameActions.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>

namespace ZVSettingsContents {

// The show() called here is the virtual one that fills the widgets. Signals it causes arrive
// before it returns, so the handlers see the flag and do nothing. The flag is a bool and not a
// counter: a showAction() inside show() would clear it too early.
void Content::showAction()
{
    m_showing = true;
    show();
    m_showing = false;
}

QLineEdit *Content::field(const char *name, const QString &accessibleName, const std::function<void(QString)> &apply)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(accessibleName);
    // Return emits both signals below, so apply can run twice with the same text, and again when
    // the focus leaves. Each apply has to bear such repeats, which is why the callers compare with
    // the kept value first. With a validator set, text that it does not accept is not reported.
    const auto take = [this, edit, apply] {
        if (!m_showing)
            apply(edit->text());
    };
    connect(edit, &QLineEdit::returnPressed, this, take);
    connect(edit, &QLineEdit::editingFinished, this, take);
    return edit;
}

void Content::showText(QLineEdit *field, const QString &text)
{
    // Setting a text moves the cursor to the end and drops the selection and the undo steps, so an
    // equal text is left alone.
    if (field->text() != text)
        field->setText(text);
}

QComboBox *tagMenu(const char *name, const QString &accessibleName, const TagItems &items, QWidget *parent)
{
    auto *menu = new QComboBox(parent);
    menu->setObjectName(QString::fromLatin1(name));
    menu->setAccessibleName(accessibleName);
    for (const auto &[title, tag] : items)
        menu->addItem(title, tag);
    return menu;
}

void selectTag(QComboBox *menu, qint64 tag, const QString &title)
{
    // A tag the menu lacks is added under the given title, so the action's value stays visible
    // instead of an empty menu. The next call finds it and adds nothing; the title is used only
    // for a missing tag.
    int index = menu->findData(tag);
    if (index < 0) {
        menu->addItem(title, tag);
        index = menu->count() - 1;
    }
    menu->setCurrentIndex(index);
}

} // namespace ZVSettingsContents

namespace {

using ZVSettingsContents::Content;

QLabel *label(const QString &text, QWidget *parent)
{
    return new QLabel(text, parent);
}

// Set Property, Set MIDI Property, Set Musical Property: a key menu and a value field.
class KeyValueContent : public Content {
public:
    explicit KeyValueContent(ZVAction &action) : Content(action)
    {
        m_keys = new QComboBox(this);
        m_keys->setObjectName(QStringLiteral("keyPopup"));
        m_keys->setAccessibleName(QStringLiteral("Property"));
        // The item shows the title but carries the key, which is what show() searches for and the
        // action receives.
        for (const QString &key : property().keyMenuKeys())
            m_keys->addItem(VLMetadata::titleForKey(key), key);
        m_value = field("valueText", QStringLiteral("Value"), [this](const QString &text) {
            if (text != property().editedValue())
                property().setEditedValue(text);
        });
        m_value->setPlaceholderText(QStringLiteral("No value"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label(QStringLiteral("Property:"), this));
        // The value gets the room: the menu's longest titles would take the narrow column.
        m_keys->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_keys->setMinimumContentsLength(8);
        layout->addWidget(m_keys, 1);
        layout->addWidget(label(QStringLiteral("Value:"), this));
        layout->addWidget(m_value, 2);
        setFixedHeight(26);
        connect(m_keys, &QComboBox::activated, this, [this](int index) {
            if (!isShowing())
                property().setEditedKey(m_keys->itemData(index).toString());
        });
        // Comes last because show() uses m_keys and m_value. During this constructor the virtual
        // call reaches the show() of this class, not one of a class derived from it.
        showAction();
    }

protected:
    void show() override
    {
        const QString key = property().editedKey();
        // An empty key that the menu does not hold stays at -1, which clears the selection below.
        // An added key remains in the menu, so later calls find it.
        int index = m_keys->findData(key);
        if (index < 0 && !key.isEmpty()) {
            // A key of saved instructions that the menu does not offer stays as it is.
            const QString title = VLMetadata::titleForKey(key);
            m_keys->addItem(title.isEmpty() ? key : title, key);
            index = m_keys->count() - 1;
        }
        m_keys->setCurrentIndex(index);
        showText(m_value, property().editedValue());
    }

private:
    // The cast is not checked: this content may be registered only for actions derived from
    // ZVPropertyAction.
    ZVPropertyAction &property() const { return static_cast<ZVPropertyAction &>(action()); }

    QComboBox *m_keys;
    QLineEdit *m_value;
};

// Set Creator: a menu of codes that also takes any typed code of up to four characters.
class CreatorContent : public Content {
public:
    explicit CreatorContent(ZVAction &action) : Content(action)
    {
        m_menu = new QComboBox(this);
        m_menu->setObjectName(QStringLiteral("creatorPopup"));
        m_menu->setAccessibleName(QStringLiteral("Creator"));
        // Has to come before the validator and the line edit's connections, since a box that is
        // not editable has no line edit.
        m_menu->setEditable(true);
        // A typed code goes to the action and is not added to the menu on Return.
        m_menu->setInsertPolicy(QComboBox::NoInsert);
        m_menu->addItems(ZVActionSetCreator::creatorMenuItems());
        // What a creator code can hold: up to four printable Latin-1 characters.
        m_menu->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[\\x{20}-\\x{7E}\\x{A0}-\\x{FF}]{0,4}")), m_menu));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label(QStringLiteral("Creator:"), this));
        layout->addWidget(m_menu);
        layout->addStretch(1);
        setFixedHeight(26);
        // A menu choice, Return and the loss of focus all lead here; the comparison lets a
        // repeated report pass without effect. The validator takes an empty text too, so clearing
        // the code is passed on like any other entry.
        const auto take = [this] {
            if (!isShowing() && m_menu->currentText() != creator().editedCreator())
                creator().setEditedCreator(m_menu->currentText());
        };
        connect(m_menu, &QComboBox::activated, this, take);
        connect(m_menu->lineEdit(), &QLineEdit::returnPressed, this, take);
        connect(m_menu->lineEdit(), &QLineEdit::editingFinished, this, take);
        showAction();
    }

protected:
    void show() override
    {
        const QString code = creator().editedCreator();
        const int index = m_menu->findText(code, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            m_menu->setCurrentIndex(index);
        // A code from the menu has set the text by now. Any other code is written into the line
        // edit without becoming an item.
        if (m_menu->currentText() != code)
            m_menu->setEditText(code);
    }

private:
    ZVActionSetCreator &creator() const { return static_cast<ZVActionSetCreator &>(action()); }

    QComboBox *m_menu;
};

// Rename From Tokens: the expression, the counter's start, step and digits, its direction.
class TokensContent : public Content {
public:
    explicit TokensContent(ZVAction &action) : Content(action)
    {
        using Numbering = ZVActionRenameFromTokens::Numbering;
        m_expression = field("expressionText", QStringLiteral("Expression"), [this](const QString &text) {
            change([&](Numbering &n) { n.expression = text; });
        });
        m_expression->setToolTip(QStringLiteral("/Name/, /Number/, /Extension/ or any property title between slashes"));
        // Start and step differ only in the member they write, so the pointer to that member is
        // all the shared handler needs.
        const auto number = [this](const char *name, const QString &title, qint64 Numbering::*member) {
            QLineEdit *edit = field(name, title, [this, member](const QString &text) {
                bool ok = false;
                const qint64 value = text.toLongLong(&ok);
                if (ok)
                    change([&](Numbering &n) { n.*member = value; });
                else
                    showAction(); // an unreadable number shows the kept one again
            });
            // Eighteen digits fit a qint64 whatever they are, so the conversion cannot overflow.
            // An empty text and a lone "-" also pass here but are no numbers, and the handler puts
            // the kept one back.
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,18}")), edit));
            edit->setFixedWidth(64);
            return edit;
        };
        m_start = number("numberStartText", QStringLiteral("Start"), &Numbering::start);
        m_step = number("numberStepText", QStringLiteral("Step"), &Numbering::step);
        m_digits = field("numberDigitsText", QStringLiteral("Digits"), [this](const QString &text) {
            bool ok = false;
            const int value = text.toInt(&ok);
            if (ok)
                change([&](Numbering &n) { n.digits = value; });
            else
                showAction();
        });
        // The field reports accepted text only, so a count outside 1 to 8 does not reach the
        // handler.
        m_digits->setValidator(new QIntValidator(1, 8, m_digits));
        m_digits->setFixedWidth(32);

        m_direction = new QButtonGroup(this);
        m_direction->setObjectName(QStringLiteral("directionControl"));
        // Made without a parent, like the two row layouts below; each is owned once it is added to
        // another layout.
        auto *segments = new QHBoxLayout;
        segments->setSpacing(0);
        const std::pair<const char *, const char *> cells[] = {{"ascendingSegment", "\u2191"},
                                                                {"descendingSegment", "\u2193"}};
        for (int i = 0; i < 2; ++i) {
            auto *button = new QToolButton(this);
            button->setObjectName(QString::fromLatin1(cells[i].first));
            button->setText(QString::fromUtf8(cells[i].second));
            button->setAccessibleName(i == 0 ? QStringLiteral("Ascending") : QStringLiteral("Descending"));
            button->setToolTip(button->accessibleName());
            button->setCheckable(true);
            // The ids run against the loop: the first button, ascending, is 1 and the second is 0.
            // The click handler and show() both rely on this.
            m_direction->addButton(button, i == 0 ? 1 : 0);
            segments->addWidget(button);
        }
        connect(m_direction, &QButtonGroup::idClicked, this, [this](int id) {
            if (!isShowing())
                change([id](Numbering &n) { n.ascending = id == 1; });
        });

        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setVerticalSpacing(4);
        grid->addWidget(label(QStringLiteral("Expression:"), this), 0, 0);
        grid->addWidget(m_expression, 0, 1);
        // Two short rows: the editor column is narrow.
        auto *counter = new QHBoxLayout;
        counter->addWidget(m_start);
        counter->addWidget(label(QStringLiteral("Step:"), this));
        counter->addWidget(m_step);
        counter->addStretch(1);
        auto *format = new QHBoxLayout;
        format->addWidget(m_digits);
        format->addWidget(label(QStringLiteral("Direction:"), this));
        format->addLayout(segments);
        format->addStretch(1);
        grid->addWidget(label(QStringLiteral("Start:"), this), 1, 0);
        grid->addLayout(counter, 1, 1);
        grid->addWidget(label(QStringLiteral("Digits:"), this), 2, 0);
        grid->addLayout(format, 2, 1);
        setFixedHeight(86);
        showAction();
    }

protected:
    void show() override
    {
        const auto &n = tokens().edited();
        showText(m_expression, n.expression);
        showText(m_start, QString::number(n.start));
        showText(m_step, QString::number(n.step));
        showText(m_digits, QString::number(n.digits));
        // The group is exclusive, so checking one button releases the other. idClicked reports
        // clicks only and stays silent here.
        m_direction->button(n.ascending ? 1 : 0)->setChecked(true);
    }

private:
    ZVActionRenameFromTokens &tokens() const { return static_cast<ZVActionRenameFromTokens &>(action()); }
    // Works on a copy of the kept numbering, so an edit of one member carries the others along
    // unchanged: with step 5 kept and 10 typed, only step differs and setEdited() gets the whole
    // set. Without a difference the action is not touched and the fields are filled again. A
    // member added to Numbering must join this comparison, or an edit of it alone would be
    // dropped.
    template <class F>
    void change(F edit)
    {
        ZVActionRenameFromTokens::Numbering n = tokens().edited();
        edit(n);
        const auto &o = tokens().edited();
        if (n.expression != o.expression || n.start != o.start || n.step != o.step || n.digits != o.digits ||
            n.ascending != o.ascending)
            tokens().setEdited(n);
        else
            showAction(); // "08" shows as "8" again
    }

    QLineEdit *m_expression;
    QLineEdit *m_start;
    QLineEdit *m_step;
    QLineEdit *m_digits;
    QButtonGroup *m_direction;
};

// Rename from Text File: the chosen file's name and the button that chooses it.
class TextFileContent : public Content {
public:
    explicit TextFileContent(ZVAction &action) : Content(action)
    {
        m_name = new QLineEdit(this);
        m_name->setObjectName(QStringLiteral("textFileText"));
        m_name->setAccessibleName(QStringLiteral("Text file"));
        m_name->setReadOnly(true);
        m_name->setPlaceholderText(QStringLiteral("No file chosen"));
        auto *choose = new QPushButton(QStringLiteral("Choose..."), this);
        choose->setObjectName(QStringLiteral("chooseButton"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label(QStringLiteral("Text file:"), this));
        layout->addWidget(m_name, 1);
        layout->addWidget(choose);
        setFixedHeight(26);
        connect(choose, &QPushButton::clicked, this, [this] { chooseFile(); });
        showAction();
    }

protected:
    void show() override
    {
        const QString path = textFile().editedTextFile();
        // The field has room for the name only: "/lists/names.txt" shows as "names.txt", with the
        // full path in the tool tip.
        m_name->setText(path.isEmpty() ? QString() : QFileInfo(path).fileName());
        m_name->setToolTip(path);
    }

private:
    ZVActionRenameFromTextFile &textFile() const { return static_cast<ZVActionRenameFromTextFile &>(action()); }
    void chooseFile()
    {
        VLPathRequest request;
        request.title = QStringLiteral("Choose a text file of names");
        request.fileTypes = {QStringLiteral("txt")};
        request.identifier = QStringLiteral("chooseTextFile");
        // An empty path keeps the file chosen before. The name in the field is not changed here;
        // it follows when showAction() runs again.
        const QString path = VLPrompts::requestPath(request);
        if (!path.isEmpty())
            textFile().setEditedTextFile(path);
    }

    QLineEdit *m_name;
};

} // namespace

// The casts in property(), creator(), tokens() and textFile() depend on these pairs, so a content
// must be listed only under a class name whose action it can cast to. One content serves all three
// property actions, because its menu is filled from the action's own keyMenuKeys().
void ZVSettingsContentsRegister()
{
    using ZVSettingsContents::registerView;
    registerView<KeyValueContent>(ZVActionSetMetadata::kClassName);
    registerView<KeyValueContent>(ZVActionSetMIDIProperty::kClassName);
    registerView<KeyValueContent>(ZVActionSetMusicalProperty::kClassName);
    registerView<CreatorContent>(ZVActionSetCreator::kClassName);
    registerView<TokensContent>(ZVActionRenameFromTokens::kClassName);
    registerView<TextFileContent>(ZVActionRenameFromTextFile::kClassName);
    // The export contents are registered along with these, so one call covers both groups.
    ZVSettingsContents::registerExportContents();
}
