// Errors: one value type, VLError, plus one descriptor per domain.
//
// An operation that can fail returns a success flag and fills an optional
// `VLError *error`. Each error domain (VLAudioFileError, VLStreamError, ...) is a
// VLErrorDescriptor made with the VLErrorDomain template (below) from its name, alert
// message and reason table, and has the static factory errorWithCode:
//
//     class VLAudioFileError : public VLErrorDomain<VLAudioFileError> {
//     public:
//         static constexpr const char *kDomain = "VLAudioFileErrorDomain";
//         static constexpr const char *kAlertMessage = "An audio file error occurred";
//         static const VLAudioFileError &instance();
//         static std::span<const VLErrorReason> reasons();
//     };
//
// The descriptor is a process-wide singleton, so copying an error never slices it.
// No exception crosses a library boundary or a thread: errors are values.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <span>

class VLError;

class VLErrorDescriptor {
public:
    virtual ~VLErrorDescriptor() = default;

    virtual QString domain() const = 0;
    // The alert's title text; by default "<action> failed." or a generic sentence.
    virtual QString alertMessage(const VLError &error) const;
    // The reason text for the error's code; by default the underlying error's reason.
    virtual QString failureReasonForError(const VLError &error) const;
    // Button titles of the alert, default button first; by default just "OK".
    virtual QStringList recoveryOptions(const VLError &error) const;
    // Called with the index of the button the user chose; answers whether the
    // recovery succeeded. By default nothing is recovered.
    virtual bool attemptRecoveryOption(const VLError &error, int index) const;
};

class VLError {
public:
    // A null error: no domain, code 0. `isNull()` tells it apart.
    VLError() = default;
    VLError(const VLErrorDescriptor &descriptor, int code, const QString &action,
            const VLError *underlying = nullptr);

    // An error from a system call: the domain "VLPOSIXErrorDomain", code = -errno,
    // reason = strerror. `action` is the phrase that failed ("Moving the file").
    static VLError posixError(int errnoValue, const QString &action, const QString &path = {});
    // An error with a reason text of its own (the code still identifies it).
    static VLError errorWithReason(int code, const QString &action, const QString &reason);

    bool isNull() const { return m_descriptor == nullptr; }
    explicit operator bool() const { return !isNull(); }

    int code() const { return m_code; }
    QString domain() const;
    const QString &action() const { return m_action; }
    // The underlying error, or null.
    const VLError *underlyingError() const { return m_underlying.get(); }
    const VLErrorDescriptor *descriptor() const { return m_descriptor; }
    bool isInDomain(const VLErrorDescriptor &d) const { return m_descriptor == &d; }

    QString alertMessage() const;
    QString failureReason() const;
    QStringList recoveryOptions() const;
    bool attemptRecoveryOption(int index) const;
    // "<alert message> <failure reason> [<domain> <code>]": for logs and test output.
    QString description() const;
    // The text a user reads where there is room for one line (a script's answer, a status
    // line): the failure reason as one sentence, which names the file where there is one.
    // No domain, class name or code: those stay in description().
    QString userMessage() const;
    // "<subject>: <reason>." as one sentence, `reason` on one line without its own closing
    // period ("kick.wav could not be opened: the file format is unsupported.").
    static QString sentence(const QString &subject, const QString &reason);

    // A reason text that overrides the descriptor's table (posix errors and the like).
    const QString &customReason() const { return m_reason; }

    // Shows the error through the installed prompt presenter (any thread: the
    // presenter shows it on the main thread and blocks the caller), then calls
    // attemptRecoveryOption with the chosen button. Answers the chosen index.
    int alert() const;

private:
    const VLErrorDescriptor *m_descriptor = nullptr;
    int m_code = 0;
    QString m_action;
    QString m_reason;
    std::shared_ptr<const VLError> m_underlying;
};

// One row of a domain's reason table.
struct VLErrorReason {
    int code;
    const char *text;
};

// What every error domain has, from a few facts that the domain class states:
//   static constexpr const char *kDomain;           the domain name
//   static constexpr const char *kAlertMessage;     optional: the alert's title (else the
//                                                   descriptor's "<action> failed.")
//   static const Derived &instance();               the one descriptor, defined in the
//                                                   domain's library (one per process)
//   static std::span<const VLErrorReason> reasons(); the reason table
// A code outside the table reads unlistedReason, by default "an undefined error
// occurred: <code>". `Base` adds what a family of domains shares (recovery buttons).
template <class Derived, class Base = VLErrorDescriptor>
class VLErrorDomain : public Base {
public:
    static VLError errorWithCode(int code, const QString &action) { return VLError(Derived::instance(), code, action); }

    QString domain() const override { return QString::fromLatin1(Derived::kDomain); }
    QString alertMessage(const VLError &error) const override
    {
        if constexpr (requires { Derived::kAlertMessage; })
            return QString::fromLatin1(Derived::kAlertMessage);
        else
            return Base::alertMessage(error);
    }
    QString failureReasonForError(const VLError &error) const override
    {
        for (const VLErrorReason &r : Derived::reasons())
            if (r.code == error.code())
                return QString::fromUtf8(r.text);
        return unlistedReason(error);
    }

protected:
    virtual QString unlistedReason(const VLError &error) const
    {
        return QStringLiteral("an undefined error occurred: %1").arg(error.code());
    }
};

// The generic domain "VLErrorDomain", used by VLBase itself. Codes outside its table read
// the underlying error's reason, or "An unknown error occurred (<code>).".
class VLBaseError : public VLErrorDomain<VLBaseError> {
public:
    static constexpr const char *kDomain = "VLErrorDomain";
    static const VLBaseError &instance();
    static std::span<const VLErrorReason> reasons();

protected:
    QString unlistedReason(const VLError &error) const override;
};

// Fills an optional error out-parameter; always answers false so that a failing
// path can `return VLSetError(error, ...)`.
inline bool VLSetError(VLError *out, const VLError &e)
{
    if (out)
        *out = e;
    return false;
}
