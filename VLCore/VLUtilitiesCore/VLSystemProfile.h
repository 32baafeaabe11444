// The system profile sent with a support request: "system_profile.spx", an XML property
// list of the software and hardware the program runs on. It names no host, user, serial
// number or address.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>

namespace VLSystemProfile {

// Answer true to stop; asked between sections.
using ShouldStop = std::function<bool()>;

// The sections, one dictionary each ("_dataType", "_items"): software, processor, memory,
// audio outputs. None when stopped. `root` is the file-system root to read /etc and /proc
// below (tests give their own).
std::optional<QVariantList> gather(const QStringList &outputDevices, const ShouldStop &shouldStop = {},
                                   const QString &root = QStringLiteral("/"));
QByteArray toSpx(const QVariantList &sections);

} // namespace VLSystemProfile
