// Shared test support: a main that isolates HOME and XDG folders, temporary folders,
// scripted prompts and calls to the oracle tools.
#pragma once

#include "VLPrompt.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

// Sets HOME and XDG_* to a fresh temporary folder, creates the QCoreApplication, calls
// init (the libraries' init functions) and runs every test.
int zarvoTestMain(int argc, char **argv, const std::function<void()> &init);

namespace ZarvoTest {

// The temporary HOME of this test program.
QString home();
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
// The strongest frequency of each channel over frames [from, to), by numpy's FFT (Hann
// window, parabolic interpolation of the log spectrum): an estimate independent of ours.
// `channels` is [channel][frame].
std::vector<double> numpyPeakFrequencies(const std::vector<std::vector<float>> &channels, size_t from, size_t to,
                                         double rate);
bool haveProgram(const QString &program);

// A prompt presenter with scripted answers, recording what it was shown.
class ScriptedPresenter : public VLPromptPresenter {
public:
    explicit ScriptedPresenter(std::vector<int> answers = {}) : m_answers(std::move(answers)) {}
    int present(const VLPrompt &prompt) override;
    std::vector<VLPrompt> shown() const;
    // Called on the main thread while the prompt is "shown"; lets a test pump events.
    std::function<void()> whileShown;

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_answers;
    std::vector<VLPrompt> m_shown;
};

} // namespace ZarvoTest
