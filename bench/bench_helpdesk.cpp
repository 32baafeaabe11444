// A support request with one large attachment, against its peers, on the local stand-in
// service (tests/VLCore/VLUtilities/helpdesk_service.py, https on 127.0.0.1):
//  (a) wall time: the support chain ("new", then the attachment zipped, Base64-encoded to a
//      file and streamed in the "add_document" form) against `curl -F` of "new", `zip -qrj`,
//      `base64 -w0` and `curl -F` of the same document, one after another: ours ÷ peer;
//  (b) memory: our peak RSS growth while the chain runs against the largest peak RSS of the
//      peer's processes (each measured alone by GNU time).
// Usage: bench_helpdesk [MB] (200 by default); needs python3, openssl, zip, base64, curl and GNU time.
#include "VLHelpDeskSupportChain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// CMake names the script; run by hand from the source folder otherwise.
#ifndef ZARVO_HELPDESK_SERVICE
#define ZARVO_HELPDESK_SERVICE "tests/VLCore/VLUtilities/helpdesk_service.py"
#endif

namespace {

// Records when each step's title came, so that the run splits into its stages.
class SilentSheet : public VLHelpDeskProgressSheet {
public:
    void open() override {}
    void setTitle(const QString &title) override { titles.append({title, clock.nsecsElapsed()}); }
    void setIndeterminate(bool) override {}
    void setCancelable(bool) override {}
    void closeWithMessage(const QString &text) override
    {
        message = text;
        endedAt = clock.nsecsElapsed();
    }
    void close() override {}
    QString message;
    QElapsedTimer clock;
    QList<QPair<QString, qint64>> titles;
    qint64 endedAt = 0;
    QString stages() const
    {
        QString out;
        for (int i = 0; i < titles.size(); ++i) {
            const qint64 end = i + 1 < titles.size() ? titles[i + 1].second : endedAt;
            out += QStringLiteral("%1 %2 s; ").arg(titles[i].first).arg(double(end - titles[i].second) / 1e9, 0, 'f', 2);
        }
        return out;
    }
};

struct Run {
    double seconds = -1;
    long peakKb = 0;
    QByteArray output;
};

// Runs argv to its end with stdout to `out` (when given) or captured; wall time and peak
// RSS. The peak comes from GNU time, whose child starts small: a child of this process
// would count this process's pages from before its exec.
Run measured(const QStringList &command, const QString &out = {})
{
    QTemporaryDir scratch;
    const QString peakFile = scratch.filePath(QStringLiteral("peak"));
    const QStringList argv = QStringList{QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%M"),
                                         QStringLiteral("-o"), peakFile} + command;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!out.isEmpty()) {
            FILE *file = std::fopen(QFile::encodeName(out).constData(), "wb");
            if (!file)
                ::_exit(127);
            ::dup2(::fileno(file), 1);
        } else {
            ::dup2(pipeFds[1], 1);
        }
        ::close(pipeFds[0]);
        std::vector<QByteArray> args;
        for (const QString &a : argv)
            args.push_back(a.toLocal8Bit());
        std::vector<char *> raw;
        for (QByteArray &a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    Run run;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile peak(peakFile);
    run.peakKb = peak.open(QIODevice::ReadOnly) ? peak.readAll().trimmed().toLong() : 0;
    return run;
}

long peakRssKb()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    QTemporaryDir folder;
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ZARVO_HELPDESK_SERVICE), QStringLiteral("--folder"), folder.filePath(QStringLiteral("server"))});
    if (!server.waitForStarted() || !server.waitForReadyRead(60000)) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    const QJsonObject hello = QJsonDocument::fromJson(server.readLine()).object();
    const QString ca = hello.value(QStringLiteral("ca")).toString();
    qputenv("ZARVO_TEST_CA_FILE", QFile::encodeName(ca));
    const QString url = hello.value(QStringLiteral("site")).toString() + QStringLiteral("/support/helpdesk/helpspot_api.php");

    // Sampled sound is close to incompressible: random bytes stand in for it.
    const QString attachment = folder.filePath(QStringLiteral("take.wav"));
    {
        QFile file(attachment);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < megabytes; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block);
        }
    }

    // (a), (b) ours.
    SilentSheet sheet;
    VLHelpDeskSupportChain chain(&sheet);
    chain.setServiceURL(QUrl(url));
    VLHelpDeskSupportChain::Form form;
    form.firstName = QStringLiteral("Bench");
    form.email = QStringLiteral("bench@example.org");
    form.category = QStringLiteral("2");
    form.body = QStringLiteral("A large attachment.");
    form.attachedFiles = {attachment};
    // The event loop as the program runs it: the upload's data reaches Qt's network thread
    // from this thread's loop in small pieces, so a loop that sleeps between passes would
    // slow the upload by its sleeps.
    QEventLoop loop;
    QObject::connect(&chain, &VLHelpDeskSupportChain::finished, &loop, &QEventLoop::quit);
    const long before = peakRssKb();
    QElapsedTimer timer;
    timer.start();
    sheet.clock.start();
    chain.submit(form);
    if (chain.isBusy())
        loop.exec();
    const double ours = double(timer.nsecsElapsed()) / 1e9;
    const long growth = peakRssKb() - before;
    if (sheet.message != QStringLiteral("Request sent successfully!")) {
        std::fprintf(stderr, "the chain failed: %s (%s)\n", qPrintable(sheet.message), qPrintable(sheet.stages()));
        return 1;
    }

    // The peer: the same two forms by curl, the document by zip and base64.
    const QString zipPath = folder.filePath(QStringLiteral("peer.zip")), b64 = folder.filePath(QStringLiteral("peer.b64"));
    const QStringList curl{QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"), ca};
    const Run created = measured(curl + QStringList{QStringLiteral("-F"), QStringLiteral("action=new"), QStringLiteral("-F"),
                                                    QStringLiteral("sEmail=bench@example.org"), QStringLiteral("-F"),
                                                    QStringLiteral("tBody=A large attachment."), QStringLiteral("-F"),
                                                    QStringLiteral("xCategory=2"), url});
    const QString history = QRegularExpression(QStringLiteral("<xRequestHistory>(\\d+)</xRequestHistory>"))
                                .match(QString::fromUtf8(created.output))
                                .captured(1);
    const Run zipped = measured({QStringLiteral("zip"), QStringLiteral("-qrj"), zipPath, attachment});
    const Run encoded = measured({QStringLiteral("base64"), QStringLiteral("-w0"), zipPath}, b64);
    const Run sent = measured(curl + QStringList{QStringLiteral("-F"), QStringLiteral("action=add_document"), QStringLiteral("-F"),
                                                 QStringLiteral("xRequestHistory=") + history, QStringLiteral("-F"),
                                                 QStringLiteral("name=attached_files"), QStringLiteral("-F"),
                                                 QStringLiteral("mimetype=application/zip"), QStringLiteral("-F"),
                                                 QStringLiteral("body=@") + b64, url});
    if (history.isEmpty() || created.seconds < 0 || zipped.seconds < 0 || encoded.seconds < 0 || sent.seconds < 0 ||
        !sent.output.contains("xDocumentId")) {
        std::fprintf(stderr, "the peer failed: new %.2f s (%s), zip %.2f s, base64 %.2f s, curl -F %.2f s (%s)\n",
                     created.seconds, created.output.constData(), zipped.seconds, encoded.seconds, sent.seconds,
                     sent.output.constData());
        return 1;
    }
    const double peer = created.seconds + zipped.seconds + encoded.seconds + sent.seconds;
    const long peerPeak = std::max({created.peakKb, zipped.peakKb, encoded.peakKb, sent.peakKb});
    std::printf("(a) %lld MB attachment: ours %.2f s, peer %.2f s (new %.2f, zip %.2f, base64 %.2f, curl -F %.2f): ours / peer = %.2fx (goal <= 1.2x)\n",
                static_cast<long long>(megabytes), ours, peer, created.seconds, zipped.seconds, encoded.seconds, sent.seconds,
                ours / peer);
    std::printf("    ours by stage: %s\n", qPrintable(sheet.stages()));
    std::printf("(b) memory: our growth %ld KB, peer's largest peak %ld KB: %.2fx (goal <= 2x)\n", growth, peerPeak,
                double(growth) / double(std::max(1L, peerPeak)));
    server.closeWriteChannel();
    server.waitForFinished(10000);
    return 0;
}
