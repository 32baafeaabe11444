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

// A pane that shows a text and, with a site, a link to the site's page.
class VLHelpDeskInfoView : public VLHelpDeskView {
    Q_OBJECT
public:
    VLHelpDeskInfoView(VLHelpDesk *helpDesk, QString identifier, QString title, QString pagePath);
    QString identifier() const override { return m_identifier; }
    QString title() const override { return m_title; }
    void castsDidLoad() override;
    // Opens the site's page in the browser (https only).
    void viewOnline();

protected:
    QTextBrowser *m_text;
    QPushButton *m_online;

private:
    QString m_identifier, m_title, m_pagePath;
};

class VLHelpDeskReleaseNotes : public VLHelpDeskInfoView {
    Q_OBJECT
public:
    explicit VLHelpDeskReleaseNotes(VLHelpDesk *helpDesk);
    bool isResizable() const override { return true; }
    double minimumHeight() const override { return 300.0; }
    void castsDidLoad() override;
};

class VLHelpDeskSoftwareUpdate : public VLHelpDeskInfoView {
    Q_OBJECT
public:
    explicit VLHelpDeskSoftwareUpdate(VLHelpDesk *helpDesk);
    // Updates are only announced; without a site there is nothing to ask.
    void checkNow();
};

class VLHelpDeskDebug : public VLHelpDeskView {
    Q_OBJECT
public:
    explicit VLHelpDeskDebug(VLHelpDesk *helpDesk);
    QString identifier() const override { return QStringLiteral("debug"); }
    QString title() const override { return QStringLiteral("Debug"); }
    // The log's settings kept in the defaults, applied at launch.
    static void restoreLogSettings();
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
    // Adds files to the attachments, refused as a drop would be.
    bool addAttachedFiles(const QStringList &paths);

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
