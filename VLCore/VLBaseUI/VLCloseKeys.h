// The keys a desktop user closes a panel with: Ctrl+W (the platform's Close) and Escape.
// Installed on a top-level window (a panel, a tool window, a dialog), they close it as its
// close button does: a dialog is rejected, a window hides or closes as its close event says.
#pragma once

class QWidget;

// Adds the shortcuts to `window` (a top-level widget), which owns them. Main thread.
void VLInstallCloseKeys(QWidget *window);
