// Shared test support: a main that isolates HOME and XDG folders, temporary folders,
// scripted prompts, calls to the oracle tools and the rule for a missing oracle.
#pragma once

#include "VLPrompt.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QCoreApplication;

// Sets HOME and XDG_* to a fresh temporary folder, creates the application object
// (makeApp's, else a QCoreApplication), calls init (the libraries' init functions) and
// runs every test.
using ZarvoTestAppFactory = std::function<std::unique_ptr<QCoreApplication>(int &argc, char **argv)>;
int zarvoTestMain(int argc, char **argv, const std::function<void()> &init, const ZarvoTestAppFactory &makeApp = {});

namespace ZarvoTest {

// The temporary HOME of this test program.
QString home();
// The source tree, or a path inside it ("tests/fixtures/x.wav").
QString sourcePath(const QString &relative = {});
// A path the program's CMake list gave it with zarvo_test_paths (a built tool, an output
// folder); empty when the list names no such key.
QString builtPath(const char *key);
// A new empty folder inside HOME, removed with the program's HOME.
QString makeTempDir(const QString &prefix = QStringLiteral("t"));
void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs a program with arguments and optional standard input; exitCode -1 when it could
// not be started.
ProcessResult run(const QString &program, const QStringList &args, const QByteArray &input = {});
// Runs a script with Debian's python3 (/usr/bin/python3, never the first on PATH).
ProcessResult python(const QString &script, const QStringList &args = {}, const QByteArray &input = {});
// What sox's soxi answers for one option ("-r", "-c", "-s", "-b", ...) about a file,
// trimmed; empty when soxi is missing or fails.
QString soxi(const QString &option, const QString &path);
// sox's decoding of an audio file as 32-bit floats (`sox FILE -t f32 -`), [channel][frame].
std::vector<std::vector<float>> soxDecoded(const QString &path, uint32_t channels);

// The strongest frequency of each channel over frames [from, to), by numpy's FFT (Hann
// window, parabolic interpolation of the log spectrum): an estimate independent of ours.
// `channels` is [channel][frame].
std::vector<double> numpyPeakFrequencies(const std::vector<std::vector<float>> &channels, size_t from, size_t to,
                                         double rate);
bool haveProgram(const QString &program);
// An array of the given values. Braces are not enough: QJsonArray{QJsonArray{x}} is [[x]] to
// g++ but a copy of [x] to clang, which takes a one-element list of the same class as a copy.
template <typename... Values>
QJsonArray jsonArray(const Values &...values)
{
    QJsonArray array;
    (array.append(QJsonValue(values)), ...);
    return array;
}

// --- Oracles: the independent tools a test compares with ---------------------------------
// A test whose oracle is missing skips on a developer's quick run, and fails where oracles
// are required (CI=true or ZARVO_REQUIRE_ORACLES=1): CI must never pass by skipping.
bool oraclesRequired();
// The programs (names on PATH, or absolute paths) that are missing, joined with ", ";
// empty when every one is there. Empty names are ignored.
std::string missingPrograms(const QStringList &programs);
// Likewise for modules of Debian's python3 (which must be there too).
std::string missingPythonModules(const QStringList &modules);

// A prompt presenter with scripted answers, recording what it was shown.
class ScriptedPresenter : public VLPromptPresenter {
public:
    explicit ScriptedPresenter(std::vector<int> answers = {}) : m_answers(std::move(answers)) {}
    int present(const VLPrompt &prompt) override;
    std::vector<VLPrompt> shown() const;
    // Path requests answer the scripted paths in order, then empty (cancelled).
    QString requestPath(const VLPathRequest &request) override;
    void setPaths(std::vector<QString> paths);
    std::vector<VLPathRequest> pathRequests() const;
    // Called on the main thread while the prompt is "shown"; lets a test pump events.
    std::function<void()> whileShown;

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_answers;
    std::vector<VLPrompt> m_shown;
    std::vector<QString> m_paths;
    std::vector<VLPathRequest> m_pathRequests;
};

} // namespace ZarvoTest

// Ends the test unless every oracle is there: `missing` names what is not (empty: all
// there). Usable in a test body or a fixture's SetUp.
#define ZARVO_REQUIRE_ORACLE(missing)                                                            \
    do {                                                                                         \
        const std::string zarvoMissingOracle = (missing);                                        \
        if (!zarvoMissingOracle.empty()) {                                                       \
            if (::ZarvoTest::oraclesRequired())                                                  \
                GTEST_FAIL() << "oracle missing: " << zarvoMissingOracle                         \
                             << " (oracles are required where CI=true or ZARVO_REQUIRE_ORACLES=1)"; \
            GTEST_SKIP() << "oracle missing: " << zarvoMissingOracle;                            \
        }                                                                                        \
    } while (false)
#define ZARVO_REQUIRE_TOOL(...) ZARVO_REQUIRE_ORACLE(::ZarvoTest::missingPrograms({__VA_ARGS__}))
#define ZARVO_REQUIRE_PYTHON_MODULE(...) ZARVO_REQUIRE_ORACLE(::ZarvoTest::missingPythonModules({__VA_ARGS__}))
