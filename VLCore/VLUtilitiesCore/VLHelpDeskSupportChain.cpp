/*
 * Carries a help-desk request from the filled form to the closing message. submit() or update()
 * files the text; the chosen documents then follow one at a time, each archived and Base64-encoded
 * on the job queue and posted by sendDocument(), while afterDocument() picks the next step. The
 * ids from the filing reply tie the documents to their request, so filing must come first. Every
 * ending goes through endChain(), which raises m_generation so that late job results are
 * recognised and dropped. Searches and the category list use the same post().
 */
#include "VLHelpDeskSupportChain.h"

#include "VLApplication.h"
#include "VLApplicationLog.h"
#include "VLBase64.h"
#include "VLCrashReporter.h"
#include "VLDefaults.h"
#include "VLHelpDeskNetwork.h"
#include "VLJobQueue.h"
#include "VLSystemProfile.h"
#include "VLUtilitiesCore.h"
#include "VLZip.h"

#include <QDir>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

namespace {
// A reply larger than this is no answer of the service's.
constexpr qint64 kMaximumReplyBytes = qint64(16) << 20;

const QString kDomain = QStringLiteral("HDSupport");

// The function name is an argument because __func__ inside a lambda is only "operator()";
// callbacks pass a readable name instead.
void logLine(VLLogLevel level, const char *function, const QString &message)
{
    if (VLApplicationLog::isLogging(level, kDomain))
        VLApplicationLog::log(level, VLApplicationLogContext{kDomain, __FILE__, __LINE__, function, nullptr}, message);
}
// The message must be a string literal, since QStringLiteral works on the literal itself.
#define HD_INFO(message) logLine(VLLogLevel::Info, __func__, QStringLiteral(message))
#define HD_WARNING(message) logLine(VLLogLevel::Warning, __func__, QStringLiteral(message))

// The reply of "new" or "update": filed only when it names the request and its history
// entry, else the documents would go nowhere.
bool readFiledRequest(const QByteArray &data, QString *requestID, QString *historyID)
{
    // An unreadable reply leaves both outputs as they were, while one that lacks an id still
    // writes them, so callers must go by the answer and not by the strings.
    const auto results = HSResults::resultsWithData(data);
    if (!results)
        return false;
    *requestID = results->requestID();
    *historyID = results->requestHistoryID();
    return !requestID->isEmpty() && !historyID->isEmpty();
}

// The reply of "add_document": success is an XML reply that is not the service's error list.
bool documentAccepted(const QByteArray &data)
{
    const auto results = HSResults::resultsWithData(data);
    if (!results)
        return false;
    // Either key marks a refusal, whatever value it holds.
    const QVariantMap top = results->results().toMap();
    return !top.contains(QStringLiteral("errors")) && !top.contains(QStringLiteral("error"));
}

// Archives `sources` flat and writes the archive's Base64 text beside it: answers the
// text's path, empty (with `problem`) on failure or when stopped. Only the text remains.
QString archiveAndEncode(const QString &folder, const QString &stem, const QStringList &sources,
                         const VLZip::ShouldStop &shouldStop, QString *problem)
{
    const QString archive = QDir(folder).filePath(stem + QStringLiteral(".zip"));
    const QString text = QDir(folder).filePath(stem + QStringLiteral(".b64"));
    // The name is fixed by the stem, so an archive left by an earlier run may be in the way.
    QFile::remove(archive);
    // The stop test reaches only the archiving; once the encoding has begun it runs to its end.
    const VLZip::Result zipped = VLZip().createArchive(archive, sources, shouldStop);
    if (zipped.outcome != VLZip::Outcome::Done) {
        *problem = zipped.outcome == VLZip::Outcome::Stopped ? QStringLiteral("stopped") : zipped.message;
        return {};
    }
    VLError error;
    const bool encoded = encodeBase64(archive, text, &error);
    // The archive is only the encoder's input, so it goes whether or not the encoding worked.
    QFile::remove(archive);
    if (!encoded) {
        *problem = error.description();
        // A partly written text must go here, because the empty answer gives the caller no path to
        // remove.
        QFile::remove(text);
        return {};
    }
    return text;
}

// Main thread only: set at launch, read when a profile is gathered.
std::function<QStringList()> g_outputDeviceQuery;

} // namespace

