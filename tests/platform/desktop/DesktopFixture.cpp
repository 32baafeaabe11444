/*
 * Supplies the surroundings of the desktop tests: environment variables that are put back, shell
 * scripts that log their arguments, and a D-Bus daemon with helper processes. The script text and
 * recordedRuns() share one file format, so a change to one needs a matching change to the other.
 * PrivateBus hands its peers the path of a JSON-lines file, which events() reads anew on each
 * call. Since the other processes run at their own pace, tests poll these records through
 * waitFor(), which also keeps the Qt event loop turning.
 */
#include "DesktopFixture.h"

#include "ZarvoTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace DesktopTest {

namespace {
// How long the bus daemon and a peer may take to come up: the waits end as soon as they
// are ready, and a machine running many test programs at once can be slow to start them.
constexpr int kStartMs = 60000;
} // namespace

// Saves the old state before the body changes it. m_had tells an unset variable from one set to an
// empty value, since the saved bytes are empty either way.
ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}

void writeRecorder(const QString &bin, const QString &name, const QString &records)
{
    QDir().mkpath(bin);
    QDir().mkpath(records);
    // Closes the single-quoted shell string, adds an escaped quote and opens the string again, so
    // a folder a'b is written as 'a'\''b'.
    const QString quoted = QString(records).replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    // The script sets its own PATH because tests narrow PATH to the recorders, where mv and date
    // are not found. Creating the file before the loop leaves a record even for a run without
    // arguments. The leading dot keeps an unfinished record out of the run-* filter, and the
    // process ID tells apart runs that end in the same nanosecond.
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "PATH=/usr/bin:/bin\n"
                                          "d='%1'\n"
                                          "t=\"$d/.run-$$\"\n"
                                          ": > \"$t\"\n"
                                          "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$t\"; done\n"
                                          "mv \"$t\" \"$d/run-$(date +%s%N)-$$\"\n")
                               .arg(quoted);
    const QString path = bin + QLatin1Char('/') + name;
    ZarvoTest::writeFile(path, script.toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::vector<QStringList> recordedRuns(const QString &records)
{
    QStringList names = QDir(records).entryList({QStringLiteral("run-*")}, QDir::Files);
    // The names begin with a nanosecond count of constant width, so sorting them as text sorts
    // them by time.
    std::sort(names.begin(), names.end());
    std::vector<QStringList> runs;
    for (const QString &n : names) {
        QByteArray bytes = ZarvoTest::readFile(records + QLatin1Char('/') + n);
        QStringList args;
        // A NUL follows each argument, so a and b split into a, b and an empty tail, which is
        // removed below. An empty file splits into just that tail and gives a run with no
        // arguments; empty arguments before the tail survive.
        for (const QByteArray &a : bytes.split('\0'))
            args << QString::fromUtf8(a);
        args.removeLast(); // after the last NUL
        runs.push_back(args);
    }
    return runs;
}

bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    // Asks done() before looking at the clock, so a condition that already holds succeeds without
    // a pause. The limit is checked between calls of done(), not during one.
    while (!done()) {
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

PrivateBus::PrivateBus(const QString &dir) : m_dir(dir), m_record(dir + QStringLiteral("/bus-record.jsonl"))
{
    const QString config = dir + QStringLiteral("/bus.conf");
    ZarvoTest::writeFile(
        config,
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:dir=%1</listen>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "    <allow receive_sender=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(dir)
            .toUtf8());
    m_daemon = std::make_unique<QProcess>();
    // With --nofork the daemon stays a direct child that the destructor can kill; --print-address
    // makes it write the address of its socket to standard output.
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_daemon->waitForStarted(kStartMs))
        return;
    QByteArray line;
    while (!line.contains('\n') && m_daemon->waitForReadyRead(kStartMs))
        line += m_daemon->readAllStandardOutput();
    m_address = QString::fromUtf8(line).trimmed();
}

PrivateBus::~PrivateBus()
{
    // The peers go first, while the bus they are connected to still exists.
    for (auto &p : m_peers) {
        p->kill();
        p->waitForFinished(5000);
    }
    if (m_daemon) {
        m_daemon->kill();
        m_daemon->waitForFinished(5000);
    }
}

bool PrivateBus::startPeer(const QString &program, const QString &role)
{
    auto peer = std::make_unique<QProcess>();
    peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer->start(program, {m_address, role, m_record});
    if (!peer->waitForStarted(kStartMs))
        return false;
    QByteArray out;
    while (!out.contains("ready\n") && peer->waitForReadyRead(kStartMs))
        out += peer->readAllStandardOutput();
    const bool ready = out.contains("ready\n");
    // Kept even when it did not become ready, so that the destructor ends it.
    m_peers.push_back(std::move(peer));
    return ready;
}

std::vector<QJsonObject> PrivateBus::events() const
{
    std::vector<QJsonObject> out;
    for (const QByteArray &line : ZarvoTest::readFile(m_record).split('\n'))
        if (!line.isEmpty())
            out.push_back(QJsonDocument::fromJson(line).object());
    return out;
}

QStringList PrivateBus::notificationBodies() const
{
    QStringList out;
    // Index 4 is the body in Notify's argument list, after the application name, replaced ID, icon
    // and summary.
    for (const QJsonObject &e : events())
        if (e.value(QStringLiteral("event")).toString() == QLatin1String("Notify"))
            out << e.value(QStringLiteral("args")).toArray().at(4).toString();
    return out;
}

ZarvoTest::ProcessResult PrivateBus::runOnBus(const QString &program, const QStringList &arguments) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(kStartMs))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

bool PrivateBus::startSecretService()
{
    auto keyring = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    keyring->setProcessEnvironment(env);
    keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring->start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
    if (!keyring->waitForStarted(kStartMs))
        return false;
    // The login keyring's password: with an empty one gnome-keyring makes no keyring.
    keyring->write("zarvo-test-unlock");
    // The end of input marks the end of the password, which is sent without a newline.
    keyring->closeWriteChannel();
    // Handed over before the wait, so the destructor ends the daemon even if the name never
    // appears.
    m_peers.push_back(std::move(keyring));
    return waitFor([this] {
        // A started process need not have claimed its name yet, so the bus is asked repeatedly
        // until it answers true.
        return runOnBus(QStringLiteral("dbus-send"),
                        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                         QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                         QStringLiteral("string:org.freedesktop.secrets")})
            .out.contains("boolean true");
    });
}

int PrivateBus::count(const QString &event) const
{
    const auto all = events();
    return int(std::count_if(all.begin(), all.end(),
                             [&](const QJsonObject &o) { return o.value(QStringLiteral("event")).toString() == event; }));
}

} // namespace DesktopTest
