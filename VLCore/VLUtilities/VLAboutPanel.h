// VLAboutPanel: the application's about panel: icon, name, version with its release stage
// spelled out ("3.1b2" shows "3.1 Beta 2"), build, rights notice, and buttons that open the
// legal and acknowledgements documents ("legal.pdf", "acknowledgments.pdf" in the
// documents folder; a missing one leaves its button disabled). It fades in and out where
// windows can fade (setCanFade), else shows and closes at once.
//
// The version is QCoreApplication::applicationVersion(), the build the application
// object's property "buildVersion".
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPropertyAnimation;
class QPushButton;

class VLAboutPanel : public QObject {
    Q_OBJECT
public:
    static VLAboutPanel *aboutPanel();
    static void open() { aboutPanel()->openPanel(); }

    // The first release-stage code found ("pb", "rc", "b", "a", in that order) replaced
    // at every occurrence by its words.
    static QString versionString(const QString &shortVersion);
    static QString copyrightText(int year);

    // Where the documents are and what opens them (the desktop's viewer); set before the
    // first open.
    static void setDocumentsFolder(const QString &folder);
    static void setDocumentOpener(std::function<bool(const QString &path)> opener);
    // Whether the panel fades; by default where windows can (xcb with a compositing
    // manager running, asked at each open and close). A value forces it; nullopt asks.
    static void setCanFade(std::optional<bool> canFade);
    static bool canFade();

    QWidget *panel() const { return m_panel; }
    void openPanel();
    void closePanel();
    void openLegal();
    void openAcknowledgements();

private:
    VLAboutPanel();
    void awakeFromNib();
    void openDocument(const QString &name);

    QPointer<QWidget> m_panel;
    QPropertyAnimation *m_fade = nullptr;
    bool m_closing = false;
};
