// Alerts and panels without widgets: VLBase asks, the application answers.
//
// The application installs one presenter at start; it shows prompts on the main
// thread. A prompt asked for off the main thread is carried to the main thread by a
// blocking call and the caller waits for the answer. Tests install a presenter
// with scripted answers. Without a presenter every prompt answers its default
// button (0) and is written to the log.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

struct VLPrompt {
    enum class Style { Informational, Warning, Critical };
    Style style = Style::Warning;
    QString messageText;      // the bold first line
    QString informativeText;  // the explanation below it
    QStringList buttons;      // button titles, the default first; empty means "OK"
    QString identifier;       // what asks ("VLErrorDomain:-3"), for scripted answers
    // News the user must get even while quitting (an original left only in the Undo
    // folder): shown then too, never answered as cancelled unseen.
    bool showWhileQuitting = false;
};

// An open panel (the user picks one existing file or folder) or, with `save`, a save
// panel (the user names a file to write, starting from `suggestedName`).
struct VLPathRequest {
    QString title;
    QStringList fileTypes;    // extensions the panel offers; empty: any
    bool chooseFiles = true;
    bool chooseDirectories = false;
    QString identifier;       // what asks, for scripted answers
    bool save = false;
    QString suggestedName;    // save panel: the proposed file name, or a full path
};

class VLPromptPresenter {
public:
    virtual ~VLPromptPresenter() = default;
    // Main thread only. Answers the index of the chosen button.
    virtual int present(const VLPrompt &prompt) = 0;
    // Main thread only. Answers the chosen path, or an empty one when the user cancels.
    virtual QString requestPath(const VLPathRequest &) { return {}; }
};

namespace VLPrompts {

// The answer of a prompt that could not be shown because the program is quitting.
inline constexpr int kCancelled = -1;

void setPresenter(std::shared_ptr<VLPromptPresenter> presenter);
std::shared_ptr<VLPromptPresenter> presenter();

// Any thread. Answers the chosen button index, or kCancelled.
int run(const VLPrompt &prompt);
// Any thread. Answers the chosen path; empty when cancelled, quitting or without a
// presenter.
QString requestPath(const VLPathRequest &request);

// Quitting: while set, every prompt but one marked showWhileQuitting answers kCancelled
// (a path request: empty) without being shown, also to callers on the main thread. Any
// thread.
void setAnswerCancelled(bool cancelled);
bool answersCancelled();

} // namespace VLPrompts
