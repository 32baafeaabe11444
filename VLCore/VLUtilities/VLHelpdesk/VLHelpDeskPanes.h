// The help desk's panes: the information panes and the Support pane.
#pragma once

#include "VLHelpDesk.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTextBrowser;
class QTextEdit;
class QTableView;
class QTreeWidget;
class LogRulesModel;

// The documentation feed: the manual's version and date, its download, its online page.
class VLHelpDeskDocumentation : public VLHelpDeskView {
    Q_OBJECT
public:
    static constexpr const char *kLastDownloadKey = "Last Documentation Download";
    explicit VLHelpDeskDocumentation(VLHelpDesk *helpDesk);
    QString identifier() const override { return QStringLiteral("documentation"); }
    QString title() const override { return QStringLiteral("Documentation"); }
    void castsDidLoad() override;
    // The manual of the type chosen ("pdf" or "zip") into the download folder.
    void download();
    void viewOnline();

private:
    QLabel *m_versionText, *m_publishedText;
    QComboBox *m_fileType;
    QCheckBox *m_notify;
    QPushButton *m_download, *m_online;
};

// The tutorial feed as an outline; its links open in the browser.
class VLHelpDeskTutorials : public VLHelpDeskView {
    Q_OBJECT
public:
    static constexpr const char *kLastCheckKey = "Last Tutorial Check";
    explicit VLHelpDeskTutorials(VLHelpDesk *helpDesk);
    QString identifier() const override { return QStringLiteral("tutorials"); }
    QString title() const override { return QStringLiteral("Tutorials"); }
    bool isResizable() const override { return true; }
    double minimumHeight() const override { return 200.0; }
    void castsDidLoad() override;
    QUrl selectedItemDownloadURL() const;
    QUrl selectedItemStreamURL() const;

private:
    void selectionChanged();
    QTreeWidget *m_table;
    QCheckBox *m_notify;
    QPushButton *m_downloadButton, *m_streamButton;
    QLabel *m_empty;
};

class VLHelpDeskReleaseNotes : public VLHelpDeskView {
    Q_OBJECT
public:
    explicit VLHelpDeskReleaseNotes(VLHelpDesk *helpDesk);
    QString identifier() const override { return QStringLiteral("releaseNotes"); }
    QString title() const override { return QStringLiteral("Release Notes"); }
    bool isResizable() const override { return true; }
    double minimumHeight() const override { return 200.0; }
    void castsDidLoad() override;
    void update();
    // The feed's page in the browser.
    void appcast();

private:
    QTextBrowser *m_notes;
    QComboBox *m_type;
    QPushButton *m_appcast;
};

class VLHelpDeskSoftwareUpdate : public VLHelpDeskView {
    Q_OBJECT
public:
    explicit VLHelpDeskSoftwareUpdate(VLHelpDesk *helpDesk);
    QString identifier() const override { return QStringLiteral("softwareUpdate"); }
    QString title() const override { return QStringLiteral("Software Update"); }
    // Updates are only announced; without a site there is nothing to ask.
    void checkNow();
    void showLastCheck();

private:
    void checkChanged();
    QCheckBox *m_atLaunch, *m_interval;
    QComboBox *m_intervalPopup;
    QLabel *m_lastCheck;
};

// A front end of the application log: on or off, the default threshold, and the rules
// that give a domain a threshold of its own. Every change goes to the log at once and is
// kept in the defaults.
class VLHelpDeskDebug : public VLHelpDeskView {
    Q_OBJECT
public:
    static constexpr const char *kLogActiveKey = "Debug Log Active";
    static constexpr const char *kLogThresholdKey = "Debug Log Threshold";
    static constexpr const char *kLogRulesKey = "Debug Log Rules";

    explicit VLHelpDeskDebug(VLHelpDesk *helpDesk);
    QString identifier() const override { return QStringLiteral("debug"); }
    QString title() const override { return QStringLiteral("Debug"); }
    // The log's settings kept in the defaults, applied at launch.
    static void restoreLogSettings();
    // The log's rules into the defaults.
    static void storeLogRules();

    void openLog();
    void openAddRulePanel();
    // The typed domain gets the log's default threshold of now.
    void addRule();
    void cancelAddRule();
    void closeAddRulePanel();
    void removeRule();
    QTableView *table() const { return m_table; }
    QDialog *addRulePanel() const { return m_addRulePanel; }

private:
    void reloadRules();
    QTableView *m_table;
    LogRulesModel *m_rules;
    QPushButton *m_removeButton;
    QDialog *m_addRulePanel;
    QLineEdit *m_domainText;
};

// Panes with a name and no content: no window shows them.
class VLHelpDeskForumView : public VLHelpDeskView {
    Q_OBJECT
public:
    using VLHelpDeskView::VLHelpDeskView;
    QString identifier() const override { return QStringLiteral("forum"); }
    QString title() const override { return QStringLiteral("Forum"); }
    bool isResizable() const override { return true; }
};

class VLHelpDeskKnowledgeBaseView : public VLHelpDeskView {
    Q_OBJECT
public:
    using VLHelpDeskView::VLHelpDeskView;
    QString identifier() const override { return QStringLiteral("knowledgeBase"); }
    QString title() const override { return QStringLiteral("Knowledge Base"); }
    bool isResizable() const override { return true; }
};

class VLHelpDeskSupport : public VLHelpDeskView {
    Q_OBJECT
public:
    explicit VLHelpDeskSupport(VLHelpDesk *helpDesk);
    QString identifier() const override { return QStringLiteral("support"); }
    QString title() const override { return QStringLiteral("Support"); }
    bool isResizable() const override { return true; }
    double minimumHeight() const override { return 400.0; }

    VLHelpDeskSupportChain *chain() const { return m_chain; }
    void buildCategoryPopup(const HSResults &results);
    void setupForCrashReport();
    void setupForApplicationErrorWithReason(const QString &reason, const QString &stackTrace);
    void submit();
    void search();
    void buildRequestPopup();
    void requestChanged();
    void updateRequest();
    // Adds files to the attachments, all or none as a drop would be; a refusal names the
    // file refused in an alert unless `quiet` (a drop shows it by its cursor).
    bool addAttachedFiles(const QStringList &paths, bool quiet = false);

private:
    void clearExtras();
    void reflectService();

    VLHelpDeskSupportChain *m_chain;
    QStringList m_attachedFiles;
    QLineEdit *m_firstName, *m_lastName, *m_email, *m_phone, *m_emailSearch;
    QComboBox *m_urgent, *m_category, *m_request;
    QPlainTextEdit *m_body, *m_response;
    QTextEdit *m_history;
    QCheckBox *m_profileBox, *m_crashLog1, *m_crashLog2, *m_debugLogBox, *m_showClosed;
    QListWidget *m_attachedTable;
    QPushButton *m_submit, *m_find, *m_update, *m_attach, *m_remove;
    QLabel *m_noService;
};
