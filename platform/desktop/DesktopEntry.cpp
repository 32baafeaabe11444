/*
 * Finds installed applications by Name and turns their Exec lines into argument vectors. A search
 * runs from the environment to a list of folders, through each folder's files in sorted order into
 * parseDesktopEntry, and ends at the first entry that passes the checks. An Exec value is decoded
 * in stages whose order matters: string escapes while parsing, then the quoting in splitExec, and
 * field codes last, on words already split. No state is kept between calls, so each search reads
 * the folders again.
 */
#include "desktop/DesktopEntry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace platform::desktop {

namespace {

// The string escapes of the entry format. Other backslashes stay for the Exec quoting.
QString unescapeValue(const QString &raw)
{
    // A single pass from left to right, so a decoded backslash never starts another escape: the
    // three characters \\s come out as \s, not as a space.
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c != u'\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar n = raw.at(i + 1);
        switch (n.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case '\\': out += u'\\'; break;
        default:
            out += c;
            out += n;
            break;
        }
        ++i;
    }
    return out;
}

bool isTrue(const QString &v)
{
    return v.trimmed() == QLatin1String("true");
}

bool isFileCode(QChar c)
{
    return c == u'f' || c == u'F' || c == u'u' || c == u'U';
}

// Steps over %% as a pair: "a%%f" holds no code, "a%f" does, and a lone '%' at the end counts as
// one.
bool hasFieldCode(const QString &word)
{
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word.at(i) != u'%')
            continue;
        if (i + 1 < word.size() && word.at(i + 1) == u'%') {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

bool programExists(const QString &program)
{
    // A path with '/' must be absolute, so the answer does not depend on the current directory.
    // The isFile test is needed because folders can carry the execute permission too.
    if (program.contains(u'/'))
        return QDir::isAbsolutePath(program) && QFileInfo(program).isExecutable() && QFileInfo(program).isFile();
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QStringList pathList(const QByteArray &value, const QString &fallback)
{
    // A variable that is set but empty counts as unset and gives way to the fallback.
    const QString v = value.isEmpty() ? fallback : QFile::decodeName(value);
    QStringList out;
    for (const QString &dir : v.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir)) // relative entries are invalid and ignored
            out << QDir::cleanPath(dir);
    return out;
}

} // namespace

std::optional<DesktopEntry> parseDesktopEntry(const QByteArray &bytes)
{
    if (bytes.size() > kMaxEntryBytes)
        return std::nullopt;
    DesktopEntry entry;
    bool inGroup = false;
    bool sawGroup = false;
    QSet<QString> seen;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        if (trimmed.startsWith('[')) {
            // Every other group header switches the reading off, so a Name or Exec in a later
            // group cannot replace the main one.
            inGroup = trimmed == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        // The first '=' divides key from value, so "Exec=env A=1 prog" keeps "env A=1 prog" whole.
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QString key = QString::fromUtf8(line.left(eq)).trimmed();
        if (key.contains(u'[') || seen.contains(key)) // localised keys; a repeated key keeps the first
            continue;
        seen.insert(key);
        // Trimmed before the escapes are decoded: a space written as \s at either end of the value
        // survives.
        const QString raw = QString::fromUtf8(line.mid(eq + 1)).trimmed();
        if (key == QLatin1String("Type"))
            entry.type = unescapeValue(raw);
        else if (key == QLatin1String("Name"))
            entry.name = unescapeValue(raw);
        else if (key == QLatin1String("Exec"))
            entry.exec = unescapeValue(raw);
        else if (key == QLatin1String("TryExec"))
            entry.tryExec = unescapeValue(raw);
        else if (key == QLatin1String("Path"))
            entry.workingDirectory = unescapeValue(raw);
        else if (key == QLatin1String("Icon"))
            entry.icon = unescapeValue(raw);
        else if (key == QLatin1String("Hidden"))
            entry.hidden = isTrue(raw);
        else if (key == QLatin1String("Terminal"))
            entry.terminal = isTrue(raw);
    }
    if (!sawGroup)
        return std::nullopt;
    return entry;
}

std::optional<DesktopEntry> readDesktopEntry(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxEntryBytes)
        return std::nullopt;
    // Asks for one byte more than the limit, so that a file that has grown since the size check is
    // refused by parseDesktopEntry instead of being cut short and accepted.
    const QByteArray bytes = f.read(kMaxEntryBytes + 1);
    auto entry = parseDesktopEntry(bytes);
    if (entry)
        entry->file = file;
    return entry;
}

