/*
 * Filters, formats and appends the log's lines for the whole process. One LogState, built on first
 * use, holds the open descriptor, its byte count and the filter settings, and its mutex guards
 * them all; methods whose names end in Locked expect the caller to hold it. A line is filtered,
 * formatted outside the lock, then stamped and written under it, where the file may first be
 * rotated. The settings don't depend on the file, so they can be changed before create() and
 * outlast dispose(). The mutex isn't recursive: code that holds it must not call the public
 * functions.
 */
#include "VLApplicationLog.h"

#include "VLPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr qint64 kDefaultMaximumSize = 4 * 1024 * 1024;
constexpr qint64 kSmallestMaximumSize = 4 * 1024;

struct LogState {
    std::mutex mutex;
    // Written with plain write(2) on an O_APPEND descriptor: no user-space buffer, so
    // what was logged before a crash is in the file.
    int fd = -1;
    QString path;
    // Bytes in the open file: read from the file on opening, then counted up by writeLocked, so no
    // line needs an fstat.
    qint64 size = 0;
    qint64 maximumSize = kDefaultMaximumSize;
    // Limits the stderr notice to the first failed write; create() arms it again.
    bool writeFailureReported = false;

    bool active = true;
    VLLogLevel defaultThreshold = VLLogLevel::Info;
    std::vector<VLLogRule> rules;

    // Domains match exactly, case included. The setters keep one rule per domain, so the first
    // active match is the only one.
    VLLogLevel thresholdLocked(const QString &domain) const
    {
        if (!domain.isEmpty()) {
            for (const VLLogRule &r : rules) {
                if (r.active && r.domain == domain)
                    return r.threshold;
            }
        }
        return defaultThreshold;
    }

    // Off ranks above Error, and callers clamp the level to Error at most, so nothing reaches a
    // threshold of Off. While inactive the thresholds aren't consulted: a warning passes even in a
    // domain set to Off.
    bool passesLocked(VLLogLevel level, const QString &domain) const
    {
        if (!active)
            return level >= VLLogLevel::Warning;
        return level >= thresholdLocked(domain);
    }

    void closeLocked()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        size = 0;
    }

    bool openLocked()
    {
        const QByteArray name = QFile::encodeName(path);
        // O_CLOEXEC keeps the descriptor out of programs the process starts. Mode 0600 applies
        // only when the file is created here; an existing one keeps its mode.
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        struct stat st {};
        size = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
        return true;
    }

    // Keeps one older file: Zarvo.log.1 is replaced on purpose, it is our own.
    void rotateLocked()
    {
        // The descriptor follows the file through a rename, so without closing and reopening, new
        // lines would still go to the older file.
        closeLocked();
        const QByteArray from = QFile::encodeName(path);
        const QByteArray to = QFile::encodeName(path + QStringLiteral(".1"));
        ::rename(from.constData(), to.constData());
        // A failed open leaves fd at -1, which writeLocked checks after rotating.
        openLocked();
    }

    // Answers false when the line could not go to the file.
    bool writeLocked(const QByteArray &bytes)
    {
        if (fd < 0)
            return false;
        // Rotates before the write, so a line isn't split between two files. With a cap of 4096
        // and 4000 bytes in the file, a 200-byte line would make 4200 and goes to the new file. An
        // empty file isn't rotated: a single line may be longer than the smallest cap and is then
        // written whole.
        if (size > 0 && size + bytes.size() > maximumSize) {
            rotateLocked();
            if (fd < 0)
                return false;
        }
        qint64 done = 0;
        // write(2) may take only part of the bytes or be interrupted by a signal; the loop goes on
        // from the first byte not yet written.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (!writeFailureReported) {
                    writeFailureReported = true;
                    qWarning("Cannot write the log file %s", QFile::encodeName(path).constData());
                }
                // The part written before the failure is in the file, so it counts towards the
                // cap.
                size += done;
                return false;
            }
            done += n;
        }
        size += done;
        return true;
    }
};

LogState &state()
{
    // Never destroyed: other threads may log while static objects go away.
    static LogState *const s = new LogState;
    return *s;
}

