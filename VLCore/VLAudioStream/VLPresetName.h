// VLPresetName: the file name a preset is stored under. A name comes from the user (or a
// plug-in) and becomes exactly one path component: "/" and control characters become "_";
// an empty name and one starting with "." (".", "..", hidden files) cannot be one.
#pragma once

#include <QString>

namespace VLPresetName {
// The component for `name`, or an empty string with `*reason` (when given) set to why the
// name cannot be used.
QString fileName(const QString &name, QString *reason = nullptr);
} // namespace VLPresetName
