// VLHelpDesk: the help desk's window, its panes, and the progress sheet they share; and
// the launch steps (crash check, marker, temporary folder).
//
// One help desk per process, created at launch by helpDesk(). The window loads at the
// first openWindow(). Its toolbar switches between panes: documentation, tutorials,
// software update, release notes, debug and support (the debug pane's item only when the
// user adds it through Customize Toolbar...; its menu title opens it regardless).
#pragma once

#include "VLHelpDeskSupportChain.h"

#include <QIcon>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QDialog;
class QToolBar;
class QActionGroup;
class VLHelpDesk;
class VLHelpDeskSupport;
class VLHelpDeskDownload;
class VLHelpDeskFeedLoader;
class VLSoftwareUpdate;
class QNetworkAccessManager;
namespace platform::desktop {
class Desktop;
}

// The base of every pane.
class VLHelpDeskView : public QWidget {
    Q_OBJECT
public:
    explicit VLHelpDeskView(VLHelpDesk *helpDesk) : m_helpDesk(helpDesk) {}
    VLHelpDesk *helpDesk() const { return m_helpDesk; }
    virtual QString identifier() const { return {}; }
    virtual QString title() const { return {}; }
    virtual bool isResizable() const { return false; }
    virtual double minimumHeight() const { return 100.0; }
    // The feeds are in (or failed): show them.
    virtual void castsDidLoad() {}

private:
    VLHelpDesk *m_helpDesk;
};

// The progress sheet: window-modal, never a nested event loop.
class VLHelpDeskSheet : public VLHelpDeskProgressSheet {
public:
    explicit VLHelpDeskSheet(QWidget *window);
    void open() override;
    void setTitle(const QString &title) override;
    void setIndeterminate(bool indeterminate) override;
    void setCancelable(bool cancelable) override;
    void closeWithMessage(const QString &message) override;
    void close() override;
    // A fraction from 0 to 1; negative: unknown (an indeterminate bar).
    void setProgress(double fraction);
    QDialog *dialog() const { return m_dialog; }
    // Called by the sheet's Cancel.
    std::function<void()> onCancel;

private:
    QDialog *m_dialog;
    QLabel *m_title;
    QProgressBar *m_bar;
    QPushButton *m_cancel;
    quint64 m_closing = 0;
    // From open() until the work ends: the sheet cannot be dismissed meanwhile.
    bool m_running = false;
};

class VLHelpDesk : public QObject {
    Q_OBJECT
public:
    // The shared help desk, created on first use (the launch step).
    static VLHelpDesk *helpDesk();
    static void startup() { helpDesk(); }
    // A Help menu row's title picks the pane or the action.
    static void openWindow(const QString &title);
    static void applicationErrorWithReason(const QString &reason, const QString &stackTrace);
    // The help desk, if one was made.
    static VLHelpDesk *existing();
    // At a normal quit: the launch marker goes, the temporary folder is emptied, and the
    // help desk with its window is destroyed.
    static void dispose();

    ~VLHelpDesk() override;

    void _openWindow(const QString &title = {});
    void setPane(const QString &identifier);
    QMainWindow *window() const { return m_window; }
    VLHelpDeskView *currentView() const { return m_currentView; }
    VLHelpDeskSupport *supportView() const { return m_supportView; }
    VLHelpDeskSheet *sheet() const { return m_sheet.get(); }
    QList<VLHelpDeskView *> views() const { return m_views; }
    VLHelpDeskFeedLoader *feeds() const { return m_feeds; }
    VLSoftwareUpdate *updater() const { return m_updater; }
    VLHelpDeskDownload *downloader() const { return m_download; }

    // The toolbar: the panes' items (the debug pane's only when the user adds it), spaces
    // and separators, kept in the defaults.
    // A pane's item image: the resource named after its identifier.
    static QIcon toolbarImage(const QString &identifier);
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();
    QStringList toolbarItemIdentifiers() const { return m_toolbarItems; }
    void setToolbarItemIdentifiers(const QStringList &identifiers);
    void runToolbarCustomization();
    // "Help Desk View Frame <title>": where a resizable pane keeps its size.
    static QString paneFrameKey(const QString &title);

    // How files open in the user's viewer: the program installs its desktop opener;
    // without one, the help desk's own (xdg-open).
    static void setFileOpener(std::function<bool(const QString &path)> opener);
    // Opens the file; a failure says in an alert that `what` could not be opened.
    bool openFile(const QString &path, const QString &what);
    // Opens a web page in the user's browser; other schemes are refused.
    bool openAddress(const QUrl &url);

    // Fetches the address into the download folder, with the progress sheet; `done` hears
    // whether the file is complete. False when it cannot start (it says why).
    bool downloadFromPath(const QUrl &url, std::function<void(bool ok)> done = {});

private:
    VLHelpDesk();
    void loadWindow();
    void castsDidLoad();
    void savePaneFrame();
    void announceUpdate(bool available, const QString &text);
    platform::desktop::Desktop &desktop();

    QPointer<QMainWindow> m_window;
    QToolBar *m_toolbar = nullptr;
    QActionGroup *m_paneGroup = nullptr;
    QStringList m_toolbarItems;
    QList<VLHelpDeskView *> m_views;
    VLHelpDeskView *m_currentView = nullptr;
    VLHelpDeskSupport *m_supportView = nullptr;
    std::unique_ptr<VLHelpDeskSheet> m_sheet;
    QNetworkAccessManager *m_network;
    VLHelpDeskFeedLoader *m_feeds;
    VLSoftwareUpdate *m_updater;
    VLHelpDeskDownload *m_download;
    std::function<void(bool)> m_downloadDone;
    bool m_castsLoaded = false;
    std::unique_ptr<platform::desktop::Desktop> m_desktop;
};