// Without a network manager the chain makes one of its own, as its child. A manager passed in
// stays the caller's and must outlive the chain, and so must the sheet, which is used without a
// null test.
VLHelpDeskSupportChain::VLHelpDeskSupportChain(VLHelpDeskProgressSheet *sheet, QNetworkAccessManager *network,
                                               QObject *parent)
    : QObject(parent), m_sheet(sheet), m_network(network ? network : new QNetworkAccessManager(this)),
      m_queue(std::make_unique<VLJobQueue>(QStringLiteral("HelpDesk"))),
      m_crashLogPath(VLCrashReporter::crashLogPath()), m_debugLogPath(VLApplicationLog::logFilePath())
{
    m_appName = VLApplication::sharedApplication()->name();
#ifdef ZARVO_SHORT_VERSION
    m_shortVersion = QStringLiteral(ZARVO_SHORT_VERSION);
#endif
    // Read from the defaults at construction, not at each request. An empty address makes post()
    // answer false.
    m_serviceURL = VLHelpDeskNetwork::serviceURL();
}

VLHelpDeskSupportChain::~VLHelpDeskSupportChain()
{
    // The queue's jobs end before the members they write to.
    m_queue.reset();
}

// Replaces the name and version taken at construction. They are read when a request's fields are
// built, so a call affects only requests submitted after it.
void VLHelpDeskSupportChain::setApplication(const QString &name, const QString &shortVersion)
{
    m_appName = name;
    m_shortVersion = shortVersion;
}

void VLHelpDeskSupportChain::setLogPaths(const QString &crashLog, const QString &debugLog)
{
    m_crashLogPath = crashLog;
    m_debugLogPath = debugLog;
}

// The category is tested first, so a form lacking both answers NoCategory. Only emptiness counts:
// a message made of spaces passes.
VLHelpDeskSupportChain::Check VLHelpDeskSupportChain::validate(const Form &form)
{
    if (form.category.isEmpty())
        return Check::NoCategory;
    if (form.body.isEmpty())
        return Check::NoMessage;
    return Check::Ok;
}

QVariantMap VLHelpDeskSupportChain::newRequestFields(const Form &form) const
{
    QVariantMap fields{
        {QStringLiteral("action"), QStringLiteral("new")},
        {QStringLiteral("sFirstName"), form.firstName},
        {QStringLiteral("sLastName"), form.lastName},
        {QStringLiteral("sEmail"), form.email},
        {QStringLiteral("sPhone"), form.phone},
        {QStringLiteral("xCategory"), form.category},
        {QStringLiteral("Custom1"), m_appName},
        {QStringLiteral("Custom3"), m_shortVersion},
        {QStringLiteral("tBody"), form.body},
    };
    // The urgent and beta fields are left out when they do not apply, rather than sent as 0.
    if (form.urgent)
        fields.insert(QStringLiteral("fUrgent"), qint64(1));
    // A beta ("3.1b2") is marked for the staff.
    if (std::any_of(m_shortVersion.cbegin(), m_shortVersion.cend(), [](QChar c) { return c.isLower(); }))
        fields.insert(QStringLiteral("Custom4"), qint64(1));
    return fields;
}