std::optional<QStringList> splitExec(const QString &exec)
{
    QStringList words;
    QString word;
    // Kept apart from `word` so that an empty pair of quotes still counts: prog "" gives two
    // words, the second one empty.
    bool inWord = false;
    enum class Quote { None, Double, Single } quote = Quote::None;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        switch (quote) {
        case Quote::Double:
            if (c == u'"') {
                // Closing a quote does not end the word; only whitespace outside quotes does. So
                // a"b c"d is the one word "ab cd".
                quote = Quote::None;
            } else if (c == u'\\' && i + 1 < exec.size() &&
                       QStringView(u"\"`$\\").contains(exec.at(i + 1))) {
                word += exec.at(++i);
            } else {
                word += c;
            }
            continue;
        case Quote::Single:
            if (c == u'\'')
                quote = Quote::None;
            else
                word += c;
            continue;
        case Quote::None:
            break;
        }
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'"')
            quote = Quote::Double;
        else if (c == u'\'')
            quote = Quote::Single;
        else if (c == u'\\' && i + 1 < exec.size())
            word += exec.at(++i);
        else
            word += c;
    }
    if (quote != Quote::None)
        return std::nullopt;
    if (inWord)
        words << word;
    if (words.isEmpty())
        return std::nullopt;
    return words;
}

std::optional<QStringList> execArguments(const DesktopEntry &entry, const QString &path)
{
    const auto words = splitExec(entry.exec);
    // A code in the program word would let the file itself become the program.
    if (!words || hasFieldCode(words->first()))
        return std::nullopt;
    QStringList args;
    bool hadFileCode = false;
    for (const QString &word : *words) {
        QString out;
        // Tells a word emptied by its codes from one written empty: with no path, %f disappears,
        // while a quoted "" stays as an argument.
        bool hadCode = false;
        for (qsizetype i = 0; i < word.size(); ++i) {
            const QChar c = word.at(i);
            if (c != u'%') {
                out += c;
                continue;
            }
            if (i + 1 == word.size()) { // a lone '%' at the end: dropped
                hadCode = true;
                break;
            }
            const QChar code = word.at(++i);
            if (code == u'%') {
                out += u'%';
                continue;
            }
            hadCode = true;
            if (isFileCode(code)) {
                hadFileCode = true;
                // The inserted path is not scanned again, so a '%' in a file name stays as it is.
                // With the path "/a b", the line "view %U --n=%i" gives "view", "/a b" and "--n=".
                out += path;
            } else if (code == u'c') {
                out += entry.name;
            } else if (code == u'k') {
                out += entry.file;
            }
        }
        if (hadCode && out.isEmpty())
            continue;
        args << out;
    }
    if (!hadFileCode && !path.isEmpty())
        args << path;
    return args;
}

QStringList applicationFolders()
{
    QStringList folders;
    const QString home = QFile::decodeName(qgetenv("HOME"));
    // Without XDG_DATA_HOME and HOME the fallback is empty, the list too, and the search starts
    // with the system folders.
    QStringList dataHome = pathList(qgetenv("XDG_DATA_HOME"), home.isEmpty() ? QString() : home + QStringLiteral("/.local/share"));
    if (!dataHome.isEmpty())
        folders << dataHome.first() + QStringLiteral("/applications");
    for (const QString &dir : pathList(qgetenv("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share")))
        folders << dir + QStringLiteral("/applications");
    // Keeps the first of equal folders, so precedence is unchanged; pathList has cleaned the
    // paths, which makes "/usr/share/" and "/usr/share" equal.
    folders.removeDuplicates();
    return folders;
}

std::optional<DesktopEntry> findApplicationEntry(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    QSet<QString> seenIds;
    for (const QString &folder : applicationFolders()) {
        QStringList files;
        // Symbolic links to folders are not followed: a link back up would never end.
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        // The iterator promises no order; sorting makes the choice between two entries with the
        // same Name repeatable.
        std::sort(files.begin(), files.end());
        const QDir base(folder);
        for (const QString &file : files) {
            // "kde/view.desktop" becomes "kde-view.desktop", the same ID as a file of that name
            // directly in the folder.
            QString id = base.relativeFilePath(file);
            id.replace(u'/', u'-');
            if (seenIds.contains(id))
                continue;
            // Recorded before the entry is read and judged: one that is hidden, malformed or has
            // another Name still shadows its ID in the later folders.
            seenIds.insert(id);
            auto entry = readDesktopEntry(file);
            if (!entry || entry->hidden || entry->type != QLatin1String("Application") ||
                entry->name != name || entry->exec.trimmed().isEmpty())
                continue;
            // Passing over is not final for the Name: an entry with another ID may still match it.
            if (!entry->tryExec.isEmpty() && !programExists(entry->tryExec))
                continue;
            entry->id = id;
            return entry;
        }
    }
    return std::nullopt;
}

} // namespace platform::desktop
