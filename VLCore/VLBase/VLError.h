// Errors: one value type, VLError, plus one descriptor per domain.
//
// An operation that can fail returns a success flag and fills an optional
// `VLError *error`. Each error domain (VLAudioFileError, VLStreamError, ...) is a
// VLErrorDescriptor subclass with a static factory:
//
//     class VLAudioFileError : public VLErrorDescriptor {
//     public:
//         static VLError errorWithCode(int code, const QString &action);
//         QString domain() const override;        // "VLAudioFileErrorDomain"
//         QString alertMessage(const VLError &) const override;
//         QString failureReasonForError(const VLError &) const override;  // reason table
//     };
//
// The descriptor is a process-wide singleton, so copying an error never slices it.
// No exception crosses a library boundary or a thread: errors are values.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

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

// The generic domain "VLErrorDomain", used by VLBase itself.
class VLBaseError : public VLErrorDescriptor {
public:
    static const VLBaseError &instance();
    static VLError errorWithCode(int code, const QString &action);

    QString domain() const override;
    QString failureReasonForError(const VLError &error) const override;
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
    // "<alert message> <failure reason>": for logs and test output.
    QString description() const;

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

// Fills an optional error out-parameter; always answers false so that a failing
// path can `return VLSetError(error, ...)`.
inline bool VLSetError(VLError *out, const VLError &e)
{
    if (out)
        *out = e;
    return false;
}