const char *levelName(VLLogLevel level)
{
    switch (level) {
    case VLLogLevel::Trace: return "TRACE";
    case VLLogLevel::Debug: return "DEBUG";
    case VLLogLevel::Info: return "INFO";
    case VLLogLevel::Warning: return "WARNING";
    case VLLogLevel::Error: return "ERROR";
    case VLLogLevel::Off: break;
    }
    return "ERROR";
}

// Off is a threshold, not a level: a line logged with it counts as an error.
VLLogLevel clampLevel(VLLogLevel level)
{
    return std::clamp(level, VLLogLevel::Trace, VLLogLevel::Error);
}

VLLogLevel clampThreshold(VLLogLevel level)
{
    return std::clamp(level, VLLogLevel::Trace, VLLogLevel::Off);
}

// Called under the log's lock. The local date and time of a second are worked out once:
// each conversion asks the C library, which reads the time zone's file again every time.
// Plain bytes, never destroyed: objects destroyed at exit still log.
QString timestamp()
{
    static qint64 second = -1;
    static char secondText[32];
    static qsizetype secondLength = 0;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Within the same second only the milliseconds are new: 45678901 ns gives 45, padded to "045".
    if (qint64(now.tv_sec) != second) {
        second = qint64(now.tv_sec);
        const QByteArray text =
            QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.")).toLatin1();
        secondLength = std::min(text.size(), qsizetype(sizeof secondText));
        std::memcpy(secondText, text.constData(), size_t(secondLength));
    }
    return QString::fromLatin1(secondText, secondLength) +
           QStringLiteral("%1").arg(qint64(now.tv_nsec / 1000000), 3, 10, QLatin1Char('0'));
}

QString fileName(const char *path)
{
    if (!path || !*path)
        return {};
    const char *slash = std::strrchr(path, '/');
    return QString::fromUtf8(slash ? slash + 1 : path);
}

QString boundedMessage(const QString &message)
{
    QString m = message;
    // Done before the trailing newlines are removed, so a final "\r\n" leaves no stray "\r".
    m.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (m.endsWith(QLatin1Char('\n')))
        m.chop(1);
    if (m.size() > VLApplicationLog::kMaximumMessageLength) {
        qsizetype cut = VLApplicationLog::kMaximumMessageLength;
        // Never leave half of a surrogate pair.
        if (m.at(cut - 1).isHighSurrogate())
            --cut;
        // The limit applies before the mark and the indents are added, so the text written can be
        // somewhat longer.
        m.truncate(cut);
        m += QStringLiteral(" [cut]");
    }
    // Continuation lines are indented, so every record starts with its timestamp.
    m.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    return m;
}

// A line is "2025-01-02 10:11:12.345 [4711] INFO Writing VLAudioFileWriter.cpp:120
// beginWrite 0x55d0: text"; this is all of it after the timestamp.
QString formatLine(VLLogLevel level, const VLApplicationLogContext &c, const QString &message)
{
    // Asked once per thread: each gettid is a system call, and a writer logs several lines.
    thread_local const qint64 tid = ::gettid();
    QString line = QStringLiteral(" [%1] ").arg(tid);
    line += QLatin1String(levelName(level));
    line += QLatin1Char(' ');
    // The dash holds the domain's place when there is none.
    line += c.domain.isEmpty() ? QStringLiteral("-") : c.domain;
    const QString file = fileName(c.file);
    if (!file.isEmpty())
        line += QStringLiteral(" %1:%2").arg(file).arg(c.line);
    if (c.function && *c.function)
        line += QLatin1Char(' ') + QString::fromUtf8(c.function);
    if (c.sender)
        line += QStringLiteral(" 0x%1").arg(quintptr(c.sender), 0, 16);
    line += QStringLiteral(": ");
    line += boundedMessage(message);
    line += QLatin1Char('\n');
    return line;
}

// Carries the process id where other lines have the thread id. Calls timestamp(), so the log's
// lock must be held.
QByteArray markerLine(const char *what)
{
    return QStringLiteral("%1 [%2] ---- log %3 ----\n")
        .arg(timestamp())
        .arg(qint64(::getpid()))
        .arg(QLatin1String(what))
        .toUtf8();
}

} // namespace

