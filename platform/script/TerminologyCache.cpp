#include "TerminologyCache.h"

#include "VLPaths.h"
#include "VLPropertyList.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace platform::script {

namespace {

// Raised whenever the compiled form's layout or the reading of a definition changes.
constexpr char kMagic[] = "ZVTERMS2";
constexpr qsizetype kMagicBytes = sizeof kMagic - 1;
constexpr auto kHash = QCryptographicHash::Blake2b_256;
constexpr qsizetype kHashBytes = 32;

// What a cached form must have been made from: these definition bytes, read by this form
// of the reader under this Qt.
QByteArray keyOf(const QByteArray &definition)
{
    QCryptographicHash h(kHash);
    h.addData(QByteArrayView(kMagic, kMagicBytes));
    h.addData(QByteArrayView(qVersion()));
    h.addData(QByteArrayView("\0", 1));
    h.addData(definition);
    return h.result();
}

// magic, key, compiled form, checksum of all before it.
std::optional<Terminology> readCached(const QString &file, const QByteArray &key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (bytes.size() < kMagicBytes + 2 * kHashBytes || !bytes.startsWith(QByteArrayView(kMagic, kMagicBytes)) ||
        QByteArrayView(bytes).sliced(kMagicBytes, kHashBytes) != key)
        return std::nullopt;
    const QByteArrayView signedPart = QByteArrayView(bytes).chopped(kHashBytes);
    if (QCryptographicHash::hash(signedPart, kHash) != QByteArrayView(bytes).last(kHashBytes))
        return std::nullopt;
    return Terminology::fromCompiledForm(signedPart.sliced(kMagicBytes + kHashBytes));
}

void writeCached(const QString &file, const QByteArray &key, const Terminology &terminology)
{
    QByteArray bytes = QByteArray(kMagic, kMagicBytes) + key + terminology.compiledForm();
    bytes += QCryptographicHash::hash(bytes, kHash);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return;
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size())
        out.commit();
}

} // namespace

QString terminologyCacheFolder()
{
    return VLPaths::cacheHome() + QStringLiteral("/Velmora/Zarvo/Terminology");
}

QString terminologyCacheFile(const QString &path, const QString &cacheFolder)
{
    // One file per installed definition: two installations do not evict each other.
    const QByteArray where = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    return cacheFolder + QLatin1Char('/') + QFileInfo(path).completeBaseName() + QLatin1Char('-') +
           QString::fromLatin1(QCryptographicHash::hash(where, QCryptographicHash::Sha1).toHex().left(16)) +
           QStringLiteral(".terms");
}

std::optional<Terminology> loadTerminology(const QString &path, const QString &cacheFolder, QString *problem,
                                           TerminologySource *source)
{
    if (source)
        *source = TerminologySource::Definition;
    QFile f(path);
    const bool opened = !cacheFolder.isEmpty() && f.open(QIODevice::ReadOnly) &&
                        f.size() <= VLPropertyList::kMaxInputBytes;
    const QByteArray definition = opened ? f.readAll() : QByteArray();
    // Unreadable here: the definition's own reading says why.
    if (!opened || f.error() != QFileDevice::NoError)
        return Terminology::fromFile(path, problem);

    // The key is of the bytes compiled below, so a definition changed meanwhile is never
    // cached under the bytes of another.
    const QByteArray key = keyOf(definition);
    const QString cached = terminologyCacheFile(path, cacheFolder);
    if (auto t = readCached(cached, key)) {
        if (source)
            *source = TerminologySource::Cache;
        return t;
    }
    VLError error;
    const QVariant plist = VLPropertyList::fromData(definition, &error);
    if (!plist.isValid()) {
        if (problem)
            *problem = QStringLiteral("%1 cannot be read: %2").arg(path, error.description());
        return std::nullopt;
    }
    auto t = Terminology::fromPropertyList(plist, problem);
    if (t)
        writeCached(cached, key, *t);
    return t;
}

} // namespace platform::script
