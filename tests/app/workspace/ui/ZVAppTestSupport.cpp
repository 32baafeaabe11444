/*
 * Gives each test its own folders and defaults store, makes audio files for it, and reads back
 * what was saved. The folders are set in this process's environment, which is copied for a child
 * program, so isolateFolders has to run before programEnvironment. The workspace is shared by the
 * whole process, so entries added here stay until they are removed.
 */
#include "ZVAppTestSupport.h"

#include "ZarvoTest.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"
#include "ZVWorkspaceWindow.h"

#include "VLDefaults.h"
#include "VLPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtEndian>
#include <gtest/gtest.h>

namespace ZVAppTest {

QString isolateFolders(const QString &prefix)
{
    // What the libraries registered at init, kept across the resets below.
    static const QVariantMap registered = VLDefaults::standardUserDefaults().registeredDefaults();
    const QString root = ZarvoTest::makeTempDir(prefix);
    const struct {
        const char *variable;
        const char *folder;
    } folders[] = {{"XDG_CONFIG_HOME", "config"},
                   {"XDG_DATA_HOME", "data"},
                   {"XDG_STATE_HOME", "state"},
                   {"XDG_CACHE_HOME", "cache"},
                   {"XDG_RUNTIME_DIR", "runtime"}};
    // The variables are set before VLPaths::defaultsFile() is asked for below, so that its answer
    // lies in the new folders.
    for (const auto &f : folders) {
        const QString dir = root + QLatin1Char('/') + QLatin1String(f.folder);
        QDir().mkpath(dir);
        qputenv(f.variable, QFile::encodeName(dir));
    }
    // The XDG rules want the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    defaults.resetForTesting(VLPaths::defaultsFile());
    defaults.registerDefaults(registered);
    return root;
}

// Builds the file from the inside out, because each chunk's size stands before its contents. With
// 441 frames the samples take 441 * 4 = 1764 bytes, the RIFF body 1800 and the file 1808.
void writeWav(const QString &path, int frames)
{
    const auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto le16 = [](quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    QByteArray samples;
    // One step per sample, left and right in turn. The values climb by 97 and wrap within -1000 to
    // 999: -1000, -903, and at i = 21 back to -963.
    for (int i = 0; i < frames * 2; ++i)
        samples += le16(quint16(qint16((i * 97) % 2000 - 1000)));
    // PCM, 2 channels, 44100 frames a second, 176400 bytes a second, 4 bytes a frame, 16 bits a
    // sample.
    QByteArray fmt = le16(1) + le16(2) + le32(44100) + le32(44100 * 4) + le16(4) + le16(16);
    QByteArray body = QByteArray("WAVE") + "fmt " + le32(quint32(fmt.size())) + fmt + "data" +
                      le32(quint32(samples.size())) + samples;
    ZarvoTest::writeFile(path, QByteArray("RIFF") + le32(quint32(body.size())) + body);
}

QStringList writeWavs(const QString &dir, const QStringList &names)
{
    QStringList paths;
    for (const QString &n : names) {
        paths << dir + QLatin1Char('/') + n;
        writeWav(paths.back());
    }
    return paths;
}

QVariantMap readDefaultsWithPlistlib(const QString &path)
{
    // default=str turns into text whatever JSON has no type for, instead of failing on it.
    const auto r = ZarvoTest::python(QStringLiteral("import json, plistlib, sys\n"
                                                    "with open(sys.argv[1], 'rb') as f:\n"
                                                    "    d = plistlib.load(f)\n"
                                                    "print(json.dumps(d, default=str))\n"),
                                     {path});
    if (r.exitCode != 0) {
        ADD_FAILURE() << "plistlib: " << r.err.toStdString();
        return {};
    }
    return QJsonDocument::fromJson(r.out).toVariant().toMap();
}

QStringList savedEntryPaths(const QVariantMap &defaults)
{
    QStringList paths;
    // Missing keys turn into empty maps and lists, so defaults without entries give an empty list.
    // Only direct children are read; one without a path gives an empty string and keeps its place.
    for (const QVariant &child : defaults.value(QStringLiteral("Entries")).toMap().value(QStringLiteral("entries")).toList())
        paths << child.toMap().value(QStringLiteral("path")).toString();
    return paths;
}

QString programPath()
{
    return ZarvoTest::builtPath("zarvo");
}

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

std::shared_ptr<ZVFileEntry> addSoxEntry(const QString &path, int rate, double seconds)
{
    const auto r = ZarvoTest::run("sox", {"-n", "-r", QString::number(rate), "-c", "2", "-b", "16", path, "synth",
                                          QString::number(seconds), "sine", "440"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    auto entry = ZVFileEntry::createWithPath(path);
    entry->refreshNow();
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    workspace->tree().rootGroup()->addEntry(entry);
    workspace->tree().reloadEntryAndChildren(workspace->tree().rootGroup());
    return entry;
}

// Takes the caller's pointer by reference and leaves it null. The window is destroyed before the
// entries are removed, so it doesn't have to follow the list as it empties.
void closeWindowAndEmptyList(std::unique_ptr<ZVWorkspaceWindow> &window)
{
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    workspace->tree().selection().setEntries({});
    window.reset();
    workspace->transport().playback().stopStream();
    workspace->tree().rootGroup()->removeAllEntries();
    workspace->tree().reloadEntryAndChildren(workspace->tree().rootGroup());
}

} // namespace ZVAppTest
