/*
 * Splits a path into the parts of an audio file name and builds names and paths back from those
 * parts, for single files and for split sets. The constructor tries the split schemes in a fixed
 * order, and the first match decides. For a named member it then looks for the longest
 * abbreviation set whose files all exist, building the candidate names from the scheme, base and
 * extension just parsed, so these must be filled in before the search. The abbreviation sets are
 * shared by all records: a test override behind a mutex, or the resource sets, loaded once.
 */
#include "VLAudioFilename.h"

#include "VLError.h"
#include "VLPropertyList.h"
#include "VLTypedStream.h"
#include "VLValue.h"

#include "VLFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <mutex>

namespace {

constexpr QLatin1String kAnyChannel("*");
constexpr QLatin1String kResourceFolder(":/VLChannelAbbreviations");
constexpr QLatin1String kResourceSuffix(".abbr");
// Abbreviation sets are a few short strings; anything larger is not one of ours.
constexpr qint64 kMaxResourceBytes = 1 << 20;

// The extension of a text is what follows its last "." (none when there is no ".").
QString extensionOf(const QString &text)
{
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : text.mid(dot + 1);
}

// Cuts at the last dot and nowhere else, so "Kick.L.wav" becomes "Kick.L".
QString withoutExtension(const QString &text)
{
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

// The comparison is exact, so a caller that wants to ignore case must pass upper case. "*" counts
// as recognised too.
bool isRecognised(const QString &abbreviation)
{
    return VLAudioFilename::recognisedAbbreviations().contains(abbreviation);
}

// Splits a path into folder and last component the way the original platform's path
// functions did: trailing slashes are ignored and the root folder stays "/".
void splitPath(const QString &path, QString &directory, QString &name)
{
    QString p = path;
    // Stopping at one character keeps "/" itself from becoming empty. "/a/b//" ends as directory
    // "/a" and name "b".
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || p == QLatin1String("/")) {
        directory = QString();
        name = p;
    } else {
        // A slash at index 0 means the file lies in the root, where p.left(0) would be empty and
        // turn the path into a relative one.
        directory = slash == 0 ? QStringLiteral("/") : p.left(slash);
        name = p.mid(slash + 1);
    }
}

QString joinPath(const QString &directory, const QString &name)
{
    // An unknown scheme gives a null name. Joining it would yield the path of the folder itself,
    // so the path is null as well.
    if (name.isNull())
        return QString();
    if (directory.isEmpty())
        return name;
    // The directory can end in a slash when it is the root or when the path had doubled slashes:
    // "a//b" splits into "a/" and "b" and is joined as "a/b".
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

// Three digits are the least width, not a limit: 7 gives "_007" and 1234 gives "_1234".
QString numberSuffix(uint32_t number)
{
    return QStringLiteral("_%1").arg(number, 3, 10, QLatin1Char('0'));
}

// Reads a property list whose root is an array of strings. Anything else is not an
// abbreviation set: the caller treats it as empty.
std::optional<QStringList> readStringArrayPropertyList(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxResourceBytes)
        return std::nullopt;
    // The read is bounded as well, so a file that grows after the size test still cannot exceed
    // the limit.
    const QVariant root = VLPropertyList::fromData(file.read(kMaxResourceBytes));
    if (root.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList result;
    for (const QVariant &v : VLValue::toList(root)) {
        // One entry that is not a string rejects the whole list. Skipping it would move the later
        // abbreviations to the wrong channels.
        if (v.typeId() != QMetaType::QString)
            return std::nullopt;
        result.append(VLValue::toString(v));
    }
    return result;
}

// Guards g_testSets, which records on different threads may consult while a test replaces it.
std::mutex g_testSetsMutex;
std::optional<VLAbbreviationSets> g_testSets;

} // namespace

// The letters are all upper case, which is what lets the constructor ignore case for an extension
// by converting it before the lookup.
const QStringList &VLAudioFilename::recognisedAbbreviations()
{
    static const QStringList list = {
        QStringLiteral("L"),  QStringLiteral("R"),   QStringLiteral("C"),   QStringLiteral("LFE"),
        QStringLiteral("LS"), QStringLiteral("RS"),  QStringLiteral("CS"),  QStringLiteral("LC"),
        QStringLiteral("RC"), QStringLiteral("LW"),  QStringLiteral("RW"),  QStringLiteral("LH"),
        QStringLiteral("RH"), QStringLiteral("LSB"), QStringLiteral("RSB"), kAnyChannel,
    };
    return list;
}

VLAbbreviationSets VLAudioFilename::abbreviationSetsInFolder(const QString &folder)
{
    VLAbbreviationSets sets;
    // The original file system listed folders in name order, ignoring case; the
    // tie-breaks between sets of equal length depend on that order.
    const QFileInfoList entries =
        QDir(folder).entryInfoList({QLatin1Char('*') + kResourceSuffix}, QDir::Files | QDir::CaseSensitive,
                                   QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        const QString fileName = entry.fileName();
        // Taking off just the suffix keeps dots inside the format name: "a.b.abbr" gives "a.b".
        const QString format = fileName.left(fileName.size() - kResourceSuffix.size());
        // A file that cannot be used keeps its place with an empty list. The search on disk passes
        // over such an entry because of its length.
        sets.emplace_back(format, readStringArrayPropertyList(entry.filePath()).value_or(QStringList()));
    }
    return sets;
}

VLAbbreviationSets VLAudioFilename::abbreviationSets()
{
    {
        std::lock_guard lock(g_testSetsMutex);
        // An installed but empty collection still counts as an override and hides the compiled-in
        // sets. The copy is made while the lock is held, so a later replacement does not affect
        // the caller.
        if (g_testSets)
            return *g_testSets;
    }
    // Compiled-in resources never change while the program runs.
    static const VLAbbreviationSets builtIn = abbreviationSetsInFolder(kResourceFolder);
    return builtIn;
}

void VLAudioFilename::setAbbreviationSetsForTesting(std::optional<VLAbbreviationSets> sets)
{
    std::lock_guard lock(g_testSetsMutex);
    g_testSets = std::move(sets);
}

VLAudioFilename::VLAudioFilename(const QString &path)
{
    QString name;
    splitPath(path, m.directory, name);
    // A number in the given name is not parsed: "Kick_003.wav" gets the base "Kick_003" and no
    // number. A number set later is added after that base.
    m.number = kNoNumber;

    QString abbreviation;
    const QString extension = extensionOf(name);
    // This scheme comes first, so a last part such as "L" is never taken for an ordinary
    // extension. "Kick.L" gives the base "Kick" and leaves m.extension unset, because the
    // abbreviation stands in its place.
    if (isRecognised(extension.toUpper())) {
        m.scheme = SchemeExtension;
        m.filename = withoutExtension(name);
        abbreviation = extension; // as written; only this scheme ignores case
    }

    if (m.scheme == SingleFile) {
        const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
        // The abbreviation runs from the last dash to the first dot after it: in "Kick-L.wav"
        // these are at 4 and 6, which leaves "L". Without such a dot the name does not match this
        // scheme.
        const qsizetype dot = dash < 0 ? -1 : name.indexOf(QLatin1Char('.'), dash + 1);
        if (dot >= 0) {
            const QString between = name.mid(dash + 1, dot - dash - 1);
            if (isRecognised(between)) {
                m.scheme = SchemeDash;
                m.filename = name.left(dash);
                m.extension = extension;
                abbreviation = between;
            }
        }
    }

    if (m.scheme == SingleFile) {
        const qsizetype last = name.lastIndexOf(QLatin1Char('.'));
        // The earlier dot must leave at least one character between the two.
        const qsizetype earlier = last > 1 ? name.lastIndexOf(QLatin1Char('.'), last - 2) : -1;
        // The search for the earlier dot starts at last - 2, which needs last to be at least 2,
        // since a negative start would count from the end of the name. In "Kick.L.wav" the dots
        // are at 4 and 6, so the text between them is "L".
        if (earlier >= 0) {
            const QString between = name.mid(earlier + 1, last - earlier - 1);
            if (isRecognised(between)) {
                m.scheme = SchemeDotted;
                m.filename = name.left(earlier);
                m.extension = extension;
                abbreviation = between;
            }
        }
    }

    if (m.scheme == SingleFile) {
        const qsizetype open = name.lastIndexOf(QLatin1Char('('));
        const qsizetype close = open < 0 ? -1 : name.indexOf(QLatin1Char(')'), open + 1);
        if (close >= 0) {
            const QString between = name.mid(open + 1, close - open - 1);
            if (isRecognised(between)) {
                m.scheme = SchemeParenthesised;
                // For "Piano.aif(L)" the name's extension is "aif(L)", so the base is "Piano".
                m.filename = withoutExtension(name);
                // The extension has to come from the text before the parenthesis: "Piano.aif(L)"
                // is cut to "Piano.aif", which gives "aif".
                m.extension = extensionOf(name.left(open));
                abbreviation = between;
            }
        }
    }

    if (m.scheme == SingleFile) {
        static const QStringList audioExtensions = {
            QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("wav"),  QStringLiteral("w64"),
            QStringLiteral("sd"),  QStringLiteral("sd2"),  QStringLiteral("au"),   QStringLiteral("caf"),
            QStringLiteral("tdwl"), QStringLiteral("info"), QStringLiteral("ostrel"),
        };
        // Only a known audio extension is split off; it is tested in lower case but kept as
        // written. Any other ending stays in the base, so "Take 1.5" keeps its full name and a
        // later setExtension("wav") gives "Take 1.5.wav".
        if (name.contains(QLatin1Char('.')) && audioExtensions.contains(extension.toLower())) {
            m.filename = withoutExtension(name);
            m.extension = extension;
        } else {
            m.filename = name;
        }
        // A single file has no member set to find.
        return;
    }

    // "*" asks for a split set without naming a member: setNumberOfFiles picks one.
    if (abbreviation == kAnyChannel)
        return;
    findAbbreviationSetOnDisk(abbreviation);
}

void VLAudioFilename::findAbbreviationSetOnDisk(const QString &writtenAbbreviation)
{
    // This local copy must live until the end of the method, because taken points into it.
    const VLAbbreviationSets sets = abbreviationSets();
    const VLAbbreviationSet *taken = nullptr;
    for (const VLAbbreviationSet &set : sets) {
        // Only a longer set replaces the one taken: the first of equal length wins and an
        // empty set is never taken.
        const qsizetype takenCount = taken ? taken->second.size() : 0;
        // The length is compared first, so no disk tests are spent on a set that could not win. If
        // the files of both a two-entry and a six-entry set exist, the six-entry set is taken
        // whatever their order.
        if (set.second.size() > takenCount && filesExistForChannelAbbreviations(set.second))
            taken = &set;
    }
    if (taken) {
        m.channelFormat = taken->first;
        m.channelAbbreviations = taken->second;
    } else {
        // No set on disk: the record names exactly the given file, a set of one member.
        m.channelAbbreviations = QStringList{writtenAbbreviation};
    }
}

VLAudioFilename VLAudioFilename::filenameMovedToPath(const QString &path) const
{
    // Scheme, base and extension come from the new path, and what the constructor found on disk
    // there is overwritten below. The number is not carried over; digits in the new name belong to
    // its base.
    VLAudioFilename moved(path);
    moved.m.channelFormat = m.channelFormat;
    moved.m.channelAbbreviations = m.channelAbbreviations;
    return moved;
}

// Every name and path of the record is built here, so parsing, searching and naming agree on the
// layout. With base "Kick", number 3, extension "wav" and abbreviation "L", schemes 1 to 4 give
// "Kick_003.L", "Kick_003-L.wav", "Kick_003.L.wav" and "Kick_003.wav(L)".
QString VLAudioFilename::filenameForChannelAbbreviation(const QString &a) const
{
    const bool hasNumber = m.number != kNoNumber;
    const QString &b = m.filename;
    const QString n = hasNumber ? numberSuffix(m.number) : QString();
    const QString e = m.extension.value_or(QString());
    // A missing and an empty extension are treated alike here: neither adds a dot.
    const QString appended = e.isEmpty() ? QString() : QLatin1Char('.') + e;
    switch (m.scheme) {
    case SingleFile:
        return b + n + appended;
    case SchemeExtension:
        return b + n + QLatin1Char('.') + a;
    case SchemeDash:
        return b + n + QLatin1Char('-') + a + appended;
    case SchemeDotted:
        return b + n + QLatin1Char('.') + a + appended;
    case SchemeParenthesised:
        return b + n + QLatin1Char('.') + e + QLatin1Char('(') + a + QLatin1Char(')');
    // Reached for a scheme above 4, which setScheme and the archive can both bring in. The null
    // name makes joinPath answer a null path.
    default:
        return QString();
    }
}

QString VLAudioFilename::pathForChannelAbbreviation(const QString &abbreviation) const
{
    return joinPath(m.directory, filenameForChannelAbbreviation(abbreviation));
}

bool VLAudioFilename::filesExistForChannelAbbreviations(const QStringList &abbreviations) const
{
    // An empty list passes without a test, so the caller has to exclude empty sets itself, as the
    // length comparison in findAbbreviationSetOnDisk does.
    for (const QString &abbreviation : abbreviations) {
        const QString path = pathForChannelAbbreviation(abbreviation);
        if (!VLFile::existsAtPath(path))
            return false;
    }
    return true;
}

QString VLAudioFilename::filenameForChannel(uint32_t channel) const
{
    if (m.scheme == SingleFile)
        return filenameForChannelAbbreviation(QString());
    const QStringList *list = m.channelAbbreviations ? &*m.channelAbbreviations : nullptr;
    if (!list || list->isEmpty())
        return filenameForChannelAbbreviation(kAnyChannel);
    return filenameForChannelAbbreviation(channel < uint64_t(list->size()) ? list->at(channel) : list->at(0));
}

QStringList VLAudioFilename::filenames() const
{
    QStringList names;
    // numberOfFiles is at least 1, so a split record without abbreviations still lists one name,
    // the one with "*".
    const uint32_t count = numberOfFiles();
    for (uint32_t i = 0; i < count; ++i)
        names.append(filenameForChannel(i));
    return names;
}

QString VLAudioFilename::displayName() const
{
    return filenameForChannelAbbreviation(kAnyChannel);
}

QString VLAudioFilename::pathForChannel(uint32_t channel) const
{
    return joinPath(m.directory, filenameForChannel(channel));
}

QStringList VLAudioFilename::paths() const
{
    QStringList result;
    const uint32_t count = numberOfFiles();
    for (uint32_t i = 0; i < count; ++i)
        result.append(pathForChannel(i));
    return result;
}

bool VLAudioFilename::anyPathExists() const
{
    return VLFile::existsAtAnyPath(paths());
}

std::optional<QStringList> VLAudioFilename::nextFreeNumber(uint32_t *next)
{
    // The loop stops below kNoNumber, because setting that value would remove the number instead
    // of trying it. When it runs out, the record keeps the last number tried.
    while (*next < kNoNumber) {
        // *next moves on before the test, so the next call starts after the number handed out.
        // Starting at 1 with a member of set 1 on disk, the record gets 2 and *next becomes 3.
        setNumber((*next)++);
        if (!anyPathExists())
            return paths();
    }
    return std::nullopt;
}

QString VLAudioFilename::displayPath() const
{
    return joinPath(m.directory, displayName());
}

uint32_t VLAudioFilename::numberOfFiles() const
{
    if (!m.channelAbbreviations || m.channelAbbreviations->isEmpty())
        return 1;
    return uint32_t(m.channelAbbreviations->size());
}

void VLAudioFilename::setExtension(const std::optional<QString> &extension)
{
    const auto isAiff = [](const std::optional<QString> &e) {
        return e && (*e == QLatin1String("aif") || *e == QLatin1String("aiff"));
    };
    // The comparison is exact, so "AIF" is not covered by the exception and is replaced by "aif".
    if (isAiff(extension) && isAiff(m.extension))
        return;
    m.extension = extension;
}

void VLAudioFilename::setNumberOfFiles(uint32_t count)
{
    if (m.scheme == SingleFile)
        return;
    // Both fields are cleared first, so that after the loop a present list can only mean that a
    // set matched.
    m.channelFormat.reset();
    m.channelAbbreviations.reset();
    // Unlike recognition on disk, the last set of the exact length wins.
    for (const VLAbbreviationSet &set : abbreviationSets()) {
        if (uint64_t(set.second.size()) == count) {
            m.channelFormat = set.first;
            m.channelAbbreviations = set.second;
        }
    }
    if (m.channelAbbreviations)
        return;
    QStringList numbered;
    // Two digits are the least width: a count of 3 gives "00", "01" and "02". These are not
    // recognised abbreviations, so a path built from them is not parsed back as a split member.
    for (uint32_t i = 0; i < count; ++i)
        numbered.append(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    m.channelAbbreviations = numbered;
}

// --- The sequential archive

void VLAudioFilename::encodeWithCoder(VLTypedStreamWriter &coder) const
{
    // createWithCoder reads the fields in exactly this order and with matching types, so the two
    // methods must change together.
    coder.writeUInt32(m.scheme);
    coder.writeOptionalString(m.directory);
    coder.writeOptionalString(m.filename);
    coder.writeUInt32(m.number);
    coder.writeOptionalString(m.extension);
    coder.writeOptionalString(m.channelFormat);
    coder.writeOptionalStringList(m.channelAbbreviations);
}

std::optional<VLAudioFilename> VLAudioFilename::createWithCoder(VLTypedStreamReader &coder, VLError *error)
{
    Fields f;
    // The chain stops at the first read that fails. The fields go into a local value, so a partly
    // read record never reaches the caller.
    if (!(coder.readUInt32(&f.scheme) && coder.readString(&f.directory) && coder.readString(&f.filename) &&
          coder.readUInt32(&f.number) && coder.readOptionalString(&f.extension) &&
          coder.readOptionalString(&f.channelFormat) && coder.readOptionalStringList(&f.channelAbbreviations))) {
        VLSetError(error, coder.failureOr(QStringLiteral("Reading the file name"),
                                          QStringLiteral("The archive does not hold a file name.")));
        return std::nullopt;
    }
    return VLAudioFilename(std::move(f));
}
