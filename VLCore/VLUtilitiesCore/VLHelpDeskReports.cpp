/*
 * Asks the user whether to report a crash of the previous run or an exception that escaped, and
 * passes a "Yes" to a handler installed beforehand. The overload taking an exception pointer works
 * out the type and text, then calls the one taking strings, which logs first and prompts
 * afterwards. The handlers and g_offering are plain globals without a lock, so they belong to the
 * main thread.
 */
#include "VLHelpDeskReports.h"

#include "VLApplication.h"
#include "VLApplicationLog.h"
#include "VLHelpDeskLaunch.h"
#include "VLPrompt.h"
#include "VLStackTrace.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace VLHelpDeskReports {

namespace {
std::function<void()> g_crashHandler;
std::function<void(const QString &, const QString &)> g_errorHandler;
bool g_offering = false;
} // namespace

void setCrashReportHandler(std::function<void()> handler) { g_crashHandler = std::move(handler); }

void setApplicationErrorHandler(std::function<void(const QString &, const QString &)> handler)
{
    g_errorHandler = std::move(handler);
}

bool checkForCrash()
{
    // This also creates the current run's marker, so a second call in the same run would find it
    // and offer a crash report.
    if (!VLHelpDeskLaunch::checkAndMark())
        return false;
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Warning;
    prompt.messageText = QStringLiteral("%1 seems to have unexpectedly terminated! Would you like to file a report with the Help Desk?")
                             .arg(VLApplication::sharedApplication()->name());
    prompt.informativeText = QStringLiteral(
        "Reporting this crash will help track down the problem and solve it in future versions. Reporting it now may "
        "give the best recollection of what was happening in the application.");
    prompt.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    prompt.identifier = QStringLiteral("HelpDesk:crash");
    // The answer is the button's index, so 0 is "Yes". Without a handler, "Yes" has no further
    // effect.
    if (VLPrompts::run(prompt) == 0 && g_crashHandler)
        g_crashHandler();
    return true;
}

void exceptionReachedEventLoop(const QString &type, const QString &what)
{
    const QString reason = what.isEmpty() ? type : QStringLiteral("%1: %2").arg(type, what);
    const QString trace = stackTrace(1);
    VL_LOG_ERROR("Exceptions", nullptr, reason + QLatin1Char('\n') + trace);
    // An exception that arrives while the prompt is up enters here again; it is logged by now and
    // stops before a second prompt.
    if (g_offering)
        return;
    g_offering = true;
    VLPrompt prompt;
    prompt.style = VLPrompt::Style::Critical;
    prompt.messageText = QStringLiteral("An application error occurred. Do you want to report this to the HelpDesk?");
    prompt.informativeText = QStringLiteral("The application may be unstable from this point on until you quit and relaunch.");
    prompt.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    prompt.identifier = QStringLiteral("HelpDesk:exception");
    const int answer = VLPrompts::run(prompt);
    // Cleared before the handler runs, so an exception that follows from its work can be offered
    // too.
    g_offering = false;
    if (answer == 0 && g_errorHandler)
        g_errorHandler(reason, trace);
}

// The pointer must not be null, since rethrowing a null one is undefined.
void exceptionReachedEventLoop(std::exception_ptr exception)
{
    QString type = QStringLiteral("unknown exception");
    QString what;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        what = QString::fromLocal8Bit(e.what());
        int status = 0;
        // The demangler answers a malloc'd string, hence std::free, or null on failure, when the
        // raw name is used. "St13runtime_error" becomes "std::runtime_error".
        char *name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        type = QString::fromLatin1(name ? name : typeid(e).name());
        std::free(name);
    } catch (...) {
        // A thrown value outside std::exception, such as an int, has no text, but the runtime
        // still knows its type.
        if (const std::type_info *info = abi::__cxa_current_exception_type()) {
            int status = 0;
            char *name = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
            type = QString::fromLatin1(name ? name : info->name());
            std::free(name);
        }
    }
    exceptionReachedEventLoop(type, what);
}

} // namespace VLHelpDeskReports
