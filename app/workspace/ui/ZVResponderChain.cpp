/*
 * Finds who answers a selector string and runs the command there. targetForAction() asks the
 * preview while the focus is in the waveform or the file list, then the window, then the delegate,
 * and the first responder that knows the selector wins. sendAction() adds validation and performs
 * the command on that target. Each responder is a thin adapter that forwards to the window, the
 * waveform or the delegate, and keeps no command state of its own.
 */
#include "ZVResponderChain.h"

#include "VLKeyboardShortcuts.h"
#include "ZVApplicationDelegate.h"
#include "ZVFilesTable.h"
#include "ZVPreferencesPanel.h"
#include "ZVWaveView.h"
#include "ZVWorkspaceWindow.h"

#include <QApplication>

namespace {

// Set by install() and cleared by the destructor of the chain it points to; not owned.
ZVResponderChain *g_installed = nullptr;

// The keyboard's zoom step, the wheel's.
constexpr double kZoomStep = 1.33;
// A tenth of the visible width per scroll.
constexpr double kScrollStep = 0.1;

const char *const kPreviewCommands[] = {"zoomIn:", "zoomOut:", "scrollLeft:", "scrollRight:", "zoomToFit:"};
const char *const kDelegateCommands[] = {"openAboutPanel:", "openPreferences:", "openKeyboardShortcuts:",
                                         "openAudioMIDISetup:", "terminate:"};

// The array length is deduced, so a table can grow without a separate count. The match is exact,
// including case and the trailing colon.
template <size_t N>
bool contains(const char *const (&list)[N], QStringView selector)
{
    for (const char *s : list)
        if (selector == QLatin1String(s))
            return true;
    return false;
}

} // namespace

struct ZVResponderChain::Responder : VLCommandTarget {
    virtual bool respondsTo(QStringView selector) const = 0;
};

struct ZVResponderChain::PreviewResponder : Responder {
    ZVWorkspaceWindow *window;
    explicit PreviewResponder(ZVWorkspaceWindow *w) : window(w) {}
    bool respondsTo(QStringView selector) const override { return isPreviewCommand(selector); }
    // Makes sendAction() skip validateCommand(); a missing waveform shows up as false from
    // performCommand() instead.
    bool validatesCommands() const override { return false; }
    bool validateCommand(QStringView, int) override { return true; }
    bool performCommand(QStringView selector, int) override
    {
        ZVWaveView *view = window->waveView();
        if (!view)
            return false;
        // Zooming multiplies or divides by the same factor, so from 2.0 one step in gives 2.66 and
        // one step out returns to 2.0, rounding and the view's own limits aside. The scroll step
        // shrinks with the zoom to stay a tenth of what is visible: 0.1 at zoom 1, 0.025 at zoom
        // 4.
        if (selector == u"zoomIn:")
            view->setHorizontalZoom(view->horizontalZoom() * kZoomStep);
        else if (selector == u"zoomOut:")
            view->setHorizontalZoom(view->horizontalZoom() / kZoomStep);
        else if (selector == u"zoomToFit:")
            view->setHorizontalZoom(1.0);
        else if (selector == u"scrollLeft:")
            view->setHorizontalScroll(view->horizontalScroll() - kScrollStep / view->horizontalZoom());
        else if (selector == u"scrollRight:")
            view->setHorizontalScroll(view->horizontalScroll() + kScrollStep / view->horizontalZoom());
        else
            return false;
        return true;
    }
};

struct ZVResponderChain::WindowResponder : Responder {
    ZVWorkspaceWindow *window;
    explicit WindowResponder(ZVWorkspaceWindow *w) : window(w) {}
    bool respondsTo(QStringView selector) const override
    {
        // The window's own command table decides, so a command added there is reachable without a
        // change here.
        return window->commandAction(selector.toString()) != nullptr;
    }
    // A bare item: the command's state now, no item retitled.
    bool validateCommand(QStringView selector, int) override
    {
        return window->validateAction(nullptr, selector.toString());
    }
    bool performCommand(QStringView selector, int) override { return window->performCommand(selector.toString()); }
};

// kDelegateCommands and the branches of performCommand() must stay in step: a selector that is
// just in the table is targeted but then answers false, and one that is just in a branch is never
// routed here.
struct ZVResponderChain::DelegateResponder : Responder {
    ZVApplicationDelegate *delegate;
    explicit DelegateResponder(ZVApplicationDelegate *d) : delegate(d) {}
    bool respondsTo(QStringView selector) const override { return contains(kDelegateCommands, selector); }
    bool validateCommand(QStringView, int) override { return true; }
    bool performCommand(QStringView selector, int) override
    {
        if (selector == u"openAboutPanel:")
            delegate->openAboutPanel();
        else if (selector == u"openPreferences:")
            ZVPreferencesPanel::open();
        else if (selector == u"openKeyboardShortcuts:")
            VLKeyboardShortcuts::openPanel();
        else if (selector == u"openAudioMIDISetup:")
            delegate->openAudioMIDISetup();
        else if (selector == u"terminate:")
            delegate->requestQuit();
        else
            return false;
        return true;
    }
};

// The responders keep plain pointers, so the window and the delegate must outlive their use
// through this chain. Without a delegate the search ends at the window.
ZVResponderChain::ZVResponderChain(ZVWorkspaceWindow *window, ZVApplicationDelegate *delegate)
    : m_window(window), m_preview(std::make_unique<PreviewResponder>(window)),
      m_windowResponder(std::make_unique<WindowResponder>(window)),
      m_delegate(delegate ? std::make_unique<DelegateResponder>(delegate) : nullptr)
{
}

ZVResponderChain::~ZVResponderChain()
{
    // A chain installed later has replaced this one, and its registration must survive this
    // destructor.
    if (g_installed == this) {
        g_installed = nullptr;
        VLShortcuts::setCommandRouter(nullptr);
    }
}

ZVResponderChain *ZVResponderChain::installed()
{
    return g_installed;
}

void ZVResponderChain::install()
{
    g_installed = this;
    VLShortcuts::setCommandRouter(this);
}

bool ZVResponderChain::isPreviewCommand(QStringView selector)
{
    return contains(kPreviewCommands, selector);
}

VLCommandTarget *ZVResponderChain::targetForAction(QStringView selector)
{
    // The focus widget and its parents: of ours, only the preview answers commands of its
    // own, and it follows the file list.
    QWidget *preview = m_window->waveView();
    // Walking up the parents lets a focused child, such as a cell editor in the file list, count
    // as the list. With no focus widget the loop is skipped and preview commands go on to the
    // window and the delegate.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (preview && (w == preview || w == m_window->filesTable()) && m_preview->respondsTo(selector))
            return m_preview.get();
    }
    if (m_windowResponder->respondsTo(selector))
        return m_windowResponder.get();
    if (m_delegate && m_delegate->respondsTo(selector))
        return m_delegate.get();
    return nullptr;
}

bool ZVResponderChain::sendAction(QStringView selector, int tag)
{
    // False covers three cases: no target, a target that finds the command disabled now, and a
    // command that did not run.
    VLCommandTarget *target = targetForAction(selector);
    if (!target || (target->validatesCommands() && !target->validateCommand(selector, tag)))
        return false;
    return target->performCommand(selector, tag);
}
