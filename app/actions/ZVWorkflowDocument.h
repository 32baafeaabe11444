// Workflow documents (extension "zvwf"): a property list whose root is an array of
// action states ({"class", "active", "disclosed", "optionsDisclosed", "preview",
// "instructions"}), in workflow order.
//
// Reading takes XML or binary lists from anywhere: elements that are no dictionary, whose
// "class" names no registered action, and "instructions" that are no dictionary are left
// out (the rest of the state stays). Writing is XML and atomic: a failed write leaves the
// old document whole. Any thread.
#pragma once

#include "VLError.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

namespace ZVWorkflowDocument {

inline constexpr const char *kExtension = "zvwf";

// The usable states of a document; empty with the error when the file cannot be read or
// holds no array.
QVariantList read(const QString &path, VLError *error = nullptr);
// The same for bytes already read.
QVariantList statesFromData(const QByteArray &data, VLError *error = nullptr);
// The usable states of an array (the filter read applies).
QVariantList usableStates(const QVariantList &states);
bool write(const QVariantList &states, const QString &path, VLError *error = nullptr);

} // namespace ZVWorkflowDocument
