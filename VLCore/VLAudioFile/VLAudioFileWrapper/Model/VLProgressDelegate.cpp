/*
 * Gives each progress callback a neutral default, so an operation reporting to a delegate that
 * overrides nothing is told to go on. It also supplies the error domain that words a stopped or
 * cancelled result.
 */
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

std::span<const VLErrorReason> VLProgressError::reasons()
{
    static const VLErrorReason table[] = {
        {VLProgressStopped, "the operation was stopped."},
        {VLProgressCancelled, "the operation was cancelled."},
    };
    return table;
}

QString VLProgressError::unlistedReason(const VLError &error) const
{
    // A code missing from the table still gets a sentence: result 7 reads "the operation ended
    // with the result 7."
    return QStringLiteral("the operation ended with the result %1.").arg(error.code());
}
