/*
 * Builds one shared about window on first use and shows or hides it, with an opacity fade where a
 * fade can be seen. aboutPanel() creates the object and then fills its window from the
 * application's properties and the documents folder. openPanel() and closePanel() drive a single
 * animation, and m_closing says which way it runs, so its finished signal hides the window only
 * after a fade-out. The window's own close button is routed into closePanel() as well.
 */
#include "VLAboutPanel.h"

#include "VLPrompt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

VLAboutPanel *g_panel = nullptr;
// Read when the window is built, to enable the buttons, and again at each click. A folder set
// after the build does not change which buttons are enabled.
QString g_documents;
std::function<bool(const QString &)> g_opener;
std::optional<bool> g_canFade;

constexpr int kFadeMs = 200;

// Window opacity shows only where a compositing manager draws the windows: under X11 the
// one that runs owns the selection _NET_WM_CM_S<screen>. Elsewhere (Wayland, offscreen)
// Qt sets no opacity at all, so the panel would stay invisible through a fade.
bool compositingManagerRuns()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    char *host = nullptr;
    int display = 0, screen = 0;
    // The screen number comes from the display setting: ":0.1" gives 1 and so the name
    // _NET_WM_CM_S1. If the setting cannot be parsed, screen 0 is assumed.
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    free(host);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // Only an existing atom: no manager ever ran when the server does not know its name.
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
    // A failed request gives a null reply, treated here like an unknown atom. xcb allocates
    // replies with malloc and leaves them to the caller, hence the free() calls; free() on null
    // does nothing.
    const xcb_atom_t selection = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return owned;
}

class PanelWindow : public QWidget {
public:
    // Returning false keeps the window open: the close event is ignored, and whoever set the
    // function has to hide the window itself. While unset, the window closes normally.
    std::function<bool()> shouldClose;
    using QWidget::QWidget;

protected:
    void closeEvent(QCloseEvent *e) override
    {
        if (shouldClose && !shouldClose())
            e->ignore();
        else
            QWidget::closeEvent(e);
    }
};

} // namespace

QString VLAboutPanel::versionString(const QString &shortVersion)
{
    // The order matters: "pb" has to be tried before "b", or "3.1pb2" would become "3.1p Beta 2"
    // instead of "3.1 Public Beta 2".
    static const std::pair<const char *, const char *> stages[] = {
        {"pb", " Public Beta "}, {"rc", " Release Candidate "}, {"b", " Beta "}, {"a", " Alpha "}};
    for (const auto &[code, words] : stages)
        if (shortVersion.contains(QLatin1String(code))) {
            // Returns after the first code that matches. The words contain code letters
            // themselves, such as the "a" in " Beta ", and a further pass would replace those too.
            QString v = shortVersion;
            return v.replace(QLatin1String(code), QLatin1String(words));
        }
    return shortVersion;
}

QString VLAboutPanel::copyrightText(int year)
{
    return QStringLiteral("Copyright \u00A9 %1 the Zarvo developers. GPL-3.0-or-later.").arg(year);
}

void VLAboutPanel::setDocumentsFolder(const QString &folder)
{
    g_documents = folder;
}

void VLAboutPanel::setDocumentOpener(std::function<bool(const QString &)> opener)
{
    g_opener = std::move(opener);
}

void VLAboutPanel::setCanFade(std::optional<bool> canFade)
{
    g_canFade = canFade;
}

bool VLAboutPanel::canFade()
{
    // A forced value skips the X11 queries altogether. Without one the answer is not cached, as a
    // compositing manager can start or stop while the program runs.
    if (g_canFade)
        return *g_canFade;
    return compositingManagerRuns();
}

VLAboutPanel *VLAboutPanel::aboutPanel()
{
    if (!g_panel) {
        g_panel = new VLAboutPanel;
        g_panel->awakeFromNib();
    }
    return g_panel;
}

VLAboutPanel::VLAboutPanel() = default;