// False means that nothing was sent and the handler will not be called, so the caller must clean
// up itself. True means that the handler runs when the reply finishes, with empty data unless the
// reply succeeded, provided the chain still exists by then.
bool VLHelpDeskSupportChain::post(const QVariantMap &fields, const QMap<QString, QString> &files, ReplyHandler handler)
{
    if (!VLHelpDeskNetwork::isHttps(m_serviceURL))
        return false;
    auto made = VLHelpDeskNetwork::requestWithURL(m_serviceURL, fields, files);
    if (!made.form)
        return false;
    QNetworkReply *reply = m_network->post(made.request, made.form);
    // The reply now owns the form and, through it, the open files, so they last as long as the
    // upload needs them.
    made.form->setParent(reply);
    // The limit is 16 << 20, or 16,777,216 bytes. Aborting makes the reply finish with an error,
    // so the handler still runs, with ok false.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaximumReplyBytes)
            reply->abort();
    });
    // With the chain as context object, destroying it drops the connection, and the handler cannot
    // touch a dead chain.
    connect(reply, &QNetworkReply::finished, this, [reply, handler = std::move(handler)] {
        QString problem;
        const bool ok = VLHelpDeskNetwork::replySucceeded(reply, &problem);
        const QByteArray data = ok ? reply->readAll() : QByteArray();
        if (!ok)
            logLine(VLLogLevel::Debug, "post", QStringLiteral("request failed: %1").arg(problem));
        // A reply must not be deleted outright inside its own signal. The data is already read
        // out, so the handler is free to start the next post.
        reply->deleteLater();
        handler(ok, data);
    });
    return true;
}

// Sets the flag that keeps out another submit, update or plain search until endChain() clears it.
// The callers get here only after post() has answered true, so a failed start opens no sheet.
void VLHelpDeskSupportChain::openSheet(const QString &title, bool cancelable)
{
    m_busy = true;
    m_sheet->setTitle(title);
    m_sheet->setIndeterminate(true);
    m_sheet->setCancelable(cancelable);
    m_sheet->open();
}

void VLHelpDeskSupportChain::endChain(const QString &message, bool showMessage)
{
    // Makes the results of jobs still running stale. A job started at generation 4 compares 4 with
    // the new 5 in its completion, removes its file and stops.
    ++m_generation;
    m_busy = false;
    if (m_profileToken)
        m_profileToken->cancel();
    m_profileToken.reset();
    m_requestID.clear();
    m_requestHistoryID.clear();
    if (showMessage)
        m_sheet->closeWithMessage(message);
    else
        m_sheet->close();
    // Comes last, when the chain is no longer busy and its ids are cleared, so a listener may
    // start another request from its slot.
    emit finished();
}

// --- New request -------------------------------------------------------------------------

VLHelpDeskSupportChain::Check VLHelpDeskSupportChain::submit(const Form &form)
{
    // The answer speaks of the form alone, not of whether sending has started.
    const Check check = validate(form);
    if (check != Check::Ok || m_busy)
        return check;
    HD_INFO("begin submit");
    // Stored before sending, so the address is remembered even if the request fails.
    VLDefaults::standardUserDefaults().setObject(form.email, QString::fromLatin1(VLHelpDeskKey::kEmail));
    // The later steps run from callbacks, after this call has returned, and read their choices
    // from this copy.
    m_form = form;
    HD_INFO("sending request");
    if (!post(newRequestFields(form), {}, [this](bool ok, const QByteArray &data) { endSubmit(ok, data); })) {
        HD_WARNING("start sending request failed");
        return check;
    }
    openSheet(QStringLiteral("Submitting request..."), false);
    return check;
}

void VLHelpDeskSupportChain::endSubmit(bool ok, const QByteArray &data)
{
    // On success this fills the two ids that the documents need; on failure endChain() clears
    // whatever was written.
    if (!ok || !readFiledRequest(data, &m_requestID, &m_requestHistoryID)) {
        HD_WARNING("sending request failed");
        endChain(QStringLiteral("Submit failed!"));
        return;
    }
    HD_INFO("submit success");
    // The request is filed from here on. A later failure ends the chain and stops the remaining
    // documents, but does not take the request back.
    emit requestSent();
    if (!m_form.systemProfile) {
        // Counting the unwanted profile as done moves the chain on to the crash log.
        afterDocument(Document::Profile);
        return;
    }
    HD_INFO("creating thread for createSystemProfile");
    // The job first, so that Cancel finds it as soon as the sheet offers it.
    createSystemProfile();
    m_sheet->setTitle(QStringLiteral("Creating system profile..."));
    m_sheet->setCancelable(true);
}

