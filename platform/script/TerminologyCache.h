// A definition's terminology compiled once per change of the definition, not per run:
// the compiled form is kept in the user's cache folder, never beside the definition (an
// installation is read-only at run time).
//
// A cached form is used only when it names the very definition bytes read now (their hash),
// this program's form of it and Qt's version (term folding follows Qt's Unicode tables),
// and its own checksum holds; anything else (stale, truncated, damaged, unreadable) is
// ignored and replaced, written to a temporary file and renamed. A cache folder that
// cannot be written costs the compile each time, nothing more.
#pragma once

#include "Terminology.h"

#include <QString>
#include <optional>

namespace platform::script {

enum class TerminologySource { Cache, Definition };

// The terminology of the definition at `path`, with `cacheFolder` holding compiled forms
// (empty: no cache). Nothing, with `problem` set, when the definition cannot be read or
// does not define a terminology.
std::optional<Terminology> loadTerminology(const QString &path, const QString &cacheFolder, QString *problem,
                                           TerminologySource *source = nullptr);

// Where the compiled forms are kept: in the user's cache folder.
QString terminologyCacheFolder();

// The file in `cacheFolder` that holds the compiled form of the definition at `path`.
QString terminologyCacheFile(const QString &path, const QString &cacheFolder);

} // namespace platform::script
