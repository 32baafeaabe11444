/*
 * Gives a GoogleTest program a private environment and runs the outside tools whose answers tests
 * compare with. zarvoTestMain owns the temporary home and publishes it through g_home; makeTempDir
 * puts its folders there, so they go when the home goes. The Python, soxi and sox helpers all pass
 * through run, which hands over to spawn in thread sanitizer builds and marks a child that did not
 * start with exitCode -1. ScriptedPresenter guards its answers and records with one mutex, so
 * prompts and a test's reads may come from different threads.
 */
#include "ZarvoTest.h"

#include "VLWorkerPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Nested inside the defined() check because a preprocessor without __has_feature could not parse
// its call, even behind an && in the same condition.
#define ZARVO_TEST_SPAWN 1
#include <fcntl.h>
#include <spawn.h>
#include <cerrno>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif
#endif

// Written by CMake for each test program: key, path, key, path, ..., nullptr.
extern const char *const zarvoTestBuiltPaths[];

namespace {

// Borrowed from zarvoTestMain, which holds the folder as a local; null until the folder exists and
// again once the tests have run.
QTemporaryDir *g_home = nullptr;

} // namespace

int zarvoTestMain(int argc, char **argv, const std::function<void()> &init, const ZarvoTestAppFactory &makeApp)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Declared before the application and the workers so that it is destroyed after them, and they
    // never outlive their home.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zarvo-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    g_home = &home;
    const QByteArray h = QFile::encodeName(home.path());
    // The whole environment is set before the application object and init run, since Qt and the
    // libraries may look up paths as soon as they start.
    setenv("HOME", h.constData(), 1);
    for (const char *sub : {"config", "data", "state", "cache", "runtime"}) {
        const QByteArray dir = h + "/xdg/" + sub;
        QDir().mkpath(QFile::decodeName(dir));
        // "config" gives XDG_CONFIG_HOME, but "runtime" breaks the pattern and gives
        // XDG_RUNTIME_DIR.
        const QByteArray var = QByteArray("XDG_") +
            (QByteArray(sub) == "runtime" ? "RUNTIME_DIR" : QByteArray(sub).toUpper() + "_HOME");
        setenv(var.constData(), dir.constData(), 1);
    }
    // The XDG rules want the runtime folder open to its owner alone, and Qt warns about other
    // permissions.
    QFile::setPermissions(QFile::decodeName(h + "/xdg/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The final 0 keeps a value the caller has already exported, so one run can choose another
    // platform; HOME and the XDG folders are overwritten regardless.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The program scans LV2 plug-ins at launch: in tests, only those a test links in (an
    // empty folder otherwise), never every plug-in the machine has.
    QDir().mkpath(QFile::decodeName(h + "/lv2"));
    setenv("LV2_PATH", (h + "/lv2").constData(), 1);
    // The machine's MIDI devices stay out of the tests; a test that wants ALSA opens it.
    setenv("ZARVO_MIDI_API", "none", 0);
    const std::unique_ptr<QCoreApplication> app =
        makeApp ? makeApp(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    if (init)
        init();
    // The shared workers, as the program's workspace makes them.
    const VLWorkerPool workers;
    const int rc = RUN_ALL_TESTS();
    // Cleared while the folder still exists, so a later home() falls back to the system's
    // temporary folder and does not follow a dangling pointer.
    g_home = nullptr;
    return rc;
}

namespace ZarvoTest {

QString home()
{
    return g_home ? g_home->path() : QDir::tempPath();
}

QString sourcePath(const QString &relative)
{
    const QString root = QStringLiteral(ZARVO_SOURCE_DIR);
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

QString builtPath(const char *key)
{
    // The table is flat, so each step skips a key and its path; a null in either place ends the
    // search, and the first of two equal keys wins.
    for (const char *const *p = zarvoTestBuiltPaths; p[0] && p[1]; p += 2) {
        if (qstrcmp(p[0], key) == 0)
            return QString::fromUtf8(p[1]);
    }
    return {};
}

QString makeTempDir(const QString &prefix)
{
    // One counter serves every prefix: "t" and then "spawn" give t-1 and spawn-2.
    static int counter = 0;
    for (;;) {
        const QString dir = home() + QStringLiteral("/%1-%2").arg(prefix).arg(++counter);
        // mkpath also succeeds on a folder that is already there, so the exists check is what
        // makes the result new and empty; a taken name moves on to the next number.
        if (!QFileInfo::exists(dir) && QDir().mkpath(dir))
            return dir;
    }
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

#ifdef ZARVO_TEST_SPAWN
namespace {
// clang 14's thread sanitizer aborts in its clone() interceptor when Qt starts a child
// (QProcess goes through clone); posix_spawn does not pass through it. Input and output
// go through files, so no pipe can fill up while we wait.
ProcessResult spawn(const QString &program, const QStringList &args, const QByteArray &input)
{
    ProcessResult r;
    const QString dir = makeTempDir(QStringLiteral("spawn"));
    const QByteArray in = QFile::encodeName(dir + QStringLiteral("/in"));
    const QByteArray out = QFile::encodeName(dir + QStringLiteral("/out"));
    const QByteArray err = QFile::encodeName(dir + QStringLiteral("/err"));
    {
        QFile f(QFile::decodeName(in));
        if (!f.open(QIODevice::WriteOnly) || f.write(input) != input.size())
            return r;
    }
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString &a : args)
        words.push_back(a.toLocal8Bit());
    // These pointers reach into the buffers of words, which must stay untouched until posix_spawnp
    // has returned. The null added at the end marks where the array stops.
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return r;
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then simply taken up
    // again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code and gets -1, the same as one that never started.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(QFile::decodeName(out));
    r.err = readFile(QFile::decodeName(err));
    QDir(dir).removeRecursively();
    return r;
}
} // namespace
#endif

ProcessResult run(const QString &program, const QStringList &args, const QByteArray &input)
{
#ifdef ZARVO_TEST_SPAWN
    return spawn(program, args, input);
#endif
    ProcessResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    // Without the end of input, a child that reads standard input to its end would wait until the
    // timeout; data already written is still delivered first.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

ProcessResult python(const QString &script, const QStringList &args, const QByteArray &input)
{
    return run(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args,
               input);
}

QString soxi(const QString &option, const QString &path)
{
    return QString::fromUtf8(run(QStringLiteral("soxi"), {option, path}).out).trimmed();
}

bool haveProgram(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty() ||
           (QDir::isAbsolutePath(program) && QFileInfo(program).isExecutable());
}

bool oraclesRequired()
{
    // Ignores case and surrounding blanks, so " True " counts as "true"; an unset variable reads
    // as empty and matches nothing.
    const auto set = [](const char *name, std::initializer_list<const char *> yes) {
        const QByteArray v = qgetenv(name).trimmed().toLower();
        for (const char *y : yes)
            if (v == y)
                return true;
        return false;
    };
    return set("CI", {"true", "1"}) || set("ZARVO_REQUIRE_ORACLES", {"1", "true"});
}

std::string missingPrograms(const QStringList &programs)
{
    QStringList missing;
    for (const QString &p : programs)
        if (!p.isEmpty() && !haveProgram(p))
            missing << p;
    return missing.join(QStringLiteral(", ")).toStdString();
}

std::string missingPythonModules(const QStringList &modules)
{
    static const QString kPython = QStringLiteral("/usr/bin/python3");
    if (!haveProgram(kPython))
        return kPython.toStdString();
    // Each import costs an interpreter start: remember the answers.
    static std::mutex mutex;
    static QHash<QString, bool> known;
    QStringList missing;
    for (const QString &m : modules) {
        // Held while the interpreter runs too, so two threads asking for the same module start it
        // once and the iterator stays valid.
        std::lock_guard lock(mutex);
        auto it = known.find(m);
        if (it == known.end())
            it = known.insert(m, python(QStringLiteral("import warnings\nwarnings.simplefilter('ignore')\nimport ") + m)
                                         .exitCode == 0);
        if (!*it)
            missing << QStringLiteral("python3 module ") + m;
    }
    return missing.join(QStringLiteral(", ")).toStdString();
}

int ScriptedPresenter::present(const VLPrompt &prompt)
{
    int answer = 0;
    {
        std::lock_guard lock(m_mutex);
        m_shown.push_back(prompt);
        // Answers are used up in order, and 0 is given once they run out: with {2, 1}, a third
        // prompt gets 0.
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.erase(m_answers.begin());
        }
    }
    // Called after the lock is released, because the callback may call shown() or cause another
    // prompt, and the mutex is not recursive.
    if (whileShown)
        whileShown();
    return answer;
}

std::vector<VLPrompt> ScriptedPresenter::shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

QString ScriptedPresenter::requestPath(const VLPathRequest &request)
{
    std::lock_guard lock(m_mutex);
    m_pathRequests.push_back(request);
    if (m_paths.empty())
        return {};
    QString path = m_paths.front();
    m_paths.erase(m_paths.begin());
    return path;
}

void ScriptedPresenter::setPaths(std::vector<QString> paths)
{
    std::lock_guard lock(m_mutex);
    m_paths = std::move(paths);
}

std::vector<VLPathRequest> ScriptedPresenter::pathRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_pathRequests;
}

std::vector<double> numpyPeakFrequencies(const std::vector<std::vector<float>> &channels, size_t from, size_t to,
                                         double rate)
{
    // Interleaves the channels frame by frame, the layout the script's reshape(-1, ch) expects.
    // Every channel must hold at least `to` frames, as the index is not checked.
    QByteArray raw;
    for (size_t k = from; k < to; ++k)
        for (const auto &ch : channels)
            raw.append(reinterpret_cast<const char *>(&ch[k]), sizeof(float));
    // The peak bin i is refined by a parabola through the logs of its neighbours: a = 0, b = 1, g
    // = 0.5 shift it by 0.5 * -0.5 / -1.5, about 0.167. With 4800 frames at 48000 Hz a bin is 10
    // Hz wide, so bin 44 then reads as about 441.7 Hz.
    const QString script = QStringLiteral(R"(
import sys, numpy as np
ch, rate = int(sys.argv[1]), float(sys.argv[2])
x = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).reshape(-1, ch)
n = len(x)
w = np.hanning(n)
for c in range(ch):
    spec = np.abs(np.fft.rfft(x[:, c] * w))
    i = int(np.argmax(spec))
    a, b, g = np.log(spec[i - 1] + 1e-12), np.log(spec[i] + 1e-12), np.log(spec[i + 1] + 1e-12)
    print((i + 0.5 * (a - g) / (a - 2 * b + g)) * rate / n)
)");
    const ProcessResult r = python(script, {QString::number(channels.size()), QString::number(rate)}, raw);
    std::vector<double> result;
    if (r.exitCode != 0) {
        ADD_FAILURE() << "numpy: " << r.err.toStdString();
        return result;
    }
    for (const auto &line : r.out.split('\n'))
        if (!line.trimmed().isEmpty())
            result.push_back(line.trimmed().toDouble());
    return result;
}

std::vector<std::vector<float>> soxDecoded(const QString &path, uint32_t channels)
{
    const auto r = run(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<std::vector<float>> out(channels);
    // Whole samples only; leftover bytes at the end are dropped.
    const size_t samples = size_t(r.out.size()) / sizeof(float);
    // Samples arrive interleaved: with two channels, sample 5 is frame 2 of channel 1. Testing
    // channels first keeps the modulo from dividing by zero.
    for (size_t i = 0; channels > 0 && i < samples; ++i) {
        float v;
        std::memcpy(&v, r.out.constData() + i * sizeof(float), sizeof v);
        out[i % channels].push_back(v);
    }
    return out;
}

} // namespace ZarvoTest