void VLHelpDeskSupportChain::createSystemProfile()
{
    const QString folder = VLApplication::sharedApplication()->tempDirectory();
    // The device names are fetched before the job is queued, because the query belongs to the main
    // thread. Names set on the chain itself take precedence over the query.
    const QStringList devices = !m_outputDevices.isEmpty() ? m_outputDevices : outputDeviceNames();
    const quint64 generation = m_generation;
    // The job works on copies only. Its completion may come after the chain has ended or been
    // destroyed, so it gets a guarded pointer and the generation to compare.
    QPointer<VLHelpDeskSupportChain> self(this);
    auto token = std::make_shared<VLJobToken>();
    *token = m_queue->submitWithResult(
        QStringLiteral("systemProfile"),
        [folder, devices](const VLJobToken &job) -> std::pair<QString, QString> {
            const auto stop = [&job] { return job.isCancelled(); };
            const auto sections = VLSystemProfile::gather(devices, stop);
            // An empty pair reads as a failure in the completion, unless a cancel has already made
            // the result stale.
            if (!sections)
                return {};
            const QString profile = QDir(folder).filePath(QStringLiteral("system_profile.spx"));
            // QSaveFile puts the content under its final name only on commit, so a failed write
            // leaves no half-written profile to be archived.
            QSaveFile file(profile);
            if (!file.open(QIODevice::WriteOnly) || file.write(VLSystemProfile::toSpx(*sections)) < 0 || !file.commit())
                return {QString(), file.errorString()};
            QString problem;
            const QString text = archiveAndEncode(folder, QStringLiteral("system_profile"), {profile}, stop, &problem);
            // Only the encoded text is sent, so the plain profile is removed whether or not the
            // archiving worked.
            QFile::remove(profile);
            // A cancel may arrive during the encoding, which does not look at the stop test, so a
            // finished text can exist here that nobody will send.
            if (job.isCancelled()) {
                QFile::remove(text);
                return {};
            }
            return {text, problem};
        },
        [self, generation](std::pair<QString, QString> result) {
            // Nobody will send the text of a chain that is gone or has ended, so its file is
            // removed here.
            if (!self || self->m_generation != generation) {
                QFile::remove(result.first);
                return;
            }
            // Dropping the token before the upload closes the time for cancelling: from here on
            // cancel() returns at once.
            self->m_profileToken.reset();
            self->m_sheet->setCancelable(false);
            if (result.first.isEmpty()) {
                logLine(VLLogLevel::Warning, "endCreateSystemProfile", QStringLiteral("start sending system profile failed"));
                self->endChain(QStringLiteral("Send system profile failed!"));
                return;
            }
            self->sendDocument(Document::Profile, result.first);
        });
    // cancel() acts only while this is set; the completion above and endChain() reset it.
    m_profileToken = token;
}

void VLHelpDeskSupportChain::cancel()
{
    if (!m_profileToken)
        return;
    m_profileToken->cancel();
    HD_WARNING("cancelled createSystemProfile");
    // Closes the sheet without a message. The request already filed remains, only its documents
    // are not sent.
    endChain({}, false);
}

