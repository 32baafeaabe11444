// XDG desktop entries (the ".desktop" files that name installed applications): reading one,
// finding one by its Name, and turning its Exec line into an argument vector.
//
// Entries are outside data: a file larger than kMaxEntryBytes is not read, a line that is
// not "Key=Value" is skipped, only the [Desktop Entry] group counts. Nothing here starts a
// process or involves a shell: the Exec line is split by the quoting rules of the format
// (double quotes with \" \` \$ \\ inside them; single quotes and a backslash outside quotes
// are accepted too), and a field code never produces more than one argument. Every function
// may be called from any thread; the search reads the environment at the time of the call.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform::desktop {

struct DesktopEntry {
    QString file;      // where it was read from (empty when parsed from bytes)
    QString id;        // the desktop-file ID: path below "applications/", '/' turned into '-'
    QString type;      // "Application", "Link", ...
    QString name;      // the unlocalised Name
    QString exec;      // the Exec value after the format's escapes (\s \n \t \r \\)
    QString tryExec;
    QString workingDirectory; // the Path key
    QString icon;
    bool hidden = false;
    bool terminal = false;
};

// Entries larger than this are refused (no real entry comes near it).
constexpr qint64 kMaxEntryBytes = 256 * 1024;

// Reads the [Desktop Entry] group of an entry's bytes (UTF-8). Null when there is no such
// group.
std::optional<DesktopEntry> parseDesktopEntry(const QByteArray &bytes);
std::optional<DesktopEntry> readDesktopEntry(const QString &file);

// Splits an Exec value into words, keeping field codes ("%f") in them. Null when a quote
// is left open or the line has no word.
std::optional<QStringList> splitExec(const QString &exec);

// The argument vector of an entry's Exec for one file: %f %F %u %U become `path` (an empty
// path removes them), %% a single '%', %c the Name, %k the entry's file; every other code is
// dropped, and a word that was only dropped codes goes with it. When `path` is not empty and
// the line has no file code, the path is appended as the last argument, so that "open with"
// always hands over the file. The path is inserted after splitting: it stays one argument
// whatever it contains. Null when the Exec line cannot be split.
std::optional<QStringList> execArguments(const DesktopEntry &entry, const QString &path);

// The folders searched for entries, in order of precedence: $XDG_DATA_HOME/applications
// (default ~/.local/share), then each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share)
// with "/applications".
QStringList applicationFolders();

// The visible application entry whose Name equals `name`. The first entry of each ID wins
// (a Hidden one hides that ID everywhere); entries whose Type is not "Application", that
// have no Exec, or whose TryExec program is not found are passed over.
std::optional<DesktopEntry> findApplicationEntry(const QString &name);

} // namespace platform::desktop
