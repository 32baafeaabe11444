// The help desk's two offers to file a report: after a run that ended without quitting
// (the launch marker was still there), and when an exception reached the event loop.
// The alerts go through the prompt presenter; "Yes" calls the handler the help desk
// installed (which opens the Support pane prefilled).
#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace VLHelpDeskReports {

// Called on "Yes" to the crash offer.
void setCrashReportHandler(std::function<void()> handler);
// Called on "Yes" to an error report: the reason and the stack trace.
void setApplicationErrorHandler(std::function<void(const QString &reason, const QString &stackTrace)> handler);

// At launch (main thread): when the previous run did not quit, asks whether to report it.
// Marks this run either way. Answers whether it asked.
bool checkForCrash();

// An exception that reached the event loop (main thread): logs its type, text and the
// stack at the catch, and offers a report. While one offer is on screen, others are only
// logged.
void exceptionReachedEventLoop(const QString &type, const QString &what);
// The same for a caught exception: its demangled type and, for a std::exception, what().
void exceptionReachedEventLoop(std::exception_ptr exception);

} // namespace VLHelpDeskReports