// Holds the words for each document in one place. The stem names the temporary files and, except
// for attachments, the document at the service. The start texts serve failures before the upload
// begins, the other pair a bad reply. The profile has no preparing title, because endSubmit() sets
// that one itself.
VLHelpDeskSupportChain::DocumentSpec VLHelpDeskSupportChain::spec(Document document)
{
    switch (document) {
    case Document::Profile:
        return {"system profile", "system_profile", {}, QStringLiteral("Sending system profile..."),
                QStringLiteral("Send system profile failed!"), QStringLiteral("Send system profile failed!"),
                QStringLiteral("start sending system profile failed"), QStringLiteral("sending system profile failed"), true};
    case Document::CrashLog:
        return {"crash log", "crash_log", QStringLiteral("Archiving crash log..."), QStringLiteral("Sending crash log..."),
                QStringLiteral("Send crash log failed!"), QStringLiteral("Send crash log failed!"),
                QStringLiteral("start sending crash log failed"), QStringLiteral("send crash log failed"), true};
    case Document::DebugLog:
        return {"debug log", "debug_log", QStringLiteral("Archiving debug log..."), QStringLiteral("Sending debug log..."),
                QStringLiteral("Send debug log failed!"), QStringLiteral("Send debug log failed!"),
                QStringLiteral("start sending the debug log failed"), QStringLiteral("sending debug log failed"), false};
    case Document::Attachments:
        break;
    }
    return {"attachments", "attachments", QStringLiteral("Archiving attachments..."), QStringLiteral("Sending attachments..."),
            QStringLiteral("Send attachments failed!"), QStringLiteral("Send attached files failed!"),
            QStringLiteral("start sending attachments failed"), QStringLiteral("sending attachments failed"), false};
}

// Takes the document that is finished or was not wanted; a skipped step calls this method again
// with the next value. With only the debug log chosen, Profile leads to CrashLog, whose branch
// then submits the debug log. With nothing chosen and no attachments, the calls run straight
// through to finishChain().
void VLHelpDeskSupportChain::afterDocument(Document document)
{
    switch (document) {
    case Document::Profile:
        HD_INFO("send system profile success");
        if (m_form.crashLog)
            submitCrashLog();
        else
            afterDocument(Document::CrashLog);
        return;
    case Document::CrashLog:
        HD_INFO("send crash log success");
        if (m_form.debugLog)
            submitDebugLog();
        else
            afterDocument(Document::DebugLog);
        return;
    case Document::DebugLog:
        HD_INFO("send debug log success");
        submitAttachedFiles();
        return;
    case Document::Attachments:
        HD_INFO("submit attached files success");
        finishChain();
        return;
    }
}

void VLHelpDeskSupportChain::submitCrashLog()
{
    HD_INFO("preparing the crash log");
    // A missing log ends the whole chain, so the documents after it are not sent either.
    if (m_crashLogPath.isEmpty() || !QFileInfo(m_crashLogPath).isFile()) {
        endChain(QStringLiteral("Could not find crash log!"));
        return;
    }
    prepareAndSend(Document::CrashLog, {m_crashLogPath});
}

void VLHelpDeskSupportChain::submitDebugLog()
{
    HD_INFO("preparing the debug log");
    // isFile() also turns down a folder at this path; a link to a regular file passes.
    if (m_debugLogPath.isEmpty() || !QFileInfo(m_debugLogPath).isFile()) {
        endChain(QStringLiteral("Could not find debug log!"));
        return;
    }
    prepareAndSend(Document::DebugLog, {m_debugLogPath});
}

void VLHelpDeskSupportChain::submitAttachedFiles()
{
    if (m_form.attachedFiles.isEmpty()) {
        // No attachments counts as done, which avoids sending an empty archive.
        afterDocument(Document::Attachments);
        return;
    }
    HD_INFO("preparing attachments");
    prepareAndSend(Document::Attachments, m_form.attachedFiles);
}

void VLHelpDeskSupportChain::prepareAndSend(Document document, const QStringList &sources)
{
    const DocumentSpec what = spec(document);
    m_sheet->setTitle(what.preparing);
    const QString folder = VLApplication::sharedApplication()->tempDirectory();
    const QString stem = QString::fromLatin1(what.archiveStem);
    const quint64 generation = m_generation;
    QPointer<VLHelpDeskSupportChain> self(this);
    // The returned token is not kept, so cancel() has no hold on this job; only the profile step
    // can be cancelled.
    m_queue->submitWithResult(
        QString(),
        [folder, stem, sources](const VLJobToken &job) -> std::pair<QString, QString> {
            QString problem;
            const QString text = archiveAndEncode(folder, stem, sources, [&job] { return job.isCancelled(); }, &problem);
            return {text, problem};
        },
        [self, generation, document](std::pair<QString, QString> result) {
            if (!self || self->m_generation != generation) {
                QFile::remove(result.first);
                return;
            }
            // An empty path is the sign of failure. The exact problem goes to the log, while the
            // user sees the document's general message.
            if (result.first.isEmpty()) {
                const DocumentSpec failed = spec(document);
                logLine(VLLogLevel::Warning, "prepareAndSend", failed.startFailedLog + QStringLiteral(": ") + result.second);
                self->endChain(failed.startFailedMessage);
                return;
            }
            self->sendDocument(document, result.first);
        });
}