void VLAboutPanel::awakeFromNib()
{
    auto *w = new PanelWindow(nullptr, Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    m_panel = w;
    w->setObjectName(QStringLiteral("VLAboutPanel"));
    w->setWindowTitle(tr("About %1").arg(QCoreApplication::applicationName()));
    // Without this, an open about panel would keep the application running after its last main
    // window is closed.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(24, 20, 24, 16);
    const auto label = [w, layout](const char *name, const QString &text) {
        auto *l = new QLabel(text, w);
        l->setObjectName(QLatin1String(name));
        l->setAlignment(Qt::AlignCenter);
        layout->addWidget(l);
        return l;
    };
    QLabel *icon = label("iconView", QString());
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    QLabel *name = label("appNameText", QCoreApplication::applicationName());
    QFont big = name->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    name->setFont(big);
    label("versionText", tr("Version %1").arg(versionString(QCoreApplication::applicationVersion())));
    label("buildText", tr("Build %1").arg(qApp ? qApp->property("buildVersion").toString() : QString()));
    // Starts empty; openPanel() finds the label by this object name and clears it at each opening.
    label("additionalText", QString());
    label("copyrightText", copyrightText(QDate::currentDate().year()))->setWordWrap(true);
    auto *row = new QHBoxLayout;
    const auto button = [w, row](const char *objectName, const QString &title, const char *document) {
        auto *b = new QPushButton(title, w);
        b->setObjectName(QLatin1String(objectName));
        b->setAutoDefault(false);
        b->setEnabled(QFileInfo::exists(g_documents + QLatin1Char('/') + QLatin1String(document)));
        row->addWidget(b);
        return b;
    };
    connect(button("legalButton", tr("Legal"), "legal.pdf"), &QPushButton::clicked, this, &VLAboutPanel::openLegal);
    connect(button("acknowledgementsButton", tr("Acknowledgements"), "acknowledgments.pdf"), &QPushButton::clicked,
            this, &VLAboutPanel::openAcknowledgements);
    layout->addLayout(row);
    // Measured after all the children are in, since the hint depends on them. Only the width has a
    // floor: a hint of 280 by 210 becomes 320 by 210.
    w->setFixedSize(w->sizeHint().expandedTo(QSize(320, 0)));

    m_fade = new QPropertyAnimation(w, "windowOpacity", this);
    m_fade->setDuration(kFadeMs);
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        // The end of a fade-out closes the panel; the end of a fade-in does nothing.
        if (m_closing && m_panel) {
            m_panel->hide();
            m_closing = false;
        }
    });
    // Where the panel can fade, the close request is refused and turned into a fade-out. That ends
    // in hide(), which sends no close event and so does not come back here.
    w->shouldClose = [this] {
        if (!canFade())
            return true;
        closePanel();
        return false;
    };
}

void VLAboutPanel::openPanel()
{
    // A panel that is still fading out does not count as open: it goes on below and fades in again
    // from 0.
    if (m_panel->isVisible() && !m_closing)
        return;
    if (auto *additional = m_panel->findChild<QLabel *>(QStringLiteral("additionalText"))) {
        additional->clear();
        additional->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect r = m_panel->frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        m_panel->move(r.topLeft());
    }
    // Cleared before the animation starts again, so that the finished handler takes the new run
    // for a fade-in and leaves the window up.
    m_closing = false;
    if (canFade()) {
        m_fade->stop();
        // Set before show(), or the window would flash at full opacity before the fade begins.
        m_panel->setWindowOpacity(0.0);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
        m_fade->start();
    } else {
        // An earlier fade-out leaves the opacity at 0, so it has to be put back here if the panel
        // can no longer fade.
        m_panel->setWindowOpacity(1.0);
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void VLAboutPanel::closePanel()
{
    if (!m_panel->isVisible() || m_closing)
        return;
    if (!canFade()) {
        m_panel->hide();
        return;
    }
    m_closing = true;
    m_fade->stop();
    // Starting from the present opacity avoids a jump when the panel is closed during its fade-in:
    // at 0.4 it runs from 0.4 down to 0.
    m_fade->setStartValue(m_panel->windowOpacity());
    m_fade->setEndValue(0.0);
    m_fade->start();
}

void VLAboutPanel::openDocument(const QString &name)
{
    const QString path = g_documents + QLatin1Char('/') + name;
    // Goes on to the prompt only for a document that exists but was not opened, which includes the
    // case where no opener has been set.
    if (!QFileInfo::exists(path) || (g_opener && g_opener(path)))
        return;
    // A desktop without a viewer for the document: say so rather than do nothing.
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Warning;
    prompt.messageText = tr("\u201c%1\u201d could not be opened.").arg(name);
    prompt.informativeText = tr("No application to show it was found. The document is at %1.").arg(path);
    prompt.identifier = QStringLiteral("About:open");
    VLPrompts::run(prompt);
}

void VLAboutPanel::openLegal()
{
    openDocument(QStringLiteral("legal.pdf"));
}

void VLAboutPanel::openAcknowledgements()
{
    openDocument(QStringLiteral("acknowledgments.pdf"));
}
