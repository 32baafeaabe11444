/*
 * Gives a progress delegate whose open, reset, close and setters do nothing; setIsStoppable is
 * ignored as well, so isStoppable stays true whatever was passed in.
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