// Takes over the text file at base64Path and removes it on each way out: after a good reply, after
// a bad one, and when the post cannot start.
void VLHelpDeskSupportChain::sendDocument(Document document, const QString &base64Path)
{
    const DocumentSpec what = spec(document);
    m_sheet->setTitle(what.sending);
    logLine(VLLogLevel::Info, "sendDocument", QStringLiteral("sending %1%2")
                                                  .arg(document == Document::Attachments || document == Document::Profile
                                                           ? QString() : QStringLiteral("the "),
                                                       QString::fromLatin1(what.label)));
    // Attachments go under the request's id, the other documents under their stem, such as
    // "crash_log".
    const QString name = document == Document::Attachments ? m_requestID : QString::fromLatin1(what.archiveStem);
    // The type describes what the Base64 text in the body decodes to, not the text itself.
    const QVariantMap fields{
        {QStringLiteral("action"), QStringLiteral("add_document")},
        {QStringLiteral("xRequestHistory"), m_requestHistoryID},
        {QStringLiteral("name"), name},
        {QStringLiteral("mimetype"), QStringLiteral("application/zip")},
    };
    const bool started = post(fields, {{QStringLiteral("body"), base64Path}},
                              [this, document, base64Path](bool ok, const QByteArray &data) {
                                  // Not before this point, since the form streams the file while
                                  // the upload runs.
                                  QFile::remove(base64Path);
                                  if (ok && documentAccepted(data)) {
                                      afterDocument(document);
                                      return;
                                  }
                                  const DocumentSpec failed = spec(document);
                                  logLine(failed.failedLogIsWarning ? VLLogLevel::Warning : VLLogLevel::Info,
                                          "endSubmitDocument", failed.failedLog);
                                  endChain(failed.failedMessage);
                              });
    if (!started) {
        // The handler does not run when post() answers false, so the file and the chain are dealt
        // with here.
        QFile::remove(base64Path);
        logLine(VLLogLevel::Warning, "sendDocument", what.startFailedLog);
        endChain(what.startFailedMessage);
    }
}

void VLHelpDeskSupportChain::finishChain()
{
    emit extrasCleared();
    m_requestID.clear();
    m_requestHistoryID.clear();
    m_form = Form();
    // The chain is still busy at this point. search() gets past its busy test only through its
    // refresh argument, and endSearch() then ends the chain.
    if (m_requests) {
        // The list shown is refreshed; its end closes the sheet.
        search(m_searchAddress ? m_searchAddress() : m_searchedAddress, true);
    } else {
        endChain(QStringLiteral("Request sent successfully!"));
    }
    HD_INFO("submit complete");
}

// --- Existing requests -------------------------------------------------------------------

void VLHelpDeskSupportChain::search(const QString &email, bool refresh)
{
    if (m_busy && !refresh)
        return;
    // The old list goes before the new one is asked for, so a failed search cannot leave another
    // address's requests behind.
    m_requests.reset();
    m_searchedAddress = email;
    VLDefaults::standardUserDefaults().setObject(email, QString::fromLatin1(VLHelpDeskKey::kEmail));
    const QVariantMap fields{{QStringLiteral("action"), QStringLiteral("list")},
                             {QStringLiteral("sEmail"), email},
                             {QStringLiteral("fTrash"), qint64(0)}};
    if (!post(fields, {}, [this](bool ok, const QByteArray &data) { endSearch(ok, data); })) {
        // A refresh runs under the sheet of the chain that asked for it, which must be closed
        // here. A plain search has not opened one yet.
        if (refresh)
            endChain({}, false);
        return;
    }
    openSheet(refresh ? QStringLiteral("Updating requests...") : QStringLiteral("Finding requests..."), false);
}

