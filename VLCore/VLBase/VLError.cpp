/*
 * Implements an error value that pairs a code and an action with a descriptor, the object that
 * supplies domain, texts and recovery options. VLError forwards its questions to the descriptor
 * and passes itself along; a reason stored in the error takes precedence over the descriptor's.
 * Without a descriptor the texts come back empty. On top of these parts, description(),
 * userMessage() and alert() build a diagnostic line, a sentence for the user and a prompt.
 */
#include "VLError.h"

#include "VLPrompt.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

namespace {

class VLPOSIXError : public VLErrorDescriptor {
public:
    QString domain() const override { return QStringLiteral("VLPOSIXErrorDomain"); }
};

const VLPOSIXError &posixDescriptor()
{
    // Errors keep only a pointer to their descriptor, so it has to outlive them; a static does.
    static const VLPOSIXError d;
    return d;
}

} // namespace

QString VLErrorDescriptor::alertMessage(const VLError &error) const
{
    // The action is worded to fit before "failed": "Saving the settings" gives "Saving the
    // settings failed."
    if (error.action().isEmpty())
        return QStringLiteral("The operation could not be completed.");
    return QStringLiteral("%1 failed.").arg(error.action());
}

QString VLErrorDescriptor::failureReasonForError(const VLError &error) const
{
    // The cause explains more than the code does, so its reason is used. This follows the chain
    // down, as the cause may in turn defer to its own.
    if (const VLError *u = error.underlyingError())
        return u->failureReason();
    return QStringLiteral("An unknown error occurred (%1).").arg(error.code());
}

QStringList VLErrorDescriptor::recoveryOptions(const VLError &) const
{
    return {QStringLiteral("OK")};
}

bool VLErrorDescriptor::attemptRecoveryOption(const VLError &, int) const
{
    return false;
}

const VLBaseError &VLBaseError::instance()
{
    static const VLBaseError d;
    return d;
}

std::span<const VLErrorReason> VLBaseError::reasons()
{
    static const VLErrorReason table[] = {
        {-1, "The file could not be found."},
        {-2, "The file could not be read."},
        {-3, "The file could not be written."},
        {-4, "A file with that name already exists."},
        {-5, "The data is damaged or in an unknown format."},
        {-6, "There is not enough memory."},
    };
    return table;
}

QString VLBaseError::unlistedReason(const VLError &error) const
{
    return VLErrorDescriptor::failureReasonForError(error);
}

VLError::VLError(const VLErrorDescriptor &descriptor, int code, const QString &action,
                 const VLError *underlying)
    : m_descriptor(&descriptor), m_code(code), m_action(action)
{
    // Copies the cause, since the caller's object may be a local that is soon gone. A null error
    // counts as no cause.
    if (underlying && !underlying->isNull())
        m_underlying = std::make_shared<const VLError>(*underlying);
}

VLError VLError::posixError(int errnoValue, const QString &action, const QString &path)
{
    // The code is the negated errno value: ENOENT, 2 on Linux, becomes -2. VLBaseError also has a
    // -2, so codes mean something only together with their domain.
    VLError e(posixDescriptor(), -errnoValue, action);
    char buf[256];
    // The GNU strerror_r may return a static string instead of filling buf.
    const char *text = strerror_r(errnoValue, buf, sizeof buf);
    e.m_reason = QString::fromLocal8Bit(text);
    if (!path.isEmpty())
        e.m_reason += QStringLiteral(" (%1)").arg(path);
    return e;
}

VLError VLError::errorWithReason(int code, const QString &action, const QString &reason)
{
    // The descriptor still supplies domain and alert text; only the reason is replaced. An empty
    // reason falls back to the descriptor's.
    VLError e(VLBaseError::instance(), code, action);
    e.m_reason = reason;
    return e;
}

QString VLError::domain() const
{
    return m_descriptor ? m_descriptor->domain() : QString();
}

QString VLError::alertMessage() const
{
    return m_descriptor ? m_descriptor->alertMessage(*this) : QString();
}

QString VLError::failureReason() const
{
    if (!m_reason.isEmpty())
        return m_reason;
    return m_descriptor ? m_descriptor->failureReasonForError(*this) : QString();
}

QStringList VLError::recoveryOptions() const
{
    return m_descriptor ? m_descriptor->recoveryOptions(*this) : QStringList();
}

bool VLError::attemptRecoveryOption(int index) const
{
    return m_descriptor && m_descriptor->attemptRecoveryOption(*this, index);
}

QString VLError::description() const
{
    if (isNull())
        return QStringLiteral("no error");
    return QStringLiteral("%1 %2 [%3 %4]")
        .arg(alertMessage(), failureReason(), domain())
        .arg(m_code);
}

namespace {
bool endsSentence(const QString &text)
{
    return text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('!')) || text.endsWith(QLatin1Char('?'));
}
} // namespace

QString VLError::userMessage() const
{
    if (isNull())
        return {};
    QString text = failureReason().simplified();
    if (text.isEmpty())
        text = alertMessage().simplified();
    if (text.isEmpty())
        return text;
    // A reason of a table starts in lower case; a file's name ("kick.wav could not...")
    // is left as it is.
    const qsizetype firstWord = text.indexOf(QLatin1Char(' '));
    const QStringView word = QStringView(text).left(firstWord < 0 ? text.size() : firstWord);
    // Only a first word made purely of letters is capitalized: "the disk is full" becomes "The
    // disk is full.", while "kick.wav" contains a dot and keeps its lower case. The text is not
    // empty here, so text[0] exists.
    if (std::all_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); }))
        text[0] = text[0].toUpper();
    if (!endsSentence(text))
        text += QLatin1Char('.');
    return text;
}

QString VLError::sentence(const QString &subject, const QString &reason)
{
    QString why = reason.simplified();
    // Drops trailing periods because the pattern below adds one: "disk full.." for "kick.wav"
    // gives "kick.wav: disk full."
    while (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    if (why.isEmpty())
        why = QStringLiteral("unknown cause");
    // Both arguments go in with one call, so a "%2" inside a file name is not taken for a
    // placeholder.
    return QStringLiteral("%1: %2.").arg(subject, why);
}

int VLError::alert() const
{
    if (isNull())
        return VLPrompts::kCancelled;
    VLPrompt p;
    p.style = VLPrompt::Style::Warning;
    p.messageText = alertMessage();
    p.informativeText = failureReason();
    p.buttons = recoveryOptions();
    p.identifier = QStringLiteral("%1:%2").arg(domain()).arg(m_code);
    const int answer = VLPrompts::run(p);
    // The answer is used as an index into recoveryOptions(), whose order the buttons share. A
    // negative answer chose no button, so no recovery is tried; the result of a recovery is not
    // reported to the caller.
    if (answer >= 0)
        attemptRecoveryOption(answer);
    return answer;
}
