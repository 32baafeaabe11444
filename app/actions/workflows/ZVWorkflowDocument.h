// Workflow documents (extension "zvwf"): a property list whose root is an array of
// action states ({"class", "active", "disclosed", "optionsDisclosed", "preview",
// "instructions"}), in workflow order.
//
// Documents are outside input: only regular files are opened (a pipe or a device named
// .zvwf is refused without blocking), at most kMaxBytes are read, and an array of more
// than kMaxActions elements is refused. Elements that are no dictionary, whose "class"
// names no registered action, and "instructions" that are no dictionary are left out
// (the rest of the state stays). Writing is XML and atomic: a failed write leaves the
// old document whole. Any thread.
#pragma once

#include "VLError.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

namespace ZVWorkflowDocument {

inline constexpr const char *kExtension = "zvwf";
// A workflow of this many actions is far beyond any real one; larger arrays are refused.
inline constexpr qsizetype kMaxActions = 1000;
inline constexpr qint64 kMaxBytes = qint64(16) << 20;

// The usable states of a document; empty with the error when the file cannot be read or
// holds no array (an array without usable states answers empty without an error).
QVariantList read(const QString &path, VLError *error = nullptr);
// The same for bytes already read (pasteboard data).
QVariantList statesFromData(const QByteArray &data, VLError *error = nullptr);
// As read, and a document without any usable action is an error too: what opening,
// dropping and importing use, which change nothing then.
QVariantList readActions(const QString &path, VLError *error = nullptr);
QVariantList actionsFromData(const QByteArray &data, VLError *error = nullptr);
// The bytes of a document file, bounded and from a regular file only; null with the error.
QByteArray readBytes(const QString &path, VLError *error = nullptr);
// The usable states of an array (the filter read applies).
QVariantList usableStates(const QVariantList &states);
bool write(const QVariantList &states, const QString &path, VLError *error = nullptr);
// The XML bytes of a document; empty with the error when the states are no property list.
QByteArray data(const QVariantList &states, VLError *error = nullptr);

} // namespace ZVWorkflowDocument