void VLHelpDeskSupportChain::endSearch(bool ok, const QByteArray &data)
{
    m_requests = ok ? HSResults::resultsWithData(data) : std::nullopt;
    // Sent after a failure too, when m_requests is empty, so a listener must test for a list
    // before using it.
    emit requestsLoaded();
    // A failure must not read as having no requests.
    if (!ok)
        endChain(QStringLiteral("Finding requests failed!"));
    else
        endChain({}, false);
}

// Files a response to an existing request and then sends its documents along the same path as
// submit(), but without a system profile. It does nothing while a chain is running.
void VLHelpDeskSupportChain::update(const QString &requestID, const QString &response, bool crashLog, bool debugLog,
                                    const QStringList &attachedFiles)
{
    if (m_busy)
        return;
    const QVariantMap fields{{QStringLiteral("action"), QStringLiteral("update")},
                             {QStringLiteral("xRequest"), requestID},
                             {QStringLiteral("tBody"), response}};
    const bool started = post(fields, {}, [this](bool ok, const QByteArray &data) {
        if (!ok || !readFiledRequest(data, &m_requestID, &m_requestHistoryID)) {
            endChain(QStringLiteral("Sending response failed!"));
            return;
        }
        emit responseSent();
        // The debug log too when only its box is on: skipping it would report success for a
        // document never sent.
        if (m_form.crashLog)
            submitCrashLog();
        else if (m_form.debugLog)
            submitDebugLog();
        else
            submitAttachedFiles();
    });
    if (!started)
        return;
    // Replaced only once the post has started, so a failed start leaves the earlier form alone.
    // The handler above reads these choices when the reply comes in through the event loop.
    m_form = Form();
    m_form.crashLog = crashLog;
    m_form.debugLog = debugLog;
    m_form.attachedFiles = attachedFiles;
    openSheet(QStringLiteral("Responding to request..."), false);
}

// Neither tests nor sets the busy flag and shows no sheet, so it can run beside a chain. A failed
// or unreadable reply emits nothing.
void VLHelpDeskSupportChain::fetchCategories()
{
    post({{QStringLiteral("action"), QStringLiteral("categories")}}, {}, [this](bool ok, const QByteArray &data) {
        if (!ok)
            return;
        if (const auto results = HSResults::resultsWithData(data))
            emit categoriesLoaded(*results);
    });
}

void VLHelpDeskSupportChain::setOutputDeviceQuery(std::function<QStringList()> query)
{
    g_outputDeviceQuery = std::move(query);
}

// Without a query the device list is simply empty.
QStringList VLHelpDeskSupportChain::outputDeviceNames() { return g_outputDeviceQuery ? g_outputDeviceQuery() : QStringList(); }

// Accepts a drop as a whole or not at all: one folder or one repeated file name refuses
// everything. The archive is flat, so two files of the same name would collide in it. With
// "/a/log.txt" attached, dropping "/b/new.txt" and "/c/log.txt" answers an empty list and sets
// refused to "/c/log.txt". An empty drop also answers an empty list but leaves refused untouched,
// which tells the two apart.
QStringList VLHelpDeskSupportChain::acceptableAttachments(const QStringList &attached, const QStringList &dropped,
                                                          QString *refused)
{
    QStringList names;
    for (const QString &path : attached)
        names.append(QFileInfo(path).fileName());
    QStringList accepted;
    for (const QString &path : dropped) {
        const QFileInfo info(path);
        if (info.isDir() || names.contains(info.fileName())) {
            if (refused)
                *refused = path;
            return {};
        }
        // Adding each accepted name also catches two files of the same name within one drop.
        names.append(info.fileName());
        accepted.append(info.absoluteFilePath());
    }
    return accepted;
}
