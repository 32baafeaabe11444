// The delivery actions: they hand the selected files on elsewhere and change none of them.
// Each has a loop of its own, passes every input entry on as a result and registers no undo.
//
//   ZVActionCreateArchive  no keys of its own; "destination"'s "directory" (else the first
//                          entry's folder) receives one new zip archive of every file: with one
//                          entry "<name without extension>.zip", with several "Archive.zip",
//                          numbered "_01", "_02" ... when the name is taken. Each file is
//                          stored under its own name, no folders (two of one name are
//                          refused before zip runs). An existing archive is never opened or
//                          replaced; a failed or stopped zip leaves none.
//   ZVActionSendFTP        "server" (required: "host" or "host:port"), "username" (empty:
//                          anonymous), "path" (the server folder). One FTP upload per file,
//                          over TLS whenever a password is sent. "password" is a run-only key:
//                          a run's instructions may hold it (a script passes it) and it is used
//                          for that run only; otherwise the password comes from the credential
//                          store. The editor never answers it (objectForInstructionKey), so
//                          instructions and states never hold it; one that arrives through
//                          setInstructions (an older document, a library item, a default, a
//                          drop) moves into the store under the instructions' server and user.
//   ZVActionSendiDisk      "path" (the storage folder). The account is the defaults "Online
//                          Storage URL" (an https WebDAV folder) and "Online Storage User",
//                          its password in the store. One PUT per file.
//
// A file counts as delivered only once zip or the server confirmed it. A failure ends the
// run with ZVActionError -2 whose reason is one sentence: the file that was not sent (or
// "The archive could not be made") and zip's or the server's own text; Stop and Cancel
// end zip or the transfer at once (-1000, -1001); files sent before stay sent.
//
// Threads: processEntries on the work thread or main (ZVAction's rules). The credential store
// is reached on main (a blocking call from the work thread); the editor setters on main.
#pragma once

#include "ZVAction.h"

#include "secrets/CredentialStore.h"

class ZVActionCreateArchive : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionCreateArchive";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Create Archive"); }
    QString verb() const override { return QStringLiteral("Creating Archive..."); }
    bool onlyMakesNewFiles() const override { return true; }
    void processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions, ZVFileEntryArray &results,
                        VLError *error) override;

    // The zip program the runs use (tests name a missing one); empty: /usr/bin/zip.
    static void setZipProgramForTesting(const QString &program);
};

class ZVActionSendFTP : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionSendFTP";
    static constexpr const char *kServerKey = "server";
    static constexpr const char *kUsernameKey = "username";
    static constexpr const char *kPathKey = "path";
    static constexpr const char *kPasswordKey = "password";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Send via FTP"); }
    QString verb() const override { return QStringLiteral("Sending via FTP..."); }
    bool onlyInPlace() const override { return true; }
    // "server", "username" and "path" as typed.
    const ZVParameterTable &parameterTable() const override;
    // The table's keys and the run-only "password", which no table row holds.
    QStringList allInstructionKeys() const override;
    void processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions, ZVFileEntryArray &results,
                        VLError *error) override;

    // Editor: server, user name and path as typed. A "password" in the instructions goes to
    // the store (see above) and nowhere else.
    void setInstructions(const QVariantMap &instructions) override;
    QString editedServer() const;
    void setEditedServer(const QString &server);
    QString editedUsername() const;
    void setEditedUsername(const QString &username);
    QString editedPath() const;
    void setEditedPath(const QString &path);
    // The store's key for the editor's server and user.
    platform::secrets::Key passwordKey() const;
};

class ZVActionSendiDisk : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVActionSendiDisk";
    static constexpr const char *kPathKey = "path";
    // The account's defaults.
    static constexpr const char *kURLDefault = "Online Storage URL";
    static constexpr const char *kUserDefault = "Online Storage User";
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString name() const override { return QStringLiteral("Send to My iDisk"); }
    QString verb() const override { return QStringLiteral("Sending to iDisk..."); }
    bool onlyInPlace() const override { return true; }
    // "path".
    const ZVParameterTable &parameterTable() const override;
    void processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions, ZVFileEntryArray &results,
                        VLError *error) override;

    QString editedPath() const;
    void setEditedPath(const QString &path);
    // The folder menu's action: "/<title>/".
    void changeFolder(const QString &title);
    // The folder menu's items.
    static QStringList folderMenuTitles();

    // The stored account; the password's key in the store.
    static QString accountURL();
    static QString accountUser();
    static platform::secrets::Key accountPasswordKey();
};

// The credential store as the actions and editors reach it: on main, by a blocking call from
// another thread. NoStore when no store is installed or the program is quitting.
namespace ZVDeliveryPasswords {
platform::secrets::Answer read(const platform::secrets::Key &key);
// An empty password removes the entry.
platform::secrets::Answer write(const platform::secrets::Key &key, const QString &password);
} // namespace ZVDeliveryPasswords

// Registers the three with VLClassRegistry<ZVAction> (ZarvoAppCoreInit).
void ZVDeliveryActionsRegister();
