// ZVWorkflowsLibrary: the saved workflows, headless. Two groups: "Factory", the documents
// in the application's resources (read-only), and "User", the documents in the
// "Workflows" folder of the support folder, which the user adds, renames, removes,
// imports and exports. ZVWorkflowsView shows it.
//
// Rules:
// - A user workflow titled T is the file <folder>/T.zvwf. A title is one file name:
//   titleForText turns "/" into "-" and refuses empty, ".", "..", a leading "." and
//   control characters (the old title stays).
// - Nothing is ever replaced: adds and imports are staged (VLStagedSave) and take their
//   name without replacing; renames never replace (RENAME_NOREPLACE); a taken name is a
//   failure that leaves both files as they were. Exports replace the chosen file
//   atomically (the save panel asked first).
// - Library files are outside input (ZVWorkflowDocument's limits); one that cannot be
//   read is an item with no workflow.
// - Main thread; every change rescans the folder (updateUserWorkflows).
#pragma once

#include "VLError.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>

class ZVWorkflowsLibrary {
public:
    struct Item {
        QString title;
        QVariantList workflow; // empty when the document could not be read
        bool editable = false; // user workflows only
    };

    // Defaults keys: whether each group is shown expanded.
    static constexpr const char *kFactoryExpandedKey = "Workflows Factory Expanded";
    static constexpr const char *kUserExpandedKey = "Workflows User Expanded";
    static constexpr const char *kUntitled = "Untitled";

    // `userFolder` empty: the support folder's "Workflows"; `factoryFolder` empty: the
    // resources' ":/Workflows". Reads both.
    explicit ZVWorkflowsLibrary(const QString &userFolder = {}, const QString &factoryFolder = {});

    const QString &workflowsPath() const { return m_userFolder; }
    const QList<Item> &factoryLibrary() const { return m_factory; }
    const QList<Item> &userLibrary() const { return m_user; }
    // The user item titled `title`, or null.
    const Item *userItem(const QString &title) const;
    void updateUserWorkflows();
    QString pathForWorkflowName(const QString &name) const;

    // The file title a typed text gives, or empty when the text cannot be one.
    static QString titleForText(const QString &text);

    // Saves the states as "Untitled", "Untitled 1", ...: the title taken, empty when the
    // states are empty (nothing happens) or with the error.
    QString addWorkflow(const QVariantList &states, VLError *error = nullptr);
    // Renames a user workflow to the title `text` gives; the same title is success with
    // nothing done. False with the error when the text is no title or the name is taken.
    bool renameWorkflow(const QString &title, const QString &text, VLError *error = nullptr);
    bool removeWorkflow(const QString &title, VLError *error = nullptr);
    // Copies a document (which must hold actions) into the user folder under its own name;
    // the title, or empty with the error.
    QString importWorkflow(const QString &path, VLError *error = nullptr);
    // Writes an item's workflow to `path`, replacing what is there atomically.
    static bool exportWorkflow(const QVariantList &workflow, const QString &path, VLError *error = nullptr);

    // Writes the document of a title into a folder (a drag out to a file manager);
    // never replacing. The path written, or empty with the error.
    QString writeCopyOfWorkflow(const QString &title, bool userGroup, const QString &folder,
                                VLError *error = nullptr) const;

    static void registerDefaults();

private:
    // Saves bytes as a new file named by `name(n)`, n = 0, 1, ... while taken (up to
    // `attempts`); the path taken.
    QString saveNew(const QByteArray &bytes, const QString &folder, const std::function<QString(int)> &name,
                    int attempts, VLError *error) const;
    static QList<Item> itemsInFolder(const QString &folder, bool editable);

    QString m_userFolder;
    QString m_factoryFolder;
    QList<Item> m_factory;
    QList<Item> m_user;
};
