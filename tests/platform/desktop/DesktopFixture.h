// Shared helpers of the desktop tests: environment changes undone at the end of a test,
// recording programs on PATH, and a private bus with a peer process on it.
#pragma once

#include "ZarvoTest.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace DesktopTest {

// Sets an environment variable until the end of the scope (unset when `value` is null).
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
    QByteArray m_old;
    bool m_had;
};

// Writes an executable shell script `bin/name` that records each run's arguments into
// `records` (one file per run, arguments NUL-separated, written whole by a rename).
void writeRecorder(const QString &bin, const QString &name, const QString &records);
// The runs recorded in `records`, oldest first.
std::vector<QStringList> recordedRuns(const QString &records);
// Pumps events until `done` answers true or 20 s pass; answers `done()`.
bool waitFor(const std::function<bool()> &done);

// A dbus-daemon of our own, listening in `dir` only (no service activation), and the
// peer processes the test starts on it.
class PrivateBus {
public:
    explicit PrivateBus(const QString &dir);
    ~PrivateBus();
    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // Starts the peer `program` in `role` (see BusPeer.cpp); false unless it owns its name.
    bool startPeer(const QString &program, const QString &role);
    // The calls and events the peers recorded, oldest first.
    std::vector<QJsonObject> events() const;
    // How many recorded events are named `event`.
    int count(const QString &event) const;
    // The bodies of the notifications a "notifications" peer was sent, oldest first.
    QStringList notificationBodies() const;
    // Starts gnome-keyring's secret service on the bus, its login keyring made and unlocked
    // (in the test's HOME); false unless it owns org.freedesktop.secrets.
    bool startSecretService();
    // Runs a program with this bus as its session bus.
    ZarvoTest::ProcessResult runOnBus(const QString &program, const QStringList &arguments) const;

private:
    QString m_dir;
    QString m_record;
    QString m_address;
    std::unique_ptr<QProcess> m_daemon;
    std::vector<std::unique_ptr<QProcess>> m_peers;
};

} // namespace DesktopTest
