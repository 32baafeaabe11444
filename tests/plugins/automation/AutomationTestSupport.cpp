/*
 * Gives the tests a Unix socket that listens without accepting, the path Zarvo's clients connect
 * to, and action objects with their bundle information set. A test creates the endpoint first,
 * runs its client code and then asks whether a connection is waiting. Since nothing accepts, the
 * answer stays yes once a client has connected, so checks that nothing was sent must come before a
 * step that connects. The actions are constructed in the test's own process, with only Info.plist
 * read from the source tree.
 */
#include "AutomationTestSupport.h"

#include "ZarvoTest.h"

#include "VLPaths.h"
#include "VLPropertyList.h"

#include <QFile>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace AutomationTest {

SilentEndpoint::SilentEndpoint(const QString &path)
    : m_path(path)
{
    // A socket file left behind by an earlier run would make bind fail with EADDRINUSE.
    QFile::remove(path);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The name must be shorter than sun_path, so that the zeroed address keeps a null byte after
    // it.
    if (m_fd < 0 || size_t(name.size()) >= sizeof(address.sun_path)) {
        m_fd = -1;
        return;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(m_fd, 8) != 0) {
        ::close(m_fd);
        // With -1 isListening() reports the failure and the destructor does not close the
        // descriptor a second time.
        m_fd = -1;
    }
}

SilentEndpoint::~SilentEndpoint()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Closing a Unix socket leaves its file in place, so it is removed separately.
    QFile::remove(m_path);
}

bool SilentEndpoint::wasReached() const
{
    pollfd p{m_fd, POLLIN, 0};
    // A listening socket polls readable while a connection waits in its backlog; the zero timeout
    // makes this an immediate look, not a wait.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

QString scriptSocketPath()
{
    return VLPaths::privateRuntimeDirectory() + QStringLiteral("/Zarvo.script");
}

std::unique_ptr<ZVBundleAction> shippedAction(const QString &bundle)
{
    // The final else takes any name not compared before it, ExportAsOggVorbisAction among them.
    std::unique_ptr<ZVBundleAction> action;
    if (bundle == QLatin1String("SetPropertyAction"))
        action = std::make_unique<ZVBundlePropertyAction>();
    else if (bundle == QLatin1String("MakeLabelsAtTempoAction"))
        action = std::make_unique<MakeLabelsAtTempo>();
    else if (bundle == QLatin1String("ConvertFormatAction"))
        action = std::make_unique<ConvertFormat>();
    else if (bundle == QLatin1String("ExtractAtThresholdsAction"))
        action = std::make_unique<ExtractAtThresholds>();
    else if (bundle == QLatin1String("ConvertRangeAction"))
        action = std::make_unique<ConvertRange>();
    else if (bundle == QLatin1String("RenameAction"))
        action = std::make_unique<Rename>();
    else
        action = std::make_unique<ExportAsOggVorbis>();
    const QVariant info = VLPropertyList::fromFile(
        ZarvoTest::sourcePath(QStringLiteral("plugins/automation/%1/Info.plist").arg(bundle)));
    action->setBundleInfo(info.toMap());
    return action;
}

} // namespace AutomationTest
