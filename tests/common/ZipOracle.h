// What an archive holds as the independent readers see it: Python's zipfile reads every
// member (names in UTF-8) and hashes its bytes, unzip tests the archive whole and lists
// the same names. Failures are recorded as GoogleTest failures of the calling test.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace ZarvoTest {

// Member name -> sha256 (hex) of its bytes.
QMap<QString, QByteArray> zipMembers(const QString &archive);

} // namespace ZarvoTest
