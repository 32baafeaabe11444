// The support pane's requests to the help-desk service, without widgets: filing a new
// request with its documents (system profile, crash log, debug log, attached files),
// finding a requester's requests by e-mail, answering one, and the category list.
//
// A submission is a chain: "new", then one "add_document" per document wanted, each step
// started from the end of the one before; any failure ends the chain with its message,
// leaving the earlier steps done. Documents are archived ("zip -qrj") and Base64-encoded
// to files in the temporary folder on the help desk's job queue, and the form streams the
// Base64 text from its file, so a large attachment never sits in memory. The system
// profile is gathered on the queue too, and the sheet's Cancel stops it between sections.
//
// Threads: main only (the jobs hand their results back to main).
#pragma once

#include "HSResults.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class VLJobQueue;
class VLJobToken;

// The help desk's progress sheet as the requests drive it.
class VLHelpDeskProgressSheet {
public:
    virtual ~VLHelpDeskProgressSheet() = default;
    virtual void open() = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual void setIndeterminate(bool indeterminate) = 0;
    virtual void setCancelable(bool cancelable) = 0;
    // Shows the message, then closes (2 s later in the window).
    virtual void closeWithMessage(const QString &message) = 0;
    virtual void close() = 0;
};

class VLHelpDeskSupportChain : public QObject {
    Q_OBJECT
public:
    struct Form {
        QString firstName, lastName, email, phone;
        bool urgent = false;
        // The chosen category's "xCategory"; empty while "<choose a category>" is chosen.
        QString category;
        QString body;
        bool systemProfile = false;
        bool crashLog = false;
        bool debugLog = false;
        QStringList attachedFiles;
    };
    enum class Check { Ok, NoCategory, NoMessage };

    // `sheet` outlives the chain; `network` may be null (the chain makes its own).
    VLHelpDeskSupportChain(VLHelpDeskProgressSheet *sheet, QNetworkAccessManager *network = nullptr,
                           QObject *parent = nullptr);
    ~VLHelpDeskSupportChain() override;

    // The service's address; empty (the default without an https site): no requests.
    void setServiceURL(const QUrl &url) { m_serviceURL = url; }
    QUrl serviceURL() const { return m_serviceURL; }
    // "Custom1" and "Custom3"; "Custom4" = 1 when the version has a lower-case letter.
    void setApplication(const QString &name, const QString &shortVersion);
    // Names for the profile's audio section; without them, the process's device query.
    void setOutputDevices(const QStringList &names) { m_outputDevices = names; }
    // The output devices' names, asked on the main thread when a profile is gathered: the
    // program installs it (the audio devices are above this library).
    static void setOutputDeviceQuery(std::function<QStringList()> query);
    static QStringList outputDeviceNames();
    // The address a refresh after a submission searches (the pane's search field); without
    // it, the address last searched.
    void setSearchAddress(std::function<QString()> address) { m_searchAddress = std::move(address); }
    // Where the crash and debug logs are read (tests point elsewhere).
    void setLogPaths(const QString &crashLog, const QString &debugLog);

    static Check validate(const Form &form);
    // The "new" form's fields.
    QVariantMap newRequestFields(const Form &form) const;

    // New request: answers the validation; Ok starts the chain (or nothing when the
    // request cannot be started: no service).
    Check submit(const Form &form);
    // Finds the requests of `email`; `refresh` titles the sheet "Updating requests...".
    void search(const QString &email, bool refresh = false);
    // Answers request `requestID` with `response`, then the documents wanted.
    void update(const QString &requestID, const QString &response, bool crashLog, bool debugLog,
                const QStringList &attachedFiles);
    // The category list; categoriesLoaded when a readable reply came.
    void fetchCategories();
    // The sheet's Cancel: stops the system profile being gathered.
    void cancel();

    bool isBusy() const { return m_busy; }
    const std::optional<HSResults> &requests() const { return m_requests; }
    QString requestID() const { return m_requestID; }
    QString requestHistoryID() const { return m_requestHistoryID; }

    // Duplicate names cannot go into one flat archive: answers the paths that may be
    // attached from `dropped`, empty when any is a folder or repeats a name; `refused` gets
    // the first such path.
    static QStringList acceptableAttachments(const QStringList &attached, const QStringList &dropped,
                                             QString *refused = nullptr);

signals:
    void categoriesLoaded(const HSResults &results);
    // After a search ended (requests() holds the list, or none).
    void requestsLoaded();
    // The new request was filed: the pane clears its message.
    void requestSent();
    // The response was filed: the pane clears the response.
    void responseSent();
    // The chain's documents went: the pane clears the boxes and attachments.
    void extrasCleared();
    // The chain ended, successful or not.
    void finished();

private:
    enum class Document { Profile, CrashLog, DebugLog, Attachments };
    struct DocumentSpec {
        const char *label;         // "system profile"
        const char *archiveStem;   // "system_profile"
        QString preparing, sending;
        QString startFailedMessage, failedMessage;
        QString startFailedLog, failedLog;
        bool failedLogIsWarning;
    };
    static DocumentSpec spec(Document document);

    using ReplyHandler = std::function<void(bool ok, const QByteArray &data)>;
    bool post(const QVariantMap &fields, const QMap<QString, QString> &files, ReplyHandler handler);
    void openSheet(const QString &title, bool cancelable);
    void endChain(const QString &message, bool showMessage = true);

    void endSubmit(bool ok, const QByteArray &data);
    void createSystemProfile();
    void submitCrashLog();
    void submitDebugLog();
    void submitAttachedFiles();
    void afterDocument(Document document);
    void prepareAndSend(Document document, const QStringList &sources);
    void sendDocument(Document document, const QString &base64Path);
    void finishChain();
    void endSearch(bool ok, const QByteArray &data);

    VLHelpDeskProgressSheet *m_sheet;
    QNetworkAccessManager *m_network;
    std::unique_ptr<VLJobQueue> m_queue;
    std::shared_ptr<VLJobToken> m_profileToken;
    QUrl m_serviceURL;
    QString m_appName, m_shortVersion;
    QStringList m_outputDevices;
    std::function<QString()> m_searchAddress;
    QString m_searchedAddress;
    QString m_crashLogPath, m_debugLogPath;
    bool m_busy = false;
    // Incremented when a chain ends, so that late job results of it are dropped.
    quint64 m_generation = 0;

    // The chain in flight.
    Form m_form;
    QString m_requestID, m_requestHistoryID;
    std::optional<HSResults> m_requests;
};
