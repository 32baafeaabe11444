// The program's one responder chain, keyed by selector strings: the focus widget and its
// parents (the file list's next responder is the waveform preview), the workspace window
// with its commands (ZVWorkspaceMenu), then the application delegate (About, Preferences,
// Keyboard Shortcuts, Audio MIDI Setup, Quit; always enabled). The keyboard shortcuts
// and the application-wide menu items send through it.
//
// Main thread only.
#pragma once

#include "VLShortcut.h"

#include <memory>

class ZVApplicationDelegate;
class ZVWorkspaceWindow;

class ZVResponderChain : public VLCommandRouter {
public:
    explicit ZVResponderChain(ZVWorkspaceWindow *window, ZVApplicationDelegate *delegate = nullptr);
    ~ZVResponderChain() override;

    VLCommandTarget *targetForAction(QStringView selector) override;
    // Validates with the first target that handles `selector`, then performs it there.
    // Answers whether it ran.
    bool sendAction(QStringView selector, int tag = 0);

    // The chain the shortcuts and menus use (set by the delegate); null before.
    static ZVResponderChain *installed();
    void install();

    // The preview's own commands ("zoomIn:", "zoomOut:", "scrollLeft:", "scrollRight:",
    // "zoomToFit:").
    static bool isPreviewCommand(QStringView selector);

private:
    struct Responder;
    struct PreviewResponder;
    struct WindowResponder;
    struct DelegateResponder;

    ZVWorkspaceWindow *m_window;
    std::unique_ptr<PreviewResponder> m_preview;
    std::unique_ptr<WindowResponder> m_windowResponder;
    std::unique_ptr<DelegateResponder> m_delegate;
};
