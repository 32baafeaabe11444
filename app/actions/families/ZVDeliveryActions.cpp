/*
 * Packs a run's files into one zip archive, or uploads them one by one over FTP or WebDAV, and
 * hands the run's entries on as its results. Both upload actions check address, account and
 * password first, then share uploadEach, which calls uploadEntry for each file; that one turns the
 * transfer's callbacks into entry progress and a stop code. Outcomes travel back as codes, kGoOn
 * for success, with a reason text beside kInvalid, and deliveryError makes the final error of
 * them. Stored passwords are read and written on the main thread while the caller waits. The FTP
 * server and user come from the instructions, the WebDAV account from the user defaults.
 */
#include "ZVDeliveryActions.h"

#include "VLDefaults.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "VLZip.h"
#include "ZVFileEntry.h"
#include "transfer/Transfer.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <mutex>

using namespace ZVActionResult;
namespace transfer = platform::transfer;
namespace secrets = platform::secrets;

namespace {

// The action named in the errors of each class, once its run has got past the instruction check.
const QString kCreatingArchive = QStringLiteral("Creating Archive");
const QString kSendingFTP = QStringLiteral("Sending via FTP");
const QString kSendingStorage = QStringLiteral("Sending to my iDisk");

std::mutex g_zipLock;
QString g_zipProgram; // g_zipLock; empty: the default

// Answers a copy made under the lock, so the caller can use it while the setter puts another in
// its place.
QString zipProgram()
{
    std::lock_guard lock(g_zipLock);
    return g_zipProgram.isEmpty() ? VLZip::defaultProgram() : g_zipProgram;
}

// ZVActionError `code`; a reason of the tool's or server's own becomes its cause.
VLError deliveryError(int32_t code, const QString &action, const QString &reason = {})
{
    // Without a reason the error stands alone; with one, a second error of the same code and
    // action carries the text and is attached as the cause.
    if (reason.isEmpty())
        return ZVActionError::errorWithCode(code, action);
    const VLError cause = VLError::errorWithReason(code, action, reason);
    return VLError(ZVActionError::instance(), code, action, &cause);
}

QString key(const char *k)
{
    return QString::fromLatin1(k);
}

// True for Unicode category Cc, which takes in carriage return, line feed, tab and NUL. FTP ends a
// command at a line break, so a user name or password holding one would be cut into two commands.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// The stop code once the user asked, or kCancel once the program quits.
int32_t stopOf(const ZVAction &action)
{
    // Quitting comes before the action's own stop code: the run then ends as a cancel whatever the
    // user asked.
    if (VLMainThread::isShuttingDown())
        return kCancel;
    return action.stopCode();
}

// Uploads one entry's file, its progress on the entry. `connecting`: the status while
// connecting (busy) moves to processing as the bytes go out; without it the entry shows
// processing throughout. Answers kGoOn, the stop code or kInvalid with `reason`.
int32_t uploadEntry(const ZVAction &action, ZVFileEntry &entry, const transfer::Upload &request, QString *reason)
{
    ZVEntryProgress progress(entry, action.run());
    // These three outlive the callback and are changed by it through references: the position of
    // the turning bar, whether bytes have begun to go out, and the latest code. The code is kept
    // here because the callback itself can only answer go on or stop.
    double turning = 0.0;
    bool sending = false;
    int32_t answer = kGoOn;
    const transfer::Result result = transfer::upload(request, [&](const transfer::Progress &p) {
        if (p.phase == transfer::Phase::Connecting) {
            // No size to show yet: the bar turns, once round in three seconds.
            turning += 1.0 / 12.0;
            // Back to the start, so that the value shown while connecting stays below 1 and does
            // not look finished.
            if (turning >= 1.0)
                turning = 0.0;
            answer = progress.update(float(turning));
        } else {
            // Done once, at the first report that is not about connecting. The status is set in
            // place, not pushed, because uploadEach pops just once per entry. From here on the
            // progress is the share sent: 512 of 2048 bytes gives 0.25.
            if (!sending) {
                entry.setStatus(ZVEntryStatus::kProcessing);
                sending = true;
            }
            // An empty file is all sent.
            answer = progress.update(p.size > 0 ? float(double(p.sent) / double(p.size)) : 1.0f);
        }
        // Checked after the progress update so that quitting replaces whatever code the update
        // gave.
        if (VLMainThread::isShuttingDown())
            answer = kCancel;
        return answer == kGoOn;
    });
    switch (result.outcome) {
    case transfer::Outcome::Done:
        return kGoOn;
    case transfer::Outcome::Stopped:
        // A callback that asked for the stop left its code in `answer`. If that is still kGoOn,
        // the transfer ended without the callback asking, and the code is read from the action.
        return answer == kGoOn ? stopOf(action) : answer;
    case transfer::Outcome::Failed:
        break;
    }
    *reason = result.message;
    return kInvalid;
}

// The password the run sends: its own "password", else the stored one (none for an
// anonymous login). False with the reason when the store could not answer.
bool passwordFor(const QVariantMap &instructions, const secrets::Key &key, QString *password, QString *reason)
{
    // A password in the instructions wins over the stored one and is used even when there is no
    // user name; the store is not asked then.
    const QString given = VLValue::stringForKey(instructions, QString::fromLatin1(ZVActionSendFTP::kPasswordKey));
    if (!given.isEmpty()) {
        *password = given;
        return true;
    }
    if (key.user.isEmpty())
        return true;
    const secrets::Answer answer = ZVDeliveryPasswords::read(key);
    switch (answer.status) {
    case secrets::Status::Found:
        *password = answer.password;
        return true;
    // Nothing stored is no failure: the password stays as the caller had it, and the upload goes
    // ahead.
    case secrets::Status::Absent:
        return true;
    // Here it is unknown whether a password exists, so the run is refused with the store's message
    // instead of trying a login without one.
    case secrets::Status::NoStore:
    case secrets::Status::Error:
        break;
    }
    *reason = answer.message;
    return false;
}

// The loop both uploads share: one upload of `request` per entry, to the URL `urlFor` makes
// of the file's name, until one fails or the user stops. `announce`: the entry shows busy
// while connecting and is announced to the workspace (FTP). Every entry goes to the results.
// Answers kGoOn, the stop code or kInvalid with `reason`.
int32_t uploadEach(ZVAction &action, const ZVFileEntryArray &entries, transfer::Upload request,
                   const std::function<QString(const QString &, QString *)> &urlFor, bool announce,
                   ZVFileEntryArray &results, QString *reason)
{
    action.notifyWillProcessWithAction(entries.size());
    int32_t result = kGoOn;
    for (const auto &entry : entries) {
        // Asked before each file, so a stop that falls between two uploads keeps the next from
        // starting. Entries not reached get no status and no notification.
        if ((result = stopOf(action)) != kGoOn)
            break;
        // `request` is this function's own copy: path and address change with each file, while
        // user and password stay for the whole loop.
        request.localPath = entry->path();
        request.url = urlFor(QFileInfo(request.localPath).fileName(), reason);
        entry->pushStatus(announce ? ZVEntryStatus::kBusy : ZVEntryStatus::kProcessing);
        if (announce)
            action.notifyWillProcessEntry(entry);
        // An empty address means `urlFor` refused the file name and gave the reason; that counts
        // as a failed upload without a connection being tried.
        result = request.url.isEmpty() ? kInvalid : uploadEntry(action, *entry, request, reason);
        if (result == kInvalid)
            *reason = VLError::sentence(
                QStringLiteral("%1 could not be sent").arg(QFileInfo(request.localPath).fileName()), *reason);
        // Reached after success, failure and stop alike, which keeps the push above balanced
        // before the loop is left.
        entry->popStatus();
        action.notifyDidProcessEntry(entry);
        if (result != kGoOn)
            break;
    }
    results.insert(results.end(), entries.begin(), entries.end());
    action.notifyDidProcessWithAction(ZVSaveInfoList(), results, QString());
    return result;
}

// Whether the editor side of the instructions brought a password; it goes to the store
// under their server and user and is kept nowhere else.
void storeArrivingPassword(const QVariantMap &instructions, const secrets::Key &key)
{
    const QString password = VLValue::stringForKey(instructions, QString::fromLatin1(ZVActionSendFTP::kPasswordKey));
    // Instructions without a password leave the stored one as it is, and without a server there is
    // no account to file it under.
    if (password.isEmpty() || key.server.isEmpty())
        return;
    const secrets::Answer answer = ZVDeliveryPasswords::write(key, password);
    // A write that worked answers Found, as a read does. A failed one is only logged, since this
    // function has no error to hand back; the message names the account and the cause, not the
    // password.
    if (answer.status != secrets::Status::Found)
        qWarning("A workflow's FTP password could not be stored for %s: %s", qPrintable(secrets::accountName(key)),
                 qPrintable(answer.message));
}

} // namespace

