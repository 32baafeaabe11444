// The file name a preset is stored under, from the name the user typed. A preset name comes
// from outside (a text field, a rename, a script): it must never leave its folder nor make
// a hidden or unreadable file.
#pragma once

#include <QString>

namespace VLPresetName {

// The name with "/" and control characters replaced by "_"; empty, with *reason set, when
// the name cannot be a preset's file name (empty, or beginning with ".").
QString fileName(const QString &name, QString *reason = nullptr);

} // namespace VLPresetName
