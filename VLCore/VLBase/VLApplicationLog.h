// The application log: timestamped, levelled lines with the context that wrote them.
//
// create() at launch opens $XDG_STATE_HOME/Velmora/Zarvo.log; dispose() at quit closes
// it. A line is written when its level reaches the threshold of its domain: the active
// rule for that domain, else the default threshold. Before create() and after dispose()
// lines at warning level or above go to stderr instead. Every function is safe from any
// thread; each line is written whole. When the file would pass the size cap it becomes
// Zarvo.log.1 (replacing the previous one) and a new file starts, so at most two files
// of about the cap exist.
//
// Log through the macros, which fill in the source place and build the message only
// when the line will be written:
//
//     VL_LOG_INFO("Writing", this, QStringLiteral("beginWrite"));
//     VL_LOG_WARNING("HDSupport", this, QStringLiteral("sending request failed: %1").arg(code));
//
// Never log passwords or tokens.
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

// In threshold order; a threshold of Off silences a domain.
enum class VLLogLevel : int { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Off = 5 };

struct VLApplicationLogContext {
    QString domain;                  // what the line is about: "Writing", "HDSupport"
    const char *file = nullptr;      // source path; only its last component is written
    int line = 0;
    const char *function = nullptr;
    const void *sender = nullptr;    // written as an address, never dereferenced
};

// A per-domain threshold. An inactive rule is kept (for the settings pane) but not used.
struct VLLogRule {
    QString domain;
    VLLogLevel threshold = VLLogLevel::Info;
    bool active = true;

    bool operator==(const VLLogRule &) const = default;
};

class VLApplicationLog {
public:
    VLApplicationLog() = delete;

    // Opens (creating its folder) the log file for appending; reopens when already open.
    // Answers false when the file cannot be opened: lines then go to stderr as before.
    static bool create();
    static void dispose();
    static bool isOpen();
    // The file create() opens: VLPaths::logFile().
    static QString logFilePath();

    // Whether a line of this level and domain would be written (file or stderr).
    static bool isLogging(VLLogLevel level, const QString &domain);
    static void log(VLLogLevel level, const VLApplicationLogContext &context, const QString &message);
    static void debug(const VLApplicationLogContext &c, const QString &m) { log(VLLogLevel::Debug, c, m); }
    static void info(const VLApplicationLogContext &c, const QString &m) { log(VLLogLevel::Info, c, m); }
    static void warning(const VLApplicationLogContext &c, const QString &m) { log(VLLogLevel::Warning, c, m); }
    static void error(const VLApplicationLogContext &c, const QString &m) { log(VLLogLevel::Error, c, m); }

    // Settings (the debug pane; the program restores them from its defaults).
    // While inactive, thresholds and rules are set aside and only warnings and errors
    // are written.
    static bool isActive();
    static void setActive(bool active);
    static VLLogLevel defaultThreshold();     // Info unless changed
    // An empty domain sets the default threshold; otherwise adds the domain's rule (at
    // the end, active) or changes its threshold.
    static void setThreshold(VLLogLevel threshold, const QString &domain = {});
    // The threshold that applies to the domain now.
    static VLLogLevel threshold(const QString &domain);
    // The rules in the order they were added.
    static std::vector<VLLogRule> rules();
    static void setRules(const std::vector<VLLogRule> &rules);
    static void setRuleActive(const QString &domain, bool active);
    static void removeRule(const QString &domain);

    // The size at which the file rotates; default 4 MiB, never below 4 KiB.
    static qint64 maximumSize();
    static void setMaximumSize(qint64 bytes);
    // The longest message written; longer ones are cut (at a character boundary).
    static constexpr int kMaximumMessageLength = 16384;
};

#define VL_LOG(level, domain, sender, message)                                                  \
    do {                                                                                        \
        const QString vlLogDomain_(domain);                                                     \
        if (VLApplicationLog::isLogging((level), vlLogDomain_))                                 \
            VLApplicationLog::log((level),                                                      \
                                  VLApplicationLogContext{vlLogDomain_, __FILE__, __LINE__,     \
                                                          static_cast<const char *>(__func__),  \
                                                          (sender)},                            \
                                  (message));                                                   \
    } while (false)

#define VL_LOG_TRACE(domain, sender, message) VL_LOG(VLLogLevel::Trace, domain, sender, message)
#define VL_LOG_DEBUG(domain, sender, message) VL_LOG(VLLogLevel::Debug, domain, sender, message)
#define VL_LOG_INFO(domain, sender, message) VL_LOG(VLLogLevel::Info, domain, sender, message)
#define VL_LOG_WARNING(domain, sender, message) VL_LOG(VLLogLevel::Warning, domain, sender, message)
#define VL_LOG_ERROR(domain, sender, message) VL_LOG(VLLogLevel::Error, domain, sender, message)