// ------------------------------------------------------------------------ passwords

namespace ZVDeliveryPasswords {

namespace {
// Runs `call` on the main thread and waits for it, which is why the lambda may write to the local
// `answer` by reference. Without an installed store the preset NoStore answer goes back and `call`
// does not run.
secrets::Answer onMain(const std::function<secrets::Answer(secrets::CredentialStore &)> &call)
{
    secrets::Answer answer{secrets::Status::NoStore, {}, secrets::noStoreMessage()};
    const auto store = secrets::installedStore();
    if (!store)
        return answer;
    // False means the call was not carried out, so `answer` still holds its preset value and must
    // not be returned as the store's word.
    if (!VLMainThread::blockingCall([&] { answer = call(*store); }))
        return {secrets::Status::Error, {}, QStringLiteral("The program is quitting.")};
    return answer;
}
} // namespace

secrets::Answer read(const secrets::Key &key)
{
    return onMain([&](secrets::CredentialStore &store) { return store.read(key); });
}

secrets::Answer write(const secrets::Key &key, const QString &password)
{
    return onMain([&](secrets::CredentialStore &store) { return store.write(key, password); });
}

} // namespace ZVDeliveryPasswords

// ------------------------------------------------------------------------ Create Archive

void ZVActionCreateArchive::setZipProgramForTesting(const QString &program)
{
    std::lock_guard lock(g_zipLock);
    g_zipProgram = program;
}