bool VLApplicationLog::create()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    // Reopening drops the previous descriptor first, without a "closed" marker.
    s.closeLocked();
    s.path = logFilePath();
    s.writeFailureReported = false;
    // The result isn't checked: if the folder can't be made, opening the file fails and is
    // reported below.
    QDir().mkpath(QFileInfo(s.path).absolutePath());
    if (!s.openLocked()) {
        qWarning("Cannot open the log file %s: %s", QFile::encodeName(s.path).constData(),
                 std::strerror(errno));
        return false;
    }
    s.writeLocked(markerLine("opened"));
    return true;
}

void VLApplicationLog::dispose()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    // A second dispose(), or one without a successful create(), does nothing.
    if (s.fd < 0)
        return;
    s.writeLocked(markerLine("closed"));
    s.closeLocked();
}

bool VLApplicationLog::isOpen()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    return s.fd >= 0;
}

QString VLApplicationLog::logFilePath()
{
    return VLPaths::logFile();
}

bool VLApplicationLog::isLogging(VLLogLevel level, const QString &domain)
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    return s.passesLocked(clampLevel(level), domain);
}

void VLApplicationLog::log(VLLogLevel level, const VLApplicationLogContext &context,
                           const QString &message)
{
    level = clampLevel(level);
    // Filters again for callers that don't come through the macros. The lock is released before
    // formatting, so a setting changed meanwhile doesn't stop this line.
    if (!isLogging(level, context.domain))
        return;
    const QString body = formatLine(level, context, message);
    QString line;
    bool written = false;
    {
        LogState &s = state();
        std::lock_guard lock(s.mutex);
        // Stamped under the lock: times never go backwards in the file, and the C
        // library's time-zone state is not read by several of our threads at once.
        line = timestamp() + body;
        written = s.writeLocked(line.toUtf8());
    }
    // With no open file or after a failed write, warnings and errors go to stderr and lower levels
    // are dropped. The line's own newline is cut because qWarning ends the message itself.
    if (!written && level >= VLLogLevel::Warning)
        qWarning().noquote() << QStringView(line).chopped(1);
}

bool VLApplicationLog::isActive()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    return s.active;
}

void VLApplicationLog::setActive(bool active)
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    s.active = active;
}

VLLogLevel VLApplicationLog::defaultThreshold()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    return s.defaultThreshold;
}

void VLApplicationLog::setThreshold(VLLogLevel threshold, const QString &domain)
{
    threshold = clampThreshold(threshold);
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    if (domain.isEmpty()) {
        s.defaultThreshold = threshold;
        return;
    }
    // An inactive rule takes the new threshold but stays inactive.
    for (VLLogRule &r : s.rules) {
        if (r.domain == domain) {
            r.threshold = threshold;
            return;
        }
    }
    s.rules.push_back(VLLogRule{domain, threshold, true});
}

// Answers from the rules and the default even while logging is inactive, when isLogging() goes by
// the warning level instead.
VLLogLevel VLApplicationLog::threshold(const QString &domain)
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    return s.thresholdLocked(domain);
}

std::vector<VLLogRule> VLApplicationLog::rules()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    return s.rules;
}

// The new list is built before locking and replaces the old one whole. Given "Writing" at Debug
// and again at Error, Debug stays.
void VLApplicationLog::setRules(const std::vector<VLLogRule> &rules)
{
    // One rule per domain (the first wins); rules without a domain mean nothing.
    std::vector<VLLogRule> clean;
    for (VLLogRule r : rules) {
        if (r.domain.isEmpty())
            continue;
        if (std::any_of(clean.begin(), clean.end(), [&](const VLLogRule &x) { return x.domain == r.domain; }))
            continue;
        r.threshold = clampThreshold(r.threshold);
        clean.push_back(std::move(r));
    }
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    s.rules = std::move(clean);
}

// A domain without a rule is left alone; no rule is added.
void VLApplicationLog::setRuleActive(const QString &domain, bool active)
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    for (VLLogRule &r : s.rules) {
        if (r.domain == domain)
            r.active = active;
    }
}

// The domain then falls back to the default threshold.
void VLApplicationLog::removeRule(const QString &domain)
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.rules, [&](const VLLogRule &r) { return r.domain == domain; });
}

qint64 VLApplicationLog::maximumSize()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    return s.maximumSize;
}

// Nothing rotates here; the next write compares against the new cap. A request for 100 bytes gives
// 4096.
void VLApplicationLog::setMaximumSize(qint64 bytes)
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    s.maximumSize = std::max(bytes, kSmallestMaximumSize);
}
