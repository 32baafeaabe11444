/*
 * Finds a remote-control receiver through sysfs and reads it with libevdev. findReceiver() gives
 * the path of a device node, and openDevice() opens it and hands the descriptor and the libevdev
 * handle to an EvdevSource. Its next() turns libevdev's return codes into ReadStatus.
 */
#include "RemoteInput.h"

#include <QDir>
#include <QFileInfo>

#include <libevdev/libevdev.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace platform::remote {

namespace {

// Owns both the descriptor and the libevdev handle and releases them together.
class EvdevSource final : public EventSource {
public:
    EvdevSource(int fd, libevdev *dev) : m_fd(fd), m_dev(dev) {}
    ~EvdevSource() override
    {
        // The order matters: releasing the grab needs the handle and an open descriptor, and
        // libevdev_free() does not close the descriptor.
        ungrab();
        libevdev_free(m_dev);
        ::close(m_fd);
    }

    int fd() const override { return m_fd; }
    bool hasKey(uint16_t code) const override { return libevdev_has_event_code(m_dev, EV_KEY, code) == 1; }
    bool grab() override
    {
        m_grabbed = libevdev_grab(m_dev, LIBEVDEV_GRAB) == 0;
        return m_grabbed;
    }
    void ungrab() override
    {
        if (m_grabbed)
            libevdev_grab(m_dev, LIBEVDEV_UNGRAB);
        m_grabbed = false;
    }
    ReadStatus next(Event &event, bool sync) override
    {
        input_event ev{};
        const int rc = libevdev_next_event(m_dev, sync ? LIBEVDEV_READ_FLAG_SYNC : LIBEVDEV_READ_FLAG_NORMAL, &ev);
        if (rc == -EAGAIN)
            return ReadStatus::Again;
        if (rc < 0)
            return ReadStatus::Failed;
        // Filled in before the drop is reported, so the caller's event is overwritten on Dropped
        // as well.
        event = Event{ev.type, ev.code, ev.value};
        // In sync mode the state changes come with the sync status; outside it that status
        // is the drop itself.
        if (rc == LIBEVDEV_READ_STATUS_SYNC && !sync)
            return ReadStatus::Dropped;
        return ReadStatus::Event;
    }

private:
    int m_fd;
    libevdev *m_dev;
    bool m_grabbed = false;
};

// An input device's parent is a remote-control device when its subsystem is "rc".
bool isRemoteControlInput(const QString &eventDir)
{
    // canonicalFilePath() follows the links, so the parent is that of the real device directory;
    // it is empty when the path does not exist.
    const QString parent = QFileInfo(eventDir + QStringLiteral("/device/..")).canonicalFilePath();
    if (parent.isEmpty())
        return false;
    const QString subsystem = QFileInfo(parent + QStringLiteral("/subsystem")).canonicalFilePath();
    return !subsystem.isEmpty() && QFileInfo(subsystem).fileName() == QLatin1String("rc");
}

} // namespace

QString findReceiver(const QString &sysfsRoot, const QString &devRoot)
{
    const QDir inputs(sysfsRoot + QStringLiteral("/class/input"));
    // event10 comes after event9: ordered by number, not by name.
    std::map<qulonglong, QString> events;
    for (const QString &name : inputs.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot)) {
        if (!name.startsWith(QLatin1String("event")))
            continue;
        const QStringView digits = QStringView(name).mid(5);
        bool ok = false;
        const qulonglong number = digits.toULongLong(&ok);
        // The first character must be a digit, which rules out a sign: event12 gives 12, and
        // event+1 is skipped.
        if (ok && !digits.isEmpty() && digits.front().isDigit())
            events.emplace(number, name);
    }
    // The map iterates in ascending order, so the first match has the lowest number.
    for (const auto &[number, name] : events) {
        if (isRemoteControlInput(inputs.filePath(name)))
            return devRoot + QStringLiteral("/input/") + name;
    }
    return {};
}

std::unique_ptr<EventSource> openDevice(const QString &node, QString *error)
{
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    libevdev *dev = nullptr;
    // libevdev returns a negative errno value, hence -rc in the message below. It does not take
    // over the descriptor, which therefore has to be closed here on failure.
    const int rc = libevdev_new_from_fd(fd, &dev);
    if (rc < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(-rc));
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<EvdevSource>(fd, dev);
}

} // namespace platform::remote