void ZVActionCreateArchive::processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions,
                                           ZVFileEntryArray &results, VLError *error)
{
    if (!requiredInstructionKeysExist(instructions)) {
        VLSetError(error, ZVActionError::errorWithCode(kMissingInstructions, kConfirmingInstructions));
        return;
    }
    if (entries.empty())
        return;
    const QVariantMap destination = VLValue::mapForKey(instructions, key(ZVInstructionKey::kDestination));
    QString folder = VLValue::stringForKey(destination, key(ZVInstructionKey::kDirectory));
    QStringList paths;
    for (const auto &e : entries)
        paths.append(e->path());
    // With no folder in the destination, the archive goes beside the first file. The stem keeps
    // all but the last suffix of a single file: "take.edit.wav" gives "take.edit".
    if (folder.isEmpty())
        folder = QFileInfo(paths.first()).absolutePath();
    // One file is numbered as several are: an archive already there is never updated.
    const QString stem = entries.size() == 1 ? QFileInfo(paths.first()).completeBaseName() : QStringLiteral("Archive");

    // The archive counts as one unit of work, yet every entry shows processing, since all of them
    // go into the same call.
    notifyWillProcessWithAction(1);
    for (const auto &e : entries) {
        e->pushStatus(ZVEntryStatus::kProcessing);
        notifyWillProcessEntry(e);
    }
    // The callback is how a stop or a quit reaches the tool while it works: true tells it to give
    // up.
    const VLZip::Result made = VLZip(zipProgram()).createNumberedArchive(
        folder, stem, paths, [this] { return stopOf(*this) != kGoOn; });
    // Undone before the outcome is looked at, so that a stopped or failed archive leaves no entry
    // marked as processing.
    for (const auto &e : entries) {
        e->popStatus();
        notifyDidProcessEntry(e);
    }
    results.insert(results.end(), entries.begin(), entries.end());
    notifyDidProcessWithAction(ZVSaveInfoList(), results, QString());
    // The code is read again because the outcome only says that it stopped; kStop stands in when
    // the action no longer reports one.
    if (made.outcome == VLZip::Outcome::Stopped)
        VLSetError(error, deliveryError(stopOf(*this) == kGoOn ? kStop : stopOf(*this), kCreatingArchive));
    else if (made.outcome == VLZip::Outcome::Failed)
        VLSetError(error, deliveryError(kInvalid, kCreatingArchive,
                                        VLError::sentence(QStringLiteral("The archive could not be made"), made.message)));
}

// ------------------------------------------------------------------------ Send via FTP

