#include "VLProgressDelegate.h"

VLProgressDelegate::~VLProgressDelegate() = default;

void VLProgressDelegate::open() {}

void VLProgressDelegate::reset() {}

void VLProgressDelegate::close() {}

void VLProgressDelegate::setTitle(const QString &) {}

void VLProgressDelegate::setTitle(const QString &, bool) {}

void VLProgressDelegate::setIsStoppable(bool) {}

bool VLProgressDelegate::isStoppable()
{
    return true;
}

int VLProgressDelegate::update(float)
{
    return VLProgressContinue;
}

bool VLProgressDelegate::update(float, VLError *)
{
    return true;
}

const VLProgressError &VLProgressError::instance()
{
    static const VLProgressError d;
    return d;
}

VLError VLProgressError::errorWithCode(int code, const QString &action)
{
    return VLError(instance(), code, action);
}

QString VLProgressError::domain() const
{
    return QStringLiteral("VLProgressErrorDomain");
}

QString VLProgressError::failureReasonForError(const VLError &error) const
{
    switch (error.code()) {
    case VLProgressStopped: return QStringLiteral("the operation was stopped.");
    case VLProgressCancelled: return QStringLiteral("the operation was cancelled.");
    default: return QStringLiteral("the operation ended with the result %1.").arg(error.code());
    }
}
