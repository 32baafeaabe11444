/*
 * Collects facts about the machine into a list of section dictionaries and turns that list into an
 * XML property list. gather() builds the sections in a fixed order from small text files below a
 * root, from QSysInfo and from the device names it is given. Each text goes through a line parser
 * that keeps just the wanted keys, so the key lists decide what can get into the profile. A file
 * that can't be opened counts as empty text: its section is still added, without those values. The
 * caller's stop function is asked after each section.
 */
#include "VLSystemProfile.h"

#include "VLPropertyList.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QVariantMap>

namespace VLSystemProfile {

namespace {

// Reads at most 1 << 20 = 1048576 bytes; anything beyond is left out.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(1 << 20);
}

// "key=value" lines (os-release), values unquoted.
QVariantMap osRelease(const QString &root)
{
    static const QStringList kKeys{QStringLiteral("NAME"), QStringLiteral("PRETTY_NAME"), QStringLiteral("ID"),
                                   QStringLiteral("VERSION_ID"), QStringLiteral("VERSION_CODENAME")};
    QVariantMap out;
    const QByteArray text = readSmallFile(QDir(root).filePath(QStringLiteral("etc/os-release")));
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Drops lines without "=" and lines with nothing before it. A comment such as "# ID=x"
        // gets past this test but yields the key "# ID", which the key list turns away.
        if (eq <= 0)
            continue;
        const QString key = QString::fromUtf8(line.left(eq)).trimmed();
        if (!kKeys.contains(key))
            continue;
        QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
        // "12" in quotes has size 4, so mid(1, 2) gives 12. The size test leaves a lone quote
        // character as it is.
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
            value = value.mid(1, value.size() - 2);
        // A repeated key replaces the earlier value, whereas colonFields keeps the first.
        out.insert(key, value);
    }
    return out;
}

// "key : value" lines (cpuinfo, meminfo): the first value of each wanted key, and how
// often the first wanted key came (processors).
QVariantMap colonFields(const QByteArray &text, const QStringList &keys, int *firstKeyCount = nullptr)
{
    QVariantMap out;
    int count = 0;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // The line is split at its first colon, so a value may hold further colons.
        if (colon <= 0)
            continue;
        const QString key = QString::fromUtf8(line.left(colon)).trimmed();
        if (!keys.contains(key))
            continue;
        // Counted before the duplicate test below: four "processor" lines give a count of 4,
        // though just the first one's value is stored.
        if (key == keys.first())
            ++count;
        if (!out.contains(key))
            out.insert(key, QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
    if (firstKeyCount)
        *firstKeyCount = count;
    return out;
}

// Wraps a single dictionary in a list, so "_items" has the same shape here as in the audio
// section, which can hold several.
QVariantMap section(const QString &type, const QVariantMap &item)
{
    return {{QStringLiteral("_dataType"), type}, {QStringLiteral("_items"), QVariantList{item}}};
}

} // namespace

std::optional<QVariantList> gather(const QStringList &outputDevices, const ShouldStop &shouldStop, const QString &root)
{
    // An empty function counts as "go on"; calling it untested would throw.
    const auto stopped = [&] { return shouldStop && shouldStop(); };
    QVariantList sections;

    QVariantMap software = osRelease(root);
    // These values describe the running system whatever `root` is; only the os-release keys follow
    // `root`.
    software.insert(QStringLiteral("kernel_type"), QSysInfo::kernelType());
    software.insert(QStringLiteral("kernel_version"), QSysInfo::kernelVersion());
    software.insert(QStringLiteral("architecture"), QSysInfo::currentCpuArchitecture());
    software.insert(QStringLiteral("qt_version"), QString::fromLatin1(qVersion()));
    sections.append(section(QStringLiteral("SPSoftwareDataType"), software));
    if (stopped())
        return std::nullopt;

    int processors = 0;
    QVariantMap cpu = colonFields(readSmallFile(QDir(root).filePath(QStringLiteral("proc/cpuinfo"))),
                                  {QStringLiteral("processor"), QStringLiteral("model name"), QStringLiteral("cpu MHz"),
                                   QStringLiteral("cache size")},
                                  &processors);
    // The stored "processor" is merely the first block's value, so the number of blocks takes its
    // place. It is 0 when cpuinfo can't be read.
    cpu.remove(QStringLiteral("processor"));
    cpu.insert(QStringLiteral("number_processors"), qint64(processors));
    sections.append(section(QStringLiteral("SPHardwareDataType"), cpu));
    if (stopped())
        return std::nullopt;

    const QVariantMap memory = colonFields(readSmallFile(QDir(root).filePath(QStringLiteral("proc/meminfo"))),
                                           {QStringLiteral("MemTotal"), QStringLiteral("SwapTotal")});
    sections.append(section(QStringLiteral("SPMemoryDataType"), memory));
    if (stopped())
        return std::nullopt;

    // One item per name, in the order given; with no devices the section stays, with an empty
    // list.
    QVariantList devices;
    for (const QString &name : outputDevices)
        devices.append(QVariantMap{{QStringLiteral("_name"), name}});
    sections.append(QVariantMap{{QStringLiteral("_dataType"), QStringLiteral("SPAudioDataType")},
                                {QStringLiteral("_items"), devices}});
    // Asked after the last section too, so the caller gets either all four sections or none.
    if (stopped())
        return std::nullopt;
    return sections;
}

QByteArray toSpx(const QVariantList &sections) { return VLPropertyList::toXML(sections); }

} // namespace VLSystemProfile