const ZVParameterTable &ZVActionSendFTP::parameterTable() const
{
    // Built at the first call and shared by all instances. The server alone is not optional: a run
    // without a user name does not ask the store for a password.
    static const ZVParameterTable table{ZVActionParameter::text(kServerKey, QString()),
                                        ZVActionParameter::text(kUsernameKey, QString()).optional(),
                                        ZVActionParameter::text(kPathKey, QString()).optional()};
    return table;
}

QStringList ZVActionSendFTP::allInstructionKeys() const
{
    // The password is a known instruction but is left out of the parameter table, which holds only
    // server, user name and path.
    return ZVAction::allInstructionKeys() << key(kPasswordKey);
}

void ZVActionSendFTP::processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions,
                                     ZVFileEntryArray &results, VLError *error)
{
    if (!requiredInstructionKeysExist(instructions)) {
        VLSetError(error, ZVActionError::errorWithCode(kMissingInstructions, kConfirmingInstructions));
        return;
    }
    const QString server = VLValue::stringForKey(instructions, key(kServerKey));
    // The same three parts as in setInstructions and passwordKey. The server and user texts go in
    // as given, so they must match what was used when the password was stored.
    const secrets::Key account{secrets::Kind::Ftp, server, VLValue::stringForKey(instructions, key(kUsernameKey))};
    const QStringList folder = transfer::folderSegments(VLValue::stringForKey(instructions, key(kPathKey)));

    // Everything that can be refused is refused before the first connection.
    QString reason;
    QString password;
    // Made with no file name and thrown away: this only tests server and folder, and fills
    // `reason` when they are refused.
    bool ready = !transfer::ftpUrl(server, folder, {}, &reason).isEmpty();
    if (ready && hasControlCharacter(account.user)) {
        reason = QStringLiteral("The user name holds a control character.");
        ready = false;
    }
    // The short circuit keeps an earlier reason from being overwritten and spares the store a
    // question when the run is refused anyway.
    ready = ready && passwordFor(instructions, account, &password, &reason);
    if (ready && hasControlCharacter(password)) {
        reason = QStringLiteral("The password holds a control character.");
        ready = false;
    }
    // uploadEach has not announced the run yet, so no closing notification is due; the entries
    // still go on as results.
    if (!ready) {
        results.insert(results.end(), entries.begin(), entries.end());
        VLSetError(error, deliveryError(kInvalid, kSendingFTP, reason));
        return;
    }

    transfer::Upload request;
    request.user = account.user;
    request.password = password;
    const int32_t result = uploadEach(
        *this, entries, request,
        [&](const QString &name, QString *why) { return transfer::ftpUrl(server, folder, name, why); }, true, results,
        &reason);
    // After a stop `reason` is left out, as only kInvalid has a text that explains it.
    if (result != kGoOn)
        VLSetError(error, deliveryError(result, kSendingFTP, result == kInvalid ? reason : QString()));
}

void ZVActionSendFTP::setInstructions(const QVariantMap &instructions)
{
    // The base class takes the instructions first; then only an editor's copy writes to the store.
    // A run has no need of that, as passwordFor takes the password from its instructions.
    ZVAction::setInstructions(instructions);
    if (!isEditor())
        return;
    storeArrivingPassword(instructions, {secrets::Kind::Ftp, VLValue::stringForKey(instructions, key(kServerKey)),
                                         VLValue::stringForKey(instructions, key(kUsernameKey))});
}

QString ZVActionSendFTP::editedServer() const
{
    return settings().text(key(kServerKey));
}

void ZVActionSendFTP::setEditedServer(const QString &server)
{
    setParameter(key(kServerKey), server);
}

QString ZVActionSendFTP::editedUsername() const
{
    return settings().text(key(kUsernameKey));
}

void ZVActionSendFTP::setEditedUsername(const QString &username)
{
    setParameter(key(kUsernameKey), username);
}

QString ZVActionSendFTP::editedPath() const
{
    return settings().text(key(kPathKey));
}

void ZVActionSendFTP::setEditedPath(const QString &path)
{
    setParameter(key(kPathKey), path);
}

// Built from the values as edited now: after a change of server or user name it points to another
// account, and a password stored before stays under the old one.
secrets::Key ZVActionSendFTP::passwordKey() const
{
    return {secrets::Kind::Ftp, editedServer(), editedUsername()};
}

// ------------------------------------------------------------------------ Send to My iDisk

QString ZVActionSendiDisk::accountURL()
{
    return VLDefaults::standardUserDefaults().stringForKey(key(kURLDefault));
}

QString ZVActionSendiDisk::accountUser()
{
    return VLDefaults::standardUserDefaults().stringForKey(key(kUserDefault));
}

// The account's whole address serves as the server part, and the WebDav kind marks it apart from
// the FTP accounts.
secrets::Key ZVActionSendiDisk::accountPasswordKey()
{
    return {secrets::Kind::WebDav, accountURL(), accountUser()};
}

// These titles are also folder names: changeFolder makes the path straight from the one chosen, so
// translating them here would change where the files go.
QStringList ZVActionSendiDisk::folderMenuTitles()
{
    return {QStringLiteral("Documents"), QStringLiteral("Music"), QStringLiteral("Public")};
}

void ZVActionSendiDisk::processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions,
                                       ZVFileEntryArray &results, VLError *error)
{
    if (!requiredInstructionKeysExist(instructions)) {
        VLSetError(error, ZVActionError::errorWithCode(kMissingInstructions, kConfirmingInstructions));
        return;
    }
    const QStringList folder = transfer::folderSegments(VLValue::stringForKey(instructions, key(kPathKey)));
    // Read once, so that all files of the run go to the same account even if the defaults change
    // meanwhile.
    const secrets::Key account = accountPasswordKey();
    QString reason;
    QString password;
    bool ready = true;
    // Address first, then folder, then password: the store is asked only when the address can be
    // used and there is a user name. An absent password lets the run go on, while a store that
    // cannot answer refuses it.
    if (account.server.isEmpty()) {
        reason = QStringLiteral("No online storage account is set up.");
        ready = false;
    } else if (transfer::webDavUrl(account.server, folder, {}, &reason).isEmpty()) {
        ready = false;
    } else if (!account.user.isEmpty()) {
        const secrets::Answer answer = ZVDeliveryPasswords::read(account);
        if (answer.status == secrets::Status::Found)
            password = answer.password;
        else if (answer.status != secrets::Status::Absent) {
            reason = answer.message;
            ready = false;
        }
    }
    if (!ready) {
        results.insert(results.end(), entries.begin(), entries.end());
        VLSetError(error, deliveryError(kInvalid, kSendingStorage, reason));
        return;
    }

    transfer::Upload request;
    request.user = account.user;
    request.password = password;
    request.userAgent = QStringLiteral("Zarvo (VLQX)");
    // The entry is not announced: the storage client's loop never was.
    const int32_t result = uploadEach(
        *this, entries, request,
        [&](const QString &name, QString *why) { return transfer::webDavUrl(account.server, folder, name, why); }, false,
        results, &reason);
    if (result != kGoOn)
        VLSetError(error, deliveryError(result, kSendingStorage, result == kInvalid ? reason : QString()));
}

const ZVParameterTable &ZVActionSendiDisk::parameterTable() const
{
    // Only the folder is a parameter; address and user belong to the program's defaults and are
    // the same for every action of this class.
    static const ZVParameterTable table{ZVActionParameter::text(kPathKey, QString()).optional()};
    return table;
}

QString ZVActionSendiDisk::editedPath() const
{
    return settings().text(key(kPathKey));
}

void ZVActionSendiDisk::setEditedPath(const QString &path)
{
    setParameter(key(kPathKey), path);
}

void ZVActionSendiDisk::changeFolder(const QString &title)
{
    // "Music" becomes "/Music/", which processEntries later splits into folder segments.
    setEditedPath(QLatin1Char('/') + title + QLatin1Char('/'));
}

// ------------------------------------------------------------------------ registration

void ZVDeliveryActionsRegister()
{
    ZVAction::registerClass<ZVActionCreateArchive>();
    ZVAction::registerClass<ZVActionSendFTP>();
    ZVAction::registerClass<ZVActionSendiDisk>();
    // Gives the two account keys their registered values, next to the class that reads them in
    // accountURL and accountUser.
    VLDefaults::standardUserDefaults().registerDefaults(
        {{key(ZVActionSendiDisk::kURLDefault), QString()}, {key(ZVActionSendiDisk::kUserDefault), QString()}});
}
